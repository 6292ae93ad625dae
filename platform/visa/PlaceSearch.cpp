#include "platform/visa/PlaceSearch.h"

#include <algorithm>
#include <utility>

#include "platform/visa/Identification.h"
#include "platform/win/Text.h"

namespace ortolm::visa {
namespace {

constexpr uint8_t kNewLine = '\n';
constexpr std::string_view kIdentityQuery = "*IDN?";
constexpr std::string_view kConfirmQuery = "*ESE?";
// What a USB serial adapter may hold received bytes back (they come in
// batches up to this far apart), and the least the characters' part of the
// quiet interval may be.
constexpr CPlaceSearch::Nanos kAdapterHoldNs = 16'000'000;
constexpr CPlaceSearch::Nanos kLeastCharactersNs = 2'000'000;
constexpr uint32_t kQuietCharacters = 4;
// How long after a question left, with nothing received since, its answer
// is taken as lost: another Clear then asks again.
constexpr CPlaceSearch::Nanos kPresumedLostNs = 10'000'000'000;
// How long a line may be and still be an identification, where none is known yet.
constexpr std::size_t kLongestIdentification = 256;
// Rounds in a row whose last lines agree on an identification of its shape,
// and of another shape (which any reply may have).
constexpr uint32_t kShapedRounds = 2;
constexpr uint32_t kPlainRounds = 3;
// How much of a line a failure's text quotes.
constexpr std::size_t kExcerpt = 80;

std::string_view WithoutReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

CPlaceSearch::Nanos CPlaceSearch::CharacterTime(uint32_t baud, uint32_t bitsPerCharacter) {
  if (baud == 0) return 0;
  return static_cast<Nanos>(bitsPerCharacter) * 1'000'000'000 / baud;
}

CPlaceSearch::Nanos CPlaceSearch::QuietInterval(Nanos characterTime) {
  return kAdapterHoldNs + std::max<Nanos>(kQuietCharacters * characterTime, kLeastCharactersNs);
}

std::string_view CPlaceSearch::Text(Question question) {
  return question == Question::Confirm ? kConfirmQuery : kIdentityQuery;
}

void CPlaceSearch::SetCharacterTime(Nanos characterTime) {
  characterTime_ = characterTime;
  quiet_ = QuietInterval(characterTime);
}

void CPlaceSearch::Start(std::string identification, uint32_t need, std::string_view pending, bool afterLineFeed,
                         Nanos lastByteAt) {
  identification_ = std::move(identification);
  identifying_ = identification_.empty();
  lastByteAt_ = lastByteAt;
  Begin(need, false);
  // What was received before the search came before its answers: only a
  // piece of a line at its end goes on into the first line looked at. It
  // stands before the first question, so it is never whole.
  const std::size_t lineEnd = pending.rfind(static_cast<char>(kNewLine));
  const std::string_view piece = lineEnd == std::string_view::npos ? pending : pending.substr(lineEnd + 1);
  line_.assign(piece);
  lineFrom_ = received_;
  received_ += piece.size();
  lineWhole_ = lineEnd != std::string_view::npos || (pending.empty() && afterLineFeed);
  lineCut_ = false;
  lineCrossed_ = false;
  linePaused_ = false;
}

void CPlaceSearch::Begin(uint32_t need, bool again) {
  seeking_ = true;
  need_ = std::max<uint32_t>(1, need);
  again_ = again;
  endLineFirst_ = !again;  // a new search after another left no part of a line
  confirmAsked_ = false;
  disproved_ = false;
  askAnyway_ = false;
  asked_ = 0;
  placeRun_ = 0;
  runRounds_ = 0;
  runText_ = identifying_ ? std::string() : identification_;
  verdict_ = {};
  roundAnswered_ = false;
  roundHasLine_ = false;
  roundLast_ = {};
  lines_ = 0;
  linesSinceAsked_ = 0;
  lastLine_.clear();
}

void CPlaceSearch::AskAgain(Nanos now, bool questionDiscarded) {
  if (!seeking_) return;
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

std::size_t CPlaceSearch::Received(const uint8_t* data, std::size_t n, Nanos now) {
  if (!seeking_ || n == 0) return 0;
  // A reply is sent in one piece: a line in which the instrument paused is
  // where a message cut one reply and the next ran in (a pause while the
  // port was read: before, bytes may have waited unread).
  if (!line_.empty() && lastByteAt_ >= watchingSince_ && now - lastByteAt_ >= quiet_) linePaused_ = true;
  lastByteAt_ = now;
  // Only the line's last bytes are kept: enough to tell a whole line that is
  // the identification, or a line that ends with it.
  const std::size_t kept = std::max(kLongestIdentification, identification_.size()) + 1;
  const uint64_t base = received_;
  for (std::size_t i = 0; i < n; ++i) {
    if (line_.empty()) lineFrom_ = base + i;
    if (data[i] != kNewLine) {
      line_.push_back(static_cast<char>(data[i]));
      if (line_.size() > 2 * kept) {
        const std::size_t drop = line_.size() - kept;
        line_.erase(0, drop);
        lineFrom_ += drop;
        lineCut_ = true;
      }
      continue;
    }
    received_ = base + i + 1;
    LineEnded();
    if (!seeking_) return i + 1;
  }
  received_ = base + n;
  return n;
}

void CPlaceSearch::LineEnded() {
  const std::string_view line = WithoutReturn(line_);
  const bool whole = lineWhole_ && !lineCut_ && !lineCrossed_ && asked_ > 0 && lineFrom_ >= firstAskedMark_;
  ++lines_;
  ++linesSinceAsked_;
  lastLine_ = QuotedExcerpt(line, kExcerpt);
  // A pause inside a line keeps it out of a run; once "*ESE?" has gone out,
  // a join can no longer make the place (its answer would be in it).
  if (confirmAsked_)
    ConfirmingLine(line, whole);
  else
    AskingLine(line, whole && !linePaused_);
  line_.clear();
  lineWhole_ = true;
  lineCut_ = false;
  lineCrossed_ = false;
  linePaused_ = false;
}

bool CPlaceSearch::IsCandidate(std::string_view line) const {
  if (!identifying_) return line == identification_;
  return line.size() <= kLongestIdentification && IsPlainIdentification(line);
}

bool CPlaceSearch::MayAnswer(std::string_view line) const {
  if (asked_ == 0) return false;
  // The part of the line received since the last question went out: an
  // instrument that ended a reply when a message arrived runs its next
  // answer into the piece it had sent.
  const uint64_t from = lastAskedMark_ > lineFrom_ ? lastAskedMark_ - lineFrom_ : 0;
  if (from >= line.size()) return false;
  const std::string_view tail = line.substr(static_cast<std::size_t>(from));
  if (!identifying_) return tail.ends_with(identification_);
  // An instrument whose identification has another shape answers too.
  return EndsWithIdentificationShape(tail) || IsCandidate(tail);
}

void CPlaceSearch::AskingLine(std::string_view line, bool whole) {
  roundAnswered_ = roundAnswered_ || MayAnswer(line);
  roundHasLine_ = true;
  roundLast_.text.assign(line);
  roundLast_.whole = whole;
  roundLast_.afterMark = lineFrom_ >= lastAskedMark_;
  if (!identifying_) placeRun_ = whole && line == identification_ ? placeRun_ + 1 : 0;
}

void CPlaceSearch::ConfirmingLine(std::string_view line, bool whole) {
  if (whole && line == runText_) {
    ++placeRun_;  // an answer to "*IDN?"
    return;
  }
  // The register's answer begins after its question went out. Once a line
  // came that no answer of the search can be, the run was not the place:
  // the register's answer then follows the answers to every "*IDN?" asked.
  if (whole && lineFrom_ >= lastAskedMark_ && RegisterByte(line) && (!disproved_ || placeRun_ >= asked_))
    return PlaceFound();
  disproved_ = true;
  placeRun_ = 0;
  if (identifying_ && whole && IsCandidate(line)) {
    runText_.assign(line);
    placeRun_ = 1;
  }
}

CPlaceSearch::Verdict CPlaceSearch::Judge() const {
  Verdict verdict{false, runRounds_, runText_};
  const Candidate& last = roundLast_;
  if (!identifying_) {
    verdict.suggests =
        roundAnswered_ && placeRun_ >= need_ && last.whole && last.afterMark && last.text == identification_;
    return verdict;
  }
  if (!roundHasLine_) return verdict;  // no evidence either way
  if (!IsCandidate(last.text)) return Verdict{};
  // Two rounds agree when each one's last line answers a question of its
  // own: the second whole and received after its round's question left.
  if (runRounds_ > 0 && last.text == runText_ && last.whole && last.afterMark) {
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
  step.kind = Step::Kind::Wait;
  if (confirmAsked_) return step;  // "*ESE?" is asked once; its answer is awaited
  if (asked_ == 0 && !again_) {
    // The opening question goes out at once.
    step.kind = Step::Kind::Ask;
    step.endLineFirst = endLineFirst_;
    return step;
  }
  if (!(roundAnswered_ || askAnyway_ || asked_ == 0)) return step;
  const Nanos quietAt = std::max(lastByteAt_, lastAskedLeft_) + quiet_;
  if (now < quietAt) {
    step.until = quietAt;
    return step;
  }
  // The round ends in silence: its run suggests the place, or "*IDN?" again.
  verdict_ = Judge();
  step.kind = Step::Kind::Ask;
  step.question = verdict_.suggests ? Question::Confirm : Question::Identity;
  return step;
}

void CPlaceSearch::Asked(const Step& step, Nanos now, uint64_t unread, Nanos leftBy) {
  if (step.kind != Step::Kind::Ask || !seeking_) return;
  // A line under way may be cut by the question and joined to an answer.
  if (!line_.empty()) lineCrossed_ = true;
  const uint64_t mark = received_ + unread;
  const auto bytes = static_cast<Nanos>(Text(step.question).size() + 1 + (step.endLineFirst ? 1 : 0));
  lastAskedLeft_ = std::max(leftBy, now + bytes * characterTime_);
  lastAskedMark_ = mark;
  if (asked_ > 0 && identifying_) {
    // The round of the last question is over.
    runRounds_ = verdict_.rounds;
    runText_ = verdict_.text;
  }
  verdict_ = {};
  if (step.question == Question::Confirm) {
    confirmAsked_ = true;
    placeRun_ = 0;
  } else if (asked_++ == 0) {
    firstAskedMark_ = mark;
  }
  endLineFirst_ = false;
  askAnyway_ = false;
  linesSinceAsked_ = 0;
  roundAnswered_ = false;
  roundHasLine_ = false;
  roundLast_ = {};
}

void CPlaceSearch::PlaceFound() {
  seeking_ = false;
  if (identifying_) {
    identification_ = runText_;
    identifying_ = false;
  }
  line_.clear();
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
            quoted(runText_);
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

}  // namespace ortolm::visa
