// A slow instrument on a serial line, with the session's default timeout
// (2 s): one that takes up to 200 ms for every message and longer still to
// gather its identification, or one that pauses inside every reply for
// longer than the port may hold a byte back. The place search must hold to
// such an instrument's pace, even where that takes more than the timeout:
//   - on a quiet line, Initialize with IdQuery finds its place at the first
//     try, within twice the timeout, and the identification and the getters
//     then read right; and no message of the driver arrives while a reply is
//     on its way (every question waits for its answer, a pause inside it
//     included);
//   - an instrument that never answers fails Initialize clearly, within
//     about the timeout: holding to a slow pace never means waiting for good;
//   - what an earlier program A left unread on such an instrument never
//     moves the place of a program B started at once after it: B reads its
//     own answers or fails clearly, and once the instrument is idle,
//     Initialize again succeeds and reads right.
//
// One table of instruments. Every round on an instrument of its own
// (PtyInstrument with input paced as at 9600 baud, one that ends a reply it
// is sending when a message arrives, IEEE 488.2 -410: a question asked into
// a reply shows as a reply cut short), three rounds a row, the rounds of
// every row at once: these instruments are slow by nature, and a round
// spends seconds of their time, not of the machine's.
//
// The whole road: driver object, formatted I/O, session, serial transport.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/serial_line/SerialLine.h"

namespace {
namespace slowinstrument {

using namespace serialline;
using ortolm::e2e::PtyLine;
using std::chrono::milliseconds;

// An instrument of the table: its pace, its time for a message holding
// "*IDN?", a pause inside every reply, and the host's side of the line.
struct SlowRow {
  const char* name;
  PtyLine line;
};

// A pause inside every reply comes after its first byte, so that even the
// shortest (a digit and its line feed, as a status byte may be) pauses.
constexpr std::size_t kPauseAfterBytes = 1;

// Initialize alone takes these instruments seconds.
const SlowRow kInstruments[] = {
    // The slowest paces of the table, and an identification that takes
    // longer still: the one message holding "*IDN?" outlasts a sixth of the
    // timeout.
    {"200msAMessage_Identity350ms", {.perMessage = milliseconds(200), .identityTime = milliseconds(350)}},
    {"200msAMessage_Identity400ms", {.perMessage = milliseconds(200), .identityTime = milliseconds(400)}},
    {"170msAMessage_Identity340ms", {.perMessage = milliseconds(170), .identityTime = milliseconds(340)}},
    // Behind a 16550's receive FIFO at its highest trigger level and a USB
    // adapter's latency timer at its usual 16 ms: the host reads each reply
    // in batches, some of them late.
    {"150msAMessage_Identity300ms_Fifo14_Usb16ms",
     {.perMessage = milliseconds(150),
      .identityTime = milliseconds(300),
      .receiveTrigger = 14,
      .usbPeriod = milliseconds(16)}},
    // Pauses inside every reply, from a fast instrument to a slow one: each
    // longer than the port may hold a byte back (some 20 ms at 9600 baud),
    // so that a reply seems to have ended where it has not, and on the two
    // faster ones longer than the instrument's pace.
    {"2msAMessage_Pauses40ms",
     {.perMessage = milliseconds(2), .pauseAfterBytes = kPauseAfterBytes, .pauseInside = milliseconds(40)}},
    {"20msAMessage_Pauses60ms",
     {.perMessage = milliseconds(20), .pauseAfterBytes = kPauseAfterBytes, .pauseInside = milliseconds(60)}},
    {"100msAMessage_Pauses100ms",
     {.perMessage = milliseconds(100), .pauseAfterBytes = kPauseAfterBytes, .pauseInside = milliseconds(100)}},
};

// The instruments whose identification takes longer than their pace.
std::vector<const SlowRow*> SlowIdentities() {
  std::vector<const SlowRow*> rows;
  for (const SlowRow& row : kInstruments)
    if (row.line.identityTime > milliseconds::zero()) rows.push_back(&row);
  return rows;
}
std::vector<const SlowRow*> AllInstruments() {
  std::vector<const SlowRow*> rows;
  for (const SlowRow& row : kInstruments) rows.push_back(&row);
  return rows;
}

// An instrument that never answers: every message takes it an hour.
const SlowRow kStopped = {"AnInstrumentThatNeverAnswers", {.perMessage = std::chrono::hours(1)}};

// What Initialize may take on a slow instrument that answers every
// question: twice the session's timeout.
constexpr int64_t kFoundWithinMs = 2 * kSessionTimeoutMs;
// What it may take on one that answers nothing: the timeout, and a margin.
constexpr int64_t kFailedWithinMs = kSessionTimeoutMs + 1000;
// The timeout of an earlier program's own sessions: long enough for it to
// initialize on the slowest instrument, whatever Initialize then takes.
constexpr LONG kEarlierProgramTimeoutMs = 10000;

// A measurement of a second, then two identifications and two status bytes,
// A closed at once: B's question waits behind them, and before its answer
// come, each after a long silence, identifications that agree and numbers
// of the shape of a register's value.
constexpr const char* kLeftovers = "MEAS:SLOW? 1000\n*IDN?\n*IDN?\n*STB?\n*STB?\n";

constexpr int kRounds = 3;

// The timeout every session opened on this thread takes: the tests' own,
// or an earlier program's while it runs (ScopedTimeout).
thread_local LONG t_sessionTimeoutMs = kSessionTimeoutMs;
class ScopedTimeout {
 public:
  explicit ScopedTimeout(LONG ms) : m_before(std::exchange(t_sessionTimeoutMs, ms)) {}
  ~ScopedTimeout() { t_sessionTimeoutMs = m_before; }
  ScopedTimeout(const ScopedTimeout&) = delete;
  ScopedTimeout& operator=(const ScopedTimeout&) = delete;

