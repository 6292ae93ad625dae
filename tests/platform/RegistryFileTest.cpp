// The registry file: what its reader refuses (with the line and the reason)
// and what it keeps exactly, the size of a save, a file nested far too deep,
// and one file changed by several processes at once (each change a
// read-modify-write under the writers' lock).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Registry.h"
#include "platform/win/RegistryText.h"
#include "platform/win/SharedFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using ortolm::test::ChildProcess;
using ortolm::test::ReadWholeFile;
using ortolm::test::WriteWholeFile;

constexpr std::string_view kHead = "ORTOLM REGISTRY 1\n";

// "[HKEY_LOCAL_MACHINE\k\k...\k]" with `depth` keys.
std::string DeepKeyLine(std::size_t depth) {
  // A line takes 21 bytes plus 2 for each level, so 200 levels make 421 bytes. The size limits
  // below build on this.
  std::string line = "[HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < depth; ++i) line += "\\k";
  return line + "]\n";
}

// Returns "accepted" when the text parses, so a case that should have been refused shows up as a
// plain mismatch of strings.
std::string ParseError(std::string_view text) {
  RegistryTrees trees;
  RegistryTextError error;
  return ParseRegistryText(text, trees, error) ? "accepted" : error.Describe();
}

// A folder of its own per test, with the registry file's path in it.
class RegistryFile : public ::testing::Test {
 protected:
  // Must stay declared before m_path, because members are initialised in declaration order and the
  // path is taken from the folder.
  ortolm::test::TestFolder m_folder{"ortolm-registry"};
  std::string m_path = m_folder.File("registry");
};

}  // namespace

// --- the reader ---------------------------------------------------------------------------

TEST(RegistryText, RefusesWhatItCannotKeepWithTheLineAndTheReason) {
  const std::string key = std::string(kHead) + "[HKEY_LOCAL_MACHINE\\A]\n";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {key + "\"a\"=bin4:\"payload\"\n", "line 3: unknown value type 'bin4': a DWORD is written dword:<8 hex digits>"},
      {key + "\"a\"=bin1:\"x\"\n", "line 3: unknown value type 'bin1': type 1 is written sz:\"<text>\""},
      {key + "\"a\"=bin2:\"x\"\n", "line 3: unknown value type 'bin2': type 2 is written expand_sz:\"<text>\""},
      {key + "\"a\"=bin99999999999:\"x\"\n", "line 3: value type 'bin99999999999' does not fit 32 bits"},
      {key + "\"a\"=bin4294967296:\"x\"\n", "line 3: value type 'bin4294967296' does not fit 32 bits"},
      {key + "\"a\"=bin-1:\"x\"\n", "line 3: value type 'bin-1' is not a decimal number"},
      {key + "\"a\"=bin+3:\"x\"\n", "line 3: value type 'bin+3' is not a decimal number"},
      {key + "\"a\"=bin:\"x\"\n", "line 3: value type 'bin' has no number"},
      {key + "\"a\"=qword:0000000000000001\n", "line 3: unknown value type 'qword'"},
      {key + "\"a\"=dword:1234\n", "line 3: a dword value is 8 hex digits"},
      {key + "\"a\"=dword:0000000G\n", "line 3: a dword value is 8 hex digits"},
      {key + "\"a\"=sz:\"x\" \n", "line 3: nothing may follow the quoted data of a value"},
      {key + "\"a\"=sz:\"%4\"\n", "line 3: the data of a value: a '%' must be followed by two hex digits"},
      {key + "\"a\"=sz:\"x\n", "line 3: the data of a value: a quoted text has no closing quote"},
      {key + "a=sz:\"x\"\n", "line 3: a value line starts with its quoted name: expected a quoted text"},
      {key + "\"a\"sz:\"x\"\n", "line 3: a value name is followed by '='"},
      {key + "\"a\"=sz:\"x\"\n; a comment\n\"A\"=dword:00000001\n", "line 5: value 'A' is given twice in this key"},
      {key + "[HKEY_CLASSES_ROOT\\X]\n", "line 3: unknown root key 'HKEY_CLASSES_ROOT'"},
      {key + "[HKEY_LOCAL_MACHINE\\X\n", "line 3: a key line ends with ']'"},
      {key + "[HKEY_LOCAL_MACHINE\\X%ZZ]\n", "line 3: a '%' must be followed by two hex digits"},
      {std::string(kHead) + "\"a\"=sz:\"x\"\n", "line 2: a value outside any key"},
      {"REGEDIT4\n", "line 1: not a registry file: the first line is not \"ORTOLM REGISTRY 1\""},
      {"", "line 1: not a registry file: the first line is not \"ORTOLM REGISTRY 1\""},
      {std::string(kHead) + DeepKeyLine(kRegistryMaxDepth + 1), "line 2: keys nested deeper than 512 levels"},
      {std::string(kHead) + DeepKeyLine(5000), "line 2: keys nested deeper than 512 levels"},
      {key + "\"a\"=sz:\"" + std::string(kRegistryMaxLineBytes, 'x') + "\"\n", "line 3: longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // The trace is cut short because one case carries a line of more than a megabyte.
    SCOPED_TRACE(c.text.substr(0, 120));
    EXPECT_EQ(ParseError(c.text), c.expected);
  }
  // The whole text past its cap, before any line is looked at.
  std::string huge = std::string(kHead) + ";";
  // One byte past the cap for the whole text. This single line also exceeds the line cap, so an
  // answer without a line number shows that the total size is checked first.
  huge.resize(kRegistryMaxFileBytes + 1, 'x');
  EXPECT_EQ(ParseError(huge), "longer than 16777216 bytes");
}

