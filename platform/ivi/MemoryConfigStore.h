// An IVI Configuration Store held in memory: plain data, a builder that tests
// fill, and failure injection per call.  The file loader
// (platform/ivi/ConfigStoreFile.h) produces the same data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ivi/ConfigStore.h"

// --- plain data ------------------------------------------------------------

struct ConfigDataComponentData {
  std::string Name;
  std::string Type;  // "String", "Integer", "Real", "Boolean", "Structure", ...
  // The typed interface the component offers follows the value held (none
  // for monostate); the type text is independent of it.
  std::variant<std::monostate, std::string, int32_t, double, bool> Value;
  bool IsStructure = false;
  std::vector<ConfigDataComponentData> Children;  // of a structure
};

struct ConfigVirtualRangeData {
  int32_t Min = 0;
  int32_t Max = 0;
  int32_t StartingPhysicalIndex = 0;
};

struct ConfigVirtualNameData {
  std::string Name;
  std::string MapTo;
  std::vector<ConfigVirtualRangeData> Ranges;
};

struct ConfigPhysicalNameData {
  std::string Name;
  std::string RepCapName;
};

struct ConfigSoftwareModuleData {
  std::string Name;
  std::vector<ConfigDataComponentData> DataComponents;
  std::vector<ConfigPhysicalNameData> PhysicalNames;
};

struct ConfigDriverSessionData {
  std::string Name;
  std::optional<std::string> HardwareAsset;  // the asset's resource descriptor
  // Cache, InterchangeCheck, QueryInstrStatus, RangeCheck, RecordCoercions, Simulate.
  std::array<VARIANT_BOOL, kConfigSessionFlagCount> Flags{VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE,
                                                          VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE};
  std::string DriverSetup;
  std::optional<std::string> SoftwareModule;  // name of a module of the store
  std::vector<ConfigDataComponentData> DataComponents;
  std::vector<ConfigVirtualNameData> VirtualNames;
};

struct ConfigStoreData {
  std::string ProcessDefaultLocation;
  std::string MasterLocation;
  std::vector<ConfigDriverSessionData> Sessions;
  std::vector<ConfigSoftwareModuleData> Modules;
};

// --- failure injection -----------------------------------------------------

// Every call of the in-memory store, one code per interface operation.
#define ORTOLM_CONFIG_CALLS(X)                                                               \
  X(ProcessDefaultLocation) X(MasterLocation) X(Deserialize) X(GetDriverSession)             \
  X(GetSoftwareModule) X(SessionName) X(SessionHardwareAsset) X(AssetResourceDescriptor)     \
  X(SessionFlag) X(SessionDriverSetup) X(SessionSoftwareModule) X(VirtualNameCount)          \
  X(VirtualNameItem) X(VirtualName) X(VirtualMapTo) X(RangeCount) X(RangeItem) X(RangeMin)   \
  X(RangeMax) X(RangeStartingPhysicalIndex) X(ModuleName) X(PhysicalNameCount)               \
  X(PhysicalNameItem) X(PhysicalName) X(PhysicalRepCapName) X(DataComponentItem)             \
  X(ComponentName) X(ComponentType) X(ComponentQueryStructure) X(ComponentValue)             \
  X(StructureCount) X(StructureItem)

enum class ConfigCall {
#define ORTOLM_CONFIG_CALL_ENUM(name) name,
  ORTOLM_CONFIG_CALLS(ORTOLM_CONFIG_CALL_ENUM)
#undef ORTOLM_CONFIG_CALL_ENUM
};

// Which calls fail: call kind -> (HRESULT, the 1-based occurrence from which
// on it fails).  Shared by a store and every object taken from it.
class CConfigFailurePlan {
 public:
  void FailOn(ConfigCall call, HRESULT hr, int fromOccurrence = 1);
  // Counts the call and answers its injected failure, or S_OK.
  HRESULT Check(ConfigCall call);
  int Count(ConfigCall call) const;

 private:
  struct Rule {
    HRESULT hr;
    int from;
  };
  mutable std::mutex m_lock;
  std::map<ConfigCall, Rule> m_rules;
  std::map<ConfigCall, int> m_counts;
};

// --- the store ---------------------------------------------------------------

// A store over ConfigStoreData.  Deserialize succeeds without changing the
// data (the data is already there) unless a loader is given: then it replaces
// the data with what the loader reads from the location (a failing loader
// describes its failure in `error`).
class CMemoryConfigStore : public IConfigStore {
 public:
  using Loader = std::function<HRESULT(std::string_view location, ConfigStoreData& out, std::string& error)>;

