/*
 * Tests the Windows-like services of the platform layer: message formatting, the registry and its
 * file, C run-time conversions, text helpers, locks, clocks, ids and module data. Conversion tests
 * walk tables of input and expected result. Registry tests work on a local CRegistry, except the
 * IVI root directory test, which changes the process-wide one and so has to reset it. Tests that
 * change environment variables hold an EnvRestore, and tests that need a file take its path from
 * TempFile and delete it themselves.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/com/Com.h"
#include "platform/win/Crt.h"
#include "platform/win/Lock.h"
#include "platform/win/MessageTable.h"
#include "platform/win/Module.h"
#include "platform/win/Process.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"
#include "platform/win/Time.h"

namespace {

// A few entries of the driver's message table, as stored (with "\r\n").
constexpr MessageEntry kMessages[] = {
    {8, "OrvaneTolm: Invalid value '%1' for method '%2', parameter '%3'.\r\n"},
    {22, "OrvaneTolm: Null pointer passed for method '%1', parameter '%2'.\r\n"},
    {42, "OrvaneTolm: I/O error: %1.\r\n"},
};
// Refers to kMessages, which has static storage and so outlives it. Ids 46 and 0 are absent on
// purpose and serve as the failed lookups.
constexpr CMessageTable kTable(kMessages);

// Folds status and text into one string, so a single comparison covers both. A lookup that claims
// success without writing shows up as "untouched". The array behind inserts lives until the
// caller's full expression ends, so the span over it stays valid during the call.
std::string Format(DWORD id, std::initializer_list<std::string_view> inserts) {
  std::string out = "untouched";
  const DWORD st = kTable.Format(id, std::span<const std::string_view>(inserts.begin(), inserts.size()), out);
  return st == ERROR_SUCCESS ? out : "error " + std::to_string(st);
}

// Puts environment variables back as they were.
class EnvRestore {
 public:
  // The value is copied because a later setenv may invalidate the pointer from getenv. An unset
  // variable is kept as nullopt, distinct from one set to an empty string.
  explicit EnvRestore(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      m_saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvRestore() {
    // Unset variables are removed again rather than set to "", because DefaultFilePath treats the
    // two differently.
    for (const auto& [n, v] : m_saved) v ? setenv(n, v->c_str(), 1) : unsetenv(n);
  }

 private:
  // The names are kept as bare pointers, so they must outlive this object; the tests pass string
  // literals.
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// The process id in the folder name keeps parallel runs apart. Only the folder is created: the
// file may be missing, or left over from an earlier run with the same id.
std::filesystem::path TempFile(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("ortolm-platform-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

}  // namespace

// --- message table ---------------------------------------------------------------------

TEST(MessageTable, InsertsAreFilledInOnePass) {
  EXPECT_EQ(Format(8, {"5", "put_VoltageLevel", "Val"}),
            "OrvaneTolm: Invalid value '5' for method 'put_VoltageLevel', parameter 'Val'.\r\n");
  // An insert that itself holds "%1" or "%2" is never expanded again.
  EXPECT_EQ(Format(8, {"%2%1", "%3", "x"}), "OrvaneTolm: Invalid value '%2%1' for method '%3', parameter 'x'.\r\n");
  // The percent sign of the insert meets the full stop of the template and must not be taken as
  // the start of an escape.
  EXPECT_EQ(Format(42, {"100%"}), "OrvaneTolm: I/O error: 100%.\r\n");
  EXPECT_EQ(Format(42, {}), "OrvaneTolm: I/O error: .\r\n");  // a missing insert is empty, never garbage
}

TEST(MessageTable, UnknownIdFailsWithoutTouchingTheOutput) {
  std::string out = "untouched";
  // Cleared first, so that the later check proves the failed Format sets the last error as well as
  // returning the code.
  SetLastError(0);
  EXPECT_EQ(kTable.Format(46, {}, out), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(kTable.Format(0, {}, out), ERROR_MR_MID_NOT_FOUND);
  const std::string reason = SystemMessageText(ERROR_MR_MID_NOT_FOUND);
  EXPECT_TRUE(reason.ends_with("\r\n"));
  EXPECT_NE(reason.find("%1"), std::string::npos);  // inserts are left as they are
}

TEST(MessageTable, FormatMessageEscapes) {
  const std::string_view inserts[] = {"A", "B"};
  // "%12" is read as insert 12, not as insert 1 followed by "2", which would give "A2". "%0" ends
  // the text, so the "y" after it is dropped. A percent sign at the end or before an unknown
  // letter stays as written.
  const struct {
    const char* text;
    const char* expect;
  } cases[] = {
      {"%1%2", "AB"},
      {"100%% %1", "100% A"},
      {"a%nb", "a\r\nb"},
      {"x%0y", "x"},
      {"%1!s! and %2", "A and B"},
      {"%12", ""},  // insert 12 was not supplied
      {"50%", "50%"},
      {"%q", "%q"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatInserts(c.text, inserts), c.expect) << c.text;
}

// --- registry -----------------------------------------------------------------------------

TEST(Registry, KeysAreCaseInsensitiveAndKeepTheirCase) {
  CRegistry reg;
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", "C:\\IVI"), ERROR_SUCCESS);
  std::string s;
  EXPECT_EQ(reg.GetString(HKEY_LOCAL_MACHINE, "software\\ivi", "ivistandardrootdir", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "C:\\IVI");
  // Leading and trailing backslashes in a path are ignored too.
  EXPECT_EQ(reg.GetString(HKEY_LOCAL_MACHINE, "\\Software\\Ivi\\", "IVISTANDARDROOTDIR", &s), ERROR_SUCCESS);
  // The user's root is a tree of its own and does not fall back to the machine's key.
  EXPECT_EQ(reg.GetString(HKEY_CURRENT_USER, "SOFTWARE\\IVI", "IviStandardRootDir", &s), ERROR_FILE_NOT_FOUND);
  std::vector<std::string> keys;
  ASSERT_EQ(reg.EnumSubKeys(HKEY_LOCAL_MACHINE, "software", &keys), ERROR_SUCCESS);
  EXPECT_EQ(keys, std::vector<std::string>{"IVI"});

  ASSERT_EQ(reg.SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "Count", 7), ERROR_SUCCESS);
  DWORD d = 0;
  EXPECT_EQ(reg.GetDword(HKEY_LOCAL_MACHINE, "Software\\IVI", "count", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 7u);
  // The typed getters do not convert: a DWORD is not read as text, nor text as a DWORD.
  EXPECT_EQ(reg.GetString(HKEY_LOCAL_MACHINE, "Software\\IVI", "count", &s), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(reg.GetDword(HKEY_LOCAL_MACHINE, "Software\\IVI", "IviStandardRootDir", &d), ERROR_UNSUPPORTED_TYPE);
  // The new write changes type and data but keeps the first spelling of the name, so the list
  // below still shows "Count".
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ivi", "COUNT", "now text"), ERROR_SUCCESS);  // replaces
  std::vector<std::string> values;
  ASSERT_EQ(reg.EnumValueNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", &values), ERROR_SUCCESS);
  EXPECT_EQ(values, (std::vector<std::string>{"Count", "IviStandardRootDir"}));
}

TEST(Registry, DeleteKeyAndDeleteTree) {
  CRegistry reg;
  ASSERT_EQ(reg.SetString(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", "", "libortolm.so.1"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(HKEY_CLASSES_ROOT, "CLSID\\{X}\\ProgID", "", "A.B.1"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(HKEY_CLASSES_ROOT, "CLSID\\{Y}", "", "other"), ERROR_SUCCESS);
  // DeleteKey refuses while a subkey is left. Removing ProgID still leaves InprocServer32, so
  // DeleteTree is needed for the rest.
  EXPECT_EQ(reg.DeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{X}"), ERROR_KEY_HAS_CHILDREN);
  EXPECT_EQ(reg.DeleteKey(HKEY_CLASSES_ROOT, "clsid\\{x}\\progid"), ERROR_SUCCESS);
  EXPECT_EQ(reg.DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{x}"), ERROR_SUCCESS);
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32"));
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{X}"));
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{Y}"));
  EXPECT_EQ(reg.DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{X}"), ERROR_FILE_NOT_FOUND);
  // Deleting a value leaves its key in place, which the last check of this test relies on.
  EXPECT_EQ(reg.DeleteValue(HKEY_CLASSES_ROOT, "CLSID\\{Y}", ""), ERROR_SUCCESS);
  EXPECT_EQ(reg.DeleteValue(HKEY_CLASSES_ROOT, "CLSID\\{Y}", ""), ERROR_FILE_NOT_FOUND);
  // The classes root is the machine's Software\Classes.
  EXPECT_TRUE(reg.KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{Y}"));
}

TEST(Registry, ClassesRootPrefersTheUsersClasses) {
  CRegistry reg;
  // The same key gets a different value under each root, so the merged read shows which one wins.
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "Software\\Classes\\A.B\\CLSID", "", "machine"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(HKEY_CURRENT_USER, "Software\\Classes\\A.B\\CLSID", "", "user"), ERROR_SUCCESS);
  std::string s;
  ASSERT_EQ(reg.GetString(HKEY_CLASSES_ROOT, "A.B\\CLSID", "", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "user");
  ASSERT_EQ(reg.SetString(HKEY_CURRENT_USER, "Software\\Classes\\C.D", "", "only user"), ERROR_SUCCESS);
  std::vector<std::string> keys;
  ASSERT_EQ(reg.EnumSubKeys(HKEY_CLASSES_ROOT, "", &keys), ERROR_SUCCESS);
  EXPECT_EQ(keys, (std::vector<std::string>{"A.B", "C.D"}));
  // The merged lists interleave in order; a name in both is listed once, as the user's key spells it.
  ASSERT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\b.x"), ERROR_SUCCESS);
  ASSERT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\c.d"), ERROR_SUCCESS);
  ASSERT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\Z"), ERROR_SUCCESS);
  // keys still holds the two names from the earlier call, so the enumeration has to replace the
  // contents of the vector, not append to them.
  ASSERT_EQ(reg.EnumSubKeys(HKEY_CLASSES_ROOT, "\\", &keys), ERROR_SUCCESS);
  EXPECT_EQ(keys, (std::vector<std::string>{"A.B", "b.x", "C.D", "Z"}));
  // The user's C.D exists but has no "m". Lookup goes value by value, so a missing value is still
  // sought in the machine's key, while a value present in both is listed once.
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "Software\\Classes\\C.D", "m", "1"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "Software\\Classes\\C.D", "", "machine"), ERROR_SUCCESS);
  std::vector<std::string> values;
  ASSERT_EQ(reg.EnumValueNames(HKEY_CLASSES_ROOT, "C.D\\", &values), ERROR_SUCCESS);
  EXPECT_EQ(values, (std::vector<std::string>{"", "m"}));
  ASSERT_EQ(reg.GetString(HKEY_CLASSES_ROOT, "c.d", "M", &s), ERROR_SUCCESS);  // found in the machine's key
  EXPECT_EQ(s, "1");
  EXPECT_EQ(reg.EnumValueNames(HKEY_CLASSES_ROOT, "No.Such", &values), ERROR_FILE_NOT_FOUND);
  // This handle is none of the roots used here. Enumeration reports it as not found but GetString
  // as an invalid handle, so callers that compare codes must expect both.
  EXPECT_EQ(reg.EnumValueNames(static_cast<HKEY>(0x80000009u), "", &values), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.GetString(static_cast<HKEY>(0x80000009u), "", "", &s), ERROR_INVALID_HANDLE);
  ASSERT_EQ(reg.DeleteTree(HKEY_CLASSES_ROOT, "A.B"), ERROR_SUCCESS);  // from both views
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\A.B"));
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\A.B"));
}

TEST(Registry, FileRoundTrip) {
  const auto path = TempFile("registry-roundtrip");
  std::filesystem::remove(path);
  std::string odd = "tab\there \"quoted\" back\\slash 100% ]";
  // Appended on its own because a zero byte inside the literal would end the text there. With the
  // quotes, tab, newline, bracket and percent sign, it checks that no character of a value is
  // mistaken for part of the file's layout.
  odd.push_back('\0');
  odd += "\xE9\xFF\n";
  {
    CRegistry reg(path.string());
    ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", "/opt/ivi"), ERROR_SUCCESS);
    ASSERT_EQ(reg.SetString(HKEY_CURRENT_USER, "Odd]Key\\Sub%Key", "odd \"name\"", odd, REG_EXPAND_SZ),
              ERROR_SUCCESS);
    // Above INT32_MAX, so reading it back as a signed 32-bit number would fail.
    ASSERT_EQ(reg.SetDword(HKEY_CLASSES_ROOT, "AppID\\{Z}", "Flags", 0xDEADBEEF), ERROR_SUCCESS);
    // A key without values has to be stored in its own right, as no value line would imply it.
    ASSERT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, "Empty\\Key"), ERROR_SUCCESS);
  }
  // The first registry is gone by now, so what this one returns can only come from the file.
  CRegistry again(path.string());
  std::string s;
  EXPECT_EQ(again.GetString(HKEY_LOCAL_MACHINE, "software\\ivi", "IviStandardRootDir", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "/opt/ivi");
  RegValue v;
  ASSERT_EQ(again.GetValue(HKEY_CURRENT_USER, "odd]key\\sub%key", "ODD \"NAME\"", &v), ERROR_SUCCESS);
  EXPECT_EQ(v.type, REG_EXPAND_SZ);
  EXPECT_EQ(v.text, odd);
  DWORD d = 0;
  EXPECT_EQ(again.GetDword(HKEY_CLASSES_ROOT, "AppID\\{Z}", "Flags", &d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xDEADBEEFu);
  EXPECT_TRUE(again.KeyExists(HKEY_LOCAL_MACHINE, "Empty\\Key"));
  std::filesystem::remove(path);
}

TEST(Registry, WriteFailureInjectionChangesNothing) {
  CRegistry reg;
  // Lets one more write through, then makes the following ones fail with the given code until -1
  // turns this off. The first SetString uses up the allowance.
  reg.FailWritesAfter(1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "x", "1"), ERROR_SUCCESS);
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "y", "2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.DeleteTree(HKEY_LOCAL_MACHINE, "A"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, "B"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(reg.KeyExists(HKEY_LOCAL_MACHINE, "A"));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, "B"));
  std::string s;
  EXPECT_EQ(reg.GetString(HKEY_LOCAL_MACHINE, "A", "y", &s), ERROR_FILE_NOT_FOUND);
  reg.FailWritesAfter(-1);
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "y", "2"), ERROR_SUCCESS);
}

TEST(Registry, UnwritableFileUndoesTheChange) {
  const auto dir = TempFile("not-a-dir");
  std::filesystem::remove_all(dir);
  { std::ofstream(dir.string()) << "a file where a folder is needed"; }
  // The parent of the path is a regular file, so saving fails even for root, whom permission bits
  // would not stop.
  CRegistry reg((dir / "registry").string());
  EXPECT_NE(reg.SetString(HKEY_LOCAL_MACHINE, "A", "x", "1"), ERROR_SUCCESS);
  // After a failed save the change must be gone from memory too, or the registry would show a key
  // its caller was told could not be written.
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, "A"));
  std::filesystem::remove(dir);
}

TEST(Registry, DamagedFileIsNeverOverwritten) {
  const auto path = TempFile("registry-damaged");
  { std::ofstream(path.string()) << "this is not a registry\n"; }
  CRegistry reg;
  EXPECT_EQ(reg.Open(path.string()), ERROR_INVALID_DATA);
  // The failed Open is remembered: a later write returns the same code instead of replacing the
  // unreadable file with a new one.
  EXPECT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "A", "x", "1"), ERROR_INVALID_DATA);
  std::ifstream in(path.string());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "this is not a registry");
  std::filesystem::remove(path);
}

TEST(Registry, IviStandardRootDirFromEnvironmentOrRegistry) {
  EnvRestore restore{"IVI_STANDARD_ROOT_DIR"};
  // GetIviStandardRootDir reads the process-wide registry. It is reopened here, before the first
  // check, and again at the end, so that values set in this test do not reach later ones.
  ASSERT_EQ(CRegistry::Process().Open(""), ERROR_SUCCESS);
  unsetenv("IVI_STANDARD_ROOT_DIR");
  EXPECT_EQ(GetIviStandardRootDir(), "");
  ASSERT_EQ(CRegistry::Process().SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", "/reg/ivi"),
            ERROR_SUCCESS);
  EXPECT_EQ(GetIviStandardRootDir(), "/reg/ivi");
  // The registry still holds "/reg/ivi", so this shows that the environment wins.
  setenv("IVI_STANDARD_ROOT_DIR", "/env/ivi", 1);
  EXPECT_EQ(GetIviStandardRootDir(), "/env/ivi");
  unsetenv("IVI_STANDARD_ROOT_DIR");
  // 260 characters and a terminator need 261 bytes. The result is then empty, not a path cut
  // short.
  ASSERT_EQ(CRegistry::Process().SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir",
                                           std::string(260, 'x')),
            ERROR_SUCCESS);
  EXPECT_EQ(GetIviStandardRootDir(), "");  // does not fit 260 bytes with its terminator
  ASSERT_EQ(CRegistry::Process().SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\IVI", "IviStandardRootDir", 1),
            ERROR_SUCCESS);
  EXPECT_EQ(GetIviStandardRootDir(), "");  // not a string
  CRegistry::Process().Open("");
}


TEST(Registry, DefaultFileFollowsTheEnvironment) {
  EnvRestore restore{"ORTOLM_REGISTRY", "XDG_CONFIG_HOME", "HOME"};
  // The variables are tried in this order: ORTOLM_REGISTRY as the whole path, then
  // XDG_CONFIG_HOME, then HOME with ".config" added. Each one is unset before the next is tested,
  // because an earlier one would hide it.
  setenv("ORTOLM_REGISTRY", "/x/reg", 1);
  EXPECT_EQ(CRegistry::DefaultFilePath(), "/x/reg");
  unsetenv("ORTOLM_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(CRegistry::DefaultFilePath(), "/cfg/ortolm/registry");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(CRegistry::DefaultFilePath(), "/home/u/.config/ortolm/registry");
  // Set but empty is not the same as unset: HOME is still set here, yet it is not used.
  setenv("ORTOLM_REGISTRY", "", 1);
  EXPECT_EQ(CRegistry::DefaultFilePath(), "");  // memory only
}

// --- C run-time conversions -----------------------------------------------------------

TEST(Crt, Atoi) {
  // Reading stops at the first character that does not fit, so "12.75" gives 12, and "- 5" gives 0
  // because digits must follow the sign directly. Values out of range clamp instead of wrapping.
  // The literal "\xA0" "5" is split because \xA05 would be read as a single escape.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42},         {"  \t-17xyz", -17},        {"+8", 8},           {"", 0},
               {"abc", 0},         {"12.75", 12},              {"2147483647", INT32_MAX},
               {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"\xA0" "5", 0}, {"- 5", 0}};
  for (const auto& c : cases) EXPECT_EQ(CrtAtoi(c.text), c.value) << c.text;
  EXPECT_EQ(CrtAtoi(static_cast<const char*>(nullptr)), 0);
}

TEST(Crt, Strtoi64SaturatesAndReportsOverflow) {
  const struct {
    const char* text;
    int radix;
    int64_t value;
    // Characters consumed, counting leading blanks, sign and prefix: "  -0012" uses 7 and "0x1F"
    // uses 4. It is 0 when no number was found.
    size_t used;
    // Tells a clamped value from one exactly at the limit: 9223372036854775807 and
    // 9223372036854775808 both return INT64_MAX, but only the second sets the flag.
    bool overflow;
  } cases[] = {
      {"12abc", 10, 12, 2, false},
      {"  -0012", 10, -12, 7, false},
      {"9223372036854775807", 10, INT64_MAX, 19, false},
      {"9223372036854775808", 10, INT64_MAX, 19, true},
      {"-9223372036854775808", 10, INT64_MIN, 20, false},
      {"-99999999999999999999", 10, INT64_MIN, 21, true},
      {"0x1F", 16, 31, 4, false},
      {"1F", 16, 31, 2, false},
      {"0x", 16, 0, 1, false},  // the "0" alone is the number
      {"0xZ", 0, 0, 1, false},
      {"0b101", 2, 0, 1, false},  // no binary prefix
      {"101", 2, 5, 3, false},
      {"777", 8, 511, 3, false},
      {"017", 0, 15, 3, false},
      {"x", 10, 0, 0, false},
      {"12", 1, 0, 0, false},  // no such radix
      {"1e5", 10, 1, 1, false},
  };
  for (const auto& c : cases) {
    char* end = nullptr;
    // Starts as the opposite of the expected flag, so a call that does not write it fails for true
    // and false alike.
    bool over = !c.overflow;
    EXPECT_EQ(CrtStrtoi64(c.text, &end, c.radix, &over), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    EXPECT_EQ(over, c.overflow) << c.text;
  }
}

TEST(Crt, StrtolIsThirtyTwoBits) {
  char* end = nullptr;
  bool over = false;
  // The limit is 32 bits even where the platform's own long has 64, as on 64-bit Linux.
  EXPECT_EQ(CrtStrtol("2147483648", &end, 10, &over), INT32_MAX);
  EXPECT_TRUE(over);
  EXPECT_EQ(CrtStrtol("-2147483649", &end, 10, &over), INT32_MIN);
  EXPECT_TRUE(over);
  EXPECT_EQ(CrtStrtol("7FFFFFFE", &end, 16, &over), 2147483646);
  EXPECT_FALSE(over);
  // The unsigned conversion accepts a minus sign and negates modulo 2^32, so -1 becomes 4294967295
  // and is not clamped to 0.
  EXPECT_EQ(CrtStrtoul("-1", &end, 10), 4294967295u);
  EXPECT_EQ(CrtStrtoul("4294967296", &end, 10, &over), UINT32_MAX);
  EXPECT_TRUE(over);
}

TEST(Crt, ItoaRadixTwoUsesTheFullPattern) {
  EXPECT_EQ(CrtItoa(5, 2), "101");
  EXPECT_EQ(CrtItoa(0, 2), "0");
  // Radix 2 prints the two's complement bits without a sign, so -1 is 32 ones here and 64 in the
  // 64-bit form. Radix 10 keeps the minus sign.
  EXPECT_EQ(CrtItoa(-1, 2), std::string(32, '1'));
  EXPECT_EQ(CrtItoa(INT32_MIN, 2), "1" + std::string(31, '0'));
  EXPECT_EQ(CrtI64toa(-1, 2), std::string(64, '1'));
  EXPECT_EQ(CrtItoa(-255, 10), "-255");
  EXPECT_EQ(CrtItoa(255, 16), "ff");
  EXPECT_EQ(CrtI64toa(INT64_MIN, 10), "-9223372036854775808");
  // Ten digits and 26 letters reach only radix 36, so 37 gives empty text.
  EXPECT_EQ(CrtItoa(1, 37), "");
}

TEST(Crt, ScanSetTest) {
  // The result is 1 inside the set, 0 outside and -1 for the zero character. A hyphen first or
  // last in the set stands for itself, a reversed range such as "z-a" still covers the letters
  // between, and a "]" right after "[" or "[^" is a member rather than the end. A set that is not
  // closed, or a format without one, gives 0.
  const struct {
    const char* format;
    char c;
    int result;
  } cases[] = {
      {"%1[0-9]", '5', 1},   {"%1[0-9]", 'a', 0},     {"%1[^0-9]", 'a', 1},  {"%1[^0-9]", '5', 0},
      {"%1[-a]", '-', 1},    {"%1[a-]", '-', 1},      {"%1[a-]", 'b', 0},    {"%1[z-a]", 'm', 1},
      {"%1[]a]", ']', 1},    {"%1[^]a]", ']', 0},     {"%1[abc]", 'c', 1},   {"%1[0-9]", '\0', -1},
      {"%1[^,]", '\0', -1},  {"%1[\x80-\xFF]", '\xE9', 1}, {"%1[a-z", 'b', 0}, {"%1s", 'b', 0},
      {"[A-F0-9]", 'E', 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanSetTest(c.format, c.c), c.result) << c.format << " '" << c.c << "'";
  EXPECT_TRUE(ScanSetAccepts("%1[0-9]", '\0'));  // an empty input counts as inside the set
}

TEST(Crt, CharacterClassesIgnoreBytesAbove127) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool ascii = b < 0x80;
    // The standard function gets the int b, not c, because a negative char is outside its domain.
    // The ascii guard keeps the expectation for the upper half independent of the locale.
    EXPECT_EQ(CrtIsSpace(c), ascii && std::isspace(b) != 0) << b;
    EXPECT_EQ(CrtIsDigit(c), ascii && std::isdigit(b) != 0) << b;
    EXPECT_EQ(CrtIsAlpha(c), ascii && std::isalpha(b) != 0) << b;
    EXPECT_EQ(CrtIsXDigit(c), ascii && std::isxdigit(b) != 0) << b;
  }
}

// Every C-locale conversion, checked once in the startup locale and once under
// a German locale that writes "12,5".
void ExpectCLocaleNumbers() {
  char buf[64];
  CrtSnprintf(buf, sizeof buf, "%.2f|%g|%E|%.5lg", 12.5, 0.25, 1234.5, 3.14159265);
  EXPECT_STREQ(buf, "12.50|0.25|1.234500E+03|3.1416");
  EXPECT_EQ(CrtFormat("%d;%.1f", 7, -0.5), "7;-0.5");
  char* end = nullptr;
  const char* text = "12.5V";
  EXPECT_EQ(CrtStrtod(text, &end), 12.5);
  EXPECT_EQ(end, text + 4);
  // The comma ends the number here, while a German strtod would read 1.5.
  EXPECT_EQ(CrtStrtod("1,5", &end), 1.0);
  // Variant conversions go through text as well, so they are held to the same rule in both
  // directions.
  CComVariant r(12.5);
  CComVariant s;
  ASSERT_EQ(VariantChangeType(&s, &r, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(s.bstrVal), u"12.5");
  CComVariant back;
  ASSERT_EQ(VariantChangeType(&back, &s, 0, VT_R8), S_OK);
  EXPECT_EQ(back.dblVal, 12.5);
}

TEST(Crt, NumbersIgnoreTheProcessLocale) {
  ExpectCLocaleNumbers();
  // Without the locale the rest is skipped, but the check in the startup locale has already run.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 12.5);
  EXPECT_STREQ(probe, "12,5");  // the locale is really in force
  ExpectCLocaleNumbers();
  std::thread t(ExpectCLocaleNumbers);  // and on a thread that never chose a locale
  // The locale belongs to the whole process, so the thread must finish before it is set back
  // below.
  t.join();
  std::setlocale(LC_ALL, "C");
}

// --- text ---------------------------------------------------------------------------------

TEST(Text, TrimOverTheSixSpaces) {
  EXPECT_EQ(Trim(" \t\n\v\f\rabc \r\n"), "abc");
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");  // a no-break space is no C space
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim(" \t "), "");
}

TEST(Text, CaseInsensitiveAscii) {
  EXPECT_TRUE(EqualsNoCase("DriverSetup", "DRIVERSETUP"));
  EXPECT_FALSE(EqualsNoCase("\xE9", "\xC9"));  // only ASCII letters fold
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(CompareNoCase("b", "A"), 0);
  // The texts agree up to the end of the shorter one, which then sorts first.
  EXPECT_LT(CompareNoCase("ab", "ABC"), 0);
  // The result is an offset: "Simulate=true, " is 15 characters long.
  EXPECT_EQ(FindNoCase("Simulate=true, DriverSetup=Model:A1", "DRIVERSETUP"), 15u);
  EXPECT_EQ(ToLowerAscii("AbC\xC9"), "abc\xC9");
  EXPECT_TRUE(EqualsNoCase(std::u16string_view(u"OnTraceEvent"), std::u16string_view(u"ONTRACEEVENT")));
}

TEST(Text, TokenizeSkipsRunsOfDelimiters) {
  const std::string_view s = ",,a, b,,c,";
  // pos carries the scan from call to call: it starts at 0, and npos means no token was left. It
  // has to be tested before the token is used, because the last call returns an empty view that
  // would otherwise be collected.
  size_t pos = 0;
  std::vector<std::string_view> got;
  for (;;) {
    std::string_view t = Tokenize(s, ", ", pos);
    if (pos == std::string_view::npos) break;
    got.push_back(t);
  }
  EXPECT_EQ(got, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(Tokenize(s, ", ", pos), "");
  // With no delimiters the whole text is one token.
  EXPECT_EQ(TokenizeAll("x;y", ""), std::vector<std::string_view>{"x;y"});
  // Unlike Tokenize, this keeps the gap between two commas as an empty field, so "1.0" stays in
  // fourth place.
  EXPECT_EQ(SplitKeepEmpty("MAKER,MODEL,,1.0", ','),
            (std::vector<std::string_view>{"MAKER", "MODEL", "", "1.0"}));
}

// --- locks, time, ids, module --------------------------------------------------------------

TEST(Lock, CriticalSectionIsRecursiveAndExcludesOthers) {
  CCriticalSection cs;
  CCritSecLock outer(cs);
  CCritSecLock inner(cs);  // the same thread takes it again
  bool otherGotIt = true;
  // The attempt must come from another thread, since the owner would simply enter again.
  // otherGotIt starts as true, so the test fails if TryLock never reports back.
  std::thread t([&] { otherGotIt = cs.TryLock(); });
  t.join();
  EXPECT_FALSE(otherGotIt);
}

TEST(TimeAndIds, ClocksAndIds) {
  LARGE_INTEGER f{}, a{}, b{};
  EXPECT_TRUE(QueryPerformanceFrequency(&f));
  // 10^9 ticks per second, so one tick is a nanosecond.
  EXPECT_EQ(f.QuadPart, 1000000000);
  QueryPerformanceCounter(&a);
  QueryPerformanceCounter(&b);
  // Two readings in a row may fall on the same tick, so equal values are allowed.
  EXPECT_LE(a.QuadPart, b.QuadPart);
  EXPECT_GT(UtcSeconds(), 1600000000);
  // Second 0 falls in 1969 or 1970 depending on the time zone, so only the length of the year is
  // checked.
  EXPECT_EQ(FormatLocalTime(0, "%Y").size(), 4u);
  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // Starts as this thread's own id, so the final comparison fails if the other thread does not
  // write.
  DWORD other = GetCurrentThreadId();
  std::thread t([&] { other = GetCurrentThreadId(); });
  t.join();
  EXPECT_NE(other, GetCurrentThreadId());
}

TEST(Process, AThreadIdAskedOnceIsStillRightInAForkedChild) {
  // The id is kept per thread; the child of a fork has a thread of its own.
  const DWORD parent = GetCurrentThreadId();
  // This check also makes sure the id has been asked for before the fork, so the child starts with
  // the parent's kept value and has to notice that it is stale.
  EXPECT_EQ(parent, static_cast<DWORD>(::syscall(SYS_gettid)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it does not return into the test runner or flush output
  // buffers copied from the parent. Its exit status carries the result.
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(::syscall(SYS_gettid)) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended normally, so that is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetCurrentThreadId(), parent);
}

TEST(Module, PathAndVersionBlock) {
  const std::string path = GetModuleFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(DirectoryExists(GetModuleFolder()));
  EXPECT_EQ(GetModuleVersionString("CompanyName"), "Orvane");
  // Reads the block from the file at path, which must agree with what the module reports about
  // itself.
  EXPECT_EQ(GetFileVersionString(path, "CompanyName"), "Orvane");
  // A file without this entry gives empty text, just as an unknown key does on the next line.
  EXPECT_EQ(GetFileVersionString("/bin/sh", "CompanyName"), "");
  EXPECT_EQ(GetModuleVersionString("NoSuchKey"), "");
  EXPECT_FALSE(GetCurrentDirectoryString().empty());
}
