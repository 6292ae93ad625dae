/*
 * Moves bytes between callers and a low-level instrument channel through a read buffer and a write
 * buffer. Text reads take bytes from the current fill, refill it when it runs out and leave out a
 * read terminator that closes the message; binary reads take the raw bytes and then go on straight
 * from the device. Writes collect until the buffer is full or a flush is asked for, and only a
 * flush with END adds the write terminator. Allocate has to succeed before data can move. A failed
 * low-level read marks the input stale, which changes how DiscardUnread clears the way for the
 * next exchange.
 */
#include "io/CInstrBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "errors/IErrorReporter.h"
#include "io/IoHelpers.h"
#include "io/IoTypes.h"
#include "platform/win/Text.h"

namespace {

constexpr std::string_view kCopyFromText = "Failed copying data from formatted I/O read buffer to user buffer.";
constexpr std::string_view kCopyToText = "Failed copying data from user buffer to formatted I/O write buffer.";
// FlushRead asks for this many at a time and repeats while the status says more follows, so it
// limits one piece, not the total dropped.
constexpr int kDiscardPiece = 1000;
// A stale-input drain stops after this many reads even if input keeps coming.
constexpr int kMaxDrainReads = 1024;

// Replaces only the first "%d", so a text with two of them keeps the second for the caller to
// fill, as FlushWrite does.
std::string WithNumber(std::string_view format, int value) {
  std::string text(format);
  const auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, FormatDecimal(value));
  return text;
}

// Keeps the thread's error information across calls whose failures are expected.
class CErrorInfoKeeper {
 public:
  // GetErrorInfo takes the error object off the thread, so the destructor has to put it back. With
  // none set, m_info stays null and the destructor clears whatever was set in between.
  CErrorInfoKeeper() { GetErrorInfo(0, &m_info); }
  ~CErrorInfoKeeper() { SetErrorInfo(0, m_info); }

 private:
  CComPtr<IErrorInfo> m_info;
};

}  // namespace

// Both pointers are kept raw and not owned, so the channel and the reporter must outlive this
// object. The buffers stay null until Allocate.
CInstrBuffer::CInstrBuffer(ILowLevelIo* lowLevel, IErrorReporter* reporter, std::string_view readTerminator,
                           std::string_view writeTerminator)
    : m_lowLevel(lowLevel),
      m_reporter(reporter),
      m_writeTerminator(writeTerminator),
      m_readTerminator(readTerminator) {}

CInstrBuffer::~CInstrBuffer() = default;

// A failure on the read side returns before the write side is tried.
HRESULT CInstrBuffer::Allocate(int readSize, int writeSize) {
  HRESULT hr = AllocateReadBuffer(readSize);
  if (SUCCEEDED(hr)) hr = AllocateWriteBuffer(writeSize);
  return hr;
}

HRESULT CInstrBuffer::RefuseCount(std::string_view method, int count) {
  return m_reporter->ReportInvalidNumber(method, "count", count, "%d");
}

// ---- reading -------------------------------------------------------------------

bool CInstrBuffer::EndsWithReadTerminator(const BYTE* end, int available) const {
  // `end` points one past the last byte. The length check comes before the memcmp so that a short
  // fill is not compared from before its start, and an empty terminator matches nothing.
  const int len = static_cast<int>(m_readTerminator.size());
  return len > 0 && available >= len && std::memcmp(end - len, m_readTerminator.data(), len) == 0;
}

