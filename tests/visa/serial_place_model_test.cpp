// The search that finds a session's place on a serial line (PlaceSearch.h),
// run on a simulated line in virtual time (SimulatedLine.h) against every
// kind of instrument (strict, ending a reply being sent, dropping one being
// formed, clearing its output, answering no unknown query, ending its
// replies with CR LF, echoing every command, and strict or CR LF on top of
// any of them; one whose identification is a number; one that keeps sending
// a line unasked for a while) at every pace real instruments keep and slower
// (steady, from a few milliseconds a message to 200; or a new time for every
// message, up to 200 ms; "*IDN?" up to twice as slow; one pause or a few
// inside some replies or every one, of up to 100 ms each), at 2400 to 115200
// baud, behind every kind of port (a UART's FIFO at any trigger level; a USB
// adapter's batches up to 50 ms apart; a pseudo-terminal, whose instrument
// may send faster than any baud rate, up to 921600), after what earlier
// programs left: nothing, given-up queries drawn from a grammar (this
// driver's own messages among them), written whole or killed at any byte, a
// question of an earlier search left unanswered (with values of its own, or
// with the session's), or this driver's own Initialize and Clear killed at
// any moment.
//
// A scenario runs what the serial transport runs: an Initialize, or a Clear
// of a session that gave up on its replies (now and then after a short
// Clear), searches with a seed of its own. Once the place is found, within
// the same deadline, Initialize sends "*ESE?;*ESE <before>;*IDN?" and takes
// the next line that comes, which must be "<b>;<identification>"; Clear
// sends "*ESE <before>" as a message of its own. Then the session's next
// query follows.
//
// The simulator knows which message every byte answers, so the oracle is
// exact. A scenario ends found only where the identification kept is the
// instrument's own and its line is, by the bytes' tags, the whole reply to
// the message the session sent with "*IDN?"; the reply to the next query is
// the instrument's answer to it (lines it sent unasked left out); and once
// the instrument is idle, its enable register holds what it held before
// this driver's questions, as far as the session knows them (every answer
// any of its searches read, and its own set-backs); a session that found its
// place and went after a failed call set the register back first. Every
// other scenario must fail clearly: anything else is wrong and fails the
// test, but for what no session can know, each excused only by its cause as
// the simulator knows it and counted apart (HeldBefore, HiddenWrite,
// ForgedAnswer): the one exception the search states, a question of an
// earlier search left unanswered with the session's own values, for the call
// whose place rested on its answer; a write no answer showed; a line of an
// answer's shape (stored data, a line sent unasked, a reply cut short with
// another run into it). No call ends after its deadline; once the
// instrument is quiet, the call after a failure finds the place wherever its
// timeout holds the exchanges twice (but on an instrument that echoes every
// command, and for an Initialize, one whose identification is a number); and a first Initialize whose place was there
// to find (the leftovers over, and twice the exchanges after them within
// its timeout) finds it in all but one in a thousand scenarios at every pace.
//
// The scenarios run on two threads (ORTOLM_PLACE_MODEL_THREADS=<n> sets how
// many: a long run takes every CPU), with the same output whatever their
// number. A failure prints its seed and the steps of its scenario;
// ORTOLM_PLACE_MODEL_SEED=<seed> replays one scenario with its steps,
// ORTOLM_PLACE_MODEL_CODE=<seed> writes it out as code (Written),
// ORTOLM_PLACE_MODEL_SCENARIOS=<n> sets how many run, from the seed
// ORTOLM_PLACE_MODEL_FIRST (1 when not set), and ORTOLM_PLACE_MODEL_LIST=<n>
// lists up to n scenarios that went wrong, were left stuck, overran, or
// missed a place they should have found, each with what it kept and the
// line its place rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProgramUnits.h"
#include "SimulatedLine.h"
#include "platform/visa/Identification.h"
#include "platform/visa/PlaceSearch.h"

