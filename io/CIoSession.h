// CIoSession: the instrument session's common part. It implements IIoSession
// and ILowLevelIo over a CInstrBuffer, and leaves the operations that need a
// real I/O channel (device clear, status byte, timeout, termination character,
// END, locking, the unbuffered reads and writes without poll) to the VISA-COM
// session. Composite operations call the other operations through the
// interface, so an override below takes effect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/CInstrBuffer.h"
#include "io/CTimeoutOverride.h"
#include "io/IIoSession.h"
#include "io/ILowLevelIo.h"
#include "io/IoHelpers.h"

// Only pointers to these are held here, so their definitions are left to the sources that call
// them.
class IInstrErrorPoller;
class IEnumFormatter;

// Declares the overrides of one family for the five element types.
#define ORTOLM_IO_OVERRIDE(DECL, S)           \
  DECL(Byte, BYTE, S) DECL(Short, int16_t, S) \
  DECL(Long, int32_t, S) DECL(Float, float, S) DECL(Double, double, S)

// The session is open exactly while m_buffer is set. The operations come in pairs: the one with
// NoPoll in its name does the work, and its twin adds the instrument's status poll. Both
// interfaces are virtual bases, so a derived session that reaches them by another path still has
// one of each. The typed operations are declared by macros, and the private templates behind them
// are defined in one source, the only place that can instantiate them.
class CIoSession : public virtual IIoSession, public virtual ILowLevelIo {
 public:
  ORTOLM_IO_SESSION_CONVENIENCE

  CIoSession();
  ~CIoSession() override;
  // The buffer was handed this object's address as its ILowLevelIo, so a session must stay where
  // it was built: neither copying nor, as a result, moving is available.
  CIoSession(const CIoSession&) = delete;
  CIoSession& operator=(const CIoSession&) = delete;

  // Called after a successful open; the VISA session sets up termination here.
  virtual HRESULT OnOpened();

  // The cap on the byte count of a binary block this session reads (our own
  // setting; 256 MiB by default). Longer blocks are refused with error 23; a
  // direct read (ReadBytes, ReadString of the VISA-COM binding) longer than
  // the cap fails with error 42.
  void SetBinaryBlockLimit(int64_t bytes) { m_blockLimit = bytes; }
  int64_t GetBinaryBlockLimit() const { return m_blockLimit; }
  // A null buffer is the one sign of a closed session; operations test this before they use
  // m_buffer, m_poller or m_formatter.
  bool IsOpen() const { return m_buffer != nullptr; }
  // The clock of the call running on the session (CTimeoutOverride.h).
  CCallClock& GetCallClock() { return m_callClock; }
  // The session's buffer (null while closed).
  CInstrBuffer* GetBuffer() const { return m_buffer.get(); }

  // ---- IIoSession: the buffer-level part ------------------------------------------
  HRESULT Open(const std::string& resource, IInstrErrorPoller* poller, IErrorReporter* reporter,
               IEnumFormatter* formatter) override;
  HRESULT Close() override;
  // Valid on a closed session too, as the text is held here and not in the buffer.
  std::string GetReadTerminator() override { return m_readTerminator; }
  void SetReadTerminator(const std::string& text) override;
  std::string GetWriteTerminator() override { return m_writeTerminator; }
  void SetWriteTerminator(const std::string& text) override;
  bool GetSwapBytes() override;
  // Has no effect while closed, because the flag is a setting of the buffer. It reverses the bytes
  // of each element in binary blocks, in both directions, and leaves text alone.
  void SetSwapBytes(bool swap) override;
  HRESULT SetBufferSize(int which, int size) override;
  HRESULT GetReadBufferSize(int* size) override;
  HRESULT GetWriteBufferSize(int* size) override;
  // sendEnd marks what is sent as the end of the message; a query needs that before the instrument
  // will answer.
  HRESULT FlushWrite(bool sendEnd, int timeout) override;
  // Drops what is left of the current response. Operations that poll after a read call it first,
  // so that the poll reads only its own answer.
  HRESULT FlushRead(int timeout) override;
  HRESULT PollInstrumentStatus() override;