// Overwrites the whole read buffer, so callers come here only once m_availableCount is 0.
// m_unreadCount counts the raw bytes left, m_availableCount those that text reads may see: with
// terminator "\n", a complete reply "1.5\n" gives 4 and 3.
HRESULT CInstrBuffer::FillReadBuffer() {
  m_terminatorTakenAsData = false;
  int got = 0;
  const HRESULT hr = m_lowLevel->LowLevelReadNoPoll(m_readBuffer.get(), m_readCapacity, &got, kKeepTimeout);
  if (FAILED(hr)) {
    // Nothing of what the buffer held is left to deliver; a late reply may follow.
    m_unreadCount = m_availableCount = m_readPosition = m_hiddenTaken = 0;
    // m_messageEnded keeps its earlier value here; m_staleInput is what records that the reply was
    // lost.
    m_fillEndedOnTerminator = false;
    m_staleInput = true;
    return hr;
  }
  got = std::clamp(got, 0, m_readCapacity);
  m_unreadCount = got;
  m_readPosition = 0;
  m_hiddenTaken = 0;
  // Any success status other than S_IO_MORE_DATA counts as the end of the message.
  m_messageEnded = m_inputDrained = (hr != S_IO_MORE_DATA);
  const BYTE* end = m_readBuffer.get() + got;
  // Terminator bytes at the end of a fill are hidden only when the message ends there; in the
  // middle of a message they are data.
  const bool hidden = m_messageEnded && EndsWithReadTerminator(end, got);
  m_availableCount = hidden ? got - static_cast<int>(m_readTerminator.size()) : got;
  // Tests the last byte alone, unlike the hiding above. With terminator "\r\n", a reply ending in
  // a bare "\n" sets this flag although nothing is hidden.
  m_fillEndedOnTerminator = m_messageEnded && got > 0 && !m_readTerminator.empty() &&
                            end[-1] == static_cast<BYTE>(m_readTerminator.back());
  return hr;
}

// Called after bytes have been taken: if exactly the terminator is left of an ended message, it is
// swallowed too, so the fill counts as used up. For "1.5\n" after three bytes, m_unreadCount goes
// from 1 to 0, m_readPosition from 3 to 4, and m_hiddenTaken becomes 1 for UnreadChar.
void CInstrBuffer::ConsumeHiddenTerminator() {
  const int len = static_cast<int>(m_readTerminator.size());
  m_hiddenTaken = 0;
  if (m_messageEnded && len > 0 && m_unreadCount == len &&
      std::memcmp(m_readBuffer.get() + m_readPosition, m_readTerminator.data(), len) == 0) {
    m_unreadCount -= len;
    m_readPosition += len;
    m_hiddenTaken = len;
  }
}

// Copies from the fill and refills until the count is met or the message ends. With a capacity of
// 4, terminator "\n" and count 6, the reply "ABCDEF\n" arrives as "ABCD" and "EF\n"; the second
// pass copies 2 bytes, swallows the "\n" and returns S_OK.
HRESULT CInstrBuffer::Read(BYTE* buffer, int count, int* actual, bool flush) {
  if (!buffer) return m_reporter->ReportCurrentNullPointer("pBuf");
  if (count < 0) return RefuseCount("Read", count);
  if (!m_readBuffer) return m_reporter->ReportOutOfMemory(kCopyFromText);
  int copied = 0;
  HRESULT hr = S_OK;
  // Fills even if the last message has ended, which is how reading the next message starts. A
  // count of 0 does no I/O here.
  if (count > 0 && m_availableCount == 0) hr = FillReadBuffer();
  while (SUCCEEDED(hr)) {
    if (m_availableCount > 0) {
      const int n = std::min(count - copied, m_availableCount);
      std::memcpy(buffer + copied, m_readBuffer.get() + m_readPosition, n);
      copied += n;
      m_unreadCount -= n;
      m_availableCount = std::max(m_availableCount - n, 0);
      m_readPosition += n;
      ConsumeHiddenTerminator();
    }
    // A failed fill is not tried again: what it lost would leave a gap.
    if (count - copied > m_availableCount && !m_messageEnded) hr = FillReadBuffer();
    // An ended message with nothing available stops the loop short of the count; the caller learns
    // this from `actual`.
    if (!(copied < count && m_availableCount > 0)) break;
  }
  // Set before the failure check, so the caller also learns how many bytes were copied before a
  // fill failed.
  if (actual) *actual = copied;
  if (FAILED(hr)) return hr;
  // With flush, the rest of the message is dropped and the status is that of the flush, not
  // S_IO_MORE_DATA.
  if (flush) return FlushRead();
  return (m_availableCount > 0 || !m_messageEnded) ? S_IO_MORE_DATA : S_OK;
}

HRESULT CInstrBuffer::PeekBuffered(const char** data, int* count) {
  // The pointer handed out borrows the read buffer: the next fill overwrites the bytes, and a new
  // buffer size frees them.
  if (!data || !count) return E_POINTER;
  *data = nullptr;
  *count = 0;
  if (!m_readBuffer) return S_IO_MORE_DATA;  // the text reads report the missing buffer
  *data = reinterpret_cast<const char*>(m_readBuffer.get() + m_readPosition);
  *count = m_availableCount;
  return m_messageEnded ? S_OK : S_IO_MORE_DATA;
}

