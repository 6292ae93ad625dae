/*
 * Gathers a driver session's settings from the IVI Configuration Store and the caller's option
 * string, then answers look-ups on them. LoadConfiguration is the entry point: it resets state,
 * tries to open the store, and lets ReadStore or, without a store, ParseOptionString fill the
 * members. Sources are applied from weakest to strongest, each overwriting the last: session
 * flags, the store's DriverSetup, configurable initial settings, then the option string. Parsing
 * is table-driven, with lower-case keys matched against rows that name the member to set or the
 * function to run. The look-up methods read the maps that loading filled, so they find nothing
 * before it has run.
 */
#include "core/services/DriverConfiguration.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "platform/win/Crt.h"
#include "platform/win/Text.h"

namespace {

// --- value words --------------------------------------------------------------

std::optional<bool> ParseValueWord(std::string_view value) {
  struct Word {
    std::string_view text;
    bool value;
  };
  // The whole text must match a word, ignoring case: "vi_true" gives true, while "yes" gives no
  // value. Nothing is trimmed here, so a caller that accepts surrounding blanks must trim first.
  static constexpr std::array<Word, 6> kWords{{
      {"true", true}, {"VI_TRUE", true}, {"1", true}, {"false", false}, {"VI_FALSE", false}, {"0", false}}};
  for (const Word& w : kWords)
    if (EqualsNoCase(value, w.text)) return w.value;
  return std::nullopt;
}

// A DriverSetup integer read as atoi reads it (leading blanks, an optional
// sign, the digits up to the first other character; no digits give 0), but
// refused when negative or beyond the 32-bit range.
std::optional<int32_t> ParseSetupInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && CrtIsSpace(text[i])) ++i;
  bool negative = false;
  // One sign at most is taken. In "+-5" the minus then stops the digit loop, so the result is 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && CrtIsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot overflow however long the digit run is.
    if (value > INT32_MAX) return std::nullopt;
  }
  // "-0" is accepted as 0 and "-5" is refused; "12abc" has already stopped at the "a" and gives
  // 12.
  if (negative && value != 0) return std::nullopt;
  return static_cast<int32_t>(value);
}

// --- the inherent options --------------------------------------------------------

struct InherentOptionRow {
  std::string_view name;  // lower case, as the option string names it
  bool InherentOptions::*flag;
};
// ProcessInitOption compares a lower-cased key with these names exactly, so a name containing a
// capital would never match.
constexpr std::array<InherentOptionRow, 6> kInherentOptions{{
    {"cache", &InherentOptions::Cache},
    {"interchangecheck", &InherentOptions::InterchangeCheck},
    {"queryinstrstatus", &InherentOptions::QueryInstrumentStatus},
    {"rangecheck", &InherentOptions::RangeCheck},
    {"recordcoercions", &InherentOptions::RecordCoercions},
    {"simulate", &InherentOptions::Simulate},
}};

// The store's six session values, in the order they are read.
struct SessionFlagRow {
  ConfigSessionFlag flag;
  bool InherentOptions::*option;
};
// LoadDriverConfiguration stops at the first flag that cannot be read, so the rows before it are
// already in Options when the failure is returned.
constexpr std::array<SessionFlagRow, 6> kSessionFlags{{
    {ConfigSessionFlag::Cache, &InherentOptions::Cache},
    {ConfigSessionFlag::InterchangeCheck, &InherentOptions::InterchangeCheck},
    {ConfigSessionFlag::QueryInstrStatus, &InherentOptions::QueryInstrumentStatus},
    {ConfigSessionFlag::RangeCheck, &InherentOptions::RangeCheck},
    {ConfigSessionFlag::RecordCoercions, &InherentOptions::RecordCoercions},
    {ConfigSessionFlag::Simulate, &InherentOptions::Simulate},
}};

// --- the DriverSetup keys ------------------------------------------------------------

using SetupApply = HRESULT (*)(CDriverConfiguration&, std::string_view value, IErrorReporter&);

