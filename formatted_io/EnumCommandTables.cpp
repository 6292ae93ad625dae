/*
 * Turns an enumeration type name plus a property key into a converter between numeric values and
 * instrument keywords. The type name is matched against kRegistry, the matching row's factory
 * passes the key to Select, and Select picks the ConverterOf instance whose static converter is
 * built on first use. The macro list in the header drives both the FactoryDef constants and the
 * getter functions, so its names must agree with the key and row arrays here.
 * BuildEnumCommandConverter copies the constant rows into the entries a converter holds.
 */
#include "formatted_io/EnumCommandTables.h"

#include "formatted_io/ModelTable.h"

#include <array>
#include <span>
#include <utility>

#include "ortolm/IviDCPwr.h"
#include "ortolm/OrvaneTolm.h"
#include "platform/win/Text.h"

namespace {

// ---------------------------------------------------------------------------
// Data

using KeywordRow = EnumKeywordRow;

// One factory: the property keys it serves (in the order they are tested;
// an empty key selects the first), its rows, and whether every other key
// gets one further converter of its own (the booleans) instead of none.
struct FactoryDef {
  // Views of constant arrays with static storage, so a definition can be constexpr and serve as a
  // reference template argument.
  std::span<const std::string_view> keys;
  std::span<const KeywordRow> rows;
  // True only in kBoolDef, where it adds one slot after the last key.
  bool catchAll;
};

// Position matters: key i is served by slot i, and the first entry also answers an empty key. A
// key added here gets its own converter with no other change, because SlotCount follows the array
// size.
constexpr std::string_view kBoolKeys[] = {
    "IOrvaneTolmOutputChannel.Enabled",
    "IOrvaneTolmSystem.Klock",
    "IOrvaneTolmOutputChannelFunction.Bleeder",
    "IOrvaneTolmOutputChannelLimit.CurrentLimitAuto",
    "IOrvaneTolmOutputChannelLimit.VoltageLimitAuto",
    "IOrvaneTolmSystemExternal.OutputControlEnabled",
    "IOrvaneTolmMemory.MemoryEnabled",
    "IOrvaneTolmOutputChannelOffTimer.OffTimerEnabled",
    "IOrvaneTolmMemoryFunction.MemorySequenceEnabled",
    "IOrvaneTolmMemoryFunction.MemorySequenceTimeaEnabled",
    "IOrvaneTolmMemoryFunction.MemorySequenceTimebEnabled",
    "IOrvaneTolmMemoryFunction.MemorySequenceTimecEnabled",
    "IIviDCPwrOutput.Enabled",
};
// Two values share "1"; the later row decides that "1" reads as -1.
constexpr KeywordRow kBoolRows[] = {{1, "1"}, {-1, "1"}, {0, "0"}};

constexpr std::string_view kIviDCPwrMeasurementTypeKeys[] = {"IIviDCPwrOutput.Measure"};
// The same two keywords appear in kMeasurementTypeRows with that enumeration's own constants; the
// two tables serve different property keys.
constexpr KeywordRow kIviDCPwrMeasurementTypeRows[] = {{IviDCPwrMeasurementCurrent, "CURR"},
                                                       {IviDCPwrMeasurementVoltage, "VOLT"}};

// Immediate and Software are the trigger sources the instrument has
// (IMMediate and BUS); every other class value has no keyword.
constexpr std::string_view kIviDCPwrTriggerSourceKeys[] = {"IIviDCPwrOutput.TriggerSource"};
constexpr KeywordRow kIviDCPwrTriggerSourceRows[] = {{IviDCPwrTriggerSourceImmediate, "IMM"},
                                                     {IviDCPwrTriggerSourceSwTrigFunc, "BUS"}};

constexpr std::string_view kExternalAdvanceKeys[] = {"IOrvaneTolmSystemExternal.OutputControlAdvance"};
constexpr KeywordRow kExternalAdvanceRows[] = {{OrvaneTolmExternalAdvanceOff, "OFF"},
                                               {OrvaneTolmExternalAdvanceOn, "ON"},
                                               {OrvaneTolmExternalAdvanceEnhanced, "ENH"}};

constexpr std::string_view kExternalLogicKeys[] = {"IOrvaneTolmSystemExternal.OutputControlLogic"};
constexpr KeywordRow kExternalLogicRows[] = {{OrvaneTolmExternalLogicLow, "LOW"},
                                             {OrvaneTolmExternalLogicHigh, "HIGH"}};

// Both keys use the same three keywords, yet each has a slot and therefore a converter of its own.
constexpr std::string_view kExternalSourceKeys[] = {"IOrvaneTolmSystemExternal.CCControl",
                                                    "IOrvaneTolmSystemExternal.CVControl"};
constexpr KeywordRow kExternalSourceRows[] = {{OrvaneTolmExternalSourceNone, "NONE"},
                                              {OrvaneTolmExternalSourceVoltage, "VOLT"},
                                              {OrvaneTolmExternalSourceResistance, "RES"}};

constexpr std::string_view kKlockKeys[] = {"IOrvaneTolmSystem.KlockMode"};
// The plus sign belongs to the keyword, so OrvaneTolmKlockLoc2 is stored as "+1" and not as a bare
// digit.
constexpr KeywordRow kKlockRows[] = {
    {OrvaneTolmKlockLoc1, "+0"}, {OrvaneTolmKlockLoc2, "+1"}, {OrvaneTolmKlockLoc3, "+2"}};

constexpr std::string_view kMeasurementTypeKeys[] = {"IOrvaneTolmOutputChannel.Measure"};
constexpr KeywordRow kMeasurementTypeRows[] = {{OrvaneTolmMeasurementTypeCurrent, "CURR"},
                                               {OrvaneTolmMeasurementTypeVoltage, "VOLT"}};

constexpr std::string_view kOffTimerCvccKeys[] = {"IOrvaneTolmOutputChannelOffTimer.OffTimerCvcc"};
constexpr KeywordRow kOffTimerCvccRows[] = {
    {OrvaneTolmOffTimerCvccNONE, "NONE"}, {OrvaneTolmOffTimerCvccCV, "CV"}, {OrvaneTolmOffTimerCvccCC, "CC"}};

constexpr std::string_view kPonStateKeys[] = {"IOrvaneTolmOutputChannel.PonState"};
constexpr KeywordRow kPonStateRows[] = {
    {OrvaneTolmPonStateSafe, "SAFE"}, {OrvaneTolmPonStateAuto, "AUTO"}, {OrvaneTolmPonStateForce, "FORC"}};

constexpr std::string_view kRlstateKeys[] = {"IOrvaneTolmSystem.Rlstate"};
constexpr KeywordRow kRlstateRows[] = {
    {OrvaneTolmRlstateLocal, "LOC"}, {OrvaneTolmRlstateRemote, "REM"}, {OrvaneTolmRlstateRwlock, "RWL"}};

constexpr std::string_view kStartupPriorityKeys[] = {"IOrvaneTolmOutputChannelFunction.StartupPriority"};
constexpr KeywordRow kStartupPriorityRows[] = {{OrvaneTolmStartupPriorityCV, "CV"},
                                               {OrvaneTolmStartupPriorityCC, "CC"}};

constexpr std::string_view kStatusPolarityKeys[] = {
    "IOrvaneTolmSystemExternal.CCStatusPolarity", "IOrvaneTolmSystemExternal.CVStatusPolarity",
    "IOrvaneTolmSystemExternal.OutputStatusPolarity", "IOrvaneTolmSystemExternal.ProtectionStatusPolarity"};
constexpr KeywordRow kStatusPolarityRows[] = {{OrvaneTolmStatusPolarityNegative, "NEG"},
                                              {OrvaneTolmStatusPolarityPositive, "POS"}};

constexpr std::string_view kTriggerSourceKeys[] = {"IOrvaneTolmTrigger.TriggerSource"};
constexpr KeywordRow kTriggerSourceRows[] = {{OrvaneTolmTriggerSourceImmediate, "IMM"},
                                             {OrvaneTolmTriggerSourceBus, "BUS"}};

constexpr FactoryDef kBoolDef{kBoolKeys, kBoolRows, true};
// Token pasting ties each listed name to its arrays: PonState expands to kPonStateDef, built from
// kPonStateKeys and kPonStateRows. A name added to the list without both arrays fails to compile.
#define ORTOLM_FACTORY_DEF(Name) constexpr FactoryDef k##Name##Def{k##Name##Keys, k##Name##Rows, false};
ORTOLM_ENUM_COMMAND_FACTORIES(ORTOLM_FACTORY_DEF)
#undef ORTOLM_FACTORY_DEF

// ---------------------------------------------------------------------------
// Building and selecting converters

// One converter per (factory, key slot), built on first request; a build
// that throws leaves it unbuilt for the next request to try again. Every
// table of this driver serves all models.
template <class T, const FactoryDef& Def, size_t Slot>
CEnumCommandConverter<T>* ConverterOf() {
  // Slot is not used in the body; it only makes each instantiation distinct, and with it these two
  // statics. The empty model key files the rows for all models.
  static const EnumKeywordTable tables[] = {{std::string_view(), Def.rows}};
  // Initialization of a local static runs once even when several threads arrive together. The
  // unique_ptr keeps ownership, so callers get a borrowed pointer.
  static const std::unique_ptr<CEnumCommandConverter<T>> converter = BuildEnumCommandConverter<T>(tables);
  return converter.get();
}

// For the booleans this is 13 + 1 = 14, the last slot being the catch-all; for StatusPolarity it
// is 4 + 0 = 4. It is constexpr because the result becomes a template argument.
constexpr size_t SlotCount(const FactoryDef& def) {
  return def.keys.size() + (def.catchAll ? 1 : 0);
}

// Maps the run-time key to a compile-time slot. The pack expands to one function pointer per slot,
// in key order, and only the chosen function is called, so the other converters stay unbuilt.
template <class T, const FactoryDef& Def, size_t... Slot>
CEnumCommandConverter<T>* Select(std::string_view key, std::index_sequence<Slot...>) {
  using Instance = CEnumCommandConverter<T>* (*)();
  static constexpr Instance instances[] = {&ConverterOf<T, Def, Slot>...};
  // Slot 0 exists for each definition because no key array is empty.
  if (key.empty()) return instances[0]();
  // The key index is the slot index: "IOrvaneTolmMemory.MemoryEnabled" is entry 6 of kBoolKeys and
  // so calls instances[6].
  for (size_t i = 0; i < Def.keys.size(); ++i)
    if (EqualsNoCase(key, Def.keys[i])) return instances[i]();
  // Index keys.size() exists only when catchAll added a slot; for the booleans it is
  // instances[13]. Without the flag it would lie one past the end, so the flag is tested first.
  return Def.catchAll ? instances[Def.keys.size()]() : nullptr;
}

template <class T, const FactoryDef& Def>
CEnumCommandConverter<T>* Select(std::string_view key) {
  // Supplies the indices 0 to SlotCount - 1 that the other overload expands; a shorter sequence
  // would leave some keys without an instance.
  return Select<T, Def>(key, std::make_index_sequence<SlotCount(Def)>());
}

// ---------------------------------------------------------------------------
// Type-name registry

using Factory = IEnumCommandConverter* (*)(std::string_view);

// A wrapper is needed because GetVariantBoolCommandConverter returns a more specific pointer type:
// its result converts to the base pointer, but its address does not convert to Factory.
IEnumCommandConverter* BoolFactory(std::string_view key) {
  return GetVariantBoolCommandConverter(key);
}

// A row accepts prefix + base + "Enum" and prefix + base, and, when the
// prefix is optional, base + "Enum" and base alone (any letter case).
struct RegistryRow {
  // Empty for VARIANT_BOOL alone, which also switches off the "Enum" form in MatchesRow.
  std::string_view prefix;
  // False for the IviDCPwr rows: their base names equal those of two OrvaneTolm rows, so the
  // prefix is what tells them apart.
  bool prefixOptional;
  std::string_view base;
  Factory factory;
};

// Instrument-specific enumerations come first, so that their short names
// ("MeasurementType", "TriggerSource") never reach the IviDCPwr rows.
// Every name not listed has no table: ProtectionRecoveryMethod, the
// IviDCPwr CurrentLimitBehavior, RangeType and OutputState, the VISA-COM
// and configuration-store enumerations.
constexpr RegistryRow kRegistry[] = {
    {"", false, "VARIANT_BOOL", &BoolFactory},
    {"OrvaneTolm", true, "MeasurementType", &GetMeasurementTypeCommandConverter},
    {"OrvaneTolm", true, "Rlstate", &GetRlstateCommandConverter},
    {"OrvaneTolm", true, "Klock", &GetKlockCommandConverter},
    {"OrvaneTolm", true, "ExternalSource", &GetExternalSourceCommandConverter},
    {"OrvaneTolm", true, "ExternalAdvance", &GetExternalAdvanceCommandConverter},
    {"OrvaneTolm", true, "ExternalLogic", &GetExternalLogicCommandConverter},
    {"OrvaneTolm", true, "StatusPolarity", &GetStatusPolarityCommandConverter},
    {"OrvaneTolm", true, "StartupPriority", &GetStartupPriorityCommandConverter},
    {"OrvaneTolm", true, "TriggerSource", &GetTriggerSourceCommandConverter},
    {"OrvaneTolm", true, "PonState", &GetPonStateCommandConverter},
    {"OrvaneTolm", true, "OffTimerCvcc", &GetOffTimerCvccCommandConverter},
    {"IviDCPwr", false, "MeasurementType", &GetIviDCPwrMeasurementTypeCommandConverter},
    {"IviDCPwr", false, "TriggerSource", &GetIviDCPwrTriggerSourceCommandConverter},
};

// Tries the name with the prefix removed, then, if the row allows it, the whole name. On the Klock
// row, "OrvaneTolmKlockEnum" becomes "KlockEnum" and matches base plus suffix, while "klock" fails
// the prefix test and matches in the second pass.
bool MatchesRow(std::string_view name, const RegistryRow& row) {
  constexpr std::string_view kSuffix = "Enum";
  const bool bareOnly = row.prefix.empty();  // no prefix: the name alone, no "Enum" form
  for (bool withPrefix : {true, false}) {
    if (!withPrefix && !row.prefixOptional) continue;
    std::string_view rest = name;
    if (withPrefix) {
      if (!StartsWithNoCase(rest, row.prefix)) continue;
      rest.remove_prefix(row.prefix.size());
    }
    if (EqualsNoCase(rest, row.base)) return true;
    // The length test comes first so that both substr calls stay in range; for "TriggerSourceEnum"
    // it is 17 = 13 + 4.
    if (!bareOnly && rest.size() == row.base.size() + kSuffix.size() &&
        EqualsNoCase(rest.substr(0, row.base.size()), row.base) && EqualsNoCase(rest.substr(row.base.size()), kSuffix))
      return true;
  }
  return false;
}

}  // namespace

