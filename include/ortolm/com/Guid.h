// GUID / IID / CLSID, the braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// and compile-time GUID literals: `constexpr GUID g = MakeGuid("{...}");`.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ortolm/com/HResult.h"

// Turns 128-bit GUIDs into text and back, and makes them usable as compared values and hash keys.
// Narrow and UTF-16 text share one parser and one formatter, templates over the character type.
// The parser is constexpr, so compile-time literals and run-time strings obey the same rules, and
// bad text yields an empty optional. Formatted text parses back to an equal GUID.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;
using LPCLSID = CLSID*;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace ortolm::detail {
template <class Ch>
constexpr int HexDigit(Ch c) {
  // Both letter cases are accepted, so 'b' and 'B' give 11; -1 marks a non-digit, which the parser
  // tests before combining two digits.
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without the braces.
template <class Ch>
constexpr std::optional<GUID> ParseGuidText(std::basic_string_view<Ch> s) {
  // 38 characters must be the braced form; removing the braces leaves the same 36 characters as
  // the bare form, so one brace alone (37) fails the length check below.
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return std::nullopt;
  uint8_t bytes[16]{};
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // Dashes are required exactly here, before bytes 4, 6, 8 and 10. With the length fixed at 36,
    // the last pair is read at 34 and 35, so pos + 1 stays in range.
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      if (s[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int hi = HexDigit(s[pos]);
    const int lo = HexDigit(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  GUID g{};
  // The text is most significant digit first, so "00020400" becomes 0x00020400 whatever the host
  // byte order. Widening to uint32_t keeps a top byte of 0x80 or more from shifting into the sign
  // bit of int.
  g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}
}  // namespace ortolm::detail

// GUID literal checked at compile time (a malformed text does not compile).
consteval GUID MakeGuid(std::string_view text) {
  auto g = ortolm::detail::ParseGuidText(text);
  if (!g) throw "malformed GUID literal";
  return *g;
}

// Parses the braced (or bare) text form; nullopt when malformed.
constexpr std::optional<GUID> ParseGuid(std::string_view text) { return ortolm::detail::ParseGuidText(text); }
constexpr std::optional<GUID> ParseGuid(std::u16string_view text) { return ortolm::detail::ParseGuidText(text); }

namespace ortolm::detail {
template <class Ch>
std::basic_string<Ch> FormatGuid(REFGUID g) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::basic_string<Ch> s;
  s.reserve(38);
  // Emits a fixed number of digits from the highest nibble down, keeping leading zeros: put(0x46,
  // 4) writes "0046".
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(static_cast<Ch>(kHex[(v >> (4 * i)) & 0xF]));
  };
  s.push_back('{');
  put(g.Data1, 8);
  s.push_back('-');
  put(g.Data2, 4);
  s.push_back('-');
  put(g.Data3, 4);
  s.push_back('-');
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s.push_back('}');
  return s;
}
}  // namespace ortolm::detail

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
inline std::string GuidToString(REFGUID g) { return ortolm::detail::FormatGuid<char>(g); }
inline std::u16string GuidToWide(REFGUID g) { return ortolm::detail::FormatGuid<char16_t>(g); }

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    // Equality compares all four fields, and the hash reads the same ones, so equal GUIDs hash
    // alike.
    uint64_t a = (uint64_t{g.Data1} << 32) | (uint64_t{g.Data2} << 16) | g.Data3;
    uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | g.Data4[i];
    // The multiplication, wrapping modulo 2^64, scrambles the first half before the XOR; otherwise
    // GUIDs with two equal halves would all combine to 0.
    return std::hash<uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
