/*
 * Builds the one module object as the library loads and routes the Dll exports to it. The
 * macro-built object map drives the work: it supplies the ProgIDs registered at start, the
 * creation functions behind GetClassObject and the class data for registration. RegisterServer and
 * UnregisterServer run the script tables, once per class and once per interface where needed,
 * inside one batch on the process registry. Cached factories sit in slots that share the index of
 * their map entry, and clients' references to them feed the lock count that CanUnloadNow reads.
 */
#include "core/module/Module.h"

#include <new>
#include <string>

#include "core/module/Registrar.h"
#include "core/module/RegistryScripts.h"
#include "platform/com/ErrorInfo.h"
#include "platform/win/Module.h"
#include "platform/win/Text.h"

namespace ortolm {
namespace {

// The creatable column has to be the bare token true or false: it is pasted onto this name to pick
// a creation function or null.
#define ORTOLM_CLASS_CREATOR_true(Class) &Create##Class##Instance
#define ORTOLM_CLASS_CREATOR_false(Class) nullptr
#define ORTOLM_OBJECT_MAP_ENTRY_(Class, clsidText, progId, viProgId, description, help, creatable) \
  {&CLSID_##Class, progId, viProgId, description, ORTOLM_CLASS_CREATOR_##creatable(Class)},
// The position of an entry is also its slot in m_factories, which has room for two; a third class
// needs a larger array there.
constexpr ObjectMapEntry kObjectMap[] = {ORTOLM_CLASSES(ORTOLM_OBJECT_MAP_ENTRY_)};
#undef ORTOLM_OBJECT_MAP_ENTRY_
#undef ORTOLM_CLASS_CREATOR_false
#undef ORTOLM_CLASS_CREATOR_true

using scripts::kAppId;
using scripts::kClass;
using scripts::kInterface;
using scripts::kTypeLib;

// The interfaces the type library describes itself: name and id.
struct LibraryInterface {
  std::string_view name;
  const IID* iid;
};
#define ORTOLM_LIBRARY_INTERFACE_(I, ...) {#I, &IID_##I},
constexpr LibraryInterface kLibraryInterfaces[] = {ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_LIBRARY_INTERFACE_)};
#undef ORTOLM_LIBRARY_INTERFACE_

Replacements ModuleReplacements(const GUID& typeLibId) {
  return {{"APPID", GuidToString(kAppId_OrvaneTolm)},
          {"MODULE", GetModuleFilePath()},
          {"MODULEDIR", GetModuleFolder()},
          {"TYPELIB", GuidToString(typeLibId)}};
}

// Works on a copy, so one class's ids do not reach the next class's expansion. The lookup takes
// the first match, so a name added here must differ from the module's names.
Replacements ClassReplacements(const Replacements& module, const ObjectMapEntry& entry) {
  Replacements r = module;
  r.emplace_back("CLSID", GuidToString(*entry.clsid));
  r.emplace_back("PROGID", std::string(entry.progId));
  r.emplace_back("VIPROGID", std::string(entry.versionIndependentProgId));
  r.emplace_back("DESCRIPTION", std::string(entry.description));
  return r;
}

Replacements InterfaceReplacements(const Replacements& module, const LibraryInterface& i) {
  Replacements r = module;
  r.emplace_back("IID", GuidToString(*i.iid));
  r.emplace_back("INTERFACE", std::string(i.name));
  return r;
}

}  // namespace

// The class factory a creatable class keeps in the module, made on the first
// request and reused. The module's own reference does not count as a lock of
// the module; a client's reference does (so DllCanUnloadNow says S_FALSE while
// a client holds the factory), as does LockServer(TRUE).
class COrvaneTolmModule::CCachedClassFactory final : public IClassFactory {
 public:
  explicit CCachedClassFactory(PFN_CREATEINSTANCE create) noexcept : m_create(create) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The count starts at 1 for the module, so going from 1 to 2 marks the first client reference
  // and takes one module lock. Going from 2 to 3 takes none.
  ULONG AddRef() override {
    const ULONG count = m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count == 2) ModuleLock();
    return count;
  }
  // Mirrors AddRef: going from 2 to 1 gives the lock back. With balanced calls, zero comes only
  // after the module has dropped its own reference. The acquire-release order makes other threads'
  // earlier work on the object visible before the delete.
  ULONG Release() override {
    const ULONG count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 1) ModuleUnlock();
    if (count == 0) delete this;
    return count;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregate asks its inner object for IUnknown first.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return m_create(outer, riid, ppv);
  }
  // The lock is counted in the module, not in this factory, so it outlasts the caller's factory
  // reference and needs its own LockServer(FALSE).
  HRESULT LockServer(BOOL lock) override {
    lock ? ModuleLock() : ModuleUnlock();
    return S_OK;
  }

 private:
  // Private, so that a factory can end only through Release.
  ~CCachedClassFactory() = default;

  PFN_CREATEINSTANCE m_create;
  std::atomic<ULONG> m_refs{1};  // the module's reference
};

