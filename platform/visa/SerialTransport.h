// The ASRL transport: a serial port (or a pseudo-terminal) through termios in
// raw mode.
//
// Opening: the resource names a device under /dev; only a character device
// of the tty class is opened (O_NOCTTY, never created or truncated), checked
// again after the open (fstat, tcgetattr), and held exclusively (an flock on
// the device, which also binds root, and TIOCEXCL). The line starts at
// 9600 baud, 8 data bits, no parity, one stop bit, no flow control. What
// waits on the line to be read at the open is dropped (no one in this
// session asked for it); what an earlier session wrote and is still on its
// way to the instrument goes on, since that session was told it was sent.
//
// The VISA serial attributes set the line (baud, data bits, parity, stop
// bits, flow control) and what END means on it: END-in "termination
// character" ends every read at the termination character (the session's
// own termination switch aside), "last bit" ends it at a byte whose highest
// data bit is set; END-out appends the termination character, sets the last
// bit or sends a break after a write that asks for END.
//
// Keeping in step with the instrument, by the message structure
// (MessageStructure.h): every byte sent is followed to count the responses
// owed, every byte delivered or dropped to pay them. A read waits with poll()
// at most the timeout and at most `count` bytes, so a line that never sends a
// terminator costs a timeout, never a hang. Before a new program message,
// every owed response is awaited (at most the write's timeout in all) and
// dropped; before every query, whatever else waits is dropped too (an
// instrument may send a line unasked). A line cannot be opened again: when an
// owed response does not end in that time the write fails and sends nothing,
// the response stays owed and is dropped whenever it comes, so a late reply
// is never handed to a later call; Clear finds the session's place (below).
// A reply the response syntax keeps open past a termination
// character (a lone '"' read directly) is settled there when the wait is
// over, and the write goes out.
//
// A serial line has no device clear and no new connection to fence a late
// reply off. So Clear takes nothing back that a write reported sent: it lets
// the output queue leave the port (watched with TIOCOUTQ, at most the
// timeout: a port held by flow control or an instrument that stopped reading
// never empties it), then reads out the replies still owed (at most the
// timeout again; none when every one of them was waited out before). What is
// still queued when its wait ends is discarded, and the replies owed by
// writes wholly within it are not waited for (OwingWrites); then the
// instrument may hold any part of a message, and Clear forgets the messages
// sent as well. Otherwise a message left open stays open (a direct write
// without its line feed) and is ended before the driver's next message, as
// without Clear.
//
// A reply that has not ended when Clear gives up on it is not forgotten:
// the session finds its place again (PlaceSearch.h: a component that holds
// every rule of what the session sends and keeps, run here on the port).
// The transport only moves bytes and keeps time: it gives the component
// every byte the port delivers, tells it when a call begins and how long it
// may wait, sends each message it asks for as a message of its own (its
// lone terminator, its question, its set-back), and tells it from which
// byte on the port discarded output. Everything up to the end of the line
// that answers the question with the session's own values is dropped, and
// the register the question wrote is set back at once ("*ESE <n>", a
// message of its own) to what it held before this driver's questions.
// Initialize finds its place first of all (FindPlace), before any other
// message, the same way, and then sends the component's message after the
// place ("*ESE?;*ESE <n>;*IDN?") into the quiet line as the driver's own
// message, and hands it the line that answers: the value only this session
// wrote, at its front, shows that what follows is the instrument's
// identification and not a line sent unasked. After the place, a line that
// no reply owes (the instrument's own, or an answer late beyond what was
// waited for) puts the place in doubt: the search begins again, and the
// call that met the line fails, saying what came, without sending its
// message.
//
// Clear succeeds once the place is found; when it is not within the
// timeout, Clear fails with a timeout that says so and the session goes on
// looking: until the place is found, no message leaves. Every read, and
// every write (a command as much as a query), first drops what arrives up
// to it within its own timeout, and fails ("not sent") while it has not
// come. A new question goes out only where the last one's answer can no
// longer come (PlaceSearch.h): Clear's discarded output may have held it.
// So Clear's worst case is three timeouts: the output queue, the replies
// owed, and the answer.
//
// Close ends a piece of a line the program left (it runs as written, as the
// next call would have run it) and reads out the replies owed, within the
// timeout, but waits for none that a read or a wait has already waited out
// (a failed Initialize costs one timeout) and asks nothing: what comes later
// meets the next session, which finds its place first.
//
// While a write waits for the port to take its bytes, what arrives is read
// (and kept, or dropped while the place is looked for): an instrument that
// stops reading until its own output is read never holds a write up. Past a
// bound, what arrives is dropped when no reply is owed, and kept up to a
// larger one while replies are owed.
//
// A direct read never takes a reply owed to the driver's own message (the
// driver gave up on it): it waits for that reply and drops it first, within
// its timeout.
//
// Without END-out, or with a termination character for it, no END reaches
// the instrument: only a line feed ends a program message. A direct write
// that left part of a line (its last byte no line feed) is ended with its
// terminator (END-out's, or a line feed) before the driver's own message,
// so the instrument never receives the two as one line. A hang-up (the far end closed: POLLHUP, EIO, or a read of
// nothing where poll() promised bytes) loses the connection at once, as does
// a write that fails after part of a message left: every later call fails
// until the session is closed.
#pragma once

