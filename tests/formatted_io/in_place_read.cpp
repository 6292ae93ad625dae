// Reading in place (IIoBuffer::PeekBuffered / ConsumeBuffered): the readers
// scan numbers and literal text in the bytes the buffer holds and must take,
// give back and report exactly what reading character by character does,
// also where a token meets the end of the span the buffer hands out.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "array_test_util.h"
#include "formatted_io/FormattedIo.h"

namespace {

// A fake that hands out at most `limit` bytes per peek.
CFakeBuffer Fake(std::string_view reply, int limit, bool end = true) {
  CFakeBuffer b(reply, end);
  b.peekLimit = limit;
  return b;
}

TEST(InPlaceRead, ARunIsScannedInPlaceWithOnePeekAndOneConsume) {
  CFakeBuffer source = Fake("1.5,-7;ff", CFakeBuffer::kPeekWhole);
  double real = 0;
  int32_t integer = 0, hex = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%lf,%d;%x", &real, &integer, &hex), S_OK);
  EXPECT_EQ(real, 1.5);
  EXPECT_EQ(integer, -7);
  EXPECT_EQ(hex, 255);
  EXPECT_EQ(source.peekCalls, 1);
  EXPECT_EQ(source.readCalls, 1);  // the consume, no character read
  EXPECT_EQ(source.consumedInPlace, 9);
  EXPECT_TRUE(source.ResponseEnded());
}

TEST(InPlaceRead, ANumberSplitAcrossTheSpanEndIsReadThroughTheBuffer) {
  // The spans are "123" and so on: "12345" runs past the first one.
  CFakeBuffer source = Fake("12345,6.25", 3);
  int32_t first = 0;
  double second = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%d,%lf", &first, &second), S_OK);
  EXPECT_EQ(first, 12345);
  EXPECT_EQ(second, 6.25);
  EXPECT_TRUE(source.ResponseEnded());
  EXPECT_LT(source.consumedInPlace, 10);  // part of the reply came by one-character reads

  // The same through the array reader: the list goes on after the split.
  CFakeBuffer list = Fake("1.5,22.75,-3", 4);
  double values[3] = {};
  int32_t count = 3;
  EXPECT_EQ(Scan(&list, nullptr, "%,#lf", &count, values), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values[1], 22.75);
  EXPECT_EQ(values[2], -3.0);
}

TEST(InPlaceRead, AResponseThatEndsRightAfterANumber) {
  CFakeBuffer ended = Fake("1.5", CFakeBuffer::kPeekWhole);
  double value = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&ended, nullptr, "%lf", &value), S_OK);
  EXPECT_EQ(value, 1.5);
  EXPECT_TRUE(ended.ResponseEnded());
  EXPECT_EQ(ended.readCalls, 1);
  EXPECT_EQ(ended.consumedInPlace, 3);

  // Without END the span's end is not the token's: the reader goes on
  // through the buffer, whose next read times out.
  CFakeBuffer open = Fake("1.5", CFakeBuffer::kPeekWhole, false);
  EXPECT_EQ(CFormattedIo::Scanf(&open, nullptr, "%lf", &value), CFakeBuffer::kTimeout);
  int32_t integer = 0;
  CFakeBuffer openInteger = Fake("42", CFakeBuffer::kPeekWhole, false);
  EXPECT_EQ(CFormattedIo::Scanf(&openInteger, nullptr, "%d", &integer), CFakeBuffer::kTimeout);
}

TEST(InPlaceRead, TheCharacterEndingATokenIsGivenBackAtTheSpanEnd) {
  // The span ends with the "," that ends the number: it stays unread.
  CFakeBuffer source = Fake("1.5,7", 4);
  double value = 0;
  EXPECT_EQ(CFormattedIo::ReadNumber<double>(&source, CDirective("%lf"), -1, &value), MORE);
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(source.Rest(), ",7");
  EXPECT_EQ(source.consumedInPlace, 3);
  EXPECT_EQ(source.readCalls, 1);

  // The last byte of the response ends the token: read with S_OK and given
  // back, so the response has not been read to its end.
  CFakeBuffer last = Fake("1.5;", CFakeBuffer::kPeekWhole);
  EXPECT_EQ(CFormattedIo::ReadNumber<double>(&last, CDirective("%lf"), -1, &value), S_OK);
  EXPECT_EQ(last.Rest(), ";");
  EXPECT_FALSE(last.ResponseEnded());
  int32_t integer = 0;
  CFakeBuffer lastInteger = Fake("12x", 3);
  EXPECT_EQ(CFormattedIo::ReadInteger<int32_t>(&lastInteger, CDirective("%d"), -1, &integer), S_OK);
  EXPECT_EQ(integer, 12);
  EXPECT_EQ(lastInteger.Rest(), "x");
}

