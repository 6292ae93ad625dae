// The place search writes the standard event enable register (its question
// holds "*ESE a" and "*ESE b") and sets it back: the instrument is left as
// it was found. End to end on the tests' own instrument, which runs the
// emulator's engine: program A initializes, sets the register to 37 through
// its driver, leaves queries unread (closing after its read gave up, or
// killed right after it wrote them) and is gone. Program B, at once after
// it, initializes with IdQuery (its search finds its place behind what A
// left) and reads 37, through the driver's getter and directly; then B
// gives up on a slow measurement and clears its direct I/O session, whose
// Clear finds the place anew, and the register still reads 37. The
// instrument's own register holds 37 after B's Initialize and once all is
// done.
//
// One table: how A left its queries, on an instrument paced as at 9600 baud
// and on one at 115200 baud that pauses inside every reply. Two rounds a
// row on an instrument that ends a reply it is sending when a message
// arrives (IEEE 488.2 -410), two on one that sends every reply whole, every
// round on an instrument of its own, the rounds of every row at once.
//
// Another: a question of the search that the instrument ran after the
// session that asked it gave up (an Initialize that failed behind a
// measurement of 3 s, a program killed in a Clear whose search waited
// behind one) wrote the register all the same; its answer reaches the next
// session ahead of that session's own, and says what the register held.
// The next session sets it back to 37, not to what the earlier question
// wrote.
//
// The whole road: driver object, formatted I/O, session, serial transport.
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/serial_line/SerialLine.h"
#include "tests/support/ChildProcess.h"

