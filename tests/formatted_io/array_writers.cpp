// Array writers: numbers and strings with separators, from caller arrays and
// SAFEARRAYs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "array_test_util.h"
#include "formatted_io/FormattedIo.h"

namespace {

// What Printf writes for one format and argument.
template <class A>
std::pair<HRESULT, std::string> WrittenArray(const char* format, const A& arg) {
  // The sink is local to the call, so a table of cases can be built from many calls without their
  // output running together.
  CFakeBuffer sink;
  HRESULT hr = CFormattedIo::Printf(&sink, nullptr, format, arg);
  return {hr, sink.written};
}

struct ArrayWriteCase {
  const char* format;
  std::string text;
  HRESULT hr;
};

TEST(NumberArrayWrite, LongsFromACallerArray) {
  // The formats take a leading part of these five values. A width pads the element and not the
  // separator: "%4,3d" gives "   1", a comma, then "  -2", and "%-3(:)2d" puts the padding before
  // the colon.
  const int32_t values[] = {1, -2, 3, 10, 255};
  const ArrayWriteCase cases[] = {
      {"%,3d", "1,-2,3", S_OK},
      {"%(s)3d", "1 -2 3", S_OK},
      {"%(n)2d", "1\n-2", S_OK},
      {"%(;)5d", "1;-2;3;10;255", S_OK},
      {"%4,3d", "   1,  -2,   3", S_OK},
      {"%-3(:)2d", "1  :-2 ", S_OK},
      {"%,0d", "", S_OK},
      {"%,d", "", E_UNEXPECTED},  // a caller's array needs a count
      {"%,1x", "1", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CFakeBuffer sink;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, c.format, values), c.hr);
    EXPECT_EQ(sink.written, c.text);
    EXPECT_TRUE(sink.messages.empty());  // a newline separator does not end the message
  }
  const int32_t hex[] = {10, 255};
  CFakeBuffer sink;
  // The "#H" prefix belongs to the element, so it is repeated after the separator: 10 gives #HA
  // and 255 gives #HFF.
  EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, "%@H,2d", hex), S_OK);
  EXPECT_EQ(sink.written, "#HA,#HFF");
  CFakeBuffer star;
  EXPECT_EQ(CFormattedIo::Printf(&star, nullptr, "%,*d", 2, values), S_OK);
  EXPECT_EQ(star.written, "1,-2");

  CFakeBuffer letter;  // a separator letter outside the list
  auto args = MakeArgs(values);
  CArgCursor cursor = args.Cursor();
  // Calling the directive directly shows that the bad separator is refused by the array writer
  // itself, with no element written first.
  EXPECT_EQ(CFormattedIo::WriteIntegerArrayDirective(&letter, "%(x)2d", cursor), E_INVALIDARG);
  EXPECT_EQ(letter.written, "");
}

TEST(NumberArrayWrite, EveryElementType) {
  // 200 must print as an unsigned byte and not as -56. The shorts and INT64_MIN sit at the limits
  // of their types, where a wrong element size or a narrower conversion would show.
  const BYTE bytes[] = {200, 7};
  const int16_t shorts[] = {-32768, 32767};
  const int64_t longs[] = {INT64_MIN, 42};
  const float floats[] = {1.5f, -0.25f};
  const double doubles[] = {1.0, 2.5};
  // The writes happen while this table is being built; the loop below just compares the stored
  // results and texts.
  const std::pair<std::pair<HRESULT, std::string>, std::string> cases[] = {
      {WrittenArray("%,2bd", bytes), "200,7"},
      {WrittenArray("%,2hd", shorts), "-32768,32767"},
      {WrittenArray("%,2Id", longs), "-9223372036854775808,42"},
      {WrittenArray("%,2f", floats), "1.500000,-0.250000"},
      {WrittenArray("%.2,2lf", doubles), "1.00,2.50"},
      {WrittenArray("%.1,2Lf", doubles), "1.0,2.5"},
      {WrittenArray("%-8.3,2lf", doubles), "1.000   ,2.500   "},
  };
  for (const auto& [got, expected] : cases) {
    EXPECT_EQ(got.first, S_OK) << expected;
    EXPECT_EQ(got.second, expected);
  }
  CFakeBuffer noCount;
  EXPECT_EQ(CFormattedIo::Printf(&noCount, nullptr, "%,Id", longs), E_UNEXPECTED);
  EXPECT_EQ(noCount.written, "");
  CFakeBuffer null;
  // The cast gives the null pointer the element type that "d" expects, so the refusal is due to
  // the null and not to a type mismatch.
  EXPECT_EQ(CFormattedIo::Printf(&null, nullptr, "%,2d", static_cast<const int32_t*>(nullptr)), E_INVALIDARG);
  CFakeBuffer wrongType;  // a double array for an integer directive takes nothing
  EXPECT_EQ(CFormattedIo::Printf(&wrongType, nullptr, "%,2d", doubles), E_INVALIDARG);
}

