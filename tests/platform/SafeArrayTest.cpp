/*
 * Checks the SAFEARRAY functions on bounds, locking, resizing, copying and the ownership of
 * elements. The tests build an array, change it through the element functions or directly through
 * pvData, and destroy it. A lock count decides whether an array may be resized or destroyed, so
 * accesses have to be paired and closed first. Reference counts and string pointers show whether
 * elements were copied, shared or released.
 */
#include <gtest/gtest.h>

#include "TestObjects.h"
#include "platform/com/Com.h"

namespace {
// Copies the strings out, so the result stays valid after the array changes. The access guard
// gives its lock back on return, which lets the caller resize straight away. It reads the first
// bound alone and so suits one-dimensional arrays.
std::vector<std::u16string> BstrContents(SAFEARRAY* psa) {
  std::vector<std::u16string> out;
  CSafeArrayAccess<BSTR> data(psa);
  EXPECT_EQ(data.hr(), S_OK);
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) out.emplace_back(BstrView(data[i]));
  return out;
}
}  // namespace

TEST(SafeArray, VectorBoundsAndType) {
  // Three elements from lower bound 5 give an upper bound of 5 + 3 - 1 = 7.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 5, 3);
  ASSERT_NE(psa, nullptr);
  LONG lb = 0;
  LONG ub = 0;
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(lb, 5);
  EXPECT_EQ(ub, 7);
  EXPECT_EQ(vt, VT_I4);
  // Dimensions are numbered from 1, so 0 is out of range, and so is 2 for a vector.
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, EmptyVectorHasUpperBoundBelowLower) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(psa, nullptr);
  // Starts at 99 to prove the value is written. With no elements it becomes 0 + 0 - 1 = -1, so a
  // loop from lower to upper bound runs zero times.
  LONG ub = 99;
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(ub, -1);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  // Even an empty array counts the access, and the destroy below succeeds only once it is given
  // back.
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, NullArrayAndBadArguments) {
  LONG l = 0;
  VARTYPE vt = 0;
  void* p = nullptr;
  const SAFEARRAYBOUND b{1, 0};
  // The calls run while the table is built; the loop below then compares the stored results and
  // names the function that differs.
  const struct {
    const char* what;
    HRESULT hr;
  } cases[] = {
      {"GetLBound", SafeArrayGetLBound(nullptr, 1, &l)},
      {"GetUBound", SafeArrayGetUBound(nullptr, 1, &l)},
      {"GetVartype", SafeArrayGetVartype(nullptr, &vt)},
      {"AccessData", SafeArrayAccessData(nullptr, &p)},
      {"UnaccessData", SafeArrayUnaccessData(nullptr)},
      {"Lock", SafeArrayLock(nullptr)},
      {"Unlock", SafeArrayUnlock(nullptr)},
      {"Redim", SafeArrayRedim(nullptr, &b)},
      {"GetElement", SafeArrayGetElement(nullptr, &l, &l)},
      {"PutElement", SafeArrayPutElement(nullptr, &l, &l)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hr, E_INVALIDARG) << c.what;
  // Two functions accept null: the dimension count is 0, and destroying nothing succeeds, so
  // cleanup code needs no null check.
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  // The size would be 4294967295 * 8 = 34359738360 bytes, which does not fit in 32 bits; a wrapped
  // product would look like a small, valid request.
  EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);  // more than the array cap
}

