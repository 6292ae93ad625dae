#include "platform/visa/PlaceSearch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/visa/Identification.h"
#include "platform/win/Text.h"

namespace ortolm::visa {
namespace {

using Nanos = CPlaceSearch::Nanos;

constexpr uint8_t kNewLine = '\n';
constexpr std::string_view kIdentityQuery = "*IDN?";
constexpr std::string_view kConfirmQuery = "*ESE?";
constexpr Nanos kMs = 1'000'000;
// What a port may hold a received byte back: a USB serial adapter hands
// bytes on in batches up to 16 ms apart; a UART hands them on once its FIFO
// holds 14 (the first of them 13 characters late), and the rest four
// character times after the last one (at least 2 ms).
constexpr Nanos kAdapterHoldNs = 16 * kMs;
constexpr uint32_t kFifoCharacters = 14;
constexpr uint32_t kFifoTimeoutCharacters = 4;
constexpr Nanos kLeastCharactersNs = 2 * kMs;
// How long after a question left, with nothing received since, its answer
// is taken as lost: another Clear then asks again.
constexpr Nanos kPresumedLostNs = 10'000 * kMs;
// The quiet interval of a search that no call bounds.
constexpr Nanos kUnboundedQuiet = 1'000 * kMs;
// How long a line may be and still be an identification, where none is known yet.
constexpr std::size_t kLongestIdentification = 256;
// Rounds in a row whose last lines agree on an identification of its shape,
// and of another shape (which any reply may have).
constexpr uint32_t kShapedRounds = 2;
constexpr uint32_t kPlainRounds = 3;
// A gap more than two and a half times longer than every shorter one is a
// pause, not the pace.
constexpr Nanos kPauseTimes2 = 5;
// Margins, in percent: over the instrument's pace, for the quiet interval;
// over a silence the line kept, for the quiet before the confirming question
// and after its answer.
constexpr Nanos kQuietMargin = 120;
constexpr Nanos kRhythmMargin = 110;
// The longest line the pace counts as sent while the next answer was formed.
constexpr uint32_t kLongestAnswerCharacters = 64;
// How much of a line a failure's text quotes.
constexpr std::size_t kExcerpt = 80;

std::string_view WithoutReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Nanos Margin(Nanos time, Nanos percent) { return time * percent / 100; }

std::string Ms(Nanos ns) { return std::to_string((ns + kMs / 2) / kMs) + " ms"; }

}  // namespace

CPlaceSearch::Nanos CPlaceSearch::CharacterTime(uint32_t baud, uint32_t bitsPerCharacter) {
  if (baud == 0) return 0;
  return static_cast<Nanos>(bitsPerCharacter) * 1'000'000'000 / baud;
}

CPlaceSearch::Nanos CPlaceSearch::PortHold(Nanos characterTime) {
  return std::max(kAdapterHoldNs, kFifoCharacters * characterTime) +
         std::max<Nanos>(kFifoTimeoutCharacters * characterTime, kLeastCharactersNs);
}

std::string_view CPlaceSearch::Text(Question question) {
  return question == Question::Confirm ? kConfirmQuery : kIdentityQuery;
}

void CPlaceSearch::SetCharacterTime(Nanos characterTime) {
  characterTime_ = characterTime;
  hold_ = PortHold(characterTime);
}

CPlaceSearch::Nanos CPlaceSearch::Quiet() const {
  // The call's bound trims the margin. While the identification is not
  // known, any line of its shape may pass for an answer: the quiet never
  // falls below the instrument's pace, and a call too short for that fails.
  // With it known, a search whose run is long may trim the pace too: its
  // rounds must fit the call.
  return std::max(identifying_ ? hold_ + pace_ : hold_, std::min(Paced(), bound_));
}

CPlaceSearch::Nanos CPlaceSearch::TrialQuiet() const {
  // If the place is wrong, the search's own answers still come, behind
  // whatever held the lines before them back: the trial outlasts the
  // longest silence of the call by a tenth, as far as the call's time goes.
  // And a confirming answer that was longer in coming than the instrument's
  // pace, and than the answers to "*IDN?" took, came behind something else
  // it was doing: the trial outlasts that wait, whatever the call's time (a
  // call too short for it fails clearly).
  return std::max({Quiet(), std::min(Margin(silence_, kRhythmMargin), bound_), trialBehind_});
}

CPlaceSearch::Nanos CPlaceSearch::Paced() const {
  // A margin of a fifth of the longest the instrument was seen to take: its
  // gaps vary from one message to the next.
  return hold_ + Margin(pace_, kQuietMargin);
}

CPlaceSearch::Nanos CPlaceSearch::Exchange() const {
  // The question out, the instrument's time, and an answer as long as the
  // identification (one of 30 characters while none is known).
  const std::size_t answer = identification_.empty() ? 30 : identification_.size();
  return pace_ + static_cast<Nanos>(answer + 2 + Text(Question::Identity).size() + 2) * characterTime_;
}

void CPlaceSearch::Bound(Nanos now) {
  // The call's time left is shared among the quiet intervals the search
  // still needs, once the answers they wait for are counted.
  if (deadline_ == kNever) {
    bound_ = kUnboundedQuiet;
    return;
  }
  const Nanos left = deadline_ - now;
  if (onTrial_) {
    bound_ = std::max<Nanos>(0, left);
    return;
  }
  // The trial's quiet comes first: it is what bears the place out.
  const Nanos quiets = QuietsLeft();
  const Nanos answers = quiets * Exchange();
  bound_ = std::max<Nanos>(0, left - answers - Paced()) / std::max<Nanos>(1, quiets - 1);
}

uint32_t CPlaceSearch::QuietsLeft() const {
  if (confirmAsked_) return 1;
  // The rounds still to agree (the run may grow by one a round), and the trial.
  const uint32_t rounds = identifying_ ? std::max(kShapedRounds, need_) : need_;
  const uint32_t done = identifying_ ? runRounds_ : placeRun_;
  return rounds - std::min(done, rounds - 1) + 1;
}

void CPlaceSearch::Call(Nanos now, Nanos deadline) {
  // What the instrument showed in an earlier call may have been a pause
  // that is over: a call learns afresh.
  sampleCount_ = 0;
  silence_ = 0;
  Pace();
  deadline_ = deadline;
  budget_ = deadline == kNever ? kNever : std::max<Nanos>(0, deadline - now);
  Bound(now);
}

void CPlaceSearch::Start(std::string identification, uint32_t need) {
  identification_ = std::move(identification);
  identifying_ = identification_.empty();
  Begin(need, false);
}

void CPlaceSearch::Doubt() {
  if (seeking_) return;
  identifying_ = identification_.empty();
  Begin(need_ + asked_, true);
}

void CPlaceSearch::Begin(uint32_t need, bool again) {
  seeking_ = true;
  need_ = std::max<uint32_t>(1, need);
  again_ = again;
  endLineFirst_ = !again;  // a new search after another left no part of a line
  confirmAsked_ = false;
  disproved_ = false;
  onTrial_ = false;
  askAnyway_ = false;
  asked_ = 0;
  identityWait_ = 0;
  placeRun_ = 0;
  runRounds_ = 0;
  runText_ = identifying_ ? std::string() : identification_;
  runLines_.clear();
  suggested_.clear();
  placeLines_.clear();
  verdict_ = {};
  roundAnswered_ = false;
  roundHasLine_ = false;
  roundLast_ = {};
  lines_ = 0;
  linesSinceAsked_ = 0;
  lastLine_.clear();
}

void CPlaceSearch::AskAgain(Nanos now, bool questionDiscarded) {
  // On trial the last answer came: the place waits only for a quiet line.
  if (!seeking_ || onTrial_) return;
  // While no line has come since the last question left, its answer may
  // still be on its way (behind a measurement of seconds): asking again
  // would cut it, or have an IEEE 488.2 instrument drop it (-410). Asked
  // again is a question that may never have reached the instrument, or one
  // nothing has come after for long; and one after which a line came that
  // did not end the search (the answer may have run into it).
  const bool answered = linesSinceAsked_ > 0;
  const bool lost =
      questionDiscarded || (asked_ > 0 && lastByteAt_ < lastAskedLeft_ && now - lastAskedLeft_ >= kPresumedLostNs);
  if (!answered && !lost) return;
  if (confirmAsked_) {
    // A new search, whose run is longer than what this one may still bring.
    Begin(need_ + asked_, true);
    return;
  }
  askAnyway_ = true;
}

void CPlaceSearch::Track(const uint8_t* data, std::size_t n, Nanos now, bool timed) {
  // No search: only where the line under way began, and what it holds last.
  lastByteAt_ = now;
  lastByteTimed_ = timed;
  const std::size_t kept = std::max(kLongestIdentification, identification_.size()) + 1;
  const auto* end = static_cast<const uint8_t*>(::memrchr(data, kNewLine, n));
  std::size_t from = 0;
  if (end) {
    from = static_cast<std::size_t>(end - data) + 1;
    lineNumber_ += static_cast<uint64_t>(std::count(data, data + from, kNewLine));
    lineEndAt_ = now;
    lineEndTimed_ = timed;
    lineEndBytes_ = static_cast<uint32_t>(std::min<std::size_t>(line_.size() + from, kLongestIdentification));
    line_.clear();
    lineOpen_ = false;
    lineWhole_ = true;
    linePaused_ = false;
  }
  if (from == n) return;
  if (!lineOpen_) {
    lineOpen_ = true;
    lineStartAt_ = now;
    lineStartTimed_ = timed;
    lineStartBytes_ = static_cast<uint32_t>(n - from);
    lineBytes_ = 0;
  }
  lineBytes_ += static_cast<uint32_t>(std::min<std::size_t>(n - from, UINT32_MAX - lineBytes_));
  line_.append(reinterpret_cast<const char*>(data + from), n - from);
  if (line_.size() > kept) line_.erase(0, line_.size() - kept);
}

std::size_t CPlaceSearch::Received(const uint8_t* data, std::size_t n, Nanos now, bool timed) {
  if (n == 0) return 0;
  if (!seeking_) {
    Track(data, n, now, timed);
    return 0;
  }
  // A reply is sent in one piece: a line in which the instrument paused is
  // where a message cut one reply and the next ran in (a line read in two
  // calls may seem paused too: it only costs a round).
  if (lineOpen_ && now - lastByteAt_ >= Quiet()) linePaused_ = true;
  // Nothing may come after the place: a byte during the trial disproves it.
  if (onTrial_) {
    onTrial_ = false;
    disproved_ = true;
    placeRun_ = 0;
  }
  lastByteAt_ = now;
  lastByteTimed_ = timed;
  // Only the line's last bytes are kept: enough to tell a whole line that is
  // the identification, or a line that ends with it.
  const std::size_t kept = std::max(kLongestIdentification, identification_.size()) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (!lineOpen_) {
      lineOpen_ = true;
      lineStartAt_ = now;
      lineStartTimed_ = timed;
      const auto* end = static_cast<const uint8_t*>(std::memchr(data + i, kNewLine, n - i));
      lineStartBytes_ = static_cast<uint32_t>(end ? end - (data + i) + 1 : static_cast<std::ptrdiff_t>(n - i));
      lineBytes_ = 0;
    }
    if (lineBytes_ < UINT32_MAX) ++lineBytes_;
    if (data[i] != kNewLine) {
      line_.push_back(static_cast<char>(data[i]));
      if (line_.size() > 2 * kept) line_.erase(0, line_.size() - kept);
      continue;
    }
    LineEnded(now);
  }
  return n;
}

