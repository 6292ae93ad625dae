// SAFEARRAY: a typed array of one or more dimensions with bounds, locks and
// owned elements (BSTR, VARIANT and interface elements are freed with the
// array, when a redim drops them and when a put replaces them).
//
// Layout: rgsabound[i] is dimension i+1 in the order given to SafeArrayCreate;
// index vectors (rgIndices) use the same order; dimension 1 varies fastest in
// memory. SafeArrayRedim changes the last dimension only. CComSafeArrayPtr
// owns one array, CSafeArrayAccess holds its data for a scope.
#pragma once

#include <cstddef>
#include <memory>

#include "ortolm/com/Export.h"
#include "ortolm/com/HResult.h"
#include "ortolm/com/Variant.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries are allocated
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_BOOL, VT_I4, VT_UI4, VT_INT,
// VT_UINT, VT_R4, VT_ERROR, VT_I8, VT_UI8, VT_R8, VT_CY, VT_DATE, VT_BSTR,
// VT_VARIANT, VT_UNKNOWN, VT_DISPATCH. Elements start zeroed (VT_EMPTY, null).
// Null for a bad type, no dimension, or no memory.
ORTOLM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
ORTOLM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements and the array. S_OK for null; DISP_E_ARRAYISLOCKED when
// locked (nothing freed).
ORTOLM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// Frees (and re-zeroes) the elements only; DISP_E_ARRAYISLOCKED when locked.
ORTOLM_API HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
ORTOLM_API UINT SafeArrayGetDim(SAFEARRAY* psa);       // 0 for null
ORTOLM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);  // 0 for null
// nDim counts from 1. E_INVALIDARG for null pointers, DISP_E_BADINDEX for a bad nDim.
ORTOLM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
// lLbound + cElements - 1 (so lLbound - 1 for an empty dimension).
ORTOLM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
ORTOLM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Lock + data pointer; every successful access needs one SafeArrayUnaccessData.
ORTOLM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
ORTOLM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
ORTOLM_API HRESULT SafeArrayLock(SAFEARRAY* psa);
ORTOLM_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);        // E_UNEXPECTED when not locked
// New bound of the last dimension. Dropped elements are freed, new ones zeroed.
// DISP_E_ARRAYISLOCKED when locked or fixed-size; E_INVALIDARG for null.
ORTOLM_API HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);
// Copy of one element into *pv (BSTR copied, VARIANT copied, interface AddRef'd).
// pv points at the element type (BSTR*, VARIANT*, IUnknown**, int32_t*, ...).
ORTOLM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
// Stores a copy of *pv; for VT_BSTR, VT_UNKNOWN and VT_DISPATCH `pv` is the
// BSTR / interface pointer itself, for others a pointer to the value.
ORTOLM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
// Address of one element (no lock taken).
ORTOLM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData);
// Deep copy; *ppsaOut is null for a null source.
ORTOLM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// RAII: SafeArrayAccessData in the constructor, SafeArrayUnaccessData in the destructor.
template <class T>
class CSafeArrayAccess {
 public:
  explicit CSafeArrayAccess(SAFEARRAY* psa) noexcept : m_psa(psa) {
    void* data = nullptr;
    m_hr = SafeArrayAccessData(psa, &data);
    m_data = static_cast<T*>(data);
  }
  ~CSafeArrayAccess() {
    if (SUCCEEDED(m_hr)) SafeArrayUnaccessData(m_psa);
  }
  CSafeArrayAccess(const CSafeArrayAccess&) = delete;
  CSafeArrayAccess& operator=(const CSafeArrayAccess&) = delete;
  HRESULT hr() const noexcept { return m_hr; }
  T* data() const noexcept { return m_data; }
  T& operator[](std::size_t i) const noexcept { return m_data[i]; }

 private:
  SAFEARRAY* m_psa;
  HRESULT m_hr;
  T* m_data = nullptr;
};

// Owner of one SAFEARRAY (destroyed with the owner).
class CComSafeArrayPtr {
 public:
  CComSafeArrayPtr() noexcept = default;
  explicit CComSafeArrayPtr(SAFEARRAY* psa) noexcept : m_psa(psa) {}
  ~CComSafeArrayPtr() { SafeArrayDestroy(m_psa); }
  CComSafeArrayPtr(const CComSafeArrayPtr&) = delete;
  CComSafeArrayPtr& operator=(const CComSafeArrayPtr&) = delete;
  CComSafeArrayPtr(CComSafeArrayPtr&& o) noexcept : m_psa(o.Detach()) {}
  CComSafeArrayPtr& operator=(CComSafeArrayPtr&& o) noexcept {
    if (this != std::addressof(o)) Attach(o.Detach());
    return *this;
  }
  SAFEARRAY* get() const noexcept { return m_psa; }
  operator SAFEARRAY*() const noexcept { return m_psa; }
  SAFEARRAY** operator&() noexcept {  // out-parameter: destroys what is held first
    Attach(nullptr);
    return &m_psa;
  }
  void Attach(SAFEARRAY* psa) noexcept {
    SafeArrayDestroy(m_psa);
    m_psa = psa;
  }
  SAFEARRAY* Detach() noexcept {
    SAFEARRAY* p = m_psa;
    m_psa = nullptr;
    return p;
  }

 private:
  SAFEARRAY* m_psa = nullptr;
};
