// The search that finds a session's place on a serial line (PlaceSearch.h),
// run on a simulated line in virtual time (SimulatedLine.h) against every
// kind of instrument at every pace real instruments keep (steady, from a few
// milliseconds a message to 200; or a new time for every message), behind
// every kind of port (a UART's FIFO at any trigger level, a USB adapter's
// batches), after what earlier programs left: given-up queries drawn from a
// grammar, written whole or killed at any byte, and this driver's own
// Initialize and Clear killed at any moment.
//
// The simulator knows which message every byte answers, so the oracle is
// exact: after the place, the first reply read is the answer to the first
// question asked after it (and nothing else comes); the identification kept
// is the one the instrument sends whole in answer to "*IDN?"; every call ends
// within its timeout (the search says so itself: the harness only checks);
// and once the instrument is quiet, the next Initialize or Clear finds its
// place wherever its timeout holds ten of the instrument's exchanges.
//
// A scenario that breaks the oracle counts in a limit row only where that
// limit decided it: an instrument that echoed data a program gave it,
// shaped as the search's answers, while the search ran; or a leftover of
// the answers' shape that came after a pause longer than the quiet interval
// then in force. Every other break fails the test, and so does any break at
// all at a fast pace; each limit row holds to the rate the README quotes.
//
// A failure prints its seed and the steps of its scenario;
// ORTOLM_PLACE_MODEL_SEED=<seed> replays one scenario with its steps,
// ORTOLM_PLACE_MODEL_SCENARIOS=<n> sets how many run, from the seed
// ORTOLM_PLACE_MODEL_FIRST (1 when not set), and ORTOLM_PLACE_MODEL_LIST=<n>
// lists up to n scenarios that broke, or that missed a place they should
// have found.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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
// A first Initialize is expected to find its place when the leftovers ended
// this long before its timeout, and at least ten of the instrument's exchanges.
constexpr Nanos kTargetMargin = 300 * kMs;
constexpr uint32_t kTargetExchanges = 10;
constexpr const char* kFollowUp = ":CURR?";
constexpr const char* kOtherModel = "ORVANE,TQV-B1,EMU00002,1.00";
constexpr const char* kOddIdentification = "ODD PSU 7";
// The limit rows' rates, in scenarios per million of their pace class (the
// README quotes them).
constexpr uint64_t kEchoPerMillion = 200;
constexpr uint64_t kLatePerMillion = 500;
// ... and at a fast pace, where only a leftover that echoes the
// identification behind measurements of seconds breaks it.
constexpr uint64_t kFastPerMillion = 1;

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
  VariedSlow,  // a new time for every message, 10 to 100 ms
};
constexpr Pace kPaces[] = {Pace::Shipped, Pace::SteadyFast, Pace::SteadySlow, Pace::VariedSlow};
const char* PaceName(Pace pace) {
  switch (pace) {
    case Pace::Shipped: return "0-5 ms a message";
    case Pace::SteadyFast: return "steady, up to 12 ms";
    case Pace::SteadySlow: return "steady, 12 to 200 ms";
    case Pace::VariedSlow: return "10-100 ms a message";
  }
  return "?";
}
bool Fast(Pace pace) { return pace == Pace::Shipped || pace == Pace::SteadyFast; }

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
  const uint64_t pace = r.Below(100);
  s.pace = pace < 30 ? Pace::Shipped : pace < 55 ? Pace::SteadyFast : pace < 85 ? Pace::SteadySlow : Pace::VariedSlow;
  switch (s.pace) {
    case Pace::Shipped: i.processing = static_cast<Nanos>(r.Below(6)) * kMs; break;
    case Pace::SteadyFast: i.processing = r.Between(0, 12 * kMs); break;
    case Pace::SteadySlow: i.processing = r.Between(12 * kMs, 200 * kMs); break;
    case Pace::VariedSlow:
      i.leastProcessing = 10 * kMs;
      i.processing = 100 * kMs;
      break;
  }
  i.steady = s.pace == Pace::SteadyFast || s.pace == Pace::SteadySlow;
  i.jitterPercent = i.steady ? static_cast<uint32_t>(r.Below(11)) : 0;
  if (r.Chance(30)) i.identityPercent = 120 + static_cast<uint32_t>(r.Below(81));
  if (r.Chance(25)) {
    i.pausePercent = 30;
    i.pause = 3 * kMs + i.processing / 4;
  }
  i.pipelined = r.Chance(60);
  if (r.Chance(50)) {
    static constexpr uint32_t kTriggers[] = {1, 4, 8, 14};
    i.adapter = {Adapter::Type::Fifo, r.Pick(kTriggers), 0, 0, 0};
  } else {
    const Nanos period = r.Between(kMs, 16 * kMs);
    i.adapter = {Adapter::Type::Usb, 0, period, r.Between(0, period - 1), r.Chance(50) ? r.Between(0, period / 4) : 0};
  }
  // Now and then an instrument whose identification has another shape.
  if (r.Chance(10)) i.identification = kOddIdentification;
  const char* const echoes[] = {"hello", "hello", kOtherModel, i.identification.c_str(), "64"};
  i.echo = r.Pick(echoes);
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
  const Nanos perMessage = i.processing * i.identityPercent / 100;
  busy += static_cast<Nanos>(s.leftovers.size() + 40 * pieces) * i.characterTime + static_cast<Nanos>(pieces) * perMessage;
  s.written = r.Chance(30) ? static_cast<std::size_t>(r.Below(s.leftovers.size() + 1)) : s.leftovers.size();
  s.startAt = static_cast<Nanos>(r.Below(static_cast<uint64_t>(busy) + 1));
  s.timeout = r.Chance(80) ? 2000 * kMs : 500 * kMs;
  if (!s.clear && r.Chance(25)) {
    s.earlier = r.Chance(60) ? Earlier::Initialize : Earlier::Clear;
    s.earlierFrom = s.startAt;
    s.startAt += static_cast<Nanos>(r.Below(static_cast<uint64_t>(s.timeout)));
  }
  if (s.clear && r.Chance(30)) s.earlyClear = static_cast<Nanos>(50 + r.Below(250)) * kMs;
  // ... as the host sees it: the port may hold the answer back too.
  const auto answer = static_cast<Nanos>(i.identification.size() + 2);
  const Nanos held = i.adapter.type == Adapter::Type::Usb ? i.adapter.period + i.adapter.jitter
                                                          : static_cast<Nanos>(4 + i.adapter.trigger) * i.characterTime;
  s.exchange = (7 + answer) * i.characterTime + perMessage + i.pause + i.outLatency + held;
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
    i.pipelined = pipelined;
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
enum class Limit : uint8_t { None, Echo, Late };

