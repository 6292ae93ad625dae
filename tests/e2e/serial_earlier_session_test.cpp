// On a serial line a reply that an earlier call or session gave up on can
// still arrive and be taken as the answer to another question: the driver
// finds its place in the replies by asking for the identification alone and
// dropping everything up to its answer. The whole road: driver object,
// formatted I/O, session, serial transport, and an instrument of the tests'
// own on a pseudo-terminal (PtyInstrument.h) that measures slowly, reads
// nothing meanwhile and sends a byte a millisecond.
//
// The instrument has two outputs; the tests put 1 V and 0.5 A on the first
// (the Clear rounds a level of each round's own), and the slow measurement
// answers "1". An answer taken for another question's shows as a limit of
// 1, a level or limit of the other output (0), a catalog of one output, or
// an identification where a number is owed.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ortolm/VisaCom.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/PtyInstrument.h"
#include "tests/e2e/Transports.h"

using namespace faulttest;

namespace {
namespace earliersession {

using ortolm::e2e::PtyInstrument;
using ortolm::e2e::PtyMode;

constexpr double kLevel = 1.0;
constexpr double kLimit = 0.5;
// The timeout at which a direct read gives up on the slow measurement.
constexpr LONG kGiveUpMs = 300;
// A session's timeout from its open: ample for an identification line (about 30 ms).
constexpr LONG kOpenTimeoutMs = 2000;
// An Initialize meant to time out on the busy instrument.
constexpr LONG kBusyOpenTimeoutMs = 100;

ortolm::emulator::InstrumentOptions TwoOutputs() {
  ortolm::emulator::InstrumentOptions options;
  options.outputs = 2;
  return options;
}

// No cache: every getter asks the instrument.
std::string Options(bool queryStatus) { return queryStatus ? "Cache=false,QueryInstrStatus=true" : "Cache=false"; }

// A direct "MEAS:SLOW? <ms>" whose read gives up at kGiveUpMs (left as the
// session's timeout).
void GiveUpOnASlowMeasurement(DirectIo& direct, int ms) {
  ASSERT_EQ(direct.SetTimeout(kGiveUpMs), S_OK);
  ASSERT_EQ(direct.Write("MEAS:SLOW? " + std::to_string(ms) + "\n"), S_OK) << TakeError().description;
  std::string text;
  ASSERT_EQ(direct.Read(200, text), kVisaTimeout) << "read '" << text << "' of a measurement of " << ms << " ms";
}

// The messages that hold a query after "*IDN?", whose answer (arbitrary
// ASCII) a strict IEEE 488.2 instrument lets nothing follow: it refuses
// them (-440). The test's own direct writes (`own`) are not the driver's.
std::vector<std::string> QueriesAfterIdentification(const std::vector<std::string>& messages,
                                                    const std::set<std::string>& own) {
  std::vector<std::string> found;
  for (const std::string& message : messages) {
    if (own.count(message)) continue;
    std::string upper = message;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::size_t at = upper.find("*IDN?");
    if (at == std::string::npos) continue;
    // The program message units after it: any header ending with '?' is a query.
    std::size_t unit = upper.find(';', at);
    while (unit != std::string::npos) {
      const std::size_t next = upper.find(';', unit + 1);
      std::string text = upper.substr(unit + 1, next == std::string::npos ? std::string::npos : next - unit - 1);
      text.erase(0, text.find_first_not_of(" \t"));
      const std::string header = text.substr(0, text.find_first_of(" \t"));
      if (!header.empty() && header.back() == '?') {
        found.push_back(message);
        break;
      }
      unit = next;
    }
  }
  return found;
}

void ExpectNoQueryAfterIdentification(const PtyInstrument& instrument, const std::set<std::string>& own) {
  for (const std::string& message : QueriesAfterIdentification(instrument.Messages(), own))
    ADD_FAILURE() << "the driver sent '" << message << "': a query after \"*IDN?\" in one message";
}

// An instrument with two outputs on its own line; every session opened
// takes m_openTimeoutMs as its timeout.
class OnPtyInstrument {
 protected:
  explicit OnPtyInstrument(PtyMode mode) : m_instrument(mode, TwoOutputs()) {}

