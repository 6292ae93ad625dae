// Formatted writing of single values: numbers with their modifiers, "*"
// arguments, characters, strings, enumeration keywords, the interpreter's
// literal text and failures, and FormatString.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "formatted_io/FormattedIo.h"

namespace {

// Fmt passes this formatter with each call, so the keyword rows need no setup; tests of the null
// formatter call FormatString directly.
CFakeEnumFormatter gFormatter;

// Code and text are compared as one value, so a row also fixes what a failing call leaves in the
// text.
struct Written {
  HRESULT hr;
  std::string text;
  bool operator==(const Written&) const = default;
};
// gtest prints a mismatch through this operator and finds it because it stands in the namespace of
// Written. The code is shown in hex, the usual form of an HRESULT; std::dec resets the stream,
// whose base setting would otherwise persist.
std::ostream& operator<<(std::ostream& os, const Written& w) {
  return os << "{0x" << std::hex << static_cast<uint32_t>(w.hr) << std::dec << ", \"" << w.text << "\"}";
}

// Formats into a fresh string, so the text holds this call's output alone, including whatever was
// written before a failure.
template <class... A>
Written Fmt(const char* format, A&&... args) {
  std::string s;
  HRESULT hr = CFormattedIo::FormatString(&s, &gFormatter, format, args...);
  return {hr, s};
}

struct WriteCase {
  const char* label;
  // Computed while the table is being built: the Fmt calls of a table have finished before its
  // first row is compared. The label is needed because the format itself is not kept.
  Written got;
  Written expected;
};

// n must not be negative: the cast to size_t would turn it into a huge length.
std::string Ones(int n) { return std::string(static_cast<size_t>(n), '1'); }

// With "@1" the value is written as an integer, with "@2" with fixed decimals and with "@3" with
// an exponent, whatever the type of the argument; an integer 5 becomes "5.000" under "%@2.3d". A
// real is rounded before it is written in a radix: 8.4 becomes 8, which is "#Q10" in octal.
TEST(ScalarWrite, NumericModifiers) {
  const WriteCase cases[] = {
      {"%@1d 7", Fmt("%@1d", 7), {S_OK, "7"}},
      {"%@1lf 2.5", Fmt("%@1lf", 2.5), {S_OK, "3"}},
      // Rounding is half away from zero.
      {"%@1lf -2.5", Fmt("%@1lf", -2.5), {S_OK, "-3"}},
      {"%@1lf -2.7", Fmt("%@1lf", -2.7), {S_OK, "-3"}},
      {"%@1ld -5", Fmt("%@1ld", -5), {S_OK, "-5"}},
      {"%@2.3d 5", Fmt("%@2.3d", 5), {S_OK, "5.000"}},
      {"%@3d 5", Fmt("%@3d", 5), {S_OK, "5.000000E+00"}},
      {"%@2lf 1.5", Fmt("%@2lf", 1.5), {S_OK, "1.500000"}},
      {"%@Hd 255", Fmt("%@Hd", 255), {S_OK, "#HFF"}},
      {"%@Qd 8", Fmt("%@Qd", 8), {S_OK, "#Q10"}},
      {"%@Hd 0", Fmt("%@Hd", 0), {S_OK, "#H0"}},
      {"%@Hld -1", Fmt("%@Hld", -1), {S_OK, "#HFFFFFFFF"}},
      {"%@H8d 31", Fmt("%@H8d", 31), {S_OK, "    #H1F"}},
      {"%-@H8d 31", Fmt("%-@H8d", 31), {S_OK, "#H1F    "}},
      {"%0@H8d 31", Fmt("%0@H8d", 31), {S_OK, "#H00001F"}},
      {"%@H.4d 31", Fmt("%@H.4d", 31), {S_OK, "#H001F"}},
      {"%0@H2d 0", Fmt("%0@H2d", 0), {S_OK, "#H0"}},
      {"%@H3d 255", Fmt("%@H3d", 255), {S_OK, "#HFF"}},
      {"%@Bd 5", Fmt("%@Bd", 5), {S_OK, "#B101"}},
      {"%@Bd 0", Fmt("%@Bd", 0), {S_OK, "#B0"}},
      {"%@B.8d 5", Fmt("%@B.8d", 5), {S_OK, "#B00000101"}},
      {"%@B12d 5", Fmt("%@B12d", 5), {S_OK, "       #B101"}},
      {"%-@B12d 5", Fmt("%-@B12d", 5), {S_OK, "#B101       "}},
      {"%0@B12d 5", Fmt("%0@B12d", 5), {S_OK, "#B0000000101"}},
      {"%0@B12.4d 5", Fmt("%0@B12.4d", 5), {S_OK, "      #B0101"}},
      {"%@Bhd -1", Fmt("%@Bhd", -1), {S_OK, "#B" + Ones(32)}},
      {"%@BId -1", Fmt("%@BId", int64_t{-1}), {S_OK, "#B" + Ones(64)}},
      {"%@HId -1", Fmt("%@HId", int64_t{-1}), {S_OK, "#HFFFFFFFFFFFFFFFF"}},
      {"%@1Id big", Fmt("%@1Id", int64_t{1} << 40), {S_OK, "1099511627776"}},
      {"%@Qlf 8.4", Fmt("%@Qlf", 8.4), {S_OK, "#Q10"}},
      // A real whose rounded value does not fit 32 bits, NaN and infinity are refused.
      {"%@1lf 3e9", Fmt("%@1lf", 3e9), {E_UNEXPECTED, ""}},
      {"%@Hlf -3e9", Fmt("%@Hlf", -3e9), {E_UNEXPECTED, ""}},
      {"%@Qlf 2147483647.5", Fmt("%@Qlf", 2147483647.5), {E_UNEXPECTED, ""}},
      {"%@1lf 2147483647.4", Fmt("%@1lf", 2147483647.4), {S_OK, "2147483647"}},
      {"%@Blf nan", Fmt("%@Blf", std::numeric_limits<double>::quiet_NaN()), {E_UNEXPECTED, ""}},
      {"%@1lf inf", Fmt("%@1lf", std::numeric_limits<double>::infinity()), {E_UNEXPECTED, ""}},
      {"text before stays", Fmt("A%d%@1lfB", 1, 1e12), {E_UNEXPECTED, "A1"}},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
}

// "l" means 32 bits here whatever the platform's long is: -1 gives 4294967295 with "%lu". "h" and
// "b" keep the low bits: 40000 - 65536 = -25536, and 456 - 256 = 200, since "b" is unsigned. "%Id"
// takes a 64-bit argument and refuses a plain int.
TEST(ScalarWrite, PlainNumbersInThePrintfDialect) {
  // A negative "*" width means left alignment, so -6 pads 42 to "42    ". "-" beats "0", and a NaN
  // is padded with blanks even under "0". Arguments are not converted between integer and real, so
  // "%d" with 2.5 fails, as does a width of 1 << 30.
  const WriteCase cases[] = {
      {"%d", Fmt("%d", -42), {S_OK, "-42"}},
      {"%Id INT64_MIN", Fmt("%Id", std::numeric_limits<int64_t>::min()), {S_OK, "-9223372036854775808"}},
      {"%Id INT64_MAX", Fmt("%Id", std::numeric_limits<int64_t>::max()), {S_OK, "9223372036854775807"}},
      {"%Ix -1", Fmt("%Ix", int64_t{-1}), {S_OK, "ffffffffffffffff"}},
      {"%lu -1", Fmt("%lu", -1), {S_OK, "4294967295"}},
      {"%lx -1", Fmt("%lx", -1), {S_OK, "ffffffff"}},
      {"%o 8", Fmt("%o", 8), {S_OK, "10"}},
      {"%hd 40000", Fmt("%hd", 40000), {S_OK, "-25536"}},
      {"%hu -1", Fmt("%hu", -1), {S_OK, "65535"}},
      {"%bd 200", Fmt("%bd", 200), {S_OK, "200"}},
      {"%bd 456", Fmt("%bd", 456), {S_OK, "200"}},
      {"%bx 200", Fmt("%bx", 200), {S_OK, "c8"}},
      {"% d", Fmt("% d", 5), {S_OK, " 5"}},
      {"%+5d", Fmt("%+5d", 5), {S_OK, "   +5"}},
      {"%-05d", Fmt("%-05d", 5), {S_OK, "5    "}},
      {"%05d -5", Fmt("%05d", -5), {S_OK, "-0005"}},
      {"%.3d", Fmt("%.3d", 7), {S_OK, "007"}},
      {"%.0d 0", Fmt("%.0d", 0), {S_OK, ""}},
      {"%0\tu", Fmt("%0\tu", 3), {S_OK, "3"}},
      // The flags "0" and blank in either order, with a tab behind them.
      {"%0 \td", Fmt("%0 \td", 3), {S_OK, " 3"}},
      {"% 0\td", Fmt("% 0\td", 3), {S_OK, " 3"}},
      {"%*d 5 42", Fmt("%*d", 5, 42), {S_OK, "   42"}},
      {"%-*d 5 42", Fmt("%-*d", 5, 42), {S_OK, "42   "}},
      {"%*d -6 42", Fmt("%*d", -6, 42), {S_OK, "42    "}},
      {"%0*d 5 42", Fmt("%0*d", 5, 42), {S_OK, "00042"}},
      {"%*.*lf", Fmt("%*.*lf", 8, 3, 3.14159), {S_OK, "   3.142"}},
      // A negative precision is no precision (C rule), not "%.-3f".
      {"%.*lf -3", Fmt("%.*lf", -3, 3.14159), {S_OK, "3.141590"}},
      {"%0.5lg 0.1", Fmt("%0.5lg", 0.1), {S_OK, "0.1"}},
      {"%0.5lg 12.5", Fmt("%0.5lg", 12.5), {S_OK, "12.5"}},
      {"%0.5lg 123456", Fmt("%0.5lg", 123456.0), {S_OK, "1.2346e+05"}},
      {"%Lf", Fmt("%Lf", 1.25), {S_OK, "1.250000"}},
      {"%f float", Fmt("%f", 0.5f), {S_OK, "0.500000"}},
      {"%E", Fmt("%E", 1234.5), {S_OK, "1.234500E+03"}},
      {"%G", Fmt("%G", 1e-10), {S_OK, "1E-10"}},
      {"%+.2e", Fmt("%+.2e", 0.0), {S_OK, "+0.00e+00"}},
      {"%f -0.0", Fmt("%f", -0.0), {S_OK, "-0.000000"}},
      {"%08.2f -nan", Fmt("%08.2f", -std::numeric_limits<double>::quiet_NaN()), {S_OK, "    -nan"}},
      {"%5G inf", Fmt("%5G", std::numeric_limits<double>::infinity()), {S_OK, "  INF"}},
      // A value of the wrong type is not taken.
      {"%d with a double", Fmt("%d", 2.5), {E_INVALIDARG, ""}},
      {"%lf with an int", Fmt("%lf", 5), {E_INVALIDARG, ""}},
      {"%Id with an int", Fmt("%Id", 5), {E_INVALIDARG, ""}},
      {"%d without argument", Fmt("%d"), {E_INVALIDARG, ""}},
      {"%*d huge width", Fmt("%*d", 1 << 30, 1), {E_INVALIDARG, ""}},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
}

TEST(ScalarWrite, CharactersAndStrings) {
  std::string empty, on = "ON";
  // The object owns the string and must outlive the table below, whose rows borrow its pointer.
  // The last two characters test the narrowing to bytes: U+00E9 fits into one byte and is kept as
  // \xe9, U+0101 does not and becomes "?".
  CComBSTR wide(u"Wide \u00e9\u0101");
  // The precision cuts after the quotes are added: "%.3qs" keeps three characters of 'abcdef' with
  // its quotes, which are the opening quote and "ab", and the closing quote is lost. An empty
  // string is a valid text and gives S_OK, unlike the character 0.
  const WriteCase cases[] = {
      {"%c", Fmt("%c", 'A'), {S_OK, "A"}},
      {"%-3c", Fmt("%-3c", 'A'), {S_OK, "A  "}},
      {"%*c", Fmt("%*c", 3, 'A'), {S_OK, "  A"}},
      // The character 0 formats a text whose written length is 0.
      {"%c 0", Fmt("%c", 0), {E_UNEXPECTED, ""}},
      {"%s", Fmt("%s", "abc"), {S_OK, "abc"}},
      {"%-6s", Fmt("%-6s", "ab"), {S_OK, "ab    "}},
      {"%6.2s", Fmt("%6.2s", "abc"), {S_OK, "    ab"}},
      {"%s null", Fmt("%s", static_cast<const char*>(nullptr)), {E_INVALIDARG, ""}},
      {"%s nullptr", Fmt("%s", nullptr), {E_INVALIDARG, ""}},
      {"%s int", Fmt("%s", 5), {E_INVALIDARG, ""}},
      {"%$Cs empty", Fmt("%$Cs", empty), {S_OK, ""}},
      {"%$Cs", Fmt("<%$Cs>", on), {S_OK, "<ON>"}},
      {"%qs", Fmt("%qs", "ON"), {S_OK, "'ON'"}},
      {"%Qs", Fmt("%Qs", "ON"), {S_OK, "\"ON\""}},
      {"%.3qs", Fmt("%.3qs", "abcdef"), {S_OK, "'ab"}},
      {"%$Bs", Fmt("%$Bs", static_cast<BSTR>(wide)), {S_OK, "Wide \xe9?"}},
      {"%$Bs null", Fmt("%$Bs", static_cast<BSTR>(nullptr)), {E_INVALIDARG, ""}},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
}

// The width applies to the quoted keyword: 'AUTO' has six characters with its quotes, so "-8" adds
// two blanks. The blank behind "{" is not part of the type name. When the lookup fails, the
// formatter's own code is returned and the literal text before it, "A ", stays.
TEST(ScalarWrite, EnumerationKeywords) {
  const WriteCase cases[] = {
      {":OUTP %{VARIANT_BOOL}s -1", Fmt(":OUTP %{VARIANT_BOOL}s", int16_t{-1}), {S_OK, ":OUTP 1"}},
      {"VARIANT_BOOL 1", Fmt("%{VARIANT_BOOL}s", 1), {S_OK, "1"}},
      {"VARIANT_BOOL 0", Fmt("%{VARIANT_BOOL}s", 0), {S_OK, "0"}},
      // The name is compared case-sensitively when writing: "VARIANT_BOOL" takes
      // 16 bits (65535 is -1), any other spelling the full 32.
      {"VARIANT_BOOL 65535", Fmt("%{VARIANT_BOOL}s", 65535), {S_OK, "1"}},
      {"variant_bool 65535", Fmt("%{variant_bool}s", 65535), {CFakeEnumFormatter::kNoKeyword, ""}},
      {":OUTP:PON", Fmt(":OUTP:PON %{OrvaneTolmPonStateEnum}s", 2), {S_OK, ":OUTP:PON FORC"}},
      {"%{ }-6qs", Fmt("[%{ OrvaneTolmPonStateEnum }-8qs]", 1), {S_OK, "['AUTO'  ]"}},
      {"value without keyword", Fmt("A %{OrvaneTolmPonStateEnum}s", 7), {CFakeEnumFormatter::kNoKeyword, "A "}},
      {"type without table", Fmt("%{NoSuchEnum}s", 0), {CFakeEnumFormatter::kNoTable, ""}},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;

  // A null formatter refuses before taking the argument.
  std::string s;
  // The cursor makes the order of the checks visible: the refusal must come while the argument is
  // still unread.
  auto args = MakeArgs(int16_t{-1});
  CArgCursor cursor = args.Cursor();
  EXPECT_EQ(CFormattedIo::FormatString(&s, nullptr, "%{VARIANT_BOOL}s", cursor), E_INVALIDARG);
  EXPECT_EQ(cursor.remaining(), 1u);
  EXPECT_EQ(s, "");
}

TEST(ScalarWrite, FormatStringAppends) {
  std::string target = "A";
  EXPECT_EQ(CFormattedIo::FormatString(&target, nullptr, "B%d", 7), S_OK);
  EXPECT_EQ(target, "AB7");
  EXPECT_EQ(CFormattedIo::FormatString(&target, nullptr, ""), S_OK);
  EXPECT_EQ(target, "AB7");
  EXPECT_EQ(CFormattedIo::FormatString(&target, nullptr, "x\n%%"), S_OK);
  EXPECT_EQ(target, "AB7x\n%");
  // The lone "%" is found before the literal text is appended, so not even "more " reaches the
  // target.
  EXPECT_EQ(CFormattedIo::FormatString(&target, nullptr, "more %", 1), E_UNEXPECTED);
  EXPECT_EQ(target, "AB7x\n%");
  // A null target string is E_POINTER, whereas Printf answers a null sink with E_INVALIDARG.
  EXPECT_EQ(CFormattedIo::FormatString(nullptr, nullptr, "x"), E_POINTER);
}

TEST(ScalarWrite, PrintfOnTheInstrumentBuffer) {
  // A newline of the literal text ends the message (flush with END).
  CFakeBuffer sink;
  EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, ":VOLT %0.5lg\n", 12.5), S_OK);
  EXPECT_EQ(sink.written, ":VOLT 12.5\n");
  // An assertion that stops the test, since the next line would index an empty vector.
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], ":VOLT 12.5\n");
  ASSERT_FALSE(sink.ops.empty());
  // The newline must leave as a character write of its own that carries the flush; the loop below
  // checks that no earlier operation flushed, which would split the command into two messages.
  EXPECT_EQ(sink.ops.back().op, CFakeBuffer::Op::WriteChar);
  EXPECT_TRUE(sink.ops.back().flush);
  // Written as k + 1 < size because size() - 1 would wrap around for an empty list.
  for (size_t k = 0; k + 1 < sink.ops.size(); ++k) EXPECT_FALSE(sink.ops[k].flush) << k;

  // Empty format: nothing, S_OK, even without a formatter; null sink refused.
  CFakeBuffer quiet;
  EXPECT_EQ(CFormattedIo::Printf(&quiet, nullptr, ""), S_OK);
  EXPECT_TRUE(quiet.ops.empty());
  EXPECT_EQ(CFormattedIo::Printf(nullptr, nullptr, "x"), E_INVALIDARG);

  // An unmatched rest fails before anything is written.
  CFakeBuffer rest;
  // "*RST\n" stands before the fault in the format and would be a complete command, yet it must
  // not be sent.
  EXPECT_EQ(CFormattedIo::Printf(&rest, nullptr, "*RST\n%"), E_UNEXPECTED);
  EXPECT_TRUE(rest.ops.empty());
}

TEST(ScalarWrite, ShortAndFailingWrites) {
  CFakeBuffer shortSink;
  // The sink accepts three of the five digits. Printf has to compare the accepted count with the
  // requested one and turn the difference into an error, because the write itself does not report
  // a failure.
  shortSink.LimitWrites(3);
  EXPECT_EQ(CFormattedIo::Printf(&shortSink, nullptr, "%d", 12345), E_UNEXPECTED);
  EXPECT_EQ(shortSink.written, "123");

  CFakeBuffer shortLiteral;
  // The same check for literal text, which is written separately from the directives.
  shortLiteral.LimitWrites(2);
  EXPECT_EQ(CFormattedIo::Printf(&shortLiteral, nullptr, "ABC%d", 1), E_UNEXPECTED);

  CFakeBuffer failing;
  // Calls are counted from zero: call 0 writes the "1", call 1, the comma, fails. The 2 is
  // therefore still in the cursor.
  failing.FailCall(1, CFakeBuffer::kTimeout);
  auto args = MakeArgs(1, 2);
  CArgCursor cursor = args.Cursor();
  EXPECT_EQ(CFormattedIo::Printf(&failing, nullptr, "%d,%d", cursor), CFakeBuffer::kTimeout);
  EXPECT_EQ(failing.written, "1");
  // The first failure ends the call; the later directive's argument stays.
  EXPECT_EQ(cursor.remaining(), 1u);
}

TEST(ScalarWrite, SkipPassesOverArrayDirectives) {
  CFakeBuffer sink;
  auto args = MakeArgs(5);
  CArgCursor cursor = args.Cursor();
  // The last argument switches skipping on. "%,3d" and "%b" then write nothing and take no
  // argument, which leaves the 5 for "%d"; the "D" behind "%b" is ordinary text and is written.
  EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, "A%,3dB%dC%bD", cursor, true), S_OK);
  EXPECT_EQ(sink.written, "AB5CD");
  EXPECT_EQ(cursor.remaining(), 0u);
}

