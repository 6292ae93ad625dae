// IUnknown, the interface-id convention, a reference-counted object base with
// aggregation, and the CComPtr smart pointer.
//
// Interface-id convention: every interface is declared as a struct deriving
// from its base interface, its IID is an `inline constexpr IID IID_<Name>`, and
// the pair is tied together right after the struct, in the interface's own
// namespace, with
//     ORTOLM_INTERFACE_IID(IFoo, IBase, IID_IFoo)
// `IidOf<IFoo>()` then gives the IID (our `__uuidof`). The tie is found by
// exact type, so a derived interface without that line does not compile where
// its IID is asked for; it can never silently answer with its base's IID.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

template <class T>
struct InterfaceTag {
  using type = T;
};

#define ORTOLM_INTERFACE_IID(Interface, Base, iidValue)                                             \
  [[maybe_unused]] constexpr const IID& OrtolmInterfaceIid(InterfaceTag<Interface>) noexcept {      \
    return iidValue;                                                                                \
  }                                                                                                 \
  [[maybe_unused]] constexpr InterfaceTag<Base> OrtolmInterfaceBase(InterfaceTag<Interface>) noexcept { \
    return {};                                                                                      \
  }

template <class T>
constexpr const IID& IidOf() noexcept {
  return OrtolmInterfaceIid(InterfaceTag<std::remove_cv_t<T>>{});
}
// The interface an interface derives from (void for IUnknown).
template <class T>
using BaseInterfaceOf = typename decltype(OrtolmInterfaceBase(InterfaceTag<T>{}))::type;

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are destroyed by Release, never through an interface
};
ORTOLM_INTERFACE_IID(IUnknown, void, IID_IUnknown)

// Count of live objects and server locks of this module (DllCanUnloadNow).
void ModuleLock() noexcept;
void ModuleUnlock() noexcept;
long ModuleLockCount() noexcept;

// --- CComPtr ----------------------------------------------------------------

template <class T>
class CComPtr {
 public:
  T* p = nullptr;

  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  CComPtr(T* raw) noexcept : p(raw) {  // AddRefs
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& o) noexcept : CComPtr(o.p) {}
  CComPtr(CComPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* raw) noexcept {
    if (raw) raw->AddRef();
    T* old = std::exchange(p, raw);
    if (old) old->Release();
    return *this;
  }
  CComPtr& operator=(const CComPtr& o) noexcept { return *this = o.p; }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != std::addressof(o)) {
      T* old = std::exchange(p, std::exchange(o.p, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  T* operator->() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  operator T*() const noexcept { return p; }
  explicit operator bool() const noexcept { return p != nullptr; }
  T* get() const noexcept { return p; }

  // Out-parameter use: releases what is held first, so the slot is always empty.
  T** operator&() noexcept {
    Release();
    return &p;
  }
  // Takes ownership of `raw` without AddRef.
  void Attach(T* raw) noexcept {
    T* old = std::exchange(p, raw);
    if (old) old->Release();
  }
  // Gives up ownership without Release.
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  void Release() noexcept {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  // AddRefs into *out; E_POINTER when out is null.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class U>
  HRESULT QueryInterface(U** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out));
  }
  // Empty pointer when the interface is absent.
  template <class U>
  CComPtr<U> As() const noexcept {
    CComPtr<U> r;
    if (p) p->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(&r.p));
    return r;
  }
  bool IsEqualObject(IUnknown* other) const noexcept;
};

// Two pointers name the same object when their IUnknown identities are equal.
bool IsSameObject(IUnknown* a, IUnknown* b) noexcept;

template <class T>
bool CComPtr<T>::IsEqualObject(IUnknown* other) const noexcept {
  return IsSameObject(p, other);
}

// QueryInterface with the IID taken from the pointer type.
template <class U>
HRESULT QueryInterfaceTo(IUnknown* from, U** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!from) return E_POINTER;
  return from->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out));
}

// --- object base --------------------------------------------------------------

namespace ortolm::detail {
// Finds `riid` in the base chain of interface I (I, its base, ... IUnknown excluded)
// and returns the pointer as seen through I.
template <class Obj, class I>
void* FindInChain(Obj* self, REFIID riid) noexcept {
  if constexpr (std::is_same_v<I, IUnknown>) {
    return nullptr;
  } else {
    if (riid == IidOf<I>()) return static_cast<I*>(self);
    return FindInChain<I, BaseInterfaceOf<I>>(static_cast<I*>(self), riid);
  }
}
template <class First, class...>
struct FirstOf {
  using type = First;
};
}  // namespace ortolm::detail

