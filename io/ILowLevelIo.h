// ILowLevelIo: the unbuffered layer beneath the session: termination-character
// and END switches, raw reads and writes with and without status poll. The
// low-level operations bypass the formatted-I/O buffers. 20 operations, in
// this order.
#pragma once

#include <string>

#include "platform/com/Com.h"

class ILowLevelIo {
 public:
  virtual ~ILowLevelIo() = default;

  virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  virtual HRESULT GetTerminationCharacterEnabled(bool* enabled) = 0;
  virtual HRESULT SetSendEndEnabled(bool enabled) = 0;
  virtual HRESULT GetSendEndEnabled(bool* enabled) = 0;
  // Reads: S_OK at the end of a message, S_IO_MORE_DATA when the count was reached.
  virtual HRESULT LowLevelReadSafeArray(SAFEARRAY** out, int count, int timeout) = 0;
  virtual HRESULT LowLevelRead(BYTE* buffer, int count, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelReadSafeArrayNoPoll(SAFEARRAY** out, int count, int timeout) = 0;
  virtual HRESULT LowLevelReadNoPoll(BYTE* buffer, int count, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelReadStringBstr(BSTR* out, int count, int timeout) = 0;
  virtual HRESULT LowLevelReadString(std::string* out, int count, int timeout) = 0;
  virtual HRESULT LowLevelReadStringBstrNoPoll(BSTR* out, int count, int timeout) = 0;
  virtual HRESULT LowLevelReadStringNoPoll(std::string* out, int count, int timeout) = 0;
  // Writes: actual (may be null) receives the count written.
  virtual HRESULT LowLevelWriteSafeArray(SAFEARRAY* data, int count, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelWrite(const BYTE* data, int count, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelWriteSafeArrayNoPoll(SAFEARRAY* data, int count, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelWriteNoPoll(const BYTE* data, int count, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelWriteStringBstr(BSTR text, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelWriteString(const std::string& text, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelWriteStringBstrNoPoll(BSTR text, int* actual, int timeout) = 0;
  virtual HRESULT LowLevelWriteStringNoPoll(const std::string& text, int* actual, int timeout) = 0;
};
