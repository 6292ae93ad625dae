// Constant data of every interface member: interface name, member name,
// interface id and parameter names, for call descriptors, tracing and the
// null-pointer error ("Null pointer passed for method '%1', parameter '%2'.").
// One row per member of the interface that declares it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ortolm/OrvaneTolm.h"

namespace ortolm {

inline constexpr std::size_t kMaxMemberParams = 12;

struct MemberInfo {
  std::string_view interfaceName;  // "IIviDCPwrOutput"
  std::string_view memberName;     // "put_VoltageLevel"
  const IID* iid;                  // id of the declaring interface
  std::size_t paramCount;
  std::array<std::string_view, kMaxMemberParams> paramNames;

  constexpr std::span<const std::string_view> Params() const { return {paramNames.data(), paramCount}; }
};

namespace members {
#define ORTOLM_MEMBER_INFO_(ctx, I, Mem, N, P) \
  inline constexpr MemberInfo I##_##Mem{#I, #Mem, &IID_##I, N, {ORTOLM_PNAMES_##N P}};
#define ORTOLM_MEMBER_INFOS_(I, ...) ORTOLM_MEMBERS_##I(ORTOLM_MEMBER_INFO_, ~)
ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_MEMBER_INFOS_)
ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_MEMBER_INFOS_)
ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_MEMBER_INFOS_)
#undef ORTOLM_MEMBER_INFOS_
#undef ORTOLM_MEMBER_INFO_
}  // namespace members

#define ORTOLM_MEMBER_PTR_(ctx, I, Mem, N, P) &members::I##_##Mem,
#define ORTOLM_MEMBER_PTRS_(I, ...) ORTOLM_MEMBERS_##I(ORTOLM_MEMBER_PTR_, ~)
// Every member, interfaces in table order, members in virtual-table order.
inline constexpr const MemberInfo* kAllMembers[] = {
    ORTOLM_IVIDRIVER_INTERFACES(ORTOLM_MEMBER_PTRS_)
    ORTOLM_IVIDCPWR_INTERFACES(ORTOLM_MEMBER_PTRS_)
    ORTOLM_ORVANETOLM_INTERFACES(ORTOLM_MEMBER_PTRS_)
};
#undef ORTOLM_MEMBER_PTRS_
#undef ORTOLM_MEMBER_PTR_

// The row of a member by its declaring interface and its name (exact match);
// null when there is none.
constexpr const MemberInfo* FindMember(std::string_view interfaceName, std::string_view memberName) {
  for (const MemberInfo* m : kAllMembers)
    if (m->interfaceName == interfaceName && m->memberName == memberName) return m;
  return nullptr;
}

}  // namespace ortolm
