// The message table through the reporter: id -> HRESULT, text with inserts,
// help file and context; the id operations; the internal-error fallback.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ReporterFixture.h"

namespace {

// Calls the reporter from outside and judges each call by two results: the HRESULT it returns and
// the thread's error record, read back through PeekError. A table of expected rows drives the
// checks by id, and tables of callables drive the checks of the named operations. The error record
// is state shared between calls, so the loops that read it clear it before each case; otherwise a
// record left by one case could satisfy the next. The fixture supplies a reporter whose current
// call is 'put_VoltageLevel' on kIIviDCPwrOutput, and expected texts and interfaces rely on that.
// A recording subclass replaces some operations to show which of them the current-call forms go
// through.
struct MessageRow {
  // The rows run from 1 to 45 in order without gaps. One test below indexes the array with id - 1,
  // so a row put in the wrong place makes it compare against the wrong message.
  ErrorId id;
  // Kept unsigned because a literal such as 0x80047000u does not fit a signed 32-bit HRESULT, and
  // brace initialization refuses the narrowing. Tests cast it when comparing. The top bit matters:
  // ids 35 and 38 differ only there, 0x80047066 being a failure and 0x00047066 a success code.
  uint32_t hr;
  // Zero stands for no help topic, and the table test then expects an empty help file name as
  // well. Ids 42 to 45 are the rows with a nonzero context.
  DWORD helpContext;
  // The marks %1 to %3 refer to inserts by position, counted from 1. The order of the marks in the
  // text is therefore also the contract for the order of the inserts passed to ReportError.
  const char* text;
};

// The driver's message table, written out here independently of the code's own table.
const MessageRow kExpectedMessages[] = {
    {1, 0x00000000u, 0, "OrvaneTolm: Success."},
    {2, 0x80047000u, 0, "OrvaneTolm: Unrecoverable failure."},
    {3, 0x80047001u, 0, "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s)."},
    {4, 0x80047002u, 0, "OrvaneTolm: Cannot open file."},
    {5, 0x80047003u, 0, "OrvaneTolm: Error reading file."},
    {6, 0x80047004u, 0, "OrvaneTolm: Error writing file."},
    {7, 0x8004700Bu, 0, "OrvaneTolm: The path name is invalid."},
    {8, 0x80047010u, 0, "OrvaneTolm: Invalid value '%1' for method '%2', parameter '%3'."},
    {9, 0x80047011u, 0, "OrvaneTolm: Does not support this class-compliant feature: method '%1'."},
    {10, 0x80047012u, 0, "OrvaneTolm: Does not support this class-compliant feature: property '%1'."},
    {11, 0x80047013u, 0, "OrvaneTolm: Does not support this class-compliant feature: Enumeration value '%1' passed as the value for parameter '%2' in method '%3'."},
    {12, 0x8004701Du, 0, "OrvaneTolm: A connection to the instrument has not been established."},
    {13, 0x80047020u, 0, "OrvaneTolm: Unknown channel name."},
    {14, 0x80047023u, 0, "OrvaneTolm: Too many files are opened."},
    {15, 0x80047044u, 0, "OrvaneTolm: A channel name is required."},
    {16, 0x80047049u, 0, "OrvaneTolm: The option string is missing an option name."},
    {17, 0x8004704Au, 0, "OrvaneTolm: The option string is missing an option value."},
    {18, 0x8004704Bu, 0, "OrvaneTolm: The '%1' name in the option string is unknown."},
    {19, 0x8004704Cu, 0, "OrvaneTolm: The '%1' value in the option string is unknown."},
    {20, 0x80047056u, 0, "OrvaneTolm: Could not allocate necessary memory."},
    {21, 0x80047057u, 0, "OrvaneTolm: Operation in progress."},
    {22, 0x80047058u, 0, "OrvaneTolm: Null pointer passed for method '%1', parameter '%2'."},
    {23, 0x80047059u, 0, "OrvaneTolm: Unexpected response from the instrument."},
    {24, 0x8004705Bu, 0, "OrvaneTolm: File not found."},
    {25, 0x8004705Cu, 0, "OrvaneTolm: Invalid file format."},
    {26, 0x8004705Du, 0, "OrvaneTolm: The instrument status is not available."},
    {27, 0x8004705Eu, 0, "OrvaneTolm: Instrument ID query failed."},
    {28, 0x8004705Fu, 0, "OrvaneTolm: Instrument reset failed."},
    {29, 0x80047060u, 0, "OrvaneTolm: Unknown resource."},
    {30, 0x80047061u, 0, "OrvaneTolm: The driver is already initialized."},
    {31, 0x80047062u, 0, "OrvaneTolm: The simulation state cannot be changed."},
    {32, 0x80047063u, 0, "OrvaneTolm: The number of levels in the selector is not valid for the '%1' repeated capability."},
    {33, 0x80047064u, 0, "OrvaneTolm: The range '%1' is not valid for the repeated capability '%2'."},
    {34, 0x80047065u, 0, "OrvaneTolm: Unknown name in selector."},
    {35, 0x80047066u, 0, "OrvaneTolm: The repeated capability selector is badly-formed."},
    {36, 0x80047067u, 0, "OrvaneTolm: Unknown physical repeated capability selector."},
    {37, 0x00047065u, 0, "OrvaneTolm: ID Query is not supported by this instrument."},
    {38, 0x00047066u, 0, "OrvaneTolm: Reset is not supported by this instrument."},
    {39, 0x00047067u, 0, "OrvaneTolm: Self test is not supported by this instrument."},
    {40, 0x00047068u, 0, "OrvaneTolm: Error query is not supported by this instrument."},
    {41, 0x00047069u, 0, "OrvaneTolm: Firmware revision query is not supported by this instrument."},
    {42, 0x80044214u, 16, "OrvaneTolm: I/O error: %1."},
    {43, 0x80044215u, 16, "OrvaneTolm: I/O timeout error: %1."},
    {44, 0x80044216u, 16, "OrvaneTolm: Instrument model does not support this feature: %1."},
    {45, 0x80041001u, 3, "OrvaneTolm: The trigger source is not set to software trigger."},
};

// Builds the expected text by replacing one mark after another in the whole string. For row 8 with
// "first", "second", "third" it gives "Invalid value 'first' for method 'second', parameter
// 'third'." Text already inserted is searched again for later marks, so use it only with inserts
// that contain no marks. It suits up to nine inserts, since "%1" also matches the start of "%10".
std::string Substitute(std::string text, const std::vector<std::string>& inserts) {
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    const std::string mark = "%" + std::to_string(i + 1);
    // The search restarts at the front after every replacement and ends when the mark is gone. An
    // insert that contained its own mark would keep this loop running forever.
    for (std::size_t p; (p = text.find(mark)) != std::string::npos;) text.replace(p, mark.size(), inserts[i]);
  }
  return text;
}

}  // namespace

