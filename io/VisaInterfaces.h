// The framework's VISA interfaces: plain abstract classes (no IUnknown, no
// reference counting); a sub-interface pointer handed out by the session is
// borrowed and lives as long as the session. Framework codes keep callers
// independent of VISA's numbering.
#pragma once

#include <cstdint>
#include <string>

#include "io/IIoSession.h"
#include "io/ILowLevelIo.h"
#include "platform/visa/VisaCom.h"

// Framework codes (32-bit); each maps to a VISA value in the session.
enum VisaAccessMode : int32_t { VisaAccessExclusive = 0, VisaAccessShared = 1 };
// The values jump from 6 to 8, so a mapping by array index has to allow for the gap at 7. VISA's
// own VI_INTF_GPIB is 1 where GPIB is 0 here, so a code can't be passed through unmapped.
enum VisaInterfaceType : int32_t {
  VisaInterfaceGpib = 0,
  VisaInterfaceVxi = 1,
  VisaInterfaceGpibVxi = 2,
  VisaInterfaceAsrl = 3,
  VisaInterfacePxi = 4,
  VisaInterfaceTcpip = 5,
  VisaInterfaceUsb = 6,
  VisaInterfaceOther = 8,
};
// These are off from VISA's numbers as well: VI_PROT_NORMAL is 1 there and 0 here.
enum VisaIoProtocol : int32_t {
  VisaProtocolNormal = 0,
  VisaProtocolFastDataChannel = 1,
  VisaProtocolHs488 = 2,
  VisaProtocol4882Strict = 3,
  VisaProtocolUsbtmcVendor = 4,
};
using VisaAddressSpace = int32_t;     // 0..11, see CVisaComSession::MapVisaAddressSpace
using VisaDataWidth = int32_t;        // 0: 1 byte, 1: 2 bytes, 2: 4 bytes
using VisaEventMechanism = int32_t;   // 0 queue, 1 handler, 2 suspended handler, 3 all
using VisaEventType = int32_t;        // 0..15 except 3
using VisaTriggerProtocol = int32_t;  // 0 default, 1 on, 2 off, 3 synchronous

// A locked SAFEARRAY holder of one element type (the array-holder forms of the
// block moves take one). It owns the array and keeps it locked.
template <class T>
class CSafeArrayHolder {
 public:
  CSafeArrayHolder() = default;
  // The result of Destroy is dropped here; a caller that must know whether the array was freed
  // calls Destroy itself beforehand.
  ~CSafeArrayHolder() { Destroy(); }
  // Two holders of one array would each unlock and destroy it. Deleting the copy operations also
  // suppresses the implicit moves, so a holder is passed by reference.
  CSafeArrayHolder(const CSafeArrayHolder&) = delete;
  CSafeArrayHolder& operator=(const CSafeArrayHolder&) = delete;

  // Lends the pointer without giving up ownership: the caller must not destroy the array. The
  // result is null before a successful Attach and after a successful Destroy.
  SAFEARRAY* GetSafeArrayPtr() const { return m_psa; }
  // Takes the array and locks it; a missing array or one of another element
  // size throws E_INVALIDARG.
  HRESULT Attach(SAFEARRAY* psa) {
    // Compares sizes, not VARTYPEs: with T = uint16_t a VT_I2 array passes as well as a VT_UI2
    // one, since both have 2-byte elements.
    if (!psa || SafeArrayGetElemsize(psa) != sizeof(T)) ThrowHr(E_INVALIDARG);
    // The lock makes pvData usable and keeps the array from being resized or destroyed while the
    // holder points at it.
    const HRESULT hr = SafeArrayLock(psa);
    // Ownership passes only with a successful lock; after a failure the array still belongs to the
    // caller.
    if (SUCCEEDED(hr)) m_psa = psa;
    return hr;
  }
  // Unlocks first because SafeArrayDestroy refuses a locked array. The pointer is cleared once
  // both steps have succeeded, so a further call then returns S_OK at once.
  HRESULT Destroy() {
    if (!m_psa) return S_OK;
    HRESULT hr = SafeArrayUnlock(m_psa);
    if (SUCCEEDED(hr)) hr = SafeArrayDestroy(m_psa);
    if (SUCCEEDED(hr)) m_psa = nullptr;
    return hr;
  }
  // Reads the first bound alone, which is the full element count of a one-dimensional array.
  // Without an array it is 0, matching the null of GetData.
  ULONG GetCount() const { return m_psa ? m_psa->rgsabound[0].cElements : 0; }
  // The pointer is good while the holder keeps its lock, so it must not be used after Destroy.
  T* GetData() const { return m_psa ? static_cast<T*>(m_psa->pvData) : nullptr; }

