#include "platform/visa/Vxi11Transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "rpc/vxi11_core.h"

namespace ortolm::visa {
namespace {

constexpr long kFlagWaitLock = 0x01;
constexpr long kFlagEnd = 0x08;
constexpr long kFlagTermChar = 0x80;
constexpr long kReasonTermChar = 0x02;
constexpr long kReasonEnd = 0x04;
// The RPC as a whole waits the instrument's I/O timeout and half of it
// again, at least kMinMarginMs and at most kMaxMarginMs more.
constexpr int64_t kMinMarginMs = 100;
constexpr int64_t kMaxMarginMs = 1000;
// What "no timeout" becomes on the wire.
constexpr uint32_t kInfiniteIoMs = 0xFFFFFFFFu;
// Unlock and destroy_link wait this long for the instrument.
constexpr int32_t kDestroyMs = 1000;
constexpr uint16_t kPortmapperPort = 111;
constexpr u_int kPortmapperProgram = 100000;
constexpr u_int kPortmapperVersion = 2;
constexpr u_int kGetPort = 3;
// A read asks for at most this much per call.
constexpr uint32_t kMaxReadChunk = 1u << 20;
// The most a reply can hold besides its result: the reply header with the
// largest verifier (400 bytes) and the record marks.
constexpr std::size_t kReplyOverhead = 512;
// Owed replies are read and dropped this much per call.
constexpr uint32_t kDropChunk = 256u << 10;
// The largest result of any call but a read.
constexpr std::size_t kSmallResult = 64;

// An XDR routine of one type, as the calls below take it.
using XdrFn = bool_t (*)(XDR*, void*);
template <class T>
XdrFn Xdr(bool_t (*fn)(XDR*, T*)) {
  return reinterpret_cast<XdrFn>(reinterpret_cast<void (*)()>(fn));
}

u_long IoTimeout(int32_t timeoutMs) { return timeoutMs < 0 ? kInfiniteIoMs : static_cast<u_long>(timeoutMs); }

int64_t RpcMarginMs(int32_t timeoutMs) { return std::clamp<int64_t>(timeoutMs / 2, kMinMarginMs, kMaxMarginMs); }

int64_t RpcDeadline(int32_t timeoutMs) {
  if (timeoutMs < 0) return kNoDeadline;
  const int64_t ms = int64_t{timeoutMs} + RpcMarginMs(timeoutMs);
  return TransportDeadline(static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX)));
}

// The milliseconds left until a deadline, rounded up (0 once it has passed; -1 for none).
int32_t MsLeft(int64_t deadline) {
  if (deadline == kNoDeadline) return -1;
  const int64_t ns = deadline - TransportDeadline(0);  // the deadline of no wait is now
  return ns <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>((ns + 999999) / 1000000, INT32_MAX));
}

// A port number from a test setting; 0 when unset or not a port.
uint16_t PortSetting(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  return (*end == '\0' && v > 0 && v <= 65535) ? static_cast<uint16_t>(v) : 0;
}

// How an RPC ended. After kTimedOut, kGarbled and kLost the connection is out
// of step (a reply may still come, or part of one is unread).
enum class RpcEnd { kDone, kRefused, kTimedOut, kGarbled, kLost };

struct RpcCall {
  u_int program;
  u_int version;
  u_long procedure;
  XdrFn encode;
  const void* args;
  XdrFn decode;
  void* result;
  std::size_t maxResult;  // the most bytes the result can take on the wire
};