// Reference-counted COM object implementing `Interfaces...` (each with its base
// chain). Derive as `class CFoo : public CComObjectImpl<CFoo, IFoo, IBar>`.
// The count starts at 0; create objects with CreateComObject. When made with an
// outer unknown, the object's IUnknown delegates to the outer one and the inner
// (non-delegating) unknown is what the outer holds. A class that must not be
// aggregated says `static constexpr bool kAggregatable = false;`. A class with
// interfaces it finds by other means defines
// `HRESULT QueryExtra(REFIID, void**)` (non-virtual, found by CRTP).
template <class Derived, class... Interfaces>
class CComObjectImpl : public Interfaces... {
  using Identity = typename ortolm::detail::FirstOf<Interfaces...>::type;

 public:
  static constexpr bool kAggregatable = true;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return m_outer ? m_outer->QueryInterface(riid, ppv) : InternalQueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return m_outer ? m_outer->AddRef() : InternalAddRef(); }
  ULONG Release() override { return m_outer ? m_outer->Release() : InternalRelease(); }

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      IUnknown* unk = m_outer ? static_cast<IUnknown*>(&m_inner) : GetIdentity();
      unk->AddRef();
      *ppv = unk;
      return S_OK;
    }
    void* found = nullptr;
    ((found = found ? found : ortolm::detail::FindInChain<Derived, Interfaces>(static_cast<Derived*>(this), riid)), ...);
    if (!found) return static_cast<Derived*>(this)->QueryExtra(riid, ppv);
    // Every interface pointer of ours starts with an IUnknown vtable.
    static_cast<IUnknown*>(static_cast<Identity*>(this))->AddRef();
    *ppv = found;
    return S_OK;
  }
  ULONG InternalAddRef() noexcept { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InternalRelease() noexcept {
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryExtra(REFIID, void**) noexcept { return E_NOINTERFACE; }

  // Set once by CreateComObject before the object is handed out.
  void SetOuter(IUnknown* outer) noexcept { m_outer = outer; }
  IUnknown* GetOuter() const noexcept { return m_outer; }
  // The object's identity: the outer unknown when aggregated, else its own.
  IUnknown* GetControllingUnknown() noexcept { return m_outer ? m_outer : GetIdentity(); }
  // Called once after construction with a count of 1; a failure destroys the object.
  HRESULT FinalConstruct() noexcept { return S_OK; }

 protected:
  CComObjectImpl() noexcept { ModuleLock(); }
  virtual ~CComObjectImpl() { ModuleUnlock(); }
  CComObjectImpl(const CComObjectImpl&) = delete;
  CComObjectImpl& operator=(const CComObjectImpl&) = delete;

 private:
  IUnknown* GetIdentity() noexcept { return static_cast<IUnknown*>(static_cast<Identity*>(this)); }

  struct Inner final : IUnknown {
    CComObjectImpl* self;
    explicit Inner(CComObjectImpl* s) : self(s) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return self->InternalQueryInterface(riid, ppv); }
    ULONG AddRef() override { return self->InternalAddRef(); }
    ULONG Release() override { return self->InternalRelease(); }
  };

  std::atomic<ULONG> m_refs{0};
  IUnknown* m_outer = nullptr;
  Inner m_inner{this};
};

// Constructs a T from args with a count of 1 and runs FinalConstruct; *out
// receives the object. Allocation failure is E_OUTOFMEMORY; an exception from
// the constructor becomes its HRESULT.
template <class T, class... Args>
HRESULT NewComObject(IUnknown* outer, T** out, Args&&... args) noexcept {
  *out = nullptr;
  T* obj = nullptr;
  try {
    obj = new (std::nothrow) T(std::forward<Args>(args)...);
  } catch (const CHrException& e) {
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  if (!obj) return E_OUTOFMEMORY;
  obj->SetOuter(outer);
  obj->InternalAddRef();
  const HRESULT hr = obj->FinalConstruct();
  if (FAILED(hr)) {
    obj->InternalRelease();
    return hr;
  }
  *out = obj;
  return S_OK;
}

// Creates a T and returns the interface `riid` in *ppv. With an outer unknown
// only IID_IUnknown may be asked (else CLASS_E_NOAGGREGATION, as for a class
// that is not aggregatable) and *ppv receives the inner unknown.
template <class T, class... Args>
HRESULT CreateComObject(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && (!T::kAggregatable || riid != IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  T* obj = nullptr;
  HRESULT hr = NewComObject<T>(outer, &obj, std::forward<Args>(args)...);
  if (FAILED(hr)) return hr;
  hr = obj->InternalQueryInterface(riid, ppv);
  obj->InternalRelease();
  return hr;
}

// Creates a T (not aggregated) and hands back the object itself with a count of 1.
template <class T, class... Args>
HRESULT CreateComObject(CComPtr<T>& out, Args&&... args) noexcept {
  out.Release();
  T* obj = nullptr;
  const HRESULT hr = NewComObject<T>(nullptr, &obj, std::forward<Args>(args)...);
  if (SUCCEEDED(hr)) out.Attach(obj);
  return hr;
}