// As `count` one-byte text reads within the fill: none of them fills, and the
// read terminator is taken with the last byte before it.
HRESULT CInstrBuffer::ConsumeBuffered(int count) {
  // The limit is m_availableCount, not m_unreadCount, so a caller cannot count the hidden
  // terminator as its own bytes.
  if (count < 0 || count > m_availableCount) return E_INVALIDARG;
  // Returns before ConsumeHiddenTerminator, which would clear m_hiddenTaken and so break an
  // UnreadChar that follows.
  if (count == 0) return S_OK;
  m_unreadCount -= count;
  m_availableCount -= count;
  m_readPosition += count;
  ConsumeHiddenTerminator();
  return S_OK;
}

HRESULT CInstrBuffer::RefuseOverlongToken(std::string_view what, std::string_view start) {
  // Only counters and flags change here, so a `start` that points into the read buffer can still
  // be quoted below.
  ResetRead();
  // Set after the reset, which leaves this flag alone; it sends the next DiscardUnread down its
  // draining path.
  m_staleInput = true;
  const int cap = what == "number" ? kMaxNumberToken : kMaxTextToken;
  return m_reporter->ReportUnexpectedResponse("The reply holds a " + std::string(what) + " longer than " +
                                              FormatDecimal(cap) + " characters, starting '" +
                                              QuotedExcerpt(start) + "'; the rest of the reply was discarded.");
}

// Returns S_IO_MORE_DATA while text is left and S_OK with the last character: for "1.5\n" with
// terminator "\n", reading '5' already gives S_OK.
HRESULT CInstrBuffer::ReadChar(char* c) { return Read(reinterpret_cast<BYTE*>(c), 1, nullptr, false); }

HRESULT CInstrBuffer::ReadChars(char* buffer, int count, int* actual, bool flush) {
  return Read(reinterpret_cast<BYTE*>(buffer), count, actual, flush);
}

HRESULT CInstrBuffer::ReadBstr(BSTR* out, int count, bool flush) {
  if (!out) return m_reporter->ReportCurrentNullPointer("pbstrBuf");
  *out = nullptr;
  if (count < 0) return RefuseCount("ReadBstr", count);
  // The extra byte keeps the allocation non-empty for a count of 0, and adding it as size_t avoids
  // overflow at the largest int.
  std::unique_ptr<BYTE[]> temp(new (std::nothrow) BYTE[static_cast<std::size_t>(count) + 1]);
  if (!temp) return m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
  int got = 0;
  const HRESULT hr = Read(temp.get(), count, &got, flush);
  if (FAILED(hr)) return hr;
  // The bytes are stored as they are, not widened to UTF-16, so the BSTR's byte length equals
  // `got`.
  BSTR b = SysAllocStringByteLen(reinterpret_cast<const char*>(temp.get()), static_cast<UINT>(got));
  if (!b) return m_reporter->ReportOutOfMemory("Could not allocate BSTR memory for Read.");
  *out = b;
  // Passes S_IO_MORE_DATA on, whereas ReadSafeArray returns plain S_OK.
  return hr;
}

HRESULT CInstrBuffer::ReadSafeArray(SAFEARRAY** out, int count, bool flush) {
  if (!out) return m_reporter->ReportCurrentNullPointer("ppsaBuf");
  *out = nullptr;
  if (count < 0) return RefuseCount("ReadSafeArray", count);
  CComSafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array.get()) return m_reporter->ReportOutOfMemory("Could not allocate SAFEARRAY memory for Read.");
  int got = 0;
  HRESULT hr;
  {
    void* data = nullptr;
    hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) return hr;
    hr = Read(static_cast<BYTE*>(data), count, &got, flush);
    // Runs after a failed read as well, because a locked array can be neither resized nor
    // destroyed. The read's own failure takes precedence over the release status.
    const HRESULT release = SafeArrayUnaccessData(array);
    if (SUCCEEDED(hr)) hr = release;
  }
  if (FAILED(hr)) return hr;
  // Shrinks the array to what arrived: 10 asked for and 4 received gives bounds 0 to 3.
  if (got < count) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(got), 0};
    hr = SafeArrayRedim(array, &bound);
    if (FAILED(hr)) return hr;
  }
  *out = array.Detach();
  return S_OK;
}

