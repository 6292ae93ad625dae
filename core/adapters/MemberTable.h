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

// Bit k set when parameter k of a member's parameter pack, as the member
// lists write it and stringized ("(SHORT*, val)"), is declared SHORT or
// SHORT*: a 16-bit register value, which shares its C++ type with
// VARIANT_BOOL and is told apart only by its declared name.
constexpr uint32_t ShortParamsOfPack(std::string_view pack) {
  uint32_t mask = 0;
  if (!pack.empty() && pack.front() == '(') pack.remove_prefix(1);
  if (!pack.empty() && pack.back() == ')') pack.remove_suffix(1);
  for (std::size_t item = 0; !pack.empty() && item < 64; ++item) {
    const std::size_t comma = pack.find(',');
    std::string_view text = pack.substr(0, comma);
    pack = comma == std::string_view::npos ? std::string_view() : pack.substr(comma + 1);
    while (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.back() == '*'))
      text = text.front() == ' ' ? text.substr(1) : text.substr(0, text.size() - 1);
    if (item % 2 == 0 && item / 2 < 32 && text == "SHORT") mask |= uint32_t{1} << (item / 2);
  }
  return mask;
}

struct MemberInfo {
  std::string_view interfaceName;  // "IIviDCPwrOutput"
  std::string_view memberName;     // "put_VoltageLevel"
  const IID* iid;                  // id of the declaring interface
  std::size_t paramCount;
  std::array<std::string_view, kMaxMemberParams> paramNames;
  uint32_t int16Params = 0;  // bit k: parameter k is a 16-bit register value (traced as "Int16")

  constexpr std::span<const std::string_view> Params() const { return {paramNames.data(), paramCount}; }
};

namespace members {
#define ORTOLM_MEMBER_INFO_(ctx, I, Mem, N, P) \
  inline constexpr MemberInfo I##_##Mem{#I, #Mem, &IID_##I, N, {ORTOLM_PNAMES_##N P}, ShortParamsOfPack(#P)};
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
