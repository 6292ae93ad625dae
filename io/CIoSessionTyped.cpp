// CIoSession: typed numbers, lists, strings, raw bytes and binary blocks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "errors/IErrorReporter.h"
#include "formatted_io/FormattedIo.h"
#include "io/CIoSession.h"
#include "io/CTimeoutOverride.h"
#include "platform/visa/VisaStatus.h"
#include "platform/win/Text.h"

namespace {

constexpr std::string_view kHeaderNotFound = "Binary block header not found.";
constexpr int64_t kMaxBlockHeaderBytes = 999999999;  // nine digits after "#9"
// A read that the call's time ran out on.
constexpr HRESULT kReadTimedOut = ortolm::visa::HResultFromViStatus(ortolm::visa::VI_ERROR_TMO);

// A fixed set, so the result does not depend on the locale. It also takes negative char values,
// which std::isspace does not allow.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
// An empty set matches no character, so a list read with empty separators is one single item.
bool IsOneOf(char c, const std::string& set) { return set.find(c) != std::string::npos; }

// Puts a and b in place of the first two "%d" marks, in that order. A text with one mark uses a
// and ignores b, which is how the header-length message passes 0.
std::string Fill2(std::string_view format, int64_t a, int64_t b) {
  std::string text(format);
  for (int64_t v : {a, b}) {
    // Searching from the start each time is enough: the digits just inserted cannot contain
    // another "%d".
    const auto at = text.find("%d");
    if (at == std::string::npos) break;
    text.replace(at, 2, FormatDecimal(v));
  }
  return text;
}

// Callers check IoElement<T>::InRange first, because an integer cast of a value that does not fit
// is undefined. Fractions are dropped and not rounded: 3.9 becomes 3 and -3.9 becomes -3.
template <class T>
T ConvertRead(double d) {
  if constexpr (std::is_same_v<T, double>) return d;
  else if constexpr (std::is_same_v<T, float>) return static_cast<float>(d);
  else return static_cast<T>(d);  // truncated toward zero; the range was checked
}

// The message shows the number as it was received, before any conversion to T.
template <class T>
std::string OverflowText(double d) {
  return "Overflow or underflow reading value of '" + FormatExponent6(d) + "' into " + IoElement<T>::name + ".";
}

// Reverses the bytes inside each element and leaves the order of the elements alone: two int16_t
// values stored as 01 02 03 04 become 02 01 04 03. One-byte elements need no work. Swapping twice
// restores the data, so reading and writing share this function.
template <class T>
void SwapElements(BYTE* data, std::size_t count) {
  if constexpr (sizeof(T) > 1) {
    for (std::size_t i = 0; i < count; ++i) std::reverse(data + i * sizeof(T), data + (i + 1) * sizeof(T));
  }
}

// Calls f(static_cast<T*>(nullptr)) with the element type of an IoElementType.
template <class F>
HRESULT ForElementType(int type, F&& f, bool allowText) {
  // The null pointer carries nothing but its type. The callback takes it as auto* and strips the
  // pointer to get T; it must not dereference it.
  switch (type) {
    case IoElementByte: return f(static_cast<BYTE*>(nullptr));
    case IoElementShort: return f(static_cast<int16_t*>(nullptr));
    case IoElementLong: return f(static_cast<int32_t*>(nullptr));
    case IoElementFloat: return f(static_cast<float*>(nullptr));
    case IoElementDouble: return f(static_cast<double*>(nullptr));
    case IoElementText:
      // Without allowText the text type falls through to E_INVALIDARG like an unknown one.
      if (allowText) return f(static_cast<BSTR*>(nullptr));
      break;
    default: break;
  }
  return E_INVALIDARG;
}

// A one-dimensional SAFEARRAY that grows geometrically as elements arrive
// and is handed over whole: no second array, no copy at the end.
template <class T>
class CGrowingArray {
 public:
  // Room for `count` elements past those in use; the first of them (nullptr
  // when out of memory). The storage may move; new room is zeroed.
  T* Reserve(std::size_t count) {
    // Counts from the elements committed, not from earlier reservations: two Reserve calls without
    // a Commit between them return the same place.
    const std::size_t needed = m_count + count;
    if (needed > m_capacity) {
      // Doubling keeps the number of reallocations small. Single pushes get room for 64 at first,
      // and the 65th asks for max(65, 128, 64) = 128.
      const std::size_t capacity = std::max<std::size_t>({needed, m_capacity * 2, 64});
      // SAFEARRAY bounds are ULONG, so a larger capacity would be cut off by the casts below.
      if (capacity > ULONG_MAX) return nullptr;
      // The first reservation creates the array and later ones resize it, which keeps the elements
      // already stored. A pointer from an earlier Reserve or Data call is void after either step.
      if (!m_array.get()) {
        m_array.Attach(SafeArrayCreateVector(IoElement<T>::vt, 0, static_cast<ULONG>(capacity)));
        if (!m_array.get()) return nullptr;
      } else if (const SAFEARRAYBOUND bound{static_cast<ULONG>(capacity), 0};
                 FAILED(SafeArrayRedim(m_array.get(), &bound))) {
        return nullptr;
      }
      m_capacity = capacity;
    }
    return Data() + m_count;
  }
  // Takes `count` elements of the room reserved into use.
  void Commit(std::size_t count) { m_count += count; }
  // For BSTR elements the array takes over the string, but only on success; after a failure the
  // caller still has to free it.
  HRESULT Push(T value) {
    T* slot = Reserve(1);
    if (!slot) return E_OUTOFMEMORY;
    *slot = value;
    Commit(1);
    return S_OK;
  }
  // Reads pvData without SafeArrayAccessData. A locked array could not be resized, and this one
  // has to stay resizable until Detach.
  T* Data() const { return m_array.get() ? static_cast<T*>(m_array.get()->pvData) : nullptr; }
  // The array cut to the elements in use; nullptr when out of memory.
  SAFEARRAY* Detach() {
    // Nothing was ever reserved: the result is an empty array, so that nullptr can keep its
    // meaning of no memory.
    if (!m_array.get()) return SafeArrayCreateVector(IoElement<T>::vt, 0, 0);
    // Drops the spare room: 65 elements in a capacity of 128 leave as an array of exactly 65.
    const SAFEARRAYBOUND bound{static_cast<ULONG>(m_count), 0};
    if (FAILED(SafeArrayRedim(m_array.get(), &bound))) return nullptr;
    return m_array.Detach();
  }

 private:
  CComSafeArrayPtr m_array;
  // At most m_capacity, provided each Commit stays within the room the Reserve before it returned.
  std::size_t m_count = 0;
  std::size_t m_capacity = 0;
};

// Must accept the same types as ForElementType. Testing here first lets callers report the type in
// an error message, where ForElementType returns only E_INVALIDARG.
bool IsValidElementType(int type, bool allowText) {
  return type == IoElementByte || type == IoElementShort || type == IoElementLong || type == IoElementFloat ||
         type == IoElementDouble || (allowText && type == IoElementText);
}

}  // namespace

// ---- numbers ---------------------------------------------------------------------------

