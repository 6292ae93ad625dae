#include "platform/visa/TcpTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/visa/VisaObjects.h"

namespace ortolm::visa {
namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;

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

ViStatus CTcpTransport::DropPending(TransportLazyDeadline& deadline, bool& drained, std::string& error) {
  if (Buffered() > 0) ledger_.Follow(rx_.data() + rxBegin_, Buffered(), kResponseTerminator);
  rxBegin_ = rxEnd_ = 0;
  drained = false;
  if (rx_.size() < kReceiveChunk) rx_.resize(kReceiveChunk);
  for (;;) {
    const ssize_t n = ::recv(fd_, rx_.data(), rx_.size(), MSG_DONTWAIT);
    if (n > 0) {
      ledger_.Follow(rx_.data(), static_cast<std::size_t>(n), kResponseTerminator);
      // Less than the room: the socket held no more. A peer that keeps the
      // buffer full is followed until the deadline only.
      if (static_cast<std::size_t>(n) < rx_.size()) break;
      if (deadline.Past()) return VI_SUCCESS;
      continue;
    }
    if (n == 0) return Lost("the instrument closed the connection", 0, error);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return Lost(nullptr, errno, error);
  }
  drained = true;
  return VI_SUCCESS;
}

ViStatus CTcpTransport::Resync(int32_t timeoutMs, bool asks, std::string& error) {
  // With nothing owed a command goes out at once; before a query, what the
  // instrument sent on its own and has arrived is dropped first.
  if (ledger_.Owed() == 0 && !asks) return VI_SUCCESS;
  const int32_t waitMs = OwedReplyWaitMs(timeoutMs);
  TransportLazyDeadline deadline(waitMs);
  for (;;) {
    bool drained = false;
    if (const ViStatus st = DropPending(deadline, drained, error); st != VI_SUCCESS) return st;
    if (!drained) return Reconnect(waitMs, error);  // the peer never stops sending
    if (ledger_.Owed() == 0) break;
    const int w = TransportWait(fd_, POLLIN, deadline.Get());
    if (w < 0) return Lost(nullptr, errno, error);
    if (w == 0) {
      if (ledger_.SettleAtHeldTerminator() && ledger_.Owed() == 0) break;
      return Reconnect(waitMs, error);
    }
  }
  ledger_.Unowed();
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
  ledger_.Forget();
  return VI_SUCCESS;
}

ViStatus CTcpTransport::Send(const uint8_t* data, uint32_t count, int32_t timeoutMs, uint32_t& written,
                             std::string& error, ReplyLedger::Origin origin) {
  written = 0;
  if (fd_ < 0) return Broken(error);
  if (origin == ReplyLedger::Origin::Driver && ledger_.DirectLineOpen()) {
    static constexpr uint8_t kTerminator = '\n';
    uint32_t ended = 0;
    if (const ViStatus st = Send(&kTerminator, 1, timeoutMs, ended, error, ReplyLedger::Origin::Direct);
        st != VI_SUCCESS)
      return st;
  }
  ledger_.BeforeWrite(origin);
  const ReplyLedger::Outgoing outgoing = ledger_.Plan(data, count, false, origin);
  const bool continuing = ledger_.MessageBegun();
  if (!continuing) {
    const ViStatus st = Resync(timeoutMs, outgoing.asks, error);
    if (st != VI_SUCCESS) return st;
  }
  TransportLazyDeadline deadline(timeoutMs);  // a send that completes at once waits for nothing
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
      const int w = TransportWait(fd_, POLLOUT, deadline.Get());
      if (w > 0) continue;
      timedOut = w == 0;
      err = w < 0 ? errno : 0;
    } else {
      err = n < 0 ? errno : 0;
    }
    break;
  }
  if (written == count) {
    ledger_.Sent(outgoing);
    return VI_SUCCESS;
  }
  if (written > 0 || continuing) {
    // Part of the message has left: the instrument would take whatever came
    // next as its rest. Nothing more goes out on this connection.
    const std::string what = "a send failed after " + std::to_string(written) + " of " + std::to_string(count) +
                             " bytes" + (continuing ? " (and the earlier parts of the message)" : "") + " had left" +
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
  // A little shorter is kept: a receive that ends early for it waits out the
  // rest with poll(), and a timeout that moves by a millisecond from call to
  // call costs no setsockopt each time.
  if (timeoutMs > 0 && rcvTimeoutMs_ > 0 && rcvTimeoutMs_ < timeoutMs &&
      timeoutMs - rcvTimeoutMs_ <= kRcvTimeoutSlackMs)
    return true;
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

ViStatus CTcpTransport::Receive(TransportLazyDeadline& deadline, int32_t blockMs, std::string& error) {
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

ViStatus CTcpTransport::ReceiveInto(uint8_t* into, std::size_t room, std::size_t& n, TransportLazyDeadline& deadline,
                                    int32_t blockMs, std::string& error) {
  n = 0;
  // The common case: one recv that blocks for the whole wait (the receive
  // timeout says how long; the deadline starts with it). A timeout, a
  // signal or a later wait within the same read go the careful way below,
  // bounded by the deadline.
  if (blockMs != 0) deadline.Start();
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
    const int w = TransportWait(fd_, POLLIN, deadline.Get());
    if (w == 0) return TransportTimedOut(error);
    if (w < 0) return Lost(nullptr, errno, error);
  }
}

ViStatus CTcpTransport::ReadBinary(uint8_t* buffer, uint32_t count, int32_t timeoutMs, uint32_t& got,
                                   std::string& error, bool driver) {
  std::size_t have = std::min<std::size_t>(Buffered(), count);
  std::memcpy(buffer, rx_.data() + rxBegin_, have);
  rxBegin_ += have;
  TransportLazyDeadline deadline(timeoutMs);
  bool firstWait = true;  // the whole timeout is still ahead
  ViStatus st = VI_SUCCESS;
  while (have < count) {
    if (fd_ < 0) {
      st = Broken(error);
      break;
    }
    if (!firstWait && deadline.Past()) {
      st = TransportTimedOut(error);  // the peer sends, but slower than the timeout allows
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
    return st;
  }
  if (driver)
    ledger_.FollowDriverRead(buffer, count, kResponseTerminator, false);
  else
    ledger_.Follow(buffer, count, kResponseTerminator);
  got = count;
  return VI_SUCCESS_MAX_CNT;
}

ViStatus CTcpTransport::ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar,
                                int32_t timeoutMs, uint32_t& got, std::string& error, Reader reader) {
  got = 0;
  if (count == 0) return VI_SUCCESS_MAX_CNT;
  if (fd_ < 0 && Buffered() == 0) return Broken(error);
  const bool driver = reader == Reader::Driver;
  if (reader == Reader::Direct && ledger_.DriverNext()) {
    TransportLazyDeadline wait(timeoutMs);
    if (const ViStatus st = DropDriverReplies(wait, error); st != VI_SUCCESS) return st;
    timeoutMs = wait.RemainingMs();
  }
  // Without a termination character nothing needs looking at: the bytes go
  // from the socket straight into the caller's storage.
  if (!termCharEnabled) return ReadBinary(buffer, count, timeoutMs, got, error, driver);
  TransportLazyDeadline deadline(timeoutMs);
  bool firstWait = true;    // the whole timeout is still ahead
  std::size_t scanned = 0;  // bytes already searched for the termination character
  for (;;) {
    const std::size_t window = std::min<std::size_t>(Buffered(), count);
    if (termCharEnabled && window > scanned) {
      const uint8_t* begin = rx_.data() + rxBegin_;
      const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(begin + scanned, termChar, window - scanned));
      if (hit) {
        const std::size_t n = static_cast<std::size_t>(hit - begin) + 1;
        // A reply ends at its line feed: a read stopped at another
        // character leaves the rest owed.
        Deliver(buffer, n, driver, termChar == kResponseTerminator);
        got = static_cast<uint32_t>(n);
        return VI_SUCCESS_TERM_CHAR;
      }
      scanned = window;
    }
    if (window == count) {
      Deliver(buffer, count, driver, false);
      got = count;
      return VI_SUCCESS_MAX_CNT;
    }
    if (fd_ < 0) return Broken(error);
    // What arrived stays buffered: the response it belongs to stays owed.
    if (!firstWait && deadline.Past()) return TransportTimedOut(error);
    const ViStatus st = Receive(deadline, firstWait ? timeoutMs : 0, error);
    firstWait = false;
    if (st != VI_SUCCESS) return st;
  }
}

