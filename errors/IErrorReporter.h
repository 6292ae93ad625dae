// The driver's error reporter: every failure and warning a client sees is
// raised by error id (1..45) through it.  The reporter formats the id's
// message-table text with its inserts %1..%3, appends the extra text on a new
// line, sets the calling thread's COM error information and returns the id's
// HRESULT (a success code for the warnings 37..41).  Whether the caller returns
// or throws that HRESULT is the caller's business.
//
// Narrow text is ISO-8859-1 in std::string / std::string_view.  Inserts travel
// as a MessageInserts list (at most three texts), never as C varargs:
//     reporter.ReportError(kErrorInvalidValue, {"1.5", "put_VoltageLevel", "val"});
//     reporter.ReportErrorWithText(kErrorUnrecoverableFailure, extra, {});
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "errors/ErrorIds.h"
#include "platform/com/HResult.h"

// The inserts %1, %2, %3 of one message, in that order.  The texts are
// borrowed: keep them alive for the call.  An insert the text uses but the
// caller did not supply is empty; inserts beyond the third are ignored.
class MessageInserts {
 public:
  static constexpr std::size_t kMax = 3;

  constexpr MessageInserts() = default;
  constexpr MessageInserts(std::initializer_list<std::string_view> inserts) {
    for (std::string_view s : inserts) {
      if (m_count == kMax) break;
      m_items[m_count++] = s;
    }
  }

  constexpr std::size_t size() const { return m_count; }
  constexpr bool empty() const { return m_count == 0; }
  constexpr const std::string_view* begin() const { return m_items.data(); }
  constexpr const std::string_view* end() const { return m_items.data() + m_count; }
  // Insert n (1-based); empty when not supplied.
  constexpr std::string_view operator[](std::size_t n) const {
    return n >= 1 && n <= m_count ? m_items[n - 1] : std::string_view{};
  }

 private:
  std::array<std::string_view, kMax> m_items{};
  std::size_t m_count = 0;
};

