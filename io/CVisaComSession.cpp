/*
 * Carries a session's operations over VISA-COM: Open obtains one VISA session and queries it for
 * its message, event, register and other interfaces, and Close gives them up again. Methods check
 * what is held first, then translate arguments and codes into VISA-COM terms and the results back.
 * The low-level transfers use m_bytes when the session offers it and otherwise go through
 * SAFEARRAYs or BSTRs on m_message. They run inside a CTimeoutOverride, and their transport reads
 * are cut to the time left on m_callClock. Operations that are not supported answer with a
 * described error.
 */
#include "io/CVisaComSession.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "errors/IErrorReporter.h"
#include "io/CTimeoutOverride.h"
#include "platform/visa/VisaStatus.h"

using ortolm::visa::CreateVisaComponent;
using ortolm::visa::VisaComponent;
using ortolm::visa::VISACOM_S_MAX_CNT;
using ortolm::visa::VISACOM_S_TERM_CHAR;
using ortolm::visa::HResultFromViStatus;
using ortolm::visa::VI_ERROR_TMO;

namespace {

// The two register refusals are kept apart: kNoRegister means the resource offers no IRegister at
// all, kNoRegister64 that it does but the call wanted 64 bits. Register64 picks between them.
constexpr std::string_view kNoRegister = "The VISA-COM session does not support register-based operations.";
constexpr std::string_view kNoRegister64 = "The VISA-COM session does not support 64-bit register-based operations.";
constexpr std::string_view kNoShared =
    "The VISA-COM session does not support shared memory register-based operations.";
constexpr std::string_view kNoAsync = "The VISA-COM session does not support asynchronous messaging operations.";
constexpr std::string_view kOffsetTooLarge =
    "Address space offset is greater than the 32-bit maximum value supported by VISA-COM.";
// Request size of one DirectRead piece in ReadBytes and ReadString. The time left is looked at
// before each piece, so a larger value means fewer looks and longer single reads.
constexpr LONG kDirectPiece = 4096;
// A long raw read goes in pieces of at most this size, each bounded by what is
// left of the call's time.
constexpr int kReadPiece = 64 * 1024;

// A transport operation the call's time ran out before: VISA's timeout,
// described as VISA describes it, and nothing done.
HRESULT CallTimedOut() {
  // The record is written before the status is returned, so the caller finds a description
  // although no VISA call was made.
  SetErrorRecord(std::string_view("Timeout expired before operation completed"), std::string_view("VISA"),
                 IID_IMessage);
  return HResultFromViStatus(VI_ERROR_TMO);
}

// The read statuses of VISA-COM in the session's terms.
HRESULT MapReadStatus(HRESULT hr) {
  // Both codes compared here are success codes, so FAILED() cannot tell them apart. A full count
  // means the message may go on and becomes S_IO_MORE_DATA, which keeps the piece loops running; a
  // termination character ends the message and becomes S_OK. Anything else, errors included,
  // passes unchanged.
  if (hr == VISACOM_S_MAX_CNT) return S_IO_MORE_DATA;
  if (hr == VISACOM_S_TERM_CHAR) return S_OK;
  return hr;
}

// VARIANT_TRUE is -1, not 1, so a plain cast of a bool would hand COM a value that compares
// unequal to it.
VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Replaces only the first "%d" and returns text without one as it is. No printf is involved, so
// other percent signs stay literal.
std::string WithId(std::string_view format, int32_t id) {
  std::string text(format);
  const auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, FormatDecimal(id));
  return text;
}

// Builds the method name for a message from its bit width, so that one template can serve several
// widths: MoveText("MoveIn", 16, "") gives "MoveIn16".
template <class Bits>
std::string MoveText(std::string_view prefix, Bits bits, std::string_view suffix) {
  return std::string(prefix) + FormatDecimal(bits) + std::string(suffix);
}

}  // namespace

CVisaComSession::CVisaComSession() = default;

// Close's result is dropped here. A caller that wants to know whether the VISA close worked has to
// call Close itself first; this call then finds no VISA session left to close.
CVisaComSession::~CVisaComSession() { Close(); }

// ---- open and close ----------------------------------------------------------------

HRESULT CVisaComSession::CheckHeld(bool needMessage, bool needEvents) {
  // The session itself is required on each call, m_message and m_eventManager only on request. The
  // optional interfaces are not covered: the methods that use them test them, because their
  // absence means a missing feature and not a lost connection.
  if (!m_visaSession || (needMessage && !m_message) || (needEvents && !m_eventManager)) return NotConnected();
  return S_OK;
}

HRESULT CVisaComSession::Open(const std::string& resource, IInstrErrorPoller* poller, IErrorReporter* reporter,
                              IEnumFormatter* formatter) {
  // Checked before anything is closed, so a call with a null argument leaves a session that is
  // already open as it was.
  if (!poller || !reporter || !formatter) return E_POINTER;
  // A second Open starts over: what is open is closed first.
  if (IsOpen() || m_visaSession) Close();
  // The base class opens first and OnOpened runs last, once the VISA interfaces are held. A
  // failure after this point ends in Close, which copes with a half-finished OpenVisa: it releases
  // whatever members were set and skips the VISA close when no session was obtained.
  HRESULT hr = CIoSession::Open(resource, poller, reporter, formatter);
  if (FAILED(hr)) return hr;
  hr = OpenVisa(resource);
  if (SUCCEEDED(hr)) hr = OnOpened();
  // A failed Open releases what it obtained.
  if (FAILED(hr)) Close();
  return hr;
}

HRESULT CVisaComSession::OpenVisa(const std::string& resource) {
  // Held only for the length of this method; m_visaSession is what lasts.
  CComPtr<IResourceManager> manager;
  HRESULT hr = CreateVisaComponent(VisaComponent::ResourceManager, IID_IResourceManager,
                                   reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) {
    // Second attempt with the alternative component. The description is set only when both
    // attempts fail, and the HRESULT returned is then the one of this second attempt.
    hr = CreateVisaComponent(VisaComponent::AlternativeResourceManager, IID_IResourceManager,
                             reinterpret_cast<void**>(&manager));
    if (FAILED(hr)) {
      SetErrorRecord(std::string_view("Could not create instance of VISA-COM Global Resource Manager Component. "
                                      "Make sure it is installed properly."),
                     std::string_view(), IID_IResourceManager);
      return hr;
    }
  }
  CComBSTR name(std::string_view{resource});
  CComBSTR options(std::string_view{});
  hr = manager->Open(name, NO_LOCK, 2000, options, &m_visaSession);
  if (FAILED(hr)) return IoError("Failed to open VISA resource.");
  // Messages and events are mandatory: a resource without IMessage or IEventManager fails to open
  // here, even if it could serve registers.
  hr = m_visaSession.QueryInterface(&m_message);
  if (FAILED(hr)) return hr;
  hr = m_visaSession.QueryInterface(&m_eventManager);
  if (FAILED(hr)) return hr;
  // The four interfaces obtained with As are optional and may stay null. Without m_bytes the
  // low-level transfers fall back to m_message; without one of the others, the methods that need
  // it fail with a description.
  m_bytes = m_visaSession.As<IMessageBytes>();
  if (m_bytes && m_ownerLock) m_bytes->ShareOperationLock(m_ownerLock);
  m_register = m_visaSession.As<IRegister>();
  m_asyncMessage = m_visaSession.As<IAsyncMessage>();
  m_sharedRegister = m_visaSession.As<ISharedRegister>();
  CComPtr<IFormattedIO488> formatted;
  hr = CreateVisaComponent(VisaComponent::FormattedIO488, IID_IFormattedIO488, reinterpret_cast<void**>(&formatted));
  if (FAILED(hr)) {
    SetErrorRecord(std::string_view("Could not create instance of VISA-COM FormattedIO488 Component. Make sure this "
                                    "component is properly installed."),
                   std::string_view(), IID_IFormattedIO488);
    return hr;
  }
  // The formatter works over the same IMessage as the raw transfers. Its pointer is stored even
  // when putref_IO fails; Open then sees the failed result and calls Close, which releases it.
  hr = formatted->putref_IO(m_message);
  m_formattedIo = formatted;
  return hr;
}

void CVisaComSession::ReleaseVisa() {
  // The formatter goes first because OpenVisa gave it m_message to work on. m_visaSession is left
  // out here, since Close still needs it for the VISA close.
  m_formattedIo.Release();
  m_message.Release();
  m_bytes.Release();
  m_register.Release();
  m_asyncMessage.Release();
  m_sharedRegister.Release();
  m_eventManager.Release();
}

HRESULT CVisaComSession::Close() {
  // Runs while the VISA interfaces are still held; ReleaseVisa comes after it, and the session
  // itself goes last.
  CIoSession::Close();
  ReleaseVisa();
  if (!m_visaSession) return S_OK;
  // The result is kept across the release. The pointer is dropped even when the VISA close fails,
  // so a second Close returns S_OK and does not try again.
  const HRESULT hr = m_visaSession->Close();
  m_visaSession.Release();
  return hr;
}