namespace {
namespace enableregister {

using namespace serialline;
using ortolm::e2e::PtyLine;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// What A sets the register to: no value the engine starts with.
constexpr BYTE kEnable = 37;
// B's slow measurement, and how long its read waits before it gives up.
constexpr const char* kSlowQuery = "MEAS:SLOW? 300\n";
constexpr LONG kGiveUpOnMeasurementMs = 50;

struct RegisterRow {
  const char* name;
  Left left;
  PtyLine line;
  const char* leftovers;  // what A writes and never reads
};

// Queries of the register among what A leaves: its value comes in lines
// before B's answer, which begins with it too.
constexpr const char* kLeftByAClosedProgram = "MEAS:SLOW? 300\n*ESE?\n*IDN?;*ESE?\n:VOLT?\n";
constexpr const char* kLeftByAKilledProgram = "*ESE?\n*IDN?;*ESE?\nMEAS:SLOW? 200\n*ESE?\n";
// 115200 baud: ten bits a byte.
constexpr PtyLine kFast = {
    .byteTime = microseconds(10'000'000 / 115200), .pauseAfterBytes = 1, .pauseInside = milliseconds(51)};

const RegisterRow kRows[] = {
    {"LeftByAClosedProgram", Left::ByAClosedProgram, {}, kLeftByAClosedProgram},
    {"LeftByAKilledProgram", Left::ByAKilledProgram, {}, kLeftByAKilledProgram},
    {"LeftByAClosedProgram_115200Baud_Pauses51ms", Left::ByAClosedProgram, kFast, kLeftByAClosedProgram},
    {"LeftByAKilledProgram_115200Baud_Pauses51ms", Left::ByAKilledProgram, kFast, kLeftByAKilledProgram},
};

constexpr int kRounds = 4;

CComPtr<IOrvaneTolmStatusStandardEvent> StandardEvent(Driver& driver) {
  return As<IOrvaneTolmStatusStandardEvent>(driver.object->GetControllingUnknown());
}

// A puts kEnable into the register, and reads it back: "" or what went wrong.
std::string PutEnable(Driver& a) {
  const CComPtr<IOrvaneTolmStatusStandardEvent> event = StandardEvent(a);
  if (!event) return "no IOrvaneTolmStatusStandardEvent";
  if (const HRESULT hr = event->put_Enable(kEnable); hr != S_OK)
    return "put_Enable(" + std::to_string(kEnable) + "): " + HrText(hr) + ": " + TakeError().description;
  BYTE got = 0;
  if (const HRESULT hr = event->get_Enable(&got); hr != S_OK || got != kEnable)
    return "get_Enable after put_Enable(" + std::to_string(kEnable) + "): " + HrText(hr) + " reading " +
           std::to_string(got);
  return "";
}

// The register as B reads it through the driver's getter and with a direct
// "*ESE?": "" when both read kEnable, else what they read.
std::string EnableMismatch(Driver& b, DirectIo& direct) {
  std::string mismatch;
  BYTE got = 0;
  const CComPtr<IOrvaneTolmStatusStandardEvent> event = StandardEvent(b);
  if (!event) {
    mismatch = "no IOrvaneTolmStatusStandardEvent; ";
  } else if (const HRESULT hr = event->get_Enable(&got); hr != S_OK || got != kEnable) {
    mismatch = "get_Enable: " + HrText(hr) + " reading " + std::to_string(got) +
               (hr == S_OK ? std::string() : ": " + TakeError().description) + "; ";
  }
  std::string text;
  HRESULT hr = direct.Write("*ESE?\n");
  if (hr == S_OK) hr = direct.Read(200, text);
  if (!SUCCEEDED(hr) || text != std::to_string(kEnable) + "\n")
    mismatch += "\"*ESE?\" directly: " + HrText(hr) + " reading '" + text + "'" +
                (SUCCEEDED(hr) ? std::string() : ": " + TakeError().description);
  return mismatch;
}

// The register as the instrument holds it: "" when it holds kEnable.
std::string HeldUnlike(PtyInstrument& instrument) {
  const std::string held = instrument.Query("*ESE?");
  return held == std::to_string(kEnable) ? "" : "the instrument's register holds " + held;
}

// How many of the search's questions the instrument took from message `from` on.
int QuestionsFrom(const PtyInstrument& instrument, std::size_t from) {
  const std::vector<std::string> messages = instrument.Messages();
  int questions = 0;
  for (std::size_t i = from; i < messages.size(); ++i) questions += IsSearchQuestion(messages[i]);
  return questions;
}

// A round on an instrument of its own: A sets the register and leaves the
// row's queries unread; B initializes at once, reads the register, gives up
// on a measurement, clears and reads it again.
Round RunRound(const RegisterRow& row, bool cuts, int number, std::mutex& opening) {
  Round round;
  round.cuts = cuts;
  round.number = number;
  std::size_t written = 0;
  const std::unique_ptr<PtyInstrument> instrument =
      LeftUnread(cuts, false, row.line, row.left, row.leftovers, opening, written, round, PutEnable);
  if (!instrument) return round;

  Driver b;
  if (InitializeReadsRightOrFailsClearly(b, *instrument, round)) {
    // Initialize's message after the search set the register back, and its answer was read.
    if (std::string unlike = HeldUnlike(*instrument); !unlike.empty()) round.Fail("after B's Initialize, " + unlike);
    DirectIo direct(b);
    if (std::string mismatch = EnableMismatch(b, direct); !mismatch.empty())
      round.Fail("after B's Initialize, " + mismatch);
    if (std::string went = GiveUpOn(direct, kSlowQuery, kGiveUpOnMeasurementMs); !went.empty())
      round.Fail("B: " + went);
    if (const HRESULT cleared = direct.Clear(); cleared != S_OK) {
      round.Fail("B's Clear after the read gave up: " + HrText(cleared) + ": " + TakeError().description);
    } else {
      if (std::string mismatch = EnableMismatch(b, direct); !mismatch.empty())
        round.Fail("after B's Clear, " + mismatch);
      ExpectReadsRight(b, false, "B's Clear", round);
    }
  }
  b.driver->Close();
  TakeError();

  if (!instrument->WaitUntilIdle(kIdleGuard)) {
    round.Fail("the instrument never finished");
    return round;
  }
  if (std::string unlike = HeldUnlike(*instrument); !unlike.empty()) round.Fail("once all was done, " + unlike);
  const std::optional<std::size_t> writtenEnd = instrument->After(row.leftovers, written);
  if (!writtenEnd) round.Fail("the leftovers never all arrived");
  // B's Initialize and its Clear each wrote the register with a question of
  // their own: without them, reading 37 would show nothing.
  if (const int questions = QuestionsFrom(*instrument, writtenEnd.value_or(written)); questions < 2)
    round.Fail("B asked " + std::to_string(questions) +
               " of the search's questions, where its Initialize and "
               "its Clear ask one each at least");
  round.searchAnswersCut = SearchAnswersCut(*instrument, written, writtenEnd.value_or(0));
  return round;
}

// Every session opened takes the tests' timeout (sessions open one at a
// time); no stored configuration.
class SerialEnableRegister : public ::testing::Test {
 protected:
  CScopedNoConfigStore m_noStore;
  std::mutex m_opening;
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(kSessionTimeoutMs); }, &m_opening};
};

