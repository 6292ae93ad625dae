// Member bodies of the COM classes, declared from the interface member lists.
//
// Every COM member of a class reaches one body, a member function of the class
// named Body_<Interface>_<Member> after the interface that declares the member
// (Body_IIviDriver_Initialize is reached through IIviDriver, IOrvaneTolm and
// IIviDCPwr alike). Same-named members of different interfaces therefore reach
// different bodies: Body_IIviDCPwrOutput_get_Enabled is not
// Body_IOrvaneTolmOutputChannel_get_Enabled.
//
//   ORTOLM_DECLARE_BODIES(Class)      inside the class: declares all its bodies
//   ORTOLM_DEFINE_BODIES_AS(Class, CppClass, DEF)
//                                     at namespace scope: DEF(CppClass, I, Member, N, Params)
//                                     for every body of COM class Class
//
// The driver's bodies are defined per interface by the interface's rows
// (core/MemberRows.h): one home file per interface defines them all.
#pragma once

#include "ortolm/OrvaneTolm.h"

#define ORTOLM_DECLARE_BODY_(ctx, I, Mem, N, P) HRESULT Body_##I##_##Mem(ORTOLM_PDECL_##N P);
#define ORTOLM_DECLARE_IFACE_BODIES_(ctx, I) ORTOLM_MEMBERS_##I(ORTOLM_DECLARE_BODY_, ~)
#define ORTOLM_DECLARE_BODIES(Class) ORTOLM_CLASS_INTERFACES_##Class(ORTOLM_DECLARE_IFACE_BODIES_, ~)

// ctx = (CppClass, DEF)
#define ORTOLM_CTX_CLASS_(c, d) c
#define ORTOLM_CTX_DEF_(c, d) d
#define ORTOLM_EACH_BODY_(ctx, I, Mem, N, P) \
  ORTOLM_EACH_BODY2_(ORTOLM_CTX_CLASS_ ctx, ORTOLM_CTX_DEF_ ctx, I, Mem, N, P)
#define ORTOLM_EACH_BODY2_(CppClass, DEF, I, Mem, N, P) DEF(CppClass, I, Mem, N, P)
#define ORTOLM_EACH_IFACE_BODY_(ctx, I) ORTOLM_MEMBERS_##I(ORTOLM_EACH_BODY_, ctx)
#define ORTOLM_DEFINE_BODIES_AS(Class, CppClass, DEF) \
  ORTOLM_CLASS_INTERFACES_##Class(ORTOLM_EACH_IFACE_BODY_, (CppClass, DEF))

// The signature of a body definition, for DEF macros:
//     HRESULT Class::Body_I_Mem(T1 n1, ...)
#define ORTOLM_BODY_SIGNATURE(Class, I, Mem, N, P) HRESULT Class::Body_##I##_##Mem(ORTOLM_PDECL_##N P)