TEST(InPlaceRead, AFailedConsumeIsReported) {
  CFakeBuffer source = Fake("1.5,2", CFakeBuffer::kPeekWhole);
  source.failConsume = true;
  double a = 0, b = 0;
  EXPECT_EQ(CFormattedIo::Scanf(&source, nullptr, "%lf,%lf", &a, &b), CFakeBuffer::kConsumeFailed);
  CFakeBuffer list = Fake("1,2,3", CFakeBuffer::kPeekWhole);
  list.failConsume = true;
  int32_t values[3] = {};
  EXPECT_EQ(Scan(&list, nullptr, "%,3d", values), CFakeBuffer::kConsumeFailed);
}

TEST(InPlaceRead, ABufferWithoutTheExtensionRefusesIt) {
  std::string text;
  CFormattedIo::CCStringWriter writer(&text);
  const char* data = "x";
  int count = 5;
  EXPECT_EQ(writer.PeekBuffered(&data, &count), E_NOTIMPL);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(writer.ConsumeBuffered(0), S_OK);
  EXPECT_EQ(writer.ConsumeBuffered(1), E_NOTIMPL);
  // The readers ask once and then read character by character.
  CFakeBuffer perChar = Fake("1,2,3", CFakeBuffer::kPeekOff);
  int32_t values[3] = {};
  EXPECT_EQ(Scan(&perChar, nullptr, "%,3d%*d", values), S_OK);
  EXPECT_EQ(perChar.peekCalls, 1);
  EXPECT_EQ(values[2], 3);
}

// ---- every read mode gives what the character reads give ------------------------

// A read to compare: runs on a buffer and describes everything observable.
using Probe = std::function<std::string(CFakeBuffer&)>;

std::string ProbeOutcome(HRESULT hr, CFakeBuffer& b, const std::string& values) {
  char head[32];
  std::snprintf(head, sizeof head, "%08X ", static_cast<unsigned>(hr));
  return head + values + " | rest \"" + b.Rest() + (b.ResponseEnded() ? "\" ended" : "\" open");
}

template <class T>
std::string Text(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(v));
    return buf;
  } else {
    return std::to_string(v);
  }
}

template <class... T>
Probe ScanProbe(const char* format, T... start) {
  return [=](CFakeBuffer& b) {
    std::tuple<T...> targets(start...);
    HRESULT hr = std::apply([&](auto&... t) { return CFormattedIo::Scanf(&b, nullptr, format, &t...); }, targets);
    std::string values;
    std::apply([&](auto&... t) { ((values += Text(t) + " "), ...); }, targets);
    return ProbeOutcome(hr, b, values);
  };
}

template <class T>
Probe ListProbe(const char* format, int capacity) {
  return [=](CFakeBuffer& b) {
    std::vector<T> values(static_cast<size_t>(capacity), T(-9));
    int32_t count = capacity;
    HRESULT hr = Scan(&b, nullptr, format, &count, values.data());
    std::string text = "count " + std::to_string(count) + ":";
    for (T v : values) text += " " + Text(v);
    return ProbeOutcome(hr, b, text);
  };
}

template <class T>
Probe SafeArrayProbe(const char* format, VARTYPE vt) {
  return [=](CFakeBuffer& b) {
    SafeArrayHolder target;
    HRESULT hr = Scan(&b, nullptr, format, &target.psa);
    std::string text;
    if (target.psa)
      for (T v : VectorOf<T>(target.psa, vt)) text += Text(v) + " ";
    return ProbeOutcome(hr, b, text);
  };
}