 private:
  LONG m_before;
};

using Body = std::function<void(const SlowRow&, PtyInstrument&, Round&)>;

// kRounds rounds of every row, all at once, each on an instrument of its
// own made as the row says, `body` run in each; each row's rounds reported
// under its name, its tally printed. A slow instrument spends its time
// waiting, not computing: many at once load even a machine of two CPUs
// little.
std::vector<Tally> RowsAtOnce(const std::vector<const SlowRow*>& rows, const Body& body) {
  const std::vector<Round> rounds = RoundsAtOnce(rows.size() * kRounds, [&](std::size_t n) {
    Round round;
    round.cuts = true;
    round.number = static_cast<int>(n % kRounds) + 1;
    const SlowRow& row = *rows[n / kRounds];
    const std::unique_ptr<PtyInstrument> instrument = NewInstrument(true, false, row.line);
    if (instrument->Running())
      body(row, *instrument, round);
    else
      round.Fail("no pseudo-terminal");
    TakeError();
    return round;
  });
  std::vector<Tally> tallies;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto first = rounds.begin() + static_cast<std::ptrdiff_t>(r * kRounds);
    tallies.push_back(Report(rows[r]->name, std::vector<Round>(first, first + kRounds)));
    const Tally& tally = tallies.back();
    std::printf(
        "%s: first Initialize S_OK in %d of %d rounds; wrong values with S_OK %d, stuck sessions %d, unclear "
        "failures %d\n",
        rows[r]->name, tally.atOnce[1], kRounds, tally.wrongValues, tally.stuck, tally.unclear);
  }
  return tallies;
}

// Initialize with IdQuery, timed from before the call; what it came to
// printed, and the description of a failure taken into `why`.
HRESULT TimedInitialize(Driver& driver, const PtyInstrument& instrument, const SlowRow& row, const Round& round,
                        int64_t& tookMs, std::string& why) {
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr = Initialize(driver, instrument);
  tookMs = MsSince(start);
  why = hr == S_OK ? std::string() : TakeError().description;
  std::printf("%s, round %d: Initialize %s after %lld ms%s%s\n", row.name, round.number, HrText(hr).c_str(),
              static_cast<long long>(tookMs), why.empty() ? "" : ": ", why.c_str());
  return hr;
}

// Every session opened takes t_sessionTimeoutMs: the default of 2 s, or an
// earlier program's own while it runs. No stored configuration.
class SerialDefaultTimeout : public ::testing::Test {
 protected:
  CScopedNoConfigStore m_noStore;
  std::mutex m_opening;
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(t_sessionTimeoutMs); }, &m_opening};
};

