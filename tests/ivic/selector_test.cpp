// Channel selectors: the grammar as a table (text -> names or status and
// message), the element scanner against a translation of its regular
// expression on a fixed corpus, the bounds on ranges and combinations, and a
// run of a million random selectors that must end cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ivic/RepCapSelector.h"
#include "ivic/SelectorParser.h"
#include "platform/ivi/IviSession.h"
#include "tests/ivic/Statuses.h"

namespace {

using namespace ortolm::ivic;

// ParseSelector hands these back in its result's message, and the tests compare them character by
// character, so a change of wording or punctuation in the parser must be made here too.
constexpr const char* kBadlyFormedText = "The repeated capability selector is badly-formed.";
constexpr const char* kBadLevelsText =
    "Invalid or inconsistent number of levels specified in repeated capability selector.";
constexpr const char* kBadRangeText = "Invalid range specified in repeated capability selector.";

// Names joined as "a:b|c:d"; "" for none.
std::string Show(const std::vector<SelectorName>& names) {
  // No names at all and one name with a single empty level both come out as "", so a caller that
  // must tell them apart has to look at the vector itself.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '|';
    for (std::size_t l = 0; l < names[i].size(); ++l) out += (l > 0 ? ":" : "") + names[i][l];
  }
  return out;
}

// A names value that starts with '*' holds a count instead of a list: "*65536" asks for that many
// names without spelling them out. On failure names is not compared.
struct SelectorCase {
  std::string text;
  bool allowRange;
  ViStatus status;
  std::string names;  // on success
};

// In a cross product the last level varies fastest, so "[a,b]:[c,d]" gives a:c, a:d, b:c, b:d.
// With ranges off a dash is a grammar error before its ends are compared, hence "ch3-ch1" is
// kBadlyFormed there and kBadRange with ranges on. The bound is 65536: a range of 65537 is
// kBadRange, while "[a1-a300,b1-b300]:[c1-c300]" enters only 900 elements but makes 600 * 300 =
// 180000 names and is kBadlyFormed.
const SelectorCase kCases[] = {
    {"", true, VI_SUCCESS, ""},  // one name, the empty text (checked below)
    {"OutputChannel1", false, VI_SUCCESS, "OutputChannel1"},
    {"OutputChannel1 , OutputChannel2", false, VI_SUCCESS, "OutputChannel1|OutputChannel2"},
    {"\tOutputChannel1\t,\tOutputChannel2 ", false, VI_SUCCESS, "OutputChannel1|OutputChannel2"},
    {"a,\nb", false, kBadlyFormed, ""},
    {",a,", false, VI_SUCCESS, "a"},
    {"a::b", false, VI_SUCCESS, "a:b"},
    {" ", false, VI_SUCCESS, ""},
    {",", false, VI_SUCCESS, ""},
    {"[]", false, VI_SUCCESS, ""},
    {"a:[]", false, VI_SUCCESS, ""},
    {":", false, kBadlyFormed, ""},
    {"::", true, kBadlyFormed, ""},
    {"a:b,c:d", false, VI_SUCCESS, "a:b|c:d"},
    {"[a,b]:c", false, VI_SUCCESS, "a:c|b:c"},
    {"a:[b,c]", false, VI_SUCCESS, "a:b|a:c"},
    {"[a,b]:[c,d]", false, VI_SUCCESS, "a:c|a:d|b:c|b:d"},
    {"a,b", false, VI_SUCCESS, "a|b"},
    {"a:b,c", false, kBadLevels, ""},
    {"a,b:c", false, kBadLevels, ""},
    {"a,a", false, kBadlyFormed, ""},
    {"a,A", false, VI_SUCCESS, "a|A"},
    {"[a,a]", false, kBadlyFormed, ""},
    {"[a,b", false, kBadlyFormed, ""},
    {"[", false, kBadlyFormed, ""},
    {"[a,b]]", false, kBadlyFormed, ""},
    {"[a,b],c", false, kBadlyFormed, ""},
    {"a]", false, kBadlyFormed, ""},
    {"Output Channel", false, kBadlyFormed, ""},
    {"a,,b", false, VI_SUCCESS, "a|b"},
    {"a, ,b", false, kBadlyFormed, ""},
    {"caf\xe9", false, kBadlyFormed, ""},
    {"a;b", false, kBadlyFormed, ""},
    {"!_9", false, VI_SUCCESS, "!_9"},
    // ranges
    {"OutputChannel1-OutputChannel3", true, VI_SUCCESS, "OutputChannel1|OutputChannel2|OutputChannel3"},
    {"OutputChannel1-OutputChannel3", false, kBadlyFormed, ""},
    {"ch3-ch1", true, kBadRange, ""},
    {"ch3-ch1", false, kBadlyFormed, ""},
    {"ch1-xy3", true, kBadRange, ""},
    {"ch1-xy3", false, kBadlyFormed, ""},
    {"ch1-ch1", true, VI_SUCCESS, "ch1"},
    {"ch1 - ch2", true, VI_SUCCESS, "ch1|ch2"},
    {"ch1 - ch2", false, kBadlyFormed, ""},
    {"ch1-CH3", true, VI_SUCCESS, "ch1|ch2|ch3"},
    {"ch1-c3", true, VI_SUCCESS, "ch1|ch2|ch3"},
    {"c1-ch3", true, kBadRange, ""},
    {"ch1-dc3", true, kBadRange, ""},
    {"ch01-ch03", true, VI_SUCCESS, "ch1|ch2|ch3"},
    {"ch1-ch2,ch2", true, kBadlyFormed, ""},
    {"[ch1-ch2,x]:y", true, VI_SUCCESS, "ch1:y|ch2:y|x:y"},
    {"ch1-", true, kBadlyFormed, ""},
    {"-ch1", true, kBadlyFormed, ""},
    {"ch1-ch2-ch3", true, kBadlyFormed, ""},
    {"1-3", true, kBadlyFormed, ""},
    // numbers that do not fit, and ranges past the bound
    {"ch2147483646-ch2147483647", true, VI_SUCCESS, "ch2147483646|ch2147483647"},
    {"ch2147483647-ch2147483648", true, kBadRange, ""},
    {"ch99999999999999999999-ch1", true, kBadRange, ""},
    {"ch0-ch2147483647", true, kBadRange, ""},
    {"ch1-ch65536", true, VI_SUCCESS, "*65536"},
    {"ch1-ch65537", true, kBadRange, ""},
    {"[a1-a40000,b1-b40000]", true, kBadRange, ""},
    {"[a1-a300,b1-b300]:[c1-c300]", true, kBadlyFormed, ""},
};

