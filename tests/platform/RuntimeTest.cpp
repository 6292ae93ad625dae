/*
 * Exercises the COM runtime the way a client would: per-thread initialization, creation by class,
 * aggregation, ProgID lookup, the global interface table, component categories, late-bound calls,
 * lock counting and GUID text. Tests that create a CTestObject by class first make a factory
 * reachable, through a ScopedClass or a module entry point. The fixture reopens the shared process
 * registry before the test body and checks afterwards that no CTestObject is alive, so references
 * must be gone once the body returns. Class factories, ProgIDs, module entries and table cookies
 * are not left to the fixture: the test that made them revokes them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestObjects.h"
#include "platform/com/Com.h"
#include "platform/win/Registry.h"

namespace {

constexpr CLSID kClsid = MakeGuid("{A0A0A0A0-0000-4000-8000-000000000001}");
// Kept apart from kClsid so that a test can have one class that resolves and one that does not, or
// one that creates and one that fails.
constexpr CLSID kModuleClsid = MakeGuid("{A0A0A0A0-0000-4000-8000-000000000002}");
constexpr CATID kCategory = MakeGuid("{C0C0C0C0-0000-4000-8000-00000000000C}");

HRESULT CreateTestObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateComObject<CTestObject>(outer, riid, ppv);
}
// Stands in for a class that is registered but cannot be instantiated. It clears the out pointer
// before failing, as COM expects of a creation function.
HRESULT FailToCreate(IUnknown*, REFIID, void** ppv) {
  *ppv = nullptr;
  return E_OUTOFMEMORY;
}

// A class factory registered for the life of one test.
struct ScopedClass {
  DWORD cookie = 0;
  // The factory pointer is local, so once the constructor returns the registration must hold its
  // own reference. The class is registered for in-process use, which is why a request for a local
  // server alone does not find it.
  ScopedClass(REFCLSID clsid, PFN_CREATEINSTANCE create) {
    CComPtr<IClassFactory> f;
    EXPECT_EQ(CreateClassFactory(create, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    EXPECT_EQ(CoRegisterClassObject(clsid, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  }
  // Revoking with the stored cookie keeps the class from leaking into the next test, where kClsid
  // is expected to be unknown until registered.
  ~ScopedClass() { EXPECT_EQ(CoRevokeClassObject(cookie), S_OK); }
};

// An outer object that aggregates a CTestObject and answers ITestValue through it.
inline constexpr IID IID_IOuterMarker = MakeGuid("{6B1E39C2-7E0B-4C1A-9E55-0A1C2B3D4E61}");
struct IOuterMarker : IUnknown {
  virtual int Outer() = 0;
};
ORTOLM_INTERFACE_IID(IOuterMarker, IUnknown, IID_IOuterMarker)

class COuter : public CComObjectImpl<COuter, IOuterMarker> {
 public:
  // Creates the inner object through the class table, so kClsid must be registered before a COuter
  // is made; otherwise this fails. With an outer object COM allows only IID_IUnknown here, because
  // that first pointer has to be the inner object's own, non-delegating one.
  HRESULT FinalConstruct() noexcept {
    return CoCreateInstance(kClsid, GetControllingUnknown(), CLSCTX_ALL, IID_IUnknown,
                            reinterpret_cast<void**>(&m_inner.p));
  }
  // Hands the two value interfaces to the inner object and refuses other IIDs. References on the
  // returned pointer count on the outer object, because an aggregated object delegates AddRef and
  // Release.
  HRESULT QueryExtra(REFIID riid, void** ppv) noexcept {
    if (riid == IID_ITestValue || riid == IID_ITestDerived) return m_inner->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }
  int Outer() override { return 1; }

 private:
  // The inner object's private IUnknown. It keeps the inner object alive for as long as the outer
  // one exists and is the one pointer whose QueryInterface does not lead back to COuter.
  CComPtr<IUnknown> m_inner;
};

class ComRuntime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CRegistry::Process().Open(""), ERROR_SUCCESS); }  // memory only
  // Locals of the test body are destroyed before this runs, so a count above zero means a leaked
  // reference, not a pointer still in scope.
  void TearDown() override { EXPECT_EQ(CTestObject::live.load(), 0); }
};

}  // namespace

TEST_F(ComRuntime, CoInitializeExPerThreadStates) {
  // Runs on a thread of its own, so the mode and count start fresh and the thread running the
  // tests keeps its state.
  std::thread t([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    // Three calls were made but the count is 2: S_FALSE still counts and needs its CoUninitialize,
    // while the refused change of mode does not.
    EXPECT_EQ(CoInitializeCount(), 2u);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeCount(), 0u);
    CoUninitialize();  // one too many: nothing happens
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);  // a new mode after the last uninit
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    int dummy = 0;
    EXPECT_EQ(CoInitializeEx(&dummy, COINIT_MULTITHREADED), E_INVALIDARG);
  });
  t.join();
  // A second thread starts at zero, which shows that the count belongs to the thread and not to
  // the process.
  std::thread other([] { EXPECT_EQ(CoInitializeCount(), 0u); });
  other.join();
}

TEST_F(ComRuntime, CreateInstanceThroughTheClassTable) {
  CComPtr<ITestValue> v;
  // Nothing has registered kClsid yet, so this pins the starting state that the scope below
  // changes.
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_ITestValue, reinterpret_cast<void**>(&v)),
            REGDB_E_CLASSNOTREG);
  {
    ScopedClass cls(kClsid, &CreateTestObject);
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, 0x17, IID_ITestValue, reinterpret_cast<void**>(&v)), S_OK);
    EXPECT_EQ(v->Value(), 7);
    CComPtr<ITestDerived> d = v.As<ITestDerived>();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Twice(), 14);
    EXPECT_TRUE(IsSameObject(v, d));
    // Starts as a non-null value so that the check below proves a failed QueryInterface clears the
    // pointer rather than leaving it alone.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(v->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_ITestValue, nullptr), E_POINTER);
    // The class is registered, but as an in-process server, so a context that asks just for a
    // local server has no match.
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestValue, reinterpret_cast<void**>(&v)),
              REGDB_E_CLASSNOTREG);
  }
  v.Release();
  EXPECT_EQ(CoRevokeClassObject(12345), E_INVALIDARG);
}

TEST_F(ComRuntime, AggregationSharesTheOuterIdentity) {
  // Must come before the outer object, whose FinalConstruct looks kClsid up.
  ScopedClass cls(kClsid, &CreateTestObject);
  CComPtr<IOuterMarker> outer;
  ASSERT_EQ(CreateComObject<COuter>(nullptr, IID_IOuterMarker, reinterpret_cast<void**>(&outer)), S_OK);
  // COuter does not list ITestValue among its interfaces, so this answer has to come from
  // QueryExtra and the inner object.
  CComPtr<ITestValue> inner = outer.As<ITestValue>();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->Value(), 7);
  // The inner object's interfaces answer for the outer one.
  CComPtr<IOuterMarker> back = inner.As<IOuterMarker>();
  EXPECT_EQ(back.p, outer.p);
  EXPECT_TRUE(IsSameObject(inner, outer));
  // Asking for anything but IUnknown with an outer object is refused.
  void* p = nullptr;
  // The refused call must not leave an object behind: the live count below is still 1, the inner
  // object made by COuter.
  EXPECT_EQ(CoCreateInstance(kClsid, outer, CLSCTX_ALL, IID_ITestValue, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CTestObject::live.load(), 1);
  // Released by hand rather than at scope end, so that the count can be checked here. Dropping the
  // last reference destroys COuter, and m_inner then frees the inner object.
  inner.Release();
  back.Release();
  outer.Release();
  EXPECT_EQ(CTestObject::live.load(), 0);
}

TEST_F(ComRuntime, ModuleEntryPointIsAskedForUnknownClasses) {
  // The lambda captures nothing, so the unary plus below can turn it into the plain function
  // pointer that registration takes.
  static auto getClassObject = [](REFCLSID clsid, REFIID riid, void** ppv) -> HRESULT {
    if (clsid != kModuleClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return CreateClassFactory(&CreateTestObject, riid, ppv);
  };
  DWORD cookie = 0;
  ASSERT_EQ(RegisterClassModule(+getClassObject, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  CComPtr<ITestValue> v;
  EXPECT_EQ(CoCreateInstance(kModuleClsid, nullptr, CLSCTX_ALL, IID_ITestValue, reinterpret_cast<void**>(&v)), S_OK);
  // The entry point answers CLASS_E_CLASSNOTAVAILABLE for this class, yet the caller sees
  // REGDB_E_CLASSNOTREG, the same result as when no module is registered.
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_ITestValue, reinterpret_cast<void**>(&v)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(RevokeClassModule(cookie), S_OK);
  // A cookie is good for one revoke; the second attempt is an error and not a silent success.
  EXPECT_EQ(RevokeClassModule(cookie), E_INVALIDARG);
}

TEST_F(ComRuntime, ProgIdsFromTheTableAndTheRegistry) {
  ASSERT_EQ(RegisterProgId("OrvaneTolm.OrvaneTolm.1", kClsid), S_OK);
  // Two names share one class. Both resolve to kClsid, but the reverse lookup can return just one,
  // so the order of these two registrations matters.
  ASSERT_EQ(RegisterProgId("OrvaneTolm.OrvaneTolm", kClsid), S_OK);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kClsid, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), u"OrvaneTolm.OrvaneTolm.1");  // the first one names the class
  // The string is allocated for the caller, who must free it with the COM task allocator.
  CoTaskMemFree(progId);
  CLSID c{};
  // The lower-case spelling still matches, so ProgID lookup ignores case.
  EXPECT_EQ(CLSIDFromProgID(u"orvanetolm.orvanetolm", &c), S_OK);
  EXPECT_EQ(c, kClsid);
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Class", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(RevokeProgId("OrvaneTolm.OrvaneTolm.1"), S_OK);
  EXPECT_EQ(RevokeProgId("OrvaneTolm.OrvaneTolm"), S_OK);
  EXPECT_EQ(ProgIDFromCLSID(kClsid, &progId), REGDB_E_CLASSNOTREG);

  // What self-registration writes is found too.
  CRegistry& reg = CRegistry::Process();
  // The two directions read different keys: name to class uses the CLSID key under the name, class
  // to name uses the ProgID key under the class. Both are written because neither lookup would
  // work from the other's entry.
  ASSERT_EQ(reg.SetString(HKEY_CLASSES_ROOT, "Reg.Class\\CLSID", "", GuidToString(kModuleClsid)), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(kModuleClsid) + "\\ProgID", "", "Reg.Class"),
            ERROR_SUCCESS);
  EXPECT_EQ(CLSIDFromProgID(u"Reg.Class", &c), S_OK);
  EXPECT_EQ(c, kModuleClsid);
  ASSERT_EQ(ProgIDFromCLSID(kModuleClsid, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), u"Reg.Class");
  CoTaskMemFree(progId);
}

TEST_F(ComRuntime, GlobalInterfaceTableRegisterGetRevoke) {
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, 0x17, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  CComPtr<CTestObject> obj;
  ASSERT_EQ(CreateComObject(obj), S_OK);
  IUnknown* unk = static_cast<ITestValue*>(obj.p);
  // Later checks are relative to this count, so they do not depend on how many references the
  // setup itself holds.
  const ULONG base = RefCount(unk);

  DWORD cookies[3] = {};
  // The same pointer is registered three times. Entries are not merged: the cookies differ and
  // must be revoked one by one.
  for (DWORD& c : cookies) {
    ASSERT_EQ(git->RegisterInterfaceInGlobal(unk, IID_IUnknown, &c), S_OK);
    EXPECT_NE(c, 0u);
  }
  EXPECT_NE(cookies[0], cookies[1]);
  EXPECT_EQ(RefCount(unk), base + 3);  // every registration holds a reference

  // A table object made later sees the same entries.
  CComPtr<IGlobalInterfaceTable> git2;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, 0x17, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&git2)),
            S_OK);
  CComPtr<ITestValue> got;
  // The entry was registered as IUnknown and is fetched as ITestValue, so the requested interface
  // need not be the registered one.
  ASSERT_EQ(git2->GetInterfaceFromGlobal(cookies[1], IID_ITestValue, reinterpret_cast<void**>(&got)), S_OK);
  EXPECT_EQ(got->Value(), 7);
  // Has to go before the count is compared with base below, or this reference would show up as one
  // too many.
  got.Release();

  for (DWORD c : cookies) EXPECT_EQ(git->RevokeInterfaceFromGlobal(c), S_OK);
  EXPECT_EQ(RefCount(unk), base);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookies[0]), E_INVALIDARG);
  // Non-null at the start, to show that a lookup with a dead cookie clears the out pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookies[0], IID_IUnknown, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(git->GetInterfaceFromGlobal(0, IID_IUnknown, &p), E_INVALIDARG);
  // Starts at 7 so that the zero afterwards proves a refused registration resets the cookie.
  DWORD c = 7;
  EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &c), E_INVALIDARG);
  EXPECT_EQ(c, 0u);
  // The object does not support IDispatch, and that is found at registration rather than at a
  // later fetch.
  EXPECT_EQ(git->RegisterInterfaceInGlobal(unk, IID_IDispatch, &c), E_NOINTERFACE);
}

TEST_F(ComRuntime, RevokeReleasesTheLastReference) {
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, 0x17, IID_IGlobalInterfaceTable,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  DWORD cookie = 0;
  {
    // The inner scope drops the test's own reference, which leaves the table holding the last one.
    CComPtr<CTestObject> obj;
    ASSERT_EQ(CreateComObject(obj), S_OK);
    ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<ITestValue*>(obj.p), IID_ITestValue, &cookie), S_OK);
  }
  EXPECT_EQ(CTestObject::live.load(), 1);  // the table keeps it alive
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(CTestObject::live.load(), 0);
}

TEST_F(ComRuntime, ComponentCategoriesEnumerateInBatches) {
  CComPtr<ICatRegister> reg;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                             reinterpret_cast<void**>(&reg)),
            S_OK);
  std::vector<CLSID> classes;
  // 70 classes do not fit one batch of 64, so the enumeration takes a full batch, then 70 - 64 =
  // 6, then none. Data1 differs per class, from 0xB0000000 to 0xB0000045.
  for (uint32_t i = 0; i < 70; ++i) {
    CLSID c = kClsid;
    c.Data1 = 0xB0000000u + i;
    classes.push_back(c);
    ASSERT_EQ(reg->RegisterClassImplCategories(c, 1, &kCategory), S_OK);
  }
  CComPtr<ICatInformation> info = reg.As<ICatInformation>();
  ASSERT_TRUE(info);
  CComPtr<IEnumGUID> e;
  ASSERT_EQ(info->EnumClassesOfCategories(1, &kCategory, 0, nullptr, &e), S_OK);
  GUID batch[64];
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(64, batch, &fetched), S_OK);
  EXPECT_EQ(fetched, 64u);
  // S_FALSE means fewer entries than asked for, not none: these 6 are valid, so a reader must
  // handle fetched before it stops.
  EXPECT_EQ(e->Next(64, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 6u);
  EXPECT_EQ(e->Next(64, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // Another category is empty; unregistering removes a class.
  CATID other = kCategory;
  // Flipping one bit gives a category that is close to kCategory but has no members. That is
  // reported as success with an empty list.
  other.Data1 ^= 1;
  std::vector<CLSID> found;
  ASSERT_EQ(EnumClassesOfCategory(other, &found), S_OK);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(reg->UnRegisterClassImplCategories(classes[3], 1, &kCategory), S_OK);
  ASSERT_EQ(EnumClassesOfCategory(kCategory, &found), S_OK);
  EXPECT_EQ(found.size(), 69u);
  EXPECT_EQ(std::find(found.begin(), found.end(), classes[3]), found.end());
}

TEST_F(ComRuntime, CategoryMembersThatFailToCreateAreSkippedByTheCaller) {
  CLSID good = kClsid;
  CLSID bad = kModuleClsid;
  ScopedClass goodClass(good, &CreateTestObject);
  ScopedClass badClass(bad, &FailToCreate);
  ASSERT_EQ(RegisterClassInCategory(good, kCategory), S_OK);
  ASSERT_EQ(RegisterClassInCategory(bad, kCategory), S_OK);
  std::vector<CLSID> found;
  // Listing a category does not create its members, so the failing class is returned as well and
  // the caller has to cope with it.
  ASSERT_EQ(EnumClassesOfCategory(kCategory, &found), S_OK);
  ASSERT_EQ(found.size(), 2u);
  int created = 0;
  for (const CLSID& c : found) {
    CComPtr<IUnknown> unk;
    if (SUCCEEDED(CoCreateInstance(c, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)))) ++created;
  }
  EXPECT_EQ(created, 1);
}

TEST_F(ComRuntime, CategoryWriteFailureIsReported) {
  // Zero lets no write through, so the first one fails. The Win32 error comes back as the matching
  // HRESULT, E_ACCESSDENIED.
  CRegistry::Process().FailWritesAfter(0, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterClassInCategory(kClsid, kCategory), E_ACCESSDENIED);
  // The failure setting sits on the process-wide registry and has to be switched off again. The
  // enumeration below then shows that the failed call left no member behind.
  CRegistry::Process().FailWritesAfter(-1);
  std::vector<CLSID> found;
  ASSERT_EQ(EnumClassesOfCategory(kCategory, &found), S_OK);
  EXPECT_TRUE(found.empty());
}

namespace {
// A late-bound sink that records the arguments of "OnTraceEvent".
class CSink : public CComObjectImpl<CSink, IDispatch> {
 public:
  // Holds the arguments in the order of rgvarg, which is last argument first.
  std::vector<CComVariant> received;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
    static constexpr DispatchName kNames[] = {{u"OnTraceEvent", 1}};
    return DispatchIdsOfNames(kNames, names, n, ids);
  }
  // Accepts just the id that GetIDsOfNames hands out, and only as a method call. The arguments are
  // copied because the caller owns rgvarg and may free it after the call.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id != 1 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    for (UINT i = 0; i < params->cArgs; ++i) received.emplace_back(params->rgvarg[i]);
    return S_OK;
  }
};
}  // namespace

TEST_F(ComRuntime, DispatchByNameWithReversedArguments) {
  CComPtr<CSink> sink;
  ASSERT_EQ(CreateComObject(sink), S_OK);
  // Written in call order. The sink sees them reversed: the text at position 3 arrives at index 0,
  // and the number 1234 at position 0 arrives at index 3.
  CComVariant args[] = {CComVariant(uint32_t{1234}), CComVariant(u"Id"), CComVariant(int32_t{1}),
                        CComVariant(u"<Method/>")};
  ASSERT_EQ(InvokeMethodByName(sink, u"ontraceevent", args, nullptr), S_OK);
  ASSERT_EQ(sink->received.size(), 4u);
  EXPECT_EQ(sink->received[0].vt, VT_BSTR);  // the record text at index 0
  EXPECT_EQ(BstrView(sink->received[0].bstrVal), u"<Method/>");
  EXPECT_EQ(sink->received[3].vt, VT_UI4);
  EXPECT_EQ(InvokeMethodByName(sink, u"Other", args, nullptr), DISP_E_UNKNOWNNAME);
}

TEST(ComObjects, ModuleLockCountFollowsObjects) {
  // Compared with a starting value and not with zero, because other objects in the process may
  // hold the module too.
  const long before = ModuleLockCount();
  {
    CComPtr<CTestObject> obj;
    ASSERT_EQ(CreateComObject(obj), S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 1);
  }
  EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ComObjects, GuidTextForms) {
  constexpr GUID g = MakeGuid("{6B1E39C2-7E0B-4C1A-9E55-0A1C2B3D4E5F}");
  EXPECT_EQ(GuidToString(g), "{6B1E39C2-7E0B-4C1A-9E55-0A1C2B3D4E5F}");
  EXPECT_EQ(ParseGuid("6b1e39c2-7e0b-4c1a-9e55-0a1c2b3d4e5f"), g);
  // The four bad forms are empty text, a missing closing brace, a wrong separator and a last digit
  // that is not hexadecimal. Leaving out both braces is accepted above; leaving out one is not.
  for (const char* bad : {"", "{6B1E39C2-7E0B-4C1A-9E55-0A1C2B3D4E5F", "{6B1E39C2x7E0B-4C1A-9E55-0A1C2B3D4E5F}",
                          "{6B1E39C2-7E0B-4C1A-9E55-0A1C2B3D4E5G}"})
    EXPECT_FALSE(ParseGuid(bad)) << bad;
  // The braced form has 38 characters, so 39 with the terminator. The returned length includes the
  // terminator, and a buffer of 38 gives 0 instead of a cut-off string.
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(buf, &back), S_OK);
  EXPECT_EQ(back, g);
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
  EXPECT_EQ(CLSIDFromString(u"nope", &back), CO_E_CLASSSTRING);
  EXPECT_NE(std::hash<GUID>{}(g), std::hash<GUID>{}(GUID_NULL));
}
