// IEEE 488.2 blocks: "%b" and "%B" written, "%b" read, into caller arrays and
// SAFEARRAYs, in both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "FakeBuffer.h"
#include "array_test_util.h"
#include "formatted_io/FormattedIo.h"

namespace {

// --- writing -------------------------------------------------------------------------

struct BlockWriteCase {
  const char* format;
  // Copied into the sink's swapBytes. On this little-endian host, true puts the most significant
  // byte first.
  bool swap;
  std::string bytes;  // what the sink holds afterwards
  HRESULT hr;
};

TEST(BlockWrite, ShortElementsFromACallerArray) {
  const int16_t values[] = {1, 2, 3};
  // In "#16" the 1 says that one length digit follows and the 6 is the byte count, 3 elements * 2
  // bytes. "%B" writes "#0" with no length, so a newline has to mark the end. A count of 0 still
  // gives a complete header, "#10".
  const BlockWriteCase cases[] = {
      {"%3hb", true, B("#16\x00\x01\x00\x02\x00\x03"), S_OK},
      {"%3hb", false, B("#16\x01\x00\x02\x00\x03\x00"), S_OK},
      {"%2hb", true, B("#14\x00\x01\x00\x02"), S_OK},
      {"%0hb", true, "#10", S_OK},
      {"%hb", true, "", E_UNEXPECTED},  // no count and no SAFEARRAY
      {"%2hB", true, B("#0\x00\x01\x00\x02\n"), S_OK},
      {"%3hB", false, B("#0\x01\x00\x02\x00\x03\x00\n"), S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CFakeBuffer sink;
    sink.swapBytes = c.swap;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, c.format, values), c.hr);
    EXPECT_EQ(sink.written, c.bytes);
    EXPECT_TRUE(sink.messages.empty());  // nothing flushed: the caller ends the message
  }
}

TEST(BlockWrite, ByteElementsAndArguments) {
  const BYTE ab[] = {0x41, 0x42, 0x43};
  CFakeBuffer sink;
  EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, "%2B", ab), S_OK);
  EXPECT_EQ(sink.written, "#0AB\n");

  CFakeBuffer star;
  EXPECT_EQ(CFormattedIo::Printf(&star, nullptr, "%*b", 3, ab), S_OK);
  EXPECT_EQ(star.written, "#13ABC");

  CFakeBuffer null;
  EXPECT_EQ(CFormattedIo::Printf(&null, nullptr, "%2b", static_cast<const BYTE*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(null.written, "");

  // Three longs are 12 bytes, so the length itself takes two digits and the header becomes "#212".
  const int32_t longs[] = {0x01020304, 5, 6};
  CFakeBuffer three;
  three.swapBytes = true;
  EXPECT_EQ(CFormattedIo::Printf(&three, nullptr, "%3lb", longs), S_OK);
  EXPECT_EQ(three.written, B("#212\x01\x02\x03\x04\x00\x00\x00\x05\x00\x00\x00\x06"));
}

TEST(BlockWrite, FormattedIntoAStringKeepsTheHostOrder) {
  const int16_t values[] = {1, 2, 3};
  std::string text = "DATA ";
  // Formatting into a string involves no buffer whose swap flag could be set, so the bytes match
  // the swap-off case above. The block is appended and the text already there is kept.
  EXPECT_EQ(CFormattedIo::FormatString(&text, nullptr, "%3hb", values), S_OK);
  EXPECT_EQ(text, B("DATA #16\x01\x00\x02\x00\x03\x00"));
}

TEST(BlockWrite, SafeArraySource) {
  SafeArrayHolder five(MakeVector<int32_t>(VT_I4, {1, 2, 3, 4, 5}));
  std::string all = "#220";
  // The explicit length 3 is needed because a string made from the bare literal would stop at its
  // first NUL. Three zero bytes and then the value spell a long with its most significant byte
  // first.
  for (int32_t v : {1, 2, 3, 4, 5}) all += std::string("\0\0\0", 3) + char(v);
  // The header must describe what is sent, not what the array holds: with count 3 it says 12
  // bytes, followed by the first 12 data bytes, which start after the four characters of "#220".
  // Counts of 9 and 0 both give the whole array.
  const BlockWriteCase cases[] = {
      {"%$Slb", true, all, S_OK},
      {"%3$Slb", true, "#212" + all.substr(4, 12), S_OK},
      {"%9$Slb", true, all, S_OK},
      {"%0$Slb", true, all, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    CFakeBuffer sink;
    sink.swapBytes = c.swap;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, c.format, five.psa), c.hr);
    EXPECT_EQ(sink.written, c.bytes);
  }
  SafeArrayHolder bytes(MakeVector<BYTE>(VT_UI1, {1, 2}));
  SafeArrayHolder matrix(MakeMatrix(VT_I4));
  SafeArrayHolder lowerOne(MakeVector<int32_t>(VT_I4, {1, 2}, 1));
  // Wrong element type, two dimensions, lower bound 1 and null are refused before the header, so
  // the sink never holds the start of a block without its data.
  for (SAFEARRAY* bad : {bytes.psa, matrix.psa, lowerOne.psa, static_cast<SAFEARRAY*>(nullptr)}) {
    CFakeBuffer sink;
    EXPECT_EQ(CFormattedIo::Printf(&sink, nullptr, "%$Slb", bad), E_INVALIDARG);
    EXPECT_EQ(sink.written, "");
  }
  EXPECT_EQ(five.psa->cLocks, 0u);  // every access was given up
}

