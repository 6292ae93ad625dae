// The published IviDCPwr class interfaces (IIviDCPwr, IIviDCPwrOutputs,
// IIviDCPwrOutput, IIviDCPwrTrigger) and their enumerations.
#pragma once

#include "ortolm/detail/RequireCxx20.h"
#ifndef ORTOLM_WITHOUT_CXX20

#include "ortolm/IviDriver.h"
#include "ortolm/detail/IviDCPwrList.h"

// Expands two X-macro lists into C++ declarations: the enumerations once, then one interface table
// three times, for forward declarations, IID constants and full definitions. Forward declaring
// first lets an interface mention one listed later. IIviDCPwr names IIviDriver as its base, so
// IviDriver.h must come before.
ORTOLM_IVIDCPWR_ENUMS(ORTOLM_DECLARE_ENUM)

#define ORTOLM_IVIDCPWR_INTERFACES(X)                                             \
  X(IIviDCPwr, IIviDriver, "{47ED51B6-A398-11D4-BA58-000064657374}", "")          \
  X(IIviDCPwrOutputs, IUnknown, "{47ED51B7-A398-11D4-BA58-000064657374}", "")     \
  X(IIviDCPwrOutput, IUnknown, "{47ED51B8-A398-11D4-BA58-000064657374}", "")      \
  X(IIviDCPwrTrigger, IUnknown, "{47ED51B9-A398-11D4-BA58-000064657374}", "")

ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_FORWARD_INTERFACE)
ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_DEFINE_IID)
ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_DECLARE_INTERFACE)

#endif  // ORTOLM_WITHOUT_CXX20
