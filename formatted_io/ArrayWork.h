// Helpers shared by the array, block, raw-binary, string-array and enum-array
// workers: element types, SAFEARRAY sources and targets, the element count of
// a directive and bounded binary reads.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formatted_io/ArgCursor.h"
#include "formatted_io/DirectiveText.h"
#include "formatted_io/IIoBuffer.h"
#include "platform/com/Com.h"

namespace fio_array {

// --- element types ---------------------------------------------------------------

// The SAFEARRAY element type of an element type.
template <class T>
constexpr VARTYPE ElementVarTypeOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return VT_UI1;
  else if constexpr (std::is_same_v<T, int16_t>) return VT_I2;
  else if constexpr (std::is_same_v<T, int32_t>) return VT_I4;
  else if constexpr (std::is_same_v<T, int64_t>) return VT_I8;
  else if constexpr (std::is_same_v<T, float>) return VT_R4;
  else if constexpr (std::is_same_v<T, double>) return VT_R8;
  else if constexpr (std::is_same_v<T, BSTR>) return VT_BSTR;
  else static_assert(sizeof(T) == 0, "no SAFEARRAY element type");
}
template <class T>
inline constexpr VARTYPE kElementVarType = ElementVarTypeOf<T>();

// The most bytes one element read or write may cover (an IIoBuffer count).
inline constexpr int64_t kMaxBytes = INT_MAX;

// Reverses the bytes of each of `count` elements of `size` bytes in place.
void SwapElements(void* data, size_t size, size_t count) noexcept;

// --- directive helpers -------------------------------------------------------------

// The decimal number of the first run of digits in the text, -1 without one;
// a run beyond INT_MAX gives INT_MAX (the byte-size checks refuse it).
int FirstDigitRun(std::string_view text) noexcept;

// --- SAFEARRAY sources and targets ----------------------------------------------

// A SAFEARRAY argument must be one-dimensional with lower bound 0 and of the
// element type `vt`: E_INVALIDARG otherwise (or for null). *elements receives
// the element count.
HRESULT CheckVector(SAFEARRAY* psa, VARTYPE vt, int* elements);

// The elements a writer takes: a caller's C array (the count is required) or
// a SAFEARRAY ("$S"). `Elem` is what one element is read as (for example
// `const char*` for char* string arrays).
template <class Elem>
class CWriteSource {
 public:
  CWriteSource() = default;
  CWriteSource(const CWriteSource&) = delete;
  CWriteSource& operator=(const CWriteSource&) = delete;
  ~CWriteSource() { Close(); }

  // With "$S" in the directive (it is removed): the next argument is the
  // SAFEARRAY* of type vt; the count becomes the whole array when it is -1
  // (or below 1 when allBelowOne), else at most the array's size. Without:
  // a count below 0 is E_UNEXPECTED (no argument taken), then the next
  // argument is the array (null: E_INVALIDARG).
  HRESULT Open(CDirective& directive, CArgCursor& args, int count, bool allBelowOne, VARTYPE vt) {
    if (directive.Has("$S")) {
      directive.RemoveAll("$S");
      SAFEARRAY* psa = nullptr;
      HRESULT hr = args.Take(psa);
      if (FAILED(hr)) return hr;
      int elements = 0;
      hr = CheckVector(psa, vt, &elements);
      if (FAILED(hr)) return hr;
      void* data = nullptr;
      hr = SafeArrayAccessData(psa, &data);
      if (FAILED(hr)) return hr;
      m_psa = psa;
      m_data = static_cast<const Elem*>(data);
      m_count = (count < 0 || (allBelowOne && count < 1) || count > elements) ? elements : count;
      return S_OK;
    }
    if (count < 0) return E_UNEXPECTED;
    const Elem* data = nullptr;
    HRESULT hr = args.Take(data);
    if (FAILED(hr)) return hr;
    if (!data) return E_INVALIDARG;
    m_data = data;
    m_count = count;
    return S_OK;
  }
  // Gives up the SAFEARRAY access; its failure is the result.
  HRESULT Close() {
    if (!m_psa) return S_OK;
    SAFEARRAY* psa = m_psa;
    m_psa = nullptr;
    return SafeArrayUnaccessData(psa);
  }
  // The writer's result: the first failure, else the access release's.
  HRESULT Finish(HRESULT hr) {
    HRESULT closed = Close();
    return FAILED(hr) ? hr : (FAILED(closed) ? closed : hr);
  }