namespace placemodel {
namespace {

using ortolm::visa::CPlaceSearch;
using Step = CPlaceSearch::Step;

constexpr uint64_t kDefaultScenarios = 100'000;
// Threads by default: the test runs beside others, some of which keep time.
constexpr uint64_t kDefaultThreads = 2;
// A first Initialize whose place was there to find finds it in all but one
// in a thousand scenarios, at every pace.
constexpr uint64_t kTargetFoundPerMille = 999;
constexpr const char* kFollowUp = ":CURR?";
constexpr const char* kOtherModel = "ORVANE,TQV-B1,EMU00002,1.00";
constexpr const char* kOddIdentification = "ODD PSU 7";
// USB batches up to this far apart count as short: common adapters hand on
// what came at least this often.
constexpr Nanos kShortBatch = 16 * kMs;
// How many scenarios a thread takes at a time.
constexpr uint64_t kChunk = 4096;
// How many failures are shown with their steps.
constexpr std::size_t kShown = 5;
// The searches of a scenario, each with a seed of its own: an earlier
// program's, the session's, and that of the Initialize after a failure.
// (A new session after a failed call takes the next seed.)
constexpr uint32_t kEarlierSearch = 0;
constexpr uint32_t kSessionSearch = 1;
// Who took a byte from the port: nobody, the earlier program, or the
// session of that mark (its search's number).
constexpr uint32_t kNobody = 0;
constexpr uint32_t kEarlierProgram = UINT32_MAX;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Random {
 public:
  explicit Random(uint64_t seed) : m_state(Mix(seed)) {}
  uint64_t Next() { return m_state = Mix(m_state); }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  Nanos Between(Nanos least, Nanos most) { return least + static_cast<Nanos>(Below(static_cast<uint64_t>(most - least) + 1)); }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t m_state;
};

uint64_t SearchSeed(uint64_t scenario, uint32_t search) { return Mix(Mix(scenario) + search); }

// The first question a search of `seed` asks.
std::string FirstQuestion(uint64_t seed) {
  CPlaceSearch search;
  search.Start(seed);
  search.Call(0, CPlaceSearch::kNever);
  while (search.Next(0).kind == Step::Kind::Send && search.Sending() != CPlaceSearch::Purpose::Question)
    search.Sent(0, 0);
  return search.Question();
}

// A question of the search's form: the register read twice, written with
// `a`, read, written with `b`, read, and written with their check value.
std::string SearchQuestion(uint64_t a, uint64_t b) {
  return "*ESE?;*ESE?;*ESE " + std::to_string(a) + ";*ESE?;*ESE " + std::to_string(b) + ";*ESE?;*ESE " +
         std::to_string(CPlaceSearch::CheckValue(static_cast<uint8_t>(a), static_cast<uint8_t>(b)));
}
// A search's question whole (IsSearchQuestion), or the first part of one
// (a program killed while it wrote it, a port that discarded the rest), as
// the instrument took it.
bool IsSearchQuestionOrPiece(std::string_view message) {
  static constexpr std::string_view kParts[] = {"*ESE?;*ESE?;*ESE ", "", ";*ESE?;*ESE ", "", ";*ESE?;*ESE ", ""};
  for (const std::string_view part : kParts) {
    if (part.empty()) {
      // A value: one to three digits.
      std::size_t digits = 0;
      while (digits < message.size() && digits < 3 && message[digits] >= '0' && message[digits] <= '9') ++digits;
      if (digits == message.size()) return true;
      if (digits == 0) return false;
      message.remove_prefix(digits);
      continue;
    }
    const std::size_t n = std::min(part.size(), message.size());
    if (message.substr(0, n) != part.substr(0, n)) return false;
    if (n == message.size()) return true;
    message.remove_prefix(n);
  }
  return message.empty();
}
// Whether a program message begins as the search's question does, reading
// the register twice ("*ESE?;*ESE?"): its answer may link the register back.
bool ReadsTwice(std::string_view message) {
  const std::vector<std::string> units = visatest::ProgramUnits(message);
  return units.size() >= 2 && units[0] == "*ESE?" && units[1] == "*ESE?";
}
// Whether a program message writes the enable register: a unit "*ESE <n>".
bool Writes(std::string_view message) {
  for (const std::string& unit : visatest::ProgramUnits(message))
    if (unit.size() > 5 && unit.rfind("*ESE ", 0) == 0) return true;
  return false;
}
// This driver's set-back ("*ESE <n>") or Initialize's message after the
// place ("*ESE?;*ESE <n>;*IDN?"), whole or the first part of one that
// writes.
bool IsSetBackOrPiece(std::string_view message) {
  const auto writes = [](std::string_view rest) {
    if (rest.rfind("*ESE ", 0) != 0) return false;
    rest.remove_prefix(5);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3) return false;
    rest.remove_prefix(digits);
    return rest.empty() || std::string_view(";*IDN?").substr(0, rest.size()) == rest;
  };
  if (message.rfind("*ESE?;", 0) == 0) return writes(message.substr(6));
  return writes(message) && message.find(';') == std::string_view::npos;
}
bool IsSearchQuestion(std::string_view message) {
  const std::vector<std::string> units = visatest::ProgramUnits(message);
  // "*ESE <n>", n one to three digits.
  const auto writes = [](const std::string& unit) {
    return unit.size() > 5 && unit.size() <= 8 && unit.rfind("*ESE ", 0) == 0 &&
           std::all_of(unit.begin() + 5, unit.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!(units.size() == 7 && units[0] == "*ESE?" && units[1] == "*ESE?" && writes(units[2]) && units[3] == "*ESE?" &&
        writes(units[4]) && units[5] == "*ESE?" && writes(units[6])))
    return false;
  // Its check value whole: a program killed while it wrote it cut it short.
  const auto value = [](const std::string& unit) { return std::atoi(unit.c_str() + 5); };
  return value(units[2]) <= 255 && value(units[4]) <= 255 &&
         value(units[6]) == CPlaceSearch::CheckValue(static_cast<uint8_t>(value(units[2])),
                                                     static_cast<uint8_t>(value(units[4])));
}

// How fast the instrument is: the classes the targets are stated for.
enum class Pace : uint8_t {
  Shipped,     // a new time for every message, 0 to 5 ms
  SteadyFast,  // one time for every message, up to 12 ms
  SteadySlow,  // one time for every message, 12 to 200 ms
  VariedSlow,  // a new time for every message, 10 to 200 ms
  VariedWide,  // a new time for every message, 0 to 200 ms
};
constexpr Pace kPaces[] = {Pace::Shipped, Pace::SteadyFast, Pace::SteadySlow, Pace::VariedSlow, Pace::VariedWide};
const char* PaceName(Pace pace) {
  static constexpr const char* kPaceNames[] = {
    "0-5 ms a message",
    "steady, up to 12 ms",
    "steady, 12 to 200 ms",
    "10-200 ms a message",
    "0-200 ms a message",
  };
  return kPaceNames[static_cast<std::size_t>(pace)];
}

// What a given-up program may have left: each a program message or a few,
// this driver's own among them (its search's question, with values drawn
// for it, as every search's are: kLeftQuestion; Initialize's message after
// the place; Clear's set-back).
const char* const kPieces[] = {
    "*IDN?\n",               ":VOLT?;*IDN?\n",
    "*IDN?;:CURR?\n",        "*IDN?;*IDN?\n",
    ":FOO?;*IDN?\n",         "*IDN?;*CLS;*IDN?\n",
    "*STB?\n",               "*ESE?\n",
    "*OPC?\n",               ":VOLT?\n",
    ":CURR?\n",              ":MEAS:VOLT?\n",
    ":FOO?\n",               ":NEVER?\n",
    ":DATA?\n",              ":LIST?\n",
    "SYST:TEXT?\n",          ":VOLT 2\n",
    "*CLS\n",                "\n*IDN?\n",
    "*IDN?\n*ESE?\n",        "\n*IDN?\n*IDN?\n*ESE?\n",
    "*IDN?\n*STB?\n",        "<question>",
    "*ESE?;*ESE 0;*IDN?\n",  "*ESE?;*ESE 32;*IDN?\n",
    "*ESE 0\n",              "*ESE 37\n",
    // Another program's: it sets the register and reads it back.
    "*ESE 5;*ESE?\n",
};
constexpr std::string_view kLeftQuestion = "<question>";
// What an instrument may keep sending unasked: an alarm, a reading.
const char* const kTalks[] = {"ALARM", "+1.49978E+00"};
// An identification that is a number: no search can tell it from a reading.
constexpr const char* kNumberIdentification = "1234";
const char* const kSlowMs[] = {"30", "60", "150", "400", "800", "1500", "2500"};
// What a slow measurement answers: mostly a reading, sometimes a whole number.
const char* const kSlowValues[] = {"", "", "", "", ",0.5", ",12.25", ",1"};

// An earlier program's own search, killed while it ran.
enum class Earlier : uint8_t { None, Initialize, Clear };

struct Scenario {
  uint64_t seed = 0;
  Pace pace = Pace::Shipped;
  InstrumentSetup setup;
  bool clear = false;       // a Clear of a session that gave up on its replies (else Initialize)
  std::string leftovers;    // written at time 0
  std::size_t written = 0;  // ... how much of it (a program killed at a byte)
  Nanos startAt = 0;        // when the session opens, or Clear begins
  Nanos timeout = 2000 * kMs;
  Nanos earlyClear = 0;  // a Clear with this short timeout first (0: none)
  // An earlier program's own search on the line, from `earlierFrom` until
  // it is killed at `startAt`.
  Earlier earlier = Earlier::None;
  Nanos earlierFrom = 0;
  // How long the exchanges of an Initialize take at most (Exchange).
  Nanos exchange = 0;
  // After a failed call, the next at once (else once the instrument is quiet).
  bool againAtOnce = false;
  // A Clear's program that closes after a failed Clear: a new session's
  // Initialize follows (else another Clear).
  bool closeAfterFailure = false;
  // After a Clear that found its place, a Clear with nothing owed (while the
  // port may still hold the set-back).
  bool clearAfterFound = false;
  // The session's first question (its search's seed makes it).
  std::string firstQuestion;
};

// What an Initialize exchanges at most, in characters both ways: the
// question between two line feeds (52), its answer (17), the message after
// the place (21), and the identification's answer around it (6 more).
constexpr Nanos kExchangeCharacters = 52 + 17 + 21 + 6;
// How long an Initialize's exchanges take at most, as the host sees them:
// its question out, the instrument's time, the answer back; then the same
// for the message with "*IDN?". Each reply may pause on its way, and the
// port may hold its last bytes back.
Nanos Exchange(const InstrumentSetup& i) {
  const Nanos most = i.steady ? i.processing * (100 + i.jitterPercent) / 100 : i.processing;
  const Nanos held = i.adapter.type == Adapter::Type::Usb   ? i.adapter.period + i.adapter.jitter
                     : i.adapter.type == Adapter::Type::Pty ? 0
                                                            : static_cast<Nanos>(4 + i.adapter.trigger) * i.characterTime;
  const auto characters = kExchangeCharacters + static_cast<Nanos>(i.identification.size());
  return characters * i.characterTime + most + most * i.identityPercent / 100 +
         2 * (i.pause * i.pauses + i.outLatency + held);
}

// Stored data and lines sent unasked that have the shape of the search's
// answers, from a stream of their own (the rest of a scenario is drawn as
// before): "u;u;c;d", whose check value of c and d is mostly what the
// register holds at first, so that it may mislead the chain where it is the
// last such line before a question; "v;u;c;d", whose first field does not
// end with the second (no answer reads so; stored data only); and, sent
// unasked, "k;<an identification>", k the check value of the session's
// first question or another value.
enum class Forged : uint8_t { None, Answer, NotTwice, Identification };
std::string ForgedLine(Random& r, Forged shape, uint8_t enable, const std::string& question) {
  if (shape == Forged::Identification) {
    const int k = std::atoi(question.c_str() + question.rfind(' ') + 1);
    return std::to_string(r.Chance(50) ? k : k ^ 0x5A) + ";" + kOtherModel;
  }
  uint8_t c = 0, d = 0;
  const bool checks = shape == Forged::NotTwice || r.Chance(75);
  do {
    c = static_cast<uint8_t>(r.Below(256));
    d = static_cast<uint8_t>(r.Below(256));
  } while (checks && CPlaceSearch::CheckValue(c, d) != enable);
  uint8_t u = 0;
  do u = static_cast<uint8_t>(r.Below(256));
  while (u == enable);
  const int first = shape == Forged::NotTwice ? (u + 1) % 256 : u;
  return std::to_string(first) + ";" + std::to_string(u) + ";" + std::to_string(c) + ";" + std::to_string(d);
}
Forged ForgedShape(const std::string& line) {
  if (line.find(',') != std::string::npos) return line.find(';') == std::string::npos ? Forged::None : Forged::Identification;
  const std::vector<std::string> fields = visatest::ProgramUnits(line);
  if (fields.size() != 4) return Forged::None;
  return fields[0] == fields[1] ? Forged::Answer : Forged::NotTwice;
}
void DrawForged(Scenario& s) {
  Random r(Mix(s.seed) ^ 0xF0F0F0F0F0F0F0F0ull);
  InstrumentSetup& i = s.setup;
  if (r.Chance(25)) i.echo = ForgedLine(r, r.Chance(50) ? Forged::Answer : Forged::NotTwice, i.enable, s.firstQuestion);
  if (!i.talk.empty() && r.Chance(50)) {
    static constexpr Forged kShapes[] = {Forged::Answer, Forged::Identification};
    i.talk = ForgedLine(r, r.Pick(kShapes), i.enable, s.firstQuestion);
  }
}

Scenario Draw(uint64_t seed) {
  Random r(seed);
  Scenario s;
  s.seed = seed;
  s.firstQuestion = FirstQuestion(SearchSeed(seed, kSessionSearch));
  InstrumentSetup& i = s.setup;
  i.seed = seed;
  i.kind = r.Pick(kKinds);
  // Now and then another kind on top: any pair.
  if (r.Chance(35)) {
    do i.second = r.Pick(kKinds);
    while (i.second == i.kind || i.second == Kind::InOrder);
  }
  const uint64_t port = r.Below(100);
  if (port < 45) {
    static constexpr uint32_t kTriggers[] = {1, 4, 8, 14};
    i.adapter = {Adapter::Type::Fifo, r.Pick(kTriggers), 0, 0, 0};
  } else if (port < 90) {
    // Mostly short batches; now and then up to 50 ms apart.
    const Nanos period = r.Chance(75) ? r.Between(kMs, kShortBatch) : r.Between(kShortBatch + 1, 50 * kMs);
    i.adapter = {Adapter::Type::Usb, 0, period, r.Between(0, period - 1), r.Chance(50) ? r.Between(0, period / 4) : 0};
  } else {
    i.adapter = {Adapter::Type::Pty, 0, 0, 0, 0};
  }
  // A pseudo-terminal has no baud rate: its instrument may send faster than any port.
  static constexpr uint32_t kBauds[] = {2400, 4800, 9600, 9600, 9600, 19200, 38400, 57600, 115200};
  static constexpr uint32_t kPtyBauds[] = {9600, 57600, 115200, 230400, 460800, 921600};
  i.characterTime = CharacterTime(i.adapter.type == Adapter::Type::Pty ? r.Pick(kPtyBauds) : r.Pick(kBauds), 10);
  i.outLatency = r.Chance(50) ? 0 : static_cast<Nanos>(r.Below(kMs));
  const uint64_t pace = r.Below(100);
  s.pace = pace < 30   ? Pace::Shipped
           : pace < 52 ? Pace::SteadyFast
           : pace < 77 ? Pace::SteadySlow
           : pace < 90 ? Pace::VariedSlow
                       : Pace::VariedWide;
  switch (s.pace) {
    case Pace::Shipped: i.processing = static_cast<Nanos>(r.Below(6)) * kMs; break;
    case Pace::SteadyFast: i.processing = r.Between(0, 12 * kMs); break;
    case Pace::SteadySlow: i.processing = r.Between(12 * kMs, 200 * kMs); break;
    case Pace::VariedSlow:
      i.leastProcessing = 10 * kMs;
      i.processing = 200 * kMs;
      break;
    case Pace::VariedWide: i.processing = 200 * kMs; break;
  }
  i.steady = s.pace == Pace::SteadyFast || s.pace == Pace::SteadySlow;
  i.jitterPercent = i.steady ? static_cast<uint32_t>(r.Below(11)) : 0;
  if (r.Chance(30)) i.identityPercent = 120 + static_cast<uint32_t>(r.Below(81));
  if (r.Chance(25)) {
    // A pause inside some replies, or inside every one; now and then two or three in one.
    i.pausePercent = r.Chance(30) ? 100 : 30;
    i.pause = r.Chance(50) ? 3 * kMs + i.processing / 4 : r.Between(kMs, 100 * kMs);
    if (r.Chance(30)) i.pauses = 2 + static_cast<uint32_t>(r.Below(kMostPauses - 1));
  }
  i.pipelined = r.Chance(60);
  // Now and then an instrument whose identification has another shape, or is a number.
  const uint64_t shape = r.Below(100);
  if (shape < 10) i.identification = kOddIdentification;
  if (shape >= 10 && shape < 12) i.identification = kNumberIdentification;
  const char* const echoes[] = {"hello", "hello", kOtherModel, i.identification.c_str(), "64"};
  i.echo = r.Pick(echoes);
  static const char* const kStatuses[] = {"0", "16", "64"};
  i.status = r.Pick(kStatuses);
  // The enable register: mostly 0, sometimes 32 (the event status bit), now and then another value.
  i.enable = r.Chance(80) ? 0 : r.Chance(75) ? 32 : static_cast<uint8_t>(1 + r.Below(255));
  // No session ever learned an identification that is a number: it only initializes.
  s.clear = r.Chance(40) && i.identification != kNumberIdentification;
  // Now and then nothing was left at all.
  const bool nothing = r.Chance(10);
  const uint64_t pieces = nothing ? 0 : 1 + r.Below(6);
  Nanos busy = 0;
  for (uint64_t k = 0; k < pieces; ++k) {
    if (r.Chance(20)) {
      const char* ms = r.Pick(kSlowMs);
      s.leftovers += std::string("MEAS:SLOW? ") + ms + r.Pick(kSlowValues) + "\n";
      busy += std::atoll(ms) * kMs;
      continue;
    }
    const std::string_view piece = r.Pick(kPieces);
    if (piece == kLeftQuestion) {
      s.leftovers += "\n" + SearchQuestion(r.Below(256), r.Below(256)) + "\n";
      continue;
    }
    s.leftovers += piece;
  }
  // Now and then an earlier Initialize of this driver was killed while its
  // question went unanswered: its values the session's first question's
  // (the one exception), or others.
  const bool question = !s.clear && !nothing && r.Chance(4);
  if (question) {
    std::string text = s.firstQuestion;
    if (r.Chance(50)) {
      do text = SearchQuestion(r.Below(256), r.Below(256));
      while (text == s.firstQuestion);
    }
    s.leftovers += "\n" + text + "\n";
  }
  const Nanos perMessage = i.processing * i.identityPercent / 100;
  busy += static_cast<Nanos>(s.leftovers.size() + 40 * pieces) * i.characterTime + static_cast<Nanos>(pieces) * perMessage;
  s.written = r.Chance(30) ? static_cast<std::size_t>(r.Below(s.leftovers.size() + 1)) : s.leftovers.size();
  s.startAt = static_cast<Nanos>(r.Below(static_cast<uint64_t>(busy) + 1));
  s.timeout = r.Chance(80) ? 2000 * kMs : 500 * kMs;
  if (!s.clear && !nothing && !question && r.Chance(25)) {
    s.earlier = r.Chance(60) ? Earlier::Initialize : Earlier::Clear;
    s.earlierFrom = s.startAt;
    s.startAt += static_cast<Nanos>(r.Below(static_cast<uint64_t>(s.timeout)));
  }
  if (s.clear && r.Chance(30)) s.earlyClear = static_cast<Nanos>(50 + r.Below(250)) * kMs;
  // Now and then the host's port holds its output back for a while (flow
  // control) from a byte of the session's first, second or third message
  // on: its lone line feed, its question, its set-back or Initialize's
  // message after the place. A Clear that gives up waiting discards it.
  if (i.adapter.type != Adapter::Type::Pty && r.Chance(s.clear ? 25 : 5)) {
    i.holdMessage = 1 + static_cast<uint32_t>(r.Below(3));
    i.holdAfter = static_cast<uint32_t>(r.Below(50));
    i.holdFor = r.Between(100 * kMs, 5000 * kMs);
  }
  s.againAtOnce = r.Chance(50);
  s.closeAfterFailure = s.clear && r.Chance(30);
  s.clearAfterFound = s.clear && i.holdMessage != 0 && r.Chance(50);
  // Now and then an instrument that keeps sending a line unasked, from the
  // start until after the first call's longest time.
  if (r.Chance(3)) {
    i.talk = r.Pick(kTalks);
    i.talkEvery = r.Between(2 * kMs, 40 * kMs);
    i.talkJitter = r.Between(0, i.talkEvery);
    i.talkUntil = s.startAt + 2 * (s.earlyClear + s.timeout) + r.Between(kMs, 100 * kMs);
  }
  DrawForged(s);
  s.exchange = Exchange(i);
  return s;
}

// A scenario written out (AsCode prints one).
struct Written {
  uint64_t seed;
  Pace pace;
  Kind kind;
  const char* identification;
  const char* echo;
  const char* status;
  uint8_t enable;
  Nanos characterTime, outLatency, processing, leastProcessing;
  bool steady;
  uint32_t jitterPercent, identityPercent, pausePercent;
  Nanos pause;
  bool pipelined;
  Adapter adapter;
  bool clear;
  const char* leftovers;
  std::size_t written;
  Nanos startAt, timeout, earlyClear;
  Earlier earlier;
  Nanos earlierFrom, exchange;
  // Added after the first rows were written (a row that leaves them out
  // was drawn before they were).
  uint32_t pauses = 1;
  bool crlf = false, strict = false;
  const char* talk = "";
  Nanos talkEvery = 0, talkJitter = 0, talkUntil = 0;
  Kind second = Kind::InOrder;
  uint32_t holdMessage = 0, holdAfter = 0;
  Nanos holdFor = 0;
  bool againAtOnce = false, closeAfterFailure = false, clearAfterFound = false;

  Scenario Make() const {
    Scenario s;
    s.seed = seed;
    s.firstQuestion = FirstQuestion(SearchSeed(seed, kSessionSearch));
    s.pace = pace;
    InstrumentSetup& i = s.setup;
    i.seed = seed;
    i.kind = kind;
    i.identification = identification;
    i.echo = echo;
    i.status = status;
    i.enable = enable;
    i.characterTime = characterTime;
    i.outLatency = outLatency;
    i.processing = processing;
    i.leastProcessing = leastProcessing;
    i.steady = steady;
    i.jitterPercent = jitterPercent;
    i.identityPercent = identityPercent;
    i.pausePercent = pausePercent;
    i.pause = pause;
    i.pauses = pauses;
    i.pipelined = pipelined;
    i.crlf = crlf;
    i.strict = strict;
    i.talk = talk;
    i.talkEvery = talkEvery;
    i.talkJitter = talkJitter;
    i.talkUntil = talkUntil;
    i.second = second;
    i.holdMessage = holdMessage;
    i.holdAfter = holdAfter;
    i.holdFor = holdFor;
    i.adapter = adapter;
    s.againAtOnce = againAtOnce;
    s.closeAfterFailure = closeAfterFailure;
    s.clearAfterFound = clearAfterFound;
    s.clear = clear;
    s.leftovers = leftovers;
    s.written = written;
    s.startAt = startAt;
    s.timeout = timeout;
    s.earlyClear = earlyClear;
    s.earlier = earlier;
    s.earlierFrom = earlierFrom;
    s.exchange = exchange;
    return s;
  }
};

enum class Outcome : uint8_t { Found, FailedClearly, Broke };

// One scenario, run: what its first call (Initialize, or the Clear with the
// full timeout) did, and whether the call after a failure found the place.
struct Result {
  Outcome first = Outcome::FailedClearly;
  bool stuck = false;     // the call after a failure, on a quiet instrument, did not find the place
  bool overran = false;   // a call ended after its deadline
  bool target = false;    // an Initialize whose place was there to find
  // A place of the session's rested on a line that ends with its values
  // but answers no question of its own (the one exception)...
  bool foreign = false;
  // ... and it was the place of the call that went wrong: that call alone is excused.
  bool excepted = false;
  bool registerWrong = false;  // a call found the place and left the register wrong
  // What no session can know, each by the simulator's knowledge of its
  // cause, counted apart and never failing the test. `misled`: the
  // register set back to what an earlier question of this driver's read,
  // across a write between it and the next question whose answer reached
  // the session that no answer showed (its value came back to what that
  // question read). `forged`: a line that answers no question of this
  // driver's, shaped like an answer ("u;u;c;d", as the instrument sent it,
  // whose check value a later question of the session read) or like the
  // answer to Initialize's message after the place (the session's own
  // check value, then an identification). `cause`: what misled it.
  bool misled = false;
  bool forged = false;
  // ... or a line of an answer's shape made of a reply cut short and another run into it.
  bool pieced = false;
  // ... the forged line was the identification: what it brought about in
  // the call that kept it is excused, that call alone.
  bool forgedIdentification = false;
  std::string cause;
  bool discarded = false;      // a Clear discarded output the port had not sent
  bool linked = false;         // the register held before an earlier question's, whose answer said so
  std::string why;        // what went wrong
  std::string kept;       // the identification kept
  std::string placeLine;  // the line the place rests on, piece by piece
  std::vector<std::string> steps;

  bool Broke() const { return first == Outcome::Broke; }
  // What fails the test.
  bool Fails() const { return (Broke() && !excepted && !forgedIdentification) || stuck || overran; }
  // What ORTOLM_PLACE_MODEL_LIST lists.
  bool Listed() const {
    return Broke() || stuck || overran || misled || forged || pieced || (target && first != Outcome::Found);
  }
};

// The messages the instrument takes from what was left (the last, if the
// program was killed inside it, ended by the session's first line feed).
std::vector<std::string_view> LeftMessages(const Scenario& s) {
  std::vector<std::string_view> messages;
  std::string_view left = std::string_view(s.leftovers).substr(0, s.written);
  while (!left.empty()) {
    const std::size_t end = left.find('\n');
    messages.push_back(left.substr(0, end));
    left.remove_prefix(end == std::string_view::npos ? left.size() : end + 1);
  }
  return messages;
}
bool LeftWhole(const Scenario& s, std::string_view message) {
  const std::vector<std::string_view> messages = LeftMessages(s);
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// What earlier programs left.
enum class Left : uint8_t { Nothing, Grammar, SameQuestion, OtherQuestion, EarlierInitialize, EarlierClear };
constexpr Left kLefts[] = {Left::Nothing,       Left::Grammar,           Left::SameQuestion,
                           Left::OtherQuestion, Left::EarlierInitialize, Left::EarlierClear};
Left WhatWasLeft(const Scenario& s) {
  if (s.earlier == Earlier::Initialize) return Left::EarlierInitialize;
  if (s.earlier == Earlier::Clear) return Left::EarlierClear;
  const std::vector<std::string_view> messages = LeftMessages(s);
  if (std::find(messages.begin(), messages.end(), s.firstQuestion) != messages.end()) return Left::SameQuestion;
  if (std::any_of(messages.begin(), messages.end(), IsSearchQuestion)) return Left::OtherQuestion;
  return s.written == 0 ? Left::Nothing : Left::Grammar;
}
const char* LeftName(Left left) {
  static constexpr const char* kLeftNames[] = {
    "nothing left",
    "left from the grammar",
    "a search's question, the same values",
    "a search's question, other values",
    "an earlier Initialize killed",
    "an earlier Clear killed",
  };
  return kLeftNames[static_cast<std::size_t>(left)];
}

// The host's port.
enum class Port : uint8_t { Fifo, UsbShort, UsbLong, Pty };
constexpr Port kPorts[] = {Port::Fifo, Port::UsbShort, Port::UsbLong, Port::Pty};
Port PortOf(const Scenario& s) {
  const Adapter& a = s.setup.adapter;
  if (a.type == Adapter::Type::Fifo) return Port::Fifo;
  if (a.type == Adapter::Type::Pty) return Port::Pty;
  return a.period <= kShortBatch ? Port::UsbShort : Port::UsbLong;
}
const char* PortName(Port port) {
  static constexpr const char* kPortNames[] = {
    "UART FIFO",
    "USB, batches up to 16 ms",
    "USB, batches 16 to 50 ms",
    "pseudo-terminal",
  };
  return kPortNames[static_cast<std::size_t>(port)];
}

// Whether a call is expected to find the place where its timeout holds
// the exchanges: not on an instrument that echoes every command (its every
// answer comes after an echo of the question, which no search can tell from
// its own answer), nor on one whose identification is a number (a number is
// never taken for an identification).
bool NumberIdentification(const Scenario& s) { return s.setup.identification == kNumberIdentification; }
bool Findable(const Scenario& s) { return !s.setup.Has(Kind::EchoesCommands) && !NumberIdentification(s); }

std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return shown;
}

// The wire indices of line `number` (from 1) of the bytes a search received
// (`received`, wire indices in order): the line ends at the number-th line feed.
std::vector<uint32_t> LineOf(const std::vector<WireByte>& wire, const std::vector<uint32_t>& received, uint64_t number) {
  std::vector<uint32_t> line;
  uint64_t ended = 0;
  for (const uint32_t k : received) {
    if (ended + 1 == number) line.push_back(k);
    if (wire[k].byte == '\n' && ++ended == number) return line;
  }
  return {};
}

// A program on the line that runs a search: the session, or an earlier
// program killed while it ran.
struct Program {
  Program(uint64_t seed, bool earlier, CPlaceSearch::Goal goal, uint32_t mark) : earlier(earlier), mark(mark) {
    search.Start(seed, goal);
  }
  Origin Of(Origin origin) const { return earlier ? Origin::Leftover : origin; }

  CPlaceSearch search;
  bool earlier;             // all it writes is left over
  uint32_t mark;            // on what it writes
  std::size_t place = 0;    // once found: the wire index after its place
  std::size_t lineEnd = 0;  // ... and after the line Initialize took for the identification
  std::string kept;         // the identification it kept
  // Its place rests on a line whose values answer no question of its own.
  bool foreign = false;
  std::string placeQuestion;  // the question whose answer its last place was
  // The wire index of every byte its searches took (up to each place), in order.
  std::vector<uint32_t> received;
  std::size_t searchFrom = 0;  // ... from where its current search began
};

class Simulation {
 public:
  Simulation(const Scenario& s, bool trace) : m_s(s), m_line(s.setup), m_trace(trace) {}

  Result Go() {
    Result run;
    Play(run);
    JudgeLeft(run);
    run.foreign = m_foreignPlace;
    return run;
  }

  std::vector<std::string> Steps() { return std::move(m_steps); }
  // How long the session's first call took.
  Nanos Took() const { return m_finishedAt - m_s.startAt; }

 private:
  void Play(Result& run) {
    m_line.Write(std::string_view(m_s.leftovers).substr(0, m_s.written), Origin::Leftover);
    if (m_s.earlier != Earlier::None) EarlierProgram();
    Pass(m_s.startAt);
    Nanos start = m_s.startAt;
    // A Clear's session wrote what was left and has read nothing since; a
    // new session's port drops what waits (what is on its way still comes).
    if (m_s.clear) {
      NewSession(kSessionSearch, CPlaceSearch::Goal::SetBack);
      m_unread = 0;
    } else {
      OpenSession(kSessionSearch);
    }
    if (m_s.earlyClear > 0) {
      // A short Clear, judged like any call; where it fails, another
      // follows at once.
      if (ClearCall(*m_session, m_s.earlyClear, run) == Outcome::Found) {
        run.first = Judge(run);
        return;
      }
      start = m_line.Now();
      Note("another Clear");
    }
    run.first = m_s.clear ? ClearCall(*m_session, m_s.timeout, run) : Call(*m_session, start + m_s.timeout, run);
    m_finishedAt = m_line.Now();
    // The timeout holds the exchanges twice; an Initialize's place was
    // there to find where it does so after the leftovers ended too (and no
    // line came unasked to be taken for the identification).
    const bool holds = Findable(m_s) && m_s.timeout >= 2 * m_s.exchange;
    run.target = !m_s.clear && holds && m_s.setup.talk.empty() && !SameQuestionLeft() && !m_foreignPlace &&
                 m_s.setup.holdMessage == 0 &&
                 std::max(m_line.LeftoversEnd(), start) + 2 * m_s.exchange <= start + m_s.timeout;
    if (run.first == Outcome::Found) {
      // A Clear with nothing owed, while the port may still hold the set-back.
      if (m_s.clearAfterFound) {
        Note("a Clear with nothing owed");
        if (ClearCall(*m_session, m_s.timeout, run, false) != Outcome::Found) {
          run.first = Outcome::Broke;
          run.why = "a Clear with nothing owed did not succeed";
          run.excepted = m_session->foreign;
          return;
        }
      }
      run.first = Judge(run);
      return;
    }
    if (run.overran) return;
    // The call after a failure: at once, or once the instrument is quiet
    // (then it must find the place).
    if (m_s.againAtOnce) {
      const Outcome next = Again("at once", run);
      if (next != Outcome::FailedClearly) {
        if (next == Outcome::Broke) run.first = Outcome::Broke;
        return;
      }
      if (run.overran) return;
    }
    while (!m_line.Idle()) Pass(m_line.NextEvent());
    Pass(m_line.Now() + kMs);
    const Nanos again = m_line.Now();
    const Outcome next = Again("on a quiet instrument", run);
    if (next == Outcome::Broke) run.first = Outcome::Broke;
    // (Where the port held the call's output back, it may fail.)
    run.stuck = next == Outcome::FailedClearly && holds && !m_line.HeldBetween(again, m_line.Now());
    if (run.stuck) run.why = "the call on a quiet instrument did not find the place";
  }

  void Note(const std::string& text) {
    if (m_trace) m_steps.push_back(std::to_string(m_line.Now() / 1000) + " us: " + text);
  }

  // A session that a new one replaces after a failed call.
  struct Left {
    uint32_t mark;
    std::string placeQuestion;  // where it had found its place (empty: never)
    bool foreign;
    bool held;  // the port still held some of its output
  };
  void Leave(const Program& p) {
    m_left.push_back({p.mark, p.placeQuestion, p.foreign, m_line.Queued() > 0});
  }
  // A session that found its place and then went, after a failed call,
  // set the register back before it went: its last message the instrument
  // took is no longer the question its place answered (unless the port
  // held what it wrote when it went).
  void JudgeLeft(Result& run) {
    if (run.Broke() || m_left.empty()) return;
    while (!m_line.Idle()) Pass(m_line.NextEvent());
    const auto& messages = m_line.Messages();
    for (const Left& left : m_left) {
      if (left.placeQuestion.empty() || left.held) continue;
      const auto last = std::find_if(messages.rbegin(), messages.rend(), [&](const Message& m) {
        return m.tailMark == left.mark && (m.tailOrigin == Origin::Search || m.tailOrigin == Origin::Restore);
      });
      if (last == messages.rend() || last->tailOrigin != Origin::Search || last->text != left.placeQuestion) continue;
      run.first = Outcome::Broke;
      run.excepted = left.foreign;
      run.why = "a session that found its place went after a failed call without setting the register back (it "
                "holds " + std::to_string(last->enableAfter) + ", which its question '" + left.placeQuestion +
                "' wrote)";
      return;
    }
  }

  // The call after a failed one: a Clear again, or (after an Initialize, or
  // a Clear whose program then closes) a new session's Initialize. Judged
  // where it finds the place.
  Outcome Again(const char* when, Result& run) {
    const Nanos at = m_line.Now();
    Outcome next;
    if (m_s.clear && !m_s.closeAfterFailure) {
      Note(std::string("Clear again ") + when);
      next = ClearCall(*m_session, m_s.timeout, run);
    } else {
      Note(std::string(m_s.clear ? "Close, then Initialize " : "Initialize again ") + when);
      Leave(*m_session);
      OpenSession(++m_sessions);
      next = Call(*m_session, at + m_s.timeout, run);
    }
    return next == Outcome::Found ? Judge(run) : next;
  }

  // An earlier program's own Initialize or Clear, killed at startAt: what
  // it wrote is left over too.
  void EarlierProgram() {
    Pass(m_s.earlierFrom);
    const bool clears = m_s.earlier == Earlier::Clear;
    Program earlier(SearchSeed(m_s.seed, kEarlierSearch), true,
                    clears ? CPlaceSearch::Goal::SetBack : CPlaceSearch::Goal::Identify, 0);
    m_active = &earlier;
    // A Clear reads all its program left unread; a new session's port drops what waits.
    m_unread = clears ? 0 : m_delivered;
    Note(std::string("an earlier program's ") + (clears ? "Clear" : "Initialize") + " begins");
    Result ignored;
    if (Call(earlier, m_s.earlierFrom + m_s.timeout, ignored, m_s.startAt) == Outcome::Found) {
      // ... and its next query, left unread.
      m_line.Write(std::string(kFollowUp) + "\n", Origin::Leftover);
    }
    Note("the earlier program is killed");
    m_active = nullptr;
  }

  // A session whose search does `goal` once it finds its place.
  void NewSession(uint32_t search, CPlaceSearch::Goal goal) {
    m_session = std::make_unique<Program>(SearchSeed(m_s.seed, search), false, goal, search);
    m_active = m_session.get();
    Note("the session's search begins");
  }
  // A new session's Initialize opens the port, which drops what waits.
  void OpenSession(uint32_t search) {
    NewSession(search, CPlaceSearch::Goal::Identify);
    m_unread = m_delivered;
  }

  // Runs the line up to `until`, handing what the adapter delivers to the search.
  void Pass(Nanos until) {
    for (;;) {
      const Nanos next = m_line.NextEvent();
      if (next > until) break;
      m_deliveries.clear();
      m_line.Advance(next, &m_deliveries);
      for (const auto& d : m_deliveries) Deliver(d);
    }
    m_line.Advance(until, nullptr);
  }

  void Deliver(const SimulatedLine::Delivery& d) {
    m_delivered = d.from + d.count;
    m_takenBy.resize(m_delivered, kNobody);
    if (m_trace) {
      std::string text;
      for (std::size_t k = 0; k < d.count; ++k) text += m_line.Wire()[d.from + k].byte;
      Note("received '" + Shown(text) + "'");
    }
    // Between two calls nothing reads the port: the next call takes what
    // waits at once.
    if (m_active && m_inCall) Hand(*m_active, d.at);
  }

  // The program's search reads what was delivered and is unread.
  void Hand(Program& p, Nanos at) {
    const std::size_t from = m_unread;
    m_unread = m_delivered;
    if (!p.search.Seeking() || from == m_delivered) return;
    m_bytes.clear();
    for (std::size_t k = from; k < m_delivered; ++k) m_bytes.push_back(static_cast<uint8_t>(m_line.Wire()[k].byte));
    const std::size_t before = p.search.Received(m_bytes.data(), m_bytes.size(), at);
    // What follows the place is no part of the search.
    for (std::size_t k = from; k < from + before; ++k) {
      p.received.push_back(static_cast<uint32_t>(k));
      m_takenBy[k] = p.earlier ? kEarlierProgram : p.mark;
    }
    if (!p.search.Placed()) return;
    p.place = from + before;
    // The place rests on the answer to the session's own question, or on
    // another line that ends with its values (the one exception).
    p.foreign = !p.earlier && !AnswersOwnQuestion(p, p.place - 1);
    p.placeQuestion = p.search.Question();
    m_foreignPlace = m_foreignPlace || p.foreign;
  }
  // Whether the byte at wire index `k` answers the current question of
  // `p`'s search: its values answer the units the session wrote (a piece
  // of another's that the instrument held may have run into its front).
  bool AnswersOwnQuestion(const Program& p, std::size_t k) const {
    const WireByte& byte = m_line.Wire()[k];
    const Message& m = m_line.Messages()[byte.message];
    const std::string& q = p.search.Question();
    return !byte.echo && m.tailOrigin == Origin::Search && m.tailMark == p.mark && m.text.size() >= q.size() &&
           m.tailFrom <= m.text.size() - q.size() && m.text.compare(m.text.size() - q.size(), q.size(), q) == 0;
  }
  void ReadBacklog(Program& p) {
    if (m_unread == m_delivered) return;
    Note("the call reads what waited on the port");
    Hand(p, m_line.Now());
  }
  // The search of `p` begins again: what it received before is no part of it.
  void SearchAgain(Program& p) {
    Note("a new search begins");
    p.searchFrom = p.received.size();
    p.foreign = false;
  }

  // A Clear of `p` with `timeout`, as the transport runs it: the output
  // leaves the port within the timeout (what is still queued then is
  // discarded, and the search told); then, where the session gave up on
  // its replies (`owed`), the search: begun anew where the session had its
  // place, else asked again where its last question's answer can no
  // longer come; and whatever the search has to send goes out.
  Outcome ClearCall(Program& p, Nanos timeout, Result& run, bool owed = true) {
    m_inCall = true;
    ReadBacklog(p);
    const Nanos outputBy = m_line.Now() + timeout;
    if (m_line.Queued() > 0) {
      Note("waits for the port's output to leave");
      Pass(std::min(m_line.OutputLeaves(), outputBy));
      if (m_line.Queued() > 0) {
        const uint64_t from = m_line.Discard();
        Note("the port's output is discarded from byte " + std::to_string(from));
        run.discarded = true;
        m_discardedQuestion = true;
        p.search.Discarded(m_line.Now(), from);
      }
    }
    if (owed && p.search.Placed()) {
      p.search.Doubt();
      SearchAgain(p);
    } else if (p.search.Seeking()) {
      ReadBacklog(p);
      p.search.AskAgain(m_line.Now());
    }
    m_inCall = false;
    return Call(p, m_line.Now() + timeout, run);
  }

  // A call of `p` that may last until `deadline` (or until the program is
  // killed at `killedAt`): it finds the place and takes it. It overran
  // where it ended after its deadline.
  Outcome Call(Program& p, Nanos deadline, Result& run, Nanos killedAt = kForever) {
    m_inCall = true;
    const Outcome outcome = Run(p, deadline, run, killedAt);
    m_inCall = false;
    if (!p.earlier && outcome == Outcome::Found) run.kept = p.kept;
    const Nanos end = m_line.Now();
    if (killedAt == kForever && end > deadline && !run.overran) {
      run.overran = true;
      run.why = "a call ended " + std::to_string((end - deadline) / 1000) + " us after its deadline";
    }
    return outcome;
  }

  // Does what the search says, as the transport does, until it says the
  // place is found and taken, or the call's time is up.
  Outcome Run(Program& p, Nanos deadline, Result& run, Nanos killedAt) {
    ReadBacklog(p);
    p.search.Call(m_line.Now(), deadline);
    for (uint32_t stillAt = 0;;) {
      const Nanos now = m_line.Now();
      if (now >= killedAt) return Outcome::FailedClearly;
      const Step step = p.search.Next(now);
      switch (step.kind) {
        case Step::Kind::Found:
          if (!p.earlier) run.placeLine = PlaceLine(p);
          if (!p.kept.empty()) Note("keeps the identification '" + p.kept + "'");
          Note("place found on line " + std::to_string(p.search.PlaceLine()));
          return Outcome::Found;
        case Step::Kind::Expired:
          Note("times out: " + p.search.State());
          return Outcome::FailedClearly;
        case Step::Kind::Refused:
          Note("refused: " + p.search.Refusal());
          SearchAgain(p);
          return Outcome::FailedClearly;
        case Step::Kind::Send:
          if (p.search.Sending() != CPlaceSearch::Purpose::Identify) {
            Send(p);
            continue;
          }
          if (!Identify(p)) return Outcome::FailedClearly;
          continue;
        case Step::Kind::Read:
          if (!ReadIdentification(p, deadline, killedAt)) return Outcome::FailedClearly;
          continue;
        case Step::Kind::Wait: break;
      }
      if (now > deadline) {
        run.overran = true;
        run.why = "the search went on past the call's deadline";
        return Outcome::FailedClearly;
      }
      const Nanos wake = std::min({step.until, m_line.NextEvent(), killedAt, deadline + 1});
      // A search that keeps saying "wait until now" while nothing happens would never end.
      stillAt = wake > now ? 0 : stillAt + 1;
      if (stillAt > 2) {
        run.overran = true;
        run.why = "the search waits until now again and again on a quiet line";
        return Outcome::FailedClearly;
      }
      Pass(wake);
    }
  }

  // The message the search asks for goes out, a message of its own.
  void Send(Program& p) {
    static const Origin kOrigins[] = {Origin::Search, Origin::Search, Origin::Restore, Origin::Restore};
    const CPlaceSearch::Purpose purpose = p.search.Sending();
    const std::string& message = p.search.Message();
    m_line.Write(message + "\n", p.Of(kOrigins[static_cast<std::size_t>(purpose)]), p.mark);
    if (purpose == CPlaceSearch::Purpose::Question && !p.earlier) m_questions.push_back(message);
    Note(message.empty() ? std::string("ends the line") : "sends '" + message + "'");
    p.search.Sent(m_line.Now(), m_line.Written());
  }

  // Initialize's message after the place, as the transport sends it: the
  // look before it drops what has come since the place, and a line that
  // no question owes keeps it back (the place is in doubt, and only the
  // set-back goes out). False where it was kept back.
  bool Identify(Program& p) {
    if (m_delivered > p.place) {
      Note("a line came after the place before Initialize's message left");
      p.search.Doubt();
      SearchAgain(p);
      while (p.search.Next(m_line.Now()).kind == Step::Kind::Send && !p.search.Asks()) Send(p);
      return false;
    }
    Send(p);
    return true;
  }

  // The reply to Initialize's message: the line after the place, whatever
  // sent it, read within the call's time. False where the program was
  // killed first.
  bool ReadIdentification(Program& p, Nanos deadline, Nanos killedAt) {
    for (;;) {
      if (m_line.Now() >= killedAt) return false;
      const auto& wire = m_line.Wire();
      const auto end = std::find_if(wire.begin() + static_cast<std::ptrdiff_t>(p.place),
                                    wire.begin() + static_cast<std::ptrdiff_t>(m_delivered),
                                    [](const WireByte& b) { return b.byte == '\n'; });
      const bool whole = end != wire.begin() + static_cast<std::ptrdiff_t>(m_delivered);
      if (whole || m_line.Now() >= deadline) {
        p.lineEnd = whole ? static_cast<std::size_t>(end - wire.begin()) + 1 : m_delivered;
        std::string line;
        for (std::size_t k = p.place; k < p.lineEnd; ++k) line += wire[k].byte;
        if (whole) line.pop_back();
        p.search.Replied(line, whole);
        if (p.search.Next(m_line.Now()).kind == Step::Kind::Found) p.kept = p.search.Identification();
        return true;
      }
      Pass(std::min({m_line.NextEvent(), deadline, killedAt}));
    }
  }

  // The oracle, once a call found the place and took it: Found, or Broke
  // and why.
  Outcome Judge(Result& run) {
    Program& p = *m_session;
    std::string why;
    const auto wrong = [&](const std::string& what) { why += (why.empty() ? "" : "; ") + what; };
    std::size_t from = p.place;
    const bool identified = !p.kept.empty();
    if (identified) {
      if (p.kept != m_s.setup.identification) {
        wrong("kept the identification '" + p.kept + "'");
        // A line sent unasked that begins with the session's check value,
        // read as the answer to the message after the place.
        const Message& line = m_line.Messages()[m_line.Wire()[p.lineEnd - 1].message];
        if (line.origin == Origin::Unasked && line.text.rfind(std::to_string(p.search.RegisterNow()) + ";", 0) == 0) {
          run.forged = run.forgedIdentification = true;
          run.cause = "the line '" + line.text + "' sent unasked, read as the answer to the message after the place";
        }
      }
      if (!WholeReplyToIdentify(p)) {
        wrong("the identification's line is not the whole reply to the session's message with \"*IDN?\": " +
              Pieces(p.place, p.lineEnd));
      }
      from = p.lineEnd;
    }
    m_line.Write(std::string(kFollowUp) + "\n", Origin::FollowUp, p.mark);
    Note("asks its next query");
    while (!m_line.Idle()) Pass(m_line.NextEvent());
    // What came after, but for lines sent unasked, is the answer to that query alone.
    const auto& wire = m_line.Wire();
    const auto& messages = m_line.Messages();
    std::string after;
    bool own = true;
    for (std::size_t k = from; k < wire.size(); ++k) {
      const Message& message = messages[wire[k].message];
      if (message.origin == Origin::Unasked) continue;
      after += wire[k].byte;
      own = own && message.origin == Origin::FollowUp && message.mark == p.mark && !wire[k].echo;
    }
    Nanos takes = 0;
    SimulatedLine answerer(m_s.setup);
    const std::string expected = answerer.Answer(kFollowUp, takes);
    if (!own || after != expected) {
      wrong(std::string("then came '") + Shown(after) + "'" +
            (own ? "" : " (not all of it the answer to the query asked after the place)"));
    }
    // The register holds what it held before this driver's questions.
    const std::vector<bool> reached = Reached(p);
    const std::vector<int> held = HeldBefore(p, reached, run);
    run.registerWrong = !held.empty() && std::find(held.begin(), held.end(), m_line.Enable()) == held.end();
    if (held.empty()) {
      wrong("found a place before the instrument took the session's question");
    } else if (run.registerWrong) {
      // What no session can know, by its cause, excuses the register alone.
      if (std::string cause = HiddenWrite(p, reached, m_line.Enable()); !cause.empty()) {
        run.misled = true;
        run.cause = std::move(cause);
      } else if (std::string line = ForgedAnswer(p, reached, m_line.Enable(), run.pieced); !line.empty()) {
        run.forged = !run.pieced;
        run.cause = std::move(line);
      } else {
        wrong("left the enable register at " + std::to_string(m_line.Enable()) + ", which held " +
              std::to_string(held[0]) + " before this driver's questions");
      }
    }
    run.excepted = p.foreign;
    if (why.empty()) return Outcome::Found;
    run.why = why;
    return Outcome::Broke;
  }

  // The wire bytes the session's searches took, every search of it.
  std::vector<bool> Reached(const Program& p) const {
    std::vector<bool> reached(m_line.Wire().size());
    for (const uint32_t k : p.received) reached[k] = true;
    return reached;
  }
  // A message that is the session's own, `origin`: its last writer's run
  // is the session's (a piece of another's may have run into its front).
  static bool Own(const Message& m, const Program& p, Origin origin) {
    return m.tailOrigin == origin && m.tailMark == p.mark;
  }
  // The last message the instrument took that is the session's current
  // question; messages.size() where it took none.
  std::size_t PlaceQuestion(const Program& p) const {
    const auto& messages = m_line.Messages();
    std::size_t q = messages.size();
    for (std::size_t k = 0; k < messages.size(); ++k)
      if (Own(messages[k], p, Origin::Search) && messages[k].text == p.search.Question()) q = k;
    return q;
  }
  // A question of this driver's, anyone's, whole or a piece, as the
  // instrument took it (a piece of the session's own may have run into a
  // piece of another's).
  static bool DriverQuestion(const Message& m, const Program& p) {
    return m.origin != Origin::Unasked && (Own(m, p, Origin::Search) || IsSearchQuestionOrPiece(m.text));
  }
  // Whether the session knows what the register held before message `k`:
  // its own set-back, or a question whose answer reached its searches whole.
  bool Known(std::size_t k, const Program& p, const std::vector<bool>& reached) const {
    const Message& m = m_line.Messages()[k];
    if (Own(m, p, Origin::Restore)) return true;
    return (Own(m, p, Origin::Search) || IsSearchQuestion(m.text)) && AnswerReached(k, reached);
  }

  // What the register may be set back to: what it held before the first
  // of this driver's messages the instrument ran, as far as the session
  // can know it. From the session's question whose answer is its place,
  // back over every change to the register that this driver's messages
  // made (anyone's questions, whole or cut short by a program killed or a
  // port that discarded them, its set-backs and Initialize's messages): as
  // long as the session knows them (its own set-backs, and questions whose
  // answers reached any search of the session whole), the value before
  // each; the last is what the session must set back (`strict`). Past
  // that, what the register held is not known to the session: the values
  // before the messages further back are right too, up to a change another
  // program's message made (another program's writes show only where they
  // changed what the next of this driver's messages found). The values
  // allowed, `strict` first; none where the instrument took no such
  // question of the session's.
  std::vector<int> HeldBefore(const Program& p, const std::vector<bool>& reached, Result& run) const {
    const auto& messages = m_line.Messages();
    const std::size_t q = PlaceQuestion(p);
    if (q == messages.size()) return {};
    std::vector<int> held{messages[q].enableBefore};
    bool strict = true;
    uint8_t next = messages[q].enableBefore;  // what the message after it found
    for (std::size_t k = q; k-- > 0;) {
      const Message& m = messages[k];
      if (m.origin == Origin::Unasked || (!DriverQuestion(m, p) && !IsSetBackOrPiece(m.text))) continue;
      if (m.enableAfter != next) break;
      next = m.enableBefore;
      // One that wrote, even what the register held (a question a killed
      // program cut short after "*ESE b" where b was what it read), is a
      // write the session cannot see past unless it knows it.
      if (!Writes(m.text)) continue;
      strict = strict && Known(k, p, reached);
      if (strict) {
        run.linked = run.linked || held[0] != m.enableBefore;
        held[0] = m.enableBefore;
      } else {
        held.push_back(m.enableBefore);
      }
    }
    return held;
  }

  // Where the register was set back to `value`, what an earlier question
  // of this driver's read whose answer reached the session, across a write
  // no answer showed: the questions whose answers reached the session from
  // it on to the place's read, each, what the one before it wrote (so no
  // session could tell), and between them a change to the register that
  // none of them shows (another program's write, a question whose answer
  // the instrument dropped or cleared, cut short, or that another session
  // took or that came while no session had the port open, another
  // session's set-back). That write, described; empty where there is none.
  std::string HiddenWrite(const Program& p, const std::vector<bool>& reached, int value) const {
    const auto& messages = m_line.Messages();
    const std::size_t q = PlaceQuestion(p);
    for (std::size_t l = 0; l < q; ++l) {
      if (messages[l].enableBefore != value || !DriverQuestion(messages[l], p) || !Known(l, p, reached)) continue;
      uint8_t wrote = messages[l].enableAfter;
      std::size_t hidden = q;
      bool linedUp = true;
      for (std::size_t k = l + 1; k <= q && linedUp; ++k) {
        const Message& m = messages[k];
        if (DriverQuestion(m, p) && Known(k, p, reached)) {
          linedUp = m.enableBefore == wrote;
          wrote = m.enableAfter;
        } else if (Own(m, p, Origin::Restore)) {
          wrote = m.enableAfter;  // the session knows what it wrote
        } else if (m.enableBefore != m.enableAfter && hidden == q) {
          hidden = k;
        }
      }
      if (!linedUp || hidden == q) continue;
      const Message& m = messages[hidden];
      return "'" + Shown(m.text) + "' (" + WhoseMessage(hidden, p) + "), which wrote " + std::to_string(m.enableAfter) +
             " over " + std::to_string(m.enableBefore) + " between the question that read " + std::to_string(value) +
             " and the next whose answer reached the session";
    }
    return {};
  }
  // Who sent message `k`, and what became of its answer.
  std::string WhoseMessage(std::size_t k, const Program& p) const {
    const Message& m = m_line.Messages()[k];
    if (!DriverQuestion(m, p)) return IsSetBackOrPiece(m.text) ? "another session's set-back" : "another program's";
    for (const SentReply& reply : m_line.Replies()) {
      if (reply.message != k || reply.echo) continue;
      if (!reply.Whole()) return "a question whose answer the instrument cut short";
      const uint32_t by = reply.from < m_takenBy.size() ? m_takenBy[reply.from] : 0;
      if (by == kEarlierProgram) return "a question whose answer an earlier program took";
      if (by != 0 && by != p.mark) return "a question whose answer another session took";
      return "a question whose answer came while no session had the port open";
    }
    return "a question whose answer the instrument dropped or cleared";
  }
  // Where the register was set back to `value` over lines before the place
  // that hold a line the scenario drew with an answer's shape ("u;u;c;d",
  // stored data read back or a line sent unasked, not a question of this
  // driver's), whole or a piece of it, or a piece of a reply cut short with
  // another run into it ("0;0;151;" and "5"), and read, as they reached the
  // session, "…;u;c;d": such a line linked the register back where u is
  // `value` and the check value of c and d is what a later question whose
  // answer reached the session read (the chain passes over lines of other
  // shapes), or the u of another such line after it; or it ended the chain where `value` is what that question read. The
  // line; empty where there is none.
  std::string ForgedAnswer(const Program& p, const std::vector<bool>& reached, int value, bool& fromPieces) const {
    const auto& messages = m_line.Messages();
    const auto& wire = m_line.Wire();
    const auto forged = [&](const WireByte& byte) {
      const Message& m = messages[byte.message];
      if (byte.echo) return false;
      if (m.origin == Origin::Unasked) return ForgedShape(m.text) == Forged::Answer;
      return m.text == "SYST:TEXT?" && ForgedShape(m_s.setup.echo) == Forged::Answer;
    };
    const auto number = [](const std::string& field) {
      return !field.empty() && field.size() <= 3 &&
                     std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })
                 ? std::atoi(field.c_str())
                 : -1;
    };
    struct Candidate {
      std::string text;
      int u;
      int check;  // -1: c or d is no register value
      int read;   // what the next question whose answer reached the session read (-1: none)
      std::vector<int> reads;  // ... and every later one (the chain passes over lines of other shapes)
      int cutForm;  // what it reads as the answer "x;x" or "x;x;a" of a question the port cut short (-1: none)
      bool drawn;   // it holds a line drawn with an answer's shape (else pieces of replies)
    };
    // "…y;x" or "…y;x;a", y ending with x: the x.
    const auto cutForm = [&](const std::vector<std::string>& fields, int value) {
      for (std::size_t from : {std::size_t{1}, std::size_t{2}}) {
        if (fields.size() < from + 1) continue;
        const std::string& x = fields[fields.size() - from];
        const std::string& y = fields[fields.size() - from - 1];
        if (number(x) == value && y.size() >= x.size() && y.compare(y.size() - x.size(), x.size(), x) == 0)
          return value;
      }
      return -1;
    };
    std::vector<Candidate> candidates;
    std::string line;
    bool holds = false;   // a byte of a line drawn with an answer's shape
    bool pieced = false;  // ... or a reply cut short, and another reply run into it
    uint32_t first = UINT32_MAX;
    for (const uint32_t k : p.received) {
      if (line.empty()) first = wire[k].reply;
      pieced = pieced || (wire[k].reply != first && !m_line.Replies()[first].Whole());
      holds = holds || forged(wire[k]);
      if (wire[k].byte != '\n') {
        line += wire[k].byte;
        continue;
      }
      std::string text = std::move(line);
      line.clear();
      const bool candidate = holds || pieced, drawn = holds;
      holds = pieced = false;
      if (!candidate) continue;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      const std::vector<std::string> fields = visatest::ProgramUnits(text);
      if (fields.size() < 3) continue;
      const std::size_t n = fields.size();
      const int c = number(fields[n - 2]), d = number(fields[n - 1]);
      const bool values = c >= 0 && c <= 255 && d >= 0 && d <= 255;
      // (An instrument may send a line unasked while it forms the answer to
      // a question taken before.)
      std::vector<int> reads;
      for (const SentReply& later : m_line.Replies()) {
        if (later.from > k && !later.echo && DriverQuestion(messages[later.message], p) &&
            ReadsTwice(messages[later.message].text) && AnswerReached(later.message, reached))
          reads.push_back(messages[later.message].enableBefore);
      }
      candidates.push_back({text, number(fields[n - 3]),
                            values ? CPlaceSearch::CheckValue(static_cast<uint8_t>(c), static_cast<uint8_t>(d)) : -1,
                            reads.empty() ? -1 : reads.front(), std::move(reads),
                            m_discardedQuestion ? cutForm(fields, value) : -1, drawn});
    }
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      const Candidate& f = candidates[j];
      bool links = f.u == value && f.check >= 0 && std::find(f.reads.begin(), f.reads.end(), f.check) != f.reads.end();
      for (std::size_t later = j + 1; later < candidates.size() && !links; ++later)
        links = f.u == value && f.check >= 0 && f.check == candidates[later].u;
      const std::string line = "the line '" + f.text + "' (" +
                               (f.drawn ? "stored data or a line sent unasked" : "a reply cut short and another run into it") +
                               ")";
      fromPieces = !f.drawn;
      if (links) return line + ", whose check value the next line read";
      if (f.cutForm == value) return line + ", which reads as the answer of a question of the session's that the port cut short";
      if (f.read == value) return line + ", which ended the chain where the next question read " + std::to_string(f.read);
      fromPieces = false;
    }
    return {};
  }

  bool AnswerReached(std::size_t message, const std::vector<bool>& reached) const {
    for (const SentReply& reply : m_line.Replies()) {
      if (reply.message != message || reply.echo) continue;
      if (!reply.Whole()) return false;
      for (std::size_t k = reply.from; k < reply.from + reply.size; ++k)
        if (!reached[k]) return false;
      return true;
    }
    return false;
  }

  // The line Initialize took for the identification ends with one whole
  // reply of the instrument's to the session's message with "*IDN?", byte
  // for byte; whatever came before it on that line is a piece of a reply
  // cut short that ran into its front.
  bool WholeReplyToIdentify(const Program& p) const {
    const auto& wire = m_line.Wire();
    const SentReply& reply = m_line.Replies()[wire[p.lineEnd - 1].reply];
    const Message& message = m_line.Messages()[reply.message];
    if (message.origin != Origin::Restore || message.mark != p.mark || reply.echo || !reply.Whole() ||
        reply.from < p.place || reply.from + reply.size != p.lineEnd)
      return false;
    for (std::size_t k = p.place; k < reply.from; ++k)
      if (m_line.Replies()[wire[k].reply].Whole()) return false;
    return true;
  }

  // Whether a question the session asked was left by an earlier program too.
  bool SameQuestionLeft() const {
    return std::any_of(m_line.Messages().begin(), m_line.Messages().end(), [&](const Message& m) {
      return m.origin == Origin::Leftover &&
             std::find(m_questions.begin(), m_questions.end(), m.text) != m_questions.end();
    });
  }

  // The line the place rests on, with what each piece of it answers.
  std::string PlaceLine(const Program& p) const {
    const uint64_t number = p.search.PlaceLine();
    const std::vector<uint32_t> bytes = LineOf(m_line.Wire(), p.received, number);
    if (bytes.empty()) return "no line";
    return "line " + std::to_string(number) + " " + Pieces(bytes.front(), bytes.back() + 1);
  }
  // The bytes on the wire from `from` to `end`, and each reply they hold a
  // piece of, in order, marked as its rest (its start came before) or as
  // cut short (a message ended it).
  std::string Pieces(std::size_t from, std::size_t end) const {
    static const char* const kOrigins[] = {"leftover", "search", "restore", "follow-up", "unasked"};
    const auto& wire = m_line.Wire();
    const auto& messages = m_line.Messages();
    std::string line;
    std::string pieces;
    for (std::size_t k = from; k < end; ++k) {
      const WireByte& byte = wire[k];
      line += byte.byte;
      if (k > from && wire[k - 1].reply == byte.reply) continue;
      const Message& message = messages[byte.message];
      const SentReply& reply = m_line.Replies()[byte.reply];
      pieces += std::string(pieces.empty() ? "" : " + ") + (k == reply.from ? "" : "the rest of ") +
                (byte.echo ? "echo of " : "") + kOrigins[static_cast<int>(message.origin)] + " '" +
                Shown(message.text) + "'" + (reply.Whole() ? "" : " cut short");
    }
    return "'" + Shown(line) + "' (" + pieces + ")";
  }

  const Scenario& m_s;
  SimulatedLine m_line;
  bool m_trace;
  std::unique_ptr<Program> m_session;    // the session (a new one at each Initialize)
  uint32_t m_sessions = kSessionSearch;  // ... the last one's search seed
  std::vector<std::string> m_questions;  // ... every question its searches asked
  Program* m_active = nullptr;           // the program the host's port feeds
  bool m_inCall = false;                 // ... and a call reads the port for it now
  std::size_t m_delivered = 0;           // bytes on the wire the port has handed on
  std::size_t m_unread = 0;              // ... from which they wait unread
  Nanos m_finishedAt = 0;
  bool m_foreignPlace = false;      // Result::foreign
  std::vector<Left> m_left;         // the sessions new ones replaced
  bool m_discardedQuestion = false;  // a Clear discarded output the port had not sent
  std::vector<uint32_t> m_takenBy;  // who took each byte on the wire from the port (kNobody...)
  std::vector<SimulatedLine::Delivery> m_deliveries;
  std::vector<uint8_t> m_bytes;
  std::vector<std::string> m_steps;
};