void CPlaceSearch::LineEnded(Nanos now) {
  const std::string_view line = WithoutReturn(line_);
  // Its start came after a line feed (the first line after the port opened
  // may be the rest of one), after the search's first question.
  const bool whole = lineWhole_ && asked_ > 0;
  const bool own = !BeganBeforeAsked();
  const bool answers = MayAnswer(line);
  ++lineNumber_;
  ++lines_;
  ++linesSinceAsked_;
  lastLine_ = QuotedExcerpt(line, kExcerpt);
  const Nanos paced = Paced();  // what the pace asked for before this line
  Learn(own, answers);
  if (confirmAsked_) {
    // Once "*ESE?" has gone out, a join can no longer make the place (its
    // answer would be in it).
    ConfirmingLine(line, whole, own, paced, now);
  } else {
    AskingLine(line, whole && !linePaused_, own, answers);
  }
  lineEndAt_ = now;
  lineEndTimed_ = lastByteTimed_;
  lineEndBytes_ = static_cast<uint32_t>(std::min<std::size_t>(line_.size() + 1, kLongestIdentification));
  line_.clear();
  lineOpen_ = false;
  lineWhole_ = true;
  linePaused_ = false;
}

void CPlaceSearch::Learn(bool own, bool answers) {
  // The longest the line was quiet before a line began: since the line
  // before, or since the question when it left later.
  const bool asked = asked_ > 0 || confirmAsked_;
  Nanos quietSince = lineEndTimed_ ? lineEndAt_ : 0;
  if (asked && lastAskedLeft_ <= lineStartAt_) quietSince = std::max(quietSince, lastAskedLeft_);
  if (quietSince > 0) silence_ = std::max(silence_, lineStartAt_ - quietSince);
  const bool askedBetween = asked && lastAskedAt_ >= lineEndAt_ && lastAskedAt_ <= lineStartAt_;
  if (!askedBetween) {
    // Two lines with no question between: the gap the instrument left.
    if (lineEndTimed_) Sample(GapAfterLine(), answers);
    return;
  }
  // A line that began before the question had left, or that cannot answer
  // it, shows the instrument's own gap after the line before (the question
  // masked it).
  if (!own || !answers) {
    if (lineEndTimed_) Sample(GapAfterLine(), answers);
    return;
  }
  // How long the instrument takes to begin an answer.
  Sample(lineStartAt_ - lastAskedLeft_, true);
  if (!confirmAsked_) identityWait_ = std::max(identityWait_, lineStartAt_ - lastAskedLeft_);
  exchange_ = std::max(exchange_, lastByteAt_ - lastAskedAt_);
}