TEST_F(SerialDefaultTimeout, ASlowInstrumentInitializesAtTheFirstTryOnAQuietLine) {
  const std::vector<Tally> tallies =
      RowsAtOnce(AllInstruments(), [](const SlowRow& row, PtyInstrument& instrument, Round& round) {
        Driver b;
        int64_t took = 0;
        std::string why;
        const HRESULT hr = TimedInitialize(b, instrument, row, round, took, why);
        round.initializedAtOnce = hr == S_OK;
        if (hr != S_OK)
          round.Fail("Initialize after " + std::to_string(took) + " ms: " + HrText(hr) + ": " + why);
        else if (took > kFoundWithinMs)
          round.Fail("Initialize succeeded, but took " + std::to_string(took) + " ms");
        else if (b.output->put_VoltageLevel(kLevel) != S_OK || b.output->put_CurrentLimit(kLimit) != S_OK)
          round.Fail("the level and the limit: " + TakeError().description);
        else
          ExpectReadsRight(b, true, "Initialize", round);
        round.foundAtOnce = round.initializedAtOnce && round.failures.empty();
        b.driver->Close();
        // Nothing else is on the line: a message of the driver's that arrived
        // during a reply was sent before the answer it waited for had come
        // whole (a pause inside it taken for its end).
        for (const InterruptedReply& reply : instrument.InterruptedReplies())
          round.Fail("on a quiet line, " + ::testing::PrintToString(reply));
      });
  for (std::size_t r = 0; r < tallies.size(); ++r) {
    EXPECT_EQ(tallies[r].foundAtOnce, kRounds) << kInstruments[r].name;
    EXPECT_EQ(tallies[r].wrongValues, 0) << kInstruments[r].name;
  }
}

TEST_F(SerialDefaultTimeout, AnInstrumentThatNeverAnswersFailsInitializeClearly) {
  const std::vector<Tally> tallies =
      RowsAtOnce({&kStopped}, [](const SlowRow& row, PtyInstrument& instrument, Round& round) {
        Driver b;
        int64_t took = 0;
        std::string why;
        const HRESULT hr = TimedInitialize(b, instrument, row, round, took, why);
        round.initializedAtOnce = hr == S_OK;
        if (!FAILED(hr)) {
          round.Fail("Initialize returned " + HrText(hr) + " on an instrument that answers nothing");
        } else if (why.empty()) {
          ++round.unclear;
          round.Fail("Initialize failed with " + HrText(hr) + " without a description");
        }
        if (took > kFailedWithinMs) round.Fail("Initialize took " + std::to_string(took) + " ms");
      });
  EXPECT_EQ(tallies[0].atOnce[1], 0) << "S_OK from an instrument that answers nothing";
  EXPECT_EQ(tallies[0].unclear, 0);
}

// Each round takes some ten seconds of the instrument's time: A's Initialize
// on it, a measurement of a second and four slow answers left, B's first
// Initialize, and another once the instrument is idle.
TEST_F(SerialDefaultTimeout, OnASlowInstrumentTheProgramAfterLeftoversReadsRightOrFailsClearly) {
  const std::vector<const SlowRow*> rows = SlowIdentities();
  const std::vector<Tally> tallies = RowsAtOnce(rows, [&](const SlowRow&, PtyInstrument& instrument, Round& round) {
    {
      const ScopedTimeout earlier(kEarlierProgramTimeoutMs);
      std::size_t written = 0;
      if (std::string went = LeaveUnread(Left::ByAProgramClosedAtOnce, kLeftovers, instrument, m_opening, written);
          !went.empty()) {
        round.Fail(went);
        return;
      }
    }
    Driver b;
    InitializeReadsRightOrFailsClearly(b, instrument, round);
    b.driver->Close();
  });
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(tallies[r].wrongValues, 0) << rows[r]->name;
    EXPECT_EQ(tallies[r].stuck, 0) << rows[r]->name;
    EXPECT_EQ(tallies[r].unclear, 0) << rows[r]->name;
  }
}

}  // namespace slowinstrument
}  // namespace
