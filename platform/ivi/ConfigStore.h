// The IVI Configuration Store as the driver reads it at Initialize: a store
// holding driver sessions (with their hardware asset, six inherent option
// values, DriverSetup text, software module, data components and virtual
// names) and software modules (with data components and physical names).
//
// Every call returns an HRESULT so that a failing store call can end the
// read; an implementation reports a failure by its HRESULT (and Deserialize
// by a text besides) and leaves no error information on the thread.
// Collections are indexed from 1.  Text is narrow (ISO-8859-1).
//
// Where the store comes from: CreateConfigStore asks the installed factory.
// Without a factory the environment variable ORTOLM_CONFIG_STORE may name a
// store file (format in platform/ivi/ConfigStoreFile.h); without either, or
// when there is no store at its location, there is no store, and the driver is
// configured by its option string alone.  A store that is there but cannot be
// loaded (unreadable, malformed) is a failure, never taken for no store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/com/Variant.h"
#include "platform/win/WinError.h"

class IConfigStructure;

// The data component of a session or module that holds its configurable
// initial settings (a structure of String, Integer, Real and Boolean components).
inline constexpr std::string_view kConfigurableInitialSettings = "Configurable Initial Settings";

// One data component: a name, a type text ("String", "Integer", "Real",
// "Boolean", "Structure", "APIReference", ...) and a typed value.
class IConfigDataComponent {
 public:
  virtual ~IConfigDataComponent() = default;
  virtual HRESULT GetName(std::string& out) = 0;
  virtual HRESULT GetType(std::string& out) = 0;
  // The structure interface: S_OK with null when the component is no structure.
  virtual HRESULT QueryStructure(std::shared_ptr<IConfigStructure>& out) = 0;
  // The typed value; E_NOINTERFACE when the component does not offer that type.
  virtual HRESULT GetStringValue(std::string& out) = 0;
  virtual HRESULT GetIntegerValue(int32_t& out) = 0;
  virtual HRESULT GetRealValue(double& out) = 0;
  virtual HRESULT GetBooleanValue(VARIANT_BOOL& out) = 0;
};

// A structure data component: its own collection of data components.
class IConfigStructure {
 public:
  virtual ~IConfigStructure() = default;
  virtual HRESULT GetDataComponentCount(int32_t& out) = 0;
  virtual HRESULT GetDataComponent(int32_t index, std::shared_ptr<IConfigDataComponent>& out) = 0;
};

// Sessions and modules both own a data-component collection.
class IConfigDataComponentOwner {
 public:
  virtual ~IConfigDataComponentOwner() = default;
  // The data component of that name; a failure when there is none.
  virtual HRESULT GetDataComponent(std::string_view name, std::shared_ptr<IConfigDataComponent>& out) = 0;
};

class IConfigPhysicalName {
 public:
  virtual ~IConfigPhysicalName() = default;
  virtual HRESULT GetName(std::string& out) = 0;
  // The further text of the entry: the repeated-capability name it belongs to.
  virtual HRESULT GetRepCapName(std::string& out) = 0;
};

class IConfigSoftwareModule : public IConfigDataComponentOwner {
 public:
  virtual HRESULT GetName(std::string& out) = 0;
  virtual HRESULT GetPhysicalNameCount(int32_t& out) = 0;
  virtual HRESULT GetPhysicalName(int32_t index, std::shared_ptr<IConfigPhysicalName>& out) = 0;
};

class IConfigVirtualRange {
 public:
  virtual ~IConfigVirtualRange() = default;
  virtual HRESULT GetMin(int32_t& out) = 0;
  virtual HRESULT GetMax(int32_t& out) = 0;
  virtual HRESULT GetStartingPhysicalIndex(int32_t& out) = 0;
};

class IConfigVirtualName {
 public:
  virtual ~IConfigVirtualName() = default;
  virtual HRESULT GetName(std::string& out) = 0;
  virtual HRESULT GetMapTo(std::string& out) = 0;
  virtual HRESULT GetRangeCount(int32_t& out) = 0;
  virtual HRESULT GetRange(int32_t index, std::shared_ptr<IConfigVirtualRange>& out) = 0;
};

