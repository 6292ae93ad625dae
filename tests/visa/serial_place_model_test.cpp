// The search that finds a session's place on a serial line (PlaceSearch.h),
// run on a simulated line in virtual time (SimulatedLine.h) against every
// kind of instrument (one that echoes every command among them, which no
// search can use: it must fail clearly; one that is also strict or ends its
// replies with CR LF; one whose identification is a number, which no search
// can tell from a reading; one that keeps sending a line unasked for a while)
// at every pace real instruments keep and slower (steady, from a few
// milliseconds a message to 200; or a new time for every message, up to 200
// ms; "*IDN?" up to twice as slow; one pause or a few inside some replies or
// every one, of up to 100 ms each), at 2400 to 115200 baud, behind every kind
// of port (a UART's FIFO at any trigger level; a USB adapter's batches up to
// 16 ms apart, and beyond what the search counts on, up to 50 ms, where it
// must find the place or fail clearly; a pseudo-terminal), after
// what earlier programs left: nothing, given-up queries drawn from a
// grammar, written whole or killed at any byte, or this driver's own
// Initialize and Clear killed at any moment. The search is told what the
// port still holds to send as the port tells it (TIOCOUTQ: the kernel's
// queue, not the UART's 16-byte FIFO or the USB adapter's buffer below it).
//
// The simulator knows which message every byte answers, so the oracle is
// exact: after the place, the first reply read is the answer to the first
// question asked after it (and nothing else comes but lines the instrument
// sends unasked, which answer nothing); the identification kept
// is the one the instrument sends whole in answer to "*IDN?"; no call ends
// after twice its timeout, nor after one and a half times it unless a byte
// answering one of its own questions came during it (the search says when
// its time is up: the harness only checks); and once the instrument is
// quiet, the next Initialize or Clear finds its place wherever its timeout
// holds ten of the instrument's exchanges (behind a port the search counts
// on, and but for an instrument that echoes every command).
//
// A wrong success counts in a limit row only where every line the place
// rests on (PlaceLines) is, byte for byte, one whole reply the instrument
// sent (none cut short, none missing its start, none run into another), and
// the identification kept is the instrument's own (or a stored text sent
// back whole): the echo row where one of those lines is an echo of data a
// program gave the instrument (an answer to "SYST:TEXT?", or a command
// echoed back), the earlier answers row where, else, one is an earlier
// program's answer (the search's own exchange given up on: "*IDN?" twice,
// then a query answered by a whole number). Every other wrong success, a
// line spliced from two replies among them, fails the test. Each limit row's
// count holds to what its rate measured over a long run allows for a run of
// its size (kMeasured, Bound).
//
// The scenarios run on two threads (ORTOLM_PLACE_MODEL_THREADS=<n> sets how
// many: a long run takes every CPU), with the same output whatever their
// number. A failure prints its seed and the steps of its scenario;
// ORTOLM_PLACE_MODEL_SEED=<seed> replays one scenario with its steps,
// ORTOLM_PLACE_MODEL_CODE=<seed> writes it out as code (Written),
// ORTOLM_PLACE_MODEL_SCENARIOS=<n> sets how many run, from the seed
// ORTOLM_PLACE_MODEL_FIRST (1 when not set), and ORTOLM_PLACE_MODEL_LIST=<n>
// lists up to n scenarios that broke (or fell in a limit row), were left
// stuck, overran, or missed a place they should have found.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "SimulatedLine.h"
#include "platform/visa/Identification.h"
#include "platform/visa/MessageStructure.h"
#include "platform/visa/PlaceSearch.h"

namespace placemodel {
namespace {

using ortolm::visa::CPlaceSearch;
using Step = CPlaceSearch::Step;

constexpr uint64_t kDefaultScenarios = 100'000;
// Threads by default: the test runs beside others, some of which keep time.
constexpr uint64_t kDefaultThreads = 2;
// A first Initialize is expected to find its place when the leftovers ended
// this long before its timeout, and at least ten of the instrument's exchanges.
constexpr Nanos kTargetMargin = 300 * kMs;
constexpr uint32_t kTargetExchanges = 10;
// ... and is expected to find it in all but two in a thousand of them, at
// every pace.
constexpr uint64_t kTargetFoundPerMille = 998;
constexpr const char* kFollowUp = ":CURR?";
constexpr const char* kOtherModel = "ORVANE,TQV-B1,EMU00002,1.00";
constexpr const char* kOddIdentification = "ODD PSU 7";
// The longest batch period the search's quiet interval covers; a model
// port beyond it must find the place or fail clearly all the same.
constexpr Nanos kNamedBatch = 16 * kMs;
// How many scenarios a thread takes at a time.
constexpr uint64_t kChunk = 4096;
// How many failures are shown with their steps.
constexpr std::size_t kShown = 5;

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

// What a given-up program may have left: each a program message or a few.
const char* const kPieces[] = {
    "*IDN?\n",        ":VOLT?;*IDN?\n",
    "*IDN?;:CURR?\n", "*IDN?;*IDN?\n",
    ":FOO?;*IDN?\n",  "*IDN?;*CLS;*IDN?\n",
    "*STB?\n",        "*ESE?\n",
    "*OPC?\n",        ":VOLT?\n",
    ":CURR?\n",       ":MEAS:VOLT?\n",
    ":FOO?\n",        ":NEVER?\n",
    ":DATA?\n",       ":LIST?\n",
    "SYST:TEXT?\n",   ":VOLT 2\n",
    "*CLS\n",         "\n*IDN?\n",
    "*IDN?\n*ESE?\n", "\n*IDN?\n*IDN?\n*ESE?\n",
    "*IDN?\n*STB?\n",
};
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
  bool clear = false;       // a Clear of a session that knows the identification (else Initialize)
  std::string leftovers;    // written at time 0
  std::size_t written = 0;  // ... how much of it (a program killed at a byte)
  Nanos startAt = 0;        // when the session opens, or Clear begins
  Nanos timeout = 2000 * kMs;
  Nanos earlyClear = 0;  // a Clear with this short timeout first (0: none)
  // An earlier program's own search on the line, from `earlierFrom` until
  // it is killed at `startAt`.
  Earlier earlier = Earlier::None;
  Nanos earlierFrom = 0;
  // How long one exchange of the search's takes at most: "*IDN?" out, the
  // instrument's time, its answer back.
  Nanos exchange = 0;
};

// The kinds of instrument that end a reply when a message arrives: each may
// also be strict, or end its replies with CR LF.
bool Interrupts(Kind kind) { return kind == Kind::CutsSending || kind == Kind::DropsForming || kind == Kind::ClearsOutput; }

Scenario Draw(uint64_t seed) {
  Random r(seed);
  Scenario s;
  s.seed = seed;
  InstrumentSetup& i = s.setup;
  i.seed = seed;
  i.kind = r.Pick(kKinds);
  if (Interrupts(i.kind)) {
    i.crlf = r.Chance(20);
    i.strict = r.Chance(20);
  }
  static constexpr uint32_t kBauds[] = {2400, 4800, 9600, 9600, 9600, 19200, 38400, 57600, 115200};
  i.characterTime = CPlaceSearch::CharacterTime(r.Pick(kBauds), 10);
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
  const uint64_t port = r.Below(100);
  if (port < 45) {
    static constexpr uint32_t kTriggers[] = {1, 4, 8, 14};
    i.adapter = {Adapter::Type::Fifo, r.Pick(kTriggers), 0, 0, 0};
  } else if (port < 90) {
    // Mostly within the 16 ms the search counts on; now and then up to 50.
    const Nanos period = r.Chance(75) ? r.Between(kMs, kNamedBatch) : r.Between(kNamedBatch + 1, 50 * kMs);
    i.adapter = {Adapter::Type::Usb, 0, period, r.Between(0, period - 1), r.Chance(50) ? r.Between(0, period / 4) : 0};
  } else {
    i.adapter = {Adapter::Type::Pty, 0, 0, 0, 0};
  }
  // Now and then an instrument whose identification has another shape, or is a number.
  const uint64_t shape = r.Below(100);
  if (shape < 10) i.identification = kOddIdentification;
  if (shape >= 10 && shape < 12) i.identification = kNumberIdentification;
  const char* const echoes[] = {"hello", "hello", kOtherModel, i.identification.c_str(), "64"};
  i.echo = r.Pick(echoes);
  static const char* const kStatuses[] = {"0", "16", "64"};
  i.status = r.Pick(kStatuses);
  i.enable = r.Chance(80) ? "0" : "32";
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
    s.leftovers += r.Pick(kPieces);
  }
  const Nanos perMessage = i.processing * i.identityPercent / 100;
  busy += static_cast<Nanos>(s.leftovers.size() + 40 * pieces) * i.characterTime + static_cast<Nanos>(pieces) * perMessage;
  s.written = r.Chance(30) ? static_cast<std::size_t>(r.Below(s.leftovers.size() + 1)) : s.leftovers.size();
  s.startAt = static_cast<Nanos>(r.Below(static_cast<uint64_t>(busy) + 1));
  s.timeout = r.Chance(80) ? 2000 * kMs : 500 * kMs;
  if (!s.clear && !nothing && r.Chance(25)) {
    s.earlier = r.Chance(60) ? Earlier::Initialize : Earlier::Clear;
    s.earlierFrom = s.startAt;
    s.startAt += static_cast<Nanos>(r.Below(static_cast<uint64_t>(s.timeout)));
  }
  if (s.clear && r.Chance(30)) s.earlyClear = static_cast<Nanos>(50 + r.Below(250)) * kMs;
  // Now and then an instrument that keeps sending a line unasked, from the
  // start until after the first call's longest time.
  if (r.Chance(3)) {
    i.talk = r.Pick(kTalks);
    i.talkEvery = r.Between(2 * kMs, 40 * kMs);
    i.talkJitter = r.Between(0, i.talkEvery);
    i.talkUntil = s.startAt + 2 * (s.earlyClear + s.timeout) + r.Between(kMs, 100 * kMs);
  }
  // ... as the host sees it: the port may hold the answer back too.
  const auto answer = static_cast<Nanos>(i.identification.size() + 2);
  const Nanos held = i.adapter.type == Adapter::Type::Usb    ? i.adapter.period + i.adapter.jitter
                     : i.adapter.type == Adapter::Type::Pty ? 0
                                                            : static_cast<Nanos>(4 + i.adapter.trigger) * i.characterTime;
  s.exchange = (7 + answer) * i.characterTime + perMessage + i.pause * i.pauses + i.outLatency + held;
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
  const char* enable;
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

