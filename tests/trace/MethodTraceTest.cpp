// Method records: the exact text of a traced call, parameter records by type,
// value texts, arrays, nested calls, failures and the calls that are not traced.
#include <gtest/gtest.h>

#include <limits>

#include "TraceTestSupport.h"
#include "platform/com/ErrorInfo.h"
#include "platform/win/Process.h"

namespace {

using namespace tracetest;

// The fixed underlying type is int32_t, so an enum argument is recorded as an Int32 with its
// number. TestEnumB is 2 so that it differs from the zero an untouched variable holds.
enum TestEnum : int32_t { TestEnumA = 0, TestEnumB = 2 };

// An interface the frame only knows by name (IFormattedIO488** of get_DirectIO).
struct IDeclaredOnly;
// An interface Out parameter has to be recognised even when its type is only declared, so the
// trait may not need the complete type. SAFEARRAY** and BSTR* are also pointers to pointers, but
// they have records of their own (dimensions or string text) and must not end up as "(interface)".
static_assert(ortolm::trace::kIsInterfaceOut<IDeclaredOnly**>);
static_assert(!ortolm::trace::kIsInterfaceOut<SAFEARRAY**>);
static_assert(!ortolm::trace::kIsInterfaceOut<BSTR*>);

// VARIANT_BOOL and SHORT are the same C++ type, so argument types cannot tell a flag from a 16-bit
// register. The mask settles it from the declared type text: bit i stands for parameter i. In the
// mixed list the entries 1 and 3 are shorts, giving 2 + 8 = 0b1010; lower case and a space before
// the star make no difference.
TEST(TraceSignatureTest, RegistersAreFoundByTheirDeclaredType) {
  constexpr std::string_view register16[] = {"SHORT*"};
  constexpr std::string_view flag[] = {"VARIANT_BOOL"};
  constexpr std::string_view mixed[] = {"VARIANT_BOOL", "SHORT", "double*", "short *"};
  EXPECT_EQ(Int16ParamMask(register16), 1u);
  EXPECT_EQ(Int16ParamMask(flag), 0u);
  EXPECT_EQ(Int16ParamMask(mixed), 0b1010u);
}

// Gives each test an open trace in run.xml of its own temporary directory. The member order
// matters: iviRoot takes its path from dir, and because members are destroyed in reverse order,
// the trace is gone before the environment setting and the directory.
class MethodTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { StartTracing(trace, dir); }

  // The file's text between the root's start tag and its end tag, after closing.
  std::string Records() {
    // Closing ends the recording, so a test calls this after the scopes of its traced calls. At
    // least one record must have been written: an empty trace has the root "<TraceRecords/>",
    // which does not match the start tag expected here.
    trace.CloseFile();
    const std::string text = ReadFile(dir / "run.xml");
    const std::string open = std::string(kHead) + "<TraceRecords>\r\n";
    const std::string close = "</TraceRecords>\r\n";
    if (!text.starts_with(open) || !text.ends_with(close)) {
      // The whole text is returned on a mismatch, so that the caller's comparison fails too, and
      // the lengths subtracted below are known to fit within the text.
      ADD_FAILURE() << "unexpected file:\n" << text;
      return text;
    }
    return text.substr(open.size(), text.size() - open.size() - close.size());
  }

  TempDir dir;
  EnvScope iviRoot{"IVI_STANDARD_ROOT_DIR", dir.path().c_str()};
  CTraceFile trace;
  // The thread id as the records print it: a signed 32-bit decimal number. The calls in these
  // tests run on the test's own thread, so one value serves them all.
  const std::string thread = std::to_string(static_cast<int32_t>(GetCurrentThreadId()));
};

// The parameter names for members whose single parameter is called "val".
constexpr std::string_view kVal[] = {"val"};

// The start tag of a record whose volatile fields are patterns.
std::string MethodStart(std::string_view tabs, std::string_view name, std::string_view iface, const std::string& thread) {
  // @N@ marks a number that changes from run to run: the four fields of the start time and the
  // timestamp. The tabs give the nesting depth, one for a top-level record and one more for each
  // enclosing call.
  return std::string(tabs) + "<Method Name=\"" + std::string(name) + "\" Interface=\"" + std::string(iface) +
         "\" StartTime=\"@N@:@N@:@N@:@N@\" Thread=\"" + thread + "\" Timestamp=\"@N@\">\r\n";
}

// The lines that close a record stand one tab deeper than its Method tag. @E@ marks the execution
// time. The default is the text of S_OK; failures pass their own eight-digit text.
std::string MethodEnd(std::string_view tabs, std::string_view hresult = "0x00000000") {
  const std::string inner = std::string(tabs) + "\t";
  return inner + "<HRESULT Value=\"" + std::string(hresult) + "\"/>\r\n" + inner +
         "<Execution ExecutionTime=\"@E@\"/>\r\n" + std::string(tabs) + "</Method>\r\n";
}

// --- the text of one call --------------------------------------------------------------------

