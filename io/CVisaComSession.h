// CVisaComSession: the one concrete instrument session. It binds the session
// interfaces to VISA-COM: raw reads and writes without poll, the
// termination-character and END switches, timeout, device clear, status byte,
// locking, attributes, resource information, register, memory, asynchronous
// and event operations, and the open and close of the VISA-COM objects.
//
// The driver opens it with
//     session.Open("TCPIP0::192.168.0.5::5025::SOCKET", poller, reporter, formatter);
// and closes it with Close(); the destructor and a second Open close what is
// open, and a failed Open releases what it obtained.
#pragma once

#include "io/CVisaSession.h"

class CVisaComSession : public CVisaSession,
                        public IVisaComSession,
                        public IVisaComLowLevelIo,
                        public IVisaComSessionInfo,
                        public IVisaComMemoryIo,
                        public IVisaComEventManager,
                        public IVisaComDirectIo {
 public:
  ORTOLM_IO_SESSION_CONVENIENCE
  using CIoSession::ReadBytes;
  using CIoSession::ReadString;
  using CIoSession::WriteBytes;
  using CIoSession::WriteString;

  CVisaComSession();
  ~CVisaComSession() override;

  // ---- IIoSession ------------------------------------------------------------------
  HRESULT Open(const std::string& resource, IInstrErrorPoller* poller, IErrorReporter* reporter,
               IEnumFormatter* formatter) override;
  HRESULT Close() override;
  // The lock the owner holds around each of its exchanges (the driver's one
  // lock). The VISA session objects that Open obtains take it for every
  // operation, so that an operation of a program's own (through the IMessage
  // or IFormattedIO488 this session hands out) never comes inside an
  // exchange, from whatever thread. Set it before Open.
  void ShareOwnerLock(std::shared_ptr<CCriticalSection> lock) { m_ownerLock = std::move(lock); }
  HRESULT ReadStatusByte(int16_t* status) override;
  HRESULT Clear() override;
  HRESULT SetTimeout(int ms) override;
  HRESULT GetTimeout(int* ms) override;
  HRESULT SetTerminationCharacter(char c) override;
  HRESULT GetTerminationCharacter(char* c) override;
  HRESULT SetTerminationCharacterEnabled(bool enabled) override;
  HRESULT GetTerminationCharacterEnabled(bool* enabled) override;
  HRESULT Lock(int mode, int timeout, const std::string& requestedKey, std::string* accessKey) override;
  HRESULT Unlock() override;
  // Through this build's session object (E_NOTIMPL through another's).
  HRESULT FindPlace(std::string* identification) override;

  // ---- ILowLevelIo ------------------------------------------------------------------
  HRESULT SetSendEndEnabled(bool enabled) override;
  HRESULT GetSendEndEnabled(bool* enabled) override;
  HRESULT LowLevelReadSafeArrayNoPoll(SAFEARRAY** out, int count, int timeout) override;
  HRESULT LowLevelReadNoPoll(BYTE* buffer, int count, int* actual, int timeout) override;
  HRESULT LowLevelReadStringBstrNoPoll(BSTR* out, int count, int timeout) override;
  HRESULT LowLevelReadStringNoPoll(std::string* out, int count, int timeout) override;
  HRESULT LowLevelWriteSafeArrayNoPoll(SAFEARRAY* data, int count, int* actual, int timeout) override;
  HRESULT LowLevelWriteNoPoll(const BYTE* data, int count, int* actual, int timeout) override;
  HRESULT LowLevelWriteStringBstrNoPoll(BSTR text, int* actual, int timeout) override;
  HRESULT LowLevelWriteStringNoPoll(const std::string& text, int* actual, int timeout) override;

  // ---- IVisaIoSession -----------------------------------------------------------------
  HRESULT SetProtocol(VisaIoProtocol protocol) override;
  HRESULT GetProtocol(VisaIoProtocol* protocol) override;
  HRESULT SetAttributeString(int32_t id, const std::string& value) override;
  HRESULT SetAttributeBoolean(int32_t id, bool value) override;
  HRESULT SetAttributeUInt64(int32_t id, uint64_t value) override;
  HRESULT SetAttributeUInt32(int32_t id, uint32_t value) override;
  HRESULT SetAttributeUInt16(int32_t id, uint16_t value) override;
  HRESULT SetAttributeUInt8(int32_t id, uint8_t value) override;
  HRESULT GetAttributeString(int32_t id, std::string& value) override;
  HRESULT GetAttributeBoolean(int32_t id, bool* value) override;
  HRESULT GetAttributeUInt64(int32_t id, uint64_t* value) override;
  HRESULT GetAttributeUInt32(int32_t id, uint32_t* value) override;
  HRESULT GetAttributeUInt16(int32_t id, uint16_t* value) override;
  HRESULT GetAttributeUInt8(int32_t id, uint8_t* value) override;

  // ---- IVisaLowLevelIo ----------------------------------------------------------------
  HRESULT ReadAsync(BYTE* buffer, int32_t count, int32_t* jobId) override;
  HRESULT WriteAsyncSafeArray(SAFEARRAY** data, int32_t count, int32_t* jobId) override;
  HRESULT WriteAsync(const BYTE* buffer, int32_t count, int32_t* jobId) override;
  HRESULT AssertTrigger(VisaTriggerProtocol protocol) override;

  // ---- IVisaSessionInfo ---------------------------------------------------------------
  HRESULT GetResourceName(std::string& name) override;
  HRESULT GetInterfaceName(std::string& name) override;
  HRESULT GetInterfaceType(VisaInterfaceType* type) override;
  HRESULT GetInterfaceNumber(uint16_t* number) override;
  HRESULT GetResourceClass(std::string& cls) override;
  HRESULT GetManufacturerName(std::string& name) override;
  HRESULT GetManufacturerId(uint16_t* id) override;

  // ---- IVisaMemoryIo ------------------------------------------------------------------
  HRESULT In8(VisaAddressSpace space, uint64_t offset, BYTE* value) override;
  HRESULT In16(VisaAddressSpace space, uint64_t offset, int16_t* value) override;
  HRESULT In32(VisaAddressSpace space, uint64_t offset, int32_t* value) override;
  HRESULT In64(VisaAddressSpace space, uint64_t offset, int64_t* value) override;
  HRESULT Out8(VisaAddressSpace space, uint64_t offset, BYTE value) override;
  HRESULT Out16(VisaAddressSpace space, uint64_t offset, int16_t value) override;
  HRESULT Out32(VisaAddressSpace space, uint64_t offset, int32_t value) override;
  HRESULT Out64(VisaAddressSpace space, uint64_t offset, int64_t value) override;
#define ORTOLM_VISA_MOVE_OVERRIDE(Bits, T)                                                                    \
  HRESULT MoveIn##Bits##ComSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,                 \
                                     CSafeArrayHolder<T>& holder) override;                                  \
  HRESULT MoveIn##Bits##SafeArray(VisaAddressSpace space, uint64_t offset, int32_t count, SAFEARRAY** out) override; \
  HRESULT MoveIn##Bits(VisaAddressSpace space, uint64_t offset, int32_t count, T* buffer) override;          \
  HRESULT MoveOut##Bits##ComSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,                \
                                      CSafeArrayHolder<T>& holder) override;                                 \
  HRESULT MoveOut##Bits##SafeArray(VisaAddressSpace space, uint64_t offset, int32_t count, SAFEARRAY* data) override; \
  HRESULT MoveOut##Bits(VisaAddressSpace space, uint64_t offset, int32_t count, const T* buffer) override;
  ORTOLM_VISA_MOVE_OVERRIDE(8, BYTE)
  ORTOLM_VISA_MOVE_OVERRIDE(16, uint16_t)
  ORTOLM_VISA_MOVE_OVERRIDE(32, uint32_t)
  ORTOLM_VISA_MOVE_OVERRIDE(64, uint64_t)
