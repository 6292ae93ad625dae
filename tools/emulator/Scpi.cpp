/*
 * Splits a program message into units of header words and typed parameters, and turns numbers and
 * mnemonics into text for replies. Lex builds a Lexer whose Run loop calls Header and then
 * Parameters for a unit; both move the same cursor forward through the text. A syntax error below
 * Run is thrown as its error number and caught there, so the units finished earlier survive.
 * Header words and keywords leave the lexer in upper case, which MatchesMnemonic relies on when it
 * compares them with mixed-case mnemonics.
 */
#include "tools/emulator/Scpi.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ortolm::emulator::scpi {

namespace {

struct ErrorRow {
  int code;
  std::string_view text;
};

// Expanded from the list in the header, so a number added there gets its text here without a
// second edit.
constexpr ErrorRow kErrors[] = {
#define ORTOLM_EMU_ERROR_ROW(code, text) {code, text},
    ORTOLM_EMU_SCPI_ERRORS(ORTOLM_EMU_ERROR_ROW)
#undef ORTOLM_EMU_ERROR_ROW
};

// Control characters count as white space too, line feed and carriage return among them. The cast
// keeps bytes from 0x80 up out of the test where char is signed and they would be negative.
bool IsWhite(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '_'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct LexError {
  int code;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  Lexed Run() {
    Lexed out;
    try {
      for (;;) {
        SkipWhite();
        if (End()) break;
        if (Peek() == ';') {  // an empty unit is skipped
          ++p_;
          continue;
        }
        // The unit is stored only after both halves have parsed. In "A;B,;C" the comma after B
        // raises -102: A is kept, B is dropped and C is never looked at.
        Unit unit;
        Header(unit);
        Parameters(unit);
        out.units.push_back(std::move(unit));
        if (!End()) ++p_;  // the ';'
      }
    } catch (const LexError& e) {
      out.error = e.code;
    }
    return out;
  }

 private:
  bool End() const { return p_ >= s_.size(); }
  // Gives NUL at the end, so the callers can compare with a wanted character without a bounds
  // check of their own.
  char Peek() const { return End() ? '\0' : s_[p_]; }
  void SkipWhite() {
    while (!End() && IsWhite(s_[p_])) ++p_;
  }
  bool AtUnitEnd() const { return End() || Peek() == ';'; }

  std::string Word() {
    std::string w;
    while (!End() && IsWordChar(s_[p_])) w.push_back(Upper(s_[p_++]));
    return w;
  }

  // Reads ":volt:rang?" as absolute, nodes VOLT and RANG, query. A common header is a single node
  // that keeps its asterisk, so "*idn?" becomes "*IDN".
  void Header(Unit& unit) {
    if (Peek() == '*') {
      ++p_;
      unit.common = true;
      if (!IsAlpha(Peek())) throw LexError{-102};
      unit.nodes.push_back(std::string(1, '*').append(Word()));
    } else {
      if (Peek() == ':') {
        unit.absolute = true;
        ++p_;
      }
      for (;;) {
        // A wrong first character of the header is -101; once a colon has been read, a missing
        // mnemonic is -102.
        if (!IsAlpha(Peek())) throw LexError{unit.nodes.empty() && !unit.absolute ? -101 : -102};
        unit.nodes.push_back(Word());
        if (Peek() != ':') break;
        ++p_;
      }
    }
    if (Peek() == '?') {
      unit.query = true;
      ++p_;
    }
    if (!AtUnitEnd() && !IsWhite(Peek())) throw LexError{-102};
  }

  void Parameters(Unit& unit) {
    SkipWhite();
    if (AtUnitEnd()) return;
    for (;;) {
      unit.params.push_back(Element());
      SkipWhite();
      if (AtUnitEnd()) return;
      if (Peek() != ',') throw LexError{-102};
      ++p_;
      SkipWhite();
      // After a comma another element must follow, so "1," and "1,,2" are both refused.
      if (AtUnitEnd() || Peek() == ',') throw LexError{-102};
    }
  }

  DataElement Element() {
    const char c = Peek();
    if (c == '"' || c == '\'') return String(c);
    if (c == '#') return Hash();
    if (c == '+' || c == '-' || c == '.' || IsDigit(c)) return Number();
    if (IsAlpha(c)) {
      DataElement e;
      e.kind = DataKind::Keyword;
      e.text = Word();
      return e;
    }
    throw LexError{-101};
  }

  DataElement String(char quote) {
    DataElement e;
    e.kind = DataKind::String;
    ++p_;
    for (;;) {
      if (End()) throw LexError{-151};
      const char c = s_[p_++];
      if (c == quote) {
        // A doubled quote stands for one quote character: 'it''s' yields it's. At the end of the
        // text Peek gives NUL, which ends the string here.
        if (Peek() != quote) break;
        ++p_;
      }
      e.text.push_back(c);
    }
    return e;
  }

  // Takes "#H1F" as 31, and hands over to Block when a digit follows the '#'.
  DataElement Hash() {
    ++p_;  // '#'
    const char c = Upper(Peek());
    if (IsDigit(c)) return Block();
    int radix = 0;
    if (c == 'H')
      radix = 16;
    else if (c == 'Q')
      radix = 8;
    else if (c == 'B')
      radix = 2;
    else
      throw LexError{-102};
    ++p_;
    DataElement e;
    e.kind = DataKind::Number;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; !End(); ++p_, ++digits) {
      const char d = Upper(s_[p_]);
      // 99 lies above every radix, so a character that is no digit ends the number.
      int v = IsDigit(d) ? d - '0' : (d >= 'A' && d <= 'F') ? d - 'A' + 10 : 99;
      if (v >= radix) break;
      // Tested before the multiplication, because an unsigned overflow would wrap around silently.
      if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(v)) /
                      static_cast<unsigned>(radix))
        throw LexError{-120};
      value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(v);
    }
    // A leftover word character means a digit foreign to the radix: "#B102" stops at the 2 and
    // gives -120.
    if (digits == 0 || IsWordChar(Peek())) throw LexError{-120};
    e.number = static_cast<double>(value);
    e.integral = value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    e.integer = e.integral ? static_cast<std::int64_t>(value) : 0;
    e.text = std::to_string(value);
    return e;
  }

  // The first digit tells how many length digits follow: in "#15hello" one digit gives the length
  // 5, and the data is hello. The caller has already seen that first digit, so it can be read
  // without an end check.
  DataElement Block() {
    DataElement e;
    e.kind = DataKind::Block;
    const int n = s_[p_++] - '0';
    if (n == 0) {  // indefinite form: the rest of the message, up to its terminator
      std::string_view rest = s_.substr(p_);
      if (rest.ends_with('\n')) rest.remove_suffix(1);
      if (rest.ends_with('\r')) rest.remove_suffix(1);
      e.text.assign(rest);
      p_ = s_.size();
      return e;
    }
    std::size_t length = 0;
    for (int i = 0; i < n; ++i) {
      if (!IsDigit(Peek())) throw LexError{-161};
      length = length * 10 + static_cast<std::size_t>(s_[p_++] - '0');
    }
    // Compared with what is left, so a length that runs past the message is refused before the
    // cursor moves.
    if (length > s_.size() - p_) throw LexError{-161};
    e.text.assign(s_.substr(p_, length));
    p_ += length;
    return e;
  }

  DataElement Number() {
    DataElement e;
    e.kind = DataKind::Number;
    const std::size_t start = p_;
    if (Peek() == '+' || Peek() == '-') ++p_;
    std::size_t digits = 0;
    while (IsDigit(Peek())) ++p_, ++digits;
    bool plain = true;
    if (Peek() == '.') {
      plain = false;
      ++p_;
      while (IsDigit(Peek())) ++p_, ++digits;
    }
    // Digits on both sides of the point are counted together: "5." and ".5" pass, a lone "." does
    // not.
    if (digits == 0) throw LexError{-120};
    if (Peek() == 'e' || Peek() == 'E') {
      plain = false;
      ++p_;
      if (Peek() == '+' || Peek() == '-') ++p_;
      std::size_t expDigits = 0;
      while (IsDigit(Peek())) ++p_, ++expDigits;
      if (expDigits == 0) throw LexError{-120};
    }
    // A letter directly after the number is a suffix, so "5V" gives -131; "5 V" gets past this
    // line and fails in Parameters with -102.
    if (IsAlpha(Peek())) throw LexError{-131};
    e.text.assign(s_.substr(start, p_ - start));
    std::string_view digitsText = e.text;
    // from_chars accepts a leading minus but no plus.
    if (digitsText.front() == '+') digitsText.remove_prefix(1);
    const char* first = digitsText.data();
    const char* last = first + digitsText.size();
    double value = 0;
    auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
      // Too large gives an infinity (refused as out of range later), too small gives zero.
      const std::string_view t = e.text;
      const auto ePos = t.find_first_of("eE");
      const bool tiny =
          ePos != std::string_view::npos && t.substr(ePos + 1).find('-') != std::string_view::npos;
      value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
      if (digitsText.front() == '-') value = -value;
    }
    e.number = value;
    if (plain) {
      std::int64_t integer = 0;
      // Read a second time as an integer, since a double cannot hold every 64-bit value:
      // 9007199254740993 would be rounded to an even neighbour. A plain number too large for 64
      // bits stays non-integral and keeps just the double.
      auto ri = std::from_chars(first, last, integer);
      if (ri.ec == std::errc() && ri.ptr == last) {
        e.integral = true;
        e.integer = integer;
      }
    }
    return e;
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