  // Without a suffix the formatted calls flush and poll; with NoFlush they do neither, so several
  // can build one message or take one reply apart. The V forms add a timeout, and the others keep
  // the one in force.
  HRESULT Printf(std::string_view format, CArgCursor& args) override;
  HRESULT PrintfNoFlush(std::string_view format, CArgCursor& args) override;
  HRESULT PrintfV(std::string_view format, CArgCursor& args, int timeout) override;
  HRESULT PrintfVNoFlush(std::string_view format, CArgCursor& args, int timeout) override;
  HRESULT Scanf(std::string_view format, CArgCursor& args) override;
  HRESULT ScanfNoFlush(std::string_view format, CArgCursor& args) override;
  // The timeout stands before the arguments here and after them in ScanfV. Both orders belong to
  // the interface.
  HRESULT ScanfWithTimeout(std::string_view format, int timeout, CArgCursor& args) override;
  HRESULT ScanfWithTimeoutNoFlush(std::string_view format, int timeout, CArgCursor& args) override;
  HRESULT ScanfV(std::string_view format, CArgCursor& args, int timeout) override;
  HRESULT ScanfVNoFlush(std::string_view format, CArgCursor& args, int timeout) override;
  HRESULT Query(std::string_view writeFormat, std::string_view readFormat, CArgCursor& args) override;
  // Leaves the unread rest of the reply in the buffer, where a following read can still get it;
  // the next query discards it.
  HRESULT QueryNoPoll(std::string_view writeFormat, std::string_view readFormat, CArgCursor& args) override;
  HRESULT QueryWithTimeout(std::string_view writeFormat, std::string_view readFormat, int timeout,
                           CArgCursor& args) override;
  HRESULT QueryWithTimeoutNoPoll(std::string_view writeFormat, std::string_view readFormat, int timeout,
                                 CArgCursor& args) override;
  // The other query forms end in this operation or its NoPoll twin, so an override of the pair
  // reaches them all.
  HRESULT QueryV(const CFormatRef& writeFormat, const CFormatRef& readFormat, CArgCursor& args, int timeout) override;
  HRESULT QueryVNoPoll(const CFormatRef& writeFormat, const CFormatRef& readFormat, CArgCursor& args,
                       int timeout) override;

  // ---- typed numbers, lists, strings, raw bytes ------------------------------------
  HRESULT QueryStringBstr(const std::string& command, BSTR* result, int timeout) override;
  // Like the other queries it starts by discarding an unread earlier reply, so data still wanted
  // must be read before it is called.
  HRESULT QueryString(const std::string& command, std::string* result, int timeout) override;
  HRESULT QueryStringBstrNoPoll(const std::string& command, BSTR* result, int timeout) override;
  HRESULT QueryStringNoPoll(const std::string& command, std::string* result, int timeout) override;

#define ORTOLM_IO_X(N, T, S)                                                                      \
  HRESULT QueryNumber##N##S(const std::string& command, T* value, bool flush, int timeout) override; \
  HRESULT QueryList##N##S(const std::string& command, T* values, int count, int* actual,           \
                          const std::string& separators, int timeout) override;                     \
  HRESULT WriteCommandNumber##N##S(const std::string& command, T value, bool sendEnd, int timeout) override; \
  HRESULT WriteNumber##N##S(T value, bool sendEnd, int timeout) override;                          \
  HRESULT WriteCommandList##N##S(const std::string& command, const T* values, int count,          \
                                 const std::string& separator, bool flush, int timeout) override;   \
  HRESULT WriteList##N##S(const T* values, int count, const std::string& separator, bool flush,   \
                          int timeout) override;                                                    \
  HRESULT WriteCommandBinaryBlock##N##S(const std::string& command, const T* values, int count,   \
                                        bool sendEnd, int timeout) override;                        \
  HRESULT WriteBinaryBlock##N##S(const T* values, int count, bool sendEnd, int timeout) override;  \
  HRESULT ReadNumber##N##S(T* value, bool flush, int timeout) override;                            \
  HRESULT ReadList##N##S(T* values, int count, int* actual, const std::string& separators, int timeout) override; \
  HRESULT ReadBinaryBlock##N##S(T* values, int count, int* actual, bool seekHeader, bool discardRest, \
                                int timeout) override;
  // Each line expands the family for five element types, the first for the polled names and the
  // second for the NoPoll ones. With eleven operations that makes 11 x 5 x 2 = 110 overrides, for
  // example ReadNumberShort(int16_t*, ...) and ReadNumberShortNoPoll(int16_t*, ...). An operation
  // added here needs its definition in the matching macro of the source.
  ORTOLM_IO_OVERRIDE(ORTOLM_IO_X, )
  ORTOLM_IO_OVERRIDE(ORTOLM_IO_X, NoPoll)
