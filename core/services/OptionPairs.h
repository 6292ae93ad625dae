// Name=value pairs of option strings and DriverSetup texts.
//
// ScanOptionPairs finds the same pairs as a search for the regular expression
// "[^,=]+=[^,=]+" repeated from the end of each match: one or more characters
// other than ',' and '=', an '=', one or more characters other than ',' and
// '='.  Text that does not match is skipped.
//
// COptionPairMap is the driver's 17-bin string map.  Its visiting order is
// part of the driver's behaviour: bin by bin in ascending order (bin = hash
// mod 17, hash h := h * 33 + byte taken as a signed char, 32 bits, from 0),
// and within a bin the name added last first.  A name added again keeps its
// place and takes the new value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win/Text.h"

// One raw match of the pair pattern: name and value as they stand in the
// text (not trimmed).
struct OptionPairMatch {
  std::string_view Name;
  std::string_view Value;
};

// Every match of the pair pattern, left to right.
std::vector<OptionPairMatch> ScanOptionPairs(std::string_view text);

class COptionPairMap {
 public:
  static constexpr uint32_t kBins = 17;
  static uint32_t Hash(std::string_view key);
  static uint32_t Bin(std::string_view key) { return Hash(key) % kBins; }

  // Adds the pair, or replaces the value of an existing name (exact match).
  void Set(std::string_view key, std::string_view value);
  // The value under the exact key, or null.
  const std::string* Lookup(std::string_view key) const;
  void Clear();
  bool Empty() const { return m_size == 0; }
  std::size_t Size() const { return m_size; }

  // Calls fn(name, value) for each pair in the map's visiting order; stops at
  // the first call that returns false.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (const auto& bin : m_bins)
      for (auto it = bin.rbegin(); it != bin.rend(); ++it)
        if (!fn(it->first, it->second)) return;
  }
  // The pairs in visiting order.
  std::vector<std::pair<std::string, std::string>> Items() const;

 private:
  std::array<std::vector<std::pair<std::string, std::string>>, kBins> m_bins;  // each bin oldest first
  std::size_t m_size = 0;
};

// Splits `text` into pairs (names and values trimmed of white space) and adds
// them to `map`: map[name] := value, names compared exactly.
void ParseOptionPairs(std::string_view text, COptionPairMap& map);
