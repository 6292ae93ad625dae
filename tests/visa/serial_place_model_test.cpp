// The search that finds a session's place on a serial line (PlaceSearch.h),
// run on a simulated line in virtual time (SimulatedLine.h) against every
// kind of instrument, after what earlier programs left: given-up queries
// drawn from a grammar, written whole or killed at any byte, their own
// searches included, arriving right away or after measurements of seconds.
//
// The simulator knows which message every byte answers, so the oracle is
// exact: after the place, the first reply read is the answer to the first
// question asked after it (and nothing else comes); the identification kept
// is the one the instrument sends whole in answer to "*IDN?"; every search
// ends within its timeout; and once the instrument is quiet, the next
// Initialize or Clear finds its place.
//
// Two limits are rows of their own, counted and not hidden: an instrument
// that echoes data a program gave it, shaped as the search's answers; and
// leftovers shaped like the search's answers (an identification, a whole
// number from 0 to 255) that arrive only after a pause into which the search
// asked. The table printed at the end says, for each kind of instrument and
// each limit, how many first calls found the place, how many failed clearly
// and how many broke the oracle.
//
// A failure prints its seed and the steps of its scenario;
// ORTOLM_PLACE_MODEL_SEED=<seed> replays one scenario with its steps, and
// ORTOLM_PLACE_MODEL_SCENARIOS=<n> sets how many run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SimulatedLine.h"
#include "platform/visa/Identification.h"
#include "platform/visa/PlaceSearch.h"

namespace placemodel {
namespace {

using ortolm::visa::CPlaceSearch;
using Step = CPlaceSearch::Step;

constexpr uint64_t kDefaultScenarios = 100'000;
constexpr Nanos kTargetMargin = 300 * kMs;  // leftovers that end this long before the timeout
constexpr const char* kFollowUp = ":CURR?";
constexpr const char* kOtherModel = "ORVANE,TQV-B1,EMU00002,1.00";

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
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t m_state;
};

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
const char* const kSlowMs[] = {"30", "60", "150", "400", "800", "1500", "2500"};
// What a slow measurement answers: mostly a reading, sometimes a whole number.
const char* const kSlowValues[] = {"", "", "", "", ",0.5", ",12.25", ",1"};

struct Scenario {
  uint64_t seed = 0;
  InstrumentSetup setup;
  bool clear = false;       // a Clear of a session that knows the identification (else Initialize)
  std::string leftovers;    // written at time 0
  std::size_t written = 0;  // ... how much of it (a program killed at a byte)
  Nanos startAt = 0;        // when the session opens, or Clear begins
  Nanos timeout = 2000 * kMs;
  Nanos earlyClear = 0;  // a Clear with this short timeout first (0: none)
  // An earlier program's own Initialize on the line, from `earlierFrom`
  // until it is killed at `startAt` (0: none).
  Nanos earlierFrom = 0;
  uint32_t need = 1;
};

Scenario Draw(uint64_t seed) {
  Random r(seed);
  Scenario s;
  s.seed = seed;
  InstrumentSetup& i = s.setup;
  i.seed = seed;
  i.kind = r.Pick(kKinds);
  static constexpr uint32_t kBauds[] = {9600, 9600, 9600, 19200, 115200};
  i.characterTime = CPlaceSearch::CharacterTime(r.Pick(kBauds), 10);
  i.outLatency = r.Chance(50) ? 0 : static_cast<Nanos>(r.Below(kMs));
  i.processing = static_cast<Nanos>(r.Below(6)) * kMs;
  i.pipelined = r.Chance(60);
  switch (r.Below(4)) {
    case 0: i.adapter = {Adapter::Type::Fifo, 14, 0, 0}; break;
    case 1: i.adapter = {Adapter::Type::Fifo, 1, 0, 0}; break;
    case 2: i.adapter = {Adapter::Type::Usb, 0, kMs, static_cast<Nanos>(r.Below(kMs))}; break;
    default: i.adapter = {Adapter::Type::Usb, 0, 16 * kMs, static_cast<Nanos>(r.Below(16 * kMs))}; break;
  }
  static const char* const kEchoes[] = {"hello", "hello", kOtherModel, "ORVANE,TQV-A1,EMU00001,1.00", "64"};
  i.echo = r.Pick(kEchoes);
  static const char* const kStatuses[] = {"0", "16", "64"};
  i.status = r.Pick(kStatuses);
  i.enable = r.Chance(80) ? "0" : "32";
  s.clear = r.Chance(40);
  const uint64_t pieces = 1 + r.Below(6);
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
  busy += static_cast<Nanos>(s.leftovers.size() + 40 * pieces) * i.characterTime;
  s.written = r.Chance(30) ? static_cast<std::size_t>(r.Below(s.leftovers.size() + 1)) : s.leftovers.size();
  s.startAt = static_cast<Nanos>(r.Below(static_cast<uint64_t>(busy) + 1));
  s.timeout = r.Chance(80) ? 2000 * kMs : 500 * kMs;
  if (!s.clear && r.Chance(20)) {
    s.earlierFrom = s.startAt;
    s.startAt += static_cast<Nanos>(r.Below(static_cast<uint64_t>(s.timeout)));
  }
  if (s.clear && r.Chance(30)) s.earlyClear = static_cast<Nanos>(50 + r.Below(250)) * kMs;
  if (s.clear) {
    // One more identification line than the replies owed that may be the
    // identification alone (every reply to a message holding "*IDN?").
    std::size_t from = 0;
    for (std::size_t end; (end = s.leftovers.find('\n', from)) != std::string::npos && end < s.written; from = end + 1)
      if (s.leftovers.substr(from, end - from).find("*IDN?") != std::string::npos) ++s.need;
  }
  return s;
}

enum class Outcome : uint8_t { Found, FailedClearly, Broke };

// One scenario, run: what its first call (Initialize, or the Clear with the
// full timeout) did, whether the call after a failure found the place, and
// the limit it falls under.
struct Result {
  Outcome first = Outcome::FailedClearly;
  bool stuck = false;  // the call after a failure, on a quiet instrument, did not find the place
  bool echo = false;   // the instrument echoes a program's data shaped as the answers
  bool lateLookAlike = false;
  bool target = false;  // an Initialize, and the leftovers ended well before its timeout
  std::string why;      // what broke
  std::vector<std::string> steps;
};

bool ShapedAsAnAnswer(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return ortolm::visa::HasIdentificationShape(line) || ortolm::visa::RegisterByte(line).has_value();
}

class Simulation {
 public:
  Simulation(const Scenario& s, bool trace)
      : m_s(s), m_line(s.setup), m_search(s.setup.characterTime), m_trace(trace) {}

