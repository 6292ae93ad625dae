#pragma once
// Helpers of the emulator tests: a raw TCP client with bounded waits, the
// definite blocks whose last data bytes look like a message's terminator,
// and the error queue of an instrument run in-process.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/emulator/Instrument.h"

namespace ortolm::emulator::test {

// Drains the error queue: every entry before 0,"No error", without its line feed.
inline std::vector<std::string> DrainErrors(Instrument& inst) {
  std::vector<std::string> errors;
  for (int i = 0; i < 64; ++i) {
    std::string e = inst.Process(":SYST:ERR?");
    if (e == "0,\"No error\"\n") return errors;
    if (!e.empty() && e.back() == '\n') e.pop_back();
    errors.push_back(e);
  }
  ADD_FAILURE() << "the error queue never ran empty";
  return errors;
}

// Every wait of these helpers ends after this long, so a broken emulator fails a test instead of
// hanging it. No test asserts anything about speed.
constexpr int kGuardMs = 10000;

class RawClient {
 public:
  RawClient(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
    fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
      close(fd_);
      fd_ = -1;
    }
    freeaddrinfo(found);
    if (fd_ >= 0) {
      const int on = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return fd_ >= 0; }

  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One recv: the bytes it returned, "" at end of stream, nothing when the guard ran out.
  std::optional<std::string> ReceiveOnce(int waitMs = kGuardMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

  // Bytes up to and including the next "\n"; nothing at end of stream or when the guard ran out.
  std::optional<std::string> ReadLine() {
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl + 1);
        pending_.erase(0, nl + 1);
        return line;
      }
      auto chunk = ReceiveOnce();
      if (!chunk || chunk->empty()) return std::nullopt;
      pending_ += *chunk;
    }
  }

  // True when the peer closed the stream before sending anything more.
  bool ClosedByPeer() {
    if (!pending_.empty()) return false;
    const auto chunk = ReceiveOnce();
    return chunk && chunk->empty();
  }

  std::optional<std::string> Query(const std::string& message) {
    if (!Send(message + "\n")) return std::nullopt;
    return ReadLine();
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

// An echo of a definite block whose last data byte is a line feed or a
// carriage return (and one without): the block's bytes are data, so the
// echo is the block whole, however the message is ended after it.
struct BlockEndRow {
  const char* name;
  const char* message;  // without its terminator
  const char* reply;    // the echo, with the reply's line feed
};
inline const BlockEndRow kBlockEndRows[] = {
    {"LineFeedLast", "EMUL:ECHO? #15abcd\n", "#15abcd\n\n"},
    {"CarriageReturnLast", "EMUL:ECHO? #15abcd\r", "#15abcd\r\n"},
    {"CarriageReturnLineFeedLast", "EMUL:ECHO? #16abcd\r\n", "#16abcd\r\n\n"},
    {"OnlyALineFeed", "EMUL:ECHO? #11\n", "#11\n\n"},
    {"Ordinary", "EMUL:ECHO? #15abcde", "#15abcde\n"},
};
inline void PrintTo(const BlockEndRow& row, std::ostream* os) { *os << row.name; }
struct BlockEndRowName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param.name;
  }
};

}  // namespace ortolm::emulator::test
