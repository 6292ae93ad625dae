// The type library in header form and compiled in: ids, interface sizes,
// enumerations, classes, and the member table used by tracing and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/adapters/MemberTable.h"
#include "core/module/TypeLibrary.h"

namespace {

// Checks the type information in its two forms: the constants and member tables compiled from the
// interface lists, and the ITypeLib object that GetDriverTypeLib returns. The first tests compare
// ids, member counts, member order, parameter names and enumeration values with literals written
// out here, so a change to the lists has to be repeated in this file on purpose. The
// TypeLibraryTest cases walk from the library to its types by index or id, and from a type to its
// base or its interfaces by reference. Strings from these calls are BSTRs owned by the caller;
// Text converts one and frees it, so it may be used just once on each string.
std::string Text(BSTR b) {
  std::string s = BstrToNarrow(b);
  SysFreeString(b);
  return s;
}

// Clients find an interface by its id alone, so these values can never change. The ids listed
// differ only in the last digits of the first group, which makes a swapped pair easy to overlook;
// comparing the text form catches it and prints both ids.
TEST(PublishedInterfaces, KeepTheirPublishedIds) {
  struct Case {
    const IID& iid;
    const char* text;
  } cases[] = {
      {IID_IIviDriver, "{47ED5184-A398-11D4-BA58-000064657374}"},
      {IID_IIviComponentIdentity, "{47ED5185-A398-11D4-BA58-000064657374}"},
      {IID_IIviDriverIdentity, "{47ED5186-A398-11D4-BA58-000064657374}"},
      {IID_IIviDriverOperation, "{47ED5188-A398-11D4-BA58-000064657374}"},
      {IID_IIviDriverUtility, "{47ED5189-A398-11D4-BA58-000064657374}"},
      {IID_IIviDCPwr, "{47ED51B6-A398-11D4-BA58-000064657374}"},
      {IID_IIviDCPwrOutputs, "{47ED51B7-A398-11D4-BA58-000064657374}"},
      {IID_IIviDCPwrOutput, "{47ED51B8-A398-11D4-BA58-000064657374}"},
      {IID_IIviDCPwrTrigger, "{47ED51B9-A398-11D4-BA58-000064657374}"},
  };
  for (const Case& c : cases) EXPECT_EQ(GuidToString(c.iid), c.text);
}

// Number of virtual-table entries after IUnknown, inherited members included.
TEST(Interfaces, HaveTheMemberCountsOfTheirTables) {
  // The counts include the members of the base interface. IOrvaneTolm, for example, has 11: five
  // of its own and the six it takes over from IIviDriver.
  struct Case {
    const char* name;
    int count;
  } cases[] = {
      {"IOrvaneTolm", 11},
      {"IIviDriver", 6},
      {"IIviDriverOperation", 20},
      {"IIviDriverIdentity", 11},
      {"IIviComponentIdentity", 3},
      {"IIviDriverUtility", 7},
      {"IOrvaneTolmOutputs", 3},
      {"IIviDCPwr", 8},
      {"IIviDCPwrOutputs", 3},
      {"IIviDCPwrTrigger", 3},
      {"IOrvaneTolmSystem", 14},
      {"IOrvaneTolmSystemExternal", 18},
      {"IOrvaneTolmMemory", 8},
      {"IOrvaneTolmTrigger", 5},
      {"IOrvaneTolmStatus", 6},
      {"IOrvaneTolmStatusOperation", 8},
      {"IOrvaneTolmStatusQuestionable", 8},
      {"IOrvaneTolmMemoryFunction", 20},
      {"IOrvaneTolmStatusStatusByte", 3},
      {"IOrvaneTolmStatusStandardEvent", 3},
      {"IOrvaneTolmOutputChannel", 22},
      {"IIviDCPwrOutput", 26},
      {"IOrvaneTolmOutputChannelFunction", 22},
      {"IOrvaneTolmOutputChannelProtection", 13},
      {"IOrvaneTolmOutputChannelLimit", 7},
      {"IOrvaneTolmOutputChannelOffTimer", 26},
  };
// Applied by the three interface lists to each of their entries, it makes one row from the
// interface's name and the sum of its own and its base's member counts. It adds one level of base,
// so a deeper chain of interfaces would come out too small.
#define TOTAL_COUNT(I, Base, ...) {#I, ORTOLM_OWN_MEMBER_COUNT(Base) + ORTOLM_OWN_MEMBER_COUNT(I)},
  struct Row {
    std::string name;
    int count;
  };
  const Row rows[] = {ORTOLM_IVIDRIVER_INTERFACES(TOTAL_COUNT) ORTOLM_IVIDCPWR_INTERFACES(TOTAL_COUNT)
                          ORTOLM_ORVANETOLM_INTERFACES(TOTAL_COUNT)};
#undef TOTAL_COUNT
  // The rows are looked up by name, so their order is free. Equal sizes together with every case
  // being found mean that no interface in the lists goes without an expected count.
  ASSERT_EQ(std::size(rows), std::size(cases));
  int total = 0;
  for (const Case& c : cases) {
    bool found = false;
    for (const Row& r : rows) {
      if (r.name != c.name) continue;
      found = true;
      EXPECT_EQ(r.count, c.count) << c.name;
    }
    EXPECT_TRUE(found) << c.name;
    total += c.count;
  }
  // Inherited members count again in each derived interface, so the sum is higher than the 269
  // entries of kAllMembers. The difference of 15 is the six IIviDriver members repeated in
  // IOrvaneTolm and again in IIviDCPwr, plus the three of IIviComponentIdentity repeated in
  // IIviDriverIdentity.
  EXPECT_EQ(total, 284);
}

TEST(Interfaces, ListMembersInTheirTableOrder) {
  // Collects the member names of one interface in the order in which kAllMembers holds them.
  // Inherited members are absent, because an entry carries the name of the interface that declares
  // it.
  auto names = [](std::string_view iface) {
    std::vector<std::string> out;
    for (const ortolm::MemberInfo* m : ortolm::kAllMembers)
      if (m->interfaceName == iface) out.emplace_back(m->memberName);
    return out;
  };
  // The order is part of the binary contract: a client calls a member by its slot in the virtual
  // table, so swapping two entries would make it call the wrong one.
  EXPECT_EQ(names("IIviDriver"), (std::vector<std::string>{"get_DriverOperation", "get_Identity", "get_Utility",
                                                            "Initialize", "get_Initialized", "Close"}));
  EXPECT_EQ(names("IOrvaneTolmStatusOperation"),
            (std::vector<std::string>{"get_ConditionRegister", "get_EventRegister", "get_EnableRegister",
                                      "put_EnableRegister", "get_NegativeTransition", "put_NegativeTransition",
                                      "get_PositiveTransition", "put_PositiveTransition"}));
  // Not the same order as in IOrvaneTolmStatusOperation: here get_EventRegister comes after the
  // EnableRegister pair. The two lists must not be brought into line with each other.
  EXPECT_EQ(names("IOrvaneTolmStatusQuestionable"),
            (std::vector<std::string>{"get_ConditionRegister", "get_EnableRegister", "put_EnableRegister",
                                      "get_EventRegister", "get_NegativeTransition", "put_NegativeTransition",
                                      "get_PositiveTransition", "put_PositiveTransition"}));
  const auto output = names("IIviDCPwrOutput");
  // Stops the test before the fixed indexes below could run past a shorter list. They count from
  // zero, so 25 is the last of the 26 members.
  ASSERT_EQ(output.size(), 26u);
  EXPECT_EQ(output[3], "Measure");
  // For this property the put member comes before the get member, the reverse of the status
  // interfaces above.
  EXPECT_EQ(output[8], "put_Enabled");
  EXPECT_EQ(output[9], "get_Enabled");
  EXPECT_EQ(output[25], "get_OVPEnabled");
  const auto offTimer = names("IOrvaneTolmOutputChannelOffTimer");
  ASSERT_EQ(offTimer.size(), 26u);
  EXPECT_EQ(offTimer[9], "put_OffTimerTime");
  EXPECT_EQ(offTimer[17], "get_QueryOffTimerRemaning");
}

// The parameters are listed in call order under their exact names, output parameters included:
// get_Item has "val" after "OutputName". A member without parameters, such as Close, has an empty
// list.
TEST(MemberTable, NamesTheParametersOfEachMember) {
  struct Case {
    const char* iface;
    const char* member;
    std::vector<std::string_view> params;
  } cases[] = {
      {"IIviDriver", "Initialize", {"ResourceName", "IdQuery", "Reset", "OptionString"}},
      {"IIviDriver", "Close", {}},
      {"IIviDriverUtility", "SelfTest", {"TestResult", "TestMessage"}},
      {"IIviDriverUtility", "ErrorQuery", {"ErrorCode", "ErrorMessage"}},
      {"IIviDCPwrOutputs", "get_Item", {"OutputName", "val"}},
      {"IOrvaneTolmOutputs", "get_Name", {"Index", "val"}},
      {"IOrvaneTolmOutputChannel", "MeasureAll", {"Current", "Voltage"}},
      {"IOrvaneTolmOutputChannelLimit", "QueryPowerLimitMinMax", {"Min", "Max"}},
      {"IOrvaneTolmSystem", "WriteBytes", {"Buffer", "val"}},
      {"IOrvaneTolmSystem", "WriteString", {"Data"}},
      {"IOrvaneTolmMemory",
       "PreviewMemory",
       {"MemoryNo", "Current", "Voltage", "OCP", "OVP", "SstrCC", "SstpCC", "SstrCV", "SstpCV", "OnDel", "OffDel"}},
      {"IOrvaneTolmSystem", "get_Klock", {"val"}},
  };
  for (const Case& c : cases) {
    const ortolm::MemberInfo* m = ortolm::FindMember(c.iface, c.member);
    // FindMember returns null for an unknown pair, so the pointer is checked before Params is
    // called on it.
    ASSERT_NE(m, nullptr) << c.iface << "::" << c.member;
    EXPECT_EQ(std::vector<std::string_view>(m->Params().begin(), m->Params().end()), c.params);
  }
  // Two interfaces have a member named get_Enabled. The interface name is therefore part of the
  // lookup, and the id in the entry shows which of the two was found.
  EXPECT_EQ(*ortolm::FindMember("IIviDCPwrOutput", "get_Enabled")->iid, IID_IIviDCPwrOutput);
  EXPECT_EQ(*ortolm::FindMember("IOrvaneTolmOutputChannel", "get_Enabled")->iid, IID_IOrvaneTolmOutputChannel);
  // A member is listed under the interface that declares it only.
  EXPECT_EQ(ortolm::FindMember("IOrvaneTolm", "Initialize"), nullptr);
  // get_Vendor is inherited, so looking it up under the derived interface finds nothing. Code that
  // has just the derived name must try the base interface itself.
  EXPECT_EQ(ortolm::FindMember("IIviDriverIdentity", "get_Vendor"), nullptr);
  EXPECT_EQ(std::size(ortolm::kAllMembers), 269u);
}

TEST(Enumerations, HaveTheValuesOfTheTypeLibrary) {
  // COM passes an enumeration as a 32-bit value, so a different underlying size would change how
  // the members' arguments are laid out.
  static_assert(sizeof(OrvaneTolmPonStateEnum) == 4 && sizeof(IviDCPwrTriggerSourceEnum) == 4);
  EXPECT_EQ(OrvaneTolmMeasurementTypeVoltage, 1);
  EXPECT_EQ(OrvaneTolmProtectionRecoveryMethodAuto, 1);
  EXPECT_EQ(OrvaneTolmRlstateRwlock, 2);
  EXPECT_EQ(OrvaneTolmKlockLoc3, 2);
  EXPECT_EQ(OrvaneTolmExternalSourceResistance, 2);
  EXPECT_EQ(OrvaneTolmExternalAdvanceEnhanced, 2);
  EXPECT_EQ(OrvaneTolmExternalLogicHigh, 1);
  EXPECT_EQ(OrvaneTolmStatusPolarityPositive, 1);
  EXPECT_EQ(OrvaneTolmStartupPriorityCC, 1);
  EXPECT_EQ(OrvaneTolmTriggerSourceBus, 1);
  EXPECT_EQ(OrvaneTolmPonStateForce, 2);
  EXPECT_EQ(OrvaneTolmOffTimerCvccCC, 2);
  // As HRESULTs these are 0x80044214 to 0x80044216: the sign bit marks failure, the facility is 4
  // (FACILITY_ITF, for codes an interface defines itself), and the three codes follow one another.
  EXPECT_EQ(E_ORVANETOLM_IO_GENERAL, -2147204588);
  EXPECT_EQ(E_ORVANETOLM_IO_TIMEOUT, -2147204587);
  EXPECT_EQ(E_ORVANETOLM_MODEL_NOT_SUPPORTED, -2147204586);
  EXPECT_EQ(IviDCPwrMeasurementCurrent, 0);
  EXPECT_EQ(IviDCPwrMeasurementVoltage, 1);
}

// A versioned ProgID is the version-independent one with ".1" added. The two classes have separate
// ids and separate ProgIDs.
TEST(Classes, HaveTheirProgIds) {
  EXPECT_EQ(kProgId_OrvaneTolm, "OrvaneTolm.OrvaneTolm.1");
  EXPECT_EQ(kVersionIndependentProgId_OrvaneTolm, "OrvaneTolm.OrvaneTolm");
  EXPECT_EQ(kProgId_OrvaneTolmOutputChannel, "OrvaneTolm.OutputChannel.1");
  EXPECT_EQ(kVersionIndependentProgId_OrvaneTolmOutputChannel, "OrvaneTolm.OutputChannel");
  EXPECT_NE(CLSID_OrvaneTolm, CLSID_OrvaneTolmOutputChannel);
}

class TypeLibraryTest : public ::testing::Test {
 protected:
  // Fetches the library for each test. If that fails, GoogleTest skips the test body, so the tests
  // can use lib without checking it.
  void SetUp() override { ASSERT_EQ(ortolm::GetDriverTypeLib(&lib), S_OK); }
  CComPtr<ITypeLib> lib;
};

TEST_F(TypeLibraryTest, DescribesTheLibrary) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_OrvaneTolmLib);
  // 0x409 is the language id of US English.
  EXPECT_EQ(attr->lcid, 0x409u);
  // Matches the "win64" key under which the module registers the library's path.
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
  // Index -1 asks about the library itself instead of one of its types. The null argument leaves
  // out the help context, which is not wanted here.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, &helpFile), S_OK);
  EXPECT_EQ(Text(name), "OrvaneTolmLib");
  EXPECT_EQ(Text(doc), "IVI OrvaneTolm 1.0 Type Library");
  EXPECT_EQ(Text(helpFile), "OrvaneTolm.chm");
}