#undef ORTOLM_IO_X

#define ORTOLM_IO_X(S)                                                                                        \
  HRESULT QueryListSafeArray##S(const std::string& command, SAFEARRAY** out, IoElementType type,              \
                                const std::string& separators, int timeout) override;                        \
  HRESULT QueryListBstr##S(const std::string& command, BSTR* values, int count, int* actual,                  \
                           const std::string& separators, int timeout) override;                             \
  HRESULT WriteBytesSafeArray##S(SAFEARRAY* data, int count, int* actual, bool sendEnd, int timeout) override; \
  HRESULT WriteBytes##S(const BYTE* data, int count, int* actual, bool sendEnd, int timeout) override;        \
  HRESULT WriteByte##S(BYTE value, bool sendEnd, int timeout) override;                                      \
  HRESULT WriteStringPsz##S(const char* text, bool sendEnd, int timeout) override;                           \
  HRESULT WriteStringBstr##S(BSTR text, bool sendEnd, int timeout) override;                                 \
  HRESULT WriteString##S(const std::string& text, bool sendEnd, int timeout) override;                       \
  HRESULT WriteCommandListSafeArray##S(const std::string& command, SAFEARRAY* values,                         \
                                       const std::string& separator, bool flush, int timeout) override;      \
  HRESULT WriteListSafeArray##S(SAFEARRAY* values, const std::string& separator, bool flush, int timeout) override; \
  HRESULT WriteCommandBinaryBlockSafeArray##S(const std::string& command, SAFEARRAY* values, bool sendEnd,     \
                                              int timeout) override;                                         \
  HRESULT WriteBinaryBlockSafeArray##S(SAFEARRAY* values, bool sendEnd, int timeout) override;               \
  HRESULT ReadBytesSafeArray##S(SAFEARRAY** out, int count, bool flush, int timeout) override;               \
  HRESULT ReadBytes##S(BYTE* buffer, int count, int* actual, bool flush, int timeout) override;              \
  HRESULT ReadByte##S(BYTE* out, int timeout) override;                                                      \
  HRESULT ReadStringBstr##S(BSTR* result, int timeout) override;                                             \
  HRESULT ReadString##S(std::string* result, int timeout) override;                                          \
  HRESULT ReadListSafeArray##S(SAFEARRAY** out, IoElementType type, const std::string& separators,            \
                               int timeout) override;                                                        \
  HRESULT ReadListBstr##S(BSTR* values, int count, int* actual, const std::string& separators, int timeout) override; \
  HRESULT ReadBinaryBlockSafeArray##S(SAFEARRAY** out, IoElementType type, bool seekHeader, bool discardRest,  \
                                      int timeout) override;
  ORTOLM_IO_X()
  ORTOLM_IO_X(NoPoll)