bool CPlaceSearch::BeganBeforeAsked() const {
  // The bytes of it that came at once were on the line one after another
  // before: it began as many characters earlier at the latest (a thirty-second
  // of them spares the instrument's clock, half a character the host's).
  // That holds on a line paced at its baud rate, as the rest of the line
  // shows (a virtual port, a pseudo-terminal, hand on a whole line at once).
  if (asked_ == 0 && !confirmAsked_) return true;
  const auto first = static_cast<Nanos>(lineStartBytes_);
  const Nanos began = lineStartAt_ - first * characterTime_ + first * characterTime_ / 32;
  const Nanos later = static_cast<Nanos>(lineBytes_ - lineStartBytes_);
  const bool paced = later > 0 && lastByteAt_ - lineStartAt_ + characterTime_ >= later * characterTime_;
  return paced && began + characterTime_ / 2 < lastAskedLeft_;
}

CPlaceSearch::Nanos CPlaceSearch::GapAfterLine() const {
  // An instrument that forms its next answer while it sends one leaves the
  // gap after a short line longer by what a longer one took to send: where
  // it left one at all, its pace may be the gap and the line before it.
  const Nanos gap = lineStartAt_ - lineEndAt_;
  if (gap <= 2 * characterTime_) return gap;
  return gap + static_cast<Nanos>(std::min(lineEndBytes_, kLongestAnswerCharacters)) * characterTime_;
}