// ---- status, clear, timeout, termination, lock ---------------------------------------

template <class Visa, class Out, class Get>
HRESULT CVisaComSession::HeldGet(bool needMessage, Out* out, std::string_view method, std::string_view parameter,
                                 Get&& get) {
  // Shared body of the simple getters: connection first, then the null check, then the call into a
  // local of the COM type. The output is written only on success, so the caller's variable keeps
  // its old value after a failure. The cast also does conversions such as VARIANT_BOOL to bool,
  // where -1 becomes true.
  if (HRESULT hr = CheckHeld(needMessage); FAILED(hr)) return hr;
  if (!out) return NullPointer(method, parameter);
  Visa value{};
  const HRESULT hr = get(&value);
  if (SUCCEEDED(hr)) *out = static_cast<Out>(value);
  return hr;
}

HRESULT CVisaComSession::ReadStatusByte(int16_t* status) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!status) return NullPointer("ReadStatusBte", "psStatusByte");
  return m_message->ReadSTB(status);
}

HRESULT CVisaComSession::Clear() {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  // The read buffer is reset only when the device clear succeeded; after a failed one, what was
  // already read of a reply stays available.
  const HRESULT hr = m_message->Clear();
  // What the buffer held of a reply is void after a device clear.
  if (SUCCEEDED(hr) && m_buffer) m_buffer->ResetRead();
  return hr;
}

HRESULT CVisaComSession::SetTimeout(int ms) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  // CTimeoutOverride and CTransportTimeout call this to set and restore the timeout, so it has to
  // stay a plain property write. Opening a CTimeoutOverride with a timeout in here would make it
  // call itself.
  return m_visaSession->put_Timeout(ms);
}

HRESULT CVisaComSession::GetTimeout(int* ms) {
  // CTimeoutOverride saves this value before it sets its own and leaves the timeout alone when the
  // query fails, so a failure has to come back as an HRESULT and not as a substitute number.
  return HeldGet<LONG>(false, ms, "GetTimeout", "plTimeout", [&](LONG* v) { return m_visaSession->get_Timeout(v); });
}

HRESULT CVisaComSession::SetTerminationCharacter(char c) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  // The cast keeps characters above 0x7F in the range 128 to 255 where char is signed: '\xFF' is
  // sent as 255.
  return m_message->put_TerminationCharacter(static_cast<BYTE>(c));
}

HRESULT CVisaComSession::GetTerminationCharacter(char* c) {
  return HeldGet<BYTE>(true, c, "GetTerminationCharacter", "pcTermChar",
                       [&](BYTE* v) { return m_message->get_TerminationCharacter(v); });
}

HRESULT CVisaComSession::SetTerminationCharacterEnabled(bool enabled) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  return m_message->put_TerminationCharacterEnabled(ToVariantBool(enabled));
}

HRESULT CVisaComSession::GetTerminationCharacterEnabled(bool* enabled) {
  return HeldGet<VARIANT_BOOL>(true, enabled, "GetTerminationCharacterEnabled", "pbEnabled",
                               [&](VARIANT_BOOL* v) { return m_message->get_TerminationCharacterEnabled(v); });
}

HRESULT CVisaComSession::SetSendEndEnabled(bool enabled) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  return m_message->put_SendEndEnabled(ToVariantBool(enabled));
}

HRESULT CVisaComSession::GetSendEndEnabled(bool* enabled) {
  return HeldGet<VARIANT_BOOL>(true, enabled, "GetSendEndEnabled", "pbEnabled",
                               [&](VARIANT_BOOL* v) { return m_message->get_SendEndEnabled(v); });
}

HRESULT CVisaComSession::Lock(int mode, int timeout, const std::string& requestedKey, std::string* accessKey) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  AccessMode type;
  // The mode is translated before the key pointer is tested, so an unknown mode is reported even
  // when accessKey is null as well. The pointer is required for both modes, exclusive included,
  // and the granted key is copied out only on success.
  if (mode == VisaAccessExclusive) type = EXCLUSIVE_LOCK;
  else if (mode == VisaAccessShared) type = SHARED_LOCK;
  else return IoError("Unsupported VISA session access mode.");
  if (!accessKey) return NullPointer("Lock", "pAccessKey");
  CComBSTR requested(std::string_view{requestedKey});
  CComBSTR granted;
  const HRESULT hr = m_visaSession->LockRsrc(type, timeout, requested, &granted);
  if (SUCCEEDED(hr)) *accessKey = granted.ToNarrow();
  return hr;
}

HRESULT CVisaComSession::Unlock() {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  return m_visaSession->UnlockRsrc();
}

HRESULT CVisaComSession::FindPlace(std::string* identification) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!identification) return NullPointer("FindPlace", "pIdentification");
  // Only the byte interface offers this; there is no fallback over IMessage as there is for reads
  // and writes.
  if (!m_bytes) return E_NOTIMPL;
  const HRESULT hr = m_bytes->FindPlace(identification);
  // Nothing the buffer held came after the place.
  if (SUCCEEDED(hr) && m_buffer) m_buffer->ResetRead();
  return hr;
}

// ---- raw reads and writes -------------------------------------------------------------

template <class Room>
HRESULT CVisaComSession::ReadPieces(int count, bool rest, int& total, Room&& room) {
  // In pieces, so that no piece outlasts the call; the message's end, the
  // termination character or the count ends the read as in one piece.
  total = 0;
  // With a count of 100000 the first pass asks for 65536 bytes, and if those come back with
  // S_IO_MORE_DATA the second asks for the remaining 34464. The body runs at least once, so a
  // count of 0 still makes one transport call, with an empty span. Callers must rule out a
  // negative count, which would turn into a huge span size.
  HRESULT hr;
  do {
    // A new bound for each pass: the session timeout is cut for this piece and put back before the
    // next pass looks at the clock. Time that runs out between pieces fails the whole read, even
    // though earlier pieces arrived.
    const CTransportTimeout bound(*this);
    if (bound.Expired()) return CallTimedOut();
    uint32_t got = 0;
    const int piece = std::min(count - total, kReadPiece);
    // The target is asked for again for each piece because ReadRest's string may move when it
    // grows; a pointer kept from the last piece could be stale.
    const std::span<uint8_t> into(room(total, piece), static_cast<std::size_t>(piece));
    hr = MapReadStatus(rest ? m_bytes->ReadRestInto(into, &got) : m_bytes->ReadInto(into, &got));
    if (FAILED(hr)) return hr;
    // Capping the size at the piece length keeps total from passing count, so the next piece still
    // lies inside the caller's buffer.
    total += static_cast<int>(std::min<uint32_t>(got, static_cast<uint32_t>(piece)));
  } while (hr == S_IO_MORE_DATA && total < count);
  // S_IO_MORE_DATA leaves here when the count, not the end of the message, stopped the read.
  return hr;
}

HRESULT CVisaComSession::ReadRest(int count, std::string& data) {
  int total = 0;
  // The string grows with the pieces instead of being sized to count up front, so a large count
  // with a short reply costs little memory. A count of 1000000 and a reply of 20 bytes means one
  // resize to 65536 and a cut back to 20.
  const HRESULT hr = ReadPieces(count, true, total, [&](int at, int piece) {
    data.resize(static_cast<std::size_t>(at) + static_cast<std::size_t>(piece));
    return reinterpret_cast<uint8_t*>(data.data()) + at;
  });
  // Cuts the last piece to what arrived. On failure the string is emptied, so that no partial
  // reply is taken for a whole one.
  data.resize(SUCCEEDED(hr) ? static_cast<std::size_t>(total) : 0);
  return hr;
}

HRESULT CVisaComSession::LowLevelReadSafeArrayNoPoll(SAFEARRAY** out, int count, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!out) return NullPointer("LowLevelReadNoPoll", "ppsaBuf");
  // Has to be in place before the first read: it starts the call clock, or joins that of an outer
  // operation, and puts the timeout back on each return below.
  CTimeoutOverride scope(*this, timeout);
  // A negative count is not refused here but handed to IMessage::Read, since the byte path needs a
  // real size for its spans.
  if (m_bytes && count >= 0) {
    std::string data;
    const HRESULT hr = ReadRest(count, data);
    if (FAILED(hr)) return hr;
    *out = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
    if (!*out) return E_OUTOFMEMORY;
    // An empty reply gives an array of zero elements, not a null pointer, and has nothing to copy.
    if (!data.empty()) std::memcpy((*out)->pvData, data.data(), data.size());
    // The read's own status is returned, not a plain S_OK, so that S_IO_MORE_DATA reaches the
    // caller together with the data.
    return hr;
  }
  const CTransportTimeout bound(*this);
  if (bound.Expired()) return CallTimedOut();
  return MapReadStatus(m_message->Read(count, out));
}

