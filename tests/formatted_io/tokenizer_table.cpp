// The directive tokenizer: a table of formats and the tokens they give, and a
// differential test of the hand-written scanner against the directive
// patterns themselves, translated to ECMAScript and run by std::regex.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "formatted_io/FormattedIo.h"

namespace {

using Kinds = std::vector<std::pair<int, std::string>>;  // kind and token text

// Parses the format for one side and flattens the result into pairs that compare with ==. The
// status goes out through hr, and the items come back even when it is a failure, so a case can
// also check what was read before the bad directive: "abc%" gives E_UNEXPECTED and still the
// literal "abc". The texts are copied into strings of their own because the parsed format is
// destroyed on return.
Kinds Tokens(bool write, std::string_view format, HRESULT* hr) {
  const CFormat parsed(write ? FormatSide::Write : FormatSide::Read, format);
  *hr = parsed.Status();
  Kinds out;
  for (const CFormatItem& item : parsed) out.emplace_back(item.kind, std::string(parsed.TextOf(item)));
  return out;
}

// One row of the table. The kind numbers in tokens are positions in the pattern table of the row's
// side, so the same text can have different numbers: "%s" is kind 9 when writing and kind 10 when
// reading. With a failing hr, tokens holds what came before the failure.
struct TokenizerCase {
  bool write;
  const char* format;
  HRESULT hr;
  Kinds tokens;
};

// Short names for the first column, so that the side of a row shows at its left edge.
constexpr bool W = true, R = false;

// Kind 0 is literal text, either a run without "%" or a single "%%", and the two are not joined:
// "%%d" gives "%%" and then "d". A directive ends at its conversion letter, so "%bb" is "%b"
// followed by the literal "b". The sides differ in places: "%(st)d" fails for writing, where the
// parentheses hold one separator, and passes for reading, where they hold one or more; "%-5d"
// fails for reading, which has no flags.
const TokenizerCase kTokenizerCases[] = {
    {W, "", S_OK, {}},
    {W, ":VOLT %0.5lg\n", S_OK, {{0, ":VOLT "}, {3, "%0.5lg"}, {0, "\n"}}},
    {W, "%%", S_OK, {{0, "%%"}}},
    {W, "%%d", S_OK, {{0, "%%"}, {0, "d"}}},
    {W, "abc%", E_UNEXPECTED, {{0, "abc"}}},
    {W, "%D", E_UNEXPECTED, {}},
    {W, "%lD", E_UNEXPECTED, {}},
    {W, "%5", E_UNEXPECTED, {}},
    {W, "%q", E_UNEXPECTED, {}},
    {W, "% 5d", S_OK, {{1, "% 5d"}}},
    {W, "%5,3d", S_OK, {{2, "%5,3d"}}},
    {W, "%(st)d", E_UNEXPECTED, {}},
    {W, "%(s)3d", S_OK, {{2, "%(s)3d"}}},
    {W, "%0\tu", S_OK, {{1, "%0\tu"}}},
    // A flag "0" with blanks behind it is also the width "0" and its blanks.
    {W, "%0 \td", S_OK, {{1, "%0 \td"}}},
    {W, "% 0\td", S_OK, {{1, "% 0\td"}}},
    {W, "%-0 \t.2lf%+00  x", S_OK, {{3, "%-0 \t.2lf"}, {1, "%+00  x"}}},
    {W, "%00*d", S_OK, {{1, "%00*d"}}},
    {W, "%-*.*lf", S_OK, {{3, "%-*.*lf"}}},
    {W, "%@H8d%@B.8d%-@1 5ld", S_OK, {{1, "%@H8d"}, {1, "%@B.8d"}, {1, "%-@1 5ld"}}},
    {W, "%Id%hd%bd%lx%lu", S_OK, {{1, "%Id"}, {1, "%hd"}, {1, "%bd"}, {1, "%lx"}, {1, "%lu"}}},
    {W, "%.2,2lf%,$Slf%(;)3Lf", S_OK, {{4, "%.2,2lf"}, {4, "%,$Slf"}, {4, "%(;)3Lf"}}},
    {W, "%3hb%b%*$SZb%2B", S_OK, {{5, "%3hb"}, {5, "%b"}, {5, "%*$SZb"}, {6, "%2B"}}},
    {W, "%2!olhy%*y%$SIy%!oly", S_OK, {{7, "%2!olhy"}, {7, "%*y"}, {7, "%$SIy"}, {7, "%!oly"}}},
    {W, "%c%-5c%s%-8.3qs%$Bs%$CQs", S_OK,
     {{8, "%c"}, {8, "%-5c"}, {9, "%s"}, {9, "%-8.3qs"}, {9, "%$Bs"}, {9, "%$CQs"}}},
    {W, "%,2qs%,$S$Bs%,4$Cs", S_OK, {{10, "%,2qs"}, {10, "%,$S$Bs"}, {10, "%,4$Cs"}}},
    {W, ":OUTP %{VARIANT_BOOL}s", S_OK, {{0, ":OUTP "}, {11, "%{VARIANT_BOOL}s"}}},
    {W, "%{ Name }-8,2qs%{VARIANT_BOOL}(s)$Ss", S_OK, {{12, "%{ Name }-8,2qs"}, {12, "%{VARIANT_BOOL}(s)$Ss"}}},
    {W, "%bb", S_OK, {{5, "%b"}, {0, "b"}}},
    {R, "%lf;%lf", S_OK, {{3, "%lf"}, {0, ";"}, {3, "%lf"}}},
    {R, "%d,%$Ct", S_OK, {{1, "%d"}, {0, ","}, {9, "%$Ct"}}},
    {R, "%#$Cs%*5lf%#s", S_OK, {{10, "%#$Cs"}, {3, "%*5lf"}, {10, "%#s"}}},
    {R, "%(st)d", S_OK, {{2, "%(st)d"}}},
    {R, "%,$Sd%,#hd%(;:)5lf", S_OK, {{2, "%,$Sd"}, {2, "%,#hd"}, {4, "%(;:)5lf"}}},
    {R, "%5b%#b%*$SZb", S_OK, {{5, "%5b"}, {5, "%#b"}, {5, "%*$SZb"}}},
    {R, "%B", E_UNEXPECTED, {}},
    {R, "%2!olhy%#ly%$Shy", S_OK, {{6, "%2!olhy"}, {6, "%#ly"}, {6, "%$Shy"}}},
    {R, "%3c%T%t%10s%[^\n]%[#a]", S_OK,
     {{7, "%3c"}, {8, "%T"}, {9, "%t"}, {10, "%10s"}, {11, "%[^\n]"}, {11, "%[#a]"}}},
    {R, "%10,3s%,$S$Bs", S_OK, {{12, "%10,3s"}, {12, "%,$S$Bs"}}},
    {R, "%{VARIANT_BOOL}[^\n]%{OrvaneTolmPonStateEnum}*s%{Type},2s", S_OK,
     {{14, "%{VARIANT_BOOL}[^\n]"}, {13, "%{OrvaneTolmPonStateEnum}*s"}, {15, "%{Type},2s"}}},
    {R, "%@Hd%@Bhd%@3d", S_OK, {{1, "%@Hd"}, {1, "%@Bhd"}, {1, "%@3d"}}},
    {R, "%[abc", E_UNEXPECTED, {}},
    {R, "%-5d", E_UNEXPECTED, {}},
};

TEST(Tokenizer, FormatsGiveTheirTokens) {
  // EXPECT rather than ASSERT inside the loop, so one wrong row does not hide the rows after it;
  // the format is printed to tell which row it was.
  for (const TokenizerCase& c : kTokenizerCases) {
    HRESULT hr = S_OK;
    Kinds tokens = Tokens(c.write, c.format, &hr);
    EXPECT_EQ(hr, c.hr) << c.format;
    EXPECT_EQ(tokens, c.tokens) << c.format;
  }
}

// ---- differential test against the patterns ---------------------------------------

// The two pattern tables, in the class library's dialect.
const char* const kWritePatterns[] = {
    R"([^%]+|(%%))",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lhbI]?[dioux])",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lhbI]?[dioux])",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?[lL]?[feEgG])",
    R"(%\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|(0*\*)\b*)?(\.\z|\*\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[lL]?[feEgG])",
    R"(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?b)",
    R"(%\b*(\z|\*\b*)?(\$S\b*)?[hlzZI]?B)",
    R"(%\b*(\z|\*\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)",
    R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?c)",
    R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?(\$B|C\b*)?[qQ]?s)",
    R"(%\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*-?\b*(\z|\*\b*)?(\.(\z|\*)\b*)?,|(\([,;:strn]\))\b*(\z|\*\b*)?(\$S\b*)?[qQ]?s)",
};
// As with the write patterns, the position in the array is the kind number, so inserting or moving
// a row renumbers the kinds after it. Compared with writing there are no flags and no precision,
// "#" may stand where a width does, and the parentheses take a run of separators.
const char* const kReadPatterns[] = {
    R"([^%]+|(%%))",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lhbI]?[dioux])",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lhbI]?[dioux])",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?[lL]?[feEgG])",
    R"(%\b*(\*\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[lL]?[feEgG])",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$S\b*)?[hlzZI]?b)",
    R"(%\b*(\*\b*)?(\z|#\b*)?((\!ob)|(\!ol)\b*)?(\$S\b*)?[hlI]?y)",
    R"(%\b*(\*\b*)?(\z|#\b*)?c)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?T)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?t)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?s)",
    R"(%\b*(\*\b*)?(\z|#\b*)?(\$B|C\b*)?\[(\^)?[^\]]*\])",
    R"(%\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?(\$B|C\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?[qQ]?s)",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?\[(\^)?[^\]]*\])",
    R"(%\b*\{\b*[a-zA-Z0-9_]+\b*\}\b*(\*\b*)?(\z|#\b*)?,|(\([,;:strn]+\))\b*(\z|#\b*)?(\$S\b*)?[qQ]?s)",
};

