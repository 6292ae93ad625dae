// Channel discovery ("INST:CAT?") and the two Outputs collections.
#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"

using namespace coretest;
using Names = std::vector<std::string>;

namespace {

constexpr HRESULT kInvalidValue = MakeHr(0x80047010u);
constexpr HRESULT kUnknownSelector = MakeHr(0x80047067u);
constexpr const char* kUnknownSelectorText = "OrvaneTolm: Unknown physical repeated capability selector.";

class OutputsTest : public ::testing::Test {
 protected:
  // A driver initialized against an instrument whose output list is `catalog`.
  IUnknown* Start(const std::string& catalog) {
    m_instrument.Typical(catalog);
    m_driver = NewDriver();
    // Borrowed: m_driver holds the reference, so the pointer returned by Start is good as long as
    // the fixture's driver.
    IUnknown* unk = m_driver->GetControllingUnknown();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(Initialize(unk, kResource, false, false, ""), S_OK) << TakeError().description;
    m_outputs = As<IIviDCPwrOutputs>(unk);
    return unk;
  }
  Names ChannelNames() {
    LONG count = 0;
    EXPECT_EQ(m_outputs->get_Count(&count), S_OK);
    Names names;
    // get_Name counts from 1, so the loop includes `count`. An instrument with no usable output
    // gives a count of 0 and an empty list.
    for (LONG i = 1; i <= count; ++i) {
      CComBSTR name;
      EXPECT_EQ(m_outputs->get_Name(i, &name), S_OK);
      names.push_back(name.ToNarrow());
    }
    return names;
  }
  HRESULT Item(const char* name, CComPtr<IIviDCPwrOutput>& out) {
    CComBSTR text(name);
    // The call writes straight into out.p, so `out` has to be empty on entry: a pointer already
    // held would be overwritten without being released.
    return m_outputs->get_Item(text, &out.p);
  }

  // Without a configuration store get_Name gives plain names such as OutputChannel1; the store
  // tests at the end show the qualified form.
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  ScriptedInstrument m_instrument;
  CComPtr<OrvaneTolm> m_driver;
  CComPtr<IIviDCPwrOutputs> m_outputs;
};

}  // namespace

// --- discovery ---------------------------------------------------------------------------------

struct DiscoveryCase {
  const char* catalog;
  Names channels;
};

// GoogleTest calls this to name the case in its output; without it the struct would be printed as
// raw bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << "'" << c.catalog << "'"; }

class Discovery : public OutputsTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, NamesOneChannelPerUsableOutputNumber) {
  // Output number n becomes OutputChannel(n+1), in the order of the list: "2,0" gives
  // OutputChannel3, then OutputChannel1. Skipped entries do not shift the names of the others,
  // since a name comes from the number and not from the position.
  Start(GetParam().catalog);
  EXPECT_EQ(ChannelNames(), GetParam().channels);
}

// Traced for "3,0,3,-5,0": 3 gives OutputChannel4, 0 gives OutputChannel1, the second 3 is a
// duplicate, -5 is negative, and the second 0 is a duplicate, so two channels remain. 2147483647
// does fit 32 bits, but adding 1 for the name does not.
INSTANTIATE_TEST_SUITE_P(
    Catalogs, Discovery,
    ::testing::Values(DiscoveryCase{"0", {"OutputChannel1"}},
                      DiscoveryCase{"0,1", {"OutputChannel1", "OutputChannel2"}},
                      DiscoveryCase{"1", {"OutputChannel2"}},
                      DiscoveryCase{"2,0", {"OutputChannel3", "OutputChannel1"}},
                      // negative numbers name no channel
                      DiscoveryCase{"0,-1,1", {"OutputChannel1", "OutputChannel2"}},
                      // a number without a successor names no channel
                      DiscoveryCase{"2147483647,0", {"OutputChannel1"}},
                      // a number that came before names no second channel
                      DiscoveryCase{"1,1,0", {"OutputChannel2", "OutputChannel1"}},
                      DiscoveryCase{"3,0,3,-5,0", {"OutputChannel4", "OutputChannel1"}},
                      // numbers that do not fit 32 bits name no channel
                      DiscoveryCase{"0,99999999999,1", {"OutputChannel1", "OutputChannel2"}},
                      DiscoveryCase{"0,2147483648", {"OutputChannel1"}},
                      DiscoveryCase{"-2147483649,99999999999999999999999,4", {"OutputChannel5"}},
                      // blanks around the numbers, and a list of only skipped numbers
                      DiscoveryCase{" 0 , 1 ", {"OutputChannel1", "OutputChannel2"}},
                      DiscoveryCase{"-1", {}},
                      // a list may end with its separator
                      DiscoveryCase{"1,", {"OutputChannel2"}},
                      DiscoveryCase{"0,1, ", {"OutputChannel1", "OutputChannel2"}},
                      DiscoveryCase{"1,-1,1,99999999999,", {"OutputChannel2"}}));

