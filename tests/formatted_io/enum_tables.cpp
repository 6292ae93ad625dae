// Enumeration command tables, converters, factories and the type-name registry.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formatted_io/EnumCommand.h"
#include "formatted_io/EnumCommandTables.h"

namespace {

using Rows = std::vector<std::pair<int32_t, std::string>>;

// The nine models of the family "DefaultFamily".
class TestModels final : public IModelKeyLookup {
 public:
  // Compares the exact spelling, so "tqv-b1" is not a model here.
  bool IsModel(std::string_view key) const override {
    for (const auto& m : kModels)
      if (m == key) return true;
    return false;
  }
  // Replaces the list when the key is the family and leaves it alone for every other key.
  bool GetFamilyModels(std::string_view key, std::vector<std::string>* models) const override {
    if (key != "DefaultFamily") return false;
    models->assign(std::begin(kModels), std::end(kModels));
    return true;
  }

 private:
  static constexpr const char* kModels[] = {"TQV-A1", "TQV-A2", "TQV-B1", "TQV-B2", "TQV-C1",
                                            "TQV-D1", "TQV-E1", "TQV-F1", "TQV-G1"};
};

// Builds a table with one entry of one keyword per row, in row order. The cast narrows the value
// when T is 16 bits wide.
template <class T = int32_t>
std::unique_ptr<CEnumCommand<T>> Table(std::string key, const Rows& rows) {
  std::vector<CEnumCommandEntry<T>> entries;
  for (const auto& [value, keyword] : rows) entries.push_back({static_cast<T>(value), {keyword}});
  return std::make_unique<CEnumCommand<T>>(std::move(key), std::move(entries));
}

// Takes the tables by value and moves them into the list, since a unique_ptr cannot be copied. The
// fold keeps the argument order, which decides between tables for the same models.
template <class T = int32_t, class... Tables>
CEnumCommandConverter<T> Converter(Tables... tables) {
  std::vector<std::unique_ptr<CEnumCommand<T>>> list;
  (list.push_back(std::move(tables)), ...);
  // Static, so that the lookup outlives this function: the returned converter was given it by
  // reference.
  static const TestModels models;
  return CEnumCommandConverter<T>(std::move(list), models);
}

// Returns the keyword, or nullopt when the lookup fails, which keeps a failure apart from a
// keyword that is empty. It also checks that a failed lookup leaves the output untouched.
std::optional<std::string> Write(const IEnumCommandConverter& c, std::string_view model, int32_t value) {
  std::string keyword = "untouched";
  if (!c.CommandFromValue(model, value, &keyword)) {
    EXPECT_EQ(keyword, "untouched");
    return std::nullopt;
  }
  return keyword;
}

// Counterpart of Write for replies. 12345 is a value that no table here contains, so an output
// changed by a failed lookup is noticed.
std::optional<int32_t> Read(const IEnumCommandConverter& c, std::string_view model, std::string_view text) {
  int32_t value = 12345;
  if (!c.ValueFromCommand(model, text, &value)) {
    EXPECT_EQ(value, 12345);
    return std::nullopt;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Tables and converters

TEST(EnumCommand, AllModelsTableServesEveryModel) {
  // A table with an empty key serves every model, including the empty name and one that does not
  // exist.
  auto c = Converter(Table("", {{0, "SAFE"}, {1, "AUTO"}, {2, "FORC"}}));
  for (const char* model : {"", "TQV-A1", "TQV-G1", "NoSuchModel"}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(Write(c, model, 2), "FORC");
    EXPECT_EQ(Read(c, model, "AUTO"), 1);
  }
  EXPECT_EQ(c.GetMaxCommandLength(), 4);
}

TEST(EnumCommand, ModelTableBeforeAllModelsTableExactCaseOnly) {
  auto c = Converter(Table("TQV-B1", {{0, "B1ZERO"}}), Table("", {{0, "ZERO"}}));
  EXPECT_EQ(Write(c, "TQV-B1", 0), "B1ZERO");
  // The lower-case name is no known model, so the table for all models answers.
  EXPECT_EQ(Write(c, "tqv-b1", 0), "ZERO");
  EXPECT_EQ(Write(c, "TQV-A1", 0), "ZERO");
  // A model with its own table does not fall back to the general one: "ZERO" is unknown to TQV-B1.
  EXPECT_EQ(Read(c, "TQV-B1", "ZERO"), std::nullopt);
}

TEST(EnumCommand, FamilyAndModelTablesInEitherOrder) {
  {
    // The family table is filed under all nine models first, and the later model table then takes
    // over TQV-C1 alone.
    auto c = Converter(Table("DefaultFamily", {{0, "FAM"}}), Table("TQV-C1", {{0, "C1"}}));
    EXPECT_EQ(Write(c, "TQV-C1", 0), "C1");
    EXPECT_EQ(Write(c, "TQV-D1", 0), "FAM");
    EXPECT_EQ(Write(c, "", 0), std::nullopt);  // no all-models table
  }
  {
    // In the reverse order the family table leaves TQV-C1 to the table already there and fills in
    // the other models.
    auto c = Converter(Table("TQV-C1", {{0, "C1"}}), Table("DefaultFamily", {{0, "FAM"}}));
    EXPECT_EQ(Write(c, "TQV-C1", 0), "C1");
    EXPECT_EQ(Write(c, "TQV-A2", 0), "FAM");
  }
}

// A family table that does not yield replaces a model's earlier table.
class GreedyTable final : public CEnumCommand<int32_t> {
 public:
  using CEnumCommand::CEnumCommand;
  // Refusing to yield is the only difference from the base class.
  bool YieldsTo(const CModelBasedType*) const override { return false; }
};

TEST(EnumCommand, FamilyTableThatDoesNotYieldReplacesModelTable) {
  std::vector<std::unique_ptr<CEnumCommand<int32_t>>> list;
  list.push_back(Table("TQV-C1", {{0, "C1"}}));
  list.push_back(std::make_unique<GreedyTable>("DefaultFamily", std::vector<CEnumCommandEntry<int32_t>>{{0, {"FAM"}}}));
  TestModels models;
  CEnumCommandConverter<int32_t> c(std::move(list), models);
  // The same order with an ordinary family table gives "C1" in the test above; here the later
  // table takes the model over.
  EXPECT_EQ(Write(c, "TQV-C1", 0), "FAM");
}

// Shared by all CountedTable objects, so the test resets it before it creates any.
int g_destroyed = 0;
class CountedTable final : public CEnumCommand<int32_t> {
 public:
  using CEnumCommand::CEnumCommand;
  // The tables are held through pointers to the base class, and the override makes sure that
  // deleting one that way is counted.
  ~CountedTable() override { ++g_destroyed; }
};

TEST(EnumCommand, EveryTableIsOwnedCountedAndDestroyedOnce) {
  g_destroyed = 0;
  {
    std::vector<std::unique_ptr<CEnumCommand<int32_t>>> list;
    // Two tables share the empty key. The later one answers, so "FIRST" can no longer be read.
    list.push_back(std::make_unique<CountedTable>("", std::vector<CEnumCommandEntry<int32_t>>{{0, {"FIRST"}}}));
    list.push_back(std::make_unique<CountedTable>("", std::vector<CEnumCommandEntry<int32_t>>{{0, {"LATER"}}}));
    // Neither a model nor a family: never selected, still counted.
    list.push_back(
        std::make_unique<CountedTable>("Elsewhere", std::vector<CEnumCommandEntry<int32_t>>{{5, {"LONGESTWORD"}}}));
    // A family table stands under nine keys and is still destroyed once.
    list.push_back(
        std::make_unique<CountedTable>("DefaultFamily", std::vector<CEnumCommandEntry<int32_t>>{{0, {"FAM"}}}));
    TestModels models;
    CEnumCommandConverter<int32_t> c(std::move(list), models);
    EXPECT_EQ(Write(c, "", 0), "LATER");
    EXPECT_EQ(Read(c, "", "FIRST"), std::nullopt);
    EXPECT_EQ(Read(c, "", "LONGESTWORD"), std::nullopt);
    EXPECT_EQ(Write(c, "NotAModel", 5), std::nullopt);
    // "LONGESTWORD" has 11 letters and sets the maximum although its table is never selected.
    EXPECT_EQ(c.GetMaxCommandLength(), 11);
    // The replaced table is still alive here as well: the converter keeps all four tables until it
    // is destroyed itself.
    EXPECT_EQ(g_destroyed, 0);
  }
  // The block has ended and the converter with it. Four tables give four destructions, although
  // one of them stood under nine models.
  EXPECT_EQ(g_destroyed, 4);
}

TEST(EnumCommand, ReplyIsTrimmedButOtherwiseExact) {
  auto c = Converter(Table("", {{0, "SAFE"}, {1, "AUTO"}, {2, "FORC"}}));
  struct Case {
    const char* reply;
    std::optional<int32_t> value;
  } cases[] = {
      {"FORC", 2},
      {"  FORC\r\n", 2},
      {"\t\v\fFORC ", 2},
      {"forc", std::nullopt},
      {"FORCE", std::nullopt},
      {"FO RC", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
  };
  // Blanks, tabs and line ends are dropped only at the ends of a reply. Letter case, extra letters
  // and inner blanks still count, and nothing matches a reply that is empty after trimming.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reply);
    EXPECT_EQ(Read(c, "", k.reply), k.value);
  }
}

TEST(EnumCommand, EntryRulesLaterRowWinsAndEmptyKeyword) {
  std::vector<CEnumCommandEntry<int32_t>> entries = {
      {1, {"A", "ALPHA"}},  // first keyword written, both read
      {2, {"B"}},
      {2, {"BETA"}},  // later row with the same value decides the written keyword
      {3, {"A"}},     // later row listing "A" decides what "A" reads as
      {4, {}},        // no keyword: written as the empty string, never read
  };
  auto c = Converter(std::make_unique<CEnumCommand<int32_t>>("", std::move(entries)));
  // Writing and reading are decided separately: 1 is written as "A", yet "A" reads back as 3.
  EXPECT_EQ(Write(c, "", 1), "A");
  EXPECT_EQ(Read(c, "", "ALPHA"), 1);
  EXPECT_EQ(Read(c, "", "A"), 3);
  EXPECT_EQ(Write(c, "", 2), "BETA");
  // The earlier keyword is no longer written for 2 but can still be read.
  EXPECT_EQ(Read(c, "", "B"), 2);
  EXPECT_EQ(Write(c, "", 4), "");
  EXPECT_EQ(Read(c, "", ""), std::nullopt);
  EXPECT_EQ(c.GetMaxCommandLength(), 5);  // every keyword counts, not only the written ones
}

TEST(EnumCommand, EmptyTableAndNoTable) {
  // One converter has a table without rows and the other no table at all. Both must fail every
  // lookup and report a length of 0.
  auto empty = Converter(Table("", {}));
  auto none = Converter();
  // The casts give both pointers the common interface type that the initializer list needs.
  for (const IEnumCommandConverter* c :
       {static_cast<const IEnumCommandConverter*>(&empty), static_cast<const IEnumCommandConverter*>(&none)}) {
    EXPECT_EQ(Write(*c, "", 0), std::nullopt);
    EXPECT_EQ(Read(*c, "", "0"), std::nullopt);
    EXPECT_EQ(c->GetMaxCommandLength(), 0);
  }
}

TEST(EnumCommand, BooleanInstanceNarrowsTo16Bits) {
  auto c = Converter<int16_t>(Table<int16_t>("", {{1, "1"}, {-1, "1"}, {0, "0"}}));
  EXPECT_EQ(Write(c, "", 1), "1");
  EXPECT_EQ(Write(c, "", -1), "1");
  // Only the low 16 bits count: 65535 becomes -1 and is written as "1", and 65536 becomes 0 and is
  // written as "0".
  EXPECT_EQ(Write(c, "", 65535), "1");
  EXPECT_EQ(Write(c, "", 0), "0");
  EXPECT_EQ(Write(c, "", 65536), "0");
  EXPECT_EQ(Write(c, "", 2), std::nullopt);
  // "1" stands in the rows for 1 and for -1, and the later row decides, which gives VARIANT_TRUE.
  EXPECT_EQ(Read(c, "", "1"), -1);
  EXPECT_EQ(Read(c, "", "0"), 0);
  EXPECT_EQ(Read(c, "", "ON"), std::nullopt);

  int16_t v = 7;
  // LookupValue stores into the 16-bit type directly and trims the reply as well. An unknown text
  // or a null converter gives false and leaves the 7 in place.
  EXPECT_TRUE(CEnumCommandConverter<int16_t>::LookupValue(&c, "TQV-A1", " 1\n", &v));
  EXPECT_EQ(v, -1);
  v = 7;
  EXPECT_FALSE(CEnumCommandConverter<int16_t>::LookupValue(&c, "", "true", &v));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(CEnumCommandConverter<int16_t>::LookupValue(nullptr, "", "1", &v));
  EXPECT_EQ(v, 7);
}

// ---------------------------------------------------------------------------
// The driver's tables and the registry

const Rows kBool = {{1, "1"}, {-1, "1"}, {0, "0"}};
const Rows kCurrVolt = {{0, "CURR"}, {1, "VOLT"}};
// The value 1 is left out here, unlike in kTrigger, where 1 is "BUS".
const Rows kIviTrigger = {{0, "IMM"}, {2, "BUS"}};
const Rows kAdvance = {{0, "OFF"}, {1, "ON"}, {2, "ENH"}};
const Rows kLogic = {{0, "LOW"}, {1, "HIGH"}};
const Rows kSource = {{0, "NONE"}, {1, "VOLT"}, {2, "RES"}};
// The sign is part of the keyword, so the longest has two characters.
const Rows kKlock = {{0, "+0"}, {1, "+1"}, {2, "+2"}};
const Rows kCvcc = {{0, "NONE"}, {1, "CV"}, {2, "CC"}};
const Rows kPon = {{0, "SAFE"}, {1, "AUTO"}, {2, "FORC"}};
const Rows kRlstate = {{0, "LOC"}, {1, "REM"}, {2, "RWL"}};
const Rows kPriority = {{0, "CV"}, {1, "CC"}};
const Rows kPolarity = {{0, "NEG"}, {1, "POS"}};
const Rows kTrigger = {{0, "IMM"}, {1, "BUS"}};

// One lookup in the registry. When no converter is expected, the test stops after the null check
// and maxLength is not used.
struct RegistryCase {
  const char* type;
  const char* key;
  const Rows* rows;  // null: no converter
  int32_t maxLength;
};

// Type names match in any letter case, with or without the "OrvaneTolm" prefix and one "Enum"
// suffix; a doubled suffix finds nothing. "IviDCPwr" names have tables of their own and keep their
// prefix. The property key also ignores case, and an empty one still finds a table, but a key of
// another property gives none. Only VARIANT_BOOL takes any key, and it accepts no suffix.
const RegistryCase kRegistryCases[] = {
    // Booleans: any letter case, any key.
    {"VARIANT_BOOL", "IOrvaneTolmOutputChannel.Enabled", &kBool, 1},
    {"variant_bool", "IIviDCPwrOutput.Enabled", &kBool, 1},
    {"Variant_Bool", "IIviDCPwrOutput.VoltageLevel", &kBool, 1},
    {"VARIANT_BOOL", "", &kBool, 1},
    {"VARIANT_BOOLEnum", "IIviDCPwrOutput.Enabled", nullptr, 0},
    // Every factory under each of its keys, reached by its names.
    {"IviDCPwrMeasurementTypeEnum", "IIviDCPwrOutput.Measure", &kCurrVolt, 4},
    {"IviDCPwrMeasurementType", "iividcpwroutput.measure", &kCurrVolt, 4},
    {"MeasurementType", "IIviDCPwrOutput.Measure", nullptr, 0},
    {"IviDCPwrTriggerSourceEnum", "IIviDCPwrOutput.TriggerSource", &kIviTrigger, 3},
    {"IviDCPwrTriggerSource", "", &kIviTrigger, 3},
    {"OrvaneTolmExternalAdvanceEnum", "IOrvaneTolmSystemExternal.OutputControlAdvance", &kAdvance, 3},
    {"ExternalAdvance", "", &kAdvance, 3},
    {"OrvaneTolmExternalLogicEnum", "IOrvaneTolmSystemExternal.OutputControlLogic", &kLogic, 4},
    {"ExternalLogicEnum", "IOrvaneTolmSystemExternal.OutputControlLogic", &kLogic, 4},
    {"OrvaneTolmExternalSourceEnum", "IOrvaneTolmSystemExternal.CCControl", &kSource, 4},
    {"OrvaneTolmExternalSource", "IOrvaneTolmSystemExternal.CVControl", &kSource, 4},
    {"OrvaneTolmKlockEnum", "IOrvaneTolmSystem.KlockMode", &kKlock, 2},
    {"Klock", "IOrvaneTolmSystem.Klock", nullptr, 0},
    {"OrvaneTolmMeasurementTypeEnum", "IOrvaneTolmOutputChannel.Measure", &kCurrVolt, 4},
    {"MeasurementTypeEnum", "IOrvaneTolmOutputChannel.Measure", &kCurrVolt, 4},
    {"OrvaneTolmOffTimerCvccEnum", "IOrvaneTolmOutputChannelOffTimer.OffTimerCvcc", &kCvcc, 4},
    {"OrvaneTolmPonStateEnum", "IOrvaneTolmOutputChannel.PonState", &kPon, 4},
    {"PONSTATE", "", &kPon, 4},
    {"OrvaneTolmRlstateEnum", "IOrvaneTolmSystem.Rlstate", &kRlstate, 3},
    {"Rlstate", "IOrvaneTolmSystem.Rlstate", &kRlstate, 3},
    {"Rlstate", "iortolmsystem.rlstate", nullptr, 0},
    {"Rlstate", "iorvanetolmsystem.rlstate", &kRlstate, 3},
    {"Rlstate", "", &kRlstate, 3},
    {"Rlstate", "IOrvaneTolmSystem.KlockMode", nullptr, 0},
    {"OrvaneTolmStartupPriorityEnum", "IOrvaneTolmOutputChannelFunction.StartupPriority", &kPriority, 2},
    {"OrvaneTolmStatusPolarityEnum", "IOrvaneTolmSystemExternal.CCStatusPolarity", &kPolarity, 3},
    {"StatusPolarity", "IOrvaneTolmSystemExternal.CVStatusPolarity", &kPolarity, 3},
    {"StatusPolarityEnum", "IOrvaneTolmSystemExternal.OutputStatusPolarity", &kPolarity, 3},
    {"OrvaneTolmStatusPolarity", "IOrvaneTolmSystemExternal.ProtectionStatusPolarity", &kPolarity, 3},
    {"OrvaneTolmTriggerSourceEnum", "IOrvaneTolmTrigger.TriggerSource", &kTrigger, 3},
    {"TriggerSource", "IIviDCPwrOutput.TriggerSource", nullptr, 0},
    {"TriggerSourceEnum", "IOrvaneTolmTrigger.TriggerSource", &kTrigger, 3},
    // Names without a table.
    {"ProtectionRecoveryMethod", "", nullptr, 0},
    {"OrvaneTolmProtectionRecoveryMethodEnum", "", nullptr, 0},
    {"OutputStateEnum", "", nullptr, 0},
    {"IviDCPwrCurrentLimitBehaviorEnum", "", nullptr, 0},
    {"RangeType", "", nullptr, 0},
    {"VisaStatusCode", "", nullptr, 0},
    {"ConflictHandlerType", "", nullptr, 0},
    {"OrvaneTolm", "", nullptr, 0},
    {"", "", nullptr, 0},
    {"OrvaneTolmRlstateEnumEnum", "", nullptr, 0},
    {"IviDCPwrRlstate", "", nullptr, 0},
};

TEST(EnumRegistry, TypeNameAndPropertyKeyChooseTheTable) {
  for (const auto& k : kRegistryCases) {
    SCOPED_TRACE(std::string(k.type) + " / " + k.key);
    IEnumCommandConverter* c = GetEnumCommandConverter(k.type, k.key);
    if (!k.rows) {
      EXPECT_EQ(c, nullptr);
      continue;
    }
    // ASSERT ends the test here, since the pointer is used in every line that follows.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetMaxCommandLength(), k.maxLength);
    for (const auto& [value, keyword] : *k.rows) {
      // Each row is written for the empty model name and for a real model, with the same keyword
      // expected from both.
      EXPECT_EQ(Write(*c, "", value), keyword) << value;
      EXPECT_EQ(Write(*c, "TQV-A1", value), keyword) << value;
      // Round trip: the keyword reads back as its value ("1" is -1).
      EXPECT_EQ(Read(*c, "", keyword), keyword == "1" ? -1 : value);
    }
    // 99, -7 and "XYZ" appear in none of the row lists, so these lookups must fail for every
    // table.
    EXPECT_EQ(Write(*c, "", 99), std::nullopt);
    EXPECT_EQ(Write(*c, "", -7), std::nullopt);
    EXPECT_EQ(Read(*c, "", "XYZ"), std::nullopt);
  }
}

TEST(EnumRegistry, TriggerSourceOfTheClassIsUsable) {
  // Calls the factory directly, without going through the registry by type name.
  IEnumCommandConverter* c = GetIviDCPwrTriggerSourceCommandConverter("IIviDCPwrOutput.TriggerSource");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Write(*c, "", 0), "IMM");
  EXPECT_EQ(Write(*c, "", 2), "BUS");
  EXPECT_EQ(Write(*c, "", 1), std::nullopt);  // External has no keyword
  EXPECT_EQ(Read(*c, "", "BUS\n"), 2);
  EXPECT_EQ(Read(*c, "", "EXT"), std::nullopt);
}

TEST(EnumRegistry, EachKeyHasItsOwnConverter) {
  const char* boolKeys[] = {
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
  // Collects the addresses of the converters, because this test is about which object is returned
  // and not about its keywords.
  std::set<const void*> seen;
  for (const char* key : boolKeys) {
    auto* c = GetVariantBoolCommandConverter(key);
    ASSERT_NE(c, nullptr);
    // insert reports false for an address it already holds, so two keys sharing a converter would
    // fail here.
    EXPECT_TRUE(seen.insert(c).second) << key;
    std::string lower(key);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A different spelling of the key must lead to the same object, and so must the way through
    // the registry in the next line.
    EXPECT_EQ(GetVariantBoolCommandConverter(lower), c) << key;
    EXPECT_EQ(GetEnumCommandConverter("VARIANT_BOOL", key), c) << key;
  }
  // Keys without a converter of their own share one more object, which differs from the 13
  // collected above.
  auto* catchAll = GetVariantBoolCommandConverter("IIviDCPwrOutput.VoltageLevel");
  EXPECT_TRUE(seen.insert(catchAll).second);
  EXPECT_EQ(GetVariantBoolCommandConverter("anything else"), catchAll);
  // The empty key belongs to the first property in the list and not to the shared converter.
  EXPECT_EQ(GetVariantBoolCommandConverter(""), GetVariantBoolCommandConverter(boolKeys[0]));

  // Both properties use the same keywords but have separate converters. The empty key again gives
  // the one for the first property.
  EXPECT_NE(GetExternalSourceCommandConverter("IOrvaneTolmSystemExternal.CCControl"),
            GetExternalSourceCommandConverter("IOrvaneTolmSystemExternal.CVControl"));
  EXPECT_EQ(GetExternalSourceCommandConverter(""),
            GetExternalSourceCommandConverter("IOrvaneTolmSystemExternal.CCControl"));
  EXPECT_EQ(GetStatusPolarityCommandConverter(""),
            GetStatusPolarityCommandConverter("IOrvaneTolmSystemExternal.CCStatusPolarity"));
  // The driver's measurement factory does not know the key of the class interface and returns null
  // instead of a default.
  EXPECT_EQ(GetMeasurementTypeCommandConverter("IIviDCPwrOutput.Measure"), nullptr);
}

}  // namespace

// The driver's converters file their tables by the driver's model table: a
// table keyed by a model serves that model, one keyed by the family every
// model of it, and the all-models table the rest.
TEST(EnumCommand, TheDriversConvertersSeeTheModelTable) {
  constexpr EnumKeywordRow all[] = {{1, "ALL"}};
  constexpr EnumKeywordRow b1[] = {{1, "B1"}};
  constexpr EnumKeywordRow family[] = {{1, "FAM"}};
  // All three row sets use the value 1, so the keyword that comes back tells which table answered.
  const EnumKeywordTable byModel[] = {{"", all}, {"TQV-B1", b1}};
  const auto modelConverter = BuildEnumCommandConverter<int32_t>(byModel);
  std::string keyword;
  // ASSERT, because the keyword compared next is only meaningful when the lookup succeeded.
  ASSERT_TRUE(modelConverter->CommandFromValue("TQV-B1", 1, &keyword));
  EXPECT_EQ(keyword, "B1");
  ASSERT_TRUE(modelConverter->CommandFromValue("TQV-A1", 1, &keyword));
  EXPECT_EQ(keyword, "ALL");
  int32_t value = 0;
  EXPECT_TRUE(modelConverter->ValueFromCommand("TQV-B1", "B1", &value));
  // "B1" exists only in the table of TQV-B1, so another model must not read it.
  EXPECT_FALSE(modelConverter->ValueFromCommand("TQV-A1", "B1", &value));

  // Three levels at once: the table for all models, the family's and a single model's.
  const EnumKeywordTable byFamily[] = {{"", all}, {"DefaultFamily", family}, {"TQV-B1", b1}};
  const auto familyConverter = BuildEnumCommandConverter<int32_t>(byFamily);
  for (const char* model : {"TQV-A1", "TQV-A2", "TQV-C1", "TQV-G1"}) {
    ASSERT_TRUE(familyConverter->CommandFromValue(model, 1, &keyword)) << model;
    EXPECT_EQ(keyword, "FAM") << model;
  }
  // TQV-B1 belongs to the family too, but its own table takes precedence.
  ASSERT_TRUE(familyConverter->CommandFromValue("TQV-B1", 1, &keyword));
  EXPECT_EQ(keyword, "B1");
  // A name outside the family is left to the table for all models.
  ASSERT_TRUE(familyConverter->CommandFromValue("XYZ-9", 1, &keyword));
  EXPECT_EQ(keyword, "ALL");
}
