// What an instrument's identification looks like: the answer to "*IDN?",
// "<manufacturer>,<model>,<serial number>,<firmware>". A session that cannot
// fence a late reply off (a serial line) takes as the identification only a
// line of this shape, and finds its place again in the stream of replies by
// asking for it (SerialTransport.h).
#pragma once

#include <cstddef>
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

}  // namespace ortolm::visa