// The header has a single digit for the number of length digits, so a length can have nine digits
// at most and 999,999,999 bytes is the limit.
TEST(BlockWrite, ByteCountNeedingTenDigitsIsRefusedBeforeWriting) {
  // The counts are refused before any element is touched, so one element suffices.
  const double d = 1.0;
  const int64_t i = 1;
  const int32_t l = 1;
  CFakeBuffer a, b, c;
  EXPECT_EQ(CFormattedIo::Printf(&a, nullptr, "%*Zb", 125'000'000, &d), E_INVALIDARG);  // 1,000,000,000 bytes
  // INT_MAX * 8 is 17,179,869,176. Cut to 32 bits it would become 4,294,967,288, so the product
  // has to be checked at a greater width.
  EXPECT_EQ(CFormattedIo::Printf(&b, nullptr, "%*Ib", INT_MAX, &i), E_INVALIDARG);      // beyond 32 bits
  // 250,000,000 * 4 reaches the same ten-digit length with a smaller element: the limit is on
  // bytes, not on elements.
  EXPECT_EQ(CFormattedIo::Printf(&c, nullptr, "%*lb", 250'000'000, &l), E_INVALIDARG);
  EXPECT_EQ(a.written + b.written + c.written, "");
}

TEST(BlockWrite, ShortWritesAndSinkFailures) {
  const int16_t values[] = {1, 2, 3};
  CFakeBuffer shortSink;
  // "#16" takes three of the five bytes, so two of the six data bytes get through before the sink
  // stops accepting.
  shortSink.LimitWrites(5);  // header and one byte of the first element
  EXPECT_EQ(CFormattedIo::Printf(&shortSink, nullptr, "%3hb", values), E_UNEXPECTED);

  CFakeBuffer newline;
  // The data arrives whole, yet losing the terminator is still a failure, because a "#0" block has
  // no length from which a reader could find its end.
  newline.LimitWrites(4);  // "#0" and the two bytes, not the newline
  const BYTE ab[] = {0x41, 0x42};
  EXPECT_EQ(CFormattedIo::Printf(&newline, nullptr, "%2B", ab), E_UNEXPECTED);
  EXPECT_EQ(newline.written, "#0AB");

  CFakeBuffer failing;
  // Call 0 is the first write. Its error code is handed back as it is, and no data may follow a
  // header that failed.
  failing.FailCall(0, E_ACCESSDENIED);  // the header
  EXPECT_EQ(CFormattedIo::Printf(&failing, nullptr, "%3hb", values), E_ACCESSDENIED);
  EXPECT_EQ(failing.written, "");
}

// --- reading -------------------------------------------------------------------------

struct BlockReadCase {
  const char* format;
  int capacity;  // the "#" argument
  std::string response;
  // In the cases below S_IO_MORE_DATA goes with a non-empty rest and S_OK with a response that was
  // used up.
  HRESULT hr;
  // Compared as text up to the first NUL, so the data in these cases contains none.
  std::string stored;
  int count;  // the "#" argument afterwards
  std::string rest;
};

