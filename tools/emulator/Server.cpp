#include "tools/emulator/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tools/emulator/Framer.h"

namespace ortolm::emulator {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxClients = 256;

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

Server::Server(Instrument& instrument, std::string host, std::uint16_t port)
    : instrument_(instrument), host_(std::move(host)), port_(port) {}

Server::~Server() { Stop(); }

void Server::Start() {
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
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = PortOf(bound);
  endpoint_ = Describe(bound);
  listenFd_ = fd;
  started_ = true;
  acceptThread_ = std::thread(&Server::AcceptLoop, this);
}

void Server::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  close(stopPipe_[1]);  // every poll of the read end now reports the hang-up
  stopPipe_[1] = -1;
  acceptThread_.join();
  Reap(true);
  close(listenFd_);
  listenFd_ = -1;
  close(stopPipe_[0]);
  stopPipe_[0] = -1;
}

void Server::Reap(bool all) {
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

void Server::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wait{stopPipe_[0], POLLIN, 0};  // out of resources: back off a little
        if (poll(&wait, 1, 50) > 0) return;
      }
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Reap(false);
    std::lock_guard lock(clientsMutex_);
    if (clients_.size() >= kMaxClients) {
      close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    Client& ref = *client;
    clients_.push_back(std::move(client));
    ref.thread = std::thread(&Server::Serve, this, std::ref(ref));
  }
}

void Server::Serve(Client& client) {
  const int fd = client.fd;
  const int stopFd = stopPipe_[0];

  // Sends all of `data`; false when the peer is gone or the server stops.
  auto sendAll = [&](const std::string& data, bool trickle, int gapMs) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const std::size_t chunk = trickle ? 1 : data.size() - sent;
      const ssize_t n = send(fd, data.data() + sent, chunk, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        if (trickle && gapMs > 0 && sent < data.size()) {
          pollfd stop{stopFd, POLLIN, 0};
          if (poll(&stop, 1, gapMs) > 0) return false;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
        continue;
      }
      return false;
    }
    return true;
  };

  Session session;
  MessageFramer framer;
  bool pending = false;  // a reply held back by EMUL:DEL
  Clock::time_point deadline;
  bool pendingTrickle = false;
  std::string buffer(64 * 1024, '\0');
  bool open = true;
  while (open) {
    int timeout = -1;
    if (pending) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (pending && Clock::now() >= deadline) {
      pending = false;
      if (!sendAll(instrument_.Read(session), pendingTrickle, session.trickleGapMs)) break;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    framer.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (auto message = framer.Next()) {
      if (message->overrun) {
        instrument_.InputOverrun(session);
        pending = false;
        continue;
      }
      const bool closeArmed = session.closeAfterNext;
      const bool trickle = session.trickleNext;
      instrument_.Write(session, message->text);  // drops a held-back reply (-410)
      pending = false;
      if (closeArmed) {
        open = false;
        break;
      }
      if (session.output.empty()) continue;
      if (trickle) session.trickleNext = false;
      const int holdMs = session.lateNextMs > 0 ? std::exchange(session.lateNextMs, 0) : session.delayMs;
      if (holdMs > 0) {
        pending = true;
        pendingTrickle = trickle;
        deadline = Clock::now() + std::chrono::milliseconds(holdMs);
      } else if (!sendAll(instrument_.Read(session), trickle, session.trickleGapMs)) {
        open = false;
        break;
      }
    }
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
  client.done = true;
}

}  // namespace ortolm::emulator