ViStatus CTcpTransport::DropDriverReplies(TransportLazyDeadline& deadline, std::string& error) {
  while (ledger_.DriverNext()) {
    if (Buffered() > 0) {
      // Line by line: what follows the driver's replies is this read's.
      const uint8_t* begin = rx_.data() + rxBegin_;
      const auto* end = static_cast<const uint8_t*>(std::memchr(begin, kResponseTerminator, Buffered()));
      const std::size_t take = end ? static_cast<std::size_t>(end - begin) + 1 : Buffered();
      ledger_.Follow(begin, take, kResponseTerminator);
      rxBegin_ += take;
      continue;
    }
    if (fd_ < 0) return Broken(error);
    if (const ViStatus st = Receive(deadline, 0, error); st != VI_SUCCESS) return st;
  }
  return VI_SUCCESS;
}

void CTcpTransport::Deliver(uint8_t* buffer, std::size_t n, bool driver, bool atEnd) {
  std::memcpy(buffer, rx_.data() + rxBegin_, n);
  rxBegin_ += n;
  if (driver)
    ledger_.FollowDriverRead(buffer, n, kResponseTerminator, atEnd);
  else
    ledger_.Follow(buffer, n, kResponseTerminator);
}

ViStatus CTcpTransport::Clear(int32_t timeoutMs, std::string& error) {
  // A raw socket has no device clear: the input waiting here is dropped, and
  // a response still owed stays owed.
  if (fd_ < 0) {
    rxBegin_ = rxEnd_ = 0;
    return Broken(error);
  }
  bool drained = false;
  TransportLazyDeadline deadline(timeoutMs);
  return DropPending(deadline, drained, error);
}

void CTcpTransport::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace ortolm::visa
