// IEnumFormatter: turns an enumeration value into its instrument keyword and
// back. The table is chosen by the enumeration's type name ("VARIANT_BOOL" for
// booleans) and by the current call's property key; the driver implements it
// over the enum command tables and raises its own errors (2, 8, 23) through
// its error reporter, so a failure HRESULT arrives with error information set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"

class IEnumFormatter {
 public:
  virtual ~IEnumFormatter() = default;

  // S_OK with the keyword of `value` in *keyword; a type without a table or a
  // value without a keyword fails (errors 2 and 8 of the driver).
  virtual HRESULT FormatEnumValue(std::string_view typeName, int32_t value, std::string* keyword) = 0;
  // S_OK with the value whose keyword equals `text` (trimmed, compared
  // exactly) in *value; no table or no match fails (errors 2 and 23).
  virtual HRESULT ParseEnumValue(std::string_view typeName, std::string_view text, int32_t* value) = 0;
  // The longest keyword of the type's table, 0 when there is no table; raises nothing.
  virtual int32_t GetMaxEnumTextLength(std::string_view typeName) = 0;
};
