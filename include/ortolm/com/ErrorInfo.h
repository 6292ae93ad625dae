// Thread error information: each thread holds at most one error record
// (IErrorInfo). SetErrorInfo replaces it, GetErrorInfo takes it (the thread
// is left without one).
#pragma once

#include "ortolm/com/Bstr.h"
#include "ortolm/com/Export.h"
#include "ortolm/com/Guid.h"
#include "ortolm/com/Unknown.h"

inline constexpr IID IID_IErrorInfo = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ICreateErrorInfo = MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ISupportErrorInfo = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* pguid) = 0;
  virtual HRESULT GetSource(BSTR* pbstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pbstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pbstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};
ORTOLM_INTERFACE_IID(IErrorInfo, IUnknown, IID_IErrorInfo)

// Builder of an error record; the same object answers IErrorInfo.
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPCOLESTR szSource) = 0;  // null -> empty
  virtual HRESULT SetDescription(LPCOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPCOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};
ORTOLM_INTERFACE_IID(ICreateErrorInfo, IUnknown, IID_ICreateErrorInfo)

struct ISupportErrorInfo : IUnknown {
  // S_OK when the interface riid sets error information, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};
ORTOLM_INTERFACE_IID(ISupportErrorInfo, IUnknown, IID_ISupportErrorInfo)

// A new, empty record builder.
ORTOLM_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces the thread's record (AddRef'd); null clears it. dwReserved must be 0.
ORTOLM_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Takes the thread's record into *pperrinfo (the thread is left without one).
// S_FALSE and *pperrinfo = null when there is none; E_POINTER for a null out.
ORTOLM_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
