#pragma once
// TCP front end of the emulator: raw SCPI socket protocol, one thread per client, one
// instrument state for all of them.

#include <cstdint>
#include <string>

#include "tools/emulator/Instrument.h"
#include "tools/emulator/TcpListener.h"

namespace ortolm::emulator {

// One client's byte stream, a TCP connection or the pseudo-terminal: messages
// cut by the framer run on the instrument and their replies are written back,
// with the connection controls of the session:
//   EMUL:DEL, EMUL:LATE  replies are held back; a message that arrives
//                        meanwhile drops the held reply (-410)
//   EMUL:TRIC            the next reply goes out one byte per write, the
//                        session's gap apart
//   EMUL:CLOS            the exchange ends after the next message (only on a
//                        socket; elsewhere the control answers -221)
//   EMUL:STR             a line nobody asked for goes out some time after the
//                        next reply; a message meanwhile does not cancel it
// `socket`: fd is a socket (recv/send, a peer that leaves ends the exchange);
// otherwise a terminal (read/write; a side without a client just waits).
// Returns when the exchange ends or stopFd becomes readable.
void ServeByteStream(Instrument& instrument, int fd, bool socket, int stopFd);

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
  Instrument& instrument_;
  TcpListener listener_;
};

}  // namespace ortolm::emulator