HRESULT CIoSession::ReadNumberText(double* value) {
  // Every typed number is read as a double first, which holds each int32_t exactly; the narrowing
  // to T comes later, in the callers.
  const CDirective directive("%e");
  return CFormattedIo::ReadNumber<double>(m_buffer.get(), directive, 100, value);
}

template <class T>
HRESULT CIoSession::ReadNumberT(T* value, bool flush, int timeout) {
  if (!IsOpen()) return NotConnected();
  if (!value) return CurrentNullPointer("pValue");
  CTimeoutOverride scope(*this, timeout);
  double d = 0;
  HRESULT hr = ReadNumberText(&d);
  // After a failed read the flush is left out and *value stays untouched.
  if (FAILED(hr)) return hr;
  // The flush comes before the range check on purpose of order: a number that does not fit still
  // has the rest of its reply discarded, so the next read starts with fresh data.
  if (flush) {
    hr = m_buffer->FlushRead();
    if (FAILED(hr)) return hr;
  }
  // A value such as 300 for a BYTE ends here as an I/O error, and the caller's variable keeps its
  // old content.
  if (!IoElement<T>::InRange(d)) return IoError(OverflowText<T>(d));
  *value = ConvertRead<T>(d);
  return S_OK;
}

template <class T>
HRESULT CIoSession::WriteNumberT(T value, bool sendEnd, int timeout) {
  std::string text;
  if constexpr (std::is_floating_point_v<T>) {
    // Infinity and NaN are refused before any text is built, so nothing of them reaches the
    // buffer.
    if (!std::isfinite(static_cast<double>(value))) {
      // A closed session is to be reported as such, ahead of the complaint about the value. On the
      // normal path WriteStringNoPoll makes this check.
      if (!IsOpen()) return NotConnected();
      return IoError("Cannot write a value that is not a finite number.");
    }
    text = FormatFixed6(static_cast<double>(value));
  } else {
    text = FormatDecimal(value);
  }
  return WriteStringNoPoll(text, sendEnd, timeout);
}

// ---- lists -----------------------------------------------------------------------------

template <class T, class Store>
HRESULT CIoSession::ReadNumberList(int maxCount, const std::string& separators, Store&& store, int* stored) {
  // The callback can hand back only an HRESULT, so the cause of a stop is kept in these locals and
  // turned into the right message after the read.
  double overflow = 0;
  bool tooLarge = false, storeFailed = false;
  auto take = [&](int i, double d) -> HRESULT {
    // The first number that does not fit stops the list. Values stored before it remain with the
    // caller.
    if (!IoElement<T>::InRange(d)) {
      tooLarge = true;
      overflow = d;
      return E_FAIL;
    }
    if (FAILED(store(i, ConvertRead<T>(d)))) {
      storeFailed = true;
      return E_FAIL;
    }
    return S_OK;
  };
  using Take = decltype(take);
  // The reader takes a plain function and a context pointer. The captureless lambda recovers take
  // from the context, which works because take lives on this stack frame for the whole call.
  const HRESULT hr = CFormattedIo::ReadNumberList(
      m_buffer.get(), separators, maxCount,
      [](void* context, int i, double d) { return (*static_cast<Take*>(context))(i, d); }, &take, stored);
  // The flags are looked at before hr, which in both cases would carry just the bare E_FAIL of the
  // callback.
  if (tooLarge) return IoError(OverflowText<T>(overflow));
  if (storeFailed) return OutOfMemory("Could not allocate SAFEARRAY memory for Read.");
  return hr;
}

template <class Store>
HRESULT CIoSession::ReadTextList(int maxCount, const std::string& separators, Store&& store, int* stored) {
  // hr doubles as the end marker: S_IO_MORE_DATA means that the response goes on, and another
  // success code that the character just read was its last. n counts stored items only.
  int n = 0;
  HRESULT hr = S_IO_MORE_DATA;
  while (n < maxCount && hr == S_IO_MORE_DATA) {
    std::string item;
    char separator = 0;
    bool atSeparator = false;
    for (;;) {
      char c = 0;
      hr = m_buffer->ReadChar(&c);
      if (FAILED(hr)) return hr;
      // The separator ends the item and is not part of it.
      if (IsOneOf(c, separators)) {
        atSeparator = true;
        separator = c;
        break;
      }
      // Bounds the memory one item can take when no separator ever arrives. The test precedes the
      // push, so an item of exactly kMaxTextToken characters is still accepted.
      if (item.size() >= IIoBuffer::kMaxTextToken) return m_buffer->RefuseOverlongToken("text", item);
      item.push_back(c);
      // The response ended on this character; the item is complete without a separator.
      if (hr != S_IO_MORE_DATA) break;
    }
    // Empty items are dropped and not counted: "A,,B" with the separator "," gives two items, A at
    // index 0 and B at index 1.
    if (!item.empty()) {
      // Only the item that closes the list can carry the read terminator. With "," and the
      // terminator "\n", a final item "CD\n" is stored as "CD", while a line feed inside an
      // earlier item is kept.
      const bool last = (n + 1 == maxCount) || hr != S_IO_MORE_DATA;
      if (last && !m_readTerminator.empty() && item.size() >= m_readTerminator.size() &&
          item.compare(item.size() - m_readTerminator.size(), m_readTerminator.size(), m_readTerminator) == 0)
        item.erase(item.size() - m_readTerminator.size());
      // On success hr keeps its old value, because the loop still needs to know whether the
      // response has ended.
      hr = SUCCEEDED(store(n, item)) ? hr : E_OUTOFMEMORY;
      if (FAILED(hr)) return hr;
      ++n;
    }
    if (atSeparator && IsBlank(separator) && hr == S_IO_MORE_DATA) {
      char c = 0;
      do {
        hr = m_buffer->ReadChar(&c);
        if (FAILED(hr)) return hr;
      } while (hr == S_IO_MORE_DATA && IsBlank(c));
      if (!IsOneOf(c, separators)) break;
    }
  }
  *stored = n;
  // The count is written only on this path; after an error it is left as the caller set it.
  return S_OK;
}

template <class T>
HRESULT CIoSession::ReadListT(T* values, int count, int* actual, const std::string& separators, int timeout) {
  if (!IsOpen()) return NotConnected();
  if (count < 0) return InvalidCount("ReadList", count);
  // A null array is fine with a count of zero, which asks only for the rest of the response to be
  // dropped.
  if (!values && count > 0) return CurrentNullPointer("pValues");
  CTimeoutOverride scope(*this, timeout);
  int stored = 0;
  HRESULT hr = S_OK;
  if (count == 0) {
    // Nothing is read: only what is left of the current response is discarded.
  } else if constexpr (std::is_same_v<T, BSTR>) {
    hr = ReadTextList(count, separators, [&](int i, const std::string& item) {
      BSTR b = NarrowToBstr(item);
      if (!b) return E_OUTOFMEMORY;
      // The slot's old string is freed, so on entry each slot must hold a valid BSTR or null, not
      // uninitialised memory. The new string is made first, so running out of memory leaves the
      // old one in place.
      SysFreeString(values[i]);
      values[i] = b;
      return S_OK;
    }, &stored);
  } else {
    hr = ReadNumberList<T>(count, separators, [&](int i, T v) {
      values[i] = v;
      return S_OK;
    }, &stored);
  }
  if (FAILED(hr)) return hr;
  // Set before the flush, so the number of stored values is known even if the flush fails.
  if (actual) *actual = stored;
  // Values beyond count are lost: a count of 2 on the reply "1,2,3" stores 1 and 2, reports 2 and
  // discards the rest.
  return FlushRead(kKeepTimeout);
}