TEST(Selector, GrammarTable) {
  for (const SelectorCase& c : kCases) {
    SCOPED_TRACE("'" + c.text + "'" + (c.allowRange ? " ranges allowed" : ""));
    // A fresh vector for each row, so names from an earlier row cannot satisfy a later one.
    std::vector<SelectorName> names;
    const SelectorResult r = ParseSelector(c.text, c.allowRange, names);
    EXPECT_EQ(r.status, c.status);
    if (c.status == VI_SUCCESS) {
      // rfind with position 0 only looks at the start, so this is a prefix test. A '*' cannot
      // begin a real name, because the element pattern does not accept it.
      if (c.names.rfind('*', 0) == 0)
        EXPECT_EQ(names.size(), std::stoul(c.names.substr(1)));
      else
        EXPECT_EQ(Show(names), c.names);
    } else {
      // The table uses three failure statuses, and whatever is neither of the first two is
      // compared with the badly-formed text. A fourth status would need its own branch.
      const char* text = c.status == kBadLevels ? kBadLevelsText : c.status == kBadRange ? kBadRangeText
                                                                                         : kBadlyFormedText;
      EXPECT_STREQ(r.message, text);
    }
  }
  // The table's row for "" cannot tell one empty name from no names, since Show prints both as "".
  // Here the size is asserted first, which also keeps names[0] valid.
  std::vector<SelectorName> names;
  ASSERT_EQ(ParseSelector("", false, names).status, VI_SUCCESS);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], SelectorName{""});
}

