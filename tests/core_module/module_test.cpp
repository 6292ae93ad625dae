// The module: DllGetClassObject and the class factory, CoCreateInstance and the
// ProgIDs, DllCanUnloadNow, registration and per-user installation, on the
// real driver class.
#include <gtest/gtest.h>

#include <string>

#include "core/module/Module.h"
#include "ortolm/TypeInfo.h"
#include "platform/com/ErrorInfo.h"
#include "platform/win/Module.h"

namespace {

// Drives the module's exported entry points in process, from the class factory to registration,
// and checks what they return and what they leave in the registry. The exports work on two
// process-wide objects, CRegistry::Process() and the COrvaneTolmModule instance, so the fixture
// puts both into a known state before a test and cleans up after it. Drivers come from the class
// factory or CoCreateInstance, and the DllCanUnloadNow tests watch for the moment the last
// reference goes. The registration tests run an export and then read the keys back from the
// registry held in memory.
const std::string kDriverClsid = "{21B8A548-1A14-4390-8014-0EE26D49B191}";
const std::string kChannelClsid = "{6FB2E9DB-53A5-4354-B78F-CAAF75D3B82F}";
const std::string kAppId = "{CEA845BF-FD2E-43CC-AC33-0E3FA7F3FC31}";
const std::string kLibId = "{6021CCDA-F26B-4C81-BD38-A48F989CCE9A}";

// An empty name reads the key's default value. A failed read comes back as the text "<missing>",
// so a comparison with the expected data fails and shows that text in its message.
std::string Get(HKEY root, const std::string& key, const std::string& name = "") {
  std::string value;
  if (CRegistry::Process().GetString(root, key, name, &value) != ERROR_SUCCESS) return "<missing>";
  return value;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CRegistry::Process().Open(""), ERROR_SUCCESS);  // this test's registry lives in memory
    // DllInstall with "USER" leaves this flag set on the module instance. Carried into the next
    // test, it would send the keys below HKEY_CURRENT_USER where that test looks below
    // HKEY_LOCAL_MACHINE.
    ortolm::COrvaneTolmModule::Instance().SetPerUserRegistration(false);
    ClearErrorInfo();
  }
  void TearDown() override {
    // -1 lifts the write limit. Doing it here as well covers a test that sets the limit and ends
    // before its own reset.
    CRegistry::Process().FailWritesAfter(-1);
    ortolm::COrvaneTolmModule::Instance().SetPerUserRegistration(false);
    CRegistry::Process().Clear();
  }
};

// The class id is judged before the interface: the driver class with a foreign interface gives
// E_NOINTERFACE, while the channel class, GUID_NULL and the library id give
// CLASS_E_CLASSNOTAVAILABLE although IID_IClassFactory is a fine request.
TEST_F(ModuleTest, DllGetClassObjectServesTheDriverClassOnly) {
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {&CLSID_OrvaneTolm, &IID_IClassFactory, S_OK},
      {&CLSID_OrvaneTolm, &IID_IUnknown, S_OK},
      {&CLSID_OrvaneTolm, &IID_IIviDriver, E_NOINTERFACE},
      {&CLSID_OrvaneTolmOutputChannel, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&GUID_NULL, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {&LIBID_OrvaneTolmLib, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    // The non-null start value proves that a failing call writes null: if the call left p alone, p
    // would still be 1 and the check on it below would fail.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &p), c.expected) << GuidToString(*c.clsid);
    EXPECT_EQ(p != nullptr, SUCCEEDED(c.expected));
    // Success hands over one reference. Kept, it would make the module look in use to the
    // DllCanUnloadNow tests of the same process.
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, nullptr), E_POINTER);
}