template <class T>
HRESULT CIoSession::ReadListSafeArrayT(SAFEARRAY** out, const std::string& separators, int timeout) {
  // out is not checked here; the public operations do that, and also release the array it held.
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  CGrowingArray<T> items;
  int stored = 0;
  HRESULT hr;
  if constexpr (std::is_same_v<T, BSTR>) {
    // INT_MAX stands for no limit: the list ends with the response, and the array grows as needed.
    hr = ReadTextList(INT_MAX, separators, [&](int, const std::string& item) {
      BSTR b = NarrowToBstr(item);
      if (!b) return E_OUTOFMEMORY;
      const HRESULT pushed = items.Push(b);
      // A string that did not get into the array has no other owner. Once pushed it belongs to the
      // array.
      if (FAILED(pushed)) SysFreeString(b);
      return pushed;
    }, &stored);
  } else {
    hr = ReadNumberList<T>(INT_MAX, separators, [&](int, T v) { return items.Push(v); }, &stored);
  }
  if (FAILED(hr)) return hr;
  // The rest of the response is dropped before the array is handed over, so a failing flush leaves
  // *out as it was.
  hr = FlushRead(kKeepTimeout);
  if (FAILED(hr)) return hr;
  SAFEARRAY* array = items.Detach();
  if (!array) return OutOfMemory("Could not allocate SAFEARRAY memory for Read.");
  *out = array;
  return S_OK;
}

HRESULT CIoSession::ReadListSafeArrayBstr(SAFEARRAY** out, const std::string& separators, int timeout) {
  // A named entry to the text version of the template, which other sources cannot instantiate
  // themselves.
  return ReadListSafeArrayT<BSTR>(out, separators, timeout);
}

template <class T>
HRESULT CIoSession::WriteListT(const T* values, int count, const std::string& separator, bool flush, int timeout) {
  // The connection decides which error is reported: on a closed session a bad argument still gives
  // the not-connected result.
  if (count < 0) return IsOpen() ? InvalidCount("WriteList", count) : NotConnected();
  if (!values && count > 0) return IsOpen() ? CurrentNullPointer("pValues") : NotConnected();
  HRESULT hr = S_OK;
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    // Goes through the typed virtual operation, so an override of it shapes each element. END is
    // held back, as more text may follow. No scope spans the loop: each write receives the timeout
    // itself.
    hr = WriteNumberNoPollOf(values[i], false, timeout);
    // Separators go between elements and not behind the last one: 1, 2, 3 with "," is written as
    // 1,2,3.
    if (SUCCEEDED(hr) && i + 1 < count) hr = WriteStringNoPoll(separator, false, timeout);
  }
  // Without flush the message stays open and later writes can extend it.
  if (FAILED(hr) || !flush) return hr;
  // With a count of zero no write has tested the connection, and m_buffer is used below.
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return m_buffer->FlushWrite(true);
}

template <class F>
HRESULT CIoSession::WithSafeArrayElements(SAFEARRAY* values, F&& perType) {
  HRESULT hr = ValidateSafeArray(values, VT_NULL, m_reporter);
  if (FAILED(hr)) return hr;
  VARTYPE vt = VT_EMPTY;
  hr = SafeArrayGetVartype(values, &vt);
  if (FAILED(hr)) return hr;
  // Tested before the data is locked, so this return has no lock to release. The switch below
  // relies on it: its default case can only be VT_R8.
  if (vt != VT_UI1 && vt != VT_I2 && vt != VT_I4 && vt != VT_R4 && vt != VT_R8)
    return InvalidString("pszValues", "<Unknown Array Type>", "Unknown type of array passed to WriteList function.");
  void* data = nullptr;
  // Locks the array. Each path from here reaches SafeArrayUnaccessData, so perType has to report
  // errors by its result and not leave by an exception.
  hr = SafeArrayAccessData(values, &data);
  if (FAILED(hr)) return hr;
  // The element count is that of the first bound, which is the whole array when it has one
  // dimension.
  const int count = static_cast<int>(values->rgsabound[0].cElements);
  switch (vt) {
    case VT_UI1: hr = perType(static_cast<const BYTE*>(data), count); break;
    case VT_I2: hr = perType(static_cast<const int16_t*>(data), count); break;
    case VT_I4: hr = perType(static_cast<const int32_t*>(data), count); break;
    case VT_R4: hr = perType(static_cast<const float*>(data), count); break;
    default: hr = perType(static_cast<const double*>(data), count); break;
  }
  const HRESULT release = SafeArrayUnaccessData(values);
  // An error of the transfer counts for more than one of the unlock.
  return FAILED(hr) ? hr : release;
}

// ---- binary blocks ---------------------------------------------------------------------

HRESULT CIoSession::ReadBinaryBlockHeader(bool seekHeader, int64_t* byteCount) {
  // Parses the definite-length header: '#', one digit giving the number of length digits, then the
  // length. For "#3100" digits is 3, the text is "100", and the block has 100 bytes.
  BYTE c = 0;
  HRESULT hr;
  // Seeking skips whatever precedes the '#', such as an echoed command name; without it the very
  // next byte must be the '#'.
  if (seekHeader) {
    do {
      hr = ReadByteNoPoll(&c, kKeepTimeout);
      if (FAILED(hr)) return hr;
    } while (c != '#');
  } else {
    hr = ReadByteNoPoll(&c, kKeepTimeout);
    if (FAILED(hr)) return hr;
    if (c != '#') return UnexpectedResponse(kHeaderNotFound);
  }
  // The '#' was the last byte of the message, so no length can follow.
  if (hr != S_IO_MORE_DATA) return UnexpectedResponse(kHeaderNotFound);
  hr = ReadByteNoPoll(&c, kKeepTimeout);
  if (FAILED(hr)) return hr;
  // Zero is refused together with non-digits: "#0" announces a block of indefinite length, which
  // this parser does not read.
  if (c < '1' || c > '9' || hr != S_IO_MORE_DATA) return UnexpectedResponse(kHeaderNotFound);
  const int digits = c - '0';
  // Large enough for the greatest digit count the check above lets through.
  BYTE text[9];
  int got = 0;
  hr = ReadBytesNoPoll(text, digits, &got, false, kKeepTimeout);
  if (FAILED(hr)) return hr;
  // A message that ends inside the length is treated as having no header.
  if (got < digits) return UnexpectedResponse(kHeaderNotFound);
  int64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    // At most nine digits are summed, so value stays at or below 999999999 and cannot overflow.
    if (text[i] < '0' || text[i] > '9') return UnexpectedResponse(kHeaderNotFound);
    value = value * 10 + (text[i] - '0');
  }
  // Checked before the caller sees the length, so no data is read for a block that is too long.
  if (value > m_blockLimit) {
    return UnexpectedResponse(Fill2("Binary block length of %d bytes exceeds the limit of %d bytes.", value,
                                    m_blockLimit));
  }
  *byteCount = value;
  // Tells the caller whether anything follows the header: S_IO_MORE_DATA if so, another success
  // code if the message ended with the last digit.
  return hr;
}