// Sends or receives exactly n bytes before the deadline.
RpcEnd Transfer(int fd, bool sending, char* data, std::size_t n, int64_t deadline, std::string& why) {
  std::size_t done = 0;
  while (done < n) {
    const int w = TransportWait(fd, sending ? POLLOUT : POLLIN, deadline);
    if (w == 0) return RpcEnd::kTimedOut;
    ssize_t r = -1;
    if (w > 0)
      r = sending ? ::send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                  : ::recv(fd, data + done, n - done, MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    why = r == 0 ? "the server closed the connection" : std::strerror(errno);
    return RpcEnd::kLost;
  }
  return RpcEnd::kDone;
}

// One ONC RPC over a TCP connection: the call as one record, then the reply
// record, both before the deadline. A reply larger than the call can have as
// answer is refused on its record mark, before its body is received.
RpcEnd Rpc(int fd, uint32_t xid, const RpcCall& c, int64_t deadline, std::vector<char>& record, std::string& why) {
  const u_int body = 40 + static_cast<u_int>(::xdr_sizeof(reinterpret_cast<xdrproc_t>(c.encode), const_cast<void*>(c.args)));
  record.assign(4 + body, '\0');
  XDR x;
  xdrmem_create(&x, record.data() + 4, body, XDR_ENCODE);
  // xid, CALL, RPC version 2, program, version, procedure, credential and verifier AUTH_NONE
  u_int head[] = {xid, 0, 2, c.program, c.version, static_cast<u_int>(c.procedure), 0, 0, 0, 0};
  bool ok = true;
  for (u_int& word : head) ok = ok && xdr_u_int(&x, &word);
  ok = ok && c.encode(&x, const_cast<void*>(c.args));
  xdr_destroy(&x);
  if (!ok) {
    why = "the call does not encode";
    return RpcEnd::kRefused;
  }
  const uint32_t mark = htonl(0x80000000u | body);
  std::memcpy(record.data(), &mark, sizeof mark);
  if (RpcEnd e = Transfer(fd, true, record.data(), record.size(), deadline, why); e != RpcEnd::kDone) return e;

  const std::size_t limit = c.maxResult + kReplyOverhead;
  record.clear();
  for (bool last = false; !last;) {
    uint32_t fragment = 0;
    if (RpcEnd e = Transfer(fd, false, reinterpret_cast<char*>(&fragment), sizeof fragment, deadline, why);
        e != RpcEnd::kDone)
      return e;
    fragment = ntohl(fragment);
    last = (fragment & 0x80000000u) != 0;
    const std::size_t length = fragment & 0x7FFFFFFFu;
    if (record.size() + length > limit) {
      why = "a reply of " + std::to_string(record.size() + length) + " bytes or more where at most " +
            std::to_string(limit) + " can come";
      return RpcEnd::kGarbled;
    }
    const std::size_t at = record.size();
    record.resize(at + length);
    if (RpcEnd e = Transfer(fd, false, record.data() + at, length, deadline, why); e != RpcEnd::kDone) return e;
  }

  xdrmem_create(&x, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
  u_int word[5] = {};  // xid, REPLY, accepted, verifier flavor, verifier length
  RpcEnd end = RpcEnd::kGarbled;
  if (!xdr_u_int(&x, &word[0]) || !xdr_u_int(&x, &word[1]) || !xdr_u_int(&x, &word[2])) {
    why = "a record of " + std::to_string(record.size()) + " bytes is no RPC reply";
  } else if (word[0] != xid) {
    why = "a reply to another call (transaction id " + std::to_string(word[0]) + ", not " + std::to_string(xid) + ")";
  } else if (word[1] != 1) {
    why = "the record is no RPC reply";
  } else if (word[2] != 0) {
    why = "the call was denied";
    end = RpcEnd::kRefused;
  } else if (!xdr_u_int(&x, &word[3]) || !xdr_u_int(&x, &word[4]) || word[4] > 400 ||
             !xdr_setpos(&x, xdr_getpos(&x) + ((word[4] + 3) & ~3u))) {
    why = "the reply's verifier does not decode";
  } else if (u_int status = 0; !xdr_u_int(&x, &status)) {
    why = "the reply's status does not decode";
  } else if (status != 0) {
    static const char* const kStatus[] = {"", "program unavailable", "program version mismatch",
                                          "procedure unavailable", "garbage arguments", "system error"};
    why = status < std::size(kStatus) ? kStatus[status] : "status " + std::to_string(status);
    end = RpcEnd::kRefused;
  } else if (!c.decode(&x, c.result)) {
    why = "its result does not decode";
  } else {
    end = RpcEnd::kDone;
  }
  xdr_destroy(&x);
  return end;
}

uint32_t FirstXid() {
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<uint32_t>(::getpid()) << 16);
}

// No VXI-11 server answered at `host`; `detail` says how that showed. A TCPIP
// resource without ::SOCKET is taken as VXI-11, so the text also says how a
// raw socket is named.
std::string NoServer(const std::string& host, const std::string& detail) {
  return "No VXI-11 server on " + host + detail +
         ". A TCPIP resource without ::SOCKET is taken as VXI-11; for a raw socket add ::SOCKET "
         "(TCPIP0::host::port::SOCKET)";
}

// GETPORT for the core channel over TCP from the portmapper at host:port.
ViStatus AskPortmapper(const std::string& host, uint16_t port, int32_t openTimeoutMs, uint16_t& corePort,
                       std::string& error) {
  const std::string peer = TransportPeerName(host, port);
  int fd = -1;
  ViStatus st = TransportConnect(host, port, openTimeoutMs, peer, fd, error);
  if (st != VI_SUCCESS) {
    error = NoServer(host, " (portmapper: " + error + ")");
    return st;
  }
  u_int query[4] = {DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
  u_int answer = 0;
  auto encode = [](XDR* x, void* q) -> bool_t {
    u_int* w = static_cast<u_int*>(q);
    return xdr_u_int(x, &w[0]) && xdr_u_int(x, &w[1]) && xdr_u_int(x, &w[2]) && xdr_u_int(x, &w[3]);
  };
  const RpcCall call{kPortmapperProgram, kPortmapperVersion, kGetPort, encode, query, Xdr(&xdr_u_int), &answer,
                     kSmallResult};
  std::vector<char> record;
  std::string why;
  const RpcEnd end = Rpc(fd, FirstXid(), call, RpcDeadline(openTimeoutMs), record, why);
  ::close(fd);
  if (end != RpcEnd::kDone) {
    error = NoServer(host, ": the portmapper at " + peer + " did not answer: " +
                               (end == RpcEnd::kTimedOut ? std::string("timed out") : why));
    return end == RpcEnd::kTimedOut ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND;
  }
  if (answer == 0 || answer > 65535) {
    error = NoServer(host, ": the portmapper knows no VXI-11 core channel");
    return VI_ERROR_RSRC_NFOUND;
  }
  corePort = static_cast<uint16_t>(answer);
  return VI_SUCCESS;
}

// The result of device_read, decoded straight into the caller's storage and
// refused when its data is longer than was asked.
struct ReadReply {
  Device_ErrorCode error = 0;
  long reason = 0;
  char* data = nullptr;  // room for `limit` bytes
  u_int size = 0;
  u_int limit = 0;
};
bool_t XdrReadReply(XDR* x, ReadReply* r) {
  return xdr_Device_ErrorCode(x, &r->error) && xdr_long(x, &r->reason) && xdr_bytes(x, &r->data, &r->size, r->limit);
}

struct DeviceErrorRow {
  long code;
  ViStatus status;
  const char* text;
};
constexpr DeviceErrorRow kDeviceErrors[] = {
    {1, VI_ERROR_IO, "syntax error"},
    {3, VI_ERROR_RSRC_NFOUND, "device not accessible"},
    {4, VI_ERROR_CONN_LOST, "invalid link identifier"},
    {5, VI_ERROR_INV_PARAMETER, "parameter error"},
    {6, VI_ERROR_IO, "channel not established"},
    {8, VI_ERROR_NSUP_OPER, "operation not supported"},
    {9, VI_ERROR_ALLOC, "out of resources"},
    {11, VI_ERROR_RSRC_LOCKED, "device locked by another link"},
    {12, VI_ERROR_SESN_NLOCKED, "no lock held by this link"},
    {15, VI_ERROR_TMO, "I/O timeout"},
    {17, VI_ERROR_IO, "I/O error"},
    {21, VI_ERROR_RSRC_NFOUND, "invalid address"},
    {23, VI_ERROR_IO, "abort"},
    {29, VI_ERROR_IO, "channel already established"},
};

}  // namespace

CVxi11Transport::~CVxi11Transport() { Close(); }

CVxi11Transport::Budget::Budget(int32_t timeoutMs)
    : io(TransportDeadline(timeoutMs)), owed(kNoDeadline), link(kNoDeadline) {
  if (timeoutMs < 0) return;
  const int64_t marginNs = RpcMarginMs(timeoutMs) * 1000000;
  owed = io + marginNs / 2;
  link = io + marginNs;
}

ViStatus CVxi11Transport::Connect(const ResourceDescriptor& r, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                                  std::string& error) {
  uint16_t port = PortSetting("ORTOLM_VXI11_PORT");
  if (port == 0) {
    const uint16_t mapper = PortSetting("ORTOLM_VXI11_PORTMAPPER_PORT");
    const ViStatus st = AskPortmapper(r.host, mapper ? mapper : kPortmapperPort, openTimeoutMs, port, error);
    if (st != VI_SUCCESS) return st;
  }
  std::shared_ptr<CVxi11Transport> t(new CVxi11Transport(r.host, port, r.lanDevice));
  t->peer_ = TransportPeerName(r.host, port);
  t->xid_ = FirstXid();
  if (ViStatus st = t->Link(Budget(openTimeoutMs), true, error); st != VI_SUCCESS) {
    t->lostReason_ = "no link";
    return st;
  }
  out = std::move(t);
  error.clear();
  return VI_SUCCESS;
}

ViStatus CVxi11Transport::Link(const Budget& budget, bool opening, std::string& error) {
  int fd = -1;
  ViStatus st = TransportConnect(host_, port_, MsLeft(budget.link), peer_, fd, error);
  if (st != VI_SUCCESS) {
    if (opening) error = NoServer(host_, ": " + error);
    return st;
  }
  fd_ = fd;
  Create_LinkParms parms{static_cast<long>(::getpid() & 0x7FFFFFFF), 0, 0, device_.data()};
  Create_LinkResp resp{};
  st = Call(create_link, reinterpret_cast<void*>(Xdr(&xdr_Create_LinkParms)), &parms,
            reinterpret_cast<void*>(Xdr(&xdr_Create_LinkResp)), &resp, kSmallResult, budget.link, error);
  if (st != VI_SUCCESS) {
    error = "Cannot create a link to '" + device_ + "' on " + peer_ + ": " + error;
    Drop();
    return st == VI_ERROR_CONN_LOST ? VI_ERROR_RSRC_NFOUND : st;
  }
  if (resp.error != 0) {
    std::string why;
    st = DeviceError(resp.error, "create_link", why);
    Drop();
    error = "The VXI-11 server on " + peer_ + " refused a link to '" + device_ + "': " + why;
    return st == VI_ERROR_TMO ? st : VI_ERROR_RSRC_NFOUND;
  }
  link_ = resp.lid;
  maxRecvSize_ = resp.maxRecvSize >= 1024 ? static_cast<uint32_t>(std::min<u_long>(resp.maxRecvSize, 1u << 20)) : 1024;
  if (locked_) {
    Device_LockParms lock{link_, kFlagWaitLock, IoTimeout(MsLeft(budget.io))};
    Device_Error taken{};
    st = Call(device_lock, reinterpret_cast<void*>(Xdr(&xdr_Device_LockParms)), &lock,
              reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &taken, kSmallResult, budget.link, error);
    if (st == VI_SUCCESS) st = DeviceError(taken.error, "device_lock", error);
    if (st != VI_SUCCESS) {
      error = "the device lock could not be taken again: " + error;
      Drop();
      return st;
    }
  }
  return VI_SUCCESS;
}

ViStatus CVxi11Transport::Ready(const Budget& budget, std::string& error) {
  if (!lostReason_.empty()) return Broken(error);
  if (fd_ >= 0) return VI_SUCCESS;
  if (writing_) {
    lostReason_ = "Connection to " + peer_ + " lost: the link was given up (" + dropReason_ +
                  ") and could not be made again: a message begun on it cannot be finished on a new link";
    return Broken(error);
  }
  // A new connection that fails costs this attempt only: why the link was
  // given up stays, and the next operation tries again.
  const std::string given = dropReason_;
  std::string why;
  const ViStatus st = Link(budget, false, why);
  if (st == VI_SUCCESS) return st;
  dropReason_ = given;
  lostReason_.clear();
  error = "The VXI-11 link was given up (" + given + ") and could not be made again: " + why +
          ". The next call tries again.";
  return st == VI_ERROR_RSRC_NFOUND ? VI_ERROR_CONN_LOST : st;
}

void CVxi11Transport::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // What the old link owed goes with it.
  program_ = OutgoingMessages{};
  owed_.Forget();
}