// An empty catalog, or one with an entry that is not a whole number (an empty
// one before the end included), is error 23 quoting it; Initialize fails and
// leaves the driver closed.
class UnreadableCatalog : public OutputsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableCatalog, FailsInitializeWithError23QuotingTheCatalog) {
  m_instrument.Typical(GetParam());
  m_driver = NewDriver();
  IUnknown* unk = m_driver->GetControllingUnknown();
  EXPECT_EQ(Initialize(unk, kResource, false, false, ""), MakeHr(0x80047059u));
  // The catalog is trimmed before it is quoted, so the case " " gives the same text as the empty
  // one: ''.
  EXPECT_EQ(TakeError().description, std::string("OrvaneTolm: Unexpected response from the instrument.\r\n"
                                                 "Unexpected output catalog '") +
                                         std::string(TrimView(GetParam())) + "'.");
  EXPECT_FALSE(m_driver->IsInitialized());
  // No channel list is left behind, not even for "0,x", whose first entry is usable.
  EXPECT_EQ(m_driver->FindChildren(GetOutputChannelClassName()), nullptr);
}

// One separator at the end is allowed, a second is not: "0,1,," has an empty entry before the last
// comma. "," fails because its only entry is empty, "+" because it has no digits, and "0;1"
// because a semicolon does not separate entries.
INSTANTIATE_TEST_SUITE_P(Catalogs, UnreadableCatalog,
                         ::testing::Values("", " ", "0,,1", "0,x", "1.5", "0;1", "#H1", "+", ",", "0,1,,", ",1"));

TEST_F(OutputsTest, AnUnreadableCatalogIsQuotedInPartOnly) {
  // The quote stops after 256 characters and ends in "...", so a runaway reply does not end up
  // whole in the error text.
  m_instrument.Typical(std::string(100000, 'x'));
  m_driver = NewDriver();
  EXPECT_EQ(Initialize(m_driver->GetControllingUnknown(), kResource, false, false, ""), MakeHr(0x80047059u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.\r\n"
                                     "Unexpected output catalog '" + std::string(256, 'x') + "...'.");
}

TEST_F(OutputsTest, TheChannelsHaveTheirIndexesInDiscoveryOrder) {
  Start("0,1");
  const std::vector<CNode*>* channels = m_driver->FindChildren(GetOutputChannelClassName());
  ASSERT_NE(channels, nullptr);
  ASSERT_EQ(channels->size(), 2u);
  // GetIndex counts from 0, while get_Name on the collection counts from 1.
  EXPECT_EQ(static_cast<CRepCap*>((*channels)[0])->GetIndex(), 0);
  EXPECT_EQ(static_cast<CRepCap*>((*channels)[1])->GetIndex(), 1);
  EXPECT_EQ((*channels)[1]->GetQualifiedName(), "OrvaneTolmOutputChannel[OutputChannel2]");
}

// --- Item -------------------------------------------------------------------------------------

struct ItemCase {
  const char* catalog;
  const char* name;  // null: a null BSTR
  const char* expected;  // the channel found, or null for error 36
};

class ItemByName : public OutputsTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ItemByName, FindsTheChannelOrAnswersError36) {
  const ItemCase& c = GetParam();
  Start(c.catalog);
  CComPtr<IIviDCPwrOutput> item;
  // A null c.name makes a null BSTR, which get_Item treats like an empty name.
  CComBSTR text(c.name);
  const HRESULT hr = m_outputs->get_Item(text, &item.p);
  if (c.expected == nullptr) {
    EXPECT_EQ(hr, kUnknownSelector);
    EXPECT_EQ(item.p, nullptr);
    const TakenError e = TakeError();
    EXPECT_EQ(e.description, kUnknownSelectorText);
    EXPECT_EQ(e.iid, IID_IIviDCPwrOutputs);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  CComPtr<IIviDCPwrOutput> expected;
  ASSERT_EQ(Item(c.expected, expected), S_OK);
  EXPECT_TRUE(IsSameObject(item, expected));
}

// An empty or null name is accepted only when there is a single channel it can mean. Matching
// ignores case and outer blanks but needs the whole name, so "OutputChannel" finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, ItemByName,
    ::testing::Values(ItemCase{"1", "", "OutputChannel2"},                  // one channel: an empty name takes it
                      ItemCase{"1", nullptr, "OutputChannel2"},             // so does a null name
                      ItemCase{"1", "outputchannel2", "OutputChannel2"},    // case is ignored
                      ItemCase{"1", "  OutputChannel2\t", "OutputChannel2"},  // blanks around are ignored
                      ItemCase{"1", "OutputChannel1", nullptr},
                      ItemCase{"0,1", "", nullptr},  // two channels: an empty name is no selector
                      ItemCase{"0,1", "OUTPUTCHANNEL2", "OutputChannel2"},
                      ItemCase{"0,1", "OutputChannel", nullptr}));

