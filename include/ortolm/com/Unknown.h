// IUnknown, the interface-id convention and the CComPtr smart pointer.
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

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "ortolm/com/Guid.h"
#include "ortolm/com/HResult.h"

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
inline bool IsSameObject(IUnknown* a, IUnknown* b) noexcept {
  if (!a || !b) return a == b;
  CComPtr<IUnknown> ia;
  CComPtr<IUnknown> ib;
  if (FAILED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia.p)))) return false;
  if (FAILED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib.p)))) return false;
  return ia.p == ib.p;
}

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
