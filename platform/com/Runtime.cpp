/*
 * Provides the COM runtime services: apartment counts per thread, task memory, class and ProgID
 * registration, the global interface table and component categories. CoCreateInstance gets its
 * factory from CoGetClassObject, which tries the built-in factories, then registered class
 * objects, then registered modules. ClassTable and GitTable each have their own mutex, and foreign
 * objects are called with these locks free. ProgID lookups fall back to the registry when the
 * table has no entry, while categories are kept in the registry alone.
 */
#include "platform/com/Runtime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/com/Bstr.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"

// --- apartments -----------------------------------------------------------------

namespace {
// The mode has meaning only while count is above zero; the next first call sets it anew.
struct ApartmentState {
  ULONG count = 0;
  DWORD mode = 0;
};
thread_local ApartmentState t_apartment;
constexpr DWORD kKnownCoInit =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
}  // namespace

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) {
  if (pvReserved || (dwCoInit & ~kKnownCoInit)) return E_INVALIDARG;
  // Only the apartment bit is compared between nested calls; the other accepted flags may differ.
  const DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
  ApartmentState& st = t_apartment;
  if (st.count == 0) {
    st.mode = mode;
    st.count = 1;
    return S_OK;
  }
  // A refused call is not counted, so it must not be paired with CoUninitialize. The S_FALSE below
  // is counted and does need its pair.
  if (st.mode != mode) return RPC_E_CHANGED_MODE;
  ++st.count;
  return S_FALSE;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // The test keeps a surplus call from wrapping the unsigned count from 0 to its maximum.
  if (t_apartment.count > 0) --t_apartment.count;
}

ULONG CoInitializeCount() noexcept { return t_apartment.count; }

// --- task memory -------------------------------------------------------------------

