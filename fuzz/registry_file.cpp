// The registry file reader: any file content loads or is refused as damaged
// (and a damaged file is never written over); what loads can be walked, and
// is written back as a text that reads as the same tree (the second writing
// is the first, byte for byte).
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryText.h"

namespace {

// Walks every key and value below `path`, at most `budget` keys. `path` is
// one buffer for the whole walk: a subkey's name is added for its visit and
// taken off again.
void Walk(CRegistry& reg, HKEY root, std::string& path, int& budget) {
  if (--budget < 0) return;
  std::vector<std::string> names;
  if (reg.EnumValueNames(root, path, &names) == ERROR_SUCCESS) {
    RegValue v;
    for (const auto& n : names) FUZZ_CHECK(reg.GetValue(root, path, n, &v) == ERROR_SUCCESS);
  }
  if (reg.EnumSubKeys(root, path, &names) == ERROR_SUCCESS) {
    const size_t length = path.size();
    for (const auto& k : names) {
      if (length != 0) path += '\\';
      path += k;
      Walk(reg, root, path, budget);
      path.resize(length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file lives in memory: /proc/self/fd/N opens it afresh from its start.
  static const int fd = memfd_create("registry", 0);
  if (fd < 0) fuzzing::Fail("memfd_create");
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) fuzzing::Fail("write");
  CRegistry reg;
  const LSTATUS st = reg.Open("/proc/self/fd/" + std::to_string(fd));
  FUZZ_CHECK(st == ERROR_SUCCESS || st == ERROR_INVALID_DATA);
  if (st == ERROR_SUCCESS) {
    int budget = 256;
    std::string path;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) Walk(reg, root, path, budget);
    RegistryTrees trees;
    RegistryTextError error;
    FUZZ_CHECK(ParseRegistryText(std::string_view(reinterpret_cast<const char*>(data), size), trees, error));
    std::string first, second;
    FUZZ_CHECK(WriteRegistryText(trees, first, error));
    FUZZ_CHECK(ParseRegistryText(first, trees, error));
    FUZZ_CHECK(WriteRegistryText(trees, second, error));
    FUZZ_CHECK(first == second);
  } else {
    // A damaged file stays as it was: changes are refused.
    FUZZ_CHECK(reg.SetString(HKEY_CURRENT_USER, "Software\\Fuzz", "v", "x") != ERROR_SUCCESS);
  }
  return 0;
}
