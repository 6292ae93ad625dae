// What every benchmark program here shares: runs repeated and interleaved
// (driver and baseline take turns, so a load on the machine falls on both),
// the median of the repetitions kept per benchmark (wall and this thread's
// CPU), ratios printed against their targets at the end, and the program
// pinned to one CPU (an emulator it starts inherits the pinning).
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace ortolm::bench {

struct Median {
  double wall = 0;  // per iteration, in the run's time unit
  double cpu = 0;   // this thread's CPU per iteration
};

// Keeps the median of each benchmark's repetitions.
class CMedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      else if (run.run_type == Run::RT_Iteration)
        single[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median when there were repetitions, else the one run.
  const Median* Find(const std::string& name) const {
    if (auto it = medians.find(name); it != medians.end()) return &it->second;
    if (auto it = single.find(name); it != single.end()) return &it->second;
    return nullptr;
  }
  std::map<std::string, Median> medians;
  std::map<std::string, Median> single;
};

enum class Measure { Wall, Cpu };

// Prints "what / baseline" against its target (none when target <= 0);
// false when either is missing.
inline bool PrintRatio(const CMedianReporter& r, const char* what, const char* baseline, Measure m, double target,
                       const char* unit = "") {
  const Median* a = r.Find(what);
  const Median* b = r.Find(baseline);
  if (!a || !b) return false;
  const double x = m == Measure::Wall ? a->wall : a->cpu;
  const double y = m == Measure::Wall ? b->wall : b->cpu;
  if (y <= 0) return false;
  std::printf("%-8s %s / %s = %.3f (%.3f vs %.3f%s) ", m == Measure::Wall ? "wall" : "cpu", what, baseline, x / y,
              x, y, unit);
  if (target > 0) std::printf("target <= %.2f %s\n", target, x / y <= target ? "MET" : "NOT MET");
  else std::printf("(no target)\n");
  return true;
}

// Pins this process (and what it starts afterwards) to one CPU: the last one
// it may run on, or ORTOLM_BENCH_CPU.
inline int PinToOneCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int cpu = -1;
  if (const char* env = std::getenv("ORTOLM_BENCH_CPU")) cpu = std::atoi(env);
  else
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &allowed)) cpu = i;
  if (cpu < 0) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

// Runs the benchmarks with 9 interleaved repetitions (unless the command line
// says otherwise) and reports through `reporter`.
inline int RunWithMedians(int argc, char** argv, CMedianReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitions = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) repetitions = true;
  static char reps[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char minTime[] = "--benchmark_min_time=0.05";
  if (!repetitions) {
    args.push_back(reps);
    args.push_back(interleave);
    args.push_back(minTime);
  }
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}

// Runs `step` once per iteration when `ready` (else the benchmark is skipped
// with `why`); the first step that returns false ends it with `failed`.
template <class Step>
void RunSteps(benchmark::State& state, bool ready, const char* why, const char* failed, Step step) {
  if (!ready) {
    state.SkipWithError(why);
    return;
  }
  for (auto _ : state)
    if (!step()) {
      state.SkipWithError(failed);
      break;
    }
}

// Pins the process to one CPU, calls `start` (which starts there what shares
// the CPU, and says what it is), runs the benchmarks with medians into
// `reporter` and prints the heading of the ratios. Non-zero when the run
// failed.
inline int RunPinned(int argc, char** argv, CMedianReporter& reporter, const char* (*start)() = nullptr) {
  const int cpu = PinToOneCpu();
  const char* started = start ? start() : nullptr;
  if (const int rc = RunWithMedians(argc, argv, reporter)) return rc;
  benchmark::Shutdown();
  if (started) std::printf("\npinned to CPU %d; emulator: %s; medians of the repetitions\n", cpu, started);
  else std::printf("\npinned to CPU %d; medians of the repetitions\n", cpu);
  return 0;
}

}  // namespace ortolm::bench
