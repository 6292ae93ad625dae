#include "platform/visa/MessageStructure.h"

#include <algorithm>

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

void ProgramMessageScanner::CloseHeader() {
  if (m_unit == Unit::Header && m_lastWasQuestion) m_query = true;
  m_lastWasQuestion = false;
}

ProgramMessageScanner::Result ProgramMessageScanner::EndMessage(std::size_t consumed) {
  CloseHeader();
  const Result r{consumed, true, m_query, Doubtful()};
  Reset();
  return r;
}

ProgramMessageScanner::Result ProgramMessageScanner::Scan(const uint8_t* data, std::size_t n, bool end) {
  const bool lines = m_reading == Reading::Lines;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    m_begun = true;
    if (m_unit == Unit::Parameters) {
      // Read line by line, a line feed ends the line wherever it stands
      // (only a block stepped over whole takes it).
      if (lines && c == kNewLine && !m_element.InBlockBytes()) return EndMessage(i + 1);
      const bool text = m_element.InString() || m_element.InIndefiniteBlock();
      if (m_element.Inside(data, n, i, m_reading)) {
        // An indefinite block ends only at a line feed with END (below);
        // any other line feed in it, or one in a string, may end the message
        // for the instrument.
        if (c == kNewLine && text && !(m_element.InIndefiniteBlock() && end && i + 1 == n)) m_lineFeedInside = true;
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
        m_lastWasQuestion = c == '?';
        break;
      case Unit::Header:
        if (IsWhite(c)) {
          CloseHeader();
          m_unit = Unit::Parameters;
          m_element = DataElementScanner{};
        } else {
          m_lastWasQuestion = c == '?';
        }
        break;
      case Unit::Parameters: m_element.Outside(c, m_reading); break;
    }
  }
  if (end && m_begun) return EndMessage(n);
  return {n, false, false, false};
}

uint32_t ProgramMessageScanner::Feed(const uint8_t* data, std::size_t n, bool end) {
  uint32_t owing = 0;
  std::size_t at = 0;
  do {
    const Result r = Scan(data + at, n - at, end);
    at += r.consumed;
    if (!r.ended) break;
    owing += r.owes ? 1 : 0;
  } while (at < n);
  return owing;
}

uint32_t OutgoingMessages::Feed(const uint8_t* data, std::size_t n, bool end, Origin origin) {
  const bool direct = origin == Origin::Direct;
  if (!m_structure.InMessage()) m_direct = direct;
  if (!m_direct && !direct) return m_structure.Feed(data, n, end);
  uint32_t owing = 0;
  std::size_t at = 0;
  do {
    const ProgramMessageScanner::Result r = m_structure.Scan(data + at, n - at, end);
    if (m_direct) m_lineOwes += m_lines.Feed(data + at, r.consumed, r.ended && end && at + r.consumed == n);
    at += r.consumed;
    if (!r.ended) break;
    const uint32_t structure = r.owes ? 1 : 0;
    owing += m_direct && r.doubtful ? std::max(structure, m_lineOwes) : structure;
    m_lineOwes = 0;
    m_lines.Reset();
    m_direct = direct;  // the next message begins within this write
  } while (at < n);
  return owing;
}

uint32_t OutgoingMessages::EndDirectMessage() {
  if (!DirectMessageOpen()) return 0;
  const uint32_t structure = m_structure.Asks() ? 1 : 0;
  const uint32_t lines = m_lineOwes + (m_lines.Asks() ? 1 : 0);
  const bool doubtful = m_structure.Doubtful();
  *this = OutgoingMessages{};
  return doubtful ? std::max(structure, lines) : structure;
}

ResponseScanner::Result ResponseScanner::Scan(const uint8_t* data, std::size_t n, uint8_t term) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    m_begun = true;
    // An indefinite block runs to the terminator.
    if (m_element.Inside(data, n, i, Reading::Response)) continue;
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
  const uint32_t ended = after.Feed(data, n, end, origin);
  owes += ended;
  asks = asks || ended > 0 || after.Asks();
}

void ReplyLedger::BeforeWrite(Origin origin) {
  Settle();
  if (origin == Origin::Driver && m_program.DirectMessageOpen()) m_owed += m_program.EndDirectMessage();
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
  m_owed += write.owes;
  // What a command or a direct message brings back is not known: look again.
  if (write.origin == Origin::Direct || !write.asks) m_lookDue = true;
}

void ReplyLedger::EndResponse() {
  if (!m_response.InProgress()) return;
  m_response.Reset();
  if (m_owed > 0) --m_owed;
}

void ReplyLedger::Settle() {
  if (!m_settle) return;
  m_settle = false;
  EndResponse();
}

void ReplyLedger::Follow(const uint8_t* data, std::size_t n, uint8_t term) {
  Settle();
  while (n > 0) {
    const ResponseScanner::Result r = m_response.Scan(data, n, term);
    if (r.ended && m_owed > 0) --m_owed;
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
