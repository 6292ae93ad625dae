/*
 * Clears, copies and converts VARIANT values. The copy and convert calls check the type tag,
 * follow a by-reference source one level where the call asks for it, build the result in a local
 * variant and let Replace move it into dest last. A failed call therefore leaves dest as it was,
 * and source and dest may be the same variant. Numeric conversions pass through Num, so a source
 * type needs one reader and a target type one writer. Arrays go to the SafeArray calls, which come
 * back to VariantClear and VariantCopy for elements that are variants themselves.
 */
#include "platform/com/Variant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/com/Dispatch.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Unknown.h"
#include "platform/win/Crt.h"
#include "platform/win/Text.h"

namespace {

// The element types a VARIANT may hold (alone, by reference or as an array).
bool IsKnownBase(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// A tag is a base type plus at most the array and by-reference flags. VT_VARIANT needs one of the
// flags, since a variant cannot directly hold another; VT_EMPTY and VT_NULL take neither. So
// VT_ARRAY|VT_VARIANT passes and VT_BYREF|VT_NULL is refused.
bool IsValidVt(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  if (flags & ~(VT_ARRAY | VT_BYREF)) return false;
  if (!IsKnownBase(base)) return false;
  if (flags == 0) return base != VT_VARIANT;
  if (flags & VT_ARRAY) return base != VT_EMPTY && base != VT_NULL && VarTypeSize(base) != 0;
  return base != VT_EMPTY && base != VT_NULL;  // by reference
}

// A shallow, non-owning view of what a VT_BYREF variant points at.
HRESULT Deref(const VARIANT& src, VARIANT& view) {
  view = src;
  if (!(src.vt & VT_BYREF)) return S_OK;
  if (!src.byref) return E_INVALIDARG;
  const VARTYPE target = src.vt & ~VT_BYREF;
  if (target == VT_VARIANT) {
    const VARIANT& inner = *src.pvarVal;
    // Only one level is followed; refusing a second by-reference tag also rules out endless
    // chains.
    if (inner.vt & VT_BYREF) return E_INVALIDARG;
    view = inner;
    return S_OK;
  }
  view.vt = target;
  // byref shares storage with the value fields, so the pointer is wiped first; otherwise a 2-byte
  // value would sit next to leftover pointer bytes. The read below therefore goes through src, not
  // view.
  view.llVal = 0;
  const size_t size = (target & VT_ARRAY) ? sizeof(SAFEARRAY*) : VarTypeSize(target);
  if (size == 0 || size > sizeof(view.llVal)) return DISP_E_BADVARTYPE;
  std::memcpy(&view.llVal, src.byref, size);
  return S_OK;
}

// Deep copy of a non-BYREF (or BYREF: pointer copied) variant into an empty dest.
HRESULT CopyValue(VARIANT& dest, const VARIANT& src) {
  // The bitwise copy makes dest share the pointers of src for a moment. Owned kinds then get their
  // own copy or reference, and on failure vt goes back to VT_EMPTY so that a later VariantClear
  // does not free what src owns.
  dest = src;
  if (src.vt & VT_BYREF) return S_OK;
  if (src.vt & VT_ARRAY) {
    dest.parray = nullptr;
    const HRESULT hr = SafeArrayCopy(src.parray, &dest.parray);
    if (FAILED(hr)) dest.vt = VT_EMPTY;
    return hr;
  }
  switch (src.vt) {
    case VT_BSTR:
      if (src.bstrVal) {
        dest.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src.bstrVal), SysStringByteLen(src.bstrVal));
        if (!dest.bstrVal) {
          dest.vt = VT_EMPTY;
          return E_OUTOFMEMORY;
        }
      }
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (src.punkVal) src.punkVal->AddRef();
      return S_OK;
    default:
      return S_OK;
  }
}

// Replaces dest by value (already owned); dest is cleared first.
HRESULT Replace(VARIANT* dest, VARIANT& value) {
  // Clearing fails when dest holds a locked array or an invalid tag. value is then freed here,
  // since the callers do not touch it again; on success its contents belong to dest.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  *dest = value;
  return S_OK;
}

// --- the numeric middle ground of VariantChangeType ---------------------------