TEST_F(MethodTraceTest, OneCallFileExactly) {
  {
    // The trace refers to this variable and reads it when the trace object is destroyed. It is
    // therefore declared first, so that it outlives the trace, and the inner scope ends the call
    // before the file is read.
    HRESULT result = S_OK;
    CMethodTrace t(&trace, "IIviDCPwrOutput", "put_VoltageLevel", result, CTraceSignature{kVal}, 12.5);
    EXPECT_TRUE(t.IsActive());
  }
  trace.CloseFile();
  EXPECT_TRUE(MatchesRecordPattern(
      ReadFile(dir / "run.xml"),
      "<?xml version=\"1.0\"?>\r\n"
      "<TraceRecords>\r\n"
      "\t<Method Name=\"put_VoltageLevel\" Interface=\"IIviDCPwrOutput\" StartTime=\"@N@:@N@:@N@:@N@\" Thread=\"" +
          thread +
          "\" Timestamp=\"@N@\">\r\n"
          "\t\t<Parameter Name=\"val\" Direction=\"In\" Value=\"12.5\" DataType=\"Double\"/>\r\n"
          "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
          "\t\t<Execution ExecutionTime=\"@E@\"/>\r\n"
          "\t</Method>\r\n"
          "</TraceRecords>\r\n"));
}

TEST_F(MethodTraceTest, TimesComeFromTheClock) {
  // A fixed clock lets the record be compared exactly. The time fields are written without leading
  // zeros, so 09:05:07.042 becomes "9:5:7:42". The entry reading is the timestamp, 123456789, and
  // the exit reading lies 1500 ticks later: 1500 / 1e9 s is written as "1.500000e-06".
  FakeClock clock;
  clock.wall.wHour = 9;
  clock.wall.wMinute = 5;
  clock.wall.wSecond = 7;
  clock.wall.wMilliseconds = 42;
  clock.counter = 123456789;
  clock.step = 1500;  // 1.5 microseconds at 1 GHz
  trace.SetClock(&clock);
  {
    HRESULT result = S_OK;
    double val = 0;
    // A pointer argument is an Out parameter: the trace keeps the address and reads the value at
    // exit. That is why 3.25, stored after the trace was built, appears in the record, and why val
    // must outlive t.
    CMethodTrace t(&trace, "IIviDCPwrOutput", "get_VoltageLevel", result, CTraceSignature{kVal}, &val);
    val = 3.25;
  }
  EXPECT_EQ(Records(),
            "\t<Method Name=\"get_VoltageLevel\" Interface=\"IIviDCPwrOutput\" StartTime=\"9:5:7:42\" Thread=\"" +
                thread +
                "\" Timestamp=\"123456789\">\r\n"
                "\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"3.25\" DataType=\"Double\"/>\r\n"
                "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
                "\t\t<Execution ExecutionTime=\"1.500000e-06\"/>\r\n"
                "\t</Method>\r\n");
}

