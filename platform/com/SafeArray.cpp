/*
 * Implements SAFEARRAY creation, locking, resizing, element access and deep copying over two heap
 * blocks: a descriptor with a hidden header in front of it, and the element data. The type tag in
 * the header decides how an element is copied and released, so these calls expect a descriptor
 * made by AllocDescriptor. Element memory is zeroed before use, which lets a slot that was not
 * written be released like any other. The lock count in the descriptor is shared state: while it
 * is above zero, resizing and destroying are refused, so pointers into the data stay valid.
 */
#include "platform/com/SafeArray.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/com/Unknown.h"

namespace {

// Every descriptor we allocate starts kHeader bytes into its block; the
// header keeps the element VARTYPE.
constexpr size_t kHeader = 16;
constexpr ULONG kMaxLocks = 0xFFFF;

struct Header {
  VARTYPE vt;
};

bool IsElementType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_R4: case VT_ERROR: case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_VARIANT: case VT_UNKNOWN: case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

// Steps back from the descriptor to the start of its block. Valid only for a psa from
// AllocDescriptor; in front of any other descriptor these bytes are not a header.
Header* HeaderOf(SAFEARRAY* psa) { return reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(psa) - kHeader); }
VARTYPE VtOf(SAFEARRAY* psa) { return HeaderOf(psa)->vt; }
SAFEARRAYBOUND* Bounds(SAFEARRAY* psa) { return psa->rgsabound; }
std::atomic_ref<ULONG> Locks(SAFEARRAY* psa) { return std::atomic_ref<ULONG>(psa->cLocks); }

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

// Element count of the given bounds; false when the bytes exceed the cap.
bool CountElements(UINT cDims, const SAFEARRAYBOUND* b, ULONG elemSize, uint64_t& count) {
  count = 1;
  for (UINT i = 0; i < cDims; ++i) {
    count *= b[i].cElements;
    // Testing after each dimension keeps the 64-bit product from wrapping: the bytes so far are at
    // most 2^31-1 and the next factor is below 2^32, so the product stays below 2^63. A dimension
    // of 0 elements makes the count 0, which is accepted.
    if (count * elemSize > kSafeArrayMaxBytes) return false;
  }
  return true;
}

uint64_t ElementCount(SAFEARRAY* psa) {
  uint64_t n = 1;
  for (UINT i = 0; i < psa->cDims; ++i) n *= Bounds(psa)[i].cElements;
  return n;
}

// Zeroed storage of at least one byte: calloc may return null for a size of 0, and SafeArrayCreate
// would take that for a failed allocation.
void* AllocData(uint64_t bytes) { return std::calloc(bytes ? bytes : 1, 1); }

// Frees the owned contents of elements [first, last); with `zero` the
// elements are zeroed afterwards. Elements that own nothing (numbers, dates,
// booleans, errors, records of plain data) are not visited one by one.
void ReleaseElements(SAFEARRAY* psa, uint64_t first, uint64_t last, bool zero = true) {
  auto* base = static_cast<unsigned char*>(psa->pvData);
  const size_t size = psa->cbElements;
  auto each = [&](auto release) {
    for (uint64_t i = first; i < last; ++i) release(base + i * size);
  };
  switch (VtOf(psa)) {
    case VT_BSTR: each([](void* e) { SysFreeString(*static_cast<BSTR*>(e)); }); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      each([](void* e) {
        if (auto* u = *static_cast<IUnknown**>(e)) u->Release();
      });
      break;
    case VT_VARIANT: each([](void* e) { VariantClear(static_cast<VARIANT*>(e)); }); break;
    default: break;
  }
  if (zero && last > first) std::memset(base + first * size, 0, (last - first) * size);
}

// One calloc holds the header, the fixed part and cDims bounds. The zero fill leaves the lock
// count at 0 and pvData null until SafeArrayCreate attaches the data.
SAFEARRAY* AllocDescriptor(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) {
  const size_t size = kHeader + offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
  auto* block = static_cast<unsigned char*>(std::calloc(1, size));
  if (!block) return nullptr;
  reinterpret_cast<Header*>(block)->vt = vt;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeader);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = VarTypeSize(vt);
  std::memcpy(Bounds(psa), bounds, sizeof(SAFEARRAYBOUND) * cDims);
  return psa;
}

