// The formatted-I/O buffers of the session: terminator hiding, unread,
// binary reads, flush splitting and the failure texts.
#include <cstring>
#include <string>
#include <vector>

#include "SessionFixture.h"

using namespace iotest;

namespace {

// Gives the tests the session's own buffer, so buffered calls and the session's settings are
// checked together over one fake transport.
class BufferTest : public SessionTest {
 protected:
  // Asks the session on every call instead of keeping the reference, because some tests reopen the
  // session halfway through.
  IIoBuffer& Buffer() { return *session.GetBuffer(); }
};

// The status tells whether more characters follow. 'C' already returns S_OK because only the
// hidden terminator is left, so a caller never needs an extra read to find the end. One transport
// read serves all three characters.
TEST_F(BufferTest, ReadCharHidesTheTerminatorAndEndsWithSOk) {
  fake->QueueReply("ABC\n");
  struct Step {
    char c;
    HRESULT status;
  };
  for (Step want : {Step{'A', S_IO_MORE_DATA}, Step{'B', S_IO_MORE_DATA}, Step{'C', S_OK}}) {
    char c = 0;
    EXPECT_EQ(want.status, Buffer().ReadChar(&c));
    EXPECT_EQ(want.c, c);
  }
  EXPECT_EQ(1, fake->ReadCount());
}

// Giving back 'B' must also restore the state around it: reading it again returns S_OK, not
// S_IO_MORE_DATA, and the line feed does not show up as a character. No second transport read is
// made.
TEST_F(BufferTest, TheLastByteGivenBackComesAgainWithTheTerminatorStillHidden) {
  fake->QueueReply("AB\n");
  char c = 0;
  ASSERT_EQ(S_IO_MORE_DATA, Buffer().ReadChar(&c));
  ASSERT_EQ(S_OK, Buffer().ReadChar(&c));
  ASSERT_EQ('B', c);
  ASSERT_EQ(S_OK, Buffer().UnreadChar());
  c = 0;
  EXPECT_EQ(S_OK, Buffer().ReadChar(&c));
  EXPECT_EQ('B', c);
  EXPECT_EQ(1, fake->ReadCount());
}

// Same reply as in the ReadChar test, but here 4 bytes arrive instead of 3, since in binary data a
// line feed is an ordinary byte.
TEST_F(BufferTest, ReadBinaryDeliversTheTerminatorAsData) {
  fake->QueueReply("ABC\n");
  BYTE data[4] = {};
  int actual = 0;
  EXPECT_EQ(S_OK, Buffer().ReadBinary(data, 4, &actual, false));
  EXPECT_EQ(4, actual);
  EXPECT_EQ("ABC\n", std::string(reinterpret_cast<char*>(data), 4));
  // The termination character was off for that read and is on again.
  EXPECT_FALSE(fake->ReadTermCharEnabled().back());
  bool enabled = false;
  EXPECT_EQ(S_OK, session.GetTerminationCharacterEnabled(&enabled));
  EXPECT_TRUE(enabled);
}

// 4098 bytes need two fills of the 4096-byte buffer, one of 4096 and one of 2. The reply has no
// line feed, so END alone closes it.
TEST_F(BufferTest, AResponseLongerThanTheBufferArrivesWhole) {
  std::string reply(4096 + 2, 'x');
  // The repeating alphabet would expose bytes lost, repeated or swapped where the two fills meet;
  // a run of one letter would not.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>('a' + i % 26);
  fake->QueueReply(reply);
  std::vector<BYTE> got(reply.size());
  int actual = 0;
  EXPECT_EQ(S_OK, Buffer().Read(got.data(), static_cast<int>(got.size()), &actual, false));
  EXPECT_EQ(static_cast<int>(reply.size()), actual);
  EXPECT_EQ(reply, std::string(got.begin(), got.end()));
  EXPECT_EQ(2, fake->ReadCount());
}

TEST_F(BufferTest, AResponseOfOnlyTheTerminatorIsEmpty) {
  fake->QueueReply("\n");
  BYTE data[8];
  // Starts at -1 so that the 0 below proves the count was written.
  int actual = -1;
  EXPECT_EQ(S_OK, Buffer().Read(data, 8, &actual, false));
  EXPECT_EQ(0, actual);
}

// Stepping back needs a byte that was read from the current buffer contents. There is none before
// the first read, and none after FlushRead has emptied the buffer, so both give the same error.
TEST_F(BufferTest, UnreadCharBeforeAnyReadFailsAndAfterAReadStepsBack) {
  EXPECT_EQ(kError20, Buffer().UnreadChar());
  EXPECT_EQ(
      "OrvaneTolm: Could not allocate necessary memory.\r\nCan't push character back into read buffer.  "
      "Buffer has not been read from.",
      ErrorDescription());
  fake->QueueReply("AB\n");
  char c = 0;
  ASSERT_EQ(S_IO_MORE_DATA, Buffer().ReadChar(&c));
  ASSERT_EQ(S_OK, Buffer().UnreadChar());
  ASSERT_EQ(S_IO_MORE_DATA, Buffer().ReadChar(&c));
  EXPECT_EQ('A', c);
  ASSERT_EQ(S_OK, Buffer().FlushRead());
  EXPECT_EQ(kError20, Buffer().UnreadChar());
}

// With the end flag a line feed is added unless the text already ends in one, so "*CLS" and
// "*CLS\n" send the same bytes. Without the flag the text goes out as it stands and END is not
// set.
TEST_F(BufferTest, FlushWriteAppendsTheTerminatorOnceAndOnlyWithEnd) {
  struct Case {
    const char* buffered;
    bool sendEnd;
    const char* sent;
    bool end;
  };
  for (const Case& c : {Case{"*CLS", true, "*CLS\n", true}, Case{"*CLS\n", true, "*CLS\n", true},
                        Case{"*CLS", false, "*CLS", false}}) {
    fake.Renew();
    ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
    ASSERT_EQ(S_OK, Buffer().WriteString(c.buffered, nullptr, false));
    // WriteString without the end flag only fills the buffer; FlushWrite does the sending.
    EXPECT_TRUE(fake->Writes().empty());
    ASSERT_EQ(S_OK, Buffer().FlushWrite(c.sendEnd));
    ASSERT_EQ(1u, fake->Writes().size()) << c.buffered;
    EXPECT_EQ(c.sent, fake->Writes()[0].bytes);
    EXPECT_EQ(c.end, fake->Writes()[0].end);
    // A flush without END must not leave the session's own send-END setting switched off for later
    // writes.
    bool endEnabled = false;
    EXPECT_EQ(S_OK, session.GetSendEndEnabled(&endEnabled));
    EXPECT_TRUE(endEnabled);
  }
}

// Even with the end flag, an empty buffer sends no lone terminator.
TEST_F(BufferTest, FlushOfAnEmptyBufferSendsNothing) {
  EXPECT_EQ(S_OK, Buffer().FlushWrite(true));
  EXPECT_EQ(S_OK, Buffer().FlushWrite(false));
  EXPECT_TRUE(fake->Writes().empty());
}

// The full buffer goes out first, without END, so the instrument sees one message. The remaining
// 5000 - 4096 = 904 bytes follow with the terminator and END.
TEST_F(BufferTest, A5000ByteWriteSplitsAt4096) {
  std::string data(5000, 'Q');
  ASSERT_EQ(S_OK, Buffer().Write(reinterpret_cast<const BYTE*>(data.data()), 5000, nullptr, true));
  ASSERT_EQ(2u, fake->Writes().size());
  EXPECT_EQ(4096u, fake->Writes()[0].bytes.size());
  EXPECT_FALSE(fake->Writes()[0].end);
  EXPECT_EQ(std::string(904, 'Q') + "\n", fake->Writes()[1].bytes);
  EXPECT_TRUE(fake->Writes()[1].end);
}

TEST_F(BufferTest, AFailedIntermediateFlushSendsNothingMore) {
  std::string data(5000, 'Q');
  fake->FailNextWrite(ortolm::visa::VI_ERROR_TMO, "Timeout expired before operation completed");
  int written = -1;
  EXPECT_EQ(kVisaTimeout, Buffer().Write(reinterpret_cast<const BYTE*>(data.data()), 5000, &written, true));
  EXPECT_TRUE(fake->Writes().empty());  // neither the rest nor an END went out
  // The caller's count is left untouched on failure; it is not set to 0 or to a partial count.
  EXPECT_EQ(-1, written);
  EXPECT_EQ("Timeout expired before operation completed", ErrorDescription());
}

// A command the caller was told failed never reaches the instrument later,
// neither whole nor the part that did not go out.
TEST_F(BufferTest, AFailedFlushLeavesNothingForTheNextMessage) {
  // The two lengths fail at different points: "VOLT 5" in the closing flush, the 5000 bytes in the
  // flush of the first 4096, with 904 still to be buffered.
  struct Case {
    const char* name;
    std::string failing;
  } cases[] = {{"a short command", "VOLT 5"}, {"a 5000-byte write", std::string(5000, 'Q')}};
  for (const Case& c : cases) {
    // The transport is shared by both cases, so writes are counted from here. A failed write is
    // not recorded, which makes "CURR 1" the one new entry.
    const std::size_t before = fake->Writes().size();
    fake->FailNextWrite(ortolm::visa::VI_ERROR_TMO, "Timeout expired before operation completed");
    EXPECT_EQ(kVisaTimeout, Buffer().Write(reinterpret_cast<const BYTE*>(c.failing.data()),
                                           static_cast<int>(c.failing.size()), nullptr, true))
        << c.name;
    ASSERT_EQ(S_OK, Buffer().WriteString("CURR 1", nullptr, true)) << c.name;
    ASSERT_EQ(before + 1, fake->Writes().size()) << c.name;
    EXPECT_EQ("CURR 1\n", fake->Writes().back().bytes) << c.name;
  }
}

// The 5 bytes are "*RST" and the terminator added by the flush. Taking only 2 of them counts as a
// failure, and the text reports both numbers.
TEST_F(BufferTest, AShortLowLevelWriteIsError42) {
  fake->ShortNextWrite(2);
  ASSERT_EQ(S_OK, Buffer().WriteString("*RST", nullptr, false));
  EXPECT_EQ(kError42, Buffer().FlushWrite(true));
  EXPECT_EQ(
      "OrvaneTolm: I/O error: .\r\nFlush of formatted I/O write buffer only successfully sent 2 of 5 bytes to the "
      "device.",
      ErrorDescription());
}

// Read has already reached the end of the response, so another transport read would wait for data
// that is not coming.
TEST_F(BufferTest, FlushReadAfterTheEndMakesNoLowLevelRead) {
  fake->QueueReply("12\n");
  BYTE data[8];
  ASSERT_EQ(S_OK, Buffer().Read(data, 8, nullptr, false));
  const int reads = fake->ReadCount();
  EXPECT_EQ(S_OK, Buffer().FlushRead());
  EXPECT_EQ(reads, fake->ReadCount());
}

// The first ReadChar fills the buffer with 4096 of the 5001 bytes. FlushRead has to fetch and drop
// the other 905, then stop: the 5 bytes left are "next\n".
TEST_F(BufferTest, FlushReadDiscardsTheRestOfALongResponse) {
  fake->QueueReply(std::string(5000, 'z') + "\n");
  fake->QueueReply("next\n");
  char c;
  ASSERT_EQ(S_IO_MORE_DATA, Buffer().ReadChar(&c));
  EXPECT_EQ(S_OK, Buffer().FlushRead());
  EXPECT_EQ(5u, fake->PendingInput());
}

// The 10 asked for is an upper limit. The array ends up with 3 elements, and the hidden terminator
// is not one of them.
TEST_F(BufferTest, ReadSafeArrayIsCutToWhatArrived) {
  fake->QueueReply("xyz\n");
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(S_OK, Buffer().ReadSafeArray(&psa, 10, false));
  CComSafeArrayPtr owner(psa);
  EXPECT_EQ(3u, SafeArrayElementCount(psa));
  EXPECT_EQ(0, std::memcmp(psa->pvData, "xyz", 3));
}

// An unknown selector is ignored with S_OK, and both sizes stay at 4096. With the valid selector
// 0, a size of 0 is refused.
TEST_F(BufferTest, SetBufferSizeWithAnUnknownWhichChangesNothing) {
  EXPECT_EQ(S_OK, Buffer().SetBufferSize(7, 10));
  int size = 0;
  EXPECT_EQ(S_OK, Buffer().GetReadBufferSize(&size));
  EXPECT_EQ(4096, size);
  EXPECT_EQ(S_OK, Buffer().GetWriteBufferSize(&size));
  EXPECT_EQ(4096, size);
  EXPECT_EQ(E_POINTER, Buffer().GetReadBufferSize(nullptr));
  EXPECT_EQ(kError8, Buffer().SetBufferSize(0, 0));
}

// The count is checked against the array's 3 elements before anything is buffered, so the refused
// call adds nothing to the message sent next.
TEST_F(BufferTest, WriteSafeArrayRefusesACountBeyondTheArray) {
  CComSafeArrayPtr psa(SafeArrayCreateVector(VT_UI1, 0, 3));
  EXPECT_EQ(kError8, Buffer().WriteSafeArray(psa, 4, nullptr, true));
  EXPECT_TRUE(fake->Writes().empty());
  EXPECT_EQ(S_OK, Buffer().WriteSafeArray(psa, 3, nullptr, true));
  EXPECT_EQ(Bytes({0, 0, 0, '\n'}), fake->Writes().at(0).bytes);
}

// The count of 1 would fit every array here, so each refusal comes from the array itself: null,
// two dimensions, a lower bound of 1, or 2-byte elements where bytes are needed. Null has its own
// error code; the other three share one and differ in their text.
TEST_F(BufferTest, WriteSafeArrayChecksTheArray) {
  SAFEARRAYBOUND twoD[2] = {{2, 0}, {2, 0}};
  CComSafeArrayPtr matrix(SafeArrayCreate(VT_UI1, 2, twoD));
  CComSafeArrayPtr shifted(SafeArrayCreateVector(VT_UI1, 1, 3));
  CComSafeArrayPtr words(SafeArrayCreateVector(VT_I2, 0, 3));
  struct Case {
    SAFEARRAY* psa;
    HRESULT hr;
    const char* text;
  };
  for (const Case& c : {Case{nullptr, kError22, "OrvaneTolm: Null pointer passed for method 'Exchange', parameter "
                                                 "'SAFEARRAY is NULL.'."},
                        Case{matrix, kError8, "OrvaneTolm: Invalid value 'SAFEARRAY is not one-dimensional.' for "
                                              "method 'psa', parameter '<Unknown Value>'."},
                        Case{shifted, kError8, "OrvaneTolm: Invalid value 'SAFEARRAY is not zero-based.' for method "
                                               "'psa', parameter '<Unknown Value>'."},
                        Case{words, kError8, "OrvaneTolm: Invalid value 'SAFEARRAY was not of the expected type.' for "
                                             "method 'psa', parameter '<Unknown Value>'."}}) {
    EXPECT_EQ(c.hr, Buffer().WriteSafeArray(c.psa, 1, nullptr, true));
    EXPECT_EQ(c.text, ErrorDescription());
  }
  EXPECT_TRUE(fake->Writes().empty());
}

}  // namespace
