// The driver's own cost per call. The program pins itself (and the emulator
// it starts) to one CPU, runs every benchmark 9 times interleaved, and prints
// ratios of medians with their targets at the end.
//
// (a) A simulated put_VoltageLevel + get_VoltageLevel pair: the member frame
//     with the simulation store, no I/O (target: under 0.1 us per call).
// (b) A query (Measure), a set-then-query pair (put_VoltageLevel +
//     get_VoltageLevel) and a put alone, against ortolm-emulator over
//     loopback, next to a plain blocking socket client that sends the same
//     bytes and reads the same replies (one send, one blocking recv per
//     message). Targets: a query's wall and this thread's CPU within 1.15
//     times the raw client's (the driver looks for stray input before every
//     query: one non-blocking read the raw client does not make); a pair's
//     wall within 1.35 (with both processes on one CPU each microsecond of
//     client CPU costs more than one of wall, and the emulator is woken for
//     the put alone). The pair's CPU and the put's wall and CPU: 1.30, a put
//     has no reply to share the driver's fixed cost per call with.
// (b') The query with the trace on: the cost of a record in steady state
//     (target: at most 3 us more per call).
// (c) The same members over an instrument that answers at once inside the
//     process: the driver's own share of (b).
//
// The emulator is the ortolm-emulator program next to this one
// (<build>/bin/ortolm-emulator, or the path in ORTOLM_EMULATOR); when it
// cannot be started, the same emulator runs in this process (and shares its
// CPU time with the client's, so the CPU ratios then say little).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/BenchDriver.h"
#include "bench/BenchEmulator.h"
#include "bench/Ratios.h"
#include "core/module/Module.h"
#include "ortolm/OrvaneTolm.h"
#include "platform/com/Runtime.h"
#include "platform/visa/Transport.h"

namespace {

using ortolm::bench::Emulator;

// The baseline: a plain blocking client. One send per message, one blocking
// recv per reply (a receive timeout set once guards against a hang), fixed
// buffers, no allocation.
class RawScpiClient {
 public:
  RawScpiClient(const std::string& host, uint16_t port) : m_fd(ortolm::bench::ConnectBlocking(host, port)) {}
  ~RawScpiClient() {
    if (m_fd >= 0) close(m_fd);
  }
  RawScpiClient(const RawScpiClient&) = delete;
  RawScpiClient& operator=(const RawScpiClient&) = delete;
  bool Connected() const { return m_fd >= 0; }