// The 58 id operations, in the interface's order, one row each:
//   RAISE(operation, error, shape, parameter names...)
//       raises `error`; the shape gives the parameters' types and the inserts
//       made of them;
//   CURRENT(operation, twin, shape)
//       calls `twin`, whose parameters have that shape, with the method name
//       of the current call in the twin's method slot.
// Every operation takes the extra text `extra` (default empty) last.
//
// Shapes, as parameters before `extra` -> inserts %1, %2, %3 ("quoted": a
// value from outside, cut after 256 bytes; any other text after 1024):
//   None             (none)                                   -> none
//   ThreadError      (none)                                   -> the description of the
//                                                                thread's error object, which
//                                                                is taken from the thread
//   Text             (text a)                                 -> a
//   Quoted           (text a)                                 -> quoted a
//   Texts            (text a, text b)                         -> a, b
//   QuotedText       (text a, text b)                         -> quoted a, b
//   QuotedTexts      (text a, text b, text c)                 -> quoted a, b, c
//   String           (method, parameter, text value)          -> quoted value, method, parameter
//   Bool             (method, parameter, bool value)          -> "True" or "False", method, parameter
//   Number           (method, parameter, int32_t value,       -> value printed with `format` (one
//                     format)                                    conversion of an int, "%d" when
//                                                                unusable), method, parameter
//   Real             (method, parameter, double value,        -> likewise with a double ("%.15g"
//                     format)                                    when unusable)
//   WideString       (method, parameter,                      -> value (zero-terminated UTF-16,
//                     const char16_t* value)                     null is empty) as narrow text,
//                                                                method, parameter
// clang-format off
#define ORTOLM_ID_REPORTS(RAISE, CURRENT)                                                                             \
  RAISE(  ReportIoError,                      IoError,                      ThreadError)                              \
  RAISE(  ReportIoTimeout,                    IoTimeout,                    ThreadError)                              \
  RAISE(  ReportModelNotSupported,            ModelNotSupported,            Text, feature)                            \
  RAISE(  ReportMethodNotSupported,           MethodNotSupported,           Text, method)                             \
  CURRENT(ReportCurrentMethodNotSupported,    ReportMethodNotSupported,     Text)                                     \
  RAISE(  ReportPropertyNotSupported,         PropertyNotSupported,         Text, property)                           \
  CURRENT(ReportCurrentPropertyNotSupported,  ReportPropertyNotSupported,   Text)                                     \
  RAISE(  ReportInvalidBool,                  InvalidValue,                 Bool, method, parameter, value)           \
  RAISE(  ReportInvalidNumber,                InvalidValue,                 Number, method, parameter, value, format) \
  RAISE(  ReportInvalidReal,                  InvalidValue,                 Real, method, parameter, value, format)   \
  RAISE(  ReportInvalidString,                InvalidValue,                 String, method, parameter, value)         \
  RAISE(  ReportInvalidWideString,            InvalidValue,                 WideString, method, parameter, value)     \
  RAISE(  ReportInvalidCString,               InvalidValue,                 String, method, parameter, value)         \
  CURRENT(ReportCurrentInvalidBool,           ReportInvalidBool,            Bool)                                     \
  CURRENT(ReportCurrentInvalidNumber,         ReportInvalidNumber,          Number)                                   \
  CURRENT(ReportCurrentInvalidReal,           ReportInvalidReal,            Real)                                     \
  CURRENT(ReportCurrentInvalidString,         ReportInvalidString,          String)                                   \
  CURRENT(ReportCurrentInvalidWideString,     ReportInvalidWideString,      WideString)                               \
  CURRENT(ReportCurrentInvalidCString,        ReportInvalidCString,         String)                                   \
  RAISE(  ReportAlreadyInitialized,           AlreadyInitialized,           None)                                     \
  RAISE(  ReportUnknownOptionName,            UnknownOptionName,            Quoted, name)                             \
  RAISE(  ReportUnknownOptionValue,           UnknownOptionValue,           Quoted, value)                            \
  RAISE(  ReportBadlyFormedSelector,          BadlyFormedSelector,          None)                                     \
  RAISE(  ReportSimulationStateLocked,        SimulationStateLocked,        None)                                     \
  RAISE(  ReportCannotOpenFile,               CannotOpenFile,               None)                                     \
  RAISE(  ReportUnrecoverableFailure,         UnrecoverableFailure,         None)                                     \
  RAISE(  ReportChannelNameRequired,          ChannelNameRequired,          None)                                     \
  RAISE(  ReportFileNotFound,                 FileNotFound,                 None)                                     \
  RAISE(  ReportIdQueryFailed,                IdQueryFailed,                None)                                     \
  RAISE(  ReportInstrumentError,              InstrumentError,              None)                                     \
  RAISE(  ReportInvalidFileFormat,            InvalidFileFormat,            None)                                     \
  RAISE(  ReportInvalidSelectorLevels,        InvalidSelectorLevels,        Text, repCap)                             \
  RAISE(  ReportInvalidPathName,              InvalidPathName,              None)                                     \
  RAISE(  ReportInvalidSelectorRange,         InvalidSelectorRange,         QuotedText, range, repCap)                \
  RAISE(  ReportMissingOptionName,            MissingOptionName,            None)                                     \
  RAISE(  ReportMissingOptionValue,           MissingOptionValue,           None)                                     \
  RAISE(  ReportNotConnected,                 NotConnected,                 None)                                     \
  CURRENT(ReportCurrentNullPointer,           ReportNullPointer,            Texts)                                    \
  RAISE(  ReportNullPointer,                  NullPointer,                  Texts, method, parameter)                 \
  RAISE(  ReportOperationInProgress,          OperationInProgress,          None)                                     \
  RAISE(  ReportOutOfMemory,                  OutOfMemory,                  None)                                     \
  RAISE(  ReportFileReadError,                FileReadError,                None)                                     \
  RAISE(  ReportResetFailed,                  ResetFailed,                  None)                                     \
  RAISE(  ReportUnknownResource,              UnknownResource,              None)                                     \
  RAISE(  ReportStatusNotAvailable,           StatusNotAvailable,           None)                                     \
  RAISE(  ReportTooManyFilesOpen,             TooManyFilesOpen,             None)                                     \
  RAISE(  ReportUnexpectedResponse,           UnexpectedResponse,           None)                                     \
  RAISE(  ReportUnknownChannelName,           UnknownChannelName,           None)                                     \
  RAISE(  ReportUnknownNameInSelector,        UnknownNameInSelector,        None)                                     \
  RAISE(  ReportUnknownPhysicalSelector,      UnknownPhysicalSelector,      None)                                     \
  CURRENT(ReportCurrentEnumNotSupported,      ReportEnumNotSupported,       QuotedTexts)                              \
  RAISE(  ReportEnumNotSupported,             EnumNotSupported,             QuotedTexts, value, parameter, method)    \
  RAISE(  ReportFileWriteError,               FileWriteError,               None)                                     \
  RAISE(  ReportErrorQueryNotSupported,       ErrorQueryNotSupported,       None)                                     \
  RAISE(  ReportIdQueryNotSupported,          IdQueryNotSupported,          None)                                     \
  RAISE(  ReportResetNotSupported,            ResetNotSupported,            None)                                     \
  RAISE(  ReportFirmwareRevisionNotSupported, FirmwareRevisionNotSupported, None)                                     \
  RAISE(  ReportSelfTestNotSupported,         SelfTestNotSupported,         None)
// clang-format on

