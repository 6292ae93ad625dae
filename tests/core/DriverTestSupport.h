// Helpers of the driver-core tests: creating a driver, BSTR texts, the
// thread's error information, and a scripted instrument under the session.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/classes/OrvaneTolm.h"
#include "core/classes/OrvaneTolmOutputChannel.h"
#include "core/module/Module.h"
#include "tests/io/FakeTransport.h"

namespace coretest {

inline constexpr const char* kResource = "TCPIP0::127.0.0.1::5025::SOCKET";

// The module is loaded as the shared library would load it: the classes are
// known to CoCreateInstance and by their ProgIDs.
inline const bool kModuleLoaded = (ortolm::COrvaneTolmModule::Instance(), true);

// A new driver object (not aggregated) with one reference.
inline CComPtr<OrvaneTolm> NewDriver() {
  CComPtr<OrvaneTolm> driver;
  EXPECT_EQ(CreateComObject(driver), S_OK);
  return driver;
}

template <class I>
CComPtr<I> As(IUnknown* unknown) {
  CComPtr<I> out;
  EXPECT_EQ(QueryInterfaceTo(unknown, &out.p), S_OK);
  return out;
}

inline std::string Text(BSTR b) { return BstrToNarrow(b); }

// Takes the thread's error information.
struct TakenError {
  bool present = false;
  std::string description;
  GUID iid = GUID_NULL;
  std::string source;
};
inline TakenError TakeError() {
  TakenError out;
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info.p) == S_OK && info) {
    const ErrorRecord record = ReadErrorRecord(info);
    out.present = true;
    out.description = WideToNarrow(record.description);
    out.iid = record.iid;
    out.source = WideToNarrow(record.source);
  }
  return out;
}

// Initialize through IIviDriver.
inline HRESULT Initialize(IUnknown* driver, const std::string& resource, bool idQuery, bool reset,
                          const std::string& options) {
  CComBSTR name(resource);
  CComBSTR opts(options);
  return As<IIviDriver>(driver)->Initialize(name, idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                                            reset ? VARIANT_TRUE : VARIANT_FALSE, opts);
}

// An instrument that answers a table of messages (terminator included in the
// key, e.g. "*IDN?\n"); everything is recorded by the fake transport.
// What a channel member sends on an instrument with several outputs: the
// selection of its output n (as "INST:CAT?" listed it), then the member's
// text read from the root, in one message.
inline std::string OnOutput(int n, const std::string& text) {
  return "INST:NSEL " + std::to_string(n) + ";" + (text.starts_with(':') ? "" : ":") + text;
}
inline std::vector<std::string> OnOutput(int n, const std::vector<std::string>& texts) {
  std::vector<std::string> selected;
  for (const std::string& text : texts) selected.push_back(OnOutput(n, text));
  return selected;
}

class ScriptedInstrument {
 public:
  ScriptedInstrument() {
    fake_->SetResponder([this](const std::string& message) -> std::optional<std::string> {
      auto it = replies_.find(message);
      if (it == replies_.end()) return std::nullopt;
      return it->second;
    });
  }
  // The reply to a command (without the line feeds: both are added).
  ScriptedInstrument& Answer(const std::string& command, const std::string& reply) {
    replies_[command + "\n"] = reply + "\n";
    return *this;
  }
  // A typical TQV instrument with `catalog` as its output list.
  ScriptedInstrument& Typical(const std::string& catalog = "0") {
    return Answer("*IDN?", "ORVANE,TQV-B1,SN42,2.0")
        .Answer("INST:CAT?", catalog)
        .Answer("*ESR?", "0")
        .Answer("*RST;*OPC?", "1");
  }
  // The commands written so far, line feeds removed.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (std::string m : fake_->Messages()) {
      while (!m.empty() && m.back() == '\n') m.pop_back();
      out.push_back(m);
    }
    return out;
  }
  ortolm::testing::FakeTransport& Fake() { return *fake_; }
  const ortolm::testing::ScopedFakeTransport& Scope() const { return fake_; }

 private:
  ortolm::testing::ScopedFakeTransport fake_;
  std::map<std::string, std::string> replies_;
};

}  // namespace coretest
