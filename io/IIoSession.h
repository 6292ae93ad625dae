// IIoSession: the instrument session as the rest of the driver sees it.
// 194 operations in families; inside a family the plain members come first and
// the NoPoll members follow in the same order. A plain member runs its NoPoll
// twin and then, after success (always, or when its flush / sendEnd /
// discardRest flag is true), PollInstrumentStatus, whose status becomes the
// result; NoFlush forms of the formatted entry points neither flush nor poll.
//
// Every operation that reaches the instrument takes a timeout in milliseconds
// as its last argument: -2 keeps the session timeout, -1 or more replaces it
// for the operation (CTimeoutOverride).
//
// The printf/scanf/query entry points take the formatted-I/O engine's typed
// argument cursor (one cursor serves the write and the read of one query).
// The variadic templates below build the cursor from plain arguments:
//     session.Printf(":VOLT %0.5lg\n", 12.5);
//     session.Query(":MEAS:VOLT?\n", "%lf", &volts);
#pragma once

#include <string>
#include <string_view>

#include "formatted_io/ArgCursor.h"
#include "formatted_io/Format.h"
#include "io/IoTypes.h"
#include "platform/com/Com.h"

class IInstrErrorPoller;
class IErrorReporter;
class IEnumFormatter;

// The element types of the typed families, in the order of the interface.
#define ORTOLM_IO_ELEMENT_TYPES(X) \
  X(Byte, BYTE)                    \
  X(Short, int16_t)                \
  X(Long, int32_t)                 \
  X(Float, float)                  \
  X(Double, double)

// Declarations of one family for the five element types; S is empty or NoPoll.
#define ORTOLM_IO_DECL_QUERY_NUMBER(N, T, S) \
  virtual HRESULT QueryNumber##N##S(const std::string& command, T* value, bool flush, int timeout) = 0;
#define ORTOLM_IO_DECL_QUERY_LIST(N, T, S)                                                                  \
  virtual HRESULT QueryList##N##S(const std::string& command, T* values, int count, int* actual,           \
                                  const std::string& separators, int timeout) = 0;
#define ORTOLM_IO_DECL_WRITE_COMMAND_NUMBER(N, T, S) \
  virtual HRESULT WriteCommandNumber##N##S(const std::string& command, T value, bool sendEnd, int timeout) = 0;
#define ORTOLM_IO_DECL_WRITE_NUMBER(N, T, S) virtual HRESULT WriteNumber##N##S(T value, bool sendEnd, int timeout) = 0;
#define ORTOLM_IO_DECL_WRITE_COMMAND_LIST(N, T, S)                                                       \
  virtual HRESULT WriteCommandList##N##S(const std::string& command, const T* values, int count,        \
                                         const std::string& separator, bool flush, int timeout) = 0;
#define ORTOLM_IO_DECL_WRITE_LIST(N, T, S)                                                                  \
  virtual HRESULT WriteList##N##S(const T* values, int count, const std::string& separator, bool flush, \
                                  int timeout) = 0;
#define ORTOLM_IO_DECL_WRITE_COMMAND_BLOCK(N, T, S)                                                         \
  virtual HRESULT WriteCommandBinaryBlock##N##S(const std::string& command, const T* values, int count,    \
                                                bool sendEnd, int timeout) = 0;
#define ORTOLM_IO_DECL_WRITE_BLOCK(N, T, S) \
  virtual HRESULT WriteBinaryBlock##N##S(const T* values, int count, bool sendEnd, int timeout) = 0;
#define ORTOLM_IO_DECL_READ_NUMBER(N, T, S) virtual HRESULT ReadNumber##N##S(T* value, bool flush, int timeout) = 0;
#define ORTOLM_IO_DECL_READ_LIST(N, T, S) \
  virtual HRESULT ReadList##N##S(T* values, int count, int* actual, const std::string& separators, int timeout) = 0;
#define ORTOLM_IO_DECL_READ_BLOCK(N, T, S)                                                                  \
  virtual HRESULT ReadBinaryBlock##N##S(T* values, int count, int* actual, bool seekHeader, bool discardRest, \
                                        int timeout) = 0;

class IIoSession {
 public:
  virtual ~IIoSession() = default;

