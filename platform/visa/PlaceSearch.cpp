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
// pause, not the pace: twice it is more than five times the next.
constexpr Nanos kPauseRatioTimesTwo = 5;
// Margins, in percent: over the instrument's pace, for the quiet interval;
constexpr Nanos kQuietMargin = 120;
// ... over the gap before the last answer began, for the quiet before the
// confirming question;
constexpr Nanos kConfirmQuietMargin = 110;
// ... over the longest silence of the call, for the trial;
constexpr Nanos kTrialMargin = 110;
// ... over how long a confirming answer long in coming took, for the trial.
constexpr Nanos kLongInComingMargin = 110;
// The longest line the pace counts as sent while the next answer was formed.
constexpr uint32_t kLongestAnswerCharacters = 64;
// The pauses inside one line the search keeps for where a question may
// have cut it: more than an identification has bytes.
constexpr std::size_t kBoundaries = 64;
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

void CPlaceSearch::SetCharacterTime(Nanos characterTime, bool portPaced) {
  characterTime_ = characterTime;
  portPaced_ = portPaced;
  hold_ = PortHold(characterTime);
}

// --- the quiet interval and the call's time -------------------------------------------------

CPlaceSearch::Nanos CPlaceSearch::Quiet() const {
  // The call's bound trims the margin. While the identification is not
  // known, any line of its shape may pass for an answer: the quiet never
  // falls below the instrument's pace, and a call too short for that fails.
  // With it known, a search whose run is long may trim the pace too: its
  // rounds must fit the call. The floor: what the port holds back, and
  // while the identification is not known the pace without its margin.
  const Nanos floor = identifying_ ? hold_ + learned_.pace : hold_;
  return std::max(floor, std::min(PaceQuiet(), bound_));
}

CPlaceSearch::Nanos CPlaceSearch::PaceQuiet() const {
  // A margin of a fifth of the longest the instrument was seen to take: its
  // gaps vary from one message to the next.
  return hold_ + Margin(learned_.pace, kQuietMargin);
}

CPlaceSearch::Nanos CPlaceSearch::TrialQuiet() const {
  // If the place is wrong, the search's own answers still come, behind
  // whatever held the lines before them back: the trial outlasts the
  // longest silence of the call by a tenth, as far as the call's time goes.
  // And a confirming answer that was longer in coming than the instrument's
  // pace, and than the answers to "*IDN?" took, came behind something else
  // it was doing: the trial outlasts that wait, whatever the call's time (a
  // call too short for it fails clearly).
  return std::max({Quiet(), std::min(Margin(learned_.silence, kTrialMargin), bound_), trialBehind_});
}

CPlaceSearch::Nanos CPlaceSearch::EstimatedExchange() const {
  // The question out, the instrument's time, and an answer as long as the
  // identification (one of 30 characters while none is known).
  const std::size_t answer = identification_.empty() ? 30 : identification_.size();
  return learned_.pace + static_cast<Nanos>(answer + 2 + kIdentityQuery.size() + 2) * characterTime_;
}

uint32_t CPlaceSearch::QuietsLeft() const {
  if (Confirmed()) return 1;
  // The rounds still to agree (the run may grow by one a round), and the trial.
  const uint32_t rounds = identifying_ ? std::max(kShapedRounds, need_) : need_;
  const auto done = static_cast<uint32_t>(identifying_ ? runRounds_ : runLines_.size());
  // The rounds not agreed yet (the one under way at least), and the trial.
  return rounds - std::min(done, rounds - 1) + 1;
}

void CPlaceSearch::Bound(Nanos now) {
  // The call's time left is shared among the quiet intervals the search
  // still needs, once the answers they wait for are counted.
  if (deadline_ == kNever) {
    bound_ = kUnboundedQuiet;
    return;
  }
  const Nanos left = Horizon() - now;
  if (phase_ == Phase::OnTrial) {
    bound_ = std::max<Nanos>(0, left);
    return;
  }
  // The trial's quiet comes first, at the instrument's pace: it is what
  // bears the place out. The rest is shared among the other quiets (the
  // one before the next question at least).
  const Nanos quiets = QuietsLeft();
  const Nanos answers = quiets * EstimatedExchange();
  bound_ = std::max<Nanos>(0, left - answers - PaceQuiet()) / std::max<Nanos>(1, quiets - 1);
}

