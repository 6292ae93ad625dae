#include "platform/visa/MessageStructure.h"

#include <algorithm>
#include <cstring>

namespace ortolm::visa {
namespace {

constexpr uint8_t kNewLine = '\n';

// IEEE 488.2 white space: every control character but the line feed, and the space.
constexpr bool IsWhite(uint8_t c) { return c <= ' ' && c != kNewLine; }
constexpr bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// A response's strings are in double quotes only; a program message's in either.
constexpr bool IsQuote(uint8_t c, Reading reading) { return c == '"' || (c == '\'' && reading != Reading::Response); }

}  // namespace

bool DataElementScanner::Inside(const uint8_t* data, std::size_t n, std::size_t& i, Reading reading) {
  const uint8_t c = data[i];
  switch (m_state) {
    case State::BlockData: {
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(m_blockLeft, n - i));
      m_blockLeft -= take;
      i += take - 1;
      if (m_blockLeft == 0) m_state = State::Data;
      return true;
    }
    case State::Indefinite: return true;
    case State::String:
      if (c == m_quote) m_state = State::StringQuote;
      return true;
    case State::StringQuote:
      if (c == m_quote) {
        m_state = State::String;
        return true;
      }
      m_state = State::Data;
      return false;
    case State::Hash:
      if (c == '0' && reading != Reading::Response) {
        m_state = State::Indefinite;
        return true;
      }
      if (c > '0' && c <= '9') {
        m_lengthDigits = static_cast<uint8_t>(c - '0');
        m_blockLeft = 0;
        m_state = State::BlockLength;
        return true;
      }
      m_state = State::Data;  // "#H1F", a response's "#0" and the like: no block to step over
      return false;
    case State::BlockLength:
      if (IsDigit(c)) {
        m_blockLeft = m_blockLeft * 10 + (c - '0');
        if (--m_lengthDigits > 0) return true;
        m_state = m_blockLeft ? State::BlockData : State::Data;
        // Read line by line, only a block whose bytes all come with its
        // header is stepped over; the bytes of any other are read as lines.
        if (reading == Reading::Lines && m_blockLeft > n - i - 1) m_state = State::Data;
        return true;
      }
      m_state = State::Data;  // not a block after all
      return false;
    default: return false;
  }
}

void DataElementScanner::Outside(uint8_t c, Reading reading) {
  if (c == ',') {
    m_state = State::ElementStart;
  } else if (m_state == State::ElementStart) {
    if (IsQuote(c, reading)) {
      m_quote = c;
      m_state = State::String;
    } else if (c == '#') {
      m_state = State::Hash;
    } else if (!IsWhite(c)) {
      m_state = State::Data;
    }
  }
}

std::size_t ProgramMessageScanner::HeaderRun(const uint8_t* data, std::size_t n, std::size_t i) {
  static constexpr char kIdentity[] = "*IDN?";
  // Locals, so that the loop keeps them in registers.
  uint8_t identity = m_identityChars;
  std::size_t j = i;
  // White space, a line feed or the next unit ends the header.
  auto ends = [](uint8_t c) { return c <= ' ' || c == ';'; };
  for (; j < n && identity <= kIdentityLength && !ends(data[j]); ++j) {
    const uint8_t c = data[j];
    const uint8_t upper = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    identity = identity < kIdentityLength && upper == kIdentity[identity] ? identity + 1 : kIdentityLength + 1;
  }
  while (j < n && !ends(data[j])) ++j;  // no "*IDN?" any more
  m_identityChars = identity;
  m_lastWasQuestion = data[j - 1] == '?';
  return j;
}

void ProgramMessageScanner::CloseHeader() {
  if (m_unit == Unit::Header && m_lastWasQuestion) {
    m_query = true;
    m_identity = m_identity || m_identityChars == kIdentityLength;
  }
  m_lastWasQuestion = false;
}

ProgramMessageScanner::Result ProgramMessageScanner::EndMessage(std::size_t consumed) {
  CloseHeader();
  const Result r{consumed, true, m_query, Doubtful(), AskedNow()};
  Reset();
  return r;
}

