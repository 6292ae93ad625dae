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

// Text is copied in runs: every character that is escaped or dropped must be
// so wherever it stands, first in a run, last in one, alone, or next to
// another one or to a character of several bytes.
TEST(TraceTextTest, EveryEscapedCharacterAtEveryPlaceOfARun) {
  const EscapeCase pieces[] = {
      {"&", "&amp;"},     {"<", "&lt;"},           {">", "&gt;"},        {"\"", "&quot;"},
      {"\t", "&#9;"},     {"\n", "&#10;"},         {"\r", "&#13;"},       {"\x01", ""},
      {"\x1f", ""},       {"\x7f", "&#127;"},      {"\xc2\x80", "&#128;"}, {"\xc2\x9f", "&#159;"},
      {"\xc2\xa0", "\xc2\xa0"}, {"\xef\xbf\xbe", ""}, {"\xef\xbf\xbd", "\xef\xbf\xbd"}, {"\xed\xbf\xbf", ""},
      {"\xff", ""},       {"\xc3", ""},            {"'", "'"},           {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  const EscapeCase sides[] = {{"", ""}, {"ab", "ab"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xe2\x82\xac", "\xe2\x82\xac"},
                              {"&", "&amp;"}, {"\r", "&#13;"}};
  for (const EscapeCase& piece : pieces) {
    for (const EscapeCase& before : sides) {
      for (const EscapeCase& after : sides) {
        const std::string input = std::string(before.input) + std::string(piece.input) + std::string(after.input);
        const std::string expected =
            std::string(before.expected) + std::string(piece.expected) + std::string(after.expected);
        EXPECT_EQ(EscapeAttribute(input), expected) << input;
      }
    }
    const std::string twice = std::string(piece.input) + std::string(piece.input);
    EXPECT_EQ(EscapeAttribute(twice), std::string(piece.expected) + std::string(piece.expected)) << twice;
  }
}

// UTF-16 text (a BSTR) is escaped straight from its code units, exactly as
// its UTF-8 form would be.
TEST(TraceTextTest, Utf16TextIsEscapedAsItsUtf8Form) {
  struct Case {
    std::u16string_view input;
    std::string_view expected;
  } cases[] = {
      {u"plain", "plain"},
      {u"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {u"\t\n\r\x01\x1f", "&#9;&#10;&#13;"},
      {u"\x7f\x85\x9f\xa0", "&#127;&#133;&#159;\xc2\xa0"},
      {u"Gr\u00fc\u00dfe \u20ac", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
      {u"\U0001F600!", "\xf0\x9f\x98\x80!"},
      {u"\ufffe\uffff\ufffd", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendEscapedAttribute(out, c.input);
    EXPECT_EQ(out, c.expected);
  }
  // Unpaired surrogates stand for U+FFFD (as the UTF-8 conversion gives them).
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xDBFF, 0};
  std::string out;
  AppendEscapedAttribute(out, std::u16string_view(lone));
  EXPECT_EQ(out, "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
}

// Long values: the UTF-16 text is gathered in pieces; a character of any
// length and any escape must come out whole wherever a piece ends.
TEST(TraceTextTest, LongValuesAreEscapedWhole) {
  const std::u16string_view tails[] = {u"&", u"\u20ac", u"\U0001F600", u"\x85", u"\x01", u"\xe9"};
  const std::string_view escaped[] = {"&amp;", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "&#133;", "", "\xc3\xa9"};
  for (size_t length = 240; length <= 520; ++length) {
    for (size_t t = 0; t < std::size(tails); ++t) {
      std::u16string input(length, u'x');
      input += tails[t];
      input += u"y";
      std::string out;
      AppendEscapedAttribute(out, input);
      EXPECT_EQ(out, std::string(length, 'x') + std::string(escaped[t]) + "y") << length << " " << t;
    }
  }
  std::u16string big;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    big += u"a<\u20ac\t";
    expected += "a&lt;\xe2\x82\xac&#9;";
  }
  std::string out;
  AppendEscapedAttribute(out, big);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(EscapeAttribute(std::string(100000, '&')).size(), 500000u);
}

// The appender gathers pieces on the stack: pieces longer than its buffer,
// and many pieces, arrive whole and in order.
TEST(TraceTextTest, TheAppenderLosesNothing) {
  std::string out = "head:";
  std::string expected = out;
  {
    CTextAppender text(out);
    for (size_t length : {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 255u, 256u, 257u, 1000u, 70000u}) {
      const std::string piece(length, static_cast<char>('a' + length % 26));
      text << piece << ';' << length << ';';
      text.Tabs(length % 20);
      expected += piece + ";" + std::to_string(length) + ";" + std::string(length % 20, '\t');
    }
    text.General15(12.5).Scientific(1.5e-6).HResult(-1).Escaped(std::string_view("<&>"));
    expected += "12.51.500000e-060xFFFFFFFF&lt;&amp;&gt;";
    text << "tail";
    text.Flush();
  }
  EXPECT_EQ(out, expected + "tail");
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
