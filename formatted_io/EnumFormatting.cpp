/*
 * Converts between enumeration values and instrument keywords for the current call and reports
 * failures through the call's reporter. Each conversion checks its output pointer, picks a
 * converter, queries it with the call's model, and raises an error when no match is found.
 * EnumTableOf is the shared choice of table for all but the boolean reply, which goes straight to
 * the boolean factory.
 */
#include "formatted_io/EnumFormatting.h"

#include "formatted_io/EnumCommandTables.h"
#include "platform/win/Text.h"

// Building a table on its first request can run out of memory; every entry
// point turns that (and the reporter's own exceptions) into its HRESULT.

namespace {

HRESULT ReportUnknownEnum(const EnumCallContext& call, std::string_view typeName) {
  std::string text = "Unrecognized enum name '";
  text.append(typeName).append("'.");
  return call.reporter.ReportUnrecoverableFailure(text);
}

}  // namespace

const IEnumCommandConverter* EnumTableOf(const CEnumType& type, std::string_view propertyKey) {
  // The test is on bound, not on the pointer: a type bound to a null table stays without one and
  // is not looked up again by name.
  return type.bound ? type.table : GetEnumCommandConverter(type.name, propertyKey);
}

HRESULT FormatEnumKeyword(const EnumCallContext& call, const CEnumType& type, int32_t value, std::string* keyword) {
  if (!keyword) return E_POINTER;
  return HrFromException([&] {
    const IEnumCommandConverter* converter = EnumTableOf(type, call.propertyKey);
    if (!converter) return ReportUnknownEnum(call, type.name);
    if (!converter->CommandFromValue(call.model, value, keyword))
      return call.reporter.ReportCurrentInvalidNumber("nVal", value, "%d");
    return S_OK;
  });
}

HRESULT ParseEnumKeyword(const EnumCallContext& call, const CEnumType& type, std::string_view text, int32_t* value) {
  if (!value) return E_POINTER;
  return HrFromException([&] {
    const IEnumCommandConverter* converter = EnumTableOf(type, call.propertyKey);
    if (!converter) return ReportUnknownEnum(call, type.name);
    if (!converter->ValueFromCommand(call.model, text, value)) {
      std::string extra = "Unexpected value '";
      extra.append(QuotedExcerpt(text)).append("' for enum '").append(type.name).append("'.");
      return call.reporter.ReportUnexpectedResponse(extra);
    }
    return S_OK;
  });
}

// The function is noexcept, yet the lookup may build a table and throw, so an exception becomes 0,
// the same answer as for a missing table.
int32_t MaxEnumKeywordLength(const CEnumType& type, std::string_view propertyKey) noexcept {
  try {
    const IEnumCommandConverter* converter = EnumTableOf(type, propertyKey);
    const int32_t length = converter ? converter->GetMaxCommandLength() : 0;
    return length < 0 ? 0 : length;
  } catch (...) {
    return 0;
  }
}

HRESULT ConvertBoolReply(const EnumCallContext& call, std::string_view reply, VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  return HrFromException([&] {
    // The catch-all slot means there is no unknown-type case to report here. The int16_t converter
    // writes straight into the VARIANT_BOOL, giving -1 for "1".
    const auto* converter = GetVariantBoolCommandConverter(call.propertyKey);
    if (CEnumCommandConverter<int16_t>::LookupValue(converter, call.model, reply, value)) return S_OK;
    std::string extra = "Method ";
    extra.append(call.propertyKey).append(" received unrecognized string '").append(QuotedExcerpt(reply)).append("'.");
    return call.reporter.ReportUnexpectedResponse(extra);
  });
}