HRESULT CIoSession::FinishBlock(int64_t remaining, bool endedEarly, bool discardRest, HRESULT status) {
  if (discardRest) {
    BYTE scratch[4096];
    HRESULT hr = S_IO_MORE_DATA;
    // The rest is read by count and not simply flushed, because block data may contain any byte
    // value. A remainder of 10000 bytes goes in steps of 4096, 4096 and 1808; an ended message
    // stops it early.
    while (remaining > 0 && !endedEarly && hr == S_IO_MORE_DATA) {
      int got = 0;
      hr = m_buffer->ReadBinary(scratch, static_cast<int>(std::min<int64_t>(remaining, sizeof scratch)), &got, false);
      if (FAILED(hr)) return hr;
      // A read that succeeds without delivering a byte would otherwise repeat forever.
      if (got <= 0) break;
      remaining -= got;
    }
  }
  // A binary read that took the byte which ended the last fill: the response's
  // own terminator is still to come.
  if (m_buffer->TerminatorTakenAsData()) m_buffer->ReopenMessage();
  // With discardRest set, what follows the block is dropped as well, and the flush decides the
  // result. Otherwise the unread data stays for the next read, and status tells how the last one
  // ended.
  return discardRest ? m_buffer->FlushRead() : status;
}

template <class T>
HRESULT CIoSession::ReadBlockData(T* values, int count, int64_t blockBytes, int* elementsRead, bool discardRest) {
  // The smaller of the room and the block: 10 doubles are 80 bytes, so of a 100-byte block 80 are
  // read and 20 are left for FinishBlock. A header length has at most nine digits, so the cast to
  // int below holds.
  const int64_t want = std::min<int64_t>(int64_t{count} * static_cast<int64_t>(sizeof(T)), blockBytes);
  int got = 0;
  // Stands in for the read's result when there is no room or no data: an untouched, non-empty
  // block still has data to come.
  HRESULT hr = blockBytes > 0 ? S_IO_MORE_DATA : S_OK;
  if (want > 0) {
    hr = m_buffer->ReadBinary(reinterpret_cast<BYTE*>(values), static_cast<int>(want), &got, false);
    if (FAILED(hr)) return hr;
  }
  // Whole elements only: 10 bytes received for an int32_t array count as 2 elements.
  const int elements = got / static_cast<int>(sizeof(T));
  HRESULT status = hr;
  // The data was received in the caller's array and is swapped there in place.
  if (m_buffer->GetSwapBytes() && sizeof(T) > 1) {
    SwapElements<T>(reinterpret_cast<BYTE*>(values), static_cast<std::size_t>(elements));
    status = S_OK;
  }
  if (elementsRead) *elementsRead = elements;
  // hr is S_OK when the message ended with this read; FinishBlock then must not wait for the
  // missing bytes.
  return FinishBlock(blockBytes - got, hr == S_OK, discardRest, status);
}

template <class T>
HRESULT CIoSession::ReadBinaryBlockT(T* values, int count, int* actual, bool seekHeader, bool discardRest,
                                     int timeout) {
  // The checks come before the header is read, so a refused call takes nothing from the reply.
  if (!IsOpen()) return NotConnected();
  if (count < 0) return InvalidCount("ReadBinaryBlock", count);
  if (!values && count > 0) return CurrentNullPointer("pValues");
  CTimeoutOverride scope(*this, timeout);
  int64_t bytes = 0;
  const HRESULT hr = ReadBinaryBlockHeader(seekHeader, &bytes);
  if (FAILED(hr)) return hr;
  // With a count of zero nothing is stored, and the block is either skipped or left in place, as
  // discardRest says.
  return ReadBlockData(values, count, bytes, actual, discardRest);
}

template <class T>
HRESULT CIoSession::ReadBinaryBlockSafeArrayT(SAFEARRAY** out, bool seekHeader, bool discardRest) {
  int64_t bytes = 0;
  HRESULT hr = ReadBinaryBlockHeader(seekHeader, &bytes);
  if (FAILED(hr)) return hr;
  // The storage grows with the data that arrives, never to a length a header
  // merely announces; the array read into is the one handed over.
  const int64_t wanted = bytes - bytes % static_cast<int64_t>(sizeof(T));
  // wanted is the block cut to whole elements: 10 bytes of int32_t give 8, and the other 2 are
  // left to FinishBlock.
  CGrowingArray<T> data;
  int64_t got = 0;
  // An empty block skips the loop and keeps the header's result.
  hr = wanted > 0 ? S_IO_MORE_DATA : hr;
  while (got < wanted && hr == S_IO_MORE_DATA) {
    // The first two chunks are 64 KiB each, and from then on a chunk equals what has arrived so
    // far, so the total runs 64, 128, 256, 512 KiB. Storage thus stays in proportion to real data.
    const int64_t chunk = std::min<int64_t>(wanted - got, std::max<int64_t>(64 * 1024, got));
    // Nothing is committed before the loop ends, so the reservation must cover the total from the
    // first element on, not just this chunk. It is rounded up because a read may stop in the
    // middle of an element.
    const auto covering = static_cast<std::size_t>((got + chunk + int64_t{sizeof(T)} - 1) / int64_t{sizeof(T)});
    if (!data.Reserve(covering)) return OutOfMemory("Could not allocate SAFEARRAY memory for Read.");
    int n = 0;
    // Data() is asked again each time round, since Reserve may have moved the storage.
    hr = m_buffer->ReadBinary(reinterpret_cast<BYTE*>(data.Data()) + got, static_cast<int>(chunk), &n, false);
    if (FAILED(hr)) return hr;
    got += n;
    if (n <= 0) break;
  }
  const std::size_t elements = static_cast<std::size_t>(got) / sizeof(T);
  // Only whole elements received come into use; Detach cuts off the rest. A message that ended
  // early therefore gives a shorter array and not an error.
  data.Commit(elements);
  if (m_buffer->GetSwapBytes() && elements) SwapElements<T>(reinterpret_cast<BYTE*>(data.Data()), elements);
  CComSafeArrayPtr array(data.Detach());
  if (!array.get()) return OutOfMemory("Could not allocate SAFEARRAY memory for Read.");
  // The array is held by its owner during this step and handed over only afterwards, so a failure
  // here does not give the caller a half-finished result.
  hr = FinishBlock(bytes - got, hr == S_OK && got < bytes, discardRest, S_OK);
  if (FAILED(hr)) return hr;
  *out = array.Detach();
  return S_OK;
}