HRESULT CVisaComSession::LowLevelReadNoPoll(BYTE* buffer, int count, int* actual, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!buffer) return NullPointer("LowLevelReadNoPoll", "pBuf");
  if (count < 0) return InvalidCount("LowLevelReadNoPoll", count);
  CTimeoutOverride scope(*this, timeout);
  if (m_bytes) {
    int total = 0;
    // Each piece lands at its offset in the caller's buffer without a copy in between. After a
    // failure the buffer may already hold earlier pieces, while `actual` is left unwritten.
    const HRESULT hr = ReadPieces(count, false, total, [&](int at, int) { return buffer + at; });
    if (FAILED(hr)) return hr;
    if (actual) *actual = total;
    return hr;
  }
  const CTransportTimeout bound(*this);
  if (bound.Expired()) return CallTimedOut();
  CComSafeArrayPtr array;
  // From here on hr carries the raw VISA status and is mapped only in the last line, so that a
  // full count survives the copy and the destroy and comes out as S_IO_MORE_DATA.
  HRESULT hr = m_message->Read(count, &array);
  if (FAILED(hr)) return hr;
  const ULONG n = SafeArrayElementCount(array);
  if (n == 0) {
    if (actual) *actual = 0;
  } else {
    // The access has to end with this block, because SafeArrayDestroy refuses an array that is
    // still locked.
    CSafeArrayAccess<BYTE> data(array);
    // The array is copied only when it fits and has one-byte elements: 12 elements for a count of
    // 10 are refused as a whole, not cut. The refusal zeroes the buffer, so its old contents
    // cannot pass for data.
    if (static_cast<ULONG>(count) >= n && SUCCEEDED(data.hr()) && SafeArrayGetElemsize(array) == 1) {
      std::memcpy(buffer, data.data(), n);
      if (actual) *actual = static_cast<int>(n);
    } else {
      std::memset(buffer, 0, static_cast<std::size_t>(count));
      hr = IoError("Read function failed to copy data into the user buffer.");
    }
  }
  if (SUCCEEDED(hr)) {
    // Destroyed explicitly and not left to the holder, so that a failing destroy becomes the
    // result of the read.
    const HRESULT destroyed = SafeArrayDestroy(array.Detach());
    if (FAILED(destroyed)) hr = destroyed;
  }
  return MapReadStatus(hr);
}

HRESULT CVisaComSession::LowLevelReadStringBstrNoPoll(BSTR* out, int count, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!out) return NullPointer("LowLevelReadStringNoPoll", "pbstrBuf");
  CTimeoutOverride scope(*this, timeout);
  if (m_bytes && count >= 0) {
    *out = nullptr;
    std::string data;
    const HRESULT hr = ReadRest(count, data);
    if (FAILED(hr)) return hr;
    // A failed conversion is reported as lack of memory whatever its own code was. Otherwise the
    // read's status is kept, S_IO_MORE_DATA included.
    return FAILED(NarrowToBstr(data, out)) ? E_OUTOFMEMORY : hr;
  }
  const CTransportTimeout bound(*this);
  if (bound.Expired()) return CallTimedOut();
  return MapReadStatus(m_message->ReadString(count, out));
}

HRESULT CVisaComSession::LowLevelReadStringNoPoll(std::string* out, int count, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!out) return NullPointer("LowLevelReadStringNoPoll", "pText");
  CComBSTR text;
  // The BSTR form opens the timeout scope and does the timing, so none is needed here. The text is
  // converted only on success and `*out` keeps its value otherwise.
  const HRESULT hr = LowLevelReadStringBstrNoPoll(&text, count, timeout);
  if (SUCCEEDED(hr)) *out = text.ToNarrow();
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteSafeArrayNoPoll(SAFEARRAY* data, int count, int* actual, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!data) return NullPointer("LowLevelWriteNoPoll", "psaBuf");
  // Never more bytes than the array holds.
  if (HRESULT hr = ValidateSafeArray(data, VT_UI1, m_reporter); FAILED(hr)) return hr;
  // The bound is read straight from the descriptor, which is why the validation has to come before
  // it. A count below the number of elements is accepted and passed on, so an array may be longer
  // than the message.
  if (count < 0 || static_cast<ULONG>(count) > data->rgsabound[0].cElements)
    return InvalidString("psa", "<Unknown Value>", "SAFEARRAY holds fewer elements than the count to write.");
  CTimeoutOverride scope(*this, timeout);
  LONG written = 0;
  // Write takes the address of an array pointer. It gets that of this method's own parameter, so
  // the caller's pointer cannot change.
  const HRESULT hr = m_message->Write(&data, count, &written);
  // Called whether the write succeeded or not, and while the scope is alive, because MessageSent
  // does nothing at depth 0. It clears the deadline, so the first read after it takes a new one
  // with the whole timeout.
  m_callClock.MessageSent();
  if (SUCCEEDED(hr) && actual) *actual = written;
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteNoPoll(const BYTE* data, int count, int* actual, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!data) return NullPointer("LowLevelWriteNoPoll", "pBuf");
  if (count < 0) return InvalidCount("LowLevelWriteNoPoll", count);
  // The byte path writes straight from the caller's memory. The array path further down opens no
  // scope itself, since LowLevelWriteSafeArrayNoPoll does that and also calls MessageSent.
  if (m_bytes) {
    CTimeoutOverride scope(*this, timeout);
    uint32_t written = 0;
    const HRESULT hr = m_bytes->WriteFrom({data, static_cast<std::size_t>(count)}, &written);
    m_callClock.MessageSent();
    if (SUCCEEDED(hr) && actual) *actual = static_cast<int>(written);
    return hr;
  }
  CComSafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array.get()) return IoError("Write could not allocate SAFEARRAY.");
  {
    // The inner block ends the data access before the array is sent and destroyed.
    CSafeArrayAccess<BYTE> access(array);
    if (FAILED(access.hr())) return IoError("Write could not copy data to SAFEARRAY.");
    if (count > 0) std::memcpy(access.data(), data, static_cast<std::size_t>(count));
  }
  HRESULT hr = LowLevelWriteSafeArrayNoPoll(array, count, actual, timeout);
  const HRESULT destroyed = SafeArrayDestroy(array.Detach());
  // A failed write wins over a failed destroy, whose result shows only when the write itself went
  // through.
  if (SUCCEEDED(hr) && FAILED(destroyed)) hr = destroyed;
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteStringBstrNoPoll(BSTR text, int* actual, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!text) return NullPointer("LowLevelWriteStringNoPoll", "bstrBuf");
  CTimeoutOverride scope(*this, timeout);
  LONG written = 0;
  const HRESULT hr = m_message->WriteString(text, &written);
  m_callClock.MessageSent();
  if (SUCCEEDED(hr) && actual) *actual = written;
  return hr;
}

HRESULT CVisaComSession::LowLevelWriteStringNoPoll(const std::string& text, int* actual, int timeout) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  // Narrow text is one byte per character either way.
  if (m_bytes && text.size() <= static_cast<std::size_t>(INT32_MAX))
    return LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(text.data()), static_cast<int>(text.size()), actual,
                               timeout);
  // Reached without m_bytes, or with text longer than INT32_MAX, whose length would not fit the
  // int count of the byte form.
  CComBSTR wide(std::string_view{text});
  return LowLevelWriteStringBstrNoPoll(wide, actual, timeout);
}

// ---- attributes and protocol ---------------------------------------------------------------

namespace {
// One row per protocol, searched in both directions: SetProtocol looks for `code`, GetProtocol for
// `visa`. The first match wins, so a new row needs values that are unique in both columns.
struct ProtocolRow {
  VisaIoProtocol code;
  IOProtocol visa;
};
constexpr ProtocolRow kProtocols[] = {{VisaProtocolNormal, 1},
                                      {VisaProtocolFastDataChannel, 2},
                                      {VisaProtocolHs488, 3},
                                      {VisaProtocol4882Strict, 4},
                                      {VisaProtocolUsbtmcVendor, 5}};
}  // namespace

HRESULT CVisaComSession::SetProtocol(VisaIoProtocol protocol) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  for (const auto& row : kProtocols)
    if (row.code == protocol) return m_message->put_IOProtocol(row.visa);
  return IoError("Unsupported VISA I/O protocol.");
}

HRESULT CVisaComSession::GetProtocol(VisaIoProtocol* protocol) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  if (!protocol) return NullPointer("GetProtocol", "peProtocol");
  IOProtocol visa = 0;
  const HRESULT hr = m_message->get_IOProtocol(&visa);
  if (FAILED(hr)) return hr;
  // A number without a row is an error and is not passed through; `*protocol` stays unwritten
  // then.
  for (const auto& row : kProtocols)
    if (row.visa == visa) {
      *protocol = row.code;
      return hr;
    }
  return IoError("Unsupported VISA I/O protocol.");
}

