// What Initialize and Clear cost on a serial line at 9600 baud, where the
// session finds its place in the instrument's replies with one question
// whose answer carries two values of its own ("*ESE?;*ESE?;*ESE a;*ESE?;
// *ESE b;*ESE?;*ESE k"), then Initialize asks "*ESE?;*ESE x;*IDN?" (the register
// set back, and the identification) and Clear sends "*ESE x". The instrument
// is the tests' own on a pseudo-terminal (tests/e2e/PtyInstrument.h, two
// outputs): it sends a byte a millisecond and reads nothing while it
// measures or sends; it answers at once, a slow one takes 50 ms for every
// message before it answers, and the slowest 200 ms, 400 ms for "*IDN?".
//
//   BM_RawIdentification  the baseline: "*IDN?" written on the line opened
//                         here (termios raw) and the identification read back,
//                         the cost of one question;
//   BM_Initialize         the driver's Initialize (no IdQuery, no Reset,
//                         "Cache=false"), Close not timed;
//   BM_InitializeStatus   the same with QueryInstrStatus=true;
//   BM_InitializeSlow     Initialize as BM_Initialize, on the slow instrument;
//   BM_InitializeSlowIdentity
//                         Initialize as BM_Initialize, on the slowest
//                         instrument; a run of few iterations, it is slow;
//   BM_ClearAfterGiveUp   Clear of the direct-I/O session after a direct
//                         "MEAS:SLOW? 50" whose read gave up at 20 ms: the
//                         rest of the measurement and the search that follows.
//
// Each has its target (what Initialize, or Clear beyond the reply it gave
// up on, may take). Every timed operation starts on an instrument at rest,
// and is timed alone (manual time): each iteration waits for the
// instrument to finish before and after it. The program is not pinned to one CPU (the instrument's
// thread sleeps between bytes). At the end: each median in ms, its ratio to
// the baseline's (the questions it costs), what the instrument received
// per operation, and where an operation failed, why.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench/BenchDriver.h"
#include "bench/Ratios.h"
#include "ortolm/OrvaneTolm.h"
#include "ortolm/VisaCom.h"
#include "tests/e2e/PtyInstrument.h"