Result RunScenario(const Scenario& s, bool trace) {
  Simulation simulation(s, trace);
  Result run = simulation.Go();
  if (trace) run.steps = simulation.Steps();
  return run;
}

std::string Describe(const Scenario& s) {
  const InstrumentSetup& i = s.setup;
  const std::string port = i.adapter.type == Adapter::Type::Usb
                               ? "USB every " + std::to_string(i.adapter.period / 1000) + " us (jitter " +
                                     std::to_string(i.adapter.jitter / 1000) + " us)"
                           : i.adapter.type == Adapter::Type::Pty ? std::string("a pseudo-terminal")
                                                                  : "FIFO of " + std::to_string(i.adapter.trigger);
  const std::string kind = std::string(KindName(i.kind)) +
                           (i.second != Kind::InOrder ? std::string(" + ") + KindName(i.second) : std::string()) +
                           (i.strict ? " + strict" : "") + (i.crlf ? " + CR LF" : "") +
                           (i.identification != InstrumentSetup{}.identification
                                ? ", identification '" + i.identification + "'"
                                : "") +
                           ", enable register " + std::to_string(i.enable) +
                           (i.talk.empty() ? ""
                                           : ", says '" + i.talk + "' unasked every " +
                                                 std::to_string(i.talkEvery / 1000) + " us (+" +
                                                 std::to_string(i.talkJitter / 1000) + ") until " +
                                                 std::to_string(i.talkUntil / kMs) + " ms");
  const std::string pace = std::string(i.steady ? "steady " : "up to ") + std::to_string(i.processing / 1000) +
                           " us a message" + (i.steady ? " +-" + std::to_string(i.jitterPercent) + "%" : "") +
                           (i.identityPercent != 100 ? ", *IDN? " + std::to_string(i.identityPercent) + "%" : "") +
                           (i.pause > 0 ? ", pauses " + std::to_string(i.pauses) + "x up to " +
                                              std::to_string(i.pause / 1000) + " us in " +
                                              std::to_string(i.pausePercent) + "% of replies"
                                        : "");
  const std::string earlier =
      std::string(s.earlier == Earlier::Initialize ? " after an earlier Initialize killed"
                  : s.earlier == Earlier::Clear    ? " after an earlier Clear killed"
                                                   : "") +
      (i.holdMessage ? "; the port holds its output " + std::to_string(i.holdFor / kMs) + " ms from byte " +
                           std::to_string(i.holdAfter) + " of the session's message " + std::to_string(i.holdMessage)
                     : std::string()) +
      (s.againAtOnce ? "; after a failure, the next call at once" : "") +
      (s.closeAfterFailure ? "; a failed Clear's program closes, and a new one initializes" : "") +
      (s.clearAfterFound ? "; a Clear with nothing owed after the place" : "");
  char text[2048];
  std::snprintf(text, sizeof text,
                "seed %llu: %s, %s, %lld ns a character, %s, port %s; left '%s'; the session %s at %lld ms with a "
                "timeout of %lld ms%s%s; its first question '%s'",
                static_cast<unsigned long long>(s.seed), kind.c_str(), i.pipelined ? "pipelined" : "serial",
                static_cast<long long>(i.characterTime), pace.c_str(), port.c_str(),
                Shown(std::string_view(s.leftovers).substr(0, s.written)).c_str(), s.clear ? "clears" : "initializes",
                static_cast<long long>(s.startAt / kMs), static_cast<long long>(s.timeout / kMs),
                s.earlyClear ? " (after a short Clear)" : "", earlier.c_str(), s.firstQuestion.c_str());
  return text;
}

