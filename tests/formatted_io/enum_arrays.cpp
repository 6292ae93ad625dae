// Enumeration arrays: keywords written from and read into caller arrays and
// SAFEARRAYs through the enum formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "array_test_util.h"
#include "formatted_io/FormattedIo.h"

namespace {

constexpr const char* kPonEnum = "OrvaneTolmPonStateEnum";  // SAFE 0, AUTO 1, FORC 2

TEST(EnumArrayWrite, KeywordsWithSeparators) {
  CFakeEnumFormatter formatter;
  // -1 and 1 are both written as "1", so these values give "1,0,1".
  const int16_t bools[] = {-1, 0, 1};
  const int32_t pon[] = {0, 2, 1};
  // One format with the array to use and the exact text that reaches the sink, which stays empty
  // for the refused formats.
  struct Case {
    std::string format;
    bool useBools;
    HRESULT hr;
    std::string text;
  } cases[] = {
      {"%{VARIANT_BOOL},3s", true, S_OK, "1,0,1"},
      {"%{" + std::string(kPonEnum) + "}(n)2s", false, S_OK, "SAFE\nFORC"},
      {"%{" + std::string(kPonEnum) + "}(s)3s", false, S_OK, "SAFE FORC AUTO"},
      {"%{" + std::string(kPonEnum) + "}-8,2qs", false, S_OK, "'SAFE'  ,'FORC'  "},
      {"%{" + std::string(kPonEnum) + "},0s", false, S_OK, ""},
      {"%{" + std::string(kPonEnum) + "},s", false, E_UNEXPECTED, ""},  // no count, no SAFEARRAY
      {"%{NoSuchEnum},2s", false, CFakeEnumFormatter::kNoTable, ""},
  };
  // In the case with "-8,2q", 'SAFE' is six characters with its quotes and is padded to eight
  // before the comma follows. A count of 0 succeeds and writes nothing. Without a count the length
  // of a plain array is unknown, so the call fails. A type name without a table returns the
  // formatter's own error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CFakeBuffer sink;
    // The two arrays differ in element type, so each branch needs its own Printf call.
    HRESULT hr = c.useBools ? CFormattedIo::Printf(&sink, &formatter, c.format, bools)
                            : CFormattedIo::Printf(&sink, &formatter, c.format, pon);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(sink.written, c.text);
    EXPECT_TRUE(sink.messages.empty());
  }
  // A value without a keyword stops the list with the formatter's error after
  // the keywords before it.
  const int16_t withTwo[] = {-1, 2, 0};
  // -1 is written as "1" and its separator follows before 2 is looked up, which is why the text
  // ends in a comma.
  CFakeBuffer sink;
  EXPECT_EQ(CFormattedIo::Printf(&sink, &formatter, "%{VARIANT_BOOL},3s", withTwo), CFakeEnumFormatter::kNoKeyword);
  EXPECT_EQ(sink.written, "1,");
  // Without a formatter nothing is written.
  CFakeBuffer none;
  EXPECT_EQ(CFormattedIo::Printf(&none, nullptr, "%{VARIANT_BOOL},3s", bools), E_INVALIDARG);
  EXPECT_EQ(none.written, "");
}

TEST(EnumArrayWrite, SafeArraySource) {
  CFakeEnumFormatter formatter;
  SafeArrayHolder two(MakeVector<int32_t>(VT_I4, {1, 2}));
  SafeArrayHolder three(MakeVector<int32_t>(VT_I4, {2, 1, 0}));
  SafeArrayHolder bools(MakeVector<int16_t>(VT_I2, {0, -1}));
  const std::string pon = "%{" + std::string(kPonEnum) + "}";
  // Returns the result together with the text, so each refused case below also proves that its
  // sink stayed empty. The sink is new for every call.
  auto written = [&](const std::string& format, SAFEARRAY* psa) {
    CFakeBuffer sink;
    HRESULT hr = CFormattedIo::Printf(&sink, &formatter, format, psa);
    return std::make_pair(hr, sink.written);
  };
  // Without a count the SAFEARRAY supplies it, and both elements are written.
  EXPECT_EQ(written(pon + "(s)$Ss", two.psa), std::make_pair(S_OK, std::string("AUTO FORC")));
  // For a SAFEARRAY a count of 0 means all elements, whereas ",0" on a plain array writes none.
  EXPECT_EQ(written(pon + ",0$Ss", three.psa), std::make_pair(S_OK, std::string("FORC,AUTO,SAFE")));
  // A count above the array's size is cut to it, 9 to 3; a smaller one, as in the next line, takes
  // only the first elements.
  EXPECT_EQ(written(pon + ",9$Ss", three.psa), std::make_pair(S_OK, std::string("FORC,AUTO,SAFE")));
  EXPECT_EQ(written(pon + ",2$Ss", three.psa), std::make_pair(S_OK, std::string("FORC,AUTO")));
  EXPECT_EQ(written("%{VARIANT_BOOL},$Ss", bools.psa), std::make_pair(S_OK, std::string("0,1")));
  // A VT_I2 array for an enumeration other than VARIANT_BOOL, and the other
  // malformed arrays, are refused before anything is written.
  SafeArrayHolder matrix(MakeMatrix(VT_I4));
  EXPECT_EQ(written(pon + ",$Ss", bools.psa), std::make_pair(E_INVALIDARG, std::string()));
  EXPECT_EQ(written(pon + ",$Ss", matrix.psa), std::make_pair(E_INVALIDARG, std::string()));
  EXPECT_EQ(written("%{VARIANT_BOOL},$Ss", two.psa), std::make_pair(E_INVALIDARG, std::string()));
  EXPECT_EQ(written(pon + ",$Ss", nullptr), std::make_pair(E_INVALIDARG, std::string()));
}