TEST_F(SerialEnableRegister, IsLeftAsTheEarlierProgramSetIt) {
  constexpr std::size_t kRowCount = std::size(kRows);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Round> rounds = RoundsAtOnce(kRowCount * kRounds, [&](std::size_t n) {
    const int round = static_cast<int>(n % kRounds);
    return RunRound(kRows[n / kRounds], round % 2 == 0, round + 1, m_opening);
  });
  for (std::size_t r = 0; r < kRowCount; ++r) {
    const auto first = rounds.begin() + static_cast<std::ptrdiff_t>(r * kRounds);
    const Tally tally = Report(kRows[r].name, std::vector<Round>(first, first + kRounds));
    std::printf(
        "%s: first Initialize S_OK in %d of %d rounds, found right in %d; wrong values with S_OK %d, stuck "
        "sessions %d, unclear failures %d, search answers cut %d\n",
        kRows[r].name, tally.atOnce[0] + tally.atOnce[1], kRounds, tally.foundAtOnce, tally.wrongValues, tally.stuck,
        tally.unclear, tally.searchAnswersCut);
    EXPECT_EQ(tally.atOnce[0] + tally.atOnce[1], kRounds) << kRows[r].name;
    EXPECT_EQ(tally.wrongValues, 0) << kRows[r].name;
    EXPECT_EQ(tally.stuck, 0) << kRows[r].name;
    EXPECT_EQ(tally.unclear, 0) << kRows[r].name;
    EXPECT_EQ(tally.searchAnswersCut, 0) << kRows[r].name;
  }
  std::printf("%d rounds in %lld ms\n", static_cast<int>(rounds.size()), static_cast<long long>(MsSince(start)));
}

// A measurement an earlier program asked for and gave up on: longer than
// the session's timeout, so that an Initialize whose question waits behind
// it fails, and the next, at once, meets the answers; or shorter, so that a
// killed program's question is answered while the next session waits.
constexpr const char* kLongMeasurement = "MEAS:SLOW? 3000\n";
constexpr const char* kMeasurement = "MEAS:SLOW? 1000\n";
constexpr std::chrono::milliseconds kPace{20};

// How the question was left unanswered.
enum class Unanswered {
  InitializeFailed,  // B's Initialize timed out behind A's measurement; C initializes at once
  KilledInClear,     // A gave up on a shorter one, cleared, and was killed while its Clear searched
};
struct UnansweredRow {
  const char* name;
  Unanswered how;
  bool cuts;
};
void PrintTo(const UnansweredRow& row, std::ostream* out) { *out << row.name; }
const UnansweredRow kUnansweredRows[] = {
    {"AnInitializeFailedBehindAMeasurement", Unanswered::InitializeFailed, false},
    {"AnInitializeFailedBehindAMeasurement_Cuts", Unanswered::InitializeFailed, true},
    {"AProgramKilledInAClearThatSearched", Unanswered::KilledInClear, false},
    {"AProgramKilledInAClearThatSearched_Cuts", Unanswered::KilledInClear, true},
};

