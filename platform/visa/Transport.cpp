/*
 * Opens the transport behind a VISA resource and supplies the deadline, wait and TCP connect
 * helpers that transports share. An open goes through the factory slot if one is set, otherwise
 * through a table that maps interface and resource class to a connect function. Timeouts in
 * milliseconds become absolute steady-clock deadlines in nanoseconds, so several waits in a row
 * can draw on one budget. The default status byte read is also here, built on the driver message
 * and reply calls of the transport it runs on.
 */
#include "platform/visa/Transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/visa/Identification.h"
#include "platform/visa/SerialTransport.h"
#include "platform/visa/TcpTransport.h"
#include "platform/visa/Vxi11Transport.h"
#include "platform/win/Text.h"

namespace ortolm::visa {
namespace {

// Lock and slot are function-local statics, constructed on first use, so a factory can be
// installed even during static initialization of another file.
std::mutex& FactoryLock() {
  static std::mutex m;
  return m;
}
TransportFactory& FactorySlot() {
  static TransportFactory f;
  return f;
}

// Adapts the descriptor to the host and port that the TCP connect takes, so it fits the table's
// function pointer type.
ViStatus ConnectTcp(const ResourceDescriptor& r, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                    std::string& error) {
  return CTcpTransport::Connect(r.host, r.port, openTimeoutMs, out, error);
}

constexpr TransportRow kTransports[] = {
    {VisaIntf::Tcpip, "SOCKET", ConnectTcp},
    {VisaIntf::Tcpip, "INSTR", CVxi11Transport::Connect},
    {VisaIntf::Asrl, "INSTR", CSerialTransport::Connect},
};

}  // namespace

int64_t TransportNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t TransportDeadline(int32_t timeoutMs) {
  if (timeoutMs < 0) return kNoDeadline;
  // Widened before multiplying, since 3000 ms is already 3,000,000,000 ns and would overflow 32
  // bits. A timeout of 0 gives a deadline that is past at once.
  return TransportNow() + int64_t{timeoutMs} * 1000000;
}

bool TransportPast(int64_t deadline) { return deadline != kNoDeadline && TransportNow() >= deadline; }

int64_t TransportLazyDeadline::Get() {
  if (m_deadline == kUnset) m_deadline = TransportDeadline(m_timeoutMs);
  return m_deadline;
}

int32_t TransportLazyDeadline::RemainingMs() {
  if (m_deadline == kUnset || m_timeoutMs < 0) return m_timeoutMs;
  const int64_t left = m_deadline - TransportNow();
  // Rounds up, so 1,200,000 ns left gives 2 ms and a wait with time remaining never turns into 0,
  // which means immediate.
  return left <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>((left + 999999) / 1000000, m_timeoutMs));
}

int TransportWait(int fd, short events, int64_t deadline, short* revents) {
  for (;;) {
    // To the nanosecond: a serial line's quiet interval is some 20 ms.
    timespec timeout{};
    timespec* wait = nullptr;
    if (deadline != kNoDeadline) {
      // Recomputed on each pass, so signals and early wakeups do not extend the wait. The clamp
      // matters because ppoll rejects a negative timeout; zero still polls once, so a ready
      // descriptor is reported even past the deadline.
      const int64_t left = std::max<int64_t>(0, deadline - TransportNow());
      timeout.tv_sec = static_cast<time_t>(left / 1000000000);
      timeout.tv_nsec = static_cast<long>(left % 1000000000);
      wait = &timeout;
    }
    pollfd p{fd, events, 0};
    const int r = ::ppoll(&p, 1, wait, nullptr);
    if (revents) *revents = r > 0 ? p.revents : 0;
    // An error or hang-up counts as ready too; the caller learns of it from its next socket call.
    if (r > 0) return 1;
    if (r == 0) {
      if (deadline != kNoDeadline && TransportNow() < deadline) continue;
      return 0;
    }
    if (errno != EINTR) return -1;
  }
}

ViStatus TransportTimedOut(std::string& error) {
  error = "Timeout expired before operation completed";
  return VI_ERROR_TMO;
}

