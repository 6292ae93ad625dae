// The three ways the driver reaches the emulator, as one table: the raw
// socket, a serial line (the emulator's pseudo-terminal) and a LAN instrument
// (VXI-11, found through the emulator's own portmapper answer). End-to-end
// suites run over each row. Also what those suites share around the driver's
// session: the portmapper setting, a look at every session opened, a long
// session timeout.
#pragma once

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visa/VisaObjects.h"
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

// The row of that name ("Socket", "Serial", "Vxi11").
inline const TransportRow& TransportNamed(std::string_view name) {
  for (const TransportRow& row : kTransports)
    if (name == row.name) return row;
  std::abort();
}

// The row with `extra` arguments for its emulator (e.g. {"--strict"} on the
// serial row); same name and resource. OnTransport keeps a reference to its
// row, so keep the copy for as long as that lives.
inline TransportRow WithEmulatorArgs(const TransportRow& row, const std::vector<std::string>& extra) {
  TransportRow copy = row;
  copy.emulatorArgs.insert(copy.emulatorArgs.end(), extra.begin(), extra.end());
  return copy;
}

// For suites over rows: every row, and a test's name from its row's.
inline std::vector<const TransportRow*> AllTransports() {
  std::vector<const TransportRow*> rows;
  for (const TransportRow& row : kTransports) rows.push_back(&row);
  return rows;
}
struct TransportRowName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return info.param->name;
  }
};

// Every VISA session the driver opens while the object lives is handed to
// `opened` before the driver gets it; a failure there fails the open. Each
// open holds `opening`, when given: a test that forks while other threads
// open ports holds it until its child has ended, so that no child holds a
// copy of a port (and its lock) that another session then opens.
class ScopedSessionOpened {
 public:
  using Hook = std::function<HRESULT(IVisaSession& session)>;
  explicit ScopedSessionOpened(Hook opened, std::mutex* opening = nullptr)
      : m_factory(visa::VisaComponent::ResourceManager, [opened = std::move(opened), opening](REFIID riid, void** ppv) {
          return CreateComObject<CManager>(nullptr, riid, ppv, opened, opening);
        }) {}

 private:
  class CManager final : public CComObjectImpl<CManager, IResourceManager> {
   public:
    CManager(Hook opened, std::mutex* opening) : m_opened(std::move(opened)), m_opening(opening) {}
    HRESULT Open(BSTR name, AccessMode mode, LONG openTimeout, BSTR options, IVisaSession** session) override {
      std::unique_lock<std::mutex> held;
      if (m_opening) held = std::unique_lock(*m_opening);
      CComPtr<IResourceManager> manager;
      HRESULT hr = CreateComObject<visa::CVisaResourceManager>(nullptr, IID_IResourceManager,
                                                               reinterpret_cast<void**>(&manager.p));
      if (SUCCEEDED(hr)) hr = manager->Open(name, mode, openTimeout, options, session);
      if (SUCCEEDED(hr) && FAILED(hr = m_opened(**session))) {
        (*session)->Release();
        *session = nullptr;
      }
      return hr;
    }

   private:
    Hook m_opened;
    std::mutex* m_opening;
  };
  visa::ScopedComponentFactory m_factory;
};

// Every VISA session the driver opens while it lives gets
// kLongSessionTimeoutMs as its timeout: a call that waits one timeout out is
// then unmistakable, however fast or slow the machine.
inline constexpr LONG kLongSessionTimeoutMs = 10000;
class ScopedLongSessionTimeout : public ScopedSessionOpened {
 public:
  ScopedLongSessionTimeout()
      : ScopedSessionOpened([](IVisaSession& session) { return session.put_Timeout(kLongSessionTimeoutMs); }) {}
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