void CPlaceSearch::Call(Nanos now, Nanos deadline) {
  // What the instrument showed in an earlier call may have been a pause
  // that is over: a call learns afresh.
  learned_ = {};
  answeredInCall_ = false;
  deadline_ = deadline;
  callTime_ = deadline == kNever ? kNever : std::max<Nanos>(0, deadline - now);
  latest_ = deadline == kNever ? kNever : deadline + callTime_;
  Bound(now);
}

CPlaceSearch::Nanos CPlaceSearch::EstimatedNeed() const {
  // The rounds to agree, each an exchange and a quiet interval; the quiet
  // before the confirming question and the trial outlast the instrument's
  // pace too; the confirming exchange.
  const Nanos exchange = EstimatedExchange();
  const Nanos quiet = Quiet();
  const Nanos confirmQuiet = std::max(quiet, Margin(quiet + learned_.pace, kConfirmQuietMargin));
  const Nanos trial = std::max(quiet, Margin(quiet + learned_.pace, kTrialMargin));
  const Nanos rounds = identifying_ ? std::max(kShapedRounds, need_) : need_;
  return rounds * (exchange + quiet) + (confirmQuiet - quiet) + exchange + trial;
}

CPlaceSearch::Nanos CPlaceSearch::CallEnd() const {
  // An instrument that answers none of the search's questions fails the
  // call at its timeout. One that answers may take up to twice it; an
  // answer is awaited past the timeout only as long as the call's answers
  // took.
  if (deadline_ == kNever) return deadline_;
  // A place on trial waits only for a quiet line: a call that began after
  // the answer came waits for it up to one and a half timeouts.
  if (phase_ == Phase::OnTrial && !answeredInCall_)
    return std::max(deadline_, std::min(trialFrom_ + TrialQuiet(), deadline_ + callTime_ / 2));
  if (!answeredInCall_) return deadline_;
  const bool awaiting = phase_ == Phase::Confirming || (phase_ == Phase::Asking && !roundAnswered_);
  if (awaiting) return std::max(deadline_, std::min(latest_, lastAskedLeft_ + 2 * learned_.exchange));
  return latest_;
}

// --- beginning a search ---------------------------------------------------------------------

void CPlaceSearch::Start(std::string identification, uint32_t need) {
  identification_ = std::move(identification);
  identifying_ = identification_.empty();
  Begin(need, false);
}

void CPlaceSearch::Doubt() {
  if (Seeking()) return;
  identifying_ = identification_.empty();
  Begin(need_ + asked_, true);
}

void CPlaceSearch::Begin(uint32_t need, bool again) {
  // A new search after another asks into silence: that one left no part of a line.
  phase_ = again ? Phase::Reasking : Phase::Opening;
  need_ = std::max<uint32_t>(1, need);
  asked_ = 0;
  learned_.identityWait = 0;
  runRounds_ = 0;
  runText_ = identifying_ ? std::string() : identification_;
  runLines_.clear();
  runCuts_ = {};
  suggested_.clear();
  placeLines_.clear();
  verdict_ = {};
  roundAnswered_ = false;
  roundHasLine_ = false;
  roundLast_ = {};
  lines_ = 0;
  linesSinceAsked_ = 0;
  lastLine_.clear();
  uncounted_ = {};
}

void CPlaceSearch::AskAgain(Nanos now, bool questionDiscarded) {
  // On trial the last answer came: the place waits only for a quiet line.
  // The opening question goes out at once anyway.
  if (phase_ == Phase::Found || phase_ == Phase::OnTrial || phase_ == Phase::Opening) return;
  // While no line has come since the last question left, its answer may
  // still be on its way (behind a measurement of seconds): asking again
  // would cut it, or have an IEEE 488.2 instrument drop it (-410). Asked
  // again is a question that may never have reached the instrument, or one
  // nothing has come after for long; and one after which a line came that
  // did not end the search (the answer may have run into it).
  const bool answered = linesSinceAsked_ > 0;
  const bool lost =
      questionDiscarded || (asked_ > 0 && line_.lastAt < lastAskedLeft_ && now - lastAskedLeft_ >= kPresumedLostNs);
  if (!answered && !lost) return;
  if (Confirmed()) {
    // A new search, whose run is longer than what this one may still bring.
    Begin(need_ + asked_, true);
    return;
  }
  phase_ = Phase::Reasking;
}

