// How a session on a serial line finds its place in the instrument's
// replies: a component with no system call and no clock, which the serial
// transport runs on its port (SerialTransport.h) and a test runs on a
// simulated line in virtual time. It is given every byte the port delivers
// and when (Received), is told when a call begins to wait and until when
// (Call), and says what to send and when (Next, Asked). The rules and why
// each holds are in docs/serial-place-search.md.
//
// Nothing on a serial line fences a late reply off: an earlier program's
// replies (or this session's, given up on) may still come, whole or their
// rest, right away or after a measurement of seconds. The search ends any
// part of a line the instrument holds and asks "*IDN?" alone, in a message
// of its own (IEEE 488.2 makes it the last query of its message); the
// answers of rounds that agree suggest the place, and one "*ESE?" confirms
// it (a register read at once that changes nothing, whose answer, a whole
// number from 0 to 255, has another shape: Identification.h). Everything up
// to that answer is dropped; an instrument answers in order, so nothing
// owed earlier comes after it, and nothing of the search is left to come.
//
// One question at a time. After the opening question (a lone line feed and
// "*IDN?" at once: cutting an earlier program's reply costs nothing), a
// question leaves only once a line that can answer the last one has come
// (for "*IDN?" a line of the identification's shape, or the one known; a
// number never lets another "*IDN?" out), and the line has then been quiet
// for the quiet interval: what the port may hold a byte back, and the
// instrument's pace with a margin. The pace is learned afresh in each call.
//
// Rounds. A question and the lines after it, up to that silence, are a
// round. A line is whole when its start came after a line feed, after the
// search's first question. A line that began before its question had left
// is no answer of its own: it starts no run, agrees with none, and confirms
// nothing. A line that a question may have cut where it paused, running
// the next answer in, agrees only with a line not cut at the same byte (a
// steady instrument cuts every time at the same byte); a cut is judged
// where the bytes crossed the line, and a port may hand a byte on up to
// its hold after that. A first line whose start the search did not see
// starts a run only where it began after the question, that hold allowed
// for; an identification of another shape counts only alone in its round.
//   - Identification known (Clear of a session that found it): `need`
//     whole lines in a row equal to it, the last in the round of the last
//     question, suggest the place.
//   - Identification not known (Initialize): the last lines of two rounds in
//     a row agree (three for an identification of another shape), the second
//     whole.
// "*ESE?" then confirms the place, and the line must stay quiet after its
// answer for the place to be trusted. After the place, a line that no
// question owes puts it in doubt (Doubt, from the transport).
//
// A call waits for the place until its timeout; while the instrument
// answers the search's questions, up to twice it, so that no instrument
// slower than its timeout allows for is locked out. One that answers
// nothing fails the call at its timeout.
#pragma once