// The corners of the model's range, each drawn (TheModelDrawsTheCornersOfItsRange);
// those with a row's name get a row of their own in the tables.
struct Corner {
  const char* what;
  const char* row;  // nullptr: a row of another table holds it
  bool (*drawn)(const Scenario&);
};
bool Baud(const Scenario& s, uint32_t baud) { return s.setup.characterTime == CharacterTime(baud, 10); }
bool Pty(const Scenario& s) { return s.setup.adapter.type == Adapter::Type::Pty; }
bool PausesInEveryReply(const Scenario& s, Nanos longerThan) {
  return s.setup.pausePercent == 100 && s.setup.pause > longerThan;
}
bool OnTop(const Scenario& s) {
  return s.setup.second != Kind::InOrder || (s.setup.crlf && s.setup.kind != Kind::CrLf) ||
         (s.setup.strict && s.setup.kind != Kind::Strict);
}
// The host's port holds the output of a Clear longer than the Clear waits for it.
bool HeldPastAClear(const Scenario& s) {
  return s.clear && s.setup.holdMessage != 0 && s.setup.holdFor > std::min(s.timeout, s.earlyClear ? s.earlyClear : s.timeout);
}
const Corner kCorners[] = {
    {"2400 baud", "2400 baud", [](const Scenario& s) { return Baud(s, 2400); }},
    {"4800 baud", "4800 baud", [](const Scenario& s) { return Baud(s, 4800); }},
    {"38400 baud", "38400 baud", [](const Scenario& s) { return Baud(s, 38400); }},
    {"57600 baud", "57600 baud", [](const Scenario& s) { return Baud(s, 57600); }},
    {"a pseudo-terminal's instrument faster than 115200 baud", "pty, faster than 115200 baud",
     [](const Scenario& s) { return Pty(s) && s.setup.characterTime < CharacterTime(115200, 10); }},
    {"a pseudo-terminal's instrument at 115200 baud or faster, within 5 ms a message, with pauses of more than 50 "
     "ms inside every reply",
     "pty, fast, pauses over 50 ms", [](const Scenario& s) {
       return Pty(s) && s.setup.characterTime <= CharacterTime(115200, 10) && s.setup.processing <= 5 * kMs &&
              PausesInEveryReply(s, 50 * kMs);
     }},
    {"a pseudo-terminal's instrument at 57600 baud or faster with pauses of more than 90 ms inside every reply",
     nullptr,
     [](const Scenario& s) {
       return Pty(s) && s.setup.characterTime <= CharacterTime(57600, 10) && PausesInEveryReply(s, 90 * kMs);
     }},
    {"USB batches more than 45 ms apart", nullptr,
     [](const Scenario& s) { return PortOf(s) == Port::UsbLong && s.setup.adapter.period > 45 * kMs; }},
    {"a pause of more than 90 ms inside every reply", nullptr,
     [](const Scenario& s) { return PausesInEveryReply(s, 90 * kMs); }},
    {"two or more pauses in a reply", "two or more pauses in a reply",
     [](const Scenario& s) { return s.setup.pause > 0 && s.setup.pauses >= 2; }},
    {"three pauses of up to more than 90 ms inside every reply", nullptr,
     [](const Scenario& s) { return PausesInEveryReply(s, 90 * kMs) && s.setup.pauses == kMostPauses; }},
    {"\"*IDN?\" nearly twice as slow at nearly 200 ms a message", nullptr,
     [](const Scenario& s) { return s.setup.processing >= 190 * kMs && s.setup.identityPercent >= 190; }},
    {"a new time for every message, up to 200 ms", nullptr,
     [](const Scenario& s) { return s.pace == Pace::VariedSlow && s.setup.processing == 200 * kMs; }},
    {"a new time for every message, 0 to 200 ms", nullptr, [](const Scenario& s) { return s.pace == Pace::VariedWide; }},
    {"an instrument that echoes every command", nullptr,
     [](const Scenario& s) { return s.setup.Has(Kind::EchoesCommands); }},
    {"two kinds at once", "two kinds at once", OnTop},
    {"an identification that is a number", "identification a number", NumberIdentification},
    {"an instrument that keeps talking unasked", "talks unasked", [](const Scenario& s) { return !s.setup.talk.empty(); }},
    {"stored data shaped like an answer, read back", "stored data shaped like an answer",
     [](const Scenario& s) {
       return ForgedShape(s.setup.echo) == Forged::Answer && LeftWhole(s, "SYST:TEXT?");
     }},
    {"stored data shaped like an answer whose first field does not end with the second, read back", nullptr,
     [](const Scenario& s) {
       return ForgedShape(s.setup.echo) == Forged::NotTwice && LeftWhole(s, "SYST:TEXT?");
     }},
    {"a line sent unasked shaped like an answer", "unasked, shaped like an answer",
     [](const Scenario& s) { return ForgedShape(s.setup.talk) == Forged::Answer; }},
    {"a line sent unasked shaped like the answer to Initialize's message after the place",
     "unasked, shaped like the identification's answer",
     [](const Scenario& s) { return ForgedShape(s.setup.talk) == Forged::Identification; }},
    {"an enable register that held neither 0 nor 32", "enable register not 0 nor 32",
     [](const Scenario& s) { return s.setup.enable != 0 && s.setup.enable != 32; }},
    {"an earlier Initialize's message after its place left", "left \"*ESE?;*ESE <n>;*IDN?\"",
     [](const Scenario& s) { return LeftWhole(s, "*ESE?;*ESE 0;*IDN?") || LeftWhole(s, "*ESE?;*ESE 32;*IDN?"); }},
    {"an earlier Clear's message after its place left", "left \"*ESE <n>\"",
     [](const Scenario& s) { return LeftWhole(s, "*ESE 0") || LeftWhole(s, "*ESE 37"); }},
    {"nothing left", nullptr, [](const Scenario& s) { return WhatWasLeft(s) == Left::Nothing; }},
    {"a search's question left with the session's own values", nullptr,
     [](const Scenario& s) { return WhatWasLeft(s) == Left::SameQuestion; }},
    {"a search's question left with other values", nullptr,
     [](const Scenario& s) { return WhatWasLeft(s) == Left::OtherQuestion; }},
    {"an earlier Initialize killed", nullptr, [](const Scenario& s) { return WhatWasLeft(s) == Left::EarlierInitialize; }},
    {"an earlier Clear killed", nullptr, [](const Scenario& s) { return WhatWasLeft(s) == Left::EarlierClear; }},
    {"the host's port holds the session's output back", "port holds the output",
     [](const Scenario& s) { return s.setup.holdMessage != 0; }},
    {"the host's port holds a Clear's output longer than the Clear waits", "... longer than a Clear waits",
     HeldPastAClear},
    {"a Clear with nothing owed while the port may hold the set-back", nullptr,
     [](const Scenario& s) { return s.clearAfterFound; }},
    {"after a failed call, the next at once", "the next call at once",
     [](const Scenario& s) { return s.againAtOnce; }},
    {"a failed Clear, then Close and a new session's Initialize", "Close after a failed Clear",
     [](const Scenario& s) { return s.closeAfterFailure; }},
};

