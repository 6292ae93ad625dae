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

// 65 operations, in this order.  Not a COM interface: no IUnknown base, never
// crosses a COM boundary, not deleted through this type.  Every operation
// returns an HRESULT; `extra` (possibly empty) follows the message on a new
// line.  The "Current" operations take the method name of the current call
// (the reporter's call-context provider) and call their twin with it.
class IErrorReporter {
 public:
  // Generic operations.
  virtual HRESULT ReportHResult(HRESULT hr, std::string_view text) = 0;
  virtual HRESULT ReportError(ErrorId id, MessageInserts inserts = {}) = 0;
  virtual HRESULT ReportErrorV(ErrorId id, MessageInserts inserts) = 0;
  virtual HRESULT ReportErrorWithText(ErrorId id, std::string_view extra, MessageInserts inserts = {}) = 0;
  virtual HRESULT ReportErrorWithTextV(ErrorId id, std::string_view extra, MessageInserts inserts) = 0;

  // Id operations (id in brackets).
  virtual HRESULT ReportIoError(std::string_view extra = {}) = 0;    // 42, %1 = thread's error description
  virtual HRESULT ReportIoTimeout(std::string_view extra = {}) = 0;  // 43, likewise
  virtual HRESULT ReportModelNotSupported(std::string_view feature, std::string_view extra = {}) = 0;  // 44
  virtual HRESULT ReportMethodNotSupported(std::string_view method, std::string_view extra = {}) = 0;  // 9
  virtual HRESULT ReportCurrentMethodNotSupported(std::string_view extra = {}) = 0;                     // 9
  virtual HRESULT ReportPropertyNotSupported(std::string_view property, std::string_view extra = {}) = 0;  // 10
  virtual HRESULT ReportCurrentPropertyNotSupported(std::string_view extra = {}) = 0;                       // 10
  // 8: "True"/"False", method, parameter.
  virtual HRESULT ReportInvalidBool(std::string_view method, std::string_view parameter, bool value,
                                    std::string_view extra = {}) = 0;
  // 8: value formatted with `format` (one printf conversion of an int, such as
  // "%d"; an unusable format falls back to "%d"), method, parameter.
  virtual HRESULT ReportInvalidNumber(std::string_view method, std::string_view parameter, int32_t value,
                                      std::string_view format, std::string_view extra = {}) = 0;
  // 8: value formatted with `format` (one printf conversion of a double, such
  // as "%.15g"; an unusable format falls back to "%.15g"), method, parameter.
  virtual HRESULT ReportInvalidReal(std::string_view method, std::string_view parameter, double value,
                                    std::string_view format, std::string_view extra = {}) = 0;
  virtual HRESULT ReportInvalidString(std::string_view method, std::string_view parameter, std::string_view value,
                                      std::string_view extra = {}) = 0;
  // `value` is zero-terminated UTF-16 (a BSTR); null is empty text.
  virtual HRESULT ReportInvalidWideString(std::string_view method, std::string_view parameter,
                                          const char16_t* value, std::string_view extra = {}) = 0;
  virtual HRESULT ReportInvalidCString(std::string_view method, std::string_view parameter, std::string_view value,
                                       std::string_view extra = {}) = 0;
  virtual HRESULT ReportCurrentInvalidBool(std::string_view parameter, bool value, std::string_view extra = {}) = 0;
  virtual HRESULT ReportCurrentInvalidNumber(std::string_view parameter, int32_t value, std::string_view format,
                                             std::string_view extra = {}) = 0;
  virtual HRESULT ReportCurrentInvalidReal(std::string_view parameter, double value, std::string_view format,
                                           std::string_view extra = {}) = 0;
  virtual HRESULT ReportCurrentInvalidString(std::string_view parameter, std::string_view value,
                                             std::string_view extra = {}) = 0;
  virtual HRESULT ReportCurrentInvalidWideString(std::string_view parameter, const char16_t* value,
                                                 std::string_view extra = {}) = 0;
  virtual HRESULT ReportCurrentInvalidCString(std::string_view parameter, std::string_view value,
                                              std::string_view extra = {}) = 0;
  virtual HRESULT ReportAlreadyInitialized(std::string_view extra = {}) = 0;                             // 30
  virtual HRESULT ReportUnknownOptionName(std::string_view name, std::string_view extra = {}) = 0;       // 18
  virtual HRESULT ReportUnknownOptionValue(std::string_view value, std::string_view extra = {}) = 0;     // 19
  virtual HRESULT ReportBadlyFormedSelector(std::string_view extra = {}) = 0;                            // 35
  virtual HRESULT ReportSimulationStateLocked(std::string_view extra = {}) = 0;                          // 31
  virtual HRESULT ReportCannotOpenFile(std::string_view extra = {}) = 0;                                 // 4
  virtual HRESULT ReportUnrecoverableFailure(std::string_view extra = {}) = 0;                           // 2
  virtual HRESULT ReportChannelNameRequired(std::string_view extra = {}) = 0;                            // 15
  virtual HRESULT ReportFileNotFound(std::string_view extra = {}) = 0;                                   // 24
  virtual HRESULT ReportIdQueryFailed(std::string_view extra = {}) = 0;                                  // 27
  virtual HRESULT ReportInstrumentError(std::string_view extra = {}) = 0;                                // 3
  virtual HRESULT ReportInvalidFileFormat(std::string_view extra = {}) = 0;                              // 25
  virtual HRESULT ReportInvalidSelectorLevels(std::string_view repCap, std::string_view extra = {}) = 0;  // 32
  virtual HRESULT ReportInvalidPathName(std::string_view extra = {}) = 0;                                 // 7
  virtual HRESULT ReportInvalidSelectorRange(std::string_view range, std::string_view repCap,
                                             std::string_view extra = {}) = 0;                           // 33
  virtual HRESULT ReportMissingOptionName(std::string_view extra = {}) = 0;                              // 16
  virtual HRESULT ReportMissingOptionValue(std::string_view extra = {}) = 0;                             // 17
  virtual HRESULT ReportNotConnected(std::string_view extra = {}) = 0;                                   // 12
  virtual HRESULT ReportCurrentNullPointer(std::string_view parameter, std::string_view extra = {}) = 0;  // 22
  virtual HRESULT ReportNullPointer(std::string_view method, std::string_view parameter,
                                    std::string_view extra = {}) = 0;                                    // 22
  virtual HRESULT ReportOperationInProgress(std::string_view extra = {}) = 0;                            // 21
  virtual HRESULT ReportOutOfMemory(std::string_view extra = {}) = 0;                                    // 20
  virtual HRESULT ReportFileReadError(std::string_view extra = {}) = 0;                                  // 5
  virtual HRESULT ReportResetFailed(std::string_view extra = {}) = 0;                                    // 28
  virtual HRESULT ReportUnknownResource(std::string_view extra = {}) = 0;                                // 29
  virtual HRESULT ReportStatusNotAvailable(std::string_view extra = {}) = 0;                             // 26
  virtual HRESULT ReportTooManyFilesOpen(std::string_view extra = {}) = 0;                               // 14
  virtual HRESULT ReportUnexpectedResponse(std::string_view extra = {}) = 0;                             // 23
  virtual HRESULT ReportUnknownChannelName(std::string_view extra = {}) = 0;                             // 13
  virtual HRESULT ReportUnknownNameInSelector(std::string_view extra = {}) = 0;                          // 34
  virtual HRESULT ReportUnknownPhysicalSelector(std::string_view extra = {}) = 0;                        // 36
  virtual HRESULT ReportCurrentEnumNotSupported(std::string_view value, std::string_view parameter,
                                                std::string_view extra = {}) = 0;                        // 11
  virtual HRESULT ReportEnumNotSupported(std::string_view value, std::string_view parameter,
                                         std::string_view method, std::string_view extra = {}) = 0;      // 11
  virtual HRESULT ReportFileWriteError(std::string_view extra = {}) = 0;                                 // 6
  virtual HRESULT ReportErrorQueryNotSupported(std::string_view extra = {}) = 0;                         // 40 (warning)
  virtual HRESULT ReportIdQueryNotSupported(std::string_view extra = {}) = 0;                            // 37 (warning)
  virtual HRESULT ReportResetNotSupported(std::string_view extra = {}) = 0;                              // 38 (warning)
  virtual HRESULT ReportFirmwareRevisionNotSupported(std::string_view extra = {}) = 0;                   // 41 (warning)
  virtual HRESULT ReportSelfTestNotSupported(std::string_view extra = {}) = 0;                           // 39 (warning)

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