// With hideTerminator false, n may reach into the hidden terminator, since the limit is then
// m_unreadCount.
HRESULT CInstrBuffer::CopyFromReadBuffer(BYTE* destination, int n, bool hideTerminator) {
  if (n > (hideTerminator ? m_availableCount : m_unreadCount)) return S_OK;
  if (!destination || !m_readBuffer) return m_reporter->ReportOutOfMemory(kCopyFromText);
  std::memcpy(destination, m_readBuffer.get() + m_readPosition, n);
  m_unreadCount -= n;
  // Raw reads can take more than m_availableCount: all 4 bytes of "1.5\n" against 3 available
  // would give -1 without the max.
  m_availableCount = std::max(m_availableCount - n, 0);
  m_readPosition += n;
  m_hiddenTaken = 0;
  if (hideTerminator) ConsumeHiddenTerminator();
  return S_OK;
}

HRESULT CInstrBuffer::UnreadChar() {
  // Only bytes of the current fill can go back; position 0 means none has been taken since the
  // last fill or reset.
  if (m_readPosition == 0)
    return m_reporter->ReportOutOfMemory("Can't push character back into read buffer.  Buffer has not been read from.");
  // The read terminator hidden with the byte read last goes back with it.
  m_readPosition -= m_hiddenTaken;
  m_unreadCount += m_hiddenTaken;
  m_hiddenTaken = 0;
  if (m_availableCount == 0) m_messageEnded = m_inputDrained;
  // After reading '5' from "5\n" with terminator "\n", the position is 2 and nothing is unread.
  // Returning the hidden byte and then this one gives position 0, 2 unread and 1 available, as
  // before the read.
  --m_readPosition;
  ++m_unreadCount;
  ++m_availableCount;
  m_terminatorTakenAsData = false;
  return S_OK;
}

// Takes raw bytes from the fill first, hidden terminator included, then makes at most one direct
// read into the caller's buffer for the rest. With 4 bytes buffered and 10 wanted, 6 are requested
// at offset 4, so the total may still be short.
HRESULT CInstrBuffer::ReadBinary(BYTE* buffer, int count, int* actual, bool flush) {
  if (!buffer) return m_reporter->ReportCurrentNullPointer("pBuf");
  if (count < 0) return RefuseCount("ReadBinary", count);
  const int fromBuffer = std::min(count, m_unreadCount);
  HRESULT hr = CopyFromReadBuffer(buffer, fromBuffer, false);
  if (FAILED(hr)) return hr;
  // Tells the owner, through TerminatorTakenAsData, that the byte which seemed to end the message
  // went out as data.
  if (fromBuffer > 0 && m_unreadCount == 0 && m_fillEndedOnTerminator) m_terminatorTakenAsData = true;
  // The message ended with END right after what the buffer held: nothing more
  // of it can come, and a read on would take the next message.
  const bool endedByEnd = fromBuffer > 0 && m_unreadCount == 0 && m_messageEnded && !m_fillEndedOnTerminator;
  if (count > fromBuffer && !endedByEnd) {
    m_terminatorTakenAsData = false;
    bool termEnabled = false;
    hr = m_lowLevel->GetTerminationCharacterEnabled(&termEnabled);
    if (FAILED(hr)) return hr;
    // The termination character is switched off for the direct read, or a data byte equal to it
    // would end the read early.
    if (termEnabled) {
      hr = m_lowLevel->SetTerminationCharacterEnabled(false);
      if (FAILED(hr)) return hr;
    }
    int got = 0;
    hr = m_lowLevel->LowLevelReadNoPoll(buffer + fromBuffer, count - fromBuffer, &got, kKeepTimeout);
    if (SUCCEEDED(hr)) {
      if (actual) *actual = fromBuffer + std::clamp(got, 0, count - fromBuffer);
      m_messageEnded = m_inputDrained = (hr != S_IO_MORE_DATA);
      // The direct read bypassed the buffer, so what was known about the end of the last fill no
      // longer applies.
      m_fillEndedOnTerminator = false;
    } else {
      if (actual) *actual = fromBuffer;
      m_staleInput = true;
    }
    // The setting is put back after a failed read too, and a failure to restore it shows only if
    // the read succeeded.
    if (termEnabled) {
      const HRESULT restore = m_lowLevel->SetTerminationCharacterEnabled(true);
      if (SUCCEEDED(hr) && FAILED(restore)) hr = restore;
    }
  } else {
    if (actual) *actual = fromBuffer;
    hr = (m_unreadCount > 0 || !m_messageEnded) ? S_IO_MORE_DATA : S_OK;
  }
  // The first failure wins: a flush after a failed read does not turn it into success.
  if (flush && SUCCEEDED(hr)) hr = FlushRead();
  return hr;
}

