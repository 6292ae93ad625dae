// The typed argument cursor of the formatted-I/O engine.
//
// A printf/scanf call's arguments travel as a span of tagged values built by
// MakeArgs on the caller's stack (no heap). Each directive takes its arguments
// from the front with Take<T>; a value of the wrong type (or no value at all)
// is not taken and Take answers E_INVALIDARG. One cursor serves the write and
// the read of one query: the command's arguments first, then the reply's
// targets.
//
//   auto args = MakeArgs(12.5, &reading);        // values, then targets
//   CArgCursor cur = args.Cursor();
//   CFormattedIo::Printf(buf, fmt, ":VOLT %0.5lg;:MEAS?\n", cur);
//   CFormattedIo::Scanf(buf, fmt, "%lf", cur);    // takes &reading
//
// What MakeArgs stores (the types C varargs would promote to):
//   integral and enum values of up to 32 bits, bool, char  -> int32
//   64-bit integral values                                 -> int64
//   float, double, long double                             -> double
//   nullptr                                                -> a null that any pointer Take accepts
//   T* / const T* for T in: char, BYTE (uint8_t), int16_t, int32_t, int64_t,
//     float, double, OLECHAR (a BSTR value), BSTR (BSTR* targets and arrays),
//     char* (char** arrays), const char* (arrays of texts), std::string,
//     SAFEARRAY, SAFEARRAY*                                 -> that pointer
//   a std::string lvalue (the "$C" write argument)        -> const std::string*
// Arrays decay (char buf[40] is a char*, "text" a const char*). An rvalue
// std::string is refused at compile time: the pack would outlive it.
//
// Take<T> accepts exactly: int32_t, int64_t, double, or a pointer type whose
// pointee matches the stored one; a pointer to const accepts a stored pointer
// to non-const, never the reverse (a const char* text is no char* buffer).
// Take<const char* const*> also accepts a stored char**.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"

enum class ArgKind : uint8_t { Int32, Int64, Double, Null, Pointer };

// The pointee of a stored pointer, const removed.
enum class ArgPointee : uint8_t {
  None,
  Char,         // char*: a buffer, or a text when const
  Byte,         // BYTE*
  Int16,        // short* (also VARIANT_BOOL*)
  Int32,        // long* / int*
  Int64,        // __int64*
  Float,        // float*
  Double,       // double*
  OleChar,      // BSTR (a value)
  Bstr,         // BSTR*
  CharPtr,      // char**
  ConstCharPtr, // const char**
  String,       // std::string*
  SafeArray,    // SAFEARRAY*
  SafeArrayPtr, // SAFEARRAY**
};

struct CArg {
  union {
    int32_t i32;
    int64_t i64;
    double dbl;
    const void* ptr;
  };
  ArgKind kind;
  ArgPointee pointee;
  bool isConst;
};

