// The byte transport under a VISA session: one object per open resource.
// Each transport is one file (TCPIP SOCKET, ASRL serial, TCPIP INSTR over
// VXI-11) and one row of the table in Transport.cpp; unit tests replace the
// factory to put a scripted transport under the session.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/visa/ResourceString.h"
#include "platform/visa/VisaStatus.h"

namespace ortolm::visa {

// Who reads, for a transport that tells its readers apart (MessageStructure.h).
enum class Reader : uint8_t {
  Direct,      // a program's direct read: never takes a reply owed to the driver's own message
  Driver,      // the driver reading its reply: settled where the read stops at the reply's end
  DriverRest,  // the driver reading on in a reply, or dropping what arrived: followed as a direct read is
};

class ITransport {
 public:
  virtual ~ITransport() = default;

  // Sends `count` bytes as (the rest of) one message; `end` asks for END with
  // the last byte where the transport has such a signal. `written` receives
  // the bytes taken. A failure fills `error` with a description. Write and
  // Read carry direct I/O (what a user sends and reads); the driver's own
  // traffic goes through WriteDriverMessage and ReadDriverReply below.
  virtual ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                         std::string& error) = 0;

  // Reads at most `count` bytes. Completion: VI_SUCCESS (the message ended,
  // END), VI_SUCCESS_TERM_CHAR (stopped after the termination character, when
  // enabled), VI_SUCCESS_MAX_CNT (count reached and the message goes on).
  // A termination character or END on the count-th byte wins over the count.
  // On failure nothing is delivered (`got` is 0) and `error` is filled.
  // timeoutMs: -1 infinite, 0 immediate.
  virtual ViStatus Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                        uint32_t& got, std::string& error) = 0;

  // The driver's own traffic: its messages (members, Initialize's queries,
  // the status poll, Reset, ...) and its reads of their replies, as Write and
  // Read do. A transport that follows the message structure reads them apart
  // from direct I/O (MessageStructure.h): a driver's message always begins a
  // new program message, and a reply the driver read up to its terminator is
  // settled there. By default they are Write and Read.
  virtual ViStatus WriteDriverMessage(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs,
                                      uint32_t& written, std::string& error) {
    return Write(data, count, end, timeoutMs, written, error);
  }
  virtual ViStatus ReadDriverReply(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                                   int32_t timeoutMs, uint32_t& got, std::string& error) {
    return Read(buffer, count, termCharEnabled, termChar, timeoutMs, got, error);
  }
  // The driver's reads that follow a reply as direct reads do (the rest of
  // a reply it stops reading, what arrived after a failure): they may take
  // what the driver's own messages are owed. By default Read.
  virtual ViStatus ReadDriverRest(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                                  int32_t timeoutMs, uint32_t& got, std::string& error) {
    return Read(buffer, count, termCharEnabled, termChar, timeoutMs, got, error);
  }

  // The instrument's status byte. Without a serial poll (the default): "*STB?"
  // and its decimal answer (0 to 255), as the driver's own message and read.
  virtual ViStatus ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error);

  // Device clear: discards pending input in both the transport and the device.
  virtual ViStatus Clear(int32_t timeoutMs, std::string& error) = 0;

  // Before the session closes: ends a piece of a line a direct write left,
  // then reads out and drops the replies the peer still owes, waiting at
  // most timeoutMs (not for those a wait already gave up on), so that the
  // next session on the resource meets as little as can be. Only a transport
  // whose next session cannot fence a late reply off needs it (a serial
  // line: no new connection, no device clear); by default nothing.
  virtual void ReadOutOwed(int32_t /*timeoutMs*/) {}

  // Before anything else is sent on a new session: a transport whose
  // sessions cannot fence a late reply off (a serial line) finds the
  // session's place in the stream of replies, dropping what an earlier
  // session left, within timeoutMs, and gives the instrument's
  // identification found there (the "*IDN?" answer, without its
  // terminator). Others need none: VI_ERROR_NSUP_OPER.
  virtual ViStatus FindPlace(int32_t /*timeoutMs*/, std::string& /*identification*/, std::string& error) {
    error = "This session needs no search for its place";
    return VI_ERROR_NSUP_OPER;
  }

  // Releases the connection; later calls fail with VI_ERROR_CONN_LOST.
  virtual void Close() = 0;

  // VISA attributes the transport keeps itself (the line settings of a serial
  // port; the termination character it needs on writes). VI_ERROR_NSUP_ATTR
  // for an id it does not keep; an unusable value fails with
  // VI_ERROR_NSUP_ATTR_STATE and a description, and changes nothing.
  virtual ViStatus SetAttribute(int32_t /*attribute*/, uint32_t /*value*/, std::string& /*error*/) {
    return VI_ERROR_NSUP_ATTR;
  }
  virtual ViStatus GetAttribute(int32_t /*attribute*/, uint32_t& /*value*/) { return VI_ERROR_NSUP_ATTR; }

  // The device's own lock, where the resource has one (VXI-11): taken when the
  // session takes its first lock, waiting at most timeoutMs for another
  // client's lock to go; released with the session's last lock. Transports
  // without one (LocksDevice false) leave locking to the session
  // (ResourceLock.h).
  virtual bool LocksDevice() const { return false; }
  virtual ViStatus Lock(int32_t /*timeoutMs*/, std::string& /*error*/) { return VI_SUCCESS; }
  virtual ViStatus Unlock(std::string& /*error*/) { return VI_SUCCESS; }
  // Whether the device lock that Lock took is held now: a connection given
  // up or lost takes it with it.
  virtual bool DeviceLockHeld() const { return false; }
};

