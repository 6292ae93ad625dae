// Well-formed direct I/O, the whole road (member or C function, session,
// transport, emulator), as a program writes it: a message split over several
// writes, a terminator sent alone, an indefinite block ended by a line feed,
// a reply read in full by the program, an identity reply holding a lone quote
// or what reads as a block header. Each row is a list of calls; every call
// must get exactly its own answer with S_OK, and at once: the session is
// opened with a long timeout, so one wait of it stands out whatever the
// machine's speed. The instrument must never receive two messages run
// together (its error queue stays empty), and a reply the program read is
// never waited for again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/module/Module.h"
#include "ortolm/VisaCom.h"
#include "ortolm/ortolm.h"
#include "platform/visa/VisaObjects.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace faulttest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::RawScpiClient;
using ortolm::e2e::TransportRow;

namespace {
namespace directio {

// The C functions run through the module.
[[maybe_unused]] const auto* const kModule = &ortolm::COrvaneTolmModule::Instance();

constexpr LONG kSessionTimeoutMs = ortolm::e2e::kLongSessionTimeoutMs;
constexpr int64_t kAtOnceMs = kSessionTimeoutMs / 2;
constexpr double kVoltage = 1.25;
constexpr double kCurrent = 0.5;

// ---- the calls of a row -----------------------------------------------------------------------

enum class Act {
  Write,         // direct write of `text`
  Read,          // direct read, expecting `text`
  Get,           // the voltage getter, expecting `value`
  SendEnd,       // SendEndEnabled on the driver's message session becomes `value` (1 on, 0 off)
  Timeout,       // the session timeout becomes `ms`
  OnInstrument,  // `text` sent over a connection of its own (an instrument-wide setting)
};

struct Step {
  Act act;
  const char* text = "";
  double value = 0;
  LONG ms = 0;
  bool mayWait = false;  // the row's waiting calls together may take one timeout
};

constexpr bool kMayWait = true;

Step Write(const char* text) { return {Act::Write, text}; }
Step Read(const char* text, bool mayWait = false) { return {Act::Read, text, 0, 0, mayWait}; }
Step Get(double value, bool mayWait = false) { return {Act::Get, "", value, 0, mayWait}; }
Step SendEndOff() { return {Act::SendEnd, "", 0}; }
Step SendEndOn() { return {Act::SendEnd, "", 1}; }
Step Timeout(LONG ms) { return {Act::Timeout, "", 0, ms}; }
Step OnInstrument(const char* text) { return {Act::OnInstrument, text}; }

// Transports by their place in ortolm::e2e::kTransports.
constexpr unsigned kSocket = 1u << 0;
constexpr unsigned kSerial = 1u << 1;
constexpr unsigned kVxi11 = 1u << 2;
constexpr unsigned kByteWires = kSocket | kSerial;

enum class Api { Object, C };
constexpr unsigned kObject = 1u << 0;
constexpr unsigned kC = 1u << 1;

struct DirectRow {
  const char* name;
  unsigned wires;
  unsigned apis;
  std::vector<Step> steps;
};

// Output 1 is at 1.25 V and 0.5 A before each row.
const DirectRow kDirectRows[] = {
    {"IndefiniteBlockQueryRead",
     kByteWires | kVxi11,
     kObject | kC,
     {Write("EMUL:ECHO? #0hello\n"), Read("#15hello\n"), Get(kVoltage), Get(kVoltage), Get(kVoltage)}},
    {"IndefiniteBlockQueryReadWithoutEnd",
     kByteWires,
     kObject,
     {SendEndOff(), Write("EMUL:ECHO? #0hello\n"), Read("#15hello\n"), Get(kVoltage), Get(kVoltage), Get(kVoltage)}},
    // Where END travels (VXI-11), a line feed without it does not end an
    // indefinite block: the instrument answers once the driver's next call
    // has ended the message with a line feed and END, and that call drops the
    // answer. Elsewhere the line feed ended it, and the call drops it too.
    // (SendEndEnabled is the session's: the driver's own calls need it on
    // where only END ends a message, as the emulator's VXI-11 server has it.)
    {"IndefiniteBlockQueryLeftWithoutEnd",
     kByteWires | kVxi11,
     kObject,
     {SendEndOff(), Write("EMUL:ECHO? #0hello\n"), SendEndOn(), Get(kVoltage), Get(kVoltage)}},
    {"CommandLeftWithoutTerminatorOrEnd",
     kByteWires | kVxi11,
     kObject,
     {SendEndOff(), Write(":VOLT 3"), SendEndOn(), Get(3), Get(3)}},
    {"QueryThenItsTerminatorAlone",
     kByteWires,
     kObject | kC,
     {Write(":VOLT?"), Write("\n"), Read("1.25\n"), Get(kVoltage)}},
    {"CompoundQuerySplitAfterItsSemicolon",
     kByteWires,
     kObject | kC,
     {Write(":VOLT?;"), Write(":CURR?\n"), Read("1.25;0.5\n"), Get(kVoltage)}},
    {"DefiniteBlockSplitOverTwoWrites",
     kByteWires,
     kObject,
     {Write("EMUL:ECHO? #15he"), Write("llo\n"), Read("#15hello\n"), Get(kVoltage)}},
    {"DefiniteBlockHoldingAQuestionMarkSplit",
     kByteWires,
     kObject,
     {Write("EMUL:ECHO? #15h?"), Write("llo\n"), Read("#15h?llo\n"), Get(kVoltage)}},
    {"IdentityWithALoneDoubleQuote",
     kByteWires,
     kObject,
     {OnInstrument("EMUL:IDN 'ACME,\"Classic PSU,SN1,1.0'"), Write("*IDN?\n"), Read("ACME,\"Classic PSU,SN1,1.0\n"),
      Get(kVoltage), Get(kVoltage)}},
    {"IdentityWithABlockHeader",
     kByteWires,
     kObject | kC,
     {OnInstrument("EMUL:IDN 'ACME,PSU,#19,1.0'"), Write("*IDN?\n"), Read("ACME,PSU,#19,1.0\n"), Get(kVoltage),
      Get(kVoltage)}},
    {"CommandWithoutTerminator", kByteWires, kObject | kC, {Write(":VOLT 3"), Get(3), Get(3)}},
    // No command of the emulator takes a block: this one queues -104, which
    // the direct query reads back (and so takes off the queue). Only a
    // message ended at the block's line feed gets exactly that answer.
    {"CommandWithIndefiniteBlockThenQuery",
     kByteWires | kVxi11,
     kObject,
     {Write(":VOLT #0abc\n"), Write(":SYST:ERR?\n"), Read("-104,\"Data type error\"\n"), Get(kVoltage)}},
    {"CommandWithIndefiniteBlockWithoutEndThenQuery",
     kByteWires,
     kObject,
     {SendEndOff(), Write(":VOLT #0abc\n"), Write(":SYST:ERR?\n"), Read("-104,\"Data type error\"\n"), Get(kVoltage)}},
    // A reply left open at its line feed may cost one wait, of the short
    // timeout; the long one is back for the call that must then come at
    // once. EMUL:DEL belongs to the connection: it reads back 1 only over
    // the connection that set it, so a reconnect shows.
    {"ReplyWithALoneDoubleQuote",
     kByteWires,
     kObject | kC,
     {Write("EMUL:DEL 1\n"), Timeout(3000), Write("EMUL:REPL 'a,\"b'\n"), Write(":VOLT?\n"), Read("a,\"b\n", kMayWait),
      Get(kVoltage, kMayWait), Timeout(kSessionTimeoutMs), Get(kVoltage), Write("EMUL:DEL?\n"), Read("1\n")}},
};

// ---- the two ways a program calls the driver ------------------------------------------------

struct Outcome {
  bool ok = false;  // S_OK, or VI_SUCCESS
  std::string status;
  std::string text;
  double value = -1;
};

class DriverRoad {
 public:
  virtual ~DriverRoad() = default;
  // Initializes the driver on `resource`, the value cache off, and sets
  // output 1; the text is empty, else what failed.
  virtual std::string Open(const std::string& resource) = 0;
  virtual Outcome Write(const std::string& text) = 0;
  virtual Outcome Read() = 0;
  virtual Outcome GetVoltage() = 0;
  virtual Outcome SetTimeout(LONG ms) = 0;
  virtual Outcome GetTimeout() = 0;
  virtual Outcome SetSendEnd(bool on) = 0;
};

// IOrvaneTolmSystem's direct I/O and IIviDCPwrOutput's getter; SendEndEnabled
// through the message session behind IOrvaneTolmSystem::DirectIO.
class ObjectRoad final : public DriverRoad {
 public:
  std::string Open(const std::string& resource) override {
    if (m_driver.Initialize("Cache=false", false, true, resource) != S_OK) return "Initialize: " + Error();
    if (m_driver.output->put_VoltageLevel(kVoltage) != S_OK) return "put_VoltageLevel: " + Error();
    if (m_driver.output->put_CurrentLimit(kCurrent) != S_OK) return "put_CurrentLimit: " + Error();
    return "";
  }
  Outcome Write(const std::string& text) override {
    return Done(m_members.system->WriteString(CComBSTR(text.c_str())));
  }
  Outcome Read() override {
    CComBSTR reply;
    Outcome out = Done(m_members.system->ReadString(&reply.m_str));
    if (reply.m_str) out.text = BstrToNarrow(reply.m_str);
    return out;
  }
  Outcome GetVoltage() override {
    double value = -1;
    Outcome out = Done(m_driver.output->get_VoltageLevel(&value));
    out.value = value;
    return out;
  }
  Outcome SetTimeout(LONG ms) override { return Done(m_members.system->put_IOTimeout(ms)); }
  Outcome GetTimeout() override {
    LONG ms = -1;
    Outcome out = Done(m_members.system->get_IOTimeout(&ms));
    out.value = ms;
    return out;
  }
  Outcome SetSendEnd(bool on) override {
    CComPtr<IFormattedIO488> io;
    CComPtr<IMessage> message;
    HRESULT hr = m_members.system->get_DirectIO(&io.p);
    if (hr == S_OK) hr = io->get_IO(&message.p);
    if (hr == S_OK) hr = message->put_SendEndEnabled(on ? VARIANT_TRUE : VARIANT_FALSE);
    return Done(hr);
  }

