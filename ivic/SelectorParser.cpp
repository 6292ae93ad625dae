/*
 * Expands a selector text into a list of names, each a list of level strings, or returns a status
 * with a fixed message. The text is split on ':' into levels first and on ',' into elements
 * second; each element is matched as a range or a plain name and added to the last level of
 * m_group. A comma outside brackets, or the end of the text, closes the group through CheckLevels,
 * which combines its levels into m_names. For example "a:b,c:d" gives a:b and c:d, while
 * "[a,b]:[c,d]" gives a:c, a:d, b:c and b:d.
 */
#include "ivic/SelectorParser.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace ortolm::ivic {
namespace {

constexpr const char* kBadlyFormed = "The repeated capability selector is badly-formed.";
constexpr const char* kBadLevels =
    "Invalid or inconsistent number of levels specified in repeated capability selector.";
constexpr const char* kBadRange = "Invalid range specified in repeated capability selector.";

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsPrefixChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '!'; }
constexpr bool IsNameChar(char c) { return IsPrefixChar(c) || IsDigit(c); }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Scans text[pos...] for a run of characters accepted by `accept`.
template <class Accept>
std::string_view Run(std::string_view text, std::size_t& pos, Accept accept) {
  const std::size_t start = pos;
  while (pos < text.size() && accept(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

bool MatchRange(std::string_view e, SelectorElementMatch& m) {
  std::size_t pos = 0;
  Run(e, pos, IsBlank);
  const std::string_view prefix1 = Run(e, pos, IsPrefixChar);
  const std::string_view number1 = Run(e, pos, IsDigit);
  Run(e, pos, IsBlank);
  // A prefix and digits must both precede the dash, so "CH1-CH3" splits into CH, 1, CH and 3.
  // "CH1-3" fails the second check below for want of a prefix, and since a name cannot hold a dash
  // either, it ends as badly formed.
  if (prefix1.empty() || number1.empty() || pos >= e.size() || e[pos] != '-') return false;
  ++pos;
  Run(e, pos, IsBlank);
  const std::string_view prefix2 = Run(e, pos, IsPrefixChar);
  const std::string_view number2 = Run(e, pos, IsDigit);
  Run(e, pos, IsBlank);
  if (prefix2.empty() || number2.empty() || pos != e.size()) return false;
  m.groups[0] = prefix1;
  m.groups[1] = number1;
  m.groups[2] = prefix2;
  m.groups[3] = number2;
  return true;
}

bool MatchName(std::string_view e, SelectorElementMatch& m) {
  std::size_t pos = 0;
  Run(e, pos, IsBlank);
  const std::string_view name = Run(e, pos, IsNameChar);
  Run(e, pos, IsBlank);
  if (name.empty() || pos != e.size()) return false;
  m.groups[4] = name;
  return true;
}

// The next non-empty piece of `text` between separators, from `pos` on.
bool NextPiece(std::string_view text, char separator, std::size_t& pos, std::string_view& piece) {
  while (pos < text.size() && text[pos] == separator) ++pos;
  if (pos >= text.size()) return false;
  const std::size_t end = std::min(text.find(separator, pos), text.size());
  piece = text.substr(pos, end - pos);
  pos = end;
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseNumber(std::string_view digits, int32_t& value) {
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

class Parser {
 public:
  Parser(bool allowRange, std::size_t maxNames, std::vector<SelectorName>& names)
      : m_allowRange(allowRange), m_maxNames(maxNames), m_names(names) {}

  SelectorResult Parse(std::string_view text) {
    // An empty selector stands for one name with one empty level, unlike " ", which yields no name
    // at all. Text made of ':' alone has no level to read and is badly formed.
    if (text.empty()) {
      m_names.push_back(SelectorName{std::string()});
      return {};
    }
    bool anyLevel = false;
    std::size_t pos = 0;
    std::string_view token;
    while (NextPiece(text, ':', pos, token)) {
      anyLevel = true;
      m_group.emplace_back();
      std::string_view level = TrimSpace(token);
      bool bracketed = false;
      if (!level.empty() && level.front() == '[') {
        if (level.size() < 2 || level.back() != ']') return Fail(IVI_ERROR_BADLY_FORMED_SELECTOR, kBadlyFormed);
        level = level.substr(1, level.size() - 2);
        bracketed = true;
      }
      std::size_t elementPos = 0;
      std::size_t index = 0;
      std::string_view element;
      while (NextPiece(level, ',', elementPos, element)) {
        if (const SelectorResult r = ParseElement(element, bracketed, index++); r.status != VI_SUCCESS) return r;
      }
    }
    if (!anyLevel) return Fail(IVI_ERROR_BADLY_FORMED_SELECTOR, kBadlyFormed);
    if (const SelectorResult r = CheckLevels(); r.status != VI_SUCCESS) return r;

    // Names must be distinct over the whole selector: "CH1,CH1-CH2" expands to CH1 twice and
    // fails. The text was split on ':', so no level contains one and the joined key is
    // unambiguous. Case counts here, so CH1 and ch1 may stand together.
    std::unordered_set<std::string> keys;
    for (const SelectorName& name : m_names) {
      std::string key;
      for (const std::string& level : name) key.append(level).push_back(':');
      if (!keys.insert(std::move(key)).second) return Fail(IVI_ERROR_BADLY_FORMED_SELECTOR, kBadlyFormed);
    }
    return {};
  }

 private:
  static SelectorResult Fail(ViStatus status, const char* message) { return {status, message}; }

  SelectorResult ParseElement(std::string_view element, bool bracketed, std::size_t index) {
    // Outside brackets a comma starts a new name, so the group is closed and replaced by one with
    // a single empty level; inside brackets the elements are alternatives of the same level. In
    // "a:b,c" the name a:b is stored at the comma, and c alone then fails the level count at the
    // end.
    if (index > 0 && !bracketed) {
      if (const SelectorResult r = CheckLevels(); r.status != VI_SUCCESS) return r;
      m_group.assign(1, {});
    }
    SelectorElementMatch m;
    if (!MatchSelectorElement(element, m)) return Fail(IVI_ERROR_BADLY_FORMED_SELECTOR, kBadlyFormed);
    std::vector<std::string>& level = m_group.back();
    if (m.groups[4]) {
      if (++m_elements > m_maxNames) return Fail(IVI_ERROR_BADLY_FORMED_SELECTOR, kBadlyFormed);
      level.emplace_back(*m.groups[4]);
      return {};
    }
    if (!m_allowRange) return Fail(IVI_ERROR_BADLY_FORMED_SELECTOR, kBadlyFormed);
    const std::string_view prefix = *m.groups[0];
    const std::string_view prefix2 = *m.groups[2];
    int32_t first = 0;
    int32_t last = 0;
    if (!ParseNumber(*m.groups[1], first)) return Fail(IVI_ERROR_INVALID_RANGE_IN_SELECTOR, kBadRange);
    // The second prefix need only be the start of the first, ignoring case.
    if (prefix2.size() > prefix.size()) return Fail(IVI_ERROR_INVALID_RANGE_IN_SELECTOR, kBadRange);
    for (std::size_t i = 0; i < prefix2.size(); ++i)
      if (Lower(prefix[i]) != Lower(prefix2[i])) return Fail(IVI_ERROR_INVALID_RANGE_IN_SELECTOR, kBadRange);
    if (!ParseNumber(*m.groups[3], last) || last < first) return Fail(IVI_ERROR_INVALID_RANGE_IN_SELECTOR, kBadRange);
    // Widened to 64 bits because the range 0 to 2147483647 holds one value more than int32_t can
    // count. m_elements does not exceed m_maxNames here, so the subtraction cannot wrap, and an
    // oversized range is refused before its strings are built.
    const auto count = static_cast<std::size_t>(int64_t{last} - first + 1);
    if (count > m_maxNames - m_elements) return Fail(IVI_ERROR_INVALID_RANGE_IN_SELECTOR, kBadRange);
    m_elements += count;
    // The names take the first prefix and plain numbers, so "CH01-c03" gives CH1, CH2 and CH3,
    // without the leading zeros.
    for (int64_t j = first; j <= last; ++j) level.push_back(std::string(prefix) + std::to_string(j));
    return {};
  }

  // Closes the current name group: its level count must be the first name's;
  // then every combination of one element per level becomes a name.
  SelectorResult CheckLevels() {
    if (!m_names.empty() && m_group.size() != m_names.front().size())
      return Fail(IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR, kBadLevels);
    // A level without elements, as in " " or "a:[]", makes the group yield no name, yet the parse
    // goes on successfully.
    for (const auto& level : m_group)
      if (level.empty()) return {};
    // Dividing the room left by the product so far avoids a multiplication that could overflow.
    // With room for 90 names and two levels of 10, the first level passes (10 against 90) and the
    // second fails, as 90 / 10 leaves 9.
    std::size_t combinations = 1;
    for (const auto& level : m_group) {
      if (level.size() > (m_maxNames - m_names.size()) / combinations)
        return Fail(IVI_ERROR_BADLY_FORMED_SELECTOR, kBadlyFormed);
      combinations *= level.size();
    }
    std::vector<std::size_t> at(m_group.size(), 0);
    for (std::size_t n = 0; n < combinations; ++n) {
      SelectorName name;
      name.reserve(m_group.size());
      for (std::size_t l = 0; l < m_group.size(); ++l) name.push_back(m_group[l][at[l]]);
      m_names.push_back(std::move(name));
      for (std::size_t l = m_group.size(); l-- > 0;) {  // the last level varies fastest
        if (++at[l] < m_group[l].size()) break;
        at[l] = 0;
      }
    }
    return {};
  }

  bool m_allowRange;
  std::size_t m_maxNames;
  std::vector<SelectorName>& m_names;
  std::vector<std::vector<std::string>> m_group;  // the levels of the name group being read
  std::size_t m_elements = 0;                     // elements entered so far, ranges expanded
};

}  // namespace

bool MatchSelectorElement(std::string_view element, SelectorElementMatch& match) {
  match = {};
  if (MatchRange(element, match)) return true;
  match = {};
  return MatchName(element, match);
}

SelectorResult ParseSelector(std::string_view text, bool allowRange, std::vector<SelectorName>& names,
                             std::size_t maxNames) {
  names.clear();
  return Parser(allowRange, maxNames, names).Parse(text);
}

}  // namespace ortolm::ivic
