// The units of an SCPI program message as the tests' own instruments take
// them: ';' between them, blanks before each and a leading ':' taken off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace visatest {

inline std::vector<std::string> ProgramUnits(std::string_view message) {
  std::vector<std::string> units;
  for (std::size_t from = 0;;) {
    const std::size_t end = message.find(';', from);
    std::string_view unit = message.substr(from, end == std::string_view::npos ? end : end - from);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    if (!unit.empty() && unit.front() == ':') unit.remove_prefix(1);
    units.emplace_back(unit);
    if (end == std::string_view::npos) return units;
    from = end + 1;
  }
}

}  // namespace visatest
