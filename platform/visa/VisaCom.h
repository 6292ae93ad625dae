// The VISA-COM objects the driver calls, as COM interfaces: the resource
// manager's Open, the VISA session, its message and event-manager interfaces,
// the optional asynchronous-message, register and shared-register interfaces
// (none of this build's transports offers them), and FormattedIO488 with its
// IO binding. Only the members the driver calls are declared.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

// VISA-COM enumerations (32-bit).
using AccessMode = int32_t;       // 0 no lock, 1 exclusive lock, 2 shared lock, 4 load config
using IOProtocol = int32_t;       // 1 normal, 2 fast data channel, 3 HS488, 4 488.2 strict, 5 USBTMC vendor
using EventType = int32_t;        // VISA event ids
using EventMechanism = int32_t;   // 1 queue, 2 handler, 4 suspended handler, -1 all
using TriggerProtocol = int32_t;  // 0 default, 1 on, 2 off, 5 synchronous

inline constexpr AccessMode NO_LOCK = 0;
inline constexpr AccessMode EXCLUSIVE_LOCK = 1;
inline constexpr AccessMode SHARED_LOCK = 2;
inline constexpr AccessMode LOAD_CONFIG = 4;

inline constexpr CLSID CLSID_ResourceManager = MakeGuid("{DB8CBF1C-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr CLSID CLSID_FormattedIO488 = MakeGuid("{DB8CBF1D-D6D3-11D4-AA51-00A024EE30BD}");
// The alternative resource manager tried when the Global Resource Manager
// cannot be created (no such component ships with this build).
inline constexpr CLSID CLSID_AlternativeResourceManager = MakeGuid("{5C6A3B1E-7F1D-4C7A-9E43-2D0B7A61C5E2}");

inline constexpr IID IID_IResourceManager = MakeGuid("{DB8CBF02-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IVisaSession = MakeGuid("{DB8CBF03-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IMessage = MakeGuid("{DB8CBF05-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IAsyncMessage = MakeGuid("{DB8CBF06-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IRegister = MakeGuid("{DB8CBF07-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_ISharedRegister = MakeGuid("{DB8CBF08-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IEvent = MakeGuid("{DB8CBF12-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IEventHandler = MakeGuid("{DB8CBF13-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IEventManager = MakeGuid("{DB8CBF14-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IFormattedIO488 = MakeGuid("{DB8CBF1A-D6D3-11D4-AA51-00A024EE30BD}");

struct IVisaSession : IUnknown {
  virtual HRESULT get_ResourceName(BSTR* name) = 0;
  virtual HRESULT get_ResourceClass(BSTR* cls) = 0;
  virtual HRESULT get_HardwareInterfaceName(BSTR* name) = 0;
  virtual HRESULT get_HardwareInterfaceType(SHORT* type) = 0;
  virtual HRESULT get_HardwareInterfaceNumber(SHORT* number) = 0;
  virtual HRESULT get_ResourceManufacturerName(BSTR* name) = 0;
  virtual HRESULT get_ResourceManufacturerID(SHORT* id) = 0;
  virtual HRESULT get_Timeout(LONG* ms) = 0;
  virtual HRESULT put_Timeout(LONG ms) = 0;
  virtual HRESULT get_LastStatus(HRESULT* status) = 0;
  virtual HRESULT GetAttribute(LONG attribute, VARIANT* value) = 0;
  virtual HRESULT SetAttribute(LONG attribute, VARIANT value) = 0;
  virtual HRESULT LockRsrc(AccessMode type, LONG timeout, BSTR requestedKey, BSTR* accessKey) = 0;
  virtual HRESULT UnlockRsrc() = 0;
  virtual HRESULT Close() = 0;
};
ORTOLM_INTERFACE_IID(IVisaSession, IUnknown, IID_IVisaSession)

struct IMessage : IVisaSession {
  virtual HRESULT Read(LONG count, SAFEARRAY** buffer) = 0;  // a new VT_UI1 array
  virtual HRESULT ReadString(LONG count, BSTR* text) = 0;
  virtual HRESULT Write(SAFEARRAY** buffer, LONG count, LONG* written) = 0;
  virtual HRESULT WriteString(BSTR text, LONG* written) = 0;
  virtual HRESULT ReadSTB(SHORT* status) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT AssertTrigger(TriggerProtocol protocol) = 0;
  virtual HRESULT get_TerminationCharacter(BYTE* c) = 0;
  virtual HRESULT put_TerminationCharacter(BYTE c) = 0;
  virtual HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_SendEndEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_SendEndEnabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_IOProtocol(IOProtocol* protocol) = 0;
  virtual HRESULT put_IOProtocol(IOProtocol protocol) = 0;
};
ORTOLM_INTERFACE_IID(IMessage, IVisaSession, IID_IMessage)

// This build's own byte path beside IMessage (not a VISA-COM interface):
// reads into and writes from the caller's storage, with no SAFEARRAY and no
// allocation per message. Statuses, error records and the last status are
// those of IMessage's Read and Write. The session objects of this build
// offer it; a session without it is driven through IMessage.
inline constexpr IID IID_IMessageBytes = MakeGuid("{8E4C2A71-5B3D-4F60-9A1E-C7D2B0F43A15}");

struct IMessageBytes : IUnknown {
  // Reads at most buffer.size() bytes; `got` receives the count delivered
  // (0 on failure; what the buffer then holds is unspecified).
  virtual HRESULT ReadInto(std::span<uint8_t> buffer, uint32_t* got) = 0;
  // Sends the bytes as (the rest of) one message; `written` (may be null)
  // receives the count taken.
  virtual HRESULT WriteFrom(std::span<const uint8_t> data, uint32_t* written) = 0;
};
ORTOLM_INTERFACE_IID(IMessageBytes, IUnknown, IID_IMessageBytes)

struct IAsyncMessage : IVisaSession {
  virtual HRESULT ReadAsync(LONG count, LONG* jobId) = 0;
  virtual HRESULT WriteAsync(SAFEARRAY** buffer, LONG count, LONG* jobId) = 0;
};
ORTOLM_INTERFACE_IID(IAsyncMessage, IVisaSession, IID_IAsyncMessage)

struct IRegister : IVisaSession {
  virtual HRESULT In8(SHORT space, LONG offset, BYTE* value) = 0;
  virtual HRESULT In16(SHORT space, LONG offset, SHORT* value) = 0;
  virtual HRESULT In32(SHORT space, LONG offset, LONG* value) = 0;
  virtual HRESULT Out8(SHORT space, LONG offset, BYTE value) = 0;
  virtual HRESULT Out16(SHORT space, LONG offset, SHORT value) = 0;
  virtual HRESULT Out32(SHORT space, LONG offset, LONG value) = 0;
  virtual HRESULT MoveIn8(SHORT space, LONG offset, LONG count, SAFEARRAY** data) = 0;
  virtual HRESULT MoveIn16(SHORT space, LONG offset, LONG count, SAFEARRAY** data) = 0;
  virtual HRESULT MoveIn32(SHORT space, LONG offset, LONG count, SAFEARRAY** data) = 0;
  virtual HRESULT MoveOut8(SHORT space, LONG offset, LONG count, SAFEARRAY** data) = 0;
  virtual HRESULT MoveOut16(SHORT space, LONG offset, LONG count, SAFEARRAY** data) = 0;
  virtual HRESULT MoveOut32(SHORT space, LONG offset, LONG count, SAFEARRAY** data) = 0;
  virtual HRESULT Move(SHORT srcSpace, LONG srcOffset, SHORT srcWidth, SHORT destSpace, LONG destOffset,
                       SHORT destWidth, LONG count) = 0;
  virtual HRESULT get_SourceBigEndian(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_SourceBigEndian(VARIANT_BOOL value) = 0;
  virtual HRESULT get_DestinationBigEndian(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_DestinationBigEndian(VARIANT_BOOL value) = 0;
  virtual HRESULT get_SourceIncrement(LONG* value) = 0;
  virtual HRESULT put_SourceIncrement(LONG value) = 0;
  virtual HRESULT get_DestinationIncrement(LONG* value) = 0;
  virtual HRESULT put_DestinationIncrement(LONG value) = 0;
};
ORTOLM_INTERFACE_IID(IRegister, IVisaSession, IID_IRegister)

struct ISharedRegister : IVisaSession {
  virtual HRESULT AllocateMemory(LONG size, LONG* offset) = 0;
  virtual HRESULT FreeMemory(LONG offset) = 0;
};
ORTOLM_INTERFACE_IID(ISharedRegister, IVisaSession, IID_ISharedRegister)

struct IEventManager;

struct IEvent : IUnknown {
  virtual HRESULT get_Type(EventType* type) = 0;
};
ORTOLM_INTERFACE_IID(IEvent, IUnknown, IID_IEvent)

struct IEventHandler : IUnknown {
  virtual HRESULT HandleEvent(IEventManager* manager, IEvent* event, LONG userHandle) = 0;
};
ORTOLM_INTERFACE_IID(IEventHandler, IUnknown, IID_IEventHandler)

struct IEventManager : IVisaSession {
  virtual HRESULT get_EventQueueLength(LONG* length) = 0;
  virtual HRESULT put_EventQueueLength(LONG length) = 0;
  virtual HRESULT EnableEvent(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DisableEvent(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DiscardEvents(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle, LONG customEventType) = 0;
  virtual HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) = 0;
  virtual HRESULT WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IEvent** event) = 0;
};
ORTOLM_INTERFACE_IID(IEventManager, IVisaSession, IID_IEventManager)

struct IResourceManager : IUnknown {
  virtual HRESULT Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR optionString,
                       IVisaSession** session) = 0;
};
ORTOLM_INTERFACE_IID(IResourceManager, IUnknown, IID_IResourceManager)

struct IFormattedIO488 : IUnknown {
  virtual HRESULT get_IO(IMessage** io) = 0;
  virtual HRESULT putref_IO(IMessage* io) = 0;
};
ORTOLM_INTERFACE_IID(IFormattedIO488, IUnknown, IID_IFormattedIO488)

namespace ortolm::visa {

// The component slots the session creates its VISA-COM objects through. Tests
// replace a slot to put a scripted resource manager in place, or to make a
// component fail to be created. An empty function restores the default.
enum class VisaComponent { ResourceManager, AlternativeResourceManager, FormattedIO488 };
using ComponentFactory = std::function<HRESULT(REFIID riid, void** ppv)>;

ComponentFactory SetComponentFactory(VisaComponent slot, ComponentFactory factory);
// Creates the component of the slot: the Global Resource Manager and
// FormattedIO488 by default; the alternative slot is empty by default
// (REGDB_E_CLASSNOTREG).
HRESULT CreateVisaComponent(VisaComponent slot, REFIID riid, void** ppv);

class ScopedComponentFactory {
 public:
  ScopedComponentFactory(VisaComponent slot, ComponentFactory factory)
      : slot_(slot), previous_(SetComponentFactory(slot, std::move(factory))) {}
  ~ScopedComponentFactory() { SetComponentFactory(slot_, std::move(previous_)); }
  ScopedComponentFactory(const ScopedComponentFactory&) = delete;
  ScopedComponentFactory& operator=(const ScopedComponentFactory&) = delete;

 private:
  VisaComponent slot_;
  ComponentFactory previous_;
};

}  // namespace ortolm::visa
