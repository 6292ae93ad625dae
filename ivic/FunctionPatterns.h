// The calling patterns of the C functions that forward to one COM member,
// written once and driven by the rows of FunctionExports.cpp:
//
//   D  a member of the driver object, inputs only;
//   M  a member of the driver object with outputs;
//   A  a member of every channel a selector names (ranges allowed): every name
//      is resolved first, then the member is called on each channel in order
//      until one gives a status other than 0 (warnings included); a selector
//      that names nothing calls nothing and succeeds;
//   F  a member of the first channel a selector names (no ranges; every name
//      is still resolved); a selector that names nothing is
//      IVI_ERROR_BADLY_FORMED_SELECTOR.
//
// Arguments reach the member converted to its parameter types: a ViBoolean
// becomes VARIANT_TRUE when it is not 0, a ViInt32 becomes the member's
// enumeration unchanged. Outputs (the non-const pointers) are checked for
// null first, in parameter order ("Parameter <name> is VI_NULL.", before the
// session is looked at); the member gets local variables, starting at 0, and
// the caller's outputs are written only when the status is 0 or positive (a
// VARIANT_BOOL as VI_TRUE or VI_FALSE). No exception leaves a pattern.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ivic/DriverCall.h"
#include "ivic/RepCapSelector.h"

namespace ortolm::ivic::patterns {

// An output parameter of a C function: a pointer to caller storage.
template <class A>
inline constexpr bool kIsOutput = std::is_pointer_v<A> && !std::is_const_v<std::remove_pointer_t<A>>;

// One argument on its way to the member's parameter P.
template <class P, class A, bool Output = kIsOutput<A>>
struct Arg {
  P value;
  explicit Arg(A a) noexcept {
    if constexpr (std::is_same_v<A, ViBoolean>)
      value = ToVariantBool(a);
    else
      value = static_cast<P>(a);
  }
  P Com() noexcept { return value; }
  void Deliver() noexcept {}
};
template <class P, class A>
struct Arg<P, A, true> {
  A target;
  std::remove_pointer_t<P> local{};
  explicit Arg(A a) noexcept : target(a) {}
  P Com() noexcept { return &local; }
  void Deliver() noexcept {
    if constexpr (std::is_same_v<A, ViBoolean*>)
      *target = ToViBoolean(local);
    else
      *target = static_cast<std::remove_pointer_t<A>>(local);
  }
};

// The first null output among args, recorded against vi; names[i] names args[i].
template <class... A>
ViStatus CheckNullOutputs(ViSession vi, std::span<const char* const> names, const A&... args) noexcept {
  ViStatus status = VI_SUCCESS;
  std::size_t i = 0;
  const auto check = [&](const auto& arg) {
    if constexpr (kIsOutput<std::decay_t<decltype(arg)>>) {
      if (status == VI_SUCCESS && arg == nullptr) status = CheckOutputs(vi, {{nullptr, names[i]}});
    }
    ++i;
  };
  (check(args), ...);
  (void)check;
  return status;
}

// The member called on `itf` with the arguments converted; outputs delivered
// when the status is not negative.
template <class I, class... P, class... A>
ViStatus Invoke(ViSession vi, I* itf, HRESULT (I::*member)(P...), A... args) {
  static_assert(sizeof...(P) == sizeof...(A), "the row's parameters do not match the member's");
  std::tuple<Arg<P, A>...> converted{Arg<P, A>(args)...};
  const HRESULT hr = std::apply([&](auto&... a) { return (itf->*member)(a.Com()...); }, converted);
  const ViStatus status = HResultToViStatus(vi, hr);
  if (status >= 0) std::apply([](auto&... a) { (a.Deliver(), ...); }, converted);
  return status;
}

template <class I, class... P, class... A>
ViStatus Driver(ViSession vi, HRESULT (I::*member)(P...), std::span<const char* const> names, A... args) noexcept {
  if (const ViStatus status = CheckNullOutputs(vi, names, args...)) return status;
  return ExportBoundary(vi, [&]() -> ViStatus {
    CComPtr<I> itf;
    const ViStatus status = GetDriverInterface(vi, itf);
    if (status != VI_SUCCESS) return status;
    return Invoke(vi, itf.p, member, args...);
  });
}

template <class I, class... P, class... A>
ViStatus AllChannels(ViSession vi, HRESULT (I::*member)(P...), std::span<const char* const>, ViConstString selector,
                     A... args) noexcept {
  return ExportBoundary(vi, [&]() -> ViStatus {
    std::vector<CComPtr<I>> items;
    ViStatus status = ResolveChannelItems(vi, selector, true, items);
    for (std::size_t i = 0; status == VI_SUCCESS && i < items.size(); ++i)
      status = Invoke(vi, items[i].p, member, args...);
    return status;
  });
}

template <class I, class... P, class... A>
ViStatus FirstChannel(ViSession vi, HRESULT (I::*member)(P...), std::span<const char* const> names,
                      ViConstString selector, A... args) noexcept {
  if (const ViStatus status = CheckNullOutputs(vi, names.subspan(1), args...)) return status;
  return ExportBoundary(vi, [&]() -> ViStatus {
    std::vector<CComPtr<I>> items;
    const ViStatus status = ResolveChannelItems(vi, selector, false, items);
    if (status != VI_SUCCESS) return status;
    if (items.empty()) return RecordNoChannelSelected(vi);
    return Invoke(vi, items.front().p, member, args...);
  });
}

}  // namespace ortolm::ivic::patterns
