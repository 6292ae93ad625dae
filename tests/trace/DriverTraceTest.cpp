// The trace object inside a driver: what Initialize, a failed Initialize and
// the final release of a driver that was not closed do to the trace file.
#include <gtest/gtest.h>

#include "TraceTestSupport.h"
#include "trace/DriverTrace.h"
#include "core/module/ObjectMap.h"
#include "ortolm/OrvaneTolm.h"
#include "tests/support/ClosedPort.h"

namespace {

using namespace tracetest;

// Every driver created in the scope gets a CTraceFile.
class ScopedTraceFactory {
 public:
  ScopedTraceFactory() : m_old(SetDriverTraceFactory([] { return std::make_unique<CTraceFile>(); })) {}
  ~ScopedTraceFactory() { SetDriverTraceFactory(std::move(m_old)); }
  ScopedTraceFactory(const ScopedTraceFactory&) = delete;
  ScopedTraceFactory& operator=(const ScopedTraceFactory&) = delete;

 private:
  DriverTraceFactory m_old;
};

class DriverTraceTest : public ::testing::Test {
 protected:
  CComPtr<IIviDriver> NewDriver() {
    CComPtr<IIviDriver> driver;
    EXPECT_EQ(CreateOrvaneTolmInstance(nullptr, IID_IIviDriver, reinterpret_cast<void**>(&driver.p)), S_OK);
    return driver;
  }

  HRESULT Initialize(IIviDriver* driver, std::string_view resource, const std::string& options) {
    CComBSTR name{std::u16string(resource.begin(), resource.end())};
    CComBSTR text{std::u16string(options.begin(), options.end())};
    return driver->Initialize(name.m_str, VARIANT_FALSE, VARIANT_FALSE, text.m_str);
  }

  TempDir dir;
  EnvScope iviRoot{"IVI_STANDARD_ROOT_DIR", dir.path().c_str()};
  ScopedTraceFactory factory;
};

TEST_F(DriverTraceTest, InitializeOpensTheNamedFileAndReleaseEndsIt) {
  CComPtr<IIviDriver> driver = NewDriver();
  ASSERT_NE(driver, nullptr);
  ASSERT_EQ(Initialize(driver, "Sim", "Simulate=true, DriverSetup=Trace=true, TraceName=" + (dir / "run")), S_OK);
  EXPECT_TRUE(ReadFile(dir / "run.xml").starts_with(std::string(kHead) + "<TraceRecords"));
  driver.Release();  // never closed: the file still gets its end tag
  const std::string text = ReadFile(dir / "run.xml");
  EXPECT_TRUE(text.ends_with("<TraceRecords/>\r\n") || text.ends_with("</TraceRecords>\r\n")) << text;
}

TEST_F(DriverTraceTest, FailedInitializeClosesTheFileItOpened) {
  CComPtr<IIviDriver> driver = NewDriver();
  ASSERT_NE(driver, nullptr);
  // Nothing listens on the port: the session cannot open.
  EXPECT_TRUE(FAILED(Initialize(driver, ortolm::test::RefusedResource(),
                                "DriverSetup=Trace=true, TraceName=" + (dir / "failed.xml"))));
  EXPECT_EQ(ReadFile(dir / "failed.xml"), std::string(kHead) + "<TraceRecords/>\r\n");
  // The next Initialize starts a new file.
  ASSERT_EQ(Initialize(driver, "Sim", "Simulate=true, DriverSetup=Trace=true, TraceName=" + (dir / "second.xml")),
            S_OK);
  EXPECT_TRUE(ReadFile(dir / "second.xml").starts_with(std::string(kHead) + "<TraceRecords"));
}

TEST_F(DriverTraceTest, TraceFalseAtTheNextInitializeSucceedsAndEndsTheFile) {
  CComPtr<IIviDriver> driver = NewDriver();
  ASSERT_NE(driver, nullptr);
  ASSERT_EQ(Initialize(driver, "Sim", "Simulate=true, DriverSetup=Trace=true, TraceName=" + (dir / "run.xml")), S_OK);
  EXPECT_EQ(driver->Close(), S_OK);
  EXPECT_EQ(Initialize(driver, "Sim", "Simulate=true, DriverSetup=Trace=false"), S_OK);
  const std::string text = ReadFile(dir / "run.xml");
  EXPECT_TRUE(text.ends_with("<TraceRecords/>\r\n") || text.ends_with("</TraceRecords>\r\n")) << text;
  EXPECT_EQ(driver->Close(), S_OK);
}

}  // namespace