TEST(SafeArray, ElementsOutsideTheBoundsAreRefused) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I2, -2, 4);  // indexes -2..1
  ASSERT_NE(psa, nullptr);
  SHORT v = 0;
  // Covers the neighbours of both bounds and the extremes of LONG. INT32_MAX - (-2) overflows a
  // LONG, so an offset computed in 32 bits could turn a bad index into a wrong one.
  for (LONG i : {-3, 2, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &v), DISP_E_BADINDEX) << i;
    EXPECT_EQ(SafeArrayGetElement(psa, &i, &v), DISP_E_BADINDEX) << i;
  }
  for (LONG i = -2; i <= 1; ++i) {
    SHORT x = static_cast<SHORT>(i * 10);
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &x), S_OK);
  }
  LONG i = 1;
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &v), S_OK);
  EXPECT_EQ(v, 10);
  {
    CSafeArrayAccess<SHORT> data(psa);
    ASSERT_EQ(data.hr(), S_OK);
    // Raw access counts from 0 whatever the lower bound is: position 0 is index -2 and position 3
    // is index 1.
    EXPECT_EQ(data[0], -20);
    EXPECT_EQ(data[3], 10);
  }
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, LockedArrayIsNotDestroyedOrResized) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(psa, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  // The second lock on top of the access. Locks are counted, so one unlock is not enough to make
  // the array destroyable.
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  const SAFEARRAYBOUND more{5, 0};
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayRedim(psa, &more), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
  // A refused resize leaves the old bound in place.
  EXPECT_EQ(psa->rgsabound[0].cElements, 2u);
  EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);  // still accessed
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);  // no lock left to give up
  EXPECT_EQ(SafeArrayRedim(psa, &more), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RedimOfBstrArrayFreesDroppedStringsAndZeroesNewOnes) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 4);
  ASSERT_NE(psa, nullptr);
  const char16_t* texts[] = {u"a", u"bb", u"ccc", u"dddd"};
  for (LONG i = 0; i < 4; ++i) {
    CComBSTR b(texts[i]);
    ASSERT_EQ(SafeArrayPutElement(psa, &i, b.m_str), S_OK);  // the array keeps its own copy
  }
  const SAFEARRAYBOUND fewer{2, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &fewer), S_OK);  // "ccc" and "dddd" freed (the leak check sees it)
  EXPECT_EQ(BstrContents(psa), (std::vector<std::u16string>{u"a", u"bb"}));
  const SAFEARRAYBOUND more{4, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &more), S_OK);
  {
    CSafeArrayAccess<BSTR> data(psa);
    // Regrown slots must be null and not stale pointers to the freed strings, since a later store
    // or destroy frees what it finds there.
    EXPECT_EQ(data[2], nullptr);
    EXPECT_EQ(data[3], nullptr);
  }
  LONG i = 1;
  CComBSTR replaced(u"xyz");
  ASSERT_EQ(SafeArrayPutElement(psa, &i, replaced.m_str), S_OK);  // frees the old "bb"
  BSTR got = nullptr;
  // Hands out a copy, which the caller has to free; the array keeps its own string.
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  EXPECT_EQ(BstrView(got), u"xyz");
  EXPECT_NE(got, replaced.m_str);
  SysFreeString(got);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, GrowingOneElementAtATime) {
  // The pattern the list readers use: create empty, lock, and for each
  // element unlock, redim one more, lock, store.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_R8, 0, 0);
  ASSERT_NE(psa, nullptr);
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  for (int k = 0; k < 100; ++k) {
    LONG lb = 0, ub = 0;
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    // The present count is ub - lb + 1, so one more is ub - lb + 2. In the first round lb is 0 and
    // ub is -1, which gives 1 element, stored at position 0.
    const SAFEARRAYBOUND b{static_cast<ULONG>(ub - lb + 2), lb};
    ASSERT_EQ(SafeArrayRedim(psa, &b), S_OK);
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    // pvData is read again after every resize because the block may have moved. The old ub plus 1
    // is the position just added, as the lower bound is 0.
    static_cast<double*>(psa->pvData)[ub + 1] = k * 0.5;
  }
  ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
  EXPECT_EQ(psa->rgsabound[0].cElements, 100u);
  EXPECT_EQ(static_cast<double*>(psa->pvData)[99], 49.5);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, TwoDimensionsFirstIndexVariesFastest) {
  const SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 0}};  // [1..2][0..2]
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(psa, nullptr);
  for (LONG j = 0; j < 3; ++j) {
    for (LONG i = 1; i <= 2; ++i) {
      // The position in memory is (i - 1) + 2 * j. Index (1, 1) lands at 2 and holds 11, right
      // after 10 and 20 from j = 0.
      LONG idx[] = {i, j};
      LONG v = i * 10 + j;
      ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
    }
  }
  const LONG* data = static_cast<const LONG*>(psa->pvData);
  EXPECT_EQ((std::vector<LONG>(data, data + 6)), (std::vector<LONG>{10, 20, 11, 21, 12, 22}));
  // The first index is valid and the second is one past its upper bound of 2, so each dimension is
  // checked by itself.
  LONG bad[] = {1, 3};
  LONG v = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, bad, &v), DISP_E_BADINDEX);
  const SAFEARRAYBOUND two{2, 0};
  ASSERT_EQ(SafeArrayRedim(psa, &two), S_OK);  // the last dimension shrinks
  // The first dimension keeps its 2 elements and the last now has 2, which makes 4.
  EXPECT_EQ(SafeArrayElementCount(psa), 4u);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, CopyIsDeepAndInterfacesAreCounted) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  ASSERT_NE(psa, nullptr);
  CComPtr<CTestObject> obj;
  ASSERT_EQ(CreateComObject(obj), S_OK);
  CComVariant items[] = {CComVariant(u"text"), CComVariant(static_cast<IUnknown*>(static_cast<ITestValue*>(obj.p))),
                         CComVariant(2.5)};
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(SafeArrayPutElement(psa, &i, &items[i]), S_OK);
  // Taken after the array was filled, so it already includes the array's own reference. That is
  // why destroying the copy returns to this value and destroying the original ends one below it.
  const ULONG before = RefCount(obj.p);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  EXPECT_EQ(RefCount(obj.p), before + 1);
  const VARIANT* a = static_cast<const VARIANT*>(psa->pvData);
  const VARIANT* b = static_cast<const VARIANT*>(copy->pvData);
  // Different pointers with equal text: a shared string would be freed twice by the two destroys.
  EXPECT_NE(a[0].bstrVal, b[0].bstrVal);
  EXPECT_EQ(BstrView(b[0].bstrVal), u"text");
  EXPECT_EQ(b[2].dblVal, 2.5);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(RefCount(obj.p), before);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(RefCount(obj.p), before - 1);
}

