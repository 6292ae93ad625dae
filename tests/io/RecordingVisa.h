// A VISA-COM session object that offers every interface (message, event
// manager, register, shared register, asynchronous message) and records each
// call, for the operations this build's transports do not offer. Installed
// through the resource-manager slot.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/visa/VisaCom.h"

namespace iotest {

class CRecordingVisa final
    : public CComObjectImpl<CRecordingVisa, IMessage, IEventManager, IRegister, ISharedRegister, IAsyncMessage> {
 public:
  std::vector<std::string> calls;
  SHORT interfaceType = 6;  // TCPIP
  std::string resourceClass = "INSTR";
  std::string resourceName = "TCPIP0::1.2.3.4::inst0::INSTR";
  LONG allocatedOffset = 0x100;
  // MoveIn returns this many elements (the count asked when negative).
  LONG moveInElements = -1;

  template <class... A>
  HRESULT Record(const char* name, A... args) {
    std::string text = name;
    text += "(";
    bool first = true;
    ((text += (first ? "" : ","), text += std::to_string(static_cast<long long>(args)), first = false), ...);
    text += ")";
    calls.push_back(text);
    return S_OK;
  }

  // IVisaSession
  HRESULT get_ResourceName(BSTR* n) override { return NarrowToBstr(resourceName, n); }
  HRESULT get_ResourceClass(BSTR* c) override { return NarrowToBstr(resourceClass, c); }
  HRESULT get_HardwareInterfaceName(BSTR* n) override { return NarrowToBstr("TCPIP0", n); }
  HRESULT get_HardwareInterfaceType(SHORT* t) override {
    *t = interfaceType;
    return S_OK;
  }
  HRESULT get_HardwareInterfaceNumber(SHORT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT get_ResourceManufacturerName(BSTR* n) override { return NarrowToBstr("Test", n); }
  HRESULT get_ResourceManufacturerID(SHORT* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT get_Timeout(LONG* ms) override {
    *ms = 2000;
    return S_OK;
  }
  HRESULT put_Timeout(LONG ms) override { return Record("put_Timeout", ms); }
  HRESULT get_LastStatus(HRESULT* s) override {
    *s = S_OK;
    return S_OK;
  }
  HRESULT GetAttribute(LONG id, VARIANT* v) override {
    VariantInit(v);
    v->vt = VT_I4;
    v->lVal = id == 1 ? 1 : 300;
    return S_OK;
  }
  HRESULT SetAttribute(LONG id, VARIANT v) override { return Record("SetAttribute", id, v.vt, v.lVal); }
  HRESULT LockRsrc(AccessMode, LONG, BSTR, BSTR* key) override {
    *key = nullptr;
    return S_OK;
  }
  HRESULT UnlockRsrc() override { return S_OK; }
  HRESULT Close() override { return Record("Close"); }
  // IMessage
  HRESULT Read(LONG, SAFEARRAY** b) override {
    *b = SafeArrayCreateVector(VT_UI1, 0, 0);
    return S_OK;
  }
  HRESULT ReadString(LONG, BSTR* t) override {
    *t = nullptr;
    return S_OK;
  }
  HRESULT Write(SAFEARRAY**, LONG c, LONG* w) override {
    *w = c;
    return S_OK;
  }
  HRESULT WriteString(BSTR t, LONG* w) override {
    *w = static_cast<LONG>(SysStringLen(t));
    return S_OK;
  }
  HRESULT ReadSTB(SHORT* s) override {
    *s = 0;
    return S_OK;
  }
  HRESULT Clear() override { return Record("Clear"); }
  HRESULT AssertTrigger(TriggerProtocol p) override { return Record("AssertTrigger", p); }
  HRESULT get_TerminationCharacter(BYTE* c) override {
    *c = termChar;
    return S_OK;
  }
  HRESULT put_TerminationCharacter(BYTE c) override {
    termChar = c;
    return Record("put_TerminationCharacter", c);
  }
  HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* e) override {
    *e = termEnabled;
    return S_OK;
  }
  HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL e) override {
    termEnabled = e;
    return Record("put_TerminationCharacterEnabled", e);
  }
  HRESULT get_SendEndEnabled(VARIANT_BOOL* e) override {
    *e = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT put_SendEndEnabled(VARIANT_BOOL e) override { return Record("put_SendEndEnabled", e); }
  HRESULT get_IOProtocol(IOProtocol* p) override {
    *p = protocol;
    return S_OK;
  }
  HRESULT put_IOProtocol(IOProtocol p) override {
    protocol = p;
    return Record("put_IOProtocol", p);
  }
  // IEventManager
  HRESULT get_EventQueueLength(LONG* l) override {
    *l = 50;
    return S_OK;
  }
  HRESULT put_EventQueueLength(LONG l) override { return Record("put_EventQueueLength", l); }
  HRESULT EnableEvent(EventType t, EventMechanism m, LONG c) override { return Record("EnableEvent", t, m, c); }
  HRESULT DisableEvent(EventType t, EventMechanism m, LONG c) override { return Record("DisableEvent", t, m, c); }
  HRESULT DiscardEvents(EventType t, EventMechanism m, LONG c) override { return Record("DiscardEvents", t, m, c); }
  HRESULT InstallHandler(EventType t, IEventHandler*, LONG u, LONG c) override {
    return Record("InstallHandler", t, u, c);
  }
  HRESULT UninstallHandler(EventType t, LONG u, LONG c) override { return Record("UninstallHandler", t, u, c); }
  HRESULT WaitOnEvent(LONG ms, EventType t, LONG c, IEvent** e) override {
    *e = nullptr;
    return Record("WaitOnEvent", ms, t, c);
  }
  // IRegister
  HRESULT In8(SHORT s, LONG o, BYTE* v) override {
    *v = 8;
    return Record("In8", s, o);
  }
  HRESULT In16(SHORT s, LONG o, SHORT* v) override {
    *v = 16;
    return Record("In16", s, o);
  }
  HRESULT In32(SHORT s, LONG o, LONG* v) override {
    *v = 32;
    return Record("In32", s, o);
  }
  HRESULT Out8(SHORT s, LONG o, BYTE v) override { return Record("Out8", s, o, v); }
  HRESULT Out16(SHORT s, LONG o, SHORT v) override { return Record("Out16", s, o, v); }
  HRESULT Out32(SHORT s, LONG o, LONG v) override { return Record("Out32", s, o, v); }
  HRESULT MoveIn8(SHORT s, LONG o, LONG c, SAFEARRAY** d) override { return MoveIn(VT_UI1, "MoveIn8", s, o, c, d); }
  HRESULT MoveIn16(SHORT s, LONG o, LONG c, SAFEARRAY** d) override { return MoveIn(VT_UI2, "MoveIn16", s, o, c, d); }
  HRESULT MoveIn32(SHORT s, LONG o, LONG c, SAFEARRAY** d) override { return MoveIn(VT_UI4, "MoveIn32", s, o, c, d); }
  HRESULT MoveOut8(SHORT s, LONG o, LONG c, SAFEARRAY**) override { return Record("MoveOut8", s, o, c); }
  HRESULT MoveOut16(SHORT s, LONG o, LONG c, SAFEARRAY**) override { return Record("MoveOut16", s, o, c); }
  HRESULT MoveOut32(SHORT s, LONG o, LONG c, SAFEARRAY**) override { return Record("MoveOut32", s, o, c); }
  HRESULT Move(SHORT ss, LONG so, SHORT sw, SHORT ds, LONG d0, SHORT dw, LONG c) override {
    return Record("Move", ss, so, sw, ds, d0, dw, c);
  }
  HRESULT get_SourceBigEndian(VARIANT_BOOL* v) override {
    *v = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT put_SourceBigEndian(VARIANT_BOOL v) override { return Record("put_SourceBigEndian", v); }
  HRESULT get_DestinationBigEndian(VARIANT_BOOL* v) override {
    *v = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_DestinationBigEndian(VARIANT_BOOL v) override { return Record("put_DestinationBigEndian", v); }
  HRESULT get_SourceIncrement(LONG* v) override {
    *v = 1;
    return S_OK;
  }
  HRESULT put_SourceIncrement(LONG v) override { return Record("put_SourceIncrement", v); }
  HRESULT get_DestinationIncrement(LONG* v) override {
    *v = 0;
    return S_OK;
  }
  HRESULT put_DestinationIncrement(LONG v) override { return Record("put_DestinationIncrement", v); }
  // ISharedRegister
  HRESULT AllocateMemory(LONG size, LONG* offset) override {
    *offset = allocatedOffset;
    return Record("AllocateMemory", size);
  }
  HRESULT FreeMemory(LONG offset) override { return Record("FreeMemory", offset); }
  // IAsyncMessage
  HRESULT ReadAsync(LONG c, LONG* job) override {
    *job = 7;
    return Record("ReadAsync", c);
  }
  HRESULT WriteAsync(SAFEARRAY**, LONG c, LONG* job) override {
    *job = 8;
    return Record("WriteAsync", c);
  }

 private:
  HRESULT MoveIn(VARTYPE vt, const char* name, SHORT s, LONG o, LONG c, SAFEARRAY** d) {
    const LONG n = moveInElements < 0 ? c : moveInElements;
    *d = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n));
    if (*d) std::memset((*d)->pvData, 0x5A, static_cast<std::size_t>(n) * SafeArrayGetElemsize(*d));
    return Record(name, s, o, c);
  }

  BYTE termChar = '\n';
  VARIANT_BOOL termEnabled = VARIANT_FALSE;
  IOProtocol protocol = 1;
};

// A resource manager whose Open hands out one CRecordingVisa.
class CRecordingManager final : public CComObjectImpl<CRecordingManager, IResourceManager> {
 public:
  explicit CRecordingManager(CRecordingVisa* visa) : m_visa(visa) {}
  HRESULT Open(BSTR name, AccessMode mode, LONG timeout, BSTR options, IVisaSession** session) override {
    opened.push_back(BstrToNarrow(name) + "|" + std::to_string(mode) + "|" + std::to_string(timeout) + "|" +
                     (options ? "\"" + BstrToNarrow(options) + "\"" : std::string("null")));
    IMessage* message = m_visa.p;
    message->AddRef();
    *session = message;
    return S_OK;
  }
  std::vector<std::string> opened;

 private:
  CComPtr<CRecordingVisa> m_visa;
};

}  // namespace iotest
