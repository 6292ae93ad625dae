// Test doubles of the formatted-I/O engine: a scripted IIoBuffer and an
// IEnumFormatter over small keyword tables.
//
// CFakeBuffer, read side: a queue of responses. Each response is a run of
// bytes and an END flag: with END the last byte is delivered with S_OK (an
// empty response answers S_OK with no byte); without END the bytes come with
// S_IO_MORE_DATA and a read past them fails with kTimeout. After a response
// has ended, the next read begins the next response; a read with no response
// left fails with kNoResponse. UnreadChar steps back one byte of the current
// response (kCannotUnread when nothing was read from it).
// Write side: every byte lands in `written`; each call is recorded in `ops`;
// FlushWrite(true) (or a write with flush) closes a message into `messages`.
// LimitWrites(n) makes the sink take at most n more bytes (later writes are
// short); FailCall(k, hr) fails the k-th call (0-based, any operation).
// Reading in place (PeekBuffered / ConsumeBuffered): `peekLimit` bytes of the
// current response at most are handed out (kPeekOff: refused with E_NOTIMPL,
// so the readers read character by character). The limit starts from
// defaultPeekLimit (CReadModeTest runs a test under each mode). A consume
// counts as one read call. While failures are scripted (FailCall counts the
// per-character calls) peeking is refused; failConsume makes every consume of
// bytes fail with kConsumeFailed.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formatted_io/IEnumFormatter.h"
#include "formatted_io/IIoBuffer.h"
#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"
#include "platform/win/Text.h"

// S_IO_MORE_DATA, short for the tables of expected results.
inline constexpr HRESULT MORE = S_IO_MORE_DATA;

class CFakeBuffer : public IIoBuffer {
 public:
  static constexpr HRESULT kTimeout = static_cast<HRESULT>(0x80040FA1u);
  static constexpr HRESULT kNoResponse = static_cast<HRESULT>(0x80040FA2u);
  static constexpr HRESULT kCannotUnread = static_cast<HRESULT>(0x80040FA3u);
  static constexpr HRESULT kWriteFull = static_cast<HRESULT>(0x80040FA4u);
  static constexpr HRESULT kConsumeFailed = static_cast<HRESULT>(0x80040FA5u);
  static constexpr int kPeekOff = 0;
  static constexpr int kPeekWhole = INT_MAX;
  static inline int defaultPeekLimit = kPeekWhole;

  enum class Op { ReadChars, Unread, ReadBinary, FlushRead, WriteChar, WriteBstr, WriteSafeArray, WriteString,
                  Write, FlushWrite };
  struct Call {
    Op op;
    std::string bytes;  // bytes written (write operations)
    bool flush;         // the flush / sendEnd argument
  };

  CFakeBuffer() = default;
  explicit CFakeBuffer(std::string_view response, bool end = true) { AddResponse(response, end); }

  // ---- script ----
  void AddResponse(std::string_view bytes, bool end = true) { m_responses.push_back({std::string(bytes), end}); }
  void LimitWrites(size_t bytes) { m_writeLimit = bytes; }
  void FailCall(int index, HRESULT hr) { m_failures[index] = hr; }

  // ---- observations ----
  std::string written;                // every byte accepted
  std::vector<std::string> messages;  // messages ended with END
  std::vector<Call> ops;              // write-side and read-side calls in order
  int readCalls = 0;
  int unreadCalls = 0;
  bool swapBytes = false;
  int peekLimit = defaultPeekLimit;
  bool failConsume = false;
  int peekCalls = 0;
  int consumedInPlace = 0;  // bytes taken by ConsumeBuffered

  // What the current response still holds (bytes not yet read).
  std::string Rest() const {
    if (m_current >= m_responses.size()) return {};
    const Response& r = m_responses[m_current];
    return r.bytes.substr(r.pos);
  }
  // Whether the current response has been read to its end (S_OK delivered).
  bool ResponseEnded() const { return m_current >= m_responses.size() || m_responses[m_current].reported; }