  HRESULT Initialize(Driver& driver, bool idQuery, bool queryStatus) {
    return driver.Initialize(Options(queryStatus), idQuery, false, m_instrument.Resource());
  }
  void PutLevelAndLimit(Driver& driver) {
    ASSERT_EQ(driver.output->put_VoltageLevel(kLevel), S_OK) << TakeError().description;
    ASSERT_EQ(driver.output->put_CurrentLimit(kLimit), S_OK) << TakeError().description;
  }

  PtyInstrument m_instrument;
  CScopedNoConfigStore m_noStore;
  LONG m_openTimeoutMs = kOpenTimeoutMs;
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [this](IVisaSession& session) { return session.put_Timeout(m_openTimeoutMs); }};
};

// --- earlier sessions ------------------------------------------------------------------

// Session A gives up on a slow measurement (1 s), then what the row says;
// B initializes at once.
struct EarlierRow {
  const char* name;
  int clears;         // A's Clears after its read gave up, each failing or timing out
  int timedOutInits;  // after A closed, Initializes (no status query) that time out on the busy instrument
  bool queryStatus;   // B's QueryInstrStatus
};
void PrintTo(const EarlierRow& row, std::ostream* out) { *out << row.name; }

const EarlierRow kEarlierRows[] = {
    {"ClearClose", 1, 0, true},
    {"TwoClearsClose", 2, 0, true},
    {"TwoClearsCloseNoStatusQuery", 2, 0, false},
    {"CloseOneInitializeTimedOut", 0, 1, true},
    {"CloseTwoInitializesTimedOut", 0, 2, true},
    {"CloseThreeInitializesTimedOut", 0, 3, true},
};

class EarlierSession : public ::testing::TestWithParam<EarlierRow>, public OnPtyInstrument {
 protected:
  EarlierSession() : OnPtyInstrument(PtyMode::Lenient) {}
};

TEST_P(EarlierSession, TheNextSessionReadsItsOwnAnswers) {
  const EarlierRow& row = GetParam();
  ASSERT_TRUE(m_instrument.Running());
  {
    Driver a;
    ASSERT_EQ(Initialize(a, false, false), S_OK) << TakeError().description;
    PutLevelAndLimit(a);
    DirectIo direct(a);
    ASSERT_TRUE(direct.Ready());
    GiveUpOnASlowMeasurement(direct, 1000);
    for (int k = 0; k < row.clears; ++k) direct.Clear();  // the measurement is not over: no place to find
    ASSERT_EQ(a.driver->Close(), S_OK) << TakeError().description;
  }
  m_openTimeoutMs = kBusyOpenTimeoutMs;
  for (int k = 0; k < row.timedOutInits; ++k) {
    Driver early;
    EXPECT_EQ(Initialize(early, false, false), kVisaTimeout) << "on the busy instrument, " << k + 1 << ": "
                                                             << TakeError().description;
  }
  m_openTimeoutMs = kOpenTimeoutMs;

  Driver b;
  if (const HRESULT hr = Initialize(b, false, row.queryStatus); hr != S_OK) {
    // Only what is still arriving at the end of its timeout fails it, and
    // then it says what it asked and what came, no guess.
    const std::string why = TakeError().description;
    EXPECT_EQ(hr, kVisaTimeout) << why;
    EXPECT_NE(why.find("*IDN?"), std::string::npos) << why;
    EXPECT_EQ(why.find("earlier session"), std::string::npos) << why;
    ASSERT_TRUE(m_instrument.WaitUntilIdle(std::chrono::seconds(10))) << "the instrument never finished";
    ASSERT_EQ(Initialize(b, false, row.queryStatus), S_OK) << "once the instrument has finished: "
                                                            << TakeError().description;
  }
  LONG outputs = 0;
  EXPECT_EQ(b.outputs->get_Count(&outputs), S_OK);
  EXPECT_EQ(outputs, 2);
  ExpectLevelAndLimit(b, kLevel, kLimit, 8, "the next session");
  EXPECT_EQ(b.driver->Close(), S_OK) << TakeError().description;
}

INSTANTIATE_TEST_SUITE_P(Rows, EarlierSession, ::testing::ValuesIn(kEarlierRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one write asking for the identification unlike numbers of times ----------------------

// Two messages in one write, one asking "*IDN?" once and one twice, while
// the answers of two Clears that gave up may still come: each read takes
// its own reply, never a Clear's answer nor a piece of one, and nothing is
// left to read after them.
struct IdentificationWriteRow {
  const char* name;
  const char* write;
  int first;   // how many identifications the first reply holds
  int second;  // ... the second
};
void PrintTo(const IdentificationWriteRow& row, std::ostream* out) { *out << row.name; }

const IdentificationWriteRow kIdentificationWrites[] = {
    {"OnceThenTwice", "*IDN?\n*IDN?;*IDN?\n", 1, 2},
    {"TwiceThenOnce", "*IDN?;*IDN?\n*IDN?\n", 2, 1},
};

class IdentificationAskedUnlikeTimes : public ::testing::TestWithParam<IdentificationWriteRow>,
                                       public OnPtyInstrument {
 protected:
  IdentificationAskedUnlikeTimes() : OnPtyInstrument(PtyMode::Lenient) {}
};

TEST_P(IdentificationAskedUnlikeTimes, EachReadTakesItsOwnReply) {
  const IdentificationWriteRow& row = GetParam();
  ASSERT_TRUE(m_instrument.Running());
  Driver driver;
  ASSERT_EQ(Initialize(driver, false, false), S_OK) << TakeError().description;
  DirectIo direct(driver);
  ASSERT_TRUE(direct.Ready());
  GiveUpOnASlowMeasurement(direct, 1000);
  for (int k = 0; k < 2; ++k) direct.Clear();  // the measurement is not over: no place to find
  ASSERT_EQ(direct.SetTimeout(kOpenTimeoutMs), S_OK);
  ASSERT_EQ(direct.Write(row.write), S_OK) << TakeError().description;
  for (const int times : {row.first, row.second}) {
    std::string expected = m_instrument.Identification();
    for (int k = 1; k < times; ++k) expected += ";" + m_instrument.Identification();
    std::string text;
    const HRESULT hr = direct.Read(200, text);
    EXPECT_TRUE(SUCCEEDED(hr)) << TakeError().description;
    EXPECT_EQ(text, expected + "\n") << "the reply to the identification asked " << times << " time(s)";
  }
  ASSERT_EQ(direct.SetTimeout(kGiveUpMs), S_OK);
  std::string more;
  EXPECT_EQ(direct.Read(200, more), kVisaTimeout) << "nothing more was owed, yet came '" << more << "'";
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
}

INSTANTIATE_TEST_SUITE_P(Rows, IdentificationAskedUnlikeTimes, ::testing::ValuesIn(kIdentificationWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// --- instruments that hold to IEEE 488.2, or answer compound queries otherwise ---------------

// An instrument that refuses a query after "*IDN?" (-440): Initialize
// succeeds on it, whatever IdQuery and QueryInstrStatus, and no message the
// driver sent held a query after "*IDN?". Its session is in step: the
// catalog, the identification, a put read back.
constexpr LONG kInitializeTimeoutMs = 1000;

class InitializeOnAStrictInstrument : public ::testing::TestWithParam<std::tuple<bool, bool>>,
                                      public OnPtyInstrument {
 protected:
  InitializeOnAStrictInstrument() : OnPtyInstrument(PtyMode::Strict488) { m_openTimeoutMs = kInitializeTimeoutMs; }
};

TEST_P(InitializeOnAStrictInstrument, SucceedsAskingWhatTheInstrumentAnswers) {
  const auto [idQuery, queryStatus] = GetParam();
  ASSERT_TRUE(m_instrument.Running());
  Driver driver;
  ASSERT_EQ(Initialize(driver, idQuery, queryStatus), S_OK) << TakeError().description;
  LONG outputs = 0;
  EXPECT_EQ(driver.outputs->get_Count(&outputs), S_OK);
  EXPECT_EQ(outputs, 2);
  CComBSTR firmware;
  EXPECT_EQ(driver.identity->get_InstrumentFirmwareRevision(&firmware.m_str), S_OK) << TakeError().description;
  const std::string& identification = m_instrument.Identification();
  EXPECT_EQ(firmware.ToNarrow(), identification.substr(identification.rfind(',') + 1));
  PutLevelAndLimit(driver);
  ExpectLevelAndLimit(driver, kLevel, kLimit, 2, "after Initialize");
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
  ExpectNoQueryAfterIdentification(m_instrument, {});
}

INSTANTIATE_TEST_SUITE_P(Options, InitializeOnAStrictInstrument, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "IdQuery" : "NoIdQuery") +
                                  (std::get<1>(info.param) ? "_StatusQuery" : "_NoStatusQuery");
                         });

// An instrument that answers each query of a message on a line of its own,
// or only a message's first query, never answers the search's question in
// one line: Initialize fails within its timeout (and a little more), with a
// timeout that says what was asked and what came, and never succeeds on
// such a line.
class InitializeOnAnInstrumentOutsideIeee488 : public ::testing::TestWithParam<PtyMode>, public OnPtyInstrument {
 protected:
  InitializeOnAnInstrumentOutsideIeee488() : OnPtyInstrument(GetParam()) { m_openTimeoutMs = kInitializeTimeoutMs; }
};

TEST_P(InitializeOnAnInstrumentOutsideIeee488, FailsClearlySayingWhatWasAskedAndWhatCame) {
  ASSERT_TRUE(m_instrument.Running());
  Driver driver;
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr = Initialize(driver, true, false);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const std::string why = TakeError().description;
  EXPECT_EQ(hr, kVisaTimeout) << why;
  EXPECT_NE(why.find("the session asked \"*ESE?;*ESE?;*ESE "), std::string::npos) << why;
  EXPECT_NE(why.find("came since, the last '"), std::string::npos) << why;
  EXPECT_GE(took.count(), kInitializeTimeoutMs);
  EXPECT_LT(took.count(), 3 * kInitializeTimeoutMs);
}

INSTANTIATE_TEST_SUITE_P(Modes, InitializeOnAnInstrumentOutsideIeee488,
                         ::testing::Values(PtyMode::TwoLines, PtyMode::FirstQueryOnly),
                         [](const auto& info) { return std::string(ortolm::e2e::PtyModeName(info.param)); });

// A direct query given up on, then Clear, then a getter, round after round,
// on the strict instrument and on one that drops a reply it is sending when
// the next message arrives (-410): every getter reads its own round's level,
// and no message the driver sent held a query after "*IDN?".
class ClearAfterAGivenUpQuery : public ::testing::TestWithParam<PtyMode>, public OnPtyInstrument {
 protected:
  ClearAfterAGivenUpQuery() : OnPtyInstrument(GetParam()) { m_openTimeoutMs = kInitializeTimeoutMs; }
};

TEST_P(ClearAfterAGivenUpQuery, EveryGetterReadsItsOwnLevel) {
  constexpr int kSlowMs = 600;
  ASSERT_TRUE(m_instrument.Running());
  Driver driver;
  ASSERT_EQ(Initialize(driver, false, false), S_OK) << TakeError().description;
  DirectIo direct(driver);
  ASSERT_TRUE(direct.Ready());
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    // Rounds ~300 ms apart: each meets an instrument at rest.
    if (round > 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Each round its own level, none of them the measurement's answer.
    const double level = 2.0 + 0.25 * round;
    ASSERT_EQ(driver.output->put_VoltageLevel(level), S_OK) << TakeError().description;
    GiveUpOnASlowMeasurement(direct, kSlowMs);
    if (const HRESULT hr = direct.Clear(); hr != S_OK) {
      EXPECT_EQ(hr, kVisaTimeout) << TakeError().description;
    }
    double got = -1;
    EXPECT_EQ(driver.output->get_VoltageLevel(&got), S_OK) << TakeError().description;
    EXPECT_EQ(got, level);
  }
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
  ExpectNoQueryAfterIdentification(m_instrument, {"MEAS:SLOW? " + std::to_string(kSlowMs)});
}

INSTANTIATE_TEST_SUITE_P(Modes, ClearAfterAGivenUpQuery,
                         ::testing::Values(PtyMode::Strict488, PtyMode::DropOnNewMessage),
                         [](const auto& info) { return std::string(ortolm::e2e::PtyModeName(info.param)); });

}  // namespace earliersession
}  // namespace
