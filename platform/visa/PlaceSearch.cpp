#include "platform/visa/PlaceSearch.h"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/visa/Identification.h"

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
// The lines before the place that may link the register back: far more
// than earlier questions a session meets; and what of each is kept, more
// than the last five fields of an answer hold.
constexpr std::size_t kLinksKept = 32;
constexpr std::size_t kKeptOfLink = 24;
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

// The last field of `line` (after its last ';'), and the line before it;
// nothing where the line holds no ';'.
std::optional<std::string_view> PopField(std::string_view& line) {
  const std::size_t semicolon = line.rfind(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  const std::string_view field = line.substr(semicolon + 1);
  line = line.substr(0, semicolon);
  return field;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The register read twice, then `count` - 2 more values, at the end of
// `line`: "u;u", "u;u;c" or "u;u;c;d" (count 2, 3 or 4), each a whole
// number from 0 to 255. A piece of an earlier reply may have run into the
// front of the first u: the field before the second u must end with it.
// `values` gets u, then the values after the second.
bool RegisterFields(std::string_view line, std::size_t count, uint8_t* values) {
  for (std::size_t k = count - 1; k-- > 0;) {
    const std::optional<std::string_view> field = PopField(line);
    if (!field) return false;
    const std::optional<uint8_t> value = RegisterByte(*field);
    if (!value) return false;
    values[k] = *value;
    if (k == 0 && !EndsWith(line, *field)) return false;
  }
  return true;
}

// Whether the whole number `part` is written as a first part of `whole`'s
// digits ("1", "17" and "173" of 173): what a "*ESE <whole>" cut short wrote.
bool DigitsBegin(uint8_t part, uint8_t whole) {
  const std::string digits = std::to_string(whole);
  const std::string head = std::to_string(part);
  return digits.compare(0, head.size(), head) == 0;
}

std::string Number(uint8_t value) { return std::to_string(value); }

// The question's units: where its first write's digits begin, a read after
// a write, and the start of the next write.
constexpr std::size_t kFirstWrite = std::string_view("*ESE?;*ESE?;*ESE ").size();
constexpr std::string_view kReadUnit = ";*ESE?";
constexpr std::string_view kWriteUnit = ";*ESE ";

}  // namespace

uint8_t CPlaceSearch::CheckValue(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(Mix(0x4F52544F4C4D0000ull | static_cast<uint64_t>(a) << 8 | b) >> 56);
}

std::string EscapedExcerpt(std::string_view text, std::size_t max) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const std::size_t shown = std::min(text.size(), max);
  for (std::size_t k = 0; k < shown; ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    switch (byte) {
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (byte < 0x20 || byte > 0x7E) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      continue;
    }
    out += static_cast<char>(byte);
  }
  if (text.size() > max) out += "...";
  return out;
}

void CPlaceSearch::Start(uint64_t seed, Goal goal) {
  random_ = Mix(seed);
  asked_.clear();
  setBackDue_ = false;
  pieceHeld_ = false;
  setBackAt_ = {};
  before_ = 0;
  Begin();
  goal_ = goal;
}

void CPlaceSearch::Doubt() {
  // The Identify message kept back carried the set-back: it goes out alone.
  if (phase_ == Phase::Found && after_ == After::Identify) setBackDue_ = true;
  Begin();
}

void CPlaceSearch::Begin() {
  phase_ = Phase::Seeking;
  goal_ = Goal::SetBack;
  after_ = After::None;
  searchFrom_ = asked_.size();
  cut_.clear();
  question_.clear();
  due_ = true;
  made_ = false;
  endLine_ = true;
  questionAt_ = {};
  deadline_ = kNever;
  longestCall_ = 0;
  questions_ = 0;
  identification_.clear();
  line_.clear();
  links_.clear();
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
  question_ = QuestionOf(pair);
  questionAt_ = {};
}

std::string CPlaceSearch::QuestionOf(Pair pair) {
  return "*ESE?;*ESE?;*ESE " + Number(pair.a) + ";*ESE?;*ESE " + Number(pair.b) + ";*ESE?;*ESE " +
         Number(CheckValue(pair.a, pair.b));
}