  // `message` ends with its "\n".
  bool Write(const char* message, size_t size) {
    return send(m_fd, message, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  // The reply up to its "\n" (kept), as a C string; nullptr when none came.
  const char* Read() {
    size_t got = 0;
    for (;;) {
      const ssize_t n = recv(m_fd, m_in + got, sizeof m_in - 1 - got, 0);
      if (n <= 0) return nullptr;
      got += static_cast<size_t>(n);
      if (m_in[got - 1] == '\n' || got == sizeof m_in - 1) break;
    }
    m_in[got] = 0;
    return m_in;
  }
  const char* Query(const char* message, size_t size) { return Write(message, size) ? Read() : nullptr; }

 private:
  int m_fd = -1;
  char m_in[4096];
};

#define RAW(text) text, sizeof text - 1

// A driver initialized with `options` on `resource`, and its first output.
struct DriverUnderTest {
  CComPtr<IIviDCPwr> driver;
  CComPtr<IIviDCPwrOutput> output;

  DriverUnderTest(const std::string& resource, const std::string& options) : driver(ortolm::bench::NewDriver()) {
    if (!driver) return;
    if (FAILED(driver->Initialize(CComBSTR(resource), VARIANT_FALSE, VARIANT_FALSE, CComBSTR(options)))) {
      driver.Release();
      return;
    }
    CComPtr<IIviDCPwrOutputs> outputs;
    if (SUCCEEDED(driver->get_Outputs(&outputs.p))) outputs->get_Item(nullptr, &output.p);
  }
  ~DriverUnderTest() {
    output.Release();
    if (driver) driver->Close();
  }
  bool Ok() const { return output != nullptr; }
};

// --- (a) the frame ---------------------------------------------------------------------

void BM_SimulatedPutGetPair(benchmark::State& state) {
  DriverUnderTest dut("TCPIP0::127.0.0.1::5025::SOCKET", "Simulate=true");
  if (!dut.Ok()) {
    state.SkipWithError("simulated Initialize failed");
    return;
  }
  double level = 0;
  double back = 0;
  for (auto _ : state) {
    level += 0.5;
    dut.output->put_VoltageLevel(level);
    dut.output->get_VoltageLevel(&back);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);  // calls
}
BENCHMARK(BM_SimulatedPutGetPair);

// --- the driver's share alone ---------------------------------------------------------

// An instrument that answers at once, without a network: every query ("?"
// in the message) gets "1.5", "*IDN?" the identification. What the driver
// spends per call besides the network shows here.
class CInstantTransport final : public ortolm::visa::ITransport {
 public:
  ortolm::visa::ViStatus Write(const uint8_t* data, uint32_t count, bool end, int32_t, uint32_t& written,
                               std::string&) override {
    m_message.append(reinterpret_cast<const char*>(data), count);
    written = count;
    if (end) {
      if (m_message.find("*IDN?") != std::string::npos)
        m_reply = "ORVANE,TQV-A1,1,1.0\n";
      else if (m_message.find("INST:CAT?") != std::string::npos)
        m_reply = "0\n";
      else if (m_message.find('?') != std::string::npos)
        m_reply = "1.5\n";
      m_message.clear();
    }
    return ortolm::visa::ViStatus{VI_SUCCESS};
  }
  ortolm::visa::ViStatus Read(uint8_t* buffer, uint32_t count, bool, uint8_t, int32_t, uint32_t& got,
                              std::string& error) override {
    got = 0;
    if (m_reply.empty()) {
      error = "Timeout expired before operation completed";
      return ortolm::visa::VI_ERROR_TMO;
    }
    got = static_cast<uint32_t>(std::min<size_t>(count, m_reply.size()));
    std::memcpy(buffer, m_reply.data(), got);
    m_reply.erase(0, got);
    return m_reply.empty() ? ortolm::visa::ViStatus{VI_SUCCESS} : ortolm::visa::VI_SUCCESS_MAX_CNT;
  }
  ortolm::visa::ViStatus ReadStatusByte(int32_t, uint16_t& stb, std::string&) override {
    stb = 0;
    return ortolm::visa::ViStatus{VI_SUCCESS};
  }
  ortolm::visa::ViStatus Clear(int32_t, std::string&) override {
    m_reply.clear();
    return ortolm::visa::ViStatus{VI_SUCCESS};
  }
  void Close() override {}

 private:
  std::string m_message;
  std::string m_reply;
};

// A driver over the instant instrument.
struct InstantDriver {
  ortolm::visa::ScopedTransportFactory factory{[](const ortolm::visa::ResourceDescriptor&, int32_t,
                                                  std::shared_ptr<ortolm::visa::ITransport>& out, std::string&) {
    out = std::make_shared<CInstantTransport>();
    return ortolm::visa::ViStatus{VI_SUCCESS};
  }};
  DriverUnderTest dut{"TCPIP0::127.0.0.1::5025::SOCKET", ""};
};

void BM_DriverPutNoNetwork(benchmark::State& state) {
  InstantDriver driver;
  if (!driver.dut.Ok()) {
    state.SkipWithError("Initialize failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(driver.dut.output->put_VoltageLevel(12.5));
}
BENCHMARK(BM_DriverPutNoNetwork);

void BM_DriverMeasureNoNetwork(benchmark::State& state) {
  InstantDriver driver;
  if (!driver.dut.Ok()) {
    state.SkipWithError("Initialize failed");
    return;
  }
  double value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.dut.output->Measure(IviDCPwrMeasurementVoltage, &value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DriverMeasureNoNetwork);

// --- (b) over loopback -----------------------------------------------------------------

// One put writes ":VOLT 12.5\n" and reads nothing. So that the time covers
// the instrument taking the writes (and they cannot pile up unread), every
// kPutBatch-th iteration also reads the level back on the same connection;
// both clients do the same.
constexpr int kPutBatch = 64;

// The loopback benchmarks' two clients: a driver initialized on the emulator
// with `options`, and the raw client on its own connection.
template <class Step>
void OnDriver(benchmark::State& state, const std::string& options, Step step) {
  Emulator& emulator = Emulator::Get();
  DriverUnderTest dut(emulator.Resource(), options);
  ortolm::bench::RunSteps(state, emulator.Ok() && dut.Ok(), "no emulator or Initialize failed", "call failed",
                          [&] { return step(dut); });
}

template <class Step>
void OnRawClient(benchmark::State& state, Step step) {
  Emulator& emulator = Emulator::Get();
  RawScpiClient raw(emulator.Host(), emulator.Port());
  ortolm::bench::RunSteps(state, emulator.Ok() && raw.Connected(), "no emulator", "no reply",
                          [&] { return step(raw); });
}

void BM_DriverPutVoltageLevel(benchmark::State& state) {
  int n = 0;
  OnDriver(state, "", [&](DriverUnderTest& dut) {
    benchmark::DoNotOptimize(dut.output->put_VoltageLevel(12.5));
    if (++n % kPutBatch == 0) {
      double v = 0;
      dut.output->get_VoltageLevel(&v);
    }
    return true;
  });
}
BENCHMARK(BM_DriverPutVoltageLevel)->UseRealTime();

void BM_RawPutVoltageLevel(benchmark::State& state) {
  int n = 0;
  OnRawClient(state, [&](RawScpiClient& raw) {
    benchmark::DoNotOptimize(raw.Write(RAW(":VOLT 12.5\n")));
    if (++n % kPutBatch == 0) raw.Query(RAW(":VOLT?\n"));
    return true;
  });
}
BENCHMARK(BM_RawPutVoltageLevel)->UseRealTime();

// A measurement through the driver, with the options given (the trace on or off).
void DriverMeasure(benchmark::State& state, const std::string& options) {
  double value = 0;
  OnDriver(state, options, [&](DriverUnderTest& dut) {
    const bool ok = SUCCEEDED(dut.output->Measure(IviDCPwrMeasurementVoltage, &value));
    benchmark::DoNotOptimize(value);
    return ok;
  });
}

void BM_DriverMeasure(benchmark::State& state) { DriverMeasure(state, ""); }
BENCHMARK(BM_DriverMeasure)->UseRealTime();

void BM_RawMeasure(benchmark::State& state) {
  double value = 0;
  OnRawClient(state, [&](RawScpiClient& raw) {
    const char* reply = raw.Query(RAW(":MEAS:VOLT?\n"));
    if (!reply) return false;
    value = std::strtod(reply, nullptr);
    benchmark::DoNotOptimize(value);
    return true;
  });
}
BENCHMARK(BM_RawMeasure)->UseRealTime();

// The same query with the trace on (a file in /tmp, removed at the end).
std::string TracePath() { return "/tmp/ortolm-bench-trace-" + std::to_string(getpid()) + ".xml"; }

void BM_DriverMeasureTraced(benchmark::State& state) {
  DriverMeasure(state, "DriverSetup=Trace=true, TraceName=" + TracePath());
}
BENCHMARK(BM_DriverMeasureTraced)->UseRealTime();

void BM_DriverSetQuery(benchmark::State& state) {
  double value = 0;
  OnDriver(state, "", [&](DriverUnderTest& dut) {
    const bool ok = SUCCEEDED(dut.output->put_VoltageLevel(12.5)) && SUCCEEDED(dut.output->get_VoltageLevel(&value));
    benchmark::DoNotOptimize(value);
    return ok;
  });
}
BENCHMARK(BM_DriverSetQuery)->UseRealTime();

void BM_RawSetQuery(benchmark::State& state) {
  double value = 0;
  OnRawClient(state, [&](RawScpiClient& raw) {
    const char* reply = raw.Write(RAW(":VOLT 12.5\n")) ? raw.Query(RAW(":VOLT?\n")) : nullptr;
    if (!reply) return false;
    value = std::strtod(reply, nullptr);
    benchmark::DoNotOptimize(value);
    return true;
  });
}
BENCHMARK(BM_RawSetQuery)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using ortolm::bench::Measure;
  using ortolm::bench::PrintRatio;
  ortolm::bench::CMedianReporter reporter;
  // The emulator starts after the pinning, so that it shares the CPU.
  if (const int rc = ortolm::bench::RunPinned(argc, argv, reporter, [] { return Emulator::Get().Kind(); })) return rc;
  if (const auto* m = reporter.Find("BM_SimulatedPutGetPair"))
    std::printf("simulated put/get: %.3f us per call, target < 0.1 us %s\n", m->wall / 2 / 1000.0,
                m->wall / 2 / 1000.0 < 0.1 ? "MET" : "NOT MET");
  for (const char* name : {"BM_DriverPutNoNetwork", "BM_DriverMeasureNoNetwork"})
    if (const auto* m = reporter.Find(name))
      std::printf("%s: %.3f us per call (the driver's own share; no target)\n", name, m->wall / 1000.0);
  const auto* traced = reporter.Find("BM_DriverMeasureTraced");
  const auto* plain = reporter.Find("BM_DriverMeasure");
  if (traced && plain)
    std::printf("trace on: %+.2f us per query (wall), %+.2f us (cpu), target <= +3 us %s\n",
                (traced->wall - plain->wall) / 1000.0, (traced->cpu - plain->cpu) / 1000.0,
                traced->wall - plain->wall <= 3000.0 ? "MET" : "NOT MET");
  std::remove(TracePath().c_str());
  struct Target {
    const char* driver;
    const char* raw;
    double wall;
    double cpu;
  };
  for (const Target& t : {Target{"BM_DriverMeasure", "BM_RawMeasure", 1.15, 1.15},
                          Target{"BM_DriverSetQuery", "BM_RawSetQuery", 1.35, 1.30},
                          Target{"BM_DriverPutVoltageLevel", "BM_RawPutVoltageLevel", 1.30, 1.30}}) {
    PrintRatio(reporter, t.driver, t.raw, Measure::Wall, t.wall, " ns");
    PrintRatio(reporter, t.driver, t.raw, Measure::Cpu, t.cpu, " ns");
  }
  return 0;
}
