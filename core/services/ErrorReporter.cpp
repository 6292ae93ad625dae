#include "core/services/ErrorReporter.h"

#include <array>
#include <initializer_list>
#include <type_traits>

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

// The inserts an id operation makes of its parameters, owned for the call.
class OwnedInserts {
 public:
  OwnedInserts() = default;
  OwnedInserts(std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) {
      if (m_count == m_texts.size()) break;
      m_texts[m_count++] = text;
    }
  }
  operator MessageInserts() const {
    switch (m_count) {
      case 1: return {m_texts[0]};
      case 2: return {m_texts[0], m_texts[1]};
      case 3: return {m_texts[0], m_texts[1], m_texts[2]};
      default: return {};
    }
  }

 private:
  std::array<std::string, MessageInserts::kMax> m_texts;
  std::size_t m_count = 0;
};

// One function per shape of ORTOLM_ID_REPORTS: the shape's parameters in,
// its inserts out.
OwnedInserts InsertsNone() { return {}; }

OwnedInserts InsertsThreadError() {
  std::string description;
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    CComBSTR text;
    if (SUCCEEDED(info->GetDescription(&text))) description = text.ToNarrow();
  }
  return {description};
}

OwnedInserts InsertsText(std::string_view a) { return {std::string(a)}; }
OwnedInserts InsertsQuoted(std::string_view a) { return {QuotedExcerpt(a)}; }
OwnedInserts InsertsTexts(std::string_view a, std::string_view b) { return {std::string(a), std::string(b)}; }
OwnedInserts InsertsQuotedText(std::string_view a, std::string_view b) { return {QuotedExcerpt(a), std::string(b)}; }
OwnedInserts InsertsQuotedTexts(std::string_view a, std::string_view b, std::string_view c) {
  return {QuotedExcerpt(a), std::string(b), std::string(c)};
}

// The invalid-value shapes: the value as text (quoted), the method, the parameter.
OwnedInserts InsertsString(std::string_view method, std::string_view parameter, std::string_view value) {
  return {QuotedExcerpt(value), std::string(method), std::string(parameter)};
}
OwnedInserts InsertsBool(std::string_view method, std::string_view parameter, bool value) {
  return InsertsString(method, parameter, value ? "True" : "False");
}
OwnedInserts InsertsNumber(std::string_view method, std::string_view parameter, int32_t value,
                           std::string_view format) {
  return InsertsString(method, parameter, FormatNumber(value, format));
}
OwnedInserts InsertsReal(std::string_view method, std::string_view parameter, double value, std::string_view format) {
  return InsertsString(method, parameter, FormatReal(value, format));
}
OwnedInserts InsertsWideString(std::string_view method, std::string_view parameter, const char16_t* value) {
  return InsertsString(method, parameter, WideTextToNarrow(value));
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

// A raising row passes its parameters to its shape's inserts; a current-call
// row passes the current method name and its own parameters to its twin.
#define ORTOLM_DEFINE_RAISE(operation, error, shape, ...)                                 \
  HRESULT COrvaneTolmErrorReporter::operation ORTOLM_RAISE_PARAMS(, shape, __VA_ARGS__) { \
    return ReportErrorWithText(kError##error, extra, Inserts##shape(__VA_ARGS__));        \
  }
#define ORTOLM_TWIN_METHOD_ARG() CurrentMethodName(),
#define ORTOLM_TWIN_ARG(type, name) name,
// The twin takes exactly the arguments its current-call row passes: no value
// is converted on the way.
#define ORTOLM_TWIN_METHOD_TYPE() std::string_view,
#define ORTOLM_TWIN_TYPE(type, name) type,
#define ORTOLM_DEFINE_CURRENT(operation, twin, shape)                                              \
  static_assert(std::is_same_v<decltype(&COrvaneTolmErrorReporter::twin),                          \
                               HRESULT (COrvaneTolmErrorReporter::*)(ORTOLM_CURRENT_ARGS_##shape(  \
                                   ORTOLM_TWIN_METHOD_TYPE, ORTOLM_TWIN_TYPE) std::string_view)>); \
  HRESULT COrvaneTolmErrorReporter::operation ORTOLM_CURRENT_PARAMS(, shape) {                     \
    return twin(ORTOLM_CURRENT_ARGS_##shape(ORTOLM_TWIN_METHOD_ARG, ORTOLM_TWIN_ARG) extra);       \
  }
ORTOLM_ID_REPORTS(ORTOLM_DEFINE_RAISE, ORTOLM_DEFINE_CURRENT)

HRESULT COrvaneTolmErrorReporter::ReportTriggerSourceNotSoftware(std::string_view extra) {
  return ReportErrorWithText(kErrorTriggerSourceNotSoftware, extra);
}
