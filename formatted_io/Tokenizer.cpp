// The directive tokenizer: a hand-written scanner for the write and read
// directive tables. Each kind is a sequence of steps (the parts of its
// directive in order); the kinds are tried in table order and the first that
// matches at the position gives the token. The parts are built so that each
// step's first character cannot begin the step after it, so one pass decides
// every step; the only give-back is the run of flags on the write side, which
// is handed back one character at a time, as a greedy repetition would, so a
// "0" inside it may become the width together with the blanks behind it
// ("%0\tu" and "%0 \td" are integer tokens with the width 0 and blanks).
// CFormat (formatted_io/Format.h) runs it once per format.
#include <cstring>
#include <string>

#include "formatted_io/FormattedIo.h"

namespace {

enum Step : uint8_t {
  End,
  Percent,    // "%"
  Blanks,     // any blanks or tabs
  Flags,      // any of "-+0 " (handed back as far as the rest needs)
  Dash,       // optional "-"
  Suppress,   // optional "*" and blanks
  Modifier,   // optional "@1" "@2" "@3" "@H" "@Q" "@B" and blanks
  NumWidth,   // optional digits, or "0"s and "*"; then blanks
  WriteCount, // optional digits or "*"; then blanks
  ReadCount,  // optional digits or "#"; then blanks
  Precision,  // optional "." with digits or "*"; then blanks
  WriteSpec,  // "," or "(" one of ",;:strn" ")"; blanks; WriteCount; DollarS
  ReadSpec,   // "," or "(" one or more of ",;:strn" ")"; blanks; ReadCount; DollarS
  DollarS,    // optional "$S" and blanks
  Marker,     // optional "$B" or "$C" and blanks
  Order,      // optional "!ob" or "!ol" and blanks
  EnumName,   // "{" blanks name blanks "}" blanks
  ScanSet,    // "[" optional "^" anything but "]" "]"
  SizeConv,   // optional size letter, then the conversion letter
};

// A set of ASCII characters, tested with one shift.
struct CCharSet {
  uint64_t low = 0, high = 0;
  constexpr CCharSet(const char* s) {
    for (; *s; ++s) {
      unsigned u = static_cast<unsigned char>(*s);
      if (u < 64) low |= uint64_t{1} << u;
      else if (u < 128) high |= uint64_t{1} << (u - 64);
    }
  }
  constexpr bool Has(char c) const {
    unsigned u = static_cast<unsigned char>(c);
    return u < 64 ? ((low >> u) & 1) != 0 : u < 128 ? ((high >> (u - 64)) & 1) != 0 : false;
  }
};

struct Pattern {
  Step steps[12];
  CCharSet sizes;  // size letters of SizeConv
  CCharSet convs;  // conversion letters of SizeConv
};

constexpr CCharSet kFlagChars("-+0 ");
constexpr CCharSet kModifierLetters("123HQB");
constexpr CCharSet kSeparatorLetters(",;:strn");

// Index = token kind; entry 0 (literal text) is matched on its own.
constexpr Pattern kWritePatterns[CFormattedIo::kWriteKindCount] = {
    {{End}, "", ""},
    {{Percent, Blanks, Flags, Modifier, NumWidth, Precision, SizeConv, End}, "lhbI", "dioux"},
    {{Percent, Blanks, Flags, Modifier, NumWidth, Precision, WriteSpec, SizeConv, End}, "lhbI", "dioux"},
    {{Percent, Blanks, Flags, Modifier, NumWidth, Precision, SizeConv, End}, "lL", "feEgG"},
    {{Percent, Blanks, Flags, Modifier, NumWidth, Precision, WriteSpec, SizeConv, End}, "lL", "feEgG"},
    {{Percent, Blanks, WriteCount, DollarS, SizeConv, End}, "hlzZI", "b"},
    {{Percent, Blanks, WriteCount, DollarS, SizeConv, End}, "hlzZI", "B"},
    {{Percent, Blanks, WriteCount, Order, DollarS, SizeConv, End}, "hlI", "y"},
    {{Percent, Blanks, Dash, Blanks, WriteCount, Precision, SizeConv, End}, "", "c"},
    {{Percent, Blanks, Dash, Blanks, WriteCount, Precision, Marker, SizeConv, End}, "qQ", "s"},
    {{Percent, Blanks, Dash, Blanks, WriteCount, Precision, WriteSpec, Marker, SizeConv, End}, "qQ", "s"},
    {{Percent, Blanks, EnumName, Dash, Blanks, WriteCount, Precision, SizeConv, End}, "qQ", "s"},
    {{Percent, Blanks, EnumName, Dash, Blanks, WriteCount, Precision, WriteSpec, SizeConv, End}, "qQ", "s"},
};

constexpr Pattern kReadPatterns[CFormattedIo::kReadKindCount] = {
    {{End}, "", ""},
    {{Percent, Blanks, Suppress, Modifier, ReadCount, SizeConv, End}, "lhbI", "dioux"},
    {{Percent, Blanks, Suppress, Modifier, ReadCount, ReadSpec, SizeConv, End}, "lhbI", "dioux"},
    {{Percent, Blanks, Suppress, Modifier, ReadCount, SizeConv, End}, "lL", "feEgG"},
    {{Percent, Blanks, Suppress, Modifier, ReadCount, ReadSpec, SizeConv, End}, "lL", "feEgG"},
    {{Percent, Blanks, Suppress, ReadCount, DollarS, SizeConv, End}, "hlzZI", "b"},
    {{Percent, Blanks, Suppress, ReadCount, Order, DollarS, SizeConv, End}, "hlI", "y"},
    {{Percent, Blanks, Suppress, ReadCount, SizeConv, End}, "", "c"},
    {{Percent, Blanks, Suppress, ReadCount, Marker, SizeConv, End}, "", "T"},
    {{Percent, Blanks, Suppress, ReadCount, Marker, SizeConv, End}, "", "t"},
    {{Percent, Blanks, Suppress, ReadCount, Marker, SizeConv, End}, "", "s"},
    {{Percent, Blanks, Suppress, ReadCount, Marker, ScanSet, End}, "", ""},
    {{Percent, Blanks, Suppress, ReadCount, ReadSpec, Marker, SizeConv, End}, "qQ", "s"},
    {{Percent, Blanks, EnumName, Suppress, ReadCount, SizeConv, End}, "qQ", "s"},
    {{Percent, Blanks, EnumName, Suppress, ReadCount, ScanSet, End}, "", ""},
    {{Percent, Blanks, EnumName, Suppress, ReadCount, ReadSpec, SizeConv, End}, "qQ", "s"},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class CScanner {
 public:
  explicit CScanner(std::string_view s) : m_s(s) {}

  // End position of the pattern's match from position i, or 0 when it does not match.
  size_t Run(const Pattern& p, int k, size_t i) const {
    for (;; ++k) {
      switch (p.steps[k]) {
        case End: return i;
        case Percent:
          if (!Eat(i, '%')) return 0;
          break;
        case Blanks: SkipBlanks(i); break;
        case Flags: {
          size_t start = i, end = i;
          while (end < m_s.size() && kFlagChars.Has(m_s[end])) ++end;
          for (size_t e = end;; --e) {
            if (size_t r = Run(p, k + 1, e)) return r;
            if (e == start) return 0;
          }
        }
        case Dash: Eat(i, '-'); break;
        case Suppress:
          if (Eat(i, '*')) SkipBlanks(i);
          break;
        case Modifier:
          if (At(i) == '@' && kModifierLetters.Has(At(i + 1))) {
            i += 2;
            SkipBlanks(i);
          }
          break;
        case NumWidth: {
          size_t j = i;
          while (At(j) == '0') ++j;
          if (At(j) == '*') {
            i = j + 1;
            SkipBlanks(i);
          } else if (Digits(i)) {
            SkipBlanks(i);
          }
          break;
        }
        case WriteCount:
          if (Digits(i) || Eat(i, '*')) SkipBlanks(i);
          break;
        case ReadCount:
          if (Digits(i) || Eat(i, '#')) SkipBlanks(i);
          break;
        case Precision:
          if (At(i) == '.' && (IsDigit(At(i + 1)) || At(i + 1) == '*')) {
            ++i;
            if (!Digits(i)) ++i;
            SkipBlanks(i);
          }
          break;
        case WriteSpec:
        case ReadSpec: {
          bool many = p.steps[k] == ReadSpec;
          if (!Eat(i, ',')) {
            if (!Eat(i, '(')) return 0;
            size_t n = 0;
            while (kSeparatorLetters.Has(At(i)) && (many || n == 0)) ++i, ++n;
            if (n == 0 || !Eat(i, ')')) return 0;
          }
          SkipBlanks(i);
          if (Digits(i) || Eat(i, many ? '#' : '*')) SkipBlanks(i);
          if (At(i) == '$' && At(i + 1) == 'S') {
            i += 2;
            SkipBlanks(i);
          }
          break;
        }
        case DollarS:
          if (At(i) == '$' && At(i + 1) == 'S') {
            i += 2;
            SkipBlanks(i);
          }
          break;
        case Marker:
          if (At(i) == '$' && (At(i + 1) == 'B' || At(i + 1) == 'C')) {
            i += 2;
            SkipBlanks(i);
          }
          break;
        case Order:
          if (At(i) == '!' && At(i + 1) == 'o' && (At(i + 2) == 'b' || At(i + 2) == 'l')) {
            i += 3;
            SkipBlanks(i);
          }
          break;
        case EnumName: {
          if (!Eat(i, '{')) return 0;
          SkipBlanks(i);
          size_t start = i;
          while (IsDigit(At(i)) || (At(i) >= 'a' && At(i) <= 'z') || (At(i) >= 'A' && At(i) <= 'Z') || At(i) == '_')
            ++i;
          if (i == start) return 0;
          SkipBlanks(i);
          if (!Eat(i, '}')) return 0;
          SkipBlanks(i);
          break;
        }
        case ScanSet: {
          if (!Eat(i, '[')) return 0;
          size_t close = m_s.find(']', i);
          if (close == std::string_view::npos) return 0;
          i = close + 1;
          break;
        }
        case SizeConv:
          if (p.sizes.Has(At(i)) && p.convs.Has(At(i + 1))) i += 2;
          else if (p.convs.Has(At(i))) i += 1;
          else return 0;
          break;
      }
    }
  }

 private:
  char At(size_t i) const { return i < m_s.size() ? m_s[i] : '\0'; }
  bool Eat(size_t& i, char c) const {
    if (i < m_s.size() && m_s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  void SkipBlanks(size_t& i) const {
    while (i < m_s.size() && (m_s[i] == ' ' || m_s[i] == '\t')) ++i;
  }
  bool Digits(size_t& i) const {
    size_t start = i;
    while (i < m_s.size() && IsDigit(m_s[i])) ++i;
    return i > start;
  }

  std::string_view m_s;
};

// Literal text: a run of characters other than "%", or the pair "%%".
int32_t MatchLiteral(std::string_view rest) {
  if (rest.empty()) return 0;
  if (rest[0] == '%') return rest.size() >= 2 && rest[1] == '%' ? 2 : 0;
  size_t end = rest.find('%');
  return static_cast<int32_t>(end == std::string_view::npos ? rest.size() : end);
}

template <size_t N>
int32_t MatchPattern(const Pattern (&table)[N], int32_t kind, std::string_view rest) {
  if (kind < 0 || static_cast<size_t>(kind) >= N) return 0;
  if (kind == 0) return MatchLiteral(rest);
  return static_cast<int32_t>(CScanner(rest).Run(table[kind], 0, 0));
}

template <size_t N>
int32_t MatchFirst(const Pattern (&table)[N], std::string_view rest, int32_t* length) {
  for (size_t kind = 0; kind < N; ++kind) {
    int32_t n = MatchPattern(table, static_cast<int32_t>(kind), rest);
    if (n > 0) {
      *length = n;
      return static_cast<int32_t>(kind);
    }
    // A "%" is never literal text; a non-"%" is never a directive.
    if (kind == 0 && !rest.empty() && rest[0] != '%') break;
  }
  *length = 0;
  return -1;
}

}  // namespace

int32_t CFormattedIo::MatchWritePattern(int32_t kind, std::string_view rest) {
  return MatchPattern(kWritePatterns, kind, rest);
}
int32_t CFormattedIo::MatchReadPattern(int32_t kind, std::string_view rest) {
  return MatchPattern(kReadPatterns, kind, rest);
}
int32_t CFormattedIo::MatchWriteToken(std::string_view rest, int32_t* length) {
  return MatchFirst(kWritePatterns, rest, length);
}
int32_t CFormattedIo::MatchReadToken(std::string_view rest, int32_t* length) {
  return MatchFirst(kReadPatterns, rest, length);
}