void CVxi11Transport::Close() {
  if (fd_ >= 0 && lostReason_.empty()) {
    Device_Error result{};
    std::string ignored;
    Call(destroy_link, reinterpret_cast<void*>(Xdr(&xdr_Device_Link)), &link_,
         reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &result, kSmallResult, RpcDeadline(kDestroyMs), ignored);
  }
  Drop();
  if (lostReason_.empty()) lostReason_ = "Connection to " + peer_ + " is closed";
}

ViStatus CVxi11Transport::Broken(std::string& error) const {
  error = (lostReason_.empty() ? "Connection to " + peer_ + " is closed" : lostReason_) +
          ". Close the session and open it again.";
  return VI_ERROR_CONN_LOST;
}

ViStatus CVxi11Transport::DeviceError(long code, const char* operation, std::string& error) const {
  if (code == 0) return VI_SUCCESS;
  for (const DeviceErrorRow& row : kDeviceErrors)
    if (row.code == code) {
      error = std::string(row.code == 15 ? "Timeout expired before operation completed" : row.text) + " (VXI-11 " +
              operation + " error " + std::to_string(code) + ")";
      return row.status;
    }
  error = "VXI-11 " + std::string(operation) + " error " + std::to_string(code);
  return VI_ERROR_IO;
}

ViStatus CVxi11Transport::Call(unsigned long procedure, void* encode, const void* args, void* decode, void* result,
                               std::size_t maxReply, int64_t deadline, std::string& error) {
  if (!lostReason_.empty() || fd_ < 0) return Broken(error);
  const RpcCall call{DEVICE_CORE, DEVICE_CORE_VERSION, procedure, reinterpret_cast<XdrFn>(encode), args,
                     reinterpret_cast<XdrFn>(decode), result, maxReply};
  std::string why;
  switch (Rpc(fd_, ++xid_, call, deadline, record_, why)) {
    case RpcEnd::kDone: return VI_SUCCESS;
    case RpcEnd::kRefused:
      error = "The VXI-11 server on " + peer_ + " refused a call: " + why;
      return VI_ERROR_IO;
    case RpcEnd::kTimedOut:
      dropReason_ = "a call timed out";
      Drop();
      return TransportTimedOut(error);
    case RpcEnd::kGarbled:
      error = "The reply of the VXI-11 server on " + peer_ + " does not parse: " + why;
      dropReason_ = "its reply did not parse: " + why;
      Drop();
      return VI_ERROR_IO;
    case RpcEnd::kLost:
      lostReason_ = "Connection to " + peer_ + " lost: " + why;
      Drop();
      error = lostReason_;
      return VI_ERROR_CONN_LOST;
  }
  return VI_ERROR_SYSTEM_ERROR;
}