// --- lines and their bytes ------------------------------------------------------------------

std::size_t CPlaceSearch::Received(const uint8_t* data, std::size_t n, Nanos now, bool timed) {
  if (n == 0) return 0;
  const bool seeking = Seeking();
  // Nothing may come after the place: a byte during the trial disproves it.
  if (phase_ == Phase::OnTrial) {
    phase_ = Phase::Disproved;
    runLines_.clear();
  }
  Take(data, n, now, timed);
  return seeking ? n : 0;
}

void CPlaceSearch::Take(const uint8_t* data, std::size_t n, Nanos now, bool timed) {
  // Only a line's last bytes are kept: enough to tell a whole line that is
  // the identification, or a line that ends with it.
  const std::size_t kept = std::max(kLongestIdentification, identification_.size()) + 1;
  for (std::size_t at = 0; at < n;) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(data + at, kNewLine, n - at));
    const std::size_t stop = end ? static_cast<std::size_t>(end - data) + 1 : n;
    const auto count = static_cast<uint32_t>(stop - at);
    if (!line_.open) {
      line_.open = true;
      line_.firstAt = now;
      line_.firstTimed = timed;
      line_.firstBytes = count;
      line_.bytes = 0;
      line_.longestGap = line_.gapFrom = line_.gapTo = 0;
      line_.gapTimed = false;
      line_.boundaries.clear();
    } else if (at == 0 && timed && Seeking() && now - line_.lastAt > characterTime_ + characterTime_ / 2 &&
               line_.boundaries.size() < kBoundaries) {
      // More than a character and a half: a byte is late by up to half of one.
      // Kept only while a search may ask how the line was cut (a session
      // that found its place reads every reply through here).
      line_.boundaries.push_back({line_.bytes, line_.lastAt, now, static_cast<uint32_t>(n)});
    }
    if (at == 0 && line_.bytes > 0 && now - line_.lastAt > line_.longestGap) {
      // A batch of the line after the longest gap in it yet.
      line_.longestGap = now - line_.lastAt;
      line_.gapAfter = line_.bytes;
      line_.gapFrom = line_.lastAt;
      line_.gapTo = now;
      line_.gapTimed = timed;
    }
    line_.lastAt = now;
    line_.lastTimed = timed;
    line_.bytes += std::min(count, UINT32_MAX - line_.bytes);
    line_.tail.append(reinterpret_cast<const char*>(data + at), stop - at - (end ? 1 : 0));
    if (line_.tail.size() > 2 * kept) line_.tail.erase(0, line_.tail.size() - kept);
    at = stop;
    if (end) LineEnded(now);
  }
}

void CPlaceSearch::LineEnded(Nanos now) {
  ++lineNumber_;
  if (Seeking()) {
    Line line;
    line.text = WithoutReturn(line_.tail);
    // Its start came after a line feed (the first line after the port opened
    // may be the rest of one), after the search's first question.
    line.whole = line_.afterLineFeed && asked_ > 0;
    line.own = !BeganBeforeAsked();
    line.answers = MayAnswer(line.text);
    line.paused = PausedInside();
    line.cuts = CutsOfLine();
    ++lines_;
    ++linesSinceAsked_;
    lastLine_ = QuotedExcerpt(line.text, kExcerpt);
    const Nanos paceQuiet = PaceQuiet();  // what the pace asked for before this line
    Learn(line);
    answeredInCall_ = answeredInCall_ || (line.answers && line.own);
    // Once "*ESE?" has gone out, a join can no longer make the place (its
    // answer would be in it).
    if (Confirmed())
      ConfirmingLine(line, paceQuiet, now);
    else
      AskingLine(line);
  }
  lastEnd_ = {now, line_.lastTimed,
              static_cast<uint32_t>(std::min<std::size_t>(line_.tail.size() + 1, kLongestIdentification))};
  line_.tail.clear();
  line_.open = false;
  line_.afterLineFeed = true;
}

