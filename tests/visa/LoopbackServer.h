// A one-connection TCP server on the loopback interface, run by a script on
// its own thread: the tests talk to it through the SOCKET transport.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace visatest {

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() { Close(); }
  // One send per call.
  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The bytes up to and including the next line feed ("" when the peer closed).
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (::recv(fd_, &c, 1, 0) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 (or ::1) on a free port; `script` runs on the
  // accepted connection.
  explicit LoopbackServer(std::function<void(Connection&)> script, bool ipv6 = false)
      : LoopbackServer(std::move(script), nullptr, ipv6) {}
  // `then`, when given, runs on a second connection accepted after `script` returned.
  LoopbackServer(std::function<void(Connection&)> script, std::function<void(Connection&)> then, bool ipv6) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      if (rc == 0) rc = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      if (rc == 0) rc = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    if (rc != 0 || ::listen(fd_, 1) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this, script = std::move(script), then = std::move(then)] {
      for (const auto* run : {&script, &then}) {
        if (!*run) return;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        connection_ = c;
        Connection connection(c);
        (*run)(connection);
      }
    });
  }
  // Ends a script still waiting on its peer, so that the thread can be joined.
  ~LoopbackServer() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (const int c = connection_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connection_{-1};
  std::thread thread_;
};

}  // namespace visatest
