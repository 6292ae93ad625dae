// IUnknown and CComPtr (installed as ortolm/com/Unknown.h), and the
// reference-counted object base with aggregation that the driver's classes use.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "ortolm/com/Unknown.h"
#include "platform/com/HResult.h"

// Count of live objects and server locks of this module (DllCanUnloadNow).
void ModuleLock() noexcept;
void ModuleUnlock() noexcept;
long ModuleLockCount() noexcept;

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