ViStatus CVxi11Transport::Send(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                               std::string& error, OutgoingMessages::Origin origin) {
  written = 0;
  const int32_t waitMs = OwedReplyWaitMs(timeoutMs);
  const Budget before(waitMs);
  if (ViStatus st = Ready(before, error); st != VI_SUCCESS) return st;
  // A message of the driver's own ends a direct one left open: on the wire
  // with END, after a line feed unless its last byte was one (a line feed
  // without END inside an indefinite block or a string), so that the
  // instrument never receives the two as one.
  if (origin == OutgoingMessages::Origin::Driver && program_.DirectMessageOpen()) {
    static constexpr uint8_t kTerminator = '\n';
    uint32_t ended = 0;
    const uint32_t n = program_.DirectLineOpen() ? 1 : 0;
    if (ViStatus st = Send(&kTerminator, n, true, timeoutMs, ended, error, OutgoingMessages::Origin::Direct);
        st != VI_SUCCESS)
      return st;
  }
  if (origin == OutgoingMessages::Origin::Driver && writing_ && writingDirect_) {
    owed_.Owe(program_.EndDirectMessage().count, false);
    writing_ = false;
  }
  // A new message: every reply still owed is read and dropped first.
  if (!writing_ && owed_.Count() > 0) {
    if (ViStatus st = DropOwed(waitMs, before, error); st != VI_SUCCESS) return st;
  }
  if (!writing_) writingDirect_ = origin == OutgoingMessages::Origin::Direct;
  OutgoingMessages after = program_;
  const uint32_t owes = after.Feed(data, count, end, origin).count;
  const int64_t deadline = RpcDeadline(timeoutMs);
  do {
    const uint32_t chunk = std::min(count - written, maxRecvSize_);
    const bool last = written + chunk == count;
    Device_WriteParms parms{};
    parms.lid = link_;
    parms.io_timeout = IoTimeout(timeoutMs);
    parms.lock_timeout = 0;
    parms.flags = (last && end) ? kFlagEnd : 0;
    parms.data.data_len = chunk;
    parms.data.data_val = const_cast<char*>(reinterpret_cast<const char*>(data + written));
    Device_WriteResp resp{};
    ViStatus st = Call(device_write, reinterpret_cast<void*>(Xdr(&xdr_Device_WriteParms)), &parms,
                       reinterpret_cast<void*>(Xdr(&xdr_Device_WriteResp)), &resp, kSmallResult, deadline, error);
    if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_write", error);
    if (st == VI_SUCCESS && resp.size > chunk) {
      lostReason_ = "The VXI-11 server on " + peer_ + " took more bytes than it was sent";
      st = Broken(error);
    }
    if (st == VI_SUCCESS) written += static_cast<uint32_t>(resp.size);
    if (st != VI_SUCCESS || resp.size < chunk) {
      if (st == VI_SUCCESS) st = TransportTimedOut(error);  // taken in part: the instrument stopped taking
      if ((written > 0 || writing_) && lostReason_.empty()) {
        lostReason_ = "Connection to " + peer_ + " lost: a write failed after " + std::to_string(written) + " of " +
                      std::to_string(count) + " bytes had left: " + error;
        return Broken(error);
      }
      return st;
    }
  } while (written < count);
  writing_ = !end;
  program_ = after;
  owed_.Owe(owes, origin == OutgoingMessages::Origin::Driver);
  return VI_SUCCESS;
}

