#pragma once
// TCP front end of the emulator: raw SCPI socket protocol, one thread per client, one
// instrument state for all of them.

#include <cstdint>
#include <string>

#include "tools/emulator/Instrument.h"
#include "tools/emulator/TcpListener.h"

namespace ortolm::emulator {

class Server {
 public:
  // host: a numeric IPv4 or IPv6 address or a name; port 0 picks a free port.
  Server(Instrument& instrument, std::string host, std::uint16_t port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts accepting. Throws std::runtime_error with the reason on failure.
  void Start();
  // Stops accepting, disconnects every client and joins every thread. Safe to call twice.
  void Stop();

  std::uint16_t Port() const { return listener_.Port(); }
  // "ADDRESS:PORT" of the listening socket; an IPv6 address is put in brackets.
  std::string Endpoint() const { return listener_.Endpoint(); }

 private:
  void Serve(int fd, int stopFd);

  Instrument& instrument_;
  TcpListener listener_;
};

}  // namespace ortolm::emulator