 private:
  // Non-null means owned and locked once by Attach; Destroy relies on this when it undoes exactly
  // one lock.
  SAFEARRAY* m_psa = nullptr;
};

// VISA I/O protocol and typed access to any VISA attribute by id.
class IVisaIoSession : public virtual IIoSession {
 public:
  virtual HRESULT SetProtocol(VisaIoProtocol protocol) = 0;
  virtual HRESULT GetProtocol(VisaIoProtocol* protocol) = 0;
  // In the typed accessors the id is a plain integer, so the compiler can't tell whether the
  // chosen method fits the attribute's type; the caller has to pair them.
  virtual HRESULT SetAttributeString(int32_t id, const std::string& value) = 0;
  virtual HRESULT SetAttributeBoolean(int32_t id, bool value) = 0;
  virtual HRESULT SetAttributeUInt64(int32_t id, uint64_t value) = 0;
  virtual HRESULT SetAttributeUInt32(int32_t id, uint32_t value) = 0;
  virtual HRESULT SetAttributeUInt16(int32_t id, uint16_t value) = 0;
  virtual HRESULT SetAttributeUInt8(int32_t id, uint8_t value) = 0;
  // Takes a reference, so the string form has no null case, unlike the pointer getters below.
  virtual HRESULT GetAttributeString(int32_t id, std::string& value) = 0;
  virtual HRESULT GetAttributeBoolean(int32_t id, bool* value) = 0;
  virtual HRESULT GetAttributeUInt64(int32_t id, uint64_t* value) = 0;
  virtual HRESULT GetAttributeUInt32(int32_t id, uint32_t* value) = 0;
  virtual HRESULT GetAttributeUInt16(int32_t id, uint16_t* value) = 0;
  virtual HRESULT GetAttributeUInt8(int32_t id, uint8_t* value) = 0;
};

// Asynchronous read and write, trigger assertion.
class IVisaLowLevelIo : public virtual ILowLevelIo {
 public:
  // Has neither the actual count nor the timeout of LowLevelRead: what comes back is a job id that
  // stands for the transfer.
  virtual HRESULT ReadAsync(BYTE* buffer, int32_t count, int32_t* jobId) = 0;
  // Takes the address of the caller's array pointer, whereas LowLevelWriteSafeArray takes the
  // pointer itself.
  virtual HRESULT WriteAsyncSafeArray(SAFEARRAY** data, int32_t count, int32_t* jobId) = 0;
  virtual HRESULT WriteAsync(const BYTE* buffer, int32_t count, int32_t* jobId) = 0;
  virtual HRESULT AssertTrigger(VisaTriggerProtocol protocol) = 0;
};

// Resource and interface information.
class IVisaSessionInfo {
 public:
  virtual ~IVisaSessionInfo() = default;
  virtual HRESULT GetResourceName(std::string& name) = 0;
  virtual HRESULT GetInterfaceName(std::string& name) = 0;
  virtual HRESULT GetInterfaceType(VisaInterfaceType* type) = 0;
  // 16 bits wide like VISA's VI_ATTR_INTF_NUM; the manufacturer id below matches VI_ATTR_MANF_ID
  // in the same way.
  virtual HRESULT GetInterfaceNumber(uint16_t* number) = 0;
  virtual HRESULT GetResourceClass(std::string& cls) = 0;
  virtual HRESULT GetManufacturerName(std::string& name) = 0;
  virtual HRESULT GetManufacturerId(uint16_t* id) = 0;
};