  // ---- IIoBuffer ----
  HRESULT ReadChar(char* c) override {
    int actual = 0;
    return ReadChars(c, 1, &actual, false);
  }
  HRESULT ReadBstr(BSTR* out, int count, bool flush) override {
    if (!out || count < 0) return E_POINTER;
    std::string text(static_cast<size_t>(count), '\0');
    int actual = 0;
    HRESULT hr = ReadChars(text.data(), count, &actual, flush);
    if (FAILED(hr)) return hr;
    *out = SysAllocStringByteLen(text.data(), static_cast<UINT>(actual));
    return hr;
  }
  HRESULT ReadSafeArray(SAFEARRAY** out, int count, bool flush) override {
    if (!out || count < 0) return E_POINTER;
    std::string bytes(static_cast<size_t>(count), '\0');
    int actual = 0;
    HRESULT hr = ReadChars(bytes.data(), count, &actual, flush);
    if (FAILED(hr)) return hr;
    *out = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(actual));
    void* data = nullptr;
    if (*out && SUCCEEDED(SafeArrayAccessData(*out, &data))) {
      if (actual > 0) std::memcpy(data, bytes.data(), static_cast<size_t>(actual));
      SafeArrayUnaccessData(*out);
    }
    return hr;
  }
  HRESULT ReadChars(char* buffer, int count, int* actual, bool flush) override {
    return ReadBytes(Op::ReadChars, reinterpret_cast<BYTE*>(buffer), count, actual, flush);
  }
  HRESULT Read(BYTE* buffer, int count, int* actual, bool flush) override {
    return ReadBytes(Op::ReadChars, buffer, count, actual, flush);
  }
  HRESULT ReadBinary(BYTE* buffer, int count, int* actual, bool flush) override {
    return ReadBytes(Op::ReadBinary, buffer, count, actual, flush);
  }
  HRESULT UnreadChar() override {
    ++unreadCalls;
    if (HRESULT hr; Injected(Op::Unread, &hr)) return hr;
    if (m_current >= m_responses.size() || m_responses[m_current].pos == 0) return kCannotUnread;
    Response& r = m_responses[m_current];
    --r.pos;
    r.reported = false;
    return S_OK;
  }
  HRESULT FlushRead() override {
    if (HRESULT hr; Injected(Op::FlushRead, &hr)) return hr;
    if (m_current < m_responses.size()) {
      Response& r = m_responses[m_current];
      if (!r.reported) {
        r.pos = r.bytes.size();
        r.reported = true;
      }
    }
    return S_OK;
  }
  HRESULT WriteChar(char c, bool flush) override {
    if (HRESULT hr; Injected(Op::WriteChar, &hr)) return hr;
    if (m_writeLimit == 0) return kWriteFull;
    Accept(Op::WriteChar, std::string_view(&c, 1), flush);
    return flush ? EndMessage() : S_OK;
  }
  HRESULT WriteBstr(BSTR text, int* written, bool flush) override {
    std::string narrow = BstrToNarrow(text);
    return WriteBytes(Op::WriteBstr, narrow, written, flush);
  }
  HRESULT WriteSafeArray(SAFEARRAY* data, int count, int* written, bool flush) override {
    void* bytes = nullptr;
    HRESULT hr = SafeArrayAccessData(data, &bytes);
    if (FAILED(hr)) return hr;
    std::string copy(static_cast<const char*>(bytes), static_cast<size_t>(std::max(count, 0)));
    SafeArrayUnaccessData(data);
    return WriteBytes(Op::WriteSafeArray, copy, written, flush);
  }
  HRESULT WriteString(const char* text, int* written, bool flush) override {
    if (!text) return E_POINTER;
    return WriteBytes(Op::WriteString, text, written, flush);
  }
  HRESULT Write(const BYTE* data, int count, int* written, bool flush) override {
    if (count < 0) return E_INVALIDARG;
    return WriteBytes(Op::Write, std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(count)),
                      written, flush);
  }
  HRESULT FlushWrite(bool sendEnd) override {
    if (HRESULT hr; Injected(Op::FlushWrite, &hr)) return hr;
    ops.push_back({Op::FlushWrite, {}, sendEnd});
    return sendEnd ? EndMessage() : S_OK;
  }
  HRESULT PeekBuffered(const char** data, int* count) override {
    ++peekCalls;
    *data = nullptr;
    *count = 0;
    m_peeked = -1;
    if (peekLimit == kPeekOff || !m_failures.empty()) return E_NOTIMPL;
    size_t i = m_current;  // the response the next read would begin or go on with
    while (i < m_responses.size() && m_responses[i].reported) ++i;
    if (i >= m_responses.size()) return S_IO_MORE_DATA;
    const Response& r = m_responses[i];
    const size_t n = std::min(r.bytes.size() - r.pos, static_cast<size_t>(peekLimit));
    *data = r.bytes.data() + r.pos;
    *count = static_cast<int>(n);
    m_peeked = static_cast<int>(n);
    return r.end && r.pos + n == r.bytes.size() ? S_OK : S_IO_MORE_DATA;
  }
  HRESULT ConsumeBuffered(int count) override {
    if (count < 0 || count > m_peeked) {
      ADD_FAILURE() << "ConsumeBuffered(" << count << ") after a peek of " << m_peeked;
      return E_INVALIDARG;
    }
    m_peeked = -1;
    if (count == 0) return S_OK;
    if (failConsume) return kConsumeFailed;
    int actual = 0;
    std::string sink(static_cast<size_t>(count), '\0');
    const int before = readCalls;
    HRESULT hr = ReadBytes(Op::ReadChars, reinterpret_cast<BYTE*>(sink.data()), count, &actual, false);
    readCalls = before + 1;
    consumedInPlace += actual;
    return FAILED(hr) ? hr : S_OK;
  }
  HRESULT SetBufferSize(int, int) override { return S_OK; }
  HRESULT GetReadBufferSize(int* size) override {
    if (!size) return E_POINTER;
    *size = 4096;
    return S_OK;
  }
  HRESULT GetWriteBufferSize(int* size) override { return GetReadBufferSize(size); }
  bool GetSwapBytes() override { return swapBytes; }
  void SetSwapBytes(bool swap) override { swapBytes = swap; }

 private:
  struct Response {
    std::string bytes;
    bool end;
    size_t pos = 0;
    bool reported = false;  // S_OK (the end) has been delivered
  };

  bool Injected(Op op, HRESULT* hr) {
    int index = m_calls++;
    auto it = m_failures.find(index);
    if (it == m_failures.end()) return false;
    *hr = it->second;
    ops.push_back({op, {}, false});
    return true;
  }

  HRESULT ReadBytes(Op op, BYTE* buffer, int count, int* actual, bool flush) {
    ++readCalls;
    if (actual) *actual = 0;
    if (HRESULT hr; Injected(op, &hr)) return hr;
    if (!buffer || count < 0) return E_POINTER;
    while (m_current < m_responses.size() && m_responses[m_current].reported) ++m_current;
    if (m_current >= m_responses.size()) return kNoResponse;
    Response& r = m_responses[m_current];
    size_t n = std::min(static_cast<size_t>(count), r.bytes.size() - r.pos);
    if (n) std::memcpy(buffer, r.bytes.data() + r.pos, n);
    r.pos += n;
    if (actual) *actual = static_cast<int>(n);
    HRESULT status = S_IO_MORE_DATA;
    if (r.pos == r.bytes.size()) {
      if (r.end) {
        r.reported = true;
        status = S_OK;
      } else if (n < static_cast<size_t>(count)) {
        return kTimeout;
      }
    }
    if (flush) FlushRead();
    return flush && SUCCEEDED(status) ? S_OK : status;
  }

  HRESULT WriteBytes(Op op, std::string_view bytes, int* written, bool flush) {
    if (written) *written = 0;
    if (HRESULT hr; Injected(op, &hr)) return hr;
    size_t n = std::min(bytes.size(), m_writeLimit);
    Accept(op, bytes.substr(0, n), flush);
    if (written) *written = static_cast<int>(n);
    return flush ? EndMessage() : S_OK;
  }

  void Accept(Op op, std::string_view bytes, bool flush) {
    written.append(bytes);
    m_pending.append(bytes);
    m_writeLimit -= std::min(m_writeLimit, bytes.size());
    ops.push_back({op, std::string(bytes), flush});
  }

  HRESULT EndMessage() {
    messages.push_back(m_pending);
    m_pending.clear();
    return S_OK;
  }

  std::vector<Response> m_responses;
  size_t m_current = 0;
  size_t m_writeLimit = static_cast<size_t>(-1);
  std::map<int, HRESULT> m_failures;
  int m_calls = 0;
  std::string m_pending;
  int m_peeked = -1;  // bytes handed out by the last peek (-1: none to consume)
};