HRESULT CVisaComSession::SetAttributeVariant(int32_t id, VARIANT& value) {
  // Takes over the variant's contents: they are cleared after the call on success and on failure
  // alike, which frees the BSTR that SetAttributeString puts in. Callers must have passed
  // CheckHeld, since m_visaSession is used here without a test.
  const HRESULT hr = m_visaSession->SetAttribute(id, value);
  VariantClear(&value);
  return hr;
}

HRESULT CVisaComSession::SetAttributeString(int32_t id, const std::string& value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = NarrowToBstr(value);
  // An allocation failure is thrown here, unlike the HRESULTs returned around it. The variant
  // holds a null string at that point, so nothing is left to free.
  if (!v.bstrVal) ThrowHr(E_OUTOFMEMORY);
  return SetAttributeVariant(id, v);
}

#define ORTOLM_VISA_SET_ATTRIBUTE(Name, T, VT, Field, Expr)          \
  HRESULT CVisaComSession::SetAttribute##Name(int32_t id, T value) { \
    if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;              \
    VARIANT v;                                                       \
    VariantInit(&v);                                                 \
    v.vt = VT;                                                       \
    v.Field = Expr;                                                  \
    return SetAttributeVariant(id, v);                               \
  }
// All but the 64-bit setter send VT_I4, a boolean as 1 or 0 and not as VARIANT_TRUE. The casts
// keep the bit pattern: the UInt32 value 0xFFFFFFFF travels as -1, while the UInt16 value 65535
// fits and stays 65535.
ORTOLM_VISA_SET_ATTRIBUTE(Boolean, bool, VT_I4, lVal, value ? 1 : 0)
ORTOLM_VISA_SET_ATTRIBUTE(UInt64, uint64_t, VT_I8, llVal, static_cast<LONGLONG>(value))
ORTOLM_VISA_SET_ATTRIBUTE(UInt32, uint32_t, VT_I4, lVal, static_cast<LONG>(value))
ORTOLM_VISA_SET_ATTRIBUTE(UInt16, uint16_t, VT_I4, lVal, static_cast<LONG>(value))
ORTOLM_VISA_SET_ATTRIBUTE(UInt8, uint8_t, VT_I4, lVal, static_cast<LONG>(value))
#undef ORTOLM_VISA_SET_ATTRIBUTE

template <class T, class Convert>
HRESULT CVisaComSession::GetAttributeAs(int32_t id, VARTYPE vt, std::string_view what, Convert&& store) {
  // Reads the attribute in whatever type VISA delivers and converts it in place to `vt`. A value
  // outside the target's range fails the conversion, for example 300 asked for as VT_UI1, and is
  // reported with the attribute's ID. `store` runs only after a successful conversion, so the
  // caller's variable is left alone otherwise.
  CComVariant value;
  HRESULT hr = m_visaSession->GetAttribute(id, &value);
  if (FAILED(hr)) return hr;
  if (FAILED(VariantChangeType(&value, &value, 0, vt))) {
    return IoError(WithId("GetAttribute could not convert attribute with ID %d to " + std::string(what) + " value.",
                          id));
  }
  store(static_cast<const VARIANT&>(value));
  return S_OK;
}

HRESULT CVisaComSession::GetAttributeString(int32_t id, std::string& value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  return GetAttributeAs<std::string>(id, VT_BSTR, "a string",
                                     [&](const VARIANT& v) { value = BstrToNarrow(v.bstrVal); });
}

#define ORTOLM_VISA_GET_ATTRIBUTE(Name, T, VT, What, Param, Expr)                                    \
  HRESULT CVisaComSession::GetAttribute##Name(int32_t id, T* value) {                                \
    if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;                                              \
    if (!value) return NullPointer("GetAttribute", Param);                                           \
    return GetAttributeAs<T>(id, VT, What, [&](const VARIANT& v) { *value = Expr; });                \
  }
// `Expr` has to read the union member that belongs to `VT`, because the conversion fills that one:
// VT_UI2 goes with uiVal, VT_UI1 with bVal. The boolean is compared with 0, as VT_BOOL holds -1
// for true.
ORTOLM_VISA_GET_ATTRIBUTE(Boolean, bool, VT_BOOL, "a boolean", "pbValue", v.boolVal != 0)
ORTOLM_VISA_GET_ATTRIBUTE(UInt64, uint64_t, VT_UI8, "a UINT64", "pullValue", v.ullVal)
ORTOLM_VISA_GET_ATTRIBUTE(UInt32, uint32_t, VT_UI4, "a UINT32", "pulValue", v.ulVal)
ORTOLM_VISA_GET_ATTRIBUTE(UInt16, uint16_t, VT_UI2, "a UINT16", "pusValue", v.uiVal)
ORTOLM_VISA_GET_ATTRIBUTE(UInt8, uint8_t, VT_UI1, "a UINT8", "puchValue", v.bVal)
#undef ORTOLM_VISA_GET_ATTRIBUTE

// ---- resource information --------------------------------------------------------------------

#define ORTOLM_VISA_TEXT_INFO(Name, Property)                         \
  HRESULT CVisaComSession::Name(std::string& out) {                   \
    if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;               \
    CComBSTR text;                                                    \
    const HRESULT hr = m_visaSession->Property(&text);                \
    if (SUCCEEDED(hr)) out = text.ToNarrow();                         \
    return hr;                                                        \
  }
ORTOLM_VISA_TEXT_INFO(GetResourceName, get_ResourceName)
ORTOLM_VISA_TEXT_INFO(GetInterfaceName, get_HardwareInterfaceName)
ORTOLM_VISA_TEXT_INFO(GetResourceClass, get_ResourceClass)
ORTOLM_VISA_TEXT_INFO(GetManufacturerName, get_ResourceManufacturerName)
#undef ORTOLM_VISA_TEXT_INFO

HRESULT CVisaComSession::GetInterfaceType(VisaInterfaceType* type) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!type) return NullPointer("GetInterfaceType", "peType");
  SHORT visa = 0;
  const HRESULT hr = m_visaSession->get_HardwareInterfaceType(&visa);
  // The numbers 1 to 7 become enum values by subtracting 1, so 1 gives 0 and 7 gives 6; this ties
  // the order of the enum to VISA's numbering. Any other number, 0 and negative ones included,
  // becomes VisaInterfaceOther and is not an error.
  if (SUCCEEDED(hr))
    *type = (visa >= 1 && visa <= 7) ? static_cast<VisaInterfaceType>(visa - 1) : VisaInterfaceOther;
  return hr;
}

HRESULT CVisaComSession::GetInterfaceNumber(uint16_t* number) {
  return HeldGet<SHORT>(false, number, "GetInterfaceNumber", "pusNumber",
                        [&](SHORT* v) { return m_visaSession->get_HardwareInterfaceNumber(v); });
}

HRESULT CVisaComSession::GetManufacturerId(uint16_t* id) {
  // IDs above 32767 arrive as negative SHORTs. The cast to uint16_t in HeldGet restores them:
  // -4096 becomes 61440.
  return HeldGet<SHORT>(false, id, "GetManufacturerId", "pusId",
                        [&](SHORT* v) { return m_visaSession->get_ResourceManufacturerID(v); });
}

HRESULT CVisaComSession::GetLastStatus(int32_t* status) {
  // The stored status is delivered as a value, so a VISA error found in it does not make this call
  // fail. The return value speaks only for the query itself.
  return HeldGet<HRESULT>(false, status, "GetLastStatus", "pStatus",
                          [&](HRESULT* v) { return m_visaSession->get_LastStatus(v); });
}

// ---- code mappings -------------------------------------------------------------------------

