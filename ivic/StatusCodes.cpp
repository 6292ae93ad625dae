/*
 * Translates driver HRESULTs into IVI-C statuses and puts the matching description on record. One
 * constant table serves two lookups: HResultToViStatus searches it by HRESULT, LookupStatusMessage
 * by status. A result that finds a row, or a failure that finds none, passes through
 * SetErrorFromErrorInfo, which moves the thread's COM error description into the record of the
 * given session. The table's own texts never enter that record here; they leave through
 * LookupStatusMessage. The translation has to run on the thread that made the driver call, before
 * another COM call there replaces the error object.
 */
#include "ivic/StatusCodes.h"

#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ivi/IviSession.h"

namespace ortolm::ivic {
namespace {

// One row links an HRESULT, a status and a text. Both lookups scan from the top and stop at the
// first match, so a second row with the same HRESULT or status would be hidden by the earlier one.
struct StatusRow {
  HRESULT hr;     // the driver's result, or S_OK for a status no HRESULT maps to
  ViStatus status;
  // May hold placeholders such as '%1'; nothing in this file fills them in, and
  // LookupStatusMessage hands them out as written.
  const char* text;
};

// The error codes have the top bit set and do not fit a signed 32-bit HRESULT as literals, so
// brace initialization of a row would reject them as narrowing; the cast keeps the bits.
// 0x80047010 becomes negative and counts as FAILED, while 0x00047065 stays positive and counts as
// SUCCEEDED.
constexpr HRESULT Hr(uint32_t bits) { return static_cast<HRESULT>(bits); }

// The statuses, their HRESULTs and their texts. VI_SUCCESS is first, so the
// rows without an HRESULT (S_OK) are never found by HRESULT.
constexpr StatusRow kStatuses[] = {
    {S_OK, VI_SUCCESS, "Success."},
    {Hr(0x80047000u), IVI_ERROR_CANNOT_RECOVER, "Failure cannot recover."},
    {Hr(0x80047001u), IVI_ERROR_INSTRUMENT_STATUS,
     "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
    {Hr(0x80047002u), IVI_ERROR_CANNOT_OPEN_FILE, "Cannot open file."},
    {Hr(0x80047003u), IVI_ERROR_READING_FILE, "Error reading file."},
    {Hr(0x80047004u), IVI_ERROR_WRITING_FILE, "Error writing file."},
    {Hr(0x8004700Bu), IVI_ERROR_INVALID_PATHNAME, "The pathname is invalid."},
    {Hr(0x80047010u), IVI_ERROR_INVALID_VALUE, "Invalid value '%1' for function '%2', parameter '%3'."},
    {Hr(0x80047011u), IVI_ERROR_FUNCTION_NOT_SUPPORTED, "Does not support this class-compliant feature: function '%1'"},
    {Hr(0x80047012u), IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED,
     "Does not support this class-compliant feature: attribute '%1'."},
    {Hr(0x80047013u), IVI_ERROR_VALUE_NOT_SUPPORTED,
     "Does not support this class-compliant feature:  Enumeration value '%1' passed as the value for parameter "
     "'%2' in function '%3'."},
    {Hr(0x8004701Du), IVI_ERROR_NOT_INITIALIZED, "A connection to the instrument has not been established."},
    {Hr(0x80047020u), IVI_ERROR_UNKNOWN_CHANNEL_NAME, "Unknown channel name."},
    {Hr(0x80047023u), IVI_ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {Hr(0x80047044u), IVI_ERROR_CHANNEL_NAME_REQUIRED, "A channel name is required."},
    {Hr(0x80047049u), IVI_ERROR_MISSING_OPTION_NAME, "The option string is missing an option name."},
    {Hr(0x8004704Au), IVI_ERROR_MISSING_OPTION_VALUE, "The option string is missing an option value."},
    {Hr(0x8004704Bu), IVI_ERROR_BAD_OPTION_NAME, "The '%1' name in the option string is unknown."},
    {Hr(0x8004704Cu), IVI_ERROR_BAD_OPTION_VALUE, "The '%1' value in the option string is unknown."},
    {Hr(0x80047056u), IVI_ERROR_OUT_OF_MEMORY, "Could not allocate necessary memory."},
    {Hr(0x80047057u), IVI_ERROR_OPERATION_PENDING, "Operation in progress."},
    {Hr(0x80047058u), IVI_ERROR_NULL_POINTER, "Null pointer passed for function '%1', parameter '%2'."},
    {Hr(0x80047059u), IVI_ERROR_UNEXPECTED_RESPONSE, "Unexpected response from instrument."},
    {Hr(0x8004705Bu), IVI_ERROR_FILE_NOT_FOUND, "File not found."},
    {Hr(0x8004705Cu), IVI_ERROR_INVALID_FILE_FORMAT, "Invalid file format."},
    {Hr(0x8004705Du), IVI_ERROR_STATUS_NOT_AVAILABLE, "The instrument status is not available."},
    {Hr(0x8004705Eu), IVI_ERROR_ID_QUERY_FAILED, "Instrument ID query failed."},
    {Hr(0x8004705Fu), IVI_ERROR_RESET_FAILED, "Instrument reset failed."},
    {Hr(0x80047060u), IVI_ERROR_RESOURCE_UNKNOWN, "Unknown resource."},
    {Hr(0x80047061u), IVI_ERROR_ALREADY_INITIALIZED, "The driver is already initialized."},
    {Hr(0x80047062u), IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, "The simulation state cannot be changed."},
    {Hr(0x80047063u), IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR,
     "The number of levels in the selector is not valid for the '%1' repeated capability."},
    {Hr(0x80047064u), IVI_ERROR_INVALID_RANGE_IN_SELECTOR,
     "The range '%1' is not valid for the repeated capability '%2'."},
    {Hr(0x80047065u), IVI_ERROR_UNKNOWN_NAME_IN_SELECTOR, "Unknown name in selector."},
    {Hr(0x80047066u), IVI_ERROR_BADLY_FORMED_SELECTOR, "The repeated capability selector is badly-formed."},
    {Hr(0x80047067u), IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, "Unknown physical repeated capability selector."},
    {Hr(0x80041001u), IVIDCPWR_ERROR_TRIGGER_NOT_SOFTWARE, "The trigger source is not set to software trigger."},
    {Hr(0x80044214u), ORTOLM_ERROR_IO_GENERAL, "I/O error."},
    {Hr(0x80044215u), ORTOLM_ERROR_IO_TIMEOUT, "I/O timeout error."},
    {Hr(0x80044216u), ORTOLM_ERROR_MODEL_NOT_SUPPORTED, "Instrument model does not support this feature."},
    {Hr(0x00047065u), IVI_WARN_NSUP_ID_QUERY, "ID Query is not supported by this instrument."},
    {Hr(0x00047066u), IVI_WARN_NSUP_RESET, "Reset is not supported by this instrument."},
    {Hr(0x00047067u), IVI_WARN_NSUP_SELF_TEST, "Self test is not supported by this instrument."},
    {Hr(0x00047068u), IVI_WARN_NSUP_ERROR_QUERY, "Error query is not supported by this instrument."},
    {Hr(0x00047069u), IVI_WARN_NSUP_REV_QUERY, "Firmware revision query is not supported by this instrument."},
    {S_OK, IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID '%1' not recognized."},
    {S_OK, IVI_ERROR_ATTR_NOT_WRITABLE, "Attribute '%1' is read-only."},
    {S_OK, IVI_ERROR_ATTR_NOT_READABLE, "Attribute '%1' is write-only."},
    {S_OK, IVI_ERROR_TYPES_DO_NOT_MATCH, "%1Attribute%2 called for attribute '%3' of type '%4'."},
    {S_OK, IVI_ERROR_INVALID_SESSION_HANDLE, "Invalid session handle."},
};

}  // namespace

// For example, 0x80047010 finds its row and gives IVI_ERROR_INVALID_VALUE; E_FAIL (0x80004005) has
// no row and gives VI_ERROR; S_FALSE (1) has no row either but is a success, so it gives
// VI_SUCCESS and leaves the error object alone.
ViStatus HResultToViStatus(ViSession vi, HRESULT hr) noexcept {
  // Must come before the scan: S_OK would match the first row, and SetErrorFromErrorInfo would
  // then take the thread's error object and record it with VI_SUCCESS.
  if (hr == S_OK) return VI_SUCCESS;
  // The table is searched before success is tested, because the warnings are success codes too:
  // 0x00047065 must come out as IVI_WARN_NSUP_ID_QUERY, not as VI_SUCCESS.
  for (const StatusRow& row : kStatuses)
    if (row.hr == hr) return SetErrorFromErrorInfo(vi, row.status);
  return SUCCEEDED(hr) ? VI_SUCCESS : SetErrorFromErrorInfo(vi, VI_ERROR);
}

// GetErrorInfo hands over the error object and clears it from the thread, so a second call for the
// same failure finds nothing and leaves the first record as it is.
ViStatus SetErrorFromErrorInfo(ViSession vi, ViStatus status) noexcept {
  CComPtr<IErrorInfo> info;
  // GetErrorInfo reports a missing object with S_FALSE, which is a success code; the test is
  // therefore against S_OK and not FAILED.
  if (GetErrorInfo(0, &info.p) != S_OK || !info) return status;
  // Building the text can throw when memory runs out, and an exception leaving this noexcept
  // function would end the process.
  try {
    CComBSTR description;
    // An error object that yields no description still gets its status recorded, with an empty
    // text. The BSTR received here belongs to the caller, and CComBSTR frees it.
    const std::string text = info->GetDescription(&description.m_str) == S_OK ? description.ToNarrow() : std::string();
    IviSession_SetError(vi, status, text.c_str());
  } catch (...) {
    IviSession_SetError(vi, status, nullptr);  // no memory for the text: the status alone
  }
  return status;
}

// Leaves the thread's COM error object untouched. Handing the status back lets a caller record and
// return in one expression, as CloseHelper does with IVI_ERROR_CANNOT_RECOVER.
ViStatus SetErrorWithMessage(ViSession vi, ViStatus status, const char* text) noexcept {
  IviSession_SetError(vi, status, text);
  return status;
}

// Finds the S_OK rows as well, since it compares statuses: IVI_ERROR_INVALID_SESSION_HANDLE has a
// text though no HRESULT leads to it. The view points at a string literal, so it stays valid for
// the life of the program.
std::string_view LookupStatusMessage(ViStatus status) noexcept {
  for (const StatusRow& row : kStatuses)
    if (row.status == status) return row.text;
  // VI_ERROR has no row and ends here; the empty view's data() is null, so callers must go by its
  // size.
  return {};
}

}  // namespace ortolm::ivic