ViStatus CVxi11Transport::ReadOnce(uint8_t* into, uint32_t wanted, bool termCharEnabled, uint8_t termChar,
                                   int32_t timeoutMs, int64_t deadline, uint32_t& got, long& reason,
                                   std::string& error) {
  Device_ReadParms parms{};
  parms.lid = link_;
  parms.requestSize = wanted;
  parms.io_timeout = IoTimeout(timeoutMs);
  parms.lock_timeout = 0;
  parms.flags = termCharEnabled ? kFlagTermChar : 0;
  parms.termChar = static_cast<char>(termChar);
  ReadReply resp;
  resp.data = reinterpret_cast<char*>(into);
  resp.limit = wanted;
  ViStatus st = Call(device_read, reinterpret_cast<void*>(Xdr(&xdr_Device_ReadParms)), &parms,
                     reinterpret_cast<void*>(Xdr(&XdrReadReply)), &resp, wanted, deadline, error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_read", error);
  if (st != VI_SUCCESS) return st;
  got = resp.size;
  reason = resp.reason;
  // END comes with the last byte of a response message.
  if (reason & kReasonEnd) owed_.Pay();
  return VI_SUCCESS;
}

ViStatus CVxi11Transport::ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                                  int32_t timeoutMs, uint32_t& got, std::string& error, Reader reader) {
  got = 0;
  if (count == 0) return VI_SUCCESS_MAX_CNT;
  if (ViStatus st = Ready(Budget(timeoutMs), error); st != VI_SUCCESS) return st;
  if (reader == Reader::Direct && owed_.DriverNext()) {
    const int64_t wait = TransportDeadline(timeoutMs);
    if (ViStatus st = DropDriverReplies(wait, error); st != VI_SUCCESS) return st;
    timeoutMs = MsLeft(wait);
  }
  const int64_t deadline = RpcDeadline(timeoutMs);
  for (;;) {
    uint32_t n = 0;
    long reason = 0;
    if (ViStatus st = ReadOnce(buffer + got, std::min(count - got, kMaxReadChunk), termCharEnabled, termChar,
                               timeoutMs, deadline, n, reason, error);
        st != VI_SUCCESS) {
      // What was read before a failure is lost with it.
      got = 0;
      return st;
    }
    got += n;
    if ((reason & kReasonTermChar) && termCharEnabled) return VI_SUCCESS_TERM_CHAR;
    if (reason & kReasonEnd) return VI_SUCCESS;
    if (got == count) return VI_SUCCESS_MAX_CNT;
    // Fewer bytes than asked and the message goes on (the server's own
    // limit): ask for the rest, as long as the server moves on.
    if (n == 0) {
      error = "The VXI-11 server on " + peer_ + " ended a read without data, END or termination character";
      got = 0;
      return VI_ERROR_IO;
    }
  }
}

