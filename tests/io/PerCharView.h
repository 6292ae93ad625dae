// A view of the session's buffer that passes every operation on and counts
// the one-character reads: whole (CBufferView with inPlace true), or without
// the in-place extension (PeekBuffered / ConsumeBuffered), so that the
// formatted readers read it one character at a time (CPerCharView). Tests and
// the reply reader's fuzz target compare what the readers give over both.
#pragma once

#include "formatted_io/IIoBuffer.h"

class CBufferView : public IIoBuffer {
 public:
  CBufferView(IIoBuffer& b, bool inPlace) : m_b(b), m_inPlace(inPlace) {}
  int charReads = 0;  // ReadChar and ReadChars calls

  HRESULT ReadChar(char* c) override { return ++charReads, m_b.ReadChar(c); }
  HRESULT ReadBstr(BSTR* out, int count, bool flush) override { return m_b.ReadBstr(out, count, flush); }
  HRESULT ReadSafeArray(SAFEARRAY** out, int count, bool flush) override {
    return m_b.ReadSafeArray(out, count, flush);
  }
  HRESULT ReadChars(char* buffer, int count, int* actual, bool flush) override {
    return ++charReads, m_b.ReadChars(buffer, count, actual, flush);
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
  HRESULT PeekBuffered(const char** data, int* count) override {
    return m_inPlace ? m_b.PeekBuffered(data, count) : IIoBuffer::PeekBuffered(data, count);
  }
  HRESULT ConsumeBuffered(int count) override {
    return m_inPlace ? m_b.ConsumeBuffered(count) : IIoBuffer::ConsumeBuffered(count);
  }
  HRESULT RefuseOverlongToken(std::string_view what, std::string_view start) override {
    return m_b.RefuseOverlongToken(what, start);
  }

 private:
  IIoBuffer& m_b;
  bool m_inPlace;
};

class CPerCharView final : public CBufferView {
 public:
  explicit CPerCharView(IIoBuffer& b) : CBufferView(b, false) {}
};
