// How a session on a serial line finds its place in the instrument's
// replies and takes it: every rule that decides what such a session sends
// and what it keeps, in a component with no system call and no clock. The
// serial transport runs it on its port (SerialTransport.h); a test runs it
// on a simulated line in virtual time. Its caller only moves bytes and
// keeps time: it hands over every byte the port delivers (Received), says
// when a call begins and until when it may wait (Call), sends each message
// Next asks for as a message of its own (Message, then Sent), reads the
// reply where Next says Read (Replied), and says what the port discarded
// (Discarded). How it works and how it is checked:
// docs/serial-place-search.md.
//
// Nothing on a serial line fences a late reply off: an earlier program's
// replies (or this session's, given up on) may still come, whole or their
// rest, right away or after a measurement of seconds, and any of them may
// have the shape of any answer. So the search asks a question whose answer
// only this session can know: IEEE 488.2 makes every instrument hold what
// "*ESE <n>" writes, read it back with "*ESE?", and answer a compound query
// in one response message. After a lone terminator (which ends any part of
// a line the instrument holds) the question
//
//     *ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?;*ESE k      answered   x;x;a;b
//
// carries two values a and b drawn afresh for it (16 bits, from the
// caller's random seed, never a pair among the last 256 this session asked).
// The place is where the line that ends with them ends: everything up to it
// is dropped, and since an instrument answers in order, nothing owed
// earlier can come after it. The register is read twice before it is
// written, so that what it held stays readable where a cut piece of an
// earlier reply runs into the front of the answer ("ORVA0;0;a;b"). Last it
// writes k, a check value of a and b that every session of this driver
// computes alike (CheckValue), unread: the next question reads it.
//
// The register is set back to what it held before the first of this
// driver's questions that the instrument ran: an earlier question (of this
// search, of an earlier search, or of another program's search killed or
// given up on) whose answer reached the session is a line "u;u;c;d" before
// the place; where the check value of c and d is what the next such line,
// or the place's own answer, reads as held, the register held u before it,
// and so on back to the first. A reply that runs into a piece of an earlier
// answer cut short ("u;u;c;" and a register's value) makes such a line by
// chance only where that value is the check value (1 in 256). A question
// of this session's that the port discarded in part ran as far as it had
// gone ("x;x", "x;x;a" or "x;x;a;b", and the register holds what its last
// whole or cut "*ESE" wrote): such a line links the chain too, where the
// part of the question that left the port makes the reads of that form
// and reaches the digits the register holds (a line that only reads so
// answers nothing of it). What came
// while no session had the port open, and an answer cut short, is gone; the
// register then keeps what that question wrote. Which line is the place
// rests on the session's own values alone, never on this chain.
//
// Once the place is found, the session's next message sets the register
// back: "*ESE <n>" alone at once (Goal::SetBack: a Clear's search, or a
// call's), or "*ESE?;*ESE <n>;*IDN?" (Goal::Identify: Initialize's), whose
// answer must begin with k, a value only this session wrote, so that no
// line sent unasked is kept as the identification; the identification must
// have IEEE 488.2's shape or be one response of printable text that is not
// a number. A set-back that the port discarded, or that a doubt kept from
// leaving, goes out again before anything else.
//
// One question at a time: a new one, with new values, leaves only where the
// last one's answer can no longer come: the port discarded output that held
// part of it (Discarded), or the line stayed quiet, since the question left
// and since the last byte, as long as the longest call of the search allows,
// and at least ten seconds (an instrument that lost it, or was switched off
// and on). An answer to an earlier question is dropped like any other line
// before the place.
//
// The one exception to "nothing before the place is taken for an answer": a
// line before the place that ends with the session's own two values
// (another search of this driver whose question was left with the same
// values, 1 in 65,536 such questions, or stored data that holds them).
//
// An instrument that sends the question back before its answer echoes what
// it receives: none of its replies could be told from the echo before it,
// so its place is never taken, and the call fails once the answer behind
// the echo has come. One that does not read back what "*ESE" wrote, or
// answers a compound query in several lines, never answers with the values:
// the call fails at its timeout, saying what was asked and what came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ortolm::visa {

class CPlaceSearch {
 public:
  using Nanos = int64_t;  // a time on the caller's clock
  static constexpr Nanos kNever = INT64_MAX;

