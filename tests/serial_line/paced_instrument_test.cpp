// A slow instrument takes its time for every message, and a host's UART
// hands what it receives over in batches: silences then come where the
// instrument is still busy, or still sending, and none of them marks where
// an answer begins or ends. What an earlier program A left there must never
// move B's place: B,
// started at once after A, reads its own answers or fails clearly, and once
// the instrument is idle, Initialize again succeeds and reads right.
//
// One table: what A left (after it put the level and the limit) × the
// instrument's pace (2, 8, 20 or 50 ms for every message) × an instrument
// that ends a reply it is sending when a message arrives (IEEE 488.2 -410)
// or one that sends every reply whole. Three rounds a row, every round on an
// instrument of its own (PtyInstrument with input paced as at 9600 baud),
// all the rounds of one kind of leftovers at once. And a slow instrument on
// a quiet line: Initialize finds its place at once within the default
// timeout.
//
// The whole road: driver object, formatted I/O, session, serial transport.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/serial_line/SerialLine.h"

namespace {
namespace pacedinstrument {

using namespace serialline;
using std::chrono::milliseconds;

// What an earlier program leaves unread, and how.
struct Leftovers {
  const char* name;
  Left left;
  const char* text;
  std::size_t receiveTrigger;  // the host's UART receive FIFO (0: none)
};
void PrintTo(const Leftovers& leftovers, std::ostream* out) { *out << leftovers.name; }

// A 16550's receive FIFO at its highest trigger level.
constexpr std::size_t kUartTrigger = 14;

const Leftovers kLeftovers[] = {
    // A measurement of a second, then two identifications and two status
    // bytes, A closed at once. B's question waits behind them in the
    // instrument's input; before its answer come identifications that
    // agree, and numbers of the shape of a register's value, on a slow
    // instrument each after a long silence.
    {"SlowMeasurementThenIdentifications", Left::ByAProgramClosedAtOnce,
     "MEAS:SLOW? 1000\n*IDN?\n*IDN?\n*STB?\n*STB?\n", 0},
    // A measurement of a second, then identifications behind short
    // measurements and a status byte, A closed at once. Even a fast
    // instrument is then silent between A's answers: each identification
    // and the status byte come after a silence, while B's answer is
    // awaited.
    {"IdentificationsBetweenMeasurements", Left::ByAProgramClosedAtOnce,
     "MEAS:SLOW? 1000\n*IDN?\nMEAS:SLOW? 60\n*IDN?\nMEAS:SLOW? 60\n*STB?\n", 0},
    // Measurements answered with readings ("0.5" after 800 ms), a query the
    // instrument answers nothing for, and an unknown query before "*IDN?"
    // (answered with the identification alone), written by a program killed
    // at once, the host behind a UART's 14-byte FIFO. B's question waits
    // behind them: before its answer come readings (each a line of an
    // identification's other shape) and the identification alone, after
    // silences of every length. The FIFO hands the host nothing of a reply
    // until 14 bytes have gone out (or four character times after the
    // last), so a short reply reaches it late, and the line seems quiet
    // while the next reply is being sent.
    {"ReadingsThenUnansweredQueriesThenIdentification", Left::ByAKilledProgram,
     "MEAS:SLOW? 60\nMEAS:SLOW? 800,0.5\nMEAS:SLOW? 150\n:NEVER?\n:FOO?;*IDN?\n", kUartTrigger},
};

// A fast instrument and slow ones: at 2 ms A's answers come nearly back to
// back, at 50 ms each after a silence; behind the FIFO, the host sees each
// silence end later than it ended on the line (an identification of 28
// bytes reaches it in two batches, 14 character times apart).
constexpr milliseconds kPaces[] = {milliseconds(2), milliseconds(8), milliseconds(20), milliseconds(50)};
constexpr int kRounds = 3;
// Rounds at once, for each CPU: each instrument keeps its line's time to
// the millisecond, and a machine with few CPUs wakes its threads late when
// many wait.
constexpr std::size_t kRoundsPerCpu = 4;

// One row: what was left, on an instrument of a pace, that cuts or not.
struct PacedRow {
  std::string name;
  const Leftovers* leftovers;
  milliseconds pace;
  bool cuts;
};

// The rows of one kind of leftovers: every pace, on both instruments.
std::vector<PacedRow> RowsOf(const Leftovers& leftovers) {
  std::vector<PacedRow> rows;
  for (const milliseconds pace : kPaces)
    for (const bool cuts : {true, false})
      rows.push_back(
          {std::string(leftovers.name) + "_" + std::to_string(pace.count()) + "ms_" + (cuts ? "Cuts" : "DoesNotCut"),
           &leftovers, pace, cuts});
  return rows;
}

// A round on an instrument of its own: A leaves the row's messages unread,
// B initializes at once and reads.
Round RunRound(const PacedRow& row, int number, std::mutex& opening) {
  Round round;
  round.cuts = row.cuts;
  round.number = number;
  std::size_t written = 0;
  const std::unique_ptr<PtyInstrument> instrument =
      LeftUnread(row.cuts, false, {.perMessage = row.pace, .receiveTrigger = row.leftovers->receiveTrigger},
                 row.leftovers->left, row.leftovers->text, opening, written, round);
  if (!instrument) return round;
  Driver b;
  InitializeReadsRightOrFailsClearly(b, *instrument, round);
  b.driver->Close();
  TakeError();
  return round;
}

class SerialPacedInstrument : public SerialRounds<Leftovers> {};

TEST_P(SerialPacedInstrument, TheNextProgramReadsRightOrFailsClearly) {
  const std::vector<PacedRow> rows = RowsOf(GetParam());
  const std::vector<Round> rounds = RoundsAtOnce(
      rows.size() * kRounds,
      [&](std::size_t n) { return RunRound(rows[n / kRounds], static_cast<int>(n % kRounds) + 1, m_opening); },
      kRoundsPerCpu * UsableCpus());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto first = rounds.begin() + static_cast<std::ptrdiff_t>(r * kRounds);
    const Tally tally = Report(rows[r].name, std::vector<Round>(first, first + kRounds));
    std::printf(
        "%s: first Initialize S_OK in %d of %d rounds; wrong values with S_OK %d, stuck sessions %d, unclear "
        "failures %d\n",
        rows[r].name.c_str(), tally.atOnce[rows[r].cuts], kRounds, tally.wrongValues, tally.stuck, tally.unclear);
    EXPECT_EQ(tally.wrongValues, 0) << rows[r].name;
    EXPECT_EQ(tally.stuck, 0) << rows[r].name;
    EXPECT_EQ(tally.unclear, 0) << rows[r].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialPacedInstrument, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

// An instrument that takes 100 ms for every message, on a quiet line, the
// session's timeout its default: Initialize with IdQuery finds its place at
// the first try, and the session reads what it put.
TEST(SerialQuietLine, ASlowInstrumentInitializesAtOnce) {
  constexpr milliseconds kSlow{100};
  CScopedNoConfigStore noStore;
  const std::vector<Round> rounds = RoundsAtOnce(2 * kRounds, [&](std::size_t n) {
    Round round;
    round.cuts = n < kRounds;
    round.number = static_cast<int>(n % kRounds) + 1;
    const std::unique_ptr<PtyInstrument> instrument = NewInstrument(round.cuts, false, {.perMessage = kSlow});
    if (!instrument->Running()) {
      round.Fail("no pseudo-terminal");
      return round;
    }
    Driver b;
    if (const HRESULT hr = Initialize(b, *instrument); hr != S_OK) {
      round.Fail("Initialize: " + HrText(hr) + ": " + TakeError().description);
      return round;
    }
    round.initializedAtOnce = true;
    if (b.output->put_VoltageLevel(kLevel) != S_OK || b.output->put_CurrentLimit(kLimit) != S_OK)
      round.Fail("the level and the limit: " + TakeError().description);
    else
      ExpectReadsRight(b, true, "Initialize", round);
    b.driver->Close();
    TakeError();
    return round;
  });
  const Tally tally = Report("a quiet line, 100 ms a message", rounds);
  std::printf("a quiet line, 100 ms a message: first Initialize S_OK in %d of %d rounds; wrong values with S_OK %d\n",
              tally.atOnce[0] + tally.atOnce[1], 2 * kRounds, tally.wrongValues);
  EXPECT_EQ(tally.atOnce[0] + tally.atOnce[1], 2 * kRounds);
  EXPECT_EQ(tally.wrongValues, 0);
}

}  // namespace pacedinstrument
}  // namespace
