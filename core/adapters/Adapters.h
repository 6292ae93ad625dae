// The COM interface adapters: for every interface I a class template __I<T>
// that implements I's virtual table (I's own members and those of its base)
// by handing each call to T's body of the interface that declares the member:
//     HRESULT __IIviDCPwrOutput<T>::get_Enabled(VARIANT_BOOL* val)
//         { return static_cast<T*>(this)->Body_IIviDCPwrOutput_get_Enabled(val); }
// Each adapter overrides only the members of its own interface branch, so two
// interfaces with same-named members (IIviDCPwrOutput and IOrvaneTolmOutputChannel
// both have get_Enabled) keep their own table entries and reach their own bodies.
// The class itself must never declare a member named like an interface member.
// The adapters hold no state, take no lock and check nothing.
#pragma once

#include <type_traits>

#include "core/adapters/Bodies.h"
#include "ortolm/OrvaneTolm.h"

// An implementation template answers QueryInterface as the interface it
// implements: the platform finds the id and the base of `Impl` as those of `I`.
#define ORTOLM_IMPLEMENTS_INTERFACE(TemplateParam, Impl, I)                                    \
  template <TemplateParam>                                                                     \
  constexpr const IID& OrtolmInterfaceIid(InterfaceTag<Impl>) noexcept {                       \
    return IidOf<I>();                                                                         \
  }                                                                                            \
  template <TemplateParam>                                                                     \
  constexpr InterfaceTag<BaseInterfaceOf<I>> OrtolmInterfaceBase(InterfaceTag<Impl>) noexcept { \
    return {};                                                                                 \
  }

#define ORTOLM_ADAPTER_METHOD_(ctx, I, Mem, N, P) \
  HRESULT Mem(ORTOLM_PDECL_##N P) override { return static_cast<T*>(this)->Body_##I##_##Mem(ORTOLM_PARGS_##N P); }

// Interfaces derive from IUnknown or from an interface that derives from IUnknown;
// the adapter covers the base's members and its own.
#define ORTOLM_DEFINE_ADAPTER_(I, Base, ...)                                                        \
  template <class T>                                                                                \
  struct __##I : I {                                                                                \
    static_assert(std::is_same_v<Base, IUnknown> || std::is_same_v<BaseInterfaceOf<Base>, IUnknown>, \
                  "an adapter covers one level of interface inheritance");                          \
    ORTOLM_MEMBERS_##Base(ORTOLM_ADAPTER_METHOD_, ~) ORTOLM_MEMBERS_##I(ORTOLM_ADAPTER_METHOD_, ~)  \
  };                                                                                                \
  ORTOLM_IMPLEMENTS_INTERFACE(class T, __##I<T>, I)

ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_DEFINE_ADAPTER_)
ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_DEFINE_ADAPTER_)
ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_DEFINE_ADAPTER_)

// ", __I<T>" for every interface of a class, in the class's order.
#define ORTOLM_COMMA_ADAPTER_(T, I) , __##I<T>