TEST(ScalarWrite, IndependentOfTheProcessLocale) {
  // The same locales go by different names on different systems; the first one that can be set is
  // used.
  const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
  const char* chosen = nullptr;
  // Copied into a string because later calls of setlocale may overwrite the buffer behind the
  // returned pointer.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* l : locales)
    if (std::setlocale(LC_ALL, l)) {
      chosen = l;
      break;
    }
  // Nothing has to be restored here: a setlocale call that fails leaves the locale as it was.
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // Covers the general, fixed, exponent and "@2" paths, each of which would print a comma if it
  // used the C library under this locale. The read below would likewise stop at the point and give
  // 3.
  Written w = Fmt("%0.5lg %.2f %e %@2lf", 12.5, 0.25, 1.5, 2.0);
  CFakeBuffer source("3.75");
  double value = 0;
  HRESULT read = CFormattedIo::Scanf(&source, nullptr, "%lf", &value);
  // Restored before the checks, so that their output and the tests that follow run under the saved
  // locale.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(w, (Written{S_OK, "12.5 0.25 1.500000e+00 2.000000"})) << chosen;
  EXPECT_EQ(read, S_OK);
  EXPECT_EQ(value, 3.75);
}

// The formatting core against the C library's printf (in the "C" locale) on
// generated specifications and values.
TEST(ScalarWrite, FormattingCoreMatchesPrintf) {
  // The fixed seed gives the same sequence in each run, so a reported mismatch can be reproduced.
  std::mt19937_64 rng(7);
  const char* flagSets[] = {"", "-", "+", " ", "0", "-0", "+0", " 0", "-+"};
  const char* intConvs = "diouxX";
  const char* realConvs = "feEgG";
  // Large enough for the longest case: "%f" of a double near 1.8e308 has 309 digits, and sign,
  // point and 19 decimals bring it to 330 characters.
  char expected[512];
  // Reused for all rounds, so text left over from an earlier value would be noticed.
  CShortString got;
  for (int n = 0; n < 20000; ++n) {
    std::string flags = flagSets[rng() % std::size(flagSets)];
    // One time in three there is no width. A drawn width of 0 reads as the flag "0", which adds
    // cases with a repeated flag.
    std::string width = rng() % 3 ? std::to_string(rng() % 25) : "";
    std::string precision = rng() % 3 ? "." + std::to_string(rng() % 20) : "";
    if (rng() % 2) {
      char conv = intConvs[rng() % 6];
      bool wide = rng() % 2;
      // The random shift spreads the values over all magnitudes; without it nearly all would have
      // close to 19 digits. The shift keeps the sign.
      int64_t value = static_cast<int64_t>(rng()) >> (rng() % 64);
      std::string ours = "%" + flags + width + precision + (wide ? "I64" : "") + conv;
      // The two dialects spell the 64-bit size differently, "I64" here and "ll" in the C library;
      // the rest of the specification must be identical.
      std::string c = "%" + flags + width + precision + (wide ? "ll" : "") + conv;
      if (wide) CrtSnprintf(expected, sizeof expected, c.c_str(), static_cast<long long>(value));
      else CrtSnprintf(expected, sizeof expected, c.c_str(), static_cast<int>(value));
      // The full 64-bit value is passed even when the specification is for 32 bits. The function
      // has to reduce it to the low 32 bits itself to match the cast to int in the printf call.
      ASSERT_EQ(FormatIntegerDirective(ours, value, got), S_OK) << ours;
      ASSERT_EQ(got.view(), std::string_view(expected)) << ours << " " << value;
    } else {
      char conv = realConvs[rng() % 5];
      double value;
      // Four kinds of reals: up to three decimals between -1000 and 1000, integers scaled by
      // powers of two from -100 to 99, 1.5 times a power of ten with either sign, and raw bit
      // patterns, which bring in NaN, infinity, subnormals and extreme exponents.
      switch (rng() % 4) {
        // The cast comes before the subtraction because the generator's results are unsigned and a
        // negative difference would wrap.
        case 0: value = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 1000.0; break;
        case 1: value = std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 200) - 100); break;
        case 2: value = (rng() % 2 ? -1 : 1) * std::pow(10.0, static_cast<int>(rng() % 40) - 20) * 1.5; break;
        default: value = std::bit_cast<double>(rng()); break;
      }
      std::string ours = "%" + flags + width + precision + "l" + conv;
      std::string c = "%" + flags + width + precision + conv;
      CrtSnprintf(expected, sizeof expected, c.c_str(), value);
      ASSERT_EQ(FormatRealDirective(ours, value, got), S_OK) << ours;
      ASSERT_EQ(got.view(), std::string_view(expected)) << ours << " " << value;
    }
  }
}

