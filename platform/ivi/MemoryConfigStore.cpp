/*
 * Serves configuration data held in memory through the IConfigStore interfaces and builds such
 * data for callers. A store hands out small reader objects; each carries a Context with shared
 * ownership of the data and the failure plan, plus a raw pointer to its own part of that data.
 * Reader calls first go through the plan, which counts them and may make them fail, and then read.
 * Deserialize can swap in freshly loaded data, while readers made earlier stay on the old data.
 * The builder fills a ConfigStoreData, and Build or Factory copies it into stores that share one
 * plan.
 */
#include "platform/ivi/MemoryConfigStore.h"

#include <algorithm>
#include <utility>

// --- failure plan ---------------------------------------------------------------

void CConfigFailurePlan::FailOn(ConfigCall call, HRESULT hr, int fromOccurrence) {
  std::lock_guard lock(m_lock);
  // A second rule for the same call replaces the first, but the count goes on. With three calls
  // already counted, a rule from occurrence 2 fails the very next call, the fourth.
  m_rules[call] = Rule{hr, fromOccurrence < 1 ? 1 : fromOccurrence};
}

HRESULT CConfigFailurePlan::Check(ConfigCall call) {
  std::lock_guard lock(m_lock);
  // Counts from 1, with or without a rule, so a rule from occurrence 2 lets the first call pass
  // and fails the second and all later ones.
  const int occurrence = ++m_counts[call];
  auto it = m_rules.find(call);
  // Callers in the store stop only on FAILED(hr), so a rule with a success code such as S_FALSE
  // changes nothing.
  return it != m_rules.end() && occurrence >= it->second.from ? it->second.hr : S_OK;
}

int CConfigFailurePlan::Count(ConfigCall call) const {
  std::lock_guard lock(m_lock);
  auto it = m_counts.find(call);
  return it == m_counts.end() ? 0 : it->second;
}

namespace {

// The objects handed out keep the store's data and plan alive.
struct Context {
  // Const and shared: readers keep raw pointers into these vectors, which stay valid because
  // nothing resizes them and each reader keeps them alive.
  std::shared_ptr<const ConfigStoreData> data;
  std::shared_ptr<CConfigFailurePlan> plan;
  HRESULT Check(ConfigCall call) const { return plan ? plan->Check(call) : S_OK; }
};

// Runs the injected check, then the getter.
template <class Fn>
HRESULT Guarded(const Context& ctx, ConfigCall call, Fn&& fn) {
  // A failure returns before fn runs, so the caller's output keeps its old value.
  const HRESULT hr = ctx.Check(call);
  if (FAILED(hr)) return hr;
  fn();
  return S_OK;
}

// 1-based item of a vector, or E_INVALIDARG.
template <class T, class Make, class Out>
HRESULT Item(const Context& ctx, ConfigCall call, const std::vector<T>& items, int32_t index, Make make, Out& out) {
  const HRESULT hr = ctx.Check(call);
  if (FAILED(hr)) return hr;
  // With three items, index 1 gives items[0] and 3 gives items[2]; 0, 4 and negative values are
  // refused. The test for less than 1 must stay, since 0 would pass the size comparison and then
  // index outside the vector.
  if (index < 1 || static_cast<std::size_t>(index) > items.size()) return E_INVALIDARG;
  // make gets a reference to the stored element, not a copy, so the address it keeps points into
  // the shared data.
  out = make(items[static_cast<std::size_t>(index - 1)]);
  return S_OK;
}

template <class T>
HRESULT Count(const Context& ctx, ConfigCall call, const std::vector<T>& items, int32_t& out) {
  return Guarded(ctx, call, [&] { out = static_cast<int32_t>(items.size()); });
}

class CDataComponent;

class CStructure : public IConfigStructure {
 public:
  CStructure(Context ctx, const ConfigDataComponentData* data) : m_ctx(std::move(ctx)), m_data(data) {}
  HRESULT GetDataComponentCount(int32_t& out) override {
    return Count(m_ctx, ConfigCall::StructureCount, m_data->Children, out);
  }
  // Defined below CDataComponent, because its body creates one and needs the complete class.
  HRESULT GetDataComponent(int32_t index, std::shared_ptr<IConfigDataComponent>& out) override;

