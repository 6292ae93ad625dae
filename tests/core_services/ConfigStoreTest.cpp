// Configuration loading at Initialize: the store scenarios, precedence, the
// name maps, failure injection, and the store file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ReporterFixture.h"
#include "core/services/DriverConfiguration.h"
#include "platform/ivi/ConfigStoreFile.h"
#include "platform/ivi/MemoryConfigStore.h"
#include "platform/win/WinError.h"

namespace {

// Expected description for a store that holds neither the session nor the module: a general
// sentence, CR LF, then the detail. Tests compare the whole string, so the line break counts too.
constexpr const char* kSoftwareModuleMissing =
    "OrvaneTolm: Unrecoverable failure.\r\nSoftware module could not be loaded from the IVI Configuration Store.";

// The parser's reason for refusing `text`, or "accepted".
std::string ParseFailure(std::string_view text) {
  // The parsed data is dropped here; callers of this helper compare the verdict or the exact
  // refusal text.
  ConfigStoreData data;
  std::string error;
  return ParseConfigStoreText(text, data, error) ? "accepted" : error;
}

// Stands for a machine without a configuration store: the factory yields a null store and a
// failure code, and loads that use it are still expected to succeed.
ConfigStoreFactory NoStore() {
  return [](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  };
}

}  // namespace

// Holds one configuration per test, so a test that loads twice sees what the first load left
// behind. Failures go through the reporter of the base fixture and are read back with PeekError.
class ConfigLoad : public ReporterFixture {
 protected:
  HRESULT Load(const CConfigStoreBuilder& store, std::string_view resource, std::string_view options) {
    // The scoped factory must be alive while LoadConfiguration runs, because that is when the
    // store is requested. It goes out of scope on return, so tests that load without this helper
    // install their own.
    CScopedConfigStoreFactory factory(store.Factory());
    return config.LoadConfiguration(resource, options, reporter);
  }

  CDriverConfiguration config;
};

// With no store there is nothing to look the resource name up in, so it becomes the I/O descriptor
// unchanged and the logical name stays empty. The option string still applies.
TEST_F(ConfigLoad, WithoutStoreTheResourceNameIsTheDescriptor) {
  CScopedConfigStoreFactory factory(NoStore());
  ASSERT_EQ(config.LoadConfiguration("TCPIP0::127.0.0.1::5025::SOCKET", "RangeCheck=false", reporter), S_OK);
  EXPECT_EQ(config.IoResourceDescriptor, "TCPIP0::127.0.0.1::5025::SOCKET");
  EXPECT_EQ(config.LogicalName, "");
  EXPECT_EQ(config.OptionString, "RangeCheck=false");
  // The fields run Cache, InterchangeCheck, QueryInstrumentStatus, RangeCheck, RecordCoercions,
  // Simulate. Cache and RangeCheck are on by default, so turning RangeCheck off leaves Cache as
  // the one option still on.
  EXPECT_EQ(config.Options, (InherentOptions{true, false, false, false, false, false}));
  EXPECT_EQ(config.InitialOptions, config.Options);
  EXPECT_EQ(config.Model, "");  // not simulating: no default model
}

TEST_F(ConfigLoad, DefaultsAreRestoredAtEveryLoad) {
  CScopedConfigStoreFactory factory(NoStore());
  // Each flag is set to the opposite of its default, so a flag the load forgot to reset would show
  // in the comparison below.
  config.Options = InherentOptions{false, true, true, false, true, true};
  ASSERT_EQ(config.LoadConfiguration("GPIB0::5::INSTR", "", reporter), S_OK);
  EXPECT_EQ(config.Options, InherentOptions{});
}

TEST_F(ConfigLoad, SimulatingWithoutModelTakesTheDefaultModel) {
  CScopedConfigStoreFactory factory(NoStore());
  ASSERT_EQ(config.LoadConfiguration("x", "Simulate=true", reporter), S_OK);
  EXPECT_EQ(config.Model, "TQV-A1");

  // A model from an earlier Initialize stays: loading does not empty it.
  config.Model = "TQV-B2";
  ASSERT_EQ(config.LoadConfiguration("x", "Simulate=true", reporter), S_OK);
  EXPECT_EQ(config.Model, "TQV-B2");
}

// Values are applied in two rounds, the session first and the option string second.
// RecordCoercions shows it: the session turns it on, "RecordCoercions=0" turns it off again, and
// the flags the option string leaves out keep the session's value.
TEST_F(ConfigLoad, DriverSessionSuppliesDescriptorOptionsAndDriverSetup) {
  CConfigStoreBuilder store;
  store.Session("PSU1")
      .Asset("TCPIP0::10.0.0.7::5025::SOCKET")
      .Flag(ConfigSessionFlag::Cache, false)
      .Flag(ConfigSessionFlag::QueryInstrStatus, true)
      .Flag(ConfigSessionFlag::RecordCoercions, true)
      .FlagValue(ConfigSessionFlag::Simulate, 1)  // any value other than 0 is on
      .DriverSetup("Model=TQV-D1, TraceSizeMax=500");
  ASSERT_EQ(Load(store, "PSU1", "RecordCoercions=0"), S_OK);
  EXPECT_EQ(config.LogicalName, "PSU1");
  EXPECT_EQ(config.IoResourceDescriptor, "TCPIP0::10.0.0.7::5025::SOCKET");
  EXPECT_EQ(config.Options, (InherentOptions{false, false, true, true, false, true}));
  EXPECT_EQ(config.InitialOptions, config.Options);
  EXPECT_EQ(config.DriverSetup, "Model=TQV-D1, TraceSizeMax=500");
  EXPECT_EQ(config.Model, "TQV-D1");
  // The driver setup is not just stored as text: its trace entries are parsed into typed optional
  // values, which stay unset when an entry is absent.
  EXPECT_EQ(config.Trace.TraceSizeMax, std::optional<int32_t>(500));
}

