#include "platform/visa/Vxi11Transport.h"

#include <netinet/in.h>
#include <rpc/rpc.h>
// after rpc.h, which it needs
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
// The RPC waits the instrument's I/O timeout plus this much.
constexpr int32_t kRpcMarginMs = 2000;
// What "no timeout" becomes on the wire and for the RPC.
constexpr uint32_t kInfiniteIoMs = 0xFFFFFFFFu;
constexpr int32_t kInfiniteRpcMs = 24 * 3600 * 1000;
// Unlock waits this long for the instrument (plus the margin).
constexpr int32_t kDestroyMs = 1000;
constexpr uint16_t kPortmapperPort = 111;

template <class T>
xdrproc_t Xdr(bool_t (*fn)(XDR*, T*)) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

u_long IoTimeout(int32_t timeoutMs) { return timeoutMs < 0 ? kInfiniteIoMs : static_cast<u_long>(timeoutMs); }

timeval RpcTimeout(int32_t timeoutMs) {
  const int64_t ms = timeoutMs < 0 ? kInfiniteRpcMs : int64_t{timeoutMs} + kRpcMarginMs;
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// A port number from a test setting; 0 when unset or not a port.
uint16_t PortSetting(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  return (*end == '\0' && v > 0 && v <= 65535) ? static_cast<uint16_t>(v) : 0;
}

// An RPC client on a connected socket; it owns the socket from then on.
CLIENT* ClientOn(int fd, rpcprog_t program, rpcvers_t version) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return nullptr;
  }
  netbuf peer{length, length, &address};
  CLIENT* client = ::clnt_vc_create(fd, &peer, program, version, 0, 0);
  if (!client) {
    ::close(fd);
    return nullptr;
  }
  clnt_control(client, CLSET_FD_CLOSE, nullptr);
  return client;
}

std::string RpcFailure(CLIENT* client) {
  std::string text = ::clnt_sperror(client, "");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.rfind(": ", 0) == 0) text.erase(0, 2);
  return text;
}

