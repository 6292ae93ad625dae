// Malformed direct messages and unusual but legal replies, the whole road
// (member, session, transport, emulator) over the raw socket, the serial line
// and VXI-11. The emulator, like most instruments, ends a message at every
// line feed: a direct write with an unclosed quote or a block that announces
// more than is sent asks what its structure does not show, and the getter
// after it must still get its own value, round after round (the fault was
// intermittent). An identity reply holding a lone quote or what reads as a
// block header must not stall Initialize.
#include <chrono>
#include <string>

#include "core/module/Module.h"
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

// The C API's calls run through the module.
[[maybe_unused]] const auto* const kTrafficModule = &ortolm::COrvaneTolmModule::Instance();

constexpr double kSetVoltage = 1.25;
constexpr double kSetCurrent = 3.5;  // what a mis-paired voltage getter would get

// ---- direct messages the instrument reads otherwise than their structure says ----------------

struct Malformed {
  const char* name;
  const char* text;  // one direct write
};
void PrintTo(const Malformed& row, std::ostream* out) { *out << row.name; }
const Malformed kMalformed[] = {
    {"UnclosedQuote", "EMUL:ECHO 'abc\n:CURR?\n"},
    {"BlockAnnouncingMoreThanIsSent", ":VOLT #9999999999\n:CURR?\n"},
    {"QueryThenUnclosedQuote", "SYST:ERR?;:CURR 'x\n:CURR?\n"},
};

class MalformedDirectMessage : public ::testing::TestWithParam<std::tuple<const char*, Malformed>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
    ASSERT_EQ(m_on.Initialize(), S_OK) << TakeError().description;
    ASSERT_EQ(SetSessionTimeout(m_on.m_driver.object, kTimeoutMs), S_OK);
    ASSERT_EQ(m_on.m_driver.output->put_VoltageLevel(kSetVoltage), S_OK) << TakeError().description;
    ASSERT_EQ(m_on.m_driver.output->put_CurrentLimit(kSetCurrent), S_OK) << TakeError().description;
  }
  // Over VXI-11 the emulator keeps one reply per link, so a message that
  // owes two costs a wait and a new link: fewer rounds there.
  int Rounds() const { return std::string(std::get<0>(GetParam())) == "Vxi11" ? 3 : 20; }

  OnTransport m_on{ortolm::e2e::TransportNamed(std::get<0>(GetParam()))};
  InstrumentMembers m_members{m_on.m_driver};
};