#include <termios.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visa/MessageStructure.h"
#include "platform/visa/PlaceSearch.h"
#include "platform/visa/Transport.h"

namespace ortolm::visa {

// The latest writes that owe replies, by where each began in the stream of
// bytes sent: when output still queued is discarded, the replies owed by the
// writes wholly within the discarded tail will not come. A write only partly
// discarded keeps what it owes, and so do writes too old to be remembered
// (owing too much costs one wait; too little hands one question's answer to
// another).
class OwingWrites {
 public:
  // A write that began at `start` owes `owes` replies (only those that owe some).
  void Wrote(uint64_t start, uint32_t owes) {
    m_entries[m_next] = {start, owes};
    m_next = (m_next + 1) % kKept;
    m_size = std::min(m_size + 1, kKept);
  }
  // The replies owed by the writes that began at `from` or later.
  uint32_t OwedFrom(uint64_t from) const;
  void Forget() { m_size = 0; }

 private:
  static constexpr std::size_t kKept = 16;
  struct Entry {
    uint64_t start;
    uint32_t owes;
  };
  std::array<Entry, kKept> m_entries{};
  std::size_t m_next = 0;
  std::size_t m_size = 0;
};

class CSerialTransport final : public CReaderAwareTransport {
 public:
  ~CSerialTransport() override;

  // The transport row's connect: opens resource.devicePath.
  static ViStatus Connect(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                          std::string& error);
  static ViStatus Open(const std::string& path, std::shared_ptr<ITransport>& out, std::string& error);

  ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                 std::string& error) override {
    return Send(data, count, end, timeoutMs, written, error, ReplyLedger::Origin::Direct);
  }
  ViStatus WriteDriverMessage(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                              std::string& error) override {
    return Send(data, count, end, timeoutMs, written, error, ReplyLedger::Origin::Driver);
  }
  ViStatus Clear(int32_t timeoutMs, std::string& error) override;
  void ReadOutOwed(int32_t timeoutMs) override;
  ViStatus FindPlace(int32_t timeoutMs, std::string& identification, std::string& error) override;
  void Close() override;
  ViStatus SetAttribute(int32_t attribute, uint32_t value, std::string& error) override;
  ViStatus GetAttribute(int32_t attribute, uint32_t& value) override;

