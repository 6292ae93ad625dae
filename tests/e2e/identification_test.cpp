// The identification Initialize reads, the whole road (Initialize,
// formatted I/O, session, transport, the emulator).
//
// A serial line has no new connection to fence a late reply off: a reply an
// earlier session was owed can arrive after the next session has opened the
// line, ahead of the answer to "*IDN?". There Initialize takes the first line
// shaped like an identification (four comma-separated fields, manufacturer
// and model each holding a letter), and when none comes within the timeout,
// the first line it read. A socket or VXI-11 session is a new connection: it
// takes the first line at once. Never S_OK with a late reply, a list of
// numbers or a line the instrument sends unasked as the identity.
#include <signal.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/support/ChildProcess.h"

using namespace faulttest;

namespace {

std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

std::string Identity(Driver& driver, HRESULT (IIviDriverIdentity::*getter)(BSTR*)) {
  CComBSTR text;
  const HRESULT hr = (driver.identity.p->*getter)(&text);
  return SUCCEEDED(hr) ? text.ToNarrow() : "(failed)";
}

// What went wrong in the rounds of a test, counted, with the first few told.
class RoundLog {
 public:
  void Add(int round, const std::string& what) {
    if (++m_count <= 4) m_text << "\n  round " << round << ": " << what;
  }
  int Count() const { return m_count; }
  std::string Text() const { return m_text.str(); }

 private:
  int m_count = 0;
  std::ostringstream m_text;
};

// --- a late reply ahead of the identification on a serial line ---------------------------------

// How the earlier session leaves its reply to come after the next open.
enum class Earlier {
  // A program asks and is killed before the answer (no Close can read it
  // out); the instrument is stopped from before it asks until a little
  // after the driver's session has the line open, so the whole answer comes
  // after the open and, in all but the slowest rounds, after "*IDN?" left.
  KilledBeforeTheAnswer,
  // A driver asks for a reply sent a byte every 4 ms (EMUL:TRIC 4) and
  // closes while it arrives: Close reads the reply out for its short
  // timeout, then gives up, and the rest of the reply comes after the open.
  ClosedWhileItTrickles,
};

struct StaleRow {
  const char* name;
  const char* instrument;  // set up over the emulator's socket first ("" for nothing)
  const char* query;       // the earlier session's question
  Earlier earlier;
  bool idQuery;
  int rounds;
};
void PrintTo(const StaleRow& row, std::ostream* out) { *out << row.name; }

const StaleRow kStaleRows[] = {
    {"Voltage", ":VOLT 12.25", ":VOLT?", Earlier::KilledBeforeTheAnswer, false, 50},
    {"VoltageIdQuery", ":VOLT 12.25", ":VOLT?", Earlier::KilledBeforeTheAnswer, true, 50},
    {"CatalogOfNumbers", "EMUL:CAT '0,1,2,3'", "INST:CAT?", Earlier::KilledBeforeTheAnswer, false, 20},
    {"PresetValues", "", "MEM:REC:PREV? 1", Earlier::KilledBeforeTheAnswer, false, 20},
    {"TailOfAList", "", "EMUL:LIST? 40", Earlier::ClosedWhileItTrickles, false, 10},
};
// The earlier driver's session timeout: what its Close waits for the reply.
constexpr int kEarlierTimeoutMs = 100;
// How long after the open a stopped emulator goes on.
constexpr auto kResumeAfter = std::chrono::milliseconds(20);

// Lets the emulator go on kResumeAfter after Start, from a thread of its
// own, while the driver goes on with its call; Join waits for it.
class ResumeLater {
 public:
  explicit ResumeLater(ortolm::e2e::EmulatorProcess& emulator) : m_emulator(emulator) {}
  ~ResumeLater() { Join(); }
  ResumeLater(const ResumeLater&) = delete;
  ResumeLater& operator=(const ResumeLater&) = delete;
  void Start() {
    Join();
    m_thread = std::thread([this] {
      std::this_thread::sleep_for(kResumeAfter);
      m_emulator.Resume();
    });
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  ortolm::e2e::EmulatorProcess& m_emulator;
  std::thread m_thread;
};

class SerialStaleIdentity : public ::testing::TestWithParam<StaleRow> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
    ortolm::e2e::RawScpiClient raw(m_on.m_emulator.Host(), m_on.m_emulator.Port());
    if (*GetParam().instrument) {
      ASSERT_TRUE(raw.Write(GetParam().instrument));
    }
    const std::optional<std::string> idn = raw.Query("*IDN?");
    ASSERT_TRUE(idn.has_value());
    m_expected = SplitAtCommas(*idn);
    ASSERT_GE(m_expected.size(), 4u) << *idn;
  }
  std::string Resource() const { return m_on.m_row.resource(m_on.m_emulator); }

