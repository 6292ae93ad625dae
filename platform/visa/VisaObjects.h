// The VISA-COM objects of this build: the resource manager, the session over
// a transport (IVisaSession, IMessage, IEventManager; no register,
// shared-register or asynchronous interfaces) and FormattedIO488.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/visa/ResourceString.h"
#include "platform/visa/Transport.h"
#include "platform/visa/VisaCom.h"

namespace ortolm::visa {

// VISA attribute ids this session answers.
#define ORTOLM_VISA_ATTRIBUTES(X)                 \
  X(VI_ATTR_RSRC_CLASS, 0xBFFF0001u)              \
  X(VI_ATTR_RSRC_NAME, 0xBFFF0002u)               \
  X(VI_ATTR_RSRC_LOCK_STATE, 0x3FFF0004u)         \
  X(VI_ATTR_SEND_END_EN, 0x3FFF0016u)             \
  X(VI_ATTR_TERMCHAR, 0x3FFF0018u)                \
  X(VI_ATTR_TMO_VALUE, 0x3FFF001Au)               \
  X(VI_ATTR_IO_PROT, 0x3FFF001Cu)                 \
  X(VI_ATTR_TERMCHAR_EN, 0x3FFF0038u)             \
  X(VI_ATTR_INTF_INST_NAME, 0xBFFF00E9u)          \
  X(VI_ATTR_INTF_TYPE, 0x3FFF0171u)               \
  X(VI_ATTR_RSRC_MANF_NAME, 0xBFFF0174u)          \
  X(VI_ATTR_RSRC_MANF_ID, 0x3FFF0175u)            \
  X(VI_ATTR_INTF_NUM, 0x3FFF0176u)                \
  X(VI_ATTR_TCPIP_ADDR, 0xBFFF0195u)              \
  X(VI_ATTR_TCPIP_PORT, 0x3FFF0197u)              \
  X(VI_ATTR_TCPIP_NODELAY, 0x3FFF019Au)          \
  X(VI_ATTR_ASRL_BAUD, 0x3FFF0021u)               \
  X(VI_ATTR_ASRL_DATA_BITS, 0x3FFF0022u)          \
  X(VI_ATTR_ASRL_PARITY, 0x3FFF0023u)             \
  X(VI_ATTR_ASRL_STOP_BITS, 0x3FFF0024u)          \
  X(VI_ATTR_ASRL_FLOW_CNTRL, 0x3FFF0025u)         \
  X(VI_ATTR_ASRL_AVAIL_NUM, 0x3FFF00ACu)          \
  X(VI_ATTR_ASRL_END_IN, 0x3FFF00B3u)             \
  X(VI_ATTR_ASRL_END_OUT, 0x3FFF00B4u)

// Values of the serial attributes.
inline constexpr uint32_t VI_ASRL_PAR_NONE = 0, VI_ASRL_PAR_ODD = 1, VI_ASRL_PAR_EVEN = 2, VI_ASRL_PAR_MARK = 3,
                          VI_ASRL_PAR_SPACE = 4;
inline constexpr uint32_t VI_ASRL_STOP_ONE = 10, VI_ASRL_STOP_ONE5 = 15, VI_ASRL_STOP_TWO = 20;
inline constexpr uint32_t VI_ASRL_FLOW_NONE = 0, VI_ASRL_FLOW_XON_XOFF = 1, VI_ASRL_FLOW_RTS_CTS = 2,
                          VI_ASRL_FLOW_DTR_DSR = 4;
inline constexpr uint32_t VI_ASRL_END_NONE = 0, VI_ASRL_END_LAST_BIT = 1, VI_ASRL_END_TERMCHAR = 2,
                          VI_ASRL_END_BREAK = 3;

#define ORTOLM_DEFINE_VIATTR(name, bits) inline constexpr LONG name = static_cast<LONG>(bits);
ORTOLM_VISA_ATTRIBUTES(ORTOLM_DEFINE_VIATTR)
#undef ORTOLM_DEFINE_VIATTR

// The manufacturer this VISA layer reports.
inline constexpr const char* kVisaManufacturerName = "Orvane ortolm VISA";
inline constexpr SHORT kVisaManufacturerId = 0x0FF0;

class CVisaSessionObject final : public CComObjectImpl<CVisaSessionObject, IMessage, IEventManager, IMessageBytes> {
 public:
  static constexpr bool kAggregatable = false;
  CVisaSessionObject(ResourceDescriptor resource, std::shared_ptr<ITransport> transport, AccessMode mode);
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
  HRESULT WriteFrom(std::span<const uint8_t> data, uint32_t* written) override;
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
  HRESULT CheckOpen();
  HRESULT EventsNotSupported();
  // Reads up to `count` bytes into `data` (in pieces the transport takes);
  // `total` receives the count delivered, 0 on failure.
  ViStatus ReadBytes(uint8_t* data, uint32_t count, uint32_t& total, std::string& error);
  // Read and ReadString: checks, then reads up to `count` bytes into storage
  // that `grow(size)` makes room for (nullptr when out of memory) and hands
  // over with `done(size)`.
  template <class Grow, class Hand>
  HRESULT ReadReply(LONG count, Grow&& grow, Hand&& done);
  HRESULT WriteBytes(const uint8_t* data, uint32_t count, LONG* written);
  std::string InterfaceName() const;

  ResourceDescriptor resource_;
  std::shared_ptr<ITransport> transport_;
  LONG timeout_ = 2000;
  BYTE termChar_ = '\n';
  bool termCharEnabled_ = false;
  bool sendEnd_ = true;
  IOProtocol protocol_ = 1;
  HRESULT lastStatus_ = S_OK;
  int lockCount_ = 0;
  AccessMode lockType_ = NO_LOCK;
  std::string lockKey_;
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
  CComPtr<IMessage> io_;
};

}  // namespace ortolm::visa