using ErrorTable = ReporterFixture;

// Walks the whole table, so a changed code, text or help context shows up under its id. The source
// and interface must be the same for every row, because they come from the driver and the current
// call and not from the message.
TEST_F(ErrorTable, EveryIdRaisesItsHResultTextAndHelpContext) {
  // Three inserts are enough for every row, since the highest mark in the table is %3, in row 11.
  // Rows with fewer marks get the same three, which also checks that surplus inserts leave no
  // trace in the text.
  const std::vector<std::string> inserts{"first", "second", "third"};
  for (const MessageRow& row : kExpectedMessages) {
    SCOPED_TRACE("id " + std::to_string(row.id));
    ClearErrorInfo();
    const HRESULT hr = reporter.ReportError(row.id, {inserts[0], inserts[1], inserts[2]});
    // Row 1 holds 0, which a COM caller would read as success. Reporting it must still signal an
    // error, so the expected return value is DISP_E_EXCEPTION and not the table's code.
    EXPECT_EQ(hr, row.id == 1 ? DISP_E_EXCEPTION : static_cast<HRESULT>(row.hr));
    const ErrorSnapshot e = PeekError();
    // An ASSERT leaves the test function at once, so the field checks below run only on a record
    // that exists.
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.description, Substitute(row.text, inserts));
    EXPECT_EQ(e.source, kTestProgId);
    EXPECT_EQ(e.iid, kIIviDCPwrOutput);
    EXPECT_EQ(e.helpContext, row.helpContext);
    // The help file goes with the context: rows 1 to 41 expect an empty name, rows 42 to 45 expect
    // the .chm file.
    EXPECT_EQ(e.helpFile, row.helpContext != 0 ? "OrvaneTolm.chm" : "");
  }
}

// In these codes the severity bit is clear, so SUCCEEDED holds, yet the message is still stored
// for a caller who asks for it. A caller that tests only for failure passes over such a warning.
TEST_F(ErrorTable, WarningsReturnSuccessCodesAndStillSetTheDescription) {
  EXPECT_EQ(reporter.ReportResetNotSupported(), MakeHr(0x00047066u));
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Reset is not supported by this instrument.");
  // These four calls check the severity alone. Their exact codes and texts are compared in the
  // test of operations without inserts.
  EXPECT_TRUE(SUCCEEDED(reporter.ReportIdQueryNotSupported()));
  EXPECT_TRUE(SUCCEEDED(reporter.ReportSelfTestNotSupported()));
  EXPECT_TRUE(SUCCEEDED(reporter.ReportErrorQueryNotSupported()));
  EXPECT_TRUE(SUCCEEDED(reporter.ReportFirmwareRevisionNotSupported()));
}

// Reports the same message with and without extra text, to show that the message part is unchanged
// and that the line break appears only when there is something to follow it.
TEST_F(ErrorTable, ExtraTextFollowsOnItsOwnLineAndIsNeverFormatted) {
  EXPECT_EQ(reporter.ReportError(8, {"1.5", "put_VoltageLevel", "val"}), MakeHr(0x80047010u));
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Invalid value '1.5' for method 'put_VoltageLevel', parameter 'val'.");

  // The extra text holds "%1" on purpose. If it were joined to the message before the inserts were
  // filled in, the result would read "more 1.5 text"; the expected text keeps the mark as it was
  // given.
  EXPECT_EQ(reporter.ReportErrorWithText(8, "more %1 text", {"1.5", "put_VoltageLevel", "val"}), MakeHr(0x80047010u));
  EXPECT_EQ(PeekError().description,
            "OrvaneTolm: Invalid value '1.5' for method 'put_VoltageLevel', parameter 'val'.\r\nmore %1 text");
}

TEST_F(ErrorTable, InsertedTextIsNotScannedAgain) {
  // The first insert is itself the mark of the second. Replacing in turn, as Substitute does,
  // would give "The range 'X'", so the expected text is written out by hand here.
  reporter.ReportError(33, {"%2", "X"});
  EXPECT_EQ(PeekError().description, "OrvaneTolm: The range '%2' is not valid for the repeated capability 'X'.");
}

TEST_F(ErrorTable, IdOneIsDispExceptionWithTheSuccessText) {
  EXPECT_EQ(reporter.ReportError(1), DISP_E_EXCEPTION);
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Success.");
  // Giving a text of one's own does not change the rule for id 1: RaiseError maps it to
  // DISP_E_EXCEPTION just as ReportError does.
  EXPECT_EQ(reporter.RaiseError(1, "anything"), DISP_E_EXCEPTION);
}

// Without a message to format, the reporter describes the lookup failure itself and returns
// DISP_E_EXCEPTION, so the caller still gets a failure code and a record that names the id.
TEST_F(ErrorTable, IdsWithoutTextGiveTheInternalErrorText) {
  // 0 and 46 lie just outside the two ends of the table, -3 covers a negative id and 1000 one far
  // beyond the last row.
  for (ErrorId id : {0, 46, -3, 1000}) {
    SCOPED_TRACE(id);
    ClearErrorInfo();
    EXPECT_EQ(reporter.ReportErrorWithText(id, "extra", {"a"}), DISP_E_EXCEPTION);
    const ErrorSnapshot e = PeekError();
    ASSERT_TRUE(e.present);
    // The id is printed as a signed decimal, so -3 gives "Resource ID = -3". The lines are split
    // by "\n" alone, unlike the "\r\n" that comes before extra text.
    const std::string prefix = "Internal Error: Unable to retrieve and format error message from message table.\n"
                               "Resource ID = " + std::to_string(id) + "\nLanguage ID = 0\nReason = '";
    // Just the start is compared, because the reason after it is the system's own wording and can
    // differ between Windows installations and languages.
    EXPECT_EQ(e.description.substr(0, prefix.size()), prefix);
    // The prefix ends with the opening quote and the closing quote adds one more character. A size
    // above prefix + 1 therefore means that at least one character stands between the quotes.
    EXPECT_GT(e.description.size(), prefix.size() + 1);  // the system gives a reason
    EXPECT_EQ(e.description.back(), '\'');
    // Keeps the fallback text bounded whatever reason the system supplies.
    EXPECT_LT(e.description.size(), 500u);
    // The fallback names no interface even though the fixture has a current call. This sets it
    // apart from RaiseError with an unknown id, which does carry the interface of the call.
    EXPECT_EQ(e.iid, GUID_NULL);
    EXPECT_EQ(e.source, kTestProgId);
    EXPECT_EQ(e.helpContext, 0u);
  }
}