#include <array>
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

  // One character on the line: its bits (start, data, parity, stop) at the baud rate.
  static Nanos CharacterTime(uint32_t baud, uint32_t bitsPerCharacter);
  // The longest a port may hold a received byte back before it hands it on.
  static Nanos PortHold(Nanos characterTime);

  enum class Question : uint8_t { Identity, Confirm };
  static std::string_view Text(Question question);  // "*IDN?", "*ESE?"

  struct Step {
    enum class Kind : uint8_t {
      Wait,     // for bytes, or until `until`
      Ask,      // send `question` alone (after a lone terminator when `endLineFirst`), then Asked
      Found,    // the place is found (or no search goes on)
      Expired,  // the call's time is up and the place is not found
    };
    Kind kind = Kind::Found;
    Nanos until = kNever;
    Question question = Question::Identity;
    bool endLineFirst = false;
  };

  explicit CPlaceSearch(Nanos characterTime = CharacterTime(9600, 10)) { SetCharacterTime(characterTime); }
  // One character's time on the line; `portPaced`: the port sends at its
  // baud rate (a UART, a USB adapter), else it passes what it is given on
  // at once (a virtual port, a pseudo-terminal).
  void SetCharacterTime(Nanos characterTime, bool portPaced = true);
  Nanos CharacterTimeNs() const { return characterTime_; }
  // The quiet interval in force now: what the port may hold back and the
  // instrument's pace with a margin, within the bound of the call.
  Nanos Quiet() const;

  // Bytes the port delivered at `now`, during a search or not: how many of
  // them come before the place (all of them while it is not found; none
  // once it is). `timed`: they came while the port was waited on, so `now`
  // is when they came (not bytes that waited unread between two calls).
  std::size_t Received(const uint8_t* data, std::size_t n, Nanos now, bool timed = true);
  // A call begins at `now` and waits for the place until `deadline`, its
  // timeout; while the instrument answers the search's questions, and the
  // search can finish at its pace, up to twice that timeout.
  void Call(Nanos now, Nanos deadline);

  // Begins a search: `identification` the one known (empty: the search
  // finds it), `need` lines (rounds) in a row that suggest the place. What
  // was received before came before its answers.
  void Start(std::string identification, uint32_t need);
  // After the place, a line came that no question owes: the place was
  // wrong, and a new search begins, whose run is longer than what the last
  // one may still bring.
  void Doubt();
  // Another Clear at `now` while the search goes on: it asks again only
  // where the answer to its last question can no longer be on its way
  // (`questionDiscarded`: the port discarded output that may have held it).
  void AskAgain(Nanos now, bool questionDiscarded = false);
  bool Seeking() const { return phase_ != Phase::Found; }

  // What to do at `now`. It also moves the search on where time alone does:
  // the place is found once the line stayed quiet through the trial; a run
  // disproved begins a new search once the line fell quiet; and the verdict
  // of the round that ended in silence is kept for Asked to apply.
  Step Next(Nanos now);
  // The question of the step Next gave went out at `now` (wholly or in part:
  // what left is not taken back); `queued`: what the port still held to send
  // after it was written, as the port tells (TIOCOUTQ: not what already sits
  // in a UART's or an adapter's FIFO). It has left once the port has sent
  // that, and on a port paced at its baud rate its own characters too.
  void Asked(const Step& step, Nanos now, uint32_t queued = 0);

  // The identification found (empty while none).
  const std::string& Identification() const { return identification_; }
  // The lines the place found rests on: those whose agreement suggested it
  // and the confirming answer, each by its number among every line that
  // ended since this search was made (the first is 1). Empty while none.
  const std::vector<uint64_t>& PlaceLines() const { return placeLines_; }
  // What the search asked and waits for, and what came: for a failure's text.
  std::string State() const;
  // Where the call's time cannot hold the search at the instrument's pace,
  // a sentence that says so, and how long one exchange took ("" else).
  std::string TooSlow() const;

 private:
  enum class Phase : uint8_t {
    Found,       // no search goes on
    Opening,     // the first question goes out at once, after a lone terminator
    Reasking,    // "*IDN?" goes out once the line is quiet, answered or not
    Asking,      // "*IDN?" went out: rounds go on
    Confirming,  // "*ESE?" went out: its answer is awaited
    Disproved,   // ... and a line came that showed the run was not the place
    OnTrial,     // its answer came: the place, once the line stays quiet
  };

  // Where a question may have cut a line and run the next answer in: after
  // how many of its bytes. Possible: the port handed on nothing for a while
  // there, just as a question reached the instrument. Evident: one of them
  // where the pause is longer than the port's own batches explain.
  struct Cuts {
    int64_t evident = -1;            // -1: none
    std::vector<uint32_t> possible;  // in order
    bool Has(int64_t bytes) const;
    // One of the two evidently cut where the other may have been: a steady
    // instrument cuts every time at the same byte, and the piece and the
    // answer then equal a line cut alike.
    bool AtTheSameByteAs(const Cuts& other) const;
  };
  // A pause between two batches of a line.
  struct Boundary {
    uint32_t after;  // bytes of the line before it
    Nanos from;      // when the batch before it came
    Nanos to;        // ... and the batch after it
    uint32_t batch;  // how many bytes the batch after it held
  };

  // The line under way, and where the last one ended.
  struct LineUnderWay {
    std::string tail;            // its last bytes
    bool open = false;           // bytes of it came (its line feed may be the first)
    bool afterLineFeed = false;  // its start came after a line feed
    Nanos firstAt = 0;           // when its first bytes came
    bool firstTimed = false;     // ... and that is when they came
    uint32_t firstBytes = 0;     // ... and how many came then
    uint32_t bytes = 0;          // how many came so far
    Nanos lastAt = 0;            // when its last bytes came (the line's before it, while none came)
    bool lastTimed = false;      // ... and that is when they came
    // The longest the port handed on nothing of it, after how many of its
    // bytes, and between which two batches.
    Nanos longestGap = 0;
    uint32_t gapAfter = 0;
    Nanos gapFrom = 0;
    Nanos gapTo = 0;
    bool gapTimed = false;  // the batch after it came when it was read
    // Its pauses longer than a character and a half, up to kBoundaries of them.
    std::vector<Boundary> boundaries;
  };
  struct LineEnd {
    Nanos at = 0;        // when the last line ended
    bool timed = false;  // ... and that is when
    uint32_t bytes = 0;  // ... and how long it was
  };
  // A line that ended, as the search judges it.
  struct Line {
    std::string_view text;  // without its terminator
    bool whole = false;     // its start came after a line feed, after the search's first question
    bool own = false;       // it began after the last question had left
    bool answers = false;   // it may answer the last question
    bool paused = false;    // the instrument paused in it
    Cuts cuts;              // where a question may have cut it
  };
  // The last line of the round under way.
  struct RoundLine {
    std::string text;
    bool counts = false;  // it counts in a run (CountsInRun)
    bool own = false;
    // It may start a run: it began after its question left, and where its
    // start came before the search's first line feed (the port may have
    // dropped the start of a reply as it opened), even allowing for what
    // the port may have held its first bytes back.
    bool startsRun = false;
    Cuts cuts;
    Nanos gap = 0;          // how long the line had been quiet before it began
    uint64_t number = 0;
  };
  // What the round that ends in silence makes of the run: whether it
  // suggests the place, and (identification not known) the rounds in a row
  // whose last lines agree, and on what.
  struct Verdict {
    bool suggests = false;
    uint32_t rounds = 0;
    std::string text;
  };
  // What a call learns of the instrument, afresh in each.
  struct Learned {
    struct Gap {
      Nanos gap;
      bool answer;  // before a line that may answer the question asked last
    };
    std::array<Gap, 8> gaps{};  // the call's longest gaps, longest first
    std::size_t gapCount = 0;
    Nanos pace = 0;          // the instrument's pace: its longest gap but for pauses
    Nanos silence = 0;       // the longest the line was quiet before a line began
    Nanos exchange = 0;      // the longest a question took from leaving to the end of a line that may answer it
    Nanos identityWait = 0;  // the longest an answer to "*IDN?" took to begin
  };

  // Lines and their bytes.
  void Take(const uint8_t* data, std::size_t n, Nanos now, bool timed);
  void LineEnded(Nanos now);
  // Whether the line under way began before the last question had left: no
  // answer to it then, nor a reply that came in its place.
  bool BeganBeforeAsked() const;
  // Whether the instrument paused in the line under way (a gap longer than
  // the port and its pace explain).
  bool PausedInside() const;
  // Where a question of the search's may have cut the line under way: a
  // pause where it ended one reply and ran the next in. A pause no question
  // can have made is the instrument's own.
  Cuts CutsOfLine() const;
  // Whether the last question may have cut a line between two batches
  // that came at `from` and `to`.
  bool MayHaveCut(Nanos from, Nanos to) const;
  // How long after a byte crossed the line the port may hand it on.
  Nanos CrossingHold() const;
  // The gap before the line under way began, after the line before.
  Nanos GapAfterLine() const;
  // Whether a line may answer the last question.
  bool MayAnswer(std::string_view line) const;
  bool IsCandidate(std::string_view line) const;

  // The pace.
  void Learn(const Line& line);
  void Sample(Nanos gap, bool answer);
  void UpdatePace();

  // The rounds and the place.
  // Whether a line counts in a run: it began after a line feed, and it was
  // not cut at the same byte as the line before it in the run.
  bool CountsInRun(const Line& line) const;
  void AskingLine(const Line& line);
  // `paceQuiet`: the quiet interval the instrument's pace asked for before the line.
  void ConfirmingLine(const Line& line, Nanos paceQuiet, Nanos now);
  Verdict Judge() const;
  void PlaceFound();
  void Begin(uint32_t need, bool again);
  bool Confirmed() const {
    return phase_ == Phase::Confirming || phase_ == Phase::Disproved || phase_ == Phase::OnTrial;
  }

  // The call's time.
  // When the call's time is up, as things stand.
  Nanos CallEnd() const;
  // The end the call's time is shared up to: its timeout, or twice it once
  // the instrument answers.
  Nanos Horizon() const { return answeredInCall_ ? latest_ : deadline_; }
  // How long a search begun afresh needs at the instrument's pace, at best.
  Nanos EstimatedNeed() const;
  // The quiet intervals the search still needs: one after each round, and
  // one after the confirming answer.
  uint32_t QuietsLeft() const;
  // How long one of its exchanges takes at the instrument's pace, estimated.
  Nanos EstimatedExchange() const;
  // Shares the call's time left at `now` among the quiet intervals still needed.
  void Bound(Nanos now);
  // The quiet interval the instrument's pace asks for, the call's time aside.
  Nanos PaceQuiet() const;
  // How long the line must stay quiet after the confirming answer.
  Nanos TrialQuiet() const;

  Nanos characterTime_ = 0;
  bool portPaced_ = true;  // the port sends at its baud rate
  Nanos hold_ = 0;     // PortHold

  Learned learned_;
  Nanos deadline_ = kNever;      // the call's timeout
  Nanos latest_ = kNever;        // ... twice it
  bool answeredInCall_ = false;  // a line came in the call that answers a question of the search's
  Nanos bound_ = kNever;         // the longest the quiet interval may be
  Nanos callTime_ = 0;           // what the call may wait in all

  // The search.
  Phase phase_ = Phase::Found;
  bool identifying_ = false;  // the identification is what the place's lines hold
  std::string identification_;
  uint32_t need_ = 1;
  uint32_t asked_ = 0;      // "*IDN?" this search sent
  uint32_t runRounds_ = 0;  // identifying: rounds in a row whose last line holds runText_
  std::string runText_;
  Verdict verdict_;                   // of the round Next ended, applied when its question is asked
  Nanos trialFrom_ = 0;               // on trial since
  Nanos trialBehind_ = 0;             // ... and how long it lasts at least
  // The lines of the run under way: whole lines in a row holding runText_
  // (identification known; or since the confirming question), or the last
  // lines of the rounds in a row that agree (identification not known).
  std::vector<uint64_t> runLines_;
  Cuts runCuts_;                      // ... where a question may have cut its last one
  std::vector<uint64_t> suggested_;   // the run that had "*ESE?" asked, and then its answer
  std::vector<uint64_t> placeLines_;  // PlaceLines

  // The round under way: since the last question.
  bool roundAnswered_ = false;  // a line that may answer the last question came
  bool roundHasLine_ = false;
  RoundLine roundLast_;  // the last line that came

  // The line.
  LineUnderWay line_;
  LineEnd lastEnd_;
  Nanos lastAskedAt_ = 0;         // when the last question went out
  Nanos lastAskedLeft_ = 0;       // ... and had left the port
  uint64_t lineNumber_ = 0;       // lines ended since the search was made
  uint32_t lines_ = 0;            // lines that came during this search
  uint32_t linesSinceAsked_ = 0;  // ... since its last question left
  std::string lastLine_;          // the last of them (an excerpt)
  // ... and those that could not count, by why: for a failure's text.
  struct Uncounted {
    uint32_t joined = 0;   // paused inside where a question may have cut them
    uint32_t early = 0;    // under way before the question they followed had left
    uint32_t numbers = 0;  // numbers, which never answer "*IDN?"
  } uncounted_;
};

}  // namespace ortolm::visa
