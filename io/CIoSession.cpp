/*
 * Runs the buffered side of an instrument session: Open builds the CInstrBuffer and takes in the
 * poller, the reporter and the formatter, and until Close drops them the other operations work on
 * that buffer. The usual path is an open check, a CTimeoutOverride for the length of the call, the
 * work on the buffer, a flush, and last a status poll through Polled. Composite operations open
 * the scope with the caller's timeout and pass kKeepTimeout to the steps inside it. A failed step
 * skips the later ones, and its HRESULT is returned without a poll.
 */
#include "io/CIoSession.h"

#include <new>

#include "errors/IErrorReporter.h"
#include "formatted_io/FormattedIo.h"
#include "io/CTimeoutOverride.h"
#include "io/IInstrErrorPoller.h"

CIoSession::CIoSession() = default;
CIoSession::~CIoSession() = default;

// Default for a session that needs no setup after opening; a derived session overrides it.
HRESULT CIoSession::OnOpened() { return S_OK; }

// ---- reporting -------------------------------------------------------------------

HRESULT CIoSession::NotConnected() { return m_reporter ? m_reporter->ReportNotConnected() : kHrNotConnected; }
HRESULT CIoSession::NullPointer(std::string_view method, std::string_view parameter) {
  return m_reporter ? m_reporter->ReportNullPointer(method, parameter) : kHrNullPointer;
}
HRESULT CIoSession::CurrentNullPointer(std::string_view parameter) {
  return m_reporter ? m_reporter->ReportCurrentNullPointer(parameter) : kHrNullPointer;
}
HRESULT CIoSession::IoError(std::string_view text) { return m_reporter ? m_reporter->ReportIoError(text) : kHrIoError; }
HRESULT CIoSession::OutOfMemory(std::string_view text) {
  return m_reporter ? m_reporter->ReportOutOfMemory(text) : kHrOutOfMemory;
}
HRESULT CIoSession::UnexpectedResponse(std::string_view text) {
  return m_reporter ? m_reporter->ReportUnexpectedResponse(text) : kHrUnexpectedResponse;
}
HRESULT CIoSession::InvalidString(std::string_view method, std::string_view parameter, std::string_view value) {
  return m_reporter ? m_reporter->ReportInvalidString(method, parameter, value) : kHrInvalidValue;
}
// The rejected number goes into the message as text: type 99 is reported as the value "99" of the
// parameter eType.
HRESULT CIoSession::InvalidElementType(int type) {
  return m_reporter ? m_reporter->ReportCurrentInvalidCString("eType", FormatDecimal(type)) : kHrInvalidValue;
}
HRESULT CIoSession::InvalidCount(std::string_view method, int count) {
  return m_reporter ? m_reporter->ReportInvalidNumber(method, "count", count, "%d") : kHrInvalidValue;
}

// ---- open, close, terminators, sizes, flushing, poll --------------------------------

HRESULT CIoSession::Open(const std::string& /*resource*/, IInstrErrorPoller* poller, IErrorReporter* reporter,
                         IEnumFormatter* formatter) {
  // Checked before anything is touched, so a call with a null argument leaves an already open
  // session as it was. The plain E_POINTER is returned because the reporter itself may be the
  // missing argument.
  if (!poller || !reporter || !formatter) return E_POINTER;
  // From here on a failure leaves the session closed, since m_buffer stays null until the new
  // buffer is fully allocated.
  m_buffer.reset();
  // The buffer gets this session as its ILowLevelIo, so its device transfers come back to the
  // LowLevel operations. Terminators set while the session was closed take effect here. The
  // nothrow form turns a failed allocation into an HRESULT instead of an exception.
  std::unique_ptr<CInstrBuffer> buffer(new (std::nothrow) CInstrBuffer(
      static_cast<ILowLevelIo*>(this), reporter, m_readTerminator, m_writeTerminator));
  // The argument is used here and not NotConnected's m_reporter, which is assigned only once the
  // open has succeeded.
  if (!buffer) return reporter->ReportOutOfMemory("Failed to create the formatted I/O read and write buffers.");
  const HRESULT hr = buffer->Allocate();
  if (FAILED(hr)) return hr;
  // Everything that can fail is behind us, so the four members change together and IsOpen turns
  // true.
  m_buffer = std::move(buffer);
  m_poller = poller;
  m_reporter = reporter;
  m_formatter = formatter;
  return S_OK;
}

// The three interfaces are only forgotten, not deleted, as the session does not own them.
// Terminators and the block limit are kept and serve the next Open. Closing twice does no harm.
HRESULT CIoSession::Close() {
  m_buffer.reset();
  m_poller = nullptr;
  m_reporter = nullptr;
  m_formatter = nullptr;
  return S_OK;
}

