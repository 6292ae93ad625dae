// One response in memory for the formatted I/O benchmarks, read the way the
// instrument buffer serves it (the instrument buffer is made with swapped
// bytes; pass swapBytes for block reads).
#pragma once

#include <algorithm>
#include <cstring>
#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "formatted_io/IIoBuffer.h"

// Serves a fixed string through the read half of IIoBuffer, so that formatted reads can be timed
// without I/O. The reading calls share one position: ReadChars advances it, UnreadChar steps it
// back, and a reader may instead scan the peeked bytes and consume what it used. Rewind lets the
// same response be read again. The free functions below make reproducible numbers and their
// comma-separated text.
class CMemoryResponse final : public IIoBuffer {
 public:
  explicit CMemoryResponse(const std::string& bytes, bool swapBytes = false)
      : m_bytes(bytes), m_swapBytes(swapBytes) {}
  void Rewind() { m_pos = 0; }
  // With 5 bytes left, a count of 3 copies 3 and returns S_IO_MORE_DATA; the next such call copies
  // 2 and returns S_OK.
  HRESULT ReadChars(char* buffer, int count, int* actual, bool) override {
    size_t n = std::min(static_cast<size_t>(count), m_bytes.size() - m_pos);
    if (n == 1) *buffer = m_bytes[m_pos];
    else std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (actual) *actual = static_cast<int>(n);
    return m_pos < m_bytes.size() ? S_IO_MORE_DATA : S_OK;
  }
  HRESULT ReadChar(char* c) override {
    int actual;
    return ReadChars(c, 1, &actual, false);
  }
  HRESULT UnreadChar() override {
    if (m_pos == 0) return E_FAIL;
    --m_pos;
    return S_OK;
  }
  // The whole rest of the response is in memory: the readers scan it in place.
  HRESULT PeekBuffered(const char** data, int* count) override {
    *data = m_bytes.data() + m_pos;
    *count = static_cast<int>(m_bytes.size() - m_pos);
    return S_OK;
  }
  HRESULT ConsumeBuffered(int count) override {
    // Keeps m_pos within the string; the unsigned size() - m_pos used throughout would wrap if it
    // went past the end.
    if (count < 0 || static_cast<size_t>(count) > m_bytes.size() - m_pos) return E_INVALIDARG;
    m_pos += static_cast<size_t>(count);
    return S_OK;
  }
  HRESULT Read(BYTE* b, int n, int* a, bool f) override { return ReadChars(reinterpret_cast<char*>(b), n, a, f); }
  HRESULT ReadBinary(BYTE* b, int n, int* a, bool f) override { return Read(b, n, a, f); }
  HRESULT ReadBstr(BSTR*, int, bool) override { return E_NOTIMPL; }
  HRESULT ReadSafeArray(SAFEARRAY**, int, bool) override { return E_NOTIMPL; }
  HRESULT WriteChar(char, bool) override { return E_NOTIMPL; }
  HRESULT WriteBstr(BSTR, int*, bool) override { return E_NOTIMPL; }
  HRESULT WriteSafeArray(SAFEARRAY*, int, int*, bool) override { return E_NOTIMPL; }
  HRESULT WriteString(const char*, int*, bool) override { return E_NOTIMPL; }
  HRESULT Write(const BYTE*, int, int*, bool) override { return E_NOTIMPL; }
  HRESULT FlushRead() override { return S_OK; }
  HRESULT FlushWrite(bool) override { return S_OK; }
  HRESULT SetBufferSize(int, int) override { return E_NOTIMPL; }
  HRESULT GetReadBufferSize(int*) override { return E_NOTIMPL; }
  HRESULT GetWriteBufferSize(int*) override { return E_NOTIMPL; }
  bool GetSwapBytes() override { return m_swapBytes; }
  // Ignored: the order is fixed at construction, and the flag is only reported, never applied to
  // the bytes here.
  void SetSwapBytes(bool) override {}

 private:
  // Not a copy: the string must outlive this object, so don't construct it from a temporary.
  const std::string& m_bytes;
  size_t m_pos = 0;
  bool m_swapBytes;
};

// `count` reproducible values in -1000..1000.
inline std::vector<double> BenchValues(size_t count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
  std::vector<double> v(count);
  for (double& x : v) x = dist(rng);
  return v;
}

// The values as "%0.5lg" writes them, separated by commas.
inline std::string CommaList(const std::vector<double>& values) {
  std::string s;
  char buf[32];
  for (double v : values) {
    // Five significant digits, so 123.456 becomes 123.46. to_chars writes no terminating null,
    // hence the append up to r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 5);
    s.append(buf, r.ptr);
    s.push_back(',');
  }
  // Drops the comma after the last value; an empty list stays an empty string.
  if (!s.empty()) s.pop_back();
  return s;
}