// Once a session is found, the resource name counts as a logical name and is not reused as a
// descriptor. A session without an asset therefore gives an empty descriptor instead of "PSU1".
TEST_F(ConfigLoad, SessionWithoutHardwareAssetHasAnEmptyDescriptor) {
  CConfigStoreBuilder store;
  store.Session("PSU1");
  ASSERT_EQ(Load(store, "PSU1", ""), S_OK);
  EXPECT_EQ(config.IoResourceDescriptor, "");
  EXPECT_EQ(config.LogicalName, "PSU1");
}

// The default model depends on the final Simulate value, so it is also chosen when the store, not
// the option string, turns simulation on.
TEST_F(ConfigLoad, SimulatingSessionWithoutModelTakesTheDefaultModel) {
  CConfigStoreBuilder store;
  store.Session("PSU1").Flag(ConfigSessionFlag::Simulate, true);
  ASSERT_EQ(Load(store, "PSU1", ""), S_OK);
  EXPECT_EQ(config.Model, "TQV-A1");
}

TEST_F(ConfigLoad, OptionStringDriverSetupOverridesTheSessionsAsAWhole) {
  CConfigStoreBuilder store;
  store.Session("PSU1").DriverSetup("Model=TQV-D1, TraceName=session.xml, NumPhases=3");
  // The value of DriverSetup itself contains an equals sign; only the first one separates name
  // from value, which leaves "Model=TQV-E1" as the setup.
  ASSERT_EQ(Load(store, "PSU1", "DriverSetup=Model=TQV-E1"), S_OK);
  EXPECT_EQ(config.Model, "TQV-E1");
  EXPECT_EQ(config.DriverSetup, "Model=TQV-E1");
  // The option table now comes from the new setup alone, so NumPhases from the session's text is
  // no longer found and the look-up returns an empty string.
  EXPECT_EQ(config.GetDriverSetupOption("numphases"), "");
  // What the session's DriverSetup applied stays unless named again.
  EXPECT_EQ(config.Trace.TraceName, std::optional<std::string>("session.xml"));
}

// Three sources can name the model, and the last one applied wins: the session's DriverSetup
// (TQV-D1), then the Model setting (TQV-F1), then the DriverSetup in the option string (TQV-G1).
TEST_F(ConfigLoad, ConfigurableInitialSettingModelAppliesAfterTheSessionDriverSetup) {
  CConfigStoreBuilder store;
  store.Session("PSU1").DriverSetup("Model=TQV-D1").Setting("Model", "String", std::string("TQV-F1"));
  ASSERT_EQ(Load(store, "PSU1", ""), S_OK);
  EXPECT_EQ(config.Model, "TQV-F1");
  ASSERT_EQ(Load(store, "PSU1", "DriverSetup=Model=TQV-G1"), S_OK);
  EXPECT_EQ(config.Model, "TQV-G1");
}

// Setting names are trimmed and compared without regard to case, and type names ignore case as
// well. Eight components go in and five entries come out: Structure and APIReference components
// are passed over, and the two spellings of Count share one entry.
TEST_F(ConfigLoad, InitialSettingsByType) {
  CConfigStoreBuilder store;
  store.Session("PSU1")
      .Setting("  Flag  ", "boolean", true)
      .Setting("Off", "Boolean", false)
      .Setting("Count", "Integer", int32_t{42})
      .Setting("Level", "REAL", 2.5)
      .Setting("Text", "String", std::string("12"))
      .Setting("Nested", "Structure", std::monostate{})
      .Setting("Api", "APIReference", std::string("ignored"))
      .Setting("count", "Integer", int32_t{43});
  ASSERT_EQ(Load(store, "PSU1", ""), S_OK);

  const VARIANT* flag = config.FindInitialSetting("FLAG");
  ASSERT_NE(flag, nullptr);
  // Booleans are held as 16-bit integers, with -1 for true and 0 for false, so code that reads the
  // variant directly must expect VT_I2 and not VT_BOOL.
  EXPECT_EQ(flag->vt, VT_I2);
  EXPECT_EQ(flag->iVal, -1);
  const VARIANT* off = config.FindInitialSetting("off");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->vt, VT_I2);
  EXPECT_EQ(off->iVal, 0);
  bool b = false;
  EXPECT_TRUE(config.GetConfigBool("flag", b));
  EXPECT_TRUE(b);

  int32_t n = 0;
  EXPECT_TRUE(config.GetConfigLong("Count", n));
  EXPECT_EQ(n, 43);  // a later component of the same name replaces the earlier
  EXPECT_EQ(config.FindInitialSetting("count")->vt, VT_I4);
  double d = 0;
  EXPECT_TRUE(config.GetConfigDouble("level", d));
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(config.GetConfigLong("text", n));  // "12" converts
  EXPECT_EQ(n, 12);
  std::string s;
  EXPECT_TRUE(config.GetConfigString("TEXT", s));
  EXPECT_EQ(s, "12");
  // Conversion works in one direction here: text that holds a number can be read as a long, but a
  // number is not turned into text.
  EXPECT_FALSE(config.GetConfigString("count", s));  // not a string

  EXPECT_EQ(config.FindInitialSetting("nested"), nullptr);
  EXPECT_EQ(config.FindInitialSetting("api"), nullptr);
  EXPECT_EQ(config.InitialSettings.size(), 5u);
}