TEST(RegistryText, KeepsEveryValueItReadsExactly) {
  // The input mixes CRLF and LF endings, a comment, a blank line and lower-case hex digits, none
  // of which may change what is read.
  const std::string text = std::string(kHead) +
                           "; written by hand\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\a%5Cb]\r\n"
                           "\"none\"=bin0:\"\"\n"
                           "\"raw\"=bin3:\"%00%FFz\"\n"
                           "\"top\"=bin4294967295:\"t\"\n"
                           "\"flags\"=dword:deadBEEF\n"
                           "\"path\"=expand_sz:\"$HOME/%25x\"\n"
                           "\n"
                           "[HKEY_CURRENT_USER\\Empty]\n";
  RegistryTrees trees;
  RegistryTextError error;
  ASSERT_TRUE(ParseRegistryText(text, trees, error)) << error.Describe();
  // "%5C" is a backslash inside one key name.
  const RegistryNode& software = *trees.machine.keys.at("software");
  // A single child shows that the escaped backslash did not split the path into "a" with "b" below
  // it.
  ASSERT_EQ(software.keys.size(), 1u);
  const auto& [name, key] = *software.keys.begin();
  EXPECT_EQ(name, "a\\b");
  EXPECT_TRUE(key->keys.empty());
  // Depending on the type, the data is in either text or dword, and the other one is expected to
  // stay empty or zero.
  const struct {
    const char* name;
    DWORD type;
    std::string text;
    DWORD dword;
  } values[] = {{"none", 0, "", 0},
                {"raw", 3, std::string("\0\xFFz", 3), 0},
                {"top", 4294967295u, "t", 0},
                {"flags", REG_DWORD, "", 0xDEADBEEF},
                {"path", REG_EXPAND_SZ, "$HOME/%x", 0}};
  ASSERT_EQ(key->values.size(), std::size(values));
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    const RegValue& got = key->values.at(v.name);
    EXPECT_EQ(got.type, v.type);
    EXPECT_EQ(got.text, v.text);
    EXPECT_EQ(got.dword, v.dword);
  }
  EXPECT_TRUE(trees.user.keys.at("Empty")->keys.empty());

  std::string written;
  ASSERT_TRUE(WriteRegistryText(trees, written, error)) << error.Describe();
  // Saving brings the file to one form: the comment, blank line and carriage returns are gone,
  // values are sorted by name and hex digits are upper case. The key Software gets no line of its
  // own, because the path of its child already names it.
  EXPECT_EQ(written, std::string(kHead) +
                         "[HKEY_LOCAL_MACHINE\\Software\\a%5Cb]\n"
                         "\"flags\"=dword:DEADBEEF\n"
                         "\"none\"=bin0:\"\"\n"
                         "\"path\"=expand_sz:\"$HOME/%25x\"\n"
                         "\"raw\"=bin3:\"%00%FFz\"\n"
                         "\"top\"=bin4294967295:\"t\"\n"
                         "[HKEY_CURRENT_USER\\Empty]\n");
  RegistryTrees again;
  ASSERT_TRUE(ParseRegistryText(written, again, error)) << error.Describe();
  std::string rewritten;
  ASSERT_TRUE(WriteRegistryText(again, rewritten, error));
  // Text that the writer produced must come out unchanged when read and written once more, so
  // repeated saves do not drift.
  EXPECT_EQ(rewritten, written);
}