 private:
  Context m_ctx;
  const ConfigDataComponentData* m_data;
};

class CDataComponent : public IConfigDataComponent {
 public:
  CDataComponent(Context ctx, const ConfigDataComponentData* data) : m_ctx(std::move(ctx)), m_data(data) {}
  HRESULT GetName(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::ComponentName, [&] { out = m_data->Name; });
  }
  HRESULT GetType(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::ComponentType, [&] { out = m_data->Type; });
  }
  // Asking a plain component is no error: the result is S_OK with a null structure, so callers
  // must test the pointer as well.
  HRESULT QueryStructure(std::shared_ptr<IConfigStructure>& out) override {
    return Guarded(m_ctx, ConfigCall::ComponentQueryStructure, [&] {
      out = m_data->IsStructure ? std::make_shared<CStructure>(m_ctx, m_data) : nullptr;
    });
  }
  HRESULT GetStringValue(std::string& out) override { return Value(out); }
  HRESULT GetIntegerValue(int32_t& out) override { return Value(out); }
  HRESULT GetRealValue(double& out) override { return Value(out); }
  HRESULT GetBooleanValue(VARIANT_BOOL& out) override {
    bool b = false;
    const HRESULT hr = Value(b);
    if (SUCCEEDED(hr)) out = b ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }

 private:
  template <class T>
  HRESULT Value(T& out) {
    const HRESULT hr = m_ctx.Check(ConfigCall::ComponentValue);
    if (FAILED(hr)) return hr;
    // Matches the stored alternative exactly and converts nothing: an Integer setting of 5 read
    // through GetRealValue gives E_NOINTERFACE and leaves out alone.
    const T* value = std::get_if<T>(&m_data->Value);
    if (value == nullptr) return E_NOINTERFACE;
    out = *value;
    return S_OK;
  }
  Context m_ctx;
  const ConfigDataComponentData* m_data;
};

HRESULT CStructure::GetDataComponent(int32_t index, std::shared_ptr<IConfigDataComponent>& out) {
  return Item(
      m_ctx, ConfigCall::StructureItem, m_data->Children, index,
      [&](const ConfigDataComponentData& d) { return std::make_shared<CDataComponent>(m_ctx, &d); }, out);
}

// Linear search by exact, case-sensitive name; with duplicates the first one is found. An unknown
// name gives E_INVALIDARG and a null out, whereas an injected failure leaves out as it was.
HRESULT FindComponent(const Context& ctx, const std::vector<ConfigDataComponentData>& components,
                      std::string_view name, std::shared_ptr<IConfigDataComponent>& out) {
  const HRESULT hr = ctx.Check(ConfigCall::DataComponentItem);
  if (FAILED(hr)) return hr;
  for (const ConfigDataComponentData& d : components) {
    if (d.Name == name) {
      out = std::make_shared<CDataComponent>(ctx, &d);
      return S_OK;
    }
  }
  out = nullptr;
  return E_INVALIDARG;
}

class CPhysicalName : public IConfigPhysicalName {
 public:
  CPhysicalName(Context ctx, const ConfigPhysicalNameData* data) : m_ctx(std::move(ctx)), m_data(data) {}
  HRESULT GetName(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::PhysicalName, [&] { out = m_data->Name; });
  }
  HRESULT GetRepCapName(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::PhysicalRepCapName, [&] { out = m_data->RepCapName; });
  }

 private:
  Context m_ctx;
  const ConfigPhysicalNameData* m_data;
};

