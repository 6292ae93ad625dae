// The option string and DriverSetup: the cases that pin the grammar and the
// error texts, the pair scanner against its regular expression,
// and the 17-bin visiting order.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ReporterFixture.h"
#include "core/services/DriverConfiguration.h"
#include "core/services/OptionPairs.h"

namespace {

// Feeds option texts to CDriverConfiguration and checks what comes back: the return code, the
// option flags, the kept pairs and the thread's error record. ParseOptionString hands the text
// behind a DriverSetup marker to a separate part with its own pair map and trace settings, which
// ParseDriverSetup also fills directly. The OptionPairs cases go one level down, to the scanner
// and the hashed pair map, with no reporter. The two levels meet in the map's visiting order,
// which decides what is applied before a failure and which spelling of a repeated name wins.
constexpr HRESULT kUnknownValue = MakeHr(0x8004704Cu);
// Reported for a name or value that is empty once trimmed; a word or number that is present but
// not acceptable gives kUnknownValue instead.
constexpr HRESULT kInvalidValue = MakeHr(0x80047010u);

// Flags as "CIQRrS" letters for compact expectations: upper case = on.
std::string Flags(const InherentOptions& o) {
  std::string s;
  s += o.Cache ? 'C' : 'c';
  s += o.InterchangeCheck ? 'I' : 'i';
  s += o.QueryInstrumentStatus ? 'Q' : 'q';
  s += o.RangeCheck ? 'R' : 'r';
  // RecordCoercions shows as O, since R already stands for RangeCheck.
  s += o.RecordCoercions ? 'O' : 'o';
  s += o.Simulate ? 'S' : 's';
  return s;
}

// A null error is itself an expectation here: the case then requires that no error record exists.
struct OptionCase {
  const char* text;
  HRESULT hr;
  const char* error;  // description, or null when the parse succeeds
  const char* flags;  // after parsing from the defaults ("CiqRos")
};

}  // namespace

using OptionString = ReporterFixture;

