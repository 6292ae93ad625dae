#include "core/services/ErrorReporter.h"

#include <array>

#include "errors/MessageTable.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Runtime.h"
#include "platform/win/Crt.h"
#include "platform/win/Text.h"
#include "platform/win/WinError.h"

namespace {

// The most of one insert or of the extra text a description takes.
constexpr size_t kMaxReportedText = 4 * kMaxQuotedText;

// A caller's printf format for one value: flags, width and precision around
// exactly one conversion of the allowed kind, with any length modifier
// dropped (the value is passed as int or double).  Anything else (a second
// conversion, '*', '%n', a conversion of another kind) is refused and the
// fallback is used, so a format can never read an argument that is not there.
std::string SanitizeValueFormat(std::string_view format, std::string_view conversions, std::string_view fallback) {
  std::string out;
  bool converted = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += "%%";
      ++i;
      continue;
    }
    if (converted) return std::string(fallback);
    out += '%';
    ++i;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) out += format[i++];
    while (i < format.size() && CrtIsDigit(format[i])) out += format[i++];
    if (i < format.size() && format[i] == '.') {
      out += format[i++];
      while (i < format.size() && CrtIsDigit(format[i])) out += format[i++];
    }
    while (i < format.size() && std::string_view("hlLqjztI").find(format[i]) != std::string_view::npos) {
      if (format.substr(i, 3) == "I64" || format.substr(i, 3) == "I32") i += 2;
      ++i;
    }
    if (i >= format.size() || conversions.find(format[i]) == std::string_view::npos) return std::string(fallback);
    out += format[i];
    converted = true;
  }
  return converted ? out : std::string(fallback);
}

std::string FormatNumber(int32_t value, std::string_view format) {
  const std::string f = SanitizeValueFormat(format, "diuxXoc", "%d");
  return CrtFormat(f.c_str(), value);
}

std::string FormatReal(double value, std::string_view format) {
  const std::string f = SanitizeValueFormat(format, "fFeEgGaA", "%.15g");
  return CrtFormat(f.c_str(), value);
}

std::string WideTextToNarrow(const char16_t* value) {
  if (value == nullptr) return {};
  return WideToNarrow(std::u16string_view(value));
}

}  // namespace

// --- CErrorReporter -------------------------------------------------------------

CErrorReporter::CErrorReporter(const CLSID& classId, ICallContextProvider* provider)
    : m_classId(classId), m_provider(provider) {}

std::string CErrorReporter::SourceProgId() const {
  std::string progId;
  if (FAILED(ClsidToProgId(m_classId, &progId))) progId.clear();
  return progId;
}

const CMethodDescriptor* CErrorReporter::CurrentCall() const {
  return m_provider ? m_provider->GetCurrentCallContext() : nullptr;
}

std::string CErrorReporter::CurrentMethodName() const {
  const CMethodDescriptor* call = CurrentCall();
  return call ? call->MethodName : std::string();
}