TEST(RegistryText, ASaveIsAboutTheSizeOfWhatWasRead) {
  // One key at the deepest level allowed, named by one line (10 KB of text
  // for 5,000 levels once wrote 25 MB: every level wrote its whole path).
  const std::string deepest = std::string(kHead) + DeepKeyLine(kRegistryMaxDepth) + "\"v\"=dword:00000001\n";
  RegistryTrees trees;
  RegistryTextError error;
  ASSERT_TRUE(ParseRegistryText(deepest, trees, error)) << error.Describe();
  std::string written;
  ASSERT_TRUE(WriteRegistryText(trees, written, error)) << error.Describe();
  // The roots, which hold nothing but the chain, need no line of their own.
  EXPECT_EQ(written, deepest + "[HKEY_CURRENT_USER]\n");

  // A file that names every level (as the format allows) saves smaller.
  std::string everyLevel(kHead);
  // The input is the sum of 21 + 2 * depth for depths 1 to 200, or 44,400 bytes, while the deepest
  // line alone names the same keys in 421.
  for (std::size_t depth = 1; depth <= 200; ++depth) everyLevel += DeepKeyLine(depth);
  // The trees still hold the 512-level chain from above. Its line alone is 1,045 bytes, so the
  // size limit below is met only if parsing replaces the old content.
  ASSERT_TRUE(ParseRegistryText(everyLevel, trees, error)) << error.Describe();
  ASSERT_TRUE(WriteRegistryText(trees, written, error));
  // The 64 spare bytes cover the header line (18) and the line for the empty user root (20): 421 +
  // 38 = 459, against a limit of 485.
  EXPECT_LE(written.size(), DeepKeyLine(200).size() + 64);
}

TEST(RegistryText, ATreeFarDeeperThanAFileMayBeIsWrittenAndFreedWithoutRecursion) {
  // Built by hand (neither the file nor the registry's calls make one this
  // deep), in a process of its own: a stack overflow shows as a signal.
  ChildProcess child([] {
    RegistryTrees trees;
    // Walks down as it builds, each step adding one child and moving into it, so that building the
    // chain needs no recursion either.
    RegistryNode* node = &trees.machine;
    for (int i = 0; i < 200000; ++i)
      node = node->keys.emplace("k", std::make_unique<RegistryNode>()).first->second.get();
    std::string text;
    RegistryTextError error;
    // The comma expression prints the reason and then yields the exit code, which tells the parent
    // which step failed.
    if (!WriteRegistryText(trees, text, error)) return std::fprintf(stderr, "%s\n", error.Describe().c_str()), 1;
    // One line naming the whole chain takes about 400 KB. A line for every level would add up to
    // some 40 GB, so the limit separates the two clearly.
    if (text.size() > 500000) return std::fprintf(stderr, "%zu bytes written\n", text.size()), 2;
    return 0;  // `trees` is freed here
  });
  // Wait describes how the child ended, so death by a signal cannot be mistaken for this text.
  EXPECT_EQ(child.Wait(), "exit 0");
}

