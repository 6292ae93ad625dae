// How a session on a serial line finds its place in the instrument's
// replies: a component with no system call and no clock, which the serial
// transport runs on its port (SerialTransport.h) and a test runs on a
// simulated line in virtual time. It takes what the port delivers and when
// (Received), and says what to send and when (Next, Asked).
//
// Nothing on a serial line fences a late reply off: an earlier program's
// replies (or this session's, given up on) may still come, whole or their
// rest, right away or after a measurement of seconds. The search ends any
// part of a line the instrument holds and asks "*IDN?" alone, in a message
// of its own (IEEE 488.2 makes it the last query of its message); a run of
// identification lines suggests the place, and one "*ESE?" confirms it (a
// register read at once that changes nothing, whose answer, a whole number
// from 0 to 255, has another shape: Identification.h). Everything up to
// that answer is dropped; an instrument answers in order, so nothing owed
// earlier comes after it, and nothing of the search is left to come.
//
// Asked only into silence. A message that reaches an instrument while it
// sends a reply may end that reply there (IEEE 488.2 -410), and the next
// answer runs into the piece: "ORVAN" + "ORVANE,TQV-A1,..." has the
// identification's shape. So after the opening question (the lone line feed
// and "*IDN?" go out at once: cutting an earlier program's reply costs
// nothing) a question leaves only once a line that may answer the last one
// has come and the line has been quiet for the quiet interval: four
// character times (at least 2 ms) plus the 16 ms a USB serial adapter may
// hold received bytes back. Replies that come one right behind another have
// then all come, and none of the search's own answers is under way.
//
// Rounds. A question and the lines that come after it, up to that silence,
// are a round; at its end the run decides the next question. A line
// is whole when its start came after a line feed, after the search's first
// question, and no question left while it was under way; a line of more
// than 256 bytes (kept: its last ones) is never whole; and one in which the
// instrument paused for the quiet interval while the port was read never
// counts toward a run (a reply is sent in one piece: the pause is where a
// message ended one reply and the next ran in).
//   - Identification known (Clear of a session that found it): a run of
//     `need` whole lines in a row equal to it, the last one in the round of
//     the last question, suggests the place. `need` is one more than the
//     replies owed that may be the identification alone.
//   - Identification not known (Initialize): the last lines of two rounds in
//     a row hold the same identification, the second whole and received
//     after its round's question left (three rounds for an identification
//     of another shape: printable, no semicolon). A line that a question cut
//     and joined to another answer has the shape of an identification, and
//     nothing in it shows the join; but after a round whose last line is one
//     of the search's own answers the instrument owes nothing older, so the
//     next question cuts nothing and its answer is sent whole. Two joined
//     lines that agree would take two earlier replies that each began, after
//     a pause, just as a question arrived, and were cut to the same piece.
// Confirming: lines equal to the run's are the search's own; a whole number
// from 0 to 255 on a whole line that began after "*ESE?" left is the place.
// Any other line disproves the run, and the answer is then taken only after
// as many such lines in a row as "*IDN?" was asked (with the identification
// not known, a new candidate line starts that row).
//
// Another Clear while the search goes on waits, while no line has come
// since the last question, for its answer: asking again could cut it, or
// have an IEEE 488.2 instrument drop it. Once a line has come, or when the
// question may never have reached the instrument (the port discarded its
// output) or nothing has come 10 s after it left, it asks again, into
// silence; when that question was "*ESE?", a new search begins, whose run
// must be longer than the old one's need plus its questions, so that the
// old answers can never make it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ortolm::visa {

class CPlaceSearch {
 public:
  using Nanos = int64_t;  // a time on the caller's clock
  static constexpr Nanos kNever = INT64_MAX;

  // One character on the line: its bits (start, data, parity, stop) at the baud rate.
  static Nanos CharacterTime(uint32_t baud, uint32_t bitsPerCharacter);
  // How long the line must be quiet before a question leaves.
  static Nanos QuietInterval(Nanos characterTime);

  enum class Question : uint8_t { Identity, Confirm };
  static std::string_view Text(Question question);  // "*IDN?", "*ESE?"

  struct Step {
    enum class Kind : uint8_t {
      Wait,   // for bytes, or until `until`
      Ask,    // send `question` alone (after a lone terminator when `endLineFirst`), then Asked
      Found,  // the place is found (or no search goes on)
    };
    Kind kind = Kind::Found;
    Nanos until = kNever;
    Question question = Question::Identity;
    bool endLineFirst = false;
  };

  explicit CPlaceSearch(Nanos characterTime = CharacterTime(9600, 10)) { SetCharacterTime(characterTime); }
  void SetCharacterTime(Nanos characterTime);
  Nanos CharacterTimeNs() const { return characterTime_; }
  Nanos Quiet() const { return quiet_; }

