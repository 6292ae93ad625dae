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
// the session finds its place again. It ends any part of a line the
// instrument holds (a lone terminator: an empty message when it holds none;
// a piece the program left runs as written) and asks a question whose
// answer no reply owed can equal or end with: the identification asked
// twice in one message ("*IDN?;*IDN?", answered "I;I"), with one "*IDN?"
// more than the most that a message owed ends with. Everything received up
// to and including the line that is that answer, or ends with it (an
// instrument that drops a reply it was sending answers right after the
// piece), is dropped: an instrument answers in order, so nothing owed
// before the answer can follow it, and nothing is counted. The answer is
// the identification the driver took at Initialize (KnowIdentification),
// or without one the line's last field when it is shaped like one.
//
// Clear succeeds once the answer is in; when it does not come within the
// timeout, Clear fails with a timeout that says so and the session goes on
// looking: until the answer is in, no message leaves. Every read, and every
// write (a command as much as a query), first drops what arrives up to that
// line within its own timeout, and fails ("not sent") while it has not
// come; another Clear asks again. An answer of an earlier Clear that comes
// after the place was found is dropped wherever the reply owed is to any
// message but the question itself, one that asks only for the
// identification as many times (the next search, while one may still come,
// asks one "*IDN?" more); once a reply owed begins that is no such answer,
// none comes any more (the instrument answers in order). So is the
// identification, where the driver took one shaped like one and no answer
// to "*IDN?" is owed. So Clear's worst case is three timeouts: the output
// queue, the replies owed, the answer to its question.
//
// Close ends a piece of a line the program left (it runs as written, as the
// next call would have run it) and reads out the replies owed, within the
// timeout, but waits for none that a read or a wait has already waited out
// (a failed Initialize costs one timeout): what comes later meets the next
// session, whose first message begins by ending any part of a line the
// instrument holds (a program killed in the middle of a line leaves one)
// and whose identification is taken only from a line that is one
// identification twice, the answer to "*IDN?;*IDN?" (Identification.h).
// That line may be an earlier session's answer to the same question: the
// session's own answer is then dropped like an earlier Clear's
// (KnowIdentification).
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
  void KnowIdentification(std::string_view identification, uint32_t asked) override;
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
  CSerialTransport(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ViStatus Apply(const Line& line, std::string& error);
  ViStatus Send(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written, std::string& error,
                ReplyLedger::Origin origin);
  ViStatus ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                   uint32_t& got, std::string& error, Reader reader) override;
  ViStatus ReadWithin(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                      TransportLazyDeadline& deadline, uint32_t& got, std::string& error, Reader reader);
  // Reads what the line has into the buffer, waiting at most until the
  // deadline: VI_SUCCESS once bytes were buffered or the session found its
  // place (bytes before that are dropped: Intake).
  ViStatus Fill(TransportLazyDeadline& deadline, std::string& error);
  // Takes bytes received from the line: while the session looks for its
  // place, those up to the answer it looks for are dropped; the rest are
  // buffered. False when nothing was buffered and the place not yet found.
  bool Intake(const uint8_t* data, std::size_t n);
  // The bytes of `data` that come before the place the session looks for
  // (all of them while it has not come).
  std::size_t DropUpToPlace(const uint8_t* data, std::size_t n);
  // Whether a line (the tail kept of it, without its terminator) is the
  // answer to the question that finds the place, or ends with it (without
  // the identification taken, the answer found is kept as placeAnswer_).
  bool IsPlaceLine(std::string_view line);
  // Whether the buffered bytes begin with a line that answers nothing, at a
  // response's start: the identification (shaped like one) where no answer
  // to "*IDN?" is owed, or an earlier answer to the question that found the
  // place where the response owed does not answer the same question. Its
  // length, or `incomplete` when what is buffered may still turn out to be
  // one.
  struct LineMatch {
    std::size_t length = 0;
    bool incomplete = false;
    bool lateAnswer = false;  // ... it is an earlier answer to the question that found the place
    bool lateAnswersOver = false;  // none: a response owed begins there that is no earlier answer
  };
  LineMatch UnaskedLine() const;
  // Whether the buffered bytes begin with the line `text` (its terminator a
  // line feed, or a carriage return and a line feed).
  LineMatch BufferedLineIs(std::string_view text) const;
  // Lines that answer nothing may arrive, and can be told from answers: the
  // driver took an identification shaped like one (a plainer one, "1",
  // could be any answer), or an earlier Clear's answer may still come.
  bool UnaskedLinePossible() const { return identificationShaped_ || lateAnswers_ > 0; }
  // Before a read delivers anything: drops a line that answers nothing, or
  // for a direct read a line of a reply owed to the driver's own message.
  enum class Ahead : uint8_t { Nothing, Dropped, NeedMore };
  Ahead DropAhead(Reader reader);
  // The line that answers nothing at the buffer's start, dropped.
  Ahead DropUnaskedLine();
  // Follows the buffer's first line (all of it when it has not ended) as dropped input.
  void DropLine();
  // Follows what is buffered as dropped input (a line that answers nothing
  // pays nothing; a piece that may be one is kept for the next look).
  void DropBuffered();
  // Where the line that begins the buffer ends (after its line feed, or its
  // END by the last bit); 0 when it has not ended yet.
  std::size_t LineEnd(const uint8_t* data, std::size_t n) const;
  // Finding the place again (see the top of this file): asks the question
  // after ending any part of a line, and waits at most the timeout for the
  // answer.
  ViStatus FindPlace(int32_t timeoutMs, std::string& error);
  // Drops input until the session has found its place, or the deadline.
  ViStatus AwaitPlace(TransportLazyDeadline& deadline, std::string& error);
  // The question that finds the place, without its terminator.
  std::string PlaceQuestion() const;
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
  ViStatus DropOwed(TransportLazyDeadline& deadline, std::string& error);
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
  ViStatus WriteAll(const uint8_t* data, uint32_t count, TransportLazyDeadline& deadline, uint32_t& written, int& err);
  // Puts bytes on the line with END where END-out puts it (the last bit, a
  // termination character, a break); `written` counts the bytes that left.
  ViStatus Transmit(const uint8_t* data, uint32_t count, bool end, TransportLazyDeadline& deadline, uint32_t& written,
                    int& err);
  ViStatus Lost(const std::string& what, std::string& error);
  ViStatus Broken(std::string& error) const;
  bool EndsMessage(uint8_t byte, bool termCharEnabled, uint8_t termChar) const;
  std::size_t Buffered() const { return rx_.size() - rxBegin_; }

  int fd_ = -1;
  std::string path_;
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
  // Finding the place again after a reply given up on.
  std::string identification_;  // the identification the driver took (empty: none)
  bool identificationShaped_ = false;  // ... has the shape of one
  bool seeking_ = false;        // input is dropped up to the answer to the question asked
  uint32_t placeIdentities_ = 0;  // how many "*IDN?" the question holds
  uint32_t asked_ = 0;          // how often this search asked it (each may be answered)
  std::string placeAnswer_;     // its answer (found with the place, when the identification is not known)
  std::string seekLine_;        // the end of the line under way while seeking (bounded)
  // After the place was found (or the identification taken from the answer
  // to "*IDN?;*IDN?"): answers to the same question that may still come (the
  // question and its answer stay until the next search); none once a
  // response owed begins that is no such answer.
  uint32_t lateAnswers_ = 0;
};

}  // namespace ortolm::visa
