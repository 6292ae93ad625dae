// The text a record is built from: a member's constant text, built once and
// shared by every driver and thread, and records larger than any buffer the
// writer gathers text in.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>
#include <vector>

#include "TraceTestSupport.h"
#include "platform/com/ErrorInfo.h"
#include "platform/win/Process.h"

namespace {

using namespace tracetest;

enum TestMode : int32_t { TestModeA = 0, TestModeB = 7 };

constexpr std::string_view kMeasureNames[] = {"MeasurementType", "val"};
// The types are listed in the order of the call's arguments. The enum has int32_t beneath it and
// is expected as Int32, the double pointer as an Out parameter of type Double.
constexpr std::array kMeasureTypes = kTraceArgTypes<TestMode, double*>;
// constinit makes the compiler reject an initializer that would have to run at startup, so the
// member is usable whatever the order of static initialization.
constinit CTraceMember g_measure("IIviDCPwrOutput", "Measure", CTraceSignature{kMeasureNames}, kMeasureTypes);

// A clock whose every reading is known: the records of two runs compare equal.
void FixClock(FakeClock& clock) {
  // The third field is the day of the week and the fourth the day: Friday, 7 June 2024,
  // 23:59:58.999, which the record shows as StartTime 23:59:58:999.
  clock.wall = SYSTEMTIME{2024, 6, 5, 7, 23, 59, 58, 999};
  clock.counter = 5'000'000'000;
  // The start and end of a call read the counter one step apart. 2500 steps are expected as
  // 2.500000e-06 seconds, so one count is a nanosecond.
  clock.step = 2500;
}

// Closes the trace before reading, so call it only when no more records are to come.
std::string Records(CTraceFile& trace, const TempDir& dir, std::string_view name) {
  trace.CloseFile();
  return ReadFile(dir / name);
}

TEST(RecordTextTest, AMemberWritesWhatItsNamesWouldWrite) {
  TempDir dir;
  EnvScope iviRoot("IVI_STANDARD_ROOT_DIR", dir.path().c_str());
  std::string texts[2];
  // Form 0 passes the prebuilt member, form 1 the names themselves. Each pass has its own trace
  // and a newly set clock, so both start from the same readings.
  for (int form = 0; form < 2; ++form) {
    CTraceFile trace;
    FakeClock clock;
    FixClock(clock);
    trace.SetClock(&clock);
    const std::string name = "form" + std::to_string(form) + ".xml";
    StartTracing(trace, dir, name);
    for (const double value : {12.5, 1.0 / 3.0, -0.0}) {
      HRESULT result = S_OK;
      double measured = 0;
      if (form == 0) {
        CMethodTrace t(&trace, g_measure, result, TestModeB, &measured);
        // Set after the trace object exists: an Out value is read when t is destroyed. Were it
        // read on entry, the record would show 0 instead of 12.5.
        measured = value;
      } else {
        CMethodTrace t(&trace, "IIviDCPwrOutput", "Measure", result, CTraceSignature{kMeasureNames}, TestModeB,
                       &measured);
        measured = value;
      }
    }
    texts[form] = Records(trace, dir, name);
  }
  EXPECT_EQ(texts[0], texts[1]);
  // The thread id is written as a signed 32-bit number, so the expected text needs the same cast.
  const std::string thread = std::to_string(static_cast<int32_t>(GetCurrentThreadId()));
  EXPECT_NE(
      texts[0].find("\t<Method Name=\"Measure\" Interface=\"IIviDCPwrOutput\" StartTime=\"23:59:58:999\" Thread=\"" +
                    thread +
                    "\" Timestamp=\"5000000000\">\r\n"
                    "\t\t<Parameter Name=\"MeasurementType\" Direction=\"In\" Value=\"7\" DataType=\"Int32\"/>\r\n"
                    "\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"12.5\" DataType=\"Double\"/>\r\n"
                    "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
                    "\t\t<Execution ExecutionTime=\"2.500000e-06\"/>\r\n"
                    "\t</Method>\r\n"),
      std::string::npos)
      << texts[0];
  // Doubles are written with 15 significant digits, so a third ends after fifteen 3s, and negative
  // zero keeps its sign.
  EXPECT_NE(texts[0].find("Value=\"0.333333333333333\""), std::string::npos);
  EXPECT_NE(texts[0].find("Value=\"-0\""), std::string::npos);
}

// Several drivers trace the same member at once, each into its own file, from
// threads of their own: the member's text is built once, and every file gets
// whole records of its own calls only.
TEST(RecordTextTest, TheMemberTextIsBuiltOnceAndSharedByEveryDriver) {
  constexpr int kDrivers = 4;
  constexpr int kCalls = 200;
  static constexpr std::string_view kNames[] = {"val"};
  static constexpr std::array kTypes = kTraceArgTypes<double>;
  static constinit CTraceMember member("IIviDCPwrOutput", "put_VoltageLevel", CTraceSignature{kNames}, kTypes);
  TempDir dir;
  EnvScope iviRoot("IVI_STANDARD_ROOT_DIR", dir.path().c_str());
  // Sized before the threads start: each thread writes only its own element and nothing
  // reallocates, so no lock is needed.
  std::vector<const CTraceMemberText*> texts(kDrivers);
  std::vector<std::thread> threads;
  for (int d = 0; d < kDrivers; ++d) {
    // d is captured by value because the loop changes it while the thread runs. The locals
    // captured by reference outlive the threads, which are joined below.
    threads.emplace_back([&, d] {
      CTraceFile trace;
      StartTracing(trace, dir, "driver" + std::to_string(d) + ".xml");
      texts[d] = &member.Text();
      for (int i = 0; i < kCalls; ++i) {
        HRESULT result = S_OK;
        // Each value names its driver and call: driver 2, call 37 writes 2037.5. With 200 calls
        // per driver the ranges never overlap, so a record in the wrong file would be noticed.
        CMethodTrace t(&trace, member, result, d * 1000.0 + i + 0.5);
      }
      trace.CloseFile();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int d = 0; d < kDrivers; ++d) {
    EXPECT_EQ(texts[d], texts[0]);
    const std::string text = ReadFile(dir / ("driver" + std::to_string(d) + ".xml"));
    EXPECT_EQ(CountOf(text, "<Method Name=\"put_VoltageLevel\" Interface=\"IIviDCPwrOutput\" "), size_t{kCalls});
    EXPECT_EQ(CountOf(text, "</Method>"), size_t{kCalls});
    // Checks a sample, calls 0, 37, 74, 111, 148 and 185; the counts above cover the rest.
    for (int i = 0; i < kCalls; i += 37) {
      const std::string value = FormatGeneral15(d * 1000.0 + i + 0.5);
      EXPECT_NE(text.find("<Parameter Name=\"val\" Direction=\"In\" Value=\"" + value + "\" DataType=\"Double\"/>"),
                std::string::npos)
          << value;
    }
  }
}

// The system clock converts the local time once per second and thread: what
// it gives is the local time of the second it reads, on every thread.
TEST(RecordTextTest, TheSystemClockGivesTheLocalTimeOfEverySecondItReads) {
  const auto check = [] {
    ITraceClock& clock = SystemTraceClock();
    for (int i = 0; i < 2000; ++i) {
      timespec before{}, after{};
      clock_gettime(CLOCK_REALTIME, &before);
      SYSTEMTIME now{};
      clock.LocalNow(&now);
      clock_gettime(CLOCK_REALTIME, &after);
      // With the second changed, LocalNow may have read either one, so the comparison would prove
      // nothing.
      if (after.tv_sec != before.tv_sec) continue;  // a second ended in between
      std::tm local{};
      ASSERT_TRUE(clock.LocalTimeOf(before.tv_sec, &local));
      // std::tm counts years from 1900 and months from 0, SYSTEMTIME holds both as they are.
      ASSERT_EQ(now.wYear, local.tm_year + 1900);
      ASSERT_EQ(now.wMonth, local.tm_mon + 1);
      ASSERT_EQ(now.wDay, local.tm_mday);
      ASSERT_EQ(now.wHour, local.tm_hour);
      ASSERT_EQ(now.wMinute, local.tm_min);
      ASSERT_EQ(now.wSecond, local.tm_sec);
      ASSERT_LT(now.wMilliseconds, 1000);
    }
  };
  check();
  // A thread of its own starts without any conversion the first thread has made.
  std::thread other(check);
  other.join();
}

// Values, names and an error description far longer than the buffers the
// record is gathered in, with characters to escape all through them.
TEST(RecordTextTest, ARecordLargerThanTheWritersBuffersIsWrittenWhole) {
  TempDir dir;
  EnvScope iviRoot("IVI_STANDARD_ROOT_DIR", dir.path().c_str());
  CTraceFile trace;
  StartTracing(trace, dir);
  std::u16string in;
  std::string inEscaped;
  for (int i = 0; i < 30000; ++i) {
    in += u"<\u20ac\"&x\r";
    // The six UTF-16 units become 24 bytes, 720,000 in all. The carriage return must be a
    // character reference, since an XML parser would turn a raw one into a line feed.
    inEscaped += "&lt;\xe2\x82\xac&quot;&amp;x&#13;";
  }
  const std::string longName = std::string(700, 'n') + "<>";
  const std::string longNameEscaped = std::string(700, 'n') + "&lt;&gt;";
  const std::string_view names[] = {"Text", longName, "val"};
  std::u16string description(5000, u'e');
  description += u"&";
  CComBSTR inText(in.c_str());
  BSTR out = nullptr;
  {
    HRESULT result = S_OK;
    CMethodTrace t(&trace, "IFoo", "Long", result, CTraceSignature{names}, inText.m_str, LONG{-5}, &out);
    out = SysAllocStringLen(in.data(), static_cast<UINT>(in.size()));
    // The description must be set before t is destroyed, because the record of the failed call
    // takes its Message from it.
    SetErrorRecord(std::u16string_view(description), std::u16string_view(u"OrvaneTolm"), IID_IUnknown);
    result = E_FAIL;
  }
  ClearErrorInfo();
  const std::string text = Records(trace, dir, "run.xml");
  EXPECT_TRUE(IsWellFormed(dir / "run.xml"));
  const std::string expected =
      "\t\t<Parameter Name=\"Text\" Direction=\"In\" Value=\"" + inEscaped + "\" DataType=\"String\"/>\r\n" +
      "\t\t<Parameter Name=\"" + longNameEscaped + "\" Direction=\"In\" Value=\"-5\" DataType=\"Int32\"/>\r\n" +
      "\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"" + inEscaped + "\" DataType=\"String\"/>\r\n" +
      "\t\t<HRESULT Value=\"0x80004005\" Message=\"" + std::string(5000, 'e') + "&amp;\"/>\r\n";
  EXPECT_NE(text.find(expected), std::string::npos);
  // The clock is the real one here, so the execution time is matched by a placeholder. The text
  // runs from there to the end of the file, which proves that nothing follows the only record.
  EXPECT_TRUE(MatchesRecordPattern(text.substr(text.find("\t\t<Execution ")),
                                   "\t\t<Execution ExecutionTime=\"@E@\"/>\r\n\t</Method>\r\n</TraceRecords>\r\n"));
  // Freed only now, as t read the string through &out when it was destroyed.
  SysFreeString(out);
}

}  // namespace
