// The member frame: the one body shape of every COM member of the driver and
// channel classes. A member is a constant row (CMemberRow: the member's
// constant data and its options) run by RunFrame with the member's hook:
//
//   RunFrame<row>(this, &OrvaneTolmOutputChannel::IIviDCPwrOutput_put_VoltageLevel, val)
//
// core/MemberRows.h has the vocabulary of the rows and writes the bodies.
//
// RunFrame runs, in this order: the driver's one lock; the member's
// descriptor (built once); the call context pushed on the driver's stack;
// the initialized check (error 12) unless the row is exempt; the thread's
// error information cleared; the pointer checks in parameter order (error 22
// naming the member and the parameter) and the [out,retval] "val" set to
// its zero; the call's trace (CMethodTrace: entry record now, exit record
// with the outputs and the result when the call ends); the simulation branch
// (a double in-value that is not finite is error 8 there too, nothing stored); the
// command path (a double in-value that is not finite is error 8 before any
// text is made; format the command with the in-values, on a channel of an
// instrument with several outputs put the channel's output selection in
// front of it, push it and the reply format, call the hook, pop). Everything is undone in the order trace, call
// context, lock, on every way out; an exception inside becomes the member's
// HRESULT inside the trace scope, and no exception leaves the frame.
//
// A channel whose driver is gone (kept by a client after Close, or after the
// driver's last release) has no driver to lock, push on or report through:
// its members answer error 12 with error information of their own and touch
// nothing else; exempt members (the child-interface getters) still work.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/Driver.h"
#include "core/RepCap.h"
#include "core/adapters/MemberTable.h"
#include "formatted_io/FormattedIo.h"
#include "trace/MethodTrace.h"

// What a simulated member does while Simulate is on.
enum class FrameSim : uint8_t {
  None,   // no simulation branch: the command path runs whatever Simulate says
  Store,  // a put stores its value, a get reads it back (or SimDefault before the first put)
  Zero,   // a get answers zero, a put does nothing
};

// What the frame calls after the command path. The default bodies follow
// from the member's parameter types (DefaultHook, core/Hooks.h); a custom
// hook is the class's own override of its virtual <Interface>_<Member>.
enum class FrameHook : uint8_t {
  Write,           // the default write: sends the formatted command
  Query,           // the default query: one value out pointer
  TwoValueQuery,   // the default query with two value out pointers (MinMax, MeasureAll)
  ChildGetter,     // the node's own child interface (QueryInterface)
  NotImplemented,  // E_NOTIMPL: no I/O, no error information
  Custom,          // the class overrides the hook
};

struct CMemberOptions {
  FrameHook Hook = FrameHook::Custom;
  bool Exempt = false;            // no initialized check
  std::string_view Command = {};  // format of the command text; empty: the hook is called directly
  std::string_view Reply = {};    // reply format pushed for a reading member
  FrameSim Sim = FrameSim::None;
  double SimDefault = 0;          // a simulated get before the first put
  // The values of the member's enumeration in-value that the command path
  // takes; empty: any. Another value is error 11 before anything is
  // formatted (the simulation branch stores any value).
  std::span<const int32_t> Supported = {};
};

struct CMemberRow {
  const ortolm::MemberInfo& Info;  // interface id and name, member name, parameter names
  CMemberOptions Options = {};
};

// Error `id` with error information naming the member, for a call that has
// no driver (a detached channel): no lock, no call-context stack, no reporter.
HRESULT ReportWithoutDriver(const CMethodDescriptor& descriptor, ErrorId id, MessageInserts inserts = {});

