// What the fuzz targets share: a driver error reporter inside a running member
// call (as the driver's members run every operation), a session opened on a
// scripted transport, and a small enumeration formatter.
//
// Everything here is set up once per process and left in a clean state after
// each input, so that an input replays the same way alone or in a run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FakeTransport.h"
#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "formatted_io/IEnumFormatter.h"
#include "io/CVisaComSession.h"
#include "io/IInstrErrorPoller.h"
#include "platform/com/Com.h"
#include "platform/com/ErrorInfo.h"
#include "platform/win/Text.h"

// A small quarantine: the targets allocate and free a session per input, and
// fresh pages for every allocation would cost more than the input.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:detect_leaks=1"; }

namespace fuzzing {

// A failed property: the input is printed by libFuzzer as a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzzing::Fail(#cond))

inline constexpr CLSID kDriverClsid = MakeGuid("{0B6F3C2A-61D4-4A8E-B1F7-5E2D9C4A7B20}");
inline constexpr IID kFuzzIid = MakeGuid("{0B6F3C2A-61D4-4A8E-B1F7-5E2D9C4A7B21}");

// The driver's reporter with one member call on the stack.
struct InMemberCall {
  InMemberCall() { RegisterProgId("OrvaneTolm.OrvaneTolm.1", kDriverClsid); }
  CCallContextStack stack;
  CCallContextStackProvider provider{stack};
  COrvaneTolmErrorReporter reporter{kDriverClsid, &provider};
  CMethodDescriptor descriptor{kFuzzIid, "IOrvaneTolmFuzz", "Exchange"};
  CCallContextScope scope{stack, descriptor};
};

class NoPoll : public IInstrErrorPoller {
 public:
  HRESULT PollInstrumentStatus() override { return S_OK; }
};

// Two keyword tables: the boolean one and a three-keyword one.
class SmallEnumFormatter : public IEnumFormatter {
 public:
  HRESULT FormatEnumValue(const CEnumType& type, int32_t value, std::string* keyword) override {
    for (const auto& [v, k] : Rows(type.name))
      if (v == value) return *keyword = k, S_OK;
    return E_INVALIDARG;
  }
  HRESULT ParseEnumValue(const CEnumType& type, std::string_view text, int32_t* value) override {
    for (const auto& [v, k] : Rows(type.name))
      if (k == TrimView(text)) return *value = v, S_OK;
    return E_UNEXPECTED;
  }
  int32_t GetMaxEnumTextLength(const CEnumType& type) override {
    size_t longest = 0;
    for (const auto& row : Rows(type.name)) longest = std::max(longest, row.second.size());
    return static_cast<int32_t>(longest);
  }

 private:
  using Table = std::vector<std::pair<int32_t, std::string>>;
  static const Table& Rows(std::string_view type) {
    static const Table kBool{{1, "1"}, {-1, "1"}, {0, "0"}};
    static const Table kPon{{0, "SAFE"}, {1, "AUTO"}, {2, "FORC"}};
    static const Table kNone;
    if (EqualsNoCase(type, "VARIANT_BOOL")) return kBool;
    if (EqualsNoCase(type, "PonState")) return kPon;
    return kNone;
  }
};

// A VISA session on a fresh scripted transport per input. The transport
// answers a read that finds nothing queued with a timeout at once.
class ScriptedSession {
 public:
  ScriptedSession() {
    if (FAILED(session.Open("TCPIP0::fuzz::5025::SOCKET", &poller, &call.reporter, &formatter)))
      Fail("session open on the scripted transport");
  }
  ~ScriptedSession() {
    session.Close();
    ClearErrorInfo();
  }
  // The reply in pieces of `piece` bytes (0: one piece), END after the last.
  void QueueReply(std::string_view reply, size_t piece) {
    if (piece == 0 || piece >= reply.size()) {
      fake()->QueueReply(std::string(reply));
      return;
    }
    std::vector<std::string> pieces;
    for (size_t at = 0; at < reply.size(); at += piece) pieces.emplace_back(reply.substr(at, piece));
    fake()->QueueChunks(pieces);
  }

  // The transport of the session opened last.
  static std::shared_ptr<ortolm::testing::FakeTransport>& fake() {
    static std::shared_ptr<ortolm::testing::FakeTransport> current;
    return current;
  }

  static inline InMemberCall call;
  // Every Open gets a new scripted transport (and nothing is kept of the old one).
  static inline ortolm::visa::ScopedTransportFactory factory{
      [](const ortolm::visa::ResourceDescriptor&, int32_t, std::shared_ptr<ortolm::visa::ITransport>& out,
         std::string&) {
        fake() = std::make_shared<ortolm::testing::FakeTransport>();
        out = fake();
        return VI_SUCCESS;
      }};
  NoPoll poller;
  SmallEnumFormatter formatter;
  CVisaComSession session;
};

}  // namespace fuzzing