TEST(Selector, LongSelectorsAreBoundedAndEndCleanly) {
  // A 10,000-character name, 10,000 commas, 5,000 brackets, a wide cross product.
  std::vector<SelectorName> names;
  EXPECT_EQ(ParseSelector(std::string(10000, 'a'), false, names).status, VI_SUCCESS);
  // The vector still holds the 10,000-character name from the call before, so finding it empty
  // also proves that a parse replaces the caller's old names.
  EXPECT_EQ(ParseSelector(std::string(10000, ','), false, names).status, VI_SUCCESS);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ParseSelector(std::string(5000, '['), false, names).status, kBadlyFormed);
  // Six levels of 300 names are only 1,800 elements, but two levels already combine to 90,000
  // names and all six to 300^6, about 7.29 * 10^14. The parser has to refuse this without building
  // the product.
  std::string wide;
  for (int level = 0; level < 6; ++level) {
    wide += level > 0 ? ":[" : "[";
    for (int i = 0; i < 300; ++i) wide += (i > 0 ? ",n" : "n") + std::to_string(i);
    wide += "]";
  }
  EXPECT_EQ(ParseSelector(wide, false, names).status, kBadlyFormed);
  // The bound on the output holds after a failure as well.
  EXPECT_LE(names.size(), kMaxSelectorNames);
}

// A caller may ask for a lower bound; it applies as the driver's does: to the
// elements entered (ranges expanded) and to the names a cross product makes.
TEST(Selector, ALowerBoundAppliesToRangesNamesAndCombinations) {
  // With a bound of 6, the status tells how it was passed. Seven plain names are kBadlyFormed, but
  // in "a1-a5,b1-b2" it is a range that brings the count from 5 to 7, so that is kBadRange.
  const struct {
    const char* text;
    ViStatus status;
    std::size_t names;
  } cases[] = {
      {"a1-a6", VI_SUCCESS, 6},         {"a1-a7", kBadRange, 0},
      {"a,b,c,d,e,f", VI_SUCCESS, 6},   {"a,b,c,d,e,f,g", kBadlyFormed, 0},
      {"[a,b]:[c,d,e]", VI_SUCCESS, 6}, {"[a,b,c]:[d,e,f]", kBadlyFormed, 0},  // 6 elements, 9 names
      {"a1-a5,b", VI_SUCCESS, 6},       {"a1-a5,b1-b2", kBadRange, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<SelectorName> names;
    const SelectorResult r = ParseSelector(c.text, true, names, 6);
    EXPECT_EQ(r.status, c.status);
    if (c.status == VI_SUCCESS) {
      EXPECT_EQ(names.size(), c.names);
    }
  }
}

// Only the first Parse reports a failure. The second returns VI_SUCCESS though the selector was
// bad, so a caller must act on the first status and not ask again.
TEST(Selector, ParsesOnceAndRecordsItsFailure) {
  CRepCapSelector selector("a:b,c");
  EXPECT_EQ(selector.Parse(VI_NULL, false), kBadLevels);
  EXPECT_EQ(selector.Parse(VI_NULL, false), VI_SUCCESS);  // parsed already
  ViStatus code = 0;
  char text[256] = "";
  // Success here means the whole text fitted the buffer. The record read is the calling thread's
  // own, kept under VI_NULL.
  ASSERT_EQ(IviSession_GetError(VI_NULL, sizeof text, &code, text), VI_SUCCESS);
  EXPECT_EQ(code, kBadLevels);
  EXPECT_STREQ(text, kBadLevelsText);
  // A failure against a handle that is not open gives the handle's status.
  CRepCapSelector bad("[");
  // The same text "[" is kBadlyFormed in the table. Here that status gives way to the one for the
  // handle, because the failure cannot be recorded there.
  EXPECT_EQ(bad.Parse(0xDEAD0001u, false), St(0xBFFA1190u));
  CRepCapSelector null(nullptr);
  // A null selector text parses like an empty one, to one name with one empty level.
  EXPECT_EQ(null.Parse(VI_NULL, false), VI_SUCCESS);
  EXPECT_EQ(null.Names(), std::vector<SelectorName>{SelectorName{""}});
}

// The element pattern in its own dialect, and its translation to ECMAScript:
// a backslash-b is one blank or tab, braces capture, parentheses only group.
constexpr const char* kElementPattern =
    "^((\\b*{[a-zA-Z_!]+?}{[0-9]+}\\b*-\\b*{[a-zA-Z_!]+?}{[0-9]+}\\b*)|(\\b*{[a-zA-Z_!0-9]+}\\b*))$";

// For example, \b*{[0-9]+} becomes [ \t]*([0-9]+). This treats every brace as a capture, so a
// pattern with counted repeats such as {2,3} would be translated wrongly.
std::string Translate(const std::string& pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // The length test keeps pattern[i + 1] inside the text. The extra step over the b matters, or
    // it would be copied as a letter to match.
    if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'b') {
      out += "[ \\t]";
      ++i;
    } else if (c == '{') {
      out += '(';
    } else if (c == '}') {
      out += ')';
    } else if (c == '(') {
      // Plain parentheses must not capture, or they would shift the numbers of the five brace
      // groups that the scanner's result is compared with.
      out += "(?:";
    } else {
      out += c;
    }
  }
  return out;
}