COrvaneTolmModule& COrvaneTolmModule::Instance() {
  static COrvaneTolmModule module;
  return module;
}

namespace {
// The module is made when the library is loaded, not on its first use.
[[maybe_unused]] const bool g_moduleLoaded = (COrvaneTolmModule::Instance(), true);
}  // namespace

COrvaneTolmModule::COrvaneTolmModule() : m_typeLibId(LIBID_OrvaneTolmLib) {
  // The ProgID registered first names the class (the source of error information).
  for (const ObjectMapEntry& e : kObjectMap) {
    RegisterProgId(e.progId, *e.clsid);
    RegisterProgId(e.versionIndependentProgId, *e.clsid);
  }
  RegisterClassModule(&DllGetClassObject, &m_classModuleCookie);
}

COrvaneTolmModule::~COrvaneTolmModule() {
  // The class table's entry goes before the factories, so that the table no longer leads to them
  // while they are released.
  if (m_classModuleCookie) RevokeClassModule(m_classModuleCookie);
  // Emptying the slot comes with dropping the module's reference. A factory without clients goes
  // from 1 to 0 and is deleted here; one still held is deleted by its client's last Release.
  for (auto& slot : m_factories)
    if (CCachedClassFactory* f = slot.exchange(nullptr)) f->Release();
}

std::span<const ObjectMapEntry> COrvaneTolmModule::ObjectMap() { return kObjectMap; }