TEST_F(MethodTraceTest, RecordKindsFollowTheArgumentTypes) {
  // The position in this list is the parameter's index, and the arguments below follow the same
  // order. The bits of the register mask count from zero in it: "reg" is 2 and "regOut" is 10.
  constexpr std::string_view names[] = {"b",    "flag", "reg",  "n",     "e",     "d",      "s",     "big",  "bo",
                                        "flagOut", "regOut", "nOut", "eOut", "dOut", "sOut", "bigOut", "iface", "val",
                                        "Buffer", "nullIn"};
  BYTE bo = 0;
  VARIANT_BOOL flagOut = 0;
  SHORT regOut = 0;
  LONG nOut = 0;
  TestEnum eOut = TestEnumA;
  double dOut = 0;
  BSTR sOut = nullptr;
  int64_t bigOut = 0;
  IErrorInfo* iface = nullptr;
  SAFEARRAY* outArray = nullptr;
  // Filled in before the call and passed as "Buffer", so it is recorded at entry with one
  // dimension of size 2. The array passed as "val" has the same C++ type but is recorded as Out.
  SAFEARRAY* inArray = SafeArrayCreateVector(VT_UI1, 0, 2);
  ASSERT_NE(inArray, nullptr);
  CComBSTR in(u"a\"b");
  {
    HRESULT result = S_OK;
    // Parameters 2 and 10 are 16-bit registers; the other int16 values are VARIANT_BOOLs.
    const CTraceSignature signature{names, (1u << 2) | (1u << 10)};
    // The values probe the edges of each kind: a VARIANT_BOOL of 1 must read as true although
    // VARIANT_TRUE is -1, and 5000000000 does not fit in 32 bits. The last argument is a null
    // SAFEARRAY**, which must be recorded without being followed.
    CMethodTrace t(&trace, "IFoo", "Everything", result, signature, BYTE{200}, VARIANT_BOOL{1}, SHORT{-3}, LONG{-7},
                   TestEnumB, 0.5, in.m_str, int64_t{5000000000}, &bo, &flagOut, &regOut, &nOut, &eOut, &dOut, &sOut,
                   &bigOut, &iface, &outArray, &inArray, static_cast<SAFEARRAY**>(nullptr));
    // These assignments play the body of the traced member. They come after the entry records are
    // made, so the values can reach the file only if the Out parameters are read at exit.
    bo = 255;
    flagOut = VARIANT_TRUE;
    regOut = -32768;
    nOut = 2147483647;
    eOut = TestEnumB;
    dOut = -1e-300;
    sOut = SysAllocString(u"out & about");
    bigOut = std::numeric_limits<int64_t>::min();
  }
  const auto p = [](std::string_view name, std::string_view direction, std::string_view rest) {
    return "\t\t<Parameter Name=\"" + std::string(name) + "\" Direction=\"" + std::string(direction) + "\" " +
           std::string(rest) + "/>\r\n";
  };
  // The order is not the argument order: all In records come first, at entry, and the Out records
  // follow at exit. So "Buffer" and "nullIn", the last two arguments, stand before "bo". In arrays
  // carry a star before their name, and the null interface pointer still reads "(interface)".
  EXPECT_TRUE(MatchesRecordPattern(
      Records(), MethodStart("\t", "Everything", "IFoo", thread) +
                     p("b", "In", "Value=\"200\" DataType=\"Byte\"") +
                     p("flag", "In", "Value=\"true\" DataType=\"Boolean\"") +
                     p("reg", "In", "Value=\"-3\" DataType=\"Int16\"") +
                     p("n", "In", "Value=\"-7\" DataType=\"Int32\"") +
                     p("e", "In", "Value=\"2\" DataType=\"Int32\"") +
                     p("d", "In", "Value=\"0.5\" DataType=\"Double\"") +
                     p("s", "In", "Value=\"a&quot;b\" DataType=\"String\"") +
                     p("big", "In", "Value=\"5000000000\" DataType=\"Int64\"") +
                     p("*Buffer", "In", "NumDims=\"1\" DimSizes=\"2\" DataType=\"Byte[]\"") +
                     p("*nullIn", "In", "NumDims=\"0\"") +
                     p("bo", "Out", "Value=\"255\" DataType=\"Byte\"") +
                     p("flagOut", "Out", "Value=\"true\" DataType=\"Boolean\"") +
                     p("regOut", "Out", "Value=\"-32768\" DataType=\"Int16\"") +
                     p("nOut", "Out", "Value=\"2147483647\" DataType=\"Int32\"") +
                     p("eOut", "Out", "Value=\"2\" DataType=\"Int32\"") +
                     p("dOut", "Out", "Value=\"-1e-300\" DataType=\"Double\"") +
                     p("sOut", "Out", "Value=\"out &amp; about\" DataType=\"String\"") +
                     p("bigOut", "Out", "Value=\"-9223372036854775808\" DataType=\"Int64\"") +
                     p("iface", "Out", "Value=\"(interface)\" DataType=\"IUnknown\"") +
                     p("val", "Out", "NumDims=\"0\"") + MethodEnd("\t")));
  // The test owns the string and the array. They may be freed only now, since the exit record
  // reads sOut when the scope above ends.
  SysFreeString(sOut);
  SafeArrayDestroy(inArray);
}

TEST_F(MethodTraceTest, NullStringAndOutStringReadAtExit) {
  constexpr std::string_view names[] = {"OutputName", "val"};
  // A null BSTR counts as an empty string, so both directions write Value="" with the type String
  // instead of leaving the record out. The Out string stays null throughout the call.
  BSTR out = nullptr;
  {
    HRESULT result = S_OK;
    CMethodTrace t(&trace, "IIviDCPwrOutputs", "get_Name", result, CTraceSignature{names}, static_cast<BSTR>(nullptr),
                   &out);
  }
  EXPECT_TRUE(MatchesRecordPattern(
      Records(), MethodStart("\t", "get_Name", "IIviDCPwrOutputs", thread) +
                     "\t\t<Parameter Name=\"OutputName\" Direction=\"In\" Value=\"\" DataType=\"String\"/>\r\n"
                     "\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"\" DataType=\"String\"/>\r\n" +
                     MethodEnd("\t")));
}

TEST_F(MethodTraceTest, RecordsBuiltByTheCaller) {
  {
    HRESULT result = S_OK;
    // This form takes a callable that builds the records itself. The resource string is freed when
    // the lambda returns, so a record must not depend on that BSTR afterwards. The last record
    // goes through a VARIANT, and 4294967295 shows that a 32-bit unsigned value does not turn into
    // -1.
    CMethodTrace t(&trace, "IIviDriver", "Initialize", result, [] {
      std::vector<CTraceParameter> records;
      CComBSTR resource(u"TCPIP::h::5025::SOCKET");
      records.emplace_back("ResourceName", resource.m_str);
      records.emplace_back("IdQuery", VARIANT_BOOL{-1});
      records.push_back(CTraceParameter::FromVariant("Extra", CComVariant(uint32_t{4294967295u}), TraceParameterIn));
      return records;
    });
  }
  EXPECT_TRUE(MatchesRecordPattern(
      Records(),
      MethodStart("\t", "Initialize", "IIviDriver", thread) +
          "\t\t<Parameter Name=\"ResourceName\" Direction=\"In\" Value=\"TCPIP::h::5025::SOCKET\" DataType=\"String\"/>\r\n"
          "\t\t<Parameter Name=\"IdQuery\" Direction=\"In\" Value=\"true\" DataType=\"Boolean\"/>\r\n"
          "\t\t<Parameter Name=\"Extra\" Direction=\"In\" Value=\"4294967295\" DataType=\"UInt32\"/>\r\n" +
          MethodEnd("\t")));
}