// Any text is accepted, so unlike the flag and integer keys this one never calls the reporter.
HRESULT ApplyModel(CDriverConfiguration& config, std::string_view value, IErrorReporter&) {
  config.Model.assign(value);
  return S_OK;
}

template <std::optional<std::string> TraceSetup::*Field>
HRESULT ApplyTraceText(CDriverConfiguration& config, std::string_view value, IErrorReporter&) {
  // The optional becomes engaged even for an empty value, which keeps "given but empty" distinct
  // from "not given".
  config.Trace.*Field = std::string(value);
  return S_OK;
}

// Trace and TraceArray: a true or false word, else error 19.  A false Trace
// always succeeds: it asks the trace object to switch tracing off.
template <std::optional<bool> TraceSetup::*Field>
HRESULT ApplyTraceFlag(CDriverConfiguration& config, std::string_view value, IErrorReporter& reporter) {
  const std::optional<bool> word = ParseValueWord(value);
  if (!word) return reporter.ReportUnknownOptionValue(value);
  // The field is written only after the word is recognised, so a refused value leaves the earlier
  // setting in place.
  config.Trace.*Field = *word;
  return S_OK;
}

template <std::optional<int32_t> TraceSetup::*Field>
HRESULT ApplyTraceInteger(CDriverConfiguration& config, std::string_view value, IErrorReporter& reporter) {
  // Text without digits counts as 0 and is stored; only a negative or too large number is
  // reported.
  const std::optional<int32_t> number = ParseSetupInteger(value);
  if (!number) return reporter.ReportUnknownOptionValue(value);
  config.Trace.*Field = *number;
  return S_OK;
}

struct SetupKeyRow {
  std::string_view key;  // lower case
  SetupApply apply;
};
// The position of a row has no effect, since the keys are distinct and ProcessDriverSetupOption
// stops at the first match. A key that is not listed is still recorded in DriverSetupOptions.
constexpr std::array<SetupKeyRow, 8> kSetupKeys{{
    {"model", &ApplyModel},
    {"trace", &ApplyTraceFlag<&TraceSetup::Trace>},
    {"tracename", &ApplyTraceText<&TraceSetup::TraceName>},
    {"tracesizemax", &ApplyTraceInteger<&TraceSetup::TraceSizeMax>},
    {"tracearray", &ApplyTraceFlag<&TraceSetup::TraceArray>},
    {"tracearraysizemax", &ApplyTraceInteger<&TraceSetup::TraceArraySizeMax>},
    {"tracesaveinterval", &ApplyTraceInteger<&TraceSetup::TraceSaveInterval>},
    {"tracetransform", &ApplyTraceText<&TraceSetup::TraceTransform>},
}};

// Copies text with each occurrence of from replaced, scanning left to right and never rescanning
// what it inserted. from must not be empty: pos would then stop advancing and the loop would not
// end.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size())
    out.append(text.substr(pos, hit - pos)).append(to);
  out.append(text.substr(pos));
  return out;
}

// --- the store ------------------------------------------------------------------------

// Opens and loads the store: S_OK and the store; S_OK and null when there is
// none (no store can be made or located, or there is none at its location);
// a failure when there is one that cannot be loaded (unreadable, malformed),
// described in `failure`, never taken for no store: that would drop the
// user's settings and report success.
HRESULT OpenConfigStore(std::shared_ptr<IConfigStore>& out, std::string& failure) {
  // Cleared first and set only after a successful load, so the caller never receives a store that
  // failed to deserialize.
  out = nullptr;
  std::shared_ptr<IConfigStore> store;
  if (FAILED(CreateConfigStore(store)) || !store) return S_OK;
  std::string location;
  if (FAILED(store->GetProcessDefaultLocation(location))) return S_OK;
  // The master location is asked for only when the process default is empty; a process default
  // that is set takes precedence.
  if (location.empty() && FAILED(store->GetMasterLocation(location))) return S_OK;
  const HRESULT hr = store->Deserialize(location, failure);
  // This test must come before the general failure test, or a store that merely does not exist
  // would be reported as one that cannot be loaded.
  if (IsNoConfigStore(hr)) return S_OK;
  if (FAILED(hr)) {
    // Keeps the loader's own description when there is one; otherwise the text is built from the
    // location and the code, such as "0x80070005". That takes 10 characters and a terminator,
    // which fits the buffer.
    if (failure.empty()) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      failure = "The configuration store '" + location + "' could not be loaded (" + code + ").";
    }
    return hr;
  }
  out = std::move(store);
  return S_OK;
}