TEST_P(MalformedDirectMessage, TheGetterAfterItGetsItsOwnValue) {
  const Malformed& row = std::get<1>(GetParam());
  int wrong = 0;
  int failed = 0;
  for (int round = 0; round < Rounds(); ++round) {
    ASSERT_EQ(m_members.system->WriteString(CComBSTR(row.text)), S_OK) << TakeError().description;
    double level = -1;
    const HRESULT hr = m_on.m_driver.output->get_VoltageLevel(&level);
    if (FAILED(hr)) {
      ++failed;
      ADD_FAILURE() << "round " << round << ": " << TakeError().description;
    } else if (level != kSetVoltage) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "the getter took another question's answer with S_OK";
  EXPECT_EQ(failed, 0);
  double current = -1;
  EXPECT_EQ(m_on.m_driver.output->get_CurrentLimit(&current), S_OK) << TakeError().description;
  EXPECT_EQ(current, kSetCurrent);
  m_on.m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Rows, MalformedDirectMessage,
                         ::testing::Combine(::testing::Values("Socket", "Serial", "Vxi11"),
                                            ::testing::ValuesIn(kMalformed)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// The same through the C API, as a C program would call it: viWrite, then
// the attribute getter with the empty selector.
class MalformedDirectMessageC : public ::testing::TestWithParam<std::tuple<const char*, Malformed>> {};

TEST_P(MalformedDirectMessageC, TheAttributeGetterAfterItGetsItsOwnValue) {
  const auto& [transport, row] = GetParam();
  const TransportRow& on = ortolm::e2e::TransportNamed(transport);
  EmulatorProcess emulator{on.emulatorArgs};
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  std::string resource = on.resource(emulator);
  ViSession vi = VI_NULL;
  ASSERT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_TRUE, "", &vi), VI_SUCCESS);
  ASSERT_EQ(ortolm_SetAttributeViInt32(vi, "", ORTOLM_ATTR_IO_TIMEOUT, kTimeoutMs), VI_SUCCESS);
  ASSERT_EQ(ortolm_SetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, kSetVoltage), VI_SUCCESS);
  ASSERT_EQ(ortolm_SetAttributeViReal64(vi, "", IVIDCPWR_ATTR_CURRENT_LIMIT, kSetCurrent), VI_SUCCESS);
  std::string text = row.text;
  int wrong = 0;
  for (int round = 0; round < 10; ++round) {
    ViInt64 written = 0;
    ASSERT_EQ(ortolm_viWrite(vi, static_cast<ViInt64>(text.size()), reinterpret_cast<ViByte*>(text.data()), &written),
              VI_SUCCESS);
    ViReal64 value = -1;
    const ViStatus status = ortolm_GetAttributeViReal64(vi, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value);
    char description[1024] = "";
    ViStatus code = 0;
    if (status < VI_SUCCESS) ortolm_GetError(vi, &code, sizeof description, description);
    EXPECT_EQ(status, VI_SUCCESS) << "round " << round << ": " << description;
    if (status >= VI_SUCCESS && value != kSetVoltage) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "the getter took another question's answer with VI_SUCCESS";
  EXPECT_EQ(ortolm_close(vi), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rows, MalformedDirectMessageC,
                         ::testing::Combine(::testing::Values("Socket", "Serial"), ::testing::ValuesIn(kMalformed)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// ---- identity replies that look unfinished --------------------------------------------------

class UnusualIdentity : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(UnusualIdentity, InitializeSucceedsAtOnceAndTheNextCallsToo) {
  const auto& [transport, identity] = GetParam();
  OnTransport on(ortolm::e2e::TransportNamed(transport));
  ASSERT_TRUE(on.m_emulator.Running()) << on.m_emulator.Error();
  RawScpiClient raw(on.m_emulator.Host(), on.m_emulator.Port());
  ASSERT_TRUE(raw.Connected());
  ASSERT_EQ(raw.Query("EMUL:IDN \"" + std::string(identity) + "\";*IDN?"), identity);
  ortolm::e2e::ScopedLongSessionTimeout longTimeout;

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(on.Initialize(), S_OK) << TakeError().description;
  CComBSTR model;
  EXPECT_EQ(on.m_driver.identity->get_InstrumentModel(&model), S_OK);
  EXPECT_EQ(BstrToNarrow(model.m_str), "TQV-A1");
  CComBSTR firmware;
  EXPECT_EQ(on.m_driver.identity->get_InstrumentFirmwareRevision(&firmware), S_OK);
  EXPECT_EQ(BstrToNarrow(firmware.m_str), "1.0");
  ASSERT_EQ(on.m_driver.output->put_VoltageLevel(kSetVoltage), S_OK) << TakeError().description;
  double level = -1;
  EXPECT_EQ(on.m_driver.output->get_VoltageLevel(&level), S_OK) << TakeError().description;
  EXPECT_EQ(level, kSetVoltage);
  EXPECT_LT(MsSince(start), ortolm::e2e::kLongSessionTimeoutMs / 2) << "a call waited out the timeout";
}

INSTANTIATE_TEST_SUITE_P(Replies, UnusualIdentity,
                         ::testing::Combine(::testing::Values("Socket", "Serial", "Vxi11"),
                                            ::testing::Values("ORVANE,TQV-A1,'SN1,1.0", "ORVANE,TQV-A1,#19,1.0")),
                         [](const auto& info) {
                           const std::string identity = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param)) +
                                  (identity.find('#') != std::string::npos ? "BlockHeader" : "LoneQuote");
                         });

}  // namespace