// --- the file behind a registry ---------------------------------------------------------

TEST_F(RegistryFile, ADeepFileIsRefusedWithItsLineAndNoCrash) {
  // 200,000 levels in 400 KB once overflowed the stack when the tree was copied or freed.
  const std::string text = std::string(kHead) + DeepKeyLine(200000);
  WriteWholeFile(m_path, text);
  const std::string path = m_path;
  ChildProcess child([&] {
    CRegistry reg;
    // The distinct return values 1, 2 and 3 tell which check failed in the child.
    if (reg.Open(path) != ERROR_INVALID_DATA) return 1;
    const std::string expected = path + ": line 2: keys nested deeper than 512 levels";
    if (reg.LastFileError() != expected) return std::fprintf(stderr, "%s\n", reg.LastFileError().c_str()), 2;
    // A write must be refused too: saving from a registry that could not read its file would
    // replace the content with an almost empty tree.
    if (reg.SetString(HKEY_LOCAL_MACHINE, "A", "v", "1") != ERROR_INVALID_DATA) return 3;
    return 0;
  });
  EXPECT_EQ(child.Wait(), "exit 0");
  // The refused file must still hold exactly the bytes it had before.
  EXPECT_EQ(ReadWholeFile(m_path), text);
}

TEST_F(RegistryFile, AValueItCannotKeepIsNeverWrittenOver) {
  const std::string text = std::string(kHead) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=bin4:\"payload\"\n";
  WriteWholeFile(m_path, text);
  CRegistry reg;
  EXPECT_EQ(reg.Open(m_path), ERROR_INVALID_DATA);
  EXPECT_EQ(reg.LastFileError(), m_path + ": line 3: unknown value type 'bin4': a DWORD is written dword:<8 hex digits>");
  // The change concerns another key, B, but a save writes the whole file and would lose the value
  // in A that could not be read. So a change anywhere is refused.
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "B", "v", "1"), ERROR_INVALID_DATA);
  EXPECT_EQ(reg.DeleteTree(HKEY_LOCAL_MACHINE, "A"), ERROR_INVALID_DATA);
  EXPECT_EQ(ReadWholeFile(m_path), text);
  // Mended by hand, the file takes changes again, without a reopen.
  WriteWholeFile(m_path, std::string(kHead) + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=bin3:\"payload\"\n");
  // A change reads the file again before applying itself, so the earlier error does not stick to
  // the object.
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "B", "v", "1"), ERROR_SUCCESS);
  RegValue v;
  // A fresh registry reads what is really on disk rather than what reg holds in memory, and value
  // "a" must have survived the save that added B.
  ASSERT_EQ(CRegistry(m_path).GetValue(HKEY_LOCAL_MACHINE, "A", "a", &v), ERROR_SUCCESS);
  EXPECT_EQ(v.type, REG_BINARY);
  EXPECT_EQ(v.text, "payload");
}

TEST_F(RegistryFile, AKeyNameWithAnEscapedBackslashStaysOneKey) {
  WriteWholeFile(m_path, std::string(kHead) + "[HKEY_LOCAL_MACHINE\\Software\\a%5Cb]\n\"v\"=sz:\"1\"\n");
  {
    CRegistry reg(m_path);
    // The change is made beside the odd key, so the save has to write a name it did not touch and
    // escape its backslash again.
    ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "Software\\Other", "w", "2"), ERROR_SUCCESS);  // saves the file
  }
  CRegistry again(m_path);
  std::vector<std::string> keys;
  ASSERT_EQ(again.EnumSubKeys(HKEY_LOCAL_MACHINE, "Software", &keys), ERROR_SUCCESS);
  // The order ignores case: by plain byte values "Other" would come before "a\b".
  EXPECT_EQ(keys, (std::vector<std::string>{"a\\b", "Other"}));
  // Paths passed to the calls are split at backslashes, so this key would exist only if the name
  // had been broken in two.
  EXPECT_FALSE(again.KeyExists(HKEY_LOCAL_MACHINE, "Software\\a"));
  EXPECT_NE(ReadWholeFile(m_path).find("[HKEY_LOCAL_MACHINE\\Software\\a%5Cb]\n\"v\"=sz:\"1\"\n"), std::string::npos);
}

