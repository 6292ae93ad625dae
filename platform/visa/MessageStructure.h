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
// What ends a message depends on the wire (Wire): END travels with a write
// over VXI-11 and on a serial line whose END-out marks the last byte or sends
// a break. Over a raw socket, and on a serial line without END-out (or with a
// termination character for END-out), nothing but the bytes reaches the
// instrument: there only a line feed ends a program message, an indefinite
// block's too, and a write without one leaves its message open.
//
// Most instruments end a program message at every line feed, in a string or
// an indefinite block too. The driver's own messages never hold such a line
// feed and are read as their structure says. A message sent by direct I/O is
// also read line by line (each line holding a query header owes a response),
// and where the two readings may differ it owes the larger count of the two:
// a line feed inside a string, a line feed inside an indefinite block before
// its END, a string or definite block still open where the message ends (at
// END, or because the driver begins a message of its own). Once such a line
// feed has gone out, the query lines ended so far are owed at once: an
// instrument that reads line by line answers them before the message ends,
// and a reply the program reads then pays its own debt, never owed again when
// the message ends. A definite block whose bytes all go out in the write of
// its header is trusted: its bytes may hold anything, the line reading steps
// over it too. Owing too much costs one wait; owing too little hands one
// question's answer to another.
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
// The response to a program message holding "*IDN?" is arbitrary ASCII
// response data: it ends at its terminator whatever it holds ("ACME,\"PSU,1.0"
// or "ACME,PSU,#19,1.0"), so "*IDN?" is the last query of a message an
// instrument holding to IEEE 488.2 strictly answers: one after it gets error
// -440 and nothing more of that message is answered. The ledger knows which
// owed responses answer "*IDN?": each of them may be the identification
// alone, wherever "*IDN?" stands in its message (a strict instrument answers
// nothing after it; an instrument answers nothing for a query it does not
// know, such as one before it).
//
// ReplyLedger puts the two together for a transport: the responses owed by
// what was sent, and where the one being read (or dropped) stands.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ortolm::visa {

// Where a response of this instrument family ends: its line feed. The
// session's termination character only says where a read stops; a read
// stopped at another character leaves the rest of the response owed.
inline constexpr uint8_t kResponseTerminator = '\n';

// How a scanner reads the bytes it is given.
enum class Reading : uint8_t {
  Program,   // a program message, as its structure says
  Lines,     // a program message, as an instrument that ends it at every line feed reads it
  Response,  // a response message
};

// What ends a program message on the wire (see the top of this file).
enum class Wire : uint8_t {
  LineFeedOrEnd,  // a line feed, or END with a write's last byte (an indefinite block's only END)
  LineFeedOnly,   // a line feed alone: no END reaches the instrument
};

// What one owed response answers, by the queries of its message.
struct Asked {
  // A query header is "*IDN?": the response is arbitrary ASCII (it ends at
  // its terminator) and may be the identification alone.
  bool identity = false;
};

// Responses owed, in the order they are owed. Bit i of the mask describes
// the i-th (the first 64 are described).
struct Owing {
  uint32_t count = 0;
  uint64_t identity = 0;  // Asked::identity
  // How many of them answer "*IDN?", those beyond the mask too.
  uint32_t identityCount = 0;

  void Add(const Asked& asked) {
    if (count < 64) identity |= uint64_t{asked.identity} << count;
    identityCount += asked.identity;
    ++count;
  }
  void Add(const Owing& more) {
    if (more.count == 0) return;
    if (count < 64) identity |= more.identity << count;
    identityCount += more.identityCount;
    count += more.count;
  }
  // All but the first `skip` (those beyond the mask still count as they
  // did: owing more answers that may be the identification only makes the
  // search for the session's place ask longer).
  Owing After(uint32_t skip) const {
    if (skip >= count) return {};
    Owing rest = *this;
    rest.count = count - skip;
    rest.identity = skip >= 64 ? 0 : identity >> skip;
    const uint64_t skipped = skip >= 64 ? identity : identity & ((uint64_t{1} << skip) - 1);
    rest.identityCount = identityCount - static_cast<uint32_t>(std::popcount(skipped));
    return rest;
  }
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
  explicit ProgramMessageScanner(Reading reading = Reading::Program, Wire wire = Wire::LineFeedOrEnd)
      : m_reading(reading), m_wire(wire) {}

