// The VISA resource-string parser: any text parses or is refused with a
// description, and the canonical form of a parsed string parses again to
// itself and to the same resource.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/visa/ResourceString.h"

using namespace ortolm::visa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ResourceDescriptor first;
  std::string error;
  if (ParseResourceString(text, first, error) != VI_SUCCESS) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  ResourceDescriptor again;
  std::string error2;
  FUZZ_CHECK(ParseResourceString(first.canonical, again, error2) == VI_SUCCESS);
  FUZZ_CHECK(again.canonical == first.canonical);
  FUZZ_CHECK(again.intf == first.intf && again.board == first.board && again.port == first.port);
  FUZZ_CHECK(again.host == first.host && again.resourceClass == first.resourceClass);
  return 0;
}