TEST_F(ConfigLoad, ASettingWithoutTheInterfaceOfItsTypeFailsWithEPointer) {
  CConfigStoreBuilder store;
  // The component claims to be a String but carries an integer, so the value cannot be fetched
  // through the interface its type name calls for. The load ends there, before the option string.
  store.Session("PSU1").Setting("Model", "String", int32_t{7});
  EXPECT_EQ(Load(store, "PSU1", "Simulate=true"), E_POINTER);
  EXPECT_FALSE(config.Options.Simulate);  // the option string was not reached
}

// In a range, name and physical index advance together: 1..3 starting at 0 turns Out1 into Ch0,
// Out2 into Ch1 and Out3 into Ch2. With Main and Aux that makes five names.
TEST_F(ConfigLoad, VirtualNamesWithAndWithoutRanges) {
  CConfigStoreBuilder store;
  store.Session("PSU1")
      .VirtualName("Out", "Ch", {{1, 3, 0}})
      .VirtualName("Main", "OutputChannel1")
      .VirtualName("Aux", "OutputChannel!!Ch9");
  ASSERT_EQ(Load(store, "PSU1", ""), S_OK);
  EXPECT_EQ(config.VirtualToPhysical.size(), 5u);
  // Keys of both maps are lower case, while the values keep the spelling from the store. The bare
  // prefix "Out" is no key, since a name with a range stands just for its numbered forms.
  EXPECT_EQ(config.VirtualToPhysical.at("out1"), "Ch0");
  EXPECT_EQ(config.VirtualToPhysical.at("out2"), "Ch1");
  EXPECT_EQ(config.VirtualToPhysical.at("out3"), "Ch2");
  EXPECT_EQ(config.VirtualToPhysical.count("out"), 0u);
  EXPECT_EQ(config.PhysicalToVirtual.at("ch0"), "Out1");
  EXPECT_EQ(config.PhysicalToVirtual.at("ch2"), "Out3");
  EXPECT_EQ(config.PhysicalToVirtual.at("outputchannel1"), "Main");

  EXPECT_EQ(config.GetPhysicalName("OUT2"), "Ch1");
  EXPECT_EQ(config.GetPhysicalName("main"), "OutputChannel1");
  EXPECT_EQ(config.GetPhysicalName("Aux"), "Ch9");  // only the text after "!!"
  EXPECT_EQ(config.GetPhysicalName("Unmapped"), "Unmapped");
  // The cut is made at the first "!!", and also for a name that has no mapping, so whatever
  // follows keeps its own separators.
  EXPECT_EQ(config.GetPhysicalName("A!!B!!C"), "B!!C");
  EXPECT_EQ(config.GetVirtualName("CH1"), "Out2");
  EXPECT_EQ(config.GetVirtualName("Other"), "Other");
}

// Indexes are added up in 64 bits because they may pass the 32-bit limit: name V1 maps to
// P2147483648. The cap keeps a range of two billion names from filling memory.
TEST_F(ConfigLoad, HugeVirtualRangesAreComputedIn64BitsAndCapped) {
  CConfigStoreBuilder store;
  store.Session("PSU1")
      .VirtualName("V", "P", {{0, INT32_MAX, INT32_MAX}})
      .VirtualName("N", "Q", {{INT32_MIN, INT32_MIN + 1, INT32_MAX}})
      .VirtualName("E", "R", {{5, 4, 0}});  // an empty range enters nothing
  ASSERT_EQ(Load(store, "PSU1", ""), S_OK);
  const std::size_t cap = static_cast<std::size_t>(CDriverConfiguration::kMaxVirtualRangeNames);
  // V contributes as many names as the cap allows, N adds two and E none. N still gets its names
  // after V has used up the cap, so the limit is not shared between virtual names.
  EXPECT_EQ(config.VirtualToPhysical.size(), cap + 2);
  EXPECT_EQ(config.VirtualToPhysical.at("v0"), "P2147483647");
  // The last name entered for V is number cap - 1, since numbering starts at 0; the sum is done in
  // int64_t here too, because it would overflow a 32-bit int.
  EXPECT_EQ(config.VirtualToPhysical.at("v" + std::to_string(cap - 1)), "P" + std::to_string(INT32_MAX + int64_t(cap) - 1));
  EXPECT_EQ(config.VirtualToPhysical.count("v" + std::to_string(cap)), 0u);
  // The second number of the range is INT32_MIN + 1, which is -2147483647, and its physical index
  // is INT32_MAX + 1.
  EXPECT_EQ(config.VirtualToPhysical.at("n-2147483647"), "Q2147483648");
  EXPECT_EQ(config.VirtualToPhysical.count("e5"), 0u);
}

// Physical names come from the module the session refers to. A nested name is looked up as parent,
// "!!" and child; if that full form is known it is returned, otherwise the child name comes back
// unchanged, as for Ch2.
TEST_F(ConfigLoad, PhysicalNamesOfTheSessionsModuleAndTheNestedNameRule) {
  CConfigStoreBuilder store;
  store.Session("PSU1").Module("ortolm");
  store.Module("ortolm").PhysicalName("OutputChannel!!Ch1", "OutputChannel").PhysicalName("Ch2", "OutputChannel");
  ASSERT_EQ(Load(store, "PSU1", ""), S_OK);
  EXPECT_EQ(config.PhysicalNames.size(), 2u);
  EXPECT_EQ(config.MapNestedRepCapName("OutputChannel", "Ch1"), "OutputChannel!!Ch1");
  EXPECT_EQ(config.MapNestedRepCapName("OutputChannel", "Ch2"), "Ch2");
  EXPECT_EQ(config.MapNestedRepCapName("outputchannel", "Ch1"), "Ch1");  // exact key

  // The physical-name map lives as long as the driver: a later load without a
  // store keeps it.
  CScopedConfigStoreFactory none(NoStore());
  ASSERT_EQ(config.LoadConfiguration("x", "", reporter), S_OK);
  EXPECT_EQ(config.PhysicalNames.size(), 2u);
}

