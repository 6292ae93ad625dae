#include "core/services/OutputCatalog.h"

#include <charconv>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "platform/win/Text.h"

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One entry: sign and digits. `number` is set when the value fits 64 bits;
// `fits` tells whether it did.
bool ReadEntry(std::string_view digits, int64_t& number, bool& fits) {
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits)
    if (!IsDigit(c)) return false;
  uint64_t magnitude = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  fits = r.ec == std::errc() && magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (fits) number = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

bool ParseOutputCatalog(std::string_view catalog, std::vector<int32_t>& numbers) {
  catalog = TrimView(catalog);
  if (catalog.empty()) return false;
  // A list may end with its separator ("1,"): the empty entry behind it
  // names nothing. An empty entry anywhere else is no number.
  std::vector<std::string_view> entries = SplitKeepEmpty(catalog, ',');
  if (entries.size() > 1 && entries.back().empty()) entries.pop_back();
  std::vector<int32_t> found;
  std::set<int32_t> seen;
  for (std::string_view entry : entries) {
    int64_t number = 0;
    bool fits = false;
    if (!ReadEntry(TrimView(entry), number, fits)) return false;
    if (!fits || number < 0 || number >= std::numeric_limits<int32_t>::max()) continue;
    const auto n = static_cast<int32_t>(number);
    if (seen.insert(n).second) found.push_back(n);
  }
  numbers = std::move(found);
  return true;
}