TEST(BlockRead, BytesIntoACallerArray) {
  const std::string tail = "xyz";
  // The header decides what happens to data beyond the capacity. With "#15" and room for 3, "DE"
  // is read and dropped so that the source stands after the block. With "#0" the end is unknown,
  // so "EF" stays unread for a later directive.
  const BlockReadCase cases[] = {
      {"%5b", 0, "#15ABCDE" + tail, S_IO_MORE_DATA, "ABCDE", 0, tail},
      {"%#b", 4, "#0ABCDEF", S_IO_MORE_DATA, "ABCD", 4, "EF"},
      {"%#b", 10, "#0ABCDEF", S_OK, "ABCDEF", 6, ""},
      {"%#b", 3, "#15ABCDE" + tail, S_IO_MORE_DATA, "ABC", 3, tail},     // the rest of the block is dropped
      {"%#b", 10, "#15ABCDE" + tail, S_IO_MORE_DATA, "ABCDE", 5, tail},  // exactly the block is read
      {"%#b", 10, "#15AB", S_OK, "AB", 2, ""},                           // the response ends early
      {"%#b", 5, "#10" + tail, S_IO_MORE_DATA, "", 0, tail},             // an empty block
      {"%#b", 5, "#10", S_OK, "", 0, ""},
      {"%#b", 5, "#0", S_OK, "", 0, ""},
      // A length the data does not back: what fits is stored, the rest of
      // the response dropped in small pieces.
      {"%#b", 2, "#9999999999ABCD", S_OK, "AB", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + c.response);
    CFakeBuffer source(c.response);
    // The cases store at most 10 bytes, so the zeroed remainder ends the string that is built from
    // this buffer below.
    BYTE data[16] = {};
    int count = c.capacity;
    // A format with "#" takes the count pointer ahead of the array. "%5b" has no such argument, so
    // its count stays at the 0 it started with.
    HRESULT hr = std::string_view(c.format).find('#', 1) != std::string_view::npos
                     ? Scan(&source, nullptr, c.format, &count, data)
                     : Scan(&source, nullptr, c.format, data);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), c.stored);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(source.Rest(), c.rest);
  }
}

TEST(BlockRead, MalformedHeadersAreRefused) {
  // The header has to be parsed strictly, digit by digit. A general number parser would accept
  // "+5" or " 5" as 5 and then take the wrong bytes as data. The colon is the character directly
  // after "9", which catches a digit test with a bad upper bound.
  const char* responses[] = {
      " #15ABCDE",  // a blank before the mark
      "#A12345",    // no digit count
      "#:12345",
      "#2+5ABCDE",  // a sign among the length digits
      "#2 5ABCDE",  // a blank among the length digits
      "#3 12ABCDEFGHIJKL",
      "#2-1A",
      "#21",  // fewer length digits than announced
      "#",    // the response ends after the mark
      "#1",
      "",
  };
  for (const char* response : responses) {
    SCOPED_TRACE(response);
    CFakeBuffer source(response);
    BYTE data[16] = {};
    int count = 10;
    EXPECT_EQ(Scan(&source, nullptr, "%#b", &count, data), E_UNEXPECTED);
    // A bad header must leave both the count and the array as the caller set them.
    EXPECT_EQ(count, 10);
    EXPECT_EQ(data[0], 0);
  }
}

TEST(BlockRead, ShortsBoundedByTheArrayAndByTheBlock) {
  std::string twenty = "#220";
  // Ten shorts with the high byte first make up the 20 bytes that "#220" announces.
  for (int i = 1; i <= 10; ++i) twenty += std::string("\0", 1) + char(i);
  {
    CFakeBuffer source(twenty + "tail");
    source.swapBytes = true;
    int16_t data[4] = {};
    // Four shorts use 8 of the 20 bytes. The other 12 must be read and dropped, or the next
    // directive would take them for its own input.
    EXPECT_EQ(Scan(&source, nullptr, "%4hb", data), S_IO_MORE_DATA);
    EXPECT_EQ(std::vector<int16_t>(data, data + 4), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(source.Rest(), "tail");  // no byte of the block left unread
  }
  {
    // The escape \x09 ends at the "t", which is no hex digit. A following letter from a to f would
    // become part of the escape and need a split literal.
    CFakeBuffer source(B("#16\x00\x07\x00\x08\x00\x09tail"));
    source.swapBytes = true;
    int16_t data[10] = {};
    int count = 10;
    // There is room for ten shorts but the block holds 6 bytes, so three are delivered and the
    // count is lowered to 3. The fourth slot keeps its zero.
    EXPECT_EQ(Scan(&source, nullptr, "%#hb", &count, data), S_IO_MORE_DATA);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<int16_t>(data, data + 4), (std::vector<int16_t>{7, 8, 9, 0}));
    EXPECT_EQ(source.Rest(), "tail");
  }
  {
    CFakeBuffer source(B("#15ABCDExyz"));
    int16_t data[4] = {};
    EXPECT_EQ(Scan(&source, nullptr, "%hb", data), E_UNEXPECTED);  // a caller array needs a count
  }
}

