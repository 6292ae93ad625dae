// How a session on a serial line finds its place in the instrument's
// replies: a component with no system call and no clock, which the serial
// transport runs on its port (SerialTransport.h) and a test runs on a
// simulated line in virtual time. It is given every byte the port delivers
// (Received), is told when a call begins to wait and until when (Call), and
// says what to send and when (Next, Question, Asked). How it works and how
// it is checked: docs/serial-place-search.md.
//
// Nothing on a serial line fences a late reply off: an earlier program's
// replies (or this session's, given up on) may still come, whole or their
// rest, right away or after a measurement of seconds, and any of them may
// have the shape of any answer. So the search asks a question whose answer
// only this session can know: IEEE 488.2 makes every instrument hold what
// "*ESE <n>" writes, read it back with "*ESE?", and answer a compound query
// in one response message. The question
//
//     *ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?      answered   x;x;a;b
//
// carries two values a and b drawn afresh for it (16 bits, from the
// caller's random seed, never a pair among the last 256 this session asked).
// The place is where the line that ends with them ends: everything up to it
// is dropped, and since an instrument answers in order, nothing owed
// earlier can come after it. The register is read twice before it is
// written, so that what it held stays readable where a cut piece of an
// earlier reply runs into the front of the answer ("ORVA0;0;a;b"); the
// caller sets it back (Restore) with its next message, and the instrument
// is left as it was found.
//
// One question at a time: a new one, with new values, leaves only where the
// last one's answer can no longer come: the port discarded output that may
// have held it (AskAgain), or the line stayed quiet, since the question left
// and since the last byte, as long as the longest call of the search allows,
// and at least ten seconds (an instrument that lost it, or was switched off
// and on). An answer to an earlier question is dropped like any other line
// before the place; what it read is what the register held before.
//
// The one exception to "nothing before the place is taken for an answer":
// another search of this driver, killed before its question was answered,
// whose question carried the same two values (1 in 65,536 such questions).
//
// An instrument that sends the question back before its answer echoes what
// it receives: none of its replies could be told from the echo before it,
// so its place is never taken, and the call fails at once. One that does not
// read back what "*ESE" wrote, or answers a compound query in several lines,
// never answers with the values: the call fails at its timeout, saying what
// was asked and what came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ortolm::visa {

class CPlaceSearch {
 public:
  using Nanos = int64_t;  // a time on the caller's clock
  static constexpr Nanos kNever = INT64_MAX;

  struct Step {
    enum class Kind : uint8_t {
      Wait,     // for bytes, or until `until`
      Ask,      // send a lone terminator and Question(), then Asked
      Found,    // the place is found (or no search goes on)
      Expired,  // the call's time is up (or it cannot succeed) and the place is not found
    };
    Kind kind = Kind::Found;
    Nanos until = kNever;
  };

  // Begins a search whose values come from `seed` (each session's own; a
  // model replays them). What was received before came before the place.
  void Start(uint64_t seed);
  // After the place, a line came that no question owes: the place was
  // wrong, and a new search begins.
  void Doubt();
  // Another Clear at `now` while the search goes on; `questionDiscarded`:
  // the port discarded output that may have held the last question, whose
  // answer then can no longer come.
  void AskAgain(Nanos now, bool questionDiscarded);
  bool Seeking() const { return phase_ != Phase::Found && phase_ != Phase::Idle; }
  // A place was found since Start (and the search has not begun again).
  bool Placed() const { return phase_ == Phase::Found; }

  // A call begins at `now` and waits for the place until `deadline`.
  void Call(Nanos now, Nanos deadline);
  // Bytes the port delivered at `now`: how many of them come before the
  // place (all of them while it is not found; none once it was).
  std::size_t Received(const uint8_t* data, std::size_t n, Nanos now);
  // What to do at `now`.
  Step Next(Nanos now);
  // The question to send where Next says Ask, without its terminator.
  const std::string& Question() const { return question_; }
  // The question went out at `now` (wholly or in part: what left is not
  // taken back).
  void Asked(Nanos now);

  // Once the place is found: what the register held before the search
  // wrote it, what it holds now, and the message that sets it back.
  uint8_t RegisterBefore() const { return before_; }
  uint8_t RegisterNow() const { return asked_.empty() ? 0 : asked_.back().b; }
  std::string Restore() const;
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
  struct Pair {
    uint8_t a;
    uint8_t b;
    bool operator==(const Pair&) const = default;
  };
  // What a line that ended says of the search's questions.
  struct Answer {
    enum class Of : uint8_t { None, Current, Earlier, Echo } of = Of::None;
    uint8_t held = 0;  // Current, Earlier: what the register held before the question wrote it
  };

  void Begin();
  void NewQuestion();
  void LineEnded();
  Answer Judge(std::string_view line) const;
  // The last question's answer can no longer come: the line stayed quiet
  // as long as the longest call allows (QuietForLost).
  bool Lost(Nanos now) const;
  Nanos QuietForLost() const;

  Phase phase_ = Phase::Idle;
  uint64_t random_ = 0;
  std::vector<Pair> asked_;     // every pair this session asked, the last the current one's
  std::size_t searchFrom_ = 0;  // ... the first of this search's
  std::string question_;
  bool due_ = false;    // the next question is to go out
  bool made_ = false;   // ... and it was made, not sent yet
  uint8_t before_ = 0;  // what the register held before the search wrote it
  bool beforeKnown_ = false;
  Nanos askedAt_ = 0;     // when the current question went out
  Nanos lastByteAt_ = 0;  // when a byte came last
  Nanos deadline_ = kNever;
  Nanos longestCall_ = 0;   // the longest a call of this search waited
  uint32_t questions_ = 0;  // this search asked

  // The line under way (its last bytes), and what came since the last question.
  std::string line_;
  uint64_t lines_ = 0;  // lines ended since Start
  uint64_t placeLine_ = 0;
  uint32_t linesSinceAsked_ = 0;
  std::string lastLine_;  // the last line that ended (its last bytes)
  std::string echo_;      // the line that sent the question back
};

}  // namespace ortolm::visa