// One configurable initial setting by its type text; false for a type that
// carries no value the driver keeps.
struct SettingTypeRow {
  std::string_view type;
  HRESULT (*read)(IConfigDataComponent&, CComVariant&);
};
// Each reader assigns the variant only on success and hands back the component's own HRESULT,
// which LoadConfigurableInitialSettings examines.
constexpr std::array<SettingTypeRow, 4> kSettingTypes{{
    {"String",
     [](IConfigDataComponent& c, CComVariant& v) {
       std::string s;
       const HRESULT hr = c.GetStringValue(s);
       if (SUCCEEDED(hr)) v = CComVariant(std::string_view(s));
       return hr;
     }},
    {"Integer",
     [](IConfigDataComponent& c, CComVariant& v) {
       int32_t n = 0;
       const HRESULT hr = c.GetIntegerValue(n);
       if (SUCCEEDED(hr)) v = CComVariant(n);
       return hr;
     }},
    {"Real",
     [](IConfigDataComponent& c, CComVariant& v) {
       double d = 0;
       const HRESULT hr = c.GetRealValue(d);
       if (SUCCEEDED(hr)) v = CComVariant(d);
       return hr;
     }},
    {"Boolean",  // kept as VT_I2 holding the VARIANT_BOOL value
     [](IConfigDataComponent& c, CComVariant& v) {
       VARIANT_BOOL b = VARIANT_FALSE;
       const HRESULT hr = c.GetBooleanValue(b);
       // VARIANT_TRUE is stored as -1, so GetConfigBool reads it as true while GetConfigLong gives
       // -1, not 1.
       if (SUCCEEDED(hr)) v = CComVariant(static_cast<int16_t>(b));
       return hr;
     }},
}};

}  // namespace

// --- option string and DriverSetup -------------------------------------------------------

HRESULT CDriverConfiguration::ParseOptionString(std::string_view text, IErrorReporter& reporter) {
  // Cleared even for empty text, so InitOptions reflects only the latest option string. Empty text
  // leaves the DriverSetup members alone, which lets a setup read from the store stand.
  InitOptions.Clear();
  if (text.empty()) return S_OK;

  constexpr std::size_t kMarkerLength = 12;  // "DRIVERSETUP=" and "DRIVERSETUP "
  // The search runs on an upper-case copy, but the pieces are cut from text. This works because
  // ASCII case conversion keeps the length, so positions agree in both strings.
  const std::string upper = ToUpperAscii(text);
  std::string_view optionPart = text;
  // No value means the string has no DriverSetup, and the earlier setup is kept; an empty view
  // means it is present but blank, and the earlier setup text and options are cleared.
  std::optional<std::string_view> setupPart;
  // All that follows the marker belongs to the setup, so inherent options must precede it. In
  // "Simulate=1,DriverSetup=Model=X" the marker is at 11: the option part is "Simulate=1," and the
  // setup, starting at 23, is "Model=X".
  if (std::size_t p = upper.find("DRIVERSETUP="); p != std::string::npos) {
    setupPart = text.substr(p + kMarkerLength);
    optionPart = text.substr(0, p);
  } else if (p = upper.find("DRIVERSETUP "); p != std::string::npos) {
    // Handles blanks between the word and its equals sign, as in "DriverSetup  = Model=X". If
    // another character follows the blanks, setupPart stays unset and the whole text is read as
    // ordinary options.
    std::size_t q = p + kMarkerLength;
    while (q < text.size() && CrtIsSpace(text[q])) ++q;
    if (q == text.size()) {
      setupPart = std::string_view();
      optionPart = text.substr(0, p);
    } else if (text[q] == '=') {
      setupPart = text.substr(q + 1);
      optionPart = text.substr(0, p);
    }
  }

  // The setup is handled before the inherent options, so when it fails none of the options in
  // front of it are applied.
  if (setupPart) {
    const HRESULT hr = ParseDriverSetup(*setupPart, reporter);
    if (FAILED(hr)) return hr;
  }

  COptionPairMap pairs;
  ParseOptionPairs(optionPart, pairs);
  HRESULT result = S_OK;
  // result holds only the latest pair's outcome, so the callback answers false on a failure to
  // keep a later pair from overwriting it.
  pairs.ForEach([&](const std::string& name, const std::string& value) {
    result = ProcessInitOption(name, value, reporter);
    return SUCCEEDED(result);
  });
  // Turns other success codes, such as S_FALSE, into S_OK.
  return FAILED(result) ? result : S_OK;
}