// Each row is one parse from the defaults. Names match in any case, an unknown name passes without
// error, and text that does not form a pair is skipped. "Simulate=" has no value character and is
// skipped, while "Simulate= " is a pair whose value trims to nothing and so fails.
TEST_F(OptionString, FlagsAndErrorsByOptionText) {
  // Commas alone separate pairs, so "Cache=0 RangeCheck=1" yields the value "0 RangeCheck" and the
  // rest, "=1", matches nothing. Spellings that differ in case are separate entries, applied in
  // bin order: SIMULATE (bin 10) comes before Simulate (bin 15), so the mixed-case one wins
  // wherever it stands in the text. RangeCheck is visited before Simulate, which is why
  // "Simulate=maybe, RangeCheck=0" still switches range checking off before it fails.
  const OptionCase cases[] = {
      {"", S_OK, nullptr, "CiqRos"},
      {"Simulate=true, QueryInstrStatus=1", S_OK, nullptr, "CiQRoS"},
      {"simulate = TRUE", S_OK, nullptr, "CiqRoS"},
      {"Simulate=VI_TRUE,Cache=vi_false,RangeCheck=0,RecordCoercions=1", S_OK, nullptr, "ciqrOS"},
      {"Simulate=yes", kUnknownValue, "OrvaneTolm: The 'yes' value in the option string is unknown.", "CiqRos"},
      {"Foo=bar", S_OK, nullptr, "CiqRos"},
      {"InterchangeCheck=true", S_OK, nullptr, "CIqRos"},
      {"Simulate", S_OK, nullptr, "CiqRos"},
      {"Simulate=", S_OK, nullptr, "CiqRos"},
      {"Simulate=true=false", S_OK, nullptr, "CiqRoS"},
      {"Cache=0 RangeCheck=1", kUnknownValue, "OrvaneTolm: The '0 RangeCheck' value in the option string is unknown.",
       "CiqRos"},
      {"Cache=0;RangeCheck=1", kUnknownValue, "OrvaneTolm: The '0;RangeCheck' value in the option string is unknown.",
       "CiqRos"},
      {"DriverSetup=Trace=true, Simulate=true", S_OK, nullptr, "CiqRos"},
      {"DriverSetupX=1", S_OK, nullptr, "CiqRos"},
      {"Simulate=true, SIMULATE=false", S_OK, nullptr, "CiqRoS"},
      {"SIMULATE=true, Simulate=false", S_OK, nullptr, "CiqRos"},
      // A name or value of blanks only.
      {" =true", kInvalidValue, "OrvaneTolm: Invalid value '0' for method 'ProcessInitOption', parameter 'strNameIn'.",
       "CiqRos"},
      {"Simulate= ", kInvalidValue,
       "OrvaneTolm: Invalid value '0' for method 'ProcessInitOption', parameter 'strValueIn'.", "CiqRos"},
      // A failure stops the later pairs; earlier ones stay applied.  Cache and
      // Simulate share a bin, the later-added Simulate is visited first.
      {"Cache=0, Simulate=maybe", kUnknownValue, "OrvaneTolm: The 'maybe' value in the option string is unknown.",
       "CiqRos"},
      {"Simulate=maybe, RangeCheck=0", kUnknownValue,
       "OrvaneTolm: The 'maybe' value in the option string is unknown.", "Ciqros"},
      // A DriverSetup failure leaves the option part unapplied.
      {"Simulate=true, DriverSetup=Trace=maybe", kUnknownValue,
       "OrvaneTolm: The 'maybe' value in the option string is unknown.", "CiqRos"},
      {"Simulate=true, DriverSetup ", S_OK, nullptr, "CiqRoS"},
      {"Simulate=true, DriverSetup x=1", S_OK, nullptr, "CiqRoS"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The error record belongs to the thread and the fixture clears it once per test, so without
    // this a failing row could leave its record for the next, successful one.
    ClearErrorInfo();
    // A new object for each row brings the flags back to "CiqRos".
    CDriverConfiguration config;
    EXPECT_EQ(config.ParseOptionString(c.text, reporter), c.hr);
    EXPECT_EQ(Flags(config.Options), c.flags);
    const ErrorSnapshot e = PeekError();
    if (c.error) {
      EXPECT_EQ(e.description, c.error);
      // The interface id is that of the put_VoltageLevel descriptor the fixture keeps pushed
      // during the test.
      EXPECT_EQ(e.iid, kIIviDCPwrOutput);
    } else {
      EXPECT_FALSE(e.present) << e.description;
    }
  }
}

TEST_F(OptionString, OptionsNotNamedKeepTheirEarlierValues) {
  CDriverConfiguration config;
  // Gives "ciQrOs" before the parse. Four of the five flags the text does not name differ from the
  // defaults, so a parse that began by resetting the options would be noticed.
  config.Options = InherentOptions{false, false, true, false, true, false};
  EXPECT_EQ(config.ParseOptionString("Simulate=1", reporter), S_OK);
  EXPECT_EQ(Flags(config.Options), "ciQrOS");
}

// Lookup ignores the case of the name. The value is trimmed at its ends but keeps its own case and
// inner blanks, and names the driver does not know are kept too.
TEST_F(OptionString, EveryAcceptedPairIsKeptUnderItsLowerCaseName) {
  CDriverConfiguration config;
  ASSERT_EQ(config.ParseOptionString("Foo=bar, Simulate = True ,X Y = a b", reporter), S_OK);
  EXPECT_EQ(config.GetInitOption("foo"), "bar");
  EXPECT_EQ(config.GetInitOption("FOO"), "bar");
  EXPECT_EQ(config.GetInitOption("simulate"), "True");
  EXPECT_EQ(config.GetInitOption("x y"), "a b");
  EXPECT_EQ(config.GetInitOption("absent"), "");
  // A rejected value is not kept; a new parse empties the map.
  EXPECT_EQ(config.ParseOptionString("Cache=nope", reporter), kUnknownValue);
  EXPECT_EQ(config.GetInitOption("cache"), "");
  EXPECT_EQ(config.GetInitOption("foo"), "");
}

// Commas after the marker no longer end the setup text, so pairs meant for the option part have to
// stand before it.
TEST_F(OptionString, DriverSetupPartTakesEverythingAfterTheMarker) {
  CDriverConfiguration config;
  ASSERT_EQ(config.ParseOptionString("Cache=false, DriverSetup=Model=TQV-B1, Trace=true", reporter), S_OK);
  EXPECT_FALSE(config.Options.Cache);
  EXPECT_EQ(config.DriverSetup, "Model=TQV-B1, Trace=true");
  EXPECT_EQ(config.Model, "TQV-B1");
  EXPECT_EQ(config.Trace.Trace, std::optional<bool>(true));

  // The marker is found in any case. Simulate=true now lands among the setup pairs, so the
  // inherent option of that name stays off.
  ASSERT_EQ(config.ParseOptionString("driversetup=Simulate=true, Cache=false", reporter), S_OK);
  EXPECT_FALSE(config.Options.Simulate);
  EXPECT_EQ(config.GetDriverSetupOption("simulate"), "true");
  EXPECT_EQ(config.GetDriverSetupOption("cache"), "false");
}

// A marker with nothing behind it still counts as a setup: the stored text and its pairs are
// emptied, but settings already taken from the earlier setup are not undone.
TEST_F(OptionString, EmptyDriverSetupReplacesWhatCameBefore) {
  CDriverConfiguration config;
  ASSERT_EQ(config.ParseDriverSetup("Model=TQV-D1, NumPhases=3", reporter), S_OK);
  ASSERT_EQ(config.ParseOptionString("Simulate=true, DriverSetup=", reporter), S_OK);
  EXPECT_EQ(config.DriverSetup, "");
  EXPECT_EQ(config.GetDriverSetupOption("numphases"), "");
  EXPECT_EQ(config.Model, "TQV-D1");  // what DriverSetup applied stays applied
  EXPECT_TRUE(config.Options.Simulate);
}

TEST_F(OptionString, DriverSetupMarkerWithBlanksBeforeTheEqualsSign) {
  CDriverConfiguration config;
  ASSERT_EQ(config.ParseOptionString("DriverSetup   = Model=TQV-C1", reporter), S_OK);
  EXPECT_EQ(config.Model, "TQV-C1");
  // The text is stored exactly as it follows the equals sign, leading blank included; trimming
  // happens when the pairs are read, hence the clean Model above.
  EXPECT_EQ(config.DriverSetup, " Model=TQV-C1");

  // A further letter after the marker word makes it an ordinary option name.
  CDriverConfiguration other;
  ASSERT_EQ(other.ParseOptionString("DriverSetupX=1", reporter), S_OK);
  EXPECT_EQ(other.DriverSetup, "");
  EXPECT_EQ(other.GetInitOption("driversetupx"), "1");
}

// NumPhases is accepted with a colon although the pair grammar needs an equals sign; Model is not.
// Key names match in any case.
TEST_F(OptionString, DriverSetupKeysAndNumPhases) {
  CDriverConfiguration config;
  ASSERT_EQ(config.ParseDriverSetup("NumPhases:3, Model:TQV-B1, TRACENAME = /tmp/t.xml, TraceTransform=s.xsl, "
                                    "TraceArray=VI_TRUE, TraceArraySizeMax=20, TraceSaveInterval=5, "
                                    "TraceSizeMax=abc",
                                    reporter),
            S_OK);
  EXPECT_EQ(config.GetDriverSetupOption("numphases"), "3");
  EXPECT_EQ(config.GetDriverSetupOption("model"), "");  // "Model:" has no equals sign
  EXPECT_EQ(config.Model, "");
  EXPECT_EQ(config.Trace.TraceName, std::optional<std::string>("/tmp/t.xml"));
  EXPECT_EQ(config.Trace.TraceTransform, std::optional<std::string>("s.xsl"));
  EXPECT_EQ(config.Trace.TraceArray, std::optional<bool>(true));
  EXPECT_EQ(config.Trace.TraceArraySizeMax, std::optional<int32_t>(20));
  EXPECT_EQ(config.Trace.TraceSaveInterval, std::optional<int32_t>(5));
  EXPECT_EQ(config.Trace.TraceSizeMax, std::optional<int32_t>(0));  // atoi of "abc"
  // The trace settings are optionals, so a key that was not given stays distinct from one set to
  // false or 0.
  EXPECT_FALSE(config.Trace.Trace.has_value());
}

TEST_F(OptionString, TraceFalseSwitchesTracingOffAndSucceeds) {
  CDriverConfiguration config;
  ASSERT_EQ(config.ParseDriverSetup("Trace=true", reporter), S_OK);
  ASSERT_EQ(config.ParseDriverSetup("Trace=false", reporter), S_OK);
  // Holds false rather than no value: switching off is recorded as an explicit choice that
  // replaces the earlier true.
  EXPECT_EQ(config.Trace.Trace, std::optional<bool>(false));
  EXPECT_FALSE(PeekError().present);
}

// Accepted values run from 0 to 2147483647. Leading blanks, a plus sign and trailing letters are
// tolerated, so " 12kB" gives 12, and "-0" counts as 0. A refused number leaves the setting
// without a value.
TEST_F(OptionString, DriverSetupIntegersAreRangeChecked) {
  struct IntegerCase {
    const char* setup;
    HRESULT hr;
    std::optional<int32_t> value;
    const char* error;
  };
  const IntegerCase cases[] = {
      {"TraceSizeMax=2147483647", S_OK, 2147483647, nullptr},
      {"TraceSizeMax= 12kB", S_OK, 12, nullptr},
      {"TraceSizeMax=+7", S_OK, 7, nullptr},
      {"TraceSizeMax=-0", S_OK, 0, nullptr},
      {"TraceSizeMax=-5", kUnknownValue, std::nullopt, "OrvaneTolm: The '-5' value in the option string is unknown."},
      {"TraceSizeMax=2147483648", kUnknownValue, std::nullopt,
       "OrvaneTolm: The '2147483648' value in the option string is unknown."},
      {"TraceSizeMax=99999999999999999999999", kUnknownValue, std::nullopt,
       "OrvaneTolm: The '99999999999999999999999' value in the option string is unknown."},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.setup);
    ClearErrorInfo();
    CDriverConfiguration config;
    EXPECT_EQ(config.ParseDriverSetup(c.setup, reporter), c.hr);
    EXPECT_EQ(config.Trace.TraceSizeMax, c.value);
    if (c.error) {
      EXPECT_EQ(PeekError().description, c.error);
    }
  }
  // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits, so the range has to be
  // checked before the value is narrowed.
  for (const char* key : {"TraceArraySizeMax", "TraceSaveInterval"}) {
    SCOPED_TRACE(key);
    CDriverConfiguration config;
    EXPECT_EQ(config.ParseDriverSetup(std::string(key) + "=-1", reporter), kUnknownValue);
    EXPECT_EQ(config.ParseDriverSetup(std::string(key) + "=4294967296", reporter), kUnknownValue);
    EXPECT_FALSE(config.Trace.TraceArraySizeMax.has_value());
    EXPECT_FALSE(config.Trace.TraceSaveInterval.has_value());
  }
}