  // Open and close.
  virtual HRESULT Open(const std::string& resource, IInstrErrorPoller* poller, IErrorReporter* reporter,
                       IEnumFormatter* formatter) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT ReadStatusByte(int16_t* status) = 0;
  virtual HRESULT Clear() = 0;
  // Terminators and swap bytes.
  virtual std::string GetReadTerminator() = 0;
  virtual void SetReadTerminator(const std::string& text) = 0;
  virtual std::string GetWriteTerminator() = 0;
  virtual void SetWriteTerminator(const std::string& text) = 0;
  virtual bool GetSwapBytes() = 0;
  virtual void SetSwapBytes(bool swap) = 0;
  // Timeout and termination character.
  virtual HRESULT SetTimeout(int ms) = 0;
  virtual HRESULT GetTimeout(int* ms) = 0;
  virtual HRESULT SetTerminationCharacter(char c) = 0;
  virtual HRESULT GetTerminationCharacter(char* c) = 0;
  virtual HRESULT SetTerminationCharacterEnabled(bool enabled) = 0;
  virtual HRESULT GetTerminationCharacterEnabled(bool* enabled) = 0;
  // Buffer sizes (which: 0 read, 1 write, 2 both).
  virtual HRESULT SetBufferSize(int which, int size) = 0;
  virtual HRESULT GetReadBufferSize(int* size) = 0;
  virtual HRESULT GetWriteBufferSize(int* size) = 0;
  // Flushing.
  virtual HRESULT FlushWrite(bool sendEnd, int timeout) = 0;
  virtual HRESULT FlushRead(int timeout) = 0;
  // Locking (mode: 0 exclusive, 1 shared).
  virtual HRESULT Lock(int mode, int timeout, const std::string& requestedKey, std::string* accessKey) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT PollInstrumentStatus() = 0;

  // Printf family.
  virtual HRESULT Printf(std::string_view format, CArgCursor& args) = 0;
  virtual HRESULT PrintfNoFlush(std::string_view format, CArgCursor& args) = 0;
  virtual HRESULT PrintfV(std::string_view format, CArgCursor& args, int timeout) = 0;
  virtual HRESULT PrintfVNoFlush(std::string_view format, CArgCursor& args, int timeout) = 0;
  // Scanf family.
  virtual HRESULT Scanf(std::string_view format, CArgCursor& args) = 0;
  virtual HRESULT ScanfNoFlush(std::string_view format, CArgCursor& args) = 0;
  virtual HRESULT ScanfWithTimeout(std::string_view format, int timeout, CArgCursor& args) = 0;
  virtual HRESULT ScanfWithTimeoutNoFlush(std::string_view format, int timeout, CArgCursor& args) = 0;
  virtual HRESULT ScanfV(std::string_view format, CArgCursor& args, int timeout) = 0;
  virtual HRESULT ScanfVNoFlush(std::string_view format, CArgCursor& args, int timeout) = 0;
  // Query family: the write arguments first, then the read targets.
  virtual HRESULT Query(std::string_view writeFormat, std::string_view readFormat, CArgCursor& args) = 0;
  virtual HRESULT QueryNoPoll(std::string_view writeFormat, std::string_view readFormat, CArgCursor& args) = 0;
  virtual HRESULT QueryWithTimeout(std::string_view writeFormat, std::string_view readFormat, int timeout,
                                   CArgCursor& args) = 0;
  virtual HRESULT QueryWithTimeoutNoPoll(std::string_view writeFormat, std::string_view readFormat, int timeout,
                                         CArgCursor& args) = 0;
  // QueryV and QueryVNoPoll also take formats parsed once (formatted_io/Format.h).
  virtual HRESULT QueryV(const CFormatRef& writeFormat, const CFormatRef& readFormat, CArgCursor& args,
                         int timeout) = 0;
  virtual HRESULT QueryVNoPoll(const CFormatRef& writeFormat, const CFormatRef& readFormat, CArgCursor& args,
                               int timeout) = 0;

