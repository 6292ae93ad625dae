/*
 * Supplies one shared lookup that knows no model or family, and instantiates the 16-bit and 32-bit
 * tables and converters that the header declares extern.
 */
#include "formatted_io/EnumCommand.h"

namespace {

class CNoModelKeys final : public IModelKeyLookup {
 public:
  bool IsModel(std::string_view) const override { return false; }
  bool GetFamilyModels(std::string_view, std::vector<std::string>*) const override { return false; }
};

}  // namespace

const IModelKeyLookup& NoModelKeys() {
  static const CNoModelKeys none;
  return none;
}

template class CEnumCommand<int16_t>;
template class CEnumCommand<int32_t>;
template class CEnumCommandConverter<int16_t>;
template class CEnumCommandConverter<int32_t>;