std::string_view ErrorText(int code) {
  for (const auto& row : kErrors) {
    if (row.code == code) return row.text;
  }
  return {};
}

// The hundreds of the number choose the bit, so -222 gives 0x10; 0 and positive numbers set none.
std::uint8_t EsrBitOf(int code) {
  if (code <= -100 && code > -200) return 0x20;  // command error
  if (code <= -200 && code > -300) return 0x10;  // execution error
  if (code <= -300 && code > -400) return 0x08;  // device-dependent error
  if (code <= -400 && code > -500) return 0x04;  // query error
  return 0;
}

Lexed Lex(std::string_view message) { return Lexer(message).Run(); }

std::string FormatReal(double value) {
  if (value == 0) return "0";  // no "-0"
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatInteger(std::int64_t value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string ShortForm(std::string_view mnemonic) {
  std::string s;
  for (char c : mnemonic) {
    if (!(c >= 'a' && c <= 'z')) s.push_back(c);
  }
  return s;
}

std::string LongForm(std::string_view mnemonic) { return ToUpper(mnemonic); }

// Tries the long form first, then walks the capitals of the mnemonic as the short form. Against
// "VOLTage", VOLT and VOLTAGE match, while VOLTA fails because the walk ends after four characters
// of five.
bool MatchesMnemonic(std::string_view word, std::string_view mnemonic) {
  if (word.size() == mnemonic.size()) {
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = word[i] == Upper(mnemonic[i]);
    if (same) return true;
  }
  std::size_t n = 0;
  for (char c : mnemonic) {
    if (c >= 'a' && c <= 'z') continue;
    if (n >= word.size() || word[n] != c) return false;
    ++n;
  }
  return n == word.size();
}

std::string ToUpper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = Upper(c);
  return s;
}

}  // namespace ortolm::emulator::scpi
