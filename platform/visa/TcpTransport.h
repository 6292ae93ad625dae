// The TCPIP SOCKET transport: raw TCP with TCP_NODELAY, one send per message,
// poll() timeouts and a receive buffer that keeps what follows a termination
// character for the next read.
//
// It also keeps the connection in step with the instrument, by the message
// structure (MessageStructure.h): every byte sent is followed to count the
// responses its program messages owe, and every byte delivered to the reader
// or dropped is followed to pay them, so a definite block is stepped over
// whole and a reply read only in part stays owed. Before a new program
// message goes out, every owed response is awaited (at most the write's
// timeout in all) and dropped, with whatever else waits; when they do not
// all end in that time the connection is opened again, since a raw socket
// cannot tell an instrument that dropped a reply from one that will still
// send it: a reply can thus be lost, never taken as the answer to a later
// message; a reply the response syntax keeps open past a line feed (a lone
// '"' read directly) is settled at that line feed when the wait is over,
// without a new connection. A command with nothing owed goes out without
// looking at the socket. Before every query, what the instrument sent on its
// own and has already arrived is dropped (the look): an instrument may send
// a line unasked at any time, and a line left there would be taken as the
// answer to every later question in turn.
//
// A direct read never takes a reply owed to the driver's own message (the
// driver gave up on it, or its read stopped at another termination
// character): it waits for that reply and drops it first, within its
// timeout.
//
// A raw socket carries no END: only a line feed ends a program message, and
// a write without one leaves its message open, whatever the write asked. A
// direct write that left part of a line (its last byte no line feed) is
// ended with a line feed before the driver's own message, so the instrument
// never receives the two as one line.
// A send that fails after part of a message left breaks the connection:
// every later call fails until the session is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/visa/MessageStructure.h"
#include "platform/visa/Transport.h"

namespace ortolm::visa {

class CTcpTransport final : public CReaderAwareTransport {
 public:
  ~CTcpTransport() override;

  // Resolves host (IPv4 or IPv6) and connects within openTimeoutMs (-1: no limit).
  static ViStatus Connect(const std::string& host, uint16_t port, int32_t openTimeoutMs,
                          std::shared_ptr<ITransport>& out, std::string& error);

  ViStatus Write(const uint8_t* data, uint32_t count, bool /*end*/, int32_t timeoutMs, uint32_t& written,
                 std::string& error) override {
    return Send(data, count, timeoutMs, written, error, ReplyLedger::Origin::Direct);
  }
  ViStatus WriteDriverMessage(const uint8_t* data, uint32_t count, bool /*end*/, int32_t timeoutMs,
                              uint32_t& written, std::string& error) override {
    return Send(data, count, timeoutMs, written, error, ReplyLedger::Origin::Driver);
  }
  ViStatus Clear(int32_t timeoutMs, std::string& error) override;
  void Close() override;

 private:
  CTcpTransport(int fd, std::string host, uint16_t port, int32_t openTimeoutMs, std::string peer)
      : fd_(fd), host_(std::move(host)), port_(port), openTimeoutMs_(openTimeoutMs), peer_(std::move(peer)) {}
  ViStatus Send(const uint8_t* data, uint32_t count, int32_t timeoutMs, uint32_t& written, std::string& error,
                ReplyLedger::Origin origin);
  ViStatus ReadFor(uint8_t* buffer, uint32_t count, bool termCharEnabled, uint8_t termChar, int32_t timeoutMs,
                   uint32_t& got, std::string& error, Reader reader) override;
  // Receives what the socket holds into the buffer, waiting at most until the
  // deadline for the first byte. VI_SUCCESS when bytes arrived. blockMs != 0
  // (the deadline is then started, -1 without one) first tries one blocking recv.
  ViStatus Receive(TransportLazyDeadline& deadline, int32_t blockMs, std::string& error);
  // One receive of at most `room` bytes into `into`, the same way; `n` the count.
  ViStatus ReceiveInto(uint8_t* into, std::size_t room, std::size_t& n, TransportLazyDeadline& deadline,
                       int32_t blockMs, std::string& error);
  // A read without termination character: what is buffered, then the socket
  // straight into the caller's storage; on failure what arrived stays buffered.
  ViStatus ReadBinary(uint8_t* buffer, uint32_t count, int32_t timeoutMs, uint32_t& got, std::string& error,
                      bool driver);
  // The socket's receive timeout (-1: none), or one at most
  // kRcvTimeoutSlackMs shorter; false when it cannot be set.
  bool SetReceiveTimeout(int32_t timeoutMs);
  ViStatus Lost(const char* what, int err, std::string& error);
  // Every later call fails with the reason of the loss.
  ViStatus Broken(std::string& error) const;
  // Drops what is buffered and what the socket holds now, following it
  // through the ledger. `drained`: the socket was emptied (false when the
  // peer still sent at the deadline).
  ViStatus DropPending(TransportLazyDeadline& deadline, bool& drained, std::string& error);
  // Before a new message: every owed response awaited and dropped, or the
  // connection opened again. `asks`: the message holds a query.
  ViStatus Resync(int32_t timeoutMs, bool asks, std::string& error);
  // Hands `n` buffered bytes to the reader (followed by the ledger); `atEnd`:
  // the read stops at the end of the reply (its line feed) with them.
  void Deliver(uint8_t* buffer, std::size_t n, bool driver, bool atEnd);
  ViStatus Reconnect(int32_t waitedMs, std::string& error);
  // Before a direct read: the replies owed to the driver's own messages (it
  // gave up on them) are waited for until the deadline and dropped.
  ViStatus DropDriverReplies(TransportLazyDeadline& deadline, std::string& error);
  std::size_t Buffered() const { return rxEnd_ - rxBegin_; }

  static constexpr int32_t kRcvTimeoutUnset = INT32_MIN;
  static constexpr int32_t kRcvTimeoutSlackMs = 10;

  int fd_ = -1;
  int32_t rcvTimeoutMs_ = kRcvTimeoutUnset;  // what SO_RCVTIMEO holds on fd_
  std::string host_;
  uint16_t port_ = 0;
  int32_t openTimeoutMs_ = -1;
  std::string peer_;
  std::string lostReason_;  // set once the connection is lost for good
  ReplyLedger ledger_{Wire::LineFeedOnly};
  std::vector<uint8_t> rx_;
  std::size_t rxBegin_ = 0;
  std::size_t rxEnd_ = 0;
};

}  // namespace ortolm::visa