// Translates the dialect to ECMAScript: "\b" one blank or tab, "\z" a run of
// digits, "()" and "{}" groups, and "|" choosing between the single items on
// its two sides (it binds more tightly than a sequence).
class CDialect {
 public:
  // Keeps a view, not a copy: the pattern text must outlive the translator.
  explicit CDialect(std::string_view p) : m_p(p) {}
  // Good for one call per object, as the read position is not set back. The zero means that no
  // closing character is awaited and the whole text is read.
  std::string Translate() { return Sequence('\0'); }

 private:
  // Reads items up to the closing character, or to the end at the top level, and joins them.
  // Groups come back here through Item, which shares the read position. The items stay apart until
  // the end because a "|" has to reach back and rewrite the last one.
  std::string Sequence(char close) {
    std::vector<std::string> items;
    while (m_i < m_p.size() && m_p[m_i] != close) {
      // The item on the left is already read, its repeat sign included, and the one on the right
      // is read now. For "ab|cd" the items are a and b; b becomes (?:b|c), then d follows, giving
      // a(?:b|c)d. A chain such as x|y|z nests to the left. Something must stand before the "|",
      // as back() needs an item.
      if (m_p[m_i] == '|') {
        ++m_i;
        std::string right = Item();
        items.back() = "(?:" + items.back() + "|" + right + ")";
      } else {
        items.push_back(Item());
      }
    }
    // Steps over the closing character, so that Item next sees a repeat sign that applies to the
    // whole group.
    if (close) ++m_i;
    std::string out;
    for (const auto& s : items) out += s;
    return out;
  }
  // Reads one item: an escape, a character class, a group or a plain character, with the repeat
  // sign behind it if there is one. The caller makes sure that a character is left.
  std::string Item() {
    std::string atom;
    char c = m_p[m_i++];
    if (c == '\\') {
      char e = m_p[m_i++];
      // "\b" cannot pass through, as ECMAScript reads it as a word boundary. Other escapes, such
      // as "\{" or "\$", keep their backslash and stay literal characters.
      if (e == 'b') atom = "[ \\t]";
      else if (e == 'z') atom = "(?:[0-9]+)";
      else if (e == '!') atom = "!";
      else atom = std::string("\\") + e;
    } else if (c == '[') {
      // The class is copied as it stands, from its opening bracket. An escaped character is
      // stepped over in pairs, so in "[^\]]" the first "]" does not end the class and all five
      // characters are taken.
      size_t start = m_i - 1;
      if (m_p[m_i] == '^') ++m_i;
      while (m_p[m_i] != ']') m_i += m_p[m_i] == '\\' ? 2 : 1;
      ++m_i;
      atom = std::string(m_p.substr(start, m_i - start));
    } else if (c == '(') {
      // A group becomes non-capturing but stays a group, so a "?" behind it covers all of it.
      atom = "(?:" + Sequence(')') + ")";
    } else if (c == '{') {
      atom = "(?:" + Sequence('}') + ")";
    } else {
      atom = std::string(1, c);
    }
    // The repeat sign is taken here, before Sequence looks for a "|". That is why "[^%]+|(%%)"
    // chooses between a whole run and "%%".
    if (m_i < m_p.size() && (m_p[m_i] == '?' || m_p[m_i] == '*' || m_p[m_i] == '+')) atom += m_p[m_i++];
    return atom;
  }
  std::string_view m_p;
  size_t m_i = 0;
};