  struct Line {
    uint32_t baud = 9600;
    uint32_t dataBits = 8;
    uint32_t parity = 0;     // VI_ASRL_PAR_*
    uint32_t stopBits = 10;  // VI_ASRL_STOP_*
    uint32_t flow = 0;       // VI_ASRL_FLOW_*
  };
  // The termios of a line in raw mode (VI_ERROR_NSUP_ATTR_STATE with a
  // description for a setting termios cannot express). Applying it checks
  // that the port holds it afterwards.
  static ViStatus LineTermios(const Line& line, termios& tio, std::string& error);

 private:
  CSerialTransport(int fd, std::string path, bool pseudoTerminal)
      : fd_(fd), path_(std::move(path)), pseudoTerminal_(pseudoTerminal) {}
  ViStatus Apply(const Line& line, std::string& error);
  ViStatus Send(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written, std::string& error,
                ReplyLedger::Origin origin);
  ViStatus ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                   uint32_t& got, std::string& error, Reader reader) override;
  ViStatus ReadWithin(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                      TransportLazyDeadline& deadline, uint32_t& got, std::string& error, Reader reader);
  // Reads what the line has into the buffer, waiting at most until the
  // deadline: VI_SUCCESS once bytes were buffered (while the session looks
  // for its place, those before it are dropped: Intake).
  ViStatus Fill(TransportLazyDeadline& deadline, std::string& error);
  // Takes bytes received from the line: the search is given every one;
  // those before the place are dropped, the rest buffered.
  void Intake(const uint8_t* data, std::size_t n);
  // Reads what the port holds now, without waiting (Intake); `promised`:
  // poll() reported input, so that reading nothing is a hang-up.
  ViStatus ReadAvailable(bool promised, std::string& error);
  // Begins looking for the place (PlaceSearch.h), to do `goal` once it is
  // found; what is buffered came before.
  void StartSearch(CPlaceSearch::Goal goal);
  // Before a read delivers anything: for a direct read, drops a line of a
  // reply owed to the driver's own message.
  enum class Ahead : uint8_t { Nothing, Dropped };
  Ahead DropAhead(Reader reader);
  // Follows the buffer's first line (all of it when it has not ended) as
  // dropped input. One that no question owes, after the place, puts the
  // place in doubt: the session looks for it again.
  void DropLine();
  // The call that met a line no question owed fails (the message was not sent).
  ViStatus Doubted(std::string& error);
  // Follows what is buffered as dropped input.
  void DropBuffered();
  // Where the line that begins the buffer ends (after its line feed, or its
  // END by the last bit); 0 when it has not ended yet.
  std::size_t LineEnd(const uint8_t* data, std::size_t n) const;
  // Clear's search: begins one (or goes on with it), and waits at most the
  // timeout for the place.
  ViStatus SeekPlace(int32_t timeoutMs, std::string& error);
  // Runs the search on the port, sending what it asks to, until the session
  // has found its place and taken it (or, for Initialize, until its
  // Identify message is due), or the search says the call's time is up (at
  // the deadline); `ask`: sends the questions the search asks for (else it
  // only takes what comes, and sends only a set-back).
  ViStatus AwaitPlace(TransportLazyDeadline& deadline, std::string& error, bool ask = true);
  // Sends the message the search asked for in a message of its own, and
  // tells it so.
  ViStatus SendSearchMessage(TransportLazyDeadline& deadline, std::string& error);
  // Sends what the search has to set the register back, and nothing more.
  ViStatus SendSetBack(TransportLazyDeadline& deadline, std::string& error);
  // A write of the search's own (`message`, which does what `which` says)
  // failed with `st` after `written` bytes: the line is lost where part of
  // it left, else the call times out saying so.
  ViStatus SearchWriteFailed(ViStatus st, uint32_t written, int err, const std::string& message,
                             const std::string& which, std::string& error);
  // Sends `text` as a message of its own, ended as END-out ends a message.
  ViStatus TransmitLine(std::string_view text, TransportLazyDeadline& deadline, uint32_t& written, int& err);
  // Why a call fails while the place has not been found; `what` waited waitMs for it (-1: not said).
  std::string PlaceNotFound(int32_t waitMs = -1, const char* what = "") const;
  // Ends the part of a line a direct write left (its terminator, as a direct write).
  ViStatus EndOpenLine(int32_t timeoutMs, std::string& error);
  // Waits for input until the deadline: 1 there is some, 0 timed out; a
  // hang-up or an error loses the connection (the status in `st`).
  int WaitInput(int64_t deadline, ViStatus& st, std::string& error);
  // Drops what is buffered and what the line holds now, following it;
  // `drained` false when the far end still sent at the deadline.
  ViStatus DropPending(TransportLazyDeadline& deadline, bool& drained, std::string& error);
  // Waits for every owed response until the deadline, dropping it and
  // whatever else arrives: VI_SUCCESS when none is owed any more and the
  // line had nothing more to drop, VI_ERROR_TMO (no description) when the
  // deadline came first, or the line is lost.
  // `ask`: while the place is looked for, the question may be sent again.
  ViStatus DropOwed(TransportLazyDeadline& deadline, std::string& error, bool ask = true);
  // Before a new message: every owed response awaited and dropped, or the
  // write refused. `asks`: the message holds a query.
  ViStatus Resync(int32_t timeoutMs, bool asks, std::string& error);
  // Clear's first part: lets the output queue leave the port within waitMs,
  // dropping the input that comes meanwhile; what is left then is
  // discarded (`discarded`), and the replies it would have asked for are no
  // longer owed.
  ViStatus LetOutputLeave(int32_t waitMs, bool& discarded, std::string& error);
  // Follows bytes received through the ledger (and END by the last bit);
  // `driver`, `atEnd`: delivered to the driver's own reader, whose read stops there at the end of a reply.
  void Follow(const uint8_t* data, std::size_t n, bool driver = false, bool atEnd = false);
  // Writes all of it within the deadline, reading what arrives meanwhile
  // (Intake); `owes`: the write asks for a reply, which is kept past the
  // bound of what no reply is owed.
  ViStatus WriteAll(const uint8_t* data, uint32_t count, bool owes, TransportLazyDeadline& deadline, uint32_t& written,
                    int& err);
  // Puts bytes on the line with END where END-out puts it (the last bit, a
  // termination character, a break); `written` counts the bytes that left.
  ViStatus Transmit(const uint8_t* data, uint32_t count, bool end, TransportLazyDeadline& deadline, uint32_t& written,
                    int& err, bool owes = false);
  ViStatus Lost(const std::string& what, std::string& error);
  ViStatus Broken(std::string& error) const;
  bool EndsMessage(uint8_t byte, bool termCharEnabled, uint8_t termChar) const;
  std::size_t Buffered() const { return rx_.size() - rxBegin_; }

  int fd_ = -1;
  std::string path_;
  bool pseudoTerminal_ = false;  // a virtual port: what is written leaves at once
  Line line_;
  uint32_t endIn_ = 2;   // VI_ASRL_END_TERMCHAR
  uint32_t endOut_ = 0;  // VI_ASRL_END_NONE
  uint8_t termChar_ = '\n';
  std::string lostReason_;
  ReplyLedger ledger_{Wire::LineFeedOnly};
  uint64_t sentBytes_ = 0;  // bytes written to the port so far
  OwingWrites owingWrites_;
  std::vector<uint8_t> rx_;
  std::size_t rxBegin_ = 0;
  // The first message ends any part of a line the instrument holds.
  bool endLineFirst_ = true;
  CPlaceSearch search_;         // finds the session's place (PlaceSearch.h)
  bool seeded_ = false;         // ... and has its values' seed
  bool questionStuck_ = false;  // the port took no part of the search's last question within its time
  // A line no question owed came after the place: the place is in doubt,
  // and the call that met it fails (saying what came: an excerpt).
  bool doubted_ = false;
  std::string doubt_;
};

}  // namespace ortolm::visa