namespace argdetail {

template <class T> inline constexpr bool kAlwaysFalse = false;

// The pointee code of U (U without cv); None when U is not supported.
template <class U>
constexpr ArgPointee PointeeOf() {
  using V = std::remove_cv_t<U>;
  if constexpr (std::is_same_v<V, char>) return ArgPointee::Char;
  else if constexpr (std::is_same_v<V, OLECHAR>) return ArgPointee::OleChar;
  else if constexpr (std::is_same_v<V, bool>) return ArgPointee::None;
  else if constexpr (std::is_integral_v<V>) {
    if constexpr (sizeof(V) == 1 && std::is_unsigned_v<V>) return ArgPointee::Byte;
    else if constexpr (sizeof(V) == 2 && std::is_signed_v<V>) return ArgPointee::Int16;
    else if constexpr (sizeof(V) == 4 && std::is_signed_v<V>) return ArgPointee::Int32;
    else if constexpr (sizeof(V) == 8 && std::is_signed_v<V>) return ArgPointee::Int64;
    else return ArgPointee::None;
  }
  else if constexpr (std::is_same_v<V, float>) return ArgPointee::Float;
  else if constexpr (std::is_same_v<V, double>) return ArgPointee::Double;
  else if constexpr (std::is_same_v<V, std::string>) return ArgPointee::String;
  else if constexpr (std::is_same_v<V, SAFEARRAY>) return ArgPointee::SafeArray;
  else if constexpr (std::is_same_v<V, SAFEARRAY*>) return ArgPointee::SafeArrayPtr;
  else if constexpr (std::is_same_v<V, OLECHAR*>) return ArgPointee::Bstr;
  else if constexpr (std::is_same_v<V, char*>) return ArgPointee::CharPtr;
  else if constexpr (std::is_same_v<V, const char*>) return ArgPointee::ConstCharPtr;
  else return ArgPointee::None;
}

template <class P>
CArg PointerArg(P p) {
  using U = std::remove_pointer_t<P>;
  constexpr ArgPointee code = PointeeOf<U>();
  static_assert(code != ArgPointee::None, "MakeArgs: pointer type the formatted-I/O engine does not take");
  CArg a;
  a.ptr = static_cast<const void*>(const_cast<const std::remove_cv_t<U>*>(p));
  a.kind = ArgKind::Pointer;
  a.pointee = code;
  a.isConst = std::is_const_v<U>;
  return a;
}

template <class A>
CArg ToArg(A&& value) {
  using D = std::remove_cvref_t<A>;
  CArg a;
  a.pointee = ArgPointee::None;
  a.isConst = false;
  if constexpr (std::is_same_v<D, std::string>) {
    static_assert(std::is_lvalue_reference_v<A>, "MakeArgs: pass a named std::string (a temporary would dangle)");
    return PointerArg(static_cast<const std::string*>(&value));
  } else if constexpr (std::is_array_v<D>) {
    return PointerArg(&value[0]);
  } else if constexpr (std::is_null_pointer_v<D>) {
    a.ptr = nullptr;
    a.kind = ArgKind::Null;
    return a;
  } else if constexpr (std::is_pointer_v<D>) {
    return PointerArg(value);
  } else if constexpr (std::is_enum_v<D>) {
    return ToArg(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_integral_v<D>) {
    if constexpr (sizeof(D) <= 4) {
      a.i32 = static_cast<int32_t>(value);
      a.kind = ArgKind::Int32;
    } else {
      a.i64 = static_cast<int64_t>(value);
      a.kind = ArgKind::Int64;
    }
    return a;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.dbl = static_cast<double>(value);
    a.kind = ArgKind::Double;
    return a;
  } else {
    static_assert(kAlwaysFalse<D>, "MakeArgs: argument type the formatted-I/O engine does not take");
  }
}

}  // namespace argdetail

class CArgCursor {
 public:
  CArgCursor() = default;
  CArgCursor(const CArg* first, size_t count) : m_next(first), m_end(first + count) {}

  size_t remaining() const { return static_cast<size_t>(m_end - m_next); }
  // The next argument, or null when none is left.
  const CArg* Peek() const { return m_next != m_end ? m_next : nullptr; }

  // True when Take<T> would succeed.
  template <class T>
  bool NextIs() const {
    return m_next != m_end && Accepts<T>(*m_next);
  }

  // Takes the next argument as T: S_OK and *out set, or E_INVALIDARG with
  // nothing taken (wrong type, or no argument left).
  template <class T>
  HRESULT Take(T& out) {
    if (m_next == m_end || !Accepts<T>(*m_next)) return E_INVALIDARG;
    const CArg& a = *m_next++;
    if constexpr (std::is_same_v<T, int32_t>) out = a.i32;
    else if constexpr (std::is_same_v<T, int64_t>) out = a.i64;
    else if constexpr (std::is_same_v<T, double>) out = a.dbl;
    else out = a.kind == ArgKind::Null ? nullptr : static_cast<T>(const_cast<void*>(a.ptr));
    return S_OK;
  }

 private:
  template <class T>
  static bool Accepts(const CArg& a) {
    if constexpr (std::is_same_v<T, int32_t>) return a.kind == ArgKind::Int32;
    else if constexpr (std::is_same_v<T, int64_t>) return a.kind == ArgKind::Int64;
    else if constexpr (std::is_same_v<T, double>) return a.kind == ArgKind::Double;
    else {
      static_assert(std::is_pointer_v<T>, "CArgCursor::Take: int32_t, int64_t, double or a pointer");
      using U = std::remove_pointer_t<T>;
      constexpr ArgPointee code = argdetail::PointeeOf<U>();
      static_assert(code != ArgPointee::None, "CArgCursor::Take: pointer type the engine does not use");
      if (a.kind == ArgKind::Null) return true;
      if (a.kind != ArgKind::Pointer) return false;
      if constexpr (std::is_same_v<U, const char* const>) {
        if (a.pointee == ArgPointee::CharPtr) return true;
      }
      return a.pointee == code && (std::is_const_v<U> || !a.isConst);
    }
  }

  const CArg* m_next = nullptr;
  const CArg* m_end = nullptr;
};

// The arguments of one call, on the caller's stack.
template <size_t N>
struct CArgPack {
  std::array<CArg, N> args;
  CArgCursor Cursor() const { return CArgCursor(args.data(), N); }
};

template <class... A>
CArgPack<sizeof...(A)> MakeArgs(A&&... a) {
  static_assert((!std::is_same_v<std::remove_cvref_t<A>, CArgCursor> && ...),
                "MakeArgs: pass the cursor itself, not inside a pack");
  return CArgPack<sizeof...(A)>{{argdetail::ToArg(std::forward<A>(a))...}};
}
