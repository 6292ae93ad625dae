// The identification reply, the driver's identity values and the
// IIviDriver / identity members around Initialize.
#include <ostream>

#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"

using namespace coretest;

// --- "*IDN?" ----------------------------------------------------------------------------------

struct IdnCase {
  const char* reply;
  IdnFields fields;
};

class IdnReply : public ::testing::TestWithParam<IdnCase> {};

// Compares all four fields in each case, so a value that lands one column off shows up twice:
// where it is missing and where it turned up.
TEST_P(IdnReply, SplitsAtEveryCommaKeepingEmptyFields) {
  const IdnFields got = SplitIdnReply(GetParam().reply);
  const IdnFields& want = GetParam().fields;
  EXPECT_EQ(got.Manufacturer, want.Manufacturer);
  EXPECT_EQ(got.Model, want.Model);
  EXPECT_EQ(got.SerialNumber, want.SerialNumber);
  EXPECT_EQ(got.FirmwareRevision, want.FirmwareRevision);
}

// A fifth field is dropped, not folded into the fourth: "A,B,C,D,E" gives "D" as the firmware
// revision. Blanks, tabs and a line end around a field are trimmed, and fields the reply does not
// reach stay empty, so "A,B" leaves the serial number and revision "". Two commas in a row hold
// their column: "MAKER,,SER,FW" has an empty model, and "SER" does not move up into it.
INSTANTIATE_TEST_SUITE_P(
    Replies, IdnReply,
    ::testing::Values(IdnCase{"ORVANE,TQV-A1,123,1.0", {"ORVANE", "TQV-A1", "123", "1.0"}},
                      IdnCase{"MAKER,MODEL,,1.0", {"MAKER", "MODEL", "", "1.0"}},
                      IdnCase{"MAKER,,SER,FW", {"MAKER", "", "SER", "FW"}},
                      IdnCase{",MODEL,SER,FW", {"", "MODEL", "SER", "FW"}},
                      IdnCase{"A,B,C,D,E", {"A", "B", "C", "D"}},
                      IdnCase{" A , B\t,C ,  D \n", {"A", "B", "C", "D"}},
                      IdnCase{"A,B", {"A", "B", "", ""}},
                      IdnCase{"ONLY", {"ONLY", "", "", ""}},
                      IdnCase{"", {"", "", "", ""}},
                      IdnCase{",,,", {"", "", "", ""}}));

// Where Initialize gets the identification. A socket session is a new
// connection: "*IDN?" is asked and the first line is the answer, with no
// further read. On a serial line the session first finds its place in the
// instrument's replies (the transport's search, before any other message,
// the "*CLS" and the status poll included), and the identification found
// there stands for the "*IDN?" exchange: nothing more asks for it. A search
// that fails fails Initialize with its status; a model the driver does not
// know fails IdQuery as ever.
constexpr const char* kSerialResource = "ASRL1::INSTR";
// Also the marker of the failed-search row: the test compares the row's status with this value to
// decide whether the error text is checked too.
constexpr HRESULT kTimeout = MakeHr(0x80040015u);

struct IdentificationCase {
  // Becomes the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P, so it must be
  // unique in the table and hold letters, digits or underscores alone.
  const char* name;
  const char* resource;
  const char* identification;  // the socket's reply to "*IDN?", or what the serial search finds ("": it fails)
  const char* options;
  bool idQuery;
  // On a failing status the test stops before it reads the identity, so those rows leave the
  // identity field as {}.
  HRESULT hr;
  IdnFields identity;  // the serial number aside
  // The exact messages in order, compared on failing rows as well. The refused "ODD PSU" has {} on
  // the serial line, where the search already supplied the text, and {"*IDN?"} on the socket,
  // where it had to be asked for.
  std::vector<std::string> commands;
};
// GoogleTest finds this by argument-dependent lookup and shows the case name in a failure; without
// it the struct would be printed as raw bytes.
void PrintTo(const IdentificationCase& c, std::ostream* out) { *out << c.name; }