TEST_F(MethodTraceTest, AtMost25RecordsAreKept) {
  constexpr std::string_view names[] = {"p"};
  {
    HRESULT result = S_OK;
    // 27 arguments meet a limit of 25 records, so the values 26 and 27 are dropped without an
    // error. The signature names just the first argument; from the second on the name is empty,
    // but the record is still written.
    CMethodTrace t(&trace, "IFoo", "Many", result, CTraceSignature{names}, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                   14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27);
  }
  const std::string records = Records();
  EXPECT_NE(records.find("Value=\"25\""), std::string::npos);
  EXPECT_EQ(records.find("Value=\"26\""), std::string::npos);
  EXPECT_NE(records.find("<Parameter Name=\"\" Direction=\"In\" Value=\"2\""), std::string::npos);
}

// --- failures ----------------------------------------------------------------------------------

TEST_F(MethodTraceTest, FailureWritesTheErrorDescriptionAndLeavesItInPlace) {
  {
    HRESULT result = S_OK;
    CMethodTrace t(&trace, "IIviDCPwrOutput", "put_VoltageLevel", result, CTraceSignature{kVal}, 12.5);
    // The description holds a quote, angle brackets and an ampersand, so the Message attribute
    // shows whether each is escaped. It is set before the scope ends because the trace picks it up
    // at exit.
    SetErrorRecord(std::string_view("OrvaneTolm: A \"quoted\" <text> & more."), std::string_view("OrvaneTolm"),
                   IID_IUnknown);
    result = static_cast<HRESULT>(0x8004701Du);
  }
  // The caller of the driver still needs the error information after the trace has read it. The
  // description must be there unchanged, without the escapes used in the file.
  const auto error = PeekErrorRecord();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description, u"OrvaneTolm: A \"quoted\" <text> & more.");
  // Without this the second call would find the first call's description and write it as its own
  // Message.
  ClearErrorInfo();
  {
    HRESULT result = S_OK;
    // One argument with an empty signature: the record is written with an empty name.
    CMethodTrace t(&trace, "IIviDCPwrOutput", "get_Enabled", result, CTraceSignature{}, 0);
    result = E_NOTIMPL;  // no error information: no Message
  }
  EXPECT_TRUE(MatchesRecordPattern(
      Records(),
      MethodStart("\t", "put_VoltageLevel", "IIviDCPwrOutput", thread) +
          "\t\t<Parameter Name=\"val\" Direction=\"In\" Value=\"12.5\" DataType=\"Double\"/>\r\n"
          "\t\t<HRESULT Value=\"0x8004701D\" Message=\"OrvaneTolm: A &quot;quoted&quot; &lt;text&gt; &amp; more.\"/>\r\n"
          "\t\t<Execution ExecutionTime=\"@E@\"/>\r\n"
          "\t</Method>\r\n" +
          MethodStart("\t", "get_Enabled", "IIviDCPwrOutput", thread) +
          "\t\t<Parameter Name=\"\" Direction=\"In\" Value=\"0\" DataType=\"Int32\"/>\r\n" +
          MethodEnd("\t", "0x80004001")));
}

TEST_F(MethodTraceTest, SuccessWritesNoMessageEvenWithErrorInformation) {
  // Error information left by an earlier call must not be attached to a call that succeeded.
  // S_FALSE is a success code other than zero, so the record shows 0x00000001 and no Message.
  SetErrorRecord(std::string_view("stale"), std::string_view("x"), IID_IUnknown);
  {
    HRESULT result = S_FALSE;
    CMethodTrace t(&trace, "IFoo", "Ok", result, CTraceSignature{});
  }
  ClearErrorInfo();
  EXPECT_TRUE(MatchesRecordPattern(Records(), MethodStart("\t", "Ok", "IFoo", thread) + MethodEnd("\t", "0x00000001")));
}

// --- calls that are not traced ------------------------------------------------------------------

