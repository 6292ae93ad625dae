// The configuration-store file parser: any text loads or is refused with a
// message that names the line.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/ivi/ConfigStoreFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ConfigStoreData store;
  std::string error;
  if (!ParseConfigStoreText(text, store, error)) FUZZ_CHECK(error.rfind("line ", 0) == 0);
  return 0;
}