// Two requests for the factory give one and the same pointer, but two CreateInstance calls on it
// give two separate drivers.
TEST_F(ModuleTest, TheClassFactoryIsMadeOnceAndCreatesDrivers) {
  CComPtr<IClassFactory> first, second;
  ASSERT_EQ(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(first.p, second.p);

  CComPtr<IIviDriver> driver;
  ASSERT_EQ(first->CreateInstance(nullptr, IID_IIviDriver, reinterpret_cast<void**>(&driver)), S_OK);
  // Starts as VARIANT_TRUE so that the expected VARIANT_FALSE must come from the getter. No
  // Initialize call has been made on this driver.
  VARIANT_BOOL initialized = VARIANT_TRUE;
  EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, VARIANT_FALSE);

  CComPtr<IIviDriver> other;
  ASSERT_EQ(first->CreateInstance(nullptr, IID_IIviDriver, reinterpret_cast<void**>(&other)), S_OK);
  EXPECT_FALSE(IsSameObject(driver, other));

  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(first->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(first->CreateInstance(nullptr, IID_IIviDriver, nullptr), E_POINTER);
}

// The outer object is just a second driver whose IUnknown plays the controlling unknown. COM lets
// an aggregated object be created only through IID_IUnknown, so the last call, which asks for
// IID_IIviDriver, must fail and null its out pointer.
TEST_F(ModuleTest, TheClassFactoryCreatesAnAggregatedDriver) {
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  CComPtr<IIviDriver> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IIviDriver, reinterpret_cast<void**>(&outer)), S_OK);
  CComPtr<IUnknown> outerUnk = outer.As<IUnknown>();

  // The inner object's own IUnknown, through which the outer side reaches its interfaces. An
  // interface fetched from it, such as identity, answers for the outer object. The holders are
  // destroyed in reverse order of declaration, so identity and inner go before the outer driver
  // does.
  CComPtr<IUnknown> inner;
  ASSERT_EQ(factory->CreateInstance(outerUnk, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  CComPtr<IIviDriverIdentity> identity;
  ASSERT_EQ(inner->QueryInterface(IID_IIviDriverIdentity, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_TRUE(IsSameObject(identity, outerUnk));  // the inner object delegates its identity
  BSTR id = nullptr;
  ASSERT_EQ(identity->get_Identifier(&id), S_OK);
  EXPECT_EQ(BstrToNarrow(id), "OrvaneTolm");
  SysFreeString(id);

  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outerUnk, IID_IIviDriver, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
}

// No DllRegisterServer call comes first, so creation and both ProgID lookups work here without any
// key written by the test.
TEST_F(ModuleTest, CoCreateInstanceAndTheProgIdsReachTheDriverClass) {
  CComPtr<IOrvaneTolm> driver;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvaneTolm,
                             reinterpret_cast<void**>(&driver)),
            S_OK);
  // The driver's own interface map: the aliases and the error-info support.
  EXPECT_EQ(driver.As<IIviDriver>().p, static_cast<IIviDriver*>(driver.p));
  // IIviDriverIdentity extends IIviComponentIdentity, so both queries have to end at the same
  // pointer; a separate table for the base interface would show up as a difference.
  EXPECT_EQ(static_cast<IIviComponentIdentity*>(driver.As<IIviDriverIdentity>().p),
            driver.As<IIviComponentIdentity>().p);
  CComPtr<ISupportErrorInfo> sei = driver.As<ISupportErrorInfo>();
  ASSERT_TRUE(sei);
  // The answer "no" is S_FALSE, itself a success code, so the exact value is compared instead of
  // using SUCCEEDED. IIviDCPwrOutput gets it because that interface belongs to the output channel
  // and not to the driver class.
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IProvideClassInfo2), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IIviDCPwrTrigger), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IIviDCPwrOutput), S_FALSE);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  CComPtr<ITypeInfo> info;
  ASSERT_EQ(driver.As<IProvideClassInfo2>()->GetClassInfo(&info), S_OK);
  TYPEATTR* attr = nullptr;
  // The TYPEATTR stays the property of the type info: it goes back through ReleaseTypeAttr on the
  // same object, and guid has to be read before that.
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, CLSID_OrvaneTolm);
  info->ReleaseTypeAttr(attr);

  void* p = reinterpret_cast<void*>(1);
  // No class factory for the output-channel class.
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_OrvaneTolmOutputChannel, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p)));
  EXPECT_EQ(p, nullptr);

  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"OrvaneTolm.OrvaneTolm", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrvaneTolm);
  EXPECT_EQ(CLSIDFromProgID(u"OrvaneTolm.OrvaneTolm.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_OrvaneTolm);
  std::string progId;
  // The way back from the class id gives the versioned ProgID, not the version-independent one.
  EXPECT_EQ(ClsidToProgId(CLSID_OrvaneTolm, &progId), S_OK);
  EXPECT_EQ(progId, "OrvaneTolm.OrvaneTolm.1");
}

TEST_F(ModuleTest, DllCanUnloadNowWhileNothingOfTheModuleLives) {
  // A precondition for the rest: an object or lock left over from an earlier test in this process
  // would already show as S_FALSE.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a client holds the factory
    // The lock belongs to the module, not to one factory pointer: it outlasts the release of
    // factory and is taken back through again. The end of the block then drops the last factory
    // reference before S_OK is expected.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a server lock
    CComPtr<IClassFactory> again;
    ASSERT_EQ(DllGetClassObject(CLSID_OrvaneTolm, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
    ASSERT_EQ(again->LockServer(FALSE), S_OK);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  CComPtr<IIviDriver> driver;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver,
                             reinterpret_cast<void**>(&driver)),
            S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  CComPtr<IIviDriverOperation> operation;
  ASSERT_EQ(driver->get_DriverOperation(&operation), S_OK);
  driver.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the other interface keeps the driver
  operation.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, DllCanUnloadNowWhileAChannelOutlivesItsDriver) {
  CComPtr<IIviDCPwr> driver;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDCPwr,
                             reinterpret_cast<void**>(&driver)),
            S_OK);
  BSTR resource = SysAllocString(u"TCPIP0::127.0.0.1::5025::SOCKET");
  BSTR options = SysAllocString(u"Simulate=true");
  // The result is kept and checked only after both strings are freed, because a failing ASSERT_EQ
  // leaves the test at once and would leak them.
  const HRESULT init = driver->Initialize(resource, VARIANT_FALSE, VARIANT_FALSE, options);
  SysFreeString(resource);
  SysFreeString(options);
  ASSERT_EQ(init, S_OK);
  CComPtr<IIviDCPwrOutputs> outputs;
  ASSERT_EQ(driver->get_Outputs(&outputs), S_OK);
  CComPtr<IIviDCPwrOutput> channel;
  // A null output name is accepted and still yields a channel.
  ASSERT_EQ(outputs->get_Item(nullptr, &channel), S_OK);
  // With outputs and driver released, channel is the one interface pointer the test still holds,
  // so S_FALSE below is owed to the channel and S_OK must follow its release.
  outputs.Release();
  driver.Release();
  ClearErrorInfo();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  channel.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, DllRegisterServerWritesTheScriptsAndTheTypeLibrary) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string module = GetModuleFilePath();
  // "OrvaneTolm.OrvaneTolm" resolves through CurVer to the versioned ProgID and the class id.
  const std::string curVer = Get(HKEY_CLASSES_ROOT, "OrvaneTolm.OrvaneTolm\\CurVer");
  EXPECT_EQ(curVer, "OrvaneTolm.OrvaneTolm.1");
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, curVer + "\\CLSID"), kDriverClsid);
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, "OrvaneTolm.OrvaneTolm\\CLSID"), kDriverClsid);
  // An empty name stands for the key's default value. The rows cover the AppID, both classes, the
  // type library and one interface, and they serve twice: for the data now and for the absence of
  // the keys after unregistration.
  struct Row {
    std::string key, name, data;
  } rows[] = {
      {"AppID\\" + kAppId, "", "OrvaneTolmLib"},
      {"AppID\\ortolm.dll", "AppID", kAppId},
      {"OrvaneTolm.OrvaneTolm.1", "", "OrvaneTolm Class"},
      {"CLSID\\" + kDriverClsid, "", "OrvaneTolm Class"},
      {"CLSID\\" + kDriverClsid, "AppID", kAppId},
      {"CLSID\\" + kDriverClsid + "\\ProgID", "", "OrvaneTolm.OrvaneTolm.1"},
      {"CLSID\\" + kDriverClsid + "\\VersionIndependentProgID", "", "OrvaneTolm.OrvaneTolm"},
      {"CLSID\\" + kDriverClsid + "\\InprocServer32", "", module},
      {"CLSID\\" + kDriverClsid + "\\InprocServer32", "ThreadingModel", "Both"},
      {"CLSID\\" + kDriverClsid + "\\TypeLib", "", kLibId},
      {"OrvaneTolm.OutputChannel.1", "", "OrvaneTolmOutputChannel Class"},
      {"OrvaneTolm.OutputChannel\\CurVer", "", "OrvaneTolm.OutputChannel.1"},
      {"OrvaneTolm.OutputChannel\\CLSID", "", kChannelClsid},
      {"CLSID\\" + kChannelClsid, "", "OrvaneTolmOutputChannel Class"},
      {"CLSID\\" + kChannelClsid + "\\InprocServer32", "ThreadingModel", "Both"},
      {"TypeLib\\" + kLibId + "\\1.0", "", "IVI OrvaneTolm 1.0 Type Library"},
      {"TypeLib\\" + kLibId + "\\1.0\\0\\win64", "", module},
      {"Interface\\{4DE17831-8BB8-4BE8-8081-56CEBC6C9133}", "", "IOrvaneTolm"},
      {"Interface\\{4DE17831-8BB8-4BE8-8081-56CEBC6C9133}\\TypeLib", "", kLibId},
  };
  for (const Row& r : rows) EXPECT_EQ(Get(HKEY_CLASSES_ROOT, r.key, r.name), r.data) << r.key << " " << r.name;
  // HKEY_CLASSES_ROOT does not tell which hive holds a key, so the machine and user roots are
  // asked directly.
  EXPECT_TRUE(CRegistry::Process().KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + kDriverClsid));
  EXPECT_FALSE(CRegistry::Process().KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\" + kDriverClsid));

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  for (const Row& r : rows) EXPECT_FALSE(CRegistry::Process().KeyExists(HKEY_CLASSES_ROOT, r.key)) << r.key;
  // These parents are shared with other programs' classes, so unregistration removes its own
  // subkeys and leaves the parents standing.
  for (const char* kept : {"CLSID", "AppID", "TypeLib", "Interface"})
    EXPECT_TRUE(CRegistry::Process().KeyExists(HKEY_CLASSES_ROOT, kept)) << kept;
}