// Register and shared-memory operations.
class IVisaMemoryIo {
 public:
  virtual ~IVisaMemoryIo() = default;
  virtual HRESULT In8(VisaAddressSpace space, uint64_t offset, BYTE* value) = 0;
  // Signed here but unsigned in the block moves of the same width: the bits 0xFFFF are -1 as this
  // int16_t and 65535 in a MoveIn16 buffer.
  virtual HRESULT In16(VisaAddressSpace space, uint64_t offset, int16_t* value) = 0;
  virtual HRESULT In32(VisaAddressSpace space, uint64_t offset, int32_t* value) = 0;
  virtual HRESULT In64(VisaAddressSpace space, uint64_t offset, int64_t* value) = 0;
  virtual HRESULT Out8(VisaAddressSpace space, uint64_t offset, BYTE value) = 0;
  // A mask with the top bit set has to be given as a negative number: 0x8000 is -32768 as an
  // int16_t.
  virtual HRESULT Out16(VisaAddressSpace space, uint64_t offset, int16_t value) = 0;
  virtual HRESULT Out32(VisaAddressSpace space, uint64_t offset, int32_t value) = 0;
  virtual HRESULT Out64(VisaAddressSpace space, uint64_t offset, int64_t value) = 0;
// Declares the three forms of one width by pasting Bits into the names: (8, BYTE) gives
// MoveIn8ComSafeArray, MoveIn8SafeArray and MoveIn8. The macro is redefined for the opposite
// direction, where the array is an input and the buffer is const.
#define ORTOLM_VISA_MOVE_DECL(Bits, T)                                                                           \
  virtual HRESULT MoveIn##Bits##ComSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,            \
                                             CSafeArrayHolder<T>& holder) = 0;                                  \
  virtual HRESULT MoveIn##Bits##SafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,               \
                                          SAFEARRAY** out) = 0;                                                 \
  virtual HRESULT MoveIn##Bits(VisaAddressSpace space, uint64_t offset, int32_t count, T* buffer) = 0;
  // Four widths in three forms make twelve methods. The order of these lines also fixes their
  // order in the vtable, so implementer and caller must be built against the same list.
  ORTOLM_VISA_MOVE_DECL(8, BYTE)
  ORTOLM_VISA_MOVE_DECL(16, uint16_t)
  ORTOLM_VISA_MOVE_DECL(32, uint32_t)
  ORTOLM_VISA_MOVE_DECL(64, uint64_t)
#undef ORTOLM_VISA_MOVE_DECL
#define ORTOLM_VISA_MOVE_DECL(Bits, T)                                                                           \
  virtual HRESULT MoveOut##Bits##ComSafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,           \
                                              CSafeArrayHolder<T>& holder) = 0;                                 \
  virtual HRESULT MoveOut##Bits##SafeArray(VisaAddressSpace space, uint64_t offset, int32_t count,              \
                                           SAFEARRAY* data) = 0;                                                \
  virtual HRESULT MoveOut##Bits(VisaAddressSpace space, uint64_t offset, int32_t count, const T* buffer) = 0;
  ORTOLM_VISA_MOVE_DECL(8, BYTE)
  ORTOLM_VISA_MOVE_DECL(16, uint16_t)
  ORTOLM_VISA_MOVE_DECL(32, uint32_t)
  ORTOLM_VISA_MOVE_DECL(64, uint64_t)
#undef ORTOLM_VISA_MOVE_DECL
  virtual HRESULT Move(VisaAddressSpace sourceSpace, uint64_t sourceOffset, VisaDataWidth sourceWidth,
                       VisaAddressSpace destinationSpace, uint64_t destinationOffset, VisaDataWidth destinationWidth,
                       int32_t count) = 0;
  // Takes the arguments of Move and adds a job id, as ReadAsync does. Source and destination each
  // have their own space, offset and width.
  virtual HRESULT MoveAsync(VisaAddressSpace sourceSpace, uint64_t sourceOffset, VisaDataWidth sourceWidth,
                            VisaAddressSpace destinationSpace, uint64_t destinationOffset,
                            VisaDataWidth destinationWidth, int32_t count, int32_t* jobId) = 0;
  // Byte order and increment are not arguments of the moves; they are set beforehand, separately
  // for the two sides. In VISA the source settings govern reads such as viIn16 and viMoveIn16, the
  // destination settings the writes.
  virtual HRESULT SetSourceBigEndian(bool value) = 0;
  virtual HRESULT GetSourceBigEndian(bool* value) = 0;
  virtual HRESULT SetDestinationBigEndian(bool value) = 0;
  virtual HRESULT GetDestinationBigEndian(bool* value) = 0;
  // In VISA an increment of 1 walks through consecutive elements, while 0 stays on one address, as
  // a FIFO register needs.
  virtual HRESULT SetSourceIncrement(int32_t value) = 0;
  virtual HRESULT GetSourceIncrement(int32_t* value) = 0;
  virtual HRESULT SetDestinationIncrement(int32_t value) = 0;
  virtual HRESULT GetDestinationIncrement(int32_t* value) = 0;
  // The offset returned is the block's identity: FreeMemory takes that same value and no size.
  virtual HRESULT AllocateMemory(uint64_t size, uint64_t* offset) = 0;
  virtual HRESULT FreeMemory(uint64_t offset) = 0;
};