TEST_F(OptionString, BadTraceWordIsErrorNineteenAndStillStored) {
  CDriverConfiguration config;
  EXPECT_EQ(config.ParseDriverSetup("Trace=on", reporter), kUnknownValue);
  EXPECT_EQ(PeekError().description, "OrvaneTolm: The 'on' value in the option string is unknown.");
  // Unlike a rejected value in the option part, a rejected setup value remains readable, as does
  // the whole setup text, even though the call failed.
  EXPECT_EQ(config.GetDriverSetupOption("trace"), "on");
  EXPECT_EQ(config.DriverSetup, "Trace=on");
  EXPECT_EQ(config.ParseDriverSetup("TraceArray=2", reporter), kUnknownValue);
}

// --- the pair grammar ---------------------------------------------------------------------

namespace {

// The pattern of the class library's engine, run by std::regex: successive
// unanchored searches, each from the end of the previous match.
std::vector<std::pair<std::string, std::string>> RegexPairs(const std::string& text) {
  static const std::regex pattern("[^,=]+=[^,=]+");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    const std::string match = it->str();
    // Neither side of the pattern admits an equals sign, so the first one found is the only one in
    // the match.
    const std::size_t eq = match.find('=');
    pairs.emplace_back(match.substr(0, eq), match.substr(eq + 1));
  }
  return pairs;
}

}  // namespace