#undef ORTOLM_IO_X

  // ---- ILowLevelIo: the polling twins ------------------------------------------------
  HRESULT LowLevelReadSafeArray(SAFEARRAY** out, int count, int timeout) override;
  // Each of these runs its NoPoll twin, which a derived session has to supply, and polls if that
  // succeeded.
  HRESULT LowLevelRead(BYTE* buffer, int count, int* actual, int timeout) override;
  HRESULT LowLevelReadStringBstr(BSTR* out, int count, int timeout) override;
  HRESULT LowLevelReadString(std::string* out, int count, int timeout) override;
  HRESULT LowLevelWriteSafeArray(SAFEARRAY* data, int count, int* actual, int timeout) override;
  HRESULT LowLevelWrite(const BYTE* data, int count, int* actual, int timeout) override;
  HRESULT LowLevelWriteStringBstr(BSTR text, int* actual, int timeout) override;
  HRESULT LowLevelWriteString(const std::string& text, int* actual, int timeout) override;

  // Range checks of the typed readers.
  static bool CheckRangeByte(double d) { return IoElement<BYTE>::InRange(d); }
  // The test is made on the double, before any conversion: casting a double that does not fit to
  // an integer type is undefined in C++.
  static bool CheckRangeShort(double d) { return IoElement<int16_t>::InRange(d); }
  static bool CheckRangeLong(double d) { return IoElement<int32_t>::InRange(d); }
  static bool CheckRangeFloat(double d) { return IoElement<float>::InRange(d); }

 protected:
  // Reporting through the session's reporter; a closed session holds none and
  // returns the error's HRESULT without error information.
  HRESULT NotConnected();
  // The caller names the method at fault; the Current variant below takes the parameter name only.
  HRESULT NullPointer(std::string_view method, std::string_view parameter);
  HRESULT CurrentNullPointer(std::string_view parameter);
  HRESULT IoError(std::string_view text);
  HRESULT OutOfMemory(std::string_view text);
  HRESULT UnexpectedResponse(std::string_view text);
  HRESULT InvalidString(std::string_view method, std::string_view parameter, std::string_view value);
  HRESULT InvalidElementType(int type);
  // For negative counts. A count of zero is legal in the list and block operations and does not
  // come here.
  HRESULT InvalidCount(std::string_view method, int count);

  // Runs the NoPoll twin's result through the poll when asked.
  HRESULT Polled(bool poll, HRESULT noPollResult) {
    // The transfer has already run when its result arrives here. A failure is passed on unpolled,
    // so the first error is the one the caller sees. When the poll does run, its result replaces
    // the transfer's: S_IO_MORE_DATA with poll set becomes whatever the poll returns, and with
    // poll clear it comes back unchanged.
    return (poll && SUCCEEDED(noPollResult)) ? PollInstrumentStatus() : noPollResult;
  }
  // The discard that starts every query: the unread rest of an earlier reply.
  HRESULT DiscardUnreadReply(int timeout);
  // A query that stores nothing still takes its own reply off the line: it is
  // read and dropped, so that it cannot arrive as the answer to the next one.
  HRESULT ReadAndDropReply(int timeout);

  // Internal block reading.
  HRESULT ReadBinaryBlockHeader(bool seekHeader, int64_t* byteCount);
  // Stores at most count elements of a block whose header has been read. elementsRead may be null.
  template <class T>
  HRESULT ReadBlockData(T* values, int count, int64_t blockBytes, int* elementsRead, bool discardRest);
  // Leaves the reader in order behind a block: remaining is the number of announced bytes not yet
  // read, endedEarly says that the message stopped before them, and status is returned only if the
  // rest is kept.
  HRESULT FinishBlock(int64_t remaining, bool endedEarly, bool discardRest, HRESULT status);
  HRESULT ReadListSafeArrayBstr(SAFEARRAY** out, const std::string& separators, int timeout);

  // Borrowed pointers: Open stores them, Close clears them, and the session does not delete them.
  // The objects must outlive the open session.
  IInstrErrorPoller* m_poller = nullptr;
  IErrorReporter* m_reporter = nullptr;
  IEnumFormatter* m_formatter = nullptr;
  // Owned. It refers back to this session, so it must not be used beyond it.
  std::unique_ptr<CInstrBuffer> m_buffer;
  // The pieces ReadString reads in, kept from call to call (one read buffer's size).
  std::vector<BYTE> m_stringPiece;
  // Besides configuring the buffer, this text is cut from the end of the last item of a text list.
  // An empty string switches that cut off.
  std::string m_readTerminator = "\n";
  std::string m_writeTerminator = "\n";
  // Compared with the length a block header announces; a block of exactly this many bytes is still
  // accepted.
  int64_t m_blockLimit = kDefaultBinaryBlockLimit;
  // Shared by the nested operations of one call, so that the whole call is measured and not each
  // step.
  CCallClock m_callClock;

 private:
  // Per-type dispatch to the named operations (so that overrides take effect).