#define B1 "ORVANE,TQV-B1,SN42,2.0"
const IdentificationCase kIdentificationCases[] = {
    {"SerialPlaceFirst", kSerialResource, B1, "", true, S_OK, {"ORVANE", "TQV-B1", "", "2.0"}, {"INST:CAT?"}},
    {"SerialPlaceBeforeTheStatusPoll", kSerialResource, B1, "QueryInstrStatus=true", false, S_OK,
     {"ORVANE", "TQV-B1", "", "2.0"}, {"*CLS", "*ESR?", "INST:CAT?"}},
    {"SerialFiveFields", kSerialResource, "ORVANE,TQV-C1,SN7,3.1,extra", "", false, S_OK,
     {"ORVANE", "TQV-C1", "", "3.1"}, {"INST:CAT?"}},
    {"SerialAnswerWithoutTheShape", kSerialResource, "ODD PSU", "", false, S_OK, {"ODD PSU", "", "", ""},
     {"INST:CAT?"}},
    {"SerialAnswerWithoutTheShapeAndIdQuery", kSerialResource, "ODD PSU", "", true, MakeHr(0x8004705Eu), {}, {}},
    {"SerialSearchFails", kSerialResource, "", "QueryInstrStatus=true", true, kTimeout, {}, {}},
    {"SocketIdentity", kResource, B1, "", true, S_OK, {"ORVANE", "TQV-B1", "", "2.0"}, {"*IDN?", "INST:CAT?"}},
    {"SocketIdentityAfterTheStatusPoll", kResource, B1, "QueryInstrStatus=true", true, S_OK,
     {"ORVANE", "TQV-B1", "", "2.0"}, {"*CLS", "*ESR?", "*IDN?", "*ESR?", "INST:CAT?"}},
    {"SocketThreeFields", kResource, "ORVANE,TQV-A1,SN1", "", false, S_OK, {"ORVANE", "TQV-A1", "", ""},
     {"*IDN?", "INST:CAT?"}},
    {"SocketAnswerWithoutTheShapeAndIdQuery", kResource, "ODD PSU", "", true, MakeHr(0x8004705Eu), {}, {"*IDN?"}},
};
#undef B1

// The factory hands out no store and reports failure, so a row's result depends on its option
// string and not on a configuration store. As a member it is in place before the test body runs
// and stays until the body has ended.
class Identification : public ::testing::TestWithParam<IdentificationCase> {
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
};