TEST_F(TypeLibraryTest, HoldsThirtyTwoTypesInLibraryOrder) {
  // The index of a type is its place in this list: 13 enumerations at 0 to 12, 17 interfaces at 13
  // to 29 and the two classes at 30 and 31. Other tests use these indexes directly, so an entry
  // added in the middle shifts them. The IIvi interfaces are not in the list; they are reached by
  // reference from the types that use them.
  const std::vector<std::pair<std::string, TYPEKIND>> expected = {
      {"OrvaneTolmMeasurementTypeEnum", TKIND_ENUM},
      {"OrvaneTolmProtectionRecoveryMethodEnum", TKIND_ENUM},
      {"OrvaneTolmRlstateEnum", TKIND_ENUM},
      {"OrvaneTolmKlockEnum", TKIND_ENUM},
      {"OrvaneTolmExternalSourceEnum", TKIND_ENUM},
      {"OrvaneTolmExternalAdvanceEnum", TKIND_ENUM},
      {"OrvaneTolmExternalLogicEnum", TKIND_ENUM},
      {"OrvaneTolmStatusPolarityEnum", TKIND_ENUM},
      {"OrvaneTolmStartupPriorityEnum", TKIND_ENUM},
      {"OrvaneTolmTriggerSourceEnum", TKIND_ENUM},
      {"OrvaneTolmPonStateEnum", TKIND_ENUM},
      {"OrvaneTolmOffTimerCvccEnum", TKIND_ENUM},
      {"OrvaneTolmErrorCodesEnum", TKIND_ENUM},
      {"IOrvaneTolm", TKIND_INTERFACE},
      {"IOrvaneTolmOutputs", TKIND_INTERFACE},
      {"IOrvaneTolmOutputChannel", TKIND_INTERFACE},
      {"IOrvaneTolmOutputChannelFunction", TKIND_INTERFACE},
      {"IOrvaneTolmOutputChannelProtection", TKIND_INTERFACE},
      {"IOrvaneTolmOutputChannelLimit", TKIND_INTERFACE},
      {"IOrvaneTolmOutputChannelOffTimer", TKIND_INTERFACE},
      {"IOrvaneTolmSystem", TKIND_INTERFACE},
      {"IOrvaneTolmSystemExternal", TKIND_INTERFACE},
      {"IOrvaneTolmMemory", TKIND_INTERFACE},
      {"IOrvaneTolmMemoryFunction", TKIND_INTERFACE},
      {"IOrvaneTolmTrigger", TKIND_INTERFACE},
      {"IOrvaneTolmStatus", TKIND_INTERFACE},
      {"IOrvaneTolmStatusOperation", TKIND_INTERFACE},
      {"IOrvaneTolmStatusQuestionable", TKIND_INTERFACE},
      {"IOrvaneTolmStatusStatusByte", TKIND_INTERFACE},
      {"IOrvaneTolmStatusStandardEvent", TKIND_INTERFACE},
      {"OrvaneTolm", TKIND_COCLASS},
      {"OrvaneTolmOutputChannel", TKIND_COCLASS},
  };
  ASSERT_EQ(lib->GetTypeInfoCount(), expected.size());
  for (UINT i = 0; i < expected.size(); ++i) {
    BSTR name = nullptr;
    ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), expected[i].first);
    TYPEKIND kind{};
    ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, expected[i].second) << expected[i].first;
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, &info), S_OK);
    CComPtr<ITypeLib> container;
    // 99 lies outside the valid range of 0 to 31, so an index that was never written cannot pass
    // for a right one.
    UINT index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(&container, &index), S_OK);
    EXPECT_EQ(index, i);
  }
  CComPtr<ITypeInfo> none;
  // The valid indexes end at 31, so 32 is the first that must be refused.
  EXPECT_EQ(lib->GetTypeInfo(32, &none), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibraryTest, InterfacesCarryTheirMembersHelpStringsAndBase) {
  CComPtr<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IOrvaneTolm, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // Counts the interface's own functions and not the six of its base, unlike the total of 11 in
  // the table of member counts. The base appears as the one implemented type.
  EXPECT_EQ(attr->cFuncs, 5);
  EXPECT_EQ(attr->cImplTypes, 1);
  EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, TYPEFLAG_FOLEAUTOMATION);
  info->ReleaseTypeAttr(attr);
  BSTR doc = nullptr, name = nullptr;
  // MEMBERID_NIL asks for the documentation of the type itself; a number from zero upwards picks
  // one of its members.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(doc), "IOrvaneTolm interface.");
  // The member ids here are positions within the interface's own members, so with five functions 4
  // is the last and 5 is not found.
  ASSERT_EQ(info->GetDocumentation(4, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "get_Status");
  EXPECT_EQ(info->GetDocumentation(5, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

  HREFTYPE ref = 0;
  // The base is reached in two steps: index 0 gives a reference number, and that number gives the
  // type info. The reference is handed back to the same info object that issued it.
  ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  CComPtr<ITypeInfo> base;
  ASSERT_EQ(info->GetRefTypeInfo(ref, &base), S_OK);
  // attr is used again for another type. Each GetTypeAttr result goes back to the object that lent
  // it before the pointer is overwritten.
  ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IIviDriver);
  EXPECT_EQ(attr->cFuncs, 6);
  base->ReleaseTypeAttr(attr);
  CComPtr<ITypeLib> container;
  EXPECT_EQ(base->GetContainingTypeLib(&container, nullptr), E_FAIL);  // imported

  CComPtr<ITypeInfo> outputs;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IOrvaneTolmOutputs, &outputs), S_OK);
  ASSERT_EQ(outputs->GetTypeAttr(&attr), S_OK);
  // An IUnknown base is not listed as an implemented type, so a caller must not take for granted
  // that index 0 exists.
  EXPECT_EQ(attr->cImplTypes, 0);  // derives from IUnknown
  outputs->ReleaseTypeAttr(attr);
  ASSERT_EQ(outputs->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(doc), "");
}

