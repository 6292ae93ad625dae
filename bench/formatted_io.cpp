// Cost of the formatted-I/O engine next to the bare conversions: 100,000
// "%0.5lg" values formatted with FormatString against std::to_chars (the
// format parsed once, as a member row's is, and, without a target, parsed
// from its text on every call, as a client's direct I/O is), and a
// reply of 100,000 comma-separated doubles read with Scanf (the array
// directive "%,#lf" in one call, and "%lf," element by element) and with the
// number reader alone, against std::from_chars. Ratios of the medians, each
// with its target, are printed at the end.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/MemoryResponse.h"
#include "bench/Ratios.h"
#include "formatted_io/FormattedIo.h"

namespace {

constexpr size_t kValues = 100000;

const std::vector<double>& Values() {
  static const std::vector<double> values = BenchValues(kValues, 42);
  return values;
}

// The reply: the values as "%0.5lg" writes them, separated by commas.
const std::string& Reply() {
  static const std::string reply = CommaList(Values());
  return reply;
}

void BM_FormatEngine(benchmark::State& state) {
  std::string text;
  text.reserve(kValues * 12);
  const CFormat format(FormatSide::Write, "%0.5lg");
  for (auto _ : state) {
    text.clear();
    for (double v : Values()) {
      CFormattedIo::FormatString(&text, nullptr, format, v);
      text.push_back(',');
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_FormatEngine)->Unit(benchmark::kMillisecond);

void BM_FormatEngineText(benchmark::State& state) {
  std::string text;
  text.reserve(kValues * 12);
  for (auto _ : state) {
    text.clear();
    for (double v : Values()) {
      CFormattedIo::FormatString(&text, nullptr, "%0.5lg", v);
      text.push_back(',');
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_FormatEngineText)->Unit(benchmark::kMillisecond);

void BM_FormatToChars(benchmark::State& state) {
  std::string text;
  text.reserve(kValues * 12);
  char buf[32];
  for (auto _ : state) {
    text.clear();
    for (double v : Values()) {
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 5);
      text.append(buf, r.ptr);
      text.push_back(',');
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_FormatToChars)->Unit(benchmark::kMillisecond);

void BM_ParseEngine(benchmark::State& state) {
  CMemoryResponse source(Reply());
  std::vector<double> values(kValues);
  for (auto _ : state) {
    source.Rewind();
    size_t n = 0;
    HRESULT hr = S_IO_MORE_DATA;
    while (hr == S_IO_MORE_DATA && n < kValues) hr = CFormattedIo::Scanf(&source, nullptr, "%lf,", &values[n++]);
    if (n != kValues || FAILED(hr)) state.SkipWithError("the reply was not read whole");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ParseEngine)->Unit(benchmark::kMillisecond);

// The whole reply in one Scanf call with the array directive.
void BM_ParseEngineArray(benchmark::State& state) {
  CMemoryResponse source(Reply());
  std::vector<double> values(kValues);
  for (auto _ : state) {
    source.Rewind();
    int32_t count = static_cast<int32_t>(kValues);
    HRESULT hr = CFormattedIo::Scanf(&source, nullptr, "%,#lf", &count, values.data());
    if (count != static_cast<int32_t>(kValues) || FAILED(hr)) state.SkipWithError("the reply was not read whole");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ParseEngineArray)->Unit(benchmark::kMillisecond);

// The number reader alone, as the array readers call it for each element.
void BM_ParseNumberReader(benchmark::State& state) {
  CMemoryResponse source(Reply());
  std::vector<double> values(kValues);
  const CDirective directive("%lf");
  for (auto _ : state) {
    source.Rewind();
    size_t n = 0;
    HRESULT hr = S_IO_MORE_DATA;
    while (hr == S_IO_MORE_DATA && n < kValues) {
      hr = CFormattedIo::ReadNumber<double>(&source, directive, -1, &values[n++]);
      char comma;
      if (hr == S_IO_MORE_DATA) hr = source.ReadChar(&comma);
    }
    if (n != kValues || FAILED(hr)) state.SkipWithError("the reply was not read whole");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_ParseNumberReader)->Unit(benchmark::kMillisecond);

void BM_ParseFromChars(benchmark::State& state) {
  const std::string& reply = Reply();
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
BENCHMARK(BM_ParseFromChars)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using ortolm::bench::Measure;
  using ortolm::bench::PrintRatio;
  ortolm::bench::CMedianReporter reporter;
  if (const int rc = ortolm::bench::RunPinned(argc, argv, reporter)) return rc;
  PrintRatio(reporter, "BM_FormatEngine", "BM_FormatToChars", Measure::Cpu, 2.0, " ms");
  const auto* text = reporter.Find("BM_FormatEngineText");
  const auto* toChars = reporter.Find("BM_FormatToChars");
  if (text && toChars && toChars->cpu > 0)
    std::printf("cpu      BM_FormatEngineText / BM_FormatToChars = %.3f (%.3f vs %.3f ms) the format parsed per call; "
                "no target\n",
                text->cpu / toChars->cpu, text->cpu, toChars->cpu);
  PrintRatio(reporter, "BM_ParseEngineArray", "BM_ParseFromChars", Measure::Cpu, 1.3, " ms");
  PrintRatio(reporter, "BM_ParseEngine", "BM_ParseFromChars", Measure::Cpu, 1.3, " ms");
  PrintRatio(reporter, "BM_ParseNumberReader", "BM_ParseFromChars", Measure::Cpu, 1.3, " ms");
  return 0;
}
