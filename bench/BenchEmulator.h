// The emulator the loopback benchmarks talk to: the ortolm-emulator program
// next to the benchmark (<build>/bin/ortolm-emulator, or the path in
// ORTOLM_EMULATOR), started once per program; when it cannot be started, the
// same emulator runs in this process (and shares its CPU time with the
// client's, so CPU ratios then say little). Start it after PinToOneCpu so
// that it shares the CPU.
#pragma once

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

}  // namespace ortolm::bench