HRESULT CDriverConfiguration::ProcessInitOption(std::string_view name, std::string_view value,
                                                IErrorReporter& reporter) {
  // An empty name or value is reported as an invalid argument; the test looks at the text before
  // trimming.
  if (name.empty()) return reporter.ReportInvalidNumber("ProcessInitOption", "strNameIn", 0, "%d");
  if (value.empty()) return reporter.ReportInvalidNumber("ProcessInitOption", "strValueIn", 0, "%d");
  const std::string key = ToLowerAscii(TrimView(name));
  const std::string_view trimmedValue = TrimView(value);
  for (const InherentOptionRow& row : kInherentOptions) {
    if (key != row.name) continue;
    const std::optional<bool> word = ParseValueWord(trimmedValue);
    // Returns before InitOptions is touched, so an inherent option with a bad word is neither
    // applied nor recorded.
    if (!word) return reporter.ReportUnknownOptionValue(trimmedValue);
    Options.*row.flag = *word;
    break;
  }
  // Names outside the table are kept too and raise no error; GetInitOption is how they are read
  // back.
  InitOptions.Set(key, trimmedValue);
  return S_OK;
}

HRESULT CDriverConfiguration::ParseDriverSetup(std::string_view text, IErrorReporter& reporter) {
  DriverSetupOptions.Clear();
  // DriverSetup keeps the text exactly as given; the rewriting below affects only the copy that is
  // parsed.
  DriverSetup.assign(text);
  // Lets "NumPhases:3" be read as the pair "NumPhases=3". The match is case-sensitive, so
  // "numphases:3" is left as it is.
  const std::string copy = ReplaceAll(text, "NumPhases:", "NumPhases=");
  COptionPairMap pairs;
  ParseOptionPairs(copy, pairs);
  HRESULT result = S_OK;
  // Settings that an earlier setup put in Model or Trace are not reset here, so a second setup
  // changes only those it names.
  pairs.ForEach([&](const std::string& key, const std::string& value) {
    result = ProcessDriverSetupOption(key, value, reporter);
    return SUCCEEDED(result);
  });
  return FAILED(result) ? result : S_OK;
}

HRESULT CDriverConfiguration::ProcessDriverSetupOption(std::string_view key, std::string_view value,
                                                       IErrorReporter& reporter) {
  const std::string lowerKey = ToLowerAscii(TrimView(key));
  HRESULT hr = S_OK;
  for (const SetupKeyRow& row : kSetupKeys) {
    if (lowerKey == row.key) {
      hr = row.apply(*this, value, reporter);
      break;
    }
  }
  // Runs whatever the outcome above, so a value that was refused is still visible through
  // GetDriverSetupOption, while hr carries the failure.
  DriverSetupOptions.Set(lowerKey, value);
  return hr;
}

// --- configuration loading -----------------------------------------------------------------

