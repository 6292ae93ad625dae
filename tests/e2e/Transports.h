// The three ways the driver reaches the emulator, as one table: the raw
// socket, a serial line (the emulator's pseudo-terminal) and a LAN instrument
// (VXI-11, found through the emulator's own portmapper answer). End-to-end
// suites run over each row.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/EmulatorProcess.h"

namespace ortolm::e2e {

struct TransportRow {
  const char* name;
  std::vector<std::string> emulatorArgs;
  std::string (*resource)(const EmulatorProcess& emulator);
};

inline const TransportRow kTransports[] = {
    {"Socket", {}, [](const EmulatorProcess& e) { return e.Resource(); }},
    {"Serial", {"--pty"}, [](const EmulatorProcess& e) { return "ASRL" + e.PtyPath() + "::INSTR"; }},
    {"Vxi11", {"--vxi11"}, [](const EmulatorProcess& e) { return "TCPIP0::" + e.Host() + "::inst0::INSTR"; }},
};

// Points the driver's portmapper lookup at the emulator (a test-only setting)
// for as long as the object lives.
class ScopedVxi11Portmapper {
 public:
  explicit ScopedVxi11Portmapper(const EmulatorProcess& e) {
    if (e.Vxi11Port() != 0) setenv("ORTOLM_VXI11_PORTMAPPER_PORT", std::to_string(e.Vxi11Port()).c_str(), 1);
  }
  ~ScopedVxi11Portmapper() { unsetenv("ORTOLM_VXI11_PORTMAPPER_PORT"); }
  ScopedVxi11Portmapper(const ScopedVxi11Portmapper&) = delete;
  ScopedVxi11Portmapper& operator=(const ScopedVxi11Portmapper&) = delete;
};

}  // namespace ortolm::e2e