namespace ortolm::frame {

template <class T>
inline constexpr bool kIsBstrIn = std::is_same_v<std::remove_cv_t<T>, OLECHAR*>;

// A pointer the frame checks: every pointer argument but a BSTR input.
template <class T>
inline constexpr bool kIsChecked = std::is_pointer_v<T> && !kIsBstrIn<T>;

// The zero of an [out,retval] value.
template <class T>
void SetZero(T* out) {
  *out = T{};
}

// The in-values of an argument list (what the command's directives take).
template <class A>
auto InValue(A arg) {
  if constexpr (std::is_pointer_v<A>)
    return std::tuple<>();
  else if constexpr (std::is_enum_v<A>)
    return std::make_tuple(static_cast<std::underlying_type_t<A>>(arg));
  else
    return std::make_tuple(arg);
}

// The index of the first null checked pointer, or -1.
template <class... A>
int FirstNullPointer(const A&... args) {
  int index = -1;
  int k = 0;
  (
      [&] {
        if constexpr (kIsChecked<A>) {
          if (index < 0 && args == nullptr) index = k;
        }
        ++k;
      }(),
      ...);
  (void)k;
  return index;
}

// Zeroes the pointer parameters named "val" (the [out,retval] result).
template <class... A>
void ZeroRetval(const ortolm::MemberInfo& info, A... args) {
  size_t k = 0;
  (
      [&] {
        if constexpr (kIsChecked<A>) {
          if (k < info.paramCount && info.paramNames[k] == "val") SetZero(args);
        }
        ++k;
      }(),
      ...);
  (void)k;
}

// The simulation branch of a put (one value) or a get (one out pointer).
template <const CMemberRow& Row, class A>
HRESULT Simulate(CNode& node, const CMethodDescriptor& descriptor, A arg) {
  constexpr bool isGet = std::is_pointer_v<A>;
  using T = std::remove_pointer_t<A>;
  if constexpr (Row.Options.Sim == FrameSim::Zero) {
    if constexpr (isGet) SetZero(arg);
    return S_OK;
  } else {
    auto* entry = node.GetCacheEntry<T>(descriptor.PropertyKey);
    if constexpr (isGet) {
      if (!entry->GetValue(arg)) *arg = static_cast<T>(Row.Options.SimDefault);
    } else {
      entry->Store(arg);
    }
    return S_OK;
  }
}

// The first enumeration in-value: its value and its parameter index.
template <class... A>
std::optional<std::pair<int32_t, size_t>> FirstEnumValue(const A&... args) {
  std::optional<std::pair<int32_t, size_t>> found;
  size_t k = 0;
  (
      [&] {
        if constexpr (std::is_enum_v<A>) {
          if (!found) found.emplace(static_cast<int32_t>(args), k);
        }
        ++k;
      }(),
      ...);
  (void)k;
  return found;
}

// Error 11 when the member's enumeration value is not one it supports.
template <const CMemberRow& Row, class... A>
HRESULT CheckSupported(CNode& node, const A&... args) {
  constexpr CMemberOptions options = Row.Options;
  if constexpr (!options.Supported.empty()) {
    if (const auto value = FirstEnumValue(args...)) {
      for (int32_t supported : options.Supported)
        if (supported == value->first) return S_OK;
      IErrorReporter* reporter = node.GetErrorReporter();
      if (reporter == nullptr) return E_INVALIDARG;
      return reporter->ReportEnumNotSupported(std::to_string(value->first), Row.Info.paramNames[value->second],
                                              Row.Info.memberName);
    }
  }
  return S_OK;
}

// Whether a command text has a directive (a "%" that is not "%%"), that is,
// whether it formats the member's in-values at all.
constexpr bool FormatsValues(std::string_view command) {
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') continue;
    if (i + 1 < command.size() && command[i + 1] == '%') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// Error 8 naming the member and the parameter for a double in-value that is
// not a finite number (NaN, an infinity): no instrument takes it as a level.
template <const CMemberRow& Row, class... A>
HRESULT CheckFinite(CNode& node, const A&... args) {
  HRESULT hr = S_OK;
  size_t k = 0;
  (
      [&] {
        if constexpr (std::is_floating_point_v<A>) {
          if (SUCCEEDED(hr) && !std::isfinite(args))
            hr = node.ReportInvalidValueDouble(Row.Info.memberName, Row.Info.paramNames[k], args);
        }
        ++k;
      }(),
      ...);
  (void)k;
  return hr;
}

// A row's command and reply formats, parsed for the row's member (its
// enumeration keyword tables looked up by the member's property key) on the
// row's first call (once, also when threads race for it) and kept for the
// life of the program.
template <const CMemberRow& Row>
const CFormat& CommandFormat(const CMethodDescriptor& descriptor) {
  static const CFormat format(FormatSide::Write, Row.Options.Command, CFormat::ForMember{descriptor.PropertyKey});
  return format;
}
template <const CMemberRow& Row>
const CFormat& ReplyFormat(const CMethodDescriptor& descriptor) {
  static const CFormat format(FormatSide::Read, Row.Options.Reply, CFormat::ForMember{descriptor.PropertyKey});
  return format;
}

// Steps 8 to 10: simulation, or the command path and the hook.
template <const CMemberRow& Row, class Obj, class Hook, class... A>
HRESULT RunInside(Obj& self, const CMethodDescriptor& descriptor, Hook hook, A... args) {
  constexpr CMemberOptions options = Row.Options;
  if constexpr (options.Sim != FrameSim::None) {
    static_assert(sizeof...(A) == 1, "a simulated member is a put of one value or a get of one value");
    if (self.GetSimulateFlag()) {
      // A simulated put refuses what the command path refuses: a level that
      // is not finite is error 8, and nothing is stored.
      const HRESULT finite = CheckFinite<Row>(self, args...);
      if (FAILED(finite)) return finite;
      return Simulate<Row>(self, descriptor, args...);
    }
  }
  auto callHook = [&]() -> HRESULT {
    if constexpr (options.Hook == FrameHook::NotImplemented)
      return E_NOTIMPL;
    else
      return std::invoke(hook, self, args...);
  };
  if constexpr (options.Command.empty()) {
    return callHook();
  } else {
    const HRESULT supported = CheckSupported<Row>(self, args...);
    if (FAILED(supported)) return supported;
    if constexpr (FormatsValues(options.Command)) {
      const HRESULT finite = CheckFinite<Row>(self, args...);
      if (FAILED(finite)) return finite;
    }
    // The command is formatted into the top of the node's pending stack.
    std::optional<CPendingTextScope> pending;
    if constexpr (options.Reply.empty())
      pending.emplace(self);
    else
      pending.emplace(self, ReplyFormat<Row>(descriptor));
    std::string& command = pending->Command();
    CDriver* driver = self.GetDriver();
    const HRESULT formatted = std::apply(
        [&](auto... in) {
          return CFormattedIo::FormatString(&command, static_cast<IEnumFormatter*>(driver),
                                            CommandFormat<Row>(descriptor), in...);
        },
        std::tuple_cat(InValue(args)...));
    if (FAILED(formatted)) return formatted;
    // A channel of an instrument with several outputs selects its own output
    // in the same message, so no other caller's message comes between.
    if constexpr (std::is_base_of_v<CRepCap, Obj>) self.SelectOutputIn(command);
    return callHook();
  }
}

}  // namespace ortolm::frame

// One member call (see above). `hook` is the member's hook, a member
// function of Obj taking the member's own arguments (or anything invocable
// with the object and those arguments).
template <const CMemberRow& Row, class Obj, class Hook, class... A>
HRESULT RunFrame(Obj* self, Hook hook, A... args) noexcept {
  using namespace ortolm::frame;
  constexpr CMemberOptions options = Row.Options;
  return HrFromException([&]() -> HRESULT {
    CCritSecLock lock(self->GetDriverLock());
    static const CMethodDescriptor descriptor(*Row.Info.iid, Row.Info.interfaceName, Row.Info.memberName);
    CDriver* driver = self->GetDriver();
    if (driver == nullptr) {
      if constexpr (!options.Exempt) return ReportWithoutDriver(descriptor, 12);
    }
    std::optional<CCallContextScope> context;
    if (driver != nullptr) context.emplace(driver->GetCallContextStack(), descriptor);
    auto report = [&](ErrorId id, MessageInserts inserts) {
      return driver != nullptr ? self->ReportError(id, inserts) : ReportWithoutDriver(descriptor, id, inserts);
    };
    if constexpr (!options.Exempt) {
      if (!self->IsInitialized()) return report(kErrorNotConnected, {});
    }
    ClearErrorInfo();
    const int nullAt = FirstNullPointer(args...);
    if (nullAt >= 0) return report(kErrorNullPointer, {Row.Info.memberName, Row.Info.paramNames[static_cast<size_t>(nullAt)]});
    ZeroRetval(Row.Info, args...);
    // The trace reads `result` for its exit record when it ends, before the
    // call context is popped and the lock released.
    HRESULT result = S_OK;
    static constinit CTraceMember traceMember(Row.Info.interfaceName, Row.Info.memberName,
                                              CTraceSignature{Row.Info.Params(), Row.Info.int16Params},
                                              kTraceArgTypes<A...>);
    CMethodTrace trace(AsTraceFile(self->GetTraceFile()), traceMember, result, args...);
    result = HrFromException([&] { return RunInside<Row>(*self, descriptor, hook, args...); });
    return result;
  });
}
