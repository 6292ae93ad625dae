// The configuration store file named by ORTOLM_CONFIG_STORE, the whole road:
// Initialize (C++ and the C API) reads the store, and then talks to the
// emulator through the session or resource the store gave. A store that is
// there but cannot be read or parsed fails Initialize with its path, the line
// and the reason, by logical name and by resource string alike; a missing
// store is passed over; a virtual name defined twice fails naming both lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ortolm/ortolm.h"
#include "tests/e2e/EmulatorProcess.h"
#include "tests/members/MembersTestSupport.h"
#include "tests/support/TestFolder.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::RawScpiClient;

namespace {

constexpr HRESULT kInvalidFileFormat = static_cast<HRESULT>(0x8004705Cu);
constexpr HRESULT kCannotOpenFile = static_cast<HRESULT>(0x80047002u);
constexpr HRESULT kUnrecoverable = static_cast<HRESULT>(0x80047000u);

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    if (const char* old = std::getenv("ORTOLM_CONFIG_STORE")) m_saved = old;
    ::setenv("ORTOLM_CONFIG_STORE", m_path.c_str(), 1);
  }
  void TearDown() override {
    m_saved ? ::setenv("ORTOLM_CONFIG_STORE", m_saved->c_str(), 1) : ::unsetenv("ORTOLM_CONFIG_STORE");
  }
  void Write(const std::string& text) { ortolm::test::WriteWholeFile(m_path, text); }

  // Initialize through the C API; on failure the recorded code and text.
  struct CInit {
    ViStatus status = VI_SUCCESS;
    ViStatus code = 0;
    std::string text;
  };
  CInit InitC(std::string resource) {
    ViSession vi = 0x1234;
    CInit r;
    r.status = ortolm_InitWithOptions(resource.data(), VI_TRUE, VI_TRUE, "", &vi);
    if (r.status >= VI_SUCCESS) {
      EXPECT_EQ(ortolm_close(vi), VI_SUCCESS);
      return r;
    }
    EXPECT_EQ(vi, VI_NULL);
    char text[1024] = "";
    ortolm_GetError(VI_NULL, &r.code, sizeof text, text);
    r.text = text;
    ortolm_ClearError(VI_NULL);
    return r;
  }

  // A level set through the driver and read back from the instrument (after
  // the driver's own read answered, so its write has been handled).
  void ExpectTheWholeRoad(IIviDCPwrOutput* output) {
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->put_VoltageLevel(4.5), S_OK) << TakeError().description;
    double back = 0;
    EXPECT_EQ(output->get_VoltageLevel(&back), S_OK) << TakeError().description;
    EXPECT_DOUBLE_EQ(back, 4.5);
    RawScpiClient raw(m_emulator.Host(), m_emulator.Port());
    const std::optional<std::string> level = raw.Query(":VOLT?");
    ASSERT_TRUE(level.has_value());
    EXPECT_DOUBLE_EQ(std::stod(*level), 4.5);
  }

  // No factory installed: the store comes from ORTOLM_CONFIG_STORE.
  CScopedConfigStoreFactory m_fromEnvironment{ConfigStoreFactory{}};
  EmulatorProcess m_emulator;
  ortolm::test::TestFolder m_folder{"ortolm-store"};
  std::string m_path = m_folder.File("store.ini");
  std::optional<std::string> m_saved;
};

}  // namespace

TEST_F(StoreFile, ABadLineFailsInitializeByLogicalNameAndByResourceString) {
  const std::string session = "[Session PSU]\nHardwareAsset = " + m_emulator.Resource() + "\n";
  Write(session + "Simulate = yes\n[Module ortolm]\n");
  const std::string expected =
      "OrvaneTolm: Invalid file format.\r\n" + m_path + ": line 3: an option value is true, false, 1 or 0";
  for (const std::string& resource : {std::string("PSU"), m_emulator.Resource()}) {
    SCOPED_TRACE(resource);
    Driver driver;
    EXPECT_EQ(driver.Initialize("", true, true, resource), kInvalidFileFormat);
    EXPECT_EQ(TakeError().description, expected);
    const CInit c = InitC(resource);
    EXPECT_EQ(c.status, IVI_ERROR_INVALID_FILE_FORMAT);
    EXPECT_EQ(c.code, IVI_ERROR_INVALID_FILE_FORMAT);
    EXPECT_NE(c.text.find(m_path + ": line 3: an option value is true, false, 1 or 0"), std::string::npos) << c.text;
  }

  // Mended, the store opens the session it names, over the emulator.
  Write(session + "Simulate = false\n[Module ortolm]\n");
  for (const std::string& resource : {std::string("PSU"), m_emulator.Resource()}) {
    SCOPED_TRACE(resource);
    Driver driver;
    ASSERT_EQ(driver.Initialize("", true, true, resource), S_OK) << TakeError().description;
    ExpectTheWholeRoad(driver.output);
    EXPECT_EQ(driver.driver->Close(), S_OK);
    EXPECT_EQ(InitC(resource).status, VI_SUCCESS);
  }
}

