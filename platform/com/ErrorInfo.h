// Thread error information: each thread holds at most one error record
// (IErrorInfo). SetErrorInfo replaces it, GetErrorInfo takes it (the thread
// is left without one), PeekErrorRecord reads it without taking (for the trace).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/Export.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

inline constexpr IID IID_IErrorInfo = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ICreateErrorInfo = MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ISupportErrorInfo = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* pguid) = 0;
  virtual HRESULT GetSource(BSTR* pbstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pbstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pbstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};
ORTOLM_INTERFACE_IID(IErrorInfo, IUnknown, IID_IErrorInfo)

// Builder of an error record; the same object answers IErrorInfo.
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPCOLESTR szSource) = 0;  // null -> empty
  virtual HRESULT SetDescription(LPCOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPCOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};
ORTOLM_INTERFACE_IID(ICreateErrorInfo, IUnknown, IID_ICreateErrorInfo)

struct ISupportErrorInfo : IUnknown {
  // S_OK when the interface riid sets error information, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
ORTOLM_INTERFACE_IID(ISupportErrorInfo, IUnknown, IID_ISupportErrorInfo)

// A new, empty record builder.
ORTOLM_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces the thread's record (AddRef'd); null clears it. dwReserved must be 0.
ORTOLM_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Takes the thread's record into *pperrinfo (the thread is left without one).
// S_FALSE and *pperrinfo = null when there is none; E_POINTER for a null out.
ORTOLM_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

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
