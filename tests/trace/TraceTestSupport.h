// Shared pieces of the trace tests: a temporary folder that checks every XML
// file written into it for well-formedness (xmllint) before removing it, a
// clock the tests set, file reading, and a pattern match for records with
// volatile fields.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "trace/MethodTrace.h"
#include "trace/TraceFile.h"

namespace tracetest {

// The process registry stays in memory: sink classes registered by the
// tests never reach the user's registry file.
inline const bool kRegistryInMemory = (setenv("ORTOLM_REGISTRY", "", 1), true);

inline bool HaveXmllint() {
  static const bool have = std::system("command -v xmllint >/dev/null 2>&1") == 0;
  return have;
}

// xmllint's verdict on the file (true when xmllint is missing).
inline bool IsWellFormed(const std::filesystem::path& path) {
  if (!HaveXmllint()) return true;
  const std::string command = "xmllint --noout '" + path.string() + "' 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs `body` in a child process (for limits that must not touch this one)
// and returns its exit status: what `body` returned, or -1 when the child did
// not end normally. The child leaves by _exit: no destructor of the parent's
// objects runs in it.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline size_t CountOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// In a child process: a file size limit of `bytes`, with SIGXFSZ ignored, so
// that a write past it is cut short and then fails (EFBIG) instead of ending
// the process. False when the limit could not be set.
inline bool LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A folder of its own under the system's temporary folder. On destruction
// every *.xml file below it must be well-formed XML; then it is removed.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ortolm-trace-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TempDir() {
    CheckWellFormed();
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string operator/(std::string_view name) const { return (m_path / name).string(); }

  void CheckWellFormed() const {
    if (!HaveXmllint()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ec)) {
      if (entry.is_symlink() || !entry.is_regular_file() || entry.path().extension() != ".xml") continue;
      EXPECT_TRUE(IsWellFormed(entry.path())) << "not well-formed: " << entry.path() << "\n" << ReadFile(entry.path());
    }
  }

 private:
  std::filesystem::path m_path;
};

// Runs with the current directory changed, restoring it afterwards.
class CurrentDirScope {
 public:
  explicit CurrentDirScope(const std::filesystem::path& dir) : m_saved(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirScope() { std::filesystem::current_path(m_saved); }
  CurrentDirScope(const CurrentDirScope&) = delete;
  CurrentDirScope& operator=(const CurrentDirScope&) = delete;

 private:
  std::filesystem::path m_saved;
};

// Sets (or, with null, removes) an environment variable for the scope.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string m_name;
  std::string m_old;
  bool m_had = false;
};

// A clock the test sets; every Counter() read advances by `step`.
class FakeClock final : public ITraceClock {
 public:
  int64_t now = 1'700'000'000;
  std::tm local{};
  bool localOk = true;
  SYSTEMTIME wall{};
  uint64_t counter = 1000;
  uint64_t step = 0;
  uint64_t frequency = 1'000'000'000;

  int64_t UtcSeconds() override { return now; }
  bool LocalTimeOf(int64_t, std::tm* out) override {
    if (!localOk) return false;
    *out = local;
    return true;
  }
  void LocalNow(SYSTEMTIME* out) override { *out = wall; }
  uint64_t Counter() override {
    const uint64_t value = counter;
    counter += step;
    return value;
  }
  uint64_t Frequency() override { return frequency; }
};

// Matches `text` against a pattern in which everything is literal except
// the markers below, each standing for one volatile field:
//   @N@  one or more digits      @E@  a "%e" number (1.234560e-05)
inline ::testing::AssertionResult MatchesRecordPattern(const std::string& text, std::string_view pattern) {
  std::string re;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 3) == "@N@") {
      re += "[0-9]+";
      i += 2;
    } else if (pattern.substr(i, 3) == "@E@") {
      re += "[0-9]\\.[0-9]{6}e[-+][0-9]{2,3}";
      i += 2;
    } else {
      const char c = pattern[i];
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
      re += c;
    }
  }
  if (std::regex_match(text, std::regex(re))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "text:\n" << text << "\npattern:\n" << pattern;
}

// A trace file cut by a file size limit of `limit` bytes: well-formed, ended
// by the root's end tag after a last record that is complete, every record
// whole. Returns the number of records.
inline size_t ExpectWholeUpToItsLastRecord(const std::filesystem::path& path, size_t limit) {
  const std::string text = ReadFile(path);
  EXPECT_LE(text.size(), limit);
  EXPECT_TRUE(IsWellFormed(path)) << text;
  EXPECT_TRUE(text.ends_with("\t</Method>\r\n</TraceRecords>\r\n")) << text;
  const size_t records = CountOf(text, "<Method ");
  EXPECT_EQ(CountOf(text, "</Method>"), records) << text;
  EXPECT_EQ(CountOf(text, "<Execution "), records) << text;
  return records;
}

// A trace object with Trace on and the file `name` in `dir` opened by Start.
inline void StartTracing(CTraceFile& trace, const TempDir& dir, std::string_view name = "run.xml") {
  TraceSetup setup;
  setup.Trace = true;
  setup.TraceName = dir / name;
  trace.ApplySetup(setup);
  ASSERT_EQ(trace.Start("OrvaneTolm"), S_OK);
  ASSERT_TRUE(trace.IsFileOpen());
}

inline constexpr std::string_view kHead = "<?xml version=\"1.0\"?>\r\n";

}  // namespace tracetest