#undef ORTOLM_VISA_MOVE_OVERRIDE
  HRESULT Move(VisaAddressSpace sourceSpace, uint64_t sourceOffset, VisaDataWidth sourceWidth,
               VisaAddressSpace destinationSpace, uint64_t destinationOffset, VisaDataWidth destinationWidth,
               int32_t count) override;
  HRESULT MoveAsync(VisaAddressSpace sourceSpace, uint64_t sourceOffset, VisaDataWidth sourceWidth,
                    VisaAddressSpace destinationSpace, uint64_t destinationOffset, VisaDataWidth destinationWidth,
                    int32_t count, int32_t* jobId) override;
  HRESULT SetSourceBigEndian(bool value) override;
  HRESULT GetSourceBigEndian(bool* value) override;
  HRESULT SetDestinationBigEndian(bool value) override;
  HRESULT GetDestinationBigEndian(bool* value) override;
  HRESULT SetSourceIncrement(int32_t value) override;
  HRESULT GetSourceIncrement(int32_t* value) override;
  HRESULT SetDestinationIncrement(int32_t value) override;
  HRESULT GetDestinationIncrement(int32_t* value) override;
  HRESULT AllocateMemory(uint64_t size, uint64_t* offset) override;
  HRESULT FreeMemory(uint64_t offset) override;

  // ---- IVisaComSession ------------------------------------------------------------------
  IVisaComLowLevelIo* GetLowLevelIo() override { return this; }
  IVisaComSessionInfo* GetSessionInfo() override { return this; }
  IVisaComMemoryIo* GetMemoryIo() override { return this; }
  IVisaComDirectIo* GetDirectIo() override { return this; }
  IVisaComEventManager* GetEventManager() override { return this; }
  // The status of the last VISA-COM operation on the session.
  virtual HRESULT GetLastStatus(int32_t* status);

  // ---- IVisaComEventManager ---------------------------------------------------------------
  HRESULT SetEventQueueLength(int32_t length) override;
  HRESULT GetEventQueueLength(int32_t* length) override;
  HRESULT EnableEvent(VisaEventType type, VisaEventMechanism mechanism, int32_t customEventType) override;
  HRESULT DisableEvent(VisaEventType type, VisaEventMechanism mechanism, int32_t customEventType) override;
  HRESULT DiscardEvents(VisaEventType type, VisaEventMechanism mechanism, int32_t customEventType) override;
  HRESULT InstallHandler(VisaEventType type, IEventHandler* handler, int32_t userHandle,
                         int32_t customEventType) override;
  HRESULT UninstallHandler(VisaEventType type, int32_t userHandle, int32_t customEventType) override;
  HRESULT WaitOnEvent(int32_t timeout, VisaEventType type, int32_t customEventType, IEvent** event) override;

  // ---- IVisaComDirectIo -------------------------------------------------------------------
  HRESULT GetIVisaSessionPointer(IVisaSession** out) override;
  HRESULT GetIFormattedIO488Pointer(IFormattedIO488** out) override;
  HRESULT GetIMessagePointer(IMessage** out) override;
  HRESULT GetIAsyncMessagePointer(IAsyncMessage** out) override;
  HRESULT GetIRegisterPointer(IRegister** out) override;
  HRESULT GetISharedRegisterPointer(ISharedRegister** out) override;
  HRESULT GetIEventManagerPointer(IEventManager** out) override;
  HRESULT ReadBytes(SAFEARRAY** out) override;
  HRESULT ReadStringCString(std::string& text) override;
  HRESULT ReadString(BSTR* out) override;
  HRESULT WriteBytes(SAFEARRAY** data, int64_t* written) override;
  HRESULT WriteStringCString(const std::string& text) override;
  HRESULT WriteString(BSTR text) override;

  // ---- code mappings ------------------------------------------------------------------------
  HRESULT MapVisaAddressSpace(VisaAddressSpace code, SHORT* space);
  HRESULT MapVisaDataWidth(VisaDataWidth code, SHORT* width);
  HRESULT MapVisaEventMechanism(VisaEventMechanism code, EventMechanism* mechanism);
  HRESULT MapVisaEventType(VisaEventType code, EventType* type);
  HRESULT MapVisaTriggerProtocol(VisaTriggerProtocol code, TriggerProtocol* protocol);
  HRESULT CheckVisaComOffset(uint64_t offset);

 private:
  HRESULT OpenVisa(const std::string& resource);
  void ReleaseVisa();
  // Error 12 unless a VISA session (and the interface asked for) is held.
  HRESULT CheckHeld(bool needMessage = false, bool needEvents = false);
  HRESULT NoRegister();
  template <class T>
  HRESULT PointerOut(const CComPtr<T>& held, T** out, std::string_view method, std::string_view parameter);
  template <class T, class Call>
  HRESULT RegisterIn(VisaAddressSpace space, uint64_t offset, T* value, std::string_view method,
                     std::string_view parameter, Call&& call);
  template <class Call>
  HRESULT RegisterAt(VisaAddressSpace space, uint64_t offset, Call&& call);
  template <class T>
  HRESULT MoveInSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count, SAFEARRAY** out, int bits);
  template <class T>
  HRESULT MoveInBuffer(VisaAddressSpace space, uint64_t offset, int32_t count, T* buffer, int bits);
  template <class T>
  HRESULT MoveInHolder(VisaAddressSpace space, uint64_t offset, int32_t count, CSafeArrayHolder<T>& holder, int bits);
  template <class T>
  HRESULT MoveOutSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count, SAFEARRAY* data, int bits);
  template <class T>
  HRESULT MoveOutBuffer(VisaAddressSpace space, uint64_t offset, int32_t count, const T* buffer, int bits);
  HRESULT Register64();
  // Checks the session and the out pointer, reads a VISA value and stores it converted.
  template <class Visa, class Out, class Get>
  HRESULT HeldGet(bool needMessage, Out* out, std::string_view method, std::string_view parameter, Get&& get);
  template <class Call>
  HRESULT EventCall(VisaEventType type, Call&& call);
  template <class Call>
  HRESULT EventCall(VisaEventType type, VisaEventMechanism mechanism, Call&& call);
  template <class T, class Convert>
  HRESULT GetAttributeAs(int32_t id, VARTYPE vt, std::string_view what, Convert&& store);
  HRESULT SetAttributeVariant(int32_t id, VARIANT& value);
  template <class Piece>
  HRESULT DirectRead(Piece&& piece);
  // Reads up to `count` bytes through the byte path (`rest`: as the rest of
  // a reply, ReadRestInto), in pieces into the storage that
  // `room(offset, size)` gives; `total` receives the count read.
  template <class Room>
  HRESULT ReadPieces(int count, bool rest, int& total, Room&& room);
  // The driver's read of the rest of a reply, or of what arrived (its
  // buffer's drains), into storage that grows with what arrives.
  HRESULT ReadRest(int count, std::string& data);

  CComPtr<IVisaSession> m_visaSession;
  CComPtr<IFormattedIO488> m_formattedIo;
  CComPtr<IMessage> m_message;
  // The byte path of this build's session objects (absent from other
  // VISA-COM sessions): the raw reads and writes take it when it is there.
  CComPtr<IMessageBytes> m_bytes;
  std::shared_ptr<CCriticalSection> m_ownerLock;
  CComPtr<IAsyncMessage> m_asyncMessage;
  CComPtr<IRegister> m_register;
  CComPtr<ISharedRegister> m_sharedRegister;
  CComPtr<IEventManager> m_eventManager;
};