// Marks the message as ended, so FlushRead finds nothing to read and the next text read starts
// with a fill. m_staleInput is left to the callers.
void CInstrBuffer::ResetRead() {
  m_unreadCount = m_availableCount = m_readPosition = m_hiddenTaken = 0;
  m_messageEnded = m_inputDrained = true;
  m_fillEndedOnTerminator = false;
  m_terminatorTakenAsData = false;
}

// Counts and position stay; only the end marks are withdrawn, so a text read may also fill on
// within this message.
void CInstrBuffer::ReopenMessage() {
  m_messageEnded = m_inputDrained = false;
  m_terminatorTakenAsData = false;
  m_fillEndedOnTerminator = false;
}

HRESULT CInstrBuffer::FlushRead() {
  HRESULT hr = S_OK;
  if (!m_inputDrained) {
    do {
      BSTR piece = nullptr;
      hr = m_lowLevel->LowLevelReadStringBstrNoPoll(&piece, kDiscardPiece, kKeepTimeout);
      SysFreeString(piece);
    } while (hr == S_IO_MORE_DATA);
    // A failed discard still empties the read side below, and the flag makes the next
    // DiscardUnread drain without waiting.
    if (FAILED(hr)) m_staleInput = true;
  }
  ResetRead();
  return hr;
}

HRESULT CInstrBuffer::DiscardUnread() {
  // The ordinary path may wait up to the timeout in force for the rest of the message, while the
  // path below reads with a timeout of 0.
  if (!m_staleInput) return FlushRead();
  ResetRead();
  m_staleInput = false;
  if (!m_readBuffer) return S_OK;
  // Drop what has arrived since the failure, without waiting for more; the
  // failing read that ends the drain leaves the error information as it was.
  // The drain reads as direct reads do, not as the driver's reader: a reply
  // it stops in (at a line feed inside a string or block) stays owed to its
  // end, which the transport waits for before the next message.
  CErrorInfoKeeper keep;
  for (int i = 0; i < kMaxDrainReads; ++i) {
    BSTR piece = nullptr;
    const HRESULT hr = m_lowLevel->LowLevelReadStringBstrNoPoll(&piece, m_readCapacity, 0);
    SysFreeString(piece);
    // Only a failure stops the loop early; a complete reply does not, so several late replies can
    // be dropped in one call.
    if (FAILED(hr)) break;
  }
  return S_OK;
}

// ---- writing -------------------------------------------------------------------

HRESULT CInstrBuffer::CopyToWriteBuffer(const BYTE* data, int n, int* written, bool flush) {
  // Null data is accepted with a length of 0, which lets a flush go ahead without new bytes.
  if ((!data && n > 0) || !m_writeBuffer) return m_reporter->ReportOutOfMemory(kCopyToText);
  int copied = 0;
  HRESULT hr = S_OK;
  while (copied < n) {
    const int m = std::min(n - copied, std::max(0, m_writeCapacity - m_writeCount));
    std::memcpy(m_writeBuffer.get() + m_writeCount, data + copied, m);
    m_writeCount += m;
    copied += m;
    // A full buffer goes out at once without END, as the message may go on. With a capacity of 4,
    // writing 6 bytes with flush sends 4 this way, then the other 2 plus the terminator with END.
    if (m_writeCount >= m_writeCapacity) {
      hr = FlushWrite(false);
      if (FAILED(hr)) break;
    }
  }
  // A failed flush ends the message here: nothing more is sent, no END.
  if (SUCCEEDED(hr) && flush) hr = FlushWrite(true);
  // Set only on success, so after a failure the caller's variable keeps its old value.
  if (SUCCEEDED(hr) && written) *written = copied;
  return hr;
}

HRESULT CInstrBuffer::WriteChar(char c, bool flush) {
  return CopyToWriteBuffer(reinterpret_cast<const BYTE*>(&c), 1, nullptr, flush);
}

