// The enumeration conversions as the driver performs them for the current
// call: the table is chosen by the type name and the call's property key, the
// driver's current model picks the model's table, and a failure is raised
// through the driver's error reporter (errors 2, 8 and 23), so the HRESULT
// arrives with error information set. The driver's IEnumFormatter and the
// node's boolean reply step are thin callers of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/IErrorReporter.h"
#include "formatted_io/IEnumFormatter.h"
#include "platform/com/Variant.h"

// What the conversions need of the current call.
struct EnumCallContext {
  IErrorReporter& reporter;
  std::string_view propertyKey;  // "Interface.Property" of the current call (a static descriptor's)
  std::string model;             // the driver's current model ("" before Initialize); held here, so
                                 // that a model returned by value outlives the conversion
};

// The table of the type for the call: the one the type was bound to, else
// the one its name selects for the property key (null when there is none).
const IEnumCommandConverter* EnumTableOf(const CEnumType& type, std::string_view propertyKey);

// The keyword of `value`. No table for the type: error 2 with
// "Unrecognized enum name '<type>'."; no keyword for the value: error 8 for
// parameter "nVal" of the current method.
HRESULT FormatEnumKeyword(const EnumCallContext& call, const CEnumType& type, int32_t value, std::string* keyword);

// The value of the keyword `text` (trimmed, compared exactly). No table:
// error 2 as above; no match: error 23 with
// "Unexpected value '<text>' for enum '<type>'.".
HRESULT ParseEnumKeyword(const EnumCallContext& call, const CEnumType& type, std::string_view text, int32_t* value);

// The longest keyword of the type's table for the property; 0 without one.
int32_t MaxEnumKeywordLength(const CEnumType& type, std::string_view propertyKey) noexcept;

// The boolean reply of a pending boolean query: "1" stores VARIANT_TRUE and
// "0" VARIANT_FALSE (white space around them is ignored) and S_OK is returned
// (the node then returns its reply read's own status);
// any other reply leaves *value alone and raises error 23 with
// "Method <key> received unrecognized string '<reply as read>'.".
// E_POINTER for a null value.
HRESULT ConvertBoolReply(const EnumCallContext& call, std::string_view reply, VARIANT_BOOL* value);
