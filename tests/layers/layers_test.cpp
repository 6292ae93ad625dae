// The driver's folders are layers: a file includes headers of its own folder,
// of lower folders and of include/ortolm only.  The order is the order of the
// ortolm_folder lines in the top CMakeLists.txt (lowest first), so a folder
// added there is checked too.  tools/, tests/, bench/, fuzz/ and examples/
// stand outside the layers: no driver file may include them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kOutside = {"tools", "tests", "bench", "fuzz", "examples"};

// The driver folders in build order, read from the ortolm_folder lines.
std::vector<std::string> FolderOrder(std::istream& cmake) {
  static const std::regex line(R"(^\s*ortolm_folder\(\s*\w+\s+([\w/]+)\s*\))");
  std::vector<std::string> order;
  std::string text;
  std::smatch m;
  while (std::getline(cmake, text))
    if (std::regex_search(text, m, line)) order.push_back(m[1]);
  return order;
}

// The first path segment of a quoted include, if the line is one.
std::optional<std::string> IncludedFolder(const std::string& line) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/)");
  std::smatch m;
  if (!std::regex_search(line, m, include)) return std::nullopt;
  return m[1];
}

// Why a file of `folder` may not include a header below `included`; empty when
// it may.
std::string Violation(const std::vector<std::string>& order, const std::string& folder,
                      const std::string& included) {
  if (std::find(kOutside.begin(), kOutside.end(), included) != kOutside.end())
    return included + "/ is outside the driver's layers";
  auto own = std::find(order.begin(), order.end(), folder);
  auto other = std::find(order.begin(), order.end(), included);
  if (own == order.end() || other == order.end()) return {};
  if (other > own) return included + "/ is above " + folder + "/";
  return {};
}

TEST(Layers, RuleAllowsOwnAndLowerFoldersOnly) {
  const std::vector<std::string> order = {"platform", "errors", "formatted_io", "io", "trace", "core"};
  struct Case {
    const char* folder;
    const char* included;
    bool allowed;
  } cases[] = {
      {"io", "io", true},
      {"io", "platform", true},
      {"io", "errors", true},
      {"io", "core", false},
      {"formatted_io", "io", false},
      {"trace", "core", false},
      {"errors", "formatted_io", false},
      {"core", "ortolm", true},
      {"platform", "tools", false},
      {"core", "tests", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Violation(order, c.folder, c.included).empty(), c.allowed) << c.folder << " -> " << c.included;
}

TEST(Layers, OrderComesFromTheFolderLines) {
  std::istringstream cmake(
      "ortolm_folder(platform  platform)\n"
      "# ortolm_folder(old old)\n"
      "ortolm_folder(fio       formatted_io)\n"
      "  ortolm_folder(ivic ivic)\n");
  EXPECT_EQ(FolderOrder(cmake), (std::vector<std::string>{"platform", "formatted_io", "ivic"}));
}

TEST(Layers, NoDriverFileIncludesAHigherFolder) {
  const fs::path root = ORTOLM_SOURCE_DIR;
  std::ifstream cmake(root / "CMakeLists.txt");
  ASSERT_TRUE(cmake) << "cannot read the top CMakeLists.txt";
  const std::vector<std::string> order = FolderOrder(cmake);
  // The layers as the design lays them out; each must be in the build.
  for (const char* folder : {"platform", "errors", "formatted_io", "io", "trace", "core", "members", "ivic"})
    EXPECT_NE(std::find(order.begin(), order.end(), folder), order.end()) << folder;

  std::vector<std::string> faults;
  std::size_t files = 0;
  for (const std::string& folder : order) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::optional<std::string> included = IncludedFolder(line);
        if (!included) continue;
        std::string why = Violation(order, folder, *included);
        if (!why.empty())
          faults.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) + ": " + why);
      }
    }
  }
  EXPECT_GT(files, 0u);
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

}  // namespace
