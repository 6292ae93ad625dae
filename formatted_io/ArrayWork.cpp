/*
 * Moves blocks of array elements between an IIoBuffer and memory or SAFEARRAYs, and holds the
 * small checks that go with that. Reads are built on ReadBinaryFully, which gathers partial
 * deliveries; DiscardBinary and ReadBinaryToNewArray both call it and take a short count as the
 * end of the data. Byte order is changed by SwapElements, on a private copy when writing and in
 * the finished array when reading. The stream status of the last transfer is handed back, so
 * callers can still tell whether more data follows.
 */
#include "formatted_io/ArrayWork.h"

#include <algorithm>

#include "formatted_io/FormattedIo.h"

namespace fio_array {

void SwapElements(void* data, size_t size, size_t count) noexcept {
  // Callers keep counts within the IIoBuffer limits (INT_MAX bytes).
  const int n = static_cast<int>(count);
  switch (size) {
    case 2:
      CFormattedIo::SwapBytes(static_cast<int16_t*>(data), n);
      break;
    case 4:
      CFormattedIo::SwapBytes(static_cast<int32_t*>(data), n);
      break;
    case 8:
      CFormattedIo::SwapBytes(static_cast<int64_t*>(data), n);
      break;
    default:
      break;  // single bytes have no order
  }
}

// Skips to the first digit and reads that run alone: "$12,3" gives 12, "-5" gives 5, and text
// without digits gives -1. The limit is tested after each digit, so the 64-bit value cannot
// overflow however long the run is; larger numbers come back as INT_MAX.
int FirstDigitRun(std::string_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && !CrtIsDigit(text[i])) ++i;
  if (i == text.size()) return -1;
  int64_t value = 0;
  for (; i < text.size() && CrtIsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// Accepts only a one-dimensional array with lower bound 0 and exactly the type vt. An empty vector
// has upper bound -1 and yields 0 elements. *elements is written only on success.
HRESULT CheckVector(SAFEARRAY* psa, VARTYPE vt, int* elements) {
  if (!psa || SafeArrayGetDim(psa) != 1) return E_INVALIDARG;
  LONG lower = 0, upper = 0;
  VARTYPE actual = VT_EMPTY;
  if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) return E_INVALIDARG;
  if (FAILED(SafeArrayGetVartype(psa, &actual)) || actual != vt) return E_INVALIDARG;
  HRESULT hr = SafeArrayGetUBound(psa, 1, &upper);
  if (FAILED(hr)) return hr;
  *elements = upper < 0 ? 0 : upper + 1;
  return S_OK;
}

// Takes ownership of fresh in either outcome. If the old array cannot be destroyed, for instance
// because it is locked, fresh is destroyed instead and *target keeps the old one.
HRESULT ReplaceTarget(SAFEARRAY** target, SAFEARRAY* fresh) {
  if (*target) {
    HRESULT hr = SafeArrayDestroy(*target);
    if (FAILED(hr)) {
      SafeArrayDestroy(fresh);
      return hr;
    }
  }
  *target = fresh;
  return S_OK;
}

// Repeats reads until the bytes are there, the status stops reporting more data, or nothing
// arrives. On failure *got still counts what came before. A request for 0 bytes reads nothing and
// returns S_IO_MORE_DATA.
HRESULT ReadBinaryFully(IIoBuffer* source, void* buffer, int64_t bytes, int64_t* got) {
  *got = 0;
  HRESULT status = S_IO_MORE_DATA;
  auto* p = static_cast<BYTE*>(buffer);
  while (*got < bytes && MoreData(status)) {
    const int ask = static_cast<int>(std::min<int64_t>(bytes - *got, kMaxBytes));
    int actual = 0;
    status = source->ReadBinary(p + *got, ask, &actual, false);
    if (FAILED(status)) return status;
    if (actual <= 0) break;  // a source that delivers nothing more ends the read
    *got += std::min(actual, ask);
  }
  return status;
}

// A negative count discards until the source ends. For 10000 bytes the requests are 4096, 4096 and
// 1808.
HRESULT DiscardBinary(IIoBuffer* source, int64_t bytes, int64_t* got) {
  BYTE scratch[4096];
  int64_t total = 0;
  HRESULT status = S_IO_MORE_DATA;
  while ((bytes < 0 || total < bytes) && MoreData(status)) {
    const int64_t ask = bytes < 0 ? int64_t(sizeof scratch) : std::min<int64_t>(bytes - total, sizeof scratch);
    int64_t read = 0;
    status = ReadBinaryFully(source, scratch, ask, &read);
    if (FAILED(status)) return status;
    total += read;
    if (read < ask) break;
  }
  if (got) *got = total;
  return status;
}

HRESULT WriteElements(IIoBuffer* sink, const void* data, size_t size, int64_t count, bool swap) {
  const auto* p = static_cast<const BYTE*>(data);
  int64_t left = count * int64_t(size);
  // Swapping happens here so the caller's data stays unchanged. The alignment suits 8-byte
  // elements, and 16384 is a multiple of 2, 4 and 8, so no element is split between chunks.
  alignas(8) BYTE chunk[16384];
  HRESULT last = S_OK;
  while (left > 0) {
    const int n = static_cast<int>(swap ? std::min<int64_t>(left, sizeof chunk) : std::min(left, kMaxBytes));
    const BYTE* from = p;
    if (swap) {
      std::memcpy(chunk, p, static_cast<size_t>(n));
      SwapElements(chunk, size, static_cast<size_t>(n) / size);
      from = chunk;
    }
    int written = 0;
    HRESULT hr = sink->Write(from, n, &written, false);
    if (FAILED(hr)) return hr;
    if (written != n) return E_UNEXPECTED;
    last = hr;
    p += n;
    left -= n;
  }
  return last;
}

namespace {

// Room first given to an array whose bytes have not arrived yet: a known
// size gets up to 4 MiB at once, an open one ("%y" without a count) starts
// small. Either grows by doubling while data keeps coming.
constexpr int64_t kFirstRoomKnown = int64_t(4) << 20;
constexpr int64_t kFirstRoomOpen = int64_t(16) << 10;

HRESULT Resize(SAFEARRAY* psa, int64_t elements) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(elements), 0};
  return SafeArrayRedim(psa, &bound);
}

}  // namespace