  // QueryString.
  virtual HRESULT QueryStringBstr(const std::string& command, BSTR* result, int timeout) = 0;
  virtual HRESULT QueryString(const std::string& command, std::string* result, int timeout) = 0;
  virtual HRESULT QueryStringBstrNoPoll(const std::string& command, BSTR* result, int timeout) = 0;
  virtual HRESULT QueryStringNoPoll(const std::string& command, std::string* result, int timeout) = 0;
  // Whether a reply owed to an earlier session can never reach this one: a
  // new connection (a socket, a VXI-11 link) fences it off, a serial line
  // does not. A session that cannot tell says it does.
  virtual bool FencesLateReplies() { return true; }
  // On a session that does not fence late replies off, before anything
  // else is sent: finds the session's place in the stream of replies,
  // dropping what an earlier session left (ITransport::FindPlace), within
  // the session's timeout, and gives the instrument's identification found
  // there. E_NOTIMPL where the session cannot (the caller asks "*IDN?").
  virtual HRESULT FindPlace(std::string* /*identification*/) { return E_NOTIMPL; }
  // QueryNumber.
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_QUERY_NUMBER(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_QUERY_NUMBER(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  // QueryList.
  virtual HRESULT QueryListSafeArray(const std::string& command, SAFEARRAY** out, IoElementType type,
                                     const std::string& separators, int timeout) = 0;
  ORTOLM_IO_DECL_QUERY_LIST(Bstr, BSTR, )
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_QUERY_LIST(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT QueryListSafeArrayNoPoll(const std::string& command, SAFEARRAY** out, IoElementType type,
                                           const std::string& separators, int timeout) = 0;
  ORTOLM_IO_DECL_QUERY_LIST(Bstr, BSTR, NoPoll)
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_QUERY_LIST(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  // WriteBytes, WriteByte.
  virtual HRESULT WriteBytesSafeArray(SAFEARRAY* data, int count, int* actual, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteBytes(const BYTE* data, int count, int* actual, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteByte(BYTE value, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteBytesSafeArrayNoPoll(SAFEARRAY* data, int count, int* actual, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteBytesNoPoll(const BYTE* data, int count, int* actual, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteByteNoPoll(BYTE value, bool sendEnd, int timeout) = 0;
  // WriteString.
  virtual HRESULT WriteStringPsz(const char* text, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteStringBstr(BSTR text, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteString(const std::string& text, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteStringPszNoPoll(const char* text, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteStringBstrNoPoll(BSTR text, bool sendEnd, int timeout) = 0;
  virtual HRESULT WriteStringNoPoll(const std::string& text, bool sendEnd, int timeout) = 0;
  // WriteCommandNumber, WriteNumber.
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_COMMAND_NUMBER(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_NUMBER(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_COMMAND_NUMBER(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_NUMBER(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  // WriteCommandList, WriteList.
  virtual HRESULT WriteCommandListSafeArray(const std::string& command, SAFEARRAY* values,
                                            const std::string& separator, bool flush, int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_COMMAND_LIST(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT WriteListSafeArray(SAFEARRAY* values, const std::string& separator, bool flush, int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_LIST(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT WriteCommandListSafeArrayNoPoll(const std::string& command, SAFEARRAY* values,
                                                  const std::string& separator, bool flush, int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_COMMAND_LIST(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT WriteListSafeArrayNoPoll(SAFEARRAY* values, const std::string& separator, bool flush,
                                           int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_LIST(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  // WriteCommandBinaryBlock, WriteBinaryBlock.
  virtual HRESULT WriteCommandBinaryBlockSafeArray(const std::string& command, SAFEARRAY* values, bool sendEnd,
                                                   int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_COMMAND_BLOCK(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT WriteBinaryBlockSafeArray(SAFEARRAY* values, bool sendEnd, int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_BLOCK(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT WriteCommandBinaryBlockSafeArrayNoPoll(const std::string& command, SAFEARRAY* values,
                                                         bool sendEnd, int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_COMMAND_BLOCK(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT WriteBinaryBlockSafeArrayNoPoll(SAFEARRAY* values, bool sendEnd, int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_WRITE_BLOCK(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  // ReadBytes, ReadByte.
  virtual HRESULT ReadBytesSafeArray(SAFEARRAY** out, int count, bool flush, int timeout) = 0;
  virtual HRESULT ReadBytes(BYTE* buffer, int count, int* actual, bool flush, int timeout) = 0;
  virtual HRESULT ReadByte(BYTE* out, int timeout) = 0;
  virtual HRESULT ReadBytesSafeArrayNoPoll(SAFEARRAY** out, int count, bool flush, int timeout) = 0;
  virtual HRESULT ReadBytesNoPoll(BYTE* buffer, int count, int* actual, bool flush, int timeout) = 0;
  virtual HRESULT ReadByteNoPoll(BYTE* out, int timeout) = 0;
  // ReadString.
  virtual HRESULT ReadStringBstr(BSTR* result, int timeout) = 0;
  virtual HRESULT ReadString(std::string* result, int timeout) = 0;
  virtual HRESULT ReadStringBstrNoPoll(BSTR* result, int timeout) = 0;
  virtual HRESULT ReadStringNoPoll(std::string* result, int timeout) = 0;
  // ReadNumber.
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_READ_NUMBER(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_READ_NUMBER(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  // ReadList.
  virtual HRESULT ReadListSafeArray(SAFEARRAY** out, IoElementType type, const std::string& separators,
                                    int timeout) = 0;
  ORTOLM_IO_DECL_READ_LIST(Bstr, BSTR, )
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_READ_LIST(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT ReadListSafeArrayNoPoll(SAFEARRAY** out, IoElementType type, const std::string& separators,
                                          int timeout) = 0;
  ORTOLM_IO_DECL_READ_LIST(Bstr, BSTR, NoPoll)
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_READ_LIST(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  // ReadBinaryBlock.
  virtual HRESULT ReadBinaryBlockSafeArray(SAFEARRAY** out, IoElementType type, bool seekHeader, bool discardRest,
                                           int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_READ_BLOCK(N, T, )
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F
  virtual HRESULT ReadBinaryBlockSafeArrayNoPoll(SAFEARRAY** out, IoElementType type, bool seekHeader,
                                                 bool discardRest, int timeout) = 0;
#define ORTOLM_IO_F(N, T) ORTOLM_IO_DECL_READ_BLOCK(N, T, NoPoll)
  ORTOLM_IO_ELEMENT_TYPES(ORTOLM_IO_F)
#undef ORTOLM_IO_F

  // ---- convenience: the formatted entry points with plain arguments ----------
  template <class... A>
  HRESULT Printf(std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return Printf(format, c);
  }
  template <class... A>
  HRESULT PrintfNoFlush(std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return PrintfNoFlush(format, c);
  }
  template <class... A>
  HRESULT Scanf(std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return Scanf(format, c);
  }
  template <class... A>
  HRESULT ScanfNoFlush(std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return ScanfNoFlush(format, c);
  }
  template <class... A>
  HRESULT ScanfWithTimeout(std::string_view format, int timeout, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return ScanfWithTimeout(format, timeout, c);
  }
  template <class... A>
  HRESULT ScanfWithTimeoutNoFlush(std::string_view format, int timeout, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return ScanfWithTimeoutNoFlush(format, timeout, c);
  }
  template <class... A>
  HRESULT Query(std::string_view writeFormat, std::string_view readFormat, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return Query(writeFormat, readFormat, c);
  }
  template <class... A>
  HRESULT QueryNoPoll(std::string_view writeFormat, std::string_view readFormat, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return QueryNoPoll(writeFormat, readFormat, c);
  }
  template <class... A>
  HRESULT QueryWithTimeout(std::string_view writeFormat, std::string_view readFormat, int timeout, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return QueryWithTimeout(writeFormat, readFormat, timeout, c);
  }
  template <class... A>
  HRESULT QueryWithTimeoutNoPoll(std::string_view writeFormat, std::string_view readFormat, int timeout, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor c = pack.Cursor();
    return QueryWithTimeoutNoPoll(writeFormat, readFormat, timeout, c);
  }
};

// Brings the convenience templates into a class that overrides the entry points.
#define ORTOLM_IO_SESSION_CONVENIENCE       \
  using IIoSession::Printf;                 \
  using IIoSession::PrintfNoFlush;          \
  using IIoSession::Scanf;                  \
  using IIoSession::ScanfNoFlush;           \
  using IIoSession::ScanfWithTimeout;       \
  using IIoSession::ScanfWithTimeoutNoFlush; \
  using IIoSession::Query;                  \
  using IIoSession::QueryNoPoll;            \
  using IIoSession::QueryWithTimeout;       \
  using IIoSession::QueryWithTimeoutNoPoll;
