#include "platform/visa/TcpTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ortolm::visa {
namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;
// How long a new message waits for an owed reply when the session has no timeout.
constexpr int32_t kOwedWaitWithoutTimeoutMs = 2000;

}  // namespace

CTcpTransport::~CTcpTransport() { Close(); }

ViStatus CTcpTransport::Connect(const std::string& host, uint16_t port, int32_t openTimeoutMs,
                                std::shared_ptr<ITransport>& out, std::string& error) {
  const std::string peer = TransportPeerName(host, port);
  int fd = -1;
  const ViStatus status = TransportConnect(host, port, openTimeoutMs, peer, fd, error);
  if (status != VI_SUCCESS) return status;
  out.reset(new CTcpTransport(fd, host, port, openTimeoutMs, peer));
  return VI_SUCCESS;
}

ViStatus CTcpTransport::Lost(const char* what, int err, std::string& error) {
  error = "Connection to " + peer_ + " lost";
  if (what) error += std::string(": ") + what;
  if (err) error += std::string(": ") + std::strerror(err);
  if (lostReason_.empty()) lostReason_ = error;
  Close();
  return VI_ERROR_CONN_LOST;
}

ViStatus CTcpTransport::Broken(std::string& error) const {
  error = (lostReason_.empty() ? "Connection to " + peer_ + " lost: the connection is closed" : lostReason_) +
          ". Close the session and open it again.";
  return VI_ERROR_CONN_LOST;
}

ViStatus CTcpTransport::DropPending(std::string& error) {
  bool any = false;
  bool endsAtTerminator = false;
  auto scan = [&](const uint8_t* begin, std::size_t n) {
    if (n == 0) return;
    any = true;
    endsAtTerminator = begin[n - 1] == termChar_;
  };
  scan(rx_.data() + rxBegin_, Buffered());
  rxBegin_ = rxEnd_ = 0;
  if (fd_ >= 0) {
    if (rx_.size() < kReceiveChunk) rx_.resize(kReceiveChunk);
    for (;;) {
      const ssize_t n = ::recv(fd_, rx_.data(), rx_.size(), MSG_DONTWAIT);
      if (n > 0) {
        scan(rx_.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return Lost("the instrument closed the connection", 0, error);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return Lost(nullptr, errno, error);
    }
  }
  // What ended at a termination character was a whole message (an owed one
  // paid); bytes after the last one begin a message whose rest is owed.
  if (any) {
    owed_ = !endsAtTerminator;
    awaiting_ = false;
  }
  return VI_SUCCESS;
}

ViStatus CTcpTransport::Resync(int32_t timeoutMs, std::string& error) {
  // The last message sent was answered to its end and nothing is buffered:
  // the instrument owes nothing, the socket is not asked. (Before the first
  // message it is: what the instrument sent on its own is dropped.)
  if (looked_ && !owed_ && !awaiting_ && Buffered() == 0) return VI_SUCCESS;
  looked_ = true;
  ViStatus st = DropPending(error);
  if (st != VI_SUCCESS || !owed_) return st;
  const int32_t waitMs = timeoutMs >= 0 ? timeoutMs : kOwedWaitWithoutTimeoutMs;
  const int64_t deadline = TransportDeadline(waitMs);
  while (owed_) {
    const int w = TransportWait(fd_, POLLIN, deadline);
    if (w == 0) return Reconnect(waitMs, error);
    if (w < 0) return Lost(nullptr, errno, error);
    st = DropPending(error);
    if (st != VI_SUCCESS) return st;
  }
  return VI_SUCCESS;
}

ViStatus CTcpTransport::Reconnect(int32_t waitedMs, std::string& error) {
  ::close(fd_);
  fd_ = -1;
  rxBegin_ = rxEnd_ = 0;
  int fd = -1;
  std::string why;
  if (TransportConnect(host_, port_, openTimeoutMs_, peer_, fd, why) != VI_SUCCESS) {
    const std::string what = "the reply to an earlier message did not arrive within " + std::to_string(waitedMs) +
                             " ms and the connection could not be opened again: " + why;
    return Lost(what.c_str(), 0, error);
  }
  fd_ = fd;
  rcvTimeoutMs_ = kRcvTimeoutUnset;
  owed_ = awaiting_ = false;
  return VI_SUCCESS;
}

ViStatus CTcpTransport::Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                              std::string& error) {
  written = 0;
  if (fd_ < 0) return Broken(error);
  if (!writing_) {
    const ViStatus st = Resync(timeoutMs, error);
    if (st != VI_SUCCESS) return st;
    asks_ = false;
  }
  // Only a query ("?") makes an instrument answer.
  if (!asks_ && count > 0 && std::memchr(data, '?', count)) asks_ = true;
  const int64_t deadline = TransportDeadline(timeoutMs);
  int err = 0;
  bool timedOut = false;
  while (written < count) {
    const ssize_t n = ::send(fd_, data + written, count - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int w = TransportWait(fd_, POLLOUT, deadline);
      if (w > 0) continue;
      timedOut = w == 0;
      err = w < 0 ? errno : 0;
    } else {
      err = n < 0 ? errno : 0;
    }
    break;
  }
  if (written == count) {
    writing_ = !end;
    if (end && asks_) awaiting_ = true;
    return VI_SUCCESS;
  }
  if (written > 0 || writing_) {
    // Part of the message has left: the instrument would take whatever came
    // next as its rest. Nothing more goes out on this connection.
    const std::string what = "a send failed after " + std::to_string(written) + " of " + std::to_string(count) +
                             " bytes" + (writing_ ? " (and the earlier parts of the message)" : "") + " had left" +
                             (timedOut ? ": Timeout expired before operation completed" : "");
    rxBegin_ = rxEnd_ = 0;
    return Lost(what.c_str(), err, error);
  }
  // Nothing of the message left.
  if (timedOut) return TransportTimedOut(error);
  return Lost(nullptr, err, error);
}

bool CTcpTransport::SetReceiveTimeout(int32_t timeoutMs) {
  if (rcvTimeoutMs_ == timeoutMs) return true;
  timeval tv{};  // zero: no limit
  if (timeoutMs > 0) {
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
  }
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    rcvTimeoutMs_ = kRcvTimeoutUnset;
    return false;
  }
  rcvTimeoutMs_ = timeoutMs;
  return true;
}