void CPlaceSearch::Sample(Nanos gap, bool answer) {
  // The longest gaps of the call, longest first.
  if (sampleCount_ == samples_.size()) {
    if (gap <= samples_.back().gap) return;
    --sampleCount_;
  }
  std::size_t at = sampleCount_++;
  for (; at > 0 && samples_[at - 1].gap < gap; --at) samples_[at] = samples_[at - 1];
  samples_[at] = {gap, answer};
  Pace();
}

void CPlaceSearch::Pace() {
  // A gap before a line that cannot be an answer, far longer than every
  // other gap, is a pause (a measurement of seconds an earlier program
  // asked for), not the instrument's pace; how long an answer took always is.
  std::size_t top = 0;
  while (top + 1 < sampleCount_ && !samples_[top].answer &&
         2 * samples_[top].gap > kPauseTimes2 * samples_[top + 1].gap)
    ++top;
  pace_ = top < sampleCount_ ? samples_[top].gap : 0;
}

bool CPlaceSearch::IsCandidate(std::string_view line) const {
  if (!identifying_) return line == identification_;
  return line.size() <= kLongestIdentification && IsPlainIdentification(line) && !IsNumericResponse(line);
}

bool CPlaceSearch::MayAnswer(std::string_view line) const {
  if (asked_ == 0 && !confirmAsked_) return false;
  if (confirmAsked_) return RegisterByte(line).has_value();
  // An instrument that ended a reply when a message arrived runs its next
  // answer into the piece it had sent: the line ends with the answer.
  if (!identifying_) return line.ends_with(identification_);
  // An instrument whose identification has another shape answers too; a
  // number never does.
  return EndsWithIdentificationShape(line) || IsCandidate(line);
}

