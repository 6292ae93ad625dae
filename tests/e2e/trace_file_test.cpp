// The trace file on the whole road: drivers that talk to the emulator over
// TCP with DriverSetup "Trace=true, TraceName=...". Several sessions with one
// TraceName each write a file of their own, a file that hits the file size
// limit stays a whole document up to its last complete record, and a trace
// file that cannot be created fails Initialize with a description naming
// the file and the reason. Every file is checked by xmllint.

#include <algorithm>
#include <thread>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/members/MembersTestSupport.h"
#include "tests/trace/TraceTestSupport.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using tracetest::CountOf;
using tracetest::IsWellFormed;
using tracetest::ReadFile;

namespace {

class TraceFileEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error(); }

  std::string TraceOptions(std::string_view name) const {
    return "DriverSetup=Trace=true, TraceName=" + (m_dir / name);
  }
  HRESULT Initialize(Driver& driver, std::string_view traceName) {
    return driver.Initialize(TraceOptions(traceName), false, false, m_emulator.Resource());
  }

  tracetest::TempDir m_dir;  // checks every *.xml in it with xmllint at the end
  tracetest::EnvScope m_iviRoot{"IVI_STANDARD_ROOT_DIR", m_dir.path().c_str()};
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess m_emulator;
};

TEST_F(TraceFileEndToEnd, SessionsWithOneTraceNameEachWriteAWholeFileOfTheirOwn) {
  constexpr int kSessions = 3;
  constexpr int kCalls = 20;
  Driver drivers[kSessions];
  for (Driver& driver : drivers) ASSERT_EQ(Initialize(driver, "run.xml"), S_OK) << TakeError().description;
  // All at once, as three programs would: session k sets its own level k + 1.
  std::vector<std::thread> threads;
  for (int k = 0; k < kSessions; ++k)
    threads.emplace_back([&drivers, k] {
      for (int i = 0; i < kCalls; ++i) EXPECT_EQ(drivers[k].output->put_VoltageLevel(k + 1), S_OK);
    });
  for (std::thread& t : threads) t.join();
  for (Driver& driver : drivers) EXPECT_EQ(driver.driver->Close(), S_OK);

  const std::string names[kSessions] = {"run.xml", "run_1.xml", "run_2.xml"};
  std::vector<int> levels;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string text = ReadFile(m_dir / name);
    EXPECT_TRUE(IsWellFormed(m_dir / name)) << text;
    EXPECT_EQ(CountOf(text, "<Method Name=\"put_VoltageLevel\""), size_t{kCalls}) << text;
    EXPECT_EQ(CountOf(text, "<Method Name=\"Close\""), 1u) << text;
    // One session's calls only, whichever session got which name.
    for (int level = 1; level <= kSessions; ++level)
      if (CountOf(text, "Value=\"" + std::to_string(level) + "\" DataType=\"Double\"") == kCalls) levels.push_back(level);
  }
  std::sort(levels.begin(), levels.end());
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 3}));
}

// The file size limit in a child process (SIGXFSZ ignored: a write past the
// limit is cut short, then fails), so that it touches nothing else.
TEST_F(TraceFileEndToEnd, AFileSizeLimitKeepsTheFileWholeUpToItsLastRecord) {
  constexpr rlim_t kLimit = 6000;
  enum Outcome { kOk = 0, kInitializeFailed, kCallFailed, kCloseFailed, kNoLimit = 99 };
  const int outcome = tracetest::RunInChild([&]() -> int {
    if (!tracetest::LimitFileSize(kLimit)) return kNoLimit;
    Driver driver;
    if (Initialize(driver, "run.xml") != S_OK) return kInitializeFailed;
    // The trace never fails a call because of its file.
    for (int i = 0; i < 100; ++i) {
      double level = 0;
      if (driver.output->put_VoltageLevel(i) != S_OK || driver.output->get_VoltageLevel(&level) != S_OK)
        return kCallFailed;
    }
    return driver.driver->Close() == S_OK ? kOk : kCloseFailed;
  });
  ASSERT_EQ(outcome, kOk);
  const size_t records = tracetest::ExpectWholeUpToItsLastRecord(m_dir / "run.xml", kLimit);
  EXPECT_GE(records, 4u);
  EXPECT_LT(records, 200u);  // the limit stopped it
}

TEST_F(TraceFileEndToEnd, ATraceFileThatCannotBeCreatedFailsInitializeWithItsReason) {
  std::filesystem::create_directory(m_dir.path() / "folder.xml");
  const struct {
    const char* name;
    HRESULT hr;
    const char* reason;
  } cases[] = {
      {"no/such/folder/run.xml", HRESULT_FROM_WIN32(3), "No such file or directory"},  // ERROR_PATH_NOT_FOUND
      {"folder.xml", HRESULT_FROM_WIN32(5), "Is a directory"},                          // ERROR_ACCESS_DENIED
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver driver;
    EXPECT_EQ(Initialize(driver, c.name), c.hr);
    EXPECT_EQ(TakeError().description,
              "OrvaneTolm: Cannot open file.\r\nTrace file '" + (m_dir / c.name) + "': " + c.reason + ".");
    // Nothing stayed open: the next Initialize with a good name works.
    ASSERT_EQ(Initialize(driver, "good.xml"), S_OK) << TakeError().description;
    EXPECT_EQ(driver.output->put_VoltageLevel(1.5), S_OK);
    EXPECT_EQ(driver.driver->Close(), S_OK);
    EXPECT_EQ(CountOf(ReadFile(m_dir / "good.xml"), "<Method Name=\"put_VoltageLevel\""), 1u);
  }
}

// A failed Initialize's trace settings do not carry into the next one: the
// same driver, initialized again with option strings that name no
// DriverSetup, talks to the instrument untraced.
TEST_F(TraceFileEndToEnd, TheNextInitializeTakesNoTraceSettingsFromAFailedOne) {
  Driver driver;
  EXPECT_EQ(Initialize(driver, "no/such/folder/run"), HRESULT_FROM_WIN32(3));  // ERROR_PATH_NOT_FOUND
  TakeError();
  for (const char* options : {"Cache=false", ""}) {
    ASSERT_EQ(driver.Initialize(options, false, false, m_emulator.Resource()), S_OK)
        << options << ": " << TakeError().description;
    EXPECT_EQ(driver.output->put_VoltageLevel(1.5), S_OK);
    EXPECT_EQ(driver.driver->Close(), S_OK);
  }
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

}  // namespace
