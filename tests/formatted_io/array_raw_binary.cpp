// Raw binary data ("%y"): no header, most significant byte first unless
// "!ol", whatever the buffer's swap flag; caller arrays and SAFEARRAYs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "array_test_util.h"
#include "formatted_io/FormattedIo.h"

namespace {

// The directives in the loop run with the swap flag off and on and must give the same bytes both
// times. The host stores 0x0102 as 02 01, so the default order needs the bytes of an element
// turned round, while "!ol" sends them as they lie in memory.
TEST(RawBinaryWrite, ByteOrderAndCount) {
  const int16_t shorts[] = {0x0102, 0x0304};
  const int32_t longs[] = {0x01020304};
  const int64_t int64s[] = {0x0102030405060708};
  const BYTE bytes[] = {1, 2, 3, 4};
  // The array argument decays to a pointer here, so the writer gets no length and depends on the
  // count in the format. A fresh sink per call keeps the results apart.
  auto written = [](const char* format, auto array, bool swapFlag) {
    CFakeBuffer sink;
    sink.swapBytes = swapFlag;  // plays no part in "%y"
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, format, array), S_OK) << format;
    return sink.written;
  };
  for (bool flag : {false, true}) {
    EXPECT_EQ(written("%2hy", shorts, flag), B("\x01\x02\x03\x04"));
    EXPECT_EQ(written("%2!obhy", shorts, flag), B("\x01\x02\x03\x04"));
    EXPECT_EQ(written("%2!olhy", shorts, flag), B("\x02\x01\x04\x03"));
    EXPECT_EQ(written("%1ly", longs, flag), B("\x01\x02\x03\x04"));
    EXPECT_EQ(written("%1!olly", longs, flag), B("\x04\x03\x02\x01"));
    EXPECT_EQ(written("%1Iy", int64s, flag), B("\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_EQ(written("%3y", bytes, flag), B("\x01\x02\x03"));
    EXPECT_EQ(written("%3!oly", bytes, flag), B("\x01\x02\x03"));  // the "l" of "!ol" is no size letter
  }
  CFakeBuffer star;
  // The "*" takes its count from the argument in front of the array: with 3, the fourth byte stays
  // unwritten.
  EXPECT_EQ(CFormattedIo::Printf(&star, nullptr, "%*y", 3, bytes), S_OK);
  EXPECT_EQ(star.written, B("\x01\x02\x03"));
  CFakeBuffer zero;
  // An explicit count of 0 is valid and writes nothing. Leaving the count out, as the noCount case
  // does, is an error, because a bare pointer carries no length.
  EXPECT_EQ(CFormattedIo::Printf(&zero, nullptr, "%0hy", shorts), S_OK);
  EXPECT_EQ(zero.written, "");
  CFakeBuffer noCount;
  EXPECT_EQ(CFormattedIo::Printf(&noCount, nullptr, "%y", bytes), E_UNEXPECTED);
  EXPECT_EQ(noCount.written, "");
  CFakeBuffer shortSink;
  // Two shorts need four bytes and the sink takes three, so the call must report failure instead
  // of a partial success.
  shortSink.LimitWrites(3);
  EXPECT_EQ(CFormattedIo::Printf(&shortSink, nullptr, "%2hy", shorts), E_UNEXPECTED);
  EXPECT_EQ(shorts[0], 0x0102);  // the caller's data is never reversed in place
}

TEST(RawBinaryWrite, SafeArraySource) {
  SafeArrayHolder five(MakeVector<int16_t>(VT_I2, {1, 2, 3, 4, 5}));
  const std::string ten = B("\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05");
  const struct {
    const char* format;
    std::string bytes;
  } cases[] = {{"%$Shy", ten}, {"%9$Shy", ten}, {"%2$Shy", ten.substr(0, 4)}, {"%0$Shy", ""}};
  // A SAFEARRAY knows its own length, so the count is optional and acts as an upper bound: 9 is
  // cut to the five elements present, 2 gives 2 * 2 = 4 bytes. A count of 0 writes nothing here,
  // whereas "%0$Slb" writes the whole array.
  for (const auto& c : cases) {
    CFakeBuffer sink;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, c.format, five.psa), S_OK) << c.format;
    EXPECT_EQ(sink.written, c.bytes) << c.format;
  }
  SafeArrayHolder bytes(MakeVector<BYTE>(VT_UI1, {1}));
  CFakeBuffer sink;
  // "h" asks for VT_I2 elements. The VT_UI1 array is refused before the first byte goes out.
  EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, "%$Shy", bytes.psa), E_INVALIDARG);
  EXPECT_EQ(sink.written, "");
}

