// IEnumFormatter: turns an enumeration value into its instrument keyword and
// back. The table is chosen by the enumeration's type name ("VARIANT_BOOL" for
// booleans) and by the current call's property key; the driver implements it
// over the enum command tables and raises its own errors (2, 8, 23) through
// its error reporter, so a failure HRESULT arrives with error information set.
//
// A format parsed for one member (a member row's, CFormat) has looked its
// types' tables up once, for the member's property key: the type it hands over
// then carries the table, and the formatter uses it instead of looking the
// name up again on every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"

class IEnumCommandConverter;

// An enumeration type as a directive names it ("{...}", trimmed), and, when a
// format bound it to a member (`bound`), the keyword table that member's
// calls use (null: the type has none, which is error 2 when it is used).
struct CEnumType {
  // A name alone: the formatter looks its table up for the current call.
  CEnumType(std::string_view typeName) noexcept : name(typeName) {}
  CEnumType(const char* typeName) noexcept : name(typeName) {}
  CEnumType(std::string_view typeName, const IEnumCommandConverter* boundTable) noexcept
      : name(typeName), table(boundTable), bound(true) {}
  std::string_view name;
  const IEnumCommandConverter* table = nullptr;
  bool bound = false;
};

// What a format knows of one enumeration directive's table: nothing (not
// bound: the name is looked up per call), or the table of the member it was
// bound to.
struct CEnumBinding {
  bool bound = false;
  const IEnumCommandConverter* table = nullptr;
  CEnumType TypeNamed(std::string_view typeName) const {
    return bound ? CEnumType(typeName, table) : CEnumType(typeName);
  }
};

class IEnumFormatter {
 public:
  virtual ~IEnumFormatter() = default;

  // S_OK with the keyword of `value` in *keyword; a type without a table or a
  // value without a keyword fails (errors 2 and 8 of the driver).
  virtual HRESULT FormatEnumValue(const CEnumType& type, int32_t value, std::string* keyword) = 0;
  // S_OK with the value whose keyword equals `text` (trimmed, compared
  // exactly) in *value; no table or no match fails (errors 2 and 23).
  virtual HRESULT ParseEnumValue(const CEnumType& type, std::string_view text, int32_t* value) = 0;
  // The longest keyword of the type's table, 0 when there is no table; raises nothing.
  virtual int32_t GetMaxEnumTextLength(const CEnumType& type) = 0;
};
