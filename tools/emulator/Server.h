#pragma once
// TCP front end of the emulator: raw SCPI socket protocol, one thread per client, one
// instrument state for all of them.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/emulator/Instrument.h"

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

  std::uint16_t Port() const { return port_; }
  // "ADDRESS:PORT" of the listening socket; an IPv6 address is put in brackets.
  std::string Endpoint() const { return endpoint_; }

 private:
  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Client& client);
  void Reap(bool all);

  Instrument& instrument_;
  std::string host_;
  std::uint16_t port_;
  std::string endpoint_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};  // closing the write end wakes every poll
  std::thread acceptThread_;
  std::mutex clientsMutex_;
  std::list<std::unique_ptr<Client>> clients_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace ortolm::emulator