TEST_F(TypeLibraryTest, EnumerationsCarryTheirValues) {
  CComPtr<ITypeInfo> info;
  // 12 is the position in the library order checked by HoldsThirtyTwoTypesInLibraryOrder.
  ASSERT_EQ(lib->GetTypeInfo(12, &info), S_OK);  // OrvaneTolmErrorCodesEnum
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cVars, 3);
  info->ReleaseTypeAttr(attr);
  const std::pair<const char*, LONG> values[] = {{"E_ORVANETOLM_IO_GENERAL", -2147204588},
                                                 {"E_ORVANETOLM_IO_TIMEOUT", -2147204587},
                                                 {"E_ORVANETOLM_MODEL_NOT_SUPPORTED", -2147204586}};
  // One index serves both calls: as member id for the name and as position for the value. The two
  // are checked together so that a right value under a wrong name does not pass.
  for (UINT i = 0; i < 3; ++i) {
    BSTR name = nullptr;
    ASSERT_EQ(info->GetDocumentation(static_cast<MEMBERID>(i), &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), values[i].first);
    LONG v = 0;
    ASSERT_EQ(info->GetEnumValue(i, &v), S_OK);
    EXPECT_EQ(v, values[i].second);
  }
  LONG v = 0;
  // Three values have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(info->GetEnumValue(3, &v), TYPE_E_ELEMENTNOTFOUND);

  CComPtr<ITypeInfo> measurement;
  ASSERT_EQ(lib->GetTypeInfo(0, &measurement), S_OK);
  BSTR doc = nullptr;
  ASSERT_EQ(measurement->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(doc), "MeasurementType parameter of the Measure method in Output interface.");
}