HRESULT CDriverConfiguration::LoadConfiguration(std::string_view resourceName, std::string_view optionString,
                                                IErrorReporter& reporter, const ConfigurationDefaults& defaults) {
  // Stored before anything is read because ReadStore and the branch without a store both parse
  // this member, not the argument.
  OptionString.assign(optionString);
  IoResourceDescriptor.clear();
  LogicalName.clear();
  InitOptions.Clear();
  DriverSetupOptions.Clear();
  InitialSettings.clear();
  VirtualToPhysical.clear();
  PhysicalToVirtual.clear();
  ClearTraceSetup();
  // Back to the defaults before loading, so an option that neither source mentions does not carry
  // over from an earlier call.
  Options = InherentOptions{};

  std::shared_ptr<IConfigStore> store;
  std::string failure;
  HRESULT hr = OpenConfigStore(store, failure);
  if (FAILED(hr)) {
    // Malformed content and a store that cannot be read are reported as different errors. In both
    // cases the option string is not parsed and IoResourceDescriptor stays empty.
    hr = hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA) ? reporter.ReportInvalidFileFormat(failure)
                                                      : reporter.ReportCannotOpenFile(failure);
  } else if (store) {
    bool returnAtOnce = false;
    hr = ReadStore(*store, resourceName, reporter, defaults, returnAtOnce);
    if (returnAtOnce) return hr;
  } else {
    // Without a store there are no logical names to resolve, so the resource name is used directly
    // as the descriptor.
    IoResourceDescriptor.assign(resourceName);
    hr = ParseOptionString(OptionString, reporter);
  }

  // Must follow the parsing, since either source may switch Simulate on or name a model. The
  // default only fills a gap and never replaces a configured model.
  if (Options.Simulate && Model.empty()) Model.assign(defaults.DefaultModel);
  // Records the options as loading left them, which is why it comes after the last step that can
  // change Options.
  InitialOptions = Options;
  return hr;
}

HRESULT CDriverConfiguration::ReadStore(IConfigStore& store, std::string_view resourceName,
                                        IErrorReporter& reporter, const ConfigurationDefaults& defaults,
                                        bool& returnAtOnce) {
  std::shared_ptr<IConfigDriverSession> session;
  // A failed look-up is not an error: it means resourceName is no logical name in the store, and
  // the branch further down takes it as a resource descriptor.
  if (FAILED(store.GetDriverSession(resourceName, session))) session.reset();

  if (session) {
    LogicalName.assign(resourceName);
    // The order sets the precedence. If the store's setup has Model=A, the initial settings B and
    // the option string's setup C, then Model ends as C; with no model in the option string it
    // ends as B.
    HRESULT hr = LoadDriverConfiguration(session.get(), reporter);
    if (FAILED(hr)) return hr;
    hr = LoadInitialSettingsOf(session.get(), "LoadDriverConfiguration", "spDriverSession", reporter);
    if (FAILED(hr)) return hr;
    hr = ParseOptionString(OptionString, reporter);
    if (FAILED(hr)) return hr;
    std::shared_ptr<IConfigSoftwareModule> module;
    hr = session->GetSoftwareModule(module);
    if (FAILED(hr)) {
      // Makes LoadConfiguration hand this code back immediately, without the default model or the
      // InitialOptions snapshot.
      returnAtOnce = true;
      return hr;
    }
    // With a session, a missing software module is acceptable and just means no physical names;
    // without one, as below, it is reported as a failure.
    return module ? LoadPhysicalNames(*module) : S_OK;
  }

  IoResourceDescriptor.assign(resourceName);
  std::shared_ptr<IConfigSoftwareModule> module;
  // No session points to the module here, so it is looked up by the driver's own component prefix.
  if (FAILED(store.GetSoftwareModule(defaults.ComponentPrefix, module))) module.reset();
  if (!module)
    return reporter.ReportUnrecoverableFailure("Software module could not be loaded from the IVI Configuration Store.");
  HRESULT hr = LoadInitialSettingsOf(module.get(), "LoadConfigurableInitialSettings", "spSoftwareModule", reporter);
  if (FAILED(hr)) return hr;
  hr = ParseOptionString(OptionString, reporter);
  if (FAILED(hr)) return hr;
  return LoadPhysicalNames(*module);
}

