/*
 * Cuts option text into name=value matches and keeps such pairs in a small hash map whose visiting
 * order is fixed. ParseOptionPairs joins the two: the scan returns views into the caller's text,
 * which are trimmed and then copied into the map. The text therefore has to live only until that
 * call returns, but a caller that uses the scan directly must keep it alive as long as the
 * matches. The map keeps its pair count beside the bins, so whatever adds or removes entries has
 * to update both.
 */
#include "core/services/OptionPairs.h"

namespace {
constexpr bool IsPairSeparator(char c) { return c == ',' || c == '='; }
}  // namespace

std::vector<OptionPairMatch> ScanOptionPairs(std::string_view text) {
  std::vector<OptionPairMatch> matches;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (IsPairSeparator(text[pos])) {
      ++pos;
      continue;
    }
    // Every start inside this run of name characters reaches the same end, so
    // a failed match skips the whole run and the separator after it.
    std::size_t nameEnd = pos;
    while (nameEnd < n && !IsPairSeparator(text[nameEnd])) ++nameEnd;
    // The length test comes first because it keeps the look at the character after '=' inside the
    // text. "a=" and "a==b" therefore give no match, and in "x,a=1" the run "x" fails at the comma
    // and scanning resumes at "a".
    if (nameEnd + 1 < n && text[nameEnd] == '=' && !IsPairSeparator(text[nameEnd + 1])) {
      std::size_t valueEnd = nameEnd + 1;
      while (valueEnd < n && !IsPairSeparator(text[valueEnd])) ++valueEnd;
      matches.push_back({text.substr(pos, nameEnd - pos), text.substr(nameEnd + 1, valueEnd - nameEnd - 1)});
      // Scanning resumes on the separator that ended the value, so a value never serves as the
      // next name: "a=b=c=d" gives a=b and c=d, while "a=b=c" gives only a=b.
      pos = valueEnd;
    } else {
      pos = nameEnd + 1;
    }
  }
  return matches;
}

uint32_t COptionPairMap::Hash(std::string_view key) {
  uint32_t h = 0;
  // The signed char cast gives bytes above 127 the same hash whether or not plain char is signed:
  // 0xE9 adds -23, wrapping in 32 bits. For "ab" the hash is 97 * 33 + 98 = 3299, which is bin 1.
  // Changing this arithmetic would change the visiting order.
  for (char c : key) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

void COptionPairMap::Set(std::string_view key, std::string_view value) {
  auto& bin = m_bins[Bin(key)];
  for (auto& entry : bin) {
    if (entry.first == key) {
      entry.second.assign(value);
      return;
    }
  }
  // New names must go at the back, because ForEach walks each bin backwards to visit the newest
  // first. The count grows only here, as a replacement returns earlier.
  bin.emplace_back(std::string(key), std::string(value));
  ++m_size;
}

// The pointer refers to the string inside its bin. Clear, or adding another name to the same bin,
// can leave it dangling, and replacing the value changes the text it points to.
const std::string* COptionPairMap::Lookup(std::string_view key) const {
  for (const auto& entry : m_bins[Bin(key)])
    if (entry.first == key) return &entry.second;
  return nullptr;
}

void COptionPairMap::Clear() {
  for (auto& bin : m_bins) bin.clear();
  m_size = 0;
}

std::vector<std::pair<std::string, std::string>> COptionPairMap::Items() const {
  std::vector<std::pair<std::string, std::string>> items;
  items.reserve(m_size);
  ForEach([&](const std::string& k, const std::string& v) {
    items.emplace_back(k, v);
    // Returning true keeps ForEach going; false would cut the list short.
    return true;
  });
  return items;
}

// Adds to what the map already holds, without clearing it first. Pairs are set from left to right,
// so "a=1,a=2" leaves a with 2. Trimming follows the scan, so a name or value made only of blanks
// still matches and is stored as an empty string. Case is kept, which makes "A" and "a" separate
// names.
void ParseOptionPairs(std::string_view text, COptionPairMap& map) {
  for (const OptionPairMatch& match : ScanOptionPairs(text))
    map.Set(TrimView(match.Name), TrimView(match.Value));
}