// "USER" switches the module instance to per-user registration, and the switch outlives the call:
// the plain DllUnregisterServer at the end finds and removes the keys below HKEY_CURRENT_USER.
TEST_F(ModuleTest, DllInstallWithUserRegistersForTheCurrentUser) {
  ASSERT_EQ(DllInstall(TRUE, u"USER"), S_OK);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\" + kDriverClsid + "\\InprocServer32", "ThreadingModel"),
            "Both");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Classes\\OrvaneTolm.OrvaneTolm\\CurVer"), "OrvaneTolm.OrvaneTolm.1");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Classes\\TypeLib\\" + kLibId + "\\1.0"),
            "IVI OrvaneTolm 1.0 Type Library");
  EXPECT_FALSE(CRegistry::Process().KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + kDriverClsid));
  // From then on registration stays per user.
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(CRegistry::Process().KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\" + kDriverClsid));
}

TEST_F(ModuleTest, DllInstallOnlyTakesUserAsTheWholeCommandLine) {
  // "users" is not refused: the call succeeds but registers for the whole machine, as if no option
  // had been given.
  ASSERT_EQ(DllInstall(TRUE, u"users"), S_OK);
  EXPECT_TRUE(CRegistry::Process().KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + kDriverClsid));
  // FALSE unregisters, and a null command line is accepted.
  EXPECT_EQ(DllInstall(FALSE, nullptr), S_OK);
  EXPECT_FALSE(CRegistry::Process().KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kDriverClsid));
}

TEST_F(ModuleTest, AFailingRegistrationStopsAtTheFailure) {
  // Four writes go through and later ones fail. Nothing sets the limit again before DllInstall, so
  // the failure stays in force until -1 lifts it.
  CRegistry::Process().FailWritesAfter(4, ERROR_ACCESS_DENIED);
  // The Win32 code travels inside the HRESULT: ERROR_ACCESS_DENIED is 5, which becomes 0x80070005.
  EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(DllInstall(TRUE, nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  CRegistry::Process().FailWritesAfter(-1);
  // What was written before the failure stays in place. The AppID key is there, whereas the
  // channel class and the type library, which come later, were not reached.
  EXPECT_TRUE(CRegistry::Process().KeyExists(HKEY_CLASSES_ROOT, "AppID\\" + kAppId));
  EXPECT_FALSE(CRegistry::Process().KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kChannelClsid));
  EXPECT_FALSE(CRegistry::Process().KeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + kLibId));
}

}  // namespace
