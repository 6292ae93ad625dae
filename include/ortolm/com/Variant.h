// VARIANT: the tagged value of automation, its VT codes, and the conversions
// the driver relies on (VariantChangeType), all independent of the process
// locale. CComVariant owns one VARIANT.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "ortolm/com/Bstr.h"
#include "ortolm/com/Dispatch.h"
#include "ortolm/com/Export.h"
#include "ortolm/com/HResult.h"
#include "ortolm/com/Unknown.h"

struct SAFEARRAY;

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a 64-bit integer scaled by 10,000.
struct CY {
  int64_t int64;
};

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // VT_BOOL -> "True"/"False" instead of "-1"/"0"

ORTOLM_API void VariantInit(VARIANT* v);  // VT_EMPTY
// Frees what the variant owns (BSTR, interface, SAFEARRAY) and leaves VT_EMPTY.
// E_INVALIDARG for null; DISP_E_BADVARTYPE for an unknown type (left untouched);
// DISP_E_ARRAYISLOCKED for an array that is locked (left untouched).
ORTOLM_API HRESULT VariantClear(VARIANT* v);
// Deep copy (BSTR and arrays copied, interfaces AddRef'd); dest is cleared first.
ORTOLM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Like VariantCopy, but a VT_BYREF source is copied as the value it points to.
ORTOLM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (dest may be src). Numbers convert among
// each other with a range check (DISP_E_OVERFLOW; reals round half to even);
// VT_BOOL is -1/0 (any non-zero number is true); VT_BSTR is parsed and
// printed in the C locale (leading/trailing blanks allowed, "True"/"False" for
// booleans); VT_EMPTY converts to 0 or ""; VT_NULL converts to nothing but
// VT_NULL/VT_EMPTY (DISP_E_TYPEMISMATCH); VT_BYREF sources are dereferenced.
// On failure dest is unchanged.
ORTOLM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
ORTOLM_API HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

// Owner of one VARIANT. Constructors throw CHrException when a copy fails.
class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { VariantInit(this); }
  ~CComVariant() { VariantClear(this); }
  CComVariant(const VARIANT& src) {
    VariantInit(this);
    Check(VariantCopy(this, &src));
  }
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(CComVariant&& src) noexcept : VARIANT(src) { VariantInit(&src); }
  CComVariant& operator=(const CComVariant& src) { return *this = static_cast<const VARIANT&>(src); }
  CComVariant& operator=(CComVariant&& src) noexcept {
    if (this != &src) {
      VariantClear(this);
      *static_cast<VARIANT*>(this) = src;
      VariantInit(&src);
    }
    return *this;
  }
  CComVariant& operator=(const VARIANT& src) {
    Check(VariantCopy(this, &src));
    return *this;
  }

  explicit CComVariant(bool b) noexcept : CComVariant() {  // VT_BOOL (pointers never land here)
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  // Any other pointer would silently become VT_BOOL: refused at compile time.
  template <class P>
    requires(!std::is_base_of_v<IUnknown, P> && !std::is_same_v<std::remove_cv_t<P>, char> &&
             !std::is_same_v<std::remove_cv_t<P>, char16_t>)
  CComVariant(P*) = delete;
  CComVariant(int8_t v) noexcept : CComVariant() { vt = VT_I1, cVal = static_cast<CHAR>(v); }
  CComVariant(uint8_t v) noexcept : CComVariant() { vt = VT_UI1, bVal = v; }
  CComVariant(int16_t v) noexcept : CComVariant() { vt = VT_I2, iVal = v; }
  CComVariant(uint16_t v) noexcept : CComVariant() { vt = VT_UI2, uiVal = v; }
  CComVariant(int32_t v) noexcept : CComVariant() { vt = VT_I4, lVal = v; }
  CComVariant(uint32_t v) noexcept : CComVariant() { vt = VT_UI4, ulVal = v; }
  CComVariant(int64_t v) noexcept : CComVariant() { vt = VT_I8, llVal = v; }
  CComVariant(uint64_t v) noexcept : CComVariant() { vt = VT_UI8, ullVal = v; }
  CComVariant(float v) noexcept : CComVariant() { vt = VT_R4, fltVal = v; }
  CComVariant(double v) noexcept : CComVariant() { vt = VT_R8, dblVal = v; }
  explicit CComVariant(std::u16string_view text) : CComVariant() {  // VT_BSTR
    bstrVal = ortolm::detail::CheckedAlloc(SysAllocStringView(text));
    vt = VT_BSTR;
  }
  explicit CComVariant(const OLECHAR* text) : CComVariant() {  // VT_BSTR (null gives a null BSTR)
    if (text) bstrVal = ortolm::detail::CheckedAlloc(SysAllocString(text));
    vt = VT_BSTR;
  }
  explicit CComVariant(std::string_view narrow) : CComVariant() {  // VT_BSTR from ISO-8859-1
    bstrVal = ortolm::detail::CheckedAlloc(NarrowToBstr(narrow));
    vt = VT_BSTR;
  }
  explicit CComVariant(const char* narrow) : CComVariant(std::string_view(narrow ? narrow : "")) {}  // VT_BSTR
  explicit CComVariant(IUnknown* unk) noexcept : CComVariant() {  // VT_UNKNOWN, AddRef'd
    vt = VT_UNKNOWN;
    punkVal = unk;
    if (unk) unk->AddRef();
  }
  explicit CComVariant(IDispatch* disp) noexcept : CComVariant() {  // VT_DISPATCH, AddRef'd
    vt = VT_DISPATCH;
    pdispVal = disp;
    if (disp) disp->AddRef();
  }

  HRESULT Clear() noexcept { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) noexcept { return VariantCopy(this, src); }
  // Moves the value into *dest (cleared first) and leaves this VT_EMPTY.
  HRESULT Detach(VARIANT* dest) noexcept {
    if (!dest) return E_POINTER;
    const HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    *dest = *this;
    VariantInit(this);
    return S_OK;
  }
  // Takes the value of *src (no copy) and leaves *src VT_EMPTY.
  HRESULT Attach(VARIANT* src) noexcept {
    if (!src) return E_INVALIDARG;
    const HRESULT hr = VariantClear(this);
    if (FAILED(hr)) return hr;
    *static_cast<VARIANT*>(this) = *src;
    VariantInit(src);
    return S_OK;
  }
  // Converts in place (src == nullptr) or from src.
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) noexcept {
    return VariantChangeType(this, src ? src : this, 0, type);
  }

 private:
  static void Check(HRESULT hr) {
    if (FAILED(hr)) throw CHrException(hr);
  }
};