ProgramMessageScanner::Result ProgramMessageScanner::Scan(const uint8_t* data, std::size_t n, bool end) {
  const bool lines = m_reading == Reading::Lines;
  if (n > 0) m_begun = true;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    if (m_unit == Unit::Parameters) {
      if (c == kNewLine) {
        // Read line by line, a line feed ends the line wherever it stands
        // (only a block stepped over whole takes it).
        if (lines && !m_element.InBlockBytes()) return EndMessage(i + 1);
        // An indefinite block ends at a line feed with END, or at any line
        // feed where no END reaches the instrument.
        if (m_element.InIndefiniteBlock() && (m_wire == Wire::LineFeedOnly || (end && i + 1 == n)))
          return EndMessage(i + 1);
      }
      const bool text = m_element.InString() || m_element.InIndefiniteBlock();
      if (m_element.Inside(data, n, i, m_reading)) {
        // Any other line feed in an indefinite block, or one in a string,
        // may end the message for the instrument.
        if (c == kNewLine && text) m_lineFeedInside = true;
        continue;
      }
    }
    if (c == kNewLine) return EndMessage(i + 1);
    if (c == ';') {
      CloseHeader();
      m_unit = Unit::Start;
      continue;
    }
    switch (m_unit) {
      case Unit::Start:
        if (IsWhite(c)) break;
        m_unit = Unit::Header;
        m_identityChars = 0;
        [[fallthrough]];
      case Unit::Header:
        if (IsWhite(c)) {
          CloseHeader();
          m_unit = Unit::Parameters;
          m_element = DataElementScanner{};
        } else {
          i = HeaderRun(data, n, i) - 1;
        }
        break;
      case Unit::Parameters: m_element.Outside(c, m_reading); break;
    }
  }
  if (end && m_begun) return EndMessage(n);
  return {n, false, false, false, {}};
}

Owing ProgramMessageScanner::Feed(const uint8_t* data, std::size_t n, bool end) {
  Owing owing;
  std::size_t at = 0;
  do {
    const Result r = Scan(data + at, n - at, end);
    at += r.consumed;
    if (!r.ended) break;
    if (r.owes) owing.Add(r.asked);
  } while (at < n);
  return owing;
}

Owing OutgoingMessages::Feed(const uint8_t* data, std::size_t n, bool end, Origin origin) {
  const bool direct = origin == Origin::Direct;
  if (n > 0) m_lineFeedLast = data[n - 1] == kNewLine;
  if (!m_structure.InMessage()) m_direct = direct;
  if (!m_direct && !direct) return m_structure.Feed(data, n, end);
  Owing owing;
  std::size_t at = 0;
  do {
    const ProgramMessageScanner::Result r = m_structure.Scan(data + at, n - at, end);
    if (m_direct) m_lineOwing.Add(m_lines.Feed(data + at, r.consumed, r.ended && end && at + r.consumed == n));
    at += r.consumed;
    if (!r.ended) {
      if (m_direct && m_structure.LineFeedInside()) owing.Add(OweLines());
      break;
    }
    if (m_direct)
      owing.Add(DirectDebt(r));
    else if (r.owes)
      owing.Add(r.asked);
    EndMessage();
    m_direct = direct;  // the next message begins within this write
  } while (at < n);
  return owing;
}

Owing OutgoingMessages::DirectDebt(const ProgramMessageScanner::Result& message) const {
  Owing structure;
  if (message.owes) structure.Add(message.asked);
  // The larger count of the two readings, never one reply for each.
  const Owing& larger = message.doubtful && m_lineOwing.count >= structure.count ? m_lineOwing : structure;
  return larger.After(m_owedEarly);
}

Owing OutgoingMessages::OweLines() {
  const Owing owed = m_lineOwing.After(m_owedEarly);
  m_owedEarly = m_lineOwing.count;
  return owed;
}

void OutgoingMessages::EndMessage() {
  m_structure.Reset();
  m_lines.Reset();
  m_lineOwing = {};
  m_owedEarly = 0;
  m_direct = false;
}

Owing OutgoingMessages::EndDirectMessage() {
  if (!DirectMessageOpen()) return {};
  if (m_lines.Asks()) m_lineOwing.Add(m_lines.AskedSoFar());
  const Owing debt =
      DirectDebt({0, true, m_structure.Asks(), m_structure.Doubtful(), m_structure.AskedSoFar()});
  EndMessage();
  return debt;
}

ResponseScanner::Result ResponseScanner::Scan(const uint8_t* data, std::size_t n, uint8_t term, bool identity) {
  if (identity && n > 0) {
    // Arbitrary ASCII: no strings or blocks, the terminator ends it.
    m_begun = true;
    const auto* hit = static_cast<const uint8_t*>(std::memchr(data, term, n));
    if (!hit) return {n, false};
    Reset();
    return {static_cast<std::size_t>(hit - data) + 1, true};
  }
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    m_begun = true;
    // An indefinite block runs to the terminator.
    if (const std::size_t from = i; m_element.Inside(data, n, i, Reading::Response)) {
      if (!m_heldTerminator)
        m_heldTerminator = i == from ? c == term : std::memchr(data + from, term, i + 1 - from) != nullptr;
      continue;
    }
    if (c == term) {
      Reset();
      return {i + 1, true};
    }
    // A response's units and elements alike begin afresh.
    m_element.Outside(c == ';' ? ',' : c, Reading::Response);
  }
  return {n, false};
}

