/*
 * Locates the file this code was loaded from and answers small queries about versions and paths.
 * GetModuleFilePath is the base: GetModuleFolder cuts its result, and GetFileVersionString
 * compares with it before reading the fixed string table. Failures show as an empty string or
 * false, without an error code.
 */
#include "platform/win/Module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/win/Text.h"

namespace {
// This module's version block.
constexpr struct {
  std::string_view key;
  std::string_view value;
} kVersionStrings[] = {
    {"Comments", "IVI Driver for OrvaneTolm"},
    {"CompanyName", "Orvane"},
    {"FileDescription", "OrvaneTolm Module"},
    {"FileVersion", "1, 0, 0, 0"},
    {"InternalName", "OrvaneTolm"},
    {"OriginalFilename", "ortolm.dll"},
    {"ProductName", "OrvaneTolm Module"},
    {"ProductVersion", "1, 0, 0, 0"},
};

// Needed only for its address, which dladdr maps to the file that contains it.
void Anchor() {}
}  // namespace

std::string GetModuleFilePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  std::string path = info.dli_fname;
  // Resolves symbolic links; when that fails, the path stays as dladdr gave it. The buffer comes
  // from malloc, hence free.
  if (char* real = realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
}

std::string GetModuleFolder() {
  const std::string path = GetModuleFilePath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A file directly under the root, such as "/a.so", gives "/" and not "".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string GetModuleVersionString(std::string_view key) {
  for (const auto& e : kVersionStrings) {
    if (e.key == key) return std::string(e.value);
  }
  return {};
}

std::string GetFileVersionString(std::string_view file, std::string_view key) {
  // An exact text comparison with the resolved path, so a link to the same file gives "".
  if (!file.empty() && file != GetModuleFilePath()) return {};
  return GetModuleVersionString(key);
}

std::string GetCurrentDirectoryString() {
  if (char* cwd = getcwd(nullptr, 0)) {
    std::string s = cwd;
    std::free(cwd);
    return s;
  }
  return {};
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
