// The token reader and the string and keyword directives.
#include <gtest/gtest.h>

#include <cstring>

#include "FakeBuffer.h"
#include "formatted_io/FormattedIo.h"

namespace {

// Each test runs under every read mode of the fake (see CReadModeTest).
class TokenRead : public CReadModeTest {};
INSTANTIATE_TEST_SUITE_P(Modes, TokenRead, kReadModes, ReadModeName);

struct TokenCase {
  const char* label;
  // A std::string, not a char pointer, so that a reply can contain a NUL; such rows pass the
  // length explicitly.
  std::string reply;
  const char* format;  // a string directive with a "#" capacity (40 bytes) or a "$C" target
  HRESULT hr;
  std::string stored;
  std::string rest;
};

// Reads with a char buffer: directives with "#" take the capacity 40.
void RunCharBufferCases(std::initializer_list<TokenCase> cases) {
  for (const TokenCase& c : cases) {
    CFakeBuffer source(c.reply);
    char buffer[64];
    // The filler exposes a missing terminator: the Z's would then show up in the compared text,
    // whose length strnlen limits to the buffer.
    std::memset(buffer, 'Z', sizeof buffer);
    // Set anew for each row, because Scanf overwrites it with the number of characters stored.
    int32_t capacity = 40;
    // A "#" in the format takes one more argument, the capacity, ahead of the buffer. The test
    // looks for the character anywhere in the format, so a scan set containing "#" would need
    // another way to choose.
    HRESULT hr = std::strchr(c.format, '#') ? CFormattedIo::Scanf(&source, nullptr, c.format, &capacity, buffer)
                                            : CFormattedIo::Scanf(&source, nullptr, c.format, buffer);
    EXPECT_EQ(hr, c.hr) << c.label;
    EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.stored) << c.label;
    EXPECT_EQ(source.Rest(), c.rest) << c.label;
  }
}

// For "%s", "%t" and "%T" the width includes the terminator: "%10s" stores nine characters, "%1s"
// none. What does not fit is discarded, for "%s" together with the blanks that follow. A scan set
// counts characters alone: "%3[0-9]" stores three and leaves "45" unread.
TEST_P(TokenRead, WordsLinesTextAndScanSets) {
  // "%T" stores the newline when more text follows but drops it when it is the last character of
  // the response. In the final row the reader consumes the NUL and "cd" too, as the rest ",;"
  // shows; the stored text looks like "ab" because the comparison stops at the NUL.
  RunCharBufferCases({
      {"%s skips blanks, ends at a blank", "  ON OFF", "%#s", MORE, "ON", " OFF"},
      {"%s of ABC DEF", "  ABC DEF", "%#s", MORE, "ABC", " DEF"},
      {"%10s stores 9", "ABCDEFGHIJKLMN   OPQ", "%10s", MORE, "ABCDEFGHI", "OPQ"},
      {"%5s discards to the blank", "ABCDEFG HIJ", "%5s", MORE, "ABCD", "HIJ"},
      {"%1s reads nothing, discards", "ABC  DEF", "%1s", MORE, "", "DEF"},
      {"%s: only a space ends it", "AB\tCD EF", "%#s", MORE, "AB\tCD", " EF"},
      {"%s to the end", "WORD", "%#s", S_OK, "WORD", ""},
      {"%t reads the rest", "a b\tc", "%#t", S_OK, "a b\tc", ""},
      {"%5t discards the rest", "abcdefgh", "%5t", S_OK, "abcd", ""},
      {"%T keeps the newline", "ab\ncd", "%#T", MORE, "ab\n", "cd"},
      {"%T at the end", "ab\n", "%#T", S_OK, "ab", ""},
      {"%3T discards the line", "abcdef\nxy", "%3T", MORE, "ab", "xy"},
      {"%[^,]", "AB,C", "%#[^,]", MORE, "AB", ",C"},
      {"%[^,] of 12,34", "12,34", "%#[^,]", MORE, "12", ",34"},
      {"%[0-9]", "12x;", "%#[0-9]", MORE, "12", "x;"},
      {"the last character is not given back", "12x", "%#[0-9]", S_OK, "12", ""},
      {"%[0-9] of 123abc", "123abc", "%#[0-9]", MORE, "123", "abc"},
      {"%3[0-9] stores 3", "12345", "%3[0-9]", MORE, "123", "45"},
      {"%[^\\n]", "line one\nline two", "%#[^\n]", MORE, "line one", "\nline two"},
      {"NUL ends a stop token", std::string("ab\0cd ", 6), "%#s", MORE, "ab", std::string("\0cd ", 4)},
      {"NUL is in a scan set", std::string("ab\0cd,;", 7), "%#[a-d]", MORE, "ab", ",;"},
  });
}