// Length of the match at the very start of s, or 0 for none; match_continuous keeps the search
// from moving on to a later position. Zero is unambiguous because no pattern in the tables matches
// empty text. The rest of s is ignored: "%d;" gives 2 for the integer pattern.
int RegexLength(const std::regex& re, const std::string& s) {
  std::smatch m;
  if (!std::regex_search(s, m, re, std::regex_constants::match_continuous)) return 0;
  return static_cast<int>(m.length(0));
}

// The fixed corpus: the formats of the system, the examples above, and
// directives generated from the parts of the grammar.
std::vector<std::string> Corpus() {
  std::vector<std::string> corpus = {
      "%0.5lg", "%lf;%lf", "%d,%$Ct", "%#$Cs", "%,$Sd", "%{VARIANT_BOOL}[^\n]", "%{OrvaneTolmPonStateEnum}s",
      "%0\tu", "%00*d", "%5*d", "%0 *d", "%.d", "%.*", "%@Xd", "%@1", "%(st)d", "%(s)d", "%()d", "%{}s", "%{ a b }s",
      "%[", "%[]", "%[^]]", "%%", "%", "%!oy", "%!olly", "%!ob ly", "%$S$Bs", "%$Ss", "%,$Cs", "%*#d", "%#*d",
  };
  // Both sides' formats go in, whichever side is being compared, since a scanner must also refuse
  // the other side's directives. The empty format comes along too, for which no kind may match.
  for (const TokenizerCase& c : kTokenizerCases) corpus.emplace_back(c.format);
  // Shapes of directives: each part list holds valid and a few invalid choices.
  using Parts = std::vector<std::vector<std::string>>;
  const std::vector<std::string> opener = {"%", "% ", "%\t", "%  "};
  // The repeated empty strings weight the draw, so nearly half of the directives carry no
  // separator and the kinds without one are reached often enough.
  const std::vector<std::string> writeSpec = {"", "", "", "", "", "", "", "", "", "", "", ",", "(s)", "(st)", "(;)", "(x)", "()", ", ", ",3", ",*", "(n)2 ",
                                              ",$S", "(,)*$S ", ",#"};
  const std::vector<std::string> readSpec = {"", "", "", "", "", "", "", "", "", "", "", ",", "(s)", "(st)", "(;:)", "(x)", "()", ", ", ",3", ",#", "(n)2 ",
                                             ",$S", "(,;)#$S ", ",*"};
  // A shape lists the parts of a directive in their order, and one choice from each is joined to
  // the next. An empty last choice leaves a directive without its conversion. No part list may be
  // empty, as the draw divides by its size.
  const Parts shapes[] = {
      {opener, {"", "-", "+", "0", " ", "-0", "0-", "00", "+ 0", "0 ", "0 \t", "0 -", "00 0 "}, {"", "@1", "@H ", "@B", "@Q", "@2", "@3", "@X"},
       {"", "5", "0", "05", "0*", "00*", "*", "12 ", "* ", "#"}, {"", ".2", ".*", ".", ". 3", ".2 "}, writeSpec,
       {"", "l", "h", "b", "I", "L", "z"}, {"d", "i", "o", "u", "x", "f", "e", "E", "g", "G", "D", "", "s"}},
      {opener, {"", "*", "* ", "-"}, {"", "@1", "@H ", "@B", "@X"}, {"", "5", "#", "12 ", "# ", "*"}, readSpec,
       {"", "l", "h", "b", "I", "L"}, {"d", "i", "o", "u", "x", "f", "e", "E", "g", "G", "D", "", "s"}},
      {opener, {"", "*", "* "}, {"", "5", "*", "#", "12 "}, {"", "!ob", "!ol", "!ol ", "!ox"}, {"", "$S", "$S ", "$B"},
       {"", "h", "l", "z", "Z", "I", "L"}, {"b", "B", "y", "d", "", "%"}},
      {opener, {"", "-", "*", "- "}, {"", "5", "*", "#", "12 "}, {"", ".2", ".*", "."}, writeSpec,
       {"", "$B", "$C", "$C ", "$S$B", "$X"}, {"", "q", "Q"}, {"s", "c", "T", "t", "[^\n]", "[0-9]", "[^", "", "x"}},
      {opener, {"", "*", "* "}, {"", "5", "#", "12 "}, readSpec, {"", "$B", "$C", "$C "}, {"", "q", "Q"},
       {"s", "c", "T", "t", "[^\n]", "[0-9]", "[#a]", "[]", "[^", ""}},
      {opener, {"{VARIANT_BOOL}", "{ X_1 }", "{}", "{a", "{a b}", ""}, {"", "-", "*", "* ", "- "},
       {"", "5", "*", "#", "12 "}, {"", ".2", ".*"}, writeSpec, {"", "q", "Q"}, {"s", "[^\n]", "[0-9]", "", "d"}},
      {opener, {"{VARIANT_BOOL}", "{ X_1 }", "{}", "{a b}"}, {"", "*", "* ", "-"}, {"", "5", "#", "12 ", "*"}, readSpec,
       {"", "q", "Q"}, {"s", "s", "[^\n]", "[0-9]", "", "d"}},
  };
  // The seed is fixed and the draws use a plain remainder, not a standard distribution, whose
  // results differ between libraries; a failure therefore comes back on the next run. Changing a
  // part list or the order of the shapes shifts the draws after it.
  std::mt19937 rng(20240611);
  for (const Parts& shape : shapes) {
    for (int n = 0; n < 1500; ++n) {
      std::string s;
      for (const auto& part : shape) s += part[rng() % part.size()];
      corpus.push_back(s);
    }
  }
  // Noise from the grammar's own characters, for orders that the shapes do not produce. The
  // leading "%" gets the text past the first character of the directive patterns, and 1 to 10 more
  // follow.
  const std::string alphabet = "% \t-+0*#.,;:()stnrqQ$SBC@123H{}[]^lhbILzZydiouxfeEgGc_9A!";
  for (int n = 0; n < 2500; ++n) {
    std::string s = "%";
    size_t len = 1 + rng() % 10;
    for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    corpus.push_back(s);
  }
  return corpus;
}