// GETPORT for the core channel over TCP from the portmapper at host:port.
ViStatus AskPortmapper(const std::string& host, uint16_t port, int32_t openTimeoutMs, uint16_t& corePort,
                       std::string& error) {
  const std::string peer = TransportPeerName(host, port);
  int fd = -1;
  ViStatus st = TransportConnect(host, port, openTimeoutMs, peer, fd, error);
  if (st != VI_SUCCESS) {
    error = "No VXI-11 server on " + host + " (portmapper: " + error + ")";
    return st;
  }
  CLIENT* client = ClientOn(fd, PMAPPROG, PMAPVERS);
  if (!client) {
    error = "No VXI-11 server on " + host + ": cannot talk to the portmapper at " + peer;
    return VI_ERROR_RSRC_NFOUND;
  }
  pmap query{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
  u_long answer = 0;
  const clnt_stat rc = clnt_call(client, PMAPPROC_GETPORT, Xdr(&xdr_pmap), reinterpret_cast<char*>(&query),
                                   Xdr(&xdr_u_long), reinterpret_cast<char*>(&answer), RpcTimeout(openTimeoutMs));
  if (rc != RPC_SUCCESS) {
    error = "No VXI-11 server on " + host + ": the portmapper at " + peer + " did not answer: " + RpcFailure(client);
    clnt_destroy(client);
    return rc == RPC_TIMEDOUT ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND;
  }
  clnt_destroy(client);
  if (answer == 0 || answer > 65535) {
    error = "No VXI-11 server on " + host + ": the portmapper knows no VXI-11 core channel";
    return VI_ERROR_RSRC_NFOUND;
  }
  corePort = static_cast<uint16_t>(answer);
  return VI_SUCCESS;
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

ViStatus CVxi11Transport::Connect(const ResourceDescriptor& r, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                                  std::string& error) {
  uint16_t port = PortSetting("ORTOLM_VXI11_PORT");
  if (port == 0) {
    const uint16_t mapper = PortSetting("ORTOLM_VXI11_PORTMAPPER_PORT");
    const ViStatus st = AskPortmapper(r.host, mapper ? mapper : kPortmapperPort, openTimeoutMs, port, error);
    if (st != VI_SUCCESS) return st;
  }
  const std::string peer = TransportPeerName(r.host, port);
  int fd = -1;
  ViStatus st = TransportConnect(r.host, port, openTimeoutMs, peer, fd, error);
  if (st != VI_SUCCESS) {
    error = "No VXI-11 server on " + r.host + ": " + error;
    return st;
  }
  CLIENT* client = ClientOn(fd, DEVICE_CORE, DEVICE_CORE_VERSION);
  if (!client) {
    error = "No VXI-11 server on " + peer + ": cannot set up the RPC client";
    return VI_ERROR_RSRC_NFOUND;
  }
  std::shared_ptr<CVxi11Transport> t(new CVxi11Transport(client, peer));
  std::string device = r.lanDevice;
  Create_LinkParms parms{static_cast<long>(::getpid() & 0x7FFFFFFF), 0, 0, device.data()};
  Create_LinkResp resp{};
  st = t->Call(create_link, reinterpret_cast<void*>(Xdr(&xdr_Create_LinkParms)), &parms,
               reinterpret_cast<void*>(Xdr(&xdr_Create_LinkResp)), &resp, openTimeoutMs, error);
  if (st != VI_SUCCESS) {
    error = "Cannot create a link to '" + device + "' on " + peer + ": " + error;
    t->lostReason_ = "no link";
    return st == VI_ERROR_CONN_LOST ? VI_ERROR_RSRC_NFOUND : st;
  }
  if (resp.error != 0) {
    std::string why;
    st = t->DeviceError(resp.error, "create_link", why);
    t->lostReason_ = "no link";
    clnt_destroy(t->client_);
    t->client_ = nullptr;
    error = "The VXI-11 server on " + peer + " refused a link to '" + device + "': " + why;
    return st == VI_ERROR_TMO ? st : VI_ERROR_RSRC_NFOUND;
  }
  t->link_ = resp.lid;
  t->maxRecvSize_ = resp.maxRecvSize >= 1024 ? static_cast<uint32_t>(std::min<u_long>(resp.maxRecvSize, 1u << 20)) : 1024;
  out = std::move(t);
  error.clear();
  return VI_SUCCESS;
}

void CVxi11Transport::Close() {
  if (!client_) return;
  if (lostReason_.empty()) {
    Device_Error result{};
    std::string ignored;
    Call(destroy_link, reinterpret_cast<void*>(Xdr(&xdr_Device_Link)), &link_,
         reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &result, 0, ignored);
  }
  if (client_) clnt_destroy(client_);
  client_ = nullptr;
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
                               int32_t timeoutMs, std::string& error) {
  if (!client_ || !lostReason_.empty()) return Broken(error);
  const clnt_stat rc =
      clnt_call(client_, procedure, reinterpret_cast<xdrproc_t>(encode), const_cast<void*>(args),
                  reinterpret_cast<xdrproc_t>(decode), result, RpcTimeout(timeoutMs));
  if (rc == RPC_SUCCESS) return VI_SUCCESS;
  if (rc == RPC_TIMEDOUT) return TransportTimedOut(error);
  const std::string why = RpcFailure(client_);
  if (rc == RPC_CANTDECODERES) lostReason_ = "The reply of the VXI-11 server on " + peer_ + " does not parse: " + why;
  else lostReason_ = "Connection to " + peer_ + " lost: " + why;
  error = lostReason_;
  return rc == RPC_CANTDECODERES ? VI_ERROR_IO : VI_ERROR_CONN_LOST;
}

ViStatus CVxi11Transport::Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                                std::string& error) {
  written = 0;
  if (!lostReason_.empty()) return Broken(error);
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
                       reinterpret_cast<void*>(Xdr(&xdr_Device_WriteResp)), &resp, timeoutMs, error);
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
  return VI_SUCCESS;
}