  // Begins a search: `identification` the one known (empty: the search
  // finds it), `need` lines (rounds) in a row that suggest the place. `pending`:
  // bytes received before the search and not taken (only a piece of a line
  // at their end goes on into the first line looked at); `afterLineFeed`:
  // with none pending, the last byte received was a line feed.
  // `lastByteAt`: when the last byte came.
  void Start(std::string identification, uint32_t need, std::string_view pending, bool afterLineFeed, Nanos lastByteAt);
  // Another Clear at `now` while the search goes on (Seeking). It asks
  // nothing while no line has come since the last question left (its answer
  // may still come); once one came (that did not end the search), or when
  // that question may not have reached the instrument (`questionDiscarded`:
  // the port discarded output) or nothing has come for 10 s since it left,
  // it asks again once the line is quiet, or, when that question was
  // "*ESE?", starts a new search.
  void AskAgain(Nanos now, bool questionDiscarded = false);
  bool Seeking() const { return seeking_; }

  // The port is read from `now` on, after a while nothing read it (between
  // two calls): what comes at first may have waited, so the time it comes
  // shows no pause in a line.
  void Watching(Nanos now) { watchingSince_ = now; }
  // Bytes received at `now`: how many of them come before the place (all of
  // them while it is not found; the rest, after it, are the session's).
  std::size_t Received(const uint8_t* data, std::size_t n, Nanos now);
  // What to do at `now`.
  Step Next(Nanos now);
  // The question of the step Next gave went out at `now` (wholly or in part:
  // what left is not taken back); `unread`: bytes the port held that the
  // search was not given yet (they came before it); `leftBy`: when the port
  // will have sent it (0: its own characters from now).
  void Asked(const Step& step, Nanos now, uint64_t unread = 0, Nanos leftBy = 0);

  // The identification found (empty while none).
  const std::string& Identification() const { return identification_; }
  // What the search asked and waits for, and what came: for a failure's text.
  std::string State() const;

 private:
  struct Candidate {
    std::string text;
    bool whole = false;
    bool afterMark = false;  // it began after the last question left
  };
  // What the round that ends in silence makes of the run: whether it
  // suggests the place, and (identification not known) the rounds in a row
  // whose last lines agree, and on what.
  struct Verdict {
    bool suggests = false;
    uint32_t rounds = 0;
    std::string text;
  };
  void LineEnded();
  void AskingLine(std::string_view line, bool whole);
  void ConfirmingLine(std::string_view line, bool whole);
  // Whether a line may answer the last question: its part received since
  // the question left ends with the identification (not known yet: with one
  // of its shape, or is what one of another shape may be).
  bool MayAnswer(std::string_view line) const;
  bool IsCandidate(std::string_view line) const;
  Verdict Judge() const;
  void PlaceFound();
  void Begin(uint32_t need, bool again);

  Nanos characterTime_ = 0;
  Nanos quiet_ = 0;

  bool seeking_ = false;
  bool identifying_ = false;   // the identification is what the place's lines hold
  bool confirmAsked_ = false;  // "*ESE?" went out: its answer is the place
  bool again_ = false;         // a new search after one whose "*ESE?" was not answered
  bool endLineFirst_ = false;
  bool askAnyway_ = false;  // another Clear: ask again once quiet
  bool disproved_ = false;
  std::string identification_;
  uint32_t need_ = 1;
  uint32_t asked_ = 0;      // "*IDN?" this search sent
  uint32_t placeRun_ = 0;   // whole lines in a row holding runText_ (confirming: since the last other line)
  uint32_t runRounds_ = 0;  // identifying: rounds in a row whose last line holds runText_
  std::string runText_;
  Verdict verdict_;  // of the round Next ended, applied when its question is asked

  // The current round: since the last question.
  bool roundAnswered_ = false;  // a line that may answer the last question came
  bool roundHasLine_ = false;
  Candidate roundLast_;  // the last line that came

  uint64_t received_ = 0;        // bytes given so far
  Nanos lastByteAt_ = 0;         // when the last of them came
  Nanos watchingSince_ = 0;      // the port has been read since
  Nanos lastAskedLeft_ = 0;      // when the last question had left the port
  uint64_t firstAskedMark_ = 0;  // where the search's first question stands among the bytes received
  uint64_t lastAskedMark_ = 0;   // ... its last question

  // The line under way: its last bytes.
  std::string line_;
  uint64_t lineFrom_ = 0;         // where its first byte kept was received
  bool lineWhole_ = false;        // its start came after a line feed
  bool lineCut_ = false;          // more of it came than is kept
  bool lineCrossed_ = false;      // a question left while it was under way
  bool linePaused_ = false;       // the instrument paused in it for the quiet interval
  uint32_t lines_ = 0;            // lines that came during this search
  uint32_t linesSinceAsked_ = 0;  // ... since its last question left
  std::string lastLine_;          // the last of them (an excerpt)
};

}  // namespace ortolm::visa