TEST(BlockRead, SuppressedBlockDiscardsExactlyItsBytes) {
  CFakeBuffer source("#15ABCDExyz");
  // With suppression neither a count nor a target is passed; the length in the header alone
  // decides that five bytes go.
  EXPECT_EQ(Scan(&source, nullptr, "%*b"), S_IO_MORE_DATA);
  EXPECT_EQ(source.Rest(), "xyz");
}

TEST(BlockRead, IntoANewSafeArray) {
  struct Case {
    const char* format;
    std::string response;
    HRESULT hr;
    std::vector<int16_t> elements;
    std::string rest;
  } cases[] = {
      {"%$Shb", B("#16\x00\x01\x00\x02\x00\x03"), S_OK, {1, 2, 3}, ""},
      {"%0$Shb", B("#16\x00\x01\x00\x02\x00\x03;"), S_IO_MORE_DATA, {1, 2, 3}, ";"},  // count 0: everything
      {"%2$Shb", B("#16\x00\x01\x00\x02\x00\x03;"), S_IO_MORE_DATA, {1, 2}, ";"},
      {"%$Shb", B("#15\x00\x01\x00\x02\x00"), S_OK, {1, 2}, ""},  // a trailing part of an element is dropped
      {"%$Shb", "#10;", S_IO_MORE_DATA, {}, ";"},                 // empty blocks are empty arrays
      {"%$Shb", "#0", S_OK, {}, ""},
      {"%$Shb", B("#9999999999\x00\x05"), S_OK, {5}, ""},  // the length is not taken on trust
  };
  for (const auto& c : cases) {
    // The parentheses make the inner sum a std::string first. Without them two character pointers
    // would be added, which does not compile.
    SCOPED_TRACE(c.format + (" on " + c.response));
    CFakeBuffer source(c.response);
    source.swapBytes = true;
    SafeArrayHolder target(MakeVector<int16_t>(VT_I2, {9, 9}));  // replaced (and destroyed) on success
    EXPECT_EQ(Scan(&source, nullptr, c.format, &target.psa), c.hr);
    // VectorOf returns seven default values when the array has the wrong type or shape, so the
    // rows that expect no elements cannot pass on a bad array.
    EXPECT_EQ(VectorOf<int16_t>(target.psa, VT_I2), c.elements);
    EXPECT_EQ(source.Rest(), c.rest);
  }
}

TEST(BlockRead, FailureKeepsTheTargetsArray) {
  // One header fails at the digit count and the other ends before its length digits, so both fail
  // before any data is read.
  for (const char* response : {"#A", "#2"}) {
    SCOPED_TRACE(response);
    CFakeBuffer source(response);
    SAFEARRAY* old = MakeVector<int32_t>(VT_I4, {7});
    SafeArrayHolder target(old);
    EXPECT_EQ(Scan(&source, nullptr, "%$Slb", &target.psa), E_UNEXPECTED);
    EXPECT_EQ(target.psa, old);
  }
  // Four of the eight announced bytes arrive, enough for one whole long. Even so the partial
  // result must not replace the caller's array.
  CFakeBuffer stalled("#18ABCD", /*end=*/false);  // the data stops: the read times out
  SAFEARRAY* old = MakeVector<int32_t>(VT_I4, {7});
  SafeArrayHolder target(old);
  EXPECT_EQ(Scan(&stalled, nullptr, "%$Slb", &target.psa), CFakeBuffer::kTimeout);
  EXPECT_EQ(target.psa, old);
  // An unchanged pointer could still refer to a destroyed array, so the contents are checked as
  // well.
  EXPECT_EQ(VectorOf<int32_t>(target.psa, VT_I4), std::vector<int32_t>{7});
}

