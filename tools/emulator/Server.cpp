#include "tools/emulator/Server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "tools/emulator/Framer.h"

namespace ortolm::emulator {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxClients = 256;

}  // namespace

Server::Server(Instrument& instrument, std::string host, std::uint16_t port)
    : instrument_(instrument),
      listener_(std::move(host), port, kMaxClients, /*nonBlocking=*/true,
                [this](int fd, int stopFd) { Serve(fd, stopFd); }) {}

Server::~Server() { Stop(); }

void Server::Start() { listener_.Start(); }

void Server::Stop() { listener_.Stop(); }

void Server::Serve(int fd, int stopFd) {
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
}

}  // namespace ortolm::emulator
