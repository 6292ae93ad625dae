// The shared library exports exactly the symbols of resources/exports.list:
// nothing of the driver's internals (nor of the C++ library it instantiates)
// leaks into a client's symbol space, and nothing on the list is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

std::set<std::string> ListedExports() {
  std::set<std::string> names;
  std::ifstream in(ORTOLM_SOURCE_DIR "/resources/exports.list");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') names.insert(line);
  }
  return names;
}

std::set<std::string> LibraryExports() {
  std::set<std::string> names;
  FILE* pipe = popen("nm -D --defined-only '" ORTOLM_LIBRARY_PATH "'", "r");
  if (pipe == nullptr) return names;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const auto space = line.rfind(' ');
    const std::string name = space == std::string::npos ? line : line.substr(space + 1);
    const char kind = space != std::string::npos && space >= 1 ? line[space - 1] : '?';
    if (kind == 'A') continue;  // version nodes
    if (!name.empty()) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(Exports, LibraryExportsExactlyTheList) {
  const auto listed = ListedExports();
  ASSERT_FALSE(listed.empty());
  const auto exported = LibraryExports();
  ASSERT_FALSE(exported.empty()) << "nm found no symbols in " ORTOLM_LIBRARY_PATH;
  for (const auto& name : exported) EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
  for (const auto& name : listed) EXPECT_TRUE(exported.count(name)) << "listed but not exported: " << name;
}

}  // namespace
