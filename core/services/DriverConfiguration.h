// The configuration a driver loads at Initialize: defaults, then the IVI
// Configuration Store, then the option string (whose DriverSetup part is
// applied before its inherent options).
//
// CDriverConfiguration is the state the driver root keeps between calls (a
// member of CDriver): the six inherent option flags and their initial copies,
// the option string, logical name and resource descriptor, the DriverSetup
// text and maps, the configurable initial settings, the repeated-capability
// name maps and the model string.  Its operations report failures through
// the driver's IErrorReporter and return the HRESULT; run them inside a member
// call (the reporter reads the current call context).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/services/OptionPairs.h"
#include "errors/IErrorReporter.h"
#include "platform/com/Variant.h"
#include "platform/ivi/ConfigStore.h"
#include "trace/TraceSetup.h"

// The six IVI inherent options.
struct InherentOptions {
  bool Cache = true;
  bool InterchangeCheck = false;
  bool QueryInstrumentStatus = false;
  bool RangeCheck = true;
  bool RecordCoercions = false;
  bool Simulate = false;
  friend bool operator==(const InherentOptions&, const InherentOptions&) = default;
};

// The fixed values of the driver class that configuration loading reads.
struct ConfigurationDefaults {
  std::string_view ComponentPrefix = "ortolm";  // names the store's software module
  std::string_view DefaultModel = "TQV-A1";     // used when simulating without a model
};

class CDriverConfiguration {
 public:
  CDriverConfiguration() = default;
  CDriverConfiguration(const CDriverConfiguration&) = delete;
  CDriverConfiguration& operator=(const CDriverConfiguration&) = delete;

  // --- state -----------------------------------------------------------------
  InherentOptions Options;         // the current flags (the driver's put_ members change them)
  InherentOptions InitialOptions;  // the flags as they stood when loading ended
  std::string OptionString;
  std::string LogicalName;           // the store's driver-session name, else empty
  std::string IoResourceDescriptor;  // what the I/O session opens
  std::string DriverSetup;           // the DriverSetup text, unchanged; Close empties it
  // The current instrument model.  Loading sets it from DriverSetup and the
  // configurable initial setting "model" and, when simulating without one, to
  // the default model; the identification query writes it too.  Loading does
  // not empty it.
  std::string Model;
  COptionPairMap InitOptions;         // lower-case option name -> value
  COptionPairMap DriverSetupOptions;  // lower-case DriverSetup key -> value
  std::map<std::string, CComVariant> InitialSettings;  // lower-case name -> VT_BSTR/VT_I4/VT_R8/VT_I2
  std::unordered_map<std::string, std::string> VirtualToPhysical;  // lower-case virtual -> physical
  std::unordered_map<std::string, std::string> PhysicalToVirtual;  // lower-case physical -> virtual
  // Physical name (case kept) -> its repeated-capability name.  Kept for the
  // life of the driver: a later load adds and replaces, never empties.
  std::unordered_map<std::string, std::string> PhysicalNames;
  TraceSetup Trace;

  // --- loading -----------------------------------------------------------------

  // The whole configuration load of Initialize.  Empties the per-load state
  // (Trace included), sets the defaults, reads the store (CreateConfigStore)
  // and applies the option string.  The result is S_OK or the first failure;
  // the state keeps whatever was applied before it.  A store that is there
  // but cannot be loaded fails the load before anything is read from it or
  // from the option string: error 25 when it is malformed, else error 4, the
  // store's own description (its file, the line, the reason) following the text.
  HRESULT LoadConfiguration(std::string_view resourceName, std::string_view optionString, IErrorReporter& reporter,
                            const ConfigurationDefaults& defaults = {});

  // Applies an option string: the DriverSetup part after "DRIVERSETUP=" (any
  // case; also "DRIVERSETUP" + blanks + "="), then the name=value pairs
  // before it in the 17-bin map order.  Errors 8 and 19.
  HRESULT ParseOptionString(std::string_view text, IErrorReporter& reporter);
  // Stores a DriverSetup text and applies its pairs ("NumPhases:" counts as
  // "NumPhases=").  Error 19.
  HRESULT ParseDriverSetup(std::string_view text, IErrorReporter& reporter);
  // One inherent option (name and value as found; trimmed here).
  HRESULT ProcessInitOption(std::string_view name, std::string_view value, IErrorReporter& reporter);
  // One DriverSetup pair.
  HRESULT ProcessDriverSetupOption(std::string_view key, std::string_view value, IErrorReporter& reporter);

  // Forgets the trace settings named so far (LoadConfiguration does this first).
  void ClearTraceSetup() { Trace = TraceSetup{}; }

  // --- look-ups for the node forwarders ----------------------------------------

  // Value under the lower-cased name, else "".
  std::string GetInitOption(std::string_view name) const;
  std::string GetDriverSetupOption(std::string_view key) const;
  // The initial setting under the lower-cased name, or null.
  const VARIANT* FindInitialSetting(std::string_view name) const;
  // A VT_BSTR setting as narrow text; false (out unchanged) otherwise.
  bool GetConfigString(std::string_view name, std::string& out) const;
  // The setting converted with VariantChangeType; false when absent or not convertible.
  bool GetConfigLong(std::string_view name, int32_t& out) const;
  bool GetConfigDouble(std::string_view name, double& out) const;
  bool GetConfigBool(std::string_view name, bool& out) const;
  // Physical name of a virtual name (else the name), then only the text after
  // the first "!!" when it holds one.
  std::string GetPhysicalName(std::string_view name) const;
  // Virtual name of a physical name, else the name.
  std::string GetVirtualName(std::string_view name) const;
  // repCap + "!!" + name when that is a physical name of the store, else name.
  std::string MapNestedRepCapName(std::string_view repCap, std::string_view name) const;

  // Most names one virtual-name range enters; the rest of a larger range is
  // not entered.
  static constexpr int64_t kMaxVirtualRangeNames = kConfigMaxVirtualRangeNames;

 private:
  HRESULT ReadStore(IConfigStore& store, std::string_view resourceName, IErrorReporter& reporter,
                    const ConfigurationDefaults& defaults, bool& returnAtOnce);
  HRESULT LoadDriverConfiguration(IConfigDriverSession* session, IErrorReporter& reporter);
  HRESULT LoadInitialSettingsOf(IConfigDataComponentOwner* owner, std::string_view method,
                                std::string_view parameter, IErrorReporter& reporter);
  HRESULT LoadConfigurableInitialSettings(IConfigStructure* structure, IErrorReporter& reporter);
  HRESULT LoadVirtualNames(IConfigDriverSession& session);
  HRESULT LoadPhysicalNames(IConfigSoftwareModule& module);
  void ApplyModelSetting();
};