HRESULT CDriverConfiguration::LoadDriverConfiguration(IConfigDriverSession* session, IErrorReporter& reporter) {
  if (session == nullptr) return reporter.ReportInvalidNumber("LoadDriverConfiguration", "pDriverSession", 0, "%d");
  // Virtual names come first, so a failure there returns before the descriptor, the flags or the
  // setup are touched.
  HRESULT hr = LoadVirtualNames(*session);
  if (FAILED(hr)) return hr;

  IoResourceDescriptor.clear();
  std::shared_ptr<IConfigHardwareAsset> asset;
  if (FAILED(hr = session->GetHardwareAsset(asset))) return hr;
  // A session without a hardware asset is valid and leaves the descriptor empty.
  if (asset) {
    std::string descriptor;
    if (FAILED(hr = asset->GetIoResourceDescriptor(descriptor))) return hr;
    IoResourceDescriptor = std::move(descriptor);
  }

  for (const SessionFlagRow& row : kSessionFlags) {
    VARIANT_BOOL value = VARIANT_FALSE;
    if (FAILED(hr = session->GetFlag(row.flag, value))) return hr;
    // Any nonzero value counts as true, not only VARIANT_TRUE (-1).
    Options.*row.option = value != 0;
  }

  std::string setup;
  if (FAILED(hr = session->GetDriverSetup(setup))) return hr;
  // Called even when the stored setup is empty, so DriverSetup and DriverSetupOptions match the
  // session instead of keeping older content.
  return ParseDriverSetup(setup, reporter);
}

HRESULT CDriverConfiguration::LoadInitialSettingsOf(IConfigDataComponentOwner* owner, std::string_view method,
                                                    std::string_view parameter, IErrorReporter& reporter) {
  // method and parameter serve only this report, so that it names the step and argument of the
  // caller.
  if (owner == nullptr) return reporter.ReportInvalidNumber(method, parameter, 0, "%d");
  std::shared_ptr<IConfigDataComponent> component;
  // Initial settings are optional: a missing component or one that is no structure succeeds.
  // ApplyModelSetting is then not reached, and a model taken from the setup stands.
  if (FAILED(owner->GetDataComponent(kConfigurableInitialSettings, component)) || !component) return S_OK;
  std::shared_ptr<IConfigStructure> structure;
  if (FAILED(component->QueryStructure(structure)) || !structure) return S_OK;
  return LoadConfigurableInitialSettings(structure.get(), reporter);
}

HRESULT CDriverConfiguration::LoadConfigurableInitialSettings(IConfigStructure* structure,
                                                              IErrorReporter& reporter) {
  if (structure == nullptr)
    return reporter.ReportInvalidNumber("LoadConfigurableInitialSettings", "spConfigSettings", 0, "%d");
  int32_t count = 0;
  HRESULT hr = structure->GetDataComponentCount(count);
  if (FAILED(hr)) return hr;
  // The store's collections count from 1, so the last valid index is count itself; the loops over
  // virtual and physical names follow the same rule.
  for (int32_t index = 1; index <= count; ++index) {
    std::shared_ptr<IConfigDataComponent> component;
    if (FAILED(hr = structure->GetDataComponent(index, component))) return hr;
    if (!component) return E_POINTER;
    std::string name, type;
    if (FAILED(hr = component->GetName(name))) return hr;
    if (FAILED(hr = component->GetType(type))) return hr;
    for (const SettingTypeRow& row : kSettingTypes) {
      // A component whose type matches no row is passed over without an error.
      if (!EqualsNoCase(type, row.type)) continue;
      CComVariant value;
      hr = row.read(*component, value);
      if (hr == E_NOINTERFACE) return E_POINTER;  // the type's interface is missing
      if (FAILED(hr)) return hr;
      // Trimmed and lower-cased to suit FindInitialSetting, which lower-cases the name it looks
      // up. When two settings share a name after this, the later one wins.
      InitialSettings.insert_or_assign(ToLowerAscii(TrimView(name)), std::move(value));
      break;
    }
  }
  // Runs once, after the loop, so an error in any component leaves Model as it was.
  ApplyModelSetting();
  return S_OK;
}

