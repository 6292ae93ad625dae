#include "platform/visa/MessageStructure.h"

#include <algorithm>

namespace ortolm::visa {
namespace {

constexpr uint8_t kNewLine = '\n';

// IEEE 488.2 white space: every control character but the line feed, and the space.
constexpr bool IsWhite(uint8_t c) { return c <= ' ' && c != kNewLine; }
constexpr bool IsQuote(uint8_t c) { return c == '"' || c == '\''; }
constexpr bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool DataElementScanner::Inside(const uint8_t* data, std::size_t n, std::size_t& i, bool indefinite) {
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
      if (c == '0' && indefinite) {
        m_state = State::Indefinite;
        return true;
      }
      if (c > '0' && c <= '9') {
        m_lengthDigits = static_cast<uint8_t>(c - '0');
        m_blockLeft = 0;
        m_state = State::BlockLength;
        return true;
      }
      m_state = State::Data;  // "#H1F" and the like: a number, no block
      return false;
    case State::BlockLength:
      if (IsDigit(c)) {
        m_blockLeft = m_blockLeft * 10 + (c - '0');
        if (--m_lengthDigits == 0) m_state = m_blockLeft ? State::BlockData : State::Data;
        return true;
      }
      m_state = State::Data;  // not a block after all
      return false;
    default: return false;
  }
}

void DataElementScanner::Outside(uint8_t c) {
  if (c == ',') {
    m_state = State::ElementStart;
  } else if (m_state == State::ElementStart) {
    if (IsQuote(c)) {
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

bool ProgramMessageScanner::EndMessage() {
  CloseHeader();
  const bool owes = m_query;
  *this = ProgramMessageScanner{};
  return owes;
}

uint32_t ProgramMessageScanner::Feed(const uint8_t* data, std::size_t n, bool end) {
  uint32_t owing = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    m_begun = true;
    // An indefinite block ends only at a line feed with END (below).
    if (m_unit == Unit::Parameters && m_element.Inside(data, n, i, true)) continue;
    if (c == kNewLine) {
      owing += EndMessage() ? 1 : 0;
      continue;
    }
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
      case Unit::Parameters: m_element.Outside(c); break;
    }
  }
  if (end && m_begun) owing += EndMessage() ? 1 : 0;
  return owing;
}

ResponseScanner::Result ResponseScanner::Scan(const uint8_t* data, std::size_t n, uint8_t term) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    m_begun = true;
    // An indefinite block runs to the terminator.
    if (m_element.Inside(data, n, i, false)) continue;
    if (c == term) {
      Reset();
      return {i + 1, true};
    }
    m_element.Outside(c == ';' ? ',' : c);  // a response's units and elements alike begin afresh
  }
  return {n, false};
}

void ReplyLedger::Outgoing::Feed(const uint8_t* data, std::size_t n, bool end) {
  asks = asks || after.Asks();
  const uint32_t ended = after.Feed(data, n, end);
  owes += ended;
  asks = asks || ended > 0 || after.Asks();
}

ReplyLedger::Outgoing ReplyLedger::Plan(const uint8_t* data, std::size_t n, bool end) const {
  Outgoing write;
  write.after = m_program;
  write.Feed(data, n, end);
  return write;
}

void ReplyLedger::EndResponse() {
  if (!m_response.InProgress()) return;
  m_response.Reset();
  if (m_owed > 0) --m_owed;
}

void ReplyLedger::Sent(const Outgoing& write) {
  m_program = write.after;
  m_owed += write.owes;
}

void ReplyLedger::Follow(const uint8_t* data, std::size_t n, uint8_t term) {
  while (n > 0) {
    const ResponseScanner::Result r = m_response.Scan(data, n, term);
    if (r.ended && m_owed > 0) --m_owed;
    data += r.consumed;
    n -= r.consumed;
  }
}

}  // namespace ortolm::visa