// Marker interfaces of the VISA-COM session.
class IVisaComLowLevelIo : public virtual IVisaLowLevelIo, public virtual ILowLevelIo {};
// Adds no members, just a distinct type for GetSessionInfo to return. Virtual inheritance keeps a
// single base subobject when a class reaches IVisaSessionInfo by more than one path.
class IVisaComSessionInfo : public virtual IVisaSessionInfo {};
class IVisaComMemoryIo : public virtual IVisaMemoryIo {};

// VISA event operations over the VISA-COM event manager.
class IVisaComEventManager {
 public:
  virtual ~IVisaComEventManager() = default;
  virtual HRESULT SetEventQueueLength(int32_t length) = 0;
  virtual HRESULT GetEventQueueLength(int32_t* length) = 0;
  virtual HRESULT EnableEvent(VisaEventType type, VisaEventMechanism mechanism, int32_t customEventType) = 0;
  virtual HRESULT DisableEvent(VisaEventType type, VisaEventMechanism mechanism, int32_t customEventType) = 0;
  virtual HRESULT DiscardEvents(VisaEventType type, VisaEventMechanism mechanism, int32_t customEventType) = 0;
  // UninstallHandler takes no handler pointer: an installation is named by type, user handle and
  // custom type, so the caller must keep the values it passed here.
  virtual HRESULT InstallHandler(VisaEventType type, IEventHandler* handler, int32_t userHandle,
                                 int32_t customEventType) = 0;
  virtual HRESULT UninstallHandler(VisaEventType type, int32_t userHandle, int32_t customEventType) = 0;
  virtual HRESULT WaitOnEvent(int32_t timeout, VisaEventType type, int32_t customEventType, IEvent** event) = 0;
};

// The raw VISA-COM pointers and the unbuffered direct I/O of the driver's
// direct-I/O members.
class IVisaComDirectIo {
 public:
  virtual ~IVisaComDirectIo() = default;
  // The pointers handed out by this group are COM interfaces with reference counts, unlike the
  // framework's own sub-interfaces.
  virtual HRESULT GetIVisaSessionPointer(IVisaSession** out) = 0;
  virtual HRESULT GetIFormattedIO488Pointer(IFormattedIO488** out) = 0;
  virtual HRESULT GetIMessagePointer(IMessage** out) = 0;
  virtual HRESULT GetIAsyncMessagePointer(IAsyncMessage** out) = 0;
  virtual HRESULT GetIRegisterPointer(IRegister** out) = 0;
  virtual HRESULT GetISharedRegisterPointer(ISharedRegister** out) = 0;
  virtual HRESULT GetIEventManagerPointer(IEventManager** out) = 0;
  // The reads and writes of this group have no count or timeout argument, in contrast to the
  // LowLevel methods.
  virtual HRESULT ReadBytes(SAFEARRAY** out) = 0;
  virtual HRESULT ReadStringCString(std::string& text) = 0;
  virtual HRESULT ReadString(BSTR* out) = 0;
  virtual HRESULT WriteBytes(SAFEARRAY** data, int64_t* written) = 0;
  virtual HRESULT WriteStringCString(const std::string& text) = 0;
  virtual HRESULT WriteString(BSTR text) = 0;
};

// The session as VISA-COM session: hands out its sub-interfaces.
class IVisaComSession : public virtual IVisaIoSession {
 public:
  // These getters return the pointer itself, with no HRESULT. The virtual destructors would let a
  // delete compile, but the sub-interfaces belong to the session and must not be deleted.
  virtual IVisaComLowLevelIo* GetLowLevelIo() = 0;
  virtual IVisaComSessionInfo* GetSessionInfo() = 0;
  virtual IVisaComMemoryIo* GetMemoryIo() = 0;
  virtual IVisaComDirectIo* GetDirectIo() = 0;
  virtual IVisaComEventManager* GetEventManager() = 0;
};
