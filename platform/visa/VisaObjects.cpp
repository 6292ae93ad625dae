/*
 * Implements VISA-COM sessions on top of an ITransport, together with the resource manager that
 * opens them, a holder for the IMessage of a formatted I/O object, and the replaceable factories
 * that create these components. Open parses the resource name, opens a transport and gives it to a
 * new session. An operation that reaches the device holds the operation lock, passes CheckIo and
 * then calls the transport; Done or Fail turns the outcome into an HRESULT and keeps it in
 * lastStatus_. Reads converge on ReadBytes and writes on WriteBytes. Close drops the transport, so
 * code that uses it has to pass CheckOpen or CheckIo first.
 */
#include "platform/visa/VisaObjects.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>

namespace ortolm::visa {
namespace {

constexpr const char* kSource = "VISA";
// Bounds one transport read (65536 bytes) and is also the first allocation ReadReply makes for a
// large request, so a huge count costs little until data arrives.
constexpr uint32_t kReadChunk = 64 * 1024;

// A null pointer gives a bare E_POINTER: no error record is written and lastStatus_ keeps its
// earlier value.
template <class T>
HRESULT PutOut(T* out, T value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// The output is cleared before the conversion, so a caller whose call fails finds null and not a
// stale pointer to free. On success the caller owns the string.
HRESULT PutText(BSTR* out, std::string_view text) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return NarrowToBstr(text, out);
}

}  // namespace

// --- session ------------------------------------------------------------------

CVisaSessionObject::CVisaSessionObject(ResourceDescriptor resource, std::shared_ptr<ITransport> transport)
    : resource_(std::move(resource)), transport_(std::move(transport)) {
  // Locking has two forms, and resourceLock_ tells them apart. If the transport can lock the
  // device itself, the pointer stays null and lock requests go to the transport; otherwise a lock
  // keyed by the canonical resource name stands in, so different spellings that parse to one
  // canonical name meet on the same lock.
  if (transport_ && !transport_->LocksDevice()) resourceLock_ = std::make_unique<CResourceLock>(resource_.canonical);
}

// Close resets transport_, so this acts just on a session released without being closed, such as
// one whose opening lock could not be taken.
CVisaSessionObject::~CVisaSessionObject() {
  if (transport_) transport_->Close();
}

// The status goes through the conversion instead of becoming a plain S_OK, because a completion
// code such as VI_SUCCESS_MAX_CNT also has to reach the caller and get_LastStatus.
HRESULT CVisaSessionObject::Done(ViStatus status) {
  lastStatus_ = HResultFromViStatus(status);
  return lastStatus_;
}

// Takes an HRESULT directly for failures that have no VISA status, such as E_OUTOFMEMORY. The
// record names IID_IMessage even when the call came in through IMessageBytes, so both paths report
// errors alike.
HRESULT CVisaSessionObject::FailHr(HRESULT hr, const std::string& description) {
  lastStatus_ = hr;
  SetErrorRecord(std::string_view(description), kSource, IID_IMessage);
  return hr;
}

HRESULT CVisaSessionObject::Fail(ViStatus status, const std::string& description) {
  return FailHr(HResultFromViStatus(status), description);
}

// Call this with the operation lock held: Close sets closed_ under that lock, and a check made
// outside it could be outdated before the transport is used.
HRESULT CVisaSessionObject::CheckOpen() {
  return closed_ ? Fail(VI_ERROR_INV_OBJECT, "The VISA session is closed") : S_OK;
}

// Adds the lock check to CheckOpen. Access is tested here only where resourceLock_ exists; a
// transport that locks the device itself gets the call unchecked and reports a refusal through its
// own status.
HRESULT CVisaSessionObject::CheckIo() {
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (!resourceLock_) return S_OK;
  std::string error;
  const ViStatus st = resourceLock_->CheckAccess(error);
  return st < 0 ? Fail(st, error) : S_OK;
}

// Reports what this session holds, not what others hold: with no entry in locks_ the answer is
// NO_LOCK even if another session has locked the resource.
AccessMode CVisaSessionObject::LockState() const {
  if (locks_.empty()) return NO_LOCK;
  // A device's own lock (VXI-11) is exclusive, whatever type was asked for.
  if (transport_ && transport_->LocksDevice()) return transport_->DeviceLockHeld() ? EXCLUSIVE_LOCK : NO_LOCK;
  // Locks of both types can be nested, and the stronger one decides: one shared and one exclusive
  // entry read as EXCLUSIVE_LOCK until the exclusive one is released.
  return std::find(locks_.begin(), locks_.end(), EXCLUSIVE_LOCK) != locks_.end() ? EXCLUSIVE_LOCK : SHARED_LOCK;
}

// A null argument keeps the lock already in use. The pointer is replaced without holding either
// lock, so a thread already inside an operation would go on under the old one while later calls
// took the new one.
void CVisaSessionObject::ShareOperationLock(std::shared_ptr<CCriticalSection> lock) {
  if (lock) lock_ = std::move(lock);
}

// The result is collected in a local string and moved out only on success, so a failed search
// leaves the caller's string untouched.
HRESULT CVisaSessionObject::FindPlace(std::string* identification) {
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  std::string found;
  std::string error;
  const ViStatus st = transport_->FindPlace(timeout_, found, error);
  // Returns without Done or Fail, so lastStatus_ and the error record stay as they were: the
  // caller is to read this as nothing to do, not as a failed operation.
  if (st == VI_ERROR_NSUP_OPER) return E_NOTIMPL;  // a new connection needs no search
  if (st < 0) return Fail(st, error);
  *identification = std::move(found);
  return Done(st);
}

// Joins the interface name and board number, so TCPIP with board 0 gives TCPIP0.
std::string CVisaSessionObject::InterfaceName() const {
  return resource_.intfName + std::to_string(resource_.board);
}

// The getters that read resource_ take no lock and make no open check: the descriptor is set in
// the constructor and not changed afterwards, so they also answer on a closed session.
HRESULT CVisaSessionObject::get_ResourceName(BSTR* name) { return PutText(name, resource_.canonical); }
HRESULT CVisaSessionObject::get_ResourceClass(BSTR* cls) { return PutText(cls, resource_.resourceClass); }
HRESULT CVisaSessionObject::get_HardwareInterfaceName(BSTR* name) { return PutText(name, InterfaceName()); }
HRESULT CVisaSessionObject::get_HardwareInterfaceType(SHORT* type) {
  return PutOut(type, static_cast<SHORT>(resource_.intf));
}
HRESULT CVisaSessionObject::get_HardwareInterfaceNumber(SHORT* number) {
  return PutOut(number, static_cast<SHORT>(resource_.board));
}
HRESULT CVisaSessionObject::get_ResourceManufacturerName(BSTR* name) { return PutText(name, kVisaManufacturerName); }
HRESULT CVisaSessionObject::get_ResourceManufacturerID(SHORT* id) { return PutOut(id, kVisaManufacturerId); }
HRESULT CVisaSessionObject::get_Timeout(LONG* ms) {
  const auto held = Hold();
  return PutOut(ms, timeout_);
}
HRESULT CVisaSessionObject::put_Timeout(LONG ms) {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  // VI_TMO_INFINITE itself is accepted; only values below it are refused, and the old timeout then
  // stays in force.
  if (ms < VI_TMO_INFINITE) return Fail(VI_ERROR_INV_PARAMETER, "Invalid timeout value " + std::to_string(ms));
  timeout_ = ms;
  return Done(VI_SUCCESS);
}
HRESULT CVisaSessionObject::get_LastStatus(HRESULT* status) {
  const auto held = Hold();
  return PutOut(status, lastStatus_);
}

// Works on a closed session too, since most answers come from the descriptor or from kept
// settings. A successful query leaves lastStatus_ alone, while an unsupported attribute is
// recorded as a failure.
HRESULT CVisaSessionObject::GetAttribute(LONG attribute, VARIANT* value) {
  if (!value) return E_POINTER;
  const auto held = Hold();
  // VariantInit does not free earlier contents, so the caller must pass a variant that owns
  // nothing. It also leaves VT_EMPTY behind if the attribute turns out to be unsupported.
  VariantInit(value);
  auto number = [&](LONG v) {
    value->vt = VT_I4;
    value->lVal = v;
    return S_OK;
  };
  auto boolean = [&](bool v) {
    value->vt = VT_BOOL;
    value->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  };
  auto text = [&](std::string_view v) {
    BSTR b = nullptr;
    const HRESULT hr = NarrowToBstr(v, &b);
    if (FAILED(hr)) return hr;
    // The type is set only once the string exists. If the conversion fails the variant stays
    // empty, and clearing it will not free an invalid pointer.
    value->vt = VT_BSTR;
    value->bstrVal = b;
    return S_OK;
  };
  switch (attribute) {
    case VI_ATTR_RSRC_CLASS: return text(resource_.resourceClass);
    case VI_ATTR_RSRC_NAME: return text(resource_.canonical);
    case VI_ATTR_RSRC_LOCK_STATE: return number(LockState());
    case VI_ATTR_SEND_END_EN: return boolean(sendEnd_);
    case VI_ATTR_TERMCHAR: return number(termChar_);
    case VI_ATTR_TMO_VALUE: return number(timeout_);
    case VI_ATTR_IO_PROT: return number(protocol_);
    case VI_ATTR_TERMCHAR_EN: return boolean(termCharEnabled_);
    case VI_ATTR_INTF_INST_NAME: return text(InterfaceName());
    case VI_ATTR_INTF_TYPE: return number(static_cast<LONG>(resource_.intf));
    case VI_ATTR_RSRC_MANF_NAME: return text(kVisaManufacturerName);
    case VI_ATTR_RSRC_MANF_ID: return number(kVisaManufacturerId);
    case VI_ATTR_INTF_NUM: return number(resource_.board);
    case VI_ATTR_TCPIP_ADDR:
      if (resource_.intf == VisaIntf::Tcpip) return text(resource_.host);
      break;
    case VI_ATTR_TCPIP_PORT:
      if (resource_.resourceClass == "SOCKET") return number(resource_.port);
      break;
    case VI_ATTR_TCPIP_NODELAY:
      if (resource_.resourceClass == "SOCKET") return boolean(true);
      break;
    default:
      // The transport is asked last, and only for attributes without a case above. The test for
      // null matters because this method also runs after Close has reset transport_.
      if (uint32_t kept = 0; transport_ && transport_->GetAttribute(attribute, kept) == VI_SUCCESS)
        return number(static_cast<LONG>(kept));
      break;
  }
  return Fail(VI_ERROR_NSUP_ATTR, "Attribute " + std::to_string(attribute) + " is not supported by this resource");
}

// Holds the operation lock and then calls setters such as put_Timeout that take it again, so
// whatever lock the session is given has to allow re-entry by the same thread.
HRESULT CVisaSessionObject::SetAttribute(LONG attribute, VARIANT value) {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  CComVariant v;
  // Converts whatever the caller passed to a 32-bit integer in a scratch variant, leaving the
  // argument unchanged. A Boolean True arrives as -1, which is why the on/off attributes test for
  // non-zero and not for 1.
  auto asLong = [&](LONG& out) {
    HRESULT hr = VariantChangeType(&v, &value, 0, VT_I4);
    if (FAILED(hr)) return Fail(VI_ERROR_NSUP_ATTR_STATE, "The attribute value has the wrong type");
    out = v.lVal;
    return S_OK;
  };
  LONG n = 0;
  switch (attribute) {
    case VI_ATTR_TMO_VALUE:
      if (HRESULT hr = asLong(n); FAILED(hr)) return hr;
      return put_Timeout(n);
    case VI_ATTR_TERMCHAR:
      if (HRESULT hr = asLong(n); FAILED(hr)) return hr;
      // The range is checked before the cast to BYTE, which would otherwise wrap: 256 would
      // silently become character 0.
      if (n < 0 || n > 255) return Fail(VI_ERROR_NSUP_ATTR_STATE, "Invalid termination character");
      return put_TerminationCharacter(static_cast<BYTE>(n));
    case VI_ATTR_TERMCHAR_EN:
      if (HRESULT hr = asLong(n); FAILED(hr)) return hr;
      termCharEnabled_ = n != 0;
      return Done(VI_SUCCESS);
    case VI_ATTR_SEND_END_EN:
      if (HRESULT hr = asLong(n); FAILED(hr)) return hr;
      sendEnd_ = n != 0;
      return Done(VI_SUCCESS);
    case VI_ATTR_IO_PROT:
      if (HRESULT hr = asLong(n); FAILED(hr)) return hr;
      return put_IOProtocol(n);
    case VI_ATTR_TCPIP_NODELAY:
      if (resource_.resourceClass != "SOCKET") break;
      return Done(VI_SUCCESS);  // always on
    case VI_ATTR_RSRC_CLASS:
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_RSRC_LOCK_STATE:
    case VI_ATTR_INTF_INST_NAME:
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_RSRC_MANF_NAME:
    case VI_ATTR_RSRC_MANF_ID:
    case VI_ATTR_INTF_NUM:
    case VI_ATTR_TCPIP_ADDR:
    case VI_ATTR_TCPIP_PORT:
      return Fail(VI_ERROR_ATTR_READONLY, "Attribute " + std::to_string(attribute) + " is read-only");
    default:
      if (transport_) {
        if (HRESULT hr = asLong(n); FAILED(hr)) return hr;
        std::string error;
        const ViStatus st = transport_->SetAttribute(attribute, static_cast<uint32_t>(n), error);
        if (st == VI_SUCCESS) return Done(st);
        // VI_ERROR_NSUP_ATTR from the transport falls through to the common refusal below, which
        // names the attribute; other errors keep the transport's own text.
        if (st != VI_ERROR_NSUP_ATTR) return Fail(st, error);
      }
      break;
  }
  return Fail(VI_ERROR_NSUP_ATTR, "Attribute " + std::to_string(attribute) + " is not supported by this resource");
}

// Takes neither the operation lock nor a status record: LockRsrc supplies both, and Open calls it
// while no other thread can know the session. A lock is added to locks_ only after it was
// obtained, so a failure leaves the list and sharedKey_ as they were.
ViStatus CVisaSessionObject::TakeLock(AccessMode type, LONG timeout, const std::string& requestedKey,
                                      std::string& key, std::string& error) {
  if (type != EXCLUSIVE_LOCK && type != SHARED_LOCK) {
    error = "Invalid lock type " + std::to_string(type);
    return VI_ERROR_INV_LOCK_TYPE;
  }
  // A session's shared locks nest onto one key: asked for again without a
  // key, or with that key, a shared lock is the one held, and its key comes
  // back. A first one asked for without a key takes the resource's own key,
  // the same for every request.
  if (type == SHARED_LOCK) {
    if (std::find(locks_.begin(), locks_.end(), SHARED_LOCK) == locks_.end()) {
      key = !requestedKey.empty() ? requestedKey : "ortolm-" + resource_.canonical;
    } else if (requestedKey.empty() || requestedKey == sharedKey_) {
      key = sharedKey_;
    } else {
      error = "The session holds a shared lock with another access key";
      return VI_ERROR_INV_ACCESS_KEY;
    }
  }
  ViStatus st = VI_SUCCESS;
  // A resource lock counts nested requests itself and is called each time. A device lock is taken
  // only for the first entry: two LockRsrc calls make one transport Lock, and the matching Unlock
  // waits for the second UnlockRsrc. The transport must exist here, which CheckOpen in LockRsrc or
  // the fresh object in Open ensures.
  if (resourceLock_) st = resourceLock_->Acquire(type, key, timeout, error);
  else if (locks_.empty()) st = transport_->Lock(timeout, error);
  if (st < 0) return st;
  locks_.push_back(type);
  if (type == SHARED_LOCK) sharedKey_ = key;
  return VI_SUCCESS;
}

HRESULT CVisaSessionObject::LockRsrc(AccessMode type, LONG timeout, BSTR requestedKey, BSTR* accessKey) {
  const auto held = Hold();
  // Only CheckOpen is used, not CheckIo: a session shut out by another's lock must still be able
  // to ask for one and wait up to the timeout.
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (!accessKey) return E_POINTER;
  *accessKey = nullptr;
  std::string key, error;
  if (const ViStatus st = TakeLock(type, timeout, BstrToNarrow(requestedKey), key, error); st < 0)
    return Fail(st, error);
  if (FAILED(NarrowToBstr(key, accessKey))) return E_OUTOFMEMORY;
  return Done(VI_SUCCESS);
}

HRESULT CVisaSessionObject::UnlockRsrc() {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  if (locks_.empty()) return Fail(VI_ERROR_SESN_NLOCKED, "The session does not hold a lock on the resource");
  // Locks come off in reverse order of taking, and the type of the newest entry tells the resource
  // lock which kind to release. With an exclusive lock taken after a shared one, the first call
  // gives up the exclusive one.
  const AccessMode type = locks_.back();
  locks_.pop_back();
  std::string error;
  ViStatus st = VI_SUCCESS;
  if (resourceLock_) st = resourceLock_->Release(type, error);
  else if (locks_.empty()) st = transport_->Unlock(error);
  return st < 0 ? Fail(st, error) : Done(VI_SUCCESS);
}

// A second Close fails with VI_ERROR_INV_OBJECT through CheckOpen, so the teardown runs once.
// Holding the operation lock makes it wait for an operation in progress on another thread before
// the transport goes.
HRESULT CVisaSessionObject::Close() {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  closed_ = true;
  locks_.clear();
  if (transport_) {
    // The replies still owed are read out first (a serial line), so that
    // the next session on the resource starts clean.
    transport_->ReadOutOwed(timeout_);
    transport_->Close();
  }
  // Released after the connection is closed, so that a session waiting for this lock does not get
  // in while owed replies are still being read.
  if (resourceLock_) resourceLock_->ReleaseAll();
  transport_.reset();
  return Done(VI_SUCCESS);
}

// Fills at most count bytes through transport reads of limited size. The caller must hold the lock
// and have passed CheckIo. The timeout is given to each transport read anew, so a long reply may
// take longer in total than timeout_.
ViStatus CVisaSessionObject::ReadBytes(uint8_t* data, uint32_t count, uint32_t& total, std::string& error,
                                       Reader reader) {
  using Read = ViStatus (ITransport::*)(uint8_t*, uint32_t, bool, uint8_t, int32_t, uint32_t&, std::string&);
  // In the order of Reader: Direct, Driver, DriverRest.
  static constexpr Read kReads[] = {&ITransport::Read, &ITransport::ReadDriverReply, &ITransport::ReadDriverRest};
  // The enumerator's value is the table index, so a new Reader needs its entry at the matching
  // position.
  const Read read = kReads[static_cast<std::size_t>(reader)];
  total = 0;
  do {
    // For a count of 100000 the first read asks for 65536 bytes and the second for the remaining
    // 34464.
    const uint32_t chunk = std::min(count - total, kReadChunk);
    uint32_t got = 0;
    const ViStatus st = (*transport_.*read)(data + total, chunk, termCharEnabled_, termChar_, timeout_, got, error);
    if (st < 0) {
      // An error in a later piece also withdraws the count of the earlier ones, so the caller sees
      // either a usable total or zero.
      total = 0;
      return st;
    }
    total += got;
    // VI_SUCCESS_MAX_CNT means the piece was filled and more may follow. Another success status
    // marks the end of the reply, and reading on would wait for data that may not come.
    if (st != VI_SUCCESS_MAX_CNT) return st;
  } while (total < count);
  return VI_SUCCESS_MAX_CNT;
}

template <class Grow, class Hand>
HRESULT CVisaSessionObject::ReadReply(LONG count, Grow&& grow, Hand&& done) {
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  if (count < 0) return Fail(VI_ERROR_INV_PARAMETER, "Invalid read count " + std::to_string(count));
  // The storage grows with what arrives, never to a count merely asked for.
  const uint32_t wanted = static_cast<uint32_t>(count);
  uint32_t total = 0;
  uint32_t room = 0;
  uint8_t* data = nullptr;
  std::string error;
  ViStatus st = VI_SUCCESS;
  do {
    if (total == room) {
      // Room doubles from one chunk up to the request: a count of 200000 gives 65536, then 131072,
      // then 200000. A short reply stops after the first step.
      room = static_cast<uint32_t>(std::min<uint64_t>(wanted, std::max<uint64_t>(kReadChunk, uint64_t{room} * 2)));
      // The storage may move when it grows, so the pointer is fetched again each time and an older
      // one must not be kept.
      data = grow(room);
      if (!data) return FailHr(E_OUTOFMEMORY, "Out of memory");
    }
    uint32_t got = 0;
    st = ReadBytes(data + total, room - total, got, error);
    // Leaves before the done callback runs, so bytes from earlier rounds are dropped and the
    // caller's output stays null.
    if (st < 0) return Fail(st, error);
    total += got;
  } while (st == VI_SUCCESS_MAX_CNT && total < wanted);
  if (!done(total)) return FailHr(E_OUTOFMEMORY, "Out of memory");
  // A reply cut off by count ends with VI_SUCCESS_MAX_CNT and not with an error, which tells the
  // caller that more may be waiting.
  return Done(st);
}

HRESULT CVisaSessionObject::Read(LONG count, SAFEARRAY** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = nullptr;
  // Owns the array until it is detached, so each failing return frees it.
  CComSafeArrayPtr array;
  return ReadReply(
      count,
      [&](uint32_t size) -> uint8_t* {
        if (!array.get()) array.Attach(SafeArrayCreateVector(VT_UI1, 0, size));
        else if (const SAFEARRAYBOUND bound{size, 0}; FAILED(SafeArrayRedim(array.get(), &bound))) return nullptr;
        return array.get() ? static_cast<uint8_t*>(array.get()->pvData) : nullptr;
      },
      [&](uint32_t size) {
        // The array was sized for what might come. Cutting it to what did come matters because the
        // caller learns the length from its bounds.
        const SAFEARRAYBOUND bound{size, 0};
        if (FAILED(SafeArrayRedim(array.get(), &bound))) return false;
        *buffer = array.Detach();
        return true;
      });
}

HRESULT CVisaSessionObject::ReadString(LONG count, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  std::string data;
  return ReadReply(
      count,
      [&](uint32_t size) {
        data.resize(size);
        return reinterpret_cast<uint8_t*>(data.data());
      },
      [&](uint32_t size) { return SUCCEEDED(NarrowToBstr(std::string_view(data.data(), size), text)); });
}

HRESULT CVisaSessionObject::ReadInto(std::span<uint8_t> buffer, uint32_t* got) {
  return ReadIntoAs(buffer, got, Reader::Driver);
}

HRESULT CVisaSessionObject::ReadRestInto(std::span<uint8_t> buffer, uint32_t* got) {
  return ReadIntoAs(buffer, got, Reader::DriverRest);
}

// Unlike ReadReply it needs no growing storage: the transport writes straight into the caller's
// span. The size limit matches the largest count that Read can be given as a LONG.
HRESULT CVisaSessionObject::ReadIntoAs(std::span<uint8_t> buffer, uint32_t* got, Reader reader) {
  if (!got) return E_POINTER;
  *got = 0;
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  if (buffer.size() > static_cast<std::size_t>(INT32_MAX))
    return Fail(VI_ERROR_INV_PARAMETER, "Invalid read count " + std::to_string(buffer.size()));
  std::string error;
  const ViStatus st = ReadBytes(buffer.data(), static_cast<uint32_t>(buffer.size()), *got, error, reader);
  return st < 0 ? Fail(st, error) : Done(st);
}

HRESULT CVisaSessionObject::WriteFrom(std::span<const uint8_t> data, uint32_t* written) {
  if (written) *written = 0;
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  if (data.size() > static_cast<std::size_t>(INT32_MAX))
    return Fail(VI_ERROR_INV_PARAMETER, "Write count " + std::to_string(data.size()) + " exceeds the buffer");
  LONG sent = 0;
  const HRESULT hr = WriteBytes(data.data(), static_cast<uint32_t>(data.size()), &sent, true);
  // Copied even when the write failed, so the caller can tell how much of the message went out
  // before the error.
  if (written) *written = static_cast<uint32_t>(sent);
  return hr;
}

// Common end of the write methods; the caller holds the lock and has passed CheckIo. With driver
// set, the bytes start a new program message, while a user's write may continue an unfinished one.
// The count is stored before the status is examined, so a partial write is reported too.
HRESULT CVisaSessionObject::WriteBytes(const uint8_t* data, uint32_t count, LONG* written, bool driver) {
  uint32_t sent = 0;
  std::string error;
  const ViStatus st = driver ? transport_->WriteDriverMessage(data, count, sendEnd_, timeout_, sent, error)
                             : transport_->Write(data, count, sendEnd_, timeout_, sent, error);
  if (written) *written = static_cast<LONG>(sent);
  if (st < 0) return Fail(st, error);
  return Done(st);
}

HRESULT CVisaSessionObject::Write(SAFEARRAY** buffer, LONG count, LONG* written) {
  if (written) *written = 0;
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  if (!buffer || !*buffer) return FailHr(E_INVALIDARG, "The write buffer is null");
  SAFEARRAY* psa = *buffer;
  // The test is on element size, not on the declared type, so one-byte elements of another type
  // pass as well.
  if (SafeArrayGetDim(psa) != 1 || SafeArrayGetElemsize(psa) != 1)
    return FailHr(E_INVALIDARG, "The write buffer is not a one-dimensional byte array");
  // The negative test comes first because the cast would turn -1 into a huge unsigned number. A
  // count below the array's length is allowed and sends just the leading bytes.
  if (count < 0 || static_cast<ULONG>(count) > psa->rgsabound[0].cElements)
    return Fail(VI_ERROR_INV_PARAMETER, "Write count " + std::to_string(count) + " exceeds the buffer");
  // Keeps the array's data accessible until the method returns, which covers the whole transport
  // write.
  CSafeArrayAccess<uint8_t> access(psa);
  if (FAILED(access.hr())) return FailHr(access.hr(), "The write buffer cannot be accessed");
  return WriteBytes(access.data(), static_cast<uint32_t>(count), written);
}

HRESULT CVisaSessionObject::WriteString(BSTR text, LONG* written) {
  if (written) *written = 0;
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  const std::string bytes = BstrToNarrow(text);
  return WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), written);
}

