// Which replies an instrument owes, by the IEEE 488.2 message structure.
//
// A program message (what the controller sends) ends at its terminator: a
// line feed, or END (the last byte of a write that asks for END), outside
// quoted strings ('…', "…", a doubled quote standing for itself) and outside
// blocks (definite: #<n><length digits><length bytes>; indefinite: #0 up to
// a line feed with END). A program message with at least one query header (a
// header ending in '?': "*IDN?", ":MEAS:CURR?;:VOLT?", "VOLT? MAX") owes
// exactly one response message; one without owes nothing. A '?' inside
// parameters, strings or blocks asks nothing.
//
// A response message (what the instrument sends) ends at its terminator
// outside strings and blocks; a definite block is stepped over whole (its
// bytes may hold line feeds), an indefinite one runs to the terminator.
//
// Strings and blocks begin a data element (the start of the parameters, or
// after ',' or ';'); a quote or '#' inside a token ("Bob's", "#H1F") is an
// ordinary character. Both scanners look at each byte once and keep a few
// bytes of state, so they can follow every byte sent and received.
//
// ReplyLedger puts the two together for a transport: the responses owed by
// what was sent, and where the one being read (or dropped) stands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ortolm::visa {

class ProgramMessageScanner {
 public:
  // Follows the next bytes sent; `end` says the last of them carries END
  // (END with no bytes ends a message begun). Returns how many program
  // messages ended within these bytes that owe a response.
  uint32_t Feed(const uint8_t* data, std::size_t n, bool end);
  // Part of a program message was sent and it has not ended.
  bool InMessage() const { return m_begun; }
  // The program message in progress holds a query header so far.
  bool Asks() const { return m_query || (m_state == State::Header && m_lastWasQuestion); }
  void Reset() { *this = ProgramMessageScanner{}; }

 private:
  enum class State : uint8_t {
    UnitStart,     // before a header: message start or after ';'
    Header,        // in a header
    ElementStart,  // in the parameters, where a data element may begin
    Data,          // in a data element that is no string or block
    String,        // in a quoted string
    StringQuote,   // after a quote inside a string: its end, or the first of a doubled quote
    Hash,          // after a '#' that begins an element
    BlockLength,   // in the length digits of a definite block
    BlockData,     // in the bytes of a definite block
    Indefinite,    // in an indefinite block
  };
  void CloseHeader();
  bool EndMessage();

  State m_state = State::UnitStart;
  bool m_begun = false;
  bool m_query = false;
  bool m_lastWasQuestion = false;
  uint8_t m_quote = 0;
  uint8_t m_lengthDigits = 0;
  uint64_t m_blockLeft = 0;
};

class ResponseScanner {
 public:
  struct Result {
    std::size_t consumed;  // bytes that belong to the response, its terminator included
    bool ended;            // the response ended within them
  };
  // Follows the next bytes received; `term` is the response terminator.
  // Stops after the response's terminator (the rest is another response).
  Result Scan(const uint8_t* data, std::size_t n, uint8_t term);
  // Bytes of a response were scanned and it has not ended.
  bool InProgress() const { return m_begun; }
  void Reset() { *this = ResponseScanner{}; }

 private:
  enum class State : uint8_t { ElementStart, Data, String, StringQuote, Hash, BlockLength, BlockData };

  State m_state = State::ElementStart;
  bool m_begun = false;
  uint8_t m_quote = 0;
  uint8_t m_lengthDigits = 0;
  uint64_t m_blockLeft = 0;
};

// The replies a transport's peer owes, shared by the transports. Every byte
// sent goes through Plan/Sent; every byte received and delivered to the
// caller or dropped goes through Follow.
class ReplyLedger {
 public:
  // A write, followed before it is sent; Sent commits it once its bytes left.
  struct Outgoing {
    ProgramMessageScanner after;
    uint32_t owes = 0;  // program messages it ends that owe a response
    bool asks = false;  // it ends or continues a message that holds a query
  };
  Outgoing Plan(const uint8_t* data, std::size_t n, bool end) const;
  void Sent(const Outgoing& write);
  // The last write left a program message unfinished: the next continues it.
  bool MessageBegun() const { return m_program.InMessage(); }

  // Follows bytes received; each response that ends pays one owed.
  void Follow(const uint8_t* data, std::size_t n, uint8_t term);
  // Responses owed: whole, or the rest of the one in progress.
  uint32_t Owed() const { return m_owed; }
  // A response is partly received (owed, or sent by the peer on its own).
  bool InResponse() const { return m_response.InProgress(); }
  // All input waiting was dropped and nothing is owed: a response in
  // progress was none (the peer sent it on its own); forget where it stood.
  void Unowed() {
    if (m_owed == 0) m_response.Reset();
  }
  // Nothing owed, nothing in progress (a reconnect, a device clear).
  void Forget() { *this = ReplyLedger{}; }

 private:
  ProgramMessageScanner m_program;
  ResponseScanner m_response;
  uint32_t m_owed = 0;
};

}  // namespace ortolm::visa
