// Member rows: everything particular to one COM member of the driver or the
// channel class, in one row beside its interface's other rows. The row's
// existence gives the member its body (the member frame, core/MemberFrame.h);
// a member without a row answers E_NOTIMPL and does nothing else.
//
// HOW TO ADD A MEMBER
//
// 1. Its signature is already in the member list (include/ortolm/detail/*List.h).
// 2. Open its interface's home: the one .cpp that starts with
//        ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
//    and ends with
//        ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
//    (channel interfaces in members/channel/, driver instrument interfaces in
//    members/instrument/, IVI interfaces in members/ivi/).
// 3. Add one row between the two lines, in member-list order:
//        ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevel, Write(":CURR %0.5lg", kStore))
//    That is all: no declaration, no body, no list elsewhere.
//
// What a row says (the options, built by the functions below):
//   command      Write(cmd) / Query(cmd, reply) / TwoValueQuery(cmd, reply):
//                the directive text formatted with the in-values ("%0.5lg"
//                double, "%{VARIANT_BOOL}s", "%{<EnumType>}s", "%hd" 16-bit,
//                "%bd" 8-bit, "%Id" 64-bit) and the reply format of a reader
//                (kReplyDouble, kReplyBool, kReplyShort, kReplyByte,
//                kReplyMinMax, "%{<EnumType>}[^\n]").
//   simulation   kStore (a put stores, a get reads back, SimDefault before the
//                first put: 0 unless given, kSimTrue for VARIANT_TRUE, or any
//                number), kZero (a get answers zero, a put does nothing and
//                stores nothing), kNoSim (the default: no simulation branch;
//                the command goes out whatever Simulate says, and after a
//                simulated Initialize the session refuses with error 12).
//   enum values  Supporting(row, kValues): the enumeration values the command
//                path takes; any other is error 11 (a simulated put stores it).
//   hook         implied by the builder: Write = default write, Query =
//                default query (one value out, after any in-values),
//                TwoValueQuery = two value outs in order, Child = the node's
//                own child interface (no initialized check). Otherwise:
//                  NotImplemented          E_NOTIMPL, no I/O, no error information
//                  Custom / CustomExempt   the class overrides the hook
//                  WithHook(row, kHookNotImplemented | kHookCustom)
//                                          a command (and reply) pushed as usual,
//                                          then that hook instead of the default
//                  SimulatedOnly(sim, default)
//                                          simulation branch only, E_NOTIMPL outside
//   initialized  every row checks it, except Child and CustomExempt.
//
// A custom hook: the row says Custom (or WithHook(..., kHookCustom)) and the
// class (core/classes/OrvaneTolm.h or OrvaneTolmOutputChannel.h) overrides
// its virtual hook, named <Interface>_<Member>, with the member's parameters:
//     HRESULT IOrvaneTolmMemory_PreviewMemory(LONG MemoryNo, double* Current, ...) override;
// The hook runs inside the frame (lock, call context, checks, trace), with the
// row's command text and reply format on top of the node's pending stacks.
//
// What the build refuses: a row naming a member that is not in the member
// list; two rows of one member; a row outside its interface's home; an
// interface with no home or two homes (link error); a hook kind that does not
// fit the member's parameters (a Query without a value out pointer, a Write
// with one, ...); a Custom row whose hook the class does not override; an
// override of a hook whose row does not say Custom.
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "core/Hooks.h"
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

inline constexpr FrameHook kHookNotImplemented = FrameHook::NotImplemented;
inline constexpr FrameHook kHookCustom = FrameHook::Custom;

// A member whose hook answers E_NOTIMPL (after the initialized check).
inline constexpr CMemberOptions NotImplemented{.Hook = FrameHook::NotImplemented};
// A member whose hook the class overrides, without a command text.
inline constexpr CMemberOptions Custom{.Hook = FrameHook::Custom};
// The same without the initialized check (Initialize, fixed identity values).
inline constexpr CMemberOptions CustomExempt{.Hook = FrameHook::Custom, .Exempt = true};
// A getter of a child interface: the node's own, without the initialized check.
inline constexpr CMemberOptions Child{.Hook = FrameHook::ChildGetter, .Exempt = true};

// A command without a reply: puts (the value formatted into the command) and
// actions. `sim` is the simulation variant of a put.
constexpr CMemberOptions Write(std::string_view command, FrameSim sim = FrameSim::None) {
  return CMemberOptions{.Hook = FrameHook::Write, .Command = command, .Sim = sim};
}

// A command and the format of its reply: gets and methods with one result.
// `simDefault` is what a simulated get answers before the first put.
constexpr CMemberOptions Query(std::string_view command, std::string_view reply, FrameSim sim = FrameSim::None,
                               double simDefault = 0) {
  return CMemberOptions{
      .Hook = FrameHook::Query, .Command = command, .Reply = reply, .Sim = sim, .SimDefault = simDefault};
}

