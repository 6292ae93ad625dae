// How a session on a serial line finds its place in the instrument's
// replies: a component with no system call and no clock, which the serial
// transport runs on its port (SerialTransport.h) and a test runs on a
// simulated line in virtual time. It is given every byte the port delivers
// and when (Received), is told when a call begins to wait and until when
// (Call), and says what to send and when (Next, Asked). The search rules
// and why each holds are in docs/serial-place-search.md.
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
// for the quiet interval: what the port may hold a byte back (a UART's FIFO
// of 14 bytes and its timeout of four characters, a USB adapter's batches
// 16 ms apart) plus the instrument's pace with a margin. The pace is learned
// in each call: how long the instrument takes to begin an answer, and the
// longest gap it left between two lines (a line that began before a
// question had left, or that cannot answer it, measures it from the line
// before; a gap before a reading far longer than every other is a pause, not
// the pace). The call's time is shared among the quiet intervals it still
// needs; while the identification is not known, never below the pace.
//
// Rounds. A question and the lines after it, up to that silence, are a
// round. A line is whole when its start came after a line feed, after the
// search's first question; for a run, the instrument must not have paused
// inside it for the quiet interval (a reply is sent in one piece: the pause
// is where a message ended one reply and the next ran in). A line that began
// before its round's question had left (on a line paced at its baud rate,
// the bytes that came at once were on their way earlier) is no answer of its
// own: it starts no run, agrees with none, and confirms nothing.
//   - Identification known (Clear of a session that found it): `need`
//     whole lines in a row equal to it, the last in the round of the last
//     question, suggest the place.
//   - Identification not known (Initialize): the last lines of two rounds in
//     a row agree (three for an identification of another shape), the second
//     whole.
// Confirming: before "*ESE?" the line stays quiet a tenth longer than it was
// before the last round's answer began (a leftover in the rhythm of the
// search's own answers comes again in it). Lines equal to the run's are the
// search's own; a whole number from 0 to 255 on a whole line is the place on
// trial. Any other line disproves the run, and the answer is then taken only
// after as many such lines in a row as "*IDN?" was asked; once the line is
// quiet after a disproved run, a new search begins.
// A place is trusted only once the line bears it out: after the confirming
// answer the line must stay quiet for one quiet interval, a tenth longer than
// the call's longest silence (as far as the call's time goes), and a tenth
// longer than the answer's own wait where that was longer than the pace and
// the answers to "*IDN?" allow (whatever the call's time). A byte that comes
// meanwhile means the place was wrong; the search goes on. After the
// place, a line that no question owes means the same (Doubt, from the
// transport).
//
// Another Clear while the search goes on waits, while no line has come
// since the last question, for its answer: asking again could cut it, or
// have an IEEE 488.2 instrument drop it. Once a line has come, or when the
// question may never have reached the instrument (the port discarded its
// output) or nothing has come 10 s after it left, it asks again, into
// silence; when that question was "*ESE?", a new search begins.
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
  void SetCharacterTime(Nanos characterTime);
  Nanos CharacterTimeNs() const { return characterTime_; }
  // The quiet interval now: what the port may hold back and the
  // instrument's pace with a margin, within the bound of the call.
  Nanos Quiet() const;
  // The instrument's pace learned in the session (0: none yet).
  Nanos PaceNs() const { return pace_; }

  // Bytes the port delivered at `now`, during a search or not: how many of
  // them come before the place (all of them while it is not found; none
  // once it is). `timed`: they came while the port was waited on, so `now`
  // is when they came (not bytes that waited unread between two calls).
  std::size_t Received(const uint8_t* data, std::size_t n, Nanos now, bool timed = true);
  // A call begins at `now` and waits for the place at most until `deadline`.
  void Call(Nanos now, Nanos deadline);

  // Begins a search: `identification` the one known (empty: the search
  // finds it), `need` lines (rounds) in a row that suggest the place. What
  // was received before came before its answers.
  void Start(std::string identification, uint32_t need);
  // After the place, a line came that no question owes: the place was
  // wrong, and a new search begins, whose run is longer than what the last
  // one may still bring.
  void Doubt();
  // Another Clear at `now` while the search goes on (Seeking): see above.
  void AskAgain(Nanos now, bool questionDiscarded = false);
  bool Seeking() const { return seeking_; }

  // What to do at `now`.
  Step Next(Nanos now);
  // The question of the step Next gave went out at `now` (wholly or in part:
  // what left is not taken back); `queued`: what the port still held to send
  // after it was written, as the port tells (TIOCOUTQ: not what already sits
  // in the UART's or the adapter's FIFO). It has left once the port has sent
  // that and the question's own characters.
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
  struct Candidate {
    std::string text;
    bool whole = false;
    bool own = false;  // it began after the question had left
    Nanos gap = 0;     // how long the line had been quiet before it began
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
  void Track(const uint8_t* data, std::size_t n, Nanos now, bool timed);
  void LineEnded(Nanos now);
  // What the line that ended shows of the instrument's pace; `own`: it began
  // after the last question had left; `answers`: it may answer that question.
  void Learn(bool own, bool answers);
  // A gap the instrument left before a line; `answer`: the line may answer
  // the question asked last.
  void Sample(Nanos gap, bool answer);
  void Pace();
  // The gap before the line under way began, after the line before.
  Nanos GapAfterLine() const;
  // Whether the line under way began before the last question had left: no
  // answer to it then, nor a reply that came in its place.
  bool BeganBeforeAsked() const;
  void AskingLine(std::string_view line, bool whole, bool own, bool answers);
  // `paced`: the quiet interval the instrument's pace asked for before the line.
  void ConfirmingLine(std::string_view line, bool whole, bool own, Nanos paced, Nanos now);
  // Whether a line may answer the last question: it ends with what that
  // question is answered with (an instrument that ended a reply when the
  // question came runs the answer into the piece it had sent).
  bool MayAnswer(std::string_view line) const;
  bool IsCandidate(std::string_view line) const;
  Verdict Judge() const;
  void PlaceFound();
  void Begin(uint32_t need, bool again);
  // The quiet intervals the search still needs: one after each round, and
  // one after the confirming answer.
  uint32_t QuietsLeft() const;
  // How long one of its exchanges takes at the instrument's pace.
  Nanos Exchange() const;
  // Shares the call's time left at `now` among the quiet intervals still needed.
  void Bound(Nanos now);
  // The quiet interval the instrument's pace asks for, the call's time aside.
  Nanos Paced() const;
  // How long the line must stay quiet after the confirming answer.
  Nanos TrialQuiet() const;

  Nanos characterTime_ = 0;
  Nanos hold_ = 0;  // PortHold

  // The instrument's pace, learned in the call: its gaps but for pauses.
  Nanos pace_ = 0;
  struct Gap {
    Nanos gap;
    bool answer;  // before a line that may answer the question asked last
  };
  std::array<Gap, 8> samples_{};  // the call's longest gaps, longest first
  std::size_t sampleCount_ = 0;
  Nanos silence_ = 0;   // the longest the line was quiet before a line began, in the call
  Nanos exchange_ = 0;  // the longest a question took from leaving to the end of a line that may answer it
  // The call.
  Nanos deadline_ = kNever;
  Nanos bound_ = kNever;  // the longest the quiet interval may be
  Nanos budget_ = 0;      // what the call may wait in all

  bool seeking_ = false;
  bool identifying_ = false;   // the identification is what the place's lines hold
  bool confirmAsked_ = false;  // "*ESE?" went out: its answer is the place
  bool again_ = false;         // a new search after one whose answers may still come
  bool endLineFirst_ = false;
  bool askAnyway_ = false;  // another Clear: ask again once quiet
  bool disproved_ = false;
  bool onTrial_ = false;   // the confirming answer came: the place, once the line stays quiet
  Nanos trialFrom_ = 0;    // ... since then
  Nanos trialBehind_ = 0;  // ... and how long it lasts at least
  std::string identification_;
  uint32_t need_ = 1;
  uint32_t asked_ = 0;      // "*IDN?" this search sent
  Nanos identityWait_ = 0;  // the longest an answer to one took to begin
  uint32_t placeRun_ = 0;   // whole lines in a row holding runText_ (confirming: since the last other line)
  uint32_t runRounds_ = 0;  // identifying: rounds in a row whose last line holds runText_
  std::string runText_;
  Verdict verdict_;  // of the round Next ended, applied when its question is asked

  // The current round: since the last question.
  bool roundAnswered_ = false;  // a line that may answer the last question came
  bool roundHasLine_ = false;
  Candidate roundLast_;  // the last line that came

  Nanos lastByteAt_ = 0;        // when the last of them came
  bool lastByteTimed_ = false;  // ... and that is when it came
  Nanos lastAskedAt_ = 0;       // when the last question went out
  Nanos lastAskedLeft_ = 0;     // ... and had left the port
  Nanos lineEndAt_ = 0;         // when the last line ended
  bool lineEndTimed_ = false;   // ... and that is when it ended
  uint32_t lineEndBytes_ = 0;   // ... and how long it was

  // The line under way: its last bytes.
  std::string line_;
  bool lineOpen_ = false;         // bytes of it came (its line feed may be the first)
  Nanos lineStartAt_ = 0;         // when its first byte came
  bool lineStartTimed_ = false;   // ... and that is when it came
  uint32_t lineStartBytes_ = 0;   // ... and how many of its bytes came then
  uint32_t lineBytes_ = 0;        // how many of its bytes came so far
  bool lineWhole_ = false;        // its start came after a line feed
  bool linePaused_ = false;       // the instrument paused in it for the quiet interval
  uint32_t lines_ = 0;            // lines that came during this search
  uint32_t linesSinceAsked_ = 0;  // ... since its last question left
  std::string lastLine_;          // the last of them (an excerpt)
  uint64_t lineNumber_ = 0;       // lines ended since the search was made
  std::vector<uint64_t> runLines_;    // the lines of the run under way
  std::vector<uint64_t> suggested_;   // the run that had "*ESE?" asked
  std::vector<uint64_t> placeLines_;  // PlaceLines
};

}  // namespace ortolm::visa