// Makes one CEnumCommand per table and one entry per row, each with a single keyword, then hands
// them all to the converter. Row order is kept, which kBoolRows depends on for its repeated "1".
// Keywords and model keys are copied into strings, so the spans need to live only for the call.
template <class T>
std::unique_ptr<CEnumCommandConverter<T>> BuildEnumCommandConverter(std::span<const EnumKeywordTable> tables) {
  std::vector<std::unique_ptr<CEnumCommand<T>>> built;
  for (const EnumKeywordTable& table : tables) {
    std::vector<CEnumCommandEntry<T>> entries;
    entries.reserve(table.rows.size());
    // Rows hold int32_t; for int16_t the cast narrows, which leaves the boolean values 1, -1 and 0
    // unchanged.
    for (const auto& row : table.rows)
      entries.push_back(CEnumCommandEntry<T>{static_cast<T>(row.value), {std::string(row.keyword)}});
    built.push_back(std::make_unique<CEnumCommand<T>>(std::string(table.modelKey), std::move(entries)));
  }
  return std::make_unique<CEnumCommandConverter<T>>(std::move(built), GetModelTable());
}
// The template body is in this source file, so other files can link only against the
// instantiations named here; a further value type needs its own.
template std::unique_ptr<CEnumCommandConverter<int16_t>> BuildEnumCommandConverter<int16_t>(
    std::span<const EnumKeywordTable>);