HRESULT CErrorReporter::ReportHResult(HRESULT hr, std::string_view text) {
  const HRESULT set = SetErrorRecord(text, SourceProgId(), GUID_NULL);
  if (FAILED(set)) return set;
  return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

HRESULT CErrorReporter::ReportError(ErrorId id, MessageInserts inserts) { return ReportErrorV(id, inserts); }

HRESULT CErrorReporter::ReportErrorV(ErrorId id, MessageInserts inserts) {
  return ReportErrorWithTextV(id, {}, inserts);
}

HRESULT CErrorReporter::ReportErrorWithText(ErrorId id, std::string_view extra, MessageInserts inserts) {
  return ReportErrorWithTextV(id, extra, inserts);
}

HRESULT CErrorReporter::ReportErrorWithTextV(ErrorId id, std::string_view extra, MessageInserts inserts) {
  // However a caller built them, no insert and no extra text makes the
  // description grow with its input (the quoting operations cut quoted
  // values shorter still).
  std::array<std::string, MessageInserts::kMax> bounded;
  for (size_t n = 1; n <= inserts.size(); ++n) bounded[n - 1] = QuotedExcerpt(inserts[n], kMaxReportedText);
  MessageInserts cut;
  switch (inserts.size()) {
    case 1: cut = {bounded[0]}; break;
    case 2: cut = {bounded[0], bounded[1]}; break;
    case 3: cut = {bounded[0], bounded[1], bounded[2]}; break;
    default: break;
  }
  std::string text;
  const HRESULT hr = FormatMessageText(id, cut, text);
  if (FAILED(hr)) return hr;
  if (!extra.empty()) {
    // Appended after formatting: a '%' in the extra text is never an insert.
    text += "\r\n";
    text += QuotedExcerpt(extra, kMaxReportedText);
  }
  return RaiseError(id, text);
}

HRESULT CErrorReporter::FormatMessageText(ErrorId id, MessageInserts inserts, std::string& out) {
  std::string formatted;
  const DWORD status =
      id >= 0 ? DriverMessageTable().Format(static_cast<DWORD>(id), {inserts.begin(), inserts.size()}, formatted)
              : ERROR_MR_MID_NOT_FOUND;
  if (status == ERROR_SUCCESS) {
    out = TrimView(formatted);
    return S_OK;
  }
  const std::string text = InternalErrorText(id, 0, SystemMessageText(status));
  const HRESULT set = SetErrorRecord(text, SourceProgId(), GUID_NULL);
  return FAILED(set) ? set : DISP_E_EXCEPTION;
}

// --- COrvaneTolmErrorReporter -----------------------------------------------------

HRESULT COrvaneTolmErrorReporter::RaiseError(ErrorId id, std::string_view text) {
  const HRESULT hr = ErrorIdHResult(id);
  const uint32_t helpContext = ErrorIdHelpContext(id);
  const CMethodDescriptor* call = CurrentCall();  // an empty stack throws E_FAIL here, before anything is set
  const GUID iid = call ? call->InterfaceId : GUID_NULL;
  // A record that cannot be built leaves the thread without one; the id's
  // HRESULT is returned all the same.
  SetErrorRecord(text, SourceProgId(), iid, helpContext != 0 ? kErrorHelpFile : std::string_view(), helpContext);
  return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

HRESULT COrvaneTolmErrorReporter::ReportIoFailure(ErrorId id, std::string_view extra) {
  std::string description;
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    CComBSTR text;
    if (SUCCEEDED(info->GetDescription(&text))) description = text.ToNarrow();
  }
  return ReportErrorWithText(id, extra, {description});
}

HRESULT COrvaneTolmErrorReporter::ReportIoError(std::string_view extra) { return ReportIoFailure(kErrorIoError, extra); }
HRESULT COrvaneTolmErrorReporter::ReportIoTimeout(std::string_view extra) { return ReportIoFailure(kErrorIoTimeout, extra); }

HRESULT COrvaneTolmErrorReporter::ReportModelNotSupported(std::string_view feature, std::string_view extra) {
  return ReportErrorWithText(kErrorModelNotSupported, extra, {feature});
}

HRESULT COrvaneTolmErrorReporter::ReportMethodNotSupported(std::string_view method, std::string_view extra) {
  return ReportErrorWithText(kErrorMethodNotSupported, extra, {method});
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentMethodNotSupported(std::string_view extra) {
  return ReportMethodNotSupported(CurrentMethodName(), extra);
}

HRESULT COrvaneTolmErrorReporter::ReportPropertyNotSupported(std::string_view property, std::string_view extra) {
  return ReportErrorWithText(kErrorPropertyNotSupported, extra, {property});
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentPropertyNotSupported(std::string_view extra) {
  return ReportPropertyNotSupported(CurrentMethodName(), extra);
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidBool(std::string_view method, std::string_view parameter, bool value,
                                                    std::string_view extra) {
  return ReportInvalidString(method, parameter, value ? "True" : "False", extra);
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidNumber(std::string_view method, std::string_view parameter,
                                                      int32_t value, std::string_view format,
                                                      std::string_view extra) {
  return ReportInvalidString(method, parameter, FormatNumber(value, format), extra);
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidReal(std::string_view method, std::string_view parameter,
                                                    double value, std::string_view format, std::string_view extra) {
  return ReportInvalidString(method, parameter, FormatReal(value, format), extra);
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidString(std::string_view method, std::string_view parameter,
                                                      std::string_view value, std::string_view extra) {
  return ReportErrorWithText(kErrorInvalidValue, extra, {QuotedExcerpt(value), method, parameter});
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidWideString(std::string_view method, std::string_view parameter,
                                                          const char16_t* value, std::string_view extra) {
  return ReportInvalidString(method, parameter, WideTextToNarrow(value), extra);
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidCString(std::string_view method, std::string_view parameter,
                                                       std::string_view value, std::string_view extra) {
  return ReportInvalidString(method, parameter, value, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentInvalidBool(std::string_view parameter, bool value,
                                                           std::string_view extra) {
  return ReportInvalidBool(CurrentMethodName(), parameter, value, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentInvalidNumber(std::string_view parameter, int32_t value,
                                                             std::string_view format, std::string_view extra) {
  return ReportInvalidNumber(CurrentMethodName(), parameter, value, format, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentInvalidReal(std::string_view parameter, double value,
                                                           std::string_view format, std::string_view extra) {
  return ReportInvalidReal(CurrentMethodName(), parameter, value, format, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentInvalidString(std::string_view parameter, std::string_view value,
                                                             std::string_view extra) {
  return ReportInvalidString(CurrentMethodName(), parameter, value, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentInvalidWideString(std::string_view parameter, const char16_t* value,
                                                                 std::string_view extra) {
  return ReportInvalidWideString(CurrentMethodName(), parameter, value, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentInvalidCString(std::string_view parameter, std::string_view value,
                                                              std::string_view extra) {
  return ReportInvalidCString(CurrentMethodName(), parameter, value, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportUnknownOptionName(std::string_view name, std::string_view extra) {
  return ReportErrorWithText(kErrorUnknownOptionName, extra, {QuotedExcerpt(name)});
}

HRESULT COrvaneTolmErrorReporter::ReportUnknownOptionValue(std::string_view value, std::string_view extra) {
  return ReportErrorWithText(kErrorUnknownOptionValue, extra, {QuotedExcerpt(value)});
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidSelectorLevels(std::string_view repCap, std::string_view extra) {
  return ReportErrorWithText(kErrorInvalidSelectorLevels, extra, {repCap});
}

HRESULT COrvaneTolmErrorReporter::ReportInvalidSelectorRange(std::string_view range, std::string_view repCap,
                                                             std::string_view extra) {
  return ReportErrorWithText(kErrorInvalidSelectorRange, extra, {QuotedExcerpt(range), repCap});
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentNullPointer(std::string_view parameter, std::string_view extra) {
  return ReportNullPointer(CurrentMethodName(), parameter, extra);
}

HRESULT COrvaneTolmErrorReporter::ReportNullPointer(std::string_view method, std::string_view parameter,
                                                    std::string_view extra) {
  return ReportErrorWithText(kErrorNullPointer, extra, {method, parameter});
}

HRESULT COrvaneTolmErrorReporter::ReportCurrentEnumNotSupported(std::string_view value, std::string_view parameter,
                                                                std::string_view extra) {
  return ReportEnumNotSupported(value, parameter, CurrentMethodName(), extra);
}

HRESULT COrvaneTolmErrorReporter::ReportEnumNotSupported(std::string_view value, std::string_view parameter,
                                                         std::string_view method, std::string_view extra) {
  return ReportErrorWithText(kErrorEnumNotSupported, extra, {QuotedExcerpt(value), parameter, method});
}

#define ORTOLM_DEFINE_PLAIN_REPORT(name, id) \
  HRESULT COrvaneTolmErrorReporter::name(std::string_view extra) { return ReportErrorWithText(id, extra); }
ORTOLM_PLAIN_ERROR_REPORTS(ORTOLM_DEFINE_PLAIN_REPORT)
#undef ORTOLM_DEFINE_PLAIN_REPORT

HRESULT COrvaneTolmErrorReporter::ReportTriggerSourceNotSoftware(std::string_view extra) {
  return ReportErrorWithText(kErrorTriggerSourceNotSoftware, extra);
}