TEST_F(MethodTraceTest, ActivityIsDecidedAtConstruction) {
  HRESULT result = S_OK;
  {
    // A null trace pointer is allowed: the object stays inactive and writes nothing.
    CMethodTrace none(nullptr, "IFoo", "NoTrace", result, CTraceSignature{kVal}, 1.0);
    EXPECT_FALSE(none.IsActive());
  }
  trace.CloseFile();
  {
    // Built while no file is open: silent, even when a file opens during the call.
    CMethodTrace t(&trace, "IIviDriver", "Initialize", result, CTraceSignature{});
    // The decision made in the constructor stands for the whole call. If it were taken again at
    // exit, second.xml would receive the end of a record whose start it does not hold.
    EXPECT_FALSE(t.IsActive());
    StartTracing(trace, dir, "second.xml");
  }
  {
    // Built in one file, ended after that file was replaced: the new file gets nothing.
    CMethodTrace t(&trace, "IFoo", "Straddle", result, CTraceSignature{});
    EXPECT_TRUE(t.IsActive());
    // Starting the next file closes second.xml while Straddle is still in progress. Its record is
    // ended there as an empty element, without HRESULT or Execution, and the later destructor must
    // add nothing to third.xml.
    StartTracing(trace, dir, "third.xml");
  }
  trace.CloseFile();
  // The straddling record was ended with the file it started in.
  const std::string second = ReadFile(dir / "second.xml");
  EXPECT_TRUE(MatchesRecordPattern(second, std::string(kHead) + "<TraceRecords>\r\n" +
                                               "\t<Method Name=\"Straddle\" Interface=\"IFoo\" StartTime=\"@N@:@N@:@N@:@N@\" "
                                               "Thread=\"" + thread + "\" Timestamp=\"@N@\"/>\r\n</TraceRecords>\r\n"));
  // Both files hold just the empty root: third.xml got nothing from Straddle, and run.xml was
  // closed before any active trace was built.
  EXPECT_EQ(ReadFile(dir / "third.xml"), std::string(kHead) + "<TraceRecords/>\r\n");
  EXPECT_EQ(ReadFile(dir / "run.xml"), std::string(kHead) + "<TraceRecords/>\r\n");
}

TEST_F(MethodTraceTest, ExitRecordIsWrittenAfterANestedCallSetTheSizeLimit) {
  trace.Options().TraceSaveInterval = 0;
  {
    HRESULT result = S_OK;
    CMethodTrace outer(&trace, "IIviDriverUtility", "Reset", result, CTraceSignature{});
    // Lowered to zero after the outer record has begun, so the limit is hit while that call is in
    // progress. Records already started still get their ends, which keeps the document well
    // formed; the "Late" call, started after the limit, leaves no record.
    trace.Options().TraceSizeMax = 0;
    { CMethodTrace inner(&trace, "IIviDriverOperation", "put_Cache", result, CTraceSignature{kVal}, VARIANT_BOOL{0}); }
    EXPECT_EQ(trace.State(), TraceFileSizeLimit);
    { CMethodTrace late(&trace, "IFoo", "Late", result, CTraceSignature{}); }
  }
  EXPECT_TRUE(MatchesRecordPattern(
      Records(), MethodStart("\t", "Reset", "IIviDriverUtility", thread) +
                     MethodStart("\t\t", "put_Cache", "IIviDriverOperation", thread) +
                     "\t\t\t<Parameter Name=\"val\" Direction=\"In\" Value=\"false\" DataType=\"Boolean\"/>\r\n" +
                     MethodEnd("\t\t") + MethodEnd("\t")));
}

// --- nested calls -------------------------------------------------------------------------------

TEST_F(MethodTraceTest, NestedRecordSitsInsideTheOuterOneAfterItsInputs) {
  constexpr std::string_view names[] = {"MeasurementType", "val"};
  double measured = 0;
  {
    HRESULT result = S_OK;
    // The In parameter is recorded here, before the nested call, and the Out parameter when this
    // object is destroyed, after it. The nested record therefore lies between the two, one tab
    // deeper. Each call has its own result variable, so one cannot show the other's code.
    CMethodTrace outer(&trace, "IIviDCPwrOutput", "Measure", result, CTraceSignature{names}, TestEnumB, &measured);
    {
      VARIANT_BOOL initialized = 0;
      HRESULT innerResult = S_OK;
      CMethodTrace inner(&trace, "IIviDriver", "get_Initialized", innerResult, CTraceSignature{kVal}, &initialized);
      initialized = VARIANT_TRUE;
    }
    measured = 1.25;
  }
  EXPECT_TRUE(MatchesRecordPattern(
      Records(), MethodStart("\t", "Measure", "IIviDCPwrOutput", thread) +
                     "\t\t<Parameter Name=\"MeasurementType\" Direction=\"In\" Value=\"2\" DataType=\"Int32\"/>\r\n" +
                     MethodStart("\t\t", "get_Initialized", "IIviDriver", thread) +
                     "\t\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"true\" DataType=\"Boolean\"/>\r\n" +
                     MethodEnd("\t\t") +
                     "\t\t<Parameter Name=\"val\" Direction=\"Out\" Value=\"1.25\" DataType=\"Double\"/>\r\n" +
                     MethodEnd("\t")));
}

