// The identification Initialize reads, the whole road (Initialize,
// formatted I/O, session, transport, the emulator).
//
// Over a serial line that an earlier program left with a reply on its way:
// a serial line has no new connection to fence a late reply off, so a
// program that asked ":VOLT?" and was killed before the answer leaves that
// answer owed, and it can arrive after the next session has opened the
// line, ahead of the answer to "*IDN?". Initialize must then give the
// instrument's own identity (manufacturer, model, firmware as its "*IDN?"
// says); never S_OK with the voltage as the manufacturer. The emulator is
// stopped from before the dying program writes until the driver's session
// has the line open, so the stale reply comes after the open (which drops
// what waits then) in every round.
//
// And an instrument whose answer never has the shape of an identification,
// over every transport.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/support/ChildProcess.h"

using namespace faulttest;

namespace {

constexpr int kStaleIdentityRounds = 50;
// What the instrument holds, and so what the stale reply says.
constexpr const char* kStaleVoltage = "12.25";

// The earlier program: opens the line, asks for the voltage and is killed
// before the answer comes (no Close can read it out). It runs in a child of
// a program with threads: only calls that are safe there.
int AskForTheVoltageAndDie(const char* line) {
  const int fd = ::open(line, O_RDWR | O_NOCTTY);
  if (fd < 0) return 2;
  static constexpr char kAsk[] = ":VOLT?\n";
  if (::write(fd, kAsk, sizeof kAsk - 1) != static_cast<ssize_t>(sizeof kAsk - 1)) return 3;
  ::kill(::getpid(), SIGKILL);
  return 4;
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

class SerialStaleIdentity : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
    ortolm::e2e::RawScpiClient raw(m_on.m_emulator.Host(), m_on.m_emulator.Port());
    ASSERT_TRUE(raw.Write(std::string(":VOLT ") + kStaleVoltage));
    const std::optional<std::string> idn = raw.Query("*IDN?");
    ASSERT_TRUE(idn.has_value());
    m_expected = SplitAtCommas(*idn);
    ASSERT_GE(m_expected.size(), 4u) << *idn;
  }

  std::string Identity(HRESULT (IIviDriverIdentity::*getter)(BSTR*)) {
    CComBSTR text;
    const HRESULT hr = (m_driver.identity.p->*getter)(&text);
    return SUCCEEDED(hr) ? text.ToNarrow() : "(failed)";
  }

  OnTransport m_on{ortolm::e2e::TransportNamed("Serial")};
  Driver& m_driver = m_on.m_driver;
  std::vector<std::string> m_expected;  // the fields of the emulator's "*IDN?" answer
  // A session just opened lets the stopped emulator go on.
  ortolm::e2e::ScopedSessionOpened m_resume{[this](IVisaSession&) {
    m_on.m_emulator.Resume();
    return S_OK;
  }};
};

TEST_P(SerialStaleIdentity, InitializeGetsTheInstrumentsOwnIdentity) {
  const bool idQuery = GetParam();
  const std::string line = m_on.m_emulator.PtyPath();
  int wrong = 0;
  int failed = 0;
  std::ostringstream wrongLog;
  std::ostringstream failedLog;
  for (int round = 1; round <= kStaleIdentityRounds; ++round) {
    m_on.m_emulator.Suspend();
    {
      ortolm::test::ChildProcess earlier([&] { return AskForTheVoltageAndDie(line.c_str()); });
      ASSERT_EQ(earlier.Wait(), "signal " + std::to_string(SIGKILL)) << "round " << round;
    }
    const HRESULT hr = m_driver.Initialize("", idQuery, false, "ASRL" + line + "::INSTR");
    m_on.m_emulator.Resume();  // when the open itself failed
    if (FAILED(hr)) {
      if (++failed <= 4) failedLog << "\n  round " << round << ": failed: " << TakeError().description;
      continue;
    }
    const std::string got[] = {Identity(&IIviDriverIdentity::get_InstrumentManufacturer),
                               Identity(&IIviDriverIdentity::get_InstrumentModel),
                               Identity(&IIviDriverIdentity::get_InstrumentFirmwareRevision)};
    if (got[0] != m_expected[0] || got[1] != m_expected[1] || got[2] != m_expected[3]) {
      if (++wrong <= 4)
        wrongLog << "\n  round " << round << ": S_OK with '" << got[0] << "', '" << got[1] << "', '" << got[2] << "'";
    }
    ASSERT_EQ(m_driver.driver->Close(), S_OK) << "round " << round << ": " << TakeError().description;
  }
  EXPECT_EQ(wrong, 0) << wrong << " of " << kStaleIdentityRounds << " rounds gave another identity with S_OK"
                      << wrongLog.str();
  // The instrument answers every "*IDN?": nothing is left to fail on.
  EXPECT_EQ(failed, 0) << failed << " of " << kStaleIdentityRounds << " rounds failed" << failedLog.str();
}

INSTANTIATE_TEST_SUITE_P(IdQuery, SerialStaleIdentity, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "IdQueryOn" : "IdQueryOff"); });

// An instrument whose "*IDN?" answer has fewer fields, over every transport:
// Initialize waits the query's timeout out for a line with the shape of an
// identification, then takes the answer as before (and, with IdQuery, fails
// on its model as before); the exchanges after it get their own answers.
class OddIdentity : public ::testing::TestWithParam<const ortolm::e2e::TransportRow*> {
 protected:
  OnTransport m_on{*GetParam()};
  Driver& m_driver = m_on.m_driver;
  ortolm::e2e::ScopedSessionOpened m_shortTimeout{
      [](IVisaSession& session) { return session.put_Timeout(kTimeoutMs); }};
};

TEST_P(OddIdentity, IsTakenAsItComesAfterTheTimeout) {
  ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
  ortolm::e2e::RawScpiClient raw(m_on.m_emulator.Host(), m_on.m_emulator.Port());
  ASSERT_EQ(raw.Query("EMUL:IDN 'ODD PSU 7';:VOLT 2.5;*IDN?"), "ODD PSU 7");

  ASSERT_EQ(m_on.Initialize("Cache=false", false), S_OK) << TakeError().description;
  CComBSTR text;
  ASSERT_EQ(m_driver.identity->get_InstrumentManufacturer(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "ODD PSU 7");
  ASSERT_EQ(m_driver.identity->get_InstrumentModel(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "");
  double level = -1;
  ASSERT_EQ(m_driver.output->get_VoltageLevel(&level), S_OK) << TakeError().description;
  EXPECT_EQ(level, 2.5);
  ASSERT_EQ(m_driver.driver->Close(), S_OK) << TakeError().description;

  EXPECT_EQ(m_driver.Initialize("", true, false, m_on.m_row.resource(m_on.m_emulator)), MakeHr(0x8004705Eu));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Instrument ID query failed.\r\nUnrecognized model: .");
}

INSTANTIATE_TEST_SUITE_P(Rows, OddIdentity, ::testing::ValuesIn(ortolm::e2e::AllTransports()),
                         ortolm::e2e::TransportRowName{});

}  // namespace