ViStatus CVxi11Transport::DropDriverReplies(int64_t deadline, std::string& error) {
  std::vector<uint8_t> scratch(kDropChunk);
  while (owed_.DriverNext()) {
    const int32_t left = MsLeft(deadline);
    uint32_t n = 0;
    long reason = 0;
    // A call given up (timed out, a reply refused) takes the link, and the
    // reply with it: the next call makes a new one.
    if (ViStatus st = ReadOnce(scratch.data(), kDropChunk, false, 0, left, RpcDeadline(left), n, reason, error);
        st != VI_SUCCESS)
      return st;
  }
  return VI_SUCCESS;
}

ViStatus CVxi11Transport::DropOwed(int32_t waitMs, const Budget& budget, std::string& error) {
  std::vector<uint8_t> scratch(kDropChunk);
  while (owed_.Count() > 0) {
    const int32_t left = MsLeft(budget.io);
    if (left == 0) break;
    uint32_t n = 0;
    long reason = 0;
    const ViStatus st = ReadOnce(scratch.data(), kDropChunk, false, 0, left,
                                 std::min(RpcDeadline(left), budget.owed), n, reason, error);
    // The instrument's own timeout, or a channel given up (timed out, a
    // reply refused): the owed reply did not end in time.
    if (st == VI_ERROR_TMO || (st != VI_SUCCESS && fd_ < 0 && lostReason_.empty())) break;
    if (st != VI_SUCCESS) return st;
  }
  if (owed_.Count() > 0 && fd_ >= 0) {
    // The instrument may send it still: a new link has nothing pending.
    dropReason_ = "an earlier reply did not end within " + std::to_string(waitMs) + " ms";
    Drop();
  }
  return Ready(budget, error);
}

