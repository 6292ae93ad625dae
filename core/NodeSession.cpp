// The node's facade over the driver's instrument session.
#include <optional>

#include "core/Node.h"
#include "formatted_io/EnumFormatting.h"

namespace {

// The element type of a VARTYPE for the list (withText) and block readers.
std::optional<IoElementType> ElementTypeOf(VARTYPE type, bool withText) {
  // VT_BSTR is the one type that depends on the caller: ReadListSafeArray passes withText = true
  // and gets IoElementText, ReadBinaryBlockSafeArray passes false and gets nullopt. Both turn
  // nullopt into E_INVALIDARG before they open a session.
  switch (type) {
    case VT_UI1: return IoElementByte;
    case VT_I2: return IoElementShort;
    case VT_I4: return IoElementLong;
    case VT_R4: return IoElementFloat;
    case VT_R8: return IoElementDouble;
    case VT_BSTR:
      if (withText) return IoElementText;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The array a VARIANT holds (by reference when VT_BYREF is set), or null.
SAFEARRAY* ArrayOf(const VARIANT& v) {
  // vt is a set of flags over an element type: VT_ARRAY | VT_R8 goes on, while a plain VT_R8 has
  // no array and gives null.
  if ((v.vt & VT_ARRAY) == 0) return nullptr;
  // With VT_BYREF the VARIANT holds the address of the caller's array pointer, so it takes one
  // more dereference, after a null check. In both forms the array is only borrowed: the VARIANT or
  // its owner still has to destroy it.
  if ((v.vt & VT_BYREF) != 0) return v.pparray ? *v.pparray : nullptr;
  return v.parray;
}

// Hands a new array to a VARIANT out as VT_ARRAY | element type.
HRESULT ArrayIntoVariant(SAFEARRAY* array, VARIANT* out) {
  VARTYPE vt = VT_EMPTY;
  // The element type is asked of the array itself, so the VARIANT describes what was really
  // created and not what the caller requested.
  HRESULT hr = SafeArrayGetVartype(array, &vt);
  if (FAILED(hr)) {
    // This function takes over the array on every path. On failure no VARIANT will carry it, and
    // the callers hold it only in a local pointer, so it is destroyed here.
    SafeArrayDestroy(array);
    return hr;
  }
  // VariantInit sets the type without looking at the old content, so `out` may come in
  // uninitialized. From the assignment of parray on, whoever clears the VARIANT frees the array.
  VariantInit(out);
  out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  out->parray = array;
  return S_OK;
}

}  // namespace

// Runs `call` on the session, or answers error 12's code when there is none.
#define ORTOLM_WITH_SESSION(call)              \
  IIoSession* session = OpenSession();         \
  if (session == nullptr) return NotConnected(); \
  return session->call

// The same for an operation that reads a reply: a reply its format cannot
// read is error 23 (CheckedReply).
#define ORTOLM_READ_WITH_SESSION(call)           \
  IIoSession* session = OpenSession();           \
  if (session == nullptr) return NotConnected(); \
  return CheckedReply(session->call)

// The macro declares a local `session` and ends in a return, so it must be the last statement of a
// body and can stand there only once. Checks that should answer before a session is opened go
// above it.
HRESULT CNode::Clear() { ORTOLM_WITH_SESSION(Clear()); }

// The session delivers 16 bits, which are widened into the caller's int32_t. A null `status` still
// performs the read and reports its result, and a failed read leaves *status as it was.
HRESULT CNode::ReadStatusByte(int32_t* status) {
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  int16_t value = 0;
  const HRESULT hr = session->ReadStatusByte(&value);
  if (SUCCEEDED(hr) && status != nullptr) *status = value;
  return hr;
}

HRESULT CNode::SetTimeout(int ms) { ORTOLM_WITH_SESSION(SetTimeout(ms)); }
HRESULT CNode::GetTimeout(int* ms) { ORTOLM_WITH_SESSION(GetTimeout(ms)); }

// The pending queries write the top command with END and read the reply
// through the session's query operations, which discard a late earlier reply first.
HRESULT CNode::QueryPendingBstr(BSTR* out, int timeout) {
  // The arguments are evaluated inside the macro's return statement, so TopPendingCommand() is
  // called only once a session was found. Without one the method answers NotConnected() and does
  // not ask for the command.
  ORTOLM_READ_WITH_SESSION(QueryStringBstr(TopPendingCommand(), out, timeout));
}

// The unnamed int has no effect on the read: the reply goes into a std::string, which needs no
// size from the caller.
HRESULT CNode::QueryPendingString(std::string* out, int, int timeout) {
  ORTOLM_READ_WITH_SESSION(QueryString(TopPendingCommand(), out, timeout));
}

// Each entry of the type list becomes one method. Name is pasted into both the method and the
// session call, so an entry Double with type double would give QueryPendingDouble(double*, int) on
// top of QueryNumberDouble. An entry without a matching session method does not compile.
#define ORTOLM_QUERY_PENDING_NUMBER(Name, T)                                                \
  HRESULT CNode::QueryPending##Name(T* out, int timeout) {                                  \
    ORTOLM_READ_WITH_SESSION(QueryNumber##Name(TopPendingCommand(), out, true, timeout)); \
  }
ORTOLM_IO_ELEMENT_TYPES(ORTOLM_QUERY_PENDING_NUMBER)
#undef ORTOLM_QUERY_PENDING_NUMBER

HRESULT CNode::QueryPendingBool(VARIANT_BOOL* out, int timeout) {
  // The pointer is checked and the result preset before any I/O, so a caller who ignores a failed
  // query finds VARIANT_FALSE unless the conversion stored something else.
  if (out == nullptr) return E_POINTER;
  *out = VARIANT_FALSE;
  return QueryPendingBoolReply(out, timeout);
}

// Reads the answer as text and leaves its meaning to ConvertBoolReply. `out` is passed on
// unchecked, so a direct caller must supply a valid pointer; QueryPendingBool does that check for
// its own callers.
HRESULT CNode::QueryPendingBoolReply(VARIANT_BOOL* out, int timeout) {
  std::string reply;
  const HRESULT hr = QueryPendingString(&reply, 0, timeout);
  if (FAILED(hr)) return hr;
  const CMethodDescriptor* call = GetCurrentCallContext();
  // The conversion gets the reporter, the property key of the current call and the model. Outside
  // a call the key is an empty view. The views own no text, so the context must not outlive this
  // function.
  const EnumCallContext context{ReporterOrThrow(), call ? std::string_view(call->PropertyKey) : std::string_view(),
                                GetModel()};
  const HRESULT converted = ConvertBoolReply(context, reply, out);
  // A conversion failure takes precedence. Otherwise the query's own code is returned instead of a
  // plain S_OK, so a success code that carries information, such as S_FALSE, reaches the caller.
  return FAILED(converted) ? converted : hr;
}

HRESULT CNode::PrintfV(std::string_view format, CArgCursor& args, bool poll) {
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  // `poll` only selects the session's write operation; format, arguments and timeout are the same
  // for both.
  HRESULT hr = poll ? session->PrintfV(format, args, kKeepTimeout) : session->PrintfVNoFlush(format, args, kKeepTimeout);
  // The flush with END follows both variants, but only after a successful write. After a failure
  // the write's code is returned and no flush is attempted.
  if (SUCCEEDED(hr)) hr = session->FlushWrite(true, kKeepTimeout);
  return hr;
}

HRESULT CNode::QueryIntoBuffer(const std::string& command, char* buffer, int size, int timeout) {
  // The reply goes into a char buffer of `size` bytes: the count directive
  // "#" carries the capacity, and the command is written literally.
  if (buffer == nullptr || size < 1) return E_INVALIDARG;
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  // `size` is passed by address because the count directive takes a pointer: with a 256-byte
  // buffer it goes in as 256. It is this method's own copy, so a count written back to it does not
  // reach the caller.
  return CheckedReply(session->QueryWithTimeout(LiteralFormat(command), "%#s", timeout, &size, buffer));
}

// Same scheme as the pending number queries, with the command supplied by the caller in place of
// TopPendingCommand().
#define ORTOLM_QUERY_NUMBER(Name, T)                                                   \
  HRESULT CNode::QueryNumber##Name(const std::string& command, T* out, int timeout) { \
    ORTOLM_READ_WITH_SESSION(QueryNumber##Name(command, out, true, timeout));          \
  }
ORTOLM_IO_ELEMENT_TYPES(ORTOLM_QUERY_NUMBER)
#undef ORTOLM_QUERY_NUMBER

namespace {

// Formatted write with END, then `read`; each step only after the one before succeeded.
template <class Read>
HRESULT PrintfThenRead(CNode& node, std::string_view format, CArgCursor& args, Read&& read) {
  // Being a free function, this reaches the session and the error mapping through the node's own
  // methods, so a missing session is answered as in the members.
  IIoSession* session = node.OpenSession();
  if (session == nullptr) return node.NotConnected();
  // A query starts from an empty input: what an earlier exchange left unread
  // is dropped (the transport drops what is still on its way).
  session->FlushRead(kKeepTimeout);
  // The text is written without a flush first, and the flush then sends it with END. The read has
  // to wait for that, since an instrument answers only a command it has received completely.
  HRESULT hr = session->PrintfVNoFlush(format, args, kKeepTimeout);
  if (SUCCEEDED(hr)) hr = session->FlushWrite(true, kKeepTimeout);
  // Only the read's result passes through CheckedReply. A failed write or flush keeps its own
  // code, because no reply was read that could have a wrong format.
  if (SUCCEEDED(hr)) hr = node.CheckedReply(read(*session));
  return hr;
}

}  // namespace

HRESULT CNode::PrintfQueryV(std::string_view format, std::string* out, CArgCursor& args) {
  // The lambda captures `out` by reference, which is fine because PrintfThenRead runs it before
  // returning and does not keep it.
  return PrintfThenRead(*this, format, args, [&](IIoSession& s) { return s.ReadString(out, kKeepTimeout); });
}

// These are overloads of one name, chosen by the pointer type of `out`: a double* reaches
// ReadNumberDouble, a std::string* the text version above. Two list entries with the same T would
// therefore collide.
#define ORTOLM_PRINTF_QUERY(Name, T)                                                 \
  HRESULT CNode::PrintfQueryV(std::string_view format, T* out, CArgCursor& args) { \
    return PrintfThenRead(*this, format, args,                              \
                          [&](IIoSession& s) { return s.ReadNumber##Name(out, true, kKeepTimeout); }); \
  }
ORTOLM_IO_ELEMENT_TYPES(ORTOLM_PRINTF_QUERY)
#undef ORTOLM_PRINTF_QUERY

HRESULT CNode::ReadBytesSafeArray(SAFEARRAY** out, int count, int timeout) {
  // Raw bytes have no number or text format to violate, so the session's result is returned
  // without CheckedReply.
  ORTOLM_WITH_SESSION(ReadBytesSafeArray(out, count, true, timeout));
}

// With keepTerminator the reply is read under the session's current terminator setting. Without it
// the setting is replaced for this one read.
HRESULT CNode::ReadStringUntil(std::string* out, int, int timeout, bool keepTerminator) {
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  if (keepTerminator) return CheckedReply(session->ReadString(out, timeout));
  // The setting belongs to the session and is shared with later reads, so it is kept in a string
  // of its own that the following SetReadTerminator cannot alter.
  const std::string saved = session->GetReadTerminator();
  session->SetReadTerminator("");
  const HRESULT hr = session->ReadString(out, timeout);
  // Restored before the result is looked at, so a failed read, such as a timeout, also leaves the
  // session with its former terminator.
  session->SetReadTerminator(saved);
  return CheckedReply(hr);
}

HRESULT CNode::ReadBytes(BYTE* buffer, int count, int* actual, int timeout) {
  ORTOLM_WITH_SESSION(ReadBytes(buffer, count, actual, true, timeout));
}
HRESULT CNode::WriteBytesSafeArray(SAFEARRAY* data, int count, int timeout) {
  // The nullptr stands where WriteBytes passes `actual`: callers of the array version get no count
  // of written bytes.
  ORTOLM_WITH_SESSION(WriteBytesSafeArray(data, count, nullptr, true, timeout));
}
// The fixed `true` is the sendEnd argument that WriteStringEnd leaves to its caller, so this form
// always ends the message.
HRESULT CNode::WriteString(const std::string& text, int timeout) { ORTOLM_WITH_SESSION(WriteString(text, true, timeout)); }
HRESULT CNode::WriteBytes(const BYTE* data, int count, int* actual, int timeout) {
  ORTOLM_WITH_SESSION(WriteBytes(data, count, actual, true, timeout));
}
// The NoPoll methods take the same arguments as their namesakes and differ only in the session
// operation they call.
HRESULT CNode::WriteBytesSafeArrayNoPoll(SAFEARRAY* data, int count, int timeout) {
  ORTOLM_WITH_SESSION(WriteBytesSafeArrayNoPoll(data, count, nullptr, true, timeout));
}
HRESULT CNode::WriteStringNoPoll(const std::string& text, int timeout) {
  ORTOLM_WITH_SESSION(WriteStringNoPoll(text, true, timeout));
}
HRESULT CNode::WriteBytesNoPoll(const BYTE* data, int count, int* actual, int timeout) {
  ORTOLM_WITH_SESSION(WriteBytesNoPoll(data, count, actual, true, timeout));
}
HRESULT CNode::WriteStringEnd(const std::string& text, bool sendEnd, int timeout) {
  ORTOLM_WITH_SESSION(WriteString(text, sendEnd, timeout));
}

// vt is compared as a whole, so VT_I4 | VT_BYREF or an array type is refused along with VT_BSTR.
// This happens before the session is opened: a wrong type gives E_INVALIDARG even when there is no
// connection.
HRESULT CNode::WriteNumberVariant(const VARIANT& value, int, bool sendEnd, int timeout) {
  switch (value.vt) {
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8: break;
    default: return E_INVALIDARG;
  }
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  // The default branch means VT_R8 only because the first switch let nothing else through. A type
  // added up there needs its own case here too, or its bits would be read as dblVal.
  switch (value.vt) {
    case VT_UI1: return session->WriteNumberByte(value.bVal, sendEnd, timeout);
    case VT_I2: return session->WriteNumberShort(value.iVal, sendEnd, timeout);
    case VT_I4: return session->WriteNumberLong(value.lVal, sendEnd, timeout);
    case VT_R4: return session->WriteNumberFloat(value.fltVal, sendEnd, timeout);
    default: return session->WriteNumberDouble(value.dblVal, sendEnd, timeout);
  }
}

HRESULT CNode::WriteNumberByte(BYTE value, bool sendEnd, int timeout) {
  ORTOLM_WITH_SESSION(WriteNumberByte(value, sendEnd, timeout));
}
HRESULT CNode::WriteNumberLong(int32_t value, bool sendEnd, int timeout) {
  ORTOLM_WITH_SESSION(WriteNumberLong(value, sendEnd, timeout));
}
HRESULT CNode::WriteNumberDouble(double value, bool sendEnd, int timeout) {
  ORTOLM_WITH_SESSION(WriteNumberDouble(value, sendEnd, timeout));
}

HRESULT CNode::WriteListVariant(const VARIANT& values, int unused, const std::string& separator, bool flush,
                                int timeout) {
  // The array stays the property of the VARIANT. When `values` holds none, a null pointer is
  // handed on and the session decides the result.
  return WriteListSafeArray(ArrayOf(values), unused, separator, flush, timeout);
}
HRESULT CNode::WriteListSafeArray(SAFEARRAY* values, int, const std::string& separator, bool flush, int timeout) {
  ORTOLM_WITH_SESSION(WriteListSafeArray(values, separator, flush, timeout));
}
HRESULT CNode::WriteListByte(const BYTE* values, int count, const std::string& separator, bool flush, int timeout) {
  ORTOLM_WITH_SESSION(WriteListByte(values, count, separator, flush, timeout));
}
HRESULT CNode::WriteListLong(const int32_t* values, int count, const std::string& separator, bool flush,
                             int timeout) {
  ORTOLM_WITH_SESSION(WriteListLong(values, count, separator, flush, timeout));
}
HRESULT CNode::WriteListDouble(const double* values, int count, const std::string& separator, bool flush,
                               int timeout) {
  ORTOLM_WITH_SESSION(WriteListDouble(values, count, separator, flush, timeout));
}

HRESULT CNode::WriteCommandBinaryBlockSafeArray(const std::string& command, SAFEARRAY* values, bool sendEnd,
                                                int timeout) {
  ORTOLM_WITH_SESSION(WriteCommandBinaryBlockSafeArray(command, values, sendEnd, timeout));
}
HRESULT CNode::WriteCommandBinaryBlockVariant(const std::string& command, const VARIANT& values, bool sendEnd,
                                              int timeout) {
  // As with lists, ArrayOf lends the array for the duration of the call, by value or by reference,
  // and the SAFEARRAY version does the work.
  return WriteCommandBinaryBlockSafeArray(command, ArrayOf(values), sendEnd, timeout);
}
HRESULT CNode::WriteCommandBinaryBlockByte(const std::string& command, const BYTE* values, int count, bool sendEnd,
                                           int timeout) {
  ORTOLM_WITH_SESSION(WriteCommandBinaryBlockByte(command, values, count, sendEnd, timeout));
}
HRESULT CNode::WriteCommandBinaryBlockShort(const std::string& command, const int16_t* values, int count,
                                            bool sendEnd, int timeout) {
  ORTOLM_WITH_SESSION(WriteCommandBinaryBlockShort(command, values, count, sendEnd, timeout));
}
HRESULT CNode::WriteCommandBinaryBlockLong(const std::string& command, const int32_t* values, int count,
                                           bool sendEnd, int timeout) {
  ORTOLM_WITH_SESSION(WriteCommandBinaryBlockLong(command, values, count, sendEnd, timeout));
}
HRESULT CNode::WriteCommandBinaryBlockDouble(const std::string& command, const double* values, int count,
                                             bool sendEnd, int timeout) {
  ORTOLM_WITH_SESSION(WriteCommandBinaryBlockDouble(command, values, count, sendEnd, timeout));
}

// The plain reads send no command: they take the reply to something written earlier, and use
// CheckedReply just as the queries do.
HRESULT CNode::ReadStringBstr(BSTR* out, int timeout) { ORTOLM_READ_WITH_SESSION(ReadStringBstr(out, timeout)); }
HRESULT CNode::ReadString(std::string* out, int timeout) { ORTOLM_READ_WITH_SESSION(ReadString(out, timeout)); }

// The number is read as a double whatever the reply looks like, so "5" arrives as VT_R8 5.0.
HRESULT CNode::ReadNumberVariant(VARIANT* out, bool flush, int timeout) {
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  double value = 0;
  const HRESULT hr = CheckedReply(session->ReadNumberDouble(&value, flush, timeout));
  if (FAILED(hr)) return hr;
  // This check comes after the read, so a call with a null `out` still consumes the number from
  // the input.
  if (out == nullptr) return E_POINTER;
  // VariantClear releases what the VARIANT held, so `out` must be initialized on entry, unlike in
  // the array readers. A failed read returns earlier and leaves it unchanged.
  VariantClear(out);
  out->vt = VT_R8;
  out->dblVal = value;
  return hr;
}

HRESULT CNode::ReadNumberByte(BYTE* out, bool flush, int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadNumberByte(out, flush, timeout));
}
HRESULT CNode::ReadNumberLong(int32_t* out, bool flush, int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadNumberLong(out, flush, timeout));
}
HRESULT CNode::ReadNumberDouble(double* out, bool flush, int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadNumberDouble(out, flush, timeout));
}

HRESULT CNode::ReadListSafeArray(VARTYPE type, const std::string& separators, SAFEARRAY** out, int timeout) {
  // Lists may hold text, so VT_BSTR is accepted here. The check above the macro makes the later
  // *element valid.
  const std::optional<IoElementType> element = ElementTypeOf(type, true);
  if (!element) return E_INVALIDARG;
  ORTOLM_READ_WITH_SESSION(ReadListSafeArray(out, *element, separators, timeout));
}

HRESULT CNode::ReadListVariant(VARTYPE type, const std::string& separators, VARIANT* out, int timeout) {
  if (out == nullptr) return E_POINTER;
  SAFEARRAY* array = nullptr;
  const HRESULT hr = ReadListSafeArray(type, separators, &array, timeout);
  if (FAILED(hr)) return hr;
  // Ownership of the array passes on here. ArrayIntoVariant destroys it if it fails, so this
  // method must not free it as well.
  const HRESULT set = ArrayIntoVariant(array, out);
  return FAILED(set) ? set : hr;
}

HRESULT CNode::ReadListBstr(BSTR* values, int count, int* actual, const std::string& separators, int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadListBstr(values, count, actual, separators, timeout));
}
HRESULT CNode::ReadListByte(BYTE* values, int count, int* actual, const std::string& separators, int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadListByte(values, count, actual, separators, timeout));
}
HRESULT CNode::ReadListLong(int32_t* values, int count, int* actual, const std::string& separators, int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadListLong(values, count, actual, separators, timeout));
}
HRESULT CNode::ReadListDouble(double* values, int count, int* actual, const std::string& separators,
                              int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadListDouble(values, count, actual, separators, timeout));
}

