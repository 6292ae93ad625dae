// COM identity of the two classes: the interface map with its aliases,
// ISupportErrorInfo, IProvideClassInfo2, aggregation and the module count.
#include <gtest/gtest.h>

#include <string>

#include "FakeClasses.h"
#include "platform/com/Runtime.h"

namespace {

// Pairs an interface id with its name, which appears in the failure message of a loop.
struct IidCase {
  const char* name;
  const IID* iid;
};

// Turns a class's interface list into table rows. The lists are the ones behind the adapters'
// subobject lookup, so an interface added there is tested here as well. The context argument is
// not used, hence the ~ passed for it.
#define IID_CASE(ctx, I) IidCase{#I, &IID_##I},
const IidCase kDriverInterfaces[] = {ORTOLM_CLASS_INTERFACES_OrvaneTolm(IID_CASE, ~)};
const IidCase kChannelInterfaces[] = {ORTOLM_CLASS_INTERFACES_OrvaneTolmOutputChannel(IID_CASE, ~)};
#undef IID_CASE

// Gives back the reference at once and returns the bare address, or null when the query fails. The
// result is for comparing; it stays valid just as long as the caller holds the object by other
// means.
void* Query(IUnknown* unk, const IID& iid) {
  void* p = nullptr;
  if (SUCCEEDED(unk->QueryInterface(iid, &p))) static_cast<IUnknown*>(p)->Release();
  return p;
}

// Holds one object of each class, both by class pointer and by the IUnknown through which the
// tests ask for interfaces.
class ComIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateComObject(driver), S_OK);
    ASSERT_EQ(CreateComObject(channel), S_OK);
    driverUnk = driver.As<IUnknown>();
    channelUnk = channel.As<IUnknown>();
  }
  CComPtr<fake::Driver> driver;
  CComPtr<fake::Channel> channel;
  CComPtr<IUnknown> driverUnk;
  CComPtr<IUnknown> channelUnk;
};

TEST_F(ComIdentityTest, TheIviDriverAndComponentIdentityAliasesAnswerTheDerivedInterface) {
  // Several interfaces derive from IIviDriver, so the object contains more than one such base,
  // each at its own address. The comparison pins down which one answers: the base within
  // IOrvaneTolm.
  EXPECT_EQ(Query(driverUnk, IID_IIviDriver), static_cast<IIviDriver*>(driver.As<IOrvaneTolm>().p));
  EXPECT_EQ(Query(driverUnk, IID_IIviComponentIdentity),
            static_cast<IIviComponentIdentity*>(driver.As<IIviDriverIdentity>().p));
  EXPECT_EQ(Query(driverUnk, IID_IProvideClassInfo),
            static_cast<IProvideClassInfo*>(driver.As<IProvideClassInfo2>().p));
}

TEST_F(ComIdentityTest, TheDriverAnswersItsInterfacesAndNoOthers) {
  for (const IidCase& c : kDriverInterfaces) EXPECT_NE(Query(driverUnk, *c.iid), nullptr) << c.name;
  for (const IID* iid : {&IID_ISupportErrorInfo, &IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IUnknown})
    EXPECT_NE(Query(driverUnk, *iid), nullptr);
  // The two classes share none of the listed interfaces; the channel test checks the opposite
  // direction.
  for (const IidCase& c : kChannelInterfaces) EXPECT_EQ(Query(driverUnk, *c.iid), nullptr) << c.name;
  // Starts as a non-null value to show that a failed query writes null. Query could not show this,
  // as its own pointer starts out null.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(driverUnk->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ComIdentityTest, TheChannelAnswersItsInterfacesWithoutClassInformation) {
  for (const IidCase& c : kChannelInterfaces) EXPECT_NE(Query(channelUnk, *c.iid), nullptr) << c.name;
  EXPECT_NE(Query(channelUnk, IID_ISupportErrorInfo), nullptr);
  EXPECT_EQ(Query(channelUnk, IID_IProvideClassInfo), nullptr);
  EXPECT_EQ(Query(channelUnk, IID_IProvideClassInfo2), nullptr);
  for (const IidCase& c : kDriverInterfaces) EXPECT_EQ(Query(channelUnk, *c.iid), nullptr) << c.name;
}

TEST_F(ComIdentityTest, EveryInterfaceOfAnObjectLeadsBackToOneIdentity) {
  for (const IidCase& c : kDriverInterfaces) {
    CComPtr<IUnknown> itf;
    ASSERT_EQ(driverUnk->QueryInterface(*c.iid, reinterpret_cast<void**>(&itf)), S_OK);
    // Interface pointers of one object may differ in address, so identity is compared through
    // IUnknown, which COM requires to be the same for all of them.
    EXPECT_TRUE(IsSameObject(itf, driverUnk)) << c.name;
  }
}