template <class T>
HRESULT CIoSession::WriteBinaryBlockT(const T* values, int count, bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  if (count < 0) return InvalidCount("WriteBinaryBlock", count);
  const int64_t bytes = int64_t{count} * static_cast<int64_t>(sizeof(T));
  // The length has to fit nine digits. For double the greatest count is 124999999, which makes
  // 999999992 bytes; one more gives 1000000000 and is refused.
  if (bytes > kMaxBlockHeaderBytes) {
    return IoError(Fill2("Binary block of %d bytes does not fit a definite-length block header.", bytes, 0));
  }
  if (!values && count > 0) return CurrentNullPointer("pValues");
  CTimeoutOverride scope(*this, timeout);
  const std::string length = FormatDecimal(bytes);
  // 512 int16_t values make 1024 bytes: length is "1024", its size is 4, and the header reads
  // "#41024". An empty block gets "#10".
  const std::string header = "#" + FormatDecimal(length.size()) + length;
  // Sent without END, because header and data form one message.
  HRESULT hr = WriteBytesNoPoll(reinterpret_cast<const BYTE*>(header.data()), static_cast<int>(header.size()),
                                nullptr, false, kKeepTimeout);
  if (FAILED(hr)) return hr;
  const BYTE* raw = reinterpret_cast<const BYTE*>(values);
  // Swapping works on copies in chunk, so the caller's array is not altered. Without it the data
  // goes out straight from that array.
  const bool swap = sizeof(T) > 1 && m_buffer->GetSwapBytes();
  // A multiple of the element size, so that no element is split between two pieces and swapped in
  // halves.
  BYTE chunk[4096 - 4096 % sizeof(T)];
  int64_t sent = 0;
  // The body runs once even for zero bytes; otherwise an empty block would send no END.
  do {
    // Unswapped data goes in a single write, and swapped data in pieces of at most one chunk. n
    // fits an int because of the size limit above.
    const int n = static_cast<int>(std::min<int64_t>(bytes - sent, swap ? int64_t{sizeof chunk} : bytes - sent));
    // values may be null for an empty block; the write is then given the address of chunk with a
    // length of zero.
    const BYTE* piece = raw ? raw + sent : chunk;
    if (swap && n > 0) {
      std::memcpy(chunk, raw + sent, n);
      SwapElements<T>(chunk, static_cast<std::size_t>(n) / sizeof(T));
      piece = chunk;
    }
    int taken = 0;
    // A zero-length block still ends its message.
    hr = WriteBytesNoPoll(piece, n, &taken, sendEnd && sent + n == bytes, kKeepTimeout);
    if (FAILED(hr)) return hr;
    // A short write is an error even if the call succeeded, as the header has already promised the
    // full length. The message counts data bytes only.
    if (taken < n) {
      return IoError(Fill2("Binary block write only successfully sent %d of %d data bytes to the device.",
                           sent + taken, bytes));
    }
    sent += n;
  } while (sent < bytes);
  return hr;
}

// ---- the per-type operations -------------------------------------------------------------

// A query of the typed families: what is left of an earlier reply discarded,
// the command written with END, its reply read by read(); one clock bounds
// all three.
template <class Read>
HRESULT CIoSession::QueryExchange(const std::string& command, int timeout, Read&& read) {
  // Callers must have checked the connection. They also validate arguments first: once the command
  // is out, an early return would leave its reply on the line.
  CTimeoutOverride scope(*this, timeout);
  HRESULT hr = DiscardUnreadReply(kKeepTimeout);
  if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, true, kKeepTimeout);
  // read() passes kKeepTimeout to its own steps and so stays within the scope opened here.
  return SUCCEEDED(hr) ? read() : hr;
}

#define ORTOLM_IO_X(N, T, S_)                                                                                      \
  HRESULT CIoSession::ReadNumber##N##NoPoll(T* value, bool flush, int timeout) {                                   \
    return ReadNumberT<T>(value, flush, timeout);                                                                  \
  }                                                                                                                \
  HRESULT CIoSession::ReadNumber##N(T* value, bool flush, int timeout) {                                           \
    return Polled(flush, ReadNumber##N##NoPoll(value, flush, timeout));                                            \
  }                                                                                                                \
  HRESULT CIoSession::QueryNumber##N##NoPoll(const std::string& command, T* value, bool flush, int timeout) {     \
    if (!IsOpen()) return NotConnected();                                                                          \
    if (!value) return CurrentNullPointer("pValue");                                                               \
    return QueryExchange(command, timeout, [&] { return ReadNumber##N##NoPoll(value, flush, kKeepTimeout); });    \
  }                                                                                                                \
  HRESULT CIoSession::QueryNumber##N(const std::string& command, T* value, bool flush, int timeout) {             \
    return Polled(flush, QueryNumber##N##NoPoll(command, value, flush, timeout));                                  \
  }                                                                                                                \
  HRESULT CIoSession::WriteNumber##N##NoPoll(T value, bool sendEnd, int timeout) {                                 \
    return WriteNumberT<T>(value, sendEnd, timeout);                                                               \
  }                                                                                                                \
  HRESULT CIoSession::WriteNumber##N(T value, bool sendEnd, int timeout) {                                         \
    return Polled(sendEnd, WriteNumber##N##NoPoll(value, sendEnd, timeout));                                       \
  }                                                                                                                \
  HRESULT CIoSession::WriteCommandNumber##N##NoPoll(const std::string& command, T value, bool sendEnd,             \
                                                    int timeout) {                                                 \
    HRESULT hr = WriteStringNoPoll(command, false, timeout);                                                       \
    return SUCCEEDED(hr) ? WriteNumber##N##NoPoll(value, sendEnd, timeout) : hr;                                   \
  }                                                                                                                \
  HRESULT CIoSession::WriteCommandNumber##N(const std::string& command, T value, bool sendEnd, int timeout) {      \
    HRESULT hr = WriteStringNoPoll(command, false, timeout);                                                       \
    return SUCCEEDED(hr) ? WriteNumber##N(value, sendEnd, timeout) : hr;                                           \
  }
// Expanded for the five element types. The flush or sendEnd flag also decides about the poll,
// because a poll in the middle of an open message would mix with it. WriteCommandNumber sends the
// command without END and then calls the twin that matches it, so the polled form polls once,
// after the number.
ORTOLM_IO_OVERRIDE(ORTOLM_IO_X, )
#undef ORTOLM_IO_X