// Checks the scanner at two levels: the length it reports for one kind, and the kind and length it
// picks among all of them. N comes from the array, and write must name the side that the array
// belongs to.
template <size_t N>
void CompareWithPatterns(const char* const (&patterns)[N], bool write) {
  // Compiled once, ahead of the loop, because they are run on more than 13,000 strings.
  std::vector<std::regex> regexes;
  for (const char* p : patterns) regexes.emplace_back(CDialect(p).Translate(), std::regex::ECMAScript);
  int compared = 0;
  std::vector<int> matchedPerKind(N, 0);
  for (const std::string& s : Corpus()) {
    // -1 and 0 stay when no pattern matches, and are then what the token functions must report.
    int firstKind = -1, firstLength = 0;
    for (size_t k = 0; k < N; ++k) {
      int expected = RegexLength(regexes[k], s);
      int kind = static_cast<int>(k);
      int actual = write ? CFormattedIo::MatchWritePattern(kind, s) : CFormattedIo::MatchReadPattern(kind, s);
      EXPECT_EQ(actual, expected) << (write ? "write" : "read") << " kind " << k << " on \"" << s << "\"";
      // The lowest matching kind wins, not the longest match, so the order of the table is also
      // its priority.
      if (expected > 0 && firstKind < 0) firstKind = kind, firstLength = expected;
      // Counted from the regex result, so that a faulty scanner cannot change the coverage
      // figures.
      if (expected > 0) ++matchedPerKind[k];
      ++compared;
    }
    int32_t length = 0;
    int32_t kind = write ? CFormattedIo::MatchWriteToken(s, &length) : CFormattedIo::MatchReadToken(s, &length);
    EXPECT_EQ(kind, firstKind) << s;
    EXPECT_EQ(length, firstLength) << s;
  }
  // Guards against a corpus that shrinks unnoticed: 13,000 generated strings against 13 write
  // patterns already make 169,000 comparisons.
  EXPECT_GT(compared, 50000);
  // The corpus reaches every kind, not only the failures.
  for (size_t k = 0; k < N; ++k) EXPECT_GE(matchedPerKind[k], 10) << "kind " << k;
}

TEST(Tokenizer, WriteScannerAgreesWithThePatterns) { CompareWithPatterns(kWritePatterns, true); }
TEST(Tokenizer, ReadScannerAgreesWithThePatterns) { CompareWithPatterns(kReadPatterns, false); }

TEST(Tokenizer, TranslationKeepsTheDialect) {
  // "|" binds the single items on its sides: ab|cd matches abd and acd.
  std::regex re(CDialect("ab|cd").Translate());
  EXPECT_TRUE(std::regex_match("abd", re));
  EXPECT_TRUE(std::regex_match("acd", re));
  // Under the usual precedence "ab" would be a whole alternative and match; here the d is still
  // required.
  EXPECT_FALSE(std::regex_match("ab", re));
  // The dot stands outside the choice, and the blanks may follow either side of it. Hence ".12"
  // and ".*" with blanks match, while a lone "*" does not, though it would if the bar split the
  // whole group.
  std::regex dotted(CDialect(R"((\.\z|\*\b*))").Translate());
  EXPECT_TRUE(std::regex_match(".12", dotted));
  EXPECT_TRUE(std::regex_match(".*  ", dotted));
  EXPECT_FALSE(std::regex_match("*", dotted));
}

}  // namespace
