// The VISA-COM objects of this build: the resource manager, the session over
// a transport (IVisaSession, IMessage, IEventManager; no register,
// shared-register or asynchronous interfaces) and FormattedIO488.
//
// A session serves one operation at a time: each operation of the session
// object, from any thread, runs whole under its operation lock (the driver's
// own lock once the driver shares it: IMessageBytes). FormattedIO488 keeps
// its IO reference under a lock of its own.
//
// Locks: LockRsrc takes the device's lock where the transport has one
// (VXI-11; that lock is exclusive, a shared request too), else the
// resource's lock among the sessions of this process and its lock file
// (ResourceLock.h); I/O of a session kept out by another's lock fails at once
// with VI_ERROR_RSRC_LOCKED. A first shared lock asked for without a key
// takes the key "ortolm-<resource>"; one asked for while the session holds a
// shared lock nests onto it and hands back its key. VI_ATTR_RSRC_LOCK_STATE
// reads the lock the session holds now (none once a link that held the device
// lock is gone).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/visa/ResourceLock.h"
#include "platform/visa/ResourceString.h"
#include "platform/visa/Transport.h"
#include "platform/visa/VisaCom.h"

namespace ortolm::visa {

// The VISA attribute ids and the serial values are those of ortolm/VisaCom.h.

// The manufacturer this VISA layer reports.
inline constexpr const char* kVisaManufacturerName = "Orvane ortolm VISA";
inline constexpr SHORT kVisaManufacturerId = 0x0FF0;

class CVisaSessionObject final : public CComObjectImpl<CVisaSessionObject, IMessage, IEventManager, IMessageBytes> {
 public:
  static constexpr bool kAggregatable = false;
  CVisaSessionObject(ResourceDescriptor resource, std::shared_ptr<ITransport> transport);
  ~CVisaSessionObject() override;