void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
// realloc with size 0 may free the block, so at least 1 byte is requested. When it returns null,
// the old block is unchanged and still belongs to the caller.
void* CoTaskMemRealloc(void* pv, size_t cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

// --- class factories ---------------------------------------------------------------

namespace {

// Adapts a plain creation function to IClassFactory. CreateClassFactory hands these out.
class CFunctionClassFactory final : public CComObjectImpl<CFunctionClassFactory, IClassFactory> {
 public:
  static constexpr bool kAggregatable = false;
  explicit CFunctionClassFactory(PFN_CREATEINSTANCE create) : m_create(create) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return m_create(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    // Each TRUE call needs a matching FALSE call to bring the module's lock count back.
    lock ? ModuleLock() : ModuleUnlock();
    return S_OK;
  }

 private:
  PFN_CREATEINSTANCE m_create;
};

// A factory that lives as long as the process (the runtime's own classes);
// it does not count towards the module's objects.
class CStaticClassFactory final : public IClassFactory {
 public:
  constexpr explicit CStaticClassFactory(PFN_CREATEINSTANCE create) : m_create(create) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Constant results, since no count is kept and Release deletes nothing. That is also why
  // QueryInterface hands out the pointer without an AddRef.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return m_create(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  PFN_CREATEINSTANCE m_create;
};

// Compares raw bytes, which gives the map a consistent order but not the order of the GUIDs' text
// forms.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const noexcept { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// The entry owns a reference to the factory from registration until CoRevokeClassObject.
struct ClassEntry {
  DWORD cookie;
  CLSID clsid;
  CComPtr<IUnknown> factory;
};
struct ModuleEntry {
  DWORD cookie;
  PFN_DLLGETCLASSOBJECT getClassObject;
};

// The process's class table. Never destroyed: factories and modules may be
// asked while other static objects are torn down.
struct ClassTable {
  // Guards all the members below. std::mutex is not recursive, so code that holds it must not call
  // anything that could come back into these functions.
  std::mutex mutex;
  DWORD nextCookie = 1;
  std::vector<ClassEntry> classes;
  std::vector<ModuleEntry> modules;
  std::map<std::string, CLSID, LessNoCase> progIds;
  std::map<CLSID, std::string, GuidLess> progIdOf;

  // The caller must hold the mutex. Zero is skipped on wrap-around, so after 0xFFFFFFFF the next
  // cookie is 1; CoRegisterClassObject writes 0 to mean that nothing was registered.
  DWORD NewCookie() {
    DWORD c = nextCookie++;
    if (nextCookie == 0) nextCookie = 1;
    return c;
  }
};

ClassTable& Table() {
  static ClassTable* table = new ClassTable;
  return *table;
}

// What a ProgID map of the table holds for `key`, read under the table's lock.
template <class Map, class Key, class Out>
bool FindRegistered(Map ClassTable::*map, const Key& key, Out* out) {
  // The member pointer selects progIds or progIdOf. The value is copied out while the lock is held
  // because a revoke on another thread could erase the entry. A missing key leaves *out untouched.
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = (t.*map).find(key);
  if (it == (t.*map).end()) return false;
  *out = it->second;
  return true;
}

HRESULT CreateGitObject(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCategoriesManager(IUnknown* outer, REFIID riid, void** ppv);

// Returns the address of a function-local static, or null for other classes. CoGetClassObject asks
// here first, so a registration under one of these two CLSIDs is not consulted.
IClassFactory* BuiltInFactory(REFCLSID clsid) {
  static CStaticClassFactory git(&CreateGitObject);
  static CStaticClassFactory cats(&CreateCategoriesManager);
  if (clsid == CLSID_StdGlobalInterfaceTable) return &git;
  if (clsid == CLSID_StdComponentCategoriesMgr) return &cats;
  return nullptr;
}

}  // namespace

HRESULT CreateClassFactory(PFN_CREATEINSTANCE create, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!create) return E_INVALIDARG;
  return CreateComObject<CFunctionClassFactory>(nullptr, riid, ppv, create);
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, DWORD* lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  return HrFromException([&] {
    ClassTable& t = Table();
    std::lock_guard lock(t.mutex);
    const DWORD cookie = t.NewCookie();
    // The temporary entry already owns its reference, so if push_back throws, the reference is
    // given back and *lpdwRegister stays 0.
    t.classes.push_back(ClassEntry{cookie, rclsid, CComPtr<IUnknown>(pUnk)});
    *lpdwRegister = cookie;
  });
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  // Declared outside the block so that the last Release runs after the unlock. A factory's
  // destructor may call back into this table, which would deadlock under the lock.
  CComPtr<IUnknown> released;
  {
    ClassTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = std::find_if(t.classes.begin(), t.classes.end(), [&](const ClassEntry& e) { return e.cookie == dwRegister; });
    if (it == t.classes.end()) return E_INVALIDARG;
    released = std::move(it->factory);  // released outside the lock
    t.classes.erase(it);
  }
  return S_OK;
}

HRESULT RegisterClassModule(PFN_DLLGETCLASSOBJECT getClassObject, DWORD* cookie) {
  if (!getClassObject || !cookie) return E_INVALIDARG;
  return HrFromException([&] {
    ClassTable& t = Table();
    std::lock_guard lock(t.mutex);
    *cookie = t.NewCookie();
    t.modules.push_back(ModuleEntry{*cookie, getClassObject});
  });
}

HRESULT RevokeClassModule(DWORD cookie) {
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = std::find_if(t.modules.begin(), t.modules.end(), [&](const ModuleEntry& e) { return e.cookie == cookie; });
  if (it == t.modules.end()) return E_INVALIDARG;
  t.modules.erase(it);
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (dwClsContext == 0) return E_INVALIDARG;
  // A request that includes at least one in-process bit is served; one for other contexts alone is
  // reported as not registered.
  if (!(dwClsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  if (IClassFactory* f = BuiltInFactory(rclsid)) return f->QueryInterface(riid, ppv);
  CComPtr<IUnknown> factory;
  // Collects the entry points under the lock so that they can be called after it is released; a
  // module may itself register or create classes.
  std::vector<PFN_DLLGETCLASSOBJECT> modules;
  {
    ClassTable& t = Table();
    std::lock_guard lock(t.mutex);
    // Searches newest first. If cookies 1 and 2 cover the same CLSID, 2 answers until it is
    // revoked, and then 1 does again.
    for (auto it = t.classes.rbegin(); it != t.classes.rend(); ++it) {
      if (it->clsid == rclsid) {
        factory = it->factory;
        break;
      }
    }
    if (!factory) {
      // This function has no HrFromException around it, so a failed push_back is caught here.
      try {
        for (const auto& m : t.modules) modules.push_back(m.getClassObject);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
    }
  }
  // A registered factory's answer is final: if it lacks riid, the modules are not tried.
  if (factory) return factory->QueryInterface(riid, ppv);
  for (PFN_DLLGETCLASSOBJECT get : modules) {
    const HRESULT hr = get(rclsid, riid, ppv);
    // Only "class not available" moves on to the next module. Success, or another failure such as
    // E_NOINTERFACE, ends the search.
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
    *ppv = nullptr;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CComPtr<IClassFactory> factory;
  // The raw pointer inside the smart pointer receives an owned reference, which is released when
  // the function returns.
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory.p));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  // Keeps a stale pointer from reaching the caller if the factory wrote one and then failed.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

// --- ProgIDs ------------------------------------------------------------------------

HRESULT RegisterProgId(std::string_view progId, REFCLSID clsid) {
  if (progId.empty()) return E_INVALIDARG;
  return HrFromException([&] {
    ClassTable& t = Table();
    std::lock_guard lock(t.mutex);
    // Registering a known ProgID again points it at the new class.
    t.progIds.insert_or_assign(std::string(progId), clsid);
    t.progIdOf.emplace(clsid, std::string(progId));  // the first ProgID of a class names it
  });
}

HRESULT RevokeProgId(std::string_view progId) {
  ClassTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.progIds.find(progId);
  if (it == t.progIds.end()) return E_INVALIDARG;
  auto rev = t.progIdOf.find(it->second);
  // The reverse entry goes only if it holds this very name. With "A.B" registered first and
  // "A.B.1" second for a class, revoking "A.B.1" leaves "A.B" as the class's name.
  if (rev != t.progIdOf.end() && EqualsNoCase(rev->second, progId)) t.progIdOf.erase(rev);
  // Erased last, because it->second supplies the key for the reverse lookup above.
  t.progIds.erase(it);
  return S_OK;
}

HRESULT ProgIdToClsid(std::string_view progId, CLSID* out) {
  if (!out) return E_INVALIDARG;
  *out = CLSID_NULL;
  // GUID text is accepted in place of a ProgID and is tried before the table and the registry.
  if (auto g = ParseGuid(progId)) {
    *out = *g;
    return S_OK;
  }
  return HrFromException([&]() -> HRESULT {
    if (FindRegistered(&ClassTable::progIds, progId, out)) return S_OK;
    std::string text;
    // The name becomes part of a registry path, and a backslash in it would reach into a deeper
    // key: "A\B" would read A\B\CLSID.
    if (progId.empty() || progId.find('\\') != std::string_view::npos) return CO_E_CLASSSTRING;
    if (CRegistry::Process().GetString(HKEY_CLASSES_ROOT, std::string(progId) + "\\CLSID", "", &text) != ERROR_SUCCESS)
      return CO_E_CLASSSTRING;
    auto g = ParseGuid(text);
    if (!g) return CO_E_CLASSSTRING;
    *out = *g;
    return S_OK;
  });
}

HRESULT ClsidToProgId(REFCLSID clsid, std::string* out) {
  if (!out) return E_INVALIDARG;
  return HrFromException([&]() -> HRESULT {
    // The table takes precedence; the registry is read only for classes that have no entry in it.
    if (FindRegistered(&ClassTable::progIdOf, clsid, out)) return S_OK;
    std::string text;
    // An empty ProgID text counts as not registered, the same as a missing one.
    if (CRegistry::Process().GetString(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(clsid) + "\\ProgID", "", &text) !=
            ERROR_SUCCESS ||
        text.empty())
      return REGDB_E_CLASSNOTREG;
    *out = std::move(text);
    return S_OK;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::string progId;
  HRESULT hr = ClsidToProgId(clsid, &progId);
  if (FAILED(hr)) return hr;
  // One extra character for the NUL. The caller frees the result with CoTaskMemFree.
  auto* s = static_cast<LPOLESTR>(CoTaskMemAlloc((progId.size() + 1) * sizeof(OLECHAR)));
  if (!s) return E_OUTOFMEMORY;
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended where char is
  // signed: 0xE9 becomes U+00E9, not U+FFE9.
  for (size_t i = 0; i < progId.size(); ++i) s[i] = static_cast<unsigned char>(progId[i]);
  s[progId.size()] = 0;
  *lplpszProgID = s;
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  // WideToNarrow is called inside the wrapper so that an allocation failure there becomes an
  // HRESULT.
  return HrFromException([&] { return ProgIdToClsid(WideToNarrow(lpszProgID), lpclsid); });
}

// --- global interface table ------------------------------------------------------------

namespace {

struct GitEntry {
  CComPtr<IUnknown> object;
};

// Shared by all CGlobalInterfaceTable objects, which hold no state of their own, so a cookie from
// one instance works in another.
struct GitTable {
  std::mutex mutex;
  DWORD nextCookie = 1;
  std::map<DWORD, GitEntry> entries;
};

GitTable& Git() {
  static GitTable* git = new GitTable;  // never destroyed, like the class table
  return *git;
}

class CGlobalInterfaceTable final : public CComObjectImpl<CGlobalInterfaceTable, IGlobalInterfaceTable> {
 public:
  static constexpr bool kAggregatable = false;

  HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
    if (!pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    if (!pUnk) return E_INVALIDARG;
    // Keep the interface the caller names (this is the AddRef of the registration).
    CComPtr<IUnknown> kept;
    // Runs before the lock is taken, because QueryInterface is the object's own code and may call
    // back into the table.
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&kept.p));
    if (FAILED(hr)) return hr;
    return HrFromException([&] {
      GitTable& g = Git();
      std::lock_guard lock(g.mutex);
      // The search starts at nextCookie and passes over 0 and cookies still in use, so a wrapped
      // counter does not hand out a live cookie twice. The increment below may leave nextCookie at
      // 0, which the next search skips.
      DWORD cookie = g.nextCookie;
      while (cookie == 0 || g.entries.count(cookie)) ++cookie;
      g.nextCookie = cookie + 1;
      g.entries.emplace(cookie, GitEntry{std::move(kept)});
      *pdwCookie = cookie;
    });
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    // Locals are destroyed in reverse order, so declaring this before the lock makes the Release
    // come after the unlock.
    CComPtr<IUnknown> released;  // released after the lock is given up
    GitTable& g = Git();
    std::lock_guard lock(g.mutex);
    auto it = g.entries.find(dwCookie);
    if (it == g.entries.end()) return E_INVALIDARG;
    released = std::move(it->second.object);
    g.entries.erase(it);
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // This reference keeps the object alive if another thread revokes the cookie between the
    // unlock and QueryInterface.
    CComPtr<IUnknown> obj;
    {
      GitTable& g = Git();
      std::lock_guard lock(g.mutex);
      auto it = g.entries.find(dwCookie);
      if (it == g.entries.end()) return E_INVALIDARG;
      obj = it->second.object;
    }
    return obj->QueryInterface(riid, ppv);
  }
};

HRESULT CreateGitObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComObject<CGlobalInterfaceTable>(outer, riid, ppv);
}

// --- component categories ------------------------------------------------------------

constexpr std::string_view kImplemented = "Implemented Categories";

// Builds CLSID\{class}\Implemented Categories\{category}. The existence of this key is the whole
// record of membership; no value is stored under it.
std::string CategoryKey(REFCLSID clsid, REFCATID catid) {
  return "CLSID\\" + GuidToString(clsid) + "\\" + std::string(kImplemented) + "\\" + GuidToString(catid);
}

// Walks its own list of GUIDs, so later registry changes do not affect it. m_pos stays between 0
// and the list's size.
class CEnumGuid final : public CComObjectImpl<CEnumGuid, IEnumGUID> {
 public:
  static constexpr bool kAggregatable = false;
  explicit CEnumGuid(std::vector<GUID> items, size_t pos = 0) : m_items(std::move(items)), m_pos(pos) {}

  HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) override {
    // The fetched count may be left out only when exactly one item is requested, since S_OK or
    // S_FALSE then tells the caller enough.
    if (!rgelt || (!pceltFetched && celt != 1)) return E_POINTER;
    ULONG n = 0;
    while (n < celt && m_pos < m_items.size()) rgelt[n++] = m_items[m_pos++];
    if (pceltFetched) *pceltFetched = n;
    // With 3 items, a first Next(2) returns 2 and S_OK, and a second returns 1 and S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    // Cannot wrap, because m_pos does not pass the size. The step below is clamped to keep it so.
    const size_t left = m_items.size() - m_pos;
    m_pos += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_pos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumGUID** ppenum) override {
    if (!ppenum) return E_POINTER;
    return HrFromException([&] {
      // The clone gets its own list and starts at the current position; after that the two move
      // independently.
      return CreateComObject<CEnumGuid>(nullptr, IID_IEnumGUID, reinterpret_cast<void**>(ppenum), m_items, m_pos);
    });
  }

 private:
  std::vector<GUID> m_items;
  size_t m_pos;
};

// Maps the category interfaces onto the free functions below. Its state is in the registry, so
// every instance sees the same registrations.
class CCategoriesManager final : public CComObjectImpl<CCategoriesManager, ICatRegister, ICatInformation> {
 public:
  static constexpr bool kAggregatable = false;

  HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, const CATID* rgcatid) override {
    if (cCategories && !rgcatid) return E_INVALIDARG;
    for (ULONG i = 0; i < cCategories; ++i) {
      const HRESULT hr = RegisterClassInCategory(rclsid, rgcatid[i]);
      // Stops at the first failure and leaves the categories registered before it in place.
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, const CATID* rgcatid) override {
    if (cCategories && !rgcatid) return E_INVALIDARG;
    HRESULT result = S_OK;
    for (ULONG i = 0; i < cCategories; ++i) {
      const HRESULT hr = UnregisterClassInCategory(rclsid, rgcatid[i]);
      // Goes on after a failure so that as many categories as possible are removed, and reports
      // the first failure.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }
  HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID* rgcatidImpl, ULONG cRequired, const CATID*,
                                  IEnumGUID** ppenumClsid) override {
    if (!ppenumClsid) return E_POINTER;
    *ppenumClsid = nullptr;
    if ((cImplemented && !rgcatidImpl) || cRequired != 0) return E_INVALIDARG;
    return HrFromException([&]() -> HRESULT {
      std::vector<CLSID> found;
      // With no category given, the list stays empty and the caller gets an empty enumerator.
      if (cImplemented > 0) {
        HRESULT hr = EnumClassesOfCategory(rgcatidImpl[0], &found);
        if (FAILED(hr)) return hr;
        // Each further category narrows the result to classes that have them all: {A, B, C}
        // against {B, C, D} leaves {B, C}.
        for (ULONG i = 1; i < cImplemented; ++i) {
          std::vector<CLSID> more;
          hr = EnumClassesOfCategory(rgcatidImpl[i], &more);
          if (FAILED(hr)) return hr;
          std::erase_if(found, [&](const CLSID& c) { return std::find(more.begin(), more.end(), c) == more.end(); });
        }
      }
      return CreateComObject<CEnumGuid>(nullptr, IID_IEnumGUID, reinterpret_cast<void**>(ppenumClsid),
                                        std::move(found));
    });
  }
};

HRESULT CreateCategoriesManager(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComObject<CCategoriesManager>(outer, riid, ppv);
}

}  // namespace

HRESULT RegisterClassInCategory(REFCLSID clsid, REFCATID catid) {
  return HrFromException([&]() -> HRESULT {
    const LSTATUS st = CRegistry::Process().CreateKey(HKEY_CLASSES_ROOT, CategoryKey(clsid, catid));
    return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<uint32_t>(st));
  });
}

HRESULT UnregisterClassInCategory(REFCLSID clsid, REFCATID catid) {
  return HrFromException([&]() -> HRESULT {
    CRegistry& reg = CRegistry::Process();
    const LSTATUS st = reg.DeleteTree(HKEY_CLASSES_ROOT, CategoryKey(clsid, catid));
    // A key that is already absent counts as success, so unregistering twice does no harm.
    if (st != ERROR_SUCCESS && st != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND))
      return HRESULT_FROM_WIN32(static_cast<uint32_t>(st));
    // Drop the "Implemented Categories" key when it became empty.
    const std::string implKey = "CLSID\\" + GuidToString(clsid) + "\\" + std::string(kImplemented);
    std::vector<std::string> left;
    // Deletes only after a listing that succeeded and found nothing, so the class's other
    // categories survive. The outcome of this cleanup does not change the result.
    if (reg.EnumSubKeys(HKEY_CLASSES_ROOT, implKey, &left) == ERROR_SUCCESS && left.empty())
      reg.DeleteKey(HKEY_CLASSES_ROOT, implKey);
    return S_OK;
  });
}

HRESULT EnumClassesOfCategory(REFCATID catid, std::vector<CLSID>* out) {
  if (!out) return E_INVALIDARG;
  out->clear();
  return HrFromException([&]() -> HRESULT {
    CRegistry& reg = CRegistry::Process();
    std::vector<std::string> classes;
    const LSTATUS st = reg.EnumSubKeys(HKEY_CLASSES_ROOT, "CLSID", &classes);
    // Without a CLSID key no class is registered, which gives an empty list and not an error.
    if (st == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return S_OK;
    if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(st));
    for (const std::string& name : classes) {
      auto clsid = ParseGuid(name);
      // Subkeys whose names do not parse as GUIDs are skipped.
      if (clsid && reg.KeyExists(HKEY_CLASSES_ROOT, CategoryKey(*clsid, catid))) out->push_back(*clsid);
    }
    return S_OK;
  });
}
