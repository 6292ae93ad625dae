// An instrument faster than the port says: the port opens at 9600 baud,
// and the instrument on its pseudo-terminal sends at 115200 or 57600 baud
// both ways (a pseudo-terminal ignores the baud rate, as a USB CDC-ACM
// instrument does). It answers every message at once, and pauses inside
// every reply after its first byte (51 ms at 115200, 100 ms at 57600), as
// an instrument that forms its reply while it sends it. Such an instrument
// is within the range the driver serves: a fresh Initialize with IdQuery
// and the default timeout (2 s) finds its place at the first try, within
// twice the timeout, and the identification and the getters then read
// right; on a quiet line, and after what an earlier program A left unread
// (closed after its read gave up, or killed right after it wrote). On a
// quiet line no message of the driver's arrives while a reply is on its
// way, and nowhere is an answer to the search's own messages cut short.
//
// One table: what was left × the instrument's speed. Six rounds a row,
// three on an instrument that ends a reply it is sending when a message
// arrives (IEEE 488.2 -410) and three on one that sends every reply whole,
// every round on an instrument of its own, the rounds of both speeds at
// once.
//
// The whole road: driver object, formatted I/O, session, serial transport.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/serial_line/SerialLine.h"

namespace {
namespace fastinstrument {

using namespace serialline;
using ortolm::e2e::PtyLine;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// An instrument of the table: its speed and the pause inside every reply.
struct Speed {
  const char* name;
  PtyLine line;
};

// A byte is ten bits on the line (a start bit, eight data bits, a stop bit).
constexpr microseconds ByteTimeAt(int baud) { return microseconds(10'000'000 / baud); }

const Speed kSpeeds[] = {
    {"115200Baud_Pauses51ms", {.byteTime = ByteTimeAt(115200), .pauseAfterBytes = 1, .pauseInside = milliseconds(51)}},
    {"57600Baud_Pauses100ms", {.byteTime = ByteTimeAt(57600), .pauseAfterBytes = 1, .pauseInside = milliseconds(100)}},
};

// What an earlier program leaves unread, and how; nothing on a quiet line.
struct Leftovers {
  const char* name;
  std::optional<Left> left;
  const char* text;
};
void PrintTo(const Leftovers& leftovers, std::ostream* out) { *out << leftovers.name; }

const Leftovers kLeftovers[] = {
    {"QuietLine", std::nullopt, ""},
    // A's read gives up on a measurement; behind it, compound answers that
    // hold the identification, the register the search reads, and a
    // status byte.
    {"LeftByAClosedProgram", Left::ByAClosedProgram, "MEAS:SLOW? 300\n*IDN?;:CURR?\n:VOLT?;*IDN?\n*ESE?\n*STB?\n"},
    {"LeftByAKilledProgram", Left::ByAKilledProgram, "*IDN?;:CURR?\n:VOLT?;*IDN?\nMEAS:SLOW? 200\n*ESE?\n*STB?\n"},
};

constexpr int kRounds = 6;
// What Initialize may take: its timeout, and one more.
constexpr int64_t kFoundWithinMs = 2 * kSessionTimeoutMs;

// A round on an instrument of its own: A leaves the row's messages unread
// (on a quiet line, nothing is there), and B initializes at once and reads.
Round RunRound(const Leftovers& leftovers, const Speed& speed, bool cuts, int number, std::mutex& opening) {
  Round round;
  round.cuts = cuts;
  round.number = number;
  std::size_t written = 0;
  std::unique_ptr<PtyInstrument> instrument;
  if (leftovers.left) {
    instrument = LeftUnread(cuts, false, speed.line, *leftovers.left, leftovers.text, opening, written, round);
  } else {
    instrument = NewInstrument(cuts, false, speed.line);
    if (!instrument->Running()) {
      round.Fail("no pseudo-terminal");
      instrument.reset();
    }
  }
  if (!instrument) return round;

  Driver b;
  const auto start = std::chrono::steady_clock::now();
  if (leftovers.left) {
    InitializeReadsRightOrFailsClearly(b, *instrument, round);
  } else if (const HRESULT hr = Initialize(b, *instrument); hr != S_OK) {
    round.Fail("Initialize on a quiet line: " + HrText(hr) + ": " + TakeError().description);
  } else {
    // Nothing was put on a quiet line: B puts the level and the limit it reads.
    round.initializedAtOnce = true;
    if (b.output->put_VoltageLevel(kLevel) != S_OK || b.output->put_CurrentLimit(kLimit) != S_OK)
      round.Fail("the level and the limit: " + TakeError().description);
    else
      ExpectReadsRight(b, true, "Initialize", round);
    round.foundAtOnce = round.failures.empty();
  }
  const int64_t took = MsSince(start);
  if (round.initializedAtOnce && took > kFoundWithinMs)
    round.Fail("Initialize and the reads after it took " + std::to_string(took) + " ms");
  b.driver->Close();
  TakeError();

  if (!instrument->WaitUntilIdle(kIdleGuard)) {
    round.Fail("the instrument never finished");
    return round;
  }
  if (!leftovers.left) {
    // A message of the driver's that arrived during a reply was sent before
    // the answer it waited for had come whole (a pause inside it taken for
    // its end).
    for (const InterruptedReply& reply : instrument->InterruptedReplies())
      round.Fail("on a quiet line, " + ::testing::PrintToString(reply));
    return round;
  }
  const std::optional<std::size_t> writtenEnd = instrument->After(leftovers.text, written);
  if (!writtenEnd) round.Fail("the leftovers never all arrived");
  round.searchAnswersCut = SearchAnswersCut(*instrument, written, writtenEnd.value_or(0));
  return round;
}

class SerialFastInstrument : public SerialRounds<Leftovers> {};

TEST_P(SerialFastInstrument, InitializesAtTheFirstTryAndReadsRight) {
  const Leftovers& leftovers = GetParam();
  constexpr std::size_t kSpeedCount = std::size(kSpeeds);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Round> rounds = RoundsAtOnce(kSpeedCount * kRounds, [&](std::size_t n) {
    const int round = static_cast<int>(n % kRounds);
    return RunRound(leftovers, kSpeeds[n / kRounds], round % 2 == 0, round + 1, m_opening);
  });
  for (std::size_t s = 0; s < kSpeedCount; ++s) {
    const std::string row = std::string(leftovers.name) + "_" + kSpeeds[s].name;
    const auto first = rounds.begin() + static_cast<std::ptrdiff_t>(s * kRounds);
    const Tally tally = Report(row, std::vector<Round>(first, first + kRounds));
    std::printf(
        "%s: first Initialize S_OK in %d of %d rounds, found right in %d; wrong values with S_OK %d, stuck "
        "sessions %d, unclear failures %d, search answers cut %d\n",
        row.c_str(), tally.atOnce[0] + tally.atOnce[1], kRounds, tally.foundAtOnce, tally.wrongValues, tally.stuck,
        tally.unclear, tally.searchAnswersCut);
    EXPECT_EQ(tally.atOnce[0] + tally.atOnce[1], kRounds) << row;
    EXPECT_EQ(tally.foundAtOnce, kRounds) << row;
    EXPECT_EQ(tally.wrongValues, 0) << row;
    EXPECT_EQ(tally.stuck, 0) << row;
    EXPECT_EQ(tally.unclear, 0) << row;
    EXPECT_EQ(tally.searchAnswersCut, 0) << row;
  }
  std::printf("%s: %d rounds in %lld ms\n", leftovers.name, static_cast<int>(rounds.size()),
              static_cast<long long>(MsSince(start)));
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialFastInstrument, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fastinstrument
}  // namespace