  Result Go() {
    Result run;
    run.echo = m_s.leftovers.substr(0, m_s.written).find("SYST:TEXT?") != std::string::npos &&
               ShapedAsAnAnswer(m_s.setup.echo);
    m_line.Write(std::string_view(m_s.leftovers).substr(0, m_s.written), Origin::Leftover);
    if (m_s.earlierFrom > 0) {
      // An earlier program's Initialize, killed at startAt: its questions are leftovers too.
      Pass(m_s.earlierFrom);
      CPlaceSearch earlier(m_s.setup.characterTime);
      m_active = &earlier;
      earlier.Start("", 1, "", false, m_line.Now());
      Note("an earlier program's search begins");
      if (Call(earlier, m_s.startAt, Origin::Leftover) == Outcome::Found) {
        // ... and its first message after it, left unread.
        m_line.Write(std::string(kFollowUp) + "\n", Origin::Leftover);
      }
      Note("the earlier program is killed");
      m_active = nullptr;
    }
    Pass(m_s.startAt);
    Nanos start = m_s.startAt;
    if (m_s.clear) {
      m_identification = m_s.setup.identification;
      StartSearch(m_s.need);
      if (m_s.earlyClear > 0 && Call(m_search, start + m_s.earlyClear) != Outcome::Found) {
        start = m_line.Now();
        Note("another Clear");
        m_search.AskAgain(m_line.Now());
      }
    } else {
      Open();
    }
    run.first = Call(m_search, start + m_s.timeout);
    run.target = !m_s.clear && m_line.LeftoversEnd() + kTargetMargin <= start + m_s.timeout;
    if (run.first == Outcome::Found) run.first = Check(run.why);
    ClassifyLate(run, start);
    if (run.first != Outcome::FailedClearly) return run;
    // Failed clearly: once the instrument is quiet, the next call finds the place.
    while (!m_line.Idle()) Pass(m_line.NextEvent());
    Pass(m_line.Now() + m_search.Quiet() + kMs);
    const Nanos again = m_line.Now();
    if (m_s.clear) {
      Note("Clear again on a quiet instrument");
      m_search.AskAgain(m_line.Now());
    } else {
      Note("Initialize again on a quiet instrument");
      Open();
    }
    Outcome next = Call(m_search, again + m_s.timeout);
    if (next == Outcome::Found) next = Check(run.why);
    if (next == Outcome::Broke) run.first = Outcome::Broke;
    run.stuck = next == Outcome::FailedClearly;
    if (run.stuck) run.why = "the call on a quiet instrument did not find the place";
    return run;
  }