// How many of the search's questions the host has written to the instrument.
int QuestionsWritten(PtyInstrument& instrument) {
  const std::string written = instrument.FromHost();
  int questions = 0;
  for (std::size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1)
    questions += IsSearchQuestion(std::string_view(written).substr(at, end - at));
  return questions;
}

// Program A, in a process of its own: Initialize, the register set to 37,
// the measurement given up on, then a Clear, whose search asks its
// question and waits. The process is killed while it waits.
int ClearAndWait(PtyInstrument& instrument) {
  Driver a;
  if (Initialize(a, instrument) != S_OK) return 2;
  if (a.output->put_VoltageLevel(kLevel) != S_OK || a.output->put_CurrentLimit(kLimit) != S_OK) return 3;
  if (!PutEnable(a).empty()) return 3;
  DirectIo direct(a);
  if (!GiveUpOn(direct, kMeasurement).empty()) return 4;
  direct.Clear();
  return 5;  // the Clear ended before the process was killed
}

class SerialUnansweredQuestion : public ::testing::TestWithParam<UnansweredRow> {
 protected:
  CScopedNoConfigStore m_noStore;
  // Sessions take the tests' timeout; the rows run one at a time, so that
  // nothing opens while a program is forked.
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(kSessionTimeoutMs); }};
};

TEST_P(SerialUnansweredQuestion, LeavesTheRegisterAsTheEarlierProgramSetIt) {
  const UnansweredRow& row = GetParam();
  ortolm::e2e::PtyLine line;
  line.perMessage = kPace;
  const std::unique_ptr<PtyInstrument> instrument = NewInstrument(row.cuts, false, line);
  ASSERT_TRUE(instrument->Running());
  Round round;
  round.cuts = row.cuts;
  round.number = 1;
  std::mutex opening;
  std::size_t written = 0;
  // Whether a question was left unanswered as the row says (a machine so
  // slow that it was not leaves nothing to set back: the round still holds).
  bool left = false;
  if (row.how == Unanswered::InitializeFailed) {
    ASSERT_EQ(LeaveUnread(Left::ByAClosedProgram, kLongMeasurement, *instrument, opening, written, PutEnable), "");
    Driver b;
    const HRESULT failed = Initialize(b, *instrument);
    left = failed != S_OK;
    if (left) {
      EXPECT_EQ(UnclearFailure("B's Initialize behind the measurement", failed), "");
    }
    b.driver->Close();
    TakeError();
  } else {
    ortolm::test::ChildProcess a([&] { return ClearAndWait(*instrument); });
    // Killed once its Clear's question is on the line, the measurement
    // still running (A's Initialize asked the first question).
    for (int k = 0; k < 1000 && QuestionsWritten(*instrument) < 2; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    left = QuestionsWritten(*instrument) >= 2;
    ::kill(a.Pid(), SIGKILL);
    EXPECT_EQ(a.Wait(), "signal " + std::to_string(SIGKILL));
  }

  Driver c;
  if (InitializeReadsRightOrFailsClearly(c, *instrument, round)) {
    DirectIo direct(c);
    if (std::string mismatch = EnableMismatch(c, direct); !mismatch.empty())
      round.Fail("after the next Initialize, " + mismatch);
  }
  c.driver->Close();
  TakeError();
  if (!instrument->WaitUntilIdle(kIdleGuard)) round.Fail("the instrument never finished");
  if (std::string unlike = HeldUnlike(*instrument); !unlike.empty()) round.Fail("once all was done, " + unlike);
  if (!round.failures.empty()) {
    std::string log;
    for (const std::string& m : instrument->Messages()) log += "  '" + m + "'\n";
    round.Fail("the instrument took:\n" + log);
  }
  const Tally tally = Report(row.name, {round});
  std::printf("%s: a question left unanswered %s; the next Initialize S_OK at once %s; wrong values with S_OK %d\n",
              row.name, left ? "yes" : "no", round.initializedAtOnce ? "yes" : "no", tally.wrongValues);
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialUnansweredQuestion, ::testing::ValuesIn(kUnansweredRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace enableregister
}  // namespace