void CPlaceSearch::AskingLine(std::string_view line, bool whole, bool own, bool answers) {
  roundAnswered_ = roundAnswered_ || answers;
  roundHasLine_ = true;
  roundLast_.text.assign(line);
  roundLast_.whole = whole;
  roundLast_.own = own;
  roundLast_.number = lineNumber_;
  // How long the line was quiet before it began, counting of the wait before
  // the question no more than a quiet interval: a gap longer than the search
  // itself left is a pause, not a rhythm.
  const Nanos quietFrom = lastAskedAt_ >= lineEndAt_ ? std::max(lineEndAt_, lastAskedAt_ - Quiet()) : lineEndAt_;
  roundLast_.gap = lineStartTimed_ && lineEndTimed_ ? lineStartAt_ - quietFrom : 0;
  if (!identifying_) {
    placeRun_ = whole && line == identification_ ? placeRun_ + 1 : 0;
    if (placeRun_ == 0) runLines_.clear();
    else runLines_.push_back(lineNumber_);
  }
}

void CPlaceSearch::ConfirmingLine(std::string_view line, bool whole, bool own, Nanos paced, Nanos now) {
  if (whole && line == runText_) {
    ++placeRun_;  // an answer to "*IDN?"
    runLines_.push_back(lineNumber_);
    return;
  }
  // The register's answer begins after its question went out. Once a line
  // came that no answer of the search can be, the run was not the place:
  // the register's answer then follows the answers to every "*IDN?" asked.
  if (whole && own && RegisterByte(line) && (!disproved_ || placeRun_ >= asked_)) {
    onTrial_ = true;
    trialFrom_ = now;
    if (disproved_) suggested_.assign(runLines_.end() - std::min<std::ptrdiff_t>(asked_, std::ssize(runLines_)), runLines_.end());
    suggested_.push_back(lineNumber_);
    const Nanos wait = lineStartTimed_ ? lineStartAt_ - lastAskedLeft_ : 0;
    const Nanos expected = std::max(paced, hold_ + Margin(identityWait_, kQuietMargin));
    trialBehind_ = wait > expected ? Margin(wait, kRhythmMargin) : 0;
    Bound(now);
    return;
  }
  disproved_ = true;
  placeRun_ = 0;
  runLines_.clear();
  if (identifying_ && whole && IsCandidate(line)) {
    runText_.assign(line);
    placeRun_ = 1;
    runLines_.push_back(lineNumber_);
  }
}

