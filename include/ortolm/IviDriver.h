// The published IVI inherent interfaces: IIviDriver, IIviDriverOperation,
// IIviComponentIdentity, IIviDriverIdentity and IIviDriverUtility.
#pragma once

#include "ortolm/detail/RequireCxx20.h"
#ifndef ORTOLM_WITHOUT_CXX20

#include "ortolm/ComTypes.h"
#include "ortolm/detail/InterfaceMacros.h"
#include "ortolm/detail/IviDriverList.h"

// Declaration order: a base before the interfaces derived from it.
#define ORTOLM_IVIDRIVER_INTERFACES(X)                                                   \
  X(IIviDriver, IUnknown, "{47ED5184-A398-11D4-BA58-000064657374}", "")                  \
  X(IIviDriverOperation, IUnknown, "{47ED5188-A398-11D4-BA58-000064657374}", "")         \
  X(IIviComponentIdentity, IUnknown, "{47ED5185-A398-11D4-BA58-000064657374}", "")       \
  X(IIviDriverIdentity, IIviComponentIdentity, "{47ED5186-A398-11D4-BA58-000064657374}", "") \
  X(IIviDriverUtility, IUnknown, "{47ED5189-A398-11D4-BA58-000064657374}", "")

ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_FORWARD_INTERFACE)
ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_DEFINE_IID)
ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_DECLARE_INTERFACE)

#endif  // ORTOLM_WITHOUT_CXX20
