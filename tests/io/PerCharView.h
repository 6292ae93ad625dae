// The session's buffer without the in-place extension (PeekBuffered /
// ConsumeBuffered): every other operation is passed on, so the formatted
// readers read it one character at a time. Tests and the reply reader's fuzz
// target compare what the readers give over it and over the buffer itself.
#pragma once

#include "formatted_io/IIoBuffer.h"

class CPerCharView final : public IIoBuffer {
 public:
  explicit CPerCharView(IIoBuffer& b) : m_b(b) {}
  HRESULT ReadChar(char* c) override { return m_b.ReadChar(c); }
  HRESULT ReadBstr(BSTR* out, int count, bool flush) override { return m_b.ReadBstr(out, count, flush); }
  HRESULT ReadSafeArray(SAFEARRAY** out, int count, bool flush) override {
    return m_b.ReadSafeArray(out, count, flush);
  }
  HRESULT ReadChars(char* buffer, int count, int* actual, bool flush) override {
    return m_b.ReadChars(buffer, count, actual, flush);
  }
  HRESULT Read(BYTE* buffer, int count, int* actual, bool flush) override {
    return m_b.Read(buffer, count, actual, flush);
  }
  HRESULT UnreadChar() override { return m_b.UnreadChar(); }
  HRESULT ReadBinary(BYTE* buffer, int count, int* actual, bool flush) override {
    return m_b.ReadBinary(buffer, count, actual, flush);
  }
  HRESULT WriteChar(char c, bool flush) override { return m_b.WriteChar(c, flush); }
  HRESULT WriteBstr(BSTR text, int* written, bool flush) override { return m_b.WriteBstr(text, written, flush); }
  HRESULT WriteSafeArray(SAFEARRAY* data, int count, int* written, bool flush) override {
    return m_b.WriteSafeArray(data, count, written, flush);
  }
  HRESULT WriteString(const char* text, int* written, bool flush) override {
    return m_b.WriteString(text, written, flush);
  }
  HRESULT Write(const BYTE* data, int count, int* written, bool flush) override {
    return m_b.Write(data, count, written, flush);
  }
  HRESULT FlushRead() override { return m_b.FlushRead(); }
  HRESULT FlushWrite(bool sendEnd) override { return m_b.FlushWrite(sendEnd); }
  HRESULT SetBufferSize(int which, int size) override { return m_b.SetBufferSize(which, size); }
  HRESULT GetReadBufferSize(int* size) override { return m_b.GetReadBufferSize(size); }
  HRESULT GetWriteBufferSize(int* size) override { return m_b.GetWriteBufferSize(size); }
  bool GetSwapBytes() override { return m_b.GetSwapBytes(); }
  void SetSwapBytes(bool swap) override { m_b.SetSwapBytes(swap); }

 private:
  IIoBuffer& m_b;
};