ViStatus CTcpTransport::Receive(int64_t deadline, int32_t blockMs, std::string& error) {
  if (rxBegin_ == rxEnd_) rxBegin_ = rxEnd_ = 0;
  if (rx_.size() - rxEnd_ < kReceiveChunk) {
    if (rxBegin_ > 0) {
      std::memmove(rx_.data(), rx_.data() + rxBegin_, Buffered());
      rxEnd_ -= rxBegin_;
      rxBegin_ = 0;
    }
    if (rx_.size() - rxEnd_ < kReceiveChunk) rx_.resize(rxEnd_ + kReceiveChunk);
  }
  std::size_t n = 0;
  const ViStatus st = ReceiveInto(rx_.data() + rxEnd_, rx_.size() - rxEnd_, n, deadline, blockMs, error);
  rxEnd_ += n;
  return st;
}

ViStatus CTcpTransport::ReceiveInto(uint8_t* into, std::size_t room, std::size_t& n, int64_t deadline,
                                    int32_t blockMs, std::string& error) {
  n = 0;
  // The common case: one recv that blocks for the whole wait (the receive
  // timeout says how long). A timeout, a signal or a later wait within the
  // same read go the careful way below, bounded by the deadline.
  if (blockMs != 0 && SetReceiveTimeout(blockMs)) {
    const ssize_t got = ::recv(fd_, into, room, 0);
    if (got > 0) {
      n = static_cast<std::size_t>(got);
      return VI_SUCCESS;
    }
    if (got == 0) return Lost("the instrument closed the connection", 0, error);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Lost(nullptr, errno, error);
  }
  for (;;) {
    const ssize_t got = ::recv(fd_, into, room, MSG_DONTWAIT);
    if (got > 0) {
      n = static_cast<std::size_t>(got);
      return VI_SUCCESS;
    }
    if (got == 0) return Lost("the instrument closed the connection", 0, error);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Lost(nullptr, errno, error);
    const int w = TransportWait(fd_, POLLIN, deadline);
    if (w == 0) return TransportTimedOut(error);
    if (w < 0) return Lost(nullptr, errno, error);
  }
}