  // Leaves the row's reply on its way when this round's Initialize opens the line.
  void LeaveALateReply(int round) {
    if (GetParam().earlier == Earlier::KilledBeforeTheAnswer) {
      m_on.m_emulator.Suspend();
      const std::string line = m_on.m_emulator.PtyPath();
      const std::string message = std::string(GetParam().query) + "\n";
      ortolm::test::ChildProcess earlier([&] { return WriteAndDie(line.c_str(), message); });
      ASSERT_EQ(earlier.Wait(), "signal " + std::to_string(SIGKILL)) << "round " << round;
      return;
    }
    Driver earlier;
    ASSERT_EQ(earlier.Initialize("Cache=false", false, false, Resource()), S_OK)
        << "round " << round << ": " << TakeError().description;
    ASSERT_EQ(SetSessionTimeout(earlier.object, kEarlierTimeoutMs), S_OK);
    ASSERT_EQ(SendOnDriverConnection(earlier.object, "EMUL:TRIC 4"), S_OK);
    ASSERT_EQ(SendOnDriverConnection(earlier.object, GetParam().query), S_OK);
    ASSERT_EQ(earlier.driver->Close(), S_OK) << "round " << round << ": " << TakeError().description;
  }

  OnTransport m_on{ortolm::e2e::TransportNamed("Serial")};
  Driver& m_driver = m_on.m_driver;
  std::vector<std::string> m_expected;  // the fields of the emulator's "*IDN?" answer
  ResumeLater m_resumeLater{m_on.m_emulator};
  // A session just opened lets a stopped emulator go on a little later: by
  // then the driver has sent "*IDN?" behind the earlier question, and the
  // instrument answers both, in order.
  ortolm::e2e::ScopedSessionOpened m_resume{[this](IVisaSession&) {
    m_resumeLater.Start();
    return S_OK;
  }};
};

TEST_P(SerialStaleIdentity, InitializeGetsTheInstrumentsOwnIdentity) {
  const StaleRow& row = GetParam();
  RoundLog wrong;
  RoundLog failed;
  for (int round = 1; round <= row.rounds; ++round) {
    LeaveALateReply(round);
    if (HasFatalFailure()) return;
    const HRESULT hr = m_driver.Initialize("", row.idQuery, false, Resource());
    m_resumeLater.Join();
    m_on.m_emulator.Resume();  // when the open itself failed
    if (FAILED(hr)) {
      failed.Add(round, "failed: " + TakeError().description);
      continue;
    }
    const std::string got[] = {Identity(m_driver, &IIviDriverIdentity::get_InstrumentManufacturer),
                               Identity(m_driver, &IIviDriverIdentity::get_InstrumentModel),
                               Identity(m_driver, &IIviDriverIdentity::get_InstrumentFirmwareRevision)};
    if (got[0] != m_expected[0] || got[1] != m_expected[1] || got[2] != m_expected[3])
      wrong.Add(round, "S_OK with '" + got[0] + "', '" + got[1] + "', '" + got[2] + "'");
    ASSERT_EQ(m_driver.driver->Close(), S_OK) << "round " << round << ": " << TakeError().description;
  }
  EXPECT_EQ(wrong.Count(), 0) << wrong.Count() << " of " << row.rounds << " rounds gave another identity with S_OK"
                              << wrong.Text();
  // The instrument answers every "*IDN?": nothing is left to fail on.
  EXPECT_EQ(failed.Count(), 0) << failed.Count() << " of " << row.rounds << " rounds failed" << failed.Text();
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialStaleIdentity, ::testing::ValuesIn(kStaleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- an identification of three fields, and a line sent unasked after it -----------------------

// The instrument answers "*IDN?" with three fields, and on a socket or a
// serial line sends "POWER ON" unasked 300 ms after that answer (VXI-11
// cannot send unasked). Over a serial line Initialize takes what the answers
// to three questions in a row agree on, once "*ESE?" confirms them; over a
// socket or VXI-11 it takes the first line at once. Either way well within
// the timeout, and the identity is the instrument's, never the stray line.
constexpr const char* kThreeFieldIdn = "ORVANE,TQV-A1,SN1";

struct ThreeFieldRow {
  const char* transport;
  bool stray;
  LONG timeoutMs;
  int rounds;
};
void PrintTo(const ThreeFieldRow& row, std::ostream* out) { *out << row.transport; }

const ThreeFieldRow kThreeFieldRows[] = {
    // A timeout that leaves the search room for a second try when the stray
    // line comes while it runs (a busy machine slows the instrument down).
    {"Serial", true, 2000, 10},
    {"Socket", true, 2000, 10},
    {"Vxi11", false, 2000, 10},
};

class ThreeFieldIdentity : public ::testing::TestWithParam<ThreeFieldRow> {
 protected:
  OnTransport m_on{ortolm::e2e::TransportNamed(GetParam().transport)};
  Driver& m_driver = m_on.m_driver;
  // Every session gets the row's timeout and, where the row says so, the
  // stray line armed for the next answer (that to "*IDN?").
  ortolm::e2e::ScopedSessionOpened m_setUp{[](IVisaSession& session) {
    HRESULT hr = session.put_Timeout(GetParam().timeoutMs);
    if (FAILED(hr) || !GetParam().stray) return hr;
    CComPtr<IMessage> message;
    hr = session.QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message.p));
    LONG written = 0;
    if (SUCCEEDED(hr)) hr = message->WriteString(CComBSTR("EMUL:STR 'POWER ON',300\n"), &written);
    return hr;
  }};
};

