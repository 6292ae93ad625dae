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
// Most instruments end a program message at every line feed, in a string or
// an indefinite block too. The driver's own messages never hold such a line
// feed and are read as their structure says. A message sent by direct I/O is
// also read line by line (each line holding a query header owes a response),
// and where the two readings may differ it owes the larger count: a line feed
// inside a string, a line feed inside an indefinite block before its last
// byte, a string or definite block still open where the message ends (at END,
// or because the driver begins a message of its own). A definite block whose
// bytes all go out in the write of its header is trusted: its bytes may hold
// anything, the line reading steps over it too. Owing too much costs one
// wait; owing too little hands one question's answer to another.
//
// A response message (what the instrument sends) follows the response
// syntax: it ends at its terminator outside strings and blocks; only a
// double quote begins a string (a single quote is an ordinary character); a
// definite block (#, a digit 1-9, that many length digits) is stepped over
// whole (its bytes may hold line feeds), an indefinite one (#0) runs to the
// terminator.
//
// Strings and blocks begin a data element (the start of the parameters, or
// after ',' or ';'); a quote or '#' inside a token ("Bob's", "#H1F") is an
// ordinary character. The scanners look at each byte once and keep a few
// bytes of state, so they can follow every byte sent and received.
//
// ReplyLedger puts the two together for a transport: the responses owed by
// what was sent, and where the one being read (or dropped) stands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ortolm::visa {

// How a scanner reads the bytes it is given.
enum class Reading : uint8_t {
  Program,   // a program message, as its structure says
  Lines,     // a program message, as an instrument that ends it at every line feed reads it
  Response,  // a response message
};

// The data elements of either kind of message: where quoted strings and
// blocks begin and end. The scanners below hand it every byte of their
// parameters (ProgramMessageScanner) or of the whole response.
class DataElementScanner {
 public:
  // Takes data[i] when it lies in a string or block, or goes on one (in a
  // definite block also the bytes after it, `i` left on the last byte
  // taken). False for a byte outside strings and blocks: the caller's.
  bool Inside(const uint8_t* data, std::size_t n, std::size_t& i, Reading reading);
  // A byte outside strings and blocks that the caller did not take: ','
  // begins the next element; at an element's start a quote or '#' begins a
  // string or block.
  void Outside(uint8_t c, Reading reading);
  bool InString() const { return m_state == State::String || m_state == State::StringQuote; }
  // A definite block's header or bytes are under way.
  bool InDefiniteBlock() const {
    return m_state == State::Hash || m_state == State::BlockLength || m_state == State::BlockData;
  }
  bool InIndefiniteBlock() const { return m_state == State::Indefinite; }
  // The bytes of a definite block are being stepped over.
  bool InBlockBytes() const { return m_state == State::BlockData; }

 private:
  enum class State : uint8_t {
    ElementStart,  // where a data element may begin
    Data,          // in a data element that is no string or block
    String,        // in a quoted string
    StringQuote,   // after a quote inside a string: its end, or the first of a doubled quote
    Hash,          // after a '#' that begins an element
    BlockLength,   // in the length digits of a definite block
    BlockData,     // in the bytes of a definite block
    Indefinite,    // in an indefinite block
  };

  State m_state = State::ElementStart;
  uint8_t m_quote = 0;
  uint8_t m_lengthDigits = 0;
  uint64_t m_blockLeft = 0;
};

class ProgramMessageScanner {
 public:
  explicit ProgramMessageScanner(Reading reading = Reading::Program) : m_reading(reading) {}

  struct Result {
    std::size_t consumed;  // bytes taken, up to and including the end of the first message that ended
    bool ended;            // a message ended within them
    bool owes;             // it held a query header
    bool doubtful;         // the instrument may read it otherwise (a line feed in a string, ...)
  };
  // Follows the next bytes sent; `end` says the last of them carries END (END
  // with no bytes ends a message begun). Stops after the first message that
  // ends (the rest is the next message).
  Result Scan(const uint8_t* data, std::size_t n, bool end);
  // The same over all the bytes: how many program messages ended within them that owe a response.
  uint32_t Feed(const uint8_t* data, std::size_t n, bool end);
  // Part of a program message was sent and it has not ended.
  bool InMessage() const { return m_begun; }
  // The program message in progress holds a query header so far.
  bool Asks() const { return m_query || (m_unit == Unit::Header && m_lastWasQuestion); }
  // The message in progress may be read otherwise than its structure says,
  // if it ended now: a line feed inside a string or indefinite block so far,
  // or a string or definite block open.
  bool Doubtful() const {
    return m_lineFeedInside || (m_unit == Unit::Parameters && (m_element.InString() || m_element.InDefiniteBlock()));
  }
  void Reset() { *this = ProgramMessageScanner{m_reading}; }

 private:
  enum class Unit : uint8_t {
    Start,       // before a header: message start or after ';'
    Header,      // in a header
    Parameters,  // after the header
  };
  void CloseHeader();
  Result EndMessage(std::size_t consumed);

  Reading m_reading;
  Unit m_unit = Unit::Start;
  DataElementScanner m_element;
  bool m_begun = false;
  bool m_query = false;
  bool m_lastWasQuestion = false;
  bool m_lineFeedInside = false;  // a line feed went out inside a string or an indefinite block
};