TEST_F(RegistryFile, AFileAtTheDepthCapSavesAtAboutItsSize) {
  const std::string text = std::string(kHead) + DeepKeyLine(kRegistryMaxDepth) + "\"v\"=sz:\"deep\"\n";
  WriteWholeFile(m_path, text);
  CRegistry reg;
  ASSERT_EQ(reg.Open(m_path), ERROR_SUCCESS) << reg.LastFileError();
  // A small change under the other root forces a save of the deep chain as well.
  ASSERT_EQ(reg.SetDword(HKEY_CURRENT_USER, "Small", "n", 1), ERROR_SUCCESS);
  const std::size_t saved = fs::file_size(m_path);
  EXPECT_LE(saved, text.size() + 64);
  std::string deepPath;
  // Leaves a trailing backslash, which the lookup below accepts and which lets a further name
  // simply be appended.
  for (std::size_t i = 0; i < kRegistryMaxDepth; ++i) deepPath += "k\\";
  std::string s;
  EXPECT_EQ(CRegistry(m_path).GetString(HKEY_LOCAL_MACHINE, deepPath, "v", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "deep");
  // The registry's calls keep to the same depth.
  EXPECT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, deepPath + "one\\more"), ERROR_INVALID_PARAMETER);
  // "one" would be level 513, the first one past the cap, while the call before tries to go two
  // levels past it.
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, deepPath + "one", "v", "x"), ERROR_INVALID_PARAMETER);
  // A refused call must not have saved anything, so the size is still that of the last successful
  // change.
  EXPECT_EQ(fs::file_size(m_path), saved);
}

TEST_F(RegistryFile, ReadsSeeTheFileAnotherWriterReplaced) {
  // Both objects open the path before the file exists, so the first can find the value only by
  // looking at the file again when it reads.
  CRegistry first(m_path);
  CRegistry second(m_path);
  ASSERT_EQ(second.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", "/opt/ivi"), ERROR_SUCCESS);
  std::string s;
  EXPECT_EQ(first.GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "/opt/ivi");
}

TEST_F(RegistryFile, AChangeKeepsWhatAnotherProcessWroteMeanwhile) {
  CRegistry mine(m_path);
  ASSERT_EQ(mine.SetString(HKEY_LOCAL_MACHINE, "Mine", "v", "1"), ERROR_SUCCESS);
  const std::string path = m_path;
  ChildProcess other([&] {
    CRegistry theirs(path);
    // HKEY_CLASSES_ROOT is not a root the file can name, so this write is stored under one of the
    // two roots it does have.
    return theirs.SetString(HKEY_CLASSES_ROOT, "Other.Program\\CLSID", "", "{1}") == ERROR_SUCCESS ? 0 : 1;
  });
  ASSERT_EQ(other.Wait(), "exit 0");
  // This registry read the file before the other process changed it.
  ASSERT_EQ(mine.SetString(HKEY_LOCAL_MACHINE, "Mine", "w", "2"), ERROR_SUCCESS);
  CRegistry after(m_path);
  std::string s;
  EXPECT_EQ(after.GetString(HKEY_CLASSES_ROOT, "Other.Program\\CLSID", "", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "{1}");
  // Both sides must survive: the other process's key and the second change made here. Saving the
  // tree as it was first read would have dropped "{1}".
  EXPECT_EQ(after.GetString(HKEY_LOCAL_MACHINE, "Mine", "w", &s), ERROR_SUCCESS);
  // The lock file stays behind next to the registry after the writers are done, so its presence
  // does not mean that the lock is held.
  EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST_F(RegistryFile, ConcurrentWritersWaitAndLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kChanges = 50;
  const std::string path = m_path;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The index w is captured by value, since the loop goes on changing its own copy, while the
    // path outlives the children and can be shared.
    writers.push_back(std::make_unique<ChildProcess>([&, w] {
      CRegistry reg(path);
      for (int i = 0; i < kChanges; ++i) {
        // The writers use separate keys, so they never overwrite each other's values on purpose. A
        // lost update can only come from saving a stale copy of the file, and it shows up as a
        // missing name.
        const LSTATUS st = reg.SetDword(HKEY_LOCAL_MACHINE, "W" + std::to_string(w), "v" + std::to_string(i), i);
        if (st != ERROR_SUCCESS) return std::fprintf(stderr, "%d: %s\n", st, reg.LastFileError().c_str()), 1;
      }
      return 0;
    }));
  }
  // Wait for the writers to finish before counting, or the totals would still be changing.
  for (auto& w : writers) EXPECT_EQ(w->Wait(), "exit 0");
  CRegistry reg;
  ASSERT_EQ(reg.Open(m_path), ERROR_SUCCESS) << reg.LastFileError();
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::string> names;
    ASSERT_EQ(reg.EnumValueNames(HKEY_LOCAL_MACHINE, "W" + std::to_string(w), &names), ERROR_SUCCESS);
    // 4 writers with 50 changes apiece leave 50 names under each of the keys W0 to W3.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kChanges)) << w;
  }
  EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"registry", "registry.lock"}));  // no temporary file left
}