namespace {
// A linear search, so the codes in a table need not be sorted or without gaps. The table's length
// is deduced, and `*out` is written only on a hit.
template <class From, class To, std::size_t N>
bool MapCode(const std::pair<From, To> (&table)[N], From code, To* out) {
  for (const auto& [from, to] : table)
    if (from == code) {
      *out = to;
      return true;
    }
  return false;
}
// Session code on the left, VISA-COM value on the right. The right side is not just the code plus
// one: 0 to 3 give 1 to 4, 4 to 10 give 10 to 16, and 11 gives 9.
constexpr std::pair<int32_t, SHORT> kSpaces[] = {{0, 1},  {1, 2},  {2, 3},  {3, 4},  {4, 10},  {5, 11},
                                                 {6, 12}, {7, 13}, {8, 14}, {9, 15}, {10, 16}, {11, 9}};
// Only the codes 0, 1 and 2 have a row. Any other width makes Move fail before a register is
// touched.
constexpr std::pair<int32_t, SHORT> kWidths[] = {{0, 1}, {1, 2}, {2, 4}};
constexpr std::pair<int32_t, EventMechanism> kMechanisms[] = {{0, 1}, {1, 2}, {2, 4}, {3, -1}};
// The codes run from 0 to 15, but 3 has no row and is refused by MapVisaEventType. The table
// therefore has to be searched by code; using the code as an index would give the wrong event from
// 3 on.
constexpr std::pair<int32_t, EventType> kEventTypes[] = {
    {0, static_cast<EventType>(0x3FFF2009u)},  {1, static_cast<EventType>(0xBFFF200Au)},
    {2, static_cast<EventType>(0x3FFF200Bu)},  {4, static_cast<EventType>(0xBFFF200Eu)},
    {5, static_cast<EventType>(0x3FFF2012u)},  {6, static_cast<EventType>(0x3FFF2013u)},
    {7, static_cast<EventType>(0x3FFF2014u)},  {8, static_cast<EventType>(0x3FFF201Du)},
    {9, static_cast<EventType>(0x3FFF201Eu)},  {10, static_cast<EventType>(0x3FFF2020u)},
    {11, static_cast<EventType>(0xBFFF2021u)}, {12, static_cast<EventType>(0x3FFF2036u)},
    {13, static_cast<EventType>(0x3FFF2037u)}, {14, static_cast<EventType>(0x3FFF7FFFu)},
    {15, -1}};
// Code 3 goes to 5, so a code cannot simply be cast to the VISA-COM value.
constexpr std::pair<int32_t, TriggerProtocol> kTriggers[] = {{0, 0}, {1, 1}, {2, 2}, {3, 5}};
}  // namespace

// This mapping and the four after it leave their output alone on an unknown code and fail with a
// description, so callers can return the result as it is.
HRESULT CVisaComSession::MapVisaAddressSpace(VisaAddressSpace code, SHORT* space) {
  return MapCode(kSpaces, code, space) ? S_OK : IoError("Unsupported VISA address space.");
}
HRESULT CVisaComSession::MapVisaDataWidth(VisaDataWidth code, SHORT* width) {
  return MapCode(kWidths, code, width) ? S_OK : IoError("Unsupported VISA data width.");
}
HRESULT CVisaComSession::MapVisaEventMechanism(VisaEventMechanism code, EventMechanism* mechanism) {
  return MapCode(kMechanisms, code, mechanism) ? S_OK : IoError("Unsupported VISA event mechanism.");
}
HRESULT CVisaComSession::MapVisaEventType(VisaEventType code, EventType* type) {
  return MapCode(kEventTypes, code, type) ? S_OK : IoError("Unsupported VISA event type.");
}
HRESULT CVisaComSession::MapVisaTriggerProtocol(VisaTriggerProtocol code, TriggerProtocol* protocol) {
  return MapCode(kTriggers, code, protocol) ? S_OK : IoError("Unsupported VISA trigger protocol.");
}
// Has to run before an offset, or a size in AllocateMemory, is cast to LONG. 0x7FFFFFFF is the
// last value that passes; 0x80000000 would come out of the cast negative.
HRESULT CVisaComSession::CheckVisaComOffset(uint64_t offset) {
  // The full 64 bits are compared: negative and sign-extended values are refused too.
  return offset <= 0x7FFFFFFFu ? S_OK : IoError(kOffsetTooLarge);
}

// ---- registers and memory ------------------------------------------------------------------

HRESULT CVisaComSession::NoRegister() { return IoError(kNoRegister); }

// Checks the session, the register interface and the address, then calls with the VISA-COM space and offset.
template <class Call>
HRESULT CVisaComSession::RegisterAt(VisaAddressSpace space, uint64_t offset, Call&& call) {
  // The offset is checked before the space, so with both wrong the offset is what gets reported.
  // The cast to LONG in the last line loses nothing because CheckVisaComOffset has bounded the
  // value.
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!m_register) return NoRegister();
  HRESULT hr = CheckVisaComOffset(offset);
  SHORT visaSpace = 0;
  if (SUCCEEDED(hr)) hr = MapVisaAddressSpace(space, &visaSpace);
  if (FAILED(hr)) return hr;
  return call(visaSpace, static_cast<LONG>(offset));
}

// RegisterAt for a call that needs a pointer from the caller: a null one is refused first.
template <class T, class Call>
HRESULT CVisaComSession::RegisterIn(VisaAddressSpace space, uint64_t offset, T* value, std::string_view method,
                                    std::string_view parameter, Call&& call) {
  // RegisterAt repeats this check, but without it here a null pointer on a closed session would be
  // reported as a bad argument and not as a missing connection.
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!value) return NullPointer(method, parameter);
  return RegisterAt(space, offset, call);
}

HRESULT CVisaComSession::In8(VisaAddressSpace space, uint64_t offset, BYTE* value) {
  return RegisterIn(space, offset, value, "In8", "puVal",
                    [&](SHORT s, LONG o) { return m_register->In8(s, o, value); });
}
HRESULT CVisaComSession::In16(VisaAddressSpace space, uint64_t offset, int16_t* value) {
  return RegisterIn(space, offset, value, "In16", "psVal",
                    [&](SHORT s, LONG o) { return m_register->In16(s, o, value); });
}
HRESULT CVisaComSession::In32(VisaAddressSpace space, uint64_t offset, int32_t* value) {
  return RegisterIn(space, offset, value, "In32", "plVal",
                    [&](SHORT s, LONG o) { return m_register->In32(s, o, value); });
}
// The Out methods take their value by copy, so they have no pointer to test and go to RegisterAt
// directly.
HRESULT CVisaComSession::Out8(VisaAddressSpace space, uint64_t offset, BYTE value) {
  return RegisterAt(space, offset, [&](SHORT s, LONG o) { return m_register->Out8(s, o, value); });
}
HRESULT CVisaComSession::Out16(VisaAddressSpace space, uint64_t offset, int16_t value) {
  return RegisterAt(space, offset, [&](SHORT s, LONG o) { return m_register->Out16(s, o, value); });
}
HRESULT CVisaComSession::Out32(VisaAddressSpace space, uint64_t offset, int32_t value) {
  return RegisterAt(space, offset, [&](SHORT s, LONG o) { return m_register->Out32(s, o, value); });
}

HRESULT CVisaComSession::Register64() {
  // The 64-bit operations below all end here and differ only in the reason they fail: no
  // connection, no register interface, or one without 64-bit support. Their arguments are not
  // looked at, so a null pointer or a large offset does not change the answer.
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  return m_register ? IoError(kNoRegister64) : NoRegister();
}
HRESULT CVisaComSession::In64(VisaAddressSpace, uint64_t, int64_t*) { return Register64(); }
HRESULT CVisaComSession::Out64(VisaAddressSpace, uint64_t, int64_t) { return Register64(); }
HRESULT CVisaComSession::MoveIn64ComSafeArray(VisaAddressSpace, uint64_t, int32_t, CSafeArrayHolder<uint64_t>&) {
  return Register64();
}
HRESULT CVisaComSession::MoveIn64SafeArray(VisaAddressSpace, uint64_t, int32_t, SAFEARRAY**) { return Register64(); }
HRESULT CVisaComSession::MoveIn64(VisaAddressSpace, uint64_t, int32_t, uint64_t*) { return Register64(); }
HRESULT CVisaComSession::MoveOut64ComSafeArray(VisaAddressSpace, uint64_t, int32_t, CSafeArrayHolder<uint64_t>&) {
  return Register64();
}
HRESULT CVisaComSession::MoveOut64SafeArray(VisaAddressSpace, uint64_t, int32_t, SAFEARRAY*) { return Register64(); }
HRESULT CVisaComSession::MoveOut64(VisaAddressSpace, uint64_t, int32_t, const uint64_t*) { return Register64(); }

namespace {
// Picks the register call at compile time by element size. A size other than 1 or 2 goes to the
// 32-bit call, so T must be one of the three widths.
template <class T>
HRESULT CallMoveIn(IRegister* r, SHORT s, LONG o, LONG c, SAFEARRAY** out) {
  if constexpr (sizeof(T) == 1) return r->MoveIn8(s, o, c, out);
  else if constexpr (sizeof(T) == 2) return r->MoveIn16(s, o, c, out);
  else return r->MoveIn32(s, o, c, out);
}
template <class T>
HRESULT CallMoveOut(IRegister* r, SHORT s, LONG o, LONG c, SAFEARRAY** data) {
  if constexpr (sizeof(T) == 1) return r->MoveOut8(s, o, c, data);
  else if constexpr (sizeof(T) == 2) return r->MoveOut16(s, o, c, data);
  else return r->MoveOut32(s, o, c, data);
}
// Has to agree with CallMoveIn and CallMoveOut: MoveOutBuffer creates its array with this element
// type, and MoveInHolder refuses an array that has another.
template <class T>
constexpr VARTYPE kMoveVt = sizeof(T) == 1 ? VT_UI1 : sizeof(T) == 2 ? VT_UI2 : VT_UI4;
}  // namespace

