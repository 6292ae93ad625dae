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
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/serial_line/SerialLine.h"
#include "tests/support/ChildProcess.h"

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
    // An identification followed by a number of the shape of the answer
    // that confirms a search's place: a status byte, and the questions of a
    // search that a killed program did not see answered.
    {"IdentificationThenStatusByte", "*IDN?\n*STB?\n", false, false, false},
    {"SearchQuestions", "*IDN?\n*ESE?\n", false, false, false},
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

enum class Left {
  ByAClosedProgram,  // A's read gives up on the first reply, then A closes
  ByAKilledProgram,  // written and killed at once (A had closed before)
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

// What one round came to.
struct Round {
  bool cuts = false;
  int number = 0;
  bool initializedAtOnce = false;  // B's first Initialize succeeded
  bool foundAtOnce = false;        // ... and read the instrument's own identification and values
  int wrongValues = 0;             // calls that returned S_OK with a value not the instrument's
  int stuck = 0;                   // calls that failed again once the instrument was idle
  std::vector<std::string> failures;
  std::vector<InterruptedReply> searchAnswersCut;

  void Fail(const std::string& what) { failures.push_back(what); }
};

// After B's Initialize or Clear succeeded: the identification (`identity`)
// and the getters read right.
void ExpectReadsRight(Driver& driver, bool identity, const char* after, Round& round) {
  if (identity) {
    if (const std::string mismatch = IdentificationMismatch(driver); !mismatch.empty()) {
      ++round.wrongValues;
      round.Fail(std::string("after ") + after + ": S_OK with the identification " + mismatch);
    }
  }
  bool readWrong = false;
  if (const std::string mismatch = LevelAndLimitMismatch(driver, kLevel, kLimit, 4, &readWrong); !mismatch.empty()) {
    round.wrongValues += readWrong;
    round.Fail(std::string("after ") + after + ", " + mismatch);
  }
}

// `call` returned `hr`, not S_OK: a clear failure is taken, and once the
// instrument is idle `again` must succeed. False when it does not.
template <class Again>
bool SucceedsOnceIdle(const char* call, HRESULT hr, const PtyInstrument& instrument, Round& round, Again again) {
  if (const std::string unclear = UnclearFailure(call, hr); !unclear.empty()) round.Fail(unclear);
  if (!instrument.WaitUntilIdle(kIdleGuard)) {
    round.Fail("the instrument never finished");
    return false;
  }
  if (const HRESULT second = again(); second != S_OK) {
    ++round.stuck;
    round.Fail(std::string(call) + " again, once the instrument was idle: " + HrText(second) + ": " +
               TakeError().description);
    return false;
  }
  return true;
}

// Program A: Initialize, the level and the limit, then the row's leftovers;
// `written` gets how many messages the instrument had taken before them. ""
// or what went wrong. A program killed is a child of this one, and holds
// `opening` (see ScopedSessionOpened) from its start to its end.
std::string LeaveUnread(const LeftoverRow& row, const PtyInstrument& instrument, std::mutex& opening,
                        std::size_t& written) {
  Driver a;
  if (const HRESULT hr = Initialize(a, instrument); hr != S_OK)
    return "A's Initialize: " + HrText(hr) + ": " + TakeError().description;
  if (a.output->put_VoltageLevel(kLevel) != S_OK || a.output->put_CurrentLimit(kLimit) != S_OK)
    return "A's level and limit: " + TakeError().description;
  written = instrument.Messages().size();
  const bool closes = row.left == Left::ByAClosedProgram;
  if (closes) {
    DirectIo direct(a);
    if (std::string went = GiveUpOn(direct, row.leftovers); !went.empty()) return "A: " + went;
  }
  if (a.driver->Close() != S_OK) return "A's Close: " + TakeError().description;
  if (closes) return "";
  std::lock_guard forking(opening);
  ortolm::test::ChildProcess killed([&] { return WriteAndDie(instrument.Path().c_str(), row.leftovers); });
  if (const std::string how = killed.Wait(); how != "signal " + std::to_string(SIGKILL))
    return "the program that writes and is killed: " + how;
  return "";
}

// A round on an instrument of its own: A leaves the row's messages unread,
// B initializes at once, reads, gives up on a slow query and clears.
Round RunRound(const LeftoverRow& row, bool cuts, int number, std::mutex& opening) {
  Round round;
  round.cuts = cuts;
  round.number = number;
  const std::unique_ptr<PtyInstrument> instrument = NewInstrument(cuts, row.strict, row.crlf);
  if (!instrument->Running()) {
    round.Fail("no pseudo-terminal");
    return round;
  }
  std::size_t written = 0;
  if (std::string went = LeaveUnread(row, *instrument, opening, written); !went.empty()) {
    round.Fail(went);
    return round;
  }

  Driver b;
  const auto initialize = [&] { return Initialize(b, *instrument); };
  const HRESULT initialized = initialize();
  round.initializedAtOnce = initialized == S_OK;
  if (round.initializedAtOnce || SucceedsOnceIdle("Initialize", initialized, *instrument, round, initialize)) {
    ExpectReadsRight(b, true, "Initialize", round);
    round.foundAtOnce = round.initializedAtOnce && round.wrongValues == 0;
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

std::string Where(const Round& round) {
  return std::string(round.cuts ? "the instrument that cuts" : "the instrument that does not cut") + ", round " +
         std::to_string(round.number);
}

class SerialEarlierProgram : public ::testing::TestWithParam<LeftoverRow> {
 protected:
  CScopedNoConfigStore m_noStore;
  std::mutex m_opening;
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(kSessionTimeoutMs); }, &m_opening};
};

TEST_P(SerialEarlierProgram, TheNextProgramReadsItsOwnAnswersOrFailsClearly) {
  const LeftoverRow& row = GetParam();
  std::array<Round, 2 * kRounds> rounds;
  {
    std::vector<std::thread> threads;
    for (std::size_t n = 0; n < rounds.size(); ++n)
      threads.emplace_back(
          [&, n] { rounds[n] = RunRound(row, n < kRounds, static_cast<int>(n % kRounds) + 1, m_opening); });
    for (std::thread& thread : threads) thread.join();
  }

  int atOnce[2] = {0, 0};
  int foundAtOnce = 0;
  int wrongValues = 0;
  int stuck = 0;
  int searchAnswersCut = 0;
  for (const Round& round : rounds) {
    atOnce[round.cuts] += round.initializedAtOnce;
    foundAtOnce += round.foundAtOnce;
    wrongValues += round.wrongValues;
    stuck += round.stuck;
    searchAnswersCut += static_cast<int>(round.searchAnswersCut.size());
    for (const std::string& failure : round.failures) ADD_FAILURE() << Where(round) << ": " << failure;
    for (const InterruptedReply& cut : round.searchAnswersCut)
      ADD_FAILURE() << Where(round) << ": a search answer was cut short: " << cut;
  }
  std::printf(
      "%s: first Initialize S_OK in %d of %d rounds on the instrument that cuts, %d of %d on the one that "
      "does not; wrong values with S_OK %d, stuck sessions %d, search answers cut %d\n",
      row.name.c_str(), atOnce[1], kRounds, atOnce[0], kRounds, wrongValues, stuck, searchAnswersCut);
  EXPECT_EQ(wrongValues, 0);
  EXPECT_EQ(stuck, 0);
  EXPECT_EQ(searchAnswersCut, 0);
  // What was left ends well within the next program's timeout: its first
  // Initialize finds the place (one round of the six may fail clearly, for
  // a machine that held the instrument's thread back longer than the quiet
  // interval between two replies).
  EXPECT_GE(foundAtOnce, 2 * kRounds - 1) << "the first Initialize found its place in " << foundAtOnce << " of "
                                          << 2 * kRounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialEarlierProgram, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace earlierprogram
}  // namespace