class IConfigHardwareAsset {
 public:
  virtual ~IConfigHardwareAsset() = default;
  virtual HRESULT GetIoResourceDescriptor(std::string& out) = 0;
};

// The six inherent option values of a driver session, in the order the
// driver reads them.
enum class ConfigSessionFlag { Cache, InterchangeCheck, QueryInstrStatus, RangeCheck, RecordCoercions, Simulate };
inline constexpr int kConfigSessionFlagCount = 6;

class IConfigDriverSession : public IConfigDataComponentOwner {
 public:
  virtual HRESULT GetName(std::string& out) = 0;
  // S_OK with null when the session has no hardware asset.
  virtual HRESULT GetHardwareAsset(std::shared_ptr<IConfigHardwareAsset>& out) = 0;
  virtual HRESULT GetFlag(ConfigSessionFlag flag, VARIANT_BOOL& out) = 0;
  virtual HRESULT GetDriverSetup(std::string& out) = 0;
  // S_OK with null when the session names no software module.
  virtual HRESULT GetSoftwareModule(std::shared_ptr<IConfigSoftwareModule>& out) = 0;
  virtual HRESULT GetVirtualNameCount(int32_t& out) = 0;
  virtual HRESULT GetVirtualName(int32_t index, std::shared_ptr<IConfigVirtualName>& out) = 0;
};

// Most names one virtual-name range enters (the driver enters the numbers
// from the range's low bound on; the rest of a larger range is not entered).
inline constexpr int64_t kConfigMaxVirtualRangeNames = 65536;

// Whether a failure of Deserialize means that there is no store at the location.
constexpr bool IsNoConfigStore(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

class IConfigStore {
 public:
  virtual ~IConfigStore() = default;
  virtual HRESULT GetProcessDefaultLocation(std::string& out) = 0;
  virtual HRESULT GetMasterLocation(std::string& out) = 0;
  // Loads the store's contents from the location.  A failure is described in
  // `error` (the location; for a file also the line and the reason);
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) or (ERROR_PATH_NOT_FOUND) means
  // that there is no store at the location.
  virtual HRESULT Deserialize(std::string_view location, std::string& error) = 0;
  // The driver session of that name; a failure when there is none.
  virtual HRESULT GetDriverSession(std::string_view name, std::shared_ptr<IConfigDriverSession>& out) = 0;
  // The software module of that name; a failure when there is none.
  virtual HRESULT GetSoftwareModule(std::string_view name, std::shared_ptr<IConfigSoftwareModule>& out) = 0;
};

// Makes a new store object (not yet loaded).  A failure, or S_OK with null,
// means there is no store.
using ConfigStoreFactory = std::function<HRESULT(std::shared_ptr<IConfigStore>& out)>;

// Installs `factory` for every later CreateConfigStore (an empty function
// restores the default) and returns the one it replaces.  Thread-safe.
ConfigStoreFactory SetConfigStoreFactory(ConfigStoreFactory factory);

// A new store from the installed factory, else from ORTOLM_CONFIG_STORE.
// E_POINTER and a null `out` when there is no store.
HRESULT CreateConfigStore(std::shared_ptr<IConfigStore>& out);

// Installs a factory for the life of the object and puts the previous one
// back afterwards (tests).
class CScopedConfigStoreFactory {
 public:
  explicit CScopedConfigStoreFactory(ConfigStoreFactory factory)
      : m_previous(SetConfigStoreFactory(std::move(factory))) {}
  ~CScopedConfigStoreFactory() { SetConfigStoreFactory(std::move(m_previous)); }
  CScopedConfigStoreFactory(const CScopedConfigStoreFactory&) = delete;
  CScopedConfigStoreFactory& operator=(const CScopedConfigStoreFactory&) = delete;

 private:
  ConfigStoreFactory m_previous;
};