// `written` counts the converted bytes, not the characters of the BSTR.
HRESULT CInstrBuffer::WriteBstr(BSTR text, int* written, bool flush) {
  std::string narrow = BstrToNarrow(text);
  narrow.resize(std::strlen(narrow.c_str()));  // up to the first NUL
  return CopyToWriteBuffer(reinterpret_cast<const BYTE*>(narrow.data()), static_cast<int>(narrow.size()), written,
                           flush);
}

HRESULT CInstrBuffer::WriteSafeArray(SAFEARRAY* data, int count, int* written, bool flush) {
  // Validation comes first because the bound check below reads the array's descriptor.
  HRESULT hr = ValidateSafeArray(data, VT_UI1, m_reporter);
  if (FAILED(hr)) return hr;
  // A count below the array's size is allowed and sends just the first elements.
  if (count < 0 || static_cast<ULONG>(count) > data->rgsabound[0].cElements)
    return m_reporter->ReportInvalidString("psa", "<Unknown Value>",
                                           "SAFEARRAY holds fewer elements than the count to write.");
  void* bytes = nullptr;
  hr = SafeArrayAccessData(data, &bytes);
  if (FAILED(hr)) return hr;
  hr = CopyToWriteBuffer(static_cast<const BYTE*>(bytes), count, written, flush);
  const HRESULT release = SafeArrayUnaccessData(data);
  return FAILED(hr) ? hr : release;
}

HRESULT CInstrBuffer::WriteString(const char* text, int* written, bool flush) {
  if (!text) return m_reporter->ReportCurrentNullPointer("pBuf");
  return CopyToWriteBuffer(reinterpret_cast<const BYTE*>(text), static_cast<int>(std::strlen(text)), written, flush);
}

HRESULT CInstrBuffer::Write(const BYTE* data, int count, int* written, bool flush) {
  if (!data) return m_reporter->ReportCurrentNullPointer("pBuf");
  // Refused here because the copy loop would take a negative count as nothing to do and report
  // success.
  if (count < 0) return RefuseCount("Write", count);
  return CopyToWriteBuffer(data, count, written, flush);
}

HRESULT CInstrBuffer::FlushWrite(bool sendEnd) {
  if (m_writeCount <= 0) return S_OK;
  const int termLength = static_cast<int>(m_writeTerminator.size());
  // The terminator is added only if the buffered bytes do not already end with it: with "\n", both
  // "*IDN?" and "*IDN?\n" leave as 6 bytes.
  if (sendEnd && termLength > 0 &&
      !(m_writeCount >= termLength &&
        std::memcmp(m_writeBuffer.get() + m_writeCount - termLength, m_writeTerminator.data(), termLength) == 0)) {
    // May write past m_writeCapacity: the storage holds room for the terminator beyond it.
    std::memcpy(m_writeBuffer.get() + m_writeCount, m_writeTerminator.data(), termLength);
    m_writeCount += termLength;
  }
  // Whatever happens, the bytes leave the buffer now: a message the caller is
  // told failed must never go out later at the front of another one.
  const int count = m_writeCount;
  m_writeCount = 0;
  bool endSwitchedOff = false;
  // END is switched off for a partial flush, or the device would take this chunk as the end of the
  // message.
  if (!sendEnd) {
    bool endEnabled = false;
    HRESULT hr = m_lowLevel->GetSendEndEnabled(&endEnabled);
    if (FAILED(hr)) return hr;
    if (endEnabled) {
      hr = m_lowLevel->SetSendEndEnabled(false);
      if (FAILED(hr)) {
        m_lowLevel->SetSendEndEnabled(true);
        return hr;
      }
      endSwitchedOff = true;
    }
  }
  int sent = 0;
  HRESULT hr = m_lowLevel->LowLevelWriteNoPoll(m_writeBuffer.get(), count, &sent, kKeepTimeout);
  // A short write that the channel calls a success is turned into an error, as the unsent bytes
  // have already been given up.
  if (SUCCEEDED(hr) && sent < count) {
    std::string text = WithNumber(
        "Flush of formatted I/O write buffer only successfully sent %d of %d bytes to the device.", sent);
    // WithNumber has filled in the first number, so this search finds the second: 3 of 10 bytes
    // sent reads "sent 3 of 10 bytes".
    const auto at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, FormatDecimal(count));
    hr = m_reporter->ReportIoError(text);
  }
  // END is switched back on even after a failed write, so later messages are not affected; the
  // write's failure keeps precedence.
  if (endSwitchedOff) {
    const HRESULT restore = m_lowLevel->SetSendEndEnabled(true);
    if (SUCCEEDED(hr)) hr = restore;
  }
  return hr;
}