  const Elem* data() const { return m_data; }
  int count() const { return m_count; }

 private:
  SAFEARRAY* m_psa = nullptr;
  const Elem* m_data = nullptr;
  int m_count = 0;
};

// Stores `fresh` in *target after destroying what the target held. When the
// old array cannot be destroyed, `fresh` is destroyed, the target keeps its
// array and that failure is returned.
HRESULT ReplaceTarget(SAFEARRAY** target, SAFEARRAY* fresh);

// Collects the elements of a list whose length is not known in advance, in
// fixed chunks (no element is ever moved while the list grows), for one copy
// into the array that is made at the end.
template <class T>
class CCollector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void push_back(T value) {
    if (m_size == m_chunks.size() * kChunk) m_chunks.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
    m_chunks[m_size / kChunk][m_size % kChunk] = value;
    ++m_size;
  }
  size_t size() const { return m_size; }
  void CopyTo(T* out) const {
    for (size_t done = 0, i = 0; done < m_size; ++i) {
      const size_t n = std::min(kChunk, m_size - done);
      std::memcpy(out + done, m_chunks[i].get(), n * sizeof(T));
      done += n;
    }
  }
  // A new vector SAFEARRAY of type vt with the elements, handed over by ReplaceTarget.
  HRESULT HandOver(SAFEARRAY** target, VARTYPE vt) const {
    if (m_size > ULONG_MAX || m_size * sizeof(T) > kSafeArrayMaxBytes) return E_OUTOFMEMORY;
    SAFEARRAY* psa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(m_size));
    if (!psa) return E_OUTOFMEMORY;
    CopyTo(static_cast<T*>(psa->pvData));
    return ReplaceTarget(target, psa);
  }

 private:
  static constexpr size_t kChunk = sizeof(T) >= 65536 ? 1 : 65536 / sizeof(T);
  std::vector<std::unique_ptr<T[]>> m_chunks;
  size_t m_size = 0;
};

// The separator characters of a list as a look-up table.
class CSeparatorSet {
 public:
  explicit CSeparatorSet(std::string_view separators) {
    for (char c : separators) m_is[static_cast<unsigned char>(c)] = c != '\0';
  }
  bool operator()(char c) const { return m_is[static_cast<unsigned char>(c)]; }

 private:
  bool m_is[256] = {};
};

// --- bounded binary reads ----------------------------------------------------------

// Reads up to `bytes` bytes with IIoBuffer::ReadBinary into `buffer` (in as
// many calls as the buffer needs while the response goes on). *got receives
// the bytes read; the result is the last read status or its failure. With
// `bytes` 0 nothing is read and S_IO_MORE_DATA is returned.
HRESULT ReadBinaryFully(IIoBuffer* source, void* buffer, int64_t bytes, int64_t* got);

// Reads and drops up to `bytes` bytes (all of the response when bytes < 0)
// through a small buffer. *got (when given) receives the bytes dropped.
HRESULT DiscardBinary(IIoBuffer* source, int64_t bytes, int64_t* got = nullptr);

// Reads binary data into a new vector SAFEARRAY of type vt with `size`-byte
// elements: `wanted` bytes, or everything the response still holds when
// wanted < 0. Room grows with what arrives, so a length the instrument
// announced is never allocated before its bytes are there. Whole elements
// are kept (a trailing part of an element is dropped) and byte-swapped when
// asked. Returns the last read status (S_IO_MORE_DATA, S_OK) with the array
// (unlocked) in *out, its element count in *elements and the bytes read in
// *bytes, or a failure with nothing left behind.
HRESULT ReadBinaryToNewArray(IIoBuffer* source, VARTYPE vt, size_t size, int64_t wanted, bool swap, SAFEARRAY** out,
                             int64_t* elements, int64_t* bytes);

// Writes `count` elements of `size` bytes from `data` with IIoBuffer::Write
// (flush false), each byte-reversed when `swap`; reversal happens in a local
// buffer, a chunk at a time, never in the caller's data. A short write is
// E_UNEXPECTED.
HRESULT WriteElements(IIoBuffer* sink, const void* data, size_t size, int64_t count, bool swap);

}  // namespace fio_array
