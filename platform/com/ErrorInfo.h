// Thread error information (installed as ortolm/com/ErrorInfo.h), and the
// driver's plain-string access to it: PeekErrorRecord reads the thread's
// record without taking it (for the trace).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ortolm/com/ErrorInfo.h"
#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

// The fields of a record, in plain strings (ISO-8859-1 narrow forms).
struct ErrorRecord {
  std::u16string description;
  std::u16string source;
  GUID iid = GUID_NULL;
  std::u16string helpFile;
  DWORD helpContext = 0;
};

// Builds a record from the fields and sets it as the thread's record.
// Returns the HRESULT of the building (E_OUTOFMEMORY); the old record stays then.
HRESULT SetErrorRecord(std::u16string_view description, std::u16string_view source, REFGUID iid,
                       std::u16string_view helpFile = {}, DWORD helpContext = 0) noexcept;
HRESULT SetErrorRecord(std::string_view description, std::string_view source, REFGUID iid,
                       std::string_view helpFile = {}, DWORD helpContext = 0) noexcept;
// Drops the thread's record.
void ClearErrorInfo() noexcept;
// A copy of the thread's record, which stays in place; nullopt when none.
std::optional<ErrorRecord> PeekErrorRecord();
// The thread's record without taking it (AddRef'd into the result); null when none.
CComPtr<IErrorInfo> PeekErrorInfo() noexcept;
// Reads the fields of any IErrorInfo (missing fields stay empty).
ErrorRecord ReadErrorRecord(IErrorInfo* info);
