// The directive operations (enum name, "*" and "#" arguments, suppression,
// width, array specification, scan set), the argument cursor's type rules and
// the string sink.
#include <gtest/gtest.h>

#include "FakeBuffer.h"
#include "formatted_io/FormattedIo.h"

namespace {

// Outcome of one write preparation, held in owned strings so that it outlives the directive it
// came from. The defaulted comparison covers all three members, so each expected value also pins
// the name.
struct Prepared {
  HRESULT hr;
  std::string directive;
  std::string name;
  bool operator==(const Prepared&) const = default;
};
// gtest prints a failed comparison through this operator. Manipulators stick to a stream, so
// std::dec undoes std::hex before anything else is printed.
std::ostream& operator<<(std::ostream& os, const Prepared& p) {
  return os << "{0x" << std::hex << static_cast<uint32_t>(p.hr) << std::dec << ", " << p.directive << ", " << p.name
            << "}";
}

// Runs one token through PrepareWriteDirective. The name starts as "kept", so a result that still
// says "kept" proves that a directive without braces leaves the caller's name alone.
template <class... A>
Prepared PrepareWrite(const char* token, A... args) {
  CDirective d(token);
  CShortString name("kept");
  // The pack stays a named local so that it is alive for as long as the cursor taken from it is
  // used.
  auto pack = MakeArgs(args...);
  CArgCursor cursor = pack.Cursor();
  HRESULT hr = CFormattedIo::PrepareWriteDirective(d, cursor, &name);
  return {hr, std::string(d.view()), std::string(name.view())};
}

TEST(DirectiveOps, PrepareWrite) {
  // Stars are filled from left to right: 8 becomes the width and 3 the precision, which gives
  // "%8.3lf".
  EXPECT_EQ(PrepareWrite("%*.*lf", 8, 3), (Prepared{S_OK, "%8.3lf", "kept"}));
  EXPECT_EQ(PrepareWrite("%0*d", 5), (Prepared{S_OK, "%05d", "kept"}));
  // A negative width turns into the minus flag and its magnitude, as in printf: -6 gives "%-6d".
  EXPECT_EQ(PrepareWrite("%*d", -6), (Prepared{S_OK, "%-6d", "kept"}));
  // A negative precision counts as none, and the point goes with it: "%.*lf" becomes "%lf", not
  // "%.lf".
  EXPECT_EQ(PrepareWrite("%.*lf", -3), (Prepared{S_OK, "%lf", "kept"}));
  // The star behind the comma is the element count, so 4, 2 and 3 land as width, precision and
  // count.
  EXPECT_EQ(PrepareWrite("%*.*,*d", 4, 2, 3), (Prepared{S_OK, "%4.2,3d", "kept"}));
  // A negative element count is refused (block, raw and array counts).
  EXPECT_EQ(PrepareWrite("%,*d", -1).hr, E_INVALIDARG);
  // With b and y the star is a count and not a width, so -2 is refused here, although "%*d" above
  // accepts -6.
  EXPECT_EQ(PrepareWrite("%*hb", -2).hr, E_INVALIDARG);
  EXPECT_EQ(PrepareWrite("%*y", -2).hr, E_INVALIDARG);
  // The separator list in parentheses opens an array specification, so the star after it is a
  // count even with a blank between them.
  EXPECT_EQ(PrepareWrite("%(s) *d", -2).hr, E_INVALIDARG);
  // Star arguments have to be integers. A double is refused, not converted, even when its value is
  // whole.
  EXPECT_EQ(PrepareWrite("%*d", 2.0).hr, E_INVALIDARG);
  EXPECT_EQ(PrepareWrite("%{VARIANT_BOOL}s"), (Prepared{S_OK, "%s", "VARIANT_BOOL"}));
  // The braces are cut out with their content and the name loses its outer blanks. The star behind
  // them is still filled, here from 4.
  EXPECT_EQ(PrepareWrite("%{ Name }-*s", 4), (Prepared{S_OK, "%-4s", "Name"}));
  // A closing brace ahead of the opening one encloses no name, so the directive passes through
  // unchanged.
  EXPECT_EQ(PrepareWrite("%}x{s"), (Prepared{S_OK, "%}x{s", "kept"}));

  // Without a place for the name, the extraction itself reports an error, while the preparation
  // succeeds and leaves the braces in the text. The empty cursor is enough because the directive
  // has no star.
  CDirective d("%{A}s");
  CArgCursor none;
  EXPECT_EQ(CFormattedIo::ExtractEnumTypeName(d, nullptr), E_INVALIDARG);
  EXPECT_EQ(CFormattedIo::PrepareWriteDirective(d, none, nullptr), S_OK);
  EXPECT_EQ(d.view(), "%{A}s");
}

// Outcome of one read preparation. Of the count pointer only its presence is recorded, since the
// value behind it already shows up in the directive and the width.
struct ReadPrepared {
  HRESULT hr;
  std::string directive;
  bool suppressed;
  int width;
  bool countGiven;
  bool operator==(const ReadPrepared&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ReadPrepared& p) {
  return os << "{0x" << std::hex << static_cast<uint32_t>(p.hr) << std::dec << ", " << p.directive << ", "
            << p.suppressed << ", " << p.width << ", " << p.countGiven << "}";
}

// Width starts at 0, so the -1 expected below for "no width" can only come from the call. The
// count pointer starts null and is set when a "#" took its argument.
template <class... A>
ReadPrepared PrepareRead(const char* token, A... args) {
  CDirective d(token);
  bool suppressed = false;
  int width = 0;
  int32_t* count = nullptr;
  auto pack = MakeArgs(args...);
  CArgCursor cursor = pack.Cursor();
  HRESULT hr = CFormattedIo::PrepareReadDirective(d, cursor, &suppressed, &width, &count);
  return {hr, std::string(d.view()), suppressed, width, count != nullptr};
}

TEST(DirectiveOps, PrepareRead) {
  int32_t forty = 40, three = 3;
  // In a read directive the star means suppression and takes no argument. It is cut out, and the 5
  // behind it is reported as the width.
  EXPECT_EQ(PrepareRead("%*5lf"), (ReadPrepared{S_OK, "%5lf", true, 5, false}));
  // The star is also found behind the space flag, which itself stays in the directive.
  EXPECT_EQ(PrepareRead("% *d"), (ReadPrepared{S_OK, "% d", true, -1, false}));
  // "#" takes a pointer and is replaced by the number behind it: 40 turns "%#s" into "%40s" with a
  // width of 40.
  EXPECT_EQ(PrepareRead("%#s", &forty), (ReadPrepared{S_OK, "%40s", false, 40, true}));
  // Inside the brackets "#" is a character of the scan set. No argument is passed here, so taking
  // one would fail.
  EXPECT_EQ(PrepareRead("%[#a]"), (ReadPrepared{S_OK, "%[#a]", false, -1, false}));
  // Only the "#" ahead of the bracket is replaced; the one inside stays.
  EXPECT_EQ(PrepareRead("%#[#a]", &three), (ReadPrepared{S_OK, "%3[#a]", false, 3, true}));
  // The width is found behind the "@H" modifier too, and the directive keeps its text.
  EXPECT_EQ(PrepareRead("%@H12d"), (ReadPrepared{S_OK, "%@H12d", false, 12, false}));
  // A lone 0 is not reported as a width, so the result is -1 and not 0.
  EXPECT_EQ(PrepareRead("%0d"), (ReadPrepared{S_OK, "%0d", false, -1, false}));
  // "#" needs a pointer that can be read: a null one is refused, and so is a plain 40 in the next
  // line.
  EXPECT_EQ(PrepareRead("%#s", static_cast<int32_t*>(nullptr)).hr, E_INVALIDARG);
  EXPECT_EQ(PrepareRead("%#s", 40).hr, E_INVALIDARG);

  CDirective d("%{ VARIANT_BOOL }*s");
  CShortString name;
  bool suppressed = false;
  CArgCursor none;
  // The outputs for width and count may be null when the directive has no "#". The suppression
  // flag is mandatory, as the E_POINTER at the end of this test shows.
  EXPECT_EQ(CFormattedIo::PrepareReadDirective(d, none, &suppressed, nullptr, nullptr, &name), S_OK);
  EXPECT_EQ(d.view(), "%s");
  EXPECT_EQ(name.view(), "VARIANT_BOOL");
  EXPECT_TRUE(suppressed);
  EXPECT_EQ(CFormattedIo::PrepareReadDirective(d, none, nullptr), E_POINTER);
}

TEST(DirectiveOps, ArraySpec) {
  // One array specification. A null text marks a refused case, for which only the result and the
  // count are compared.
  struct SpecCase {
    const char* directive;
    HRESULT hr;
    const char* after;
    const char* separators;
    int count;
  };
  // The specification is cut out and the rest of the directive stays: "%8,10lf" keeps its width 8
  // and yields the count 10. Inside the parentheses s, t, n and r stand for blank, tab, line feed
  // and carriage return, while characters such as ";" stand for themselves and an "x" is refused.
  // A count of -1 means that none was given.
  const SpecCase cases[] = {
      {"%8,10lf", S_OK, "%8lf", ",", 10},
      {"%(;s)$Sd", S_OK, "%$Sd", "; ", -1},
      {"%5,3d", S_OK, "%5d", ",", 3},
      {"%(st)d", S_OK, "%d", " \t", -1},
      {"%(nr:)2d", S_OK, "%d", "\n\r:", 2},
      {"%,$SI64d", S_OK, "%$SI64d", ",", -1},
      {"%, 12 $Sd", S_OK, "%  $Sd", ",", 12},
      {"%(x)d", E_INVALIDARG, nullptr, nullptr, -1},
      {"%d", E_UNEXPECTED, nullptr, nullptr, -1},
      {"", E_UNEXPECTED, nullptr, nullptr, -1},
  };
  for (const SpecCase& c : cases) {
    CDirective d(c.directive);
    // 99 is not the count of any case, so the comparison shows that the count is set to -1 even
    // when the call fails.
    int count = 99;
    CShortString separators("?");
    EXPECT_EQ(CFormattedIo::ParseArraySpec(d, &count, separators), c.hr) << c.directive;
    EXPECT_EQ(count, c.count) << c.directive;
    if (c.after) {
      EXPECT_EQ(d.view(), c.after) << c.directive;
      EXPECT_EQ(separators.view(), c.separators) << c.directive;
    }
  }
  CDirective d("%,d");
  CShortString separators;
  // The count pointer is required even though this directive names no count.
  EXPECT_EQ(CFormattedIo::ParseArraySpec(d, nullptr, separators), E_POINTER);
}

TEST(DirectiveOps, ScanSet) {
  // Both bytes start as 'x' so that the checks below can tell a written terminator from an
  // untouched byte.
  char stop[2] = {'x', 'x'};
  CScanSet set;
  // A set that excludes exactly one character is reduced to a stop text: the line feed and its
  // terminator.
  EXPECT_EQ(CFormattedIo::ParseScanSet("%[^\n]", stop, &set), S_OK);
  EXPECT_EQ(stop[0], '\n');
  EXPECT_EQ(stop[1], '\0');
  // A set that lists accepted characters has no stop text, so the first byte is cleared and the
  // set itself decides. "a-cx" accepts a, b, c and x, and the braces in front are skipped.
  EXPECT_EQ(CFormattedIo::ParseScanSet("%{X}[a-cx]", stop, &set), S_OK);
  EXPECT_EQ(stop[0], '\0');
  EXPECT_TRUE(set.Accepts('b'));
  EXPECT_TRUE(set.Accepts('x'));
  EXPECT_FALSE(set.Accepts('d'));
  // The null character is accepted although "[a-cx]" does not list it.
  EXPECT_TRUE(set.Accepts('\0'));
  // Two excluded characters do not fit the single stop character, so the stop text is empty and
  // the set does the test.
  EXPECT_EQ(CFormattedIo::ParseScanSet("%[^ab]", stop, &set), S_OK);
  EXPECT_EQ(stop[0], '\0');
  EXPECT_FALSE(set.Accepts('a'));
  EXPECT_TRUE(set.Accepts('c'));
  EXPECT_EQ(CFormattedIo::ParseScanSet("%s", stop, &set), E_INVALIDARG);
  // A "]" ahead of the "[" does not form a set.
  EXPECT_EQ(CFormattedIo::ParseScanSet("%]x[", stop, &set), E_INVALIDARG);
}

TEST(DirectiveOps, IntegersAndSwaps) {
  int16_t s = 0;
  int32_t l = 0;
  // -32768 is the lowest 16-bit value and fits, while 32768 is one past the highest and is refused
  // instead of wrapping.
  EXPECT_EQ(CFormattedIo::ParseInteger<int16_t>("-32768", &s, 10), S_OK);
  EXPECT_EQ(s, -32768);
  EXPECT_EQ(CFormattedIo::ParseInteger<int16_t>("32768", &s, 10), E_UNEXPECTED);
  EXPECT_EQ(CFormattedIo::ParseInteger<int32_t>("0x7fffffff", &l, 16), S_OK);
  EXPECT_EQ(l, 2147483647);
  EXPECT_EQ(CFormattedIo::ParseInteger<int32_t>("x", &l, 10), E_UNEXPECTED);
  EXPECT_EQ(CFormattedIo::ParseInteger<int32_t>("1", nullptr, 10), E_POINTER);
  int64_t big = 0;
  EXPECT_EQ(CFormattedIo::ParseInteger<int64_t>("-9223372036854775808", &big, 10), S_OK);
  EXPECT_EQ(big, INT64_MIN);
  // This number exceeds even 64 bits, so the overflow has to be noticed during the conversion
  // itself.
  EXPECT_EQ(CFormattedIo::ParseInteger<int64_t>("99999999999999999999", &big, 10), E_UNEXPECTED);

  // The length counts elements, not bytes. Checking the first and the last word shows that all
  // five were reached: 0x0A0B0C0D becomes 0x0D0C0B0A.
  int32_t words[5] = {0x01020304, 1, 2, 3, 0x0A0B0C0D};
  EXPECT_EQ(CFormattedIo::SwapBytes<int32_t>(words, 5), S_OK);
  EXPECT_EQ(words[0], 0x04030201);
  EXPECT_EQ(words[4], 0x0D0C0B0A);
  int64_t quad = 0x0102030405060708;
  CFormattedIo::SwapBytes<int64_t>(&quad, 1);
  EXPECT_EQ(quad, 0x0807060504030201);
  // A count of zero is allowed and leaves the value as the previous swap made it.
  CFormattedIo::SwapBytes<int64_t>(&quad, 0);
  EXPECT_EQ(quad, 0x0807060504030201);
}

TEST(DirectiveOps, RadixPrefix) {
  struct PrefixCase {
    const char* reply;
    char letter;
    HRESULT hr;
  };
  // Blanks are skipped, then "#" and the exact letter must follow. "  #HFF" reports more data
  // because "FF" is left, while "#Q" ends with its letter and gives S_OK. A lower-case letter, a
  // missing "#" and a missing letter are errors.
  const PrefixCase cases[] = {
      {"  #HFF", 'H', S_IO_MORE_DATA}, {"#Q", 'Q', S_OK},        {"#h1", 'H', E_UNEXPECTED},
      {"H1", 'H', E_UNEXPECTED},       {"#", 'H', E_UNEXPECTED}, {"  ", 'B', E_UNEXPECTED},
  };
  for (const PrefixCase& c : cases) {
    CFakeBuffer source(c.reply);
    EXPECT_EQ(CFormattedIo::ReadRadixPrefix(&source, c.letter), c.hr) << c.reply;
  }
}

TEST(ArgCursor, TypesAreTakenExactly) {
  int32_t i = 0;
  int16_t s = 0;
  char buffer[4] = {};
  std::string str;
  SAFEARRAY* psa = nullptr;
  const char* text = "t";
  char* array[2] = {buffer, buffer};
  enum class Color { Red = 3 };
  // The order of these 14 arguments drives the whole test: the cursor moves on only when a Take
  // succeeds, so a refused type can be followed by the right one for the same argument.
  auto pack = MakeArgs(1, int64_t{2}, 3.0f, &i, &s, buffer, text, str, &str, psa, &psa, nullptr, Color::Red, array);
  CArgCursor c = pack.Cursor();
  int32_t vi = 0;
  int64_t vl = 0;
  double vd = 0;
  EXPECT_EQ(c.Take(vl), E_INVALIDARG);  // an int32 is no int64
  // The refused Take above consumed nothing, so all 14 arguments are still there.
  EXPECT_EQ(c.remaining(), 14u);
  EXPECT_EQ(c.Take(vi), S_OK);
  EXPECT_EQ(vi, 1);
  EXPECT_EQ(c.Take(vi), E_INVALIDARG);
  EXPECT_EQ(c.Take(vl), S_OK);
  // The float argument is delivered as a double.
  EXPECT_EQ(c.Take(vd), S_OK);
  EXPECT_EQ(vd, 3.0);
  int16_t* ps = nullptr;
  EXPECT_EQ(c.Take(ps), E_INVALIDARG);  // an int32* is no int16*
  int32_t* pi = nullptr;
  EXPECT_EQ(c.Take(pi), S_OK);
  EXPECT_EQ(pi, &i);
  EXPECT_EQ(c.Take(ps), S_OK);
  const char* cp = nullptr;
  EXPECT_EQ(c.Take(cp), S_OK);  // a buffer may be read as a text
  char* buf = nullptr;
  EXPECT_EQ(c.Take(buf), E_INVALIDARG);  // a text is never a buffer
  EXPECT_EQ(c.Take(cp), S_OK);
  EXPECT_EQ(cp, text);
  std::string* sp = nullptr;
  EXPECT_EQ(c.Take(sp), E_INVALIDARG);  // a string passed by value is not a target
  const std::string* csp = nullptr;
  // A string passed by value can be taken only through a pointer to const.
  EXPECT_EQ(c.Take(csp), S_OK);
  EXPECT_EQ(c.Take(sp), S_OK);
  EXPECT_EQ(sp, &str);
  SAFEARRAY** ppsa = nullptr;
  // An array passed by value cannot be replaced by the callee, so it does not pass for a
  // SAFEARRAY**.
  EXPECT_EQ(c.Take(ppsa), E_INVALIDARG);
  // The pointer starts non-null so that the null check proves the argument's null value was
  // stored.
  SAFEARRAY* p1 = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(c.Take(p1), S_OK);
  EXPECT_EQ(p1, nullptr);
  EXPECT_EQ(c.Take(ppsa), S_OK);
  EXPECT_EQ(ppsa, &psa);
  double* pd = reinterpret_cast<double*>(8);
  EXPECT_EQ(c.Take(pd), S_OK);  // nullptr fits any pointer
  EXPECT_EQ(pd, nullptr);
  // An enum class value is taken as its 32-bit integer, here 3 for Red.
  EXPECT_EQ(c.Take(vi), S_OK);
  EXPECT_EQ(vi, 3);
  const char* const* texts = nullptr;
  EXPECT_EQ(c.Take(texts), S_OK);  // char** serves as an array of texts
  EXPECT_EQ(c.remaining(), 0u);
  // Taking beyond the last argument is an ordinary error and reads nothing.
  EXPECT_EQ(c.Take(vi), E_INVALIDARG);
}

TEST(StringWriter, AppendsAndRefusesReads) {
  std::string target = "x";
  CFormattedIo::CCStringWriter writer(&target);
  int written = -1;
  EXPECT_EQ(writer.WriteChar('a', true), S_OK);
  EXPECT_EQ(writer.WriteString("bc", &written, false), S_OK);
  EXPECT_EQ(written, 2);
  // The zero in the middle shows that the length decides how much is written, not a terminator.
  const BYTE bytes[3] = {'d', 0, 'e'};
  EXPECT_EQ(writer.Write(bytes, 3, &written, false), S_OK);
  EXPECT_EQ(written, 3);
  // U+00FC fits into one byte and becomes 0xFC; U+0100 does not fit and becomes "?". That makes
  // two bytes written.
  CComBSTR wide(u"\u00fc\u0100");
  EXPECT_EQ(writer.WriteBstr(wide, &written, false), S_OK);
  EXPECT_EQ(written, 2);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  std::memcpy(data, "WXYZ", 4);
  SafeArrayUnaccessData(psa);
  // A count below the array's size writes just that many bytes, "WXY". A count of 5 exceeds the
  // four elements and is refused without adding anything.
  EXPECT_EQ(writer.WriteSafeArray(psa, 3, &written, false), S_OK);
  EXPECT_EQ(writer.WriteSafeArray(psa, 5, &written, false), E_INVALIDARG);
  SafeArrayDestroy(psa);
  // The explicit length keeps the text behind the embedded zero: 1 for "x", then 1, 2, 3, 2 and 3
  // appended bytes make 12.
  EXPECT_EQ(target, std::string("xabcd\0e\xfc?WXY", 12));
  EXPECT_EQ(writer.Write(bytes, -1, nullptr, false), E_INVALIDARG);
  EXPECT_EQ(writer.FlushWrite(true), S_OK);
  EXPECT_FALSE(writer.GetSwapBytes());
  // The setter has no effect on this writer: the flag still reads false afterwards.
  writer.SetSwapBytes(true);
  EXPECT_FALSE(writer.GetSwapBytes());
  char c;
  int n;
  // The sink only takes output, so the reading calls and the buffer sizes all answer E_NOTIMPL.
  EXPECT_EQ(writer.ReadChar(&c), E_NOTIMPL);
  EXPECT_EQ(writer.ReadChars(&c, 1, &n, false), E_NOTIMPL);
  EXPECT_EQ(writer.UnreadChar(), E_NOTIMPL);
  EXPECT_EQ(writer.FlushRead(), E_NOTIMPL);
  EXPECT_EQ(writer.SetBufferSize(0, 10), E_NOTIMPL);
  EXPECT_EQ(writer.GetReadBufferSize(&n), E_NOTIMPL);
  EXPECT_EQ(writer.GetWriteBufferSize(&n), E_NOTIMPL);
}

}  // namespace