bool CPlaceSearch::PausedInside() const {
  // The port handed on nothing of the line for longer than the port and the
  // instrument's pace explain (whatever the call's time).
  return line_.longestGap >= PaceQuiet();
}

bool CPlaceSearch::Cuts::Has(int64_t bytes) const {
  return bytes >= 0 && std::binary_search(possible.begin(), possible.end(), static_cast<uint32_t>(bytes));
}

bool CPlaceSearch::Cuts::AtTheSameByteAs(const Cuts& other) const {
  return other.Has(evident) || Has(other.evident);
}

bool CPlaceSearch::MayHaveCut(Nanos from, Nanos to) const {
  // The question reached the instrument before the pause was over, and the
  // byte before the pause crossed the line no later than a character after
  // it: the instrument may have ended the line there for the question. The
  // port handed that byte on when the pause began, up to what it may hold a
  // byte back after it crossed (a FIFO's timeout, an adapter's batch).
  return lastAskedLeft_ <= to && lastAskedLeft_ + characterTime_ >= from - CrossingHold();
}

CPlaceSearch::Cuts CPlaceSearch::CutsOfLine() const {
  Cuts cuts;
  if (asked_ == 0 && !Confirmed()) return cuts;
  // A port that hands a line on in batches pauses between them: where the
  // batch after a pause holds as many bytes as crossed the line in it, one
  // after another (a character and a half spared for where they fell), the
  // line did not pause there; where it holds fewer, the instrument paused
  // there or in that batch, and may have ended a reply.
  for (const Boundary& pause : line_.boundaries) {
    const Nanos crossed = static_cast<Nanos>(pause.batch) * characterTime_ + characterTime_ + characterTime_ / 2;
    if (crossed < pause.to - pause.from && MayHaveCut(pause.from, pause.to)) cuts.possible.push_back(pause.after);
  }
  // The instrument forms the answer it runs in after the cut: evident where
  // the port handed on nothing for longer than its own batches explain.
  if (line_.gapTimed && line_.longestGap > CrossingHold() + characterTime_ &&
      MayHaveCut(line_.gapFrom, line_.gapTo)) {
    cuts.evident = line_.gapAfter;
    if (!cuts.Has(cuts.evident)) {
      cuts.possible.push_back(line_.gapAfter);
      std::sort(cuts.possible.begin(), cuts.possible.end());
    }
  }
  return cuts;
}

CPlaceSearch::Nanos CPlaceSearch::CrossingHold() const {
  // A virtual port hands on what is written to it at once.
  return portPaced_ ? hold_ : 0;
}

bool CPlaceSearch::BeganBeforeAsked() const {
  // The bytes of it that came at once were on the line one after another
  // before: it began as many characters earlier at the latest. That holds
  // where the rest of the line came at the line's rate, a character a
  // character time (a virtual port, a pseudo-terminal, hand on a whole line
  // at once).
  if (asked_ == 0 && !Confirmed()) return true;
  // Bytes that came before the question had left answer nothing of it,
  // however they came.
  if (line_.firstAt < lastAskedLeft_) return true;
  const auto first = static_cast<Nanos>(line_.firstBytes);
  // A thirty-second of those characters spares the instrument's clock,
  // which may run that much fast.
  const Nanos began = line_.firstAt - first * characterTime_ + first * characterTime_ / 32;
  const auto later = static_cast<Nanos>(line_.bytes - line_.firstBytes);
  // A character spares the port, which may hand the last byte on early.
  const bool atLineRate = later > 0 && line_.lastAt - line_.firstAt + characterTime_ >= later * characterTime_;
  // Half a character spares the host's clock.
  return atLineRate && began + characterTime_ / 2 < lastAskedLeft_;
}

CPlaceSearch::Nanos CPlaceSearch::GapAfterLine() const {
  // An instrument that forms its next answer while it sends one leaves the
  // gap after a short line longer by what a longer one took to send: where
  // it left one at all, its pace may be the gap and the line before it.
  const Nanos gap = line_.firstAt - lastEnd_.at;
  if (gap <= 2 * characterTime_) return gap;
  return gap + static_cast<Nanos>(std::min(lastEnd_.bytes, kLongestAnswerCharacters)) * characterTime_;
}