// A top-level record reaches the file whole at its end, nested records with
// it: the file never holds half a record of a call that has returned, and a
// record in progress is not in it yet.
TEST_F(MethodTraceTest, ATopLevelRecordReachesTheFileWholeAtItsEnd) {
  // A periodic save in the middle of the call could change the file and upset the comparison made
  // before the outer call ends.
  trace.SetLastSaveTime(trace.Clock().UtcSeconds());  // no periodic save falls due in between
  // The file is a whole document at every moment: the root ends after the last record.
  const std::string before = ReadFile(dir / "run.xml");
  ASSERT_TRUE(before.ends_with("<TraceRecords/>\r\n")) << before;
  // The start of the file as it looks once a record exists: the four characters "/>\r\n" are cut
  // off and ">\r\n" is put in their place, which turns the empty root into an open start tag.
  const std::string head = before.substr(0, before.size() - std::string_view("/>\r\n").size()) + ">\r\n";
  constexpr std::string_view kRootEnd = "</TraceRecords>\r\n";
  double measured = 0;
  {
    HRESULT result = S_OK;
    CMethodTrace outer(&trace, "IIviDCPwrOutput", "Measure", result, CTraceSignature{kVal}, &measured);
    {
      VARIANT_BOOL initialized = 0;
      HRESULT innerResult = S_OK;
      CMethodTrace inner(&trace, "IIviDriver", "get_Initialized", innerResult, CTraceSignature{kVal}, &initialized);
    }
    // The nested call has already returned here, yet the file is unchanged: its record waits for
    // the top-level call that contains it.
    EXPECT_EQ(before, ReadFile(dir / "run.xml"));
  }
  const std::string after = ReadFile(dir / "run.xml");
  ASSERT_TRUE(after.starts_with(head)) << after;
  ASSERT_TRUE(after.ends_with(kRootEnd)) << after;
  // What remains between the root's start and end tags is the record itself. It must hold both
  // calls and end with the outer Method's end tag.
  const std::string record = after.substr(head.size(), after.size() - head.size() - kRootEnd.size());
  EXPECT_NE(std::string::npos, record.find("\t<Method Name=\"Measure\"")) << record;
  EXPECT_NE(std::string::npos, record.find("Name=\"get_Initialized\"")) << record;
  EXPECT_TRUE(record.ends_with("\t</Method>\r\n")) << record;
}

TEST_F(MethodTraceTest, CloseRequestInANestedCallWaitsForTheTopLevelRecord) {
  {
    HRESULT result = S_OK;
    CMethodTrace outer(&trace, "IFoo", "Outer", result, CTraceSignature{});
    {
      CMethodTrace inner(&trace, "IIviDriver", "Close", result, CTraceSignature{});
      // Asked for from inside a nested call, as a driver's Close would do it. Closing at once
      // would cut off the outer record, so the request is only noted, and the file closes when the
      // outermost trace object is destroyed.
      trace.RequestClose();
    }
    EXPECT_TRUE(trace.IsFileOpen());
    EXPECT_TRUE(trace.CloseRequested());
  }
  EXPECT_FALSE(trace.IsFileOpen());
  EXPECT_TRUE(MatchesRecordPattern(ReadFile(dir / "run.xml"),
                                   std::string(kHead) + "<TraceRecords>\r\n" +
                                       MethodStart("\t", "Outer", "IFoo", thread) +
                                       MethodStart("\t\t", "Close", "IIviDriver", thread) + MethodEnd("\t\t") +
                                       MethodEnd("\t") + "</TraceRecords>\r\n"));
}

// --- value texts and type names -------------------------------------------------------------------