HRESULT CNode::ReadBinaryBlockSafeArray(VARTYPE type, SAFEARRAY** out, bool seekHeader, bool discardRest,
                                        int timeout) {
  // A binary block consists of fixed-size numbers, so VT_BSTR, which the list reader accepts, ends
  // in E_INVALIDARG here.
  const std::optional<IoElementType> element = ElementTypeOf(type, false);
  if (!element) return E_INVALIDARG;
  ORTOLM_READ_WITH_SESSION(ReadBinaryBlockSafeArray(out, *element, seekHeader, discardRest, timeout));
}

HRESULT CNode::ReadBinaryBlockVariant(VARTYPE type, VARIANT* out, bool seekHeader, bool discardRest, int timeout) {
  if (out == nullptr) return E_POINTER;
  SAFEARRAY* array = nullptr;
  const HRESULT hr = ReadBinaryBlockSafeArray(type, &array, seekHeader, discardRest, timeout);
  if (FAILED(hr)) return hr;
  const HRESULT set = ArrayIntoVariant(array, out);
  // As in ReadListVariant, a failure to fill the VARIANT wins; otherwise the read's own success
  // code is kept.
  return FAILED(set) ? set : hr;
}

HRESULT CNode::ReadBinaryBlockByte(BYTE* values, int count, int* actual, bool seekHeader, bool discardRest,
                                   int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadBinaryBlockByte(values, count, actual, seekHeader, discardRest, timeout));
}
HRESULT CNode::ReadBinaryBlockLong(int32_t* values, int count, int* actual, bool seekHeader, bool discardRest,
                                   int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadBinaryBlockLong(values, count, actual, seekHeader, discardRest, timeout));
}
HRESULT CNode::ReadBinaryBlockDouble(double* values, int count, int* actual, bool seekHeader, bool discardRest,
                                     int timeout) {
  ORTOLM_READ_WITH_SESSION(ReadBinaryBlockDouble(values, count, actual, seekHeader, discardRest, timeout));
}

HRESULT CNode::FlushWrite(bool sendEnd, int timeout) { ORTOLM_WITH_SESSION(FlushWrite(sendEnd, timeout)); }
HRESULT CNode::FlushRead(int timeout) { ORTOLM_WITH_SESSION(FlushRead(timeout)); }

// Only three exact values are translated: 16 to 0, 32 to 1, and 48, which is 16 | 32, to 2.
// Anything else, for example 0 or 17, gives E_INVALIDARG without touching the session.
HRESULT CNode::SetBufferSize(int mask, int size) {
  int which = 0;
  switch (mask) {
    case 16: which = 0; break;
    case 32: which = 1; break;
    case 48: which = 2; break;
    default: return E_INVALIDARG;
  }
  ORTOLM_WITH_SESSION(SetBufferSize(which, size));
}

#undef ORTOLM_READ_WITH_SESSION
#undef ORTOLM_WITH_SESSION
