// IEEE 488.2 definite-length blocks at the session level.
#include <cstring>
#include <string>
#include <vector>

#include "SessionFixture.h"

using namespace iotest;

namespace {

using BlockTest = SessionTest;

// The swap flag starts out true after Open, so the values 1 and 2 go out high byte first as 0 1 0
// 2; with it false they keep the host's low-byte-first order. The header is the same both times:
// "#14" means one length digit, then 4 bytes (2 elements of 2 bytes each). Each write polls once,
// which gives the 2 polls at the end.
TEST_F(BlockTest, WrittenBlocksFollowTheSwapFlag) {
  const int16_t values[] = {1, 2};
  ASSERT_EQ(S_OK, session.WriteBinaryBlockShort(values, 2, true, -2));
  session.SetSwapBytes(false);
  ASSERT_EQ(S_OK, session.WriteBinaryBlockShort(values, 2, true, -2));
  EXPECT_EQ((std::vector<std::string>{Bytes({'#', '1', '4', 0, 1, 0, 2, '\n'}),
                                      Bytes({'#', '1', '4', 1, 0, 2, 0, '\n'})}),
            fake->Messages());
  EXPECT_EQ(2, poller.polls);
}

// 125 doubles of 8 bytes make 1000 bytes, so the length needs 4 digits and the header is "#41000".
// The header counts bytes, not elements, and leaves out both itself and the closing line feed: 6 +
// 1000 + 1 characters go out in all.
TEST_F(BlockTest, TheHeaderCarriesTheByteCount) {
  std::vector<double> values(125, 1.0);
  ASSERT_EQ(S_OK, session.WriteBinaryBlockDouble(values.data(), 125, true, -2));
  EXPECT_EQ("#41000", fake->Messages().at(0).substr(0, 6));
  EXPECT_EQ(6u + 1000u + 1u, fake->Messages().at(0).size());
  const float f[] = {1.0f};
  ASSERT_EQ(S_OK, session.WriteCommandBinaryBlockFloat("DATA ", f, 1, true, -2));
  // The command text stands directly before the header, in the same message. 1.0f is 0x3F800000,
  // sent high byte first.
  EXPECT_EQ(Bytes({'D', 'A', 'T', 'A', ' ', '#', '1', '4', 0x3F, 0x80, 0, 0, '\n'}), fake->Messages().at(1));
}

// A null data pointer is accepted when the count is 0. The header is then "#10": one length digit,
// and that digit is 0.
TEST_F(BlockTest, AZeroLengthBlockStillEndsItsMessage) {
  for (bool swap : {true, false}) {
    session.SetSwapBytes(swap);
    ASSERT_EQ(S_OK, session.WriteBinaryBlockLong(nullptr, 0, true, -2));
    EXPECT_EQ("#10\n", fake->Messages().back()) << swap;
    EXPECT_TRUE(fake->Writes().back().end);
  }
  // Without the end flag nothing is flushed, so the 3 header characters wait in the write buffer
  // for whatever is written next.
  ASSERT_EQ(S_OK, session.WriteBinaryBlockLong(nullptr, 0, false, -2));
  EXPECT_EQ(3, session.GetBuffer()->WriteCount());
}

// 125000000 doubles are 1000000000 bytes, a length of 10 digits, while the single digit after '#'
// can announce 9 at most. The pointer has just one double behind it, so the check must come before
// any data is touched. The prefix "DATA " must not stay behind in the buffer either, or it would
// lead the next message.
TEST_F(BlockTest, ACountThatDoesNotFitTheHeaderIsRefusedBeforeWriting) {
  const double one = 1;
  EXPECT_EQ(kError42, session.WriteCommandBinaryBlockDouble("DATA ", &one, 125000000, true, -2));
  EXPECT_EQ(kError8, session.WriteBinaryBlockDouble(&one, -1, true, -2));
  EXPECT_TRUE(fake->Writes().empty());
  EXPECT_EQ(0, session.GetBuffer()->WriteCount());
}

// The block holds 5 bytes and the caller takes 4, so the 'O' and the line feed have to be dropped.
// The 5 bytes still pending are "NEXT\n", which shows that the discard stops at the end of its own
// message.
TEST_F(BlockTest, ReadWithDiscardRestDropsTheRestOfTheMessage) {
  fake->QueueReply("#15HELLO\n");
  fake->QueueReply("NEXT\n");
  BYTE data[4] = {};
  int actual = 0;
  EXPECT_EQ(S_OK, session.ReadBinaryBlockByte(data, 4, &actual, false, true, -2));
  EXPECT_EQ(4, actual);
  EXPECT_EQ("HELL", std::string(reinterpret_cast<char*>(data), 4));
  EXPECT_EQ(5u, fake->PendingInput());
  EXPECT_EQ(1, poller.polls);
  std::string next;
  ASSERT_EQ(S_OK, session.ReadStringNoPoll(&next, -2));
  EXPECT_EQ("NEXT", next);
  // What follows the block in the same message goes too.
  fake->QueueReply("#13ABC;MORE TEXT\n");
  fake->QueueReply("LAST\n");
  EXPECT_EQ(S_OK, session.ReadBinaryBlockByteNoPoll(data, 4, &actual, false, true, -2));
  EXPECT_EQ(3, actual);
  ASSERT_EQ(S_OK, session.ReadStringNoPoll(&next, -2));
  EXPECT_EQ("LAST", next);
}

// Only the second row succeeds: its seek flag lets the reader skip the leading space to find '#'.
// The others fail for a byte before '#', a digit count of 0 or a non-digit, a space or sign inside
// the length, or a length cut off by the line feed.
TEST_F(BlockTest, HeaderTable) {
  struct Case {
    const char* reply;
    bool seek;
    HRESULT hr;
  };
  for (const Case& c : {Case{" #13abc\n", false, kError23}, Case{" #13abc\n", true, S_OK},
                        Case{"#0abc\n", false, kError23}, Case{"#2 3abc\n", false, kError23},
                        Case{"#2-1abc\n", false, kError23}, Case{"#x\n", false, kError23},
                        Case{"#3\n", false, kError23}, Case{"#\n", false, kError23}}) {
    // A refused reply may leave bytes unread, so each row gets a fresh transport and a reopened
    // session. The error record is cleared as well, so that the text checked below comes from this
    // row.
    fake.Renew();
    ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
    ClearErrorInfo();
    fake->QueueReply(c.reply);
    BYTE data[8] = {};
    int actual = 0;
    EXPECT_EQ(c.hr, session.ReadBinaryBlockByteNoPoll(data, 8, &actual, c.seek, true, -2)) << c.reply;
    if (c.hr == kError23) {
      EXPECT_EQ("OrvaneTolm: Unexpected response from the instrument.\r\nBinary block header not found.",
                ErrorDescription())
          << c.reply;
    } else {
      EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(data), 3));
    }
  }
}