  std::vector<std::string> Steps() { return std::move(m_steps); }

 private:
  void Note(const std::string& text) {
    if (m_trace) m_steps.push_back(std::to_string(m_line.Now() / 1000) + " us: " + text);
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
    if (m_deliveredAt.size() < d.from + d.count) m_deliveredAt.resize(d.from + d.count, 0);
    for (std::size_t k = 0; k < d.count; ++k) m_deliveredAt[d.from + k] = d.at;
    if (m_trace) {
      std::string text;
      for (std::size_t k = 0; k < d.count; ++k) {
        const char c = wire[d.from + k].byte;
        text += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
      }
      Note("received '" + text + "'");
    }
    if (!m_active || !m_active->Seeking()) return;
    if (!m_inCall) {
      // Between two calls nothing reads the port: the next call takes it all at once.
      if (m_backlog.empty()) m_backlogFrom = d.from;
      for (std::size_t k = 0; k < d.count; ++k) m_backlog.push_back(static_cast<uint8_t>(wire[d.from + k].byte));
      return;
    }
    m_bytes.assign(d.count, 0);
    for (std::size_t k = 0; k < d.count; ++k) m_bytes[k] = static_cast<uint8_t>(wire[d.from + k].byte);
    Feed(m_bytes, d.from, d.at);
  }

  // The search is given bytes that begin at `from` on the wire, at `at`.
  void Feed(const std::vector<uint8_t>& bytes, std::size_t from, Nanos at) {
    const std::size_t before = m_active->Received(bytes.data(), bytes.size(), at);
    if (!m_active->Seeking()) m_place = from + before;
  }

  void Open() {
    // The port drops what waits on it; what is on its way still comes.
    m_identification.clear();
    StartSearch(1);
  }

  void StartSearch(uint32_t need) {
    m_active = &m_search;
    m_backlog.clear();
    // What came before the search, up to the last line feed, was dropped.
    std::string pending;
    const auto& wire = m_line.Wire();
    for (std::size_t k = m_deliveredAt.size(); k-- > 0;) {
      if (wire[k].byte == '\n') break;
      pending.insert(pending.begin(), wire[k].byte);
    }
    if (!m_s.clear || m_identification.empty()) pending.clear();  // a new session flushes it
    m_searchStart = m_line.Now();
    m_search.Start(m_identification, need, pending, false, m_line.Now());
    Note("search begins (" + std::string(m_identification.empty() ? "identification not known" : "need ") +
         (m_identification.empty() ? "" : std::to_string(need)) + ")");
  }

  // Runs `search` until it finds the place or the deadline; its questions
  // come from `origin`.
  Outcome Call(CPlaceSearch& search, Nanos deadline, Origin origin = Origin::Search) {
    const Outcome outcome = Calling(search, deadline, origin);
    m_inCall = false;
    return outcome;
  }
  Outcome Calling(CPlaceSearch& search, Nanos deadline, Origin origin) {
    m_inCall = true;
    search.Watching(m_line.Now());
    if (!m_backlog.empty() && search.Seeking()) {
      Note("the call reads what waited on the port");
      Feed(m_backlog, m_backlogFrom, m_line.Now());
      m_backlog.clear();
    }
    for (;;) {
      const Nanos now = m_line.Now();
      const Step step = search.Next(now);
      if (step.kind == Step::Kind::Found) {
        Note("place found, identification '" + search.Identification() + "'");
        return Outcome::Found;
      }
      if (step.kind == Step::Kind::Ask) {
        const std::string question =
            std::string(step.endLineFirst ? "\n" : "") + std::string(CPlaceSearch::Text(step.question)) + "\n";
        Note("asks '" + std::string(CPlaceSearch::Text(step.question)) + "'" + (step.endLineFirst ? " after \\n" : ""));
        m_line.Write(question, origin);
        if (origin == Origin::Search) m_asked.push_back(now);
        search.Asked(step, now, 0, m_line.WrittenBy());
        continue;
      }
      if (now >= deadline) {
        Note("times out: " + search.State());
        return Outcome::FailedClearly;
      }
      const Nanos wake = std::min(step.until, deadline);
      Pass(std::min(wake, m_line.NextEvent()));
    }
  }