template <class T>
HRESULT CVisaComSession::MoveInSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count, SAFEARRAY** out,
                                         int bits) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!out) return NullPointer(MoveText("MoveIn", bits, ""), "ppsaBuf");
  return RegisterAt(space, offset, [&](SHORT s, LONG o) { return CallMoveIn<T>(m_register, s, o, count, out); });
}

template <class T>
HRESULT CVisaComSession::MoveInBuffer(VisaAddressSpace space, uint64_t offset, int32_t count, T* buffer, int bits) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!buffer) return NullPointer(MoveText("MoveIn", bits, ""), "pBuf");
  if (!m_register) return NoRegister();
  // Needed before the byte size is computed: a negative count cast to size_t would make `wanted`
  // enormous, and the fills below would run past the buffer.
  if (count < 0) return InvalidCount(MoveText("MoveIn", bits, ""), count);
  CComSafeArrayPtr array;
  HRESULT hr = MoveInSafeArray<T>(space, offset, count, &array, bits);
  if (FAILED(hr)) return hr;
  // Declared after `array` and therefore destroyed before it, so the data access has ended when
  // the array is freed.
  CSafeArrayAccess<BYTE> data(array);
  const std::size_t wanted = static_cast<std::size_t>(count) * sizeof(T);
  if (FAILED(data.hr())) {
    std::memset(buffer, 0, wanted);
    return IoError(MoveText("MoveIn", bits, " function failed to copy data into the user buffer."));
  }
  // Never more than the array holds; what it lacks is zero.
  const std::size_t have = static_cast<std::size_t>(SafeArrayElementCount(array)) * SafeArrayGetElemsize(array);
  // Example for uint16_t and a count of 4: `wanted` is 8 bytes. An array of 3 two-byte elements
  // makes `have` 6, so 6 bytes are copied and the last 2 are zeroed.
  const std::size_t n = std::min(wanted, have);
  std::memcpy(buffer, data.data(), n);
  std::memset(reinterpret_cast<BYTE*>(buffer) + n, 0, wanted - n);
  return hr;
}

template <class T>
HRESULT CVisaComSession::MoveInHolder(VisaAddressSpace space, uint64_t offset, int32_t count,
                                      CSafeArrayHolder<T>& holder, int bits) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!m_register) return NoRegister();
  CComSafeArrayPtr array;
  HRESULT hr = MoveInSafeArray<T>(space, offset, count, &array, bits);
  if (FAILED(hr)) return hr;
  VARTYPE vt = VT_EMPTY;
  // The element type is tested before the holder is touched, because the holder is typed on T. A
  // mismatch throws E_INVALIDARG where other failures are returned. The holder keeps its old array
  // in that case, as it does when the read fails.
  if (!array.get() || FAILED(SafeArrayGetVartype(array, &vt)) || vt != kMoveVt<T>) ThrowHr(E_INVALIDARG);
  hr = holder.Destroy();
  if (FAILED(hr)) return hr;
  hr = holder.Attach(array.get());
  // Given up only after the holder has taken the array. Earlier, a failed Attach would leave the
  // array without an owner; without the Detach it would have two.
  if (SUCCEEDED(hr)) array.Detach();
  return hr;
}

template <class T>
HRESULT CVisaComSession::MoveOutSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count, SAFEARRAY* data,
                                          int bits) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!data) return NullPointer(MoveText("MoveOut", bits, ""), "psaBuf");
  // The caller keeps its array: VISA-COM gets the address of this method's copy of the pointer.
  return RegisterAt(space, offset, [&](SHORT s, LONG o) { return CallMoveOut<T>(m_register, s, o, count, &data); });
}

template <class T>
HRESULT CVisaComSession::MoveOutBuffer(VisaAddressSpace space, uint64_t offset, int32_t count, const T* buffer,
                                       int bits) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!buffer) return NullPointer(MoveText("MoveOut", bits, ""), "pBuf");
  if (!m_register) return NoRegister();
  if (count < 0) return InvalidCount(MoveText("MoveOut", bits, ""), count);
  // The register interface takes blocks only as SAFEARRAYs, so the buffer is copied into one of
  // exactly `count` elements. It is destroyed explicitly at the end, so that a failing destroy is
  // reported when the move itself succeeded.
  CComSafeArrayPtr array(SafeArrayCreateVector(kMoveVt<T>, 0, static_cast<ULONG>(count)));
  if (!array.get()) return IoError(MoveText("MoveOut", bits, " could not allocate SAFEARRAY."));
  {
    CSafeArrayAccess<BYTE> data(array);
    if (FAILED(data.hr())) return IoError(MoveText("MoveOut", bits, " could not copy data to SAFEARRAY."));
    std::memcpy(data.data(), buffer, static_cast<std::size_t>(count) * sizeof(T));
  }
  HRESULT hr = MoveOutSafeArray<T>(space, offset, count, array, bits);
  const HRESULT destroyed = SafeArrayDestroy(array.Detach());
  return FAILED(hr) ? hr : destroyed;
}

#define ORTOLM_VISA_MOVE_IMPL(Bits, T)                                                                               \
  HRESULT CVisaComSession::MoveIn##Bits##ComSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,       \
                                                      CSafeArrayHolder<T>& holder) {                                \
    return MoveInHolder<T>(space, offset, count, holder, Bits);                                                     \
  }                                                                                                                 \
  HRESULT CVisaComSession::MoveIn##Bits##SafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,          \
                                                   SAFEARRAY** out) {                                               \
    return MoveInSafeArray<T>(space, offset, count, out, Bits);                                                     \
  }                                                                                                                 \
  HRESULT CVisaComSession::MoveIn##Bits(VisaAddressSpace space, uint64_t offset, int32_t count, T* buffer) {        \
    return MoveInBuffer<T>(space, offset, count, buffer, Bits);                                                     \
  }                                                                                                                 \
  HRESULT CVisaComSession::MoveOut##Bits##ComSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,      \
                                                       CSafeArrayHolder<T>& holder) {                               \
    if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;                                                            \
    if (!m_register) return NoRegister();                                                                           \
    return MoveOutSafeArray<T>(space, offset, count, holder.GetSafeArrayPtr(), Bits);                               \
  }                                                                                                                 \
  HRESULT CVisaComSession::MoveOut##Bits##SafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,         \
                                                    SAFEARRAY* data) {                                              \
    return MoveOutSafeArray<T>(space, offset, count, data, Bits);                                                   \
  }                                                                                                                 \
  HRESULT CVisaComSession::MoveOut##Bits(VisaAddressSpace space, uint64_t offset, int32_t count, const T* buffer) { \
    return MoveOutBuffer<T>(space, offset, count, buffer, Bits);                                                    \
  }
// Each line makes six methods: array holder, raw SAFEARRAY and plain buffer, in and out. The width
// is given twice, as a number for names and messages and as a type for the element size, and the
// two have to agree.
ORTOLM_VISA_MOVE_IMPL(8, BYTE)
ORTOLM_VISA_MOVE_IMPL(16, uint16_t)
ORTOLM_VISA_MOVE_IMPL(32, uint32_t)
#undef ORTOLM_VISA_MOVE_IMPL

HRESULT CVisaComSession::Move(VisaAddressSpace sourceSpace, uint64_t sourceOffset, VisaDataWidth sourceWidth,
                              VisaAddressSpace destinationSpace, uint64_t destinationOffset,
                              VisaDataWidth destinationWidth, int32_t count) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!m_register) return NoRegister();
  SHORT srcSpace = 0, dstSpace = 0, srcWidth = 0, dstWidth = 0;
  // The first failure stops the chain and decides the message: offsets, then spaces, then widths,
  // the source ahead of the destination each time. Nothing moves unless all six values were
  // translated; the count is passed on as it is.
  HRESULT hr = CheckVisaComOffset(sourceOffset);
  if (SUCCEEDED(hr)) hr = CheckVisaComOffset(destinationOffset);
  if (SUCCEEDED(hr)) hr = MapVisaAddressSpace(sourceSpace, &srcSpace);
  if (SUCCEEDED(hr)) hr = MapVisaAddressSpace(destinationSpace, &dstSpace);
  if (SUCCEEDED(hr)) hr = MapVisaDataWidth(sourceWidth, &srcWidth);
  if (SUCCEEDED(hr)) hr = MapVisaDataWidth(destinationWidth, &dstWidth);
  if (FAILED(hr)) return hr;
  return m_register->Move(srcSpace, static_cast<LONG>(sourceOffset), srcWidth, dstSpace,
                          static_cast<LONG>(destinationOffset), dstWidth, count);
}