// RaiseError brings its own text, so no message lookup is needed and the internal-error text does
// not appear. The missing id shows only in the code: 46 gives E_UNEXPECTED and no help context,
// while the text and the interface of the current call are kept.
TEST_F(ErrorTable, RaiseErrorOutsideTheTableIsUnexpectedWithTheGivenText) {
  EXPECT_EQ(reporter.RaiseError(46, "plain text"), E_UNEXPECTED);
  const ErrorSnapshot e = PeekError();
  EXPECT_EQ(e.description, "plain text");
  EXPECT_EQ(e.iid, kIIviDCPwrOutput);
  EXPECT_EQ(e.helpContext, 0u);
}

// Here the caller chooses the HRESULT and no table id is involved. The record gets the text and
// the driver's source, but a null interface although a call is active.
TEST_F(ErrorTable, ReportHResultSetsTheTextWithoutInterface) {
  EXPECT_EQ(reporter.ReportHResult(E_INVALIDARG, "bad argument"), E_INVALIDARG);
  ErrorSnapshot e = PeekError();
  EXPECT_EQ(e.description, "bad argument");
  EXPECT_EQ(e.iid, GUID_NULL);
  EXPECT_EQ(e.source, kTestProgId);
  // Returning S_OK would tell the caller that nothing went wrong, so a zero code is turned into
  // DISP_E_EXCEPTION, the same value that id 1 gives.
  EXPECT_EQ(reporter.ReportHResult(S_OK, "zero"), DISP_E_EXCEPTION);
}

// The I/O messages fill %1 from the error record already on the thread, not from an argument.
// Whatever was stored there before the call thus becomes part of the new message, so the order of
// clearing and setting the record in this test matters.
TEST_F(ErrorTable, IoErrorTakesTheThreadsErrorDescription) {
  // With no record on the thread the insert is empty, which leaves the bare ": ." in the message.
  // This step needs the test to start without an error record.
  EXPECT_EQ(reporter.ReportIoError(), MakeHr(0x80044214u));
  EXPECT_EQ(PeekError().description, "OrvaneTolm: I/O error: .");

  // The report above stored its own message in the very place the next I/O report reads from.
  // Clearing it keeps the insert empty and stops the first message from being nested in the
  // second.
  ClearErrorInfo();
  // The argument is extra text and does not fill the %1 of the message; it follows on a line of
  // its own.
  EXPECT_EQ(reporter.ReportIoError("Direct I/O operations are not available in simulation mode."), MakeHr(0x80044214u));
  EXPECT_EQ(PeekError().description,
            "OrvaneTolm: I/O error: .\r\nDirect I/O operations are not available in simulation mode.");

  // Plants a record as an I/O layer would leave it. The next report takes its description as the
  // insert and then replaces it with a record of the driver's own, whose help file and context are
  // checked below.
  ASSERT_TRUE(SUCCEEDED(SetErrorRecord(std::string_view("VISA: timeout expired"), "VISA", GUID_NULL)));
  EXPECT_EQ(reporter.ReportIoTimeout("while reading"), MakeHr(0x80044215u));
  const ErrorSnapshot e = PeekError();
  // Three parts meet here: the fixed message of id 43, the planted description in place of %1, and
  // the argument after the line break.
  EXPECT_EQ(e.description, "OrvaneTolm: I/O timeout error: VISA: timeout expired.\r\nwhile reading");
  EXPECT_EQ(e.helpFile, "OrvaneTolm.chm");
  EXPECT_EQ(e.helpContext, 16u);
}

// Nests a second call inside the fixture's call. The reporter has to look at the stack at the time
// of each report; an interface remembered from construction would fail the first check.
TEST_F(ErrorTable, ErrorsCarryTheInterfaceOfTheInnermostCall) {
  constexpr IID kIIviDriverUtility = MakeGuid("{47ED5173-A398-11D4-BA58-000064657374}");
  // The descriptor carries both things a report takes from the current call: the interface id and
  // the method name. It is declared outside the inner block so that it outlives the scope that
  // uses it.
  const CMethodDescriptor reset(kIIviDriverUtility, "IIviDriverUtility", "Reset");
  {
    // The scope works on the same stack the fixture's reporter reads through its provider. It
    // makes the descriptor the current call until the end of the block.
    CCallContextScope inner(stack, reset);
    reporter.ReportNotConnected();
    EXPECT_EQ(PeekError().iid, kIIviDriverUtility);
    reporter.ReportCurrentMethodNotSupported();
    // The method name changes along with the interface: 'Reset' appears here where the fixture's
    // own call would give 'put_VoltageLevel'.
    EXPECT_EQ(PeekError().description, "OrvaneTolm: Does not support this class-compliant feature: method 'Reset'.");
  }
  // The inner scope has ended, so the same operation must again report the outer call's interface.
  reporter.ReportNotConnected();
  EXPECT_EQ(PeekError().iid, kIIviDCPwrOutput);
}

// Uses TEST and not the fixture, because the fixture's stack already has a call on it. With a
// provider but no current call there is no interface to report, and the reporter throws instead of
// storing a record without one.
TEST(ErrorReporterNoCall, ReportingWithAnEmptyStackThrowsAndSetsNothing) {
  // No fixture prepares the thread here, so a record left by an earlier test would make the final
  // check fail.
  ClearErrorInfo();
  CCallContextStack stack;
  CCallContextStackProvider provider(stack);
  COrvaneTolmErrorReporter reporter(kTestDriverClsid, &provider);
  // A plain try block is used, not EXPECT_THROW, so that the HRESULT inside the exception can be
  // checked too.
  try {
    reporter.ReportNotConnected();
    // Reached only when nothing was thrown. FAIL returns from the test function, so the last check
    // is then skipped.
    FAIL() << "expected CHrException";
  } catch (const CHrException& e) {
    EXPECT_EQ(e.hr, E_FAIL);
  }
  // The throw has to come before the record is stored, otherwise the caller would get an exception
  // and a half-finished report as well.
  EXPECT_FALSE(PeekError().present);
}