ViStatus CVxi11Transport::ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error) {
  if (ViStatus st = Ready(Budget(timeoutMs), error); st != VI_SUCCESS) return st;
  Device_GenericParms parms{link_, 0, 0, IoTimeout(timeoutMs)};
  Device_ReadStbResp resp{};
  ViStatus st = Call(device_readstb, reinterpret_cast<void*>(Xdr(&xdr_Device_GenericParms)), &parms,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_ReadStbResp)), &resp, kSmallResult,
                     RpcDeadline(timeoutMs), error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_readstb", error);
  if (st == VI_SUCCESS) stb = resp.stb;
  return st;
}

ViStatus CVxi11Transport::Clear(int32_t timeoutMs, std::string& error) {
  if (ViStatus st = Ready(Budget(timeoutMs), error); st != VI_SUCCESS) return st;
  Device_GenericParms parms{link_, 0, 0, IoTimeout(timeoutMs)};
  Device_Error resp{};
  ViStatus st = Call(device_clear, reinterpret_cast<void*>(Xdr(&xdr_Device_GenericParms)), &parms,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &resp, kSmallResult, RpcDeadline(timeoutMs),
                     error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_clear", error);
  if (st == VI_SUCCESS) {
    writing_ = false;
    program_ = OutgoingMessages{};
    owed_.Forget();
  }
  return st;
}

ViStatus CVxi11Transport::Lock(int32_t timeoutMs, std::string& error) {
  if (ViStatus st = Ready(Budget(timeoutMs), error); st != VI_SUCCESS) return st;
  Device_LockParms parms{link_, kFlagWaitLock, IoTimeout(timeoutMs)};
  Device_Error resp{};
  ViStatus st = Call(device_lock, reinterpret_cast<void*>(Xdr(&xdr_Device_LockParms)), &parms,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &resp, kSmallResult, RpcDeadline(timeoutMs),
                     error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_lock", error);
  if (st == VI_SUCCESS) locked_ = true;
  if (st == VI_ERROR_RSRC_LOCKED)
    error = "The resource is locked by another session; the lock was not released within " +
            std::to_string(timeoutMs) + " ms";
  return st;
}

ViStatus CVxi11Transport::Unlock(std::string& error) {
  if (!lostReason_.empty()) return Broken(error);
  const bool held = locked_;
  locked_ = false;
  // A link given up took its lock with it; the next one is made without.
  if (fd_ < 0 && held) return VI_SUCCESS;
  if (ViStatus st = Ready(Budget(kDestroyMs), error); st != VI_SUCCESS) return st;
  Device_Error resp{};
  ViStatus st = Call(device_unlock, reinterpret_cast<void*>(Xdr(&xdr_Device_Link)), &link_,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &resp, kSmallResult, RpcDeadline(kDestroyMs),
                     error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_unlock", error);
  return st;
}

}  // namespace ortolm::visa