  // What the session does once its place is found.
  enum class Goal : uint8_t {
    SetBack,   // sets the register back in a message of its own (a Clear's search, or a call's)
    Identify,  // sets it back and asks for the identification in one message (Initialize)
  };
  // What a message the search asks to send is for.
  enum class Purpose : uint8_t {
    EndLine,   // a lone terminator: ends any part of a line the instrument holds
    Question,  // the search's question
    SetBack,   // "*ESE <n>": the register as it was found
    Identify,  // "*ESE?;*ESE <n>;*IDN?": the same, and the identification; owes a reply
  };

  struct Step {
    enum class Kind : uint8_t {
      Wait,     // for bytes, or until `until`
      Send,     // Message() as a message of its own, its terminator after it; then Sent
      Read,     // the reply to the Identify message, a line; then Replied
      Found,    // the place is found and taken (or no search goes on)
      Expired,  // the call's time is up (or it cannot succeed) and the place is not found
      Refused,  // the answer to the Identify message is no identification (Refusal says why)
    };
    Kind kind = Kind::Found;
    Nanos until = kNever;
  };

  // Begins a search whose values come from `seed` (each session's own; a
  // model replays them). What was received before came before the place.
  void Start(uint64_t seed, Goal goal = Goal::SetBack);
  // A line came that no question owes, after the place: the place was
  // wrong, and a new search begins (Goal::SetBack). A set-back that has not
  // left yet (the Identify message kept back) goes out first.
  void Doubt();
  // Another Clear at `now` while the search goes on: a question whose
  // answer can no longer come is asked anew.
  void AskAgain(Nanos now);
  // The port discarded what was written from position `from` on (positions
  // count the bytes written to the port, as Sent gives them).
  void Discarded(Nanos now, uint64_t from);

  bool Seeking() const { return phase_ == Phase::Seeking || phase_ == Phase::Echoed; }
  // A place was found since the search began (and it has not begun again).
  bool Placed() const { return phase_ == Phase::Found; }
  // Until the search says Found, the session sends no message of its own:
  // it looks for its place, or has the register to set back.
  bool Holds() const { return Seeking() || setBackDue_; }

  // A call begins at `now` and may wait until `deadline`.
  void Call(Nanos now, Nanos deadline);
  // Bytes the port delivered at `now`: how many of them come before the
  // place (all of them while it is not found; none once it was).
  std::size_t Received(const uint8_t* data, std::size_t n, Nanos now);
  // What to do at `now`.
  Step Next(Nanos now);
  // Where Next says Send: the message, without its terminator, and what it is for.
  const std::string& Message() const { return message_; }
  Purpose Sending() const { return sending_; }
  // ... and whether it asks: the question, or the lone terminator before
  // it (a call that only takes what comes sends neither).
  bool Asks() const { return sending_ == Purpose::Question || (sending_ == Purpose::EndLine && !setBackDue_); }
  // The message went out whole at `now`; `end`: the port's position after it.
  void Sent(Nanos now, uint64_t end);
  // Where Next says Read: the reply that came, without its terminator;
  // `whole`: it ended (else the read's time ran out first).
  void Replied(std::string_view reply, bool whole);

  // The question of the search (the current one), without its terminator.
  const std::string& Question() const { return question_; }
  // Once the place is found: what the register held before the first of
  // this driver's questions the instrument ran, and what it holds after the
  // question (its check value k).
  uint8_t RegisterBefore() const { return before_; }
  uint8_t RegisterNow() const { return asked_.empty() ? 0 : CheckValue(asked_.back().a, asked_.back().b); }
  // The value a question with `a` and `b` writes last, the same for every
  // session of this driver: what the next question reads after it.
  static uint8_t CheckValue(uint8_t a, uint8_t b);
  // Initialize's: the identification kept, and why an answer was refused
  // (`within`: how long the read waited, where no whole answer came).
  const std::string& Identification() const { return identification_; }
  std::string Refusal(const std::string& within = "") const;
  // The Identify message, as the session asked it, for a failure's text.
  std::string IdentifyAsked() const;
  // The line the place is where it ended: its number among the lines that
  // ended since this search began (Start, or Doubt; the first is 1); 0 while none.
  uint64_t PlaceLine() const { return placeLine_; }
  // What the search asked and waits for, and what came: for a failure's text.
  std::string State() const;

