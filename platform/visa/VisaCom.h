// The VISA-COM objects the driver calls beyond the interfaces it hands out
// (those are in the public ortolm/VisaCom.h): the resource manager's Open, the
// component ids, this build's own byte path, and the component slots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "ortolm/VisaCom.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/win/Lock.h"

inline constexpr CLSID CLSID_ResourceManager = MakeGuid("{DB8CBF1C-D6D3-11D4-AA51-00A024EE30BD}");
inline constexpr CLSID CLSID_FormattedIO488 = MakeGuid("{DB8CBF1D-D6D3-11D4-AA51-00A024EE30BD}");
// The alternative resource manager tried when the Global Resource Manager
// cannot be created (no such component ships with this build).
inline constexpr CLSID CLSID_AlternativeResourceManager = MakeGuid("{5C6A3B1E-7F1D-4C7A-9E43-2D0B7A61C5E2}");
inline constexpr IID IID_IResourceManager = MakeGuid("{DB8CBF02-D6D3-11D4-AA51-00A024EE30BD}");

// This build's own path for the driver beside IMessage (not a VISA-COM
// interface): reads into and writes from the caller's storage, with no
// SAFEARRAY and no allocation per message. It carries the driver's own
// traffic: its messages and its reads of their replies, which the transport
// tells apart from what a user sends and reads through IMessage (a driver's
// message always begins a new program message; a reply it reads up to its
// terminator is settled there). Statuses, error records and the last status
// are those of IMessage's Read and Write. The session objects of this build
// offer it; a session without it is driven through IMessage.
inline constexpr IID IID_IMessageBytes = MakeGuid("{8E4C2A71-5B3D-4F60-9A1E-C7D2B0F43A15}");

struct IMessageBytes : IUnknown {
  // Reads at most buffer.size() bytes; `got` receives the count delivered
  // (0 on failure; what the buffer then holds is unspecified).
  virtual HRESULT ReadInto(std::span<uint8_t> buffer, uint32_t* got) = 0;
  // The same for a read that follows a reply as a direct read does, never
  // settling it where the read stops: the driver reading on in a reply, or
  // dropping what arrived. Unlike a program's direct read it may take a
  // reply owed to the driver's own message.
  virtual HRESULT ReadRestInto(std::span<uint8_t> buffer, uint32_t* got) = 0;
  // Sends the bytes as (the rest of) one message; `written` (may be null)
  // receives the count taken.
  virtual HRESULT WriteFrom(std::span<const uint8_t> data, uint32_t* written) = 0;
  // Every operation of the session object runs under one lock, its own until
  // its owner gives it this one: the lock the owner holds around each of its
  // exchanges (the driver's one lock), so that no other thread's operation on
  // the session comes between the write of a query and the read of its
  // reply. Called once, before the object is handed to anyone else.
  virtual void ShareOperationLock(std::shared_ptr<CCriticalSection> lock) = 0;
  // Finds the session's place in the stream of replies before anything else
  // is sent (ITransport::FindPlace), within the session's timeout, under
  // the operation lock, and gives the instrument's identification found
  // there. Fails like Read, and with E_NOTIMPL (no error information) on a
  // resource whose sessions need no such search.
  virtual HRESULT FindPlace(std::string* identification) = 0;
};
ORTOLM_INTERFACE_IID(IMessageBytes, IUnknown, IID_IMessageBytes)

struct IResourceManager : IUnknown {
  virtual HRESULT Open(BSTR resourceName, AccessMode mode, LONG openTimeout, BSTR optionString,
                       IVisaSession** session) = 0;
};
ORTOLM_INTERFACE_IID(IResourceManager, IUnknown, IID_IResourceManager)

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
