// The in-process COM runtime: the client's part (installed as
// ortolm/com/Runtime.h) and what the driver and its tests use besides: class
// factories over creation functions, modules in the class table, ProgIDs in
// plain strings, the global interface table and component categories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ortolm/com/Runtime.h"
#include "platform/com/Unknown.h"

// The calling thread's count of successful CoInitializeEx calls (for tests).
ULONG CoInitializeCount() noexcept;

// A class factory over a creation function (the usual `CreateComObject<T>`).
using PFN_CREATEINSTANCE = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// *ppv receives a new IClassFactory (or what riid asks of it) over `create`.
HRESULT CreateClassFactory(PFN_CREATEINSTANCE create, REFIID riid, void** ppv) noexcept;

// A module's DllGetClassObject, asked for classes the table does not hold.
using PFN_DLLGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT RegisterClassModule(PFN_DLLGETCLASSOBJECT getClassObject, DWORD* cookie);
HRESULT RevokeClassModule(DWORD cookie);

// Process-local ProgIDs and the plain-string forms of the look-ups.
HRESULT RegisterProgId(std::string_view progId, REFCLSID clsid);
HRESULT RevokeProgId(std::string_view progId);
HRESULT ProgIdToClsid(std::string_view progId, CLSID* out);
HRESULT ClsidToProgId(REFCLSID clsid, std::string* out);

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