// The header "#217" announces 17 bytes against a limit of 16. The refusal rests on the announced
// length, and the out pointer stays null.
TEST_F(BlockTest, ABlockLongerThanTheLimitIsRefused) {
  session.SetBinaryBlockLimit(16);
  fake->QueueReply("#217" + std::string(17, 'x') + "\n");
  SAFEARRAY* psa = nullptr;
  EXPECT_EQ(kError23, session.ReadBinaryBlockSafeArrayNoPoll(&psa, IoElementByte, false, true, -2));
  EXPECT_EQ(nullptr, psa);
  EXPECT_EQ(
      "OrvaneTolm: Unexpected response from the instrument.\r\nBinary block length of 17 bytes exceeds the limit of "
      "16 bytes.",
      ErrorDescription());
  // The limit belongs to one session: a new one starts at the default, whatever was set on this
  // one.
  EXPECT_EQ(kDefaultBinaryBlockLimit, CVisaComSession().GetBinaryBlockLimit());
}

TEST_F(BlockTest, AHugeAnnouncedLengthAllocatesOnlyWhatArrives) {
  // 900 MB announced, 8 bytes sent before the message ends.
  session.SetBinaryBlockLimit(int64_t{1} << 40);
  // The limit was raised so that this length passes the check and the early end of the message is
  // what stops the read. The 8 bytes that came make 2 longs, and the result is still S_OK.
  fake->QueueReply("#9900000000" + Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  SAFEARRAY* psa = nullptr;
  EXPECT_EQ(S_OK, session.ReadBinaryBlockSafeArrayNoPoll(&psa, IoElementLong, false, true, -2));
  CComSafeArrayPtr owner(psa);
  ASSERT_EQ(2u, SafeArrayElementCount(psa));
  EXPECT_EQ(0x01020304, static_cast<int32_t*>(psa->pvData)[0]);
}

// Bytes are reversed within each 4-byte element, not across the block: 3F 80 00 00 gives 1.0 and
// C0 00 00 00 gives -2.0, in the order they were sent.
TEST_F(BlockTest, SafeArrayReadsSwapEachElement) {
  fake->QueueReply("#18" + Bytes({0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0}) + "\n");
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(S_OK, session.ReadBinaryBlockSafeArray(&psa, IoElementFloat, false, true, -2));
  CComSafeArrayPtr owner(psa);
  VARTYPE vt = 0;
  SafeArrayGetVartype(psa, &vt);
  EXPECT_EQ(VT_R4, vt);
  ASSERT_EQ(2u, SafeArrayElementCount(psa));
  EXPECT_EQ(1.0f, static_cast<float*>(psa->pvData)[0]);
  EXPECT_EQ(-2.0f, static_cast<float*>(psa->pvData)[1]);
  EXPECT_EQ(0u, fake->PendingInput());
}

TEST_F(BlockTest, AnUnknownElementTypeLeavesOutNull) {
  // Starting from a real array makes the null check below meaningful: the call has to clear the
  // pointer even though it fails.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 1);  // destroyed by the call
  EXPECT_EQ(kError8, session.ReadBinaryBlockSafeArray(&psa, static_cast<IoElementType>(3), false, true, -2));
  EXPECT_EQ(nullptr, psa);
  EXPECT_EQ("OrvaneTolm: Invalid value '3' for method 'Exchange', parameter 'eType'.", ErrorDescription());
  EXPECT_EQ(kError8, session.ReadBinaryBlockSafeArray(&psa, IoElementText, false, true, -2));
  EXPECT_EQ(kError22, session.ReadBinaryBlockSafeArray(nullptr, IoElementByte, false, true, -2));
}

// When discardRest is false the terminator is still unread after the data, so the message is not
// finished and no poll is made. When it is true each of the three reads polls once, hence 3 *
// c.polls.
TEST_F(BlockTest, ThePollRunsOnlyAfterTheWholeBlockForEveryType) {
  struct Case {
    bool discardRest;
    int polls;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    poller.polls = 0;
    fake->QueueReply("#18" + std::string(8, '\0') + "\n");
    float f[2];
    int actual = 0;
    ASSERT_TRUE(SUCCEEDED(session.ReadBinaryBlockFloat(f, 2, &actual, false, c.discardRest, -2)));
    // Takes the terminator that a read without discardRest leaves behind, so that the next reply
    // begins at its '#'. The flush itself adds no poll.
    ASSERT_EQ(S_OK, session.FlushRead(-2));
    fake->QueueReply("#18" + std::string(8, '\0') + "\n");
    double d[1];
    ASSERT_TRUE(SUCCEEDED(session.ReadBinaryBlockDouble(d, 1, &actual, false, c.discardRest, -2)));
    ASSERT_EQ(S_OK, session.FlushRead(-2));
    fake->QueueReply("#14" + std::string(4, '\0') + "\n");
    int32_t l[1];
    ASSERT_TRUE(SUCCEEDED(session.ReadBinaryBlockLong(l, 1, &actual, false, c.discardRest, -2)));
    ASSERT_EQ(S_OK, session.FlushRead(-2));
    EXPECT_EQ(3 * c.polls, poller.polls) << c.discardRest;
  }
}

TEST_F(BlockTest, ALineFeedInsideTheDataIsData) {
  // The buffered read stops at the data's line feed; the block goes on past it.
  fake->QueueChunks({"#16AB\nCDE", "\n"});
  BYTE data[6] = {};
  int actual = 0;
  ASSERT_EQ(S_OK, session.ReadBinaryBlockByteNoPoll(data, 6, &actual, false, true, -2));
  EXPECT_EQ(6, actual);
  EXPECT_EQ("AB\nCDE", std::string(reinterpret_cast<char*>(data), 6));
  EXPECT_EQ(0u, fake->PendingInput());
}

// The third data byte is a line feed and the terminator follows it. If that terminator were left
// over, the query would read it as an empty answer instead of "ORVANE". There is deliberately no
// FlushRead between the two.
TEST_F(BlockTest, ABlockEndingInALineFeedLeavesNoStaleTerminator) {
  for (bool discardRest : {true, false}) {
    fake->QueueReply("#13AB\n\n");
    BYTE data[3] = {};
    int actual = 0;
    ASSERT_TRUE(SUCCEEDED(session.ReadBinaryBlockByteNoPoll(data, 3, &actual, false, discardRest, -2)));
    EXPECT_EQ(3, actual);
    fake->Expect("*IDN?\n", "ORVANE\n");
    std::string idn;
    EXPECT_EQ(S_OK, session.QueryStringNoPoll("*IDN?", &idn, -2));
    EXPECT_EQ("ORVANE", idn) << discardRest;
  }
}

}  // namespace