class CSoftwareModule : public IConfigSoftwareModule {
 public:
  CSoftwareModule(Context ctx, const ConfigSoftwareModuleData* data) : m_ctx(std::move(ctx)), m_data(data) {}
  HRESULT GetDataComponent(std::string_view name, std::shared_ptr<IConfigDataComponent>& out) override {
    return FindComponent(m_ctx, m_data->DataComponents, name, out);
  }
  HRESULT GetName(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::ModuleName, [&] { out = m_data->Name; });
  }
  HRESULT GetPhysicalNameCount(int32_t& out) override {
    return Count(m_ctx, ConfigCall::PhysicalNameCount, m_data->PhysicalNames, out);
  }
  HRESULT GetPhysicalName(int32_t index, std::shared_ptr<IConfigPhysicalName>& out) override {
    return Item(
        m_ctx, ConfigCall::PhysicalNameItem, m_data->PhysicalNames, index,
        [&](const ConfigPhysicalNameData& d) { return std::make_shared<CPhysicalName>(m_ctx, &d); }, out);
  }

 private:
  Context m_ctx;
  const ConfigSoftwareModuleData* m_data;
};

class CVirtualRange : public IConfigVirtualRange {
 public:
  CVirtualRange(Context ctx, const ConfigVirtualRangeData* data) : m_ctx(std::move(ctx)), m_data(data) {}
  HRESULT GetMin(int32_t& out) override {
    return Guarded(m_ctx, ConfigCall::RangeMin, [&] { out = m_data->Min; });
  }
  HRESULT GetMax(int32_t& out) override {
    return Guarded(m_ctx, ConfigCall::RangeMax, [&] { out = m_data->Max; });
  }
  HRESULT GetStartingPhysicalIndex(int32_t& out) override {
    return Guarded(m_ctx, ConfigCall::RangeStartingPhysicalIndex, [&] { out = m_data->StartingPhysicalIndex; });
  }

 private:
  Context m_ctx;
  const ConfigVirtualRangeData* m_data;
};

class CVirtualName : public IConfigVirtualName {
 public:
  CVirtualName(Context ctx, const ConfigVirtualNameData* data) : m_ctx(std::move(ctx)), m_data(data) {}
  HRESULT GetName(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::VirtualName, [&] { out = m_data->Name; });
  }
  HRESULT GetMapTo(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::VirtualMapTo, [&] { out = m_data->MapTo; });
  }
  // Gives 0 for a name without ranges, and then GetRange refuses every index.
  HRESULT GetRangeCount(int32_t& out) override { return Count(m_ctx, ConfigCall::RangeCount, m_data->Ranges, out); }
  HRESULT GetRange(int32_t index, std::shared_ptr<IConfigVirtualRange>& out) override {
    return Item(
        m_ctx, ConfigCall::RangeItem, m_data->Ranges, index,
        [&](const ConfigVirtualRangeData& d) { return std::make_shared<CVirtualRange>(m_ctx, &d); }, out);
  }

 private:
  Context m_ctx;
  const ConfigVirtualNameData* m_data;
};

class CHardwareAsset : public IConfigHardwareAsset {
 public:
  CHardwareAsset(Context ctx, const std::string* descriptor) : m_ctx(std::move(ctx)), m_descriptor(descriptor) {}
  HRESULT GetIoResourceDescriptor(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::AssetResourceDescriptor, [&] { out = *m_descriptor; });
  }

 private:
  Context m_ctx;
  const std::string* m_descriptor;
};

// Returns a pointer into data, or null. The caller must keep data alive for as long as it uses the
// result; the readers do so through their Context.
const ConfigSoftwareModuleData* FindModule(const ConfigStoreData& data, std::string_view name) {
  auto it = std::find_if(data.Modules.begin(), data.Modules.end(),
                         [&](const ConfigSoftwareModuleData& m) { return m.Name == name; });
  return it == data.Modules.end() ? nullptr : &*it;
}

