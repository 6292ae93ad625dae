// The emulator the loopback benchmarks talk to: the ortolm-emulator program
// next to the benchmark (<build>/bin/ortolm-emulator, or the path in
// ORTOLM_EMULATOR), started once per program; when it cannot be started, the
// same emulator runs in this process (and shares its CPU time with the
// client's, so CPU ratios then say little). Start it after PinToOneCpu so
// that it shares the CPU.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/EmulatorProcess.h"
#include "tools/emulator/Instrument.h"
#include "tools/emulator/Server.h"

namespace ortolm::bench {

class Emulator {
 public:
  static Emulator& Get() {
    static Emulator emulator;
    return emulator;
  }
  bool Ok() const { return !m_host.empty(); }
  const std::string& Host() const { return m_host; }
  uint16_t Port() const { return m_port; }
  std::string Resource() const { return "TCPIP0::" + m_host + "::" + std::to_string(m_port) + "::SOCKET"; }
  const char* Kind() const { return m_process ? "ortolm-emulator process" : "emulator in this process"; }

 private:
  Emulator() {
    m_process = std::make_unique<ortolm::e2e::EmulatorProcess>(std::vector<std::string>{}, ProgramPath());
    if (m_process->Running()) {
      m_host = m_process->Host();
      m_port = m_process->Port();
      return;
    }
    m_process.reset();
    try {
      m_instrument = std::make_unique<ortolm::emulator::Instrument>();
      m_server = std::make_unique<ortolm::emulator::Server>(*m_instrument, "127.0.0.1", 0);
      m_server->Start();
      m_host = "127.0.0.1";
      m_port = m_server->Port();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no emulator: %s\n", e.what());
    }
  }
  static std::string ProgramPath() {
    if (const char* path = std::getenv("ORTOLM_EMULATOR")) return path;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "ortolm-emulator";
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    return dir + "/../bin/ortolm-emulator";
  }

  std::unique_ptr<ortolm::e2e::EmulatorProcess> m_process;
  std::unique_ptr<ortolm::emulator::Instrument> m_instrument;
  std::unique_ptr<ortolm::emulator::Server> m_server;
  std::string m_host;
  uint16_t m_port = 0;
};

// The raw clients' connection: a blocking IPv4 socket with TCP_NODELAY and a
// 5 s receive timeout (set once, a guard against a hang); -1 on failure.
inline int ConnectBlocking(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval guard{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace ortolm::bench
