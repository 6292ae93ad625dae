// Helpers of the member tests: a driver initialized over the scripted fake
// transport (or in simulation), its interfaces, the messages it sent since a
// mark, and the text of a member's result.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"

namespace memberstest {

using namespace coretest;

inline constexpr HRESULT kError8 = MakeHr(0x80047010u);   // error 8
inline constexpr HRESULT kError9 = MakeHr(0x80047011u);   // error 9
inline constexpr HRESULT kError11 = MakeHr(0x80047013u);  // error 11
inline constexpr HRESULT kError12 = MakeHr(0x8004701Du);  // error 12
inline constexpr HRESULT kError22 = MakeHr(0x80047058u);  // error 22
inline constexpr HRESULT kError23 = MakeHr(0x80047059u);  // error 23
inline constexpr HRESULT kError3 = MakeHr(0x80047001u);   // error 3
inline constexpr HRESULT kError31 = MakeHr(0x80047062u);  // error 31
inline constexpr HRESULT kError36 = MakeHr(0x80047067u);  // error 36

// The identification the scripted instrument answers.
inline constexpr const char* kIdn = "ORVANE,TQV-B1,SN42,2.0";

// The text of a result value, as the tables write it.
inline std::string Show(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}
inline std::string Show(LONG v) { return std::to_string(v); }
inline std::string Show(VARIANT_BOOL v) { return std::to_string(v); }
inline std::string Show(BSTR b) { return b == nullptr ? "(null)" : "'" + BstrToNarrow(b) + "'"; }
inline std::string Show(IUnknown* p) { return p == nullptr ? "(null)" : "(interface)"; }

struct Outcome {
  HRESULT hr;
  std::string value;
};

// Runs a member with one result variable and shows the result.
template <class T, class F>
Outcome Out(F&& call) {
  if constexpr (std::is_same_v<T, BSTR>) {
    CComBSTR v;
    const HRESULT hr = call(&v.m_str);
    return {hr, Show(v.m_str)};
  } else if constexpr (std::is_pointer_v<T>) {
    CComPtr<std::remove_pointer_t<T>> v;
    const HRESULT hr = call(&v.p);
    return {hr, Show(static_cast<IUnknown*>(v.p))};
  } else if constexpr (std::is_enum_v<T>) {
    T v{};
    const HRESULT hr = call(&v);
    return {hr, Show(static_cast<LONG>(v))};
  } else {
    T v{};
    const HRESULT hr = call(&v);
    return {hr, Show(v)};
  }
}
// A member without a result.
template <class F>
Outcome Do(F&& call) {
  return {call(), ""};
}

// The interfaces of a driver and of one of its channels.
struct Driver {
  CComPtr<OrvaneTolm> object;
  CComPtr<IIviDriver> driver;
  CComPtr<IIviDriverOperation> operation;
  CComPtr<IIviDriverIdentity> identity;
  CComPtr<IIviComponentIdentity> component;
  CComPtr<IIviDriverUtility> utility;
  CComPtr<IIviDCPwr> dcpwr;
  CComPtr<IIviDCPwrOutputs> outputs;
  CComPtr<IIviDCPwrTrigger> trigger;
  CComPtr<IIviDCPwrOutput> output;  // the first channel, after Initialize

  Driver() : object(NewDriver()) {
    IUnknown* unknown = object->GetControllingUnknown();
    driver = As<IIviDriver>(unknown);
    operation = As<IIviDriverOperation>(unknown);
    identity = As<IIviDriverIdentity>(unknown);
    component = As<IIviComponentIdentity>(unknown);
    utility = As<IIviDriverUtility>(unknown);
    dcpwr = As<IIviDCPwr>(unknown);
    outputs = As<IIviDCPwrOutputs>(unknown);
    trigger = As<IIviDCPwrTrigger>(unknown);
  }
  HRESULT Initialize(const std::string& options, bool idQuery = false, bool reset = false,
                     const std::string& resource = kResource) {
    const HRESULT hr = coretest::Initialize(object->GetControllingUnknown(), resource, idQuery, reset, options);
    if (SUCCEEDED(hr)) output = Channel(1);
    return hr;
  }
  // Channel `index` (1-based) through IIviDCPwrOutputs.
  CComPtr<IIviDCPwrOutput> Channel(LONG index) {
    CComBSTR name;
    CComPtr<IIviDCPwrOutput> out;
    EXPECT_EQ(outputs->get_Name(index, &name), S_OK);
    EXPECT_EQ(outputs->get_Item(name, &out.p), S_OK);
    return out;
  }
  // The driver's call-context stack and every channel's pending stacks are empty.
  void ExpectBalanced() const {
    EXPECT_EQ(object->GetCallContextStack().Depth(), 0u);
    if (const std::vector<CNode*>* channels = object->FindChildren(GetOutputChannelClassName())) {
      for (CNode* c : *channels) {
        EXPECT_EQ(c->PendingCommandDepth(), 0u);
        EXPECT_EQ(c->PendingReplyFormatDepth(), 0u);
      }
    }
    EXPECT_EQ(object->PendingCommandDepth(), 0u);
    EXPECT_EQ(object->PendingReplyFormatDepth(), 0u);
  }
};

// A driver initialized over a scripted instrument with `catalog` outputs
// (no configuration store), or in simulation.
// No configuration store for as long as it lives: only the option string counts.
class CScopedNoConfigStore : public CScopedConfigStoreFactory {
 public:
  CScopedNoConfigStore()
      : CScopedConfigStoreFactory([](std::shared_ptr<IConfigStore>& out) {
          out = nullptr;
          return E_FAIL;
        }) {}
};

class MemberFixture : public ::testing::Test {
 protected:
  void Start(const std::string& options = "", const std::string& catalog = "0") {
    m_instrument.Answer("*IDN?", kIdn).Answer("INST:CAT?", catalog).Answer("*ESR?", "0").Answer("*RST;*OPC?", "1");
    ASSERT_EQ(m_driver.Initialize(options), S_OK) << TakeError().description;
    Mark();
  }
  void Simulate() { Start("Simulate=true"); }
  void Mark() { m_mark = m_instrument.Fake().Messages().size(); }
  // The messages sent since the last mark, line feeds removed.
  std::vector<std::string> Sent() const {
    const std::vector<std::string> all = m_instrument.Commands();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_mark, all.size())), all.end());
  }
  ScriptedInstrument& Instrument() { return m_instrument; }

  CScopedNoConfigStore m_noStore;
  ScriptedInstrument m_instrument;
  Driver m_driver;
  size_t m_mark = 0;
};

using Messages = std::vector<std::string>;

// A directory of its own for one test's trace file, removed afterwards.
class TraceDir {
 public:
  TraceDir() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    m_dir = std::filesystem::temp_directory_path() / ("ortolm_members_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::create_directories(m_dir);
  }
  ~TraceDir() { std::filesystem::remove_all(m_dir); }
  TraceDir(const TraceDir&) = delete;
  TraceDir& operator=(const TraceDir&) = delete;

  std::string File() const { return (m_dir / "trace.xml").string(); }
  // The option string part that traces into File().
  std::string Option() const { return "DriverSetup=Trace=true, TraceName=" + File(); }
  // What the file holds now (records are written as the calls run).
  std::string Text() const {
    std::ifstream file(File(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path m_dir;
};

// The start of the record of a member call.
inline std::string MethodRecord(const std::string& member) { return "<Method Name=\"" + member + "\""; }

}  // namespace memberstest