#define ORTOLM_IO_LIST(N, T, S_)                                                                                   \
  HRESULT CIoSession::ReadList##N##NoPoll(T* values, int count, int* actual, const std::string& separators,        \
                                          int timeout) {                                                           \
    return ReadListT<T>(values, count, actual, separators, timeout);                                               \
  }                                                                                                                \
  HRESULT CIoSession::ReadList##N(T* values, int count, int* actual, const std::string& separators, int timeout) { \
    return Polled(true, ReadList##N##NoPoll(values, count, actual, separators, timeout));                          \
  }                                                                                                                \
  HRESULT CIoSession::QueryList##N##NoPoll(const std::string& command, T* values, int count, int* actual,          \
                                           const std::string& separators, int timeout) {                           \
    if (!IsOpen()) return NotConnected();                                                                          \
    if (count < 0) return InvalidCount("QueryList", count);                                                        \
    if (!values && count > 0) return CurrentNullPointer("pValues");                                                \
    return QueryExchange(command, timeout, [&] {                                                                   \
      const HRESULT hr = count == 0 ? ReadAndDropReply(kKeepTimeout) : S_OK;                                      \
      return SUCCEEDED(hr) ? ReadList##N##NoPoll(values, count, actual, separators, kKeepTimeout) : hr;           \
    });                                                                                                            \
  }                                                                                                                \
  HRESULT CIoSession::QueryList##N(const std::string& command, T* values, int count, int* actual,                  \
                                   const std::string& separators, int timeout) {                                   \
    return Polled(true, QueryList##N##NoPoll(command, values, count, actual, separators, timeout));                \
  }
ORTOLM_IO_OVERRIDE(ORTOLM_IO_LIST, )
ORTOLM_IO_LIST(Bstr, BSTR, )
#undef ORTOLM_IO_LIST

#define ORTOLM_IO_X(N, T, S_)                                                                                      \
  HRESULT CIoSession::WriteList##N##NoPoll(const T* values, int count, const std::string& separator, bool flush,  \
                                           int timeout) {                                                          \
    return WriteListT<T>(values, count, separator, flush, timeout);                                                \
  }                                                                                                                \
  HRESULT CIoSession::WriteList##N(const T* values, int count, const std::string& separator, bool flush,          \
                                   int timeout) {                                                                  \
    return Polled(flush, WriteList##N##NoPoll(values, count, separator, flush, timeout));                          \
  }                                                                                                                \
  HRESULT CIoSession::WriteCommandList##N##NoPoll(const std::string& command, const T* values, int count,         \
                                                  const std::string& separator, bool flush, int timeout) {         \
    if (IsOpen() && count < 0) return InvalidCount("WriteCommandList", count);                                     \
    if (IsOpen() && !values && count > 0) return CurrentNullPointer("pValues");                                    \
    HRESULT hr = WriteStringNoPoll(command, false, timeout);                                                       \
    return SUCCEEDED(hr) ? WriteList##N##NoPoll(values, count, separator, flush, timeout) : hr;                    \
  }                                                                                                                \
  HRESULT CIoSession::WriteCommandList##N(const std::string& command, const T* values, int count,                 \
                                          const std::string& separator, bool flush, int timeout) {                 \
    if (IsOpen() && count < 0) return InvalidCount("WriteCommandList", count);                                     \
    if (IsOpen() && !values && count > 0) return CurrentNullPointer("pValues");                                    \
    HRESULT hr = WriteStringNoPoll(command, false, timeout);                                                       \
    return SUCCEEDED(hr) ? WriteList##N(values, count, separator, flush, timeout) : hr;                            \
  }                                                                                                                \
  HRESULT CIoSession::WriteBinaryBlock##N##NoPoll(const T* values, int count, bool sendEnd, int timeout) {        \
    return WriteBinaryBlockT<T>(values, count, sendEnd, timeout);                                                  \
  }                                                                                                                \
  HRESULT CIoSession::WriteBinaryBlock##N(const T* values, int count, bool sendEnd, int timeout) {                \
    return Polled(sendEnd, WriteBinaryBlock##N##NoPoll(values, count, sendEnd, timeout));                          \
  }                                                                                                                \
  HRESULT CIoSession::WriteCommandBinaryBlock##N##NoPoll(const std::string& command, const T* values, int count,  \
                                                         bool sendEnd, int timeout) {                              \
    if (IsOpen() && (count < 0 || int64_t{count} * int64_t{sizeof(T)} > kMaxBlockHeaderBytes))                     \
      return WriteBinaryBlock##N##NoPoll(values, count, sendEnd, timeout);                                         \
    HRESULT hr = WriteStringNoPoll(command, false, timeout);                                                       \
    return SUCCEEDED(hr) ? WriteBinaryBlock##N##NoPoll(values, count, sendEnd, timeout) : hr;                      \
  }                                                                                                                \
  HRESULT CIoSession::WriteCommandBinaryBlock##N(const std::string& command, const T* values, int count,          \
                                                 bool sendEnd, int timeout) {                                      \
    if (IsOpen() && (count < 0 || int64_t{count} * int64_t{sizeof(T)} > kMaxBlockHeaderBytes))                     \
      return WriteBinaryBlock##N##NoPoll(values, count, sendEnd, timeout);                                         \
    HRESULT hr = WriteStringNoPoll(command, false, timeout);                                                       \
    return SUCCEEDED(hr) ? WriteBinaryBlock##N(values, count, sendEnd, timeout) : hr;                              \
  }                                                                                                                \
  HRESULT CIoSession::ReadBinaryBlock##N##NoPoll(T* values, int count, int* actual, bool seekHeader,               \
                                                 bool discardRest, int timeout) {                                  \
    return ReadBinaryBlockT<T>(values, count, actual, seekHeader, discardRest, timeout);                           \
  }                                                                                                                \
  HRESULT CIoSession::ReadBinaryBlock##N(T* values, int count, int* actual, bool seekHeader, bool discardRest,     \
                                         int timeout) {                                                            \
    return Polled(discardRest, ReadBinaryBlock##N##NoPoll(values, count, actual, seekHeader, discardRest, timeout)); \
  }
ORTOLM_IO_OVERRIDE(ORTOLM_IO_X, )
#undef ORTOLM_IO_X

// ---- SAFEARRAY lists and blocks ------------------------------------------------------------

HRESULT CIoSession::ReadListSafeArrayNoPoll(SAFEARRAY** out, IoElementType type, const std::string& separators,
                                            int timeout) {
  // This check and the release below come before the connection check, so even a call on a closed
  // session empties *out.
  if (!out) return CurrentNullPointer("ppsaData");
  // The argument is in and out: on entry it must be null or a valid array, which is destroyed even
  // if the read fails later. A failing destroy, for instance of a locked array, ends the call with
  // the pointer unchanged.
  if (*out) {
    const HRESULT hr = SafeArrayDestroy(*out);
    if (FAILED(hr)) return hr;
    *out = nullptr;
  }
  // Text is allowed in lists and yields an array of BSTR.
  if (!IsValidElementType(type, true)) return IsOpen() ? InvalidElementType(type) : NotConnected();
  return ForElementType(type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return ReadListSafeArrayT<T>(out, separators, timeout);
  }, true);
}

HRESULT CIoSession::ReadListSafeArray(SAFEARRAY** out, IoElementType type, const std::string& separators,
                                      int timeout) {
  // Polls unconditionally, since a list read always flushes the rest of the response.
  return Polled(true, ReadListSafeArrayNoPoll(out, type, separators, timeout));
}

HRESULT CIoSession::QueryListSafeArrayNoPoll(const std::string& command, SAFEARRAY** out, IoElementType type,
                                             const std::string& separators, int timeout) {
  if (!IsOpen()) return NotConnected();
  if (!out) return CurrentNullPointer("ppsaData");
  // The type is tested before the command is sent. If only the reading step found it invalid, the
  // reply would already be on its way.
  if (!IsValidElementType(type, true)) return InvalidElementType(type);
  return QueryExchange(command, timeout,
                       [&] { return ReadListSafeArrayNoPoll(out, type, separators, kKeepTimeout); });
}

