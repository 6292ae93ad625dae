// The default bodies of the per-member hooks of the driver and channel
// classes. A hook receives its member's own arguments; what the default body
// does follows from their types:
//
// - one interface out pointer (I**): the child-interface getter: the node's
//   own interface I, AddRef'd (E_POINTER for a null out);
// - no pointer at all: the default write: SendCommand (the command text on
//   top of the pending stack already carries the values);
// - value out pointers only (double*, VARIANT_BOOL*, short*, BYTE*, LONG*,
//   __int64*, enum*), possibly after in-values: the default query:
//   QueryCommand with the session's timeout and the out pointers in order
//   (one for a get or a query after an input, two for a MinMax query);
// - anything else (BSTR, BSTR*, SAFEARRAY**, ...) needs a custom hook:
//   E_NOTIMPL until the class overrides it.
//
// Which of these a member's row expects, and whether the class must
// override the hook, the row says (core/MemberRows.h checks both).
#pragma once

#include <tuple>
#include <type_traits>

#include "core/Node.h"

namespace ortolm::hooks {

template <class T>
struct PointeeOf {
  using type = void;
};
template <class T>
struct PointeeOf<T*> {
  using type = T;
};
template <class T>
using Pointee = std::remove_cv_t<typename PointeeOf<T>::type>;

// A pointer to a value the reply fills in.
template <class T>
inline constexpr bool kIsValueOut =
    std::is_pointer_v<T> && !std::is_same_v<Pointee<T>, OLECHAR> && !std::is_same_v<Pointee<T>, bool> &&
    (std::is_arithmetic_v<Pointee<T>> || std::is_enum_v<Pointee<T>>);

// A pointer to an interface pointer (I**).
template <class T>
inline constexpr bool kIsInterfaceOut = std::is_pointer_v<T> && std::is_pointer_v<Pointee<T>> &&
                                        std::is_base_of_v<IUnknown, std::remove_pointer_t<Pointee<T>>>;

// The argument as the formatted-I/O engine takes it: an enum* as the
// pointer to its 32-bit value.
template <class T>
auto AsTarget(T* p) {
  if constexpr (std::is_enum_v<T>)
    return reinterpret_cast<std::underlying_type_t<T>*>(p);
  else
    return p;
}

// The value out pointers of an argument list, in order.
template <class A>
auto ValueOuts(A arg) {
  if constexpr (kIsValueOut<A>)
    return std::make_tuple(AsTarget(arg));
  else
    return std::tuple<>();
}

}  // namespace ortolm::hooks

// The default hook body (see above).
template <class... A>
HRESULT DefaultHook(CNode& node, A... args) {
  using namespace ortolm::hooks;
  if constexpr (sizeof...(A) == 1 && (kIsInterfaceOut<A> && ...)) {
    auto out = std::get<0>(std::forward_as_tuple(args...));
    if (out == nullptr) return E_POINTER;
    using I = std::remove_pointer_t<Pointee<decltype(out)>>;
    return node.QueryOwnInterface(IidOf<I>(), reinterpret_cast<void**>(out));
  } else if constexpr (((std::is_pointer_v<A> && !kIsValueOut<A>) || ...)) {
    ((void)args, ...);
    return E_NOTIMPL;
  } else if constexpr (!(kIsValueOut<A> || ...)) {
    ((void)args, ...);  // the command text already carries the values
    return node.SendCommand();
  } else {
    auto outs = std::tuple_cat(ValueOuts(args)...);
    return std::apply([&](auto... target) { return node.QueryCommand(kKeepTimeout, target...); }, outs);
  }
}