// The parameters of each shape before `extra`, named by the row.
#define ORTOLM_REPORT_PARAMS_None()
#define ORTOLM_REPORT_PARAMS_ThreadError()
#define ORTOLM_REPORT_PARAMS_Text(a) std::string_view a,
#define ORTOLM_REPORT_PARAMS_Quoted(a) std::string_view a,
#define ORTOLM_REPORT_PARAMS_Texts(a, b) std::string_view a, std::string_view b,
#define ORTOLM_REPORT_PARAMS_QuotedText(a, b) std::string_view a, std::string_view b,
#define ORTOLM_REPORT_PARAMS_QuotedTexts(a, b, c) std::string_view a, std::string_view b, std::string_view c,
#define ORTOLM_REPORT_PARAMS_String(m, p, v) std::string_view m, std::string_view p, std::string_view v,
#define ORTOLM_REPORT_PARAMS_Bool(m, p, v) std::string_view m, std::string_view p, bool v,
#define ORTOLM_REPORT_PARAMS_Number(m, p, v, f) std::string_view m, std::string_view p, int32_t v, std::string_view f,
#define ORTOLM_REPORT_PARAMS_Real(m, p, v, f) std::string_view m, std::string_view p, double v, std::string_view f,
#define ORTOLM_REPORT_PARAMS_WideString(m, p, v) std::string_view m, std::string_view p, const char16_t *v,

// The twin's parameters for each shape a current-call operation forwards to:
// M() is the method slot the current method name fills, P(type, name) a
// parameter the current-call operation takes itself.
#define ORTOLM_CURRENT_ARGS_Text(M, P) M()
#define ORTOLM_CURRENT_ARGS_Texts(M, P) M() P(std::string_view, parameter)
#define ORTOLM_CURRENT_ARGS_QuotedTexts(M, P) P(std::string_view, value) P(std::string_view, parameter) M()
#define ORTOLM_CURRENT_ARGS_String(M, P) M() P(std::string_view, parameter) P(std::string_view, value)
#define ORTOLM_CURRENT_ARGS_Bool(M, P) M() P(std::string_view, parameter) P(bool, value)
#define ORTOLM_CURRENT_ARGS_Number(M, P) \
  M() P(std::string_view, parameter) P(int32_t, value) P(std::string_view, format)
#define ORTOLM_CURRENT_ARGS_Real(M, P) M() P(std::string_view, parameter) P(double, value) P(std::string_view, format)
#define ORTOLM_CURRENT_ARGS_WideString(M, P) M() P(std::string_view, parameter) P(const char16_t*, value)
#define ORTOLM_CURRENT_NO_METHOD()
#define ORTOLM_CURRENT_PARAM(type, name) type name,

// A row's parameter list in parentheses, `extra` last; `dflt` is "= {}" where
// it is declared and empty where it is defined.
#define ORTOLM_RAISE_PARAMS(dflt, shape, ...) (ORTOLM_REPORT_PARAMS_##shape(__VA_ARGS__) std::string_view extra dflt)
#define ORTOLM_CURRENT_PARAMS(dflt, shape) \
  (ORTOLM_CURRENT_ARGS_##shape(ORTOLM_CURRENT_NO_METHOD, ORTOLM_CURRENT_PARAM) std::string_view extra dflt)

// 65 operations: the five generic ones, the 58 id operations of
// ORTOLM_ID_REPORTS, FormatMessageText and RaiseError, in this order.  Not a
// COM interface: no IUnknown base, never crosses a COM boundary, not deleted
// through this type.  Every operation returns an HRESULT; `extra` (possibly
// empty) follows the message on a new line.
class IErrorReporter {
 public:
  // Generic operations.
  virtual HRESULT ReportHResult(HRESULT hr, std::string_view text) = 0;
  virtual HRESULT ReportError(ErrorId id, MessageInserts inserts = {}) = 0;
  virtual HRESULT ReportErrorV(ErrorId id, MessageInserts inserts) = 0;
  virtual HRESULT ReportErrorWithText(ErrorId id, std::string_view extra, MessageInserts inserts = {}) = 0;
  virtual HRESULT ReportErrorWithTextV(ErrorId id, std::string_view extra, MessageInserts inserts) = 0;

#define ORTOLM_DECLARE_RAISE(operation, error, shape, ...) \
  virtual HRESULT operation ORTOLM_RAISE_PARAMS(= {}, shape, __VA_ARGS__) = 0;
#define ORTOLM_DECLARE_CURRENT(operation, twin, shape) virtual HRESULT operation ORTOLM_CURRENT_PARAMS(= {}, shape) = 0;
  ORTOLM_ID_REPORTS(ORTOLM_DECLARE_RAISE, ORTOLM_DECLARE_CURRENT)
#undef ORTOLM_DECLARE_RAISE
#undef ORTOLM_DECLARE_CURRENT

  // The id's text with its inserts into `out`: S_OK, or DISP_E_EXCEPTION after
  // setting the internal-error text as error information (out unchanged).
  virtual HRESULT FormatMessageText(ErrorId id, MessageInserts inserts, std::string& out) = 0;
  // Sets the error information for the id with `text` as description and
  // returns the id's HRESULT (DISP_E_EXCEPTION for id 1, E_UNEXPECTED outside
  // 1..45).  Throws CHrException(E_FAIL) when the driver has no current call.
  virtual HRESULT RaiseError(ErrorId id, std::string_view text) = 0;

 protected:
  ~IErrorReporter() = default;
};