// Both sides deliver raw, untrimmed pieces. In "a=b=c=d" the first match is "a=b"; the search goes
// on at "=c=d" and finds "c=d", giving two pairs. "a=b=c" gives one, and "a==b" none.
TEST(OptionPairs, ScannerFindsWhatThePatternFinds) {
  const std::vector<std::string> corpus = {
      "", "a", "=", "==", ",", "a=b", "a=b,c=d", " a = b , c = d ", "a==b", "a=b=c", "a=b=c=d", "=a=b", "a=,b=c",
      ",a=b,", "a=b,,c=d", "Simulate=true=false", "Cache=0 RangeCheck=1", "x=1;y=2", "a= ", " =b", "==a=b==",
      "DriverSetup=Model=TQV-B1, Trace=true", "a=b,=,c", "\xe9=\xff,k=v", "a b c = d e f , g", ",,,=,,,", "k=v=",
  };
  for (const std::string& text : corpus) {
    SCOPED_TRACE(text);
    std::vector<std::pair<std::string, std::string>> scanned;
    for (const OptionPairMatch& m : ScanOptionPairs(text)) scanned.emplace_back(m.Name, m.Value);
    EXPECT_EQ(scanned, RegexPairs(text));
  }
}

// At this level names are compared exactly. Three pairs therefore make two entries: the last
// Simulate replaces the first, and simulate stands apart.
TEST(OptionPairs, ParsedPairsAreTrimmedAndNamesKeepTheirCase) {
  COptionPairMap map;
  ParseOptionPairs(" Simulate = true ,\tsimulate=\tfalse\n, Simulate=0", map);
  EXPECT_EQ(map.Size(), 2u);
  ASSERT_NE(map.Lookup("Simulate"), nullptr);
  EXPECT_EQ(*map.Lookup("Simulate"), "0");
  ASSERT_NE(map.Lookup("simulate"), nullptr);
  EXPECT_EQ(*map.Lookup("simulate"), "false");
}