// Kept in the member for the next Open and passed to the live buffer, if there is one, for
// immediate effect.
void CIoSession::SetReadTerminator(const std::string& text) {
  m_readTerminator = text;
  if (m_buffer) m_buffer->SetReadTerminator(text);
}

void CIoSession::SetWriteTerminator(const std::string& text) {
  m_writeTerminator = text;
  if (m_buffer) m_buffer->SetWriteTerminator(text);
}

// The swap setting lives in the buffer alone. A closed session reports false and drops a set
// request, so the setting has to be made after Open, and again after each reopening.
bool CIoSession::GetSwapBytes() { return m_buffer ? m_buffer->GetSwapBytes() : false; }
void CIoSession::SetSwapBytes(bool swap) {
  if (m_buffer) m_buffer->SetSwapBytes(swap);
}

HRESULT CIoSession::SetBufferSize(int which, int size) {
  // The check has to come before the dereference, because m_buffer is null while the session is
  // closed.
  if (!IsOpen()) return NotConnected();
  return m_buffer->SetBufferSize(which, size);
}
HRESULT CIoSession::GetReadBufferSize(int* size) {
  if (!IsOpen()) return NotConnected();
  return m_buffer->GetReadBufferSize(size);
}
HRESULT CIoSession::GetWriteBufferSize(int* size) {
  if (!IsOpen()) return NotConnected();
  return m_buffer->GetWriteBufferSize(size);
}

HRESULT CIoSession::FlushWrite(bool sendEnd, int timeout) {
  if (!IsOpen()) return NotConnected();
  // The scope must be a named object: it has to live until the buffer call has returned.
  CTimeoutOverride scope(*this, timeout);
  return m_buffer->FlushWrite(sendEnd);
}

HRESULT CIoSession::FlushRead(int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return m_buffer->FlushRead();
}

HRESULT CIoSession::DiscardUnreadReply(int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return m_buffer->DiscardUnread();
}

HRESULT CIoSession::PollInstrumentStatus() {
  // An open session has a non-null poller, as Open refuses a null one, so the call below needs no
  // check of its own.
  if (!IsOpen()) return NotConnected();
  // The poll's exchange has its own timeout, whatever the call before it took.
  const CFreshCallClock fresh(m_callClock);
  return m_poller->PollInstrumentStatus();
}

// ---- Printf family -------------------------------------------------------------------

HRESULT CIoSession::PrintfNoFlush(std::string_view format, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, kKeepTimeout);
  return CFormattedIo::Printf(m_buffer.get(), m_formatter, format, args);
}

// Formats into the buffer, sends the buffer with END, then polls. The steps are the virtual
// operations, so an override of PrintfNoFlush or FlushWrite is used here too.
HRESULT CIoSession::Printf(std::string_view format, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, kKeepTimeout);
  HRESULT hr = PrintfNoFlush(format, args);
  if (SUCCEEDED(hr)) hr = FlushWrite(true, kKeepTimeout);
  return Polled(true, hr);
}

HRESULT CIoSession::PrintfVNoFlush(std::string_view format, CArgCursor& args, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return CFormattedIo::Printf(m_buffer.get(), m_formatter, format, args);
}

HRESULT CIoSession::PrintfV(std::string_view format, CArgCursor& args, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  // The scope above already carries the caller's timeout; passing it on again would give the step
  // a limit of its own instead of a share of the call's.
  HRESULT hr = PrintfVNoFlush(format, args, kKeepTimeout);
  if (SUCCEEDED(hr)) hr = FlushWrite(true, kKeepTimeout);
  return Polled(true, hr);
}

// ---- Scanf family --------------------------------------------------------------------

HRESULT CIoSession::ScanfNoFlush(std::string_view format, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, kKeepTimeout);
  return CFormattedIo::Scanf(m_buffer.get(), m_formatter, format, args);
}

HRESULT CIoSession::Scanf(std::string_view format, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, kKeepTimeout);
  HRESULT hr = ScanfNoFlush(format, args);
  // The rest of the reply has to go before the poll, whose own answer would otherwise be read
  // behind it.
  if (SUCCEEDED(hr)) hr = FlushRead(kKeepTimeout);
  return Polled(true, hr);
}

HRESULT CIoSession::ScanfWithTimeoutNoFlush(std::string_view format, int timeout, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return CFormattedIo::Scanf(m_buffer.get(), m_formatter, format, args);
}

HRESULT CIoSession::ScanfWithTimeout(std::string_view format, int timeout, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  // Goes straight to CFormattedIo, unlike Scanf and ScanfV, so an override of
  // ScanfWithTimeoutNoFlush does not change this operation.
  HRESULT hr = CFormattedIo::Scanf(m_buffer.get(), m_formatter, format, args);
  if (SUCCEEDED(hr)) hr = FlushRead(kKeepTimeout);
  return Polled(true, hr);
}