template std::unique_ptr<CEnumCommandConverter<int32_t>> BuildEnumCommandConverter<int32_t>(
    std::span<const EnumKeywordTable>);

// Expands to the getters the header declares, from the same list, all with int32_t values.
#define ORTOLM_DEFINE_ENUM_FACTORY(Name)                                             \
  IEnumCommandConverter* Get##Name##CommandConverter(std::string_view propertyKey) { \
    return Select<int32_t, k##Name##Def>(propertyKey);                               \
  }
ORTOLM_ENUM_COMMAND_FACTORIES(ORTOLM_DEFINE_ENUM_FACTORY)
#undef ORTOLM_DEFINE_ENUM_FACTORY

CEnumCommandConverter<int16_t>* GetVariantBoolCommandConverter(std::string_view propertyKey) {
  // Uses 16-bit values, the width of VARIANT_BOOL. With catchAll set, Select does not reach its
  // null result.
  return Select<int16_t, kBoolDef>(propertyKey);
}

// The first matching row decides, and its answer is final even when null. "TriggerSource" with the
// key "IIviDCPwrOutput.TriggerSource" stops at the OrvaneTolm row, whose factory does not list
// that key, and gives null; the IviDCPwr row needs the prefixed name.
IEnumCommandConverter* GetEnumCommandConverter(std::string_view typeName, std::string_view propertyKey) {
  for (const auto& row : kRegistry)
    if (MatchesRow(typeName, row)) return row.factory(propertyKey);
  return nullptr;
}