 private:
  static std::string Error() { return TakeError().description; }
  static Outcome Done(HRESULT hr) {
    Outcome out;
    out.ok = hr == S_OK;
    out.status = HrText(hr) + (out.ok ? "" : " " + Error());
    return out;
  }

  CScopedNoConfigStore m_noStore;
  Driver m_driver;
  InstrumentMembers m_members{m_driver};
};

// ortolm_viWrite, ortolm_viRead and the attribute functions, as a C program calls them.
class CRoad final : public DriverRoad {
 public:
  ~CRoad() override {
    if (m_vi != VI_NULL) ortolm_close(m_vi);
  }
  std::string Open(const std::string& resource) override {
    std::string name = resource;
    if (ortolm_InitWithOptions(name.data(), VI_FALSE, VI_TRUE, "Cache=false", &m_vi) < VI_SUCCESS)
      return "ortolm_InitWithOptions failed";
    if (!SetReal(IVIDCPWR_ATTR_VOLTAGE_LEVEL, kVoltage)) return "voltage level: " + Error();
    if (!SetReal(IVIDCPWR_ATTR_CURRENT_LIMIT, kCurrent)) return "current limit: " + Error();
    return "";
  }
  Outcome Write(const std::string& text) override {
    std::string bytes = text;
    ViInt64 written = 0;
    return Done(
        ortolm_viWrite(m_vi, static_cast<ViInt64>(bytes.size()), reinterpret_cast<ViByte*>(bytes.data()), &written));
  }
  Outcome Read() override {
    ViByte buffer[256] = {};
    ViInt64 count = 0;
    Outcome out = Done(ortolm_viRead(m_vi, static_cast<ViInt32>(sizeof buffer), buffer, &count));
    if (count > 0 && count <= static_cast<ViInt64>(sizeof buffer))
      out.text.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    return out;
  }
  Outcome GetVoltage() override {
    ViReal64 value = -1;
    Outcome out = Done(ortolm_GetAttributeViReal64(m_vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value));
    out.value = value;
    return out;
  }
  Outcome SetTimeout(LONG ms) override {
    return Done(ortolm_SetAttributeViInt32(m_vi, "", ORTOLM_ATTR_IO_TIMEOUT, ms));
  }
  Outcome GetTimeout() override {
    ViInt32 ms = -1;
    Outcome out = Done(ortolm_GetAttributeViInt32(m_vi, "", ORTOLM_ATTR_IO_TIMEOUT, &ms));
    out.value = ms;
    return out;
  }
  Outcome SetSendEnd(bool /*on*/) override {
    Outcome out;
    out.status = "the C functions have no SendEndEnabled";
    return out;
  }