CPlaceSearch::Verdict CPlaceSearch::Judge() const {
  Verdict verdict{false, runRounds_, runText_};
  const Candidate& last = roundLast_;
  if (!identifying_) {
    verdict.suggests = roundAnswered_ && placeRun_ >= need_ && last.whole && last.own && last.text == identification_;
    return verdict;
  }
  if (!roundHasLine_) return verdict;  // no evidence either way
  // A round's last line that began before its question left is no answer of
  // its own (an instrument that ended a reply for the question may have run
  // the answer into it): it starts no run.
  if (!IsCandidate(last.text) || !last.own) return Verdict{};
  // Two rounds agree when each one's last line answers a question of its
  // own: the second whole.
  if (runRounds_ > 0 && last.text == runText_ && last.whole) {
    ++verdict.rounds;
  } else {
    verdict.text = last.text;
    verdict.rounds = 1;
  }
  const uint32_t rounds = HasIdentificationShape(verdict.text) ? kShapedRounds : kPlainRounds;
  verdict.suggests = roundAnswered_ && verdict.rounds >= std::max(rounds, need_);
  return verdict;
}

CPlaceSearch::Step CPlaceSearch::Next(Nanos now) {
  Step step;
  if (!seeking_) return step;
  // The place, once the line has stayed quiet after the confirming answer.
  const Nanos trialEnd = onTrial_ ? trialFrom_ + TrialQuiet() : kNever;
  if (now >= trialEnd) {
    PlaceFound();
    return Step{};
  }
  if (now >= deadline_) {
    step.kind = Step::Kind::Expired;
    return step;
  }
  step.kind = Step::Kind::Wait;
  step.until = deadline_;
  if (confirmAsked_) {
    if (onTrial_) {
      step.until = std::min(trialEnd, deadline_);
      return step;
    }
    if (!disproved_) return step;  // "*ESE?" is asked once; its answer is awaited
    // The run was not the place, and the line fell quiet: whatever of the
    // search's answers may still come, a new search that needs more.
    const Nanos quietAt = std::max(lastByteAt_, lastAskedLeft_) + Quiet();
    if (now < quietAt) {
      step.until = std::min(quietAt, deadline_);
      return step;
    }
    Begin(need_ + asked_, true);
  }
  if (asked_ == 0 && !again_) {
    // The opening question goes out at once.
    step.kind = Step::Kind::Ask;
    step.endLineFirst = endLineFirst_;
    return step;
  }
  if (!(roundAnswered_ || askAnyway_ || asked_ == 0)) return step;
  // Before the confirming question, the line stays quiet longer than it was
  // before the last answer began: a leftover that came in the rhythm of the
  // search's own answers comes again in it, and shows it was not theirs.
  Nanos quiet = Quiet();
  const Verdict verdict = Judge();
  if (verdict.suggests) quiet = std::max(quiet, std::min(Margin(roundLast_.gap, kRhythmMargin), bound_));
  const Nanos quietAt = std::max(lastByteAt_, lastAskedLeft_) + quiet;
  if (now < quietAt) {
    step.until = std::min(quietAt, deadline_);
    return step;
  }
  // The round ends in silence: its run suggests the place, or "*IDN?" again.
  verdict_ = verdict;
  step.kind = Step::Kind::Ask;
  step.until = kNever;
  step.question = verdict_.suggests ? Question::Confirm : Question::Identity;
  return step;
}