ViStatus CVxi11Transport::Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                               int32_t timeoutMs, uint32_t& got, std::string& error) {
  got = 0;
  if (count == 0) return VI_SUCCESS_MAX_CNT;
  if (!lostReason_.empty()) return Broken(error);
  for (;;) {
    const uint32_t wanted = count - got;
    Device_ReadParms parms{};
    parms.lid = link_;
    parms.requestSize = wanted;
    parms.io_timeout = IoTimeout(timeoutMs);
    parms.lock_timeout = 0;
    parms.flags = termCharEnabled ? kFlagTermChar : 0;
    parms.termChar = static_cast<char>(termChar);
    Device_ReadResp resp{};
    ViStatus st = Call(device_read, reinterpret_cast<void*>(Xdr(&xdr_Device_ReadParms)), &parms,
                       reinterpret_cast<void*>(Xdr(&xdr_Device_ReadResp)), &resp, timeoutMs, error);
    if (st != VI_SUCCESS) return st;  // nothing decoded, nothing to free
    st = DeviceError(resp.error, "device_read", error);
    const uint32_t n = resp.data.data_len;
    if (st == VI_SUCCESS && n > wanted) {
      lostReason_ = "The reply of the VXI-11 server on " + peer_ + " does not parse: " + std::to_string(n) +
                    " bytes for a read of " + std::to_string(wanted);
      Broken(error);
      st = VI_ERROR_IO;
    }
    if (st == VI_SUCCESS && n > 0) std::memcpy(buffer + got, resp.data.data_val, n);
    const long reason = resp.reason;
    ::xdr_free(Xdr(&xdr_Device_ReadResp), reinterpret_cast<char*>(&resp));
    if (st != VI_SUCCESS) {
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

ViStatus CVxi11Transport::ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error) {
  if (!lostReason_.empty()) return Broken(error);
  Device_GenericParms parms{link_, 0, 0, IoTimeout(timeoutMs)};
  Device_ReadStbResp resp{};
  ViStatus st = Call(device_readstb, reinterpret_cast<void*>(Xdr(&xdr_Device_GenericParms)), &parms,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_ReadStbResp)), &resp, timeoutMs, error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_readstb", error);
  if (st == VI_SUCCESS) stb = resp.stb;
  return st;
}

ViStatus CVxi11Transport::Clear(int32_t timeoutMs, std::string& error) {
  if (!lostReason_.empty()) return Broken(error);
  Device_GenericParms parms{link_, 0, 0, IoTimeout(timeoutMs)};
  Device_Error resp{};
  ViStatus st = Call(device_clear, reinterpret_cast<void*>(Xdr(&xdr_Device_GenericParms)), &parms,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &resp, timeoutMs, error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_clear", error);
  if (st == VI_SUCCESS) writing_ = false;
  return st;
}

ViStatus CVxi11Transport::Lock(int32_t timeoutMs, std::string& error) {
  if (!lostReason_.empty()) return Broken(error);
  Device_LockParms parms{link_, kFlagWaitLock, IoTimeout(timeoutMs)};
  Device_Error resp{};
  ViStatus st = Call(device_lock, reinterpret_cast<void*>(Xdr(&xdr_Device_LockParms)), &parms,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &resp, timeoutMs, error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_lock", error);
  if (st == VI_ERROR_RSRC_LOCKED)
    error = "The resource is locked by another session; the lock was not released within " +
            std::to_string(timeoutMs) + " ms";
  return st;
}

ViStatus CVxi11Transport::Unlock(std::string& error) {
  if (!lostReason_.empty()) return Broken(error);
  Device_Error resp{};
  ViStatus st = Call(device_unlock, reinterpret_cast<void*>(Xdr(&xdr_Device_Link)), &link_,
                     reinterpret_cast<void*>(Xdr(&xdr_Device_Error)), &resp, kDestroyMs, error);
  if (st == VI_SUCCESS) st = DeviceError(resp.error, "device_unlock", error);
  return st;
}

}  // namespace ortolm::visa