HRESULT CVisaComSession::MoveAsync(VisaAddressSpace, uint64_t, VisaDataWidth, VisaAddressSpace, uint64_t,
                                   VisaDataWidth, int32_t, int32_t*) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  // Either branch refuses, so no job starts and the job ID is left unwritten.
  return m_register ? IoError("The VISA-COM session does not support the MoveAsync operation.") : NoRegister();
}

HRESULT CVisaComSession::SetSourceBigEndian(bool value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  return m_register ? m_register->put_SourceBigEndian(ToVariantBool(value)) : NoRegister();
}
HRESULT CVisaComSession::GetSourceBigEndian(bool* value) {
  // The register test sits inside the lambda so that a missing connection and a null pointer are
  // reported before it. When it fails, HeldGet does not write `*value`.
  return HeldGet<VARIANT_BOOL>(false, value, "GetSourceBigEndian", "pbBigEndian", [&](VARIANT_BOOL* v) {
    return m_register ? m_register->get_SourceBigEndian(v) : NoRegister();
  });
}
HRESULT CVisaComSession::SetDestinationBigEndian(bool value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  return m_register ? m_register->put_DestinationBigEndian(ToVariantBool(value)) : NoRegister();
}
HRESULT CVisaComSession::GetDestinationBigEndian(bool* value) {
  return HeldGet<VARIANT_BOOL>(false, value, "GetDestinationBigEndian", "pbBigEndian", [&](VARIANT_BOOL* v) {
    return m_register ? m_register->get_DestinationBigEndian(v) : NoRegister();
  });
}
HRESULT CVisaComSession::SetSourceIncrement(int32_t value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  return m_register ? m_register->put_SourceIncrement(value) : NoRegister();
}
HRESULT CVisaComSession::GetSourceIncrement(int32_t* value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!value) return NullPointer("GetSourceIncrement", "plIncrement");
  // No value of another COM type has to be converted here, so the caller's pointer goes straight
  // to the property and HeldGet's local is not needed.
  return m_register ? m_register->get_SourceIncrement(value) : NoRegister();
}
HRESULT CVisaComSession::SetDestinationIncrement(int32_t value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  return m_register ? m_register->put_DestinationIncrement(value) : NoRegister();
}
HRESULT CVisaComSession::GetDestinationIncrement(int32_t* value) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!value) return NullPointer("GetDestinationIncrement", "plIncrement");
  return m_register ? m_register->get_DestinationIncrement(value) : NoRegister();
}

HRESULT CVisaComSession::AllocateMemory(uint64_t size, uint64_t* offset) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!offset) return NullPointer("AllocateMemory", "pullOffset");
  if (!m_sharedRegister) return IoError(kNoShared);
  // The size is passed as a LONG and so shares the limit of the offsets: 2147483647 bytes is the
  // largest request.
  HRESULT hr = CheckVisaComOffset(size);
  if (FAILED(hr)) return hr;
  LONG result = 0;
  hr = m_sharedRegister->AllocateMemory(static_cast<LONG>(size), &result);
  if (SUCCEEDED(hr)) *offset = static_cast<uint64_t>(static_cast<int64_t>(result));
  return hr;
}

HRESULT CVisaComSession::FreeMemory(uint64_t offset) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!m_sharedRegister) return IoError(kNoShared);
  const HRESULT hr = CheckVisaComOffset(offset);
  return FAILED(hr) ? hr : m_sharedRegister->FreeMemory(static_cast<LONG>(offset));
}

// ---- asynchronous messages and triggers ----------------------------------------------------

HRESULT CVisaComSession::ReadAsync(BYTE* buffer, int32_t count, int32_t* jobId) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!buffer) return NullPointer("ReadAsync", "pBuf");
  if (!m_asyncMessage) return IoError(kNoAsync);
  return m_asyncMessage->ReadAsync(count, jobId);
}

HRESULT CVisaComSession::WriteAsyncSafeArray(SAFEARRAY** data, int32_t count, int32_t* jobId) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!data) return NullPointer("WriteAsync", "ppsaBuf");
  if (!m_asyncMessage) return IoError(kNoAsync);
  return m_asyncMessage->WriteAsync(data, count, jobId);
}

HRESULT CVisaComSession::WriteAsync(const BYTE* buffer, int32_t count, int32_t* jobId) {
  if (HRESULT hr = CheckHeld(); FAILED(hr)) return hr;
  if (!buffer) return NullPointer("WriteAsync", "pBuf");
  // Has to come before the cast to ULONG, where -1 would ask for an array of 4294967295 bytes.
  if (count < 0) return InvalidCount("WriteAsync", count);
  CComSafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
  if (!array.get()) return OutOfMemory("Could not allocate SAFEARRAY memory for WriteAsync.");
  {
    CSafeArrayAccess<BYTE> data(array);
    if (FAILED(data.hr())) return IoError("WriteAsync function failed to copy data from the user buffer.");
    if (count > 0) std::memcpy(data.data(), buffer, static_cast<std::size_t>(count));
  }
  SAFEARRAY* psa = array.get();
  HRESULT hr = WriteAsyncSafeArray(&psa, count, jobId);
  const HRESULT destroyed = SafeArrayDestroy(array.Detach());
  return FAILED(hr) ? hr : destroyed;
}

HRESULT CVisaComSession::AssertTrigger(VisaTriggerProtocol protocol) {
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  TriggerProtocol visa = 0;
  // An unknown protocol stops here, before a trigger goes out.
  const HRESULT hr = MapVisaTriggerProtocol(protocol, &visa);
  return FAILED(hr) ? hr : m_message->AssertTrigger(visa);
}

// ---- events ----------------------------------------------------------------------------

template <class Call>
HRESULT CVisaComSession::EventCall(VisaEventType type, Call&& call) {
  // The event manager has to be held and the type translated before `call` runs. m_message is not
  // asked for, as events do not go through it.
  if (HRESULT hr = CheckHeld(false, true); FAILED(hr)) return hr;
  EventType visaType = 0;
  const HRESULT hr = MapVisaEventType(type, &visaType);
  return FAILED(hr) ? hr : call(visaType);
}

// Builds on the overload above, so an unknown type is reported ahead of an unknown mechanism.
// `call` runs before this method returns, so the references its lambda captures are still valid.
template <class Call>
HRESULT CVisaComSession::EventCall(VisaEventType type, VisaEventMechanism mechanism, Call&& call) {
  return EventCall(type, [&](EventType visaType) {
    EventMechanism visaMechanism = 0;
    const HRESULT hr = MapVisaEventMechanism(mechanism, &visaMechanism);
    return FAILED(hr) ? hr : call(visaType, visaMechanism);
  });
}

HRESULT CVisaComSession::SetEventQueueLength(int32_t length) {
  if (HRESULT hr = CheckHeld(false, true); FAILED(hr)) return hr;
  return m_eventManager->put_EventQueueLength(length);
}
HRESULT CVisaComSession::GetEventQueueLength(int32_t* length) {
  if (HRESULT hr = CheckHeld(false, true); FAILED(hr)) return hr;
  return m_eventManager->get_EventQueueLength(length);
}
HRESULT CVisaComSession::EnableEvent(VisaEventType type, VisaEventMechanism mechanism, int32_t custom) {
  return EventCall(type, mechanism,
                   [&](EventType t, EventMechanism m) { return m_eventManager->EnableEvent(t, m, custom); });
}
HRESULT CVisaComSession::DisableEvent(VisaEventType type, VisaEventMechanism mechanism, int32_t custom) {
  return EventCall(type, mechanism,
                   [&](EventType t, EventMechanism m) { return m_eventManager->DisableEvent(t, m, custom); });
}
HRESULT CVisaComSession::DiscardEvents(VisaEventType type, VisaEventMechanism mechanism, int32_t custom) {
  return EventCall(type, mechanism,
                   [&](EventType t, EventMechanism m) { return m_eventManager->DiscardEvents(t, m, custom); });
}
HRESULT CVisaComSession::InstallHandler(VisaEventType type, IEventHandler* handler, int32_t userHandle,
                                        int32_t custom) {
  // The userHandle given here is what UninstallHandler passes to name the handler again, so the
  // caller has to keep it.
  return EventCall(type, [&](EventType t) { return m_eventManager->InstallHandler(t, handler, userHandle, custom); });
}
HRESULT CVisaComSession::UninstallHandler(VisaEventType type, int32_t userHandle, int32_t custom) {
  return EventCall(type, [&](EventType t) { return m_eventManager->UninstallHandler(t, userHandle, custom); });
}
HRESULT CVisaComSession::WaitOnEvent(int32_t timeout, VisaEventType type, int32_t custom, IEvent** event) {
  // The wait is bounded by its own `timeout` argument; the session timeout and the call clock are
  // neither read nor changed here.
  return EventCall(type, [&](EventType t) { return m_eventManager->WaitOnEvent(timeout, t, custom, event); });
}

