/*
 * Trims, compares, searches and splits text one character at a time, folding case for ASCII
 * letters only. The functions returning string_view give slices of the caller's text, which has to
 * outlive them, while those returning std::string copy. Narrow case-insensitive tests all come
 * down to CompareNoCase; the UTF-16 pair folds through Lower16 instead. Tokenize skips empty
 * fields and keeps its place in the caller's `pos`, whereas SplitKeepEmpty walks the text in one
 * call.
 */
#include "platform/win/Text.h"

#include <algorithm>

std::string_view TrimLeftView(std::string_view s) noexcept {
  size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  return s.substr(i);
}

std::string_view TrimRightView(std::string_view s) noexcept {
  // `n` is the length still kept. Testing n > 0 first keeps s[n - 1] in range when the text is
  // empty or all spaces.
  size_t n = s.size();
  while (n > 0 && IsCSpace(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view TrimView(std::string_view s) noexcept { return TrimRightView(TrimLeftView(s)); }
std::string Trim(std::string_view s) { return std::string(TrimView(s)); }
std::string TrimLeft(std::string_view s) { return std::string(TrimLeftView(s)); }
std::string TrimRight(std::string_view s) { return std::string(TrimRightView(s)); }

std::string ToLowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToLowerAscii(c);
  return r;
}

std::string ToUpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToUpperAscii(c);
  return r;
}

int CompareNoCase(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned so that bytes from 0x80 up sort after ASCII even where plain char is
    // signed.
    const auto x = static_cast<unsigned char>(ToLowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(ToLowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With the common part equal the shorter text sorts first: "ab" comes before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view s, std::string_view needle, size_t from) noexcept {
  // `from` may equal the size: an empty needle is then found at the very end.
  if (from > s.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // Written as a sum because s.size() - needle.size() would wrap around for a needle longer than
  // the text; this way the loop just doesn't run.
  for (size_t i = from; i + needle.size() <= s.size(); ++i) {
    if (EqualsNoCase(s.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

namespace {
constexpr char16_t Lower16(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
}  // namespace

std::u16string ToLowerAscii(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = Lower16(c);
  return r;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower16(a[i]) != Lower16(b[i])) return false;
  }
  return true;
}

std::string_view Tokenize(std::string_view s, std::string_view delimiters, size_t& pos) noexcept {
  // Also catches npos, so a finished scan can be called again.
  if (pos >= s.size()) {
    pos = std::string_view::npos;
    return {};
  }
  if (delimiters.empty()) {  // everything left is one token
    std::string_view rest = s.substr(pos);
    pos = std::string_view::npos;
    return rest;
  }
  const size_t start = s.find_first_not_of(delimiters, pos);
  if (start == std::string_view::npos) {
    pos = std::string_view::npos;
    return {};
  }
  size_t end = s.find_first_of(delimiters, start);
  if (end == std::string_view::npos) end = s.size();
  // For a token that runs to the end this is size + 1, which the first check of the next call
  // turns into npos. With "a,b" `pos` goes 0, 2, 4, then npos.
  pos = end + 1;
  return s.substr(start, end - start);
}

std::vector<std::string_view> TokenizeAll(std::string_view s, std::string_view delimiters) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos != std::string_view::npos) {
    std::string_view t = Tokenize(s, delimiters, pos);
    // An empty token comes only with `pos` at npos, so it ends the loop and is no field of the
    // text.
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::vector<std::string_view> SplitKeepEmpty(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      // The last field is added even when empty: "" gives one empty field and "a," gives "a" and
      // "".
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string QuotedExcerpt(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // `max` bounds the quoted bytes, not the result, which can be three longer.
  std::string out(text.substr(0, max));
  out += "...";
  return out;
}