HRESULT CVisaSessionObject::ReadSTB(SHORT* status) {
  if (!status) return E_POINTER;
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  uint16_t stb = 0;
  std::string error;
  const ViStatus st = transport_->ReadStatusByte(timeout_, stb, error);
  if (st < 0) return Fail(st, error);
  *status = static_cast<SHORT>(stb);
  return Done(st);
}

HRESULT CVisaSessionObject::Clear() {
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  std::string error;
  const ViStatus st = transport_->Clear(timeout_, error);
  return st < 0 ? Fail(st, error) : Done(st);
}

HRESULT CVisaSessionObject::AssertTrigger(TriggerProtocol protocol) {
  const auto held = Hold();
  if (HRESULT hr = CheckIo(); FAILED(hr)) return hr;
  if (protocol != 0)
    return Fail(VI_ERROR_INV_PARAMETER, "Trigger protocol " + std::to_string(protocol) + " is not supported");
  static constexpr uint8_t kTrigger[] = {'*', 'T', 'R', 'G', '\n'};
  // Sent as a driver message so that *TRG is not appended to a message the user has begun and not
  // finished. Null is passed because the trigger call has no count to report.
  return WriteBytes(kTrigger, sizeof kTrigger, nullptr, true);  // a whole message of its own
}

HRESULT CVisaSessionObject::get_TerminationCharacter(BYTE* c) {
  const auto held = Hold();
  return PutOut(c, termChar_);
}
HRESULT CVisaSessionObject::put_TerminationCharacter(BYTE c) {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  // The session's copy goes to the transport with each read, so the setting takes effect even when
  // the transport refuses the attribute, and that result is ignored.
  termChar_ = c;
  if (transport_) {
    std::string ignored;  // a transport that does not keep it needs it only on reads
    transport_->SetAttribute(VI_ATTR_TERMCHAR, c, ignored);
  }
  return Done(VI_SUCCESS);
}
HRESULT CVisaSessionObject::get_TerminationCharacterEnabled(VARIANT_BOOL* enabled) {
  const auto held = Hold();
  return PutOut(enabled, termCharEnabled_ ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CVisaSessionObject::put_TerminationCharacterEnabled(VARIANT_BOOL enabled) {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  // A non-zero value counts as true, so a caller passing 1 instead of VARIANT_TRUE is understood;
  // the getter then returns VARIANT_TRUE.
  termCharEnabled_ = enabled != 0;
  return Done(VI_SUCCESS);
}
HRESULT CVisaSessionObject::get_SendEndEnabled(VARIANT_BOOL* enabled) {
  const auto held = Hold();
  return PutOut(enabled, sendEnd_ ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CVisaSessionObject::put_SendEndEnabled(VARIANT_BOOL enabled) {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  sendEnd_ = enabled != 0;
  return Done(VI_SUCCESS);
}
HRESULT CVisaSessionObject::get_IOProtocol(IOProtocol* protocol) {
  const auto held = Hold();
  return PutOut(protocol, protocol_);
}
HRESULT CVisaSessionObject::put_IOProtocol(IOProtocol protocol) {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  // A value outside 1 to 5 is refused before the assignment, so the earlier protocol remains the
  // one reported.
  if (protocol < 1 || protocol > 5)
    return Fail(VI_ERROR_NSUP_ATTR_STATE, "I/O protocol " + std::to_string(protocol) + " is not supported");
  protocol_ = protocol;
  return Done(VI_SUCCESS);
}

// Answers for the whole event interface. A closed session is reported first, so the caller learns
// of that and not of the missing events. Methods with an output clear it before coming here.
HRESULT CVisaSessionObject::EventsNotSupported() {
  const auto held = Hold();
  if (HRESULT hr = CheckOpen(); FAILED(hr)) return hr;
  return Fail(VI_ERROR_NSUP_OPER, "VISA events are not supported for " + resource_.intfName + " " +
                                      resource_.resourceClass + " resources by this build");
}
HRESULT CVisaSessionObject::get_EventQueueLength(LONG* length) {
  if (length) *length = 0;
  return EventsNotSupported();
}
HRESULT CVisaSessionObject::put_EventQueueLength(LONG) { return EventsNotSupported(); }
HRESULT CVisaSessionObject::EnableEvent(EventType, EventMechanism, LONG) { return EventsNotSupported(); }
HRESULT CVisaSessionObject::DisableEvent(EventType, EventMechanism, LONG) { return EventsNotSupported(); }
HRESULT CVisaSessionObject::DiscardEvents(EventType, EventMechanism, LONG) { return EventsNotSupported(); }
HRESULT CVisaSessionObject::InstallHandler(EventType, IEventHandler*, LONG, LONG) { return EventsNotSupported(); }
HRESULT CVisaSessionObject::UninstallHandler(EventType, LONG, LONG) { return EventsNotSupported(); }
HRESULT CVisaSessionObject::WaitOnEvent(LONG, EventType, LONG, IEvent** event) {
  if (event) *event = nullptr;
  return EventsNotSupported();
}

// --- resource manager ---------------------------------------------------------

HRESULT CVisaResourceManager::Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR /*optionString*/,
                                   IVisaSession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  // The session's Fail cannot serve here because no session exists yet, so errors are recorded
  // under the resource manager's interface.
  auto fail = [](ViStatus st, const std::string& text) {
    SetErrorRecord(std::string_view(text), kSource, IID_IResourceManager);
    return HResultFromViStatus(st);
  };
  const std::string name = BstrToNarrow(resourceName);
  ResourceDescriptor resource;
  std::string error;
  ViStatus st = ParseResourceString(name, resource, error);
  if (st < 0) return fail(st, error);
  // Refuses unknown bits and a request for both lock types at once. This comes before
  // OpenTransport, so a bad mode does not touch the device.
  if ((mode & ~(EXCLUSIVE_LOCK | SHARED_LOCK | LOAD_CONFIG)) != 0 ||
      (mode & (EXCLUSIVE_LOCK | SHARED_LOCK)) == (EXCLUSIVE_LOCK | SHARED_LOCK))
    return fail(VI_ERROR_INV_ACC_MODE, "Invalid access mode " + std::to_string(mode));
  std::shared_ptr<ITransport> transport;
  st = OpenTransport(resource, openTimeout, transport, error);
  if (st < 0) return fail(st, error);
  if (!transport) return fail(VI_ERROR_SYSTEM_ERROR, "The transport factory returned no transport");
  CVisaSessionObject* obj = nullptr;
  // The transport is passed as a copy of the shared pointer, not moved, because the failure branch
  // below still needs it to close the connection.
  const HRESULT hr = NewComObject<CVisaSessionObject>(nullptr, &obj, std::move(resource), transport);
  if (FAILED(hr)) {
    transport->Close();
    return hr;
  }
  CComPtr<IMessage> opened;
  // Attach takes over the reference that came with the new object without adding one; from here on
  // an early return releases the session.
  opened.Attach(static_cast<IMessage*>(obj));
  if (mode & (EXCLUSIVE_LOCK | SHARED_LOCK)) {
    std::string key;
    // The open timeout applies again in full to the lock, so the call may wait longer than
    // openTimeout altogether. With no key given, a shared lock takes the key derived from the
    // resource, so sessions opened this way can share it.
    st = obj->TakeLock((mode & EXCLUSIVE_LOCK) ? EXCLUSIVE_LOCK : SHARED_LOCK, openTimeout, {}, key, error);
    if (st < 0) return fail(st, error);  // the session closes as it goes
  }
  *session = opened.Detach();
  return S_OK;
}

// --- FormattedIO488 -------------------------------------------------------------

HRESULT CFormattedIO488Object::get_IO(IMessage** io) {
  // The mutex covers reading the pointer and adding the reference, so a putref_IO on another
  // thread cannot release the object in between.
  std::lock_guard<std::mutex> held(mutex_);
  return io_.CopyTo(io);
}
HRESULT CFormattedIO488Object::putref_IO(IMessage* io) {
  std::lock_guard<std::mutex> held(mutex_);
  io_ = io;
  return S_OK;
}

// --- component slots ------------------------------------------------------------

namespace {
// A local static is built on first use, so a factory can be installed during static initialisation
// of another source file before this one's globals would exist.
std::mutex& SlotLock() {
  static std::mutex m;
  return m;
}
// Indexed by the value of VisaComponent, so the size has to grow with that enumeration.
std::array<ComponentFactory, 3>& Slots() {
  static std::array<ComponentFactory, 3> slots;
  return slots;
}
}  // namespace

// Exchange and return happen under one lock, and the caller receives the earlier factory.
// ScopedComponentFactory relies on this to put it back, so nested scopes must end in reverse
// order.
ComponentFactory SetComponentFactory(VisaComponent slot, ComponentFactory factory) {
  std::lock_guard<std::mutex> lock(SlotLock());
  ComponentFactory previous = std::move(Slots()[static_cast<std::size_t>(slot)]);
  Slots()[static_cast<std::size_t>(slot)] = std::move(factory);
  return previous;
}

HRESULT CreateVisaComponent(VisaComponent slot, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComponentFactory f;
  {
    std::lock_guard<std::mutex> lock(SlotLock());
    // The factory is copied out and run after the lock is released: std::mutex is not recursive,
    // so a factory that itself creates a component or changes a slot would otherwise deadlock.
    f = Slots()[static_cast<std::size_t>(slot)];
  }
  if (f) return f(riid, ppv);
  switch (slot) {
    case VisaComponent::ResourceManager: return CreateComObject<CVisaResourceManager>(nullptr, riid, ppv);
    case VisaComponent::FormattedIO488: return CreateComObject<CFormattedIO488Object>(nullptr, riid, ppv);
    case VisaComponent::AlternativeResourceManager: break;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace ortolm::visa
