// Narrow-text helpers (ASCII rules, independent of the process locale).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The six C-locale spaces: ' ', '\t', '\n', '\v', '\f', '\r'.
constexpr bool IsCSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
std::string_view TrimView(std::string_view s) noexcept;
std::string_view TrimLeftView(std::string_view s) noexcept;
std::string_view TrimRightView(std::string_view s) noexcept;
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

constexpr char ToLowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char ToUpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
// <0, 0, >0 comparing case-insensitively (ASCII letters only), bytes as unsigned.
int CompareNoCase(std::string_view a, std::string_view b) noexcept;
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
bool StartsWithNoCase(std::string_view s, std::string_view prefix) noexcept;
// Position of `needle` in `s` from `from`, case-insensitively; npos when absent.
size_t FindNoCase(std::string_view s, std::string_view needle, size_t from = 0) noexcept;
std::u16string ToLowerAscii(std::u16string_view s);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept;

// Transparent comparator for maps keyed case-insensitively.
struct LessNoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return CompareNoCase(a, b) < 0; }
};

// CString::Tokenize: from `pos`, skips delimiter characters and returns the
// token up to the next delimiter, leaving `pos` after that delimiter. When no
// token is left, returns "" and sets pos to npos. Calling with pos == npos
// (or past the end) returns "" again. With no delimiters the rest of the text
// is one token and pos becomes npos.
std::string_view Tokenize(std::string_view s, std::string_view delimiters, size_t& pos) noexcept;
// Every token of `s` (empty tokens dropped).
std::vector<std::string_view> TokenizeAll(std::string_view s, std::string_view delimiters);
// Splits at every `sep`, keeping empty fields ("a,,b" gives "a", "", "b").
std::vector<std::string_view> SplitKeepEmpty(std::string_view s, char sep);

// Outside text (user input, an instrument's reply) as a message quotes it:
// a text of up to `max` bytes whole, a longer one cut after `max` bytes and
// followed by "...". So no message grows with what it quotes.
inline constexpr size_t kMaxQuotedText = 256;
std::string QuotedExcerpt(std::string_view text, size_t max = kMaxQuotedText);