struct Num {
  // kind tells which one of i, u and d counts. Three forms are kept because no single one is exact
  // for all sources: the largest VT_UI8 does not fit int64_t, and a double holds every integer
  // exactly only up to 2^53.
  enum Kind { Signed, Unsigned, Real } kind = Signed;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

Num FromSigned(int64_t v) { return Num{Num::Signed, v, 0, 0}; }
Num FromUnsigned(uint64_t v) { return Num{Num::Unsigned, 0, v, 0}; }
Num FromReal(double v) { return Num{Num::Real, 0, 0, v}; }

// Text (BSTR contents) to a number, in the C locale: blanks around, a sign,
// digits with an optional point and exponent; "True"/"False" as -1/0.
HRESULT ParseNumber(std::u16string_view wide, Num& out) {
  std::string text = WideToNarrow(wide);
  std::string_view s = TrimView(text);
  if (EqualsNoCase(s, "true")) {
    out = FromSigned(-1);
    return S_OK;
  }
  if (EqualsNoCase(s, "false")) {
    out = FromSigned(0);
    return S_OK;
  }
  // Validate the grammar ourselves so "inf", "nan" and hex forms are refused.
  size_t p = 0;
  const bool neg = p < s.size() && s[p] == '-';
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  const size_t intStart = p;
  while (p < s.size() && CrtIsDigit(s[p])) ++p;
  const size_t intDigits = p - intStart;
  size_t fracDigits = 0;
  bool integral = true;
  if (p < s.size() && s[p] == '.') {
    integral = false;
    ++p;
    const size_t f = p;
    while (p < s.size() && CrtIsDigit(s[p])) ++p;
    fracDigits = p - f;
  }
  // At least one digit is needed, so blank text, "-" and "." are refused. This also guarantees
  // that s[0] below exists.
  if (intDigits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    integral = false;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    const size_t e = p;
    while (p < s.size() && CrtIsDigit(s[p])) ++p;
    if (p == e) return DISP_E_TYPEMISMATCH;
  }
  if (p != s.size()) return DISP_E_TYPEMISMATCH;
  const std::string_view digits = s.substr(s[0] == '+' ? 1 : 0);
  // "42" becomes unsigned 42 and "-42" signed. An integer too large for 64 bits, such as
  // "18446744073709551616", drops through to the double parse below.
  if (integral) {
    if (neg) {
      int64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (r.ec == std::errc()) {
        out = FromSigned(v);
        return S_OK;
      }
    } else {
      uint64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (r.ec == std::errc()) {
        out = FromUnsigned(v);
        return S_OK;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; tell them apart.
    d = CrtStrtod(std::string(digits).c_str(), nullptr);
    // An overflow such as "1e999" is refused; a value too small to represent goes on as whatever
    // CrtStrtod returned.
    if (std::isinf(d)) return DISP_E_OVERFLOW;
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  out = FromReal(d);
  return S_OK;
}

HRESULT ToNum(const VARIANT& v, Num& out) {
  switch (v.vt) {
    case VT_EMPTY: out = FromSigned(0); return S_OK;
    case VT_I1: out = FromSigned(static_cast<int8_t>(v.cVal)); return S_OK;
    case VT_I2: out = FromSigned(v.iVal); return S_OK;
    case VT_I4: out = FromSigned(v.lVal); return S_OK;
    case VT_INT: out = FromSigned(v.intVal); return S_OK;
    case VT_I8: out = FromSigned(v.llVal); return S_OK;
    // Any nonzero boolVal counts as -1, so True turns into -1 in signed targets and overflows
    // unsigned ones.
    case VT_BOOL: out = FromSigned(v.boolVal ? -1 : 0); return S_OK;
    case VT_UI1: out = FromUnsigned(v.bVal); return S_OK;
    case VT_UI2: out = FromUnsigned(v.uiVal); return S_OK;
    case VT_UI4: out = FromUnsigned(v.ulVal); return S_OK;
    case VT_UINT: out = FromUnsigned(v.uintVal); return S_OK;
    case VT_UI8: out = FromUnsigned(v.ullVal); return S_OK;
    case VT_R4: out = FromReal(v.fltVal); return S_OK;
    case VT_R8: out = FromReal(v.dblVal); return S_OK;
    case VT_DATE: out = FromReal(v.date); return S_OK;
    case VT_CY: out = FromReal(static_cast<double>(v.cyVal.int64) / 10000.0); return S_OK;
    case VT_BSTR: return ParseNumber(BstrView(v.bstrVal), out);
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Signed range check; reals are rounded half to even first.
template <class T>
HRESULT NumToInt(const Num& n, T& out) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Num::Signed:
      if constexpr (L::is_signed) {
        if (n.i < static_cast<int64_t>(L::min()) || n.i > static_cast<int64_t>(L::max())) return DISP_E_OVERFLOW;
      } else {
        if (n.i < 0 || static_cast<uint64_t>(n.i) > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
      }
      out = static_cast<T>(n.i);
      return S_OK;
    case Num::Unsigned:
      if (n.u > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
      out = static_cast<T>(n.u);
      return S_OK;
    case Num::Real: {
      if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
      // 2.5 gives 2 and 3.5 gives 4. Rounding before the range check lets 255.4 fit a VT_UI1 as
      // 255, while 255.5 becomes 256 and overflows.
      const double r = std::nearbyint(n.d);  // the default rounding: half to even
      // Compare against 2^k bounds, exactly representable as doubles.
      const double lo = static_cast<double>(L::min());
      // For int32_t this is (1073741823 + 1) * 2 = 2147483648, the first value too large. Casting
      // max() straight to double would round the 64-bit limits up to 2^63 or 2^64, and an
      // inclusive test would then let an out-of-range cast through.
      const double hiExclusive = static_cast<double>(L::max() / 2 + 1) * 2.0;
      if (r < lo || r >= hiExclusive) return DISP_E_OVERFLOW;
      out = static_cast<T>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

double NumToDouble(const Num& n) {
  switch (n.kind) {
    case Num::Signed: return static_cast<double>(n.i);
    case Num::Unsigned: return static_cast<double>(n.u);
    default: return n.d;
  }
}

// Decides VT_BOOL conversions. Nothing is rounded, so 0.4 counts as true, and so does NaN.
bool NumIsZero(const Num& n) {
  switch (n.kind) {
    case Num::Signed: return n.i == 0;
    case Num::Unsigned: return n.u == 0;
    default: return n.d == 0.0;
  }
}

// Number text in the C locale.
std::string NumberText(const VARIANT& v, USHORT flags) {
  char buf[64];
  switch (v.vt) {
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL) return v.boolVal ? "True" : "False";
      return v.boolVal ? "-1" : "0";
    case VT_R4:
      CrtSnprintf(buf, sizeof buf, "%.7G", static_cast<double>(v.fltVal));
      return buf;
    case VT_R8:
    case VT_DATE:
      CrtSnprintf(buf, sizeof buf, "%.15G", v.vt == VT_R8 ? v.dblVal : v.date);
      return buf;
    case VT_CY: {
      const int64_t c = v.cyVal.int64;
      // Negating as unsigned is defined even for INT64_MIN, whose magnitude has no int64_t form.
      const uint64_t mag = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
      std::string s(c < 0 ? "-" : "");
      s += std::to_string(mag / 10000);
      uint64_t frac = mag % 10000;
      // An int64 of -12500 gives "-1", then ".2500" trimmed to ".25", so "-1.25". The loop that
      // drops zeros stops because frac is nonzero; a whole amount gets no decimal point at all.
      if (frac) {
        CrtSnprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(frac));
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        s += f;
      }
      return s;
    }
    default: {
      Num n;
      ToNum(v, n);
      return n.kind == Num::Unsigned ? std::to_string(n.u) : std::to_string(n.i);
    }
  }
}

HRESULT ConvertToBstr(const VARIANT& src, USHORT flags, VARIANT& out) {
  std::string text;
  switch (src.vt) {
    case VT_EMPTY: break;
    case VT_BSTR:
      return CopyValue(out, src);
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_UINT: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE: case VT_CY: case VT_BOOL:
      text = NumberText(src, flags);
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  out.vt = VT_BSTR;
  out.bstrVal = NarrowToBstr(text);
  if (!out.bstrVal) {
    out.vt = VT_EMPTY;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ConvertToNumber(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  Num n;
  HRESULT hr = ToNum(src, n);
  if (FAILED(hr)) return hr;
  VARIANT r{};
  r.vt = vt;
  switch (vt) {
    case VT_I1: { int8_t x; hr = NumToInt(n, x); r.cVal = static_cast<CHAR>(x); break; }
    case VT_UI1: hr = NumToInt(n, r.bVal); break;
    case VT_I2: hr = NumToInt(n, r.iVal); break;
    case VT_UI2: hr = NumToInt(n, r.uiVal); break;
    case VT_I4: hr = NumToInt(n, r.lVal); break;
    case VT_INT: hr = NumToInt(n, r.intVal); break;
    case VT_UI4: hr = NumToInt(n, r.ulVal); break;
    case VT_UINT: hr = NumToInt(n, r.uintVal); break;
    case VT_I8: hr = NumToInt(n, r.llVal); break;
    case VT_UI8: hr = NumToInt(n, r.ullVal); break;
    case VT_BOOL: r.boolVal = NumIsZero(n) ? VARIANT_FALSE : VARIANT_TRUE; break;
    case VT_R8: r.dblVal = NumToDouble(n); break;
    case VT_DATE: r.date = NumToDouble(n); break;
    case VT_R4: {
      const double d = NumToDouble(n);
      // Finite values beyond the float range are refused, but infinity and NaN pass through as
      // they are.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      r.fltVal = static_cast<float>(d);
      break;
    }
    case VT_CY: {
      if (n.kind == Num::Real) {
        // Keeps four decimals: 1.23456 scales to 12345.6 and is stored as 12346, which stands for
        // 1.2346.
        const double scaled = std::nearbyint(n.d * 10000.0);
        if (!std::isfinite(scaled) || scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0)
          return DISP_E_OVERFLOW;
        r.cyVal.int64 = static_cast<int64_t>(scaled);
      } else {
        int64_t whole;
        hr = NumToInt(n, whole);
        // Tested before multiplying, as signed overflow is undefined: 922337203685477 is the
        // largest whole amount that can be scaled by 10000.
        if (SUCCEEDED(hr) && (whole > INT64_MAX / 10000 || whole < INT64_MIN / 10000)) hr = DISP_E_OVERFLOW;
        if (SUCCEEDED(hr)) r.cyVal.int64 = whole * 10000;
      }
      break;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  out = r;
  return S_OK;
}

HRESULT ConvertToInterface(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  out.vt = vt;
  out.punkVal = nullptr;
  if (!src.punkVal) return S_OK;
  const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
  const HRESULT hr = src.punkVal->QueryInterface(iid, reinterpret_cast<void**>(&out.punkVal));
  if (FAILED(hr)) {
    // With vt left set, the VariantClear in VariantChangeType could release a pointer that was not
    // obtained.
    out.vt = VT_EMPTY;
    return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
  }
  return S_OK;
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
  // Comes before the array test, so an array can be copied to its own exact type; any other
  // conversion from or to an array is refused.
  if (src.vt == vt) return CopyValue(out, src);
  if ((src.vt | vt) & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    case VT_EMPTY:
      out.vt = VT_EMPTY;
      return S_OK;
    case VT_NULL:
      if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      out.vt = VT_NULL;
      return S_OK;
    case VT_BSTR:
      return ConvertToBstr(src, flags, out);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return ConvertToInterface(src, vt, out);
    case VT_ERROR:
      return DISP_E_TYPEMISMATCH;
    default:
      return ConvertToNumber(src, vt, out);
  }
}

}  // namespace

// Bytes taken by one value of vt. 0 means there is no fixed size, and also comes back for a tag
// with flag bits; IsValidVt and Deref rely on it to refuse types.
UINT VarTypeSize(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

std::string VarTypeName(VARTYPE vt) {
  static constexpr struct {
    VARTYPE vt;
    const char* name;
  } kNames[] = {{VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"}, {VT_I2, "VT_I2"}, {VT_I4, "VT_I4"},
                {VT_R4, "VT_R4"}, {VT_R8, "VT_R8"}, {VT_CY, "VT_CY"}, {VT_DATE, "VT_DATE"},
                {VT_BSTR, "VT_BSTR"}, {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"}, {VT_BOOL, "VT_BOOL"},
                {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_I1, "VT_I1"}, {VT_UI1, "VT_UI1"},
                {VT_UI2, "VT_UI2"}, {VT_UI4, "VT_UI4"}, {VT_I8, "VT_I8"}, {VT_UI8, "VT_UI8"},
                {VT_INT, "VT_INT"}, {VT_UINT, "VT_UINT"}};
  std::string s;
  if (vt & VT_ARRAY) s += "VT_ARRAY|";
  if (vt & VT_BYREF) s += "VT_BYREF|";
  const VARTYPE base = vt & VT_TYPEMASK;
  for (const auto& n : kNames) {
    if (n.vt == base) return s + n.name;
  }
  return s + std::to_string(base);
}

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
}

// The tag decides what is freed, so v must have been initialised. A by-reference variant does not
// own its target, and only the variant itself is wiped.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!IsValidVt(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(v->parray);
      // A locked array makes the call fail with v unchanged and still owning the array.
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

// A by-reference source is copied as a reference: dest then points at the same storage, which has
// to outlive it.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = CopyValue(copy, *src);
  if (FAILED(hr)) return hr;
  return Replace(dest, copy);
}

// Unlike VariantCopy, this copies the value behind a reference, so dest owns its content and does
// not depend on the referenced storage. With dest == src it turns a reference into a value in
// place.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = Deref(*src, view);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  VariantInit(&copy);
  hr = CopyValue(copy, view);
  if (FAILED(hr)) return hr;
  return Replace(dest, copy);
}

// Text "2.5" asked for as VT_I4 is parsed to a Real, rounded to 2 and moved into dest. Converting
// in place works because the result is complete before Replace clears dest.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) || (vt != VT_EMPTY && vt != VT_NULL && !IsValidVt(vt))) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = Deref(*src, view);
  if (FAILED(hr)) return hr;
  // VT_NULL does not count as zero or empty text: it converts only to VT_NULL and VT_EMPTY.
  if (view.vt == VT_NULL && vt != VT_NULL && vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
  VARIANT result;
  VariantInit(&result);
  hr = Convert(view, flags, vt, result);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  return Replace(dest, result);
}

// The LCID is ignored; numbers and text convert in the C locale whatever is passed.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
  return VariantChangeType(dest, src, flags, vt);
}