 private:
  bool SetReal(ViAttr attribute, ViReal64 value) {
    return ortolm_SetAttributeViReal64(m_vi, "", attribute, value) == VI_SUCCESS;
  }
  std::string Error() {
    ViStatus code = 0;
    char description[1024] = "";
    ortolm_GetError(m_vi, &code, sizeof description, description);
    return description;
  }
  Outcome Done(ViStatus status) {
    Outcome out;
    out.ok = status == VI_SUCCESS;
    out.status = HrText(static_cast<HRESULT>(status)) + (out.ok ? "" : " " + Error());
    return out;
  }

  ViSession m_vi = VI_NULL;
};

// ---- the table run over every transport and API its row names -------------------------------

struct DirectCase {
  const TransportRow* wire;
  Api api;
  const DirectRow* row;
};
void PrintTo(const DirectCase& c, std::ostream* out) {
  *out << c.wire->name << (c.api == Api::C ? "C" : "Object") << c.row->name;
}

std::vector<DirectCase> DirectCases() {
  std::vector<DirectCase> cases;
  for (const DirectRow& row : kDirectRows) {
    for (size_t w = 0; w < std::size(ortolm::e2e::kTransports); ++w) {
      if (!(row.wires & (1u << w))) continue;
      if (row.apis & kObject) cases.push_back({&ortolm::e2e::kTransports[w], Api::Object, &row});
      if (row.apis & kC) cases.push_back({&ortolm::e2e::kTransports[w], Api::C, &row});
    }
  }
  return cases;
}

class WellFormedDirectIo : public ::testing::TestWithParam<DirectCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    ASSERT_TRUE(m_raw.Connected());
    if (GetParam().api == Api::C)
      m_road = std::make_unique<CRoad>();
    else
      m_road = std::make_unique<ObjectRoad>();
    ASSERT_EQ(m_road->Open(GetParam().wire->resource(m_emulator)), "");
    const Outcome timeout = m_road->GetTimeout();
    ASSERT_TRUE(timeout.ok) << timeout.status;
    ASSERT_EQ(timeout.value, kSessionTimeoutMs);
  }