// The driver lists 20 interfaces and the channel 6, which together are the 26 interfaces of the
// member count table. The IIvi interfaces are included, though the library does not hold them as
// types of its own.
TEST_F(TypeLibraryTest, ClassesListTheirInterfacesDefaultFirst) {
  struct Case {
    const CLSID& clsid;
    std::vector<std::string> interfaces;
    const char* help;
  } cases[] = {
      {CLSID_OrvaneTolm,
       {"IOrvaneTolm", "IIviDriver", "IIviDriverOperation", "IIviDriverIdentity", "IIviComponentIdentity",
        "IIviDriverUtility", "IOrvaneTolmOutputs", "IIviDCPwr", "IIviDCPwrOutputs", "IIviDCPwrTrigger",
        "IOrvaneTolmSystem", "IOrvaneTolmSystemExternal", "IOrvaneTolmMemory", "IOrvaneTolmTrigger",
        "IOrvaneTolmStatus", "IOrvaneTolmStatusOperation", "IOrvaneTolmStatusQuestionable",
        "IOrvaneTolmMemoryFunction", "IOrvaneTolmStatusStatusByte", "IOrvaneTolmStatusStandardEvent"},
       ""},
      {CLSID_OrvaneTolmOutputChannel,
       {"IOrvaneTolmOutputChannel", "IIviDCPwrOutput", "IOrvaneTolmOutputChannelFunction",
        "IOrvaneTolmOutputChannelProtection", "IOrvaneTolmOutputChannelLimit", "IOrvaneTolmOutputChannelOffTimer"},
       "IviDCPwrOutputChannel repeated capability class."},
  };
  for (const Case& c : cases) {
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(ortolm::GetClassTypeInfo(c.clsid, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // The mask picks one bit, so other flags may be set without failing the test. The bit is
    // expected on the channel class too, although DllGetClassObject gives out no factory for it.
    EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
    // An ASSERT, because the loop below uses the expected size as its bound and would otherwise
    // ask for interfaces that are not there.
    ASSERT_EQ(attr->cImplTypes, c.interfaces.size());
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < c.interfaces.size(); ++i) {
      // Starts at -1, which is neither of the two expected results, so a call that leaves flags
      // alone fails. The first interface alone carries the default flag; the others have 0.
      INT flags = -1;
      ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
      EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0);
      HREFTYPE ref = 0;
      ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
      CComPtr<ITypeInfo> itf;
      // Works for the library's own interfaces and for the imported ones alike, so a caller can
      // read the name without knowing where the interface comes from.
      ASSERT_EQ(info->GetRefTypeInfo(ref, &itf), S_OK);
      BSTR name = nullptr;
      ASSERT_EQ(itf->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
      EXPECT_EQ(Text(name), c.interfaces[i]);
    }
    BSTR doc = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(doc), c.help);
  }
  CComPtr<ITypeInfo> notAClass;
  // The id of an interface is refused even though the library holds a type under it:
  // GetClassTypeInfo answers for classes, whereas GetTypeInfoOfGuid finds IID_IOrvaneTolm.
  EXPECT_EQ(ortolm::GetClassTypeInfo(IID_IOrvaneTolm, &notAClass), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(ortolm::GetClassTypeInfo(GUID_NULL, &notAClass), TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace
