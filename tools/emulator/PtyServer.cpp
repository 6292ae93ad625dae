#include "tools/emulator/PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/emulator/Framer.h"

namespace ortolm::emulator {

PtyServer::~PtyServer() { Stop(); }

void PtyServer::Start() {
  auto fail = [](const char* what) {
    throw std::runtime_error(std::string("cannot make a pseudo-terminal: ") + what + ": " + std::strerror(errno));
  };
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
  path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open");
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) fail("tcgetattr");
  cfmakeraw(&tio);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) fail("tcsetattr");
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe");
  thread_ = std::thread(&PtyServer::Serve, this);
}

void PtyServer::Stop() {
  if (thread_.joinable()) {
    close(stopPipe_[1]);
    stopPipe_[1] = -1;
    thread_.join();
  }
  for (int* fd : {&master_, &slave_, &stopPipe_[0], &stopPipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PtyServer::Serve() {
  auto writeAll = [&](const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = write(master_, data.data() + sent, data.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
  };
  Session session;
  MessageFramer framer;
  std::string buffer(4096, '\0');
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      // No client side open at the moment (our own slave keeps it up; this is a guard).
      pollfd stop{stopPipe_[0], POLLIN, 0};
      if (poll(&stop, 1, 20) > 0) return;
      continue;
    }
    const ssize_t n = read(master_, buffer.data(), buffer.size());
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      pollfd stop{stopPipe_[0], POLLIN, 0};
      if (poll(&stop, 1, 20) > 0) return;
      continue;
    }
    framer.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (auto message = framer.Next()) {
      if (message->overrun) {
        instrument_.InputOverrun(session);
        continue;
      }
      instrument_.Write(session, message->text);
      if (!session.output.empty()) writeAll(instrument_.Read(session));
    }
  }
}

}  // namespace ortolm::emulator
