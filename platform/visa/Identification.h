// The shapes of IEEE 488.2 answers a session relies on: the identification
// a serial session keeps once it has found its place (SerialTransport.h),
// and a register's value (the search's own answer, PlaceSearch.h, and the
// status poll's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ortolm::visa {

// A byte IEEE 488.2 allows in a field of the identification: printable
// ASCII, neither a comma (which separates the fields) nor a semicolon
// (which separates the responses of a compound answer).
constexpr bool IsIdentificationFieldByte(char c) { return c >= 0x20 && c <= 0x7E && c != ',' && c != ';'; }

// The answer to "*IDN?": "<manufacturer>,<model>,<serial number>,<firmware>",
// four fields of such bytes, the first two (manufacturer and model) each
// holding a letter. A compound answer that holds one ("1.5;ORVANE,...") is
// none, nor is a list of numbers ("0,1,2,3"), a status string or a reading.
inline bool HasIdentificationShape(std::string_view line) {
  std::size_t fields = 1;
  bool letter = false;
  for (const char c : line) {
    if (c == ',') {
      if (fields <= 2 && !letter) return false;
      if (++fields > 4) return false;
      letter = false;
      continue;
    }
    if (!IsIdentificationFieldByte(c)) return false;
    letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  return fields == 4;
}

// What an instrument whose identification has another shape ("ODD PSU 7")
// may answer: one response of printable ASCII (no semicolon), not empty.
inline bool IsPlainIdentification(std::string_view line) {
  if (line.empty()) return false;
  for (const char c : line)
    if (c != ',' && !IsIdentificationFieldByte(c)) return false;
  return true;
}

// A response of numbers: one decimal number (NR1, NR2 or NR3: "1", "-0.25",
// ".5", "9.91E+37") or several separated by commas (a list of readings, a
// catalog). A reading is never an identification, whatever its shape.
inline bool IsNumericResponse(std::string_view line) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < line.size() && digit(line[i])) ++i;
    return i - from;
  };
  const auto sign = [&] {
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  };
  for (;;) {
    sign();
    std::size_t mantissa = digits();
    if (i < line.size() && line[i] == '.') {
      ++i;
      mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < line.size() && (line[i] == 'e' || line[i] == 'E')) {
      ++i;
      sign();
      if (digits() == 0) return false;
    }
    if (i == line.size()) return true;
    if (line[i++] != ',') return false;
  }
}

// The answer to a query of an 8-bit register ("*ESR?", "*ESE?", "*STB?"):
// a whole number from 0 to 255, decimal digits after an optional '+'. Its
// value, or nothing for any other text ("0.25", "-1", "256", "", an
// identification).
inline std::optional<uint8_t> RegisterByte(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

}  // namespace ortolm::visa
