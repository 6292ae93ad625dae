// Reading in place from the instrument buffer (IIoBuffer::PeekBuffered /
// ConsumeBuffered): what it hands out, what taking it leaves, and the
// formatted readers giving over it exactly what they give reading it one
// character at a time.
#include <string>
#include <vector>

#include "PerCharView.h"
#include "SessionFixture.h"
#include "formatted_io/FormattedIo.h"

using namespace iotest;

namespace {

class InPlaceTest : public SessionTest {
 protected:
  IIoBuffer& Buffer() { return *session.GetBuffer(); }
  std::string Peek(HRESULT* status = nullptr) {
    const char* data = nullptr;
    int count = -1;
    HRESULT hr = Buffer().PeekBuffered(&data, &count);
    if (status) *status = hr;
    return std::string(data ? data : "", static_cast<size_t>(count > 0 ? count : 0));
  }
};

TEST_F(InPlaceTest, PeekShowsTheFillWithoutTheTerminatorAndConsumeTakesFromIt) {
  fake->QueueReply("1.5,2\n");
  HRESULT status = E_FAIL;
  EXPECT_EQ(Peek(&status), "");  // nothing buffered yet, and no read is made for it
  EXPECT_EQ(fake->ReadCount(), 0);
  char c = 0;
  ASSERT_EQ(Buffer().ReadChar(&c), S_IO_MORE_DATA);
  EXPECT_EQ(Peek(&status), ".5,2");
  EXPECT_EQ(status, S_OK);  // the response ends with these bytes
  EXPECT_EQ(Buffer().ConsumeBuffered(5), E_INVALIDARG);
  ASSERT_EQ(Buffer().ConsumeBuffered(2), S_OK);
  EXPECT_EQ(Peek(), ",2");
  // The last byte taken is the one UnreadChar gives back.
  ASSERT_EQ(Buffer().UnreadChar(), S_OK);
  ASSERT_EQ(Buffer().ReadChar(&c), S_IO_MORE_DATA);
  EXPECT_EQ(c, '5');
  // Taking the rest takes the hidden terminator with it, as reading it does:
  // a binary read goes on with the next response.
  fake->QueueReply("Z");
  ASSERT_EQ(Buffer().ConsumeBuffered(2), S_OK);
  EXPECT_EQ(Peek(), "");
  BYTE next = 0;
  int actual = 0;
  EXPECT_EQ(Buffer().ReadBinary(&next, 1, &actual, false), S_OK);
  EXPECT_EQ(actual, 1);
  EXPECT_EQ(next, 'Z');
}

TEST_F(InPlaceTest, APeekOfAFillThatDoesNotEndTheResponseSaysMoreData) {
  fake->QueueChunks({"12,", "34\n"});
  ASSERT_EQ(Buffer().SetBufferSize(0, 3), S_OK);  // each fill takes at most 3 bytes
  char c = 0;
  ASSERT_EQ(Buffer().ReadChar(&c), S_IO_MORE_DATA);
  HRESULT status = E_FAIL;
  EXPECT_EQ(Peek(&status), "2,");
  EXPECT_EQ(status, S_IO_MORE_DATA);
}

struct ReadCase {
  std::vector<std::string> chunks;  // the reply as it arrives (END after the last)
  const char* format;               // read into up to eight doubles ("#" capacity 8 first when present)
  int bufferSize;                   // the read buffer's size
};

// Runs the case through `view` and describes everything observable: the
// result, the values, the low-level reads made and what the response held
// after the read.
std::string ReadAndDescribe(ortolm::testing::ScopedFakeTransport& fake, IIoBuffer& view, const ReadCase& c) {
  fake->QueueChunks(c.chunks);
  double v[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t count = 8;
  HRESULT hr = std::string(c.format).find('#') != std::string::npos
                   ? CFormattedIo::Scanf(&view, nullptr, c.format, &count, v)
                   : CFormattedIo::Scanf(&view, nullptr, c.format, &v[0], &v[1]);
  std::string text = std::to_string(hr) + " count " + std::to_string(count) + ":";
  for (double d : v) text += " " + std::to_string(d);
  text += " reads " + std::to_string(fake->ReadCount());
  if (hr == S_IO_MORE_DATA) {
    char rest[64];
    int actual = 0;
    HRESULT tail = view.Read(reinterpret_cast<BYTE*>(rest), sizeof rest, &actual, false);
    text += " rest \"" + std::string(rest, static_cast<size_t>(actual)) + "\" " + std::to_string(tail);
  }
  return text;
}

TEST_F(InPlaceTest, TheReadersGiveWhatCharacterReadsGive) {
  const ReadCase cases[] = {
      {{"1.5,2.25,-3\n"}, "%,#lf", 4096},
      {{"1.2", "5,3\n"}, "%,#lf", 4096},  // a number split between two fills
      {{"1.25,2.5,3.75,4\n"}, "%,#lf", 5},
      {{"7;\n"}, "%lf", 4096},              // the token ends on the last byte before the terminator
      {{"7;8\n"}, "%lf", 4096},
      {{"1.5"}, "%lf", 4096},               // END without a terminator
      {{"12,", "34\n"}, "%lf,%lf", 3},
      {{"  -4.5e1 , 6\n"}, "%lf ,%lf", 4},
      {{"1.5\n\n"}, "%lf", 4096},           // a line feed before the hidden one is data
      {{"1,2,3,4,5,6,7,8,9\n"}, "%,#lf", 2},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on \"" + c.chunks.front() + "\"...");
    fake.Renew();
    ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
    ASSERT_EQ(Buffer().SetBufferSize(0, c.bufferSize), S_OK);
    CPerCharView perChar(Buffer());
    const std::string expected = ReadAndDescribe(fake, perChar, c);
    fake.Renew();
    ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
    ASSERT_EQ(Buffer().SetBufferSize(0, c.bufferSize), S_OK);
    EXPECT_EQ(ReadAndDescribe(fake, Buffer(), c), expected);
  }
}

TEST_F(InPlaceTest, AListLongerThanTheBufferIsReadWhole) {
  std::string reply;
  for (int i = 0; i < 2000; ++i) reply += std::to_string(i) + ".25" + (i + 1 < 2000 ? "," : "\n");
  fake->QueueReply(reply);
  SAFEARRAY* values = nullptr;
  auto args = MakeArgs(&values);
  CArgCursor cursor = args.Cursor();
  ASSERT_EQ(CFormattedIo::Scanf(&Buffer(), nullptr, "%,$Slf", cursor), S_OK);
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->rgsabound[0].cElements, 2000u);
  const double* d = static_cast<const double*>(values->pvData);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(d[i], i + 0.25) << i;
  EXPECT_EQ(fake->ReadCount(), static_cast<int>((reply.size() + 4095) / 4096));
  SafeArrayDestroy(values);
}

}  // namespace
