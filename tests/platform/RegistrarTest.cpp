/*
 * Checks the registrar, which turns a table of registry rows into keys and values after filling in
 * %NAME% placeholders. Registering walks the script and writes to either the machine-wide or the
 * per-user classes, and unregistering removes the same keys again with the same script and values.
 * The row marks decide what happens to a key as a whole: a replaced key is emptied before it is
 * written, and a kept key survives unregistration. The CRegistry objects here are opened on no
 * file, and one of them is told to fail its writes partway.
 */
#include <gtest/gtest.h>

#include "platform/win/Registrar.h"

namespace {

// The driver class's registry script as its table reads.
constexpr RegScriptRow kClassScript[] = {
    {"OrvaneTolm.OrvaneTolm.1", true, "", "OrvaneTolm Class"},
    {"OrvaneTolm.OrvaneTolm.1\\CLSID", true, "", "%CLSID%"},
    {"OrvaneTolm.OrvaneTolm", true, "", "OrvaneTolm Class"},
    {"OrvaneTolm.OrvaneTolm\\CLSID", true, "", "%CLSID%"},
    {"OrvaneTolm.OrvaneTolm\\CurVer", true, "", "OrvaneTolm.OrvaneTolm.1"},
    {"CLSID", false, "", "", RegMark::Kept},
    {"CLSID\\%CLSID%", true, "", "OrvaneTolm Class", RegMark::Replaced},
    {"CLSID\\%CLSID%", true, "AppID", "%APPID%"},
    {"CLSID\\%CLSID%\\ProgID", true, "", "OrvaneTolm.OrvaneTolm.1"},
    {"CLSID\\%CLSID%\\VersionIndependentProgID", true, "", "OrvaneTolm.OrvaneTolm"},
    {"CLSID\\%CLSID%\\InprocServer32", true, "", "%MODULE%"},
    {"CLSID\\%CLSID%\\InprocServer32", true, "ThreadingModel", "Both"},
};

}  // namespace

TEST(Registrar, ExpandsReplacements) {
  const RegReplacement r[] = {{"MODULE", "/usr/lib/libortolm.so.1"}, {"APPID", "{A}"}};
  std::string out = "keep";
  // Names match without regard to case, so %appid% finds APPID, and a doubled percent sign yields
  // a single one.
  EXPECT_EQ(ExpandRegistrarText("%MODULE%|%appid%|100%%", r, out), S_OK);
  EXPECT_EQ(out, "/usr/lib/libortolm.so.1|{A}|100%");
  out = "keep";
  EXPECT_EQ(ExpandRegistrarText("%NOPE%", r, out), E_INVALIDARG);
  // A percent sign that opens no complete placeholder is an error rather than literal text.
  EXPECT_EQ(ExpandRegistrarText("50% off", r, out), E_INVALIDARG);
  // On failure the output keeps its earlier content, with no partly expanded text in it.
  EXPECT_EQ(out, "keep");
}

class RegistrarScript : public ::testing::Test {
 protected:
  std::span<const RegScriptRow> script{kClassScript};
  // The placeholders also stand in key paths, so CLSID\%CLSID% becomes CLSID\{C1}. Unregistering
  // therefore needs the same values as registering to find its keys.
  static inline const RegReplacement kValues[] = {
      {"CLSID", "{C1}"}, {"APPID", "{AP}"}, {"MODULE", "/lib/libortolm.so.1"}};
};

TEST_F(RegistrarScript, RegisterThenUnregister) {
  CRegistry reg;
  // One leftover lies inside the key the script replaces and the next one beside it, so the test
  // can tell clearing that key from clearing its parent.
  ASSERT_EQ(reg.SetString(HKEY_CLASSES_ROOT, "CLSID\\{C1}\\Stale", "", "old"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(HKEY_CLASSES_ROOT, "CLSID\\{OTHER}", "", "someone else"), ERROR_SUCCESS);
  ASSERT_EQ(RegistrarRegister(reg, {}, script, kValues), S_OK);

  std::string s;
  ASSERT_EQ(reg.GetString(HKEY_CLASSES_ROOT, "OrvaneTolm.OrvaneTolm\\CurVer", "", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "OrvaneTolm.OrvaneTolm.1");
  ASSERT_EQ(reg.GetString(HKEY_CLASSES_ROOT, "CLSID\\{C1}\\InprocServer32", "ThreadingModel", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "Both");
  ASSERT_EQ(reg.GetString(HKEY_CLASSES_ROOT, "CLSID\\{C1}\\InprocServer32", "", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "/lib/libortolm.so.1");
  ASSERT_EQ(reg.GetString(HKEY_CLASSES_ROOT, "CLSID\\{C1}", "AppID", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "{AP}");
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C1}\\Stale"));  // the replaced key was cleared first

  ASSERT_EQ(RegistrarUnregister(reg, {}, script, kValues), S_OK);
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "OrvaneTolm.OrvaneTolm.1"));
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C1}"));
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{OTHER}"));  // the kept CLSID key and its other classes stay
  EXPECT_EQ(RegistrarUnregister(reg, {}, script, kValues), S_OK);  // nothing left: still fine
}

TEST_F(RegistrarScript, PerUserGoesToTheUsersClasses) {
  CRegistry reg;
  ASSERT_EQ(RegistrarRegister(reg, RegClassesTarget{true}, script, kValues), S_OK);
  // A per-user registration is stored under HKEY_CURRENT_USER\Software\Classes, and
  // HKEY_CLASSES_ROOT shows it as well.
  EXPECT_TRUE(reg.KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{C1}\\InprocServer32"));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{C1}"));
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C1}"));  // the merged view sees it
  ASSERT_EQ(RegistrarUnregister(reg, RegClassesTarget{true}, script, kValues), S_OK);
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C1}"));
}

TEST_F(RegistrarScript, OneScriptServesTwoClasses) {
  CRegistry reg;
  // Only the CLSID differs, so both registrations write the same ProgID rows but separate CLSID
  // subtrees. Removing {C2} must leave the subtree of {C1} whole.
  const RegReplacement other[] = {{"CLSID", "{C2}"}, {"APPID", "{AP}"}, {"MODULE", "/lib/libortolm.so.1"}};
  ASSERT_EQ(RegistrarRegister(reg, {}, script, kValues), S_OK);
  ASSERT_EQ(RegistrarRegister(reg, {}, script, other), S_OK);
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C1}\\ProgID"));
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C2}\\ProgID"));
  ASSERT_EQ(RegistrarUnregister(reg, {}, script, other), S_OK);
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C1}\\ProgID"));
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{C2}"));
}

TEST_F(RegistrarScript, WriteFailureStopsAndIsReported) {
  CRegistry reg;
  // The injected failure strikes after the second row's key exists and before the third row's key
  // does. Registration stops there and does not roll back what it wrote.
  reg.FailWritesAfter(3, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegistrarRegister(reg, {}, script, kValues), E_ACCESSDENIED);
  EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, "OrvaneTolm.OrvaneTolm.1\\CLSID"));  // the first writes happened
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "OrvaneTolm.OrvaneTolm"));
  // A negative count lifts the injected failure, so the cleanup can go through.
  reg.FailWritesAfter(-1);
  // Rows that were never written have nothing to delete, and unregistering must accept that.
  EXPECT_EQ(RegistrarUnregister(reg, {}, script, kValues), S_OK);  // undoing a partial registration
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "OrvaneTolm.OrvaneTolm.1"));
}