// When the resource matches no session, the settings and physical names come from the module
// called "ortolm", and the resource is used as the descriptor. Flags of an unrelated session must
// not leak in, hence the Simulate flag on "Other".
TEST_F(ConfigLoad, ResourceThatIsNoSessionUsesTheOrtolmModule) {
  CConfigStoreBuilder store;
  store.Session("Other").Flag(ConfigSessionFlag::Simulate, true);
  store.Module("ortolm")
      .Setting("Model", "String", std::string("TQV-C1"))
      .PhysicalName("OutputChannel1", "OutputChannel");
  ASSERT_EQ(Load(store, "TCPIP0::host::5025::SOCKET", "QueryInstrStatus=true"), S_OK);
  EXPECT_EQ(config.LogicalName, "");
  EXPECT_EQ(config.IoResourceDescriptor, "TCPIP0::host::5025::SOCKET");
  EXPECT_EQ(config.Model, "TQV-C1");
  EXPECT_TRUE(config.Options.QueryInstrumentStatus);
  EXPECT_FALSE(config.Options.Simulate);
  EXPECT_EQ(config.PhysicalNames.count("OutputChannel1"), 1u);
}

// A store that is present but has neither a matching session nor the "ortolm" module is an error,
// unlike having no store at all. The descriptor is set before the failure, the option string would
// come after it.
TEST_F(ConfigLoad, StoreWithoutSessionOrModuleFailsWithErrorTwo) {
  CConfigStoreBuilder store;
  store.Session("Other");
  store.Module("someone-else");
  EXPECT_EQ(Load(store, "GPIB0::1::INSTR", "Simulate=true"), MakeHr(0x80047000u));
  const ErrorSnapshot e = PeekError();
  EXPECT_EQ(e.description, kSoftwareModuleMissing);
  EXPECT_EQ(e.iid, kIIviDCPwrOutput);
  EXPECT_FALSE(config.Options.Simulate);  // the option string is not applied
  EXPECT_EQ(config.IoResourceDescriptor, "GPIB0::1::INSTR");
}

// The module alone is enough for a successful load; settings are optional and their absence leaves
// the map empty.
TEST_F(ConfigLoad, MissingInitialSettingsComponentIsNoError) {
  CConfigStoreBuilder store;
  store.Module("ortolm");
  ASSERT_EQ(Load(store, "x", ""), S_OK);
  EXPECT_TRUE(config.InitialSettings.empty());
}

TEST_F(ConfigLoad, TheProcessDefaultLocationWinsOverTheMaster) {
  CConfigStoreBuilder store;
  store.Module("ortolm");
  std::shared_ptr<CMemoryConfigStore> made;
  // The factory keeps a second reference to the store it builds, so the test can still ask it,
  // after the load has finished, which location it was read from.
  auto capture = [&](std::shared_ptr<IConfigStore>& out) {
    made = store.Build();
    out = made;
    return S_OK;
  };
  // An empty process location means none is set, so the load falls back to the master location.
  // The second half sets both and expects the process location to be used.
  store.Locations("", "/etc/ivi/master.xml");
  {
    CScopedConfigStoreFactory f(capture);
    ASSERT_EQ(config.LoadConfiguration("x", "", reporter), S_OK);
  }
  EXPECT_EQ(made->LastDeserializedLocation(), "/etc/ivi/master.xml");
  store.Locations("/home/u/process.xml", "/etc/ivi/master.xml");
  {
    CScopedConfigStoreFactory f(capture);
    ASSERT_EQ(config.LoadConfiguration("x", "", reporter), S_OK);
  }
  EXPECT_EQ(made->LastDeserializedLocation(), "/home/u/process.xml");
}

// A store that cannot be located, or that is not at its location, counts as no store.
TEST_F(ConfigLoad, StoreThatCannotBeLocatedOrIsNotThereIsNoStore) {
  const struct {
    ConfigCall call;
    HRESULT hr;
  } cases[] = {{ConfigCall::ProcessDefaultLocation, E_ACCESSDENIED},
               {ConfigCall::Deserialize, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
               {ConfigCall::Deserialize, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)}};
  for (const auto& c : cases) {
    CConfigStoreBuilder store;
    store.Session("PSU1").Flag(ConfigSessionFlag::Simulate, true);
    store.FailOn(c.call, c.hr);
    EXPECT_EQ(Load(store, "PSU1", "Cache=false"), S_OK);
    EXPECT_EQ(config.LogicalName, "");
    EXPECT_EQ(config.IoResourceDescriptor, "PSU1");
    EXPECT_EQ(config.Options, (InherentOptions{false, false, false, true, false, false}));
  }
  CConfigStoreBuilder store;
  // The process location is left empty so that the load has to ask for the master location, the
  // call that fails here.
  store.Locations("", "m");
  store.FailOn(ConfigCall::MasterLocation, E_FAIL);
  EXPECT_EQ(Load(store, "PSU1", ""), S_OK);
  EXPECT_EQ(config.IoResourceDescriptor, "PSU1");
}

