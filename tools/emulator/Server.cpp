#include "tools/emulator/Server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "tools/emulator/Framer.h"

namespace ortolm::emulator {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxClients = 256;

}  // namespace

Server::Server(Instrument& instrument, std::string host, std::uint16_t port)
    : instrument_(instrument),
      listener_(std::move(host), port, kMaxClients, /*nonBlocking=*/true,
                [this](int fd, int stopFd) { ServeByteStream(instrument_, fd, /*socket=*/true, stopFd); }) {}

Server::~Server() { Stop(); }

void Server::Start() { listener_.Start(); }

void Server::Stop() { listener_.Stop(); }

void ServeByteStream(Instrument& instrument, int fd, bool socket, int stopFd) {
  // Writes all of `data` (one byte per write when trickling); false when the
  // peer is gone or the server stops.
  auto sendAll = [&](const std::string& data, bool trickle, int gapMs) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const std::size_t chunk = trickle ? 1 : data.size() - sent;
      const ssize_t n = socket ? send(fd, data.data() + sent, chunk, MSG_NOSIGNAL) : write(fd, data.data() + sent, chunk);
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
  // A terminal without a client side has nothing to read for now: a short
  // pause (false when the server stops meanwhile).
  auto idle = [&] {
    pollfd stop{stopFd, POLLIN, 0};
    return poll(&stop, 1, 20) <= 0;
  };

  Session session;
  session.closable = socket;
  session.sendsUnasked = true;
  MessageFramer framer;
  bool pending = false;  // a reply held back by EMUL:DEL or EMUL:LATE
  Clock::time_point deadline;
  bool pendingTrickle = false;
  // Lines armed by EMUL:STR, each sent when due whatever the exchange does meanwhile.
  struct Stray {
    Clock::time_point due;
    std::string line;
  };
  std::vector<Stray> strays;
  // Sends the session's reply; a stray line armed for it starts its timer once the reply is out.
  auto sendReply = [&](bool trickle) {
    if (!sendAll(instrument.Read(session), trickle, session.trickleGapMs)) return false;
    if (std::exchange(session.strayNext, false))
      strays.push_back({Clock::now() + std::chrono::milliseconds(session.strayAfterMs), session.strayText + '\n'});
    return true;
  };
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    auto wake = pending ? deadline : Clock::time_point::max();
    for (const Stray& s : strays) wake = std::min(wake, s.due);
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (pending && Clock::now() >= deadline) {
      pending = false;
      if (!sendReply(pendingTrickle)) return;
    }
    for (std::size_t i = 0; i < strays.size();) {
      if (Clock::now() < strays[i].due) {
        ++i;
        continue;
      }
      if (!sendAll(strays[i].line, false, 0)) return;
      instrument.CountStrayLine();  // only once the line is out: a test waits for the count
      strays.erase(strays.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (!socket && !(fds[0].revents & POLLIN)) {
      if (!idle()) return;
      continue;
    }
    const ssize_t n = socket ? recv(fd, buffer.data(), buffer.size(), 0) : read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (socket || !idle()) return;
      continue;
    }
    framer.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (auto message = framer.Next()) {
      if (message->overrun) {
        instrument.InputOverrun(session);
        pending = false;
        continue;
      }
      const bool closeArmed = session.closeAfterNext;
      const bool trickle = session.trickleNext;
      instrument.Write(session, message->text);  // drops a held-back reply (-410)
      pending = false;
      if (closeArmed) return;
      if (session.output.empty()) continue;
      if (trickle) session.trickleNext = false;
      const int holdMs = session.lateNextMs > 0 ? std::exchange(session.lateNextMs, 0) : session.delayMs;
      if (holdMs > 0) {
        pending = true;
        pendingTrickle = trickle;
        deadline = Clock::now() + std::chrono::milliseconds(holdMs);
      } else if (!sendReply(trickle)) {
        return;
      }
    }
  }
}

}  // namespace ortolm::emulator