namespace {

using Clock = std::chrono::steady_clock;
using ortolm::e2e::PtyInstrument;

constexpr int kIterations = 3;                    // per repetition, each timed alone
constexpr auto kRest = std::chrono::seconds(10);  // at most, for the instrument to finish
constexpr int kSlowMs = 50;                       // the measurement Clear follows
constexpr LONG kGiveUpMs = 20;                    // the direct read's timeout: it gives up on it
constexpr int kGuardMs = 5000;                    // the raw read's guard against a hang
constexpr HRESULT kVisaTimeout = static_cast<HRESULT>(0x80040015u);

// What the slow instrument takes for every message.
constexpr auto kSlowPace = std::chrono::milliseconds(50);
// What the slowest takes for every message, and for one holding "*IDN?";
// and the repetitions of a run on it, each of one Initialize.
constexpr auto kSlowestPace = std::chrono::milliseconds(200);
constexpr auto kSlowestIdentity = std::chrono::milliseconds(400);
constexpr int kSlowestRepetitions = 3;
// What each operation may take: Initialize on each instrument, and Clear
// beyond the rest of the reply it gave up on.
constexpr double kInitializeTargetMs = 125;
constexpr double kInitializeSlowTargetMs = 450;
constexpr double kInitializeSlowestTargetMs = 1300;
constexpr double kClearBeyondTargetMs = 80;

// A message as the tally counts it: the search's question, whose values
// are new every time, under one name.
std::string Counted(const std::string& message) {
  static const std::regex kQuestion(R"(\*ESE\?;\*ESE\?;\*ESE \d+;\*ESE\?;\*ESE \d+;\*ESE\?;\*ESE \d+)");
  return std::regex_match(message, kQuestion) ? "*ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?;*ESE k" : message;
}

ortolm::emulator::InstrumentOptions TwoOutputs() {
  ortolm::emulator::InstrumentOptions options;
  options.outputs = 2;
  return options;
}

PtyInstrument& Instrument() {
  static PtyInstrument instrument(ortolm::e2e::PtyMode::Lenient, TwoOutputs());
  return instrument;
}
PtyInstrument& SlowInstrument() {
  static PtyInstrument instrument(ortolm::e2e::PtyMode::Lenient, TwoOutputs(), {.perMessage = kSlowPace});
  return instrument;
}
PtyInstrument& SlowestInstrument() {
  static PtyInstrument instrument(ortolm::e2e::PtyMode::Lenient, TwoOutputs(),
                                  {.perMessage = kSlowestPace, .identityTime = kSlowestIdentity});
  return instrument;
}

// What the instrument received during one benchmark's operations, message
// by message, and how many operations; how long the slow measurement still
// ran when Clear began, in all; and why the first operation that failed did.
struct Tally {
  long ops = 0;
  std::map<std::string, long> messages;
  double measurementLeftMs = 0;
  std::string failure;
};
std::map<std::string, Tally>& Tallies() {
  static std::map<std::string, Tally> tallies;
  return tallies;
}

// On `instrument` at rest, runs `prepare` and times `op` (each true when
// it succeeded) as this iteration's time, and counts what the instrument
// received from `prepare` on (up to its rest after `op`) into `tally`.
template <class Prepare, class Op>
bool TimeAtRest(benchmark::State& state, Tally& tally, PtyInstrument& instrument, Prepare prepare, Op op) {
  if (!instrument.WaitUntilIdle(kRest)) return false;
  const std::size_t mark = instrument.Messages().size();
  if (!prepare()) return false;
  const Clock::time_point start = Clock::now();
  const bool ok = op();
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  if (!instrument.WaitUntilIdle(kRest)) return false;
  const std::vector<std::string> messages = instrument.Messages();
  ++tally.ops;
  for (std::size_t i = mark; i < messages.size(); ++i) ++tally.messages[Counted(messages[i])];
  return ok;
}

// What failed: `what`, the code and the description of the thread's error
// information (taken), when it has one.
std::string Failure(const char* what, HRESULT hr) {
  CComPtr<IErrorInfo> info;
  CComBSTR text;
  const bool described =
      GetErrorInfo(0, &info.p) == S_OK && info && info->GetDescription(&text.m_str) == S_OK && text.Length() > 0;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string(what) + ": " + code + (described ? " " + text.ToNarrow() : std::string());
}

void PrintFailure(const char* what, HRESULT hr) { std::fprintf(stderr, "%s\n", Failure(what, hr).c_str()); }

bool Succeeded(const char* what, HRESULT hr) {
  if (hr != S_OK) PrintFailure(what, hr);
  return hr == S_OK;
}

std::string Options(bool queryStatus) { return queryStatus ? "Cache=false, QueryInstrStatus=true" : "Cache=false"; }

HRESULT InitializeOn(IIviDCPwr* driver, const PtyInstrument& instrument, bool queryStatus) {
  return driver->Initialize(CComBSTR(instrument.Resource()), VARIANT_FALSE, VARIANT_FALSE,
                            CComBSTR(Options(queryStatus)));
}

// --- the baseline: one question on the raw line -------------------------------------------

// The instrument's line, opened here in raw mode; -1 when it cannot be.
int OpenRawLine() {
  std::string path = Instrument().Resource();  // "ASRL<path>::INSTR"
  path = path.substr(4, path.size() - 4 - 7);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  bool raw = ::tcgetattr(fd, &tio) == 0;
  ::cfmakeraw(&tio);
  raw = raw && ::tcsetattr(fd, TCSANOW, &tio) == 0;
  if (!raw) ::close(fd);
  return raw ? fd : -1;
}

// "*IDN?" written, the line up to its line feed read back: the instrument's identification.
bool AskIdentification(int fd) {
  static constexpr char kQuestion[] = "*IDN?\n";
  if (::write(fd, kQuestion, sizeof kQuestion - 1) != static_cast<ssize_t>(sizeof kQuestion - 1)) return false;
  std::string line;
  char buffer[256];
  while (line.empty() || line.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line == Instrument().Identification() + "\n";
}

void BM_RawIdentification(benchmark::State& state) {
  Tally& tally = Tallies()[__func__];
  const int fd = OpenRawLine();
  ortolm::bench::RunSteps(state, Instrument().Running() && fd >= 0, "no instrument line", "no identification came",
                          [&] {
                            return TimeAtRest(
                                state, tally, Instrument(), [] { return true; }, [&] { return AskIdentification(fd); });
                          });
  if (fd >= 0) ::close(fd);
}
BENCHMARK(BM_RawIdentification)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

// --- Initialize -------------------------------------------------------------------------

void InitializeOnce(benchmark::State& state, Tally& tally, PtyInstrument& instrument, bool queryStatus) {
  ortolm::bench::RunSteps(state, instrument.Running(), "no instrument line", "Initialize failed", [&] {
    CComPtr<IIviDCPwr> driver = ortolm::bench::NewDriver();
    if (!driver) return false;
    HRESULT hr = E_FAIL;
    const bool rested = TimeAtRest(
        state, tally, instrument, [] { return true; },
        [&] { return (hr = InitializeOn(driver, instrument, queryStatus)) == S_OK; });
    if (hr != S_OK) {
      const std::string failure = Failure("Initialize", hr);
      std::fprintf(stderr, "%s\n", failure.c_str());
      if (tally.failure.empty()) tally.failure = failure;
    }
    return rested && hr == S_OK && Succeeded("Close", driver->Close());
  });
}

void BM_Initialize(benchmark::State& state) { InitializeOnce(state, Tallies()[__func__], Instrument(), false); }
BENCHMARK(BM_Initialize)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_InitializeStatus(benchmark::State& state) { InitializeOnce(state, Tallies()[__func__], Instrument(), true); }
BENCHMARK(BM_InitializeStatus)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_InitializeSlow(benchmark::State& state) { InitializeOnce(state, Tallies()[__func__], SlowInstrument(), false); }
BENCHMARK(BM_InitializeSlow)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

void BM_InitializeSlowIdentity(benchmark::State& state) {
  InitializeOnce(state, Tallies()[__func__], SlowestInstrument(), false);
}
BENCHMARK(BM_InitializeSlowIdentity)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kSlowestRepetitions)
    ->Unit(benchmark::kMillisecond);

// --- Clear after a direct query given up on ---------------------------------------------

// A driver initialized on the instrument, and its direct I/O: the session's
// message object and the I/O timeout.
struct DirectIoDriver {
  CComPtr<IIviDCPwr> driver = ortolm::bench::NewDriver();
  CComPtr<IOrvaneTolmSystem> system;
  CComPtr<IMessage> message;
  LONG timeoutMs = 0;  // the session's own

