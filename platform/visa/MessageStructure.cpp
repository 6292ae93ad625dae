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

void ProgramMessageScanner::CloseHeader() {
  if (m_state == State::Header && m_lastWasQuestion) m_query = true;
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
    switch (m_state) {
      case State::BlockData: {
        const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(m_blockLeft, n - i));
        m_blockLeft -= take;
        i += take - 1;
        if (m_blockLeft == 0) m_state = State::Data;
        continue;
      }
      case State::Indefinite: continue;  // only a line feed with END ends it (below)
      case State::String:
        if (c == m_quote) m_state = State::StringQuote;
        continue;
      case State::StringQuote:
        if (c == m_quote) {
          m_state = State::String;
          continue;
        }
        m_state = State::Data;
        break;
      case State::Hash:
        if (c == '0') {
          m_state = State::Indefinite;
          continue;
        }
        if (c > '0' && c <= '9') {
          m_lengthDigits = static_cast<uint8_t>(c - '0');
          m_blockLeft = 0;
          m_state = State::BlockLength;
          continue;
        }
        m_state = State::Data;  // "#H1F" and the like: a number, no block
        break;
      case State::BlockLength:
        if (IsDigit(c)) {
          m_blockLeft = m_blockLeft * 10 + (c - '0');
          if (--m_lengthDigits == 0) m_state = m_blockLeft ? State::BlockData : State::Data;
          continue;
        }
        m_state = State::Data;  // not a block after all
        break;
      default: break;
    }
    // Outside strings and blocks.
    if (c == kNewLine) {
      owing += EndMessage() ? 1 : 0;
      continue;
    }
    if (c == ';') {
      CloseHeader();
      m_state = State::UnitStart;
      continue;
    }
    switch (m_state) {
      case State::UnitStart:
        if (IsWhite(c)) break;
        m_state = State::Header;
        m_lastWasQuestion = c == '?';
        break;
      case State::Header:
        if (IsWhite(c)) {
          CloseHeader();
          m_state = State::ElementStart;
        } else {
          m_lastWasQuestion = c == '?';
        }
        break;
      case State::ElementStart:
        if (IsQuote(c)) {
          m_quote = c;
          m_state = State::String;
        } else if (c == '#') {
          m_state = State::Hash;
        } else if (!IsWhite(c) && c != ',') {
          m_state = State::Data;
        }
        break;
      default:  // Data
        if (c == ',') m_state = State::ElementStart;
        break;
    }
  }
  if (end && m_begun) owing += EndMessage() ? 1 : 0;
  return owing;
}

ResponseScanner::Result ResponseScanner::Scan(const uint8_t* data, std::size_t n, uint8_t term) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    m_begun = true;
    switch (m_state) {
      case State::BlockData: {
        const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(m_blockLeft, n - i));
        m_blockLeft -= take;
        i += take - 1;
        if (m_blockLeft == 0) m_state = State::Data;
        continue;
      }
      case State::String:
        if (c == m_quote) m_state = State::StringQuote;
        continue;
      case State::StringQuote:
        if (c == m_quote) {
          m_state = State::String;
          continue;
        }
        m_state = State::Data;
        break;
      case State::Hash:
        if (c > '0' && c <= '9') {
          m_lengthDigits = static_cast<uint8_t>(c - '0');
          m_blockLeft = 0;
          m_state = State::BlockLength;
          continue;
        }
        m_state = State::Data;  // an indefinite block runs to the terminator; "#H1F" is a number
        break;
      case State::BlockLength:
        if (IsDigit(c)) {
          m_blockLeft = m_blockLeft * 10 + (c - '0');
          if (--m_lengthDigits == 0) m_state = m_blockLeft ? State::BlockData : State::Data;
          continue;
        }
        m_state = State::Data;
        break;
      default: break;
    }
    if (c == term) {
      Reset();
      return {i + 1, true};
    }
    if (c == ',' || c == ';') {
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
  return {n, false};
}

ReplyLedger::Outgoing ReplyLedger::Plan(const uint8_t* data, std::size_t n, bool end) const {
  Outgoing write;
  write.after = m_program;
  const bool before = m_program.Asks();
  write.owes = write.after.Feed(data, n, end);
  write.asks = write.owes > 0 || before || write.after.Asks();
  return write;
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
