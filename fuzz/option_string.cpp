// The option string and DriverSetup parsers of the driver configuration:
// any text is applied or refused with a driver error that carries a
// description, and the pair scanner finds only pairs that stand in the text.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "core/services/DriverConfiguration.h"
#include "core/services/OptionPairs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::InMemberCall call;
  if (size == 0) return 0;
  // The first byte chooses the parser; the rest is the text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CDriverConfiguration config;
  HRESULT hr = (data[0] & 1) ? config.ParseDriverSetup(text, call.reporter)
                             : config.ParseOptionString(text, call.reporter);
  if (FAILED(hr)) {
    auto record = PeekErrorRecord();
    FUZZ_CHECK(record && !record->description.empty());
  }
  const char* begin = text.data();
  for (const OptionPairMatch& m : ScanOptionPairs(text)) {
    FUZZ_CHECK(!m.Name.empty() && !m.Value.empty());
    FUZZ_CHECK(m.Name.data() >= begin && m.Value.data() + m.Value.size() <= begin + text.size());
    FUZZ_CHECK(m.Name.find_first_of(",=") == std::string_view::npos);
    FUZZ_CHECK(m.Value.find_first_of(",=") == std::string_view::npos);
  }
  ClearErrorInfo();
  return 0;
}