// wanted is in bytes, negative for an open size. *bytes counts everything consumed, *elements only
// whole elements: 10 bytes of 4-byte elements give 2 elements and 10 bytes. The outputs are set
// only on success.
HRESULT ReadBinaryToNewArray(IIoBuffer* source, VARTYPE vt, size_t size, int64_t wanted, bool swap, SAFEARRAY** out,
                             int64_t* elements, int64_t* bytes) {
  const int64_t limit = wanted < 0 ? int64_t(kSafeArrayMaxBytes) : std::min<int64_t>(wanted, kSafeArrayMaxBytes);
  int64_t roomBytes = std::min(limit, wanted < 0 ? kFirstRoomOpen : kFirstRoomKnown);
  int64_t roomElements = (roomBytes + int64_t(size) - 1) / int64_t(size);
  CComSafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(roomElements)));
  if (!array.get()) return E_OUTOFMEMORY;

  int64_t got = 0;
  HRESULT status = S_IO_MORE_DATA;
  for (;;) {
    // Room is rounded up to whole elements, so the limit is applied again: 10 wanted bytes make
    // room for 12, but only 10 are requested.
    const int64_t ask = std::min(roomElements * int64_t(size), limit) - got;
    if (ask > 0) {
      // The access ends with this block, before Resize, because SafeArrayRedim refuses a locked
      // array.
      CSafeArrayAccess<BYTE> access(array.get());
      if (FAILED(access.hr())) return access.hr();
      int64_t read = 0;
      status = ReadBinaryFully(source, access.data() + got, ask, &read);
      if (FAILED(status)) return status;
      got += read;
      if (read < ask) break;
    }
    if (!MoreData(status) || got >= limit) break;
    // Full and more is coming: grow with what has arrived.
    roomBytes = std::min(limit, std::max(roomBytes * 2, int64_t(size)));
    roomElements = (roomBytes + int64_t(size) - 1) / int64_t(size);
    HRESULT hr = Resize(array.get(), roomElements);
    if (FAILED(hr)) return hr;
  }

  const int64_t kept = got / int64_t(size);
  // Cuts off unused room and a trailing partial element.
  if (kept != roomElements) {
    HRESULT hr = Resize(array.get(), kept);
    if (FAILED(hr)) return hr;
  }
  if (swap && kept) SwapElements(array.get()->pvData, size, static_cast<size_t>(kept));
  *elements = kept;
  *bytes = got;
  *out = array.Detach();
  return status;
}

}  // namespace fio_array