std::string TransportPeerName(const std::string& host, uint16_t port) {
  // Only an IPv6 literal contains a colon: "::1" with port 5025 becomes "[::1]:5025", while a host
  // name stays as it is.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ViStatus TransportConnect(const std::string& host, uint16_t port, int32_t openTimeoutMs, const std::string& peer,
                          int& fd, std::string& error) {
  fd = -1;
  // One deadline covers every address tried: a second address gets only the time the first left
  // over.
  const int64_t deadline = TransportDeadline(openTimeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); gai != 0) {
    error = "Cannot resolve host '" + host + "': " + ::gai_strerror(gai);
    return VI_ERROR_RSRC_NFOUND;
  }
  ViStatus status = VI_ERROR_RSRC_NFOUND;
  // Stands only if the list is empty; otherwise the last address that failed determines the
  // message.
  error = "Cannot connect to " + peer + ": no address";
  for (addrinfo* a = list; a; a = a->ai_next) {
    // Non-blocking, so that connect returns EINPROGRESS and the wait below can be bounded by the
    // deadline.
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      error = "Cannot connect to " + peer + ": " + std::strerror(errno);
      continue;
    }
    const int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS) {
      const int w = TransportWait(s, POLLOUT, deadline);
      if (w == 0) {
        ::close(s);
        error = "Cannot connect to " + peer + " within " + std::to_string(openTimeoutMs) + " ms";
        status = VI_ERROR_TMO;
        break;  // the open timeout is spent
      }
      // Writable means only that the attempt has ended. SO_ERROR replaces the EINPROGRESS in err
      // with the outcome, 0 when connected.
      socklen_t len = sizeof err;
      if (w < 0) err = errno;
      else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) {
      ::close(s);
      error = "Cannot connect to " + peer + ": " + std::strerror(err);
      status = VI_ERROR_RSRC_NFOUND;
      continue;
    }
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // Blocking from here on: a transport that waits says MSG_DONTWAIT or
    // sets a receive timeout itself.
    const int flags = ::fcntl(s, F_GETFL);
    if (flags >= 0) ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    ::freeaddrinfo(list);
    // From here the caller owns the socket and must close it.
    fd = s;
    error.clear();
    return VI_SUCCESS;
  }
  ::freeaddrinfo(list);
  return status;
}

ViStatus ITransport::ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error) {
  static constexpr char kQuery[] = "*STB?\n";
  uint32_t n = 0;
  ViStatus st =
      WriteDriverMessage(reinterpret_cast<const uint8_t*>(kQuery), sizeof kQuery - 1, true, timeoutMs, n, error);
  // Only negative codes are failures; positive completion codes, such as a stop at the termination
  // character, pass.
  if (st < 0) return st;
  uint8_t reply[64];
  st = ReadDriverReply(reply, sizeof reply, true, '\n', timeoutMs, n, error);
  if (st < 0) return st;
  const std::string_view text = TrimView(std::string_view(reinterpret_cast<const char*>(reply), n));
  const std::optional<uint8_t> value = RegisterByte(text);
  if (!value) {
    error = "Invalid status byte reply '" + std::string(text) + "'";
    return VI_ERROR_IO;
  }
  stb = *value;
  return VI_SUCCESS;
}

ViStatus DefaultTransportFactory(const ResourceDescriptor& r, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                                 std::string& error) {
  // Both fields must match, since two rows share the TCPIP interface and differ only in class.
  for (const TransportRow& row : kTransports)
    if (row.intf == r.intf && r.resourceClass == row.resourceClass) return row.connect(r, openTimeoutMs, out, error);
  error = r.intfName + " resources are not supported by this build";
  return VI_ERROR_RSRC_NFOUND;
}

TransportFactory SetTransportFactory(TransportFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryLock());
  TransportFactory previous = std::move(FactorySlot());
  // Assigned at once because a moved-from function has an unspecified state.
  FactorySlot() = std::move(factory);
  return previous;
}

ViStatus OpenTransport(const ResourceDescriptor& resource, int32_t openTimeoutMs, std::shared_ptr<ITransport>& out,
                       std::string& error) {
  TransportFactory f;
  {
    std::lock_guard<std::mutex> lock(FactoryLock());
    // Copied under the lock but called outside it: a slow connect then blocks no other open, and a
    // factory may itself set the slot without deadlocking.
    f = FactorySlot();
  }
  if (f) return f(resource, openTimeoutMs, out, error);
  return DefaultTransportFactory(resource, openTimeoutMs, out, error);
}

}  // namespace ortolm::visa