TEST(NumberArrayWrite, SafeArraySource) {
  SafeArrayHolder four(MakeVector<int32_t>(VT_I4, {4, 3, 2, 1}));
  // With a SAFEARRAY the count is an upper limit: 2 cuts the list and 9 is reduced to the four
  // elements present. A count of 0 means the whole array, unlike "%,0d" on a caller's array, which
  // writes nothing.
  const ArrayWriteCase cases[] = {
      {"%,$Sd", "4,3,2,1", S_OK},
      {"%,2$Sd", "4,3", S_OK},
      {"%,9$Sd", "4,3,2,1", S_OK},
      {"%,0$Sd", "4,3,2,1", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CFakeBuffer sink;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, c.format, four.psa), c.hr);
    EXPECT_EQ(sink.written, c.text);
  }
  SafeArrayHolder shorts(MakeVector<int16_t>(VT_I2, {1, 2}));
  SafeArrayHolder matrix(MakeMatrix(VT_I4));
  SafeArrayHolder lowerOne(MakeVector<int32_t>(VT_I4, {1, 2}, 1));
  // These four differ from what "d" accepts in one way each: element type, number of dimensions,
  // lower bound, and no array at all.
  for (SAFEARRAY* bad : {shorts.psa, matrix.psa, lowerOne.psa, static_cast<SAFEARRAY*>(nullptr)}) {
    CFakeBuffer sink;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, "%,$Sd", bad), E_INVALIDARG);
    EXPECT_EQ(sink.written, "");
  }
  SafeArrayHolder int64s(MakeVector<int64_t>(VT_I8, {5, -6, 7}));
  SafeArrayHolder bytes(MakeVector<BYTE>(VT_UI1, {200, 7}));
  SafeArrayHolder reals(MakeVector<double>(VT_R8, {0.5}));
  SafeArrayHolder floats(MakeVector<float>(VT_R4, {0.25f, 2}));
  // The size letter has to agree with the array's element type: "I" with VT_I8, "b" with VT_UI1,
  // "l" and "L" before a real conversion with VT_R8, and none with VT_R4.
  const std::pair<std::pair<const char*, SAFEARRAY*>, std::string> typed[] = {
      {{"%,$SId", int64s.psa}, "5,-6,7"}, {{"%,$Sbd", bytes.psa}, "200,7"},       {{"%,$Slf", reals.psa}, "0.500000"},
      {{"%,$SLg", reals.psa}, "0.5"},     {{"%.2,$Sf", floats.psa}, "0.25,2.00"},
  };
  for (const auto& [input, expected] : typed) {
    CFakeBuffer sink;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, input.first, input.second), S_OK) << input.first;
    EXPECT_EQ(sink.written, expected);
  }
  // A lock left behind by a writer would make SafeArrayDestroy fail in the holder's destructor and
  // leak the array.
  EXPECT_EQ(four.psa->cLocks, 0u);
}

TEST(NumberArrayWrite, ShortWriteStopsTheArray) {
  const int32_t values[] = {111, 222, 333};
  CFakeBuffer sink;
  // "111," uses four of the five bytes, so the second number is cut after its first digit. The
  // third must not be attempted.
  sink.LimitWrites(5);  // "111,2"
  EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, "%,3d", values), E_UNEXPECTED);
  EXPECT_EQ(sink.written, "111,2");
  CFakeBuffer failing;
  // Calls are counted from 0: the first number is call 0 and its separator call 1. The sink's own
  // error code comes back unchanged, whereas a short write becomes E_UNEXPECTED.
  failing.FailCall(1, E_ACCESSDENIED);  // the first separator
  EXPECT_EQ(CFormattedIo::Printf(&failing, nullptr, "%,3d", values), E_ACCESSDENIED);
  EXPECT_EQ(failing.written, "111");
}

TEST(StringArrayWrite, EveryStringType) {
  // The null entry is reached just by the row with count 3, where it is written as an empty quoted
  // string.
  const char* texts[] = {"ab", "cd", nullptr};
  const std::string strings[] = {"x", "y z"};
  BSTR bstrs[] = {NarrowToBstr("p\xE9"), nullptr};
  SafeArrayHolder array(MakeBstrVector({"one", "two", "three"}));
  struct Case {
    const char* format;
    HRESULT hr;
    std::string text;
  };
  auto check = [](const char* format, auto arg, HRESULT hr, const std::string& text) {
    SCOPED_TRACE(format);
    CFakeBuffer sink;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, format, arg), hr);
    EXPECT_EQ(sink.written, text);
  };
  check("%,2qs", texts, S_OK, "'ab','cd'");
  check("%(s)3Qs", texts, S_OK, "\"ab\" \"cd\" \"\"");
  check("%4,2s", texts, S_OK, "  ab,  cd");
  check("%,s", texts, E_UNEXPECTED, "");
  check("%,2$Cs", strings, S_OK, "x,y z");
  check("%-4,2$Cs", strings, S_OK, "x   ,y z ");
  check("%,2$Bs", bstrs, S_OK, "p\xE9,");
  check("%,$S$Bs", array.psa, S_OK, "one,two,three");
  check("%,2$S$Bqs", array.psa, S_OK, "'one','two'");
  check("%,$Ss", array.psa, E_UNEXPECTED, "");  // only BSTR elements come in a SAFEARRAY
  check("%,$S$Cs", array.psa, E_UNEXPECTED, "");
  SafeArrayHolder longs(MakeVector<int32_t>(VT_I4, {1}));
  // The directive is valid but the array holds VT_I4, hence E_INVALIDARG. The two rows above fail
  // with E_UNEXPECTED because the directive itself is not supported.
  check("%,$S$Bs", longs.psa, E_INVALIDARG, "");
  // The second BSTR is null and needs no release. The strings inside the SAFEARRAY are freed with
  // it by the holder.
  SysFreeString(bstrs[0]);
}

}  // namespace