// A transport that tells its readers apart: a program's direct read, the
// driver's read of its reply and the driver reading on are one read that
// knows who reads.
class CReaderAwareTransport : public ITransport {
 public:
  ViStatus Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                uint32_t& got, std::string& error) final {
    return ReadFor(buffer, count, termCharEnabled, termChar, timeoutMs, got, error, Reader::Direct);
  }
  ViStatus ReadDriverReply(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                           uint32_t& got, std::string& error) final {
    return ReadFor(buffer, count, termCharEnabled, termChar, timeoutMs, got, error, Reader::Driver);
  }
  ViStatus ReadDriverRest(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                          uint32_t& got, std::string& error) final {
    return ReadFor(buffer, count, termCharEnabled, termChar, timeoutMs, got, error, Reader::DriverRest);
  }

 protected:
  virtual ViStatus ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                           uint32_t& got, std::string& error, Reader reader) = 0;
};

// Helpers the transports share.
inline constexpr int64_t kNoDeadline = INT64_MAX;
// The steady clock deadlines are on, in nanoseconds.
int64_t TransportNow();
// A steady-clock deadline timeoutMs from now (kNoDeadline for a negative timeout).
int64_t TransportDeadline(int32_t timeoutMs);
// The deadline has passed (never for kNoDeadline).
bool TransportPast(int64_t deadline);
// A deadline that reads the clock only when a wait needs it: it runs from its
// first use (what comes before is work that does not wait), or from Start.
class TransportLazyDeadline {
 public:
  explicit TransportLazyDeadline(int32_t timeoutMs) : m_timeoutMs(timeoutMs) {}
  // Starts it now: for a wait that may end at once, such as a blocking
  // receive, whose later waits count from its start.
  void Start() { (void)Get(); }
  int64_t Get();
  bool Past() { return TransportPast(Get()); }
  // What is left of it in milliseconds (the whole timeout before its first
  // use; -1 without a deadline; 0 once past): for a wait that follows.
  int32_t RemainingMs();

 private:
  static constexpr int64_t kUnset = INT64_MIN;
  int32_t m_timeoutMs;
  int64_t m_deadline = kUnset;
};
// Waits for `events` on fd until the deadline. 1 ready, 0 timed out, -1 error
// (errno). `revents`, when given, receives what poll() reported (a hang-up too).
int TransportWait(int fd, short events, int64_t deadline, short* revents = nullptr);
// How long a new message waits for the replies still owed before it: the
// session's timeout, or 2000 ms when the session has none.
inline int32_t OwedReplyWaitMs(int32_t timeoutMs) { return timeoutMs >= 0 ? timeoutMs : 2000; }
// VI_ERROR_TMO with VISA's text.
ViStatus TransportTimedOut(std::string& error);
// "host:port", an IPv6 host in brackets: how messages name the peer.
std::string TransportPeerName(const std::string& host, uint16_t port);
// Opens a TCP connection to host:port (IPv4 or IPv6, any address the name
// resolves to) within openTimeoutMs (-1: no limit). `fd` is a connected,
// blocking socket with TCP_NODELAY, or -1 with a description naming `peer`.
ViStatus TransportConnect(const std::string& host, uint16_t port, int32_t openTimeoutMs, const std::string& peer,
                          int& fd, std::string& error);

// One row per transport: the resource kind it serves, and how it connects.
struct TransportRow {
  VisaIntf intf;
  const char* resourceClass;  // "SOCKET", "INSTR"
  ViStatus (*connect)(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                      std::string& error);
};

// Makes the transport of a parsed resource, connected within `openTimeoutMs`.
using TransportFactory = std::function<ViStatus(const ResourceDescriptor& resource, int32_t openTimeoutMs,
                                                std::shared_ptr<ITransport>& out, std::string& error)>;

// The factory this build uses: the row of the resource's interface and class;
// a resource without a row fails with a description that names it.
ViStatus DefaultTransportFactory(const ResourceDescriptor& resource, int32_t openTimeoutMs,
                                 std::shared_ptr<ITransport>& out, std::string& error);

// The factory slot the resource manager opens through. Setting an empty
// function restores the default. Returns the previous one.
TransportFactory SetTransportFactory(TransportFactory factory);
ViStatus OpenTransport(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                       std::string& error);

// Installs a factory for the lifetime of the object (tests).
class ScopedTransportFactory {
 public:
  explicit ScopedTransportFactory(TransportFactory factory) : previous_(SetTransportFactory(std::move(factory))) {}
  ~ScopedTransportFactory() { SetTransportFactory(std::move(previous_)); }
  ScopedTransportFactory(const ScopedTransportFactory&) = delete;
  ScopedTransportFactory& operator=(const ScopedTransportFactory&) = delete;

 private:
  TransportFactory previous_;
};

}  // namespace ortolm::visa