// Runs one row through Initialize, then checks in turn the status, the messages sent, the searches
// made and, if the row succeeds, the identity getters.
TEST_P(Identification, OnASerialLineIsWhereTheSessionFoundItsPlace) {
  const IdentificationCase& c = GetParam();
  ScriptedInstrument instrument;
  // The string_view makes this compare characters; two const char* would compare addresses.
  const bool serial = std::string_view(c.resource) == kSerialResource;
  ortolm::testing::FakeTransport& fake = instrument.Fake();
  // Serial rows get an answer to "*IDN?" as well. A driver that asked for it needlessly would
  // therefore not stall; the extra message would show in Commands() and fail the row.
  instrument.Typical().Answer("*IDN?", c.identification);
  // An empty identification selects the failing search on a serial row. Socket rows enter neither
  // branch and are left with the scripted "*IDN?" answer.
  if (serial && *c.identification)
    fake.FindsPlace(c.identification);
  else if (serial)
    fake.FailPlace(ortolm::visa::VI_ERROR_TMO, "Timeout expired before operation completed: no whole lines came");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, c.resource, c.idQuery, false, c.options), c.hr);
  // Stands before the return for failing rows, so that they too prove that nothing was sent after
  // the point of failure.
  EXPECT_EQ(instrument.Commands(), c.commands);
  // {0} means one search, made when no message had been sent yet. A second search, or one after
  // "*CLS", would give a different vector; a socket row must have none.
  EXPECT_EQ(fake.PlaceSearches(), serial ? std::vector<std::size_t>{0} : std::vector<std::size_t>{})
      << "the search comes before any other message";
  // The transport's own text must come through unchanged, without the "OrvaneTolm: " prefix that
  // the driver's own errors carry.
  if (c.hr == kTimeout) {
    EXPECT_EQ(TakeError().description, "Timeout expired before operation completed: no whole lines came");
  }
  // A failed Initialize leaves the driver uninitialized, and the getters below would then answer
  // with an error instead of a value.
  if (FAILED(c.hr)) return;
  EXPECT_FALSE(TakeError().present);
  auto identity = As<IIviDriverIdentity>(unk);
  const std::pair<HRESULT (IIviDriverIdentity::*)(BSTR*), std::string> fields[] = {
      {&IIviDriverIdentity::get_InstrumentManufacturer, c.identity.Manufacturer},
      {&IIviDriverIdentity::get_InstrumentModel, c.identity.Model},
      {&IIviDriverIdentity::get_InstrumentFirmwareRevision, c.identity.FirmwareRevision}};
  for (const auto& [getter, expected] : fields) {
    // New for each getter, so that the text of the previous one cannot pass for this one's result.
    CComBSTR text;
    ASSERT_EQ((identity.p->*getter)(&text), S_OK);
    EXPECT_EQ(text.ToNarrow(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, Identification, ::testing::ValuesIn(kIdentificationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- identity values -----------------------------------------------------------------------------

namespace {

class IdentityTest : public ::testing::Test {
 protected:
  // Each test starts with a new driver on which Initialize has not been called; the tests of
  // values available beforehand rely on that.
  void SetUp() override {
    m_driver = NewDriver();
    m_unk = m_driver->GetControllingUnknown();
    m_identity = As<IIviDriverIdentity>(m_unk);
  }
  // For getters that must succeed. It uses EXPECT because ASSERT cannot be used in a function that
  // returns a value; a failing getter is recorded and the test goes on.
  std::string Get(HRESULT (IIviDriverIdentity::*getter)(BSTR*)) {
    CComBSTR text;
    EXPECT_EQ((m_identity.p->*getter)(&text), S_OK);
    return text.ToNarrow();
  }

  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  // Holds the reference that keeps the raw m_unk valid. Members are destroyed in reverse order, so
  // m_identity is released first, then the driver, and the store factory goes last.
  CComPtr<OrvaneTolm> m_driver;
  IUnknown* m_unk = nullptr;
  CComPtr<IIviDriverIdentity> m_identity;
};

}  // namespace

TEST_F(IdentityTest, TheFixedValuesAreThereBeforeInitialize) {
  EXPECT_EQ(Get(&IIviDriverIdentity::get_Identifier), "OrvaneTolm");
  EXPECT_EQ(Get(&IIviDriverIdentity::get_Vendor), "Orvane");
  EXPECT_EQ(Get(&IIviDriverIdentity::get_Revision), "1.0.0.0");
  EXPECT_EQ(Get(&IIviDriverIdentity::get_Description), "IVI Driver for OrvaneTolm [Compiled for 64-bit.]");
  EXPECT_EQ(Get(&IIviDriverIdentity::get_SupportedInstrumentModels),
            "TQV-A1,TQV-A2,TQV-B1,TQV-B2,TQV-C1,TQV-D1,TQV-E1,TQV-F1,TQV-G1");
  // Starts at -1, so a getter that returns S_OK without writing its result fails the comparisons
  // below.
  LONG major = -1;
  LONG minor = -1;
  ASSERT_EQ(m_identity->get_SpecificationMajorVersion(&major), S_OK);
  ASSERT_EQ(m_identity->get_SpecificationMinorVersion(&minor), S_OK);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(m_driver->FixedIdentity().SelfTestTimeout, 2000);
  EXPECT_EQ(m_driver->FixedIdentity().ResetTimeout, 2000);
  EXPECT_EQ(m_driver->FixedIdentity().DisableTimeout, 2000);
}

TEST_F(IdentityTest, InstrumentValuesAnswerError12BeforeInitializeAndAfterClose) {
  using Getter = HRESULT (IIviDriverIdentity::*)(BSTR*);
  const Getter checked[] = {&IIviDriverIdentity::get_GroupCapabilities, &IIviDriverIdentity::get_InstrumentModel,
                            &IIviDriverIdentity::get_InstrumentManufacturer,
                            &IIviDriverIdentity::get_InstrumentFirmwareRevision};
  for (Getter getter : checked) {
    CComBSTR text("unchanged");
    EXPECT_EQ((m_identity.p->*getter)(&text), MakeHr(0x8004701Du));
    // These getters report IIviDriverIdentity, unlike get_Vendor in the next test, although both
    // are called through the same pointer.
    EXPECT_EQ(TakeError().iid, IID_IIviDriverIdentity);
  }
  // A simulated session is enough to lift error 12, so no scripted instrument is needed here.
  ASSERT_EQ(Initialize(m_unk, "Dev", false, false, "Simulate=true"), S_OK);
  EXPECT_EQ(Get(&IIviDriverIdentity::get_GroupCapabilities),
            "IviDCPwrBase,IviDCPwrTrigger,IviDCPwrSoftwareTrigger,IviDCPwrMeasurement");
  ASSERT_EQ(As<IIviDriver>(m_unk)->Close(), S_OK);
  CComBSTR model;
  EXPECT_EQ(m_identity->get_InstrumentModel(&model), MakeHr(0x8004701Du));
}

TEST_F(IdentityTest, TheComponentIdentityMembersNameTheirOwnInterface) {
  CComBSTR text;
  // get_Vendor works without Initialize, so the null pointer is the one reason for this call to
  // fail. The call goes through IIviDriverIdentity, yet the error names IIviComponentIdentity.
  EXPECT_EQ(m_identity->get_Vendor(nullptr), MakeHr(0x80047058u));
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Null pointer passed for method 'get_Vendor', parameter 'val'.");
  EXPECT_EQ(e.iid, IID_IIviComponentIdentity);
}

TEST_F(IdentityTest, ASimulatedDriverNamesItselfAsManufacturerAndTheInstrumentOtherwise) {
  ScriptedInstrument instrument;
  instrument.Typical();
  ASSERT_EQ(Initialize(m_unk, kResource, true, false, ""), S_OK);
  EXPECT_EQ(Get(&IIviDriverIdentity::get_InstrumentManufacturer), "ORVANE");
  EXPECT_EQ(Get(&IIviDriverIdentity::get_InstrumentFirmwareRevision), "2.0");
  // The getters look at Simulate on each call and not at how the session was begun: manufacturer
  // and revision change at once, while the model stays the one the instrument reported.
  m_driver->Configuration().Options.Simulate = true;  // switched on after a real Initialize
  EXPECT_EQ(Get(&IIviDriverIdentity::get_InstrumentManufacturer), "Orvane");
  EXPECT_EQ(Get(&IIviDriverIdentity::get_InstrumentFirmwareRevision), "Sim1.0.0.0");
  EXPECT_EQ(Get(&IIviDriverIdentity::get_InstrumentModel), "TQV-B1");
}

// --- IIviDriver ----------------------------------------------------------------------------------

TEST_F(IdentityTest, TheChildGettersWorkBeforeInitializeAndHandOutTheSameObject) {
  auto driver = As<IIviDriver>(m_unk);
  CComPtr<IIviDriverOperation> operation;
  CComPtr<IIviDriverIdentity> identity;
  CComPtr<IIviDriverUtility> utility;
  ASSERT_EQ(driver->get_DriverOperation(&operation.p), S_OK);
  ASSERT_EQ(driver->get_Identity(&identity.p), S_OK);
  ASSERT_EQ(driver->get_Utility(&utility.p), S_OK);
  // The driver hands out itself under another interface, not a separate child object.
  EXPECT_TRUE(IsSameObject(operation, m_unk));
  EXPECT_TRUE(IsSameObject(identity, m_unk));
  EXPECT_TRUE(IsSameObject(utility, m_unk));
  EXPECT_EQ(driver->get_Identity(nullptr), MakeHr(0x80047058u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'get_Identity', parameter 'val'.");
}

TEST_F(IdentityTest, InitializedReadsTheSameThroughEveryInterfaceThatHasIt) {
  // 1 is neither VARIANT_FALSE (0) nor VARIANT_TRUE (-1), so a flag that the getter does not write
  // fails either comparison.
  VARIANT_BOOL a = 1, b = 1, c = 1;
  ASSERT_EQ(As<IIviDriver>(m_unk)->get_Initialized(&a), S_OK);
  ASSERT_EQ(As<IIviDCPwr>(m_unk)->get_Initialized(&b), S_OK);
  ASSERT_EQ(As<IOrvaneTolm>(m_unk)->get_Initialized(&c), S_OK);
  EXPECT_EQ(a, VARIANT_FALSE);
  EXPECT_EQ(b, VARIANT_FALSE);
  EXPECT_EQ(c, VARIANT_FALSE);
  ASSERT_EQ(Initialize(m_unk, "Dev", false, false, "Simulate=true"), S_OK);
  ASSERT_EQ(As<IOrvaneTolm>(m_unk)->get_Initialized(&c), S_OK);
  EXPECT_EQ(c, VARIANT_TRUE);
}

TEST_F(IdentityTest, InitializeTakesAnyNonZeroIdQueryAsTrue) {
  ScriptedInstrument instrument;
  // The unknown model makes the flag visible: with IdQuery taken as false this Initialize would
  // succeed.
  instrument.Typical().Answer("*IDN?", "ORVANE,NOT-A-TQV,1,1");
  CComBSTR name(kResource);
  CComBSTR options("");
  // Calls the interface itself to pass a plain 1. VARIANT_TRUE is -1, so a driver that compared
  // with VARIANT_TRUE would take 1 as false and skip the check.
  EXPECT_EQ(As<IIviDriver>(m_unk)->Initialize(name, 1, 0, options), MakeHr(0x8004705Eu));
}
