// Registration through the library's exports on a registry file that several
// programs share, each program a process of its own: DllRegisterServer keeps
// what another program wrote, four programs registering and unregistering at
// once all succeed and leave the file whole, and a file nested far too deep
// or holding a value the format does not know is refused with its line,
// without a crash and without being written over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/module/Module.h"
#include "platform/com/ErrorInfo.h"
#include "platform/win/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFolder.h"

namespace {

using ortolm::test::ChildProcess;

const std::string kSharedDriverClsid = "{21B8A548-1A14-4390-8014-0EE26D49B191}";
constexpr char16_t kOtherProgId[] = u"Other.Program";
constexpr GUID kOtherClsid = MakeGuid("{5A0C7E21-3D4B-4F6A-9E18-0B7C2D3E4F50}");

std::string ThreadErrorDescription() {
  const auto record = PeekErrorRecord();
  return record ? WideToNarrow(record->description) : std::string("<none>");
}

class RegistrationSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    ortolm::COrvaneTolmModule::Instance().SetPerUserRegistration(false);
    ClearErrorInfo();
  }
  void TearDown() override {
    CRegistry::Process().Open("");  // back to memory only
    ClearErrorInfo();
  }
  void Write(const std::string& text) { ortolm::test::WriteWholeFile(m_path, text); }

  ortolm::test::TestFolder m_folder{"ortolm-sharing"};
  std::string m_path = m_folder.File("registry");
};

}  // namespace

TEST_F(RegistrationSharing, AnotherProgramsProgIdSurvivesARegistration) {
  // This program reads the registry first; then another one adds its ProgID.
  ASSERT_EQ(CRegistry::Process().Open(m_path), ERROR_SUCCESS);
  const std::string path = m_path;
  ChildProcess other([&] {
    CRegistry& reg = CRegistry::Process();
    if (reg.Open(path) != ERROR_SUCCESS) return 1;
    return reg.SetString(HKEY_CLASSES_ROOT, "Other.Program\\CLSID", "", GuidToString(kOtherClsid)) == ERROR_SUCCESS
               ? 0
               : 2;
  });
  ASSERT_EQ(other.Wait(), "exit 0");

  ASSERT_EQ(DllRegisterServer(), S_OK) << ThreadErrorDescription();
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(kOtherProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, kOtherClsid);
  // A third program that reads the file afresh finds both.
  ChildProcess third([&] {
    CRegistry& reg = CRegistry::Process();
    if (reg.Open(path) != ERROR_SUCCESS) return 1;
    CLSID found{};
    if (CLSIDFromProgID(kOtherProgId, &found) != S_OK || found != kOtherClsid) return 2;
    return reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kSharedDriverClsid + "\\InprocServer32") ? 0 : 3;
  });
  EXPECT_EQ(third.Wait(), "exit 0");
}

TEST_F(RegistrationSharing, FourProgramsRegisterAndUnregisterAtOnce) {
  constexpr int kPrograms = 4;
  constexpr int kRounds = 100;
  const std::string path = m_path;
  std::vector<std::unique_ptr<ChildProcess>> programs;
  for (int p = 0; p < kPrograms; ++p) {
    programs.push_back(std::make_unique<ChildProcess>([&] {
      if (CRegistry::Process().Open(path) != ERROR_SUCCESS) return 1;
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        for (HRESULT hr : {DllRegisterServer(), DllUnregisterServer()}) {
          if (hr == S_OK) continue;
          if (++failures <= 3) std::fprintf(stderr, "0x%08X %s\n", static_cast<unsigned>(hr), ThreadErrorDescription().c_str());
        }
      }
      return failures == 0 ? 0 : 2;
    }));
  }
  for (auto& p : programs) EXPECT_EQ(p->Wait(), "exit 0");

  // The file is whole: it reads, and every program's last unregistration holds.
  CRegistry reg;
  ASSERT_EQ(reg.Open(m_path), ERROR_SUCCESS) << reg.LastFileError();
  EXPECT_FALSE(reg.KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kSharedDriverClsid));
  for (const char* kept : {"CLSID", "AppID", "TypeLib", "Interface"})
    EXPECT_TRUE(reg.KeyExists(HKEY_CLASSES_ROOT, kept)) << kept;
  EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"registry", "registry.lock"}));  // no temporary file left
}

TEST_F(RegistrationSharing, ADeepRegistryFileIsRefusedWithItsLineAndNoCrash) {
  std::string text = "ORTOLM REGISTRY 1\n[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 200000; ++i) text += "\\a";
  text += "]\n";
  Write(text);
  const std::string path = m_path;
  ChildProcess program([&] {
    CRegistry::Process().Open(path);
    const HRESULT hr = DllRegisterServer();
    if (hr != HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) return std::fprintf(stderr, "0x%08X\n", unsigned(hr)), 1;
    const std::string description = ThreadErrorDescription();
    if (description != path + ": line 2: keys nested deeper than 512 levels")
      return std::fprintf(stderr, "%s\n", description.c_str()), 2;
    return 0;
  });
  EXPECT_EQ(program.Wait(), "exit 0");
  EXPECT_EQ(ortolm::test::ReadWholeFile(m_path), text);
}

TEST_F(RegistrationSharing, AValueTheFormatDoesNotKnowStopsRegistrationAndStaysAsWritten) {
  const std::string text = "ORTOLM REGISTRY 1\n[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n\"a\"=bin4:\"payload\"\n";
  Write(text);
  EXPECT_EQ(CRegistry::Process().Open(m_path), ERROR_INVALID_DATA);
  EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(ThreadErrorDescription(),
            m_path + ": line 3: unknown value type 'bin4': a DWORD is written dword:<8 hex digits>");
  EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(ortolm::test::ReadWholeFile(m_path), text);
}
