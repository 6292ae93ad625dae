// The vocabulary of member rows. Every COM member of the driver and channel
// classes whose body is the member frame is one row:
//
//   ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_VoltageLevel, Write(":VOLT %0.5lg", kStore))
//   ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_VoltageLevel, Query(":VOLT?", kReplyDouble, kStore))
//
// and its body is generated for a whole interface at once:
//
//   ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolmOutputChannel, IIviDCPwrOutput, FRAME, ORTOLM_FRAME_BODY)
//
// (plus one "(FRAME)" line per member in core/adapters/BodyStatus.h). What a
// row's hook does follows from the member's parameter types and from the
// class's hook (core/Hooks.h): a command without a result is the default
// write, a command with value out pointers the default query (one value, or
// two for the MinMax queries), an interface out pointer the child getter; a
// hook listed ORTOLM_NOTIMPL_HOOK_... answers E_NOTIMPL; a hook the class
// overrides is custom.
//
// Rows of the channel and instrument members use the same vocabulary.
#pragma once

#include <span>
#include <string_view>

#include "core/MemberFrame.h"

namespace ortolm::rows {

// The simulation variants.
inline constexpr FrameSim kStore = FrameSim::Store;
inline constexpr FrameSim kZero = FrameSim::Zero;
inline constexpr FrameSim kNoSim = FrameSim::None;

// The reply format of a get, by value type (the enumerations name their type:
// "%{<EnumType>}[^\n]").
inline constexpr std::string_view kReplyDouble = "%lf";
inline constexpr std::string_view kReplyBool = "%{VARIANT_BOOL}[^\n]";
inline constexpr std::string_view kReplyShort = "%hd";
inline constexpr std::string_view kReplyByte = "%bd";
inline constexpr std::string_view kReplyMinMax = "%lf;%lf";

// VARIANT_TRUE as a simulation default.
inline constexpr double kSimTrue = -1;

// A member whose hook is custom (or not implemented) and has no command text.
inline constexpr CMemberOptions Checked{};
// The same without the initialized check: child getters, fixed identity values.
inline constexpr CMemberOptions Exempt{.Exempt = true};

// A command without a reply: puts (the value formatted into the command) and
// actions. `sim` is the simulation variant of a put.
constexpr CMemberOptions Write(std::string_view command, FrameSim sim = FrameSim::None) {
  return CMemberOptions{.Command = command, .Sim = sim};
}

// A command and the format of its reply: gets, methods with one result, the
// two-value queries. `simDefault` is what a simulated get answers before the
// first put.
constexpr CMemberOptions Query(std::string_view command, std::string_view reply, FrameSim sim = FrameSim::None,
                               double simDefault = 0) {
  return CMemberOptions{.Command = command, .Reply = reply, .Sim = sim, .SimDefault = simDefault};
}

// A member without a command text that only has a simulation branch (its
// hook is not implemented, so outside simulation it answers E_NOTIMPL).
constexpr CMemberOptions SimulatedOnly(FrameSim sim, double simDefault = 0) {
  return CMemberOptions{.Sim = sim, .SimDefault = simDefault};
}

// The same row with the enumeration values its command path takes (any other
// value is error 11; a simulated put still stores it).
constexpr CMemberOptions Supporting(CMemberOptions options, std::span<const int32_t> values) {
  options.Supported = values;
  return options;
}

}  // namespace ortolm::rows

// The row of member Mem of interface I: kRow_<I>_<Mem>, with the member's
// constant data (interface id and name, member name, parameter names) from
// the member table and the options given.
#define ORTOLM_MEMBER_ROW(I, Mem, ...) \
  inline constexpr CMemberRow kRow_##I##_##Mem{ortolm::members::I##_##Mem, __VA_ARGS__};