// The program messages a transport sends, write after write, and what they
// owe. A message takes the origin of the write that begins it: the driver's
// own messages are read as their structure says, direct ones line by line
// too (see the top of this file).
class OutgoingMessages {
 public:
  enum class Origin : uint8_t {
    Driver,  // the driver's own: members, Initialize's queries, the status poll, Reset, ...
    Direct,  // bytes a user sends through direct I/O
  };
  // Follows the next bytes of a write of this origin; the responses owed by
  // the messages that end within them.
  uint32_t Feed(const uint8_t* data, std::size_t n, bool end, Origin origin);
  bool InMessage() const { return m_structure.InMessage(); }
  // The message in progress holds a query header so far, by either reading.
  bool Asks() const { return m_structure.Asks() || (m_direct && (m_lineOwes > 0 || m_lines.Asks())); }
  // A message begun by a direct write has not ended.
  bool DirectMessageOpen() const { return m_direct && m_structure.InMessage(); }
  // The driver begins a message of its own while a direct message is open:
  // that message ends here. Returns what it owes: a query header so far owes
  // one, and by the line reading, when doubtful, each query line (the one
  // under way too).
  uint32_t EndDirectMessage();

 private:
  ProgramMessageScanner m_structure;
  ProgramMessageScanner m_lines{Reading::Lines};
  uint32_t m_lineOwes = 0;  // query lines ended within the message in progress (direct only)
  bool m_direct = false;    // the message in progress began with a direct write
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
  DataElementScanner m_element;
  bool m_begun = false;
};

// The replies a transport's peer owes, shared by the transports. Every byte
// sent goes through BeforeWrite/Plan/Sent; every byte received and delivered
// to a reader or dropped goes through Follow or FollowDriverRead.
//
// A reply the driver's own reader read up to its terminator (or END) is
// settled there, whatever the response scanner thought ("#19,1.0" or a lone
// '"' in an identity string), unless the driver reads on: it is settled
// before the next write or any other read. Direct reads are followed byte by
// byte: a block read in part stays owed until its last byte.
class ReplyLedger {
 public:
  using Origin = OutgoingMessages::Origin;

  // A write, followed before it is sent; Sent commits it once its bytes left.
  struct Outgoing {
    OutgoingMessages after;
    uint32_t owes = 0;  // program messages it ends that owe a response
    bool asks = false;  // it ends or continues a message that holds a query
    Origin origin = Origin::Driver;
    // Follows more bytes of the same write (a terminator the line appends).
    void Feed(const uint8_t* data, std::size_t n, bool end);
  };
  // Before every write: the reply the driver read to its end is settled; a
  // message of the driver's own ends a direct message left open, whose
  // responses are owed from now (whether or not the write then goes out).
  void BeforeWrite(Origin origin);
  Outgoing Plan(const uint8_t* data, std::size_t n, bool end, Origin origin = Origin::Driver) const;
  void Sent(const Outgoing& write);
  // The last write left a program message unfinished: the next continues it.
  bool MessageBegun() const { return m_program.InMessage(); }

  // Follows bytes received and dropped, or delivered to a direct reader;
  // each response that ends pays one owed.
  void Follow(const uint8_t* data, std::size_t n, uint8_t term);
  // Follows bytes delivered to the driver's own reader; `atEnd`: its read
  // stopped at the reply's terminator (or END) with them.
  void FollowDriverRead(const uint8_t* data, std::size_t n, uint8_t term, bool atEnd);
  // A read delivered its bytes; `rest`: bytes received stay buffered behind them.
  void Delivered(bool rest) { m_endedClean = !rest && m_owed == 0 && !m_response.InProgress(); }
  // The transport saw END (a line's last bit): the response in progress ends.
  void EndResponse();
  // Responses owed: whole, or the rest of the one in progress.
  uint32_t Owed() const { return m_owed; }
  // A response is partly received (owed, or sent by the peer on its own).
  bool InResponse() const { return m_response.InProgress(); }
  // Nothing received can be stray, so the look for it before a query can be
  // skipped: the last read ended at a response's end and left nothing behind,
  // and no message without a query, no direct write, no reconnect and no
  // device clear came since the last look.
  bool Quiet() const { return m_endedClean && !m_lookDue; }
  // Everything received was dropped (the look) and nothing is owed.
  void Looked() { m_lookDue = false; }
  // All input waiting was dropped and nothing is owed: a response in
  // progress was none (the peer sent it on its own); forget where it stood.
  void Unowed() {
    if (m_owed == 0) m_response.Reset();
  }
  // Nothing owed, nothing in progress (a reconnect, a device clear).
  void Forget() { *this = ReplyLedger{}; }
  // Input was dropped without the debt going (a raw socket's clear): what
  // comes next may be stray.
  void Disturbed() { m_lookDue = true; }

 private:
  void Settle();

  OutgoingMessages m_program;
  ResponseScanner m_response;
  uint32_t m_owed = 0;
  bool m_settle = false;      // the driver's last read stopped at its reply's end
  bool m_endedClean = false;  // the last read ended at a response's end, nothing left behind
  bool m_lookDue = true;      // a command, a direct write, a reconnect or a clear since the last look
};

}  // namespace ortolm::visa
