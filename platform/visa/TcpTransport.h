// The TCPIP SOCKET transport: raw TCP with TCP_NODELAY, one send per message,
// poll() timeouts and a receive buffer that keeps what follows a termination
// character for the next read.
#pragma once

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
  ViStatus ReadStatusByte(int32_t timeoutMs, uint16_t& stb, std::string& error) override;
  ViStatus Clear(int32_t timeoutMs, std::string& error) override;
  void Close() override;

 private:
  CTcpTransport(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
  // Receives what the socket holds into the buffer, waiting at most until the
  // deadline for the first byte. VI_SUCCESS when bytes arrived.
  ViStatus Receive(int64_t deadlineNs, std::string& error);
  ViStatus Lost(const char* what, int err, std::string& error);
  std::size_t Buffered() const { return rxEnd_ - rxBegin_; }

  int fd_ = -1;
  std::string peer_;
  std::vector<uint8_t> rx_;
  std::size_t rxBegin_ = 0;
  std::size_t rxEnd_ = 0;
};

}  // namespace ortolm::visa