ViStatus CTcpTransport::ReadBinary(uint8_t* buffer, uint32_t count, int32_t timeoutMs, uint32_t& got,
                                   std::string& error) {
  std::size_t have = std::min<std::size_t>(Buffered(), count);
  std::memcpy(buffer, rx_.data() + rxBegin_, have);
  rxBegin_ += have;
  const int64_t deadline = TransportDeadline(timeoutMs);
  bool firstWait = true;  // the whole timeout is still ahead
  ViStatus st = VI_SUCCESS;
  while (have < count) {
    if (fd_ < 0) {
      st = Broken(error);
      break;
    }
    std::size_t n = 0;
    st = ReceiveInto(buffer + have, count - have, n, deadline, firstWait ? timeoutMs : 0, error);
    firstWait = false;
    if (st != VI_SUCCESS) break;
    have += n;
  }
  if (st != VI_SUCCESS) {
    // Nothing is delivered on failure: what arrived is kept buffered, as a
    // read through the buffer would have kept it.
    if (rx_.size() < have) rx_.resize(have);
    std::memcpy(rx_.data(), buffer, have);
    rxBegin_ = 0;
    rxEnd_ = have;
    if (st == VI_ERROR_TMO && (awaiting_ || Buffered() > 0)) owed_ = true;
    return st;
  }
  got = count;
  // A binary read cannot tell where the message ends; as for dropped input,
  // one that stops on the termination character with nothing after it is
  // taken as whole (a definite block read to its final line feed).
  owed_ = !(buffer[count - 1] == termChar_ && Buffered() == 0);
  if (!owed_) awaiting_ = false;
  return VI_SUCCESS_MAX_CNT;
}

ViStatus CTcpTransport::Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                             int32_t timeoutMs, uint32_t& got, std::string& error) {
  got = 0;
  if (count == 0) return VI_SUCCESS_MAX_CNT;
  if (fd_ < 0 && Buffered() == 0) return Broken(error);
  termChar_ = termChar;
  // Without a termination character nothing needs looking at: the bytes go
  // from the socket straight into the caller's storage.
  if (!termCharEnabled) return ReadBinary(buffer, count, timeoutMs, got, error);
  const int64_t deadline = TransportDeadline(timeoutMs);
  bool firstWait = true;    // the whole timeout is still ahead
  std::size_t scanned = 0;  // bytes already searched for the termination character
  for (;;) {
    const std::size_t window = std::min<std::size_t>(Buffered(), count);
    if (termCharEnabled && window > scanned) {
      const uint8_t* begin = rx_.data() + rxBegin_;
      const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(begin + scanned, termChar, window - scanned));
      if (hit) {
        const std::size_t n = static_cast<std::size_t>(hit - begin) + 1;
        std::memcpy(buffer, begin, n);
        rxBegin_ += n;
        got = static_cast<uint32_t>(n);
        owed_ = awaiting_ = false;
        return VI_SUCCESS_TERM_CHAR;
      }
      scanned = window;
    }
    if (window == count) {
      std::memcpy(buffer, rx_.data() + rxBegin_, count);
      rxBegin_ += count;
      got = count;
      owed_ = true;  // the message goes on (a binary read cannot tell where it ends)
      return VI_SUCCESS_MAX_CNT;
    }
    if (fd_ < 0) return Broken(error);
    const ViStatus st = Receive(deadline, firstWait ? timeoutMs : 0, error);
    firstWait = false;
    if (st != VI_SUCCESS) {
      // Giving up on the answer to a message sent, or on a message begun,
      // leaves that message owed.
      if (st == VI_ERROR_TMO && (awaiting_ || Buffered() > 0)) owed_ = true;
      return st;
    }
  }
}

ViStatus CTcpTransport::Clear(int32_t /*timeoutMs*/, std::string& error) {
  // A raw socket has no device clear: the input waiting here is dropped, and
  // a message still owed stays owed.
  if (fd_ < 0) {
    rxBegin_ = rxEnd_ = 0;
    return Broken(error);
  }
  return DropPending(error);
}

void CTcpTransport::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace ortolm::visa