// ---- direct I/O ----------------------------------------------------------------------------

template <class T>
HRESULT CVisaComSession::PointerOut(const CComPtr<T>& held, T** out, std::string_view method,
                                    std::string_view parameter) {
  // Hands out a counted reference, which the caller must release. An interface that is not held is
  // no error: `*out` becomes null and the result is S_OK, so callers have to test the pointer and
  // not only the HRESULT. There is no CheckHeld, so a closed session answers in the same way.
  if (!out) return NullPointer(method, parameter);
  *out = held.p;
  if (held) held->AddRef();
  return S_OK;
}

HRESULT CVisaComSession::GetIVisaSessionPointer(IVisaSession** out) {
  return PointerOut(m_visaSession, out, "GetIVisaSessionPointer", "ppVisaSession");
}
HRESULT CVisaComSession::GetIFormattedIO488Pointer(IFormattedIO488** out) {
  const HRESULT hr = PointerOut(m_formattedIo, out, "GetIFormattedIO488Pointer", "ppFormatted");
  // Unlike the other pointer getters, this one marks a missing formatter with S_FALSE. That is
  // still a success code, so SUCCEEDED() does not notice it.
  return (SUCCEEDED(hr) && !m_formattedIo) ? S_FALSE : hr;
}
HRESULT CVisaComSession::GetIMessagePointer(IMessage** out) {
  return PointerOut(m_message, out, "GetIMessagePointer", "ppMessage");
}
HRESULT CVisaComSession::GetIAsyncMessagePointer(IAsyncMessage** out) {
  return PointerOut(m_asyncMessage, out, "GetIAsyncMessagePointer", "ppAsyncMessage");
}
HRESULT CVisaComSession::GetIRegisterPointer(IRegister** out) {
  return PointerOut(m_register, out, "GetIRegisterPointer", "ppRegister");
}
HRESULT CVisaComSession::GetISharedRegisterPointer(ISharedRegister** out) {
  return PointerOut(m_sharedRegister, out, "GetISharedRegisterPointer", "ppSharedRegister");
}
HRESULT CVisaComSession::GetIEventManagerPointer(IEventManager** out) {
  return PointerOut(m_eventManager, out, "GetIEventManagerPointer", "ppEventManager");
}

// Reads the current response in pieces until it ends. `piece(message, room,
// got)` reads one piece, sets `got` to its size and keeps it only when it
// fits in `room`. Past the session's read cap (the binary block limit)
// nothing more is kept: the rest of the response is read and dropped, and
// the read fails with error 42, so that a long response cannot grow the
// result without bound.
template <class Piece>
HRESULT CVisaComSession::DirectRead(Piece&& piece) {
  CComPtr<IMessage> message;
  // The counted reference keeps the message interface alive for the whole loop. The result is not
  // looked at because both callers have passed CheckHeld(true), so m_message is held.
  GetIMessagePointer(&message);
  const int64_t cap = GetBinaryBlockLimit();
  // One clock for the whole response: a peer that trickles it is cut off.
  CTimeoutOverride scope(*this, kKeepTimeout);
  int64_t total = 0;
  HRESULT hr;
  do {
    int64_t got = 0;
    const CTransportTimeout bound(*this);
    if (bound.Expired()) return CallTimedOut();
    // With a cap of 10000 and full pieces of 4096, the room offered is 10000, 5904 and 1808. The
    // third piece does not fit and is dropped whole, the total reaches 12288, and from then on the
    // room is 0 and the loop only drains the response.
    hr = piece(message.p, std::max<int64_t>(cap - total, 0), got);
    if (FAILED(hr)) return hr;
    total += got;
  } while (hr == S_IO_MORE_DATA);
  // A response of exactly `cap` bytes is accepted. The test waits for the end of the response, so
  // that the next read does not start in the middle of this one.
  if (total > cap) {
    ClearErrorInfo();
    return IoError("The response is longer than the read limit of " + std::to_string(cap) +
                   " bytes; the rest of it was discarded.");
  }
  return hr;
}

HRESULT CVisaComSession::ReadBytes(SAFEARRAY** out) {
  // The pointer is tested and set to null ahead of the connection check, so the caller finds null
  // after any failure that follows.
  if (!out) return NullPointer("ReadBytes", "ppsaData");
  *out = nullptr;
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  std::vector<BYTE> all;
  const HRESULT hr = DirectRead([&](IMessage* message, int64_t room, int64_t& got) {
    CComSafeArrayPtr piece;
    const HRESULT status = MapReadStatus(message->Read(kDirectPiece, &piece));
    if (FAILED(status)) return status;
    VARTYPE vt = VT_EMPTY;
    // The elements are read as BYTE below, and n stands for bytes in DirectRead's total. With
    // wider elements both would be wrong.
    if (piece.get() && (FAILED(SafeArrayGetVartype(piece, &vt)) || vt != VT_UI1)) return E_INVALIDARG;
    const ULONG n = SafeArrayElementCount(piece);
    // Set even when the piece is then not kept, because DirectRead finds the overrun by adding it
    // up.
    got = n;
    if (n > 0 && static_cast<int64_t>(n) <= room) {
      CSafeArrayAccess<BYTE> data(piece);
      if (FAILED(data.hr())) return data.hr();
      all.insert(all.end(), data.data(), data.data() + n);
    }
    return status;
  });
  if (FAILED(hr)) return hr;
  // Built only after the whole response has arrived, so a failure in a late piece leaves no array
  // to free. An empty response gives an array of zero elements.
  SAFEARRAY* result = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(all.size()));
  if (!result) return E_OUTOFMEMORY;
  if (!all.empty()) std::memcpy(result->pvData, all.data(), all.size());
  *out = result;
  return hr;
}

HRESULT CVisaComSession::ReadString(BSTR* out) {
  if (!out) return NullPointer("ReadString", "pbstrData");
  *out = nullptr;
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  CComBSTR all;
  const HRESULT hr = DirectRead([&](IMessage* message, int64_t room, int64_t& got) {
    CComBSTR piece;
    const HRESULT status = MapReadStatus(message->ReadString(kDirectPiece, &piece));
    if (FAILED(status)) return status;
    got = piece.Length();
    if (piece.Length() > 0 && got <= room) {
      // The first piece is taken over without a copy, which is all a reply of one piece needs;
      // later ones are appended. When nothing but empty pieces came, `all` stays null and the
      // caller gets a null BSTR, which COM treats as an empty string.
      if (all.IsNull()) all.Attach(piece.Detach());
      else if (FAILED(all.Append(piece.View()))) return E_OUTOFMEMORY;
    }
    return status;
  });
  if (FAILED(hr)) return hr;
  *out = all.Detach();
  return hr;
}

HRESULT CVisaComSession::ReadStringCString(std::string& text) {
  const HRESULT hr = ReadStringNoPoll(&text, kKeepTimeout);
  return Polled(true, hr);
}

HRESULT CVisaComSession::WriteBytes(SAFEARRAY** data, int64_t* written) {
  if (!written) return NullPointer("WriteBytes", "pcbActual");
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  // A null reference, a non-zero lower bound or non-byte elements are refused
  // before anything is sent.
  if (!data) return NullPointer("WriteBytes", "ppsaData");
  // No array at all is an invalid argument, as the SAFEARRAY functions answer
  // it; the description names the parameter.
  if (!*data) {
    NullPointer("WriteBytes", "ppsaData");
    return E_INVALIDARG;
  }
  if (HRESULT hr = ValidateSafeArray(*data, VT_UI1, m_reporter); FAILED(hr)) return hr;
  LONG upper = -1;
  // The lower bound is known to be zero by now, so upper + 1 is the number of elements. An empty
  // array has an upper bound of -1, which gives a count of 0.
  HRESULT hr = SafeArrayGetUBound(*data, 1, &upper);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = m_message->Write(data, upper + 1, &count);
  // Written only on success; after a failure the caller's variable keeps its value.
  if (SUCCEEDED(hr)) *written = static_cast<int64_t>(count);
  return hr;
}

HRESULT CVisaComSession::WriteStringCString(const std::string& text) {
  // The write is an argument of Polled, so it has finished before Polled starts and hands over its
  // result.
  return Polled(true, WriteStringNoPoll(text, true, kKeepTimeout));
}

HRESULT CVisaComSession::WriteString(BSTR text) {
  // A null BSTR is refused here although COM treats it as an empty string; a caller that means
  // empty text has to pass an allocated one. The argument is tested ahead of the connection, the
  // reverse of the low-level writes.
  if (!text) return NullPointer("WriteString", "bstrData");
  if (HRESULT hr = CheckHeld(true); FAILED(hr)) return hr;
  // The interface wants a place for the count, but it is not passed on; the HRESULT is all the
  // caller learns.
  LONG count = 0;
  return m_message->WriteString(text, &count);
}