HRESULT CIoSession::QueryListSafeArray(const std::string& command, SAFEARRAY** out, IoElementType type,
                                       const std::string& separators, int timeout) {
  return Polled(true, QueryListSafeArrayNoPoll(command, out, type, separators, timeout));
}

HRESULT CIoSession::WriteListSafeArrayNoPoll(SAFEARRAY* values, const std::string& separator, bool flush,
                                             int timeout) {
  if (!IsOpen()) return NotConnected();
  // The generic lambda is instantiated for each element type, and WriteListOf picks the typed
  // operation from the pointer. The array stays locked while the list is written.
  return WithSafeArrayElements(values, [&](const auto* data, int count) {
    return WriteListOf(data, count, separator, flush, timeout, false);
  });
}

HRESULT CIoSession::WriteListSafeArray(SAFEARRAY* values, const std::string& separator, bool flush, int timeout) {
  // Without a flush the message is unfinished, and no poll is made.
  return Polled(flush, WriteListSafeArrayNoPoll(values, separator, flush, timeout));
}

HRESULT CIoSession::WriteCommandListSafeArrayNoPoll(const std::string& command, SAFEARRAY* values,
                                                    const std::string& separator, bool flush, int timeout) {
  // The array is checked before the command enters the write buffer.
  if (!IsOpen()) return NotConnected();
  // A dry run for the checks alone: the array is validated, locked and unlocked, and the callback
  // writes nothing.
  HRESULT hr = WithSafeArrayElements(values, [](const auto*, int) { return S_OK; });
  if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, false, timeout);
  // The second pass checks the array again and writes it behind the command.
  return SUCCEEDED(hr) ? WriteListSafeArrayNoPoll(values, separator, flush, timeout) : hr;
}

HRESULT CIoSession::WriteCommandListSafeArray(const std::string& command, SAFEARRAY* values,
                                              const std::string& separator, bool flush, int timeout) {
  return Polled(flush, WriteCommandListSafeArrayNoPoll(command, values, separator, flush, timeout));
}

HRESULT CIoSession::WriteBinaryBlockSafeArrayNoPoll(SAFEARRAY* values, bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  return WithSafeArrayElements(values, [&](const auto* data, int count) {
    // The final false selects the NoPoll operation; the polled wrapper does the polling after the
    // array has been unlocked.
    return WriteBinaryBlockOf(data, count, sendEnd, timeout, false);
  });
}

HRESULT CIoSession::WriteBinaryBlockSafeArray(SAFEARRAY* values, bool sendEnd, int timeout) {
  return Polled(sendEnd, WriteBinaryBlockSafeArrayNoPoll(values, sendEnd, timeout));
}

HRESULT CIoSession::WriteCommandBinaryBlockSafeArrayNoPoll(const std::string& command, SAFEARRAY* values,
                                                           bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  // As with the lists, an unsuitable array is found while the write buffer is still free of the
  // command.
  HRESULT hr = WithSafeArrayElements(values, [](const auto*, int) { return S_OK; });
  if (SUCCEEDED(hr)) hr = WriteStringNoPoll(command, false, timeout);
  return SUCCEEDED(hr) ? WriteBinaryBlockSafeArrayNoPoll(values, sendEnd, timeout) : hr;
}

HRESULT CIoSession::WriteCommandBinaryBlockSafeArray(const std::string& command, SAFEARRAY* values, bool sendEnd,
                                                     int timeout) {
  // Wraps its own NoPoll twin, so an override of that twin affects both forms.
  return Polled(sendEnd, WriteCommandBinaryBlockSafeArrayNoPoll(command, values, sendEnd, timeout));
}

HRESULT CIoSession::ReadBinaryBlockSafeArrayNoPoll(SAFEARRAY** out, IoElementType type, bool seekHeader,
                                                   bool discardRest, int timeout) {
  if (!out) return CurrentNullPointer("ppsaData");
  // Same contract as for lists: null or a valid array on entry, null after a failure further down.
  if (*out) {
    const HRESULT hr = SafeArrayDestroy(*out);
    if (FAILED(hr)) return hr;
    *out = nullptr;
  }
  // Text is excluded, as a binary block has no text elements.
  if (!IsValidElementType(type, false)) return IsOpen() ? InvalidElementType(type) : NotConnected();
  if (!IsOpen()) return NotConnected();
  // Opened here because the template takes no timeout; it covers the header, the data and the
  // final flush.
  CTimeoutOverride scope(*this, timeout);
  return ForElementType(type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    // ForElementType instantiates the callback for BSTR as well, so this branch must compile,
    // though the allowText value of false keeps it from being called.
    if constexpr (std::is_same_v<T, BSTR>) return E_INVALIDARG;
    else return ReadBinaryBlockSafeArrayT<T>(out, seekHeader, discardRest);
  }, false);
}

HRESULT CIoSession::ReadBinaryBlockSafeArray(SAFEARRAY** out, IoElementType type, bool seekHeader, bool discardRest,
                                             int timeout) {
  return Polled(discardRest, ReadBinaryBlockSafeArrayNoPoll(out, type, seekHeader, discardRest, timeout));
}

HRESULT CIoSession::ReadAndDropReply(int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  char c = 0;
  // Reading one character waits for the reply to arrive; the flush then removes the remainder. A
  // list query with a count of zero takes this way.
  const HRESULT hr = m_buffer->ReadChar(&c);
  return FAILED(hr) ? hr : m_buffer->FlushRead();
}

// ---- strings and raw bytes --------------------------------------------------------------------

HRESULT CIoSession::ReadStringNoPoll(std::string* result, int timeout) {
  if (!IsOpen()) return NotConnected();
  if (!result) return CurrentNullPointer("pResult");
  CTimeoutOverride scope(*this, timeout);
  // Cleared at the start, so old content does not survive a failure. A read that fails after some
  // pieces leaves those pieces in the string.
  result->clear();
  int capacity = 0;
  m_buffer->GetReadBufferSize(&capacity);
  std::vector<BYTE>& temp = m_stringPiece;
  try {
    // One read buffer's size per piece, and at least one byte, so the loop always asks for
    // something. The vector keeps its storage between calls, and this is the only resize of it.
    temp.resize(static_cast<std::size_t>(std::max(capacity, 1)));
  } catch (const std::bad_alloc&) {
    return OutOfMemory("Couldn't allocate temporary buffer.");
  }
  HRESULT hr;
  do {
    int n = 0;
    // Called without flush, since the loop itself goes on to the end of the message.
    hr = ReadBytesNoPoll(temp.data(), static_cast<int>(temp.size()), &n, false, kKeepTimeout);
    if (FAILED(hr)) return hr;
    // The count is held within the piece, so that the search below cannot run past the vector.
    const BYTE* end = temp.data() + std::clamp(n, 0, static_cast<int>(temp.size()));
    // Each piece is taken up to its first zero byte: "AB", a zero and "CD" in one piece add only
    // "AB". Later pieces are still appended.
    result->append(reinterpret_cast<const char*>(temp.data()),
                   static_cast<std::size_t>(std::find(static_cast<const BYTE*>(temp.data()), end, BYTE{0}) - temp.data()));
    // Tested after each piece and only if more is to come, so a string that ends in this piece is
    // accepted even if it goes over by less than a piece.
    if (hr == S_IO_MORE_DATA && result->size() > static_cast<std::size_t>(IIoBuffer::kMaxTextToken)) {
      // The text is needed for the refusal, so it is cleared afterwards. The new hr then decides
      // whether the loop goes on.
      hr = m_buffer->RefuseOverlongToken("text", *result);
      result->clear();
    }
  } while (hr == S_IO_MORE_DATA);
  return hr;
}

