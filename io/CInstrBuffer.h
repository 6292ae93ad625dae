// CInstrBuffer: the instrument-side IIoBuffer. It collects outgoing bytes in a
// write buffer sent in one low-level write per flush (or per full buffer), and
// reads the response in large low-level reads into a read buffer from which the
// interpreters take a character or a few bytes at a time. It hides the read
// terminator at the end of a response from text reads, appends the write
// terminator to a message sent with END, and carries the swap-bytes flag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "formatted_io/IIoBuffer.h"
#include "io/ILowLevelIo.h"

class IErrorReporter;

class CInstrBuffer final : public IIoBuffer {
 public:
  static constexpr int kDefaultSize = 4096;

  CInstrBuffer(ILowLevelIo* lowLevel, IErrorReporter* reporter, std::string_view readTerminator,
               std::string_view writeTerminator);
  ~CInstrBuffer() override;
  CInstrBuffer(const CInstrBuffer&) = delete;
  CInstrBuffer& operator=(const CInstrBuffer&) = delete;

  // Allocates both buffers (error 20 with the allocation text on failure).
  HRESULT Allocate(int readSize = kDefaultSize, int writeSize = kDefaultSize);

  HRESULT ReadChar(char* c) override;
  HRESULT ReadBstr(BSTR* out, int count, bool flush) override;
  HRESULT ReadSafeArray(SAFEARRAY** out, int count, bool flush) override;
  HRESULT ReadChars(char* buffer, int count, int* actual, bool flush) override;
  HRESULT Read(BYTE* buffer, int count, int* actual, bool flush) override;
  HRESULT UnreadChar() override;
  HRESULT ReadBinary(BYTE* buffer, int count, int* actual, bool flush) override;
  HRESULT WriteChar(char c, bool flush) override;
  HRESULT WriteBstr(BSTR text, int* written, bool flush) override;
  HRESULT WriteSafeArray(SAFEARRAY* data, int count, int* written, bool flush) override;
  HRESULT WriteString(const char* text, int* written, bool flush) override;
  HRESULT Write(const BYTE* data, int count, int* written, bool flush) override;
  HRESULT FlushRead() override;
  HRESULT FlushWrite(bool sendEnd) override;
  HRESULT SetBufferSize(int which, int size) override;
  HRESULT GetReadBufferSize(int* size) override;
  HRESULT GetWriteBufferSize(int* size) override;
  bool GetSwapBytes() override { return m_swapBytes; }
  void SetSwapBytes(bool swap) override { m_swapBytes = swap; }
  // Reading in place (IIoBuffer's extension): the bytes of the current fill
  // that text reads would still deliver (the hidden read terminator left out),
  // S_OK when the response ends with them. No I/O: with nothing left of the
  // fill the count is 0, and the next text read fills the buffer.
  HRESULT PeekBuffered(const char** data, int* count) override;
  HRESULT ConsumeBuffered(int count) override;
  // Error 23 quoting the token's start; the response is given up like one
  // whose read failed: what the buffer holds is dropped, and the next query's
  // discard drops what has arrived meanwhile (the transport what follows).
  HRESULT RefuseOverlongToken(std::string_view what, std::string_view start) override;

  // Replace the terminator copies; the write buffer grows to hold the new
  // write terminator, keeping its content (error 20 when that fails; the old
  // storage and terminator stay).
  void SetReadTerminator(std::string_view text);
  HRESULT SetWriteTerminator(std::string_view text);

  // The discard that starts every query: FlushRead, or, after a read that
  // failed (a reply that may arrive late), the read side emptied and whatever
  // has arrived since dropped without waiting.
  HRESULT DiscardUnread();
  // Empties the read side without reading (after a device clear).
  void ResetRead();
  // A binary read took the byte that ended the last fill (a read terminator
  // that turned out to be data): the response goes on. Marks it so, so that
  // the next FlushRead reads on to the real end.
  bool TerminatorTakenAsData() const { return m_terminatorTakenAsData; }
  void ReopenMessage();

  int WriteCount() const { return m_writeCount; }
  bool MessageEnded() const { return m_messageEnded; }

 private:
  HRESULT FillReadBuffer();
  HRESULT CopyFromReadBuffer(BYTE* destination, int n, bool hideTerminator);
  HRESULT CopyToWriteBuffer(const BYTE* data, int n, int* written, bool flush);
  HRESULT AllocateReadBuffer(int size);
  HRESULT AllocateWriteBuffer(int size);
  HRESULT RefuseCount(std::string_view method, int count);
  void ConsumeHiddenTerminator();
  bool EndsWithReadTerminator(const BYTE* end, int available) const;

  ILowLevelIo* m_lowLevel;
  IErrorReporter* m_reporter;
  std::unique_ptr<BYTE[]> m_readBuffer;
  std::unique_ptr<BYTE[]> m_writeBuffer;
  int m_readCapacity = 0;
  int m_writeCapacity = 0;
  int m_unreadCount = 0;
  int m_availableCount = 0;
  int m_writeCount = 0;
  int m_readPosition = 0;
  bool m_messageEnded = true;
  bool m_inputDrained = true;
  std::string m_writeTerminator;
  std::string m_readTerminator;
  bool m_swapBytes = true;
  // Our own bookkeeping: a low-level read failed since the last discard, and
  // the last fill ended on the last byte of the read terminator.
  bool m_staleInput = false;
  // The read terminator bytes hidden right after the byte read last (they go
  // back with it on UnreadChar); 0 after any other move.
  int m_hiddenTaken = 0;
  bool m_fillEndedOnTerminator = false;
  bool m_terminatorTakenAsData = false;
};