TEST_F(RegistryFile, ThreadsOfOneProgramOnTwoRegistriesOfOneFileLoseNothing) {
  CRegistry first(m_path);
  CRegistry second(m_path);
  constexpr int kChanges = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 share one object and 1 and 3 the other, so the test covers both threads
      // inside one registry and two registries on one file.
      CRegistry& reg = t % 2 ? second : first;
      for (int i = 0; i < kChanges; ++i) {
        if (reg.SetDword(HKEY_CURRENT_USER, "T" + std::to_string(t), "v" + std::to_string(i), i) != ERROR_SUCCESS)
          ++failures;
        std::vector<std::string> names;
        reg.EnumValueNames(HKEY_CURRENT_USER, "T" + std::to_string(t), &names);
        if (names.size() != static_cast<std::size_t>(i + 1)) ++failures;  // its own changes so far, no fewer
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Failures are only counted inside the threads and judged here, after the join.
  EXPECT_EQ(failures.load(), 0);
  CRegistry after(m_path);
  for (int t = 0; t < 4; ++t) {
    std::vector<std::string> names;
    ASSERT_EQ(after.EnumValueNames(HKEY_CURRENT_USER, "T" + std::to_string(t), &names), ERROR_SUCCESS);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kChanges)) << t;
  }
}

