// On a serial line a session finds its place in the instrument's replies at
// Initialize, before anything else, and at a Clear after a reply it gave up
// on. What an earlier program left there must never move that place: a
// program B started at once after it reads its own answers or fails
// clearly, never S_OK with another question's answer, and once the
// instrument is idle, the call again succeeds: no session is left stuck.
//
// One table of what an earlier program A left unread, after it put the
// level and the limit: a slow measurement, compound answers that hold the
// identification, unanswered queries before it, a strict instrument's
// identification alone, identifications followed by numbers, readings
// behind a slow measurement, binary blocks and long lines, replies ended
// with CR LF, another model's identification given back as stored text. A
// left them by closing after its read gave up, or by being killed right
// after writing them.
//
// Each row runs on two instruments paced as at 9600 baud both ways
// (PtyInstrument with input paced): one that ends a reply it is sending when
// a message arrives (IEEE 488.2 -410, the next reply then runs into the
// piece sent) and one that sends every reply whole; three rounds on each,
// every round on an instrument of its own, all six at once. The search must
// never cut short the answer to one of its own questions.
//
// The whole road: driver object, formatted I/O, session, serial transport.
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/serial_line/SerialLine.h"

namespace {
namespace earlierprogram {

using namespace serialline;

// What an earlier program leaves unread, of one kind.
struct Leftovers {
  const char* name;
  const char* text;
  bool startsSlow;  // its first reply takes several times as long as a read that gives up waits
  bool strict;      // a strict IEEE 488.2 instrument: nothing is answered after "*IDN?"
  bool crlf;        // replies end with CR LF
};

const Leftovers kLeftovers[] = {
    {"SlowMeasurement", "MEAS:SLOW? 800\n", true, false, false},
    // Compound answers that hold the identification.
    {"VoltsThenIdentification", ":VOLT?;*IDN?\n:VOLT?;*IDN?\n", false, false, false},
    {"IdentificationThenAmps", "*IDN?;:CURR?\n*IDN?;:CURR?\n", false, false, false},
    {"IdentificationTwiceInOne", "*IDN?;*IDN?\n*IDN?;*IDN?\n", false, false, false},
    // ":FOO?" draws no answer: each message answers the identification alone.
    {"UnansweredQueryBeforeIdentification", ":FOO?;*IDN?\n:FOO?;*IDN?\n", false, false, false},
    // Each message answers the identification alone (-440 for the rest).
    {"StrictIdentificationAlone", "*IDN?;:VOLT?\n*IDN?;:CURR?\n", false, true, false},
    // An identification followed by a number of the shape of a register's
    // value, as the search's answer holds them: a status byte, and the
    // register the search reads.
    {"IdentificationThenStatusByte", "*IDN?\n*STB?\n", false, false, false},
    {"IdentificationThenEnableRegister", "*IDN?\n*ESE?\n", false, false, false},
    {"ReadingsBehindASlowMeasurement", "MEAS:SLOW? 400\n:VOLT?\n:CURR?\n", true, false, false},
    {"IdentificationsThenAReadingBehindASlowMeasurement", "MEAS:SLOW? 600\n*IDN?\n*IDN?\n:CURR?\n", true, false, false},
    // 300 bytes, 0 to 255 and 0 to 43: line feeds among them.
    {"BlockWithLineFeeds", "EMUL:BLOC? 300\n", false, false, false},
    // Some 540 bytes on one line.
    {"LongList", "EMUL:LIST? 150\n", true, false, false},
    {"CrLfReplies", "*IDN?;:CURR?\n:VOLT?;*IDN?\n", false, false, true},
    // Another model's identification, stored and given back as the answer to the next query.
    {"AnotherModelsIdentification",
     "EMUL:REPL 'ACME,PSU-9,SN42,2.0'\n:VOLT?\nEMUL:REPL 'ACME,PSU-9,SN42,2.0'\n:VOLT?\n", false, false, false},
};

struct LeftoverRow {
  std::string name;
  Left left;
  std::string leftovers;  // what A writes and never reads
  bool strict;
  bool crlf;
};
void PrintTo(const LeftoverRow& row, std::ostream* out) { *out << row.name; }

// Every kind, left by a closed program and by a killed one. What a closed
// program's read gives up on comes after a measurement of 400 ms, where the
// first reply would not take long.
std::vector<LeftoverRow> Rows() {
  std::vector<LeftoverRow> rows;
  for (const Leftovers& kind : kLeftovers) {
    rows.push_back({kind.name + std::string("LeftByAClosedProgram"), Left::ByAClosedProgram,
                    (kind.startsSlow ? "" : "MEAS:SLOW? 400\n") + std::string(kind.text), kind.strict, kind.crlf});
    rows.push_back(
        {kind.name + std::string("LeftByAKilledProgram"), Left::ByAKilledProgram, kind.text, kind.strict, kind.crlf});
  }
  return rows;
}

constexpr int kRounds = 3;

// A round on an instrument of its own: A leaves the row's messages unread,
// B initializes at once, reads, gives up on a slow query and clears.
Round RunRound(const LeftoverRow& row, bool cuts, int number, std::mutex& opening) {
  Round round;
  round.cuts = cuts;
  round.number = number;
  std::size_t written = 0;
  const std::unique_ptr<PtyInstrument> instrument =
      LeftUnread(cuts, row.strict, {.crlf = row.crlf}, row.left, row.leftovers, opening, written, round);
  if (!instrument) return round;

  Driver b;
  if (InitializeReadsRightOrFailsClearly(b, *instrument, round)) {
    // Whatever went wrong, a program clears the session to go on.
    DirectIo direct(b);
    if (std::string went = GiveUpOn(direct, "MEAS:SLOW? 400\n"); !went.empty()) round.Fail("B: " + went);
    const HRESULT cleared = direct.Clear();
    if (cleared == S_OK || SucceedsOnceIdle("Clear", cleared, *instrument, round, [&] { return direct.Clear(); }))
      ExpectReadsRight(b, false, "Clear", round);
  }
  b.driver->Close();
  TakeError();

  if (!instrument->WaitUntilIdle(kIdleGuard)) round.Fail("the instrument never finished");
  const std::optional<std::size_t> writtenEnd = instrument->After(row.leftovers, written);
  if (!writtenEnd) round.Fail("the leftovers never all arrived");
  round.searchAnswersCut = SearchAnswersCut(*instrument, written, writtenEnd.value_or(0));
  return round;
}

class SerialEarlierProgram : public SerialRounds<LeftoverRow> {};

TEST_P(SerialEarlierProgram, TheNextProgramReadsItsOwnAnswersOrFailsClearly) {
  const LeftoverRow& row = GetParam();
  const std::vector<Round> rounds = RoundsAtOnce(2 * kRounds, [&](std::size_t n) {
    return RunRound(row, n < kRounds, static_cast<int>(n % kRounds) + 1, m_opening);
  });
  const Tally tally = Report(row.name, rounds);
  std::printf(
      "%s: first Initialize S_OK in %d of %d rounds on the instrument that cuts, %d of %d on the one that "
      "does not; wrong values with S_OK %d, stuck sessions %d, search answers cut %d\n",
      row.name.c_str(), tally.atOnce[1], kRounds, tally.atOnce[0], kRounds, tally.wrongValues, tally.stuck,
      tally.searchAnswersCut);
  EXPECT_EQ(tally.wrongValues, 0);
  EXPECT_EQ(tally.stuck, 0);
  EXPECT_EQ(tally.searchAnswersCut, 0);
  // What was left ends well within the next program's timeout: its first
  // Initialize finds the place (one round of the six may fail clearly, for
  // a machine that held the instrument's thread back until the answer came
  // too late).
  EXPECT_GE(tally.foundAtOnce, 2 * kRounds - 1)
      << "the first Initialize found its place in " << tally.foundAtOnce << " of " << 2 * kRounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialEarlierProgram, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace earlierprogram
}  // namespace