// --- round trips of every element type, both byte orders ---------------------------------

template <class T>
struct BlockType;
// Each specialization pairs a size letter with the VARTYPE that a SAFEARRAY of that element must
// have. The primary template has no body, so a type added to BlockElementTypes without a
// specialization does not compile.
template <>
struct BlockType<uint8_t> {
  static constexpr const char* letter = "";
  static constexpr VARTYPE vt = VT_UI1;
};
template <>
struct BlockType<int16_t> {
  static constexpr const char* letter = "h";
  static constexpr VARTYPE vt = VT_I2;
};
template <>
struct BlockType<int32_t> {
  static constexpr const char* letter = "l";
  static constexpr VARTYPE vt = VT_I4;
};
// Float and double differ just in the case of the letter: "z" reads 4 bytes and "Z" reads 8.
template <>
struct BlockType<float> {
  static constexpr const char* letter = "z";
  static constexpr VARTYPE vt = VT_R4;
};
template <>
struct BlockType<double> {
  static constexpr const char* letter = "Z";
  static constexpr VARTYPE vt = VT_R8;
};
template <>
struct BlockType<int64_t> {
  static constexpr const char* letter = "I";
  static constexpr VARTYPE vt = VT_I8;
};

template <class T>
class BlockRoundTrip : public ::testing::Test {};
using BlockElementTypes = ::testing::Types<uint8_t, int16_t, int32_t, float, double, int64_t>;
TYPED_TEST_SUITE(BlockRoundTrip, BlockElementTypes);

TYPED_TEST(BlockRoundTrip, WrittenBlocksReadBack) {
  using T = TypeParam;
  // Held as std::string so that the formats below can be joined with "+".
  const std::string letter = BlockType<T>::letter;
  std::vector<T> values;
  // The largest value is 699 * 37 + 1 = 25864, which fits int16_t and is exact in a float. For
  // uint8_t the cast keeps the value modulo 256, so the sequence is still predictable.
  for (int i = 0; i < 700; ++i) values.push_back(static_cast<T>(i * 37 + 1));  // more than one chunk of bytes
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "host order");
    CFakeBuffer sink;
    sink.swapBytes = swap;
    // The "*" count is passed as an int, hence the cast from size_t. ASSERT stops the test because
    // the steps below depend on the written block.
    ASSERT_EQ(CFormattedIo::Printf(&sink, nullptr, "%*" + letter + "b", static_cast<int>(values.size()), values.data()),
              S_OK);
    // The header is "#", the number of length digits, then the length. For double, 700 * 8 = 5600
    // bytes gives "#45600"; for uint8_t it is "#3700".
    const std::string header = "#" + std::to_string(std::to_string(values.size() * sizeof(T)).size()) +
                               std::to_string(values.size() * sizeof(T));
    ASSERT_EQ(sink.written.substr(0, header.size()), header);
    // The first element's bytes in the order the flag asks for.
    T first = values[1];
    // values[1] lies sizeof(T) bytes after the header, so the comparison checks the spacing of the
    // elements along with their byte order.
    std::string bytes(reinterpret_cast<const char*>(&first), sizeof(T));
    if (swap) std::reverse(bytes.begin(), bytes.end());
    EXPECT_EQ(sink.written.substr(header.size() + sizeof(T), sizeof(T)), bytes);

    // Two copies stand back to back, one for the caller's array and one for the SAFEARRAY. The
    // second can be parsed just when the first read stops exactly at the end of its block.
    CFakeBuffer source(sink.written + sink.written);
    source.swapBytes = swap;
    // Five spare elements make the block and not the capacity end the first read, so the count
    // must come back as 700 and not 705.
    std::vector<T> back(values.size() + 5);
    int count = static_cast<int>(back.size());
    SafeArrayHolder array;
    // S_OK also shows that both blocks were used up with nothing left over.
    EXPECT_EQ(Scan(&source, nullptr, "%#" + letter + "b%$S" + letter + "b", &count, back.data(), &array.psa), S_OK);
    EXPECT_EQ(count, static_cast<int>(values.size()));
    back.resize(values.size());
    EXPECT_EQ(back, values);
    EXPECT_EQ(VectorOf<T>(array.psa, BlockType<T>::vt), values);
  }
}

}  // namespace
