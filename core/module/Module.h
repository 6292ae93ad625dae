// The module object of the library: the object map of the two COM classes, the
// cached class factory of the creatable driver class, the module's ids, and the
// self-registration entry points.
//
// The module object is constructed when the library is loaded (a static of
// Module.cpp): it registers the module with the process's class table, so that
// CoCreateInstance(CLSID_OrvaneTolm) reaches DllGetClassObject, and the classes'
// ProgIDs, so that the error information names the driver by its ProgID without
// a registration in the registry. A program linked with the static library
// reaches it through COrvaneTolmModule::Instance() (any of the Dll* functions).
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string_view>

#include "core/module/ObjectMap.h"
#include "ortolm/OrvaneTolm.h"
#include "platform/com/Runtime.h"
#include "platform/win/Registry.h"

namespace ortolm {

// One class of the object map.
struct ObjectMapEntry {
  const CLSID* clsid;
  std::string_view progId;
  std::string_view versionIndependentProgId;
  std::string_view description;
  PFN_CREATEINSTANCE create;  // null: no class factory (the class is created only by the driver)
};

// The application id of the library (the registrar's "APPID").
inline constexpr GUID kAppId_OrvaneTolm = MakeGuid("{CEA845BF-FD2E-43CC-AC33-0E3FA7F3FC31}");

class COrvaneTolmModule {
 public:
  static COrvaneTolmModule& Instance();

  COrvaneTolmModule();
  ~COrvaneTolmModule();
  COrvaneTolmModule(const COrvaneTolmModule&) = delete;
  COrvaneTolmModule& operator=(const COrvaneTolmModule&) = delete;

  // The object map: the driver class, then the output-channel class.
  static std::span<const ObjectMapEntry> ObjectMap();
  const GUID& TypeLibId() const noexcept { return m_typeLibId; }
  static const GUID& AppId() noexcept { return kAppId_OrvaneTolm; }

  // DllGetClassObject: the class factory of a creatable class (made once, then
  // reused) asked for riid; CLASS_E_CLASSNOTAVAILABLE for any other class id.
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
  // S_OK when no object of the module and no server lock is alive.
  HRESULT CanUnloadNow() const noexcept;

  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  // DllInstall: "user" (any case) switches registration to the current user's
  // classes from then on; install registers (undoing a failed registration),
  // uninstall unregisters.
  HRESULT Install(bool install, const OLECHAR* commandLine);

  bool PerUserRegistration() const noexcept { return m_perUser.load(); }
  void SetPerUserRegistration(bool perUser) noexcept { m_perUser.store(perUser); }

 private:
  class CCachedClassFactory;

  std::mutex m_mutex;  // guards class-factory creation
  GUID m_typeLibId;
  std::atomic<CCachedClassFactory*> m_factories[2] = {};
  std::atomic<bool> m_perUser{false};
  DWORD m_classModuleCookie = 0;
};

}  // namespace ortolm

// The self-registration exports of the library are declared in ortolm/OrvaneTolm.h.