struct Tally {
  // exception: what went wrong where a place rested on another's line that
  // ends with the session's values (the one exception); broke: everything
  // else that did. excepted: the scenarios whose place so rested, and of
  // those, how many ended found right, failed clearly, and left the
  // register wrong.
  // misled, forged: the scenarios whose register (or identification) no
  // session could know, by cause (Result).
  uint64_t scenarios = 0, found = 0, failed = 0, broke = 0, exception = 0, stuck = 0, overran = 0, target = 0,
           targetFound = 0, excepted = 0, exceptedFound = 0, exceptedFailed = 0, exceptedRegister = 0, misled = 0,
           forged = 0, forgedUndrawn = 0, pieced = 0, exceptionAlone = 0;
  void Add(const Result& run) {
    ++scenarios;
    misled += run.misled;
    forged += run.forged;
    pieced += run.pieced;
    excepted += run.foreign;
    exceptedFound += run.foreign && run.first == Outcome::Found;
    exceptedFailed += run.foreign && run.first == Outcome::FailedClearly;
    exceptedRegister += run.foreign && run.registerWrong;
    found += run.first == Outcome::Found;
    failed += run.first == Outcome::FailedClearly;
    broke += run.Fails() && run.Broke();
    exception += run.Broke() && run.excepted;
    stuck += run.stuck;
    overran += run.overran;
    target += run.target;
    targetFound += run.target && run.first == Outcome::Found;
  }
  void Add(const Tally& t) {
    scenarios += t.scenarios;
    found += t.found;
    failed += t.failed;
    broke += t.broke;
    exception += t.exception;
    stuck += t.stuck;
    overran += t.overran;
    target += t.target;
    targetFound += t.targetFound;
    excepted += t.excepted;
    exceptedFound += t.exceptedFound;
    exceptedFailed += t.exceptedFailed;
    exceptedRegister += t.exceptedRegister;
    misled += t.misled;
    forged += t.forged;
    pieced += t.pieced;
    forgedUndrawn += t.forgedUndrawn;
    exceptionAlone += t.exceptionAlone;
  }
};