TEST(EnumArrayRead, KeywordsIntoArrays) {
  CFakeEnumFormatter formatter;
  {
    CFakeBuffer source("1,0,1");
    SafeArrayHolder target;
    // The target starts out empty and receives a new VT_I2 array, in which each "1" has become -1.
    EXPECT_EQ(Scan(&source, &formatter, "%{VARIANT_BOOL},$Ss", &target.psa), S_OK);
    EXPECT_EQ(VectorOf<int16_t>(target.psa, VT_I2), (std::vector<int16_t>{-1, 0, -1}));
  }
  {
    CFakeBuffer source("1, 0");
    SafeArrayHolder target;
    // The type name matches in any letter case, and the blank after the comma belongs to no
    // element.
    EXPECT_EQ(Scan(&source, &formatter, "%{variant_bool},$Ss", &target.psa), S_OK);
    EXPECT_EQ(VectorOf<int16_t>(target.psa, VT_I2), (std::vector<int16_t>{-1, 0}));
  }
  {
    // Elements are trimmed and lose one pair of quotes: "q" acts like "Q".
    CFakeBuffer source(" \"SAFE\" ,\"FORC\", 'AUTO'");
    // -9 belongs to none of the keywords, so an element that was not stored can be recognized.
    int32_t values[3] = {-9, -9, -9};
    EXPECT_EQ(Scan(&source, &formatter, "%{" + std::string(kPonEnum) + "},3qs", values), S_OK);
    EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{0, 2, 1}));
  }
  {
    // Array elements are not cut to the longest keyword: FORCED fails.
    CFakeBuffer source("AUTO,FORCED");
    int32_t values[2] = {-9, -9};
    EXPECT_EQ(Scan(&source, &formatter, "%{" + std::string(kPonEnum) + "},2s", values),
              CFakeEnumFormatter::kUnexpected);
    // Elements go into a plain array as they are converted: AUTO is already stored as 1 when
    // FORCED fails, and the second element keeps its -9.
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], -9);
  }
  {
    // A failure drops the collected list and keeps the caller's array.
    CFakeBuffer source("SAFE,ON");
    // The array the caller already holds must still be the same pointer after the failure, and the
    // count must keep its 7. Only a complete list replaces them.
    SAFEARRAY* old = MakeVector<int32_t>(VT_I4, {5});
    SafeArrayHolder target(old);
    int count = 7;
    EXPECT_EQ(Scan(&source, &formatter, "%{" + std::string(kPonEnum) + "},#$Ss", &count, &target.psa),
              CFakeEnumFormatter::kUnexpected);
    EXPECT_EQ(target.psa, old);
    EXPECT_EQ(count, 7);
  }
  {
    // The comma is the only separator here, so ";" does not end the second element. The count
    // stays 4 although one element was stored, because it is not updated on failure.
    CFakeBuffer source("SAFE,AUTO;X");
    int32_t values[4] = {-9, -9, -9, -9};
    int count = 4;
    EXPECT_EQ(Scan(&source, &formatter, "%{" + std::string(kPonEnum) + "},#s", &count, values),
              CFakeEnumFormatter::kUnexpected);  // "AUTO;X" is no keyword
    EXPECT_EQ(count, 4);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], -9);
  }
}

TEST(EnumArrayRead, SuppressedListDoesNotConsultTheFormatter) {
  CFakeEnumFormatter formatter;
  CFakeBuffer source("WHAT,EVER");
  // Neither word is a keyword, yet the suppressed list is read successfully, since its elements
  // are skipped without conversion.
  EXPECT_EQ(Scan(&source, &formatter, "%{" + std::string(kPonEnum) + "}*,s"), S_OK);
  EXPECT_TRUE(formatter.typeNames.empty());
  CFakeBuffer none("SAFE");
  int32_t value = 0;
  // A list that is stored does need the formatter, so a null one is refused.
  EXPECT_EQ(Scan(&none, nullptr, "%{" + std::string(kPonEnum) + "},1s", &value), E_INVALIDARG);
}

}  // namespace
