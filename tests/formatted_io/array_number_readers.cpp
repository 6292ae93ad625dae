// Number-array readers: separated lists into caller arrays and new SAFEARRAYs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "array_test_util.h"
#include "formatted_io/FormattedIo.h"

namespace {

// Each test runs under every read mode of the fake (see CReadModeTest).
class NumberArrayRead : public CReadModeTest {};
INSTANTIATE_TEST_SUITE_P(Modes, NumberArrayRead, kReadModes, ReadModeName);

struct ListCase {
  const char* format;  // takes an int* capacity ("#") when `capacity` >= 0
  std::string reply;
  int capacity;
  HRESULT hr;
  std::vector<int32_t> values;  // the array afterwards (10 slots, unread ones stay -1)
  int count;                    // the "#" argument afterwards
  const char* rest;             // what the response still holds (null: not checked)
};

TEST_P(NumberArrayRead, LongsIntoACallerArray) {
  const ListCase cases[] = {
      {"%,#d", "1,2,3", 10, S_OK, {1, 2, 3}, 3, ""},
      {"%,2d", "1,2,3,4", -1, S_IO_MORE_DATA, {1, 2}, -1, "3,4"},
      {"%,3d", "1, 2 ,3", -1, S_OK, {1, 2, 3}, -1, ""},
      {"%(s)3d", "1 2 3", -1, S_OK, {1, 2, 3}, -1, ""},
      {"%(;:)3d", "1;2:3", -1, S_OK, {1, 2, 3}, -1, ""},
      {"%,#d", "1,2;3", 5, S_IO_MORE_DATA, {1, 2}, 2, "3"},  // the ";" ends the list and is consumed
      {"%,#d", "1,2,", 5, S_OK, {1, 2}, 2, nullptr},         // nothing is read after the end
      {"%,#d", "1,2\n", 5, S_OK, {1, 2}, 2, nullptr},
      {"%,#d", "1,x,3", 10, E_UNEXPECTED, {1}, 10, nullptr},  // the count is not written
      {"%,2x", "ff,10", -1, S_OK, {255, 16}, -1, ""},
      {"%@H,2d", "#H1F,#H2", -1, S_OK, {31, 2}, -1, ""},
      {"%(s,)#d", "1 2,3 4", 10, S_OK, {1, 2, 3, 4}, 4, ""},
      {"%3,3d", "12345,6", -1, S_IO_MORE_DATA, {123}, -1, "5,6"},  // the width applies to each element
      {"%,0d", "1,2", -1, S_IO_MORE_DATA, {}, -1, "1,2"},
      {"%,d", "1,2", -1, E_UNEXPECTED, {}, -1, "1,2"},  // a caller's array needs a count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + c.reply);
    CFakeBuffer source(c.reply);
    std::vector<int32_t> array(10, -1);
    int count = c.capacity;
    HRESULT hr = c.capacity >= 0 ? Scan(&source, nullptr, c.format, &count, array.data())
                                 : Scan(&source, nullptr, c.format, array.data());
    EXPECT_EQ(hr, c.hr);
    std::vector<int32_t> expected = c.values;
    expected.resize(10, -1);
    EXPECT_EQ(array, expected);
    EXPECT_EQ(count, c.capacity >= 0 ? c.count : c.capacity);
    if (c.rest) {
      EXPECT_EQ(source.Rest(), c.rest);
    }
  }
}

TEST_P(NumberArrayRead, NothingIsReadWithoutATarget) {
  CFakeBuffer source("1,2,3");
  EXPECT_EQ(Scan(&source, nullptr, "%,d", static_cast<int32_t*>(nullptr)), E_UNEXPECTED);
  EXPECT_EQ(Scan(&source, nullptr, "%,3d", static_cast<int32_t*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(Scan(&source, nullptr, "%,$Sd", static_cast<SAFEARRAY**>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(source.readCalls, 0);
}

TEST_P(NumberArrayRead, EveryElementType) {
  {
    CFakeBuffer source("1,2,300");
    BYTE v[3] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%,3bd", v), E_UNEXPECTED);  // 300 is no byte
    EXPECT_EQ(v[1], 2);
  }
  {
    CFakeBuffer source("-32768,32767");
    int16_t v[2] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%,2hd", v), S_OK);
    EXPECT_EQ(v[0], -32768);
    EXPECT_EQ(v[1], 32767);
  }
  {
    CFakeBuffer source("9223372036854775807;-5");
    int64_t v[2] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%(;)2Id", v), S_OK);
    EXPECT_EQ(v[0], INT64_MAX);
    EXPECT_EQ(v[1], -5);
  }
  {
    CFakeBuffer source("1.5, -2.25E1");
    float v[2] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%,2f", v), S_OK);
    EXPECT_EQ(v[0], 1.5f);
    EXPECT_EQ(v[1], -22.5f);
  }
  {
    CFakeBuffer source("0.125:1e300");
    double v[2] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%(:)2lf", v), S_OK);
    EXPECT_EQ(v[0], 0.125);
    EXPECT_EQ(v[1], 1e300);
  }
}

TEST_P(NumberArrayRead, NewSafeArray) {
  {
    CFakeBuffer source("1.5,2.5");
    SafeArrayHolder target(MakeVector<double>(VT_R8, {9, 9, 9}));  // destroyed and replaced
    EXPECT_EQ(Scan(&source, nullptr, "%,$Slf", &target.psa), S_OK);
    EXPECT_EQ(VectorOf<double>(target.psa, VT_R8), (std::vector<double>{1.5, 2.5}));
  }
  {
    CFakeBuffer source("4,5,6;rest");
    SafeArrayHolder target;
    int count = 10;  // the capacity on the way in
    EXPECT_EQ(Scan(&source, nullptr, "%,#$Sd", &count, &target.psa), S_IO_MORE_DATA);
    EXPECT_EQ(VectorOf<int32_t>(target.psa, VT_I4), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(source.Rest(), "rest");
  }
  {
    CFakeBuffer source("1,2,3");
    SafeArrayHolder target;
    EXPECT_EQ(Scan(&source, nullptr, "%,2$Shd", &target.psa), S_IO_MORE_DATA);
    EXPECT_EQ(VectorOf<int16_t>(target.psa, VT_I2), (std::vector<int16_t>{1, 2}));
  }
  {
    // A failure destroys what was collected and keeps the caller's array.
    CFakeBuffer source("1,2,x");
    SAFEARRAY* old = MakeVector<int32_t>(VT_I4, {7});
    SafeArrayHolder target(old);
    int count = 5;
    EXPECT_EQ(Scan(&source, nullptr, "%,#$Sd", &count, &target.psa), E_UNEXPECTED);
    EXPECT_EQ(target.psa, old);
    EXPECT_EQ(count, 5);
  }
  {
    // No element read: the caller's array stays.
    CFakeBuffer source("1,2");
    SAFEARRAY* old = MakeVector<int32_t>(VT_I4, {7});
    SafeArrayHolder target(old);
    EXPECT_EQ(Scan(&source, nullptr, "%,0$Sd", &target.psa), S_IO_MORE_DATA);
    EXPECT_EQ(target.psa, old);
  }
  {
    // A list longer than any growth step comes back whole.
    std::string reply;
    for (int i = 0; i < 5000; ++i) reply += std::to_string(i) + (i < 4999 ? "," : "");
    CFakeBuffer source(reply);
    SafeArrayHolder target;
    EXPECT_EQ(Scan(&source, nullptr, "%,$SId", &target.psa), S_OK);
    std::vector<int64_t> got = VectorOf<int64_t>(target.psa, VT_I8);
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(got[4999], 4999);
  }
}

TEST_P(NumberArrayRead, SuppressedListTakesNoTargetAndWritesNoCount) {
  CFakeBuffer source("1,2,3;4");
  int32_t after = 0;
  EXPECT_EQ(Scan(&source, nullptr, "%*,d%d", &after), S_OK);
  EXPECT_EQ(after, 4);
}

}  // namespace