class CDriverSession : public IConfigDriverSession {
 public:
  CDriverSession(Context ctx, const ConfigDriverSessionData* data) : m_ctx(std::move(ctx)), m_data(data) {}
  HRESULT GetDataComponent(std::string_view name, std::shared_ptr<IConfigDataComponent>& out) override {
    return FindComponent(m_ctx, m_data->DataComponents, name, out);
  }
  HRESULT GetName(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::SessionName, [&] { out = m_data->Name; });
  }
  HRESULT GetHardwareAsset(std::shared_ptr<IConfigHardwareAsset>& out) override {
    return Guarded(m_ctx, ConfigCall::SessionHardwareAsset, [&] {
      // A session without an asset answers S_OK with null, so success alone does not mean there is
      // an asset to read.
      out = m_data->HardwareAsset ? std::make_shared<CHardwareAsset>(m_ctx, &*m_data->HardwareAsset) : nullptr;
    });
  }
  HRESULT GetFlag(ConfigSessionFlag flag, VARIANT_BOOL& out) override {
    // The enumerator is the index into Flags, and the raw VARIANT_BOOL goes out unchanged, even
    // when it is neither VARIANT_TRUE nor VARIANT_FALSE.
    return Guarded(m_ctx, ConfigCall::SessionFlag,
                   [&] { out = m_data->Flags[static_cast<std::size_t>(flag)]; });
  }
  HRESULT GetDriverSetup(std::string& out) override {
    return Guarded(m_ctx, ConfigCall::SessionDriverSetup, [&] { out = m_data->DriverSetup; });
  }
  HRESULT GetSoftwareModule(std::shared_ptr<IConfigSoftwareModule>& out) override {
    const HRESULT hr = m_ctx.Check(ConfigCall::SessionSoftwareModule);
    if (FAILED(hr)) return hr;
    // Cleared first, so the two ways without a module below both leave null: no reference is S_OK,
    // an unknown name is an error.
    out = nullptr;
    if (!m_data->SoftwareModule) return S_OK;
    // Searches the data this session came from, not the store's current data, so a later
    // Deserialize cannot mix modules of two loads.
    const ConfigSoftwareModuleData* module = FindModule(*m_ctx.data, *m_data->SoftwareModule);
    if (module == nullptr) return E_INVALIDARG;  // a reference to a module the store lacks
    out = std::make_shared<CSoftwareModule>(m_ctx, module);
    return S_OK;
  }
  HRESULT GetVirtualNameCount(int32_t& out) override {
    return Count(m_ctx, ConfigCall::VirtualNameCount, m_data->VirtualNames, out);
  }
  HRESULT GetVirtualName(int32_t index, std::shared_ptr<IConfigVirtualName>& out) override {
    return Item(
        m_ctx, ConfigCall::VirtualNameItem, m_data->VirtualNames, index,
        [&](const ConfigVirtualNameData& d) { return std::make_shared<CVirtualName>(m_ctx, &d); }, out);
  }

 private:
  Context m_ctx;
  const ConfigDriverSessionData* m_data;
};

}  // namespace

// --- the store --------------------------------------------------------------------

CMemoryConfigStore::CMemoryConfigStore(ConfigStoreData data, std::shared_ptr<CConfigFailurePlan> plan,
                                       Loader loader)
    : m_data(std::make_shared<const ConfigStoreData>(std::move(data))),
      m_plan(std::move(plan)),
      m_loader(std::move(loader)) {}

HRESULT CMemoryConfigStore::GetProcessDefaultLocation(std::string& out) {
  return Guarded(Context{m_data, m_plan}, ConfigCall::ProcessDefaultLocation,
                 [&] { out = m_data->ProcessDefaultLocation; });
}

HRESULT CMemoryConfigStore::GetMasterLocation(std::string& out) {
  return Guarded(Context{m_data, m_plan}, ConfigCall::MasterLocation, [&] { out = m_data->MasterLocation; });
}