void CPlaceSearch::Asked(const Step& step, Nanos now, uint32_t queued) {
  if (step.kind != Step::Kind::Ask || !seeking_) return;
  const auto bytes = static_cast<Nanos>(Text(step.question).size() + 1 + (step.endLineFirst ? 1 : 0));
  lastAskedAt_ = now;
  // What the port holds besides its FIFO goes first, then the question.
  lastAskedLeft_ = now + (static_cast<Nanos>(queued) + bytes) * characterTime_;
  if (asked_ > 0 && identifying_) {
    // The round of the last question is over.
    if (verdict_.rounds == 0) runLines_.clear();
    else if (verdict_.rounds == 1) runLines_.assign(1, roundLast_.number);
    else if (verdict_.rounds > runRounds_) runLines_.push_back(roundLast_.number);
    runRounds_ = verdict_.rounds;
    runText_ = verdict_.text;
  }
  verdict_ = {};
  if (step.question == Question::Confirm) {
    confirmAsked_ = true;
    placeRun_ = 0;
    suggested_ = std::move(runLines_);
    runLines_.clear();
  } else {
    ++asked_;
  }
  endLineFirst_ = false;
  askAnyway_ = false;
  Bound(now);
  linesSinceAsked_ = 0;
  roundAnswered_ = false;
  roundHasLine_ = false;
  roundLast_ = {};
}

void CPlaceSearch::PlaceFound() {
  seeking_ = false;
  onTrial_ = false;
  placeLines_ = suggested_;
  if (identifying_) {
    identification_ = runText_;
    identifying_ = false;
  }
}

std::string CPlaceSearch::State() const {
  auto quoted = [](const std::string& text) { return "the identification '" + QuotedExcerpt(text, kExcerpt) + "'"; };
  const std::string identity = "\"" + std::string(kIdentityQuery) + "\"";
  const std::string confirm = "\"" + std::string(kConfirmQuery) + "\"";
  std::string text = (identifying_ ? "the session asked " : "the session gave up on a reply and asked ") + identity +
                     " " + std::to_string(asked_) + (asked_ == 1 ? " time" : " times");
  text += confirmAsked_ ? " and then " + confirm + " once, each in a message of its own" : ", in messages of its own";
  text += ", to find its place in the instrument's replies, and waits for ";
  if (confirmAsked_) {
    text += "the answer to " + confirm + ", a whole number from 0 to 255, that confirms it" +
            (disproved_ ? " after " + std::to_string(asked_) + " whole lines in a row holding " : " after ") +
            quoted(runText_) + ", and a quiet line after it";
  } else if (identifying_) {
    text +=
        "the answers to two questions in a row, each asked once the line was quiet, holding the same "
        "identification (manufacturer, model, serial number, firmware), then for the answer to " +
        confirm + " that confirms the place";
  } else {
    text += (need_ == 1 ? std::string("a whole line") : std::to_string(need_) + " whole lines in a row") + " holding " +
            quoted(identification_) + ", then for the answer to " + confirm + " that confirms the place";
  }
  if (lines_ == 0)
    text += line_.empty() ? "; no line came" : "; part of a line came: '" + QuotedExcerpt(line_, kExcerpt) + "'";
  else
    text +=
        "; " + std::to_string(lines_) + (lines_ == 1 ? " line came: '" : " lines came, the last '") + lastLine_ + "'";
  return text;
}

std::string CPlaceSearch::TooSlow() const {
  if (exchange_ <= 0 || budget_ == kNever) return "";
  const Nanos needs = static_cast<Nanos>(QuietsLeft()) * (Exchange() + Quiet());
  if (needs <= budget_) return "";
  return " At this instrument's pace the search needs about " + Ms(needs) + ", more than the " + Ms(budget_) +
         " the call may wait: one exchange took " + Ms(exchange_) + ", and the line must then be quiet for " +
         Ms(Quiet()) + ". A longer timeout lets it finish.";
}

}  // namespace ortolm::visa