const std::vector<std::pair<const char*, Probe>>& Probes() {
  static const std::vector<std::pair<const char*, Probe>> probes = {
      {"%lf", ScanProbe("%lf", -1.0)},
      {"%f", ScanProbe("%f", -1.0f)},
      {"%3lf", ScanProbe("%3lf", -1.0)},
      {"%@2lf", ScanProbe("%@2lf", -1.0)},
      {"%@Hlf", ScanProbe("%@Hlf", -1.0)},
      {"%d", ScanProbe("%d", int32_t{-1})},
      {"%2d", ScanProbe("%2d", int32_t{-1})},
      {"%x", ScanProbe("%x", int32_t{-1})},
      {"%o", ScanProbe("%o", int32_t{-1})},
      {"%hd", ScanProbe("%hd", int16_t{-1})},
      {"%bd", ScanProbe("%bd", uint8_t{9})},
      {"%Id", ScanProbe("%Id", int64_t{-1})},
      {"%@1d", ScanProbe("%@1d", int32_t{-1})},
      {"%@Hd", ScanProbe("%@Hd", int32_t{-1})},
      {"%lf,%d", ScanProbe("%lf,%d", -1.0, int32_t{-1})},
      {" %lf ;%x", ScanProbe(" %lf ;%x", -1.0, int32_t{-1})},
      {"%*lf%d", ScanProbe("%*lf%d", int32_t{-1})},
      {"%s",
       [](CFakeBuffer& b) {
         int32_t n = -1;
         char word[8] = "-";
         HRESULT hr = CFormattedIo::Scanf(&b, nullptr, "%d%7s", &n, word);
         return ProbeOutcome(hr, b, Text(n) + " " + word);
       }},
      {"%,#lf", ListProbe<double>("%,#lf", 4)},
      {"%(s;)#x", ListProbe<int32_t>("%(s;)#x", 4)},
      {"%2,#d", ListProbe<int32_t>("%2,#d", 3)},
      {"%,#hd", ListProbe<int16_t>("%,#hd", 3)},
      {"%,$Slf", SafeArrayProbe<double>("%,$Slf", VT_R8)},
      {"%,$SId", SafeArrayProbe<int64_t>("%,$SId", VT_I8)},
      {"ReadNumber width 4",
       [](CFakeBuffer& b) {
         double v = -1;
         HRESULT hr = CFormattedIo::ReadNumber<double>(&b, CDirective("%lf"), 4, &v);
         return ProbeOutcome(hr, b, Text(v));
       }},
      {"ReadLiteral", [](CFakeBuffer& b) { return ProbeOutcome(CFormattedIo::ReadLiteral(&b, "1 ,"), b, ""); }},
  };
  return probes;
}

// Replies made of pieces that numbers, separators and their near misses are made of.
std::vector<std::string> Replies() {
  static const char* const pieces[] = {"1", "23", "0", "0.5", ".", "-", "+", "e", "E", "5", "x", "0x", "ff", " ",
                                       ",", ";", "\n", "\t", "#H", "1F", "#Q7", "abc", "9999999999", "1e400",
                                       "1e-320", "7.25e+2", "-.5", "+3", "12345678901234567890"};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 7);
  std::vector<std::string> replies = {"", " ", "1", "1.5", "1,2,3", "-0", "1e", "1e+", ".5;"};
  for (int k = 0; k < 700; ++k) {
    std::string reply;
    for (int n = length(rng); n > 0; --n) reply += pieces[piece(rng)];
    replies.push_back(reply);
  }
  return replies;
}

TEST(InPlaceRead, EveryModeReadsAsTheCharacterReadsDo) {
  const int modes[] = {CFakeBuffer::kPeekWhole, 1, 2, 3, 5};
  int compared = 0;
  for (const std::string& reply : Replies()) {
    for (int variant = 0; variant < 3; ++variant) {
      // 0: one response with END; 1: without END; 2: a second response follows.
      auto make = [&](int limit) {
        CFakeBuffer b = Fake(reply, limit, variant != 1);
        if (variant == 2) b.AddResponse("4,5");
        return b;
      };
      for (const auto& [name, probe] : Probes()) {
        CFakeBuffer reference = make(CFakeBuffer::kPeekOff);
        const std::string expected = probe(reference);
        for (int mode : modes) {
          CFakeBuffer buffer = make(mode);
          ASSERT_EQ(probe(buffer), expected)
              << name << " on \"" << reply << "\" (variant " << variant << ", span " << mode << ")";
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 50000);
}

}  // namespace