// Having no provider is a permitted setup, unlike a provider over an empty stack: the report goes
// through with a null interface. The source depends on finding a ProgID for the class id, and it
// stays empty when there is none.
TEST(ErrorReporterNoCall, WithoutProviderTheInterfaceIsNullAndNoProgIdMeansNoSource) {
  ClearErrorInfo();
  // This class id must stay unregistered on the machine that runs the test, since a ProgID found
  // for it would show up as the source.
  constexpr CLSID kUnregistered = MakeGuid("{0D6E1F7A-5B44-4C2E-8E0B-7A3F6C1D2E90}");
  COrvaneTolmErrorReporter reporter(kUnregistered, nullptr);
  EXPECT_EQ(reporter.ReportUnknownChannelName(), MakeHr(0x80047020u));
  const ErrorSnapshot e = PeekError();
  EXPECT_EQ(e.description, "OrvaneTolm: Unknown channel name.");
  EXPECT_EQ(e.iid, GUID_NULL);
  EXPECT_EQ(e.source, "");
  // Leaves no record on the thread for the tests that follow, as no fixture does it for this one.
  ClearErrorInfo();
}

// Each id operation: its id (through the HRESULT) and its description.
struct OperationCase {
  // Shown by SCOPED_TRACE when a check fails, so two cases of one operation need different names,
  // such as "ReportInvalidNumber hex".
  const char* name;
  // Receives the reporter as an argument, so a table can hold operations with quite different
  // parameter lists and one loop can run them all.
  std::function<HRESULT(COrvaneTolmErrorReporter&)> call;
  uint32_t hr;
  // The full message without extra text. The test of extra text builds on this by adding the line
  // break and its own text to it.
  const char* description;
};

using ErrorOperations = ReporterFixture;