  // The oracle, once a call found the place at m_place: Found or Broke (why).
  Outcome Check(std::string& why) {
    Outcome outcome = Outcome::Found;
    if (m_search.Identification() != m_s.setup.identification) {
      outcome = Outcome::Broke;
      why = "kept the identification '" + m_search.Identification() + "'";
    }
    const std::size_t place = m_place;
    m_line.Write(std::string(kFollowUp) + "\n", Origin::FollowUp);
    Note("asks its own question");
    while (!m_line.Idle()) Pass(m_line.NextEvent());
    const auto& wire = m_line.Wire();
    const auto& messages = m_line.Messages();
    std::string after;
    bool own = true;
    for (std::size_t k = place; k < wire.size(); ++k) {
      after += wire[k].byte;
      own = own && messages[wire[k].message].origin == Origin::FollowUp;
    }
    Nanos takes = 0;
    SimulatedLine answerer(m_s.setup);
    const std::string expected = answerer.Answer(kFollowUp, takes);
    if (!own || after != expected) {
      outcome = Outcome::Broke;
      std::string shown;
      for (const char c : after) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
      why += (why.empty() ? "" : "; ") + std::string("after the place came '") + shown + "'" +
             (own ? "" : " (not all of it the answer to the question asked after it)");
    }
    return outcome;
  }

  // Leftovers shaped like the search's answers that came in a burst after a
  // pause of the quiet interval into which the search asked.
  void ClassifyLate(Result& run, Nanos callStart) {
    const auto& wire = m_line.Wire();
    const auto& messages = m_line.Messages();
    const Nanos quiet = m_search.Quiet();
    Nanos previous = callStart;
    bool late = false;  // the burst under way followed such a pause
    std::size_t asked = 0;
    std::string line;
    bool lineLeftover = false;
    for (std::size_t k = 0; k < m_deliveredAt.size() && k < wire.size(); ++k) {
      const Nanos at = m_deliveredAt[k];
      if (at < callStart) continue;
      if (at != previous && at - previous >= quiet) {
        while (asked < m_asked.size() && m_asked[asked] < previous) ++asked;
        // A question other than the opening one left in the pause.
        const bool askedInto = asked < m_asked.size() && m_asked[asked] < at && m_asked[asked] > m_searchStart;
        late = late || askedInto;
      }
      previous = at;
      const char c = wire[k].byte;
      lineLeftover = lineLeftover || messages[wire[k].message].origin == Origin::Leftover;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (late && lineLeftover && ShapedAsAnAnswer(line)) run.lateLookAlike = true;
      line.clear();
      lineLeftover = false;
    }
  }

