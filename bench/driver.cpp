// The driver's own cost per call.
//
// (a) A simulated put_VoltageLevel + get_VoltageLevel pair: the member frame
//     with the simulation store, no I/O (target: under 1 us per call).
// (b) put_VoltageLevel and Measure against ortolm-emulator over loopback, next
//     to a minimal raw-socket client that sends the same bytes and reads the
//     same replies from the same emulator in the same run (target: the
//     driver's round trip within 1.15 times the raw client's). The ratios are
//     printed at the end.
// (c) The same two members over an instrument that answers at once inside the
//     process: the driver's own share of (b).
//
// The emulator is the ortolm-emulator program next to this one
// (<build>/bin/ortolm-emulator, or the path in ORTOLM_EMULATOR); when it
// cannot be started, the same emulator runs in this process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/module/Module.h"
#include "ortolm/OrvaneTolm.h"
#include "platform/com/Runtime.h"
#include "platform/visa/Transport.h"
#include "tests/e2e/EmulatorProcess.h"
#include "tools/emulator/Instrument.h"
#include "tools/emulator/Server.h"

namespace {

using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::RawScpiClient;

// The emulator every network benchmark talks to.
class Emulator {
 public:
  static Emulator& Get() {
    static Emulator emulator;
    return emulator;
  }
  bool Ok() const { return !m_host.empty(); }
  const std::string& Host() const { return m_host; }
  uint16_t Port() const { return m_port; }
  std::string Resource() const { return "TCPIP0::" + m_host + "::" + std::to_string(m_port) + "::SOCKET"; }
  const char* Kind() const { return m_process ? "ortolm-emulator process" : "emulator in this process"; }

 private:
  Emulator() {
    m_process = std::make_unique<EmulatorProcess>(std::vector<std::string>{}, ProgramPath());
    if (m_process->Running()) {
      m_host = m_process->Host();
      m_port = m_process->Port();
      return;
    }
    m_process.reset();
    try {
      m_instrument = std::make_unique<ortolm::emulator::Instrument>();
      m_server = std::make_unique<ortolm::emulator::Server>(*m_instrument, "127.0.0.1", 0);
      m_server->Start();
      m_host = "127.0.0.1";
      m_port = m_server->Port();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no emulator: %s\n", e.what());
    }
  }
  static std::string ProgramPath() {
    if (const char* path = std::getenv("ORTOLM_EMULATOR")) return path;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "ortolm-emulator";
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    return dir + "/../bin/ortolm-emulator";
  }

  std::unique_ptr<EmulatorProcess> m_process;
  std::unique_ptr<ortolm::emulator::Instrument> m_instrument;
  std::unique_ptr<ortolm::emulator::Server> m_server;
  std::string m_host;
  uint16_t m_port = 0;
};

// A driver initialized with `options` on `resource`, and its first output.
struct DriverUnderTest {
  CComPtr<IIviDCPwr> driver;
  CComPtr<IIviDCPwrOutput> output;

  DriverUnderTest(const std::string& resource, const std::string& options) {
    CComPtr<IClassFactory> factory;
    if (FAILED(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, reinterpret_cast<void**>(&factory.p))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IIviDCPwr, reinterpret_cast<void**>(&driver.p))))
      return;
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

void BM_DriverPutVoltageLevel(benchmark::State& state) {
  Emulator& emulator = Emulator::Get();
  DriverUnderTest dut(emulator.Resource(), "");
  if (!emulator.Ok() || !dut.Ok()) {
    state.SkipWithError("no emulator or Initialize failed");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dut.output->put_VoltageLevel(12.5));
    if (++n % kPutBatch == 0) {
      double v = 0;
      dut.output->get_VoltageLevel(&v);
    }
  }
}
BENCHMARK(BM_DriverPutVoltageLevel)->UseRealTime();

void BM_RawPutVoltageLevel(benchmark::State& state) {
  Emulator& emulator = Emulator::Get();
  RawScpiClient raw(emulator.Host(), emulator.Port());
  if (!emulator.Ok() || !raw.Connected()) {
    state.SkipWithError("no emulator");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(raw.Write(":VOLT 12.5"));
    if (++n % kPutBatch == 0) raw.Query(":VOLT?");
  }
}
BENCHMARK(BM_RawPutVoltageLevel)->UseRealTime();

void BM_DriverMeasure(benchmark::State& state) {
  Emulator& emulator = Emulator::Get();
  DriverUnderTest dut(emulator.Resource(), "");
  if (!emulator.Ok() || !dut.Ok()) {
    state.SkipWithError("no emulator or Initialize failed");
    return;
  }
  double value = 0;
  for (auto _ : state) {
    if (FAILED(dut.output->Measure(IviDCPwrMeasurementVoltage, &value))) {
      state.SkipWithError("Measure failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DriverMeasure)->UseRealTime();

void BM_RawMeasure(benchmark::State& state) {
  Emulator& emulator = Emulator::Get();
  RawScpiClient raw(emulator.Host(), emulator.Port());
  if (!emulator.Ok() || !raw.Connected()) {
    state.SkipWithError("no emulator");
    return;
  }
  double value = 0;
  for (auto _ : state) {
    const std::optional<std::string> reply = raw.Query(":MEAS:VOLT?");
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
    value = std::strtod(reply->c_str(), nullptr);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_RawMeasure)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratios.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const std::string name = run.benchmark_name();
        times[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // in the run's time unit (ns by default)
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& t = reporter.times;
  if (auto it = t.find("BM_SimulatedPutGetPair"); it != t.end())
    std::printf("\nsimulated put/get: %.3f us per call (target < 1 us)\n", it->second / 2 / 1000.0);
  auto ratio = [&](const char* driver, const char* raw) {
    const auto d = t.find(driver);
    const auto r = t.find(raw);
    if (d == t.end() || r == t.end() || r->second <= 0) return;
    std::printf("%s / %s: %.3f (%.2f us vs %.2f us; target <= 1.15)\n", driver, raw, d->second / r->second,
                d->second / 1000.0, r->second / 1000.0);
  };
  std::printf("emulator: %s\n", Emulator::Get().Kind());
  ratio("BM_DriverPutVoltageLevel", "BM_RawPutVoltageLevel");
  ratio("BM_DriverMeasure", "BM_RawMeasure");
  for (const char* name : {"BM_DriverPutNoNetwork", "BM_DriverMeasureNoNetwork"})
    if (auto it = t.find(name); it != t.end()) std::printf("%s: %.3f us per call\n", name, it->second / 1000.0);
  return 0;
}
