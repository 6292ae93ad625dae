// Member bodies of the COM classes, generated from the interface member lists.
//
// Every COM member of a class reaches one body, a member function of the class
// named Body_<Interface>_<Member> after the interface that declares the member
// (Body_IIviDriver_Initialize is reached through IIviDriver, IOrvaneTolm and
// IIviDCPwr alike). Same-named members of different interfaces therefore reach
// different bodies: Body_IIviDCPwrOutput_get_Enabled is not
// Body_IOrvaneTolmOutputChannel_get_Enabled.
//
//   ORTOLM_DECLARE_BODIES(Class)              inside the class: declares all its bodies
//   ORTOLM_DEFINE_BODIES(Class, KIND, DEF)    at namespace scope: DEF(Class, I, Member, N, Params)
//                                             for every body of the class whose kind is KIND
//   ORTOLM_DEFINE_INTERFACE_BODIES(Class, I, KIND, DEF)   the same for one interface
//
// The kind of a body comes from core/adapters/BodyStatus.h: PENDING (not named
// there; answers E_NOTIMPL), FRAME or CUSTOM.
#pragma once

#include "core/adapters/BodyStatus.h"
#include "ortolm/OrvaneTolm.h"

// --- declarations -------------------------------------------------------------

#define ORTOLM_BODY_NAME(I, Mem) Body_##I##_##Mem

#define ORTOLM_DECLARE_BODY_(ctx, I, Mem, N, P) HRESULT Body_##I##_##Mem(ORTOLM_PDECL_##N P);
#define ORTOLM_DECLARE_IFACE_BODIES_(ctx, I) ORTOLM_MEMBERS_##I(ORTOLM_DECLARE_BODY_, ~)
#define ORTOLM_DECLARE_BODIES(Class) ORTOLM_CLASS_INTERFACES_##Class(ORTOLM_DECLARE_IFACE_BODIES_, ~)

// --- the kind of a body ---------------------------------------------------------

#define ORTOLM_PP_SECOND_(a, b, ...) b
#define ORTOLM_PP_SECOND(...) ORTOLM_PP_SECOND_(__VA_ARGS__)
#define ORTOLM_PP_PAREN_PROBE_(...) ~, 1
// 1 when x is a parenthesised group, else 0.
#define ORTOLM_PP_IS_PAREN(x) ORTOLM_PP_SECOND(ORTOLM_PP_PAREN_PROBE_ x, 0)
#define ORTOLM_PP_UNPAREN_(k) k

// PENDING, FRAME or CUSTOM.
#define ORTOLM_BODY_KIND(I, Mem) ORTOLM_BODY_KIND_(ORTOLM_BODY_##I##_##Mem)
#define ORTOLM_BODY_KIND_(x) ORTOLM_BODY_KIND_SEL_(ORTOLM_PP_IS_PAREN(x), x)
#define ORTOLM_BODY_KIND_SEL_(p, x) ORTOLM_BODY_KIND_SEL2_(p, x)
#define ORTOLM_BODY_KIND_SEL2_(p, x) ORTOLM_BODY_KIND_##p(x)
#define ORTOLM_BODY_KIND_0(x) PENDING
#define ORTOLM_BODY_KIND_1(x) ORTOLM_PP_UNPAREN_ x

#define ORTOLM_KIND_EQ_PENDING_PENDING 1
#define ORTOLM_KIND_EQ_PENDING_FRAME 0
#define ORTOLM_KIND_EQ_PENDING_CUSTOM 0
#define ORTOLM_KIND_EQ_FRAME_PENDING 0
#define ORTOLM_KIND_EQ_FRAME_FRAME 1
#define ORTOLM_KIND_EQ_FRAME_CUSTOM 0
#define ORTOLM_KIND_EQ_CUSTOM_PENDING 0
#define ORTOLM_KIND_EQ_CUSTOM_FRAME 0
#define ORTOLM_KIND_EQ_CUSTOM_CUSTOM 1
#define ORTOLM_KIND_EQ(a, b) ORTOLM_KIND_EQ_(a, b)
#define ORTOLM_KIND_EQ_(a, b) ORTOLM_KIND_EQ_##a##_##b

// 1 when the body of I::Mem has kind K.
#define ORTOLM_BODY_IS(I, Mem, K) ORTOLM_KIND_EQ(ORTOLM_BODY_KIND(I, Mem), K)

#define ORTOLM_PP_WHEN(c, D, args) ORTOLM_PP_WHEN_(c, D, args)
#define ORTOLM_PP_WHEN_(c, D, args) ORTOLM_PP_WHEN_##c(D, args)
#define ORTOLM_PP_WHEN_1(D, args) D args
#define ORTOLM_PP_WHEN_0(D, args)

// --- definitions ----------------------------------------------------------------

// ctx = (Class, KIND, DEF)
#define ORTOLM_CTX_CLASS_(c, k, d) c
#define ORTOLM_CTX_KIND_(c, k, d) k
#define ORTOLM_CTX_DEF_(c, k, d) d
#define ORTOLM_SELECT_BODY_(ctx, I, Mem, N, P) \
  ORTOLM_SELECT_BODY2_(ORTOLM_CTX_CLASS_ ctx, ORTOLM_CTX_KIND_ ctx, ORTOLM_CTX_DEF_ ctx, I, Mem, N, P)
#define ORTOLM_SELECT_BODY2_(Class, K, DEF, I, Mem, N, P) \
  ORTOLM_PP_WHEN(ORTOLM_BODY_IS(I, Mem, K), DEF, (Class, I, Mem, N, P))
#define ORTOLM_SELECT_IFACE_(ctx, I) ORTOLM_MEMBERS_##I(ORTOLM_SELECT_BODY_, ctx)

#define ORTOLM_DEFINE_BODIES(Class, KIND, DEF) ORTOLM_DEFINE_BODIES_AS(Class, Class, KIND, DEF)
// The same for a C++ class CppClass that implements the interfaces of Class (tests).
#define ORTOLM_DEFINE_BODIES_AS(Class, CppClass, KIND, DEF) \
  ORTOLM_CLASS_INTERFACES_##Class(ORTOLM_SELECT_IFACE_, (CppClass, KIND, DEF))
#define ORTOLM_DEFINE_INTERFACE_BODIES(Class, I, KIND, DEF) ORTOLM_SELECT_IFACE_((Class, KIND, DEF), I)

// The signature of a body definition, for DEF macros:
//     HRESULT Class::Body_I_Mem(T1 n1, ...)
#define ORTOLM_BODY_SIGNATURE(Class, I, Mem, N, P) HRESULT Class::Body_##I##_##Mem(ORTOLM_PDECL_##N P)

// The E_NOTIMPL body of a PENDING member (parameters unnamed: none is used).
#define ORTOLM_PENDING_BODY(Class, I, Mem, N, P) \
  HRESULT Class::Body_##I##_##Mem(ORTOLM_PTYPES_##N P) { return E_NOTIMPL; }