void CDriverConfiguration::ApplyModelSetting() {
  std::string model;
  // Only a String setting counts. An empty one still overwrites Model, which lets
  // LoadConfiguration put in the default when simulating.
  if (GetConfigString("model", model)) Model = std::move(model);
}

HRESULT CDriverConfiguration::LoadVirtualNames(IConfigDriverSession& session) {
  VirtualToPhysical.clear();
  PhysicalToVirtual.clear();
  // Fills both directions together. Keys are lower-cased for case-blind look-up, while the stored
  // names keep their spelling. If two virtual names map to one physical name, the reverse map
  // keeps the later one.
  auto enter = [this](const std::string& virtualName, const std::string& physicalName) {
    VirtualToPhysical.insert_or_assign(ToLowerAscii(virtualName), physicalName);
    PhysicalToVirtual.insert_or_assign(ToLowerAscii(physicalName), virtualName);
  };

  int32_t count = 0;
  HRESULT hr = session.GetVirtualNameCount(count);
  if (FAILED(hr)) return hr;
  for (int32_t index = 1; index <= count; ++index) {
    std::shared_ptr<IConfigVirtualName> entry;
    if (FAILED(hr = session.GetVirtualName(index, entry))) return hr;
    if (!entry) return E_POINTER;
    std::string name, mapTo;
    int32_t rangeCount = 0;
    if (FAILED(hr = entry->GetName(name))) return hr;
    if (FAILED(hr = entry->GetMapTo(mapTo))) return hr;
    if (FAILED(hr = entry->GetRangeCount(rangeCount))) return hr;
    // Without ranges the entry is a single name and maps as it stands, with no index appended.
    if (rangeCount <= 0) {
      enter(name, mapTo);
      continue;
    }
    for (int32_t r = 1; r <= rangeCount; ++r) {
      std::shared_ptr<IConfigVirtualRange> range;
      if (FAILED(hr = entry->GetRange(r, range))) return hr;
      if (!range) return E_POINTER;
      int32_t low = 0, high = 0, start = 0;
      if (FAILED(hr = range->GetMin(low))) return hr;
      if (FAILED(hr = range->GetMax(high))) return hr;
      if (FAILED(hr = range->GetStartingPhysicalIndex(start))) return hr;
      // 64-bit arithmetic: neither the loop nor the physical index can
      // overflow, and a huge range enters at most kMaxVirtualRangeNames names.
      const int64_t last = std::min<int64_t>(high, int64_t{low} + kMaxVirtualRangeNames - 1);
      // With name "Ch", target "Channel", low 1, high 4 and start 5, index 3 gives 3 + 5 - 1 = 7,
      // so "Ch3" maps to "Channel7". A range whose high is below its low enters nothing.
      for (int64_t i = low; i <= last; ++i)
        enter(name + std::to_string(i), mapTo + std::to_string(i + start - low));
    }
  }
  return S_OK;
}

HRESULT CDriverConfiguration::LoadPhysicalNames(IConfigSoftwareModule& module) {
  int32_t count = 0;
  HRESULT hr = module.GetPhysicalNameCount(count);
  if (FAILED(hr)) return hr;
  for (int32_t index = 1; index <= count; ++index) {
    std::shared_ptr<IConfigPhysicalName> entry;
    if (FAILED(hr = module.GetPhysicalName(index, entry))) return hr;
    if (!entry) return E_POINTER;
    std::string name, repCap;
    if (FAILED(hr = entry->GetName(name))) return hr;
    if (FAILED(hr = entry->GetRepCapName(repCap))) return hr;
    // The name is stored as the store spells it, not lower-cased, and MapNestedRepCapName likewise
    // looks it up without changing case.
    PhysicalNames.insert_or_assign(std::move(name), std::move(repCap));
  }
  return S_OK;
}

// --- look-ups ------------------------------------------------------------------------------

