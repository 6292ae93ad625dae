// IIoBuffer: the character source and sink on which the formatted-I/O
// interpreters and their typed workers work. The instrument session's
// CInstrBuffer implements it over the instrument connection, and
// CFormattedIo::CCStringWriter over a narrow string.
//
// Status convention of the reads: S_IO_MORE_DATA while the current response
// goes on after what was delivered, S_OK when the response has ended (a
// trailing read terminator is not delivered), or a failure. The readers never
// read again after an S_OK. The flush argument of a read asks for FlushRead
// after it; that of a write asks for FlushWrite with END after it.
//
// A plain abstract class: no reference counting; an implementation lives as
// long as its owner.
#pragma once

#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"

class IIoBuffer {
 public:
  virtual ~IIoBuffer() = default;

  // 0: the next byte of the current response into *c.
  virtual HRESULT ReadChar(char* c) = 0;
  // 1: up to count bytes as a byte-length BSTR.
  virtual HRESULT ReadBstr(BSTR* out, int count, bool flush) = 0;
  // 2: up to count bytes as a new VT_UI1 array.
  virtual HRESULT ReadSafeArray(SAFEARRAY** out, int count, bool flush) = 0;
  // 3: up to count characters; *actual receives the number read.
  virtual HRESULT ReadChars(char* buffer, int count, int* actual, bool flush) = 0;
  // 4: up to count bytes, read terminator hidden.
  virtual HRESULT Read(BYTE* buffer, int count, int* actual, bool flush) = 0;
  // 5: the byte read last becomes the next one again.
  virtual HRESULT UnreadChar() = 0;
  // 6: up to count bytes of binary data: nothing hidden, termination character off.
  virtual HRESULT ReadBinary(BYTE* buffer, int count, int* actual, bool flush) = 0;
  // 7: one byte; flush true sends the buffered bytes with END.
  virtual HRESULT WriteChar(char c, bool flush) = 0;
  // 8: the text in the thread's ANSI code page; *written (when given) the bytes taken.
  virtual HRESULT WriteBstr(BSTR text, int* written, bool flush) = 0;
  // 9: count bytes of a VT_UI1 array.
  virtual HRESULT WriteSafeArray(SAFEARRAY* data, int count, int* written, bool flush) = 0;
  // 10: the bytes up to the terminating NUL.
  virtual HRESULT WriteString(const char* text, int* written, bool flush) = 0;
  // 11: count bytes.
  virtual HRESULT Write(const BYTE* data, int count, int* written, bool flush) = 0;
  // 12: discards the rest of the current response unless it has ended.
  virtual HRESULT FlushRead() = 0;
  // 13: sends what is buffered; with sendEnd the message ends (terminator and END).
  virtual HRESULT FlushWrite(bool sendEnd) = 0;
  // 14: replaces the read (0), write (1) or both (2) buffers.
  virtual HRESULT SetBufferSize(int which, int size) = 0;
  // 15, 16
  virtual HRESULT GetReadBufferSize(int* size) = 0;
  virtual HRESULT GetWriteBufferSize(int* size) = 0;
  // 17: whether multi-byte binary elements are byte-swapped (big-endian) on the wire.
  virtual bool GetSwapBytes() = 0;
  // 18
  virtual void SetSwapBytes(bool swap) = 0;

  // ---- our extension: reading in place ---------------------------------------------
  // Not one of the numbered operations. An implementation that keeps the
  // current response in memory may hand the readers the bytes it already holds,
  // so that they scan numbers and literal text in place instead of making one
  // ReadChars call per character (formatted_io/NumberScan.h). The defaults say
  // "not available" (E_NOTIMPL); the readers then use the per-character
  // operations, so every implementation works without it.
  //
  // PeekBuffered: *data and *count receive the next bytes of the current
  // response that a run of one-character reads would deliver without any I/O
  // (the read terminator that those reads hide is left out; *count may be 0).
  // Returns S_OK when the response ends right after them (the read of the last
  // one would answer S_OK), S_IO_MORE_DATA when it may go on, or a failure
  // (nothing to use). Nothing is consumed; the bytes stay in place until the
  // next call of any other operation.
  virtual HRESULT PeekBuffered(const char** data, int* count) {
    if (data) *data = nullptr;
    if (count) *count = 0;
    return E_NOTIMPL;
  }
  // ConsumeBuffered: takes the first `count` bytes of the last PeekBuffered,
  // 0 <= count <= its *count, leaving the buffer as `count` one-character
  // reads would have left it (so UnreadChar gives back the last of them).
  virtual HRESULT ConsumeBuffered(int count) { return count == 0 ? S_OK : E_NOTIMPL; }

  // ---- our extension: tokens too long to take ----------------------------------------
  // The readers take no token of a reply longer than these: a number (sign,
  // digits, point, exponent, in any radix) and a text (a string or a line read
  // whole). No legitimate reply comes near them; a peer that sends without end
  // cannot grow a token without bound.
  static constexpr int kMaxNumberToken = 4096;
  static constexpr int kMaxTextToken = 16 * 1024 * 1024;
  // Refuses such a token (`what`: "number" or "text"; `start`: what was read of
  // it) and gives up the response: what the buffer holds of it is dropped, the
  // rest is owed and dropped before the next message. The default is the
  // readers' bare E_UNEXPECTED (an unreadable reply).
  virtual HRESULT RefuseOverlongToken(std::string_view /*what*/, std::string_view /*start*/) { return E_UNEXPECTED; }
};