void CPlaceSearch::AskAgain(Nanos now) {
  if (phase_ == Phase::Seeking && Lost(now)) {
    due_ = true;
    endLine_ = true;
  }
}

void CPlaceSearch::Discarded(Nanos /*now*/, uint64_t from) {
  // The current question, cut short or never sent whole: its answer, if
  // any, answers the part that went; a new question goes out at once,
  // after a lone terminator that ends the part the instrument holds.
  if (phase_ == Phase::Seeking && questionAt_.sent && questionAt_.end > from) {
    // The question and its terminator end at questionAt_.end.
    const uint64_t size = question_.size() + 1;
    const uint64_t start = questionAt_.end > size ? questionAt_.end - size : 0;
    if (cut_.empty() || cut_.back().number != questions_)
      cut_.push_back({asked_.back(), questions_, from > start ? from - start : 0});
    due_ = true;
    endLine_ = true;
  }
  // The set-back, or part of it, never left: it goes out again, after a
  // lone terminator that ends the part the instrument holds.
  if (setBackAt_.sent && setBackAt_.end > from) {
    setBackDue_ = true;
    pieceHeld_ = true;
    setBackAt_ = {};
  }
}

void CPlaceSearch::Call(Nanos now, Nanos deadline) {
  deadline_ = deadline;
  longestCall_ = std::max(longestCall_, deadline == kNever ? kNever : deadline - now);
  if (after_ == After::Refused) after_ = After::None;
  // A question that came back echoed was answered: the new call asks anew.
  if (phase_ == Phase::Echoed) {
    phase_ = Phase::Seeking;
    due_ = true;
    endLine_ = true;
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
  lastLine_.assign(line.substr(line.size() > kKeptOfLine ? line.size() - kKeptOfLine : 0));
  line_.clear();
  if (phase_ != Phase::Seeking) return;
  // The question itself, sent back (after whatever ran into its front).
  if (questions_ > 0 && EndsWith(lastLine_, question_)) {
    echo_ = lastLine_;
    return;
  }
  uint8_t v[3];
  if (questions_ > 0 && RegisterFields(lastLine_, 4, v) && Pair{v[1], v[2]} == asked_.back()) {
    if (!echo_.empty()) {
      phase_ = Phase::Echoed;
      return;
    }
    before_ = HeldBefore(v[0]);
    placeLine_ = lines_;
    phase_ = Phase::Found;
    if (goal_ == Goal::SetBack)
      setBackDue_ = true;
    else
      after_ = After::Identify;
    return;
  }
  // A line that may answer an earlier question: it may link the register back.
  if (!RegisterFields(lastLine_, 4, v) && !RegisterFields(lastLine_, 3, v) && !RegisterFields(lastLine_, 2, v)) return;
  if (links_.size() == kLinksKept) links_.erase(links_.begin());
  links_.push_back(
      {std::string(std::string_view(lastLine_).substr(lastLine_.size() - std::min(lastLine_.size(), kKeptOfLink))),
       questions_});
}

bool CPlaceSearch::CutQuestionWrote(const Link& link, uint8_t& held) const {
  // Only a question sent before the line ended can be what it answers (cut_
  // is in the order they went out): a line that came earlier, which a piece
  // run into its front may end like "x;x", answers none of this search's.
  const std::span<const Cut> sent(
      cut_.begin(), std::find_if(cut_.begin(), cut_.end(), [&](const Cut& cut) { return cut.number > link.asked; }));
  const std::string_view line = link.end;
  // Where in the question each read ends and each write's digits begin, and
  // what of it left: the part that left makes the reads of one form alone,
  // and a form holds only where it reaches the digits the register holds of
  // a write.
  struct Parts {
    std::size_t readA, writeB, readB, writeK;
  };
  const auto parts = [](Pair q) {
    const std::string asked = QuestionOf(q);
    Parts at{};
    at.readA = asked.find(';', kFirstWrite) + kReadUnit.size();
    at.writeB = at.readA + kWriteUnit.size();
    at.readB = asked.find(';', at.writeB) + kReadUnit.size();
    at.writeK = at.readB + kWriteUnit.size();
    return at;
  };
  const auto wrote = [&](const Cut& cut, std::size_t write) { return cut.left >= write + Number(held).size(); };
  uint8_t v[3];
  for (const Cut& cut : sent) {
    const Pair q = cut.pair;
    const Parts at = parts(q);
    // Cut after "*ESE b;*ESE?": "x;x;a;b", and it holds b, or part of its check value.
    if (cut.left >= at.readB && RegisterFields(line, 4, v) && v[1] == q.a && v[2] == q.b &&
        (held == q.b || (DigitsBegin(held, CheckValue(q.a, q.b)) && wrote(cut, at.writeK)))) {
      held = v[0];
      return true;
    }
  }
  for (const Cut& cut : sent) {
    const Pair q = cut.pair;
    const Parts at = parts(q);
    // Cut after "*ESE a;*ESE?": "x;x;a", and it holds a, part of b, or b.
    if (cut.left >= at.readA && cut.left < at.readB && RegisterFields(line, 3, v) && v[1] == q.a &&
        (held == q.a || (DigitsBegin(held, q.b) && wrote(cut, at.writeB)))) {
      held = v[0];
      return true;
    }
  }
  for (const Cut& cut : sent) {
    // Cut in or after "*ESE a": "x;x", and the register holds part of a, or a.
    if (cut.left < parts(cut.pair).readA && RegisterFields(line, 2, v) && DigitsBegin(held, cut.pair.a) &&
        wrote(cut, kFirstWrite)) {
      held = v[0];
      return true;
    }
  }
  return false;
}

uint8_t CPlaceSearch::HeldBefore(uint8_t held) const {
  // A line may read several ways (a piece of another reply run into its
  // front may end like a register value): each is tried.
  for (std::size_t k = links_.size(); k-- > 0;) {
    const std::string_view line = links_[k].end;
    uint8_t v[3];
    const bool answer = RegisterFields(line, 4, v);
    if (answer && CheckValue(v[1], v[2]) == held) {
      held = v[0];
      continue;
    }
    // An answer of a question of this search's the port cut short.
    if (CutQuestionWrote(links_[k], held)) continue;
    // An earlier question's answer whose check value the next did not read:
    // something else wrote the register between them, or another reply ran
    // into a piece of it. Any other line is no such line.
    if (answer) break;
  }
  return held;
}

CPlaceSearch::Step CPlaceSearch::Send(Purpose purpose, std::string message) {
  sending_ = purpose;
  message_ = std::move(message);
  return {Step::Kind::Send};
}

CPlaceSearch::Step CPlaceSearch::Next(Nanos now) {
  if (after_ == After::Refused) return {Step::Kind::Refused};
  if (phase_ == Phase::Idle) return {Step::Kind::Found};
  // A set-back owed goes out before anything else: after a lone terminator
  // where the port cut what went before it.
  if (setBackDue_) {
    if (pieceHeld_) return Send(Purpose::EndLine, "");
    return Send(Purpose::SetBack, "*ESE " + Number(before_));
  }
  switch (phase_) {
    case Phase::Idle: return {Step::Kind::Found};
    case Phase::Found:
      if (after_ == After::Identify) return Send(Purpose::Identify, IdentifyAsked());
      if (after_ == After::Reply) return {Step::Kind::Read};
      return {Step::Kind::Found};
    case Phase::Echoed: return {Step::Kind::Expired};
    case Phase::Seeking: break;
  }
  // A question lost is asked anew by any call, one of no time too: a
  // program that polls with a timeout of 0 would else never ask again.
  if (!due_ && Lost(now)) {
    due_ = true;
    endLine_ = true;
  }
  if (due_) {
    // A question made and not sent yet (the port took none of it) goes out as it is.
    if (!made_) NewQuestion();
    made_ = true;
    if (endLine_) return Send(Purpose::EndLine, "");
    return Send(Purpose::Question, question_);
  }
  if (now >= deadline_) return {Step::Kind::Expired};
  // Wake where the question would be taken as lost, if the call lasts that long.
  Nanos until = deadline_;
  if (longestCall_ != kNever) until = std::min(until, std::max(askedAt_, lastByteAt_) + QuietForLost());
  return {Step::Kind::Wait, std::max(until, now)};
}

void CPlaceSearch::Sent(Nanos now, uint64_t end) {
  switch (sending_) {
    case Purpose::EndLine:
      // It ends whatever part of a line the instrument held.
      endLine_ = false;
      pieceHeld_ = false;
      break;
    case Purpose::Question:
      due_ = false;
      made_ = false;
      ++questions_;
      askedAt_ = now;
      linesSinceAsked_ = 0;
      questionAt_ = {true, end};
      break;
    case Purpose::SetBack:
      setBackDue_ = false;
      setBackAt_ = {true, end};
      break;
    case Purpose::Identify:
      after_ = After::Reply;
      setBackAt_ = {true, end};
      break;
  }
}

void CPlaceSearch::Replied(std::string_view reply, bool whole) {
  if (after_ != After::Reply) return;
  if (!reply.empty() && reply.back() == '\r') reply.remove_suffix(1);
  // "b;<identification>": the value only this session wrote, then one
  // response IEEE 488.2 allows for "*IDN?" that is not a number.
  const std::size_t semicolon = reply.find(';');
  const std::string_view first = reply.substr(0, semicolon);
  const std::string_view found = semicolon == std::string_view::npos ? std::string_view() : reply.substr(semicolon + 1);
  const bool identifies = HasIdentificationShape(found) || (IsPlainIdentification(found) && !IsNumericResponse(found));
  if (whole && RegisterByte(first) == RegisterNow() && identifies) {
    identification_.assign(found);
    after_ = After::None;
    return;
  }
  // Whatever came instead, the place is no longer trusted.
  reply_.assign(reply.substr(0, std::min(reply.size(), 2 * kKeptOfLine)));
  replyWhole_ = whole;
  Begin();
  after_ = After::Refused;
}

std::string CPlaceSearch::IdentifyAsked() const { return "*ESE?;*ESE " + Number(before_) + ";*IDN?"; }

std::string CPlaceSearch::Refusal(const std::string& within) const {
  const std::string asked = "once its place in the instrument's replies was found, the session asked \"" +
                            IdentifyAsked() + "\"";
  if (!replyWhole_)
    return "Timeout expired before operation completed: " + asked + ", and no whole answer came" + within +
           (reply_.empty() ? "." : " ('" + EscapedExcerpt(reply_, kExcerpt) + "' came).");
  return "The instrument did not identify itself: " + asked + ", whose answer is the register's value " +
         Number(RegisterNow()) + ", then the identification (manufacturer, model, serial number, firmware), and '" +
         EscapedExcerpt(reply_, kExcerpt) + "' came.";
}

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
    return text + ", and the instrument sent the question back as a line ('" + EscapedExcerpt(echo_, kExcerpt) +
           "') before its answer: it echoes what it receives, so none of its replies could be told from the echo "
           "before it";
  text += ", and waits for the answer that ends with its values (\"x;x;" + Number(pair.a) + ";" + Number(pair.b) +
          "\": an instrument must read back what \"*ESE\" wrote and answer the compound "
          "query in one line)";
  if (linesSinceAsked_ == 0)
    return text + (line_.empty() ? "; no line came since"
                                 : "; part of a line came: '" + EscapedExcerpt(line_, kExcerpt) + "'");
  text += "; " + std::to_string(linesSinceAsked_) + (linesSinceAsked_ == 1 ? " line" : " lines") +
          " came since, the last '" + EscapedExcerpt(lastLine_, kExcerpt) + "'";
  if (!line_.empty()) text += ", and part of another: '" + EscapedExcerpt(line_, kExcerpt) + "'";
  return text;
}

}  // namespace ortolm::visa