// The tables: by kind of instrument, by pace, by what was left, by port,
// and the corners with a row of their own.
struct Tables {
  std::array<Tally, std::size(kKinds)> kinds{};
  std::array<Tally, std::size(kPaces)> paces{};
  std::array<Tally, std::size(kLefts)> lefts{};
  std::array<Tally, std::size(kPorts)> ports{};
  std::array<Tally, std::size(kCorners)> corners{};
  // What happened in them, beyond what was drawn.
  Tally discarded, linked;
  void Add(const Scenario& s, const Result& run) {
    // A line of an answer's shape that misled the session is one the
    // scenario drew as such (stored data read back, a line sent unasked).
    const bool drawn = ForgedShape(s.setup.talk) != Forged::None ||
                       (ForgedShape(s.setup.echo) != Forged::None && LeftWhole(s, "SYST:TEXT?"));
    Tally& pace = paces[static_cast<std::size_t>(s.pace)];
    pace.forgedUndrawn += run.forged && !drawn;
    pace.exceptionAlone += run.Broke() && run.excepted && !drawn;
    if (run.discarded) discarded.Add(run);
    if (run.linked) linked.Add(run);
    for (const Kind kind : kKinds)
      if (kind == s.setup.kind || (kind != Kind::InOrder && s.setup.Has(kind))) kinds[static_cast<std::size_t>(kind)].Add(run);
    paces[static_cast<std::size_t>(s.pace)].Add(run);
    lefts[static_cast<std::size_t>(WhatWasLeft(s))].Add(run);
    ports[static_cast<std::size_t>(PortOf(s))].Add(run);
    for (std::size_t k = 0; k < corners.size(); ++k)
      if (kCorners[k].row && kCorners[k].drawn(s)) corners[k].Add(run);
  }
  void Add(const Tables& t) {
    for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k].Add(t.kinds[k]);
    for (std::size_t k = 0; k < paces.size(); ++k) paces[k].Add(t.paces[k]);
    for (std::size_t k = 0; k < lefts.size(); ++k) lefts[k].Add(t.lefts[k]);
    for (std::size_t k = 0; k < ports.size(); ++k) ports[k].Add(t.ports[k]);
    for (std::size_t k = 0; k < corners.size(); ++k) corners[k].Add(t.corners[k]);
    discarded.Add(t.discarded);
    linked.Add(t.linked);
  }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// A scenario of note, and what it did.
struct Noted {
  uint64_t seed;
  Result run;
};

