// The real number formats of the records take a short way for values with a
// short exact decimal form: the text must be the one std::to_chars gives
// ("%.15g", "%e") for every value, on the short way and off it.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "trace/TraceNumbers.h"
#include "trace/TraceText.h"

namespace {

std::string ToCharsGeneral15(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr);
}

std::string ToCharsScientific(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6).ptr);
}

// Both formats of `value`, and of its negative, against std::to_chars.
void ExpectSameText(double value) {
  for (const double v : {value, -value}) {
    ASSERT_EQ(FormatGeneral15(v), ToCharsGeneral15(v)) << std::bit_cast<uint64_t>(v);
    ASSERT_EQ(FormatScientific(v), ToCharsScientific(v)) << std::bit_cast<uint64_t>(v);
  }
}

TEST(TraceNumbersTest, TheEdgesOfTheShortWay) {
  const double d = std::numeric_limits<double>::denorm_min();
  const std::vector<double> values = {
      0.0, 12.5, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 1.5e-6, 1e-4, 9.99999e-5, 1e-5, 0.00012345, 1e14, 1e15, 1e16,
      999999999999999.0,  // 15 digits, the last with a short form
      999999999999999.9,  // beyond it
      123456789012345.0, 12345678901234.5, 1234567890123.45, 0.123456789012345, 1.23456789012345e-7,
      1234567890123456.0,  // 16 digits
      9007199254740993.0,  // 2^53 + 1
      1e22, 1e23, 1e-22, 1e-23, 5e-324, d, std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
      // Rounded by "%e": below, at and above the point halfway between two 7-digit numbers.
      1.2345674999, 1.2345675, 1.2345675001, 1.2345665, 0.0012345675, 12345675.0, 9.9999995, 9.99999949, 9.9999996,
      99999995.0, 0.99999995, 2.5e-7, 1.0000005, 1.0000015, 3.4567845e-6, 100000050.0, 100000150.0,
      // Around the powers of ten, where the first guess of the places may be one off.
      std::nextafter(1e15, 0.0), std::nextafter(1e14, 0.0), std::nextafter(1e14, 1e15), std::nextafter(1.0, 0.0),
      std::nextafter(1.0, 2.0), std::nextafter(0.001, 0.0), std::nextafter(1e-7, 1.0)};
  for (const double v : values) ExpectSameText(v);
  for (int e = -30; e <= 30; ++e) {
    const double power = std::pow(10.0, e);
    for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300), 5 * power, 2.5 * power})
      ExpectSameText(v);
  }
  EXPECT_EQ(FormatGeneral15(-0.0), "-0");
  EXPECT_EQ(FormatScientific(-0.0), "-0.000000e+00");
}

TEST(TraceNumbersTest, ShortDecimalsAndTickCountsMatchToChars) {
  std::mt19937_64 random(20240607);
  for (int i = 0; i < 200000; ++i) {
    // A decimal of up to 17 digits with up to 22 places, as a double.
    const uint64_t digits = random() % (uint64_t{1} << (1 + random() % 57));
    const int places = static_cast<int>(random() % 23);
    ExpectSameText(static_cast<double>(digits) / std::pow(10.0, places));
    // An execution time: nanoseconds in seconds.
    ExpectSameText(static_cast<double>(static_cast<int64_t>(random() % 100'000'000'000)) / 1e9);
  }
}

TEST(TraceNumbersTest, ExecutionTimesMatchToCharsOfTheQuotient) {
  std::mt19937_64 random(11);
  const uint64_t frequencies[] = {1'000'000'000, 1'000'000, 1000, 10, 1, 10'000'000'000'000'000'000u, 3,
                                  1'000'000'007, 1'193'182};
  const auto expect = [](int64_t ticks, uint64_t frequency) {
    char text[kMaxNumberText];
    const std::string ratio(text, WriteScientificRatio(text, ticks, frequency));
    ASSERT_EQ(ratio, ToCharsScientific(static_cast<double>(ticks) / static_cast<double>(frequency)))
        << ticks << " / " << frequency;
  };
  for (const uint64_t frequency : frequencies) {
    for (const int64_t ticks :
         {int64_t{0}, int64_t{1}, int64_t{-1500}, int64_t{1500}, int64_t{12345675}, int64_t{999'999'950},
          int64_t{999'999'949}, int64_t{999'999'999'999'999}, int64_t{1'000'000'000'000'000},
          std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
      expect(ticks, frequency);
    for (int i = 0; i < 20000; ++i)
      expect(static_cast<int64_t>(random() % (uint64_t{1} << (1 + random() % 55))), frequency);
  }
}

TEST(TraceNumbersTest, AnyDoubleMatchesToChars) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) ExpectSameText(std::bit_cast<double>(random()));
}

TEST(TraceNumbersTest, OtherRoundingModesGiveTheSameText) {
  const int saved = std::fegetround();
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const double v : {12.5, 0.1, 1.0 / 3.0, 1.2345675, 1.5e-6}) {
      EXPECT_EQ(FormatGeneral15(v), ToCharsGeneral15(v)) << mode;
      EXPECT_EQ(FormatScientific(v), ToCharsScientific(v)) << mode;
    }
  }
  std::fesetround(saved);
}

TEST(TraceNumbersTest, IntegersAndResults) {
  EXPECT_EQ(FormatSigned(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatUnsigned(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(FormatHResult(0), "0x00000000");
  EXPECT_EQ(FormatHResult(-1), "0xFFFFFFFF");
  EXPECT_EQ(FormatHResult(static_cast<int32_t>(0x8004701Du)), "0x8004701D");
  // Through the appender: the short way for small numbers, the long one beyond.
  std::string out;
  CTextAppender text(out);
  text << 0 << ' ' << 9 << ' ' << 10 << ' ' << 99 << ' ' << 100 << ' ' << -1 << ' ' << uint16_t{59} << ' '
       << uint16_t{999} << ' ' << std::numeric_limits<int64_t>::min();
  text.Flush();
  EXPECT_EQ(out, "0 9 10 99 100 -1 59 999 -9223372036854775808");
}

}  // namespace
