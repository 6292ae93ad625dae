// Heap traffic on the hot path, counted (not timed): the allocations one
// member call makes in steady state, simulated and over TCP against the
// emulator. Every operator new and every malloc of this program's own
// thread is counted while a count is running.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/members/MembersTestSupport.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ORTOLM_COUNT_ALLOCATIONS 1

namespace {
std::atomic<long> g_allocations{0};
thread_local bool t_counting = false;
void Count() {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(size_t n) {
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#endif

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;

namespace {

#ifdef ORTOLM_COUNT_ALLOCATIONS
// The allocations `call` makes per run, over `runs` runs after a warm-up.
template <typename Call>
double AllocationsPerRun(Call call, int runs = 200) {
  for (int i = 0; i < 20; ++i) call();
  g_allocations = 0;
  t_counting = true;
  for (int i = 0; i < runs; ++i) call();
  t_counting = false;
  return static_cast<double>(g_allocations.load()) / runs;
}

TEST(HotPathAllocations, ASimulatedPutAndGetMakeNone) {
  Driver driver;
  ASSERT_EQ(driver.Initialize("Simulate=true"), S_OK);
  double level = 0;
  double back = 0;
  const double perPair = AllocationsPerRun([&] {
    level += 0.5;
    driver.output->put_VoltageLevel(level);
    driver.output->get_VoltageLevel(&back);
  });
  EXPECT_EQ(back, level);
  std::printf("simulated put+get: %.2f allocations per pair\n", perPair);
  EXPECT_EQ(perPair, 0);
}

// A put and a query of a driver initialized on the emulator with `options`:
// no allocation per call.
void ExpectConnectedCallsMakeNone(const std::string& options, const char* what) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  Driver driver;
  ASSERT_EQ(driver.Initialize(options, false, false, emulator.Resource()), S_OK);
  double value = 0;
  const double perPut = AllocationsPerRun([&] { driver.output->put_VoltageLevel(12.5); });
  const double perQuery = AllocationsPerRun([&] { driver.output->get_VoltageLevel(&value); });
  EXPECT_EQ(value, 12.5);
  std::printf("%s put: %.2f allocations per call; %s query: %.2f\n", what, perPut, what, perQuery);
  EXPECT_EQ(perPut, 0);
  EXPECT_EQ(perQuery, 0);
}

TEST(HotPathAllocations, AConnectedPutAndQueryMakeNone) { ExpectConnectedCallsMakeNone("", "connected"); }

// With the trace on, every call writes its record: the record is built in
// buffers the trace file reuses, so a traced call allocates nothing either.
TEST(HotPathAllocations, ATracedPutAndQueryMakeNone) {
  TraceDir trace;
  ExpectConnectedCallsMakeNone(trace.Option(), "traced");
  EXPECT_NE(trace.Text().find("<Parameter Name=\"val\" Direction=\"Out\" Value=\"12.5\" DataType=\"Double\"/>"),
            std::string::npos);
}

// Keywords both ways: a measurement (its type written as a keyword), a
// boolean put and a boolean get (the reply read as a keyword).
TEST(HotPathAllocations, ConnectedCallsWithKeywordsMakeNone) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  Driver driver;
  ASSERT_EQ(driver.Initialize("", false, false, emulator.Resource()), S_OK);
  CComPtr<IOrvaneTolmOutputChannel> channel = As<IOrvaneTolmOutputChannel>(driver.output);
  ASSERT_NE(channel, nullptr);
  double measured = -1;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  const double perMeasure = AllocationsPerRun([&] { driver.output->Measure(IviDCPwrMeasurementVoltage, &measured); });
  const double perPut = AllocationsPerRun([&] { channel->put_Enabled(VARIANT_TRUE); });
  const double perGet = AllocationsPerRun([&] { channel->get_Enabled(&enabled); });
  EXPECT_GE(measured, 0);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  std::printf("connected Measure: %.2f allocations per call; put_Enabled: %.2f; get_Enabled: %.2f\n", perMeasure,
              perPut, perGet);
  EXPECT_EQ(perMeasure, 0);
  EXPECT_EQ(perPut, 0);
  EXPECT_EQ(perGet, 0);
}

// With several outputs every channel message starts with its selection
// ("INST:NSEL 2;:VOLT 12.5"), longer than a string keeps without the heap.
TEST(HotPathAllocations, ConnectedCallsOnASecondOutputMakeNone) {
  EmulatorProcess emulator({"--outputs", "2"});
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  Driver driver;
  ASSERT_EQ(driver.Initialize("", false, false, emulator.Resource()), S_OK);
  CComPtr<IIviDCPwrOutput> second = driver.Channel(2);
  ASSERT_NE(second, nullptr);
  double value = 0;
  const double perPut = AllocationsPerRun([&] { second->put_VoltageLevel(12.5); });
  const double perQuery = AllocationsPerRun([&] { second->get_VoltageLevel(&value); });
  EXPECT_EQ(value, 12.5);
  std::printf("second output put: %.2f allocations per call; query: %.2f\n", perPut, perQuery);
  EXPECT_EQ(perPut, 0);
  EXPECT_EQ(perQuery, 0);
}
#endif

}  // namespace
