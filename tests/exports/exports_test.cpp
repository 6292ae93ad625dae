// The shared library exports exactly the symbols of resources/exports.list,
// all in the version node ORTOLM_1: nothing of the driver's internals (nor of
// the C++ library it instantiates) leaks into a client's symbol space, and
// nothing on the list is missing. Its own calls to those names stay inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// The lines a command prints.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Defined dynamic symbols: name -> version ("" when unversioned). Version
// nodes themselves (kind 'A') are under their own name with version "node".
std::map<std::string, std::string> LibraryExports() {
  std::map<std::string, std::string> names;
  std::istringstream lines(Output("nm -D --defined-only '" ORTOLM_LIBRARY_PATH "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.rfind(' ');
    if (space == std::string::npos || space < 1) continue;
    const char kind = line[space - 1];
    std::string name = line.substr(space + 1);
    std::string version;
    if (const auto at = name.find('@'); at != std::string::npos) {
      version = name.substr(name.find_first_not_of('@', at));
      name.erase(at);
    }
    names[name] = kind == 'A' ? "node" : version;
  }
  return names;
}

TEST(Exports, LibraryExportsExactlyTheListInOneVersionNode) {
  const auto listed = ListedExports();
  ASSERT_FALSE(listed.empty());
  auto exported = LibraryExports();
  ASSERT_FALSE(exported.empty()) << "nm found no symbols in " ORTOLM_LIBRARY_PATH;
  EXPECT_EQ(exported["ORTOLM_1"], "node");
  exported.erase("ORTOLM_1");
  for (const auto& [name, version] : exported) {
    EXPECT_TRUE(listed.count(name)) << "exported but not listed: " << name;
    EXPECT_EQ(version, "ORTOLM_1") << name;
  }
  for (const auto& name : listed) EXPECT_TRUE(exported.count(name)) << "listed but not exported: " << name;
}

// A call of the library to one of its exported names goes through no dynamic
// relocation: another library of the process that exports the same generic
// name (SysFreeString, VariantClear, ...) cannot take the call over.
TEST(Exports, OwnCallsAreBoundInsideTheLibrary) {
  const auto listed = ListedExports();
  std::istringstream lines(Output("readelf -rW '" ORTOLM_LIBRARY_PATH "'"));
  std::string line;
  int relocations = 0;
  while (std::getline(lines, line)) {
    if (line.find("R_X86_64_") == std::string::npos && line.find("R_AARCH64_") == std::string::npos) continue;
    ++relocations;
    std::istringstream fields(line);
    std::string offset, info, type, value, symbol;
    fields >> offset >> info >> type >> value >> symbol;
    symbol.erase(std::min(symbol.find('@'), symbol.size()));
    EXPECT_FALSE(listed.count(symbol)) << "relocation against its own export: " << line;
  }
  EXPECT_GT(relocations, 0) << "readelf found no relocations in " ORTOLM_LIBRARY_PATH;
}

}  // namespace