TEST_F(RegistryFile, AWriterWaitsForTheLockAndGivesUpOnlyAfterItsWait) {
  CRegistry reg(m_path);
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "v", "1"), ERROR_SUCCESS);
  {
    // Another program holds the lock longer than this registry waits.
    CSharedFileLock held;
    std::string error;
    // A wait of zero makes a single attempt, which succeeds because nobody else holds the lock
    // yet.
    ASSERT_EQ(held.Acquire(m_path, std::chrono::milliseconds(0), error), ERROR_SUCCESS) << error;
    reg.SetLockWait(std::chrono::milliseconds(200));
    // The waiting time runs out while the lock is still held by this same process, so the lock
    // also excludes a second holder within one program.
    EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "v", "2"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(reg.LastFileError(),
              m_path + ": another program held its lock (" + m_path + ".lock) for more than 200 ms");
  }
  std::string s;
  EXPECT_EQ(CRegistry(m_path).GetString(HKEY_LOCAL_MACHINE, "A", "v", &s), ERROR_SUCCESS);
  // The change that timed out must not have reached the file.
  EXPECT_EQ(s, "1");
  // Raised well above the holder's 200 ms pause, so that a slow machine does not turn the next
  // change into a timeout.
  reg.SetLockWait(std::chrono::seconds(60));

  // A process holds the lock while it writes the file its own way; a change
  // made meanwhile waits for it and then keeps what it wrote.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = m_path;
  ChildProcess holder([&] {
    CSharedFileLock lock;
    std::string error;
    if (lock.Acquire(path, std::chrono::milliseconds(0), error) != ERROR_SUCCESS) return 1;
    const char byte = 1;
    // The byte is sent only once the lock is held, which lets the parent start its change knowing
    // it will have to wait.
    if (::write(ready[1], &byte, 1) != 1) return 2;
    ::usleep(200 * 1000);
    SharedFileId id;
    const std::string text = std::string(kHead) + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=sz:\"1\"\n\"held\"=sz:\"yes\"\n";
    // The file is replaced while the lock is still held; the lock is given up when its object is
    // destroyed on return.
    return ReplaceSharedFile(path, text, id, error) == ERROR_SUCCESS ? 0 : 3;
  });
  char byte = 0;
  // Blocks until the child reports that it has the lock. Without this the parent might write first
  // and have its change replaced by the holder's text.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The file must be read after the lock is obtained, not before. Otherwise this save would lose
  // the value "held" that the holder wrote in the meantime.
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "later", "yes"), ERROR_SUCCESS) << reg.LastFileError();
  EXPECT_EQ(holder.Wait(), "exit 0");
  ::close(ready[0]);
  ::close(ready[1]);
  CRegistry after(m_path);
  EXPECT_EQ(after.GetString(HKEY_LOCAL_MACHINE, "A", "held", &s), ERROR_SUCCESS);
  EXPECT_EQ(after.GetString(HKEY_LOCAL_MACHINE, "A", "later", &s), ERROR_SUCCESS);
}

TEST_F(RegistryFile, ABatchReadsAndWritesTheFileOnce) {
  CRegistry reg(m_path);
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "v", "1"), ERROR_SUCCESS);
  // The file's identity before the batch, to be compared later as proof that no save has happened
  // in between.
  const SharedFileId before = StatSharedFile(m_path);
  {
    CRegistry::CBatch batch(reg);
    ASSERT_EQ(batch.Status(), ERROR_SUCCESS);
    ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "w", "2"), ERROR_SUCCESS);
    ASSERT_EQ(reg.DeleteValue(HKEY_LOCAL_MACHINE, "A", "v"), ERROR_SUCCESS);
    {
      // A batch may be opened inside another. Committing the inner one reports success but writes
      // nothing; the save is left to the outer batch.
      CRegistry::CBatch inner(reg);
      ASSERT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, "B"), ERROR_SUCCESS);
      EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(StatSharedFile(m_path), before);  // nothing written yet
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  CRegistry after(m_path);
  std::string s;
  EXPECT_EQ(after.GetString(HKEY_LOCAL_MACHINE, "A", "w", &s), ERROR_SUCCESS);
  // The deletion is saved together with the additions, so the one write carries the result of the
  // whole batch.
  EXPECT_EQ(after.GetString(HKEY_LOCAL_MACHINE, "A", "v", &s), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(after.KeyExists(HKEY_LOCAL_MACHINE, "B"));

  // A batch on a file that cannot be read changes nothing and says why.
  WriteWholeFile(m_path, "damaged\n");
  CRegistry::CBatch batch(reg);
  EXPECT_EQ(batch.Status(), ERROR_INVALID_DATA);
  EXPECT_EQ(batch.FileError(), m_path + ": line 1: not a registry file: the first line is not \"ORTOLM REGISTRY 1\"");
  // While the failed batch is open, a change gets the same error the batch met when it read the
  // file.
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "C", "v", "1"), ERROR_INVALID_DATA);
  // With no change accepted there is nothing to save, so the commit succeeds and leaves the
  // damaged file alone. A caller has to check Status to learn of the failure.
  EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_path), "damaged\n");
}