// Runs the scenarios of seeds `first` to `first + count - 1` on `threads`
// threads, each over chunks of seeds of its own with tables of its own; the
// scenarios listed and the failures come back in the order of their seeds,
// the first `list` and kShown of them, whatever the number of threads.
Tables RunScenarios(uint64_t first, uint64_t count, unsigned threads, std::size_t list, std::vector<Noted>& listed,
                    std::vector<Noted>& failed) {
  const uint64_t chunks = (count + kChunk - 1) / kChunk;
  std::vector<std::vector<Noted>> chunkListed(chunks), chunkFailed(chunks);
  std::vector<Tables> tables(threads);
  std::atomic<uint64_t> next{0};
  auto work = [&](Tables& mine) {
    for (uint64_t chunk; (chunk = next.fetch_add(1)) < chunks;) {
      const uint64_t end = first + std::min(count, (chunk + 1) * kChunk);
      for (uint64_t seed = first + chunk * kChunk; seed < end; ++seed) {
        const Scenario s = Draw(seed);
        const Result run = RunScenario(s, false);
        mine.Add(s, run);
        if (run.Listed() && chunkListed[chunk].size() < list) chunkListed[chunk].push_back({seed, run});
        if (run.Fails() && chunkFailed[chunk].size() < kShown) chunkFailed[chunk].push_back({seed, run});
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, std::ref(tables[t]));
  work(tables[0]);
  for (std::thread& thread : pool) thread.join();
  Tables all;
  for (const Tables& t : tables) all.Add(t);
  for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
    for (Noted& n : chunkListed[chunk])
      if (listed.size() < list) listed.push_back(std::move(n));
    for (Noted& n : chunkFailed[chunk])
      if (failed.size() < kShown) failed.push_back(std::move(n));
  }
  return all;
}

void PrintRow(const char* name, const Tally& t) {
  std::printf("%-38s %9llu %9llu %8llu %6llu %6llu %6llu %6llu %8llu/%-8llu\n", name,
              static_cast<unsigned long long>(t.scenarios), static_cast<unsigned long long>(t.found),
              static_cast<unsigned long long>(t.failed), static_cast<unsigned long long>(t.broke),
              static_cast<unsigned long long>(t.exception), static_cast<unsigned long long>(t.stuck),
              static_cast<unsigned long long>(t.overran), static_cast<unsigned long long>(t.targetFound),
              static_cast<unsigned long long>(t.target));
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// A scenario as code, for a table of scenarios that must hold: the fields
// of Scenario that Draw sets, in order (Written).
std::string AsCode(const Scenario& s) {
  const InstrumentSetup& i = s.setup;
  char text[2048];
  std::snprintf(text, sizeof text,
                "{%llu, Pace(%d), Kind(%d), \"%s\", \"%s\", \"%s\", %u, %lld, %lld, %lld, %lld, %s, %u, %u, %u, %lld, %s, "
                "{Adapter::Type(%d), %u, %lld, %lld, %lld}, %s, \"%s\", %zu, %lld, %lld, %lld, Earlier(%d), %lld, %lld, "
                "%u, %s, %s, \"%s\", %lld, %lld, %lld, Kind(%d), %u, %u, %lld, %s, %s, %s}",
                static_cast<unsigned long long>(s.seed), static_cast<int>(s.pace), static_cast<int>(i.kind),
                i.identification.c_str(), i.echo.c_str(), i.status.c_str(), static_cast<unsigned>(i.enable),
                static_cast<long long>(i.characterTime), static_cast<long long>(i.outLatency),
                static_cast<long long>(i.processing), static_cast<long long>(i.leastProcessing), Bool(i.steady),
                i.jitterPercent, i.identityPercent, i.pausePercent, static_cast<long long>(i.pause), Bool(i.pipelined),
                static_cast<int>(i.adapter.type), i.adapter.trigger, static_cast<long long>(i.adapter.period),
                static_cast<long long>(i.adapter.phase), static_cast<long long>(i.adapter.jitter), Bool(s.clear),
                Shown(s.leftovers).c_str(), s.written, static_cast<long long>(s.startAt),
                static_cast<long long>(s.timeout), static_cast<long long>(s.earlyClear), static_cast<int>(s.earlier),
                static_cast<long long>(s.earlierFrom), static_cast<long long>(s.exchange), i.pauses, Bool(i.crlf),
                Bool(i.strict), i.talk.c_str(), static_cast<long long>(i.talkEvery),
                static_cast<long long>(i.talkJitter), static_cast<long long>(i.talkUntil), static_cast<int>(i.second),
                i.holdMessage, i.holdAfter, static_cast<long long>(i.holdFor), Bool(s.againAtOnce),
                Bool(s.closeAfterFailure), Bool(s.clearAfterFound));
  return text;
}

std::string Flags(const Result& run) {
  std::string flags = run.first == Outcome::Found ? "found" : run.Broke() ? "wrong" : "failed clearly";
  if (run.Broke() && run.excepted) flags += " (the one exception)";
  if (run.Broke() && run.forgedIdentification) flags += " (a line sent unasked with the session's check value)";
  if (run.misled) flags += ", the register misled by a write no answer showed: " + run.cause;
  if ((run.forged || run.pieced) && !run.forgedIdentification)
    flags += ", the register misled by a line of an answer's shape: " + run.cause;
  if (run.stuck) flags += ", stuck";
  if (run.overran) flags += ", overran";
  if (run.target && run.first != Outcome::Found) flags += ", target missed";
  return flags;
}

// What a run says of itself: why it went wrong (if it did), what it kept,
// and the line its place rests on.
std::string Said(const Result& run) {
  std::string said = run.why.empty() ? "" : run.why + "; ";
  said += "kept '" + run.kept + "'; the place rests on " + (run.placeLine.empty() ? "no line" : run.placeLine);
  return said;
}

TEST(SerialPlaceModel, EveryInstrumentAtEveryPaceAfterEveryKindOfLeftover) {
  if (const char* one = std::getenv("ORTOLM_PLACE_MODEL_CODE"); one && *one) {
    std::printf("%s\n", AsCode(Draw(std::strtoull(one, nullptr, 10))).c_str());
    return;
  }
  if (const char* one = std::getenv("ORTOLM_PLACE_MODEL_SEED"); one && *one) {
    const Scenario s = Draw(std::strtoull(one, nullptr, 10));
    const Result run = RunScenario(s, true);
    std::printf("%s\n", Describe(s).c_str());
    for (const std::string& step : run.steps) std::printf("  %s\n", step.c_str());
    std::printf("%s: %s\n", Flags(run).c_str(), Said(run).c_str());
    return;
  }
  const uint64_t count = EnvNumber("ORTOLM_PLACE_MODEL_SCENARIOS", kDefaultScenarios);
  const uint64_t first = EnvNumber("ORTOLM_PLACE_MODEL_FIRST", 1);
  const auto threads = static_cast<unsigned>(
      std::max<uint64_t>(1, EnvNumber("ORTOLM_PLACE_MODEL_THREADS", kDefaultThreads)));
  std::vector<Noted> listed, failed;
  const Tables t = RunScenarios(first, count, threads, EnvNumber("ORTOLM_PLACE_MODEL_LIST", 0), listed, failed);
  for (const Noted& n : listed)
    std::printf("%s: %s; %s\n", Flags(n.run).c_str(), Describe(Draw(n.seed)).c_str(), Said(n.run).c_str());
  for (const Noted& n : failed) {
    const Scenario s = Draw(n.seed);
    const Result traced = RunScenario(s, true);
    std::string steps;
    for (const std::string& step : traced.steps) steps += "  " + step + "\n";
    ADD_FAILURE() << Describe(s) << "\n" << Flags(n.run) << ": " << Said(n.run) << "\n" << steps;
  }
  // found, failed, wrong: what the first call did (Initialize, or Clear);
  // except.: what went wrong where a question of an earlier search was left
  // with the session's own values (the one exception, not counted in
  // wrong); stuck: the call after a failure, once the instrument was quiet,
  // did not find the place; overran: a call ended after its deadline;
  // Initialize found: of the first Initializes whose place was there to find.
  std::printf("%-38s %9s %9s %8s %6s %6s %6s %6s %17s\n", "", "scenarios", "found", "failed", "wrong", "except",
              "stuck", "overrn", "Initialize found");
  for (const Kind kind : kKinds) PrintRow(KindName(kind), t.kinds[static_cast<std::size_t>(kind)]);
  for (const Pace pace : kPaces) PrintRow(PaceName(pace), t.paces[static_cast<std::size_t>(pace)]);
  for (const Left left : kLefts) PrintRow(LeftName(left), t.lefts[static_cast<std::size_t>(left)]);
  for (const Port port : kPorts) PrintRow(PortName(port), t.ports[static_cast<std::size_t>(port)]);
  for (std::size_t k = 0; k < std::size(kCorners); ++k)
    if (kCorners[k].row) PrintRow(kCorners[k].row, t.corners[k]);
  PrintRow("a Clear discarded output", t.discarded);
  PrintRow("set back over earlier answers", t.linked);
  Tally all;
  for (const Tally& p : t.paces) all.Add(p);
  std::printf("The one exception, a place that rested on another's line ending with the session's values: %llu "
              "scenarios, %llu found right, %llu failed clearly, %llu wrong (%llu where no line of an answer's shape "
              "was drawn), %llu of them with the register wrong\n",
              static_cast<unsigned long long>(all.excepted), static_cast<unsigned long long>(all.exceptedFound),
              static_cast<unsigned long long>(all.exceptedFailed), static_cast<unsigned long long>(all.exception),
              static_cast<unsigned long long>(all.exceptionAlone), static_cast<unsigned long long>(all.exceptedRegister));
  std::printf("What no session can know: the register set back to what an earlier question of this driver's read, "
              "misled by a write that no answer showed: %llu scenarios; misled by a line of an answer's shape that "
              "answers no question of this driver's (stored data, a line sent unasked): %llu scenarios; by a reply "
              "cut short and another run into it: %llu scenarios\n",
              static_cast<unsigned long long>(all.misled), static_cast<unsigned long long>(all.forged),
              static_cast<unsigned long long>(all.pieced));
  // What no session can know is excused only by its cause, and rarely: a
  // write no answer showed (its value come back to what the next question
  // read) at most once in 100,000 scenarios, a line of an answer's shape
  // only where one was drawn.
  EXPECT_LE(all.misled, all.scenarios / 100'000 + 1);
  EXPECT_EQ(all.forgedUndrawn, 0u);
  for (const Pace pace : kPaces) {
    const Tally& p = t.paces[static_cast<std::size_t>(pace)];
    EXPECT_EQ(p.broke, 0u) << PaceName(pace);
    EXPECT_EQ(p.stuck, 0u) << PaceName(pace);
    EXPECT_EQ(p.overran, 0u) << PaceName(pace);
    EXPECT_GE(p.targetFound * 1000, p.target * kTargetFoundPerMille)
        << PaceName(pace) << ": the first Initialize found the place in " << p.targetFound << " of " << p.target
        << " scenarios";
  }
}

// The corners of the model's range are drawn: a change to Draw that loses
// one fails here.
TEST(SerialPlaceModel, TheModelDrawsTheCornersOfItsRange) {
  std::array<uint64_t, std::size(kCorners)> drawn{};
  for (uint64_t seed = 1; seed <= kDefaultScenarios; ++seed) {
    const Scenario s = Draw(seed);
    for (std::size_t k = 0; k < std::size(kCorners); ++k) drawn[k] += kCorners[k].drawn(s);
  }
  for (std::size_t k = 0; k < std::size(kCorners); ++k)
    EXPECT_GT(drawn[k], 10u) << kCorners[k].what << " is drawn in " << drawn[k] << " of the first " << kDefaultScenarios
                             << " scenarios";
}

// Every two kinds of instrument are drawn at once.
TEST(SerialPlaceModel, TheModelDrawsEveryTwoKindsAtOnce) {
  std::array<std::array<uint64_t, std::size(kKinds)>, std::size(kKinds)> drawn{};
  for (uint64_t seed = 1; seed <= kDefaultScenarios; ++seed) {
    const InstrumentSetup& i = Draw(seed).setup;
    if (i.second != Kind::InOrder) ++drawn[static_cast<std::size_t>(i.kind)][static_cast<std::size_t>(i.second)];
  }
  for (const Kind a : kKinds) {
    for (const Kind b : kKinds) {
      if (a == b || a == Kind::InOrder || b == Kind::InOrder) continue;
      const uint64_t both = drawn[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] +
                            drawn[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)];
      EXPECT_GT(both, 100u) << KindName(a) << " with " << KindName(b);
    }
  }
}

// The model's instrument holds its enable register as IEEE 488.2 has it:
// the units of a message run in order as it is taken, each query answered
// within the one reply.
struct RegisterRow {
  const char* what;
  uint8_t held;         // at first
  bool strict;
  const char* message;  // one program message
  const char* reply;    // without its terminator
  uint8_t holds;        // after it
};
const RegisterRow kRegisterRows[] = {
    {"read twice, written, read, written, read", 5, false, "*ESE?;*ESE?;*ESE 12;*ESE?;*ESE 200;*ESE?", "5;5;12;200",
     200},
    {"a '+' and leading zeros", 5, false, "*ESE +012;*ESE?", "12", 12},
    {"a value above 255 changes nothing", 5, false, "*ESE 256;*ESE?", "5", 5},
    {"nor does a negative one", 5, false, "*ESE -1;*ESE?", "5", 5},
    {"nor a value that is no number", 5, false, "*ESE 1.5;*ESE?", "5", 5},
    {"set back, then the identification", 200, false, "*ESE?;*ESE 32;*IDN?", "200;ORVANE,TQV-A1,EMU00001,1.00", 32},
    {"\"*CLS\" leaves an enable register as it is", 48, false, "*CLS;*ESE?", "48", 48},
    {"a strict instrument runs nothing after \"*IDN?\"", 7, true, "*IDN?;*ESE 9;*ESE?", "ORVANE,TQV-A1,EMU00001,1.00",
     7},
};

TEST(SerialPlaceModel, TheInstrumentHoldsWhatEseWrites) {
  for (const RegisterRow& row : kRegisterRows) {
    InstrumentSetup setup;
    setup.enable = row.held;
    setup.strict = row.strict;
    SimulatedLine line(setup);
    line.Write(std::string(row.message) + "\n", Origin::Search);
    while (!line.Idle()) line.Advance(line.NextEvent(), nullptr);
    std::string reply;
    for (const WireByte& byte : line.Wire()) reply += byte.byte;
    EXPECT_EQ(reply, std::string(row.reply) + "\n") << row.what;
    EXPECT_EQ(line.Enable(), row.holds) << row.what;
    ASSERT_EQ(line.Messages().size(), 1u) << row.what;
    EXPECT_EQ(line.Messages()[0].enableBefore, row.held) << row.what;
  }
}

// Scenarios that once went wrong, each written out (ORTOLM_PLACE_MODEL_CODE=<seed>)
// from the Draw of its day, so that they run in every build in
// microseconds where the drawn ones might miss them: each ends found or
// fails clearly, and no call is left stuck or overruns.
struct Regression {
  const char* what;
  Written scenario;
};
const Regression kRegressions[] = {
    {"given-up \"*IDN?\", \"*IDN?\" and \"*ESE?\" answered 141 ms apart behind USB batches, with a timeout of 500 ms",
     {22305, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "64", 0, 1041666, 0, 140924629, 0, true, 5, 100, 0, 0, true, {Adapter::Type(1), 0, 8072408, 7110061, 663628}, false, "\n*IDN?\n*IDN?\n*ESE?\n", 19, 105110838, 500000000, 0, Earlier(0), 0, 187160641}},
    {"a Clear after a stored identification sent back and three status bytes, on an instrument that clears its output",
     {86096, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", 0, 1041666, 0, 169222363, 0, true, 6, 100, 0, 0, true, {Adapter::Type(1), 0, 1164761, 356688, 148417}, true, "SYST:TEXT?\n*STB?\n*STB?\n*STB?\n", 29, 162157318, 2000000000, 0, Earlier(0), 0, 208035517}},
    {"compound replies that hold the identification, cut by the question, behind USB batches 9 ms apart at 19200 baud",
     {730569, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "64", 0, 520833, 0, 73062642, 0, true, 5, 100, 0, 0, false, {Adapter::Type(1), 0, 8901819, 6319545, 0}, false, ":FOO?\n*STB?\n:FOO?;*IDN?\n:VOLT?;*IDN?\n", 37, 194106665, 2000000000, 0, Earlier(0), 0, 100714449}},
    {"an identification of another shape, pauses inside some replies, after given-up \"*IDN?\" and \"*ESE?\"",
     {3669, Pace(2), Kind(0), "ODD PSU 7", "64", "64", 0, 1041666, 981520, 171565701, 0, true, 0, 100, 30, 45891425, true, {Adapter::Type(0), 8, 0, 0, 0}, false, "*OPC?\n\n*IDN?\n*IDN?\n*ESE?\n", 25, 341020003, 2000000000, 0, Earlier(0), 0, 249688626}},
    {"a measurement of 2.5 s and given-up \"*IDN?\" and \"*ESE?\", on an instrument that clears its output",
     {84430, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", 0, 1041666, 0, 100000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 9103507, 2334650, 1173322}, false, "*OPC?\nMEAS:SLOW? 2500\n:VOLT?\n*IDN?\n*ESE?\n*IDN?\n*ESE?\n\n*IDN?\n", 60, 2468568568, 2000000000, 0, Earlier(0), 0, 147776805}},
    {"pauses inside every reply at 115200 baud behind USB batches 10 ms apart, after a list, a block and a measurement",
     {2720, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "0", 0, 86805, 568734, 97582543, 0, true, 5, 100, 100, 27395635, true, {Adapter::Type(1), 0, 10433483, 10334438, 0}, false, ":LIST?\n*CLS\n:DATA?\nMEAS:SLOW? 30,0.5\n*IDN?\n*IDN?\n*STB?\n", 55, 483668354, 2000000000, 0, Earlier(0), 0, 139105375}},
    {"\"*IDN?\" half as slow again as other messages, up to 200 ms, behind USB batches 15 ms apart",
     {15792, Pace(3), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "64", "64", 0, 1041666, 824648, 200000000, 10000000, false, 0, 152, 0, 0, true, {Adapter::Type(1), 0, 14694390, 5458285, 0}, false, "\n*IDN?\n*IDN?\n*ESE?\n:LIST?\n*IDN?\n", 32, 86261102, 2000000000, 0, Earlier(0), 0, 357019014}},
    {"replies ending with CR LF and another model's identification sent back, behind a FIFO of 4",
     {4584066, Pace(3), Kind(6), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "0", 32, 1041666, 585971, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(0), 4, 0, 0, 0}, false, "*STB?\n\n*IDN?\n*IDN?\n*ESE?\n", 25, 31024877, 2000000000, 0, Earlier(0), 0, 246419275}},
    {"2400 baud and 197 ms a message with a timeout of 500 ms, after a measurement and compound replies",
     {474763, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "64", 0, 4166666, 798341, 197070467, 0, true, 4, 100, 0, 0, false, {Adapter::Type(1), 0, 1962926, 1740306, 0}, false, "MEAS:SLOW? 400\n:FOO?;*IDN?\n\n*IDN?\n*IDN?\n*ESE?\n", 46, 1091571864, 500000000, 0, Earlier(0), 0, 349831710}},
    {"a short Clear, then another, after measurements of 0.8 and 2.5 s, on an instrument that ends a reply being sent",
     {3923058, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "16", 0, 1041666, 249484, 167768185, 0, true, 6, 100, 0, 0, true, {Adapter::Type(0), 14, 0, 0, 0}, true, "MEAS:SLOW? 800\n:VOLT 2\n*IDN?;*IDN?\nMEAS:SLOW? 2500\nSYST:TEXT?\nMEAS:SLOW? 30\n", 76, 4033438583, 2000000000, 277000000, Earlier(0), 0, 224267633}},
    {"queries the instrument does not know among given-up \"*IDN?\", at 4800 baud behind USB batches 13 ms apart",
     {402869, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "0", 32, 2083333, 373037, 167039569, 0, true, 6, 100, 0, 0, false, {Adapter::Type(1), 0, 12628255, 1788831, 0}, false, "*IDN?\n\n*IDN?\n:FOO?\n:FOO?;*IDN?\n*IDN?\n*ESE?\nMEAS:SLOW? 400\n", 58, 147953115, 2000000000, 0, Earlier(0), 0, 255040849}},
    {"compound replies ending in the identification, cut by the question, at 19 ms a message and a slow \"*IDN?\"",
     {3009113546, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "64", "64", 32, 1041666, 436855, 18956533, 0, true, 2, 173, 0, 0, false, {Adapter::Type(0), 4, 0, 0, 0}, false, "*IDN?\n*OPC?\n:LIST?\nMEAS:SLOW? 400\n:VOLT?;*IDN?\n", 47, 159615841, 2000000000, 0, Earlier(0), 0, 79064961}},
    {"a Clear with a timeout of 500 ms on an instrument that ends its replies with CR LF, whose identification has another shape and is also its stored text",
     {9105278052, Pace(1), Kind(6), "ODD PSU 7", "ODD PSU 7", "16", 0, 1041666, 0, 11371522, 0, true, 5, 126, 0, 0, false, {Adapter::Type(1), 0, 2978625, 2958023, 0}, true, "*ESE?\nSYST:TEXT?\nMEAS:SLOW? 60\n:LIST?\n", 38, 10173631, 500000000, 0, Earlier(0), 0, 36056730}},
    {"a Clear after compound replies that hold the identification, behind a FIFO of 1, pauses inside some replies",
     {3001767738, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "0", 0, 1041666, 983787, 108970713, 0, true, 9, 100, 30, 30242678, false, {Adapter::Type(0), 1, 0, 0, 0}, true, "\n*IDN?\nSYST:TEXT?\nMEAS:SLOW? 400,0.5\n*IDN?;*IDN?\n:VOLT?;*IDN?\n", 50, 56634837, 2000000000, 0, Earlier(0), 0, 182905484}},
    {"a short Clear, then another, after compound replies that hold the identification, on an instrument that clears its output",
     {9100295793, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "64", 0, 1041666, 816163, 140045600, 0, true, 9, 100, 0, 0, false, {Adapter::Type(0), 14, 0, 0, 0}, true, ":VOLT?;*IDN?\n\n*IDN?\n:VOLT?\n:VOLT?;*IDN?\n*IDN?;:CURR?\n", 46, 264961841, 2000000000, 274000000, Earlier(0), 0, 197111727}},
    {"a short Clear, then another, at 115200 baud with a timeout of 500 ms, on an instrument that ends a reply being sent",
     {9101429526, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", 0, 86805, 187863, 39299417, 0, true, 5, 100, 0, 0, false, {Adapter::Type(0), 14, 0, 0, 0}, true, "\n*IDN?\n*IDN?;*CLS;*IDN?\n", 24, 34481629, 500000000, 240000000, Earlier(0), 0, 44174750}},
    {"an earlier Clear killed, on an instrument that clears its output, behind USB batches 5.5 ms apart",
     {9725453, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", 0, 1041666, 0, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 5514813, 1938377, 0}, false, ":LIST?\n:DATA?\nMEAS:SLOW? 30\n*IDN?\n:VOLT 2\n", 42, 975380749, 2000000000, 0, Earlier(2), 275174287, 243014789}},
    {"an earlier Clear killed, at 4800 baud behind a FIFO of 14, after its \"*IDN?\"",
     {9105026955, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "0", 32, 2083333, 403874, 200000000, 10000000, false, 0, 100, 0, 0, true, {Adapter::Type(0), 14, 0, 0, 0}, false, "*IDN?\n", 6, 47457214, 2000000000, 0, Earlier(2), 23924243, 312903856}},
    {"an earlier Initialize killed, after a measurement and a query no instrument answers, behind a FIFO of 8",
     {9106272127, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", 0, 1041666, 908017, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(0), 8, 0, 0, 0}, false, "MEAS:SLOW? 60\n:NEVER?\n:VOLT?\n:FOO?;*IDN?\n*OPC?\nMEAS:SLOW? 400,1\n", 64, 1187842881, 2000000000, 0, Earlier(1), 444243626, 250907985}},
    {"pauses of up to 66 ms inside every reply at 115200 baud, on an instrument that ends a reply being sent",
     {3009484153, Pace(0), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "16", 0, 86805, 837927, 4000000, 0, false, 0, 100, 100, 65603133, true, {Adapter::Type(0), 8, 0, 0, 0}, false, "SYST:TEXT?\n\n*IDN?\n*IDN?\n*ESE?\n", 29, 9461305, 2000000000, 0, Earlier(0), 0, 74607700}},
    {"an earlier Initialize killed, pauses of up to 64 ms inside every reply, on an instrument that ends a reply being sent",
     {1019910, Pace(4), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", 0, 2083333, 321451, 200000000, 0, false, 0, 100, 100, 64214838, false, {Adapter::Type(1), 0, 10935323, 6804077, 58054}, false, "*IDN?;*IDN?\n", 5, 340882705, 2000000000, 0, Earlier(1), 249822524, 350529654, 1, false, false, "", 0, 0, 0}},
    {"the rest of a compound reply that holds the identification, behind USB batches 15 ms apart with jitter",
     {3001402087, Pace(2), Kind(0), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "64", 0, 1041666, 742121, 135855207, 0, true, 2, 100, 30, 27274696, true, {Adapter::Type(1), 0, 14820181, 13785150, 2062445}, false, ":FOO?;*IDN?\n*IDN?\n*STB?\n", 24, 164087844, 2000000000, 0, Earlier(0), 0, 218254626, 1, false, false, "", 0, 0, 0}},
    {"pauses of up to 53 ms inside every reply at 57600 baud and a slow \"*IDN?\", after given-up \"*IDN?\"",
     {3009216607, Pace(3), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", 0, 173611, 0, 200000000, 10000000, false, 0, 150, 100, 53000000, false, {Adapter::Type(1), 0, 8236555, 7400022, 1165520}, false, "\n*IDN?\n*IDN?;*CLS;*IDN?\n:VOLT?\n\n*IDN?\n*IDN?\n*ESE?\n", 50, 524495947, 2000000000, 0, Earlier(0), 0, 368652071, 1, false, false, "", 0, 0, 0}},
    {"a strict instrument on a pseudo-terminal that keeps saying \"ALARM\" unasked",
     {1904, Pace(0), Kind(1), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", 0, 1041666, 0, 1000000, 0, false, 0, 100, 0, 0, false, {Adapter::Type(2), 0, 0, 0, 0}, false, ":FOO?\n", 6, 38877336, 2000000000, 0, Earlier(0), 0, 38499976, 1, false, false, "ALARM", 38117433, 34359421, 4085631036}},
    {"an instrument that talks unasked behind USB batches 50 ms apart, after an earlier Initialize killed",
     {3001025378, Pace(1), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", 0, 260416, 518329, 2441237, 0, true, 10, 100, 0, 0, true, {Adapter::Type(1), 0, 49605029, 19838023, 6983098}, false, "SYST:TEXT?\n*IDN?\n:VOLT 2\n:MEAS:VOLT?\n*IDN?\n*STB?\nMEAS:SLOW? 60\n", 63, 1001649545, 2000000000, 0, Earlier(1), 136865784, 68922669, 1, false, false, "ALARM", 23483157, 9135464, 5017895283}},
    {"strict, dropping a reply being formed and talking unasked, behind USB batches 34 ms apart",
     {3006784362, Pace(3), Kind(3), "ORVANE,TQV-A1,EMU00001,1.00", "64", "64", 32, 520833, 0, 200000000, 10000000, false, 0, 152, 0, 0, true, {Adapter::Type(1), 0, 33883850, 1294684, 5438873}, false, "*IDN?;:CURR?\n:NEVER?\nMEAS:SLOW? 2500,12.25\n", 43, 572905066, 2000000000, 0, Earlier(0), 0, 362072711, 1, false, true, "ALARM", 30653997, 22791879, 4597855677}},
    {"a short Clear, then another, with pauses of up to 88 ms inside every reply behind USB batches 1.7 ms apart",
     {7006373645, Pace(0), Kind(3), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "16", 0, 1041666, 856684, 3000000, 0, false, 0, 100, 100, 87814292, false, {Adapter::Type(1), 0, 1657757, 450452, 0}, true, ":FOO?;*IDN?\n*IDN?;:CURR?\n*IDN?\n*ESE?\n", 37, 29271823, 2000000000, 268000000, Earlier(0), 0, 130828709, 1, false, false, "", 0, 0, 0}},
    // A question cut a reply in one of the instrument's own pauses, and the piece ran into the identification ("OORVANE,...").
    {"CR LF on an instrument that clears its output, 145 ms a message, three pauses inside every reply, a pseudo-terminal",
     {2400360012, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "0", 0, 1041666, 471310, 145521202, 0, true, 2, 158, 100, 12887263, false, {Adapter::Type(2), 0, 0, 0, 0}, false, ":LIST?\n\n*IDN?\n:VOLT?\n:LIST?\n\n*IDN?\n", 35, 950629053, 2000000000, 0, Earlier(0), 0, 306556574, 3, true, false, "", 0, 0, 0}},
    // A cut piece of a reply ran into the identification ("OORVANE,...").
    {"USB batches 39 ms apart, an instrument that ends a reply being sent",
     {6600020766, Pace(3), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "64", "16", 0, 1041666, 0, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 38893375, 19564062, 2879459}, false, ":FOO?\n*CLS\nMEAS:SLOW? 30,1\n*IDN?;*IDN?\n*IDN?\n*ESE?\n", 51, 600959375, 2000000000, 0, Earlier(0), 0, 279272810, 1, false, false, "", 0, 0, 0}},
    // A cleared reply's first bytes ran into the identification ("ORVAORVANE,...").
    {"USB batches 49 ms apart at 2400 baud, strict and clearing its output",
     {9702708717, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "64", "16", 0, 4166666, 0, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 48982958, 2042881, 12039277}, false, "*IDN?\n*ESE?\n*IDN?;*IDN?\n", 24, 16880459, 2000000000, 0, Earlier(0), 0, 411022211, 1, false, true, "", 0, 0, 0}},
    // A register's answer "00" was a cut "0" run into another "0".
    {"pauses inside every reply at 57600 baud, strict and CR LF on an instrument that ends a reply being sent",
     {4102210328, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", 0, 173611, 0, 163129448, 0, true, 7, 100, 100, 43782362, false, {Adapter::Type(1), 0, 6655773, 6617253, 850883}, false, "MEAS:SLOW? 2500\n\n*IDN?\n*IDN?\n*ESE?\n*ESE?\n*STB?\n", 47, 2863725200, 2000000000, 0, Earlier(0), 0, 264450824, 2, true, true, "", 0, 0, 0}},
    // A register's answer "01" was a cut "0" run into the answer "1" to "*OPC?".
    {"strict, ending a reply being sent, pauses inside every reply, at 19200 baud behind a FIFO of 4",
     {8303276762, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "64", "16", 0, 520833, 317961, 183706439, 0, true, 0, 100, 100, 48926609, true, {Adapter::Type(0), 4, 0, 0, 0}, false, "*IDN?;*CLS;*IDN?\n\n*IDN?\n*IDN?\n*ESE?\n*OPC?\n:VOLT?\n:VOLT?;*IDN?\n", 62, 181202039, 2000000000, 0, Earlier(0), 0, 255867661, 1, false, true, "", 0, 0, 0}},
    // The rest of a compound reply begun before the port opened, then an earlier program's answers, were taken for the session's.
    {"an instrument that answers no unknown query, 147 ms a message, on a pseudo-terminal at 4800 baud, a timeout of 500 ms",
     {6601581450, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "0", 0, 2083333, 179258, 146696632, 0, true, 9, 100, 0, 0, true, {Adapter::Type(2), 0, 0, 0, 0}, false, "*CLS\nMEAS:SLOW? 60,0.5\n*IDN?;*IDN?\n*IDN?\n*STB?\n", 47, 574180900, 500000000, 0, Earlier(0), 0, 221875878, 1, false, false, "", 0, 0, 0}},
    // A query right after Initialize read "1", an earlier measurement's answer.
    {"CR LF, up to 200 ms a message at 38400 baud, a timeout of 500 ms, behind a FIFO of 8, enable register 32",
     {4400413131, Pace(3), Kind(6), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "16", 32, 260416, 790387, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(0), 8, 0, 0, 0}, false, "MEAS:SLOW? 400,12.25\n:FOO?\n\n*IDN?\n*IDN?\n*ESE?\nMEAS:SLOW? 800,1\n:FOO?\n", 69, 555935212, 500000000, 0, Earlier(0), 0, 213290355, 1, false, false, "", 0, 0, 0}},
    // A query right after Initialize read "0.731", an earlier measurement's answer.
    {"strict, up to 200 ms a message, behind USB batches 13 ms apart",
     {4400888505, Pace(3), Kind(1), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", 0, 1041666, 393806, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 12595646, 8064983, 0}, false, "\n*IDN?\n*IDN?\n*ESE?\nMEAS:SLOW? 150\n", 34, 41548641, 2000000000, 0, Earlier(0), 0, 250489428, 1, false, false, "", 0, 0, 0}},
    // Its Clear set the register back to 9: "0;0;29;9", an earlier search's
    // answer that came before the session asked, read as its cut question's.
    {"another search's answer and a program's *ESE 5 before a question the port cut short, behind a FIFO of 14 at 2400 baud",
     {41001258373, Pace(1), Kind(0), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "0", 0, 4166666, 0, 1378139, 0, true, 5, 187, 0, 0, true, {Adapter::Type(0), 14, 0, 0, 0}, true, "MEAS:SLOW? 2500\n\n*ESE?;*ESE?;*ESE 29;*ESE?;*ESE 9;*ESE?;*ESE 226\n*ESE 5;*ESE?\n", 78, 3132375476, 2000000000, 156000000, Earlier(0), 0, 666652913, 1, false, false, "", 0, 0, 0, Kind(0), 2, 47, 2958008933, true, false, false}},
    // Its Clear set the register back to 197: another search's "0;0;197;197"
    // read as "x;x" of its own question, of which three reads had left (the
    // instrument dropped that answer).
    {"another search's answer ending like \"x;x\" after a question that read three times, whose answer was dropped",
     {457000099730, Pace(1), Kind(1), "ORVANE,TQV-A1,EMU00001,1.00", "81;80;68;95", "64", 0, 86805, 752200, 10675657, 0, true, 2, 100, 0, 0, true, {Adapter::Type(1), 0, 8122837, 1034132, 0}, true, "\n*ESE?;*ESE?;*ESE 197;*ESE?;*ESE 197;*ESE?;*ESE 68\n", 51, 17211296, 500000000, 0, Earlier(0), 0, 50205429, 1, false, false, "", 0, 0, 0, Kind(3), 2, 26, 4480228651, true, false, false}},
    // Its Clear set the register back to 7: "32;32;187;7", a killed program's
    // answer, read as "x;x" of its own question, of which the port had let
    // only "*" leave.
    {"a killed program's answer ending like \"x;x\" after a question the port let only its first byte leave, at 9600 baud",
     {301006404525, Pace(1), Kind(1), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "0", 32, 1041666, 0, 6611421, 0, true, 9, 100, 100, 62021755, true, {Adapter::Type(0), 14, 0, 0, 0}, true, ":LIST?\n\n*ESE?;*ESE?;*ESE 187;*ESE?;*ESE 7;*ESE?;*ESE 227\n*STB?\n", 54, 149174261, 2000000000, 165000000, Earlier(0), 0, 428124810, 2, false, false, "", 0, 0, 0, Kind(5), 1, 19, 2372265900, false, false, true}},
};

TEST(SerialPlaceModel, ScenariosThatOnceWentWrongEndFoundOrFailClearly) {
  for (const Regression& row : kRegressions) {
    const Scenario s = row.scenario.Make();
    const Result run = RunScenario(s, true);
    if (!run.Broke() && !run.stuck && !run.overran) continue;
    std::string steps;
    for (const std::string& step : run.steps) steps += "  " + step + "\n";
    ADD_FAILURE() << row.what << ": " << Describe(s) << "\n" << Flags(run) << ": " << Said(run) << "\n" << steps;
  }
}

// A fresh Initialize: nothing left, the default timeout of 2000 ms.
Scenario FreshInitialize(const Adapter& port, uint32_t baud, Nanos processing) {
  Scenario s;
  s.seed = 1;
  s.firstQuestion = FirstQuestion(SearchSeed(s.seed, kSessionSearch));
  s.setup.characterTime = CharacterTime(baud, 10);
  s.setup.processing = processing;
  s.setup.steady = true;
  s.setup.jitterPercent = 5;
  s.setup.adapter = port;
  s.timeout = 2000 * kMs;
  s.exchange = Exchange(s.setup);
  return s;
}

// Initialize on a quiet line finds its place at the first try on
// instruments of up to 200 ms a message, behind any port, and the table
// says how long it takes, its identification included.
TEST(SerialPlaceModel, AFreshStartFindsItsPlaceAtEveryPace) {
  static constexpr Nanos kPacesMs[] = {0, 2, 8, 20, 50, 100, 200};
  const struct {
    const char* name;
    Adapter port;
  } ports[] = {
      {"FIFO of 1", {Adapter::Type::Fifo, 1, 0, 0, 0}},
      {"FIFO of 14", {Adapter::Type::Fifo, 14, 0, 0, 0}},
      {"USB 16 ms", {Adapter::Type::Usb, 0, 16 * kMs, 5 * kMs, 2 * kMs}},
      {"USB 50 ms", {Adapter::Type::Usb, 0, 50 * kMs, 5 * kMs, 10 * kMs}},
      {"pseudo-terminal", {Adapter::Type::Pty, 0, 0, 0, 0}},
  };
  std::printf("%-18s", "Initialize, ms");
  for (const Nanos pace : kPacesMs) std::printf(" %6lld ms", static_cast<long long>(pace));
  std::printf("   (a message, steady; 9600 baud)\n");
  for (const auto& port : ports) {
    std::printf("%-18s", port.name);
    for (const Nanos pace : kPacesMs) {
      const Scenario s = FreshInitialize(port.port, 9600, pace * kMs);
      Simulation simulation(s, false);
      const Result run = simulation.Go();
      EXPECT_EQ(run.first, Outcome::Found) << port.name << ", " << pace << " ms a message: " << Said(run);
      EXPECT_FALSE(run.overran) << port.name << ", " << pace << " ms a message: " << run.why;
      std::printf(" %9.1f", static_cast<double>(simulation.Took()) / kMs);
    }
    std::printf("\n");
  }
}

// The slowest corners of the range, each found by a fresh Initialize at
// the first try with the default timeout: a pseudo-terminal's instrument
// faster than a slow port, pausing inside every reply, and one whose
// "*IDN?" takes twice its 200 ms a message.
struct SlowCorner {
  const char* what;
  Adapter port;
  uint32_t baud;
  Nanos processing;
  uint32_t identityPercent;
  Nanos pause;  // each of three inside every reply
};
const SlowCorner kSlowCorners[] = {
    {"a pseudo-terminal, 115200 baud, at once, pauses of 51 ms", {Adapter::Type::Pty, 0, 0, 0, 0}, 115200, 0, 100,
     51 * kMs},
    {"a pseudo-terminal, 57600 baud, at once, pauses of 100 ms", {Adapter::Type::Pty, 0, 0, 0, 0}, 57600, 0, 100,
     100 * kMs},
    {"a pseudo-terminal, 921600 baud, 2 ms, pauses of 100 ms", {Adapter::Type::Pty, 0, 0, 0, 0}, 921600, 2 * kMs, 100,
     100 * kMs},
    {"200 ms a message, \"*IDN?\" 400 ms, FIFO of 14", {Adapter::Type::Fifo, 14, 0, 0, 0}, 9600, 200 * kMs, 200, 0},
    {"200 ms a message, \"*IDN?\" 400 ms, USB 50 ms", {Adapter::Type::Usb, 0, 50 * kMs, 5 * kMs, 10 * kMs}, 9600,
     200 * kMs, 200, 0},
};

TEST(SerialPlaceModel, TheSlowestCornersAreFoundAtTheFirstTry) {
  for (const SlowCorner& row : kSlowCorners) {
    Scenario s = FreshInitialize(row.port, row.baud, row.processing);
    s.setup.identityPercent = row.identityPercent;
    if (row.pause > 0) {
      s.setup.pausePercent = 100;
      s.setup.pauses = kMostPauses;
      s.setup.pause = s.setup.leastPause = row.pause;
    }
    Simulation simulation(s, false);
    const Result run = simulation.Go();
    EXPECT_EQ(run.first, Outcome::Found) << row.what << ": " << Said(run);
    EXPECT_FALSE(run.overran) << row.what << ": " << run.why;
    std::printf("%-58s found in %7.1f ms\n", row.what, static_cast<double>(simulation.Took()) / kMs);
  }
}

}  // namespace
}  // namespace placemodel