// A test that runs under each way the fake serves reads: character by
// character (no peeking), in place with the whole response, and in place in
// spans of 1, 2, 3 and 7 bytes, so that tokens meet the end of a span at
// every position.
class CReadModeTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { CFakeBuffer::defaultPeekLimit = GetParam(); }
  void TearDown() override { CFakeBuffer::defaultPeekLimit = CFakeBuffer::kPeekWhole; }
};
inline const auto kReadModes =
    ::testing::Values(CFakeBuffer::kPeekOff, CFakeBuffer::kPeekWhole, 1, 2, 3, 7);
inline std::string ReadModeName(const ::testing::TestParamInfo<int>& info) {
  if (info.param == CFakeBuffer::kPeekOff) return "PerChar";
  if (info.param == CFakeBuffer::kPeekWhole) return "InPlace";
  return "Span" + std::to_string(info.param);
}

// An enum formatter over keyword tables: type names are matched without
// regard to case; FormatEnumValue takes the first row of a value,
// ParseEnumValue the last row of a keyword (the text trimmed, compared
// exactly). Failures stand for the driver's errors 2, 8 and 23.
class CFakeEnumFormatter : public IEnumFormatter {
 public:
  static constexpr HRESULT kNoTable = static_cast<HRESULT>(0x80047001u);     // error 2
  static constexpr HRESULT kNoKeyword = static_cast<HRESULT>(0x80047010u);   // error 8
  static constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x80047059u);  // error 23
  using Rows = std::vector<std::pair<int32_t, std::string>>;

  // The boolean table and the power-on-state table of the driver.
  CFakeEnumFormatter() {
    AddTable("VARIANT_BOOL", {{1, "1"}, {-1, "1"}, {0, "0"}});
    AddTable("OrvaneTolmPonStateEnum", {{0, "SAFE"}, {1, "AUTO"}, {2, "FORC"}});
  }
  void AddTable(std::string name, Rows rows) { m_tables[std::move(name)] = std::move(rows); }

  std::vector<std::string> typeNames;  // the type name of every call, in order

  HRESULT FormatEnumValue(const CEnumType& type, int32_t value, std::string* keyword) override {
    typeNames.emplace_back(type.name);
    const Rows* rows = Find(type.name);
    if (!rows) return kNoTable;
    for (const auto& [v, k] : *rows)
      if (v == value) {
        *keyword = k;
        return S_OK;
      }
    return kNoKeyword;
  }
  HRESULT ParseEnumValue(const CEnumType& type, std::string_view text, int32_t* value) override {
    typeNames.emplace_back(type.name);
    const Rows* rows = Find(type.name);
    if (!rows) return kNoTable;
    std::string_view trimmed = TrimView(text);
    bool found = false;
    for (const auto& [v, k] : *rows)
      if (k == trimmed) *value = v, found = true;
    return found ? S_OK : kUnexpected;
  }
  int32_t GetMaxEnumTextLength(const CEnumType& type) override {
    const Rows* rows = Find(type.name);
    if (!rows) return 0;
    size_t longest = 0;
    for (const auto& row : *rows) longest = std::max(longest, row.second.size());
    return static_cast<int32_t>(longest);
  }

 private:
  const Rows* Find(std::string_view typeName) const {
    auto it = m_tables.find(typeName);
    return it == m_tables.end() ? nullptr : &it->second;
  }
  std::map<std::string, Rows, LessNoCase> m_tables;
};