  // Runs one call, checks its result and its time, and logs both.
  void Run(const Step& step, size_t index) {
    const auto start = std::chrono::steady_clock::now();
    Outcome out;
    switch (step.act) {
      case Act::Write: out = m_road->Write(step.text); break;
      case Act::Read: out = m_road->Read(); break;
      case Act::Get: out = m_road->GetVoltage(); break;
      case Act::SendEnd: out = m_road->SetSendEnd(step.value != 0); break;
      case Act::Timeout:
        out = m_road->SetTimeout(step.ms);
        if (out.ok) m_timeoutMs = step.ms;
        break;
      case Act::OnInstrument: {
        const std::optional<std::string> done = m_raw.Query(std::string(step.text) + ";*OPC?");
        out.ok = done == "1";
        out.status = done ? *done : "no reply";
        break;
      }
    }
    const int64_t ms = MsSince(start);
    const std::string what = "call " + std::to_string(index) + " " + Describe(step);
    m_log += what + ": " + out.status + Shown(step, out) + ", " + std::to_string(ms) + " ms\n";

    EXPECT_TRUE(out.ok) << what << ": " << out.status;
    if (out.ok && step.act == Act::Read) {
      EXPECT_EQ(out.text, step.text) << what;
    } else if (out.ok && step.act == Act::Get) {
      EXPECT_EQ(out.value, step.value) << what << " took another answer";
    }
    if (step.mayWait) {
      m_waitedMs += ms;
      m_waitBoundMs = m_timeoutMs * 3 / 2;
    } else {
      EXPECT_LT(ms, kAtOnceMs) << what << " waited out the timeout";
    }
  }

  static std::string Describe(const Step& step) {
    switch (step.act) {
      case Act::Write: return "write " + Escaped(step.text);
      case Act::Read: return "read";
      case Act::Get: return "get";
      case Act::SendEnd: return step.value != 0 ? "SendEndEnabled on" : "SendEndEnabled off";
      case Act::Timeout: return "timeout " + std::to_string(step.ms) + " ms";
      case Act::OnInstrument: return "instrument " + Escaped(step.text);
    }
    return "";
  }
  static std::string Shown(const Step& step, const Outcome& out) {
    if (step.act == Act::Read) return " " + Escaped(out.text);
    if (step.act == Act::Get) return " " + std::to_string(out.value);
    return "";
  }
  static std::string Escaped(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "'";
  }

  EmulatorProcess m_emulator{GetParam().wire->emulatorArgs};
  ortolm::e2e::ScopedVxi11Portmapper m_portmapper{m_emulator};
  ortolm::e2e::ScopedLongSessionTimeout m_longTimeout;
  RawScpiClient m_raw{m_emulator.Host(), m_emulator.Port()};
  std::unique_ptr<DriverRoad> m_road;
  LONG m_timeoutMs = kSessionTimeoutMs;
  int64_t m_waitedMs = 0;
  int64_t m_waitBoundMs = 0;
  std::string m_log;
};

TEST_P(WellFormedDirectIo, EachCallGetsItsOwnAnswerAtOnce) {
  const DirectRow& row = *GetParam().row;
  for (size_t k = 0; k < row.steps.size(); ++k) Run(row.steps[k], k + 1);
  if (m_waitBoundMs > 0) {
    EXPECT_LT(m_waitedMs, m_waitBoundMs) << "more than one wait";
  }
  EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\"") << "the instrument received a message it did not expect";
  // Every call with its result and time: on a failure, or when asked (ORTOLM_TEST_SHOW_CALLS set).
  if (HasFailure() || std::getenv("ORTOLM_TEST_SHOW_CALLS")) std::printf("%s", m_log.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, WellFormedDirectIo, ::testing::ValuesIn(DirectCases()),
                         [](const ::testing::TestParamInfo<DirectCase>& info) {
                           return std::string(info.param.wire->name) + (info.param.api == Api::C ? "C" : "Object") +
                                  info.param.row->name;
                         });

}  // namespace directio
}  // namespace