  const Scenario& m_s;
  SimulatedLine m_line;
  CPlaceSearch m_search;
  bool m_trace;
  CPlaceSearch* m_active = nullptr;  // the search the host's port feeds
  bool m_inCall = false;             // ... and a call reads the port for it now
  std::vector<uint8_t> m_backlog;    // what came between two calls
  std::size_t m_backlogFrom = 0;     // ... from where on the wire
  std::string m_identification;
  Nanos m_searchStart = 0;
  std::size_t m_place = 0;
  std::vector<Nanos> m_deliveredAt;  // when each byte on the wire reached the host
  std::vector<Nanos> m_asked;        // when each question left
  std::vector<SimulatedLine::Delivery> m_deliveries;
  std::vector<uint8_t> m_bytes;
  std::vector<std::string> m_steps;
};

Result RunScenario(uint64_t seed, bool trace) {
  const Scenario s = Draw(seed);
  Simulation simulation(s, trace);
  Result run = simulation.Go();
  if (trace) run.steps = simulation.Steps();
  return run;
}

std::string Describe(uint64_t seed) {
  const Scenario s = Draw(seed);
  std::string leftovers;
  for (const char c : s.leftovers.substr(0, s.written)) leftovers += c == '\n' ? std::string("\\n") : std::string(1, c);
  char text[512];
  std::snprintf(text, sizeof text,
                "seed %llu: %s, %s, %lld ns a character, processing up to %lld ms, %s, adapter %s; left '%s'; the "
                "session %s at %lld ms with a timeout of %lld ms%s",
                static_cast<unsigned long long>(seed), KindName(s.setup.kind),
                s.setup.pipelined ? "pipelined" : "serial", static_cast<long long>(s.setup.characterTime),
                static_cast<long long>(s.setup.processing / kMs),
                s.clear ? ("knows the identification, need " + std::to_string(s.need)).c_str() : "opens",
                s.setup.adapter.type == Adapter::Type::Usb
                    ? ("USB every " + std::to_string(s.setup.adapter.period / kMs) + " ms").c_str()
                    : ("FIFO of " + std::to_string(s.setup.adapter.trigger)).c_str(),
                leftovers.c_str(), s.clear ? "clears" : "initializes", static_cast<long long>(s.startAt / kMs),
                static_cast<long long>(s.timeout / kMs), s.earlyClear ? " (after a short Clear)" : "");
  return text;
}

struct Tally {
  uint64_t scenarios = 0, found = 0, failed = 0, broke = 0, stuck = 0, target = 0, targetFound = 0;
  void Add(const Result& run) {
    ++scenarios;
    found += run.first == Outcome::Found;
    failed += run.first == Outcome::FailedClearly;
    broke += run.first == Outcome::Broke;
    stuck += run.stuck;
    target += run.target;
    targetFound += run.target && run.first == Outcome::Found;
  }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

TEST(SerialPlaceModel, EveryKindOfInstrumentAfterEveryKindOfLeftover) {
  if (const char* one = std::getenv("ORTOLM_PLACE_MODEL_SEED"); one && *one) {
    const uint64_t seed = std::strtoull(one, nullptr, 10);
    const Result run = RunScenario(seed, true);
    std::printf("%s\n", Describe(seed).c_str());
    for (const std::string& step : run.steps) std::printf("  %s\n", step.c_str());
    std::printf("outcome %d%s%s%s %s\n", static_cast<int>(run.first), run.stuck ? " stuck" : "",
                run.echo ? " echo" : "", run.lateLookAlike ? " late look-alike" : "", run.why.c_str());
    return;
  }
  const uint64_t count = EnvNumber("ORTOLM_PLACE_MODEL_SCENARIOS", kDefaultScenarios);
  std::array<Tally, std::size(kKinds)> kinds{};
  Tally echo, late;
  int shown = 0;
  // ORTOLM_PLACE_MODEL_LIST=<n>: the seeds of up to n scenarios that broke
  // (limits included) or whose first call missed the place though the
  // leftovers had ended in time.
  uint64_t list = EnvNumber("ORTOLM_PLACE_MODEL_LIST", 0);
  for (uint64_t seed = 1; seed <= count; ++seed) {
    const Result run = RunScenario(seed, false);
    const Scenario s = Draw(seed);
    if (list > 0 && (run.first == Outcome::Broke || (run.target && run.first != Outcome::Found))) {
      --list;
      std::printf("%s: %s%s%s\n", run.first == Outcome::Broke ? "broke" : "target missed", Describe(seed).c_str(),
                  run.echo ? " [echo]" : "", run.lateLookAlike ? " [late look-alike]" : "");
    }
    if (run.echo) {
      echo.Add(run);
      continue;
    }
    if (run.lateLookAlike) {
      late.Add(run);
      continue;
    }
    kinds[static_cast<std::size_t>(s.setup.kind)].Add(run);
    if ((run.first == Outcome::Broke || run.stuck) && shown < 5) {
      ++shown;
      const Result traced = RunScenario(seed, true);
      std::string steps;
      for (const std::string& step : traced.steps) steps += "  " + step + "\n";
      ADD_FAILURE() << Describe(seed) << "\n" << run.why << "\n" << steps;
    }
  }
  // found, failed, broke: what the first call did (Initialize, or Clear);
  // stuck: the call after a failure, once the instrument was quiet, did not
  // find the place; Initialize found: of the first Initializes whose
  // leftovers had ended 300 ms before the timeout.
  std::printf("%-34s %9s %9s %9s %7s %6s %16s\n", "instrument", "scenarios", "found", "failed", "broke", "stuck",
              "Initialize found");
  auto row = [](const char* name, const Tally& t) {
    std::printf("%-34s %9llu %9llu %9llu %7llu %6llu %7llu/%-6llu\n", name,
                static_cast<unsigned long long>(t.scenarios), static_cast<unsigned long long>(t.found),
                static_cast<unsigned long long>(t.failed), static_cast<unsigned long long>(t.broke),
                static_cast<unsigned long long>(t.stuck), static_cast<unsigned long long>(t.targetFound),
                static_cast<unsigned long long>(t.target));
  };
  for (const Kind kind : kKinds) {
    const Tally& t = kinds[static_cast<std::size_t>(kind)];
    row(KindName(kind), t);
    EXPECT_EQ(t.broke, 0u) << KindName(kind);
    EXPECT_EQ(t.stuck, 0u) << KindName(kind);
    EXPECT_GE(t.targetFound * 100, t.target * 95) << KindName(kind) << ": the first Initialize found the place in "
                                                  << t.targetFound << " of " << t.target << " scenarios";
  }
  row("limit: echo shaped as the answers", echo);
  row("limit: late look-alike leftovers", late);
}

}  // namespace
}  // namespace placemodel
