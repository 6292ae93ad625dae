// Cost of the array and block readers next to the bare work: a reply of
// 100,000 comma-separated doubles read with "%,#lf" (caller array) and
// "%,$Slf" (new SAFEARRAY) against std::from_chars over the same text, and a
// 1 MiB definite block of big-endian doubles read with "%$SZb" against one
// pass swapping the same bytes into new memory. Ratios of the medians, each with its target,
// are printed at the end.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/MemoryResponse.h"
#include "bench/Ratios.h"
#include "formatted_io/FormattedIo.h"

namespace {

constexpr size_t kValues = 100000;
constexpr size_t kBlockBytes = size_t(1) << 20;

const std::vector<double>& Values() {
  static const std::vector<double> values = BenchValues(kValues, 7);
  return values;
}

// The list reply: the values as "%0.5lg" writes them, separated by commas.
const std::string& ListReply() {
  static const std::string reply = CommaList(Values());
  return reply;
}

// The block's data: 131,072 doubles, most significant byte first.
const std::string& BlockData() {
  static const std::string data = [] {
    std::string s(kBlockBytes, '\0');
    for (size_t i = 0; i < kBlockBytes / 8; ++i) {
      uint64_t bits;
      double v = Values()[i % kValues];
      std::memcpy(&bits, &v, 8);
      bits = __builtin_bswap64(bits);
      std::memcpy(s.data() + i * 8, &bits, 8);
    }
    return s;
  }();
  return data;
}

const std::string& BlockReply() {
  static const std::string reply = "#7" + std::to_string(kBlockBytes) + BlockData();
  return reply;
}

template <class... A>
HRESULT Scan(IIoBuffer* source, std::string_view format, A&&... a) {
  auto pack = MakeArgs(a...);
  CArgCursor cursor = pack.Cursor();
  return CFormattedIo::Scanf(source, nullptr, format, cursor);
}

void BM_ListCallerArray(benchmark::State& state) {
  CMemoryResponse source(ListReply(), true);
  std::vector<double> values(kValues);
  for (auto _ : state) {
    source.Rewind();
    int count = static_cast<int>(kValues);
    HRESULT hr = Scan(&source, "%,#lf", &count, values.data());
    if (hr != S_OK || count != static_cast<int>(kValues)) state.SkipWithError("the list was not read whole");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ListCallerArray)->Unit(benchmark::kMillisecond);

void BM_ListSafeArray(benchmark::State& state) {
  CMemoryResponse source(ListReply(), true);
  for (auto _ : state) {
    source.Rewind();
    SAFEARRAY* values = nullptr;
    HRESULT hr = Scan(&source, "%,$Slf", &values);
    if (hr != S_OK || !values || values->rgsabound[0].cElements != kValues)
      state.SkipWithError("the list was not read whole");
    state.PauseTiming();  // the caller's release is not the reader's work
    SafeArrayDestroy(values);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ListSafeArray)->Unit(benchmark::kMillisecond);

void BM_ListFromChars(benchmark::State& state) {
  const std::string& reply = ListReply();
  std::vector<double> values(kValues);
  for (auto _ : state) {
    const char* p = reply.data();
    const char* end = p + reply.size();
    size_t n = 0;
    while (p < end) {
      auto r = std::from_chars(p, end, values[n++]);
      p = r.ptr + 1;
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ListFromChars)->Unit(benchmark::kMillisecond);

void BM_BlockSafeArray(benchmark::State& state) {
  CMemoryResponse source(BlockReply(), true);
  for (auto _ : state) {
    source.Rewind();
    SAFEARRAY* values = nullptr;
    HRESULT hr = Scan(&source, "%$SZb", &values);
    if (hr != S_OK || !values || values->rgsabound[0].cElements != kBlockBytes / 8)
      state.SkipWithError("the block was not read whole");
    benchmark::DoNotOptimize(values->pvData);
    state.PauseTiming();  // the caller's release is not the reader's work
    SafeArrayDestroy(values);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_BlockSafeArray)->Unit(benchmark::kMicrosecond);

void BM_BlockSwapCopy(benchmark::State& state) {
  // One pass: each big-endian double swapped into new (untouched) memory.
  const std::string& data = BlockData();
  for (auto _ : state) {
    std::unique_ptr<uint64_t[]> values(new uint64_t[kBlockBytes / 8]);
    const char* in = data.data();
    for (size_t i = 0; i < kBlockBytes / 8; ++i) {
      uint64_t v;
      std::memcpy(&v, in + i * 8, 8);
      values[i] = __builtin_bswap64(v);
    }
    benchmark::DoNotOptimize(values.get());
    state.PauseTiming();
    values.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_BlockSwapCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using ortolm::bench::Measure;
  using ortolm::bench::PrintRatio;
  ortolm::bench::CMedianReporter reporter;
  if (const int rc = ortolm::bench::RunPinned(argc, argv, reporter)) return rc;
  PrintRatio(reporter, "BM_ListCallerArray", "BM_ListFromChars", Measure::Cpu, 1.3, " ms");
  PrintRatio(reporter, "BM_ListSafeArray", "BM_ListFromChars", Measure::Cpu, 1.3, " ms");
  PrintRatio(reporter, "BM_BlockSafeArray", "BM_BlockSwapCopy", Measure::Cpu, 2.0, " us");
  return 0;
}