TEST_P(TokenRead, StringAndBstrTargets) {
  // The old content must be replaced, not appended to.
  std::string text = "old";
  CFakeBuffer a("12,rest of it");
  int32_t code = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&a, nullptr, "%d,%$Ct", &code, &text), S_OK);
  EXPECT_EQ(code, 12);
  EXPECT_EQ(text, "rest of it");

  CComBSTR bstr(u"previous");
  CFakeBuffer b("  caf\xe9 x");
  // Detach hands the string over to held, because Scanf may put another string in its place, and
  // CComBSTR would then free a pointer that is no longer valid. From here the test owns whatever
  // held points to and frees it below.
  BSTR held = bstr.Detach();
  EXPECT_EQ(CFormattedIo::Scanf(&b, nullptr, "%$Bs", &held), MORE);
  EXPECT_EQ(BstrView(held), std::u16string_view(u"caf\u00e9"));
  SysFreeString(held);

  int32_t count = 40;
  std::string word;
  CFakeBuffer c("hello world");
  EXPECT_EQ(CFormattedIo::Scanf(&c, nullptr, "%#$Cs", &count, &word), MORE);
  EXPECT_EQ(word, "hello");
  // The count comes back as the length of the word, without a terminator.
  EXPECT_EQ(count, 5);
}

// A bare char buffer tells nothing about its size, so a width or "#" has to. A missing, zero or
// negative capacity and a null buffer are refused before the source is touched; the one source
// serves all four calls to prove it.
TEST_P(TokenRead, CharBufferNeedsACapacity) {
  char buffer[16] = {};
  CFakeBuffer source("abc");
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%s", buffer), E_INVALIDARG);
  EXPECT_EQ(source.readCalls, 0);
  int32_t zero = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%#s", &zero, buffer), E_INVALIDARG);
  EXPECT_EQ(CFormattedIo::ReadToken(&source, -1, nullptr, " ", nullptr, 0x07, buffer), E_INVALIDARG);
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%5s", static_cast<char*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(source.readCalls, 0);
}

TEST_P(TokenRead, QuotesAndTargetsOfTheTokenReader) {
  struct QuoteCase {
    std::string reply;
    unsigned flags;
    std::string stored;
    std::string rest;
  };
  // With TRF_Quotes the delimiter inside the quotes belongs to the token, and a quote of the other
  // kind is an ordinary character. Without an opening quote nothing is stored, yet "abc" is
  // consumed.
  const QuoteCase cases[] = {
      {"\"a,b\",c", TRF_Quotes | TRF_StripQuotes, "a,b", ",c"},
      {"\"a,b\",c", TRF_Quotes, "\"a,b\"", ",c"},
      {"abc", TRF_Quotes, "", ""},
      {"'x\"y',z", TRF_Quotes | TRF_StripQuotes, "x\"y", ",z"},
      {"  'q' z", TRF_Quotes | TRF_SkipLeadingSpace, "'q'", " z"},
  };
  for (const QuoteCase& c : cases) {
    CFakeBuffer source(c.reply);
    std::string target;
    int stored = -1;
    // Rows with a comma in the reply use it as the delimiter, the others a blank.
    HRESULT hr = CFormattedIo::ReadTokenToString(&source, -1, &stored, c.reply.find(',') != std::string::npos ? "," : " ",
                                                 nullptr, c.flags, &target);
    EXPECT_TRUE(SUCCEEDED(hr)) << c.reply;
    EXPECT_EQ(target, c.stored) << c.reply;
    // The count covers what was stored: the quotes are included when they are kept, a terminator
    // is not.
    EXPECT_EQ(stored, static_cast<int>(c.stored.size())) << c.reply;
    EXPECT_EQ(source.Rest(), c.rest) << c.reply;
  }

  // A null target consumes the same characters and writes no count.
  CFakeBuffer dropped("ABCDEFG HIJ");
  int stored = -1;
  // The limit of 4 applies without a target too: the surplus "EFG" and the blank are discarded
  // just as they would be with a buffer.
  EXPECT_EQ(CFormattedIo::ReadToken(&dropped, 4, &stored, " ", nullptr, 0x07, nullptr), MORE);
  EXPECT_EQ(dropped.Rest(), "HIJ");
  EXPECT_EQ(stored, -1);

  // How the token ended, and a delimiter that is consumed.
  CFakeBuffer ended("ab,cd");
  CTokenEnd how;
  std::string first;
  // The comma is consumed but not stored; the end information still reports it as the last
  // character read.
  EXPECT_EQ(CFormattedIo::ReadTokenToString(&ended, -1, nullptr, ",", nullptr, TRF_KeepDelimiterRead, &first, &how),
            MORE);
  EXPECT_EQ(first, "ab");
  EXPECT_TRUE(how.atDelimiter);
  EXPECT_EQ(how.last, ',');
  EXPECT_EQ(ended.Rest(), "cd");
  CFakeBuffer counted("abcd");
  // Two characters and the terminator: with these flags the limit of 2 does not include the
  // terminator, so the buffer needs one byte more.
  char two[3] = {};
  EXPECT_EQ(CFormattedIo::ReadToken(&counted, 2, nullptr, ",", nullptr, TRF_Terminate, two, &how), MORE);
  EXPECT_TRUE(how.countReached);
  EXPECT_EQ(how.last, 'b');
  EXPECT_STREQ(two, "ab");

  // A read failure inside the token is returned; the count is not written.
  CFakeBuffer failing("abc");
  failing.FailCall(1, CFakeBuffer::kTimeout);
  char buffer[8] = {};
  stored = -1;
  EXPECT_EQ(CFormattedIo::ReadToken(&failing, 5, &stored, " ", nullptr, 0x07, buffer), CFakeBuffer::kTimeout);
  EXPECT_EQ(stored, -1);
}