// A command that asks for two values and the reply format that reads them
// into the member's two out pointers in order (no simulation branch).
constexpr CMemberOptions TwoValueQuery(std::string_view command, std::string_view reply = kReplyMinMax) {
  return CMemberOptions{.Hook = FrameHook::TwoValueQuery, .Command = command, .Reply = reply};
}

// A member without a command text that only has a simulation branch (its
// hook is not implemented, so outside simulation it answers E_NOTIMPL).
constexpr CMemberOptions SimulatedOnly(FrameSim sim, double simDefault = 0) {
  return CMemberOptions{.Hook = FrameHook::NotImplemented, .Sim = sim, .SimDefault = simDefault};
}

// The same row with the enumeration values its command path takes (any other
// value is error 11; a simulated put still stores it).
constexpr CMemberOptions Supporting(CMemberOptions options, std::span<const int32_t> values) {
  options.Supported = values;
  return options;
}

// The same row calling another hook after the command path.
constexpr CMemberOptions WithHook(CMemberOptions options, FrameHook hook) {
  options.Hook = hook;
  return options;
}

}  // namespace ortolm::rows

namespace ortolm::rows::detail {

template <class F>
struct HookOwner;
template <class C, class... A>
struct HookOwner<HRESULT (C::*)(A...)> {
  using type = C;
};

template <class... A>
inline constexpr int kValueOuts = (0 + ... + (hooks::kIsValueOut<A> ? 1 : 0));
template <class... A>
inline constexpr int kPointers = (0 + ... + (std::is_pointer_v<A> ? 1 : 0));

// Whether the member's parameters fit the hook its row names.
template <FrameHook Kind, class... A>
constexpr bool FitsHook() {
  if constexpr (Kind == FrameHook::Write)
    return kPointers<A...> == 0;
  else if constexpr (Kind == FrameHook::Query)
    return kValueOuts<A...> == 1 && kPointers<A...> == 1;
  else if constexpr (Kind == FrameHook::TwoValueQuery)
    return kValueOuts<A...> == 2 && kPointers<A...> == 2;
  else if constexpr (Kind == FrameHook::ChildGetter)
    return sizeof...(A) == 1 && (hooks::kIsInterfaceOut<A> && ...);
  else
    return true;
}

}  // namespace ortolm::rows::detail

// The rows: kHasRow<member> says whether the member has one, kRow<member> is it.
template <const ortolm::MemberInfo& M>
inline constexpr bool kHasRow = false;
template <const ortolm::MemberInfo& M>
inline constexpr CMemberRow kRow{M, ortolm::rows::NotImplemented};

// The body of member M of class Obj: the frame over its row with its hook,
// or E_NOTIMPL when it has no row.
template <const ortolm::MemberInfo& M, auto Hook, class Obj, class... A>
HRESULT RunMember(Obj* self, A... args) noexcept {
  if constexpr (!kHasRow<M>) {
    ((void)self, ..., (void)args);
    return E_NOTIMPL;
  } else {
    constexpr FrameHook kind = kRow<M>.Options.Hook;
    constexpr bool overridden = std::is_same_v<typename ortolm::rows::detail::HookOwner<decltype(Hook)>::type, Obj>;
    static_assert(kind != FrameHook::Custom || overridden,
                  "the row says Custom: the class must override the member's hook");
    static_assert(kind == FrameHook::Custom || !overridden,
                  "the class overrides the member's hook: its row must say Custom");
    static_assert(ortolm::rows::detail::FitsHook<kind, A...>(), "the row's hook does not fit the member's parameters");
    return RunFrame<kRow<M>>(self, Hook, args...);
  }
}

// The first line of an interface's home file: the one file that holds the
// interface's rows and defines the bodies of all its members.
#define ORTOLM_MEMBER_HOME(Class, I) \
  namespace {                        \
  using RowsHome_##I = Class;        \
  }

// The row of member Mem of interface I (see above for the options).
#define ORTOLM_MEMBER_ROW(I, Mem, ...)                                                   \
  static_assert(sizeof(RowsHome_##I) > 0, "a row belongs in its interface's home file"); \
  template <>                                                                            \
  inline constexpr bool kHasRow<ortolm::members::I##_##Mem> = true;                      \
  template <>                                                                            \
  inline constexpr CMemberRow kRow<ortolm::members::I##_##Mem>{ortolm::members::I##_##Mem, __VA_ARGS__};

// The last line of an interface's home file: the bodies of all its members.
#define ORTOLM_MEMBER_BODY_(Class, I, Mem, N, P)                                               \
  HRESULT Class::Body_##I##_##Mem(ORTOLM_PDECL_##N P) {                                        \
    return RunMember<ortolm::members::I##_##Mem, &Class::I##_##Mem>(this ORTOLM_PCARGS_##N P); \
  }
#define ORTOLM_MEMBER_BODIES(Class, I)                                                        \
  static_assert(std::is_same_v<RowsHome_##I, Class>, "the home names the interface's class"); \
  ORTOLM_MEMBERS_##I(ORTOLM_MEMBER_BODY_, Class)
