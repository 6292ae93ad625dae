// A serial instrument that holds to IEEE 488.2 strictly (the emulator's
// --strict): "*IDN?" answers arbitrary text, so no query may follow it in one
// message; one that does is refused with -440 and answers nothing. What the
// driver asks on the line must keep to that, at Initialize and when a session
// finds its place again after a reply it gave up on. The whole road: members,
// formatted I/O, session, serial transport, the emulator's pseudo-terminal.
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"

using namespace faulttest;

namespace {
namespace serialstrict {

// The getters' timeout: a reply of the emulator's is never late by that much
// on a loaded machine.
constexpr LONG kGetterTimeoutMs = 1000;
// The timeout a direct read gives up at, before a reply held back longer.
constexpr LONG kGiveUpTimeoutMs = 300;

const ortolm::e2e::TransportRow& StrictSerial() {
  static const ortolm::e2e::TransportRow row =
      ortolm::e2e::WithEmulatorArgs(ortolm::e2e::TransportNamed("Serial"), {"--strict"});
  return row;
}

class SerialStrictInstrument : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error(); }
  // No reset; no cache, so that a getter asks the instrument.
  HRESULT Initialize(const std::string& options, bool idQuery) {
    return m_on.m_driver.Initialize(options, idQuery, false, m_on.m_row.resource(m_on.m_emulator));
  }
  // The instrument's error queue holds nothing (no -440 above all).
  void ExpectNoInstrumentError() {
    LONG code = -1;
    CComBSTR message;
    EXPECT_EQ(m_on.m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK) << TakeError().description;
    EXPECT_EQ(code, 0) << (message.m_str ? message.ToNarrow() : std::string());
  }
  // No entry of the instrument's error queue is -440: it refused none of
  // the driver's questions (a reply dropped for a message that came first,
  // -410, may be there).
  void ExpectNoRefusedQuery() {
    for (int n = 0; n < 20; ++n) {
      LONG code = -1;
      CComBSTR message;
      ASSERT_EQ(m_on.m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK) << TakeError().description;
      if (code == 0) return;
      EXPECT_NE(code, -440) << (message.m_str ? message.ToNarrow() : std::string());
    }
    ADD_FAILURE() << "the error queue never ran empty";
  }

  OnTransport m_on{StrictSerial()};
};

// Initialize with and without the identification query, with and without the
// instrument's status asked after each call: it succeeds, the identification
// is the instrument's, a getter answers the level put, and the instrument
// refused nothing. Two rounds each, on one line, one driver reopened.
TEST_F(SerialStrictInstrument, InitializeAsksNothingTheInstrumentRefuses) {
  struct Combination {
    bool idQuery;
    const char* options;
  };
  const Combination combinations[] = {
      {false, "Cache=false,QueryInstrStatus=false"},
      {true, "Cache=false,QueryInstrStatus=false"},
      {false, "Cache=false,QueryInstrStatus=true"},
      {true, "Cache=false,QueryInstrStatus=true"},
  };
  Driver& driver = m_on.m_driver;
  int n = 0;
  for (const Combination& c : combinations) {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(std::string(c.options) + (c.idQuery ? ", IdQuery" : ", no IdQuery") + ", round " +
                   std::to_string(round));
      const auto start = std::chrono::steady_clock::now();
      if (const HRESULT hr = Initialize(c.options, c.idQuery); hr != S_OK) {
        const std::string why = TakeError().description;
        ADD_FAILURE() << "Initialize: " << HrText(hr) << " after " << MsSince(start) << " ms: " << why;
        break;  // the next combination
      }
      EXPECT_EQ(IdentificationMismatch(driver), "");
      const double level = 2.0 + 0.25 * ++n;
      EXPECT_EQ(driver.output->put_VoltageLevel(level), S_OK) << TakeError().description;
      double got = -1;
      EXPECT_EQ(driver.output->get_VoltageLevel(&got), S_OK) << TakeError().description;
      EXPECT_EQ(got, level);
      ExpectNoInstrumentError();
      EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
    }
  }
}

// A direct ":CURR?" whose reply the instrument holds back 600 ms (EMUL:LATE)
// is given up on at 300 ms; Clear (it may time out meanwhile). The session
// then finds its place with a question the instrument answers: every getter
// after it, a pause apart, answers the level put.
TEST_F(SerialStrictInstrument, GivenUpQueryClearThenGetters) {
  ASSERT_EQ(Initialize("Cache=false", false), S_OK) << TakeError().description;
  Driver& driver = m_on.m_driver;
  DirectIo direct(driver);
  ASSERT_TRUE(direct.Ready());
  constexpr double kLevel = 4.5;
  ASSERT_EQ(direct.SetTimeout(kGiveUpTimeoutMs), S_OK);
  ASSERT_EQ(driver.output->put_VoltageLevel(kLevel), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_CurrentLimit(0.75), S_OK) << TakeError().description;
  ASSERT_EQ(direct.Write("EMUL:LATE 600\n"), S_OK) << TakeError().description;
  ASSERT_EQ(direct.Write(":CURR?\n"), S_OK) << TakeError().description;
  std::string text;
  EXPECT_EQ(direct.Read(100, text), kVisaTimeout) << "read '" << text << "'";
  if (const HRESULT hr = direct.Clear(); hr != S_OK && hr != kVisaTimeout)
    ADD_FAILURE() << "Clear: " << HrText(hr) << ": " << TakeError().description;
  TakeError();
  // The getters may wait: the held reply and the answer to the session's
  // question come in their own time.
  ASSERT_EQ(direct.SetTimeout(kGetterTimeoutMs), S_OK);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("getter " + std::to_string(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double got = -1;
    const HRESULT hr = driver.output->get_VoltageLevel(&got);
    EXPECT_EQ(hr, S_OK) << HrText(hr) << ": " << TakeError().description;
    EXPECT_EQ(got, kLevel);
  }
  ExpectNoRefusedQuery();
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
}

}  // namespace serialstrict
}  // namespace
