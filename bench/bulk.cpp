// Bulk reads through the instrument session over loopback, next to a plain
// blocking socket client reading the same replies from the same emulator.
// The program pins itself (and the emulator it starts) to one CPU, runs every
// benchmark 9 times interleaved, and prints ratios of medians (this thread's
// CPU) with their targets at the end.
//
// (a) A 1 MiB definite-length block ("EMUL:BLOC? 1048576") read into the
//     caller's storage, against a raw client that only receives and copies
//     the data into its own (reused) storage. Target: CPU within 2 times.
// (b) A list of 100,000 numbers ("EMUL:LIST? 100000") read into the caller's
//     doubles, against a raw client that receives the reply and strtod's it.
//     Target: CPU within 1.2 times.
// The SAFEARRAY forms of both (a new array handed to the caller per read)
// are measured too, without a target.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchEmulator.h"
#include "bench/Ratios.h"
#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "formatted_io/IEnumFormatter.h"
#include "io/CVisaComSession.h"
#include "io/IInstrErrorPoller.h"
#include "tests/support/CallInProgress.h"

namespace {

using ortolm::bench::Emulator;

constexpr int kBlockBytes = 1 << 20;
constexpr int kListCount = 100000;
constexpr int kTimeoutMs = 10000;
const std::string kBlockQuery = "EMUL:BLOC? " + std::to_string(kBlockBytes);
const std::string kListQuery = "EMUL:LIST? " + std::to_string(kListCount);

// The baseline: one send per query, blocking recv's of up to 64 KiB into a
// fixed buffer, nothing allocated per read.
class RawClient {
 public:
  RawClient(const std::string& host, uint16_t port)
      : m_fd(ortolm::bench::ConnectBlocking(host, port)), m_in(64 * 1024) {}
  ~RawClient() {
    if (m_fd >= 0) close(m_fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool Connected() const { return m_fd >= 0; }

  bool Send(const std::string& query) {
    const std::string message = query + "\n";
    return send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  }
  // One recv into the fixed buffer; its size, 0 when the connection failed.
  size_t Receive() {
    const ssize_t n = recv(m_fd, m_in.data(), m_in.size(), 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  const char* In() const { return m_in.data(); }

  // The block's data copied into `out`; false on a malformed reply.
  bool ReadBlock(std::vector<char>& out) {
    size_t header = 0, length = 0, copied = 0;
    bool done = false;
    while (!done) {
      size_t n = Receive();
      if (n == 0) return false;
      size_t at = 0;
      if (header == 0) {
        if (n < 2 || m_in[0] != '#') return false;
        const size_t digits = static_cast<size_t>(m_in[1] - '0');
        header = 2 + digits;
        if (n < header) return false;
        for (size_t i = 2; i < header; ++i) length = length * 10 + static_cast<size_t>(m_in[i] - '0');
        if (out.size() < length) out.resize(length);
        at = header;
      }
      const size_t take = std::min(n - at, length - copied);
      std::memcpy(out.data() + copied, m_in.data() + at, take);
      copied += take;
      done = copied == length && n - at > take;  // the terminator arrived after the data
    }
    return true;
  }
  // The reply's numbers strtod'ed into `out` (reused); their count.
  size_t ReadList(std::vector<double>& out) {
    m_reply.clear();
    for (;;) {
      const size_t n = Receive();
      if (n == 0) return 0;
      m_reply.insert(m_reply.end(), m_in.data(), m_in.data() + n);
      if (m_in[n - 1] == '\n') break;
    }
    m_reply.back() = '\0';
    size_t count = 0;
    for (const char* p = m_reply.data(); *p;) {
      char* end = nullptr;
      const double d = std::strtod(p, &end);
      if (end == p) break;
      if (count < out.size()) out[count] = d;
      ++count;
      p = *end == ',' ? end + 1 : end;
    }
    return count;
  }

 private:
  int m_fd = -1;
  std::vector<char> m_in;
  std::vector<char> m_reply;
};

// An instrument session opened on the emulator, inside a call context (as a
// member call runs it).
struct SessionUnderTest {
  static constexpr CLSID kClsid = MakeGuid("{6B1D2E90-3C4A-4F5B-8A7C-1D2E3F405162}");
  static constexpr IID kIid = MakeGuid("{6B1D2E90-3C4A-4F5B-8A7C-1D2E3F405163}");
  ortolm::test::CallInProgress call{kClsid, kIid, "Bulk"};
  ortolm::test::NoStatusPoller poller;
  ortolm::test::NoEnumFormatter formatter;
  CVisaComSession session;
  bool ok = false;

  SessionUnderTest() {
    Emulator& emulator = Emulator::Get();
    ok = emulator.Ok() && SUCCEEDED(session.Open(emulator.Resource(), &poller, &call.reporter, &formatter)) &&
         SUCCEEDED(session.SetTimeout(kTimeoutMs));
  }
};

// Runs `step` (true when the read gave all that was asked) once per
// iteration, on a session opened for the benchmark or on a raw client.
template <class Step>
void OnSession(benchmark::State& state, Step step) {
  SessionUnderTest s;
  ortolm::bench::RunSteps(state, s.ok, "no emulator or Open failed", "read failed", [&] { return step(s.session); });
}

template <class Step>
void OnRawClient(benchmark::State& state, Step step) {
  Emulator& emulator = Emulator::Get();
  RawClient raw(emulator.Host(), emulator.Port());
  ortolm::bench::RunSteps(state, emulator.Ok() && raw.Connected(), "no emulator", "read failed",
                          [&] { return step(raw); });
}

// --- (a) the block --------------------------------------------------------------------

void BM_SessionBlock(benchmark::State& state) {
  std::vector<BYTE> data(kBlockBytes);
  OnSession(state, [&](CVisaComSession& session) {
    int actual = 0;
    const bool ok = SUCCEEDED(session.WriteString(kBlockQuery, true, kKeepTimeout)) &&
                    SUCCEEDED(session.ReadBinaryBlockByte(data.data(), kBlockBytes, &actual, false, true,
                                                          kKeepTimeout)) &&
                    actual == kBlockBytes;
    benchmark::DoNotOptimize(data.data());
    return ok;
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_SessionBlock)->UseRealTime();

void BM_SessionBlockSafeArray(benchmark::State& state) {
  OnSession(state, [&](CVisaComSession& session) {
    SAFEARRAY* array = nullptr;
    const bool ok = SUCCEEDED(session.WriteString(kBlockQuery, true, kKeepTimeout)) &&
                    SUCCEEDED(session.ReadBinaryBlockSafeArray(&array, IoElementByte, false, true, kKeepTimeout)) &&
                    array && array->rgsabound[0].cElements == kBlockBytes;
    SafeArrayDestroy(array);
    return ok;
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_SessionBlockSafeArray)->UseRealTime();

void BM_RawBlock(benchmark::State& state) {
  std::vector<char> data(kBlockBytes);
  OnRawClient(state, [&](RawClient& raw) {
    const bool ok = raw.Send(kBlockQuery) && raw.ReadBlock(data);
    benchmark::DoNotOptimize(data.data());
    return ok;
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_RawBlock)->UseRealTime();

// --- (b) the list ---------------------------------------------------------------------

void BM_SessionList(benchmark::State& state) {
  std::vector<double> values(kListCount);
  OnSession(state, [&](CVisaComSession& session) {
    int actual = 0;
    const bool ok =
        SUCCEEDED(session.QueryListDouble(kListQuery, values.data(), kListCount, &actual, ",", kKeepTimeout)) &&
        actual == kListCount;
    benchmark::DoNotOptimize(values.data());
    return ok;
  });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kListCount);
}
BENCHMARK(BM_SessionList)->UseRealTime();

void BM_SessionListSafeArray(benchmark::State& state) {
  OnSession(state, [&](CVisaComSession& session) {
    SAFEARRAY* array = nullptr;
    const bool ok = SUCCEEDED(session.QueryListSafeArray(kListQuery, &array, IoElementDouble, ",", kKeepTimeout)) &&
                    array && array->rgsabound[0].cElements == kListCount;
    SafeArrayDestroy(array);
    return ok;
  });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kListCount);
}
BENCHMARK(BM_SessionListSafeArray)->UseRealTime();

void BM_RawList(benchmark::State& state) {
  std::vector<double> values(kListCount);
  OnRawClient(state, [&](RawClient& raw) {
    const bool ok = raw.Send(kListQuery) && raw.ReadList(values) == kListCount;
    benchmark::DoNotOptimize(values.data());
    return ok;
  });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kListCount);
}
BENCHMARK(BM_RawList)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using ortolm::bench::Measure;
  using ortolm::bench::PrintRatio;
  ortolm::bench::CMedianReporter reporter;
  // The emulator starts after the pinning, so that it shares the CPU.
  if (const int rc = ortolm::bench::RunPinned(argc, argv, reporter, [] { return Emulator::Get().Kind(); })) return rc;
  PrintRatio(reporter, "BM_SessionBlock", "BM_RawBlock", Measure::Cpu, 2.0, " ns");
  PrintRatio(reporter, "BM_SessionList", "BM_RawList", Measure::Cpu, 1.2, " ns");
  // Without targets: the SAFEARRAY forms (a new array per read) and the wall times.
  PrintRatio(reporter, "BM_SessionBlockSafeArray", "BM_RawBlock", Measure::Cpu, 0, " ns");
  PrintRatio(reporter, "BM_SessionListSafeArray", "BM_RawList", Measure::Cpu, 0, " ns");
  PrintRatio(reporter, "BM_SessionBlock", "BM_RawBlock", Measure::Wall, 0, " ns");
  PrintRatio(reporter, "BM_SessionList", "BM_RawList", Measure::Wall, 0, " ns");
  return 0;
}
