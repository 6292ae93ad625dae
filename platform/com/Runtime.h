// The in-process COM runtime: per-thread CoInitializeEx state, the class table
// with CoCreateInstance, ProgIDs, the global interface table, component
// categories, and task memory.
//
// All classes live in this process; the class context only has to admit
// in-process servers. CoCreateInstance does not demand CoInitializeEx.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Export.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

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
// The calling thread's count of successful CoInitializeEx calls (for tests).
ULONG CoInitializeCount() noexcept;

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
};
ORTOLM_INTERFACE_IID(IClassFactory, IUnknown, IID_IClassFactory)

// A class factory over a creation function (the usual `CreateComObject<T>`).
using PFN_CREATEINSTANCE = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// *ppv receives a new IClassFactory (or what riid asks of it) over `create`.
HRESULT CreateClassFactory(PFN_CREATEINSTANCE create, REFIID riid, void** ppv) noexcept;

// Adds a factory to the process's class table (AddRef'd; the newest
// registration of a CLSID wins). *lpdwRegister receives a cookie, never 0.
// E_INVALIDARG for a null factory or cookie pointer.
ORTOLM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                         DWORD* lpdwRegister);
// Removes a registration (releases the factory); E_INVALIDARG for an unknown cookie.
ORTOLM_API HRESULT CoRevokeClassObject(DWORD dwRegister);

// A module's DllGetClassObject, asked for classes the table does not hold.
using PFN_DLLGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT RegisterClassModule(PFN_DLLGETCLASSOBJECT getClassObject, DWORD* cookie);
HRESULT RevokeClassModule(DWORD cookie);

// The factory of a class: the class table first, then the registered modules.
// REGDB_E_CLASSNOTREG when nobody knows the class; E_INVALIDARG for a context
// without an in-process server.
ORTOLM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
// Creates an instance through the class's factory (pUnkOuter for aggregation).
// E_POINTER for a null ppv; *ppv is null on failure.
ORTOLM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    void** ppv);

// ProgIDs: process-local ones first, then the registry (HKEY_CLASSES_ROOT
// "<ProgID>\CLSID" and "CLSID\{...}\ProgID").
HRESULT RegisterProgId(std::string_view progId, REFCLSID clsid);
HRESULT RevokeProgId(std::string_view progId);
// *lplpszProgID is CoTaskMemAlloc'ed; REGDB_E_CLASSNOTREG when none.
ORTOLM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// CO_E_CLASSSTRING when the ProgID is unknown; a braced CLSID text is accepted too.
ORTOLM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
HRESULT ProgIdToClsid(std::string_view progId, CLSID* out);
HRESULT ClsidToProgId(REFCLSID clsid, std::string* out);

// --- task memory -------------------------------------------------------------------

ORTOLM_API void* CoTaskMemAlloc(size_t cb);  // null when no memory
ORTOLM_API void* CoTaskMemRealloc(void* pv, size_t cb);
ORTOLM_API void CoTaskMemFree(void* pv);

// --- global interface table ------------------------------------------------------

inline constexpr CLSID CLSID_StdGlobalInterfaceTable = MakeGuid("{00000323-0000-0000-C000-000000000046}");
inline constexpr IID IID_IGlobalInterfaceTable = MakeGuid("{00000146-0000-0000-C000-000000000046}");

// One table per process; CoCreateInstance(CLSID_StdGlobalInterfaceTable) hands
// out an object over it.
struct IGlobalInterfaceTable : IUnknown {
  // Keeps pUnk (AddRef'd) as interface riid; cookies are never 0 and not reused.
  // E_INVALIDARG for null pUnk or cookie pointer.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
  // Releases the kept pointer; E_INVALIDARG for an unknown cookie.
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
  // QueryInterface of the kept pointer; E_INVALIDARG for an unknown cookie.
  virtual HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;
};
ORTOLM_INTERFACE_IID(IGlobalInterfaceTable, IUnknown, IID_IGlobalInterfaceTable)

// --- component categories -----------------------------------------------------------

inline constexpr CLSID CLSID_StdComponentCategoriesMgr = MakeGuid("{0002E005-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumGUID = MakeGuid("{0002E000-0000-0000-C000-000000000046}");
inline constexpr IID IID_ICatRegister = MakeGuid("{0002E012-0000-0000-C000-000000000046}");
inline constexpr IID IID_ICatInformation = MakeGuid("{0002E013-0000-0000-C000-000000000046}");

struct IEnumGUID : IUnknown {
  // Up to celt ids into rgelt; S_OK when celt were fetched, S_FALSE when fewer.
  // pceltFetched may be null only when celt is 1.
  virtual HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;  // S_FALSE when fewer remained
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumGUID** ppenum) = 0;
};
ORTOLM_INTERFACE_IID(IEnumGUID, IUnknown, IID_IEnumGUID)
using IEnumCLSID = IEnumGUID;

// Category membership is kept in the registry as Windows does:
// HKEY_CLASSES_ROOT\CLSID\{clsid}\Implemented Categories\{catid}.
struct ICatRegister : IUnknown {
  virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, const CATID* rgcatid) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, const CATID* rgcatid) = 0;
};
ORTOLM_INTERFACE_IID(ICatRegister, IUnknown, IID_ICatRegister)

struct ICatInformation : IUnknown {
  // The classes that implement every category of rgcatidImpl (the required
  // categories are not kept and must be none). Order: by registry key name.
  virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID* rgcatidImpl, ULONG cRequired,
                                          const CATID* rgcatidReq, IEnumGUID** ppenumClsid) = 0;
};
ORTOLM_INTERFACE_IID(ICatInformation, IUnknown, IID_ICatInformation)

// Plain-function forms of the same (registry-backed).
HRESULT RegisterClassInCategory(REFCLSID clsid, REFCATID catid);
HRESULT UnregisterClassInCategory(REFCLSID clsid, REFCATID catid);
HRESULT EnumClassesOfCategory(REFCATID catid, std::vector<CLSID>* out);