TEST_P(ThreeFieldIdentity, IsTheAnswerNeverTheLineAfterIt) {
  const ThreeFieldRow& row = GetParam();
  ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
  ortolm::e2e::RawScpiClient raw(m_on.m_emulator.Host(), m_on.m_emulator.Port());
  ASSERT_EQ(raw.Query(std::string("EMUL:IDN '") + kThreeFieldIdn + "';*IDN?"), kThreeFieldIdn);
  RoundLog wrong;
  RoundLog failed;
  RoundLog timing;
  for (int round = 1; round <= row.rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = m_on.Initialize("Cache=false", false);
    const int64_t took = MsSince(start);
    if (FAILED(hr)) {
      failed.Add(round, "failed: " + TakeError().description);
      continue;
    }
    const std::string got[] = {Identity(m_driver, &IIviDriverIdentity::get_InstrumentManufacturer),
                               Identity(m_driver, &IIviDriverIdentity::get_InstrumentModel)};
    if (got[0] != "ORVANE" || got[1] != "TQV-A1") wrong.Add(round, "S_OK with '" + got[0] + "', '" + got[1] + "'");
    if (took >= row.timeoutMs) timing.Add(round, "took " + std::to_string(took) + " ms");
    // The line comes after this round's place, not into the next round's search.
    for (const auto sent = std::chrono::steady_clock::now();
         row.stray && raw.Query("EMUL:STR?") != std::to_string(round) && MsSince(sent) < ortolm::e2e::kGuardMs;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m_driver.driver->Close(), S_OK) << "round " << round << ": " << TakeError().description;
  }
  EXPECT_EQ(wrong.Count(), 0) << wrong.Count() << " of " << row.rounds << " rounds gave another identity with S_OK"
                              << wrong.Text();
  EXPECT_EQ(failed.Count(), 0) << failed.Count() << " of " << row.rounds << " rounds failed" << failed.Text();
  EXPECT_EQ(timing.Count(), 0) << timing.Count() << " of " << row.rounds << " rounds took at least the "
                               << row.timeoutMs << " ms timeout" << timing.Text();
}

INSTANTIATE_TEST_SUITE_P(Rows, ThreeFieldIdentity, ::testing::ValuesIn(kThreeFieldRows),
                         [](const auto& info) { return std::string(info.param.transport); });

// --- an answer without the shape of an identification ------------------------------------------

// An instrument whose "*IDN?" answer has fewer fields, over every transport:
// Initialize takes the answer (over a serial line the answers to three
// questions in a row that agree on it, confirmed by "*ESE?"; over a socket or
// VXI-11 the first), and with IdQuery fails on its model as before; the
// exchanges after it get their own answers.
class OddIdentity : public ::testing::TestWithParam<const ortolm::e2e::TransportRow*> {
 protected:
  OnTransport m_on{*GetParam()};
  Driver& m_driver = m_on.m_driver;
  ortolm::e2e::ScopedSessionOpened m_shortTimeout{
      [](IVisaSession& session) { return session.put_Timeout(kTimeoutMs); }};
};

TEST_P(OddIdentity, IsTakenAsItComes) {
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
