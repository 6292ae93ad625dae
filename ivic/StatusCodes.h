// How a COM result of the driver becomes an IVI-C status, the fixed texts of
// the statuses, and how descriptions reach the session's error record.
//
// HResultToViStatus(vi, hr):
// - S_OK is VI_SUCCESS; nothing is recorded and the thread's error object stays;
// - an HRESULT the driver raises keeps its last three hex digits in the IVI
//   range (the errors 0x80047nnn become 0xBFFA0nnn, 0x80041nnn 0xBFFA1nnn and
//   0x80044nnn 0xBFFA4nnn, the warnings 0x00047065..69 become 0x3FFA0065..69),
//   and the thread's error description is recorded with it;
// - any other failure is VI_ERROR, also recorded with its description;
// - any other success code (S_FALSE, S_IO_MORE_DATA) is VI_SUCCESS: a result
//   that is not negative never turns into an error.
// The tables are constant data; lookups take no lock and allocate nothing.
#pragma once

#include <string_view>

#include "ortolm/ortolm.h"
#include "platform/com/HResult.h"

namespace ortolm::ivic {

ViStatus HResultToViStatus(ViSession vi, HRESULT hr) noexcept;
// Records the thread's COM error description (taking the error object) with
// `status`; nothing when the thread has none. Returns status.
ViStatus SetErrorFromErrorInfo(ViSession vi, ViStatus status) noexcept;
// Records `text` (null: empty) with `status`; returns status.
ViStatus SetErrorWithMessage(ViSession vi, ViStatus status, const char* text) noexcept;
// The fixed text of a status; empty for a status without one.
std::string_view LookupStatusMessage(ViStatus status) noexcept;

}  // namespace ortolm::ivic