HRESULT COrvaneTolmModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (std::size_t i = 0; i < std::size(kObjectMap); ++i) {
    const ObjectMapEntry& e = kObjectMap[i];
    // An entry with a null creation function is passed over, so its class id ends in
    // CLASS_E_CLASSNOTAVAILABLE, just like an unknown one.
    if (*e.clsid != rclsid || !e.create) continue;
    // The usual path takes no mutex. This acquire pairs with the release store below, so a
    // non-null pointer leads to a fully built factory.
    CCachedClassFactory* factory = m_factories[i].load(std::memory_order_acquire);
    if (!factory) {
      std::lock_guard lock(m_mutex);
      // Looked at again under the mutex, since another thread may have filled the slot after the
      // first load; without this, two factories could be made and one lost.
      factory = m_factories[i].load(std::memory_order_relaxed);
      if (!factory) {
        factory = new (std::nothrow) CCachedClassFactory(e.create);
        if (!factory) return E_OUTOFMEMORY;
        m_factories[i].store(factory, std::memory_order_release);
      }
    }
    // The client's reference is added here. A refused riid returns an error but leaves the factory
    // cached.
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT COrvaneTolmModule::CanUnloadNow() const noexcept { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

namespace {

// Runs `run` (given a registrar) as one change of the process registry's file,
// so other programs never see half a registration and no change of theirs is
// lost. A failure of the file is described in the thread's error information
// (the file, the line, the reason).
template <class Fn>
HRESULT OnProcessRegistry(bool perUser, Fn&& run) {
  return HrFromException([&]() -> HRESULT {
    CRegistry& registry = CRegistry::Process();
    CRegistrar registrar(registry, perUser);
    std::string fileError;
    // The registrar's own Register and Unregister also call ChangeRegistry on this registry, so
    // their batches nest inside this one, which spans all the scripts of the run.
    const HRESULT hr = ChangeRegistry(registry, [&] { return run(registrar); }, &fileError);
    // Only a failure with file text sets the error record, named after the first map entry; other
    // failures are reported by their code alone.
    if (FAILED(hr) && !fileError.empty()) SetErrorRecord(fileError, kObjectMap[0].progId, GUID_NULL);
    return hr;
  });
}

}  // namespace

HRESULT COrvaneTolmModule::RegisterServer() {
  return OnProcessRegistry(PerUserRegistration(), [&](CRegistrar& registrar) -> HRESULT {
    const Replacements module = ModuleReplacements(m_typeLibId);
    HRESULT hr = registrar.Register(kAppId, module);
    for (const ObjectMapEntry& e : kObjectMap) {
      // Tested at the top of the loop, so that a failure of the step before it, be it the
      // application id or the previous class, ends the run with that code.
      if (FAILED(hr)) return hr;
      hr = registrar.Register(kClass, ClassReplacements(module, e));
    }
    if (SUCCEEDED(hr)) hr = registrar.Register(kTypeLib, module);
    for (const LibraryInterface& i : kLibraryInterfaces) {
      if (FAILED(hr)) return hr;
      hr = registrar.Register(kInterface, InterfaceReplacements(module, i));
    }
    return hr;
  });
}

// Finds the keys by expanding the same scripts as registration, so the per-user setting must be
// the same as it was then; otherwise the search goes below the other root key.
HRESULT COrvaneTolmModule::UnregisterServer() {
  return OnProcessRegistry(PerUserRegistration(), [&](CRegistrar& registrar) -> HRESULT {
    const Replacements module = ModuleReplacements(m_typeLibId);
    HRESULT first = S_OK;
    // Remembers the first failure but lets the later steps run, so one key that cannot be removed
    // does not keep the others in place.
    auto keep = [&first](HRESULT hr) {
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    };
    for (const ObjectMapEntry& e : kObjectMap) keep(registrar.Unregister(kClass, ClassReplacements(module, e)));
    keep(registrar.Unregister(kTypeLib, module));
    for (const LibraryInterface& i : kLibraryInterfaces)
      keep(registrar.Unregister(kInterface, InterfaceReplacements(module, i)));
    keep(registrar.Unregister(kAppId, module));
    return first;
  });
}

HRESULT COrvaneTolmModule::Install(bool install, const OLECHAR* commandLine) {
  // Any other text, or null, leaves the setting as it was; nothing here switches it back to
  // machine-wide.
  if (commandLine && EqualsNoCase(std::u16string_view(commandLine), u"user")) SetPerUserRegistration(true);
  if (!install) return UnregisterServer();
  const HRESULT hr = RegisterServer();
  // The result of the undo is dropped, so the caller gets the reason why registration failed. The
  // undo goes by the scripts, not by what this run wrote, so matching keys of an earlier
  // registration go too.
  if (FAILED(hr)) UnregisterServer();
  return hr;
}

}  // namespace ortolm

extern "C" {

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return ortolm::COrvaneTolmModule::Instance().GetClassObject(rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow() { return ortolm::COrvaneTolmModule::Instance().CanUnloadNow(); }

// Works machine-wide until DllInstall with "user" or SetPerUserRegistration has switched the
// module over.
HRESULT DllRegisterServer() { return ortolm::COrvaneTolmModule::Instance().RegisterServer(); }

HRESULT DllUnregisterServer() { return ortolm::COrvaneTolmModule::Instance().UnregisterServer(); }

HRESULT DllInstall(BOOL bInstall, const OLECHAR* pszCmdLine) {
  return ortolm::COrvaneTolmModule::Instance().Install(bInstall != FALSE, pszCmdLine);
}

}  // extern "C"
