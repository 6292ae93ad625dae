// VISA status codes as VISA defines them, and their HRESULT form at the
// VISA-COM boundary: completion codes 0x3FFFxxxx become 0x0004xxxx, errors
// 0xBFFFxxxx become 0x8004xxxx.
#pragma once

#include <cstdint>

#include "ortolm/ortolm.h"
#include "platform/com/HResult.h"

namespace ortolm::visa {

// ViStatus and VI_SUCCESS are those of the public C header: one definition
// for every program that includes both.
using ::ViStatus;

constexpr ViStatus MakeViStatus(uint32_t bits) { return static_cast<ViStatus>(bits); }

#define ORTOLM_VISA_STATUS_CODES(X)                 \
  X(VI_SUCCESS_TERM_CHAR, 0x3FFF0005u)              \
  X(VI_SUCCESS_MAX_CNT, 0x3FFF0006u)                \
  X(VI_ERROR_SYSTEM_ERROR, 0xBFFF0000u)             \
  X(VI_ERROR_INV_OBJECT, 0xBFFF000Eu)               \
  X(VI_ERROR_RSRC_LOCKED, 0xBFFF000Fu)              \
  X(VI_ERROR_RSRC_NFOUND, 0xBFFF0011u)              \
  X(VI_ERROR_INV_RSRC_NAME, 0xBFFF0012u)            \
  X(VI_ERROR_INV_ACC_MODE, 0xBFFF0013u)             \
  X(VI_ERROR_TMO, 0xBFFF0015u)                      \
  X(VI_ERROR_NSUP_ATTR, 0xBFFF001Du)                \
  X(VI_ERROR_NSUP_ATTR_STATE, 0xBFFF001Eu)          \
  X(VI_ERROR_ATTR_READONLY, 0xBFFF001Fu)            \
  X(VI_ERROR_INV_LOCK_TYPE, 0xBFFF0020u)            \
  X(VI_ERROR_INV_ACCESS_KEY, 0xBFFF0021u)           \
  X(VI_ERROR_ALLOC, 0xBFFF003Cu)                    \
  X(VI_ERROR_IO, 0xBFFF003Eu)                       \
  X(VI_ERROR_NSUP_OPER, 0xBFFF0067u)                \
  X(VI_ERROR_RSRC_BUSY, 0xBFFF0072u)                \
  X(VI_ERROR_INV_PARAMETER, 0xBFFF0078u)            \
  X(VI_ERROR_SESN_NLOCKED, 0xBFFF009Cu)             \
  X(VI_ERROR_CONN_LOST, 0xBFFF00A6u)

#define ORTOLM_DEFINE_VISTATUS(name, bits) inline constexpr ViStatus name = MakeViStatus(bits);
ORTOLM_VISA_STATUS_CODES(ORTOLM_DEFINE_VISTATUS)
#undef ORTOLM_DEFINE_VISTATUS

// The HRESULT a VISA-COM call returns for a VISA status.
constexpr HRESULT HResultFromViStatus(ViStatus status) {
  const uint32_t bits = static_cast<uint32_t>(status);
  if (status == VI_SUCCESS) return S_OK;
  const uint32_t code = bits & 0xFFFFu;
  return static_cast<HRESULT>((status < 0 ? 0x80040000u : 0x00040000u) | code);
}

// The two VISA-COM read completion codes the session maps (count reached,
// termination character read).
inline constexpr HRESULT VISACOM_S_TERM_CHAR = HResultFromViStatus(VI_SUCCESS_TERM_CHAR);  // 0x00040005
inline constexpr HRESULT VISACOM_S_MAX_CNT = HResultFromViStatus(VI_SUCCESS_MAX_CNT);      // 0x00040006

// VISA's timeout values.
inline constexpr int32_t VI_TMO_IMMEDIATE = 0;
inline constexpr int32_t VI_TMO_INFINITE = -1;

}  // namespace ortolm::visa