// A store that is there but cannot be loaded fails the load: the user's
// settings are never dropped in silence.
TEST_F(ConfigLoad, StoreThatIsThereButCannotBeLoadedFailsTheLoad) {
  CConfigStoreBuilder store;
  store.Locations("", "/etc/ivi/store.xml");
  store.Session("PSU1").Flag(ConfigSessionFlag::Simulate, true);
  // A result other than file or path not found means the store exists but is unusable. The load
  // then reports the location and the code, E_ACCESSDENIED being 0x80070005, and applies neither
  // the session nor the option string.
  store.FailOn(ConfigCall::Deserialize, E_ACCESSDENIED);
  EXPECT_EQ(Load(store, "PSU1", "Cache=false"), MakeHr(0x80047002u));
  EXPECT_EQ(PeekError().description,
            "OrvaneTolm: Cannot open file.\r\nThe configuration store '/etc/ivi/store.xml' could not be loaded "
            "(0x80070005).");
  EXPECT_EQ(config.LogicalName, "");
  EXPECT_TRUE(config.Options.Cache);  // the option string was not applied
  EXPECT_FALSE(config.Options.Simulate);
}

TEST_F(ConfigLoad, FailingSessionLookUpMeansNoSession) {
  CConfigStoreBuilder store;
  store.Session("PSU1");
  // The module has to be present: with the session look-up failing, the load goes on as if there
  // were no such session and would otherwise end with the missing-module error.
  store.Module("ortolm");
  store.FailOn(ConfigCall::GetDriverSession, E_FAIL);
  EXPECT_EQ(Load(store, "PSU1", ""), S_OK);
  EXPECT_EQ(config.LogicalName, "");
  EXPECT_EQ(config.IoResourceDescriptor, "PSU1");
}

// Once a session is found, a failure while reading its contents ends the load with the store's own
// code, and no error text is set. The closing steps still run, so InitialOptions matches Options
// as far as they were read.
TEST_F(ConfigLoad, FailingStoreCallsEndTheLoadWithTheirHResultAndNoMessage) {
  struct FailureCase {
    ConfigCall call;
    int occurrence;
  };
  // The number tells which call of that kind fails. For SessionFlag it is the sixth, so the first
  // five flags are read normally; for ComponentType it is the second, so setting A gets through
  // and B does not.
  const FailureCase cases[] = {
      {ConfigCall::VirtualNameCount, 1}, {ConfigCall::RangeMax, 1},           {ConfigCall::SessionHardwareAsset, 1},
      {ConfigCall::AssetResourceDescriptor, 1}, {ConfigCall::SessionFlag, 6}, {ConfigCall::SessionDriverSetup, 1},
      {ConfigCall::StructureCount, 1},   {ConfigCall::ComponentType, 2},      {ConfigCall::ComponentValue, 1},
      {ConfigCall::PhysicalNameCount, 1}, {ConfigCall::PhysicalRepCapName, 1},
  };
  constexpr HRESULT kStoreFailure = MakeHr(0x80040999u);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    // Error info outlives a single load, so it is cleared for each case; otherwise text left from
    // earlier could be taken for a message of this one.
    ClearErrorInfo();
    CConfigStoreBuilder store;
    // The store has an asset, a module, settings, a ranged virtual name and a physical name, so
    // that the load gets as far as each call in the table. An entry added there may need matching
    // data here.
    store.Session("PSU1")
        .Asset("ASRL1::INSTR")
        .Module("ortolm")
        .Flag(ConfigSessionFlag::Simulate, true)
        .Setting("A", "Integer", int32_t{1})
        .Setting("B", "Integer", int32_t{2})
        .VirtualName("Out", "Ch", {{1, 2, 1}});
    store.Module("ortolm").PhysicalName("Ch1", "OutputChannel");
    store.FailOn(c.call, kStoreFailure, c.occurrence);
    CDriverConfiguration fresh;
    {
      CScopedConfigStoreFactory factory(store.Factory());
      EXPECT_EQ(fresh.LoadConfiguration("PSU1", "Cache=false", reporter), kStoreFailure);
    }
    EXPECT_FALSE(PeekError().present);
    EXPECT_EQ(fresh.InitialOptions, fresh.Options);  // the closing steps still ran
  }
}

// This look-up is the exception to the case table above: its failure skips the closing steps. The
// flags have been read by then, so Simulate is on, but InitialOptions is not updated and the
// default model is not filled in.
TEST_F(ConfigLoad, FailingSessionModuleLookUpReturnsAtOnce) {
  CConfigStoreBuilder store;
  store.Session("PSU1").Module("ortolm").Flag(ConfigSessionFlag::Simulate, true);
  store.Module("ortolm");
  store.FailOn(ConfigCall::SessionSoftwareModule, E_ACCESSDENIED);
  // Starts from an empty model, so that a default filled in by mistake would be noticed.
  config.Model.clear();
  EXPECT_EQ(Load(store, "PSU1", ""), E_ACCESSDENIED);
  EXPECT_TRUE(config.Options.Simulate);
  EXPECT_FALSE(config.InitialOptions.Simulate);  // not copied
  EXPECT_EQ(config.Model, "");                   // no default model
}

// Loads twice with the same configuration object: first with a session and a full option string,
// then with no store and no options. What the first load put into the maps, option tables and
// trace values must be gone, since entries left over would be applied to a different instrument.
TEST_F(ConfigLoad, PerLoadStateIsEmptiedAtTheNextLoad) {
  CConfigStoreBuilder store;
  store.Session("PSU1").Setting("X", "Integer", int32_t{1}).VirtualName("Out", "Ch");
  ASSERT_EQ(Load(store, "PSU1", "Foo=1, DriverSetup=TraceName=a.xml, K=v"), S_OK);
  EXPECT_FALSE(config.Trace.Empty());
  CScopedConfigStoreFactory none(NoStore());
  ASSERT_EQ(config.LoadConfiguration("GPIB0::1::INSTR", "", reporter), S_OK);
  EXPECT_EQ(config.LogicalName, "");
  EXPECT_TRUE(config.InitialSettings.empty());
  EXPECT_TRUE(config.VirtualToPhysical.empty());
  EXPECT_TRUE(config.PhysicalToVirtual.empty());
  EXPECT_TRUE(config.InitOptions.Empty());
  EXPECT_TRUE(config.DriverSetupOptions.Empty());
  EXPECT_TRUE(config.Trace.Empty());
}

