/*
 * Offers the instrument on a pseudo-terminal: Start opens both ends and a stop pipe, then a thread
 * runs Serve on the master end until Stop closes the pipe.
 */
#include "tools/emulator/PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/emulator/Server.h"

namespace ortolm::emulator {

PtyServer::~PtyServer() { Stop(); }

void PtyServer::Start() {
  auto fail = [](const char* what) {
    throw std::runtime_error(std::string("cannot make a pseudo-terminal: ") + what + ": " + std::strerror(errno));
  };
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  // Never blocks: a reply the client side does not read waits in poll(),
  // which the stop pipe ends.
  if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
  path_ = name;
  // Kept open so that the master does not see a hangup whenever a client closes the terminal.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open");
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) fail("tcgetattr");
  // Raw mode turns off echo and line-end translation, which would alter the bytes passing through.
  cfmakeraw(&tio);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) fail("tcsetattr");
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe");
  thread_ = std::thread(&PtyServer::Serve, this);
}

void PtyServer::Stop() {
  if (thread_.joinable()) {
    // Closing the write end wakes the thread's poll; the descriptors the thread uses are closed
    // only after the join.
    close(stopPipe_[1]);
    stopPipe_[1] = -1;
    thread_.join();
  }
  for (int* fd : {&master_, &slave_, &stopPipe_[0], &stopPipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PtyServer::Serve() { ServeByteStream(instrument_, master_, /*socket=*/false, stopPipe_[0]); }

}  // namespace ortolm::emulator