 private:
  enum class Phase : uint8_t {
    Idle,     // no search was begun
    Seeking,  // a question is to go out, or its answer is awaited
    Echoed,   // the question came back before its answer
    Found,
  };
  // What follows the place.
  enum class After : uint8_t {
    None,      // nothing (no place yet, or all done; a set-back is setBackDue_)
    Identify,  // the Identify message is to go out
    Reply,     // its answer is awaited
    Refused,   // its answer was no identification
  };
  struct Pair {
    uint8_t a;
    uint8_t b;
    bool operator==(const Pair&) const = default;
  };

  // A question of this search's the port cut short, its number in the
  // search (1 for the first), and how many of its bytes left the port.
  struct Cut {
    Pair pair;
    uint32_t number;
    uint64_t left;
  };
  // A line before the place that may answer an earlier question (its last
  // fields read "u;u" at least): its end, and how many questions of this
  // search had gone out when it ended (it answers none sent after it).
  struct Link {
    std::string end;
    uint32_t asked;
  };

  // Where a message of the search went out: the port's position after it.
  struct Written {
    bool sent = false;
    uint64_t end = 0;
  };

  void Begin();
  void NewQuestion();
  static std::string QuestionOf(Pair pair);
  void LineEnded();
  // The register held before the place's question, followed back through
  // the links before it.
  uint8_t HeldBefore(uint8_t held) const;
  // `link` answers a question of this search's that the port cut short,
  // sent before the line ended, and what that question wrote is `held`:
  // `held` becomes what the register held before it.
  bool CutQuestionWrote(const Link& link, uint8_t& held) const;
  // The last question's answer can no longer come: the line stayed quiet
  // as long as the longest call allows (QuietForLost).
  bool Lost(Nanos now) const;
  Nanos QuietForLost() const;
  Step Send(Purpose purpose, std::string message);

  Phase phase_ = Phase::Idle;
  Goal goal_ = Goal::SetBack;
  After after_ = After::None;
  uint64_t random_ = 0;
  std::vector<Pair> asked_;     // every pair this session asked, the last the current one's
  std::size_t searchFrom_ = 0;  // ... the first of this search's
  std::vector<Cut> cut_;        // this search's questions the port discarded in part
  std::string question_;
  bool due_ = false;      // the next question is to go out
  bool made_ = false;     // ... and it was made, not sent yet
  bool endLine_ = false;    // a lone terminator goes out before the next question
  bool pieceHeld_ = false;  // ... and before a set-back: the port cut what went before it
  bool setBackDue_ = false;  // the set-back goes out before anything else
  uint8_t before_ = 0;       // what the register held before this driver's questions
  Written questionAt_;       // the current question
  Written setBackAt_;        // the last set-back (or Identify message)
  Nanos askedAt_ = 0;        // when the current question went out
  Nanos lastByteAt_ = 0;     // when a byte came last
  Nanos deadline_ = kNever;
  Nanos longestCall_ = 0;   // the longest a call of this search waited
  uint32_t questions_ = 0;  // this search asked
  std::string message_;     // Next's Send
  Purpose sending_ = Purpose::EndLine;
  std::string identification_;
  std::string reply_;  // the answer to the Identify message, for a refusal's text
  bool replyWhole_ = false;

  // The line under way (its last bytes), and what came since the last question.
  std::string line_;
  // Lines before the place that may answer earlier questions, the last ones.
  std::vector<Link> links_;
  uint64_t lines_ = 0;       // lines ended since Start
  uint64_t placeLine_ = 0;
  uint32_t linesSinceAsked_ = 0;
  std::string lastLine_;  // the last line that ended (its last bytes)
  std::string echo_;      // the line that sent the question back
};

// A line of the instrument's as a failure's text quotes it: at most `max`
// bytes of it, each control byte and each byte outside ASCII written as an
// escape ("\r", "\n", "\t", "\x1B"), a backslash as "\\"; a longer line is cut
// after `max` bytes and followed by "...".
std::string EscapedExcerpt(std::string_view text, std::size_t max);

}  // namespace ortolm::visa
