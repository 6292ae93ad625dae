// The VISA-COM interfaces the driver hands out: IOrvaneTolmSystem::get_DirectIO
// gives the session's IFormattedIO488, whose IO property is the message
// session (IMessage, an IVisaSession) the driver itself talks through; the
// message session also answers QueryInterface for IEventManager. Besides,
// the VISA attribute ids the session answers in GetAttribute and
// SetAttribute, with the values of the serial ones. Only the members this
// build's objects implement are declared.
//
//     CComPtr<IFormattedIO488> io;
//     CComPtr<IMessage> message;
//     system->get_DirectIO(&io.p);
//     io->get_IO(&message.p);
//     message->WriteString(CComBSTR("*IDN?\n"), &written);
//     message->ReadString(256, &reply.m_str);
//
// The message session is shared with the driver: put back what is changed
// (the termination character, the timeout) before the driver's own calls go on.
#pragma once

#include "ortolm/detail/RequireCxx20.h"
#ifndef ORTOLM_WITHOUT_CXX20

#include <cstdint>

#include "ortolm/ComTypes.h"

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

inline constexpr IID IID_IVisaSession = MakeGuid("{DB8CBF03-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IMessage = MakeGuid("{DB8CBF05-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IAsyncMessage = MakeGuid("{DB8CBF06-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IRegister = MakeGuid("{DB8CBF07-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_ISharedRegister = MakeGuid("{DB8CBF08-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IEvent = MakeGuid("{DB8CBF12-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IEventHandler = MakeGuid("{DB8CBF13-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IEventManager = MakeGuid("{DB8CBF14-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr IID IID_IFormattedIO488 = MakeGuid("{DB8CBF1A-D6D3-11D4-AA51-00A024EE30BD}");

// A session to one resource. GetAttribute and SetAttribute take the
// VI_ATTR_ ids below; a failure is the VISA status in HRESULT form (an error
// 0xBFFFxxxx becomes 0x8004xxxx) with its description in the thread's error
// information (GetErrorInfo).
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

 protected:
  ~IVisaSession() = default;
};
ORTOLM_INTERFACE_IID(IVisaSession, IUnknown, IID_IVisaSession)

// Message-based I/O. A read ends at the first of: `count` bytes (success
// code 0x00040006, the message goes on), the termination character when it is
// enabled (0x00040005), the end of the message where the resource marks one
// (S_OK). A raw socket marks no end: with the termination character off a
// read there waits for `count` bytes, line feeds and all.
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

 protected:
  ~IMessage() = default;
};
ORTOLM_INTERFACE_IID(IMessage, IVisaSession, IID_IMessage)

// The optional interfaces of a VISA session; none of this build's resources
// offers them (QueryInterface answers E_NOINTERFACE).
struct IAsyncMessage : IVisaSession {
  virtual HRESULT ReadAsync(LONG count, LONG* jobId) = 0;
  virtual HRESULT WriteAsync(SAFEARRAY** buffer, LONG count, LONG* jobId) = 0;

 protected:
  ~IAsyncMessage() = default;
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

 protected:
  ~IRegister() = default;
};
ORTOLM_INTERFACE_IID(IRegister, IVisaSession, IID_IRegister)

struct ISharedRegister : IVisaSession {
  virtual HRESULT AllocateMemory(LONG size, LONG* offset) = 0;
  virtual HRESULT FreeMemory(LONG offset) = 0;

 protected:
  ~ISharedRegister() = default;
};
ORTOLM_INTERFACE_IID(ISharedRegister, IVisaSession, IID_ISharedRegister)

struct IEventManager;

struct IEvent : IUnknown {
  virtual HRESULT get_Type(EventType* type) = 0;

 protected:
  ~IEvent() = default;
};
ORTOLM_INTERFACE_IID(IEvent, IUnknown, IID_IEvent)

struct IEventHandler : IUnknown {
  virtual HRESULT HandleEvent(IEventManager* manager, IEvent* event, LONG userHandle) = 0;

 protected:
  ~IEventHandler() = default;
};
ORTOLM_INTERFACE_IID(IEventHandler, IUnknown, IID_IEventHandler)

// VISA events: this build's resources have none (every member fails with
// VISA's "operation not supported").
struct IEventManager : IVisaSession {
  virtual HRESULT get_EventQueueLength(LONG* length) = 0;
  virtual HRESULT put_EventQueueLength(LONG length) = 0;
  virtual HRESULT EnableEvent(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DisableEvent(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT DiscardEvents(EventType type, EventMechanism mechanism, LONG customEventType) = 0;
  virtual HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle, LONG customEventType) = 0;
  virtual HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) = 0;
  virtual HRESULT WaitOnEvent(LONG timeout, EventType type, LONG customEventType, IEvent** event) = 0;

 protected:
  ~IEventManager() = default;
};
ORTOLM_INTERFACE_IID(IEventManager, IVisaSession, IID_IEventManager)

// The formatted-I/O object of the driver's session: it binds the message
// session (IO). Formatted reads and writes are not offered here; read and
// write through IO.
struct IFormattedIO488 : IUnknown {
  virtual HRESULT get_IO(IMessage** io) = 0;
  virtual HRESULT putref_IO(IMessage* io) = 0;

 protected:
  ~IFormattedIO488() = default;
};
ORTOLM_INTERFACE_IID(IFormattedIO488, IUnknown, IID_IFormattedIO488)

// The VISA attributes the session answers: X(name, id). The ASRL ones on a
// serial resource, the TCPIP ones on a TCP/IP resource. A VISA header
// included first keeps its own definitions (the same ids).
#define ORTOLM_VISA_ATTRIBUTES(X)         \
  X(VI_ATTR_RSRC_CLASS, 0xBFFF0001u)      \
  X(VI_ATTR_RSRC_NAME, 0xBFFF0002u)       \
  X(VI_ATTR_RSRC_LOCK_STATE, 0x3FFF0004u) \
  X(VI_ATTR_SEND_END_EN, 0x3FFF0016u)     \
  X(VI_ATTR_TERMCHAR, 0x3FFF0018u)        \
  X(VI_ATTR_TMO_VALUE, 0x3FFF001Au)       \
  X(VI_ATTR_IO_PROT, 0x3FFF001Cu)         \
  X(VI_ATTR_TERMCHAR_EN, 0x3FFF0038u)     \
  X(VI_ATTR_INTF_INST_NAME, 0xBFFF00E9u)  \
  X(VI_ATTR_INTF_TYPE, 0x3FFF0171u)       \
  X(VI_ATTR_RSRC_MANF_NAME, 0xBFFF0174u)  \
  X(VI_ATTR_RSRC_MANF_ID, 0x3FFF0175u)    \
  X(VI_ATTR_INTF_NUM, 0x3FFF0176u)        \
  X(VI_ATTR_TCPIP_ADDR, 0xBFFF0195u)      \
  X(VI_ATTR_TCPIP_PORT, 0x3FFF0197u)      \
  X(VI_ATTR_TCPIP_NODELAY, 0x3FFF019Au)   \
  X(VI_ATTR_ASRL_BAUD, 0x3FFF0021u)       \
  X(VI_ATTR_ASRL_DATA_BITS, 0x3FFF0022u)  \
  X(VI_ATTR_ASRL_PARITY, 0x3FFF0023u)     \
  X(VI_ATTR_ASRL_STOP_BITS, 0x3FFF0024u)  \
  X(VI_ATTR_ASRL_FLOW_CNTRL, 0x3FFF0025u) \
  X(VI_ATTR_ASRL_AVAIL_NUM, 0x3FFF00ACu)  \
  X(VI_ATTR_ASRL_END_IN, 0x3FFF00B3u)     \
  X(VI_ATTR_ASRL_END_OUT, 0x3FFF00B4u)

// Values of the serial attributes: X(name, value).
#define ORTOLM_VISA_ASRL_VALUES(X)                                                                         \
  X(VI_ASRL_PAR_NONE, 0) X(VI_ASRL_PAR_ODD, 1) X(VI_ASRL_PAR_EVEN, 2) X(VI_ASRL_PAR_MARK, 3)                \
  X(VI_ASRL_PAR_SPACE, 4) X(VI_ASRL_STOP_ONE, 10) X(VI_ASRL_STOP_ONE5, 15) X(VI_ASRL_STOP_TWO, 20)          \
  X(VI_ASRL_FLOW_NONE, 0) X(VI_ASRL_FLOW_XON_XOFF, 1) X(VI_ASRL_FLOW_RTS_CTS, 2) X(VI_ASRL_FLOW_DTR_DSR, 4) \
  X(VI_ASRL_END_NONE, 0) X(VI_ASRL_END_LAST_BIT, 1) X(VI_ASRL_END_TERMCHAR, 2) X(VI_ASRL_END_BREAK, 3)

#ifndef VI_ATTR_RSRC_CLASS
#define ORTOLM_DEFINE_VI_ATTRIBUTE(name, id) inline constexpr LONG name = static_cast<LONG>(id);
ORTOLM_VISA_ATTRIBUTES(ORTOLM_DEFINE_VI_ATTRIBUTE)
#undef ORTOLM_DEFINE_VI_ATTRIBUTE
#endif
#ifndef VI_ASRL_PAR_NONE
#define ORTOLM_DEFINE_VI_VALUE(name, value) inline constexpr uint32_t name = value;
ORTOLM_VISA_ASRL_VALUES(ORTOLM_DEFINE_VI_VALUE)
#undef ORTOLM_DEFINE_VI_VALUE
#endif

#endif  // ORTOLM_WITHOUT_CXX20