bool CPlaceSearch::IsCandidate(std::string_view line) const {
  if (!identifying_) return line == identification_;
  return line.size() <= kLongestIdentification && IsPlainIdentification(line) && !IsNumericResponse(line);
}

bool CPlaceSearch::MayAnswer(std::string_view line) const {
  if (asked_ == 0 && !Confirmed()) return false;
  if (Confirmed()) return RegisterByte(line).has_value();
  // An instrument that ended a reply when a message arrived runs its next
  // answer into the piece it had sent: the line ends with the answer.
  if (!identifying_) return line.ends_with(identification_);
  // An instrument whose identification has another shape answers too; a
  // number never does.
  return EndsWithIdentificationShape(line) || IsCandidate(line);
}

// --- the pace -------------------------------------------------------------------------------

void CPlaceSearch::Learn(const Line& line) {
  // The longest the line was quiet before a line began: since the line
  // before, or since the question when it left later.
  const bool asked = asked_ > 0 || Confirmed();
  Nanos quietSince = lastEnd_.timed ? lastEnd_.at : 0;
  if (asked && lastAskedLeft_ <= line_.firstAt) quietSince = std::max(quietSince, lastAskedLeft_);
  if (quietSince > 0) learned_.silence = std::max(learned_.silence, line_.firstAt - quietSince);
  // A pause inside the line that no question made is the instrument's own:
  // the line may be quiet that long while it sends. One that ended in bytes
  // that waited unread between two calls may be no pause at all.
  if (line.paused && line.cuts.evident < 0 && line_.gapTimed) Sample(line_.longestGap, true);
  const bool askedBetween = asked && lastAskedAt_ >= lastEnd_.at && lastAskedAt_ <= line_.firstAt;
  // Two lines with no question between, or a line that began before the
  // question had left or cannot answer it: the instrument's own gap after
  // the line before (the question masked it).
  if (!askedBetween || !line.own || !line.answers) {
    if (lastEnd_.timed) Sample(GapAfterLine(), line.answers);
    return;
  }
  // How long the instrument takes to begin an answer.
  const Nanos wait = line_.firstAt - lastAskedLeft_;
  Sample(wait, true);
  if (!Confirmed()) learned_.identityWait = std::max(learned_.identityWait, wait);
  learned_.exchange = std::max(learned_.exchange, line_.lastAt - lastAskedAt_);
}

void CPlaceSearch::Sample(Nanos gap, bool answer) {
  // The longest gaps of the call, longest first.
  auto& gaps = learned_.gaps;
  if (learned_.gapCount == gaps.size()) {
    if (gap <= gaps.back().gap) return;
    --learned_.gapCount;
  }
  std::size_t at = learned_.gapCount++;
  for (; at > 0 && gaps[at - 1].gap < gap; --at) gaps[at] = gaps[at - 1];
  gaps[at] = {gap, answer};
  UpdatePace();
}

void CPlaceSearch::UpdatePace() {
  // A gap before a line that cannot be an answer, far longer than every
  // other gap, is a pause (a measurement of seconds an earlier program
  // asked for), not the instrument's pace; how long an answer took always is.
  const auto& gaps = learned_.gaps;
  std::size_t top = 0;
  while (top + 1 < learned_.gapCount && !gaps[top].answer &&
         2 * gaps[top].gap > kPauseRatioTimesTwo * gaps[top + 1].gap)
    ++top;
  learned_.pace = top < learned_.gapCount ? gaps[top].gap : 0;
}

// --- rounds and the place -------------------------------------------------------------------

bool CPlaceSearch::CountsInRun(const Line& line) const {
  // A question that cuts a reply runs the next answer into the piece: that
  // line is the piece and a whole answer. A line where a question may have
  // cut it agrees with the line before it in the run only where that one
  // was not cut at the same byte (a steady instrument cuts every time at the
  // same byte): else one of the two ends with a whole answer that is only
  // the tail of the other.
  return line.whole && !line.cuts.AtTheSameByteAs(runCuts_);
}

