// Expansions of the member lists into interface declarations, ids and
// enumerations. The lists themselves are in IviDriverList.h, IviDCPwrList.h and
// OrvaneTolmList.h; the interface tables name each interface with its base and
// its id: X(Interface, Base, "{IID}", "help string").
#pragma once

#include "ortolm/ComTypes.h"
#include "ortolm/detail/ParamPack.h"

// The members an interface inherits from IUnknown are not in any list.
#define ORTOLM_MEMBERS_IUnknown(M, ctx)

#define ORTOLM_FORWARD_INTERFACE(I, ...) struct I;
#define ORTOLM_DEFINE_IID(I, Base, iidText, ...) inline constexpr IID IID_##I = MakeGuid(iidText);

#define ORTOLM_PURE_MEMBER(ctx, I, Mem, N, P) virtual HRESULT Mem(ORTOLM_PDECL_##N P) = 0;
#define ORTOLM_DECLARE_INTERFACE(I, Base, ...)      \
  struct I : Base {                                \
    ORTOLM_MEMBERS_##I(ORTOLM_PURE_MEMBER, ~)      \
   protected:                                      \
    ~I() = default;                                \
  };                                               \
  ORTOLM_INTERFACE_IID(I, Base, IID_##I)

#define ORTOLM_ENUM_VALUE(Name, Value) Name = Value,
#define ORTOLM_DECLARE_ENUM(E, ...) \
  enum E : int32_t { ORTOLM_ENUM_##E(ORTOLM_ENUM_VALUE) };

// Number of members an interface declares itself (its base's not counted).
#define ORTOLM_COUNT_MEMBER(ctx, I, Mem, N, P) +1
#define ORTOLM_OWN_MEMBER_COUNT(I) (0 ORTOLM_MEMBERS_##I(ORTOLM_COUNT_MEMBER, ~))