  struct Result {
    std::size_t consumed;  // bytes taken, up to and including the end of the first message that ended
    bool ended;            // a message ended within them
    bool owes;             // it held a query header
    bool doubtful;         // the instrument may read it otherwise (a line feed in a string, ...)
    Asked asked;           // what its response answers (when it owes one)
  };
  // Follows the next bytes sent; `end` says the last of them carries END (END
  // with no bytes ends a message begun). Stops after the first message that
  // ends (the rest is the next message).
  Result Scan(const uint8_t* data, std::size_t n, bool end);
  // The same over all the bytes: the responses owed by the program messages that ended within them.
  Owing Feed(const uint8_t* data, std::size_t n, bool end);
  // Part of a program message was sent and it has not ended.
  bool InMessage() const { return m_begun; }
  // The program message in progress holds a query header so far.
  bool Asks() const { return m_query || (m_unit == Unit::Header && m_lastWasQuestion); }
  // What its response would answer if it ended now.
  Asked AskedSoFar() const {
    ProgramMessageScanner closed = *this;
    closed.CloseHeader();
    return closed.AskedNow();
  }
  // A line feed went out inside a string or an indefinite block of the message in progress.
  bool LineFeedInside() const { return m_lineFeedInside; }
  // The message in progress may be read otherwise than its structure says,
  // if it ended now: a line feed inside a string or indefinite block so far,
  // or a string or definite block open.
  bool Doubtful() const {
    return m_lineFeedInside || (m_unit == Unit::Parameters && (m_element.InString() || m_element.InDefiniteBlock()));
  }
  void Reset() { *this = ProgramMessageScanner{m_reading, m_wire}; }
  void SetWire(Wire wire) { m_wire = wire; }

 private:
  enum class Unit : uint8_t {
    Start,       // before a header: message start or after ';'
    Header,      // in a header
    Parameters,  // after the header
  };
  static constexpr uint8_t kIdentityLength = 5;  // "*IDN?"
  Asked AskedNow() const { return {m_identity}; }
  // Takes the header's bytes from data[i] (none of them white space, ';' or
  // a line feed) up to the first that is; returns where that one stands.
  std::size_t HeaderRun(const uint8_t* data, std::size_t n, std::size_t i);
  void CloseHeader();
  Result EndMessage(std::size_t consumed);

  Reading m_reading;
  Wire m_wire;
  Unit m_unit = Unit::Start;
  DataElementScanner m_element;
  bool m_begun = false;
  bool m_query = false;
  bool m_identity = false;  // a query header closed so far is "*IDN?"
  bool m_lastWasQuestion = false;
  bool m_lineFeedInside = false;  // a line feed went out inside a string or an indefinite block
  uint8_t m_identityChars = 0;    // how much of the header so far is "*IDN?" (more than its length: none)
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
  explicit OutgoingMessages(Wire wire = Wire::LineFeedOrEnd)
      : m_structure(Reading::Program, wire), m_lines(Reading::Lines, wire) {}
  // Follows the next bytes of a write of this origin; the responses owed by
  // the messages that end within them (and, for a direct message read
  // otherwise, by its query lines so far: see the top of this file).
  Owing Feed(const uint8_t* data, std::size_t n, bool end, Origin origin);
  bool InMessage() const { return m_structure.InMessage(); }
  // The message in progress holds a query header so far, by either reading.
  bool Asks() const { return m_structure.Asks() || (m_direct && (m_lineOwing.count > 0 || m_lines.Asks())); }
  // A message begun by a direct write has not ended.
  bool DirectMessageOpen() const { return m_direct && m_structure.InMessage(); }
  // ... and its last byte sent is no line feed: the instrument holds part of a line.
  bool DirectLineOpen() const { return DirectMessageOpen() && !m_lineFeedLast; }
  // The driver begins a message of its own while a direct message is open:
  // that message ends here. Returns what it owes beyond what it owed
  // already: a query header so far owes one, and by the line reading, when
  // doubtful, each query line (the one under way too).
  Owing EndDirectMessage();
  void SetWire(Wire wire) {
    m_structure.SetWire(wire);
    m_lines.SetWire(wire);
  }

 private:
  // What the direct message in progress owes when it ends, beyond what it owed early.
  Owing DirectDebt(const ProgramMessageScanner::Result& message) const;
  // The query lines ended so far that are not owed yet, now owed.
  Owing OweLines();
  void EndMessage();

  ProgramMessageScanner m_structure;
  ProgramMessageScanner m_lines;
  Owing m_lineOwing;         // query lines ended within the message in progress (direct only)
  uint32_t m_owedEarly = 0;  // of them, owed before the message ended
  bool m_direct = false;     // the message in progress began with a direct write
  bool m_lineFeedLast = false;  // the last byte sent was a line feed
};

class ResponseScanner {
 public:
  struct Result {
    std::size_t consumed;  // bytes that belong to the response, its terminator included
    bool ended;            // the response ended within them
  };
  // Follows the next bytes received; `term` is the response terminator;
  // `identity`: the response answers "*IDN?" (it ends at its terminator,
  // whatever it holds). Stops after the response's terminator (the rest is
  // another response).
  Result Scan(const uint8_t* data, std::size_t n, uint8_t term, bool identity = false);
  // Bytes of a response were scanned and it has not ended.
  bool InProgress() const { return m_begun; }
  // The response in progress holds a terminator inside a string or block.
  bool HeldTerminator() const { return m_heldTerminator; }
  void Reset() { *this = ResponseScanner{}; }

 private:
  DataElementScanner m_element;
  bool m_begun = false;
  bool m_heldTerminator = false;
};