void ReplyLedger::Outgoing::Feed(const uint8_t* data, std::size_t n, bool end) {
  asks = asks || after.Asks();
  const Owing ended = after.Feed(data, n, end, origin);
  owes.Add(ended);
  asks = asks || ended.count > 0 || after.Asks();
}

void ReplyLedger::BeforeWrite(Origin origin) {
  Settle();
  if (origin == Origin::Driver && m_program.DirectMessageOpen()) Owe(m_program.EndDirectMessage(), false);
}

ReplyLedger::Outgoing ReplyLedger::Plan(const uint8_t* data, std::size_t n, bool end, Origin origin) const {
  Outgoing write;
  write.after = m_program;
  write.origin = origin;
  write.Feed(data, n, end);
  return write;
}

void ReplyLedger::Sent(const Outgoing& write) {
  m_program = write.after;
  Owe(write.owes, write.origin == Origin::Driver);
}

void ReplyLedger::Owe(const Owing& owing, bool driver) {
  if (owing.count == 0) return;
  const uint64_t first = m_paid + m_owed;
  // A message of the driver's own owes one response (a few, at most, in one
  // write), each marked; a direct write's carry marks only as answers to "*IDN?".
  const uint32_t described = driver ? owing.count : std::min<uint32_t>(owing.count, 64);
  for (uint32_t k = 0; k < described; ++k) {
    const uint64_t bit = k < 64 ? uint64_t{1} << k : 0;
    const auto kinds =
        static_cast<uint8_t>((driver ? kDriverMark : 0) | ((owing.identity & bit) ? kIdentityMark : 0));
    if (kinds != 0) m_marks.push_back({first + k, kinds});
  }
  if (owing.count > 64) {
    if (const uint32_t beyond = owing.identityCount - static_cast<uint32_t>(std::popcount(owing.identity));
        beyond > 0) {
      if (m_unmarkedIdentity == 0) m_unmarkedFrom = first + described;
      m_unmarkedIdentity += beyond;
      m_unmarkedTo = first + owing.count;
    }
  }
  m_owed += owing.count;
}

void ReplyLedger::Pay() {
  if (m_owed == 0) return;
  --m_owed;
  ++m_paid;
  if (!m_marks.empty() && m_marks.front().number < m_paid) m_marks.erase(m_marks.begin());
  if (m_paid >= m_unmarkedTo) m_unmarkedIdentity = 0;
}

uint32_t ReplyLedger::IdentityOwed() const {
  uint32_t identity = 0;
  for (const Mark& m : m_marks) identity += (m.kinds & kIdentityMark) != 0;
  const uint64_t unmarkedLeft = m_unmarkedTo - std::min(m_unmarkedTo, std::max(m_paid, m_unmarkedFrom));
  return identity + static_cast<uint32_t>(std::min<uint64_t>(m_unmarkedIdentity, unmarkedLeft));
}

void ReplyLedger::Withdraw(uint32_t count) {
  m_owed -= std::min(count, m_owed);
  // The marks of the withdrawn responses are the last ones.
  while (!m_marks.empty() && m_marks.back().number >= m_paid + m_owed) m_marks.pop_back();
  m_unmarkedTo = std::min(m_unmarkedTo, m_paid + m_owed);
  if (m_unmarkedTo <= m_unmarkedFrom) m_unmarkedIdentity = 0;
}

void ReplyLedger::ForgetReplies() {
  m_response.Reset();
  m_owed = 0;
  m_marks.clear();
  m_unmarkedIdentity = 0;
  m_settle = false;
}

void ReplyLedger::EndResponse() {
  if (!m_response.InProgress()) return;
  m_response.Reset();
  Pay();
}

bool ReplyLedger::SettleAtHeldTerminator() {
  if (!m_response.HeldTerminator()) return false;
  EndResponse();
  return true;
}

void ReplyLedger::Settle() {
  if (!m_settle) return;
  m_settle = false;
  EndResponse();
}

void ReplyLedger::Follow(const uint8_t* data, std::size_t n, uint8_t term) {
  Settle();
  while (n > 0) {
    const ResponseScanner::Result r = m_response.Scan(data, n, term, IdentityNext());
    if (r.ended) Pay();
    data += r.consumed;
    n -= r.consumed;
  }
}

void ReplyLedger::FollowDriverRead(const uint8_t* data, std::size_t n, uint8_t term, bool atEnd) {
  m_settle = false;  // the driver read on
  Follow(data, n, term);
  m_settle = atEnd;
}

}  // namespace ortolm::visa