  explicit CMemoryConfigStore(ConfigStoreData data, std::shared_ptr<CConfigFailurePlan> plan = nullptr,
                              Loader loader = nullptr);

  HRESULT GetProcessDefaultLocation(std::string& out) override;
  HRESULT GetMasterLocation(std::string& out) override;
  HRESULT Deserialize(std::string_view location, std::string& error) override;
  HRESULT GetDriverSession(std::string_view name, std::shared_ptr<IConfigDriverSession>& out) override;
  HRESULT GetSoftwareModule(std::string_view name, std::shared_ptr<IConfigSoftwareModule>& out) override;

  const std::string& LastDeserializedLocation() const { return m_loadedFrom; }

 private:
  std::shared_ptr<const ConfigStoreData> m_data;
  std::shared_ptr<CConfigFailurePlan> m_plan;
  Loader m_loader;
  std::string m_loadedFrom;
};

// Builds ConfigStoreData fluently for tests:
//   CConfigStoreBuilder b;
//   b.Session("Dc1").Asset("TCPIP0::h::5025::SOCKET").Flag(ConfigSessionFlag::Simulate, true)
//    .DriverSetup("Model=TQV-B1").Setting("Model", "String", std::string("TQV-F1"))
//    .VirtualName("Out", "Ch", {{1, 3, 0}});
//   b.Module("ortolm").PhysicalName("OutputChannel1", "OutputChannel");
//   b.FailOn(ConfigCall::SessionDriverSetup, E_FAIL);
//   CScopedConfigStoreFactory f(b.Factory());
class CConfigStoreBuilder {
 public:
  using Value = std::variant<std::monostate, std::string, int32_t, double, bool>;

  class SessionBuilder {
   public:
    SessionBuilder& Asset(std::string resourceDescriptor);
    SessionBuilder& Flag(ConfigSessionFlag flag, bool value);
    SessionBuilder& FlagValue(ConfigSessionFlag flag, VARIANT_BOOL raw);
    SessionBuilder& DriverSetup(std::string text);
    SessionBuilder& Module(std::string name);
    // A component of the session's "Configurable Initial Settings" structure
    // (created on first use).
    SessionBuilder& Setting(std::string name, std::string type, Value value);
    SessionBuilder& VirtualName(std::string name, std::string mapTo, std::vector<ConfigVirtualRangeData> ranges = {});
    ConfigDriverSessionData& Data() { return m_store->Sessions[m_index]; }

   private:
    friend class CConfigStoreBuilder;
    SessionBuilder(ConfigStoreData* store, std::size_t index) : m_store(store), m_index(index) {}
    ConfigStoreData* m_store;
    std::size_t m_index;
  };

  class ModuleBuilder {
   public:
    ModuleBuilder& Setting(std::string name, std::string type, Value value);
    ModuleBuilder& PhysicalName(std::string name, std::string repCapName);
    ConfigSoftwareModuleData& Data() { return m_store->Modules[m_index]; }

   private:
    friend class CConfigStoreBuilder;
    ModuleBuilder(ConfigStoreData* store, std::size_t index) : m_store(store), m_index(index) {}
    ConfigStoreData* m_store;
    std::size_t m_index;
  };

  CConfigStoreBuilder();

  // Adds a session or module; the returned builder stays usable while this
  // builder lives.
  SessionBuilder Session(std::string name);
  ModuleBuilder Module(std::string name);
  CConfigStoreBuilder& Locations(std::string processDefault, std::string master);
  CConfigStoreBuilder& FailOn(ConfigCall call, HRESULT hr, int fromOccurrence = 1);

  ConfigStoreData& Data() { return m_data; }
  const std::shared_ptr<CConfigFailurePlan>& Plan() const { return m_plan; }
  // A new store over a copy of the data, sharing the failure plan.
  std::shared_ptr<CMemoryConfigStore> Build() const;
  // A factory that makes such a store at each call.
  ConfigStoreFactory Factory() const;

 private:
  ConfigStoreData m_data;
  std::shared_ptr<CConfigFailurePlan> m_plan;
};

// Adds `component` to the "Configurable Initial Settings" structure of a
// collection (creating the structure when it is missing).
void AddConfigurableInitialSetting(std::vector<ConfigDataComponentData>& components,
                                   ConfigDataComponentData component);