  Scenario Make() const {
    Scenario s;
    s.seed = seed;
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
    i.adapter = adapter;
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
// The kind of whole reply a wrong success took as one of its own answers.
enum class Limit : uint8_t {
  None,
  Echo,            // an echo of data a program gave the instrument
  EarlierAnswers,  // an earlier program's answers of the search's own exchange
};
const char* LimitName(Limit limit) {
  static constexpr const char* kLimitNames[] = {
    "none",
    "echo",
    "earlier answers",
  };
  return kLimitNames[static_cast<std::size_t>(limit)];
}

// One scenario, run: what its first call (Initialize, or the Clear with the
// full timeout) did, whether the call after a failure found the place, and
// the limit a wrong success falls under.
struct Result {
  Outcome first = Outcome::FailedClearly;
  bool stuck = false;    // the call after a failure, on a quiet instrument, did not find the place
  bool overran = false;  // a call went on too long past its timeout
  Limit limit = Limit::None;
  bool target = false;  // an Initialize whose place was there to find (see kTargetMargin)
  std::string why;      // what broke
  std::vector<std::string> steps;

  bool Broke() const { return first == Outcome::Broke; }
  // What fails the test whatever the rates.
  bool Fails() const { return (Broke() && limit == Limit::None) || stuck || overran; }
  // What ORTOLM_PLACE_MODEL_LIST lists.
  bool Listed() const { return Broke() || stuck || overran || (target && first != Outcome::Found); }
};

// What earlier programs left.
enum class Left : uint8_t { Nothing, Grammar, EarlierInitialize, EarlierClear };
constexpr Left kLefts[] = {Left::Nothing, Left::Grammar, Left::EarlierInitialize, Left::EarlierClear};
Left WhatWasLeft(const Scenario& s) {
  if (s.earlier == Earlier::Initialize) return Left::EarlierInitialize;
  if (s.earlier == Earlier::Clear) return Left::EarlierClear;
  return s.written == 0 ? Left::Nothing : Left::Grammar;
}
const char* LeftName(Left left) {
  static constexpr const char* kLeftNames[] = {
    "nothing left",
    "left from the grammar",
    "an earlier Initialize killed",
    "an earlier Clear killed",
  };
  return kLeftNames[static_cast<std::size_t>(left)];
}

// The host's port, and whether the search's quiet interval covers its hold.
enum class Port : uint8_t { Fifo, UsbNamed, UsbBeyond, Pty };
constexpr Port kPorts[] = {Port::Fifo, Port::UsbNamed, Port::UsbBeyond, Port::Pty};
Port PortOf(const Scenario& s) {
  const Adapter& a = s.setup.adapter;
  if (a.type == Adapter::Type::Fifo) return Port::Fifo;
  if (a.type == Adapter::Type::Pty) return Port::Pty;
  return a.period <= kNamedBatch ? Port::UsbNamed : Port::UsbBeyond;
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

// Whether a call is expected to find the place where its timeout holds the
// search (stuck, Initialize found): not behind a USB adapter whose batches
// are further apart than the search counts on (there a call may as well
// fail clearly), nor on an instrument that echoes every command (its every
// reply comes after an echo: a call must fail clearly), nor on one whose
// identification is a number (a number never answers "*IDN?").
bool NumberIdentification(const Scenario& s) { return s.setup.identification == kNumberIdentification; }
bool Findable(const Scenario& s) {
  return s.setup.kind != Kind::EchoesCommands && PortOf(s) != Port::UsbBeyond && !NumberIdentification(s);
}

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

// The limit a wrong success falls under, by what the instrument sent: every
// line the place rests on (`lines`, as wire indices) is one whole reply,
// byte for byte, and the identification kept is the instrument's own or a
// stored text one of them sent back whole. Then Echo where one of them is
// an echo of stored data (an answer to "SYST:TEXT?" or a command sent
// back), else EarlierAnswers where one answers an earlier program's
// message. None otherwise: the search took something no instrument sent
// as one reply, or its own answers alone.
Limit Classify(const SimulatedLine& line, const std::vector<std::vector<uint32_t>>& lines, std::string_view kept,
               std::string_view identification) {
  const auto& wire = line.Wire();
  const auto& replies = line.Replies();
  const auto& messages = line.Messages();
  bool echo = false;
  bool earlier = false;
  bool keptSent = kept == identification;
  for (const std::vector<uint32_t>& bytes : lines) {
    if (bytes.empty()) return Limit::None;
    const SentReply& reply = replies[wire[bytes.front()].reply];
    if (!reply.Whole() || bytes.size() != reply.size) return Limit::None;
    for (std::size_t k = 0; k < bytes.size(); ++k)
      if (bytes[k] != reply.from + k) return Limit::None;
    const Message& message = messages[reply.message];
    if (message.origin == Origin::Unasked) return Limit::None;
    const bool stored = reply.echo || message.text == "SYST:TEXT?";
    echo = echo || stored;
    earlier = earlier || message.origin == Origin::Leftover;
    std::string text;
    for (const uint32_t k : bytes) text += wire[k].byte;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    keptSent = keptSent || (stored && text == kept);
  }
  if (!keptSent) return Limit::None;
  return echo ? Limit::Echo : earlier ? Limit::EarlierAnswers : Limit::None;
}

class Simulation {
 public:
  Simulation(const Scenario& s, bool trace) : m_s(s), m_line(s.setup), m_trace(trace) {}

  Result Go() {
    Result run;
    const std::string_view written = std::string_view(m_s.leftovers).substr(0, m_s.written);
    m_line.Write(written, Origin::Leftover);
    if (m_s.earlier != Earlier::None) EarlierProgram();
    Pass(m_s.startAt);
    Nanos start = m_s.startAt;
    if (m_s.clear) {
      NewSession();
      m_need = Owed(*m_session, written);
      Begin(*m_session, m_s.setup.identification, m_need);
      if (m_s.earlyClear > 0) {
        // Another Clear follows the short one at once, whatever it did (it
        // may have found the place, past its own short timeout).
        Call(*m_session, start + m_s.earlyClear, run);
        start = m_line.Now();
        Note("another Clear");
        AskAgain();
      }
    } else {
      Open();
    }
    run.first = Call(*m_session, start + m_s.timeout, run);
    // The timeout holds ten of the instrument's exchanges; a Clear whose run
    // is long needs two for each line of the run and two more; an Initialize
    // on an identification of another shape, a round (two) more.
    const Nanos odd = !m_s.clear && !ortolm::visa::HasIdentificationShape(m_s.setup.identification) ? 2 : 0;
    const auto exchanges = std::max<Nanos>(kTargetExchanges, 2 * (static_cast<Nanos>(m_need) + 2)) + odd;
    // A Clear's search makes its run longer by every question a line sent
    // unasked kept from ending it: after such talk its timeout need not hold it.
    const bool talked = m_s.clear && !m_s.setup.talk.empty();
    const bool holds = Findable(m_s) && !talked && m_s.timeout >= exchanges * m_s.exchange;
    const Nanos room = std::max(kTargetMargin, static_cast<Nanos>(kTargetExchanges) * m_s.exchange);
    // (An instrument that talks unasked does so until after the first call.)
    run.target = !m_s.clear && holds && m_s.setup.talk.empty() && m_line.LeftoversEnd() + room <= start + m_s.timeout;
    if (run.first == Outcome::Found) run.first = Check(run);
    if (run.first != Outcome::FailedClearly || run.overran) return run;
    // Failed clearly: once the instrument is quiet, the next call finds the place.
    while (!m_line.Idle()) Pass(m_line.NextEvent());
    Pass(m_line.Now() + m_session->Quiet() + kMs);
    const Nanos again = m_line.Now();
    if (m_s.clear) {
      Note("Clear again on a quiet instrument");
      AskAgain();
    } else {
      Note("Initialize again on a quiet instrument");
      Open();
    }
    Outcome next = Call(*m_session, again + m_s.timeout, run);
    if (next == Outcome::Found) next = Check(run);
    if (next == Outcome::Broke) run.first = Outcome::Broke;
    run.stuck = next == Outcome::FailedClearly && holds;
    if (run.stuck) run.why = "the call on a quiet instrument did not find the place";
    return run;
  }

  std::vector<std::string> Steps() { return std::move(m_steps); }
  // When the session's first call found the place, from its start.
  Nanos FoundAt() const { return m_placeAt - m_s.startAt; }

 private:
  void Note(const std::string& text) {
    if (m_trace) m_steps.push_back(std::to_string(m_line.Now() / 1000) + " us: " + text);
  }

  // An earlier program's own Initialize or Clear, killed at startAt: its
  // questions are leftovers too.
  void EarlierProgram() {
    Pass(m_s.earlierFrom);
    CPlaceSearch earlier = MakeSearch();
    m_active = &earlier;
    m_unread = m_delivered;
    uint32_t need = 1;
    std::string identification;
    if (m_s.earlier == Earlier::Clear) {
      identification = m_s.setup.identification;
      need = Owed(earlier, std::string_view(m_s.leftovers).substr(0, m_s.written));
    }
    Begin(earlier, identification, need);
    Result ignored;
    if (Call(earlier, m_s.earlierFrom + m_s.timeout, ignored, m_s.startAt, Origin::Leftover) == Outcome::Found) {
      // ... and its first message after it, left unread.
      m_line.Write(std::string(kFollowUp) + "\n", Origin::Leftover);
    }
    Note("the earlier program is killed");
    m_active = nullptr;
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
    const auto& wire = m_line.Wire();
    m_delivered = d.from + d.count;
    if (m_trace) {
      std::string text;
      for (std::size_t k = 0; k < d.count; ++k) text += wire[d.from + k].byte;
      Note("received '" + Shown(text) + "'");
    }
    m_heard = m_heard || (m_inCall && d.count > 0);
    // Between two calls nothing reads the port: the next call takes what
    // waits at once.
    if (!m_active || !m_inCall) return;
    Hand(*m_active, d.from, d.at, true);
  }

  // The search reads the bytes on the wire from `from` to what was delivered.
  void Hand(CPlaceSearch& search, std::size_t from, Nanos at, bool timed) {
    const auto& wire = m_line.Wire();
    m_bytes.clear();
    for (std::size_t k = from; k < m_delivered; ++k) {
      m_bytes.push_back(static_cast<uint8_t>(wire[k].byte));
      if (&search == m_session.get()) m_received.push_back(static_cast<uint32_t>(k));
    }
    m_unread = m_delivered;
    search.Received(m_bytes.data(), m_bytes.size(), at, timed);
  }

  // A Clear of the session that wrote `written` and gave up on its replies:
  // it reads what came meanwhile (the search sees it, untimed), and its
  // ledger says how many replies owed may be the identification alone. The
  // run that suggests the place is one line longer.
  uint32_t Owed(CPlaceSearch& search, std::string_view written) {
    using ortolm::visa::ReplyLedger;
    ReplyLedger ledger(ortolm::visa::Wire::LineFeedOnly);
    ledger.BeforeWrite(ReplyLedger::Origin::Direct);
    ledger.Sent(ledger.Plan(reinterpret_cast<const uint8_t*>(written.data()), written.size(), false,
                            ReplyLedger::Origin::Direct));
    std::vector<uint8_t> came;
    for (std::size_t k = 0; k < m_delivered; ++k) came.push_back(static_cast<uint8_t>(m_line.Wire()[k].byte));
    ledger.Follow(came.data(), came.size(), '\n');
    Hand(search, 0, m_line.Now(), false);
    return 1 + ledger.IdentityOwed();
  }

  // A search as the transport makes one for this port: a pseudo-terminal is not paced.
  CPlaceSearch MakeSearch() const {
    CPlaceSearch search(m_s.setup.characterTime);
    if (m_s.setup.adapter.type == Adapter::Type::Pty) search.SetCharacterTime(m_s.setup.characterTime, false);
    return search;
  }

  void NewSession() {
    m_session = std::make_unique<CPlaceSearch>(MakeSearch());
    m_active = m_session.get();
    m_received.clear();
  }

  // A new session opens: its port drops what waits; what is on its way still comes.
  void Open() {
    NewSession();
    m_unread = m_delivered;
    Begin(*m_session, "", 1);
  }

  void Begin(CPlaceSearch& search, const std::string& identification, uint32_t need) {
    search.Start(identification, need);
    Note("search begins (" + std::string(identification.empty() ? "identification not known" : "need ") +
         (identification.empty() ? "" : std::to_string(need)) + ")");
  }

  // Another Clear: it reads what waits on the port before it asks again.
  void AskAgain() {
    ReadBacklog(*m_session);
    m_session->AskAgain(m_line.Now());
  }
  void ReadBacklog(CPlaceSearch& search) {
    if (m_unread == m_delivered) return;
    Note("the call reads what waited on the port");
    Hand(search, m_unread, m_line.Now(), false);
  }

  // Runs `search` in a call that may wait until `deadline`, until the search
  // finds the place or says the call's time is up (or the program is killed
  // at `killedAt`); its questions come from `origin`. A call that was not
  // killed overran where it ended after twice its timeout, or after one and
  // a half times it on an instrument that sent nothing during it.
  Outcome Call(CPlaceSearch& search, Nanos deadline, Result& run, Nanos killedAt = kForever,
               Origin origin = Origin::Search) {
    const Nanos start = m_line.Now();
    const Nanos timeout = deadline - start;
    m_inCall = true;
    m_heard = false;
    ++m_call;
    const Outcome outcome = Calling(search, deadline, start + 2 * timeout, run, killedAt, origin);
    m_inCall = false;
    const Nanos took = m_line.Now() - start;
    if (killedAt == kForever && !run.overran && (took > 2 * timeout || (!m_heard && 2 * took > 3 * timeout))) {
      run.overran = true;
      run.why = "a call of " + std::to_string(timeout / kMs) + " ms took " + std::to_string(took / kMs) + " ms" +
                (m_heard ? "" : " with nothing from the instrument");
    }
    return outcome;
  }
  Outcome Calling(CPlaceSearch& search, Nanos deadline, Nanos last, Result& run, Nanos killedAt, Origin origin) {
    ReadBacklog(search);
    search.Call(m_line.Now(), deadline);
    for (;;) {
      const Nanos now = m_line.Now();
      if (now >= killedAt) return Outcome::FailedClearly;
      const Step step = search.Next(now);
      if (step.kind == Step::Kind::Found) {
        Note("place found, identification '" + search.Identification() + "'");
        return Outcome::Found;
      }
      if (step.kind == Step::Kind::Expired) {
        Note("times out: " + search.State());
        return Outcome::FailedClearly;
      }
      if (now > last) return Outcome::FailedClearly;  // the call overran
      if (step.kind == Step::Kind::Ask) {
        const std::string question =
            std::string(step.endLineFirst ? "\n" : "") + std::string(CPlaceSearch::Text(step.question)) + "\n";
        m_line.Write(question, origin, m_call);
        // What TIOCOUTQ reads right after the question was written.
        const auto queued = static_cast<uint32_t>(m_line.OutQueue());
        Note("asks '" + std::string(CPlaceSearch::Text(step.question)) + "'" + (step.endLineFirst ? " after \\n" : "") +
             " (quiet " + std::to_string(search.Quiet() / 1000) + " us, " + std::to_string(queued) + " queued)");
        search.Asked(step, now, queued);
        continue;
      }
      const Nanos wake = std::min({step.until, m_line.NextEvent(), killedAt});
      if (wake == kForever) {
        run.overran = true;
        run.why = "the search waits for ever on a quiet line";
        return Outcome::FailedClearly;
      }
      Pass(std::min(wake, last + 1));
    }
  }

  // The oracle, once a call found the place: Found, or Broke (why, and the
  // limit it falls under). Every byte delivered so far came before the place;
  // lines the instrument sends unasked after it answer nothing, and are left out.
  Outcome Check(Result& run) {
    Outcome outcome = Outcome::Found;
    std::string why;
    if (NumberIdentification(m_s)) {
      outcome = Outcome::Broke;
      why = "found a place on an instrument whose identification is a number, which never answers \"*IDN?\"";
    } else if (m_session->Identification() != m_s.setup.identification) {
      outcome = Outcome::Broke;
      why = "kept the identification '" + m_session->Identification() + "'";
    }
    const std::size_t place = m_delivered;
    m_placeAt = m_line.Now();
    m_line.Write(std::string(kFollowUp) + "\n", Origin::FollowUp);
    Note("asks its own question");
    while (!m_line.Idle()) Pass(m_line.NextEvent());
    const auto& wire = m_line.Wire();
    const auto& messages = m_line.Messages();
    std::string after;
    bool own = true;
    for (std::size_t k = place; k < wire.size(); ++k) {
      const Origin origin = messages[wire[k].message].origin;
      if (origin == Origin::Unasked) continue;
      after += wire[k].byte;
      own = own && origin == Origin::FollowUp && !wire[k].echo;
    }
    Nanos takes = 0;
    SimulatedLine answerer(m_s.setup);
    const std::string expected = answerer.Answer(kFollowUp, takes);
    if (!own || after != expected) {
      outcome = Outcome::Broke;
      why += (why.empty() ? "" : "; ") + std::string("after the place came '") + Shown(after) + "'" +
             (own ? "" : " (not all of it the answer to the question asked after it)");
    }
    if (outcome == Outcome::Broke) {
      run.limit = NumberIdentification(m_s) ? Limit::None : Taken();
      run.why = why + "; the place rests on " + PlaceLines();
    }
    return outcome;
  }

  // The session's search's line `number` (from 1), as wire indices.
  std::vector<uint32_t> Line(uint64_t number) const { return LineOf(m_line.Wire(), m_received, number); }

  // The limit a wrong success falls under (Classify).
  Limit Taken() const {
    std::vector<std::vector<uint32_t>> lines;
    for (const uint64_t number : m_session->PlaceLines()) lines.push_back(Line(number));
    return Classify(m_line, lines, m_session->Identification(), m_s.setup.identification);
  }

  // The lines the place rests on, each with what it answers: for a failure's text.
  // Each reply a line holds a piece of is named once, in order, and marked
  // as its rest (its start came before the line) or as cut short (a
  // message ended it).
  std::string PlaceLines() const {
    static const char* const kOrigins[] = {"leftover", "search", "follow-up", "unasked"};
    const auto& wire = m_line.Wire();
    const auto& messages = m_line.Messages();
    std::string text;
    for (const uint64_t number : m_session->PlaceLines()) {
      std::string line;
      std::string from;
      const std::vector<uint32_t> bytes = Line(number);
      for (std::size_t b = 0; b < bytes.size(); ++b) {
        const WireByte& byte = wire[bytes[b]];
        line += byte.byte;
        if (b > 0 && wire[bytes[b - 1]].reply == byte.reply) continue;
        const Message& message = messages[byte.message];
        const SentReply& reply = m_line.Replies()[byte.reply];
        from += std::string(from.empty() ? "" : " + ") + (bytes[b] == reply.from ? "" : "the rest of ") +
                (byte.echo ? "echo of " : "") + kOrigins[static_cast<int>(message.origin)] + " '" +
                Shown(message.text) + "'" + (reply.Whole() ? "" : " cut short");
      }
      text += (text.empty() ? "" : ", ") + std::string("line ") + std::to_string(number) + " '" + Shown(line) +
              "' (" + from + ")";
    }
    return text.empty() ? "no line" : text;
  }

  const Scenario& m_s;
  SimulatedLine m_line;
  bool m_trace;
  std::unique_ptr<CPlaceSearch> m_session;  // the session's search (a new one at each open)
  std::vector<uint32_t> m_received;         // ... the wire index of every byte it received, in order
  uint32_t m_need = 1;                      // ... and the run its first call needs
  CPlaceSearch* m_active = nullptr;         // the search the host's port feeds
  bool m_inCall = false;                    // ... and a call reads the port for it now
  uint32_t m_call = 0;                      // ... the call's mark on its questions
  bool m_heard = false;                     // ... and a byte came during it
  std::size_t m_delivered = 0;              // bytes on the wire the port has handed on
  std::size_t m_unread = 0;                 // ... from which they wait unread
  Nanos m_placeAt = 0;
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
  const std::string kind = std::string(KindName(i.kind)) + (i.strict ? " + strict" : "") + (i.crlf ? " + CR LF" : "") +
                           (i.identification != InstrumentSetup{}.identification
                                ? ", identification '" + i.identification + "'"
                                : "") +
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
  const char* earlier = s.earlier == Earlier::Initialize ? " after an earlier Initialize killed"
                        : s.earlier == Earlier::Clear    ? " after an earlier Clear killed"
                                                         : "";
  char text[2048];
  std::snprintf(text, sizeof text,
                "seed %llu: %s, %s, %lld ns a character, %s, port %s; left '%s'; the session %s at %lld ms with a "
                "timeout of %lld ms%s%s",
                static_cast<unsigned long long>(s.seed), kind.c_str(), i.pipelined ? "pipelined" : "serial",
                static_cast<long long>(i.characterTime), pace.c_str(), port.c_str(),
                Shown(std::string_view(s.leftovers).substr(0, s.written)).c_str(), s.clear ? "clears" : "initializes",
                static_cast<long long>(s.startAt / kMs), static_cast<long long>(s.timeout / kMs),
                s.earlyClear ? " (after a short Clear)" : "", earlier);
  return text;
}

// The corners of the model's range, each drawn (TheModelDrawsTheCornersOfItsRange);
// those with a row's name get a row of their own in the tables.
struct Corner {
  const char* what;
  const char* row;  // nullptr: a row of another table holds it
  bool (*drawn)(const Scenario&);
};
bool Baud(const Scenario& s, uint32_t baud) { return s.setup.characterTime == CPlaceSearch::CharacterTime(baud, 10); }
const Corner kCorners[] = {
    {"2400 baud", "2400 baud", [](const Scenario& s) { return Baud(s, 2400); }},
    {"4800 baud", "4800 baud", [](const Scenario& s) { return Baud(s, 4800); }},
    {"38400 baud", "38400 baud", [](const Scenario& s) { return Baud(s, 38400); }},
    {"57600 baud", "57600 baud", [](const Scenario& s) { return Baud(s, 57600); }},
    {"USB batches more than 45 ms apart", nullptr,
     [](const Scenario& s) { return PortOf(s) == Port::UsbBeyond && s.setup.adapter.period > 45 * kMs; }},
    {"a pseudo-terminal", nullptr, [](const Scenario& s) { return PortOf(s) == Port::Pty; }},
    {"a pause of more than 90 ms inside every reply", nullptr,
     [](const Scenario& s) { return s.setup.pausePercent == 100 && s.setup.pause > 90 * kMs; }},
    {"two or more pauses in a reply", "two or more pauses in a reply",
     [](const Scenario& s) { return s.setup.pause > 0 && s.setup.pauses >= 2; }},
    {"three pauses of up to more than 90 ms inside every reply", nullptr,
     [](const Scenario& s) {
       return s.setup.pausePercent == 100 && s.setup.pauses == kMostPauses && s.setup.pause > 90 * kMs;
     }},
    {"\"*IDN?\" nearly twice as slow at nearly 200 ms a message", nullptr,
     [](const Scenario& s) { return s.setup.processing >= 190 * kMs && s.setup.identityPercent >= 190; }},
    {"a new time for every message, up to 200 ms", nullptr,
     [](const Scenario& s) { return s.pace == Pace::VariedSlow && s.setup.processing == 200 * kMs; }},
    {"a new time for every message, 0 to 200 ms", nullptr, [](const Scenario& s) { return s.pace == Pace::VariedWide; }},
    {"an instrument that echoes every command", nullptr,
     [](const Scenario& s) { return s.setup.kind == Kind::EchoesCommands; }},
    {"two kinds at once", "two kinds at once", [](const Scenario& s) { return s.setup.crlf || s.setup.strict; }},
    {"CR LF on an instrument that clears its output queue", nullptr,
     [](const Scenario& s) { return s.setup.kind == Kind::ClearsOutput && s.setup.crlf; }},
    {"CR LF on an instrument that ends a reply being sent", nullptr,
     [](const Scenario& s) { return s.setup.kind == Kind::CutsSending && s.setup.crlf; }},
    {"strict, and ends a reply being sent", nullptr,
     [](const Scenario& s) { return s.setup.kind == Kind::CutsSending && s.setup.strict; }},
    {"an identification that is a number", "identification a number", NumberIdentification},
    {"an instrument that keeps talking unasked", "talks unasked", [](const Scenario& s) { return !s.setup.talk.empty(); }},
    {"nothing left", nullptr, [](const Scenario& s) { return WhatWasLeft(s) == Left::Nothing; }},
    {"an earlier Initialize killed", nullptr, [](const Scenario& s) { return WhatWasLeft(s) == Left::EarlierInitialize; }},
    {"an earlier Clear killed", nullptr, [](const Scenario& s) { return WhatWasLeft(s) == Left::EarlierClear; }},
};

struct Tally {
  uint64_t scenarios = 0, found = 0, failed = 0, broke = 0, stuck = 0, overran = 0, target = 0, targetFound = 0;
  std::array<uint64_t, 3> limits{};  // wrong successes by the limit they fall under (None: broke)
  void Add(const Result& run) {
    ++scenarios;
    found += run.first == Outcome::Found;
    failed += run.first == Outcome::FailedClearly;
    broke += run.Broke() && run.limit == Limit::None;
    if (run.Broke() && run.limit != Limit::None) ++limits[static_cast<std::size_t>(run.limit)];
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
    stuck += t.stuck;
    overran += t.overran;
    target += t.target;
    targetFound += t.targetFound;
    for (std::size_t k = 0; k < limits.size(); ++k) limits[k] += t.limits[k];
  }
  uint64_t Of(Limit limit) const { return limits[static_cast<std::size_t>(limit)]; }
};

// The tables: by kind of instrument, by pace, by what was left, by port,
// and the corners with a row of their own.
struct Tables {
  std::array<Tally, std::size(kKinds)> kinds{};
  std::array<Tally, std::size(kPaces)> paces{};
  std::array<Tally, std::size(kLefts)> lefts{};
  std::array<Tally, std::size(kPorts)> ports{};
  std::array<Tally, std::size(kCorners)> corners{};
  void Add(const Scenario& s, const Result& run) {
    kinds[static_cast<std::size_t>(s.setup.kind)].Add(run);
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
  }
};

// What a limit row's count may reach in a run of its size: its rate,
// measured over a long run, as the count of a Poisson process, and the
// least count that a run where nothing changed passes but with a chance
// below kFalseAlarm.
struct Measured {
  Limit limit;
  uint64_t count;
  uint64_t over;  // scenarios
};
// Measured over 50,000,000 scenarios: seeds 1, 3,000,000,001, 5,000,000,001,
// 7,000,000,001 and 9,100,000,001 on, 10,000,000 each.
constexpr Measured kMeasured[] = {
    {Limit::Echo, 293, 50'000'000},
    {Limit::EarlierAnswers, 3'225, 50'000'000},
};
// Small enough that no run where nothing changed fails, large enough that a
// run of 10,000,000 scenarios fails where a limit's rate doubled.
constexpr double kFalseAlarm = 1e-5;

// P(X > k), X a Poisson count of mean `mu`: its terms from k + 1 on, each
// in log space (mu may be thousands), until past the mean they no longer count.
double PoissonTail(double mu, uint64_t k) {
  if (mu <= 0) return 0;
  double tail = 0;
  for (uint64_t j = k + 1;; ++j) {
    const double x = static_cast<double>(j);
    const double term = std::exp(x * std::log(mu) - mu - std::lgamma(x + 1));
    tail += term;
    if (x > mu && term <= tail * 1e-16) return std::min(tail, 1.0);
  }
}
// The least k with P(X > k) below `p`.
uint64_t PoissonBound(double mu, double p) {
  auto k = static_cast<uint64_t>(mu);
  while (PoissonTail(mu, k) >= p) ++k;
  return k;
}
double Expected(const Measured& m, uint64_t scenarios) {
  return static_cast<double>(m.count) * static_cast<double>(scenarios) / static_cast<double>(m.over);
}
uint64_t Bound(const Measured& m, uint64_t scenarios) { return PoissonBound(Expected(m, scenarios), kFalseAlarm); }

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
  std::printf("%-32s %9llu %9llu %8llu %6llu %6llu %8llu %6llu %6llu %8llu/%-8llu\n", name,
              static_cast<unsigned long long>(t.scenarios), static_cast<unsigned long long>(t.found),
              static_cast<unsigned long long>(t.failed), static_cast<unsigned long long>(t.broke),
              static_cast<unsigned long long>(t.Of(Limit::Echo)), static_cast<unsigned long long>(t.Of(Limit::EarlierAnswers)),
              static_cast<unsigned long long>(t.stuck), static_cast<unsigned long long>(t.overran),
              static_cast<unsigned long long>(t.targetFound), static_cast<unsigned long long>(t.target));
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// A scenario as code, for a table of scenarios that must hold: the fields
// of Scenario that Draw sets, in order (Written).
std::string AsCode(const Scenario& s) {
  const InstrumentSetup& i = s.setup;
  char text[2048];
  std::snprintf(text, sizeof text,
                "{%llu, Pace(%d), Kind(%d), \"%s\", \"%s\", \"%s\", \"%s\", %lld, %lld, %lld, %lld, %s, %u, %u, %u, %lld, %s, "
                "{Adapter::Type(%d), %u, %lld, %lld, %lld}, %s, \"%s\", %zu, %lld, %lld, %lld, Earlier(%d), %lld, %lld, "
                "%u, %s, %s, \"%s\", %lld, %lld, %lld}",
                static_cast<unsigned long long>(s.seed), static_cast<int>(s.pace), static_cast<int>(i.kind),
                i.identification.c_str(), i.echo.c_str(), i.status.c_str(), i.enable.c_str(), static_cast<long long>(i.characterTime),
                static_cast<long long>(i.outLatency), static_cast<long long>(i.processing),
                static_cast<long long>(i.leastProcessing), Bool(i.steady), i.jitterPercent, i.identityPercent,
                i.pausePercent, static_cast<long long>(i.pause), Bool(i.pipelined), static_cast<int>(i.adapter.type),
                i.adapter.trigger, static_cast<long long>(i.adapter.period), static_cast<long long>(i.adapter.phase),
                static_cast<long long>(i.adapter.jitter), Bool(s.clear), Shown(s.leftovers).c_str(), s.written,
                static_cast<long long>(s.startAt), static_cast<long long>(s.timeout),
                static_cast<long long>(s.earlyClear), static_cast<int>(s.earlier),
                static_cast<long long>(s.earlierFrom), static_cast<long long>(s.exchange), i.pauses, Bool(i.crlf),
                Bool(i.strict), i.talk.c_str(), static_cast<long long>(i.talkEvery),
                static_cast<long long>(i.talkJitter), static_cast<long long>(i.talkUntil));
  return text;
}

std::string Flags(const Result& run) {
  std::string flags = run.first == Outcome::Found ? "found" : run.Broke() ? "broke" : "failed clearly";
  if (run.limit != Limit::None) flags += std::string(" [") + LimitName(run.limit) + "]";
  if (run.stuck) flags += ", stuck";
  if (run.overran) flags += ", overran";
  if (run.target && run.first != Outcome::Found) flags += ", target missed";
  return flags;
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
    std::printf("%s: %s\n", Flags(run).c_str(), run.why.c_str());
    return;
  }
  const uint64_t count = EnvNumber("ORTOLM_PLACE_MODEL_SCENARIOS", kDefaultScenarios);
  const uint64_t first = EnvNumber("ORTOLM_PLACE_MODEL_FIRST", 1);
  const auto threads = static_cast<unsigned>(
      std::max<uint64_t>(1, EnvNumber("ORTOLM_PLACE_MODEL_THREADS", kDefaultThreads)));
  std::vector<Noted> listed, failed;
  const Tables t = RunScenarios(first, count, threads, EnvNumber("ORTOLM_PLACE_MODEL_LIST", 0), listed, failed);
  for (const Noted& n : listed)
    std::printf("%s: %s; %s\n", Flags(n.run).c_str(), Describe(Draw(n.seed)).c_str(), n.run.why.c_str());
  for (const Noted& n : failed) {
    const Scenario s = Draw(n.seed);
    const Result traced = RunScenario(s, true);
    std::string steps;
    for (const std::string& step : traced.steps) steps += "  " + step + "\n";
    ADD_FAILURE() << Describe(s) << "\n" << Flags(n.run) << ": " << n.run.why << "\n" << steps;
  }
  // found, failed, broke: what the first call did (Initialize, or Clear),
  // broke counting only the wrong successes no limit row takes; echo,
  // earlier: the wrong successes that rest on whole replies of that kind
  // (Classify); stuck: the call after a failure, once the instrument was quiet,
  // did not find the place; overran: a call went on too long past its
  // timeout; Initialize found: of the first Initializes whose place was
  // there to find in time.
  std::printf("%-32s %9s %9s %8s %6s %6s %8s %6s %6s %17s\n", "", "scenarios", "found", "failed", "broke", "echo",
              "earlier", "stuck", "overrn", "Initialize found");
  for (const Kind kind : kKinds) PrintRow(KindName(kind), t.kinds[static_cast<std::size_t>(kind)]);
  for (const Pace pace : kPaces) PrintRow(PaceName(pace), t.paces[static_cast<std::size_t>(pace)]);
  for (const Left left : kLefts) PrintRow(LeftName(left), t.lefts[static_cast<std::size_t>(left)]);
  for (const Port port : kPorts) PrintRow(PortName(port), t.ports[static_cast<std::size_t>(port)]);
  for (std::size_t k = 0; k < std::size(kCorners); ++k)
    if (kCorners[k].row) PrintRow(kCorners[k].row, t.corners[k]);
  for (const Pace pace : kPaces) {
    const Tally& p = t.paces[static_cast<std::size_t>(pace)];
    EXPECT_EQ(p.broke, 0u) << PaceName(pace);
    EXPECT_EQ(p.stuck, 0u) << PaceName(pace);
    EXPECT_EQ(p.overran, 0u) << PaceName(pace);
    EXPECT_GE(p.targetFound * 1000, p.target * kTargetFoundPerMille)
        << PaceName(pace) << ": the first Initialize found the place in "
                                                  << p.targetFound << " of " << p.target << " scenarios";
  }
  Tally all;
  for (const Tally& p : t.paces) all.Add(p);
  for (const Measured& m : kMeasured) {
    const uint64_t bound = Bound(m, all.scenarios);
    std::printf("%s: %llu, at most %llu (%.1f expected at %.2f a million)\n", LimitName(m.limit),
                static_cast<unsigned long long>(all.Of(m.limit)), static_cast<unsigned long long>(bound),
                Expected(m, all.scenarios), Expected(m, 1'000'000));
    EXPECT_LE(all.Of(m.limit), bound) << LimitName(m.limit) << " (ORTOLM_PLACE_MODEL_LIST lists them)";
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

// A wrong success falls in a limit row only where every line the place
// rests on is one whole reply of the instrument's, and the identification
// kept is its own (or a stored text sent back whole). The lines are taken
// from what an instrument sent (9600 baud, 2 ms a message) to what the host
// wrote; the first states what it is.
struct ClassifyRow {
  const char* what;
  Kind kind;
  const char* echo;  // what "SYST:TEXT?" answers
  struct Wrote {
    Nanos at;
    const char* text;  // nullptr: nothing more
    Origin origin;
  } writes[3];
  uint32_t from;      // the first byte on the wire the session received
  uint64_t lines[3];  // the lines the place rests on, from 1 (0: no more)
  const char* first;  // the first of them
  const char* kept;   // the identification kept (nullptr: the instrument's own)
  Limit limit;
};
const ClassifyRow kClassifyRows[] = {
    {"an earlier program's whole answers to \"*IDN?\" and \"*STB?\"", Kind::InOrder, "hello",
     {{0, "*IDN?\n*STB?\n", Origin::Leftover}}, 0, {1, 2}, "ORVANE,TQV-A1,EMU00001,1.00\n", nullptr,
     Limit::EarlierAnswers},
    {"... and the search's own whole answers after them", Kind::InOrder, "hello",
     {{0, "*IDN?\n", Origin::Leftover}, {100 * kMs, "*IDN?\n*ESE?\n", Origin::Search}}, 0, {1, 2, 3},
     "ORVANE,TQV-A1,EMU00001,1.00\n", nullptr, Limit::EarlierAnswers},
    {"the search's own whole answers alone", Kind::InOrder, "hello", {{0, "*IDN?\n*ESE?\n", Origin::Search}}, 0,
     {1, 2}, "ORVANE,TQV-A1,EMU00001,1.00\n", nullptr, Limit::None},
    {"a stored text sent back whole, kept as the identification", Kind::InOrder, kOtherModel,
     {{0, "SYST:TEXT?\n*STB?\n", Origin::Leftover}}, 0, {1, 2}, "ORVANE,TQV-B1,EMU00002,1.00\n", kOtherModel,
     Limit::Echo},
    {"a command sent back whole", Kind::EchoesCommands, "hello", {{0, "*IDN?\n", Origin::Leftover}}, 0, {1, 2},
     "*IDN?\n", nullptr, Limit::Echo},
    {"a line of an earlier answer's first bytes and the search's own answer", Kind::CutsSending, "hello",
     {{0, "*IDN?\n", Origin::Leftover}, {15 * kMs, "*IDN?\n", Origin::Search}, {150 * kMs, "*ESE?\n", Origin::Search}},
     0, {1, 2}, "ORVANE,TQV-A1ORVANE,TQV-A1,EMU00001,1.00\n", nullptr, Limit::None},
    {"the rest of an earlier answer whose start came before the session", Kind::InOrder, "hello",
     {{0, "*IDN?\n*STB?\n", Origin::Leftover}}, 5, {1, 2}, "E,TQV-A1,EMU00001,1.00\n", nullptr, Limit::None},
    {"an identification kept that no reply held whole", Kind::InOrder, "hello",
     {{0, "*IDN?\n*STB?\n", Origin::Leftover}}, 0, {1, 2}, "ORVANE,TQV-A1,EMU00001,1.00\n",
     "OORVANE,TQV-A1,EMU00001,1.00", Limit::None},
};

TEST(SerialPlaceModel, ALimitRowTakesOnlyWholeReplies) {
  for (const ClassifyRow& row : kClassifyRows) {
    InstrumentSetup setup;
    setup.kind = row.kind;
    setup.echo = row.echo;
    setup.characterTime = CPlaceSearch::CharacterTime(9600, 10);
    setup.steady = true;
    SimulatedLine line(setup);
    for (const ClassifyRow::Wrote& w : row.writes) {
      if (!w.text) break;
      line.Advance(w.at, nullptr);
      line.Write(w.text, w.origin);
    }
    while (!line.Idle()) line.Advance(line.NextEvent(), nullptr);
    std::vector<uint32_t> received(line.Wire().size() - row.from);
    std::iota(received.begin(), received.end(), row.from);
    std::vector<std::vector<uint32_t>> lines;
    for (const uint64_t number : row.lines)
      if (number) lines.push_back(LineOf(line.Wire(), received, number));
    std::string first;
    for (const uint32_t k : lines.front()) first += line.Wire()[k].byte;
    EXPECT_EQ(first, row.first) << row.what;
    EXPECT_STREQ(LimitName(Classify(line, lines, row.kept ? row.kept : setup.identification, setup.identification)),
                 LimitName(row.limit))
        << row.what;
  }
}

// A limit row's bound is the least count a Poisson count of the mean its
// rate gives passes but with a chance below kFalseAlarm.
struct BoundRow {
  double mu;
  double p;
  uint64_t bound;
};
const BoundRow kBoundRows[] = {
    {0, 1e-6, 0},    // nothing expected: nothing passes
    {1, 0.01, 4},    // P(X > 3) = 0.0190, P(X > 4) = 0.0037
    {10, 0.05, 15},  // P(X > 14) = 0.0835, P(X > 15) = 0.0487
};

TEST(SerialPlaceModel, ALimitRowsBoundAllowsForTheRunsSize) {
  for (const BoundRow& row : kBoundRows) EXPECT_EQ(PoissonBound(row.mu, row.p), row.bound) << row.mu << ", " << row.p;
  // A mean of thousands: some 4.75 standard deviations above it.
  const uint64_t thousands = PoissonBound(3000, 1e-6);
  EXPECT_GT(thousands, 3000 + 4.6 * std::sqrt(3000.0));
  EXPECT_LT(thousands, 3000 + 5.0 * std::sqrt(3000.0));
  static constexpr uint64_t kRuns[] = {100'000, 1'000'000, 10'000'000, 30'000'000};
  for (const Measured& m : kMeasured) {
    uint64_t last = 0;
    for (const uint64_t run : kRuns) {
      const uint64_t bound = Bound(m, run);
      EXPECT_GT(static_cast<double>(bound), Expected(m, run)) << LimitName(m.limit) << " over " << run;
      EXPECT_GT(bound, last) << LimitName(m.limit) << " over " << run;
      last = bound;
    }
    // Twice the rate fails a run of 10,000,000 scenarios nine times in ten.
    const double twice = 2 * Expected(m, 10'000'000);
    EXPECT_LT(1 - PoissonTail(twice, Bound(m, 10'000'000)), 0.1) << LimitName(m.limit);
  }
}

// What the search is told the port still holds to send is what TIOCOUTQ
// reads: the kernel's queue, not the UART's FIFO (loaded 16 bytes at a time,
// once it is empty) nor the USB adapter's buffer (256 bytes, taken as room
// frees). Times in characters at 9600 baud.
struct OutQueueRow {
  const char* what;
  Adapter::Type port;
  std::size_t first;  // bytes written at 0
  Nanos secondAt;     // ... then more at this time
  std::size_t second;
  Nanos readAt;  // when TIOCOUTQ is read
  std::size_t queued;
};
const OutQueueRow kOutQueueRows[] = {
    {"a question into an idle UART sits in its FIFO", Adapter::Type::Fifo, 7, 0, 0, 0, 0},
    {"a UART takes 16 bytes at once", Adapter::Type::Fifo, 40, 0, 0, 0, 24},
    {"... and no more while its FIFO holds one", Adapter::Type::Fifo, 40, 0, 0, 14, 24},
    {"... then 16 more once the last it took moves on to be sent", Adapter::Type::Fifo, 40, 0, 0, 15, 8},
    {"... and the rest", Adapter::Type::Fifo, 40, 0, 0, 31, 0},
    {"a question behind bytes in the UART's FIFO waits in the queue", Adapter::Type::Fifo, 10, 2, 7, 2, 7},
    {"... until the FIFO is empty", Adapter::Type::Fifo, 10, 2, 7, 9, 0},
    {"a question into an idle USB adapter sits in its buffer", Adapter::Type::Usb, 7, 0, 0, 0, 0},
    {"a USB adapter takes 256 bytes at once", Adapter::Type::Usb, 300, 0, 0, 0, 44},
    {"... and one more as each leaves", Adapter::Type::Usb, 300, 0, 0, 10, 34},
    {"a question behind a full buffer waits in the queue", Adapter::Type::Usb, 300, 40, 7, 40, 11},
};

TEST(SerialPlaceModel, ThePortTellsWhatWaitsAboveItsFifo) {
  for (const OutQueueRow& row : kOutQueueRows) {
    InstrumentSetup setup;
    setup.characterTime = CPlaceSearch::CharacterTime(9600, 10);
    setup.adapter.type = row.port;
    SimulatedLine line(setup);
    line.Write(std::string(row.first, 'x'), Origin::Search);
    line.Advance(row.secondAt * setup.characterTime, nullptr);
    line.Write(std::string(row.second, 'x'), Origin::Search);
    line.Advance(row.readAt * setup.characterTime, nullptr);
    EXPECT_EQ(line.OutQueue(), row.queued) << row.what;
  }
}

// Scenarios that each rule of the search decides: without the rule named,
// the search breaks the oracle in its scenario (or is left stuck). Drawn by
// the test above (the Draw of their day) and written out
// (ORTOLM_PLACE_MODEL_CODE=<seed>), they run in every build in microseconds,
// where the drawn ones might miss them.
struct RuleRow {
  const char* rule;
  Written scenario;
};
const RuleRow kRuleRows[] = {
    {"the quiet before the confirming question outlasts the last answer's gap",
     {22305, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "64", "0", 1041666, 0, 140924629, 0, true, 5, 100, 0, 0, true, {Adapter::Type(1), 0, 8072408, 7110061, 663628}, false, "\n*IDN?\n*IDN?\n*ESE?\n", 19, 105110838, 500000000, 0, Earlier(0), 0, 187160641}},
    {"a line is whole only where it began after a line feed",
     {86096, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", 1041666, 0, 169222363, 0, true, 6, 100, 0, 0, true, {Adapter::Type(1), 0, 1164761, 356688, 148417}, true, "SYST:TEXT?\n*STB?\n*STB?\n*STB?\n", 29, 162157318, 2000000000, 0, Earlier(0), 0, 208035517}},
    {"the instrument's own pause is part of its pace",
     {730569, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "64", "0", 520833, 0, 73062642, 0, true, 5, 100, 0, 0, false, {Adapter::Type(1), 0, 8901819, 6319545, 0}, false, ":FOO?\n*STB?\n:FOO?;*IDN?\n:VOLT?;*IDN?\n", 37, 194106665, 2000000000, 0, Earlier(0), 0, 100714449}},
    {"an identification of another shape needs three rounds",
     {3669, Pace(2), Kind(0), "ODD PSU 7", "64", "64", "0", 1041666, 981520, 171565701, 0, true, 0, 100, 30, 45891425, true, {Adapter::Type(0), 8, 0, 0, 0}, false, "*OPC?\n\n*IDN?\n*IDN?\n*ESE?\n", 25, 341020003, 2000000000, 0, Earlier(0), 0, 249688626}},
    {"the line stays quiet after the confirming answer",
     {84430, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", "0", 1041666, 0, 100000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 9103507, 2334650, 1173322}, false, "*OPC?\nMEAS:SLOW? 2500\n:VOLT?\n*IDN?\n*ESE?\n*IDN?\n*ESE?\n\n*IDN?\n", 60, 2468568568, 2000000000, 0, Earlier(0), 0, 147776805}},
    {"the quiet interval covers a USB adapter's batches 16 ms apart",
     {2720, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "0", "0", 86805, 568734, 97582543, 0, true, 5, 100, 100, 27395635, true, {Adapter::Type(1), 0, 10433483, 10334438, 0}, false, ":LIST?\n*CLS\n:DATA?\nMEAS:SLOW? 30,0.5\n*IDN?\n*IDN?\n*STB?\n", 55, 483668354, 2000000000, 0, Earlier(0), 0, 139105375}},
    {"the quiet interval is the instrument's pace with a margin of a fifth",
     {15792, Pace(3), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "64", "64", "0", 1041666, 824648, 200000000, 10000000, false, 0, 152, 0, 0, true, {Adapter::Type(1), 0, 14694390, 5458285, 0}, false, "\n*IDN?\n*IDN?\n*ESE?\n:LIST?\n*IDN?\n", 32, 86261102, 2000000000, 0, Earlier(0), 0, 357019014}},
    {"the trial outlasts the call's longest silence by a tenth",
     {4584066, Pace(3), Kind(6), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "0", "32", 1041666, 585971, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(0), 4, 0, 0, 0}, false, "*STB?\n\n*IDN?\n*IDN?\n*ESE?\n", 25, 31024877, 2000000000, 0, Earlier(0), 0, 246419275}},
    {"a UART's FIFO may hold fourteen characters back",
     {474763, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "64", "0", 4166666, 798341, 197070467, 0, true, 4, 100, 0, 0, false, {Adapter::Type(1), 0, 1962926, 1740306, 0}, false, "MEAS:SLOW? 400\n:FOO?;*IDN?\n\n*IDN?\n*IDN?\n*ESE?\n", 46, 1091571864, 500000000, 0, Earlier(0), 0, 349831710}},
    {"a new search after a place disproved needs a longer run",
     {3923058, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "16", "0", 1041666, 249484, 167768185, 0, true, 6, 100, 0, 0, true, {Adapter::Type(0), 14, 0, 0, 0}, true, "MEAS:SLOW? 800\n:VOLT 2\n*IDN?;*IDN?\nMEAS:SLOW? 2500\nSYST:TEXT?\nMEAS:SLOW? 30\n", 76, 4033438583, 2000000000, 277000000, Earlier(0), 0, 224267633}},
    {"the trial outlasts a confirming answer long in coming",
     {402869, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "0", "32", 2083333, 373037, 167039569, 0, true, 6, 100, 0, 0, false, {Adapter::Type(1), 0, 12628255, 1788831, 0}, false, "*IDN?\n\n*IDN?\n:FOO?\n:FOO?;*IDN?\n*IDN?\n*ESE?\nMEAS:SLOW? 400\n", 58, 147953115, 2000000000, 0, Earlier(0), 0, 255040849}},
    {"the instrument's own pause is part of its pace",
     {3009113546, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "64", "64", "32", 1041666, 436855, 18956533, 0, true, 2, 173, 0, 0, false, {Adapter::Type(0), 4, 0, 0, 0}, false, "*IDN?\n*OPC?\n:LIST?\nMEAS:SLOW? 400\n:VOLT?;*IDN?\n", 47, 159615841, 2000000000, 0, Earlier(0), 0, 79064961}},
    {"a place on trial waits for its quiet line in a later call",
     {9105278052, Pace(1), Kind(6), "ODD PSU 7", "ODD PSU 7", "16", "0", 1041666, 0, 11371522, 0, true, 5, 126, 0, 0, false, {Adapter::Type(1), 0, 2978625, 2958023, 0}, true, "*ESE?\nSYST:TEXT?\nMEAS:SLOW? 60\n:LIST?\n", 38, 10173631, 500000000, 0, Earlier(0), 0, 36056730}},
    {"after a disproved place on a quiet instrument the next call finds its place",
     {3001767738, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "0", "0", 1041666, 983787, 108970713, 0, true, 9, 100, 30, 30242678, false, {Adapter::Type(0), 1, 0, 0, 0}, true, "\n*IDN?\nSYST:TEXT?\nMEAS:SLOW? 400,0.5\n*IDN?;*IDN?\n:VOLT?;*IDN?\n", 50, 56634837, 2000000000, 0, Earlier(0), 0, 182905484}},
    {"after a disproved place on a quiet instrument the next call finds its place",
     {9100295793, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "64", "0", 1041666, 816163, 140045600, 0, true, 9, 100, 0, 0, false, {Adapter::Type(0), 14, 0, 0, 0}, true, ":VOLT?;*IDN?\n\n*IDN?\n:VOLT?\n:VOLT?;*IDN?\n*IDN?;:CURR?\n", 46, 264961841, 2000000000, 274000000, Earlier(0), 0, 197111727}},
    {"after a disproved place on a quiet instrument the next call finds its place",
     {9101429526, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", 86805, 187863, 39299417, 0, true, 5, 100, 0, 0, false, {Adapter::Type(0), 14, 0, 0, 0}, true, "\n*IDN?\n*IDN?;*CLS;*IDN?\n", 24, 34481629, 500000000, 240000000, Earlier(0), 0, 44174750}},
    {"a cut is judged where the bytes crossed the line: behind USB batches 5.5 ms apart, a cleared reply",
     {9725453, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", 1041666, 0, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 5514813, 1938377, 0}, false, ":LIST?\n:DATA?\nMEAS:SLOW? 30\n*IDN?\n:VOLT 2\n", 42, 975380749, 2000000000, 0, Earlier(2), 275174287, 243014789}},
    {"a cut is judged where the bytes crossed the line: behind a FIFO of 14 at 4800 baud, a cleared reply",
     {9105026955, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "0", "32", 2083333, 403874, 200000000, 10000000, false, 0, 100, 0, 0, true, {Adapter::Type(0), 14, 0, 0, 0}, false, "*IDN?\n", 6, 47457214, 2000000000, 0, Earlier(2), 23924243, 312903856}},
    {"a cut is judged where the bytes crossed the line: behind a FIFO of 8, after a short answer",
     {9106272127, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", 1041666, 908017, 200000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(0), 8, 0, 0, 0}, false, "MEAS:SLOW? 60\n:NEVER?\n:VOLT?\n:FOO?;*IDN?\n*OPC?\nMEAS:SLOW? 400,1\n", 64, 1187842881, 2000000000, 0, Earlier(1), 444243626, 250907985}},
    {"a splice of two replies behind a FIFO of 8 at 115200 baud is never kept",
     {3009484153, Pace(0), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "16", "0", 86805, 837927, 4000000, 0, false, 0, 100, 100, 65603133, true, {Adapter::Type(0), 8, 0, 0, 0}, false, "SYST:TEXT?\n\n*IDN?\n*IDN?\n*ESE?\n", 29, 9461305, 2000000000, 0, Earlier(0), 0, 74607700}},
    {"a cut is judged where the bytes crossed the line: behind USB batches 11 ms apart, a reply cut short",
     {1019910, Pace(4), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", "0", 2083333, 321451, 200000000, 0, false, 0, 100, 100, 64214838, false, {Adapter::Type(1), 0, 10935323, 6804077, 58054}, false, "*IDN?;*IDN?\n", 5, 340882705, 2000000000, 0, Earlier(1), 249822524, 350529654, 1, false, false, "", 0, 0, 0}},
    {"a first line whose start was not seen starts a run only where it began after the question, allowing for the port's hold",
     {3001402087, Pace(2), Kind(0), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "64", "0", 1041666, 742121, 135855207, 0, true, 2, 100, 30, 27274696, true, {Adapter::Type(1), 0, 14820181, 13785150, 2062445}, false, ":FOO?;*IDN?\n*IDN?\n*STB?\n", 24, 164087844, 2000000000, 0, Earlier(0), 0, 218254626, 1, false, false, "", 0, 0, 0}},
    {"a first line whose start was not seen starts a run only where it began after the question, allowing for the port's hold",
     {3009216607, Pace(3), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", "0", 173611, 0, 200000000, 10000000, false, 0, 150, 100, 53000000, false, {Adapter::Type(1), 0, 8236555, 7400022, 1165520}, false, "\n*IDN?\n*IDN?;*CLS;*IDN?\n:VOLT?\n\n*IDN?\n*IDN?\n*ESE?\n", 50, 524495947, 2000000000, 0, Earlier(0), 0, 368652071, 1, false, false, "", 0, 0, 0}},
    {"an identification of another shape counts only alone in its round",
     {1904, Pace(0), Kind(1), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", "0", 1041666, 0, 1000000, 0, false, 0, 100, 0, 0, false, {Adapter::Type(2), 0, 0, 0, 0}, false, ":FOO?\n", 6, 38877336, 2000000000, 0, Earlier(0), 0, 38499976, 1, false, false, "ALARM", 38117433, 34359421, 4085631036}},
    {"an instrument that talks unasked behind USB batches 50 ms apart: its own identification, or a clear failure",
     {3001025378, Pace(1), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "16", "0", 260416, 518329, 2441237, 0, true, 10, 100, 0, 0, true, {Adapter::Type(1), 0, 49605029, 19838023, 6983098}, false, "SYST:TEXT?\n*IDN?\n:VOLT 2\n:MEAS:VOLT?\n*IDN?\n*STB?\nMEAS:SLOW? 60\n", 63, 1001649545, 2000000000, 0, Earlier(1), 136865784, 68922669, 1, false, false, "ALARM", 23483157, 9135464, 5017895283}},
    {"lines of an identification of another shape during the confirmation disprove the run",
     {3006784362, Pace(3), Kind(3), "ORVANE,TQV-A1,EMU00001,1.00", "64", "64", "32", 520833, 0, 200000000, 10000000, false, 0, 152, 0, 0, true, {Adapter::Type(1), 0, 33883850, 1294684, 5438873}, false, "*IDN?;:CURR?\n:NEVER?\nMEAS:SLOW? 2500,12.25\n", 43, 572905066, 2000000000, 0, Earlier(0), 0, 362072711, 1, false, true, "ALARM", 30653997, 22791879, 4597855677}},
    {"a batch that holds as many bytes as crossed the line in it marks no pause",
     {7006373645, Pace(0), Kind(3), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "16", "0", 1041666, 856684, 3000000, 0, false, 0, 100, 100, 87814292, false, {Adapter::Type(1), 0, 1657757, 450452, 0}, true, ":FOO?;*IDN?\n*IDN?;:CURR?\n*IDN?\n*ESE?\n", 37, 29271823, 2000000000, 268000000, Earlier(0), 0, 130828709, 1, false, false, "", 0, 0, 0}},
};

TEST(SerialPlaceModel, EachRuleHoldsTheScenarioThatNeedsIt) {
  for (const RuleRow& row : kRuleRows) {
    const Scenario s = row.scenario.Make();
    const Result run = RunScenario(s, true);
    if (!run.Broke() && !run.stuck && !run.overran) continue;
    std::string steps;
    for (const std::string& step : run.steps) steps += "  " + step + "\n";
    ADD_FAILURE() << row.rule << ": " << Describe(s) << "\n" << Flags(run) << ": " << run.why << "\n" << steps;
  }
}

// Initialize on a quiet line (nothing left), with the default timeout of
// 2000 ms: it finds its place at the first try on instruments of up to 200
// ms a message, behind any port, and the table says what it costs.
TEST(SerialPlaceModel, AFreshStartFindsItsPlaceAtEveryPace) {
  static constexpr Nanos kPacesMs[] = {0, 2, 8, 20, 50, 100, 200};
  const Adapter ports[] = {{Adapter::Type::Fifo, 1, 0, 0, 0},
                           {Adapter::Type::Fifo, 14, 0, 0, 0},
                           {Adapter::Type::Usb, 0, 16 * kMs, 5 * kMs, 2 * kMs}};
  const char* const portNames[] = {"no hold", "FIFO of 14", "USB 16 ms"};
  std::printf("%-18s", "Initialize, ms");
  for (const Nanos pace : kPacesMs) std::printf(" %6lld ms", static_cast<long long>(pace));
  std::printf("   (a message, steady; 9600 baud)\n");
  for (std::size_t p = 0; p < std::size(ports); ++p) {
    std::printf("%-18s", portNames[p]);
    for (const Nanos pace : kPacesMs) {
      Scenario s;
      s.seed = 1;
      s.setup.characterTime = CPlaceSearch::CharacterTime(9600, 10);
      s.setup.processing = pace * kMs;
      s.setup.steady = true;
      s.setup.jitterPercent = 5;
      s.setup.adapter = ports[p];
      s.timeout = 2000 * kMs;
      Simulation simulation(s, false);
      const Result run = simulation.Go();
      EXPECT_EQ(run.first, Outcome::Found) << portNames[p] << ", " << pace << " ms a message: " << run.why;
      std::printf(" %9.1f", static_cast<double>(simulation.FoundAt()) / kMs);
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace placemodel