// "%g" at every precision on short decimals (which the formatting core writes
// from their digits), their neighbours, the edges where "%g" changes style,
// subnormals and values that need rounding.
TEST(ScalarWrite, GeneralFormatMatchesPrintfOnShortAndEdgeValues) {
  // 99999.5 and 999995 round up to a further digit at some precisions and may thereby change the
  // style; 0.30000000000000004 is the neighbour of 0.3 and must not be taken for it when 17 digits
  // are asked for.
  std::vector<double> values = {0.0, -0.0, 1.0, 12.5, 0.1, 1e4, 1e5, 99999.0, 99999.5, 999995, 1e-4, 1e-5, 0.00012,
                                123456.0, 1.5e300, 2.5e-300, 1e23, 5e-324, 4.9e-310, 2.2250738585072014e-308, 9.5,
                                0.95, 1e15, 1e16, 123.456, 65535.0, 1.0 / 3.0, 0.30000000000000004, 999999999999999.0,
                                99999999999999.9, 0.000123456789012345, 1e-5 * 3, 12345.000000000002};
  std::mt19937_64 rng(11);
  for (int n = 0; n < 3000; ++n) {
    const double mantissa = static_cast<double>(static_cast<int64_t>(rng() % 200001) - 100000);
    const int scale = static_cast<int>(rng() % 30) - 15;
    values.push_back(mantissa * std::pow(10.0, scale));
    // Dividing by an exact power of ten gives the double nearest to the short decimal, while
    // multiplying by an inexact negative power may land next to it: 3 / 10 is 0.3, but 3 * 0.1 is
    // 0.30000000000000004. Both forms are wanted here.
    values.push_back(scale < 0 ? mantissa / std::pow(10.0, -scale) : mantissa * std::pow(10.0, scale));
    // The next double towards zero looks almost like a short decimal but must not be written as
    // one at high precision.
    values.push_back(std::nextafter(values.back(), 0.0));
  }
  char expected[128];
  CShortString got;
  for (double value : values) {
    // Seventeen significant digits are enough to tell any two doubles apart. Precision 0 is
    // included because "%g" treats it as 1.
    for (int precision = 0; precision <= 17; ++precision) {
      for (const char* conv : {"g", "G"}) {
        const std::string c = "%." + std::to_string(precision) + conv;
        CrtSnprintf(expected, sizeof expected, c.c_str(), value);
        ASSERT_EQ(FormatRealDirective("%." + std::to_string(precision) + "l" + conv, value, got), S_OK);
        ASSERT_EQ(got.view(), std::string_view(expected)) << c << " " << value;
      }
    }
  }
}

}  // namespace