// The option string is parsed after the store has been applied, and a bad value there does not
// roll the store back: descriptor and RangeCheck keep what the session gave, although the load
// reports failure.
TEST_F(ConfigLoad, OptionStringFailureFailsTheLoadButKeepsTheStoreValues) {
  CConfigStoreBuilder store;
  store.Session("PSU1").Asset("USB0::1::2::3::INSTR").Flag(ConfigSessionFlag::RangeCheck, false);
  EXPECT_EQ(Load(store, "PSU1", "Simulate=perhaps"), MakeHr(0x8004704Cu));
  EXPECT_EQ(PeekError().description, "OrvaneTolm: The 'perhaps' value in the option string is unknown.");
  EXPECT_EQ(config.IoResourceDescriptor, "USB0::1::2::3::INSTR");
  EXPECT_FALSE(config.Options.RangeCheck);
}

// --- the store file ----------------------------------------------------------------------

TEST(ConfigStoreFile, ParsesEveryStatement) {
  // Covers the details of the format along with its statements: both comment signs, a blank line,
  // a lower-case key, a CR LF line end, a space inside a section name, and a DriverSetup whose
  // value holds more equals signs and a comma.
  const char* text =
      "# a comment\n"
      "[Session PSU 1]\n"
      "HardwareAsset = TCPIP0::127.0.0.1::5025::SOCKET\n"
      "SoftwareModule = ortolm\n"
      "simulate = true\r\n"
      "Cache = 0\n"
      "DriverSetup = Model=TQV-B1, Trace=false\n"
      "Setting String Model = TQV-F1\n"
      "Setting Boolean Flag = 1\n"
      "Setting Integer N = -12\n"
      "Setting Real L = 2.5e-3\n"
      "Setting APIReference Api = x\n"
      "VirtualName Out = Ch 1..3@0, 7..8@10\n"
      "VirtualName Main = OutputChannel1\n"
      "\n"
      "; module\n"
      "[Module ortolm]\n"
      "PhysicalName OutputChannel1 = OutputChannel\n"
      "Setting String Other = y\n";
  ConfigStoreData data;
  std::string error;
  ASSERT_TRUE(ParseConfigStoreText(text, data, error)) << error;
  ASSERT_EQ(data.Sessions.size(), 1u);
  const ConfigDriverSessionData& s = data.Sessions[0];
  EXPECT_EQ(s.Name, "PSU 1");
  EXPECT_EQ(s.HardwareAsset, std::optional<std::string>("TCPIP0::127.0.0.1::5025::SOCKET"));
  EXPECT_EQ(s.SoftwareModule, std::optional<std::string>("ortolm"));
  EXPECT_EQ(s.Flags[static_cast<int>(ConfigSessionFlag::Simulate)], VARIANT_TRUE);
  EXPECT_EQ(s.Flags[static_cast<int>(ConfigSessionFlag::Cache)], VARIANT_FALSE);
  // The text does not mention RangeCheck, so this checks that a flag keeps its default when no
  // statement sets it.
  EXPECT_EQ(s.Flags[static_cast<int>(ConfigSessionFlag::RangeCheck)], VARIANT_TRUE);
  EXPECT_EQ(s.DriverSetup, "Model=TQV-B1, Trace=false");
  ASSERT_EQ(s.DataComponents.size(), 1u);
  const auto& settings = s.DataComponents[0];
  // Setting lines are gathered, in file order, as children of one component with this name. The
  // order matters below, where the children are checked by index.
  EXPECT_EQ(settings.Name, "Configurable Initial Settings");
  ASSERT_EQ(settings.Children.size(), 5u);
  EXPECT_EQ(std::get<std::string>(settings.Children[0].Value), "TQV-F1");
  EXPECT_EQ(std::get<bool>(settings.Children[1].Value), true);
  EXPECT_EQ(std::get<int32_t>(settings.Children[2].Value), -12);
  EXPECT_EQ(std::get<double>(settings.Children[3].Value), 2.5e-3);
  // An APIReference setting still counts as a child but carries no value, so the text after its
  // equals sign is dropped.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(settings.Children[4].Value));
  ASSERT_EQ(s.VirtualNames.size(), 2u);
  EXPECT_EQ(s.VirtualNames[0].MapTo, "Ch");
  ASSERT_EQ(s.VirtualNames[0].Ranges.size(), 2u);
  // "7..8@10" reads as low 7, high 8, first physical index 10; a comma separates it from the range
  // before it.
  EXPECT_EQ(s.VirtualNames[0].Ranges[1].Min, 7);
  EXPECT_EQ(s.VirtualNames[0].Ranges[1].Max, 8);
  EXPECT_EQ(s.VirtualNames[0].Ranges[1].StartingPhysicalIndex, 10);
  EXPECT_TRUE(s.VirtualNames[1].Ranges.empty());
  ASSERT_EQ(data.Modules.size(), 1u);
  EXPECT_EQ(data.Modules[0].PhysicalNames[0].Name, "OutputChannel1");
  EXPECT_EQ(data.Modules[0].PhysicalNames[0].RepCapName, "OutputChannel");
}