HRESULT CMemoryConfigStore::Deserialize(std::string_view location, std::string& error) {
  HRESULT hr = Context{m_data, m_plan}.Check(ConfigCall::Deserialize);
  if (FAILED(hr)) return hr;
  // Without a loader the data given to the constructor stays in use and only the location is
  // recorded.
  if (m_loader) {
    // Loaded into a local object, so a failed load leaves the store's data and m_loadedFrom as
    // they were.
    ConfigStoreData loaded;
    hr = m_loader(location, loaded, error);
    if (FAILED(hr)) return hr;
    // The two locations belong to the store rather than to the loaded content, so they are carried
    // over before the swap.
    loaded.ProcessDefaultLocation = m_data->ProcessDefaultLocation;
    loaded.MasterLocation = m_data->MasterLocation;
    // Replaces the pointer rather than the contents: existing readers own the old data and their
    // raw pointers stay valid.
    m_data = std::make_shared<const ConfigStoreData>(std::move(loaded));
  }
  m_loadedFrom.assign(location);
  return S_OK;
}

HRESULT CMemoryConfigStore::GetDriverSession(std::string_view name, std::shared_ptr<IConfigDriverSession>& out) {
  const Context ctx{m_data, m_plan};
  const HRESULT hr = ctx.Check(ConfigCall::GetDriverSession);
  if (FAILED(hr)) return hr;
  out = nullptr;
  for (const ConfigDriverSessionData& s : m_data->Sessions) {
    if (s.Name == name) {
      out = std::make_shared<CDriverSession>(ctx, &s);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT CMemoryConfigStore::GetSoftwareModule(std::string_view name, std::shared_ptr<IConfigSoftwareModule>& out) {
  const Context ctx{m_data, m_plan};
  const HRESULT hr = ctx.Check(ConfigCall::GetSoftwareModule);
  if (FAILED(hr)) return hr;
  out = nullptr;
  const ConfigSoftwareModuleData* module = FindModule(*m_data, name);
  if (module == nullptr) return E_INVALIDARG;
  out = std::make_shared<CSoftwareModule>(ctx, module);
  return S_OK;
}

// --- builder ------------------------------------------------------------------------

void AddConfigurableInitialSetting(std::vector<ConfigDataComponentData>& components,
                                   ConfigDataComponentData component) {
  // A plain component that has the reserved name but is not a structure does not match, and a
  // separate structure is then added.
  auto it = std::find_if(components.begin(), components.end(), [](const ConfigDataComponentData& d) {
    return d.Name == kConfigurableInitialSettings && d.IsStructure;
  });
  if (it == components.end()) {
    ConfigDataComponentData structure;
    structure.Name = std::string(kConfigurableInitialSettings);
    structure.Type = "Structure";
    structure.IsStructure = true;
    components.push_back(std::move(structure));
    // push_back may move the elements and invalidates the end iterator, so the position is taken
    // anew.
    it = std::prev(components.end());
  }
  // Settings gather in one structure in call order: two calls on an empty vector leave one
  // component with two children.
  it->Children.push_back(std::move(component));
}

namespace {
ConfigDataComponentData MakeSetting(std::string name, std::string type, CConfigStoreBuilder::Value value) {
  ConfigDataComponentData d;
  d.Name = std::move(name);
  d.Type = std::move(type);
  d.Value = std::move(value);
  return d;
}
}  // namespace

CConfigStoreBuilder::SessionBuilder& CConfigStoreBuilder::SessionBuilder::Asset(std::string resourceDescriptor) {
  Data().HardwareAsset = std::move(resourceDescriptor);
  return *this;
}

CConfigStoreBuilder::SessionBuilder& CConfigStoreBuilder::SessionBuilder::Flag(ConfigSessionFlag flag, bool value) {
  return FlagValue(flag, value ? VARIANT_TRUE : VARIANT_FALSE);
}

// Takes any raw value, such as 1, which is neither of the two VARIANT_BOOL constants; GetFlag then
// returns it as it is.
CConfigStoreBuilder::SessionBuilder& CConfigStoreBuilder::SessionBuilder::FlagValue(ConfigSessionFlag flag,
                                                                                    VARIANT_BOOL raw) {
  Data().Flags[static_cast<std::size_t>(flag)] = raw;
  return *this;
}

CConfigStoreBuilder::SessionBuilder& CConfigStoreBuilder::SessionBuilder::DriverSetup(std::string text) {
  Data().DriverSetup = std::move(text);
  return *this;
}

// Stores only a name. The module may be added before or after, and a name that never gets one
// shows up as E_INVALIDARG from the session's GetSoftwareModule.
CConfigStoreBuilder::SessionBuilder& CConfigStoreBuilder::SessionBuilder::Module(std::string name) {
  Data().SoftwareModule = std::move(name);
  return *this;
}

// type is free text and is not checked against value: GetType returns the text, while the value
// getters go by what value holds. Type Real with an integer 5 answers GetIntegerValue.
CConfigStoreBuilder::SessionBuilder& CConfigStoreBuilder::SessionBuilder::Setting(std::string name, std::string type,
                                                                                  Value value) {
  AddConfigurableInitialSetting(Data().DataComponents, MakeSetting(std::move(name), std::move(type), std::move(value)));
  return *this;
}

CConfigStoreBuilder::SessionBuilder& CConfigStoreBuilder::SessionBuilder::VirtualName(
    std::string name, std::string mapTo, std::vector<ConfigVirtualRangeData> ranges) {
  Data().VirtualNames.push_back({std::move(name), std::move(mapTo), std::move(ranges)});
  return *this;
}

CConfigStoreBuilder::ModuleBuilder& CConfigStoreBuilder::ModuleBuilder::Setting(std::string name, std::string type,
                                                                                Value value) {
  AddConfigurableInitialSetting(Data().DataComponents, MakeSetting(std::move(name), std::move(type), std::move(value)));
  return *this;
}

CConfigStoreBuilder::ModuleBuilder& CConfigStoreBuilder::ModuleBuilder::PhysicalName(std::string name,
                                                                                     std::string repCapName) {
  Data().PhysicalNames.push_back({std::move(name), std::move(repCapName)});
  return *this;
}

CConfigStoreBuilder::CConfigStoreBuilder() : m_plan(std::make_shared<CConfigFailurePlan>()) {
  m_data.MasterLocation = "memory:";
}

CConfigStoreBuilder::SessionBuilder CConfigStoreBuilder::Session(std::string name) {
  ConfigDriverSessionData session;
  session.Name = std::move(name);
  // Appends without looking for duplicates; GetDriverSession finds only the first session of a
  // name.
  m_data.Sessions.push_back(std::move(session));
  // Passes an index rather than an element's address, because a later Session call may reallocate
  // the vector. The pointer to m_data ties the returned object to this builder's lifetime.
  return SessionBuilder(&m_data, m_data.Sessions.size() - 1);
}

CConfigStoreBuilder::ModuleBuilder CConfigStoreBuilder::Module(std::string name) {
  ConfigSoftwareModuleData module;
  module.Name = std::move(name);
  m_data.Modules.push_back(std::move(module));
  return ModuleBuilder(&m_data, m_data.Modules.size() - 1);
}

CConfigStoreBuilder& CConfigStoreBuilder::Locations(std::string processDefault, std::string master) {
  m_data.ProcessDefaultLocation = std::move(processDefault);
  m_data.MasterLocation = std::move(master);
  return *this;
}

CConfigStoreBuilder& CConfigStoreBuilder::FailOn(ConfigCall call, HRESULT hr, int fromOccurrence) {
  // Goes into the shared plan, so it also affects stores already built.
  m_plan->FailOn(call, hr, fromOccurrence);
  return *this;
}

std::shared_ptr<CMemoryConfigStore> CConfigStoreBuilder::Build() const {
  // The data is copied, so later builder changes do not reach this store; the plan is shared, so
  // failure rules and counts do.
  return std::make_shared<CMemoryConfigStore>(m_data, m_plan);
}

ConfigStoreFactory CConfigStoreBuilder::Factory() const {
  // Takes its own copy of the data at this moment, so the factory may outlive the builder. Stores
  // made by it share the plan and its counts: when two stores each call Deserialize once, the
  // second call counts as occurrence 2.
  return [data = m_data, plan = m_plan](std::shared_ptr<IConfigStore>& out) {
    out = std::make_shared<CMemoryConfigStore>(data, plan);
    return S_OK;
  };
}
