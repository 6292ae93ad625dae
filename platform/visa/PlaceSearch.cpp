#include "platform/visa/PlaceSearch.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/visa/Identification.h"
#include "platform/win/Text.h"

namespace ortolm::visa {
namespace {

using Nanos = CPlaceSearch::Nanos;

constexpr char kNewLine = '\n';
// What of a line the search keeps: its end, longer than any answer or
// question of its own, and than a failure's excerpt.
constexpr std::size_t kKeptOfLine = 96;
// How much of a line a failure's text quotes.
constexpr std::size_t kExcerpt = 80;
// The pairs a session keeps from asking again: far more than a search asks.
constexpr std::size_t kPairsKept = 256;
// The least quiet that shows a question lost, whatever the calls allowed:
// longer than any measurement an earlier program may have left running
// ahead of the question. A new question that reaches the instrument while
// the last one's answer is still to come may end that answer, and with it
// the only record of what the register held before the search; and a
// program that calls again and again with a short timeout would else ask a
// new question into every call.
constexpr Nanos kLeastQuietForLost = 10'000'000'000;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The last field of `line` (after its last ';'), and the line before it.
std::string_view PopField(std::string_view& line, bool& had) {
  const std::size_t semicolon = line.rfind(';');
  had = semicolon != std::string_view::npos;
  if (!had) return line;
  const std::string_view field = line.substr(semicolon + 1);
  line = line.substr(0, semicolon);
  return field;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

void CPlaceSearch::Start(uint64_t seed) {
  random_ = Mix(seed);
  asked_.clear();
  Begin();
}

void CPlaceSearch::Doubt() { Begin(); }

void CPlaceSearch::Begin() {
  phase_ = Phase::Seeking;
  searchFrom_ = asked_.size();
  question_.clear();
  due_ = true;
  made_ = false;
  beforeKnown_ = false;
  deadline_ = kNever;
  longestCall_ = 0;
  questions_ = 0;
  line_.clear();
  lines_ = 0;
  placeLine_ = 0;
  linesSinceAsked_ = 0;
  lastLine_.clear();
  echo_.clear();
}

void CPlaceSearch::NewQuestion() {
  // 16 bits afresh, none of the last pairs this session asked: the answer
  // to an earlier question is then never taken for this one's.
  Pair pair{};
  do {
    random_ = Mix(random_);
    pair = {static_cast<uint8_t>(random_ >> 8), static_cast<uint8_t>(random_)};
  } while (std::find(asked_.begin(), asked_.end(), pair) != asked_.end());
  if (asked_.size() == kPairsKept) {
    asked_.erase(asked_.begin());
    searchFrom_ -= searchFrom_ > 0 ? 1 : 0;
  }
  asked_.push_back(pair);
  question_ = "*ESE?;*ESE?;*ESE " + std::to_string(pair.a) + ";*ESE?;*ESE " + std::to_string(pair.b) + ";*ESE?";
}

void CPlaceSearch::AskAgain(Nanos now, bool questionDiscarded) {
  if (!Seeking()) return;
  if (questionDiscarded || Lost(now)) due_ = true;
}

void CPlaceSearch::Call(Nanos now, Nanos deadline) {
  deadline_ = deadline;
  longestCall_ = std::max(longestCall_, deadline == kNever ? kNever : deadline - now);
  // A question that came back echoed was answered: the new call asks anew.
  if (phase_ == Phase::Echoed) {
    phase_ = Phase::Seeking;
    due_ = true;
    echo_.clear();
  }
}

Nanos CPlaceSearch::QuietForLost() const { return std::max(longestCall_, kLeastQuietForLost); }

bool CPlaceSearch::Lost(Nanos now) const {
  if (due_ || questions_ == 0 || longestCall_ == kNever) return false;
  return now - std::max(askedAt_, lastByteAt_) >= QuietForLost();
}

std::size_t CPlaceSearch::Received(const uint8_t* data, std::size_t n, Nanos now) {
  if (!Seeking() || n == 0) return 0;
  lastByteAt_ = now;
  for (std::size_t k = 0; k < n; ++k) {
    if (data[k] != static_cast<uint8_t>(kNewLine)) {
      line_.push_back(static_cast<char>(data[k]));
      if (line_.size() > 2 * kKeptOfLine) line_.erase(0, line_.size() - kKeptOfLine);
      continue;
    }
    LineEnded();
    if (phase_ == Phase::Found) return k + 1;  // what follows came after the place
  }
  return n;
}

void CPlaceSearch::LineEnded() {
  std::string_view line(line_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++lines_;
  ++linesSinceAsked_;
  const Answer answer = phase_ == Phase::Seeking ? Judge(line) : Answer{};
  lastLine_.assign(line.substr(line.size() > kKeptOfLine ? line.size() - kKeptOfLine : 0));
  line_.clear();
  switch (answer.of) {
    case Answer::Of::Echo: echo_ = lastLine_; break;
    case Answer::Of::Earlier:
      // Dropped like any line before the place; but it read the register
      // before this search's later questions wrote it.
      if (!beforeKnown_) before_ = answer.held;
      beforeKnown_ = true;
      break;
    case Answer::Of::Current:
      if (!echo_.empty()) {
        phase_ = Phase::Echoed;
        break;
      }
      if (!beforeKnown_) before_ = answer.held;
      beforeKnown_ = true;
      placeLine_ = lines_;
      phase_ = Phase::Found;
      break;
    case Answer::Of::None: break;
  }
}

CPlaceSearch::Answer CPlaceSearch::Judge(std::string_view line) const {
  if (questions_ == 0) return {};
  // The question itself, sent back (after whatever ran into its front).
  if (EndsWith(line, question_)) return {Answer::Of::Echo, 0};
  // "x;x;a;b": b and a whole, then x whole and x again at the end of the
  // first field, into whose front a piece of an earlier reply may have run.
  bool had = false;
  const auto b = RegisterByte(PopField(line, had));
  if (!had || !b) return {};
  const auto a = RegisterByte(PopField(line, had));
  if (!had || !a) return {};
  const std::string_view second = PopField(line, had);
  const auto held = RegisterByte(second);
  if (!had || !held || !EndsWith(line, second)) return {};
  const Pair pair{*a, *b};
  for (std::size_t k = asked_.size(); k-- > searchFrom_;) {
    if (!(asked_[k] == pair)) continue;
    return {k + 1 == asked_.size() ? Answer::Of::Current : Answer::Of::Earlier, *held};
  }
  return {};
}

CPlaceSearch::Step CPlaceSearch::Next(Nanos now) {
  switch (phase_) {
    case Phase::Idle:
    case Phase::Found: return {Step::Kind::Found};
    case Phase::Echoed: return {Step::Kind::Expired};
    case Phase::Seeking: break;
  }
  // A question is taken as lost only within a call's time: at its deadline
  // the call ends, and a call of no time asks nothing more.
  if (!due_ && now < deadline_ && Lost(now)) due_ = true;
  if (due_) {
    // A question made and not sent yet (the port took none of it) goes out as it is.
    if (!made_) NewQuestion();
    made_ = true;
    return {Step::Kind::Ask};
  }
  if (now >= deadline_) return {Step::Kind::Expired};
  // Wake where the question would be taken as lost, if the call lasts that long.
  Nanos until = deadline_;
  if (longestCall_ != kNever) until = std::min(until, std::max(askedAt_, lastByteAt_) + QuietForLost());
  return {Step::Kind::Wait, std::max(until, now)};
}

void CPlaceSearch::Asked(Nanos now) {
  due_ = false;
  made_ = false;
  ++questions_;
  askedAt_ = now;
  linesSinceAsked_ = 0;
}

std::string CPlaceSearch::Restore() const { return "*ESE " + std::to_string(before_); }

std::string CPlaceSearch::State() const {
  if (phase_ == Phase::Found || phase_ == Phase::Idle)
    return "the session's place in the instrument's replies is found";
  if (questions_ == 0)
    return "the session has not yet asked the question that finds its place in the instrument's replies";
  const Pair& pair = asked_.back();
  std::string text =
      "the session asked \"" + question_ + "\"" +
      (questions_ > 1 ? " (question " + std::to_string(questions_) + " of this search, each with values of its own)"
                      : "") +
      " to find its place in the instrument's replies";
  if (phase_ == Phase::Echoed)
    return text + ", and the instrument sent the question back as a line ('" + QuotedExcerpt(echo_, kExcerpt) +
           "') before its answer: it echoes what it receives, so none of its replies could be told from the echo "
           "before it";
  text += ", and waits for the answer that ends with its values (\"x;x;" + std::to_string(pair.a) + ";" +
          std::to_string(pair.b) +
          "\": an instrument must read back what \"*ESE\" wrote and answer the compound "
          "query in one line)";
  if (linesSinceAsked_ == 0)
    return text +
           (line_.empty() ? "; no line came since" : "; part of a line came: '" + QuotedExcerpt(line_, kExcerpt) + "'");
  text += "; " + std::to_string(linesSinceAsked_) + (linesSinceAsked_ == 1 ? " line" : " lines") +
          " came since, the last '" + QuotedExcerpt(lastLine_, kExcerpt) + "'";
  if (!line_.empty()) text += ", and part of another: '" + QuotedExcerpt(line_, kExcerpt) + "'";
  return text;
}

}  // namespace ortolm::visa