TEST(SafeArray, DestroyReleasesWhatElementsOwnAndNothingElse) {
  CComPtr<CTestObject> obj;
  ASSERT_EQ(CreateComObject(obj), S_OK);
  IUnknown* unknown = static_cast<ITestValue*>(obj.p);
  SAFEARRAY* interfaces = SafeArrayCreateVector(VT_UNKNOWN, 0, 3);
  ASSERT_NE(interfaces, nullptr);
  const ULONG before = RefCount(obj.p);
  // For interfaces and strings PutElement takes the pointer itself, while numbers are passed by
  // address. The slot left null also checks that destroying copes with an empty element.
  for (LONG i = 0; i < 2; ++i) ASSERT_EQ(SafeArrayPutElement(interfaces, &i, unknown), S_OK);  // slot 2 stays null
  EXPECT_EQ(RefCount(obj.p), before + 2);
  EXPECT_EQ(SafeArrayDestroy(interfaces), S_OK);
  EXPECT_EQ(RefCount(obj.p), before);

  // Numbers own nothing: DestroyData zeroes them, Destroy frees them.
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_R8, 0, 3);
  ASSERT_NE(numbers, nullptr);
  for (int i = 0; i < 3; ++i) static_cast<double*>(numbers->pvData)[i] = i + 0.5;
  EXPECT_EQ(SafeArrayDestroyData(numbers), S_OK);
  // Reading pvData here relies on DestroyData clearing the elements but keeping the block, which
  // Destroy then frees.
  EXPECT_EQ(static_cast<double*>(numbers->pvData)[2], 0.0);
  EXPECT_EQ(SafeArrayDestroy(numbers), S_OK);
}