// Covers the step between an operation's arguments and the inserts of its message. The orders
// differ: ReportInvalidNumber takes method, parameter, value, while the message wants value,
// method, parameter, so a mix-up shows in the text. The current-call operations get no method
// argument and must fill in 'put_VoltageLevel'.
TEST_F(ErrorOperations, EachOperationRaisesItsIdWithItsInserts) {
  // The other two characters show the lower side of that limit: 'w' stays as it is and U+00E9
  // becomes the single byte E9, so the three code units give three bytes, "w\xe9?".
  const char16_t wide[] = u"w\u00e9\u4e2d";  // a code unit above U+00FF becomes '?'
  // Among the cases are the conversions of values to text: a bool becomes 'True' or 'False', 255
  // with "0x%04X" becomes 0x00FF, 1.0 / 3 with "%.15g" gives fifteen digits, and a null wide
  // string becomes an empty value instead of being read.
  const std::vector<OperationCase> cases = {
      {"ReportModelNotSupported", [](auto& r) { return r.ReportModelNotSupported("Memory"); }, 0x80044216u,
       "OrvaneTolm: Instrument model does not support this feature: Memory."},
      {"ReportMethodNotSupported", [](auto& r) { return r.ReportMethodNotSupported("ResetInterchangeCheck"); },
       0x80047011u, "OrvaneTolm: Does not support this class-compliant feature: method 'ResetInterchangeCheck'."},
      {"ReportCurrentMethodNotSupported", [](auto& r) { return r.ReportCurrentMethodNotSupported(); }, 0x80047011u,
       "OrvaneTolm: Does not support this class-compliant feature: method 'put_VoltageLevel'."},
      {"ReportPropertyNotSupported", [](auto& r) { return r.ReportPropertyNotSupported("get_NativeCHandle"); },
       0x80047012u, "OrvaneTolm: Does not support this class-compliant feature: property 'get_NativeCHandle'."},
      {"ReportCurrentPropertyNotSupported", [](auto& r) { return r.ReportCurrentPropertyNotSupported(); },
       0x80047012u, "OrvaneTolm: Does not support this class-compliant feature: property 'put_VoltageLevel'."},
      {"ReportInvalidBool", [](auto& r) { return r.ReportInvalidBool("m", "p", true); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'True' for method 'm', parameter 'p'."},
      {"ReportInvalidNumber", [](auto& r) { return r.ReportInvalidNumber("ProcessInitOption", "strNameIn", 0, "%d"); },
       0x80047010u, "OrvaneTolm: Invalid value '0' for method 'ProcessInitOption', parameter 'strNameIn'."},
      {"ReportInvalidNumber hex", [](auto& r) { return r.ReportInvalidNumber("m", "p", 255, "0x%04X"); },
       0x80047010u, "OrvaneTolm: Invalid value '0x00FF' for method 'm', parameter 'p'."},
      {"ReportInvalidReal", [](auto& r) { return r.ReportInvalidReal("m", "p", 0.1, "%.15g"); }, 0x80047010u,
       "OrvaneTolm: Invalid value '0.1' for method 'm', parameter 'p'."},
      {"ReportInvalidReal long", [](auto& r) { return r.ReportInvalidReal("m", "p", 1.0 / 3, "%.15g"); },
       0x80047010u, "OrvaneTolm: Invalid value '0.333333333333333' for method 'm', parameter 'p'."},
      {"ReportInvalidString", [](auto& r) { return r.ReportInvalidString("m", "p", "abc"); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'abc' for method 'm', parameter 'p'."},
      {"ReportInvalidWideString", [&](auto& r) { return r.ReportInvalidWideString("m", "p", wide); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'w\xe9?' for method 'm', parameter 'p'."},
      {"ReportInvalidWideString null", [](auto& r) { return r.ReportInvalidWideString("m", "p", nullptr); },
       0x80047010u, "OrvaneTolm: Invalid value '' for method 'm', parameter 'p'."},
      {"ReportInvalidCString", [](auto& r) { return r.ReportInvalidCString("m", "p", "xyz"); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'xyz' for method 'm', parameter 'p'."},
      {"ReportCurrentInvalidBool", [](auto& r) { return r.ReportCurrentInvalidBool("val", false); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'False' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidNumber", [](auto& r) { return r.ReportCurrentInvalidNumber("nVal", -7, "%d"); },
       0x80047010u, "OrvaneTolm: Invalid value '-7' for method 'put_VoltageLevel', parameter 'nVal'."},
      {"ReportCurrentInvalidReal", [](auto& r) { return r.ReportCurrentInvalidReal("val", 1.5, "%.15g"); },
       0x80047010u, "OrvaneTolm: Invalid value '1.5' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidString", [](auto& r) { return r.ReportCurrentInvalidString("val", "s"); }, 0x80047010u,
       "OrvaneTolm: Invalid value 's' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidWideString", [](auto& r) { return r.ReportCurrentInvalidWideString("val", u"ws"); },
       0x80047010u, "OrvaneTolm: Invalid value 'ws' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidCString", [](auto& r) { return r.ReportCurrentInvalidCString("val", "cs"); },
       0x80047010u, "OrvaneTolm: Invalid value 'cs' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportUnknownOptionName", [](auto& r) { return r.ReportUnknownOptionName("Foo"); }, 0x8004704Bu,
       "OrvaneTolm: The 'Foo' name in the option string is unknown."},
      {"ReportUnknownOptionValue", [](auto& r) { return r.ReportUnknownOptionValue("yes"); }, 0x8004704Cu,
       "OrvaneTolm: The 'yes' value in the option string is unknown."},
      {"ReportInvalidSelectorLevels", [](auto& r) { return r.ReportInvalidSelectorLevels("OutputChannel"); },
       0x80047063u,
       "OrvaneTolm: The number of levels in the selector is not valid for the 'OutputChannel' repeated capability."},
      {"ReportInvalidSelectorRange", [](auto& r) { return r.ReportInvalidSelectorRange("3-1", "OutputChannel"); },
       0x80047064u, "OrvaneTolm: The range '3-1' is not valid for the repeated capability 'OutputChannel'."},
      {"ReportCurrentNullPointer", [](auto& r) { return r.ReportCurrentNullPointer("val"); }, 0x80047058u,
       "OrvaneTolm: Null pointer passed for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportNullPointer", [](auto& r) { return r.ReportNullPointer("GetTimeout", "plTimeout"); }, 0x80047058u,
       "OrvaneTolm: Null pointer passed for method 'GetTimeout', parameter 'plTimeout'."},
      {"ReportCurrentEnumNotSupported", [](auto& r) { return r.ReportCurrentEnumNotSupported("VARIANT_TRUE", "val"); },
       0x80047013u,
       "OrvaneTolm: Does not support this class-compliant feature: Enumeration value 'VARIANT_TRUE' passed as the "
       "value for parameter 'val' in method 'put_VoltageLevel'."},
      {"ReportEnumNotSupported",
       [](auto& r) { return r.ReportEnumNotSupported("VARIANT_TRUE", "val", "put_InterchangeCheck"); }, 0x80047013u,
       "OrvaneTolm: Does not support this class-compliant feature: Enumeration value 'VARIANT_TRUE' passed as the "
       "value for parameter 'val' in method 'put_InterchangeCheck'."},
      {"ReportTriggerSourceNotSoftware", [](auto& r) { return r.ReportTriggerSourceNotSoftware(); }, 0x80041001u,
       "OrvaneTolm: The trigger source is not set to software trigger."},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearErrorInfo();
    EXPECT_EQ(c.call(reporter), static_cast<HRESULT>(c.hr));
    EXPECT_EQ(PeekError().description, c.description);
  }
}

// Quoted values are cut after 256 bytes with "..."; any other insert and the
// extra text after 1024 bytes: no description grows with its input.
TEST_F(ErrorOperations, LongValuesAndTextsAreQuotedInPartOnly) {
  // One mebibyte, 1,048,576 bytes, far above both limits, so a path that copies its input whole
  // cannot pass by chance.
  const std::string huge(1 << 20, 'v');
  // The dots come on top of the limit: 256 bytes are kept and the result is 259 bytes long.
  const std::string value = std::string(256, 'v') + "...";
  // The larger limit works the same way, with 1024 bytes kept and 1027 in the result.
  const std::string text = std::string(1024, 'v') + "...";
  struct LongCase {
    const char* name;
    std::function<HRESULT(COrvaneTolmErrorReporter&)> call;
    uint32_t hr;
    // Owns its text, unlike the field in OperationCase. These descriptions are joined at run time,
    // and a const char* into the temporary string would dangle as soon as the table was built.
    std::string description;
  };
  // The first four cases pass the long text as a quoted value and expect the short limit. The
  // model case passes it as an unquoted insert and the last one as extra text, and both expect the
  // longer limit. The ordinary insert 'OutputChannel' comes through uncut beside a long one.
  const std::vector<LongCase> cases = {
      {"ReportInvalidString", [&](auto& r) { return r.ReportInvalidString("m", "p", huge); }, 0x80047010u,
       ("OrvaneTolm: Invalid value '" + value + "' for method 'm', parameter 'p'.")},
      {"ReportUnknownOptionName", [&](auto& r) { return r.ReportUnknownOptionName(huge); }, 0x8004704Bu,
       ("OrvaneTolm: The '" + value + "' name in the option string is unknown.")},
      {"ReportUnknownOptionValue", [&](auto& r) { return r.ReportUnknownOptionValue(huge); }, 0x8004704Cu,
       ("OrvaneTolm: The '" + value + "' value in the option string is unknown.")},
      {"ReportInvalidSelectorRange", [&](auto& r) { return r.ReportInvalidSelectorRange(huge, "OutputChannel"); },
       0x80047064u,
       "OrvaneTolm: The range '" + value + "' is not valid for the repeated capability 'OutputChannel'."},
      {"ReportModelNotSupported", [&](auto& r) { return r.ReportModelNotSupported(huge); }, 0x80044216u,
       ("OrvaneTolm: Instrument model does not support this feature: " + text + ".")},
      {"ReportUnrecoverableFailure", [&](auto& r) { return r.ReportUnrecoverableFailure(huge); }, 0x80047000u,
       ("OrvaneTolm: Unrecoverable failure.\r\n" + text)},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearErrorInfo();
    EXPECT_EQ(c.call(reporter), static_cast<HRESULT>(c.hr));
    EXPECT_EQ(PeekError().description, c.description);
  }
}

// These operations differ only in their id, so one table of member pointers and ids is enough, and
// the expected code and text come from the message table.
TEST_F(ErrorOperations, OperationsWithoutInsertsRaiseTheirIds) {
  struct PlainCase {
    // The one parameter is the extra text. Because the pointer names a virtual function of the
    // interface, a call through it still reaches the reporter's own implementation.
    HRESULT (IErrorReporter::*op)(std::string_view);
    ErrorId id;
  };
  const PlainCase cases[] = {
      {&IErrorReporter::ReportAlreadyInitialized, 30},  {&IErrorReporter::ReportBadlyFormedSelector, 35},
      {&IErrorReporter::ReportSimulationStateLocked, 31}, {&IErrorReporter::ReportCannotOpenFile, 4},
      {&IErrorReporter::ReportUnrecoverableFailure, 2}, {&IErrorReporter::ReportChannelNameRequired, 15},
      {&IErrorReporter::ReportFileNotFound, 24},        {&IErrorReporter::ReportIdQueryFailed, 27},
      {&IErrorReporter::ReportInstrumentError, 3},      {&IErrorReporter::ReportInvalidFileFormat, 25},
      {&IErrorReporter::ReportInvalidPathName, 7},      {&IErrorReporter::ReportMissingOptionName, 16},
      {&IErrorReporter::ReportMissingOptionValue, 17},  {&IErrorReporter::ReportNotConnected, 12},
      {&IErrorReporter::ReportOperationInProgress, 21}, {&IErrorReporter::ReportOutOfMemory, 20},
      {&IErrorReporter::ReportFileReadError, 5},        {&IErrorReporter::ReportResetFailed, 28},
      {&IErrorReporter::ReportUnknownResource, 29},     {&IErrorReporter::ReportStatusNotAvailable, 26},
      {&IErrorReporter::ReportTooManyFilesOpen, 14},    {&IErrorReporter::ReportUnexpectedResponse, 23},
      {&IErrorReporter::ReportUnknownChannelName, 13},  {&IErrorReporter::ReportUnknownNameInSelector, 34},
      {&IErrorReporter::ReportUnknownPhysicalSelector, 36}, {&IErrorReporter::ReportFileWriteError, 6},
      {&IErrorReporter::ReportErrorQueryNotSupported, 40}, {&IErrorReporter::ReportIdQueryNotSupported, 37},
      {&IErrorReporter::ReportResetNotSupported, 38},   {&IErrorReporter::ReportFirmwareRevisionNotSupported, 41},
      {&IErrorReporter::ReportSelfTestNotSupported, 39},
  };
  IErrorReporter& r = reporter;
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.id);
    // Works because the rows are in id order starting at 1: id 30 reads index 29, whose code is
    // 0x80047061. The texts of the ids listed here have no marks, so they can be compared as they
    // stand.
    const MessageRow& row = kExpectedMessages[c.id - 1];
    ClearErrorInfo();
    // The empty braces pass an empty string_view, which must add nothing, not even a line break.
    EXPECT_EQ((r.*c.op)({}), static_cast<HRESULT>(row.hr));
    EXPECT_EQ(PeekError().description, row.text);
    // The second call uses the same message, so a record left by the first must not be mistaken
    // for its result.
    ClearErrorInfo();
    (r.*c.op)("extra line");
    EXPECT_EQ(PeekError().description, std::string(row.text) + "\r\nextra line");
  }
}

// A format is used only if it fits the one argument that is passed. Otherwise the number is
// printed in a plain form, and the report goes out with its usual message.
TEST_F(ErrorOperations, AFormatThatWouldReadAMissingArgumentFallsBack) {
  // "%s" would make printf treat the integer 42 as the address of a string.
  reporter.ReportInvalidNumber("m", "p", 42, "%s");
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Invalid value '42' for method 'm', parameter 'p'.");
  // The first conversion would be fine, but the second has no argument behind it. The whole format
  // is dropped, so the value reads '42' once.
  reporter.ReportInvalidNumber("m", "p", 42, "%d %d");
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Invalid value '42' for method 'm', parameter 'p'.");
  // "%n" prints nothing and writes through a pointer argument, so with a double it cannot be used
  // at all.
  reporter.ReportInvalidReal("m", "p", 2.5, "%n");
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Invalid value '2.5' for method 'm', parameter 'p'.");
  // The counterpart to the rejected formats: one conversion that matches a double, with ordinary
  // text after it. For printf "%lf" means the same as "%f", with six decimals, hence '2.500000 V'.
  reporter.ReportInvalidReal("m", "p", 2.5, "%lf V");
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Invalid value '2.500000 V' for method 'm', parameter 'p'.");
}

// Every operation that takes inserts puts the extra text on a line of its own
// after its message; the message itself is unchanged by it.
TEST_F(ErrorOperations, OperationsWithInsertsAppendTheExtraText) {
  // "% o" is a valid printf conversion, a space flag followed by 'o'. If the extra text were ever
  // used as a format, it would change or read a missing argument; the expected text has it
  // unchanged.
  const std::string extra = "see 100% of the manual";
  // The descriptions leave out the extra text, which the loop below adds to all of them in the
  // same way. The lambdas hold it by reference, so it has to be declared before the table and
  // outlive it.
  const std::vector<OperationCase> cases = {
      {"ReportIoError", [&](auto& r) { return r.ReportIoError(extra); }, 0x80044214u, "OrvaneTolm: I/O error: ."},
      {"ReportIoTimeout", [&](auto& r) { return r.ReportIoTimeout(extra); }, 0x80044215u,
       "OrvaneTolm: I/O timeout error: ."},
      {"ReportModelNotSupported", [&](auto& r) { return r.ReportModelNotSupported("Memory", extra); }, 0x80044216u,
       "OrvaneTolm: Instrument model does not support this feature: Memory."},
      {"ReportMethodNotSupported", [&](auto& r) { return r.ReportMethodNotSupported("Abort", extra); }, 0x80047011u,
       "OrvaneTolm: Does not support this class-compliant feature: method 'Abort'."},
      {"ReportCurrentMethodNotSupported", [&](auto& r) { return r.ReportCurrentMethodNotSupported(extra); },
       0x80047011u, "OrvaneTolm: Does not support this class-compliant feature: method 'put_VoltageLevel'."},
      {"ReportPropertyNotSupported", [&](auto& r) { return r.ReportPropertyNotSupported("get_Count", extra); },
       0x80047012u, "OrvaneTolm: Does not support this class-compliant feature: property 'get_Count'."},
      {"ReportCurrentPropertyNotSupported", [&](auto& r) { return r.ReportCurrentPropertyNotSupported(extra); },
       0x80047012u, "OrvaneTolm: Does not support this class-compliant feature: property 'put_VoltageLevel'."},
      {"ReportInvalidBool", [&](auto& r) { return r.ReportInvalidBool("m", "p", false, extra); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'False' for method 'm', parameter 'p'."},
      {"ReportInvalidNumber", [&](auto& r) { return r.ReportInvalidNumber("m", "p", -12, "%d", extra); }, 0x80047010u,
       "OrvaneTolm: Invalid value '-12' for method 'm', parameter 'p'."},
      {"ReportInvalidReal", [&](auto& r) { return r.ReportInvalidReal("m", "p", 2.25, "%.15g", extra); },
       0x80047010u, "OrvaneTolm: Invalid value '2.25' for method 'm', parameter 'p'."},
      {"ReportInvalidString", [&](auto& r) { return r.ReportInvalidString("m", "p", "abc", extra); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'abc' for method 'm', parameter 'p'."},
      {"ReportInvalidWideString", [&](auto& r) { return r.ReportInvalidWideString("m", "p", u"wide", extra); },
       0x80047010u, "OrvaneTolm: Invalid value 'wide' for method 'm', parameter 'p'."},
      {"ReportInvalidCString", [&](auto& r) { return r.ReportInvalidCString("m", "p", "xyz", extra); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'xyz' for method 'm', parameter 'p'."},
      {"ReportCurrentInvalidBool", [&](auto& r) { return r.ReportCurrentInvalidBool("val", true, extra); },
       0x80047010u, "OrvaneTolm: Invalid value 'True' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidNumber", [&](auto& r) { return r.ReportCurrentInvalidNumber("n", 3, "%d", extra); },
       0x80047010u, "OrvaneTolm: Invalid value '3' for method 'put_VoltageLevel', parameter 'n'."},
      {"ReportCurrentInvalidReal", [&](auto& r) { return r.ReportCurrentInvalidReal("val", 0.5, "%.15g", extra); },
       0x80047010u, "OrvaneTolm: Invalid value '0.5' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidString", [&](auto& r) { return r.ReportCurrentInvalidString("val", "s", extra); },
       0x80047010u, "OrvaneTolm: Invalid value 's' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidWideString",
       [&](auto& r) { return r.ReportCurrentInvalidWideString("val", u"ws", extra); }, 0x80047010u,
       "OrvaneTolm: Invalid value 'ws' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportCurrentInvalidCString", [&](auto& r) { return r.ReportCurrentInvalidCString("val", "cs", extra); },
       0x80047010u, "OrvaneTolm: Invalid value 'cs' for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportUnknownOptionName", [&](auto& r) { return r.ReportUnknownOptionName("Foo", extra); }, 0x8004704Bu,
       "OrvaneTolm: The 'Foo' name in the option string is unknown."},
      {"ReportUnknownOptionValue", [&](auto& r) { return r.ReportUnknownOptionValue("yes", extra); }, 0x8004704Cu,
       "OrvaneTolm: The 'yes' value in the option string is unknown."},
      {"ReportInvalidSelectorLevels", [&](auto& r) { return r.ReportInvalidSelectorLevels("OutputChannel", extra); },
       0x80047063u,
       "OrvaneTolm: The number of levels in the selector is not valid for the 'OutputChannel' repeated capability."},
      {"ReportInvalidSelectorRange",
       [&](auto& r) { return r.ReportInvalidSelectorRange("3-1", "OutputChannel", extra); }, 0x80047064u,
       "OrvaneTolm: The range '3-1' is not valid for the repeated capability 'OutputChannel'."},
      {"ReportCurrentNullPointer", [&](auto& r) { return r.ReportCurrentNullPointer("val", extra); }, 0x80047058u,
       "OrvaneTolm: Null pointer passed for method 'put_VoltageLevel', parameter 'val'."},
      {"ReportNullPointer", [&](auto& r) { return r.ReportNullPointer("GetTimeout", "plTimeout", extra); },
       0x80047058u, "OrvaneTolm: Null pointer passed for method 'GetTimeout', parameter 'plTimeout'."},
      {"ReportCurrentEnumNotSupported",
       [&](auto& r) { return r.ReportCurrentEnumNotSupported("3", "val", extra); }, 0x80047013u,
       "OrvaneTolm: Does not support this class-compliant feature: Enumeration value '3' passed as the value for "
       "parameter 'val' in method 'put_VoltageLevel'."},
      {"ReportEnumNotSupported", [&](auto& r) { return r.ReportEnumNotSupported("3", "val", "put_Mode", extra); },
       0x80047013u,
       "OrvaneTolm: Does not support this class-compliant feature: Enumeration value '3' passed as the value for "
       "parameter 'val' in method 'put_Mode'."},
      {"ReportTriggerSourceNotSoftware", [&](auto& r) { return r.ReportTriggerSourceNotSoftware(extra); },
       0x80041001u, "OrvaneTolm: The trigger source is not set to software trigger."},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearErrorInfo();
    EXPECT_EQ(c.call(reporter), static_cast<HRESULT>(c.hr));
    // Comparing the whole string checks the message, the single "\r\n" and the extra text
    // together, and that nothing follows them.
    EXPECT_EQ(PeekError().description, std::string(c.description) + "\r\n" + extra);
  }
}

// A current-call operation calls its twin (also when a derived reporter
// replaces the twin), with the current method name in the twin's method slot.
class TwinRecorder : public COrvaneTolmErrorReporter {
 public:
  using COrvaneTolmErrorReporter::COrvaneTolmErrorReporter;
  // Holds the latest recorded call only. Record overwrites it, so a test has to read it before
  // making the next call.
  std::string call;

  // Like the other overrides below, this notes its arguments and does not call the base class, so
  // no message is formatted and no error record is written.
  HRESULT ReportMethodNotSupported(std::string_view method, std::string_view extra) override {
    return Record("MethodNotSupported", {method}, extra);
  }
  HRESULT ReportPropertyNotSupported(std::string_view property, std::string_view extra) override {
    return Record("PropertyNotSupported", {property}, extra);
  }
  HRESULT ReportInvalidBool(std::string_view method, std::string_view parameter, bool value,
                            std::string_view extra) override {
    // The lower-case words come from this recorder and not from the message text, which would say
    // 'True' or 'False'.
    return Record("InvalidBool", {method, parameter, value ? "true" : "false"}, extra);
  }
  HRESULT ReportInvalidNumber(std::string_view method, std::string_view parameter, int32_t value,
                              std::string_view format, std::string_view extra) override {
    // Record takes views, so the converted number needs a string that stays alive until Record has
    // copied it.
    const std::string text = std::to_string(value);
    // The format is recorded as received and not applied. A value of -4 with "%04d" gives
    // "-4|%04d", which shows that the current-call form passes both on untouched.
    return Record("InvalidNumber", {method, parameter, text, format}, extra);
  }
  HRESULT ReportInvalidReal(std::string_view method, std::string_view parameter, double value,
                            std::string_view format, std::string_view extra) override {
    // 0.5 has an exact binary form, so comparing with == is reliable here. Any other value is
    // recorded as "?" and fails the comparison, which avoids depending on how a double is printed.
    const std::string text = value == 0.5 ? "0.5" : "?";
    return Record("InvalidReal", {method, parameter, text, format}, extra);
  }
  HRESULT ReportInvalidString(std::string_view method, std::string_view parameter, std::string_view value,
                              std::string_view extra) override {
    return Record("InvalidString", {method, parameter, value}, extra);
  }
  HRESULT ReportInvalidWideString(std::string_view method, std::string_view parameter, const char16_t* value,
                                  std::string_view extra) override {
    // A string_view must not be built from a null pointer, so null gets a text of its own. That
    // also keeps it distinct from an empty string in the recorded call.
    const std::string text = value != nullptr ? WideToNarrow(std::u16string_view(value)) : "(null)";
    return Record("InvalidWideString", {method, parameter, text}, extra);
  }
  HRESULT ReportInvalidCString(std::string_view method, std::string_view parameter, std::string_view value,
                               std::string_view extra) override {
    return Record("InvalidCString", {method, parameter, value}, extra);
  }
  HRESULT ReportNullPointer(std::string_view method, std::string_view parameter, std::string_view extra) override {
    return Record("NullPointer", {method, parameter}, extra);
  }
  HRESULT ReportEnumNotSupported(std::string_view value, std::string_view parameter, std::string_view method,
                                 std::string_view extra) override {
    // The method comes last here, not first as in the other overrides. The current-call form has
    // to put the method name into this third place, and the recorded order shows whether it does.
    return Record("EnumNotSupported", {value, parameter, method}, extra);
  }

 private:
  // Joins the name, the arguments and the extra text with '|' into one string, so a single
  // comparison covers the target, the values and their order. For a null pointer report this gives
  // "NullPointer|put_VoltageLevel|pVal|x".
  HRESULT Record(const char* twin, std::initializer_list<std::string_view> args, std::string_view extra) {
    call = twin;
    for (std::string_view a : args) call += "|" + std::string(a);
    // The extra text is added even when it is empty, in which case the string ends with '|'.
    call += "|" + std::string(extra);
    // S_FALSE is not among the codes in the message table, so seeing it at the caller shows that
    // the override's return value was passed through and not replaced.
    return S_FALSE;
  }
};

// Checks that the current-call forms reach the replaceable operations by virtual dispatch. If the
// base class formatted the message itself, a derived reporter that overrides, say,
// ReportInvalidBool would be bypassed whenever the short form was used.
TEST_F(ErrorOperations, CurrentCallOperationsCallTheirTwinWithTheCurrentMethod) {
  // Shares the fixture's provider, so its current method is 'put_VoltageLevel' as for the
  // fixture's own reporter.
  TwinRecorder recorder(kTestDriverClsid, &provider);
  IErrorReporter& r = recorder;
  struct TwinCase {
    std::function<HRESULT(IErrorReporter&)> call;
    // The expected string in the format that Record produces. It also serves as the trace text
    // when a case fails.
    const char* twinCall;
  };
  // Every case passes "x" as extra text, so its loss or a swap with another argument shows at the
  // end of the string.
  const TwinCase cases[] = {
      {[](auto& r) { return r.ReportCurrentMethodNotSupported("x"); }, "MethodNotSupported|put_VoltageLevel|x"},
      {[](auto& r) { return r.ReportCurrentPropertyNotSupported("x"); }, "PropertyNotSupported|put_VoltageLevel|x"},
      {[](auto& r) { return r.ReportCurrentInvalidBool("val", true, "x"); }, "InvalidBool|put_VoltageLevel|val|true|x"},
      {[](auto& r) { return r.ReportCurrentInvalidNumber("n", -4, "%04d", "x"); },
       "InvalidNumber|put_VoltageLevel|n|-4|%04d|x"},
      {[](auto& r) { return r.ReportCurrentInvalidReal("val", 0.5, "%.3f", "x"); },
       "InvalidReal|put_VoltageLevel|val|0.5|%.3f|x"},
      {[](auto& r) { return r.ReportCurrentInvalidString("val", "s", "x"); }, "InvalidString|put_VoltageLevel|val|s|x"},
      {[](auto& r) { return r.ReportCurrentInvalidWideString("val", u"w", "x"); },
       "InvalidWideString|put_VoltageLevel|val|w|x"},
      {[](auto& r) { return r.ReportCurrentInvalidCString("val", "c", "x"); },
       "InvalidCString|put_VoltageLevel|val|c|x"},
      {[](auto& r) { return r.ReportCurrentNullPointer("pVal", "x"); }, "NullPointer|put_VoltageLevel|pVal|x"},
      {[](auto& r) { return r.ReportCurrentEnumNotSupported("7", "val", "x"); },
       "EnumNotSupported|7|val|put_VoltageLevel|x"},
  };
  for (const TwinCase& c : cases) {
    SCOPED_TRACE(c.twinCall);
    // An operation that did not reach an override would leave the string empty, and so fail,
    // instead of leaving the previous case's call in place.
    recorder.call.clear();
    EXPECT_EQ(c.call(r), S_FALSE);
    EXPECT_EQ(recorder.call, c.twinCall);
  }
}