// The replies a transport's peer owes, shared by the transports. Every byte
// sent goes through BeforeWrite/Plan/Sent; every byte received and delivered
// to a reader or dropped goes through Follow or FollowDriverRead.
//
// A reply the driver's own reader read up to its terminator (or END) is
// settled there, whatever the response scanner thought ("#19,1.0" or a lone
// '"' in a reply), unless the driver reads on: it is settled before the next
// write or any other read. Direct reads are followed byte by byte: a block
// read in part stays owed until its last byte.
class ReplyLedger {
 public:
  using Origin = OutgoingMessages::Origin;

  explicit ReplyLedger(Wire wire = Wire::LineFeedOrEnd) : m_program(wire), m_wire(wire) {}

  // A write, followed before it is sent; Sent commits it once its bytes left.
  struct Outgoing {
    OutgoingMessages after;
    Owing owes;         // responses owed by the messages it ends (or by their query lines)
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
  // ... and it was begun by a direct write (see OutgoingMessages): the
  // transport ends it on the wire before a message of the driver's own.
  bool DirectMessageOpen() const { return m_program.DirectMessageOpen(); }
  bool DirectLineOpen() const { return m_program.DirectLineOpen(); }
  // A serial line's END-out changed what reaches the instrument.
  void SetWire(Wire wire) {
    m_wire = wire;
    m_program.SetWire(wire);
  }

  // Follows bytes received and dropped, or delivered to a direct reader;
  // each response that ends pays one owed.
  void Follow(const uint8_t* data, std::size_t n, uint8_t term);
  // Follows bytes delivered to the driver's own reader; `atEnd`: its read
  // stopped at the reply's terminator (or END) with them.
  void FollowDriverRead(const uint8_t* data, std::size_t n, uint8_t term, bool atEnd);
  // The transport saw END (a line's last bit): the response in progress ends.
  void EndResponse();
  // Responses owed: whole, or the rest of the one in progress.
  uint32_t Owed() const { return m_owed; }
  // A response is partly received (owed, or sent by the peer on its own).
  bool InResponse() const { return m_response.InProgress(); }
  // The next response owed answers a message holding "*IDN?".
  bool IdentityNext() const { return NextMarked(kIdentityMark); }
  // The next response owed was asked for by a message of the driver's own:
  // a direct read never takes it (the driver gave up on it).
  bool DriverNext() const { return NextMarked(kDriverMark); }
  // How many responses owed answer "*IDN?": each may be the identification alone.
  uint32_t IdentityOwed() const;
  // Every response owed now was waited for until a timeout: a later wait
  // need not wait for them again (they are still owed, and dropped whenever
  // they come).
  void GiveUp() { m_givenUp = m_paid + m_owed; }
  // A response is owed that no wait has given up on.
  bool OwesUnwaited() const { return m_owed > 0 && m_paid + m_owed > m_givenUp; }
  // At the end of the wait for owed responses: the one in progress, which
  // the response syntax keeps open past a terminator inside a string or
  // block (a direct read of a reply with a lone '"'), ends at that
  // terminator; what came after it was dropped as bytes nobody asked for.
  // False when there is no such response.
  bool SettleAtHeldTerminator();
  // All input waiting was dropped and nothing is owed: a response in
  // progress was none (the peer sent it on its own); forget where it stood.
  void Unowed() {
    if (m_owed == 0) m_response.Reset();
  }
  // The last `count` responses owed will not come: the messages that owed
  // them never reached the peer (output discarded before it left).
  void Withdraw(uint32_t count);
  // No response owed or in progress, but what was sent stays as it is: a
  // program message left open is still open (a serial line's Clear, which
  // lets everything written reach the instrument).
  void ForgetReplies();
  // Nothing owed, nothing in progress, no message open (a reconnect, a device clear).
  void Forget() { *this = ReplyLedger{m_wire}; }

 private:
  // What an owed response is, beyond being owed.
  static constexpr uint8_t kIdentityMark = 1;  // Asked::identity
  static constexpr uint8_t kDriverMark = 2;    // a message of the driver's own asked for it
  struct Mark {
    uint64_t number;  // which response (m_paid is the next one owed)
    uint8_t kinds;
  };

  void Settle();
  void Owe(const Owing& owing, bool driver);
  // The response in progress ended: one owed is paid.
  void Pay();
  bool NextMarked(uint8_t kind) const { return m_owed > 0 && NextDescribed() && (m_marks.front().kinds & kind); }
  // The next response owed carries a mark (one beyond a direct write's 64th carries none).
  bool NextDescribed() const { return !m_marks.empty() && m_marks.front().number == m_paid; }

  OutgoingMessages m_program;
  ResponseScanner m_response;
  Wire m_wire;
  uint32_t m_owed = 0;
  uint64_t m_paid = 0;        // responses paid so far: the number of the next one owed
  uint64_t m_givenUp = 0;     // responses before this number were waited for until a timeout
  std::vector<Mark> m_marks;  // the owed responses that carry a mark, ascending
  // Owed responses beyond a direct write's 64th, which carry no mark: how
  // many answer "*IDN?", and the numbers they lie within.
  uint32_t m_unmarkedIdentity = 0;
  uint64_t m_unmarkedFrom = 0;
  uint64_t m_unmarkedTo = 0;
  bool m_settle = false;      // the driver's last read stopped at its reply's end
};

}  // namespace ortolm::visa
