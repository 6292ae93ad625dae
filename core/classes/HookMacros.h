// Generates the per-member hooks of a class from the interface member lists:
// one virtual operation <Interface>_<Member> per member, with the member's
// own parameters and the default body DefaultHook (core/Hooks.h). The class
// overrides the hooks whose rows say Custom (core/MemberRows.h).
#pragma once

#include "core/Hooks.h"
#include "core/adapters/Bodies.h"

#define ORTOLM_DEFAULT_HOOK_(ctx, I, Mem, N, P) \
  virtual HRESULT I##_##Mem(ORTOLM_PDECL_##N P) { return DefaultHook(static_cast<CNode&>(*this) ORTOLM_PCARGS_##N P); }
#define ORTOLM_DEFAULT_INTERFACE_HOOKS_(ctx, I) ORTOLM_MEMBERS_##I(ORTOLM_DEFAULT_HOOK_, ctx)

// Inside a class: the hooks of every interface of COM class Class.
#define ORTOLM_DECLARE_DEFAULT_HOOKS(Class) ORTOLM_CLASS_INTERFACES_##Class(ORTOLM_DEFAULT_INTERFACE_HOOKS_, ~)

// Inside a class derived from CDriver: the hooks of interface I that do what
// the CDriver operation of the member's name does.
#define ORTOLM_CORE_HOOK_(ctx, I, Mem, N, P) \
  HRESULT I##_##Mem(ORTOLM_PDECL_##N P) override { return CDriver::Mem(ORTOLM_PARGS_##N P); }
#define ORTOLM_DECLARE_CORE_HOOKS(I) ORTOLM_MEMBERS_##I(ORTOLM_CORE_HOOK_, ~)