// Same operation as ScanfWithTimeoutNoFlush with the last two parameters in the other order.
HRESULT CIoSession::ScanfVNoFlush(std::string_view format, CArgCursor& args, int timeout) {
  return ScanfWithTimeoutNoFlush(format, timeout, args);
}

HRESULT CIoSession::ScanfV(std::string_view format, CArgCursor& args, int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  HRESULT hr = ScanfVNoFlush(format, args, kKeepTimeout);
  if (SUCCEEDED(hr)) hr = FlushRead(kKeepTimeout);
  return Polled(true, hr);
}

// ---- Query family --------------------------------------------------------------------

HRESULT CIoSession::QueryVNoPoll(const CFormatRef& writeFormat, const CFormatRef& readFormat, CArgCursor& args,
                                 int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  HRESULT hr = DiscardUnreadReply(kKeepTimeout);
  // One cursor serves both formats, so the arguments of the write format come first in it and
  // those of the read format follow.
  if (SUCCEEDED(hr)) hr = CFormattedIo::PrintfFormat(m_buffer.get(), m_formatter, writeFormat, args);
  // END completes the command for the instrument; the reply can only be read after that.
  if (SUCCEEDED(hr)) hr = FlushWrite(true, kKeepTimeout);
  if (SUCCEEDED(hr)) hr = CFormattedIo::ScanfFormat(m_buffer.get(), m_formatter, readFormat, args);
  // What the read format did not take stays unread here. QueryV flushes it; after a plain NoPoll
  // query the next query's discard removes it.
  return hr;
}

HRESULT CIoSession::QueryV(const CFormatRef& writeFormat, const CFormatRef& readFormat, CArgCursor& args,
                           int timeout) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  HRESULT hr = QueryVNoPoll(writeFormat, readFormat, args, kKeepTimeout);
  // What the read format left of the reply is discarded before the status
  // poll, which must read only its own answer.
  if (SUCCEEDED(hr)) hr = m_buffer->FlushRead();
  return Polled(true, hr);
}

HRESULT CIoSession::Query(std::string_view writeFormat, std::string_view readFormat, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  return QueryV(writeFormat, readFormat, args, kKeepTimeout);
}

HRESULT CIoSession::QueryNoPoll(std::string_view writeFormat, std::string_view readFormat, CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  return QueryVNoPoll(writeFormat, readFormat, args, kKeepTimeout);
}

// The scope opened here sets the limit, and QueryV's own scope keeps it, so the discard, the
// write, the read and the flush share one timeout.
HRESULT CIoSession::QueryWithTimeout(std::string_view writeFormat, std::string_view readFormat, int timeout,
                                     CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return QueryV(writeFormat, readFormat, args, kKeepTimeout);
}

HRESULT CIoSession::QueryWithTimeoutNoPoll(std::string_view writeFormat, std::string_view readFormat, int timeout,
                                           CArgCursor& args) {
  if (!IsOpen()) return NotConnected();
  CTimeoutOverride scope(*this, timeout);
  return QueryVNoPoll(writeFormat, readFormat, args, kKeepTimeout);
}

// ---- ILowLevelIo: the polling twins ---------------------------------------------------

HRESULT CIoSession::LowLevelReadSafeArray(SAFEARRAY** out, int count, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelReadSafeArrayNoPoll(out, count, timeout));
}
// The transfer is Polled's argument, so it has finished before the poll is considered. The timeout
// goes to the NoPoll twin as given; the poll runs on its own clock.
HRESULT CIoSession::LowLevelRead(BYTE* buffer, int count, int* actual, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelReadNoPoll(buffer, count, actual, timeout));
}
HRESULT CIoSession::LowLevelReadStringBstr(BSTR* out, int count, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelReadStringBstrNoPoll(out, count, timeout));
}
HRESULT CIoSession::LowLevelReadString(std::string* out, int count, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelReadStringNoPoll(out, count, timeout));
}
HRESULT CIoSession::LowLevelWriteSafeArray(SAFEARRAY* data, int count, int* actual, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelWriteSafeArrayNoPoll(data, count, actual, timeout));
}
HRESULT CIoSession::LowLevelWrite(const BYTE* data, int count, int* actual, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelWriteNoPoll(data, count, actual, timeout));
}
HRESULT CIoSession::LowLevelWriteStringBstr(BSTR text, int* actual, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelWriteStringBstrNoPoll(text, actual, timeout));
}
HRESULT CIoSession::LowLevelWriteString(const std::string& text, int* actual, int timeout) {
  if (!IsOpen()) return NotConnected();
  return Polled(true, LowLevelWriteStringNoPoll(text, actual, timeout));
}
