/*
 * Runs a listening socket with one accepting thread and one thread per connection, which calls the
 * handler and then closes the socket. The client list is shared between the accepting thread and
 * Stop under clientsMutex_, and the stop pipe is polled by the accepting thread and passed to the
 * handlers. An object serves once: after Stop, a further Start returns without doing anything.
 */
#include "tools/emulator/TcpListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ortolm::emulator {

namespace {

std::string Describe(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    return std::string(1, '[').append(text).append("]:").append(std::to_string(ntohs(a6.sin6_port)));
  }
  const auto& a4 = reinterpret_cast<const sockaddr_in&>(addr);
  inet_ntop(AF_INET, &a4.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a4.sin_port));
}

std::uint16_t PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

}  // namespace

TcpListener::TcpListener(std::string host, std::uint16_t port, std::size_t maxClients, bool nonBlocking,
                         Handler handler)
    : host_(std::move(host)),
      port_(port),
      maxClients_(maxClients),
      nonBlocking_(nonBlocking),
      handler_(std::move(handler)) {}

// The threads must be joined before their members go, since destroying a joinable std::thread ends
// the process.
TcpListener::~TcpListener() { Stop(); }

void TcpListener::Start() {
  if (started_) return;
  if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  if (const int rc = getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); rc != 0)
    throw std::runtime_error("cannot resolve host '" + host_ + "': " + gai_strerror(rc));
  int fd = -1;
  int lastError = 0;
  // A name can resolve to several addresses; the first one that can be bound and listened on is
  // used, and the last failure is reported if none can.
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 16) != 0) {
      lastError = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0)
    throw std::runtime_error("cannot listen on " + host_ + ":" + service + ": " + std::strerror(lastError));

  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // Asks for the bound address, because with port 0 the system has only now chosen the real one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = PortOf(bound);
  endpoint_ = Describe(bound);
  listenFd_ = fd;
  started_ = true;
  // Started last, because the loop reads listenFd_ and the pipe without a lock.
  acceptThread_ = std::thread(&TcpListener::AcceptLoop, this);
}

void TcpListener::Stop(const std::function<void()>& wake) {
  if (!started_ || stopped_) return;
  stopped_ = true;
  close(stopPipe_[1]);  // every poll of the read end now reports the hang-up
  stopPipe_[1] = -1;
  // Joined first, so that no client is added after Reap has collected them. The listening socket
  // and the read end of the pipe are closed only when no thread polls them.
  acceptThread_.join();
  if (wake) wake();
  Reap(true);
  close(listenFd_);
  listenFd_ = -1;
  close(stopPipe_[0]);
  stopPipe_[0] = -1;
}

// Joins under the lock; the client threads do not take clientsMutex_ here, and one marked done has
// nothing left to run.
void TcpListener::Reap(bool all) {
  std::lock_guard lock(clientsMutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (all || (*it)->done) {
      (*it)->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void TcpListener::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | (nonBlocking_ ? SOCK_NONBLOCK : 0));
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The refused connection stays queued and would make the next poll return at once, so the
        // loop waits 50 ms, or less when Stop begins.
        pollfd wait{stopPipe_[0], POLLIN, 0};  // out of resources: back off a little
        if (poll(&wait, 1, 50) > 0) return;
      }
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Finished clients are removed before the count, so they do not use up the limit. A connection
    // above it is accepted and closed at once.
    Reap(false);
    std::lock_guard lock(clientsMutex_);
    if (clients_.size() >= maxClients_) {
      close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    // The list holds pointers, so this reference stays valid while other clients come and go. The
    // lock is held until the thread is stored, so Reap cannot meet an entry without one.
    Client& ref = *client;
    clients_.push_back(std::move(client));
    ref.thread = std::thread([this, &ref] {
      handler_(ref.fd, stopPipe_[0]);
      shutdown(ref.fd, SHUT_RDWR);
      close(ref.fd);
      // Set last: from here on Reap may join the thread and free the client.
      ref.done = true;
    });
  }
}

}  // namespace ortolm::emulator