TEST(Selector, ElementScannerMatchesItsPattern) {
  const std::regex pattern(Translate(kElementPattern));
  // Each refused element breaks one part of the pattern. In "1-2" the ends have no letters before
  // the digits, in "ch1a-ch3" a letter follows them, and in "a\n" the newline is neither blank nor
  // tab.
  const std::vector<std::string> corpus = {
      "a", " a", "a\t", " \t a \t ", "a b", "", " ", "OutputChannel1", "ch1-ch3", "ch1 - ch3", "\tch1\t-\tch3\t",
      "ch1-", "-ch1", "ch-ch3", "ch1-ch", "ch1a-ch3", "ch1-ch3a", "!_1-!_9", "a_b!c9", "1-2", "a1-2", "1a-b2",
      "ch1--ch3", "ch1-ch3-ch5", "a\n", "\na", "\xe9", "a.b", "ch007-c9", "x0-y0", "A1-a1", "a1 -b2", "a1- b2",
      "[a]", "a,b", "a:b", "_", "!", "9", "99-99", "ab12cd34-ef56"};
  for (const std::string& element : corpus) {
    SCOPED_TRACE("'" + element + "'");
    std::smatch m;
    const bool expected = std::regex_match(element, m, pattern);
    SelectorElementMatch got;
    // A mismatch must stop the test here, since the groups are only compared when both sides
    // matched.
    ASSERT_EQ(MatchSelectorElement(element, got), expected);
    if (!expected) continue;
    for (int g = 0; g < 5; ++g) {
      // m[0] is the whole match, so scanner group g is m[g + 1]. For "ch1 - ch3" groups 0 to 3 are
      // ch, 1, ch, 3 and group 4 is unset; for "a" only group 4 is set.
      const auto& sub = m[g + 1];
      ASSERT_EQ(got.groups[g].has_value(), sub.matched) << "group " << g;
      if (sub.matched) {
        EXPECT_EQ(std::string(*got.groups[g]), sub.str()) << "group " << g;
      }
    }
  }
}

// A million random selectors over the grammar's characters and a few others:
// every parse ends with a known status, within the bounds, and a success
// keeps the invariants (same level count, no duplicates).
TEST(Selector, MillionRandomSelectorsEndCleanly) {
  // The comma and the colon stand in twice, which makes lists and levels more frequent. The
  // newline and the byte 0xff are not accepted in any element.
  const std::string alphabet = "abAB_!019,,::[] \t-\n\xff";
  // A fixed seed, with plain remainders in place of a library distribution, gives the same
  // selectors on every run, so a failure can be repeated.
  std::mt19937 random(20261214);
  std::vector<SelectorName> names;
  std::string text;
  for (int run = 0; run < 1000000; ++run) {
    // Lengths run from 0 to 23, so the empty selector comes up too.
    const std::size_t length = random() % 24;
    text.clear();
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    const bool allowRange = (run & 1) != 0;
    const SelectorResult r = ParseSelector(text, allowRange, names);
    if (r.status == VI_SUCCESS) {
      ASSERT_LE(names.size(), kMaxSelectorNames) << text;
      // front() is only reached inside the loop, so a success with no names, such as ",", does not
      // touch an empty vector.
      for (const SelectorName& name : names) ASSERT_EQ(name.size(), names.front().size()) << text;
      // adjacent_find sees only neighbours, so the names must be sorted first to bring equal ones
      // together.
      std::sort(names.begin(), names.end());
      ASSERT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << text;
    } else {
      ASSERT_TRUE(r.status == kBadlyFormed || r.status == kBadLevels || r.status == kBadRange) << text;
      ASSERT_NE(r.message, nullptr) << text;
    }
  }
}

}  // namespace
