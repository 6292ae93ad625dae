// The TCPIP SOCKET transport: raw TCP with TCP_NODELAY, one send per message,
// poll() timeouts and a receive buffer that keeps what follows a termination
// character for the next read.
//
// It also keeps the connection in step with the instrument. A read that stops
// inside a message, or gives up (timeout) on the answer to a message sent or
// on a message begun, leaves that message owed: its rest, up to the
// termination character, is still to come. Every new outgoing
// message starts from an empty input: whatever is buffered or waiting in the
// socket is dropped, and an owed message is awaited (at most the write's
// timeout) and dropped when it completes. When it does not complete in that
// time the connection is opened again, since a raw socket cannot tell an
// instrument that dropped the reply from one that will still send it; a
// reply can thus be lost, never taken as the answer to a later message.
// Only a query (a message with a "?") is answered: after a command the
// socket is not looked at before the next message, and a read that gives up
// after it leaves nothing owed.
// A send that fails after part of a message left breaks the connection:
// every later call fails until the session is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/visa/Transport.h"

namespace ortolm::visa {

class CTcpTransport final : public ITransport {
 public:
  ~CTcpTransport() override;

  // Resolves host (IPv4 or IPv6) and connects within openTimeoutMs (-1: no limit).
  static ViStatus Connect(const std::string& host, uint16_t port, int32_t openTimeoutMs,
                          std::shared_ptr<ITransport>& out, std::string& error);

  ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t timeoutMs, uint32_t& written,
                 std::string& error) override;
  ViStatus Read(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                uint32_t& got, std::string& error) override;
  ViStatus Clear(int32_t timeoutMs, std::string& error) override;
  void Close() override;

 private:
  CTcpTransport(int fd, std::string host, uint16_t port, int32_t openTimeoutMs, std::string peer)
      : fd_(fd), host_(std::move(host)), port_(port), openTimeoutMs_(openTimeoutMs), peer_(std::move(peer)) {}
  // Receives what the socket holds into the buffer, waiting at most until the
  // deadline for the first byte. VI_SUCCESS when bytes arrived. blockMs != 0
  // (the deadline is now + blockMs; -1 without one) first tries one blocking recv.
  ViStatus Receive(int64_t deadlineNs, int32_t blockMs, std::string& error);
  // One receive of at most `room` bytes into `into`, the same way; `n` the count.
  ViStatus ReceiveInto(uint8_t* into, std::size_t room, std::size_t& n, int64_t deadlineNs, int32_t blockMs,
                       std::string& error);
  // A read without termination character: what is buffered, then the socket
  // straight into the caller's storage; on failure what arrived stays buffered.
  ViStatus ReadBinary(uint8_t* buffer, uint32_t count, int32_t timeoutMs, uint32_t& got, std::string& error);
  // The socket's receive timeout (-1: none); false when it cannot be set.
  bool SetReceiveTimeout(int32_t timeoutMs);
  ViStatus Lost(const char* what, int err, std::string& error);
  // Every later call fails with the reason of the loss.
  ViStatus Broken(std::string& error) const;
  // Drops what is buffered and what the socket holds now, following the
  // message boundaries in it (an owed message that completes is paid).
  ViStatus DropPending(std::string& error);
  // Before a new message: empty input, an owed message awaited and dropped,
  // or the connection opened again.
  ViStatus Resync(int32_t timeoutMs, std::string& error);
  ViStatus Reconnect(int32_t waitedMs, std::string& error);
  std::size_t Buffered() const { return rxEnd_ - rxBegin_; }

  static constexpr int32_t kRcvTimeoutUnset = INT32_MIN;

  int fd_ = -1;
  int32_t rcvTimeoutMs_ = kRcvTimeoutUnset;  // what SO_RCVTIMEO holds on fd_
  std::string host_;
  uint16_t port_ = 0;
  int32_t openTimeoutMs_ = -1;
  std::string peer_;
  std::string lostReason_;  // set once the connection is lost for good
  uint8_t termChar_ = '\n';  // the termination character of the last read
  bool owed_ = false;        // the rest of an incoming message is still to come
  bool awaiting_ = false;    // a message went out since the last incoming one ended
  bool looked_ = false;      // the socket was looked at since it was opened
  bool writing_ = false;     // a message was begun without END
  bool asks_ = false;        // the message going out is a query (holds a "?")
  std::vector<uint8_t> rx_;
  std::size_t rxBegin_ = 0;
  std::size_t rxEnd_ = 0;
};

}  // namespace ortolm::visa