// What some editors write at the start of a UTF-8 file: the store opens the session it names.
TEST_F(StoreFile, AStoreBeginningWithAByteOrderMarkOpensItsSession) {
  Write("\xEF\xBB\xBF[Session PSU]\nHardwareAsset = " + m_emulator.Resource() + "\n[Module ortolm]\n");
  Driver driver;
  ASSERT_EQ(driver.Initialize("", true, true, "PSU"), S_OK) << TakeError().description;
  ExpectTheWholeRoad(driver.output);
  EXPECT_EQ(driver.driver->Close(), S_OK);
  EXPECT_EQ(InitC("PSU").status, VI_SUCCESS);
}

TEST_F(StoreFile, AVirtualNameDefinedTwiceFailsInitializeNamingBothLines) {
  const std::string session = "[Session PSU]\nHardwareAsset = " + m_emulator.Resource() +
                              "\nVirtualName Out1 = OutputChannel1\n";
  Write(session + "VirtualName out1 = OutputChannel2\n");
  Driver driver;
  EXPECT_EQ(driver.Initialize("", true, true, "PSU"), kInvalidFileFormat);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Invalid file format.\r\n" + m_path +
                                         ": line 4: virtual name 'out1' is already defined at line 3");
  const CInit c = InitC("PSU");
  EXPECT_EQ(c.status, IVI_ERROR_INVALID_FILE_FORMAT);
  EXPECT_NE(c.text.find(m_path + ": line 4: virtual name 'out1' is already defined at line 3"), std::string::npos)
      << c.text;

  // Defined once, the virtual name reaches the output it names.
  Write(session);
  ASSERT_EQ(driver.Initialize("", true, true, "PSU"), S_OK) << TakeError().description;
  CComPtr<IIviDCPwrOutput> out1;
  ASSERT_EQ(driver.outputs->get_Item(CComBSTR("Out1"), &out1.p), S_OK) << TakeError().description;
  ExpectTheWholeRoad(out1);
  EXPECT_EQ(driver.driver->Close(), S_OK);
}

TEST_F(StoreFile, AStoreThatCannotBeReadFailsInitializeAndAMissingOneIsPassedOver) {
  ASSERT_EQ(::mkdir(m_path.c_str(), 0755), 0);  // a folder where the store file should be
  Driver driver;
  EXPECT_EQ(driver.Initialize("", true, true, m_emulator.Resource()), kCannotOpenFile);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Cannot open file.\r\n" + m_path + ": not a regular file");
  EXPECT_EQ(InitC(m_emulator.Resource()).status, IVI_ERROR_CANNOT_OPEN_FILE);

  ::rmdir(m_path.c_str());
  ASSERT_EQ(driver.Initialize("", true, true, m_emulator.Resource()), S_OK) << TakeError().description;
  ExpectTheWholeRoad(driver.output);
  EXPECT_EQ(driver.driver->Close(), S_OK);
  EXPECT_EQ(InitC(m_emulator.Resource()).status, VI_SUCCESS);
}

// A store read by its resource string needs the driver's software module.
TEST_F(StoreFile, AStoreWithoutTheOrtolmModuleFailsAPlainResourceStringWithError2) {
  Write("[Session Other]\nSimulate = true\n");
  Driver driver;
  EXPECT_EQ(driver.Initialize("", true, true, m_emulator.Resource()), kUnrecoverable);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Unrecoverable failure.\r\nSoftware module could not be loaded from the IVI Configuration "
            "Store.");
  EXPECT_EQ(InitC(m_emulator.Resource()).status, IVI_ERROR_CANNOT_RECOVER);

  Write("[Session Other]\nSimulate = true\n[Module ortolm]\n");
  ASSERT_EQ(driver.Initialize("", true, true, m_emulator.Resource()), S_OK) << TakeError().description;
  ExpectTheWholeRoad(driver.output);
  EXPECT_EQ(driver.driver->Close(), S_OK);
}
