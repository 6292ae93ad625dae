// Attribute escaping, the stylesheet URI, the path pieces and the number
// formats of the trace.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "trace/TraceText.h"

namespace {

struct EscapeCase {
  std::string_view input;
  std::string_view expected;
};

TEST(TraceTextTest, AttributeValuesAreEscaped) {
  using namespace std::string_view_literals;
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"1<2", "1&lt;2"},
      {"2>1", "2&gt;1"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it's"},  // apostrophes are fine inside double quotes
      {"&amp;", "&amp;amp;"},
      {"tab\there", "tab&#9;here"},
      {"line\nfeed", "line&#10;feed"},
      {"cr\r\n", "cr&#13;&#10;"},
      {"nul\0x"sv, "nulx"},                    // XML cannot carry U+0000 at all
      {"bell\x07;esc\x1b.", "bell;esc."},      // nor the other C0 controls
      {"del\x7f", "del&#127;"},                // allowed, written as references
      {"c1\xc2\x85x", "c1&#133;x"},            // U+0085
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},        // U+00A0 stays as it is
      {"\xe2\x82\xac euro", "\xe2\x82\xac euro"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // outside the BMP
      {"\xef\xbf\xbe\xef\xbf\xbf!", "!"},        // U+FFFE and U+FFFF are not characters
      {"\xed\xa0\x80x", "x"},                    // an encoded surrogate
      {"bad\xff\xc3(", "bad("},                  // malformed bytes
      {"\xc0\xafslash", "slash"},                // an overlong form
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(EscapeAttribute(c.input), c.expected) << c.input;
}

TEST(TraceTextTest, Latin1BecomesUtf8) {
  EXPECT_EQ(Latin1ToUtf8("abc"), "abc");
  EXPECT_EQ(Latin1ToUtf8("\xfc\xdf\xff"), "\xc3\xbc\xc3\x9f\xc3\xbf");
}

TEST(TraceTextTest, StylesheetUriIsAnEscapedFileUri) {
  struct Case {
    std::string_view path, cwd, expected;
  } cases[] = {
      {"/opt/ivi/Components/Orvane/trace.xslt", "/x", "file:///opt/ivi/Components/Orvane/trace.xslt"},
      {"/a b/t.xslt", "/x", "file:///a%20b/t.xslt"},
      {"/q/a&b\"<>#?%.xslt", "/x", "file:///q/a%26b%22%3C%3E%23%3F%25.xslt"},
      {"/\xc3\xbc.xslt", "/x", "file:///%C3%BC.xslt"},
      {"sub/t.xslt", "/home/u", "file:///home/u/sub/t.xslt"},
      {"t.xslt", "", "file:///t.xslt"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeFileUri(c.path, c.cwd), c.expected) << c.path;
}

TEST(TraceTextTest, PathPieces) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(PathExtension("run"), "");
  EXPECT_EQ(PathExtension("run.XML"), ".XML");
  EXPECT_EQ(PathExtension("/logs/run.log"), ".log");
  EXPECT_EQ(PathExtension("my.dir/run"), "");
  EXPECT_EQ(PathExtension("a.b.c"), ".c");
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_FALSE(IsAbsolutePath("x/y"));
  EXPECT_FALSE(IsAbsolutePath(""));
}

TEST(TraceTextTest, NumberFormatsIgnoreTheLocale) {
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // a decimal comma, where installed
  EXPECT_EQ(FormatGeneral15(12.5), "12.5");
  EXPECT_EQ(FormatGeneral15(0.1), "0.1");
  EXPECT_EQ(FormatGeneral15(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(FormatGeneral15(1e20), "1e+20");
  EXPECT_EQ(FormatGeneral15(123456789012345678.0), "1.23456789012346e+17");
  EXPECT_EQ(FormatGeneral15(-0.0), "-0");
  EXPECT_EQ(FormatScientific(1.5e-6), "1.500000e-06");
  EXPECT_EQ(FormatScientific(0.0), "0.000000e+00");
  EXPECT_EQ(FormatScientific(2.0), "2.000000e+00");
  EXPECT_EQ(FormatHResult(0), "0x00000000");
  EXPECT_EQ(FormatHResult(static_cast<int32_t>(0x8004701Du)), "0x8004701D");
  EXPECT_EQ(FormatHResult(0x00040102), "0x00040102");
  EXPECT_EQ(FormatSigned(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatUnsigned(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  std::setlocale(LC_ALL, "C");
}

}  // namespace