TEST_F(ComIdentityTest, SupportErrorInfoOfTheDriver) {
  CComPtr<ISupportErrorInfo> sei = driver.As<ISupportErrorInfo>();
  ASSERT_TRUE(sei);
  int supported = 0;
  // Counts the S_OK answers. The comparison is explicit because S_FALSE, the answer for an
  // unsupported interface, is a success code too.
  for (const IidCase& c : kDriverInterfaces) supported += sei->InterfaceSupportsErrorInfo(*c.iid) == S_OK;
  EXPECT_EQ(supported, 20);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IProvideClassInfo), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IProvideClassInfo2), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IIviDCPwrTrigger), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IIviDCPwrOutput), S_FALSE);
  // QueryInterface answers IUnknown and ISupportErrorInfo, yet neither counts as supported here:
  // this list is narrower than the interface map.
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo), S_FALSE);
  // All 16 bytes count: the IIviDriver id with its last byte changed is unknown.
  IID almost = IID_IIviDriver;
  almost.Data4[7] ^= 1;
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(almost), S_FALSE);
}

TEST_F(ComIdentityTest, SupportErrorInfoOfTheChannel) {
  CComPtr<ISupportErrorInfo> sei = channel.As<ISupportErrorInfo>();
  ASSERT_TRUE(sei);
  for (const IidCase& c : kChannelInterfaces) EXPECT_EQ(sei->InterfaceSupportsErrorInfo(*c.iid), S_OK) << c.name;
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IIviDCPwrOutput), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IIviDriver), S_FALSE);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IProvideClassInfo2), S_FALSE);
}

TEST_F(ComIdentityTest, ClassInformationOfTheDriver) {
  CComPtr<IProvideClassInfo2> pci = driver.As<IProvideClassInfo2>();
  ASSERT_TRUE(pci);
  CComPtr<ITypeInfo> info;
  ASSERT_EQ(pci->GetClassInfo(&info), S_OK);
  // The structure belongs to the type information and goes back through ReleaseTypeAttr, while the
  // name further down is a string the caller frees.
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, CLSID_OrvaneTolm);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->cImplTypes, 20);
  info->ReleaseTypeAttr(attr);
  BSTR name = nullptr;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrToNarrow(name), "OrvaneTolm");
  SysFreeString(name);

  EXPECT_EQ(pci->GetClassInfo(nullptr), E_POINTER);

  // Preset to a real id, so GUID_NULL afterwards proves that the failing call cleared it. The
  // known kind gives E_FAIL and the unknown kind 2 gives E_INVALIDARG, with the output cleared in
  // both cases.
  GUID guid = IID_IIviDriver;
  EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), E_FAIL);
  EXPECT_EQ(guid, GUID_NULL);
  guid = IID_IIviDriver;
  EXPECT_EQ(pci->GetGUID(2, &guid), E_INVALIDARG);
  EXPECT_EQ(guid, GUID_NULL);
  EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
}

TEST(ComAggregation, TheDriverJoinsAnAggregateTheChannelDoesNot) {
  CComPtr<fake::Driver> outerObject;
  ASSERT_EQ(CreateComObject(outerObject), S_OK);
  // A borrowed pointer: the temporary lets go of its reference at the end of the line, and
  // outerObject keeps the object alive.
  IUnknown* outer = outerObject.As<IUnknown>().p;

  // This is the inner object's own IUnknown, which controls its lifetime. It is declared before
  // innerDcPwr and after outerObject, so the interface is released first and the outer object
  // last.
  CComPtr<IUnknown> inner;
  ASSERT_EQ(CreateComObject<fake::Driver>(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // An inner interface delegates its IUnknown to the outer object.
  CComPtr<IIviDCPwr> innerDcPwr;
  ASSERT_EQ(inner->QueryInterface(IID_IIviDCPwr, reinterpret_cast<void**>(&innerDcPwr)), S_OK);
  EXPECT_TRUE(IsSameObject(innerDcPwr, outer));

  void* p = reinterpret_cast<void*>(1);
  // An aggregated object may be asked for IUnknown alone at creation, so IIviDriver is refused.
  // The channel is refused even with IUnknown.
  EXPECT_EQ(CreateComObject<fake::Driver>(outer, IID_IIviDriver, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CreateComObject<fake::Channel>(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
}

TEST(ComModuleCount, EveryLiveObjectCountsInTheModule) {
  // Objects from elsewhere may already be counted, so the checks are relative: with 3 before, the
  // two objects here make 5.
  const long before = ModuleLockCount();
  {
    CComPtr<fake::Driver> d;
    CComPtr<fake::Channel> c;
    ASSERT_EQ(CreateComObject(d), S_OK);
    ASSERT_EQ(CreateComObject(c), S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 2);
    CComPtr<IIviDriverOperation> op = d.As<IIviDriverOperation>();
    // Drops the class pointer while op still holds a reference, so the object must stay counted
    // until the scope ends.
    d.Release();
    EXPECT_EQ(ModuleLockCount(), before + 2);  // the interface keeps the object
  }
  EXPECT_EQ(ModuleLockCount(), before);
}

}  // namespace
