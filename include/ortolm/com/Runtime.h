// The in-process COM runtime a client calls: per-thread CoInitializeEx state,
// the class table with CoCreateInstance, ProgIDs, and task memory.
//
// All classes live in this process; the class context only has to admit
// in-process servers. CoCreateInstance does not demand CoInitializeEx.
#pragma once

#include <cstddef>

#include "ortolm/com/Export.h"
#include "ortolm/com/Guid.h"
#include "ortolm/com/Unknown.h"

// --- apartments ---------------------------------------------------------------

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the thread's first call, S_FALSE for a further call in the same
// mode (still counted: each success needs one CoUninitialize),
// RPC_E_CHANGED_MODE when the thread is in the other mode (not counted),
// E_INVALIDARG for a non-null reserved pointer or unknown flags.
ORTOLM_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
ORTOLM_API HRESULT CoInitialize(void* pvReserved);  // apartment-threaded
// Undoes one successful CoInitializeEx; without one it does nothing.
ORTOLM_API void CoUninitialize();

// --- classes --------------------------------------------------------------------

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD CLSCTX_INPROC = 0x3;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};
ORTOLM_INTERFACE_IID(IClassFactory, IUnknown, IID_IClassFactory)

// Adds a factory to the process's class table (AddRef'd; the newest
// registration of a CLSID wins). *lpdwRegister receives a cookie, never 0.
// E_INVALIDARG for a null factory or cookie pointer.
ORTOLM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                         DWORD* lpdwRegister);
// Removes a registration (releases the factory); E_INVALIDARG for an unknown cookie.
ORTOLM_API HRESULT CoRevokeClassObject(DWORD dwRegister);

// The factory of a class: the class table first, then the modules loaded in
// the process (the driver's classes are known as soon as the library is loaded).
// REGDB_E_CLASSNOTREG when nobody knows the class; E_INVALIDARG for a context
// without an in-process server.
ORTOLM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
// Creates an instance through the class's factory (pUnkOuter for aggregation).
// E_POINTER for a null ppv; *ppv is null on failure.
ORTOLM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    void** ppv);

// ProgIDs: process-local ones first, then the registry (HKEY_CLASSES_ROOT
// "<ProgID>\CLSID" and "CLSID\{...}\ProgID").
// *lplpszProgID is CoTaskMemAlloc'ed; REGDB_E_CLASSNOTREG when none.
ORTOLM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// CO_E_CLASSSTRING when the ProgID is unknown; a braced CLSID text is accepted too.
ORTOLM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);

// --- task memory -------------------------------------------------------------------

ORTOLM_API void* CoTaskMemAlloc(std::size_t cb);  // null when no memory
ORTOLM_API void* CoTaskMemRealloc(void* pv, std::size_t cb);
ORTOLM_API void CoTaskMemFree(void* pv);