void CPlaceSearch::AskingLine(const Line& line) {
  const bool counts = CountsInRun(line);
  if (IsNumericResponse(line.text))
    ++uncounted_.numbers;
  else if (line.answers && !line.own)
    ++uncounted_.early;
  else if (line.answers && !counts && !line.cuts.possible.empty())
    ++uncounted_.joined;
  roundAnswered_ = roundAnswered_ || line.answers;
  roundHasLine_ = true;
  roundLast_.text.assign(line.text);
  roundLast_.counts = counts;
  roundLast_.own = line.own;
  roundLast_.startsRun = line.own && (line_.afterLineFeed || line_.firstAt - CrossingHold() >= lastAskedLeft_);
  roundLast_.cuts = line.cuts;
  roundLast_.number = lineNumber_;
  // How long the line was quiet before it began, counting of the wait before
  // the question no more than a quiet interval: a gap longer than the search
  // itself left is a pause, not a rhythm.
  const Nanos quietFrom = lastAskedAt_ >= lastEnd_.at ? std::max(lastEnd_.at, lastAskedAt_ - Quiet()) : lastEnd_.at;
  roundLast_.gap = line_.firstTimed && lastEnd_.timed ? line_.firstAt - quietFrom : 0;
  if (!identifying_) {
    if (counts && line.text == identification_)
      runLines_.push_back(lineNumber_);
    else
      runLines_.clear();
    runCuts_ = runLines_.empty() ? Cuts{} : roundLast_.cuts;
  }
}

void CPlaceSearch::ConfirmingLine(const Line& line, Nanos paceQuiet, Nanos now) {
  // Lines of the identification found before the register's answer are
  // answers to "*IDN?" still owed. Not one of another shape, which may be a
  // line the instrument sends unasked: it shows the run was not the place.
  const bool shaped = !identifying_ || HasIdentificationShape(runText_);
  if (line.whole && line.text == runText_ && shaped) {
    runLines_.push_back(lineNumber_);  // an answer to "*IDN?"
    return;
  }
  // The register's answer begins after its question went out. Once a line
  // came that no answer of the search can be, the run was not the place:
  // the register's answer then follows the answers to every "*IDN?" asked.
  const bool disproved = phase_ == Phase::Disproved;
  if (line.whole && line.own && RegisterByte(line.text) && (!disproved || runLines_.size() >= asked_)) {
    phase_ = Phase::OnTrial;
    trialFrom_ = now;
    const Nanos wait = line_.firstTimed ? line_.firstAt - lastAskedLeft_ : 0;
    const Nanos expected = std::max(paceQuiet, hold_ + Margin(learned_.identityWait, kQuietMargin));
    trialBehind_ = wait > expected ? Margin(wait, kLongInComingMargin) : 0;
    if (disproved)
      suggested_.assign(runLines_.end() - std::min<std::ptrdiff_t>(asked_, std::ssize(runLines_)), runLines_.end());
    suggested_.push_back(lineNumber_);
    Bound(now);
    return;
  }
  phase_ = Phase::Disproved;
  runLines_.clear();
  if (identifying_ && line.whole && IsCandidate(line.text)) {
    runText_.assign(line.text);
    runLines_.push_back(lineNumber_);
  }
}

CPlaceSearch::Verdict CPlaceSearch::Judge() const {
  Verdict verdict{false, runRounds_, runText_};
  const RoundLine& last = roundLast_;
  if (!identifying_) {
    verdict.suggests = roundAnswered_ && runLines_.size() >= need_ && last.counts && last.own && last.text == identification_;
    return verdict;
  }
  if (!roundHasLine_) return verdict;  // no evidence either way
  // A round's last line that began before its question left is no answer of
  // its own (an instrument that ended a reply for the question may have run
  // the answer into it): it starts no run.
  if (!IsCandidate(last.text) || !last.own) return Verdict{};
  // Any reply may have the shape of an identification of another shape:
  // one counts only where it came alone in its round (an instrument that
  // sends lines unasked brings more).
  if (!HasIdentificationShape(last.text) && linesSinceAsked_ > 1) return Verdict{};
  // Two rounds agree when each one's last line answers a question of its
  // own: the second whole.
  if (runRounds_ > 0 && last.text == runText_ && last.counts) {
    ++verdict.rounds;
  } else {
    if (!last.startsRun) return Verdict{};
    verdict.text = last.text;
    verdict.rounds = 1;
  }
  const uint32_t rounds = HasIdentificationShape(verdict.text) ? kShapedRounds : kPlainRounds;
  verdict.suggests = roundAnswered_ && verdict.rounds >= std::max(rounds, need_);
  return verdict;
}