// One scenario, run: what its first call (Initialize, or the Clear with the
// full timeout) did, whether the call after a failure found the place, and
// the limit that decided a break.
struct Result {
  Outcome first = Outcome::FailedClearly;
  bool stuck = false;    // the call after a failure, on a quiet instrument, did not find the place
  bool overran = false;  // a call did not end within its timeout
  Limit limit = Limit::None;
  bool target = false;  // an Initialize whose place was there to find (see kTargetMargin)
  std::string why;      // what broke
  std::vector<std::string> steps;
};

// An identification, the instrument's own (whatever its shape), or a register.
bool ShapedAsAnAnswer(std::string_view line, std::string_view identification) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return ortolm::visa::HasIdentificationShape(line) || line == identification ||
         ortolm::visa::RegisterByte(line).has_value();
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
      m_session = std::make_unique<CPlaceSearch>(m_s.setup.characterTime);
      m_active = m_session.get();
      m_need = Owed(*m_session, written);
      Begin(*m_session, m_s.setup.identification, m_need);
      if (m_s.earlyClear > 0 && Call(*m_session, start + m_s.earlyClear, run) != Outcome::Found) {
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
    const bool holds = m_s.timeout >= exchanges * m_s.exchange;
    const Nanos room = std::max(kTargetMargin, static_cast<Nanos>(kTargetExchanges) * m_s.exchange);
    run.target = !m_s.clear && holds && m_line.LeftoversEnd() + room <= start + m_s.timeout;
    if (run.first == Outcome::Found) run.first = Check(run.why);
    if (run.first == Outcome::Broke) run.limit = Classify();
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
    if (next == Outcome::Found) next = Check(run.why);
    if (next == Outcome::Broke) {
      run.first = Outcome::Broke;
      run.limit = Classify();
    }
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
    CPlaceSearch earlier(m_s.setup.characterTime);
    m_active = &earlier;
    m_backlog.clear();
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
      for (std::size_t k = 0; k < d.count; ++k) {
        const char c = wire[d.from + k].byte;
        text += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
      }
      Note("received '" + text + "'");
    }
    // What the searches saw: when each byte came, and the quiet interval then.
    for (std::size_t k = 0; k < d.count; ++k) m_seen.push_back({d.at, m_active ? m_active->Quiet() : 0, m_active == m_session.get()});
    if (!m_active) return;
    if (!m_inCall) {
      // Between two calls nothing reads the port: the next call takes it all at once.
      for (std::size_t k = 0; k < d.count; ++k) m_backlog.push_back(static_cast<uint8_t>(wire[d.from + k].byte));
      return;
    }
    m_bytes.assign(d.count, 0);
    for (std::size_t k = 0; k < d.count; ++k) m_bytes[k] = static_cast<uint8_t>(wire[d.from + k].byte);
    m_active->Received(m_bytes.data(), m_bytes.size(), d.at);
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
    search.Received(came.data(), came.size(), m_line.Now(), false);
    m_backlog.clear();
    return 1 + ledger.IdentityOwed();
  }

  // A new session opens: its port drops what waits; what is on its way still comes.
  void Open() {
    m_session = std::make_unique<CPlaceSearch>(m_s.setup.characterTime);
    m_active = m_session.get();
    m_backlog.clear();
    Begin(*m_session, "", 1);
  }

  void Begin(CPlaceSearch& search, const std::string& identification, uint32_t need) {
    if (&search == m_session.get()) {
      m_searchFrom = m_delivered;
      m_seen.resize(m_delivered);
    }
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
    if (m_backlog.empty()) return;
    Note("the call reads what waited on the port");
    search.Received(m_backlog.data(), m_backlog.size(), m_line.Now(), false);
    m_backlog.clear();
  }

  // Runs `search` in a call that may wait until `deadline`, until the search
  // finds the place or says the call's time is up (or the program is killed
  // at `killedAt`); its questions come from `origin`.
  Outcome Call(CPlaceSearch& search, Nanos deadline, Result& run, Nanos killedAt = kForever,
               Origin origin = Origin::Search) {
    m_inCall = true;
    const Outcome outcome = Calling(search, deadline, run, killedAt, origin);
    m_inCall = false;
    return outcome;
  }
  Outcome Calling(CPlaceSearch& search, Nanos deadline, Result& run, Nanos killedAt, Origin origin) {
    ReadBacklog(search);
    search.Call(m_line.Now(), deadline);
    for (;;) {
      const Nanos now = m_line.Now();
      if (now >= killedAt) return Outcome::FailedClearly;
      const Step step = search.Next(now);
      if (now > deadline && step.kind != Step::Kind::Expired) {
        run.overran = true;
        run.why = "the call went on past its timeout";
        return Outcome::FailedClearly;
      }
      if (step.kind == Step::Kind::Found) {
        Note("place found, identification '" + search.Identification() + "'");
        return Outcome::Found;
      }
      if (step.kind == Step::Kind::Expired) {
        Note("times out: " + search.State());
        return Outcome::FailedClearly;
      }
      if (step.kind == Step::Kind::Ask) {
        const std::string question =
            std::string(step.endLineFirst ? "\n" : "") + std::string(CPlaceSearch::Text(step.question)) + "\n";
        Note("asks '" + std::string(CPlaceSearch::Text(step.question)) + "'" + (step.endLineFirst ? " after \\n" : "") +
             " (quiet " + std::to_string(search.Quiet() / 1000) + " us)");
        m_line.Write(question, origin);
        search.Asked(step, now, static_cast<uint32_t>(std::max<Nanos>(0, m_line.WrittenBy() - now) / m_s.setup.characterTime) - static_cast<uint32_t>(question.size()));
        continue;
      }
      const Nanos wake = std::min({step.until, m_line.NextEvent(), killedAt});
      if (wake == kForever) {
        run.overran = true;
        run.why = "the search waits for ever on a quiet line";
        return Outcome::FailedClearly;
      }
      Pass(wake);
    }
  }

  // The oracle, once a call found the place: Found or Broke (why). Every
  // byte delivered so far came before the place.
  Outcome Check(std::string& why) {
    Outcome outcome = Outcome::Found;
    if (m_session->Identification() != m_s.setup.identification) {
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

  // The limit that decided a break, from the lines the session's search saw
  // before the place: an echo shaped as the answers, or a leftover of their
  // shape that came after a pause longer than the quiet interval then.
  Limit Classify() const {
    const auto& wire = m_line.Wire();
    const auto& messages = m_line.Messages();
    Limit limit = Limit::None;
    std::string line;
    bool echo = false;
    bool leftover = false;
    bool late = false;
    for (std::size_t k = m_searchFrom; k < m_seen.size() && k < wire.size(); ++k) {
      const Seen& seen = m_seen[k];
      if (line.empty() && seen.session && k > m_searchFrom) {
        const Nanos pause = seen.at - m_seen[k - 1].at;
        late = pause > seen.quiet;
      }
      const Message& message = messages[wire[k].message];
      echo = echo || message.text.find("SYST:TEXT?") != std::string::npos;
      leftover = leftover || message.origin == Origin::Leftover;
      if (wire[k].byte != '\n') {
        line += wire[k].byte;
        continue;
      }
      const bool shaped = ShapedAsAnAnswer(line, m_s.setup.identification);
      if (shaped && echo) return Limit::Echo;
      if (shaped && leftover && late) limit = Limit::Late;
      line.clear();
      echo = leftover = late = false;
    }
    return limit;
  }

  // When a byte came, the quiet interval of the search it came to then, and
  // whether that was the session's.
  struct Seen {
    Nanos at;
    Nanos quiet;
    bool session;
  };

  const Scenario& m_s;
  SimulatedLine m_line;
  bool m_trace;
  std::unique_ptr<CPlaceSearch> m_session;  // the session's search (a new one at each open)
  uint32_t m_need = 1;                      // ... and the run its first call needs
  CPlaceSearch* m_active = nullptr;         // the search the host's port feeds
  bool m_inCall = false;                    // ... and a call reads the port for it now
  std::vector<uint8_t> m_backlog;           // what came between two calls
  std::size_t m_delivered = 0;              // bytes on the wire the port has handed on
  std::size_t m_searchFrom = 0;             // ... when the session's search began
  Nanos m_placeAt = 0;
  std::vector<Seen> m_seen;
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
  const InstrumentSetup& i = s.setup;
  const std::string port = i.adapter.type == Adapter::Type::Usb
                               ? "USB every " + std::to_string(i.adapter.period / 1000) + " us (jitter " +
                                     std::to_string(i.adapter.jitter / 1000) + " us)"
                               : "FIFO of " + std::to_string(i.adapter.trigger);
  const std::string pace = std::string(i.steady ? "steady " : "up to ") + std::to_string(i.processing / 1000) +
                           " us a message" + (i.steady ? " +-" + std::to_string(i.jitterPercent) + "%" : "") +
                           (i.identityPercent != 100 ? ", *IDN? " + std::to_string(i.identityPercent) + "%" : "") +
                           (i.pause > 0 ? ", pauses up to " + std::to_string(i.pause / 1000) + " us" : "");
  const char* earlier = s.earlier == Earlier::Initialize ? " after an earlier Initialize killed"
                        : s.earlier == Earlier::Clear    ? " after an earlier Clear killed"
                                                         : "";
  char text[768];
  std::snprintf(text, sizeof text,
                "seed %llu: %s, %s, %lld ns a character, %s, port %s; left '%s'; the session %s at %lld ms with a "
                "timeout of %lld ms%s%s",
                static_cast<unsigned long long>(seed), KindName(i.kind), i.pipelined ? "pipelined" : "serial",
                static_cast<long long>(i.characterTime), pace.c_str(), port.c_str(), leftovers.c_str(),
                s.clear ? "clears" : "initializes", static_cast<long long>(s.startAt / kMs),
                static_cast<long long>(s.timeout / kMs), s.earlyClear ? " (after a short Clear)" : "", earlier);
  return text;
}

struct Tally {
  uint64_t scenarios = 0, found = 0, failed = 0, broke = 0, stuck = 0, overran = 0, target = 0, targetFound = 0;
  uint64_t echo = 0, late = 0;  // breaks a limit decided
  void Add(const Result& run) {
    ++scenarios;
    found += run.first == Outcome::Found;
    failed += run.first == Outcome::FailedClearly;
    const bool broke_ = run.first == Outcome::Broke;
    broke += broke_ && run.limit == Limit::None;
    echo += broke_ && run.limit == Limit::Echo;
    late += broke_ && run.limit == Limit::Late;
    stuck += run.stuck;
    overran += run.overran;
    target += run.target;
    targetFound += run.target && run.first == Outcome::Found;
  }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

void PrintRow(const char* name, const Tally& t) {
  std::printf("%-32s %9llu %9llu %8llu %6llu %6llu %6llu %6llu %6llu %8llu/%-8llu\n", name,
              static_cast<unsigned long long>(t.scenarios), static_cast<unsigned long long>(t.found),
              static_cast<unsigned long long>(t.failed), static_cast<unsigned long long>(t.broke),
              static_cast<unsigned long long>(t.echo), static_cast<unsigned long long>(t.late),
              static_cast<unsigned long long>(t.stuck), static_cast<unsigned long long>(t.overran),
              static_cast<unsigned long long>(t.targetFound), static_cast<unsigned long long>(t.target));
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// A scenario as code, for a table of scenarios that must hold: the fields
// of Scenario that Draw sets, in order (Written).
std::string AsCode(const Scenario& s) {
  const InstrumentSetup& i = s.setup;
  std::string leftovers;
  for (const char c : s.leftovers) leftovers += c == '\n' ? std::string("\\n") : std::string(1, c);
  char text[1024];
  std::snprintf(text, sizeof text,
                "{%llu, Pace(%d), Kind(%d), \"%s\", \"%s\", \"%s\", \"%s\", %lld, %lld, %lld, %lld, %s, %u, %u, %u, %lld, %s, "
                "{Adapter::Type(%d), %u, %lld, %lld, %lld}, %s, \"%s\", %zu, %lld, %lld, %lld, Earlier(%d), %lld, %lld}",
                static_cast<unsigned long long>(s.seed), static_cast<int>(s.pace), static_cast<int>(i.kind),
                i.identification.c_str(), i.echo.c_str(), i.status.c_str(), i.enable.c_str(), static_cast<long long>(i.characterTime),
                static_cast<long long>(i.outLatency), static_cast<long long>(i.processing),
                static_cast<long long>(i.leastProcessing), Bool(i.steady), i.jitterPercent, i.identityPercent,
                i.pausePercent, static_cast<long long>(i.pause), Bool(i.pipelined), static_cast<int>(i.adapter.type),
                i.adapter.trigger, static_cast<long long>(i.adapter.period), static_cast<long long>(i.adapter.phase),
                static_cast<long long>(i.adapter.jitter), Bool(s.clear), leftovers.c_str(), s.written,
                static_cast<long long>(s.startAt), static_cast<long long>(s.timeout),
                static_cast<long long>(s.earlyClear), static_cast<int>(s.earlier),
                static_cast<long long>(s.earlierFrom), static_cast<long long>(s.exchange));
  return text;
}

TEST(SerialPlaceModel, EveryInstrumentAtEveryPaceAfterEveryKindOfLeftover) {
  if (const char* one = std::getenv("ORTOLM_PLACE_MODEL_CODE"); one && *one) {
    std::printf("%s\n", AsCode(Draw(std::strtoull(one, nullptr, 10))).c_str());
    return;
  }
  if (const char* one = std::getenv("ORTOLM_PLACE_MODEL_SEED"); one && *one) {
    const uint64_t seed = std::strtoull(one, nullptr, 10);
    const Result run = RunScenario(seed, true);
    std::printf("%s\n", Describe(seed).c_str());
    for (const std::string& step : run.steps) std::printf("  %s\n", step.c_str());
    std::printf("outcome %d%s%s%s%s %s\n", static_cast<int>(run.first), run.stuck ? " stuck" : "",
                run.overran ? " overran" : "", run.limit == Limit::Echo ? " echo" : "",
                run.limit == Limit::Late ? " late look-alike" : "", run.why.c_str());
    return;
  }
  const uint64_t count = EnvNumber("ORTOLM_PLACE_MODEL_SCENARIOS", kDefaultScenarios);
  const uint64_t first = EnvNumber("ORTOLM_PLACE_MODEL_FIRST", 1);
  std::array<Tally, std::size(kKinds)> kinds{};
  std::array<Tally, std::size(kPaces)> paces{};
  int shown = 0;
  uint64_t list = EnvNumber("ORTOLM_PLACE_MODEL_LIST", 0);
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const Result run = RunScenario(seed, false);
    const Scenario s = Draw(seed);
    kinds[static_cast<std::size_t>(s.setup.kind)].Add(run);
    paces[static_cast<std::size_t>(s.pace)].Add(run);
    const bool broke = run.first == Outcome::Broke;
    if (list > 0 && (broke || run.stuck || run.overran || (run.target && run.first != Outcome::Found))) {
      --list;
      std::printf("%s: %s%s\n", broke ? "broke" : run.stuck ? "stuck" : run.overran ? "overran" : "target missed",
                  Describe(seed).c_str(),
                  run.limit == Limit::Echo ? " [echo]" : run.limit == Limit::Late ? " [late look-alike]" : "");
    }
    const bool excused = broke && run.limit != Limit::None && !Fast(s.pace);
    if (((broke && !excused) || run.stuck || run.overran) && shown < 5) {
      ++shown;
      const Result traced = RunScenario(seed, true);
      std::string steps;
      for (const std::string& step : traced.steps) steps += "  " + step + "\n";
      ADD_FAILURE() << Describe(seed) << "\n" << run.why << "\n" << steps;
    }
  }
  // found, failed, broke: what the first call did (Initialize, or Clear);
  // echo, late: breaks those limits decided; stuck: the call after a
  // failure, once the instrument was quiet, did not find the place; overran:
  // a call that did not end within its timeout; Initialize found: of the
  // first Initializes whose place was there to find in time.
  std::printf("%-32s %9s %9s %8s %6s %6s %6s %6s %6s %17s\n", "", "scenarios", "found", "failed", "broke", "echo",
              "late", "stuck", "overrn", "Initialize found");
  for (const Kind kind : kKinds) PrintRow(KindName(kind), kinds[static_cast<std::size_t>(kind)]);
  for (const Pace pace : kPaces) {
    const Tally& t = paces[static_cast<std::size_t>(pace)];
    PrintRow(PaceName(pace), t);
    EXPECT_EQ(t.broke, 0u) << PaceName(pace);
    EXPECT_EQ(t.stuck, 0u) << PaceName(pace);
    EXPECT_EQ(t.overran, 0u) << PaceName(pace);
    EXPECT_GE(t.targetFound * 100, t.target * 95) << PaceName(pace) << ": the first Initialize found the place in "
                                                  << t.targetFound << " of " << t.target << " scenarios";
    if (Fast(pace)) {
      EXPECT_LE((t.echo + t.late) * 1'000'000, t.scenarios * kFastPerMillion)
          << PaceName(pace) << ": at a fast pace, a limit breaks almost never";
    } else {
      EXPECT_LE(t.echo * 1'000'000, t.scenarios * kEchoPerMillion) << PaceName(pace) << ": echoes";
      EXPECT_LE(t.late * 1'000'000, t.scenarios * kLatePerMillion) << PaceName(pace) << ": late look-alikes";
    }
  }
}

// Scenarios that each rule of the search decides: without the rule named,
// the search breaks the oracle in its scenario (or is left stuck). Drawn by
// the test above and written out (ORTOLM_PLACE_MODEL_CODE=<seed>), they run
// in every build in microseconds, where the drawn ones might miss them.
struct RuleRow {
  const char* rule;
  Written scenario;
};
const RuleRow kRuleRows[] = {
    {"the call's time is shared among the quiet intervals once the trial's is set aside",
     {22305, Pace(2), Kind(5), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-B1,EMU00002,1.00", "64", "0", 1041666, 0, 140924629, 0, true, 5, 100, 0, 0, true, {Adapter::Type(1), 0, 8072408, 7110061, 663628}, false, "\n*IDN?\n*IDN?\n*ESE?\n", 19, 105110838, 500000000, 0, Earlier(0), 0, 187160641}},
    {"a line is whole only where it began after a line feed",
     {86096, Pace(2), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", 1041666, 0, 169222363, 0, true, 6, 100, 0, 0, true, {Adapter::Type(1), 0, 1164761, 356688, 148417}, true, "SYST:TEXT?\n*STB?\n*STB?\n*STB?\n", 29, 162157318, 2000000000, 0, Earlier(0), 0, 208035517}},
    {"a line in which the instrument paused is in no run",
     {730569, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "hello", "64", "0", 520833, 0, 73062642, 0, true, 5, 100, 0, 0, false, {Adapter::Type(1), 0, 8901819, 6319545, 0}, false, ":FOO?\n*STB?\n:FOO?;*IDN?\n:VOLT?;*IDN?\n", 37, 194106665, 2000000000, 0, Earlier(0), 0, 100714449}},
    {"an identification of another shape needs three rounds",
     {3669, Pace(2), Kind(0), "ODD PSU 7", "64", "64", "0", 1041666, 981520, 171565701, 0, true, 0, 100, 30, 45891425, true, {Adapter::Type(0), 8, 0, 0, 0}, false, "*OPC?\n\n*IDN?\n*IDN?\n*ESE?\n", 25, 341020003, 2000000000, 0, Earlier(0), 0, 249688626}},
    {"the rhythm counts no more than a quiet interval of the wait before the question",
     {691708, Pace(1), Kind(0), "ODD PSU 7", "hello", "64", "0", 1041666, 977074, 5514082, 0, true, 4, 100, 0, 0, true, {Adapter::Type(1), 0, 2090711, 183867, 0}, true, "MEAS:SLOW? 30\nMEAS:SLOW? 60,1\n:NEVER?\nMEAS:SLOW? 150\n*IDN?;*IDN?\n*STB?\n", 71, 17359371, 500000000, 0, Earlier(0), 0, 27331855}},
    {"a confirming answer is long in coming only where it took longer than the pace and the answers to \"*IDN?\" allow",
     {1003265202, Pace(2), Kind(2), "ORVANE,TQV-A1,EMU00001,1.00", "64", "16", "0", 520833, 0, 161483228, 0, true, 9, 100, 0, 0, false, {Adapter::Type(0), 8, 0, 0, 0}, true, "MEAS:SLOW? 60,1\n*IDN?\n*STB?\n:CURR?\n:VOLT?\n\n*IDN?\n*IDN?\n*ESE?\n", 52, 77918162, 2000000000, 214000000, Earlier(0), 0, 186483212}},
    {"the trial outlasts the call's longest silence by a tenth, as far as the call's time goes",
     {84430, Pace(3), Kind(4), "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", "0", 1041666, 0, 100000000, 10000000, false, 0, 100, 0, 0, false, {Adapter::Type(1), 0, 9103507, 2334650, 1173322}, false, "*OPC?\nMEAS:SLOW? 2500\n:VOLT?\n*IDN?\n*ESE?\n*IDN?\n*ESE?\n\n*IDN?\n", 60, 2468568568, 2000000000, 0, Earlier(0), 0, 147776805}},
    {"a new search after a place disproved needs a longer run",
     {2085293, Pace(2), Kind(1), "ORVANE,TQV-A1,EMU00001,1.00", "64", "0", "32", 86805, 520775, 193849905, 0, true, 2, 159, 0, 0, false, {Adapter::Type(0), 4, 0, 0, 0}, false, "*IDN?\n*IDN?;*IDN?\n:VOLT 2\nMEAS:SLOW? 150\n", 41, 182320807, 2000000000, 0, Earlier(0), 0, 312561543}},
    {"another Clear after the confirming question begins a search that needs a longer run",
     {67967, Pace(2), Kind(0), "ORVANE,TQV-A1,EMU00001,1.00", "ORVANE,TQV-A1,EMU00001,1.00", "0", "0", 1041666, 649345, 136377364, 0, true, 0, 100, 30, 37094341, true, {Adapter::Type(1), 0, 14326765, 11092328, 0}, true, "*CLS\n*IDN?\n:CURR?\nSYST:TEXT?\n:DATA?\n", 36, 484689595, 500000000, 222000000, Earlier(0), 0, 225947791}},
};

TEST(SerialPlaceModel, EachRuleHoldsTheScenarioThatNeedsIt) {
  for (const RuleRow& row : kRuleRows) {
    const Scenario s = row.scenario.Make();
    Simulation simulation(s, false);
    const Result run = simulation.Go();
    EXPECT_NE(run.first, Outcome::Broke) << row.rule << ", seed " << s.seed << ": " << run.why;
    EXPECT_FALSE(run.stuck) << row.rule << ", seed " << s.seed << ": " << run.why;
    EXPECT_FALSE(run.overran) << row.rule << ", seed " << s.seed << ": " << run.why;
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