  // IVisaSession
  HRESULT get_ResourceName(BSTR* name) override;
  HRESULT get_ResourceClass(BSTR* cls) override;
  HRESULT get_HardwareInterfaceName(BSTR* name) override;
  HRESULT get_HardwareInterfaceType(SHORT* type) override;
  HRESULT get_HardwareInterfaceNumber(SHORT* number) override;
  HRESULT get_ResourceManufacturerName(BSTR* name) override;
  HRESULT get_ResourceManufacturerID(SHORT* id) override;
  HRESULT get_Timeout(LONG* ms) override;
  HRESULT put_Timeout(LONG ms) override;
  HRESULT get_LastStatus(HRESULT* status) override;
  HRESULT GetAttribute(LONG attribute, VARIANT* value) override;
  HRESULT SetAttribute(LONG attribute, VARIANT value) override;
  HRESULT LockRsrc(AccessMode type, LONG timeout, BSTR requestedKey, BSTR* accessKey) override;
  HRESULT UnlockRsrc() override;
  HRESULT Close() override;
  // IMessage
  HRESULT Read(LONG count, SAFEARRAY** buffer) override;
  HRESULT ReadString(LONG count, BSTR* text) override;
  HRESULT Write(SAFEARRAY** buffer, LONG count, LONG* written) override;
  HRESULT WriteString(BSTR text, LONG* written) override;
  HRESULT ReadSTB(SHORT* status) override;
  HRESULT Clear() override;
  HRESULT AssertTrigger(TriggerProtocol protocol) override;
  HRESULT get_TerminationCharacter(BYTE* c) override;
  HRESULT put_TerminationCharacter(BYTE c) override;
  HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* enabled) override;
  HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL enabled) override;
  HRESULT get_SendEndEnabled(VARIANT_BOOL* enabled) override;
  HRESULT put_SendEndEnabled(VARIANT_BOOL enabled) override;
  HRESULT get_IOProtocol(IOProtocol* protocol) override;
  HRESULT put_IOProtocol(IOProtocol protocol) override;
  // IMessageBytes
  HRESULT ReadInto(std::span<uint8_t> buffer, uint32_t* got) override;
  HRESULT ReadRestInto(std::span<uint8_t> buffer, uint32_t* got) override;
  HRESULT WriteFrom(std::span<const uint8_t> data, uint32_t* written) override;
  void ShareOperationLock(std::shared_ptr<CCriticalSection> lock) override;
  HRESULT FindPlace(std::string* identification) override;

  // LockRsrc's work, also for an Open that asks for a lock: one more lock of
  // `type` (a shared one with requestedKey, or the resource's own key),
  // waiting at most `timeout` ms; `key` receives the shared lock's key. A
  // shared lock asked for while the session holds one nests onto it: without
  // a key or with its key (another is VI_ERROR_INV_ACCESS_KEY). The caller
  // holds the operation lock or is the only one who knows the object.
  ViStatus TakeLock(AccessMode type, LONG timeout, const std::string& requestedKey, std::string& key,
                    std::string& error);
  // IEventManager: events are not supported by this build's transports.
  HRESULT get_EventQueueLength(LONG* length) override;
  HRESULT put_EventQueueLength(LONG length) override;
  HRESULT EnableEvent(EventType type, EventMechanism mechanism, LONG customEventType) override;
  HRESULT DisableEvent(EventType type, EventMechanism mechanism, LONG customEventType) override;
  HRESULT DiscardEvents(EventType type, EventMechanism mechanism, LONG customEventType) override;
  HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle, LONG customEventType) override;
  HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) override;
  HRESULT WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IEvent** event) override;

 private:
  HRESULT Done(ViStatus status);
  HRESULT Fail(ViStatus status, const std::string& description);
  HRESULT FailHr(HRESULT hr, const std::string& description);
  // The operation lock, held until the result goes out of scope.
  std::unique_lock<CCriticalSection> Hold() { return std::unique_lock<CCriticalSection>(*lock_); }
  HRESULT CheckOpen();
  // Before I/O: the session is open and no other session's lock keeps it out.
  HRESULT CheckIo();
  // The lock the session holds now (VI_ATTR_RSRC_LOCK_STATE).
  AccessMode LockState() const;
  HRESULT EventsNotSupported();
  // Reads up to `count` bytes into `data` (in pieces the transport takes);
  // `total` receives the count delivered, 0 on failure. `reader`: a
  // program's direct read, or the driver's own (IMessageBytes).
  ViStatus ReadBytes(uint8_t* data, uint32_t count, uint32_t& total, std::string& error,
                     Reader reader = Reader::Direct);
  HRESULT ReadIntoAs(std::span<uint8_t> buffer, uint32_t* got, Reader reader);
  // Read and ReadString: checks, then reads up to `count` bytes into storage
  // that `grow(size)` makes room for (nullptr when out of memory) and hands
  // over with `done(size)`.
  template <class Grow, class Hand>
  HRESULT ReadReply(LONG count, Grow&& grow, Hand&& done);
  // `driver`: a message of the driver's own (IMessageBytes), apart from direct writes.
  HRESULT WriteBytes(const uint8_t* data, uint32_t count, LONG* written, bool driver = false);
  std::string InterfaceName() const;

  ResourceDescriptor resource_;
  std::shared_ptr<ITransport> transport_;
  LONG timeout_ = 2000;
  BYTE termChar_ = '\n';
  bool termCharEnabled_ = false;
  bool sendEnd_ = true;
  IOProtocol protocol_ = 1;
  HRESULT lastStatus_ = S_OK;
  std::shared_ptr<CCriticalSection> lock_ = std::make_shared<CCriticalSection>();
  // The resource's lock among this process's sessions, for a transport
  // without a device lock.
  std::unique_ptr<CResourceLock> resourceLock_;
  std::vector<AccessMode> locks_;  // the locks held, in the order taken
  std::string sharedKey_;          // the key of the shared locks among them
  bool closed_ = false;
};

class CVisaResourceManager final : public CComObjectImpl<CVisaResourceManager, IResourceManager> {
 public:
  HRESULT Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR optionString,
               IVisaSession** session) override;
};

class CFormattedIO488Object final : public CComObjectImpl<CFormattedIO488Object, IFormattedIO488> {
 public:
  HRESULT get_IO(IMessage** io) override;
  HRESULT putref_IO(IMessage* io) override;

 private:
  std::mutex mutex_;
  CComPtr<IMessage> io_;
};

}  // namespace ortolm::visa
