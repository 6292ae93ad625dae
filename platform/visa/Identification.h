// What an instrument's identification looks like: the answer to "*IDN?",
// "<manufacturer>,<model>,<serial number>,<firmware>". A session that cannot
// fence a late reply off (a serial line) asks for it twice in one message
// and takes only a line that is one identification of this shape twice: the
// rest of a line an earlier session left is never that. It finds its place
// again in the stream of replies by asking for it too (SerialTransport.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ortolm::visa {

// At least four comma-separated fields, the first two (manufacturer and
// model) each holding a letter. A list of numbers ("0,1,2,3"), a status
// string or a reading is no identification.
inline bool HasIdentificationShape(std::string_view line) {
  auto holdsLetter = [](std::string_view field) {
    for (const char c : field)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return false;
  };
  std::size_t fields = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != ',') continue;
    if (fields <= 2 && !holdsLetter(line.substr(start, i - start))) return false;
    if (i == line.size()) break;
    ++fields;
    start = i + 1;
  }
  return fields >= 4;
}

// The question a session that cannot fence a late reply off asks for the
// identification: twice in one message, answered "I;I".
inline constexpr std::string_view kIdentityQueryTwice = "*IDN?;*IDN?";
inline constexpr uint32_t kIdentitiesAskedTwice = 2;

// The response a line holds twice, ';' between, without the line's
// terminator: what the answer to kIdentityQueryTwice holds once. One
// response holds no ';', so a line of four identifications is no such
// pair. Empty when the line is none.
inline std::string_view ResponseOfTwo(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::size_t split = line.find(';');
  if (split == 0 || split == std::string_view::npos) return {};
  const std::string_view first = line.substr(0, split);
  return line.substr(split + 1) == first ? first : std::string_view();
}
// A line that answers kIdentityQueryTwice: one response twice ...
inline bool IsResponseTwice(std::string_view line) { return !ResponseOfTwo(line).empty(); }
// ... that has the shape of an identification.
inline bool IsIdentificationTwice(std::string_view line) {
  const std::string_view one = ResponseOfTwo(line);
  return !one.empty() && HasIdentificationShape(one);
}

}  // namespace ortolm::visa