std::string CDriverConfiguration::GetInitOption(std::string_view name) const {
  // The name is lower-cased but not trimmed, so it must come without surrounding blanks. An
  // unknown option gives an empty string.
  const std::string* value = InitOptions.Lookup(ToLowerAscii(name));
  return value ? *value : std::string();
}

std::string CDriverConfiguration::GetDriverSetupOption(std::string_view key) const {
  // The value comes back as it was passed to ProcessDriverSetupOption, even for keys that no table
  // row handles.
  const std::string* value = DriverSetupOptions.Lookup(ToLowerAscii(key));
  return value ? *value : std::string();
}

const VARIANT* CDriverConfiguration::FindInitialSetting(std::string_view name) const {
  auto it = InitialSettings.find(ToLowerAscii(name));
  // The pointer refers to an element of InitialSettings, which keeps ownership; it must not be
  // held across LoadConfiguration, which clears that container.
  return it == InitialSettings.end() ? nullptr : &it->second;
}

bool CDriverConfiguration::GetConfigString(std::string_view name, std::string& out) const {
  const VARIANT* v = FindInitialSetting(name);
  // No conversion is made, unlike in the number and flag look-ups: an Integer setting yields false
  // here, and out is untouched.
  if (v == nullptr || v->vt != VT_BSTR) return false;
  out = BstrToNarrow(v->bstrVal);
  return true;
}

namespace {
bool ChangeSetting(const VARIANT* v, VARTYPE vt, CComVariant& out) {
  // Converts into a separate variant, so the stored setting keeps its type and the caller's out is
  // written only after success. A missing setting and a failed conversion both give false.
  return v != nullptr && SUCCEEDED(VariantChangeType(&out, v, 0, vt));
}
}  // namespace

bool CDriverConfiguration::GetConfigLong(std::string_view name, int32_t& out) const {
  CComVariant converted;
  // A String setting holding "12" can be read as 12 this way, since the conversion is by value and
  // not by stored type.
  if (!ChangeSetting(FindInitialSetting(name), VT_I4, converted)) return false;
  out = converted.lVal;
  return true;
}

bool CDriverConfiguration::GetConfigDouble(std::string_view name, double& out) const {
  CComVariant converted;
  if (!ChangeSetting(FindInitialSetting(name), VT_R8, converted)) return false;
  out = converted.dblVal;
  return true;
}

bool CDriverConfiguration::GetConfigBool(std::string_view name, bool& out) const {
  CComVariant converted;
  if (!ChangeSetting(FindInitialSetting(name), VT_BOOL, converted)) return false;
  // Any nonzero value is true, which suits Boolean settings that are kept as 16-bit integers.
  out = converted.boolVal != 0;
  return true;
}

std::string CDriverConfiguration::GetPhysicalName(std::string_view name) const {
  auto it = VirtualToPhysical.find(ToLowerAscii(name));
  std::string physical = it == VirtualToPhysical.end() ? std::string(name) : it->second;
  // Removes the qualifier up to and including the first "!!", also from a name that had no
  // mapping: "Bank1!!Ch2" becomes "Ch2", and "A!!B!!C" becomes "B!!C".
  if (const std::size_t bang = physical.find("!!"); bang != std::string::npos) physical.erase(0, bang + 2);
  return physical;
}

std::string CDriverConfiguration::GetVirtualName(std::string_view name) const {
  // The key is the complete physical name as it was mapped, including any "!!" qualifier. A name
  // with no mapping is returned unchanged.
  auto it = PhysicalToVirtual.find(ToLowerAscii(name));
  return it == PhysicalToVirtual.end() ? std::string(name) : it->second;
}

std::string CDriverConfiguration::MapNestedRepCapName(std::string_view repCap, std::string_view name) const {
  std::string nested;
  nested.append(repCap).append("!!").append(name);
  // For "Bank1" and "Ch2" this gives "Bank1!!Ch2" if LoadPhysicalNames entered that name,
  // otherwise plain "Ch2".
  return PhysicalNames.count(nested) ? nested : std::string(name);
}