CPlaceSearch::Step CPlaceSearch::Next(Nanos now) {
  Step step;
  if (!Seeking()) return step;
  // The place, once the line has stayed quiet after the confirming answer.
  const Nanos trialEnd = phase_ == Phase::OnTrial ? trialFrom_ + TrialQuiet() : kNever;
  if (now >= trialEnd) {
    PlaceFound();
    return Step{};
  }
  const Nanos end = CallEnd();
  if (now >= end) {
    step.kind = Step::Kind::Expired;
    return step;
  }
  step.kind = Step::Kind::Wait;
  step.until = end;
  if (phase_ == Phase::OnTrial) {
    step.until = std::min(trialEnd, end);
    return step;
  }
  // "*ESE?" is asked once; its answer is awaited.
  if (phase_ == Phase::Confirming) return step;
  if (phase_ == Phase::Opening) {
    // The opening question goes out at once.
    step.kind = Step::Kind::Ask;
    step.endLineFirst = true;
    return step;
  }
  if (phase_ == Phase::Asking && !roundAnswered_) return step;
  if (phase_ == Phase::Disproved) {
    // The run was not the place, and the line fell quiet: whatever of the
    // search's answers may still come, a new search that needs more.
    const Nanos quietAt = std::max(line_.lastAt, lastAskedLeft_) + Quiet();
    if (now < quietAt) {
      step.until = std::min(quietAt, end);
      return step;
    }
    Begin(need_ + asked_, true);
  }
  // Before the confirming question, the line stays quiet longer than it was
  // before the last answer began: a leftover that came in the rhythm of the
  // search's own answers comes again in it, and shows it was not theirs.
  Nanos quiet = Quiet();
  const Verdict verdict = Judge();
  if (verdict.suggests) quiet = std::max(quiet, std::min(Margin(roundLast_.gap, kConfirmQuietMargin), bound_));
  const Nanos quietAt = std::max(line_.lastAt, lastAskedLeft_) + quiet;
  if (now < quietAt) {
    step.until = std::min(quietAt, end);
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
  if (step.kind != Step::Kind::Ask || !Seeking()) return;
  lastAskedAt_ = now;
  // What the port tells it still holds goes first. It does not count what
  // sits in its FIFO: a port paced at its baud rate then sends the
  // question's own characters; a virtual one passed them on at once.
  const auto bytes = static_cast<Nanos>(Text(step.question).size() + 1 + (step.endLineFirst ? 1 : 0));
  lastAskedLeft_ = now + (static_cast<Nanos>(queued) + (portPaced_ ? bytes : 0)) * characterTime_;
  if (asked_ > 0 && identifying_) {
    // The round of the last question is over.
    if (verdict_.rounds == 0)
      runLines_.clear();
    else if (verdict_.rounds == 1)
      runLines_.assign(1, roundLast_.number);
    else if (verdict_.rounds > runRounds_)
      runLines_.push_back(roundLast_.number);
    if (verdict_.rounds == 0)
      runCuts_ = {};
    else if (verdict_.rounds == 1 || verdict_.rounds > runRounds_)
      runCuts_ = roundLast_.cuts;
    runRounds_ = verdict_.rounds;
    runText_ = verdict_.text;
  }
  verdict_ = {};
  if (step.question == Question::Confirm) {
    phase_ = Phase::Confirming;
    suggested_ = std::move(runLines_);
    runLines_.clear();
  } else {
    phase_ = Phase::Asking;
    ++asked_;
  }
  Bound(now);
  linesSinceAsked_ = 0;
  roundAnswered_ = false;
  roundHasLine_ = false;
  roundLast_ = {};
}

void CPlaceSearch::PlaceFound() {
  phase_ = Phase::Found;
  placeLines_ = suggested_;
  if (identifying_) {
    identification_ = runText_;
    identifying_ = false;
  }
}

// --- what a failure says --------------------------------------------------------------------

std::string CPlaceSearch::State() const {
  auto quoted = [](const std::string& text) { return "the identification '" + QuotedExcerpt(text, kExcerpt) + "'"; };
  const std::string identity = "\"" + std::string(kIdentityQuery) + "\"";
  const std::string confirm = "\"" + std::string(kConfirmQuery) + "\"";
  std::string text = (identifying_ ? "the session asked " : "the session gave up on a reply and asked ") + identity +
                     " " + std::to_string(asked_) + (asked_ == 1 ? " time" : " times");
  text += Confirmed() ? " and then " + confirm + " once, each in a message of its own" : ", in messages of its own";
  text += ", to find its place in the instrument's replies, and ";
  const std::string run = phase_ == Phase::Disproved
                              ? std::to_string(asked_) + " whole lines in a row holding " + quoted(runText_)
                              : quoted(runText_);
  switch (phase_) {
    case Phase::OnTrial:
      text += "the answer to " + confirm + " came after " + run +
              ": the place is trusted once the line has stayed quiet " + Ms(TrialQuiet()) + " after it";
      break;
    case Phase::Confirming:
    case Phase::Disproved:
      text += "waits for the answer to " + confirm + ", a whole number from 0 to 255, that confirms it after " + run +
              ", and a quiet line after it";
      break;
    default:
      if (identifying_)
        text +=
            "waits for the answers to two questions in a row, each asked once the line was quiet, holding the same "
            "identification (manufacturer, model, serial number, firmware), then for the answer to " +
            confirm + " that confirms the place";
      else
        text += "waits for " +
                (need_ == 1 ? std::string("a whole line") : std::to_string(need_) + " whole lines in a row") +
                " holding " + quoted(identification_) + ", then for the answer to " + confirm +
                " that confirms the place";
      if (phase_ == Phase::Asking && roundAnswered_)
        text += " (the last question was answered; the next waits for the line to be quiet " + Ms(Quiet()) + ")";
      break;
  }
  if (lines_ == 0) {
    text +=
        line_.tail.empty() ? "; no line came" : "; part of a line came: '" + QuotedExcerpt(line_.tail, kExcerpt) + "'";
    return text;
  }
  text += "; " + std::to_string(lines_) + (lines_ == 1 ? " line came: '" : " lines came, the last '") + lastLine_ + "'";
  // The lines that could not count, by why.
  const auto lines = [](uint32_t n) { return std::to_string(n) + (n == 1 ? " line " : " lines "); };
  std::string why;
  const auto add = [&](uint32_t n, const std::string& what) {
    if (n > 0) why += (why.empty() ? "" : ", ") + lines(n) + what;
  };
  add(uncounted_.joined,
      "paused inside where a question may have cut " + std::string(uncounted_.joined == 1 ? "it" : "them"));
  add(uncounted_.early,
      "under way before the question " + std::string(uncounted_.early == 1 ? "it" : "they") + " followed had left");
  add(uncounted_.numbers, std::string(uncounted_.numbers == 1 ? "was a number, which never answers "
                                                              : "were numbers, which never answer ") +
                              identity);
  if (!why.empty()) text += "; could not count: " + why;
  return text;
}

std::string CPlaceSearch::TooSlow() const {
  if (learned_.exchange <= 0 || callTime_ == kNever) return "";
  const Nanos needs = EstimatedNeed();
  if (needs <= callTime_) return "";
  return " At this instrument's pace the search needs about " + Ms(needs) + ", more than the " + Ms(callTime_) +
         " timeout" + (needs > 2 * callTime_ ? " and more than twice it" : "") + ": one exchange took " +
         Ms(learned_.exchange) + ", and the line must then be quiet for " + Ms(Quiet()) +
         ". A call may take up to twice its timeout only while the instrument answers every question; a longer "
         "timeout lets it finish.";
}

}  // namespace ortolm::visa