  bool Initialize() {
    if (!driver || !Succeeded("Initialize", InitializeOn(driver, Instrument(), false))) return false;
    CComPtr<IFormattedIO488> io;
    if (FAILED(driver.QueryInterface(&system.p)) || FAILED(system->get_DirectIO(&io.p)) || !io ||
        FAILED(io->get_IO(&message.p)) || !message)
      return false;
    return Succeeded("get_IOTimeout", system->get_IOTimeout(&timeoutMs));
  }
  // "MEAS:SLOW? <kSlowMs>" written and its read given up on at kGiveUpMs;
  // the session's timeout put back. When the write began.
  bool GiveUpOnASlowMeasurement(Clock::time_point& written) {
    LONG count = 0;
    CComBSTR reply;
    if (!Succeeded("put_IOTimeout", system->put_IOTimeout(kGiveUpMs))) return false;
    written = Clock::now();
    if (!Succeeded("WriteString",
                   message->WriteString(CComBSTR(("MEAS:SLOW? " + std::to_string(kSlowMs) + "\n").c_str()), &count)))
      return false;
    const HRESULT hr = message->ReadString(200, &reply.m_str);
    if (hr != kVisaTimeout) {
      PrintFailure("the read of the slow measurement did not give up", hr);
      return false;
    }
    return Succeeded("put_IOTimeout", system->put_IOTimeout(timeoutMs));
  }
};

void BM_ClearAfterGiveUp(benchmark::State& state) {
  Tally& tally = Tallies()[__func__];
  ortolm::bench::RunSteps(state, Instrument().Running(), "no instrument line", "Clear failed", [&] {
    DirectIoDriver session;
    if (!session.Initialize() || !Instrument().WaitUntilIdle(kRest)) return false;
    Clock::time_point written;
    HRESULT hr = E_FAIL;
    // The instrument is at rest before the slow measurement, not before
    // Clear: that follows the read at once, as a program's would.
    const bool rested = TimeAtRest(
        state, tally, Instrument(), [&] { return session.GiveUpOnASlowMeasurement(written); },
        [&] {
          const double left = kSlowMs - std::chrono::duration<double, std::milli>(Clock::now() - written).count();
          tally.measurementLeftMs += left > 0 ? left : 0;
          return (hr = session.message->Clear()) == S_OK;
        });
    if (hr != S_OK) PrintFailure("Clear", hr);
    return rested && hr == S_OK && Succeeded("Close", session.driver->Close());
  });
}
BENCHMARK(BM_ClearAfterGiveUp)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

// --- the summary ------------------------------------------------------------------------

// "what" x count per operation, for what the instrument received.
std::string PerOperation(const Tally& tally) {
  std::string text;
  for (const auto& [message, count] : tally.messages) {
    char item[96];
    std::snprintf(item, sizeof item, "%s\"%s\" x%.2f", text.empty() ? "" : ", ", message.c_str(),
                  static_cast<double>(count) / static_cast<double>(tally.ops));
    text += item;
  }
  return text.empty() ? "nothing" : text;
}

}  // namespace

