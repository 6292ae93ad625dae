// The registrar running the module's registry scripts against a registry kept
// in memory.
#include <gtest/gtest.h>

#include <string>

#include "core/module/RegistryScripts.h"
#include "ortolm/OrvaneTolm.h"

namespace {

using ortolm::CRegistrar;
using ortolm::ExpandScriptText;
using ortolm::Replacements;

// Runs the registry scripts through CRegistrar and checks the resulting keys, without going
// through the module's exports. A script's text has its %NAME% marks filled from a Replacements
// list, and Register or Unregister then applies it to the CRegistry given to the registrar. The
// flag beside the registry picks the hive: false for HKEY_LOCAL_MACHINE, true for
// HKEY_CURRENT_USER, both below Software\Classes. The registrar tests use a registry of their own,
// so nothing here touches CRegistry::Process().
const std::string kDriverAppId = "{CEA845BF-FD2E-43CC-AC33-0E3FA7F3FC31}";
const std::string kClsid = "{21B8A548-1A14-4390-8014-0EE26D49B191}";
const std::string kDriverLibId = "{6021CCDA-F26B-4C81-BD38-A48F989CCE9A}";

// One list serves both the class script and the AppID script. The module path is a fixed text, so
// the InprocServer32 value can be compared exactly wherever the tests run.
Replacements DriverReplacements() {
  return {{"APPID", kDriverAppId},
          {"MODULE", "/opt/ortolm/lib/libortolm.so.1"},
          {"MODULEDIR", "/opt/ortolm/lib"},
          {"TYPELIB", kDriverLibId},
          {"CLSID", kClsid},
          {"PROGID", "OrvaneTolm.OrvaneTolm.1"},
          {"VIPROGID", "OrvaneTolm.OrvaneTolm"},
          {"DESCRIPTION", "OrvaneTolm Class"}};
}

// Returns "<missing>" for a failed read, which no expected value equals, so a missing key fails
// the comparison with a readable message.
std::string Get(CRegistry& reg, HKEY root, const std::string& key, const std::string& name = "") {
  std::string value;
  if (reg.GetString(root, key, name, &value) != ERROR_SUCCESS) return "<missing>";
  return value;
}

TEST(ScriptText, ReplacesEachNameOnceWithoutRescanning) {
  std::string out;
  EXPECT_EQ(ExpandScriptText("CLSID\\%CLSID%\\x", {{"CLSID", "{A}"}}, &out), S_OK);
  EXPECT_EQ(out, "CLSID\\{A}\\x");
  // Inserted text is not scanned again: %A% becomes the literal "%B%", then the %B% of the script
  // becomes "b", which gives "%B%b". A second pass over the result would give "bb".
  EXPECT_EQ(ExpandScriptText("%A%%B%", {{"A", "%B%"}, {"B", "b"}}, &out), S_OK);
  EXPECT_EQ(out, "%B%b");
  EXPECT_EQ(ExpandScriptText("plain", {}, &out), S_OK);
  EXPECT_EQ(out, "plain");
  // A name without a replacement is an error and is not left standing in the text, so a misspelt
  // mark cannot end up as a registry key. The same goes for a percent sign that is never closed,
  // as in "50%".
  EXPECT_EQ(ExpandScriptText("%UNKNOWN%", {{"A", "a"}}, &out), E_INVALIDARG);
  EXPECT_EQ(ExpandScriptText("50%", {}, &out), E_INVALIDARG);
}

class RegistrarTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with a registry that
  // holds nothing from the others.
  CRegistry reg;  // in memory
};

TEST_F(RegistrarTest, TheClassScriptWritesTheDriverClassKeys) {
  CRegistrar registrar(reg, false);
  ASSERT_EQ(registrar.Register(ortolm::scripts::kClass, DriverReplacements()), S_OK);
  const std::string clsidKey = "CLSID\\" + kClsid;
  struct Row {
    std::string key, name, data;
  } rows[] = {
      {"OrvaneTolm.OrvaneTolm.1", "", "OrvaneTolm Class"},
      {"OrvaneTolm.OrvaneTolm.1\\CLSID", "", kClsid},
      {"OrvaneTolm.OrvaneTolm", "", "OrvaneTolm Class"},
      {"OrvaneTolm.OrvaneTolm\\CLSID", "", kClsid},
      {"OrvaneTolm.OrvaneTolm\\CurVer", "", "OrvaneTolm.OrvaneTolm.1"},
      {clsidKey, "", "OrvaneTolm Class"},
      {clsidKey, "AppID", kDriverAppId},
      {clsidKey + "\\ProgID", "", "OrvaneTolm.OrvaneTolm.1"},
      {clsidKey + "\\VersionIndependentProgID", "", "OrvaneTolm.OrvaneTolm"},
      {clsidKey + "\\InprocServer32", "", "/opt/ortolm/lib/libortolm.so.1"},
      {clsidKey + "\\InprocServer32", "ThreadingModel", "Both"},
      {clsidKey + "\\TypeLib", "", kDriverLibId},
  };
  // Each row is read twice, through HKEY_CLASSES_ROOT and at its place below HKEY_LOCAL_MACHINE,
  // to show that the machine-wide keys are visible through the classes root.
  for (const Row& r : rows) {
    EXPECT_EQ(Get(reg, HKEY_CLASSES_ROOT, r.key, r.name), r.data) << r.key << " " << r.name;
    EXPECT_EQ(Get(reg, HKEY_LOCAL_MACHINE, "Software\\Classes\\" + r.key, r.name), r.data);
  }
  EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\" + clsidKey));
}