// ---- sizes and terminators -------------------------------------------------------

HRESULT CInstrBuffer::AllocateReadBuffer(int size) {
  // The new storage is obtained before the old is released, so a failure leaves the present buffer
  // and its unread bytes usable. A size below 1 takes the same error path.
  std::unique_ptr<BYTE[]> fresh(size > 0 ? new (std::nothrow) BYTE[size]() : nullptr);
  if (!fresh) {
    return m_reporter->ReportOutOfMemory(
        WithNumber("Couldn't allocate formatted I/O read buffer with a capacity of %d bytes.", size));
  }
  m_readBuffer = std::move(fresh);
  m_readCapacity = size;
  ResetRead();
  return S_OK;
}

HRESULT CInstrBuffer::AllocateWriteBuffer(int size) {
  // Storage is capacity plus terminator: 4096 with a 2-byte terminator takes 4098 bytes, while
  // m_writeCapacity stays 4096.
  const std::size_t bytes = static_cast<std::size_t>(size) + m_writeTerminator.size();
  std::unique_ptr<BYTE[]> fresh(size > 0 ? new (std::nothrow) BYTE[bytes]() : nullptr);
  if (!fresh) {
    return m_reporter->ReportOutOfMemory(
        WithNumber("Couldn't allocate formatted I/O write buffer with a capacity of %d bytes.", size));
  }
  m_writeBuffer = std::move(fresh);
  m_writeCapacity = size;
  // Pending bytes are dropped, which is why SetBufferSize flushes before it comes here.
  m_writeCount = 0;
  return S_OK;
}

HRESULT CInstrBuffer::SetBufferSize(int which, int size) {
  // 0 selects the read buffer, 1 the write buffer and 2 both; other values succeed without effect,
  // even with an invalid size.
  if (which < 0 || which > 2) return S_OK;
  if (size < 1) return m_reporter->ReportInvalidNumber("SetBufferSize", "size", size, "%d");
  if (which == 0 || which == 2) {
    // Finishes reading the current message from the device first. With `which` 2, a failure here
    // leaves the write side untouched.
    HRESULT hr = FlushRead();
    if (SUCCEEDED(hr)) hr = AllocateReadBuffer(size);
    if (FAILED(hr)) return hr;
  }
  if (which == 1 || which == 2) {
    HRESULT hr = FlushWrite(true);
    if (SUCCEEDED(hr)) hr = AllocateWriteBuffer(size);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CInstrBuffer::GetReadBufferSize(int* size) {
  if (!size) return E_POINTER;
  *size = m_readCapacity;
  return S_OK;
}

HRESULT CInstrBuffer::GetWriteBufferSize(int* size) {
  // The value reported leaves out the extra room kept for the terminator.
  if (!size) return E_POINTER;
  *size = m_writeCapacity;
  return S_OK;
}

// The current fill is not examined again: its m_availableCount still reflects the old terminator.
void CInstrBuffer::SetReadTerminator(std::string_view text) { m_readTerminator.assign(text); }

HRESULT CInstrBuffer::SetWriteTerminator(std::string_view text) {
  const std::size_t bytes = static_cast<std::size_t>(m_writeCapacity) + text.size();
  std::unique_ptr<BYTE[]> fresh(new (std::nothrow) BYTE[bytes]());
  if (!fresh) {
    return m_reporter->ReportOutOfMemory(
        WithNumber("Couldn't allocate formatted I/O write buffer with a capacity of %d bytes.", m_writeCapacity));
  }
  // Pending bytes move to the new storage, so a message already begun ends with the new terminator
  // when flushed with END.
  m_writeCount = std::min<int>(m_writeCount, static_cast<int>(bytes));
  if (m_writeBuffer && m_writeCount > 0) std::memcpy(fresh.get(), m_writeBuffer.get(), m_writeCount);
  m_writeBuffer = std::move(fresh);
  m_writeTerminator.assign(text);
  return S_OK;
}