TEST(TraceValueTextTest, ValueTextAndTypeNameTable) {
  IUnknown* noInterface = nullptr;
  LONG referenced = -12;
  VARIANT inner;
  VariantInit(&inner);
  BSTR text = SysAllocString(u"Gr\u00fc\u00dfe \u20ac");
  // Builds a VARIANT of the given type and lets the callable set the matching union field. The
  // rows own no memory, so they need no VariantClear.
  const auto make = [](VARTYPE vt, auto fill) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    fill(v);
    return v;
  };
  // Each row gives a VARIANT, its value text and its type name. Floating-point values carry up to
  // 15 significant digits: 0.1f widened to double reads 0.100000001490116, and 1/3 reads
  // 0.333333333333333. A type can have a value text and still no name, as VT_EMPTY does; currency,
  // date and error values are "(unknown)" in both.
  struct Row {
    VARIANT v;
    std::string_view value, type;
  } rows[] = {
      {make(VT_EMPTY, [](VARIANT&) {}), "(empty)", "(unknown)"},
      {make(VT_NULL, [](VARIANT&) {}), "(null)", "(unknown)"},
      {make(VT_I2, [](VARIANT& v) { v.iVal = -5; }), "-5", "Int16"},
      {make(VT_I4, [](VARIANT& v) { v.lVal = std::numeric_limits<int32_t>::min(); }), "-2147483648", "Int32"},
      {make(VT_INT, [](VARIANT& v) { v.intVal = 7; }), "7", "Int32"},
      {make(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; }), "4294967295", "UInt32"},  // unsigned
      {make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }), "65535", "UInt16"},
      {make(VT_I1, [](VARIANT& v) { v.cVal = static_cast<CHAR>(-1); }), "-1", "Char"},  // signed
      {make(VT_I1, [](VARIANT& v) { v.cVal = 127; }), "127", "Char"},
      {make(VT_UI1, [](VARIANT& v) { v.bVal = 255; }), "255", "Byte"},
      {make(VT_I8, [](VARIANT& v) { v.llVal = 2147483648LL; }), "2147483648", "Int64"},
      {make(VT_UI8, [](VARIANT& v) { v.ullVal = std::numeric_limits<uint64_t>::max(); }), "18446744073709551615",
       "UInt64"},
      {make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), "0.100000001490116", "Single"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 123.456; }), "123.456", "Double"},
      {make(VT_R8, [](VARIANT& v) { v.dblVal = 1.0 / 3.0; }), "0.333333333333333", "Double"},
      {make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), "", "String"},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }), "true", "Boolean"},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), "true", "Boolean"},
      {make(VT_BOOL, [](VARIANT& v) { v.boolVal = 0; }), "false", "Boolean"},
      {make(VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }), "(interface)", "IDispatch"},
      {make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }), "(interface)", "IUnknown"},
      {make(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 10000; }), "(unknown)", "(unknown)"},
      {make(VT_DATE, [](VARIANT& v) { v.date = 1.0; }), "(unknown)", "(unknown)"},
      {make(VT_ERROR, [](VARIANT& v) { v.scode = 1; }), "(unknown)", "(unknown)"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetVariantValueText(r.v), r.value) << VarTypeName(r.v.vt);
    EXPECT_EQ(GetVariantTypeName(r.v.vt, false), r.type) << VarTypeName(r.v.vt);
  }

  // By reference: read through the pointer, written like the plain type.
  VARIANT byref;
  // One VARIANT is reused for all by-reference cases. It only points at local variables, so it is
  // not cleared between them; clearing is not needed for a VT_BYREF value, which owns nothing.
  VariantInit(&byref);
  byref.vt = VT_I4 | VT_BYREF;
  byref.plVal = &referenced;
  EXPECT_EQ(GetVariantValueText(byref), "-12");
  byref.vt = VT_BSTR | VT_BYREF;
  byref.pbstrVal = &text;
  // The literal is split after \x9f because a hexadecimal escape takes every hex digit that
  // follows, and the "e" of the word is one.
  EXPECT_EQ(GetVariantValueText(byref), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac");  // UTF-8, nothing lost
  byref.vt = VT_UNKNOWN | VT_BYREF;
  byref.ppunkVal = &noInterface;
  EXPECT_EQ(GetVariantValueText(byref), "(interface)");
  byref.vt = VT_VARIANT | VT_BYREF;
  byref.pvarVal = &inner;
  // A reference to another VARIANT is not followed: the text is "(variant)" whatever the inner one
  // holds.
  EXPECT_EQ(GetVariantValueText(byref), "(variant)");
  // The mask removes VT_BYREF, since the type name is looked up by the plain type.
  EXPECT_EQ(GetVariantTypeName(byref.vt & VT_TYPEMASK, false), "VARIANT");
  // With VT_BYREF set, VT_EMPTY and VT_NULL no longer read "(empty)" and "(null)" as they do in
  // the table above.
  byref.vt = VT_EMPTY | VT_BYREF;
  EXPECT_EQ(GetVariantValueText(byref), "(unknown)");
  byref.vt = VT_NULL | VT_BYREF;
  EXPECT_EQ(GetVariantValueText(byref), "(unknown)");

  // The second argument asks for the array form, which adds "[]" to a known name. A type without a
  // name stays "(unknown)", with no brackets.
  EXPECT_EQ(GetVariantTypeName(VT_UI1, true), "Byte[]");
  EXPECT_EQ(GetVariantTypeName(VT_VARIANT, true), "VARIANT[]");
  EXPECT_EQ(GetVariantTypeName(VT_EMPTY, true), "(unknown)");
  EXPECT_EQ(GetVariantTypeName(VT_CY, true), "(unknown)");
  SysFreeString(text);
}

// --- arrays -------------------------------------------------------------------------------------------

class ArrayTraceTest : public MethodTraceTest {
 protected:
  // One call with the Out array "val".
  std::string TraceOutArray(SAFEARRAY* array) {
    {
      HRESULT result = S_OK;
      SAFEARRAY* out = nullptr;
      CMethodTrace t(&trace, "IOrvaneTolmSystem", "ReadBytes", result, CTraceSignature{kVal}, &out);
      out = array;  // handed out during the call: the exit record shows it
    }
    const std::string records = Records();
    // The record without its start tag and its HRESULT and Execution lines.
    const size_t from = records.find("\t\t<Parameter");
    const size_t to = records.find("\t\t<HRESULT");
    // The complete records are returned when a marker is missing, so that the failed comparison
    // shows them.
    if (from == std::string::npos || to == std::string::npos) return records;
    return records.substr(from, to - from);
  }

  // Element i holds 2 * i, so an element's text tells its position: the third reads "4". Values
  // would wrap from index 128 on; the counts used here stay at 100 or below. The caller destroys
  // the array.
  static SAFEARRAY* Bytes(ULONG count, LONG lowerBound = 0) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lowerBound, count);
    CSafeArrayAccess<BYTE> data(array);
    for (ULONG i = 0; i < count; ++i) data.data()[i] = static_cast<BYTE>(i * 2);
    return array;
  }
};