void FreeDescriptor(SAFEARRAY* psa) { std::free(HeaderOf(psa)); }

// Offset (in elements) of an index vector; DISP_E_BADINDEX when outside.
HRESULT OffsetOf(SAFEARRAY* psa, const LONG* idx, uint64_t& offset) {
  offset = 0;
  // The first index moves fastest. With bounds of 2 and 3 elements and lower bounds of 0, the
  // indices (1, 2) give 1*1 + 2*2 = 5, the last of 6 slots. The subtraction is done in 64 bits
  // because an index minus a negative lower bound may not fit a LONG.
  uint64_t stride = 1;
  for (UINT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = Bounds(psa)[d];
    const int64_t rel = int64_t{idx[d]} - b.lLbound;
    if (rel < 0 || rel >= int64_t{b.cElements}) return DISP_E_BADINDEX;
    offset += static_cast<uint64_t>(rel) * stride;
    stride *= b.cElements;
  }
  return S_OK;
}

// Copies one element value (owned kinds deep) from `from` into the zeroed slot `to`.
HRESULT CopyElement(VARTYPE vt, ULONG size, const void* from, void* to) {
  // The old content of the slot is not released, hence the zeroed target. A failed string copy
  // leaves the slot untouched and a failed variant copy leaves it VT_EMPTY, so a half-filled array
  // can still be destroyed.
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(from);
      BSTR c = nullptr;
      if (s) {
        c = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
        if (!c) return E_OUTOFMEMORY;
      }
      *static_cast<BSTR*>(to) = c;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u = *static_cast<IUnknown* const*>(from);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(to) = u;
      return S_OK;
    }
    case VT_VARIANT:
      VariantInit(static_cast<VARIANT*>(to));
      return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    default:
      std::memcpy(to, from, size);
      return S_OK;
  }
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  if (!IsElementType(vt) || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
  uint64_t count = 0;
  if (!CountElements(cDims, rgsabound, VarTypeSize(vt), count)) return nullptr;
  SAFEARRAY* psa = AllocDescriptor(vt, cDims, rgsabound);
  if (!psa) return nullptr;
  psa->pvData = AllocData(count * psa->cbElements);
  if (!psa->pvData) {
    FreeDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  const SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

// Empties the elements but keeps the memory, the bounds and the descriptor, so the array stays
// usable with null, zero or VT_EMPTY elements.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (Locks(psa).load() != 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(psa, 0, ElementCount(psa));
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (Locks(psa).load() != 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(psa, 0, ElementCount(psa), /*zero=*/false);  // the memory goes
  std::free(psa->pvData);
  FreeDescriptor(psa);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

ULONG SafeArrayElementCount(SAFEARRAY* psa) noexcept { return psa ? static_cast<ULONG>(ElementCount(psa)) : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bounds(psa)[nDim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bounds(psa)[nDim - 1];
  // An empty dimension has its upper bound one below the lower: lower bound 0 with 0 elements
  // gives -1. The sum needs 64 bits, as a lower bound plus a count near 2^32 does not fit a LONG.
  const int64_t ub = int64_t{b.lLbound} + b.cElements - 1;
  if (ub > INT32_MAX) return DISP_E_OVERFLOW;
  *plUbound = static_cast<LONG>(ub);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = VtOf(psa);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  auto locks = Locks(psa);
  ULONG cur = locks.load();
  // A failed exchange reloads cur, so the limit is tested again on each try and the count cannot
  // pass kMaxLocks.
  do {
    if (cur >= kMaxLocks) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(cur, cur + 1));
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  auto locks = Locks(psa);
  ULONG cur = locks.load();
  // Testing for 0 inside the loop keeps an unmatched unlock from wrapping the count to its
  // maximum, which would block resizing and destroying.
  do {
    if (cur == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(cur, cur - 1));
  return S_OK;
}

// Success holds a lock until SafeArrayUnaccessData; on failure no lock is held and *ppvData is not
// written.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Changes only the last dimension. It is the slowest moving one, so existing elements keep their
// offsets and storage grows or shrinks at the end. With bounds of 2 and 3, a new last count of 5
// gives others = 2, and 6 elements become 10, the 4 new ones zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (Locks(psa).load() != 0 || (psa->fFeatures & FADF_FIXEDSIZE)) return DISP_E_ARRAYISLOCKED;
  SAFEARRAYBOUND& last = Bounds(psa)[psa->cDims - 1];
  const uint64_t oldCount = ElementCount(psa);
  uint64_t others = 1;  // elements per step of the last dimension
  for (UINT i = 0; i + 1 < psa->cDims; ++i) others *= Bounds(psa)[i].cElements;
  const uint64_t newCount = others * psaboundNew->cElements;
  if (newCount * psa->cbElements > kSafeArrayMaxBytes) return E_OUTOFMEMORY;
  if (newCount > oldCount) {
    void* grown = std::realloc(psa->pvData, newCount * psa->cbElements);
    // On failure realloc keeps the old block, and the bounds are not changed yet, so the array is
    // still intact.
    if (!grown) return E_OUTOFMEMORY;
    psa->pvData = grown;
    std::memset(static_cast<unsigned char*>(grown) + oldCount * psa->cbElements, 0,
                (newCount - oldCount) * psa->cbElements);
  } else if (newCount < oldCount) {
    ReleaseElements(psa, newCount, oldCount);
    // Shrinking the block is only a saving; when it fails the larger block stays.
    if (void* shrunk = std::realloc(psa->pvData, newCount ? newCount * psa->cbElements : 1)) psa->pvData = shrunk;
  }
  // Written last, because the counts above are worked out from the old bounds. The new lower bound
  // takes effect even when the element count stays the same.
  last = *psaboundNew;
  return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
  if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
  uint64_t off = 0;
  const HRESULT hr = OffsetOf(psa, rgIndices, off);
  if (FAILED(hr)) return hr;
  *ppvData = static_cast<unsigned char*>(psa->pvData) + off * psa->cbElements;
  return S_OK;
}

// pv receives a copy that the caller owns. Whatever pv held before is overwritten, not released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  void* e = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &e);
  if (FAILED(hr)) return hr;
  SafeArrayLock(psa);
  hr = CopyElement(VtOf(psa), psa->cbElements, e, pv);
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  const VARTYPE vt = VtOf(psa);
  // For these types pv is the BSTR or interface pointer itself, not its address, and null stores a
  // null element. The other types pass a pointer to the value.
  const bool byValue = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
  if (!pv && !byValue) return E_INVALIDARG;
  void* e = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &e);
  if (FAILED(hr)) return hr;
  SafeArrayLock(psa);
  switch (vt) {
    case VT_BSTR: {
      BSTR src = static_cast<BSTR>(pv);
      BSTR copy = nullptr;
      if (src) copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src), SysStringByteLen(src));
      if (src && !copy) {
        hr = E_OUTOFMEMORY;
        break;
      }
      // Freed only once the copy exists, so a failed allocation keeps the old string, and src may
      // be the very string stored here.
      SysFreeString(*static_cast<BSTR*>(e));
      *static_cast<BSTR*>(e) = copy;
      break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* src = static_cast<IUnknown*>(pv);
      // AddRef comes before the Release of the old pointer: storing the pointer that is already in
      // the slot could otherwise drop its last reference.
      if (src) src->AddRef();
      IUnknown* old = *static_cast<IUnknown**>(e);
      *static_cast<IUnknown**>(e) = src;
      if (old) old->Release();
      break;
    }
    case VT_VARIANT:
      hr = VariantCopy(static_cast<VARIANT*>(e), static_cast<const VARIANT*>(pv));
      break;
    default:
      std::memcpy(e, pv, psa->cbElements);
      break;
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  const VARTYPE vt = VtOf(psa);
  SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, Bounds(psa));
  if (!copy) return E_OUTOFMEMORY;
  const uint64_t n = ElementCount(psa);
  const auto* from = static_cast<const unsigned char*>(psa->pvData);
  auto* to = static_cast<unsigned char*>(copy->pvData);
  for (uint64_t i = 0; i < n; ++i) {
    const HRESULT hr = CopyElement(vt, psa->cbElements, from + i * psa->cbElements, to + i * psa->cbElements);
    if (FAILED(hr)) {
      // Slots not reached yet are still zero, so destroying the partial copy frees just what was
      // copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}
