#pragma once
// The listening half of the emulator's TCP front ends: binds and listens,
// accepts connections on a thread of its own and serves each on a thread of
// its own through a handler, up to a number of connections at once. Stop wakes
// every connection (its stop descriptor becomes readable), joins every thread
// and closes every socket.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ortolm::emulator {

class TcpListener {
 public:
  // Serves one connection until it ends or `stopFd` becomes readable; the
  // listener shuts the socket down and closes it afterwards.
  using Handler = std::function<void(int fd, int stopFd)>;

  // host: a numeric IPv4 or IPv6 address or a name; port 0 picks a free port.
  // nonBlocking: connections are accepted as non-blocking sockets.
  TcpListener(std::string host, std::uint16_t port, std::size_t maxClients, bool nonBlocking, Handler handler);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds, listens and starts accepting. Throws std::runtime_error with the reason on failure.
  void Start();
  // Stops accepting, wakes every connection, calls `wake` (for handlers that
  // wait on something else than their sockets) and joins every thread. Safe to
  // call twice.
  void Stop(const std::function<void()>& wake = {});

  std::uint16_t Port() const { return port_; }
  // "ADDRESS:PORT" of the listening socket; an IPv6 address is put in brackets.
  std::string Endpoint() const { return endpoint_; }
  // Readable once Stop has begun.
  int StopFd() const { return stopPipe_[0]; }

 private:
  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Reap(bool all);

  std::string host_;
  std::uint16_t port_;
  std::size_t maxClients_;
  bool nonBlocking_;
  Handler handler_;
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
