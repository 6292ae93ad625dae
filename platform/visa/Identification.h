// What an instrument's identification looks like: the answer to "*IDN?",
// "<manufacturer>,<model>,<serial number>,<firmware>". A session that cannot
// fence a late reply off (a serial line) finds its place in the stream of
// replies by asking for it, and at Initialize knows it by this shape
// (SerialTransport.h).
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

// Whether a line ends with something of that shape: the line, or what
// follows one of its ',' or ';' (an instrument that drops a reply it was
// sending when a new message arrives may run its next answer into the piece).
inline bool EndsWithIdentificationShape(std::string_view line) {
  for (std::size_t from = 0;;) {
    if (HasIdentificationShape(line.substr(from))) return true;
    const std::size_t next = line.find_first_of(",;", from);
    if (next == std::string_view::npos) return false;
    from = next + 1;
  }
}

}  // namespace ortolm::visa