TEST_P(TokenRead, EnumerationKeywords) {
  CFakeEnumFormatter formatter;
  int16_t flag = 0;
  CFakeBuffer one("1");
  EXPECT_EQ(CFormattedIo::Scanf(&one, &formatter, "%{VARIANT_BOOL}[^\n]", &flag), S_OK);
  // The keyword "1" stands for -1, the true value of a VARIANT_BOOL.
  EXPECT_EQ(flag, -1);
  // Reading compares the name without regard to case: still a 16-bit target.
  flag = 0;
  CFakeBuffer lower("1\n");
  EXPECT_EQ(CFormattedIo::Scanf(&lower, &formatter, "%{variant_bool}[^\n]", &flag), MORE);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(lower.Rest(), "\n");

  int32_t state = -1;
  CFakeBuffer forced("FORCED");
  // Reading ends as soon as the keyword FORC is complete, without looking for a delimiter, so "ED"
  // is left for the next directive.
  EXPECT_EQ(CFormattedIo::Scanf(&forced, &formatter, "%{OrvaneTolmPonStateEnum}s", &state), MORE);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(forced.Rest(), "ED");

  state = -1;
  CFakeBuffer quoted("  \"AUTO\" x");
  EXPECT_EQ(CFormattedIo::Scanf(&quoted, &formatter, "%{OrvaneTolmPonStateEnum}Qs", &state), MORE);
  EXPECT_EQ(state, 1);

  // Suppressed: the keyword is read, no target is taken.
  int32_t after = 0;
  CFakeBuffer skipped("SAFE,7");
  // The "*" follows the type name here. The scan set ends the keyword at the comma, which the
  // literal then matches, and &after goes to "%d".
  EXPECT_EQ(CFormattedIo::Scanf(&skipped, &formatter, "%{OrvaneTolmPonStateEnum}*[^,],%d", &after), S_OK);
  EXPECT_EQ(after, 7);

  // An unknown keyword is the formatter's error 23; the target keeps its value.
  state = 5;
  CFakeBuffer unknown("OFF");
  EXPECT_EQ(CFormattedIo::Scanf(&unknown, &formatter, "%{OrvaneTolmPonStateEnum}s", &state),
            CFakeEnumFormatter::kUnexpected);
  EXPECT_EQ(state, 5);
  CFakeBuffer noTable("X");
  EXPECT_EQ(CFormattedIo::Scanf(&noTable, &formatter, "%{Nothing}s", &state), CFakeEnumFormatter::kNoTable);

  // Null formatter, wrong target width.
  CFakeBuffer refused("1");
  EXPECT_EQ(CFormattedIo::Scanf(&refused, nullptr, "%{VARIANT_BOOL}s", &flag), E_INVALIDARG);
  // The type name asks for a 16-bit target, so the pointer to the 32-bit state is refused, again
  // before the first read.
  EXPECT_EQ(CFormattedIo::Scanf(&refused, &formatter, "%{VARIANT_BOOL}s", &state), E_INVALIDARG);
  EXPECT_EQ(refused.readCalls, 0);
}

}  // namespace