// The order matters to callers because the first bad value ends the parse: changing the hash, the
// bin count or the insertion end changes which options are already applied by then.
TEST(OptionPairs, VisitingOrderIsBinOrderNewestFirstWithinABin) {
  COptionPairMap map;
  ParseOptionPairs("Cache=1, Simulate=1, RangeCheck=1, QueryInstrStatus=1, RecordCoercions=1, InterchangeCheck=1",
                   map);
  std::vector<std::string> names;
  for (const auto& [name, value] : map.Items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"RangeCheck", "QueryInstrStatus", "RecordCoercions", "InterchangeCheck",
                                             "Simulate", "Cache"}));

  COptionPairMap reversed;
  ParseOptionPairs("Simulate=1, Cache=1, Cache=0", reversed);
  names.clear();
  for (const auto& [name, value] : reversed.Items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cache", "Simulate"}));  // a replaced name keeps its place
  EXPECT_EQ(*reversed.Lookup("Cache"), "0");
}

// The signedness of plain char depends on the platform, and the bin must not. Byte 0xe9 counts as
// -23 here, not 233.
TEST(OptionPairs, HashTakesBytesAsSignedChars) {
  EXPECT_EQ(COptionPairMap::Bin("SIMULATE"), 10u);
  EXPECT_EQ(COptionPairMap::Bin("Simulate"), 15u);
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(COptionPairMap::Bin("\xe9" "a"), 2u);  // 0 if the byte were taken as unsigned
}