HRESULT CIoSession::ReadString(std::string* result, int timeout) {
  return Polled(true, ReadStringNoPoll(result, timeout));
}

HRESULT CIoSession::ReadStringBstrNoPoll(BSTR* result, int timeout) {
  // The old pointer is overwritten below and not freed; a caller that reuses the variable has to
  // free its string first.
  if (!result) return CurrentNullPointer("pbstrResult");
  *result = nullptr;
  std::string text;
  HRESULT hr = ReadStringNoPoll(&text, timeout);
  if (FAILED(hr)) return hr;
  // Converted in one go after the whole string has arrived. The caller owns the new BSTR and frees
  // it with SysFreeString.
  if (FAILED(NarrowToBstr(text, result))) return E_OUTOFMEMORY;
  return hr;
}

HRESULT CIoSession::ReadStringBstr(BSTR* result, int timeout) {
  return Polled(true, ReadStringBstrNoPoll(result, timeout));
}

HRESULT CIoSession::QueryStringNoPoll(const std::string& command, std::string* result, int timeout) {
  // Connection and pointer are tested before the exchange, so a bad call sends no command.
  if (!IsOpen()) return NotConnected();
  if (!result) return CurrentNullPointer("pResult");
  return QueryExchange(command, timeout, [&] { return ReadStringNoPoll(result, kKeepTimeout); });
}

HRESULT CIoSession::QueryString(const std::string& command, std::string* result, int timeout) {
  return Polled(true, QueryStringNoPoll(command, result, timeout));
}

HRESULT CIoSession::QueryStringBstrNoPoll(const std::string& command, BSTR* result, int timeout) {
  if (!IsOpen()) return NotConnected();
  if (!result) return CurrentNullPointer("pbstrResult");
  // The timeout has been applied by QueryExchange, so the read keeps it.
  return QueryExchange(command, timeout, [&] { return ReadStringBstrNoPoll(result, kKeepTimeout); });
}

HRESULT CIoSession::QueryStringBstr(const std::string& command, BSTR* result, int timeout) {
  return Polled(true, QueryStringBstrNoPoll(command, result, timeout));
}

HRESULT CIoSession::WriteStringNoPoll(const std::string& text, bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  // The length comes from the string, so embedded zero bytes are written too. The typed number,
  // list and command writes pass through here, which makes an override of this operation change
  // all of them.
  return m_buffer->Write(reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()), nullptr, sendEnd);
}

HRESULT CIoSession::WriteString(const std::string& text, bool sendEnd, int timeout) {
  return Polled(sendEnd, WriteStringNoPoll(text, sendEnd, timeout));
}

HRESULT CIoSession::WriteStringPszNoPoll(const char* text, bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  // Must precede std::strlen, which may not be given a null pointer.
  if (!text) return CurrentNullPointer("pBuf");
  CTimeoutOverride scope(*this, timeout);
  // Writes up to the first zero byte, unlike the std::string form.
  return m_buffer->Write(reinterpret_cast<const BYTE*>(text), static_cast<int>(std::strlen(text)), nullptr, sendEnd);
}

HRESULT CIoSession::WriteStringPsz(const char* text, bool sendEnd, int timeout) {
  return Polled(sendEnd, WriteStringPszNoPoll(text, sendEnd, timeout));
}

HRESULT CIoSession::WriteStringBstrNoPoll(BSTR text, bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  // The BSTR is handed on as it is, without a null check here.
  return m_buffer->WriteBstr(text, nullptr, sendEnd);
}

HRESULT CIoSession::WriteStringBstr(BSTR text, bool sendEnd, int timeout) {
  return Polled(sendEnd, WriteStringBstrNoPoll(text, sendEnd, timeout));
}

HRESULT CIoSession::ReadBytesNoPoll(BYTE* buffer, int count, int* actual, bool flush, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  // The shared way for raw reads: the single-byte, header and string reads above come through this
  // virtual operation.
  return m_buffer->Read(buffer, count, actual, flush);
}

HRESULT CIoSession::ReadBytes(BYTE* buffer, int count, int* actual, bool flush, int timeout) {
  // Polls only together with a flush; otherwise unread bytes of the reply would still be in front
  // of the poll's answer.
  return Polled(flush, ReadBytesNoPoll(buffer, count, actual, flush, timeout));
}

HRESULT CIoSession::ReadBytesSafeArrayNoPoll(SAFEARRAY** out, int count, bool flush, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return m_buffer->ReadSafeArray(out, count, flush);
}

HRESULT CIoSession::ReadBytesSafeArray(SAFEARRAY** out, int count, bool flush, int timeout) {
  return Polled(flush, ReadBytesSafeArrayNoPoll(out, count, flush, timeout));
}

// Reads without a flush, so the rest of the message stays for the next call. The block header
// parser depends on that.
HRESULT CIoSession::ReadByteNoPoll(BYTE* out, int timeout) { return ReadBytesNoPoll(out, 1, nullptr, false, timeout); }

// Each call costs a status exchange; loops over single bytes use the NoPoll form.
HRESULT CIoSession::ReadByte(BYTE* out, int timeout) { return Polled(true, ReadByteNoPoll(out, timeout)); }

HRESULT CIoSession::WriteBytesNoPoll(const BYTE* data, int count, int* actual, bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  // actual may be null, as the single-byte and block header writes pass it.
  return m_buffer->Write(data, count, actual, sendEnd);
}

HRESULT CIoSession::WriteBytes(const BYTE* data, int count, int* actual, bool sendEnd, int timeout) {
  return Polled(sendEnd, WriteBytesNoPoll(data, count, actual, sendEnd, timeout));
}

HRESULT CIoSession::WriteBytesSafeArrayNoPoll(SAFEARRAY* data, int count, int* actual, bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return m_buffer->WriteSafeArray(data, count, actual, sendEnd);
}

HRESULT CIoSession::WriteBytesSafeArray(SAFEARRAY* data, int count, int* actual, bool sendEnd, int timeout) {
  return Polled(sendEnd, WriteBytesSafeArrayNoPoll(data, count, actual, sendEnd, timeout));
}

HRESULT CIoSession::WriteByteNoPoll(BYTE value, bool sendEnd, int timeout) {
  // Passes the address of the parameter, which is valid only until this call returns.
  return WriteBytesNoPoll(&value, 1, nullptr, sendEnd, timeout);
}

HRESULT CIoSession::WriteByte(BYTE value, bool sendEnd, int timeout) {
  // With sendEnd false the byte is part of a longer message, and the poll waits for the write that
  // ends it.
  return Polled(sendEnd, WriteByteNoPoll(value, sendEnd, timeout));
}
