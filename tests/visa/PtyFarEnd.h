// The far end of a serial line for the tests: the master side of a
// pseudo-terminal, whose slave the ASRL transport opens; and the wait until
// what it sent waits at the session's port.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "ortolm/VisaCom.h"
#include "platform/visa/Transport.h"

namespace visatest {

// The far end of a serial line: the master side of a pseudo-terminal.
class FarEnd {
  static constexpr int kGuardMs = 5000;  // how long Receive waits for each piece

 public:
  FarEnd() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) == 0) path_ = name;
  }
  ~FarEnd() { HangUp(); }
  // Closes the master side: the line hangs up.
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  int Fd() const { return master_; }
  const std::string& Path() const { return path_; }
  termios Settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  speed_t Speed() const {
    const termios t = Settings();
    return cfgetospeed(&t);
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Nothing has arrived that was not received yet.
  bool Quiet() const {
    pollfd p{master_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  // What arrived within the guard, at least `count` bytes.
  std::string Receive(std::size_t count) {
    std::string out;
    char buffer[256];
    while (out.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kGuardMs) <= 0) break;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// Waits (a guard, not a measure) until `done()` holds, looking every 10 ms
// for at most five seconds. True when it does.
template <typename Done>
bool Await(Done done) {
  for (int k = 0; k < 500; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits, at most `guardMs`, until `count` bytes wait at the port of
// `transport` (an ASRL session): a pseudo-terminal hands what its far end
// wrote on a moment after the write returned. True when they do.
inline bool AwaitAvailable(ortolm::visa::ITransport& transport, uint32_t count, int64_t guardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  for (;;) {
    uint32_t waiting = 0;
    if (transport.GetAttribute(VI_ATTR_ASRL_AVAIL_NUM, waiting) == VI_SUCCESS && waiting >= count) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Asks `query` on `session`, as the driver (or directly) would, and gives
// the reply as read ("" when the exchange failed, `error` saying why).
inline std::string Ask(ortolm::visa::ITransport& session, std::string& error, const std::string& query = "A2?\n",
                       bool driver = true, int32_t timeoutMs = 5000) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(query.data());
  const auto size = static_cast<uint32_t>(query.size());
  uint32_t written = 0;
  using namespace ortolm::visa;
  const ViStatus sent = driver ? session.WriteDriverMessage(bytes, size, true, timeoutMs, written, error)
                               : session.Write(bytes, size, true, timeoutMs, written, error);
  if (sent != VI_SUCCESS) return "";
  std::string text(4096, '\0');
  uint32_t got = 0;
  auto* into = reinterpret_cast<uint8_t*>(text.data());
  const ViStatus read = driver ? session.ReadDriverReply(into, 4096, true, '\n', timeoutMs, got, error)
                               : session.Read(into, 4096, true, '\n', timeoutMs, got, error);
  return read == VI_SUCCESS_TERM_CHAR ? text.substr(0, got) : "";
}

}  // namespace visatest