TEST_F(OutputsTest, ItemReturnsTheSameChannelObjectEveryTime) {
  Start("0,1");
  CComPtr<IIviDCPwrOutput> a;
  CComPtr<IIviDCPwrOutput> b;
  ASSERT_EQ(Item("OutputChannel2", a), S_OK);
  ASSERT_EQ(Item("outputchannel2", b), S_OK);
  // Both are the same interface of one object, so the raw pointers can be compared.
  EXPECT_EQ(a.p, b.p);
}

TEST_F(OutputsTest, BothCollectionsReachTheSameChannelsThroughTheirOwnInterfaces) {
  IUnknown* unk = Start("0,1");
  auto outputs = As<IOrvaneTolmOutputs>(unk);
  CComPtr<IOrvaneTolmOutputChannel> channel;
  CComBSTR name("OutputChannel1");
  ASSERT_EQ(outputs->get_Item(name, &channel.p), S_OK);
  CComPtr<IIviDCPwrOutput> ivi;
  ASSERT_EQ(Item("OutputChannel1", ivi), S_OK);
  // The two pointers are different interfaces, so their addresses may differ; the identity of the
  // object is what counts.
  EXPECT_TRUE(IsSameObject(channel, ivi));
  LONG count = 0;
  ASSERT_EQ(outputs->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  CComBSTR second;
  ASSERT_EQ(outputs->get_Name(2, &second), S_OK);
  EXPECT_EQ(second.ToNarrow(), "OutputChannel2");
  EXPECT_EQ(outputs->get_Name(3, &second), kInvalidValue);
  // The error names the interface that was called, not IIviDCPwrOutputs, although both collections
  // share the same channels.
  EXPECT_EQ(TakeError().iid, IID_IOrvaneTolmOutputs);
}

TEST_F(OutputsTest, ANullResultIsError22BeforeTheNameIsLookedAt) {
  Start("0");
  // This name would be error 36, so error 22 shows which check comes first.
  CComBSTR name("nonsense");
  EXPECT_EQ(m_outputs->get_Item(name, nullptr), MakeHr(0x80047058u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'get_Item', parameter 'val'.");
}

TEST_F(OutputsTest, TheGettersThemselvesAnswerANullOutWithEPointerAndNoErrorInformation) {
  Start("0");
  // Removes any error left by Start, so a present error could only come from the getters.
  ClearErrorInfo();
  // Called on the driver object itself, these do not pass the member frame that turns a null out
  // pointer into error 22 with a text.
  EXPECT_EQ(m_driver->GetOutputCount(nullptr), E_POINTER);
  EXPECT_EQ(m_driver->GetIviOutputItem(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(m_driver->GetOutputName(1, nullptr), E_POINTER);
  EXPECT_FALSE(TakeError().present);
}

// --- Name ---------------------------------------------------------------------------------------

TEST_F(OutputsTest, NameOutsideOneToCountIsError8NamingIndex) {
  Start("0,1");
  // With two channels the valid range is 1 to 2: 0 and 3 lie just outside it, and -2 checks that a
  // negative index keeps its sign in the text.
  struct {
    LONG index;
    const char* text;
  } cases[] = {{0, "OrvaneTolm: Invalid value '0' for method 'get_Name', parameter 'Index'."},
               {3, "OrvaneTolm: Invalid value '3' for method 'get_Name', parameter 'Index'."},
               {-2, "OrvaneTolm: Invalid value '-2' for method 'get_Name', parameter 'Index'."}};
  for (const auto& c : cases) {
    CComBSTR name;
    EXPECT_EQ(m_outputs->get_Name(c.index, &name), kInvalidValue) << c.index;
    const TakenError e = TakeError();
    EXPECT_EQ(e.description, c.text);
    EXPECT_EQ(e.iid, IID_IIviDCPwrOutputs);
  }
}

TEST_F(OutputsTest, BeforeInitializeTheCollectionIsThereButItsMembersAnswerError12) {
  auto driver = NewDriver();
  CComPtr<IIviDCPwrOutputs> outputs;
  // Fetching the collection needs no connection; asking it for the number of channels does.
  ASSERT_EQ(As<IIviDCPwr>(driver->GetControllingUnknown())->get_Outputs(&outputs.p), S_OK);
  LONG count = 0;
  EXPECT_EQ(outputs->get_Count(&count), MakeHr(0x8004701Du));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: A connection to the instrument has not been established.");
}

// --- names from the configuration store -----------------------------------------------------------

TEST(OutputsFromStore, AVirtualNameFindsItsPhysicalChannel) {
  CConfigStoreBuilder store;
  store.Session("Dc1").Asset(kResource).VirtualName("Main", "OutputChannel2");
  CScopedConfigStoreFactory factory(store.Factory());
  ScriptedInstrument instrument;
  instrument.Typical("0,1");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, "Dc1", false, false, ""), S_OK) << TakeError().description;
  // The resource from the store was opened, not the text "Dc1" that was passed to Initialize.
  EXPECT_EQ(instrument.Scope().Opened(), Names{kResource});
  auto outputs = As<IIviDCPwrOutputs>(unk);
  CComPtr<IIviDCPwrOutput> byVirtual;
  CComPtr<IIviDCPwrOutput> byPhysical;
  // Lower case on purpose: a virtual name is matched without regard to case, like a physical one.
  CComBSTR virtualName("main");
  CComBSTR physicalName("OutputChannel2");
  ASSERT_EQ(outputs->get_Item(virtualName, &byVirtual.p), S_OK);
  ASSERT_EQ(outputs->get_Item(physicalName, &byPhysical.p), S_OK);
  EXPECT_EQ(byVirtual.p, byPhysical.p);
}

TEST(OutputsFromStore, NameGivesTheQualifiedFormWhenTheStoreHoldsIt) {
  CConfigStoreBuilder store;
  // Only the first channel is in the store, so it alone gets the qualified form; the second, which
  // the store does not know, keeps its plain name.
  store.Module("ortolm").PhysicalName("OutputChannel!!OutputChannel1", "OutputChannel");
  CScopedConfigStoreFactory factory(store.Factory());
  ScriptedInstrument instrument;
  instrument.Typical("0,1");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, kResource, false, false, ""), S_OK) << TakeError().description;
  auto outputs = As<IIviDCPwrOutputs>(unk);
  CComBSTR first;
  CComBSTR second;
  ASSERT_EQ(outputs->get_Name(1, &first), S_OK);
  ASSERT_EQ(outputs->get_Name(2, &second), S_OK);
  EXPECT_EQ(first.ToNarrow(), "OutputChannel!!OutputChannel1");
  EXPECT_EQ(second.ToNarrow(), "OutputChannel2");
}