TEST(ConfigStoreFile, MalformedLinesAreRefusedWithTheirLineNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"[Session PSU]\nHardwareAsset = TCPIP0::h::5025::SOCKET\nSimulate = yes\n",
       "line 3: an option value is true, false, 1 or 0"},
      {"Cache = true\n", "line 1: statement outside a section"},
      {"[Session A]\nCache = maybe\n", "line 2: an option value is true, false, 1 or 0"},
      {"[Session A]\nSetting Integer N = 3000000000\n", "line 2: an Integer setting needs a 32-bit decimal value"},
      {"[Session A]\nVirtualName V = P 1-3@0\n", "line 2: a range is written <low>..<high>@<first physical index>"},
      {"[Thing A]\n", "line 1: expected [Session <name>] or [Module <name>]"},
      {"[Module m]\nHardwareAsset = x\n", "line 2: unknown module statement"},
      {"[Session A]\njust text\n", "line 2: expected '<key> = <value>'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseFailure(text), expected) << text;
}

// A byte order mark (what some editors write at the start of a UTF-8 file)
// is no part of the first line; anywhere else it is text like any other.
TEST(ConfigStoreFile, AByteOrderMarkAtTheStartIsReadPast) {
  ConfigStoreData data;
  std::string error;
  ASSERT_TRUE(ParseConfigStoreText("\xEF\xBB\xBF[Session PSU]\nCache = false\n", data, error)) << error;
  ASSERT_EQ(data.Sessions.size(), 1u);
  EXPECT_EQ(data.Sessions[0].Name, "PSU");
  // One mark is skipped, the second stays in the text. The line then no longer begins with a
  // bracket, so it is read as a statement and refused for its missing equals sign.
  EXPECT_EQ(ParseFailure("\xEF\xBB\xBF\xEF\xBB\xBF[Session PSU]\n"), "line 1: expected '<key> = <value>'");
  // The literal is split in two because a hex escape takes in as many hex digits as follow, and
  // the "Ca" of "Cache" would become part of it.
  EXPECT_EQ(ParseFailure("[Session PSU]\n\xEF\xBB\xBF" "Cache = false\n"), "line 2: unknown session statement");
}

// A virtual name is defined once in a session, ignoring case, also where a
// range defines it ("%s%d" of the name and each number, as the driver enters
// them); the later line names the earlier.
TEST(ConfigStoreFile, AVirtualNameDefinedTwiceInASessionIsRefusedNamingBothLines) {
  // Clashes are found on the names a range produces, not on the text of its prefix. Out1 with 0..9
  // yields Out10 to Out19, so Out with 12..12 meets it at Out12. If several names clash, one is
  // reported: V with -20..-1 and v-1 with 0..9 share V-10 to V-19, and the message names V-19, the
  // lowest number.
  const std::pair<const char*, const char*> refused[] = {
      {"[Session PSU]\nVirtualName Out1 = OutputChannel1\nVirtualName out1 = OutputChannel2\n",
       "line 3: virtual name 'out1' is already defined at line 2"},
      {"[Session PSU]\nVirtualName Out = Ch 1..3@0\n\nVirtualName OUT2 = OutputChannel1\n",
       "line 4: virtual name 'Out2' is already defined at line 2"},
      {"[Session PSU]\nVirtualName OUT2 = OutputChannel1\nVirtualName Out = Ch 1..3@0\n",
       "line 3: virtual name 'Out2' is already defined at line 2"},
      {"[Session PSU]\nVirtualName Out = Ch 1..3@0, 3..4@10\n", "line 2: virtual name 'Out3' is already defined at line 2"},
      {"[Session PSU]\nVirtualName Out1 = A 0..9@0\nVirtualName Out = B 12..12@0\n",
       "line 3: virtual name 'Out12' is already defined at line 2"},
      {"[Session PSU]\nVirtualName Out = B 150..160@0\nVirtualName Out15 = A 0..9@0\n",
       "line 3: virtual name 'Out150' is already defined at line 2"},
      {"[Session PSU]\nVirtualName V = P -5..-1@0\nVirtualName V- = Q 2..9@0\n",
       "line 3: virtual name 'V-5' is already defined at line 2"},
      {"[Session PSU]\nVirtualName V = P -20..-1@0\nVirtualName v-1 = Q 0..9@0\n",
       "line 3: virtual name 'V-19' is already defined at line 2"},
      {"[Session PSU]\nVirtualName Out0 = X\nVirtualName Out = Ch 0..0@1\n",
       "line 3: virtual name 'Out0' is already defined at line 2"},
  };
  for (const auto& [text, expected] : refused) EXPECT_EQ(ParseFailure(text), expected) << text;
  // Names that only look alike define different names.
  const char* accepted[] = {
      "[Session A]\nVirtualName Out = Ch 1..3@0\nVirtualName Out = Ch 4..5@10\n",
      "[Session A]\nVirtualName Out = OutputChannel1\nVirtualName Out = Ch 1..2@1\n",
      "[Session A]\nVirtualName Out1 = A 0..9@0\nVirtualName Out = B 1..9@0\n",
      "[Session A]\nVirtualName Out00 = X\nVirtualName Out = Ch 0..5@0\n",
      "[Session A]\nVirtualName Out-0 = X\nVirtualName Out = Ch -3..3@0\n",
      "[Session A]\nVirtualName V = P 0..2147483647@0\nVirtualName V70000 = X\n",  // past the names a range enters
      "[Session A]\nVirtualName Out = Ch 5..4@0\nVirtualName Out4 = X\n",          // an empty range defines nothing
      "[Session A]\nVirtualName Out1 = OutputChannel1\n[Session B]\nVirtualName out1 = OutputChannel2\n",
  };
  for (const char* text : accepted) EXPECT_EQ(ParseFailure(text), "accepted") << text;
}