TEST(RawBinaryRead, CallerArrays) {
  {
    CFakeBuffer source(B("\x01\x02\x03\x04"));
    int16_t v[2] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%2hy", v), S_OK);
    EXPECT_EQ(v[0], 0x0102);
    EXPECT_EQ(v[1], 0x0304);
  }
  {
    CFakeBuffer source(B("\x01\x02\x03\x04"));
    source.swapBytes = true;  // plays no part in "%y"
    int16_t v[2] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%2!olhy", v), S_OK);
    EXPECT_EQ(v[0], 0x0201);
    EXPECT_EQ(v[1], 0x0403);
  }
  {
    CFakeBuffer source(std::string(12, '\x01') + "rest");
    int32_t v[3] = {};
    int count = 3;
    // The "#" argument is the capacity on entry and the number of elements delivered on return.
    // Three longs take 12 bytes; S_IO_MORE_DATA reports that "rest" is still waiting.
    EXPECT_EQ(Scan(&source, nullptr, "%#ly", &count, v), S_IO_MORE_DATA);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(v[2], 0x01010101);
    EXPECT_EQ(source.Rest(), "rest");
  }
  {
    // The response ends after 7 bytes: one element delivered, the second half
    // written and not swapped.
    CFakeBuffer source(B("\x00\x00\x00\x01\xAA\xBB\xCC"));
    // The prefilled 0x11111111 shows which bytes were touched. AA BB CC land in the three lowest
    // addresses and the top byte keeps its 11, which reads as 0x11CCBBAA on this host.
    int32_t v[3] = {0, 0x11111111, 0};
    int count = 3;
    EXPECT_EQ(Scan(&source, nullptr, "%#ly", &count, v), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(static_cast<uint32_t>(v[1]), 0x11CCBBAAu);
  }
  {
    CFakeBuffer source(B("\x01\x02\x03\x04\x05\x06\x07\x08"));
    int64_t v = 0;
    EXPECT_EQ(Scan(&source, nullptr, "%1Iy", &v), S_OK);
    EXPECT_EQ(v, 0x0102030405060708);
  }
}

TEST(RawBinaryRead, NoCountIntoACallerArrayTakesNoArgument) {
  CFakeBuffer source("ABCD");
  BYTE v[4] = {};
  auto args = MakeArgs(v);
  CArgCursor cursor = args.Cursor();
  // The directive is called directly so that the cursor can be examined. The missing count must be
  // found before the pointer is taken and before the source is read.
  EXPECT_EQ(CFormattedIo::ReadRawBinaryDirective(&source, "%y", cursor), E_UNEXPECTED);
  EXPECT_EQ(cursor.remaining(), 1u);
  EXPECT_EQ(source.readCalls, 0);
}

TEST(RawBinaryRead, SuppressedReadsDropTheData) {
  CFakeBuffer rest("ABCDEFG");
  rest.AddResponse("next");
  // Without a count the discard runs to the end of the current response and must stop there:
  // "next" is queued as a separate response and has to survive for the following scan.
  EXPECT_EQ(Scan(&rest, nullptr, "%*y"), S_OK);  // the rest of the response
  EXPECT_TRUE(rest.ResponseEnded());
  std::string next;
  EXPECT_EQ(Scan(&rest, nullptr, "%$Ct", &next), S_OK);
  EXPECT_EQ(next, "next");

  CFakeBuffer counted("ABCDEFG");
  int count = 2;
  // Suppression drops the target array but not the "#" argument. Two shorts are 4 bytes, so "ABCD"
  // is discarded.
  EXPECT_EQ(Scan(&counted, nullptr, "%*#hy", &count), S_IO_MORE_DATA);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(counted.Rest(), "EFG");
}

TEST(RawBinaryRead, NewSafeArrays) {
  {
    std::string bytes(1234, 'x');  // more than one chunk
    bytes[1233] = '\n';            // a trailing read terminator is data
    CFakeBuffer source(bytes);
    SafeArrayHolder array;
    EXPECT_EQ(Scan(&source, nullptr, "%$Sy", &array.psa), S_OK);
    std::vector<BYTE> got = VectorOf<BYTE>(array.psa, VT_UI1);
    EXPECT_EQ(got.size(), 1234u);
    EXPECT_EQ(got.back(), '\n');
  }
  {
    std::string bytes;
    // Even positions hold 01 and odd ones 02, so each pair reads as 0x0102. The 1001 bytes make
    // 500 pairs with one byte left over.
    for (int i = 0; i < 1001; ++i) bytes += char(i % 2 ? 0x02 : 0x01);
    CFakeBuffer source(bytes);
    SafeArrayHolder array;
    EXPECT_EQ(Scan(&source, nullptr, "%$Shy", &array.psa), S_OK);
    std::vector<int16_t> got = VectorOf<int16_t>(array.psa, VT_I2);
    EXPECT_EQ(got.size(), 500u);  // the odd byte is no element
    EXPECT_EQ(got.front(), 0x0102);
  }
  {
    CFakeBuffer source(B("\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05"));
    // The old array has three elements and the count is 4. Getting four back proves that a new
    // array was built rather than the old one filled.
    SafeArrayHolder array(MakeVector<int16_t>(VT_I2, {7, 7, 7}));
    int count = 4;
    EXPECT_EQ(Scan(&source, nullptr, "%#$Shy", &count, &array.psa), S_IO_MORE_DATA);
    EXPECT_EQ(VectorOf<int16_t>(array.psa, VT_I2), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(source.Rest(), B("\x00\x05"));
  }
  {
    CFakeBuffer source(B("\x01\x00\x00\x00\x02\x00\x00\x00"));
    SafeArrayHolder array;
    EXPECT_EQ(Scan(&source, nullptr, "%!ol$Sly", &array.psa), S_OK);
    EXPECT_EQ(VectorOf<int32_t>(array.psa, VT_I4), (std::vector<int32_t>{1, 2}));
  }
  {
    CFakeBuffer failing("AB", /*end=*/false);
    SAFEARRAY* old = MakeVector<BYTE>(VT_UI1, {9});
    SafeArrayHolder array(old);
    // Four bytes are wanted and two arrive before the timeout. The caller's pointer must stay as
    // it was, since the holder still owns that array and destroys it.
    EXPECT_EQ(Scan(&failing, nullptr, "%4$Sy", &array.psa), CFakeBuffer::kTimeout);
    EXPECT_EQ(array.psa, old);
  }
}

TEST(RawBinaryRead, CountsThatDoNotFitAreRefused) {
  CFakeBuffer source("ABCD");
  int64_t v = 0;
  int count = 0x7FFFFFFF;
  // 0x7FFFFFFF elements of 8 bytes are 17,179,869,176 bytes, which do not fit 32 bits. The refusal
  // has to come before any read, because v has room for one element.
  EXPECT_EQ(Scan(&source, nullptr, "%#Iy", &count, &v), E_INVALIDARG);
  EXPECT_EQ(source.readCalls, 0);
  int negative = -4;
  EXPECT_EQ(Scan(&source, nullptr, "%#Iy", &negative, &v), E_INVALIDARG);
  EXPECT_EQ(source.readCalls, 0);
}

TEST(RawBinaryRoundTrip, WrittenDataReadsBackWithTheSameDirective) {
  // The bytes of -1 are the same in either order, so the other two values are the ones that reveal
  // a mismatch: 0x7F000001 reversed is 0x0100007F.
  const int32_t values[] = {-1, 0x7F000001, 12345};
  for (const char* format : {"%3ly", "%3!olly", "%3!obly"}) {
    SCOPED_TRACE(format);
    CFakeBuffer sink;
    // A failed write ends the test here, since the read below is fed from what the sink received.
    ASSERT_EQ(CFormattedIo::Printf(&sink, nullptr, format, values), S_OK);
    CFakeBuffer source(sink.written);
    int32_t back[3] = {};
    EXPECT_EQ(Scan(&source, nullptr, format, back), S_OK);
    EXPECT_EQ(std::vector<int32_t>(back, back + 3), std::vector<int32_t>(values, values + 3));
  }
}

}  // namespace