TEST_F(ArrayTraceTest, ElementsAreWrittenWhenTraceArrayIsOn) {
  trace.Options().TraceArray = true;
  SAFEARRAY* array = Bytes(100);
  std::string expected = "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"100\" DataType=\"Byte[]\">\r\n";
  // Ten of the 100 elements are expected, because this test leaves the size maximum at its
  // default. DimSizes still gives the full 100.
  for (int i = 0; i < 10; ++i)
    expected += "\t\t\t<Element Value=\"" + std::to_string(i * 2) + "\" DataType=\"Byte\"/>\r\n";
  expected += "\t\t</Parameter>\r\n";
  EXPECT_EQ(TraceOutArray(array), expected);
  SafeArrayDestroy(array);
}

TEST_F(ArrayTraceTest, OnlyTheAttributesWhenTraceArrayIsOff) {
  SAFEARRAY* array = Bytes(100);
  EXPECT_EQ(TraceOutArray(array),
            "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"100\" DataType=\"Byte[]\"/>\r\n");
  SafeArrayDestroy(array);
}

TEST_F(ArrayTraceTest, ShortArrayAndTheSizeMaximum) {
  trace.Options().TraceArray = true;
  // A maximum of 2 cuts even a three-element array: the elements 0 and 2 are written, the third
  // (4) is not, and DimSizes keeps the true size of 3.
  trace.Options().TraceArraySizeMax = 2;
  SAFEARRAY* array = Bytes(3);
  EXPECT_EQ(TraceOutArray(array),
            "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"3\" DataType=\"Byte[]\">\r\n"
            "\t\t\t<Element Value=\"0\" DataType=\"Byte\"/>\r\n"
            "\t\t\t<Element Value=\"2\" DataType=\"Byte\"/>\r\n"
            "\t\t</Parameter>\r\n");
  SafeArrayDestroy(array);
}

TEST_F(ArrayTraceTest, ALowerBoundAboveZeroWritesNoElements) {
  trace.Options().TraceArray = true;
  // Five elements with indexes 1 to 5. The dimensions are written as usual, but the elements are
  // left out even though TraceArray is on.
  SAFEARRAY* array = Bytes(5, 1);
  EXPECT_EQ(TraceOutArray(array),
            "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"5\" DataType=\"Byte[]\"/>\r\n");
  SafeArrayDestroy(array);
}

TEST_F(ArrayTraceTest, NullArrayWritesNoDimensions) {
  trace.Options().TraceArray = true;
  // A null array has neither sizes nor a known element type, so DimSizes and DataType are absent,
  // not empty.
  EXPECT_EQ(TraceOutArray(nullptr), "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"0\"/>\r\n");
}

TEST_F(ArrayTraceTest, TwoDimensionsWriteTheirSizesOnly) {
  trace.Options().TraceArray = true;
  // Each bound is an element count followed by a lower bound: 3 and 4 elements, both from index 0.
  // The sizes appear in this order, as "3,4", and no elements follow although TraceArray is on.
  SAFEARRAYBOUND bounds[] = {{3, 0}, {4, 0}};
  SAFEARRAY* array = SafeArrayCreate(VT_R8, 2, bounds);
  EXPECT_EQ(TraceOutArray(array),
            "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"2\" DimSizes=\"3,4\" DataType=\"Double[]\"/>\r\n");
  SafeArrayDestroy(array);
}

TEST_F(ArrayTraceTest, VariantElementsShowTheirOwnTypes) {
  trace.Options().TraceArray = true;
  // Two of the three elements are filled. SafeArrayCreateVector zeroes the rest, so the third is
  // VT_EMPTY and reads "(empty)". The array's own type is VARIANT[], while each Element names the
  // type it holds.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  LONG index = 0;
  CComVariant number(int32_t{5});
  SafeArrayPutElement(array, &index, &number);
  index = 1;
  CComVariant text("x<y");
  SafeArrayPutElement(array, &index, &text);
  EXPECT_EQ(TraceOutArray(array),
            "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"3\" DataType=\"VARIANT[]\">\r\n"
            "\t\t\t<Element Value=\"5\" DataType=\"Int32\"/>\r\n"
            "\t\t\t<Element Value=\"x&lt;y\" DataType=\"String\"/>\r\n"
            "\t\t\t<Element Value=\"(empty)\" DataType=\"(unknown)\"/>\r\n"
            "\t\t</Parameter>\r\n");
  SafeArrayDestroy(array);
}

TEST_F(ArrayTraceTest, StringElements) {
  trace.Options().TraceArray = true;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG index = 0;
  CComBSTR first(u"a\"b");
  // For a BSTR array the string itself is passed, not its address, and the array stores a copy.
  // The second element stays null and is written as an empty String.
  SafeArrayPutElement(array, &index, first.m_str);
  EXPECT_EQ(TraceOutArray(array),
            "\t\t<Parameter Name=\"val\" Direction=\"Out\" NumDims=\"1\" DimSizes=\"2\" DataType=\"String[]\">\r\n"
            "\t\t\t<Element Value=\"a&quot;b\" DataType=\"String\"/>\r\n"
            "\t\t\t<Element Value=\"\" DataType=\"String\"/>\r\n"
            "\t\t</Parameter>\r\n");
  SafeArrayDestroy(array);
}

}  // namespace