// Adds a real file to the load tests, for the path from text on disk through parser and factory to
// the finished configuration.
class ConfigStoreFileLoad : public ConfigLoad {
 protected:
  void SetUp() override {
    ConfigLoad::SetUp();
    // The process id keeps test processes that run at the same time from writing to each other's
    // file.
    path = ::testing::TempDir() + "ortolm-store-" + std::to_string(::getpid()) + ".txt";
  }
  void TearDown() override {
    // Runs for tests that wrote no file as well; the result is ignored, so a missing file does no
    // harm.
    std::remove(path.c_str());
    ConfigLoad::TearDown();
  }
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the load opens the file. Binary mode writes line ends unchanged.
  void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string path;
};

TEST_F(ConfigStoreFileLoad, FileStoreConfiguresTheDriver) {
  Write("[Session Bench]\nHardwareAsset = TCPIP0::127.0.0.1::5025::SOCKET\nSimulate = true\n"
        "DriverSetup = Model=TQV-B2\n");
  CScopedConfigStoreFactory factory(MakeFileConfigStoreFactory(path));
  ASSERT_EQ(config.LoadConfiguration("Bench", "", reporter), S_OK);
  EXPECT_EQ(config.LogicalName, "Bench");
  EXPECT_EQ(config.IoResourceDescriptor, "TCPIP0::127.0.0.1::5025::SOCKET");
  EXPECT_TRUE(config.Options.Simulate);
  EXPECT_EQ(config.Model, "TQV-B2");
}

TEST_F(ConfigStoreFileLoad, EnvironmentNamesTheStoreWhenNoFactoryIsInstalled) {
  Write("[Module ortolm]\nSetting String Model = TQV-E1\n");
  // An empty factory counts as none installed, which is the condition for the environment variable
  // to be consulted.
  CScopedConfigStoreFactory noFactory{ConfigStoreFactory{}};
  ::setenv("ORTOLM_CONFIG_STORE", path.c_str(), 1);
  // The result is kept and checked later, because a failing ASSERT leaves the test at once and
  // would skip the removal of the variable, which other tests in this process would then see.
  const HRESULT hr = config.LoadConfiguration("GPIB0::1::INSTR", "", reporter);
  ::unsetenv("ORTOLM_CONFIG_STORE");
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(config.Model, "TQV-E1");

  // Without the variable there is no store.
  ASSERT_EQ(config.LoadConfiguration("GPIB0::1::INSTR", "", reporter), S_OK);
  EXPECT_TRUE(config.InitialSettings.empty());
}

// Shows both layers: the file reader reports ERROR_FILE_NOT_FOUND, and the load takes that as
// having no store, so it succeeds with the resource name as descriptor.
TEST_F(ConfigStoreFileLoad, AMissingFileIsNoStore) {
  CScopedConfigStoreFactory factory(MakeFileConfigStoreFactory(path + ".missing"));
  ASSERT_EQ(config.LoadConfiguration("Bench", "", reporter), S_OK);
  EXPECT_EQ(config.IoResourceDescriptor, "Bench");
  ConfigStoreData data;
  std::string error;
  EXPECT_EQ(LoadConfigStoreFile(path + ".missing", data, &error), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(ConfigStoreFileLoad, AMalformedFileFailsTheLoadWithItsPathLineAndReason) {
  Write("[Session Bench]\nSimulate = sometimes\n");
  CScopedConfigStoreFactory malformed(MakeFileConfigStoreFactory(path));
  // One resource names the session in the file, the other does not. Both must fail alike, because
  // the file is parsed as a whole before any session is looked up.
  for (const char* resource : {"Bench", "TCPIP0::127.0.0.1::5025::SOCKET"}) {
    SCOPED_TRACE(resource);
    ClearErrorInfo();
    EXPECT_EQ(config.LoadConfiguration(resource, "Simulate=true", reporter), MakeHr(0x8004705Cu));
    EXPECT_EQ(PeekError().description,
              "OrvaneTolm: Invalid file format.\r\n" + path + ": line 2: an option value is true, false, 1 or 0");
    EXPECT_EQ(config.LogicalName, "");
    EXPECT_FALSE(config.Options.Simulate);  // neither the store nor the option string was applied
  }
  ConfigStoreData data;
  std::string error;
  // The reader returns ERROR_INVALID_DATA with path, line and reason. The load turns that code
  // into its "Invalid file format" error and appends the same text.
  EXPECT_EQ(LoadConfigStoreFile(path, data, &error), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(error, path + ": line 2: an option value is true, false, 1 or 0");
}

// Two kinds of unreadable store give different errors: a path that is not a regular file is
// reported as a file that cannot be opened, an oversized one as an invalid format.
TEST_F(ConfigStoreFileLoad, AFileThatCannotBeReadFailsTheLoad) {
  // A folder where the store file should be.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  CScopedConfigStoreFactory folder(MakeFileConfigStoreFactory(path));
  EXPECT_EQ(config.LoadConfiguration("Bench", "", reporter), MakeHr(0x80047002u));
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Cannot open file.\r\n" + path + ": not a regular file");
  ::rmdir(path.c_str());

  // A file past the size the reader takes.
  Write(std::string(kConfigStoreMaxFileBytes + 1, '#'));
  // The factory for the folder case is still in scope; the one installed last is the one the load
  // uses.
  CScopedConfigStoreFactory huge(MakeFileConfigStoreFactory(path));
  EXPECT_EQ(config.LoadConfiguration("Bench", "", reporter), MakeHr(0x8004705Cu));
  EXPECT_EQ(PeekError().description, "OrvaneTolm: Invalid file format.\r\n" + path + ": larger than 16777216 bytes");
}