TEST_F(RegistrarTest, PerUserRegistrationGoesBelowTheCurrentUser) {
  CRegistrar registrar(reg, true);
  ASSERT_EQ(registrar.Register(ortolm::scripts::kAppId, DriverReplacements()), S_OK);
  EXPECT_EQ(Get(reg, HKEY_CURRENT_USER, "Software\\Classes\\AppID\\" + kDriverAppId), "OrvaneTolmLib");
  EXPECT_EQ(Get(reg, HKEY_CURRENT_USER, "Software\\Classes\\AppID\\ortolm.dll", "AppID"), kDriverAppId);
  // Not even the AppID parent key may appear on the machine side.
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\AppID"));
}

TEST_F(RegistrarTest, AReplacedKeyLosesWhatWasThereBefore) {
  const std::string stale = "Software\\Classes\\CLSID\\" + kClsid + "\\Stale";
  // Both leftovers must be in place before Register runs. The first lies below the class id key,
  // which the script replaces as a whole; the second lies below the version-independent ProgID,
  // which it merely adds to.
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, stale, "", "old"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "Software\\Classes\\OrvaneTolm.OrvaneTolm\\Other", "", "x"),
            ERROR_SUCCESS);
  CRegistrar registrar(reg, false);
  ASSERT_EQ(registrar.Register(ortolm::scripts::kClass, DriverReplacements()), S_OK);
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, stale));
  // A key that is not replaced keeps what it held.
  EXPECT_TRUE(reg.KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\OrvaneTolm.OrvaneTolm\\Other"));
}

TEST_F(RegistrarTest, UnregistrationKeepsTheKeptKeys) {
  CRegistrar registrar(reg, false);
  // A foreign class under the shared CLSID key. It would vanish along with the parent if
  // unregistration deleted CLSID itself and not just the driver's own subkey.
  ASSERT_EQ(reg.SetString(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{OTHER}", "", "other class"),
            ERROR_SUCCESS);
  ASSERT_EQ(registrar.Register(ortolm::scripts::kAppId, DriverReplacements()), S_OK);
  ASSERT_EQ(registrar.Register(ortolm::scripts::kClass, DriverReplacements()), S_OK);
  // The scripts are undone in the reverse of the order in which they were registered.
  ASSERT_EQ(registrar.Unregister(ortolm::scripts::kClass, DriverReplacements()), S_OK);
  ASSERT_EQ(registrar.Unregister(ortolm::scripts::kAppId, DriverReplacements()), S_OK);
  const std::string removed[] = {"OrvaneTolm.OrvaneTolm.1", "OrvaneTolm.OrvaneTolm", "CLSID\\" + kClsid,
                                 "AppID\\" + kDriverAppId, "AppID\\ortolm.dll"};
  for (const std::string& key : removed)
    EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, key)) << key;
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "AppID"));
  EXPECT_EQ(Get(reg, HKEY_CLASSES_ROOT, "CLSID\\{OTHER}"), "other class");
  // Unregistering what is not there is no failure.
  EXPECT_EQ(registrar.Unregister(ortolm::scripts::kClass, DriverReplacements()), S_OK);
}

TEST_F(RegistrarTest, AFailingWriteStopsRegistrationAndIsReturned) {
  // Three writes succeed and the fourth fails. The script writes its ProgID keys ahead of the
  // class id key, so stopping there leaves no key for the class id; a registrar that carried on
  // past the error would return the wrong result or go on to later keys.
  reg.FailWritesAfter(3, ERROR_ACCESS_DENIED);
  CRegistrar registrar(reg, false);
  EXPECT_EQ(registrar.Register(ortolm::scripts::kClass, DriverReplacements()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  reg.FailWritesAfter(-1);
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kClsid));
}

}  // namespace
