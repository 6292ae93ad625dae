/*
 * Checks how VariantChangeType, VariantCopy and VariantClear treat numbers, text, interfaces,
 * arrays and unknown types. The range checks run from a table: Src builds the source variant, the
 * conversion writes into a destination preloaded with a known value, and Num reads the result back
 * as a double to compare with the table. The other tests build variants by hand and look at type
 * tags, pointers and reference counts, because ownership does not show in a converted value.
 * CTestObject::live is shared by the whole process, so the ownership test expects it at zero both
 * before and after.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestObjects.h"
#include "platform/com/Com.h"

namespace {

// A source value for the conversion table.
CComVariant Src(VARTYPE vt, double n, const char16_t* text = nullptr) {
  // When text is given, vt and n are ignored and the result is a BSTR. Otherwise n has to fit the
  // chosen member after truncation, because an out-of-range cast from double to an integer is
  // undefined. A tag without a case, such as VT_EMPTY, sets only vt.
  CComVariant v;
  if (text) return CComVariant(std::u16string_view(text));
  v.vt = vt;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(n); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(n); break;
    case VT_I2: v.iVal = static_cast<SHORT>(n); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(n); break;
    case VT_I4: v.lVal = static_cast<LONG>(n); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(n); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(n); break;
    case VT_R4: v.fltVal = static_cast<float>(n); break;
    case VT_R8: v.dblVal = n; break;
    case VT_BOOL: v.boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
  }
  return v;
}

// The numeric value of a converted variant, for comparison.
double Num(const VARIANT& v) {
  // VT_BOOL gives the raw boolVal, so true reads as -1 and matches VARIANT_TRUE in the table. The
  // 64-bit cases round above 2^53: 18446744073709551615 becomes 2^64 here and in the expected
  // literal alike.
  switch (v.vt) {
    case VT_I1: return static_cast<int8_t>(v.cVal);
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_BOOL: return v.boolVal;
    // NaN compares unequal to everything, so a type without a case fails the comparison instead of
    // matching by chance.
    default: return NAN;
  }
}

// src is converted to the type in to and must return hr. expect is read only when hr is S_OK; the
// failing rows carry 0 as filler.
struct NumberCase {
  CComVariant src;
  VARTYPE to;
  HRESULT hr;
  double expect;
};

}  // namespace

TEST(Variant, NumberConversionsWithRangeChecks) {
  // Rows sit on both sides of a limit, and the range check applies to the rounded value:
  // 2147483647.4 rounds down and fits, while 2147483647.5 is a tie whose even neighbour,
  // 2147483648, does not. True is -1, so it fits VT_I4 but not the unsigned VT_UI1.
  const NumberCase cases[] = {
      {Src(VT_I4, 255), VT_UI1, S_OK, 255},
      {Src(VT_I4, 256), VT_UI1, DISP_E_OVERFLOW, 0},
      {Src(VT_I4, -1), VT_UI1, DISP_E_OVERFLOW, 0},
      {Src(VT_I4, -1), VT_UI4, DISP_E_OVERFLOW, 0},
      {Src(VT_I4, 32767), VT_I2, S_OK, 32767},
      {Src(VT_I4, 32768), VT_I2, DISP_E_OVERFLOW, 0},
      {Src(VT_I4, -32769), VT_I2, DISP_E_OVERFLOW, 0},
      {Src(VT_I4, -128), VT_I1, S_OK, -128},
      {Src(VT_UI4, 4294967295.0), VT_I4, DISP_E_OVERFLOW, 0},
      {Src(VT_UI4, 4294967295.0), VT_I8, S_OK, 4294967295.0},
      {Src(VT_I8, -5), VT_UI2, DISP_E_OVERFLOW, 0},
      {Src(VT_R8, 2.5), VT_I4, S_OK, 2},  // reals round half to even
      {Src(VT_R8, 3.5), VT_I4, S_OK, 4},
      {Src(VT_R8, -2.5), VT_I2, S_OK, -2},
      {Src(VT_R8, 2147483647.4), VT_I4, S_OK, 2147483647},
      {Src(VT_R8, 2147483647.5), VT_I4, DISP_E_OVERFLOW, 0},
      {Src(VT_R8, -2147483648.0), VT_I4, S_OK, -2147483648.0},
      {Src(VT_R8, 1e300), VT_R4, DISP_E_OVERFLOW, 0},
      {Src(VT_R8, 1e19), VT_I8, DISP_E_OVERFLOW, 0},
      {Src(VT_R8, NAN), VT_I4, DISP_E_OVERFLOW, 0},
      {Src(VT_R4, 1.5f), VT_R8, S_OK, 1.5},
      {Src(VT_BOOL, 1), VT_I4, S_OK, -1},
      {Src(VT_BOOL, 0), VT_I2, S_OK, 0},
      {Src(VT_BOOL, 1), VT_UI1, DISP_E_OVERFLOW, 0},
      {Src(VT_I4, 7), VT_BOOL, S_OK, VARIANT_TRUE},
      {Src(VT_R8, 0.0), VT_BOOL, S_OK, VARIANT_FALSE},
      {Src(VT_BSTR, 0, u" 42 "), VT_I4, S_OK, 42},
      {Src(VT_BSTR, 0, u"-12.5"), VT_R8, S_OK, -12.5},
      {Src(VT_BSTR, 0, u"1e3"), VT_I2, S_OK, 1000},
      {Src(VT_BSTR, 0, u"70000"), VT_I2, DISP_E_OVERFLOW, 0},
      {Src(VT_BSTR, 0, u"1e999"), VT_R8, DISP_E_OVERFLOW, 0},
      {Src(VT_BSTR, 0, u"12,5"), VT_R8, DISP_E_TYPEMISMATCH, 0},
      {Src(VT_BSTR, 0, u"abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {Src(VT_BSTR, 0, u""), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {Src(VT_BSTR, 0, u"inf"), VT_R8, DISP_E_TYPEMISMATCH, 0},
      {Src(VT_BSTR, 0, u"True"), VT_BOOL, S_OK, VARIANT_TRUE},
      {Src(VT_BSTR, 0, u"false"), VT_BOOL, S_OK, VARIANT_FALSE},
      {Src(VT_BSTR, 0, u"0"), VT_BOOL, S_OK, VARIANT_FALSE},
      {Src(VT_BSTR, 0, u"18446744073709551615"), VT_UI8, S_OK, 18446744073709551615.0},
      {Src(VT_EMPTY, 0), VT_I4, S_OK, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const NumberCase& c = cases[i];
    CComVariant out;
    // No row expects 12345, so a conversion that reports S_OK without writing a result is caught
    // too.
    out.vt = VT_I4;
    out.lVal = 12345;
    EXPECT_EQ(VariantChangeType(&out, &c.src, 0, c.to), c.hr) << "case " << i;
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.to) << "case " << i;
      EXPECT_EQ(Num(out), c.expect) << "case " << i;
    } else {
      EXPECT_EQ(out.vt, VT_I4) << "case " << i;  // the destination is left alone on failure
      EXPECT_EQ(out.lVal, 12345) << "case " << i;
    }
  }
}

TEST(Variant, SixtyFourBitValuesKeepEveryDigit) {
  CComVariant big(int64_t{9007199254740993});  // 2^53 + 1: not a double
  CComVariant text;
  // A route through double would print 9007199254740992, so both directions have to work on the
  // integer itself.
  ASSERT_EQ(VariantChangeType(&text, &big, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(text.bstrVal), u"9007199254740993");
  CComVariant back;
  ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_I8), S_OK);
  EXPECT_EQ(back.llVal, 9007199254740993);
  // One more than INT64_MAX.
  CComVariant tooBig(u"9223372036854775808");
  EXPECT_EQ(VariantChangeType(&back, &tooBig, 0, VT_I8), DISP_E_OVERFLOW);
}

TEST(Variant, NumbersToText) {
  const struct {
    CComVariant src;
    USHORT flags;
    const char16_t* text;
  } cases[] = {
      {CComVariant(int32_t{-42}), 0, u"-42"},
      {CComVariant(uint32_t{4294967295u}), 0, u"4294967295"},
      {CComVariant(12.5), 0, u"12.5"},
      {CComVariant(0.1), 0, u"0.1"},
      {CComVariant(1e20), 0, u"1E+20"},
      {CComVariant(1.5f), 0, u"1.5"},
      {CComVariant(true), 0, u"-1"},
      {CComVariant(false), 0, u"0"},
      {CComVariant(true), VARIANT_ALPHABOOL, u"True"},
      {CComVariant(), 0, u""},
  };
  for (const auto& c : cases) {
    CComVariant out;
    ASSERT_EQ(VariantChangeType(&out, &c.src, c.flags, VT_BSTR), S_OK) << VarTypeName(c.src.vt);
    ASSERT_EQ(out.vt, VT_BSTR);
    // A null BSTR is COM's other way to write an empty string; the VT_EMPTY row must give an
    // allocated one.
    ASSERT_NE(out.bstrVal, nullptr);
    EXPECT_EQ(BstrView(out.bstrVal), c.text);
  }
}

TEST(Variant, NullAndInPlaceAndByRef) {
  // VT_EMPTY converts to 0 or to empty text in the tables above, but VT_NULL converts to neither.
  CComVariant null;
  null.vt = VT_NULL;
  CComVariant out;
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);

  // Source and destination are the same variant, so the text must be read before it is released.
  CComVariant v(u"  17");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_UI2), S_OK);  // the BSTR is freed, the number stays
  EXPECT_EQ(v.vt, VT_UI2);
  EXPECT_EQ(v.uiVal, 17);

  LONG target = 99;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &target;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(out.dblVal, 99.0);
  EXPECT_EQ(VariantClear(&ref), S_OK);  // a reference owns nothing
  EXPECT_EQ(target, 99);

  // VT_BYREF is accepted on the source, as with ref above, but not as the type to convert to.
  EXPECT_EQ(VariantChangeType(&out, &v, 0, static_cast<VARTYPE>(VT_I4 | VT_BYREF)), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(nullptr, &v, 0, VT_I4), E_INVALIDARG);
}

TEST(Variant, CopyIsDeepAndClearReleases) {
  EXPECT_EQ(CTestObject::live.load(), 0);
  {
    CComPtr<CTestObject> obj;
    ASSERT_EQ(CreateComObject(obj), S_OK);
    CComVariant a(static_cast<IUnknown*>(static_cast<ITestValue*>(obj.p)));
    // From here the variants hold the only references, so the counts below are theirs alone: 2 for
    // a and b, then 1 once b is cleared.
    obj.Release();
    CComVariant b(a);
    EXPECT_EQ(b.punkVal, a.punkVal);
    EXPECT_EQ(RefCount(a.punkVal), 2u);
    EXPECT_EQ(VariantClear(&b), S_OK);
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_EQ(RefCount(a.punkVal), 1u);

    CComVariant s(u"abc");
    CComVariant t;
    ASSERT_EQ(VariantCopy(&t, &s), S_OK);
    // Text is copied into a new allocation, whereas the interface above was shared by adding a
    // reference.
    EXPECT_NE(t.bstrVal, s.bstrVal);
    EXPECT_EQ(BstrView(t.bstrVal), u"abc");

    // Interface to interface: QueryInterface of the held object.
    CComVariant unk;
    ASSERT_EQ(VariantChangeType(&unk, &a, 0, VT_UNKNOWN), S_OK);
    CComVariant disp;
    // CTestObject implements only the ITestDerived chain, so there is no IDispatch to find, and
    // the failure is reported as a type mismatch rather than as E_NOINTERFACE.
    EXPECT_EQ(VariantChangeType(&disp, &a, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&disp, &a, 0, VT_I4), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(CTestObject::live.load(), 0);
}

TEST(Variant, ArraysCopyAndRefuseClearWhileLocked) {
  CComVariant v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 3);
  ASSERT_NE(v.parray, nullptr);
  CComVariant copy(v);
  EXPECT_NE(copy.parray, v.parray);
  EXPECT_EQ(SafeArrayElementCount(copy.parray), 3u);
  CComVariant out;
  // The element type of an array is not converted, even where each element would fit.
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_ARRAY | VT_R8), DISP_E_TYPEMISMATCH);
  // The refused clear must leave the tag in place, so that v still owns the array. The unlock
  // afterwards lets the destructor of v free it.
  ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
}

TEST(Variant, UnknownTypeIsRefused) {
  // A plain VARIANT has no destructor, so nothing tries to clear the unknown tag at the end of the
  // test.
  VARIANT v;
  VariantInit(&v);
  v.vt = 0x0FFF;
  CComVariant out;
  EXPECT_EQ(VariantCopy(&out, &v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_BADVARTYPE);
}

TEST(Variant, OwnerConstructorsPickTheRightType) {
  CComBSTR b(u"bstr");
  CComVariant fromBstr(b.m_str);  // BSTR is char16_t*: a text, not a boolean
  EXPECT_EQ(fromBstr.vt, VT_BSTR);
  EXPECT_EQ(BstrView(fromBstr.bstrVal), u"bstr");
  // Each owner frees its own string, so sharing the pointer would free it twice.
  EXPECT_NE(fromBstr.bstrVal, b.m_str);
  CComVariant fromNarrow("n\xE9");
  EXPECT_EQ(BstrView(fromNarrow.bstrVal), u"n\u00E9");
  CComPtr<CTestObject> obj;
  ASSERT_EQ(CreateComObject(obj), S_OK);
  CComVariant fromInterface(static_cast<ITestDerived*>(obj.p));  // a derived interface is VT_UNKNOWN
  EXPECT_EQ(fromInterface.vt, VT_UNKNOWN);
  // Without this guard the built-in conversion from pointer to bool could turn an unrelated
  // pointer into a VT_BOOL.
  static_assert(!std::is_constructible_v<CComVariant, int*>);
  EXPECT_EQ(CComVariant(true).boolVal, VARIANT_TRUE);
}
