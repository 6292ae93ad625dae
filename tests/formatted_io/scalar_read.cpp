// Formatted reading of single numbers and characters, literal text and the
// interpreter's run over a response.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FakeBuffer.h"
#include "formatted_io/FormattedIo.h"

namespace {

// Each test runs under every read mode of the fake (see CReadModeTest).
class ScalarRead : public CReadModeTest {};
// The last argument names the instances after their read mode, so a failing test's name tells
// which mode broke.
INSTANTIATE_TEST_SUITE_P(Modes, ScalarRead, kReadModes, ReadModeName);

// The outcome of one read. The three parts are checked together because a wrong reader often
// returns the right value but consumes one character too many or too few.
template <class T>
struct Got {
  HRESULT hr;
  T value;
  std::string rest;  // what the response still holds
};

// Reads `reply` (one response with END) with `format` into a T that starts at `start`.
template <class T>
Got<T> ReadOne(const char* reply, const char* format, T start = T{}) {
  CFakeBuffer source(reply);
  // The target starts at a value the caller picks, so a read that fails but still writes shows up.
  T value = start;
  HRESULT hr = CFormattedIo::Scanf(&source, nullptr, format, &value);
  // The rest is taken after the read and shows exactly what Scanf consumed or gave back.
  return {hr, value, source.Rest()};
}

// One row: response, format and expected outcome. For a failing hr the value column is ignored,
// which is why such rows simply hold 0.
template <class T>
struct ReadCase {
  const char* reply;
  const char* format;
  HRESULT hr;
  T value;
  const char* rest;
};

// The sentinel must differ from the expected values of the successful rows; otherwise a read that
// reports success without storing would pass.
template <class T>
void RunCases(std::initializer_list<ReadCase<T>> cases, T sentinel) {
  for (const ReadCase<T>& c : cases) {
    Got<T> got = ReadOne<T>(c.reply, c.format, sentinel);
    EXPECT_EQ(got.hr, c.hr) << '"' << c.reply << "\" " << c.format;
    // A negative hr is a failure and the target must still hold the sentinel. S_OK and MORE both
    // count as success and must have stored the value.
    EXPECT_EQ(got.value, c.hr < 0 ? sentinel : c.value) << '"' << c.reply << "\" " << c.format;
    EXPECT_EQ(got.rest, c.rest) << '"' << c.reply << "\" " << c.format;
  }
}

// S_OK or MORE depends on whether the character that ended the number was the last of the
// response: ".5;" gives S_OK although ";" is given back, ".5;1" gives MORE. An exponent mark
// without digits is consumed and ignored, so "1e+x" reads 1.0 and leaves "x".
TEST_P(ScalarRead, Doubles) {
  // "#Q17" is octal, 1*8+7 = 15. "%3lf" stops after three characters and leaves "45". "1e999"
  // overflows and fails, while the subnormal 1e-320 is accepted. A failing read may still consume:
  // "-+5" loses its first sign and leaves "+5".
  RunCases<double>(
      {
          {"1.5", "%lf", S_OK, 1.5, ""},
          {"  -2.5E-3,7", "%lf", MORE, -0.0025, ",7"},
          {"1.2.3", "%lf", MORE, 1.2, ".3"},
          {"+", "%lf", E_UNEXPECTED, 0, ""},
          {".", "%lf", E_UNEXPECTED, 0, ""},
          {"e5", "%lf", E_UNEXPECTED, 0, "e5"},
          {"-+5", "%lf", E_UNEXPECTED, 0, "+5"},
          {"1e999", "%lf", E_UNEXPECTED, 0, ""},
          {"1e-320", "%lf", S_OK, 1e-320, ""},
          {"1e", "%lf", S_OK, 1.0, ""},
          {"1e+x", "%lf", S_OK, 1.0, "x"},
          {".5;", "%lf", S_OK, 0.5, ";"},
          {".5;1", "%lf", MORE, 0.5, ";1"},
          {"12345", "%3lf", MORE, 123.0, "45"},
          {"#Q17", "%@Qlf", S_OK, 15.0, ""},
          // Reals read in a radix take the whole 32-bit range.
          {"#H7FFFFFFF", "%@Hlf", S_OK, 2147483647.0, ""},
          {"#H80000000", "%@Hlf", E_UNEXPECTED, 0, ""},
          {"1.5E+01", "%@3lf", S_OK, 15.0, ""},
          {"", "%lf", E_UNEXPECTED, 0, ""},
          {"   ", "%lf", E_UNEXPECTED, 0, " "},
      },
      -99.0);
}

// 3.5e38 lies above the largest float (about 3.4028235e38) and is refused, not turned into
// infinity. At the small end the rows pin two outcomes: 1e-39 fails, whereas 1e-320 is S_OK with
// 0.
TEST_P(ScalarRead, Floats) {
  RunCases<float>(
      {
          {"3.5e38", "%f", E_UNEXPECTED, 0, ""},
          {"1e-39", "%f", E_UNEXPECTED, 0, ""},
          {"1e-320", "%f", S_OK, 0.0f, ""},
          {"0", "%f", S_OK, 0.0f, ""},
          {"0.1", "%e", S_OK, 0.1f, ""},
          {"-3.4028234e38", "%g", S_OK, -3.4028234e38f, ""},
      },
      -99.0f);
}

// A leading zero does not select octal: "017" with "%i" is 17, while "%o" reads "17" as 1*8+7 =
// 15. The sign counts towards the width, so "%1d" on "+5" is used up before a digit. A blank after
// the sign fails and is consumed, leaving "5".
TEST_P(ScalarRead, Integers) {
  // For the decimal tokens the integer part decides the range: "3e9" gives 3, but "3000000000.5"
  // fails because 3000000000 exceeds 2147483647. A token without digits before the point, such as
  // ".5", has no integer part and fails too. The smallest value is written as -2147483647 - 1 so
  // that no literal exceeds int32_t.
  RunCases<int32_t>(
      {
          {"ff", "%x", S_OK, 255, ""},
          {"0x1F", "%x", S_OK, 31, ""},
          {"0x;", "%x", E_UNEXPECTED, 0, ""},
          {"0;", "%x", S_OK, 0, ";"},
          {"0;1", "%x", MORE, 0, ";1"},
          {"017", "%i", S_OK, 17, ""},
          {"17", "%o", S_OK, 15, ""},
          {"8", "%o", E_UNEXPECTED, 0, "8"},
          {"- 5", "%d", E_UNEXPECTED, 0, "5"},
          {"+5", "%1d", E_UNEXPECTED, 0, "5"},
          {"12345", "%3d", MORE, 123, "45"},
          {"  -42,", "%ld", S_OK, -42, ","},
          {"  -42,1", "%ld", MORE, -42, ",1"},
          {"2147483647", "%d", S_OK, 2147483647, ""},
          {"2147483648", "%d", E_UNEXPECTED, 0, ""},
          {"-2147483648", "%u", S_OK, -2147483647 - 1, ""},
          {"abc", "%d", E_UNEXPECTED, 0, "abc"},
          {"#HFF", "%@Hd", S_OK, 255, ""},
          {"#H7FFFFFFF", "%@Hd", S_OK, 2147483647, ""},
          {"#h1F", "%@Hd", E_UNEXPECTED, 0, "1F"},
          {"#H", "%@Hd", E_UNEXPECTED, 0, ""},
          {"H1F", "%@Hd", E_UNEXPECTED, 0, "1F"},
          // An integer target of a decimal token takes its integer part as
          // written: the whole token is read, the conversion stops at the point
          // or the exponent mark.
          {"1.5E+01", "%@3d", S_OK, 1, ""},
          {"12.75", "%@1d", S_OK, 12, ""},
          {"-2.5", "%@2d", S_OK, -2, ""},
          {"12.75;", "%@1d", S_OK, 12, ";"},
          {"3e9", "%@1d", S_OK, 3, ""},
          {"3000000000.5", "%@1d", E_UNEXPECTED, 0, ""},
          {".5", "%@2d", E_UNEXPECTED, 0, ""},
          {"-.5", "%@2d", E_UNEXPECTED, 0, ""},
      },
      -99);
}

TEST_P(ScalarRead, SizedIntegers) {
  // The byte target is unsigned: 255 fits, 300 and -1 are refused instead of being wrapped.
  // "#B101" is 4+1 = 5, and the blank before the prefix is skipped.
  RunCases<uint8_t>({{"300", "%bd", E_UNEXPECTED, 0, ""},
                     {"-1", "%bd", E_UNEXPECTED, 0, ""},
                     {"255", "%bd", S_OK, 255, ""},
                     {" #B101", "%@Bbd", S_OK, 5, ""}},
                    uint8_t{99});
  RunCases<int16_t>({{"32768", "%hd", E_UNEXPECTED, 0, ""},
                     {"-32768", "%hd", S_OK, -32768, ""},
                     {" #B101", "%@Bhd", S_OK, 5, ""}},
                    int16_t{99});
  // The largest and smallest 64-bit values are read when the text holds them.
  RunCases<int64_t>({{"9223372036854775807", "%Id", S_OK, std::numeric_limits<int64_t>::max(), ""},
                     {"9223372036854775806", "%Id", S_OK, std::numeric_limits<int64_t>::max() - 1, ""},
                     {"-9223372036854775808", "%Id", S_OK, std::numeric_limits<int64_t>::min(), ""},
                     {"9223372036854775808", "%Id", E_UNEXPECTED, 0, ""},
                     {"#HFFFFFFFFFF", "%@HId", S_OK, 0xFFFFFFFFFFll, ""}},
                    int64_t{99});
}

// With "%x" a "0" could open a "0x" prefix, but here the response ends with it. The reader must
// notice that and neither ask for another character nor give one back, hence one read call and no
// unread call.
TEST_P(ScalarRead, SingleDigitEndsWithoutFurtherRead) {
  CFakeBuffer source("0");
  int32_t value = -1;
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%x", &value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(source.readCalls, 1);
  EXPECT_EQ(source.unreadCalls, 0);
}

// 150 digits against a width of 100: the first hundred make the value, fifty stay. The expected
// value is parsed from the same hundred digits, so the comparison can be exact.
TEST_P(ScalarRead, WidthBoundsTheSessionsNumberRead) {
  std::string digits(150, '7');
  CFakeBuffer source(digits);
  double value = 0;
  EXPECT_EQ(CFormattedIo::ReadNumber<double>(&source, CDirective("%e"), 100, &value), MORE);
  EXPECT_EQ(value, std::stod(std::string(100, '7')));
  EXPECT_EQ(source.Rest(), std::string(50, '7'));
  CFakeBuffer again("5");
  // ReadNumber reports a null target as E_POINTER after consuming the number; Scanf reports
  // E_INVALIDARG for the same mistake (see Refusals).
  EXPECT_EQ(CFormattedIo::ReadNumber<double>(&again, CDirective("%e"), -1, nullptr), E_POINTER);
  EXPECT_EQ(again.Rest(), "");
}

TEST_P(ScalarRead, TwoValueReplies) {
  double first = -1, second = -1;
  CFakeBuffer both("1.5;2.5");
  EXPECT_EQ(CFormattedIo::Scanf(&both, nullptr, "%lf;%lf", &first, &second), S_OK);
  EXPECT_EQ(first, 1.5);
  EXPECT_EQ(second, 2.5);

  // A short reply stops with S_OK; the second target and its argument stay.
  first = second = -1;
  CFakeBuffer one("1.5");
  // The overload with a cursor is used here because the cursor shows afterwards how many arguments
  // were taken.
  auto args = MakeArgs(&first, &second);
  CArgCursor cursor = args.Cursor();
  int run = -1;
  EXPECT_EQ(CFormattedIo::Scanf(&one, nullptr, "%lf;%lf", cursor, &run), S_OK);
  EXPECT_EQ(first, 1.5);
  EXPECT_EQ(second, -1);
  // One directive was carried out before the response ended, and the pointer to second is still
  // waiting in the cursor.
  EXPECT_EQ(run, 1);
  EXPECT_EQ(cursor.remaining(), 1u);

  // A response that goes on after the directives.
  int32_t a = 0;
  CFakeBuffer more("1 2");
  EXPECT_EQ(CFormattedIo::Scanf(&more, nullptr, "%d", &a), MORE);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(more.Rest(), " 2");

  // Suppression takes no argument.
  int32_t b = 0;
  // The "1" is parsed and dropped, so &b belongs to the second directive. If suppression took an
  // argument, b would receive the wrong field or the call would run out of arguments.
  CFakeBuffer skipped("1,2");
  EXPECT_EQ(CFormattedIo::Scanf(&skipped, nullptr, "%*d,%d", &b), S_OK);
  EXPECT_EQ(b, 2);
  double c = 0;
  CFakeBuffer skippedReal("3.5,4.5");
  EXPECT_EQ(CFormattedIo::Scanf(&skippedReal, nullptr, "%*lf,%lf", &c), S_OK);
  EXPECT_EQ(c, 4.5);
}

// One argument list serves a command and its answer: Printf takes the 3 and leaves the cursor at
// &reading, where Scanf goes on. The two calls must therefore run in the order of the arguments.
TEST_P(ScalarRead, QueryCursorServesWriteThenRead) {
  CFakeBuffer buffer("12.5");
  double reading = 0;
  auto args = MakeArgs(3, &reading);
  CArgCursor cursor = args.Cursor();
  EXPECT_EQ(CFormattedIo::Printf(&buffer, nullptr, "MEAS%d?\n", cursor), S_OK);
  EXPECT_EQ(CFormattedIo::Scanf(&buffer, nullptr, "%lf", cursor), S_OK);
  EXPECT_EQ(buffer.written, "MEAS3?\n");
  EXPECT_EQ(reading, 12.5);
  EXPECT_EQ(cursor.remaining(), 0u);
}

// A blank in the literal matches a run of blanks or none at all, so " ;" accepts both "   ;x" and
// ";x". A tab in the literal matches a blank of the reply, but the newline behind it is left. A
// mismatching character is consumed: "a" against "b" leaves nothing.
TEST_P(ScalarRead, Literals) {
  struct LiteralCase {
    const char* reply;
    const char* literal;
    HRESULT hr;
    const char* rest;
  };
  const LiteralCase cases[] = {
      {"%x", "%%", MORE, "x"},
      {"a", "b", E_UNEXPECTED, ""},
      {"   ;x", " ;", MORE, "x"},
      {";x", " ;", MORE, "x"},
      {",  5", ", ", MORE, " 5"},
      {",5", ", ", S_OK, "5"},
      {"ab", "ab", S_OK, ""},
      {"a ", "a  ", S_OK, ""},
      {"a \n", "a\t", MORE, "\n"},
      {" \t", " ;", E_UNEXPECTED, ""},
  };
  for (const LiteralCase& c : cases) {
    CFakeBuffer source(c.reply);
    EXPECT_EQ(CFormattedIo::ReadLiteral(&source, c.literal), c.hr) << c.reply << " / " << c.literal;
    EXPECT_EQ(source.Rest(), c.rest) << c.reply << " / " << c.literal;
  }
}

TEST_P(ScalarRead, Characters) {
  // The filler makes a terminator written by "%3c" visible: the text would end after "abc" instead
  // of running on into the z's.
  char buffer[8] = "zzzzzzz";
  CFakeBuffer three("abcdef");
  EXPECT_EQ(CFormattedIo::Scanf(&three, nullptr, "%3c", buffer), MORE);
  EXPECT_EQ(std::string(buffer), "abczzzz");  // no terminating zero

  // With "#" the count works both ways: it goes in as the capacity, 4, and comes back as the
  // number of characters stored, 2.
  int32_t count = 4;
  char four[8] = {};
  CFakeBuffer shortReply("xy");
  EXPECT_EQ(CFormattedIo::Scanf(&shortReply, nullptr, "%#c", &count, four), S_OK);
  EXPECT_EQ(std::string(four), "xy");
  EXPECT_EQ(count, 2);

  CFakeBuffer dropped("abcd");
  // "%*2c" drops "ab" without an argument, so buffer receives "c".
  EXPECT_EQ(CFormattedIo::Scanf(&dropped, nullptr, "%*2c%c", buffer), MORE);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(dropped.Rest(), "d");
}

TEST_P(ScalarRead, Refusals) {
  // The same 7 is checked after the failures below to show that none of them stored anything.
  int32_t value = 7;
  CFakeBuffer source("5");
  EXPECT_EQ(CFormattedIo::Scanf(nullptr, nullptr, "%d", &value), E_INVALIDARG);
  // Wrong target type: refused before anything is read.
  double wrong = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%d", &wrong), E_INVALIDARG);
  EXPECT_EQ(source.readCalls, 0);
  // A null target is refused after the read.
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%d", static_cast<int32_t*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(source.Rest(), "");
  // Empty format and unmatched rest read nothing.
  CFakeBuffer untouched("5");
  EXPECT_EQ(CFormattedIo::Scanf(&untouched, nullptr, "", &value), S_OK);
  // The lone "%" at the end is found before the first directive runs; readCalls stays 0 although
  // "%d" alone could have been read.
  EXPECT_EQ(CFormattedIo::Scanf(&untouched, nullptr, "%d%", &value), E_UNEXPECTED);
  EXPECT_EQ(untouched.readCalls, 0);
  EXPECT_EQ(value, 7);
  // A null "#" pointer.
  EXPECT_EQ(CFormattedIo::Scanf(&untouched, nullptr, "%#d", static_cast<int32_t*>(nullptr), &value), E_INVALIDARG);
  // A failing read is returned at once.
  CFakeBuffer failing("123");
  failing.FailCall(1, CFakeBuffer::kTimeout);
  EXPECT_EQ(CFormattedIo::Scanf(&failing, nullptr, "%d", &value), CFakeBuffer::kTimeout);
  EXPECT_EQ(value, 7);
  // A reply without END that stops: the read times out.
  CFakeBuffer open("12", false);
  EXPECT_EQ(CFormattedIo::Scanf(&open, nullptr, "%d", &value), CFakeBuffer::kTimeout);
}

}  // namespace