#define ORTOLM_IO_X(N, T, S)                                                                         \
  HRESULT ReadNumberNoPollOf(T* v, bool f, int t) { return ReadNumber##N##NoPoll(v, f, t); }         \
  HRESULT WriteNumberNoPollOf(T v, bool e, int t) { return WriteNumber##N##NoPoll(v, e, t); }        \
  HRESULT WriteListOf(const T* v, int c, const std::string& s, bool f, int t, bool poll) {          \
    return poll ? WriteList##N(v, c, s, f, t) : WriteList##N##NoPoll(v, c, s, f, t);                \
  }                                                                                                   \
  HRESULT WriteBinaryBlockOf(const T* v, int c, bool e, int t, bool poll) {                          \
    return poll ? WriteBinaryBlock##N(v, c, e, t) : WriteBinaryBlock##N##NoPoll(v, c, e, t);        \
  }                                                                                                   \
  HRESULT ReadListNoPollOf(T* v, int c, int* a, const std::string& s, int t) {                       \
    return ReadList##N##NoPoll(v, c, a, s, t);                                                       \
  }
  // These overloads let a template reach the operation named after its type: WriteNumberNoPollOf
  // called with a float resolves to WriteNumberFloatNoPoll. The call is virtual, which a direct
  // call of the template would not be. The poll flag picks between the twins at run time.
  ORTOLM_IO_OVERRIDE(ORTOLM_IO_X, )
#undef ORTOLM_IO_X

  template <class Read>
  HRESULT QueryExchange(const std::string& command, int timeout, Read&& read);
  template <class T>
  HRESULT ReadNumberT(T* value, bool flush, int timeout);
  // Needs T to be one of the five element types; the number is turned into text and written as a
  // string.
  template <class T>
  HRESULT WriteNumberT(T value, bool sendEnd, int timeout);
  template <class T>
  HRESULT WriteListT(const T* values, int count, const std::string& separator, bool flush, int timeout);
  // Calls store(index, value) for each number and writes the number of values to stored. A failing
  // store is reported as lack of memory, so it should fail for nothing else.
  template <class T, class Store>
  HRESULT ReadNumberList(int maxCount, const std::string& separators, Store&& store, int* stored);
  template <class Store>
  HRESULT ReadTextList(int maxCount, const std::string& separators, Store&& store, int* stored);
  template <class T>
  HRESULT ReadListT(T* values, int count, int* actual, const std::string& separators, int timeout);
  template <class T>
  HRESULT ReadListSafeArrayT(SAFEARRAY** out, const std::string& separators, int timeout);
  // Writes the header and the data as one message; END, if asked for, goes with the last data
  // bytes.
  template <class T>
  HRESULT WriteBinaryBlockT(const T* values, int count, bool sendEnd, int timeout);
  template <class T>
  HRESULT ReadBinaryBlockT(T* values, int count, int* actual, bool seekHeader, bool discardRest, int timeout);
  // Has neither a timeout parameter nor an open check: the caller must have done both, and must
  // pass a non-null out.
  template <class T>
  HRESULT ReadBinaryBlockSafeArrayT(SAFEARRAY** out, bool seekHeader, bool discardRest);
  // Calls perType(const T*, int) while the array is locked; the pointer is valid only during that
  // call.
  template <class F>
  HRESULT WithSafeArrayElements(SAFEARRAY* values, F&& perType);
  HRESULT ReadNumberText(double* value);
};