int main(int argc, char** argv) {
  ortolm::bench::CMedianReporter reporter;
  if (!Instrument().Running() || !SlowInstrument().Running() || !SlowestInstrument().Running()) {
    std::fprintf(stderr, "no pseudo-terminal for the instrument\n");
    return 1;
  }
  if (const int rc = ortolm::bench::RunWithMedians(argc, argv, reporter)) return rc;
  benchmark::Shutdown();
  std::printf(
      "\nnot pinned; instruments a byte a millisecond: the one that answers at once on %s, the slow one "
      "(%lld ms for every message) on %s, the slowest (%lld ms, %lld ms for \"*IDN?\") on %s; medians of the "
      "repetitions\n",
      Instrument().Resource().c_str(), static_cast<long long>(kSlowPace.count()), SlowInstrument().Resource().c_str(),
      static_cast<long long>(kSlowestPace.count()), static_cast<long long>(kSlowestIdentity.count()),
      SlowestInstrument().Resource().c_str());
  const char* const baseline = "BM_RawIdentification";
  const ortolm::bench::Median* one = reporter.Find(baseline);
  struct Row {
    const char* name;
    const PtyInstrument& instrument;
    const char* which;
    double targetMs;                 // what the operation may take (0: no target)
    bool beyondMeasurement = false;  // ... beyond the measurement it gave up on
  };
  const Row rows[] = {{baseline, Instrument(), "prompt", 0},
                      {"BM_Initialize", Instrument(), "prompt", kInitializeTargetMs},
                      {"BM_InitializeStatus", Instrument(), "prompt", 0},
                      {"BM_InitializeSlow", SlowInstrument(), "slow", kInitializeSlowTargetMs},
                      {"BM_InitializeSlowIdentity", SlowestInstrument(), "slowest", kInitializeSlowestTargetMs},
                      {"BM_ClearAfterGiveUp", Instrument(), "prompt", kClearBeyondTargetMs, true}};
  constexpr int kWidth = 26;
  for (const Row& row : rows) {
    const char* const name = row.name;
    const bool slow = &row.instrument != &Instrument();
    const ortolm::bench::Median* m = reporter.Find(name);
    const auto tallied = Tallies().find(name);
    if (!m) {
      std::printf("%-*s no figure", kWidth, name);
      if (tallied != Tallies().end() && !tallied->second.failure.empty())
        std::printf(": %s", tallied->second.failure.c_str());
      if (row.targetMs > 0) std::printf("  (target <= %.0f ms: NOT MET)", row.targetMs);
      std::printf("\n");
      continue;
    }
    std::printf("%-*s %8.2f ms  on the %s instrument", kWidth, name, m->wall, row.which);
    if (one && one->wall > 0 && !slow) std::printf("  = %5.2f x the baseline", m->wall / one->wall);
    if (row.targetMs > 0 && !row.beyondMeasurement)
      std::printf("  target <= %.0f ms %s", row.targetMs, m->wall <= row.targetMs ? "MET" : "NOT MET");
    std::printf("\n");
    if (tallied != Tallies().end() && tallied->second.ops > 0) {
      const Tally& tally = tallied->second;
      std::printf("%-*s   received per operation: %s\n", kWidth, "", PerOperation(tally).c_str());
      if (slow) {
        // The instrument's own time for the messages it took: what is
        // beyond it is the line's and the driver's.
        double taken = 0;
        for (const auto& [message, count] : tally.messages)
          taken += static_cast<double>(count) * static_cast<double>(row.instrument.TimeFor(message).count());
        const double busy = taken / static_cast<double>(tally.ops);
        std::printf("%-*s   the instrument's own time: %.1f ms; beyond it: %.2f ms", kWidth, "", busy, m->wall - busy);
        if (one && one->wall > 0) std::printf(" = %.2f x the baseline", (m->wall - busy) / one->wall);
        std::printf("\n");
      }
      if (!tally.failure.empty()) std::printf("%-*s   failed: %s\n", kWidth, "", tally.failure.c_str());
      if (tally.measurementLeftMs > 0) {
        // The rest of the measurement and its answer ("1\n", 2 bytes) come
        // before any search: what is left is the search's.
        const double left = tally.measurementLeftMs / static_cast<double>(tally.ops);
        const double beyond = m->wall - left - 2 * PtyInstrument::kByteGapMs;
        std::printf(
            "%-*s   the measurement still ran %.1f ms (mean) when Clear began; beyond it and its answer:"
            " %.2f ms",
            kWidth, "", left, beyond);
        if (one && one->wall > 0) std::printf(" = %.2f x the baseline", beyond / one->wall);
        if (row.beyondMeasurement)
          std::printf("  target <= %.0f ms %s", row.targetMs, beyond <= row.targetMs ? "MET" : "NOT MET");
        std::printf("\n");
      }
    }
  }
  return 0;
}
