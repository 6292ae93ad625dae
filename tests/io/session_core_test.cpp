// The session core: timeout override, polling rules, the not-open rule,
// open and close, terminators and the formatted entry points.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "SessionFixture.h"

using namespace iotest;

namespace {

using SessionCoreTest = SessionTest;

// The 500 ms override has to reach the transport for the read, and the session must show its own
// 2000 again afterwards. The first read succeeds and the second finds no reply queued and times
// out, so the restore is checked on both ways out.
TEST_F(SessionCoreTest, ATimeoutArgumentAppliesForTheOperationAndIsRestored) {
  ASSERT_EQ(S_OK, session.SetTimeout(2000));
  fake->QueueReply("1.5\n");
  double value = 0;
  EXPECT_EQ(S_OK, session.ReadNumberDoubleNoPoll(&value, true, 500));
  EXPECT_EQ(500, fake->ReadTimeouts().back());
  int now = 0;
  ASSERT_EQ(S_OK, session.GetTimeout(&now));
  EXPECT_EQ(2000, now);
  // Also when the operation fails.
  EXPECT_EQ(kVisaTimeout, session.ReadNumberDoubleNoPoll(&value, true, 300));
  EXPECT_EQ(300, fake->ReadTimeouts().back());
  ASSERT_EQ(S_OK, session.GetTimeout(&now));
  EXPECT_EQ(2000, now);
}

TEST_F(SessionCoreTest, MinusTwoAndBelowLeaveTheSessionTimeoutAlone) {
  for (int timeout : {-2, -7}) {
    // Both counters restart on each pass, so a set made earlier cannot hide or fake one made by
    // this read.
    session.timeoutGets = session.timeoutSets = 0;
    fake->QueueReply("1\n");
    double value = 0;
    EXPECT_EQ(S_OK, session.ReadNumberDoubleNoPoll(&value, true, timeout));
    // Read (the call's clock starts from it), never changed.
    EXPECT_EQ(0, session.timeoutSets);
    // The test sets no timeout itself: 2000 is what the fixture's open session already has, and it
    // must reach the read unchanged for -2 and for -7.
    EXPECT_EQ(2000, fake->ReadTimeouts().back());
  }
}

// A keyword formatter whose table lookup takes `ms` by the test's clock.
class SlowKeywords : public NoEnumFormatter {
 public:
  SlowKeywords(ortolm::test::ManualClock& clock, int ms) : m_clock(clock), m_ms(ms) {}
  // The lookup is where time passes: the manual clock moves by m_ms here, after the message is
  // written and before the reply is read. The 4 returned is the length of "AUTO", the reply used
  // below.
  int32_t GetMaxEnumTextLength(const CEnumType&) override {
    m_clock.Advance(m_ms);
    return 4;
  }
  // The text is ignored and 1 is always stored, so a 1 in the caller's variable shows that the
  // keyword went through this formatter.
  HRESULT ParseEnumValue(const CEnumType&, std::string_view, int32_t* value) override {
    *value = 1;
    return S_OK;
  }

 private:
  ortolm::test::ManualClock& m_clock;
  int m_ms;
};

TEST_F(SessionCoreTest, TimeTheCallSpendsBeforeItsFirstReadLeavesThatReadTheWholeTimeout) {
  // The driver's own work between the message and the first read of its
  // reply takes time (here the keyword lookup, by the test's clock; on a
  // loaded machine or under the sanitizers any of it may): the read still
  // has the whole timeout, and the session timeout is neither set nor restored.
  SlowKeywords slow(clock, 7);
  ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &slow));
  // Reset after Open, so that only sets made by the query are counted.
  session.timeoutSets = 0;
  fake->Expect("PON?\n", "AUTO\n");
  int32_t value = 0;
  EXPECT_EQ(S_OK, session.Query("PON?\n", "%{PonState}s", &value));
  EXPECT_EQ(1, value);
  // One read with the full 2000. Had the 7 ms lookup been charged to the reply, the read would
  // have been given 1993.
  EXPECT_EQ((std::vector<int32_t>{2000}), fake->ReadTimeouts());
  EXPECT_EQ(0, session.timeoutSets);
}

TEST_F(SessionCoreTest, ACallsTimeoutBoundsAllItsReadsTogether) {
  // Each fill takes three bytes and, by the call clock, 400 ms: the second
  // and third get what is left of the second the call has, and the fourth
  // is not started.
  ASSERT_EQ(S_OK, session.SetTimeout(1000));
  // With three bytes a fill, the 11 bytes of "1234567890\n" need four fills. At 400 ms each, the
  // budget of 1000 is spent after the third: 1000, then 600, then 200, then nothing left.
  ASSERT_EQ(S_OK, session.SetBufferSize(0, 3));
  fake->OnRead([&] { clock.Advance(400); });
  fake->QueueReply("1234567890\n");
  double value = -1;
  EXPECT_EQ(kVisaTimeout, session.ReadNumberDoubleNoPoll(&value, true, -2));
  EXPECT_EQ((std::vector<int32_t>{1000, 600, 200}), fake->ReadTimeouts());
  // A number cut off by the timeout is not delivered in part: the digits already read are dropped
  // and the caller's -1 stays.
  EXPECT_EQ(-1, value);
  int now = 0;
  ASSERT_EQ(S_OK, session.GetTimeout(&now));
  EXPECT_EQ(1000, now);
}

TEST_F(SessionCoreTest, TheReplyHasTheWholeTimeoutFromWhenTheMessageLeft) {
  // The write takes 700 ms (an owed reply waited for first, say): the reply
  // still gets the whole second.
  ASSERT_EQ(S_OK, session.SetTimeout(1000));
  // The responder runs while the message is being written, so its 700 ms pass before the read
  // starts. Counting from the start of the call would leave the read 300 instead of the 1000
  // expected below.
  fake->SetResponder([&](const std::string&) -> std::optional<std::string> {
    clock.Advance(700);
    return "1.5\n";
  });
  double value = 0;
  EXPECT_EQ(S_OK, session.QueryNumberDoubleNoPoll("MEAS?\n", &value, true, -2));
  EXPECT_EQ(1.5, value);
  EXPECT_EQ((std::vector<int32_t>{1000}), fake->ReadTimeouts());
}

// Unlike -2 and below, -1 is a real override: it must arrive at the transport as -1, not be
// replaced by the session's timeout or clipped to zero.
TEST_F(SessionCoreTest, MinusOneIsHandedToVisaAsInfinite) {
  fake->QueueReply("1\n");
  double value = 0;
  EXPECT_EQ(S_OK, session.ReadNumberDoubleNoPoll(&value, true, -1));
  EXPECT_EQ(-1, fake->ReadTimeouts().back());
}

TEST_F(SessionCoreTest, PlainTwinsPollByTheirRule) {
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    int polls;
  };
  double d = 0;
  BYTE b = 0;
  // The expected counts give the rule: a number read polls only when it flushes, a number write
  // only when it sends the end, and a NoPoll member not even then. ReadByte has no such flag and
  // polls.
  const std::vector<Case> cases = {
      {"ReadNumberDouble flush false", [&] { return session.ReadNumberDouble(&d, false, -2); }, 0},
      {"ReadNumberDouble flush true", [&] { return session.ReadNumberDouble(&d, true, -2); }, 1},
      {"ReadByte", [&] { return session.ReadByte(&b, -2); }, 1},
      {"WriteNumberLong sendEnd false", [&] { return session.WriteNumberLong(5, false, -2); }, 0},
      {"WriteNumberLong sendEnd true", [&] { return session.WriteNumberLong(5, true, -2); }, 1},
      {"WriteNumberLongNoPoll sendEnd true", [&] { return session.WriteNumberLongNoPoll(5, true, -2); }, 0},
  };
  for (const Case& c : cases) {
    fake->QueueReply("7\n");
    session.FlushRead(-2);
    // Each case gets a fresh transport and a reopened session, since a read without flush or a
    // write without end leaves bytes behind that would reach the next case. The poll count is
    // cleared last, just before the call under test.
    fake.Renew();
    ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
    fake->QueueReply("7,8\n");
    poller.polls = 0;
    // Any success code will do here, because a read that leaves ",8" behind may report more data;
    // only the number of polls matters.
    EXPECT_TRUE(SUCCEEDED(c.call())) << c.name;
    EXPECT_EQ(c.polls, poller.polls) << c.name;
  }
}

TEST_F(SessionCoreTest, APlainReadReturnsThePollsStatusNotMoreData) {
  fake->QueueReply("1,2\n");
  BYTE b = 0;
  // The same kind of read is done twice on one reply. Without a poll it reports that ",2" is still
  // there; with a poll the caller sees the poll's S_OK instead, although "2" is still unread.
  EXPECT_EQ(S_IO_MORE_DATA, session.ReadByteNoPoll(&b, -2));
  EXPECT_EQ(S_OK, session.ReadByte(&b, -2));
  EXPECT_EQ(',', b);
  // A failing poll replaces the status of a read that itself had a byte to deliver, so an error
  // from a polling read does not mean that nothing was consumed.
  poller.result = kError42;
  EXPECT_EQ(kError42, session.ReadByte(&b, -2));
}

// Header and number travel together. With sendEnd false both stay in the write buffer until
// FlushWrite adds the terminator; with true they leave at once. Two commands therefore make
// exactly two writes, with no separate write for a header.
TEST_F(SessionCoreTest, WriteCommandNumberSendsOneMessage) {
  ASSERT_EQ(S_OK, session.WriteCommandNumberLong("CURR:PROT ", 12, false, -2));
  EXPECT_TRUE(fake->Writes().empty());
  ASSERT_EQ(S_OK, session.FlushWrite(true, -2));
  ASSERT_EQ(S_OK, session.WriteCommandNumberLong("VOLT ", -5, true, -2));
  EXPECT_EQ((std::vector<std::string>{"CURR:PROT 12\n", "VOLT -5\n"}), fake->Messages());
  EXPECT_EQ(2u, fake->Writes().size());
}

TEST_F(SessionCoreTest, EveryFormattedEntryPointOnAClosedSessionIsError12) {
  CVisaComSession closed;
  double d = 0;
  std::string text;
  const std::vector<std::function<HRESULT()>> calls = {
      [&] { return closed.Printf("*CLS\n"); },
      [&] { return closed.PrintfNoFlush("*CLS\n"); },
      [&] { return closed.Scanf("%lf", &d); },
      [&] { return closed.ScanfNoFlush("%lf", &d); },
      [&] { return closed.ScanfWithTimeout("%lf", 100, &d); },
      [&] { return closed.Query("MEAS?\n", "%lf", &d); },
      [&] { return closed.QueryNoPoll("MEAS?\n", "%lf", &d); },
      [&] { return closed.QueryWithTimeout("MEAS?\n", "%lf", 100, &d); },
      [&] { return closed.QueryString("*IDN?\n", &text, -2); },
      [&] { return closed.WriteStringPsz("*CLS", true, -2); },
      [&] { return closed.FlushWrite(true, -2); },
      [&] { return closed.FlushRead(-2); },
      [&] { return closed.PollInstrumentStatus(); },
      [&] { return closed.ReadNumberDouble(&d, true, -2); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Cleared before each call, so that a description left by an earlier one is not taken for this
    // call's.
    ClearErrorInfo();
    EXPECT_EQ(kError12, calls[i]()) << i;
    EXPECT_EQ("", ErrorDescription()) << i;  // no reporter, no error information
  }
  // With the session closed after use, likewise; nothing reaches the transport.
  session.Close();
  EXPECT_EQ(kError12, session.Printf("*CLS\n"));
  EXPECT_TRUE(fake->Writes().empty());
}

TEST_F(SessionCoreTest, OpenWithANullArgumentLeavesTheSessionAsItWas) {
  // Four characters are left unsent in the write buffer as a marker. The same buffer pointer and a
  // count of 4 afterwards show that the refused Open neither closed the session nor replaced or
  // emptied its buffer.
  ASSERT_EQ(S_OK, session.WriteStringNoPoll("*CLS", false, -2));
  CInstrBuffer* before = session.GetBuffer();
  EXPECT_EQ(E_POINTER, session.Open(kResource, &poller, &reporter, nullptr));
  EXPECT_EQ(E_POINTER, session.Open(kResource, nullptr, &reporter, &formatter));
  EXPECT_EQ(before, session.GetBuffer());
  EXPECT_EQ(4, before->WriteCount());
}

TEST_F(SessionCoreTest, ASecondOpenClosesWhatIsOpen) {
  // The first transport is kept in hand before Renew, because from then on fake stands for the new
  // one and the old could no longer be asked whether it was closed.
  auto first = fake.Get();
  fake.Renew();
  ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
  EXPECT_TRUE(first->Closed());
  EXPECT_FALSE(fake->Closed());
}

TEST_F(SessionCoreTest, TheDestructorClosesTheConnection) {
  // Held outside the inner block so that it can still be asked after the session, which closes it
  // on leaving the block, is gone.
  auto transport = fake.Get();
  {
    CVisaComSession other;
    ASSERT_EQ(S_OK, other.Open(kResource, &poller, &reporter, &formatter));
  }
  EXPECT_TRUE(transport->Closed());
}

TEST_F(SessionCoreTest, CloseTwiceIsFine) {
  EXPECT_EQ(S_OK, session.Close());
  EXPECT_EQ(S_OK, session.Close());
  EXPECT_FALSE(session.IsOpen());
}

TEST_F(SessionCoreTest, TheReadTerminatorIsHiddenAndSurvivesAReopen) {
  session.SetReadTerminator("\r\n");
  // The second round reads through a session reopened at the end of the first, with the terminator
  // set only once. Were it lost on reopening, the text would not come back as a bare "1.5".
  for (int round = 0; round < 2; ++round) {
    fake->QueueReply("1.5\r\n");
    std::string text;
    EXPECT_EQ(S_OK, session.ReadStringNoPoll(&text, -2));
    EXPECT_EQ("1.5", text);
    ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
  }
  EXPECT_EQ("\r\n", session.GetReadTerminator());
}

TEST_F(SessionCoreTest, ANewWriteTerminatorIsAppendedToWhatIsBuffered) {
  ASSERT_EQ(S_OK, session.WriteStringNoPoll("OUTP ON", false, -2));
  // The terminator is changed after the text was buffered but before the end is sent. It is added
  // at the flush, so the new one applies to text written earlier.
  session.SetWriteTerminator("\r\n");
  ASSERT_EQ(S_OK, session.FlushWrite(true, -2));
  EXPECT_EQ("OUTP ON\r\n", fake->Messages().at(0));
}

TEST_F(SessionCoreTest, PrintfOfAFormatEndingInANewlineSendsOnceAndPolls) {
  ASSERT_EQ(S_OK, session.Printf(":VOLT %0.5lg\n", 12.5));
  EXPECT_EQ((std::vector<std::string>{":VOLT 12.5\n"}), fake->Messages());
  // The newline that ends the format already ends the message: one write, with no second
  // terminator and no empty message after it.
  EXPECT_EQ(1u, fake->Writes().size());
  EXPECT_EQ(1, poller.polls);
}

TEST_F(SessionCoreTest, PrintfNoFlushThenFlushWriteIsOneWrite) {
  ASSERT_EQ(S_OK, session.PrintfNoFlush("*CLS"));
  EXPECT_TRUE(fake->Writes().empty());
  ASSERT_EQ(S_OK, session.FlushWrite(true, -2));
  ASSERT_EQ(1u, fake->Writes().size());
  EXPECT_EQ("*CLS\n", fake->Writes()[0].bytes);
  EXPECT_EQ(0, poller.polls);
}

TEST_F(SessionCoreTest, QueryDiscardsThePartlyReadEarlierReply) {
  fake->QueueReply(std::string(5000, '9') + "\n");
  double d = 0;
  // Only one of the 5000 nines is taken. Unless the query drops the other 4999 and their newline,
  // it would parse them as its own answer instead of 2.5.
  ASSERT_EQ(S_IO_MORE_DATA, session.ScanfNoFlush("%1lf", &d));
  fake->Expect("MEAS?\n", "2.5\n");
  EXPECT_EQ(S_OK, session.Query("MEAS?\n", "%lf", &d));
  EXPECT_EQ(2.5, d);
  EXPECT_EQ(0u, fake->PendingInput());
}

// The status poll after a formatted query reads its own answer: what the
// read format left of the reply is discarded first.
TEST_F(SessionCoreTest, TheStatusPollAfterAQueryReadsOnlyItsOwnAnswer) {
  struct EsrPoller : IInstrErrorPoller {
    IIoSession* s = nullptr;
    std::string answer;
    HRESULT PollInstrumentStatus() override {
      // The poller must use the NoPoll members: the polling ones would call this method again from
      // within itself.
      HRESULT hr = s->WriteStringPszNoPoll("*ESR?", true, -2);
      return SUCCEEDED(hr) ? s->ReadStringNoPoll(&answer, -2) : hr;
    }
  } esr;
  esr.s = &session;
  ASSERT_EQ(S_OK, session.Open(kResource, &esr, &reporter, &formatter));
  // The format takes only the 5, so ";0.25" is left when the poll starts. Answer must still be
  // "16", which it can be only if that rest is gone before *ESR? is read.
  fake->Expect("VOLT?;CURR?\n", "5;0.25\n");
  fake->Expect("*ESR?\n", "16\n");
  double d = 0;
  EXPECT_EQ(S_OK, session.Query("VOLT?;CURR?\n", "%lf", &d));
  EXPECT_EQ(5.0, d);
  EXPECT_EQ("16", esr.answer);
  EXPECT_EQ(0u, fake->PendingInput());
}

TEST_F(SessionCoreTest, ScanfNoFlushLeavesTheRestBuffered) {
  fake->QueueReply("1.5;2.5\n");
  double a = 0, b = 0;
  EXPECT_EQ(S_IO_MORE_DATA, session.ScanfNoFlush("%lf;", &a));
  // The transport's read count is taken between the two scans. If it does not change, the second
  // number came from the buffer and the first scan threw nothing away.
  const int reads = fake->ReadCount();
  EXPECT_EQ(S_OK, session.ScanfNoFlush("%lf", &b));
  EXPECT_EQ(reads, fake->ReadCount());
  EXPECT_EQ(1.5, a);
  EXPECT_EQ(2.5, b);
}

TEST_F(SessionCoreTest, QueryWithTimeoutRunsWriteReadAndPollUnderIt) {
  ASSERT_EQ(S_OK, session.SetTimeout(2000));
  int pollTimeout = 0;
  struct TimeoutPoller : IInstrErrorPoller {
    IIoSession* s;
    int* seen;
    // Asks the session for its timeout in the middle of the poll. This is how the test sees that
    // the 5000 is still in force there and is put back to 2000 only after the poll.
    HRESULT PollInstrumentStatus() override { return s->GetTimeout(seen); }
  } timing;
  timing.s = &session;
  timing.seen = &pollTimeout;
  ASSERT_EQ(S_OK, session.Open(kResource, &timing, &reporter, &formatter));
  fake->Expect("MEAS?\n", "3\n");
  double d = 0;
  EXPECT_EQ(S_OK, session.QueryWithTimeout("MEAS?\n", "%lf", 5000, &d));
  EXPECT_EQ(5000, fake->WriteTimeouts().back());
  EXPECT_EQ(5000, fake->ReadTimeouts().back());
  EXPECT_EQ(5000, pollTimeout);
  int now = 0;
  ASSERT_EQ(S_OK, session.GetTimeout(&now));
  EXPECT_EQ(2000, now);
}

TEST_F(SessionCoreTest, LowLevelOperationsBypassTheBuffersAndPoll) {
  // This text stays in the write buffer. The low-level write must go past it: only "RAW\n" is
  // sent, neither joined to the buffered text nor flushing it.
  ASSERT_EQ(S_OK, session.WriteStringNoPoll("BUFFERED", false, -2));
  int actual = 0;
  ASSERT_EQ(S_OK, session.LowLevelWriteString("RAW\n", &actual, -2));
  EXPECT_EQ(4, actual);
  EXPECT_EQ((std::vector<std::string>{"RAW\n"}), fake->Messages());
  EXPECT_EQ(1, poller.polls);
  fake->QueueReply("0123456789");
  BYTE data[4];
  // Ten bytes without a terminator are taken in pieces: "0123", "4567", then "89". The status
  // stays at more data until the last piece ends the reply.
  EXPECT_EQ(S_IO_MORE_DATA, session.LowLevelReadNoPoll(data, 4, &actual, -2));
  EXPECT_EQ(4, actual);
  EXPECT_EQ(S_IO_MORE_DATA, session.LowLevelReadNoPoll(data, 4, &actual, -2));
  std::string rest;
  EXPECT_EQ(S_OK, session.LowLevelReadStringNoPoll(&rest, 100, -2));
  EXPECT_EQ("89", rest);
}

TEST_F(SessionCoreTest, DeviceClearEmptiesTheReadSide) {
  fake->QueueReply(std::string(5000, 'x') + "\n");
  char c;
  // One character is taken from a reply of 5001 bytes, so unread data exists when Clear is called.
  // The next read must return "ok" with no x before it.
  ASSERT_EQ(S_IO_MORE_DATA, session.GetBuffer()->ReadChar(&c));
  ASSERT_EQ(S_OK, session.Clear());
  EXPECT_EQ(1, fake->ClearCount());
  fake->QueueReply("ok\n");
  std::string text;
  EXPECT_EQ(S_OK, session.ReadStringNoPoll(&text, -2));
  EXPECT_EQ("ok", text);
}

TEST_F(SessionCoreTest, StatusByteAndLocking) {
  fake->SetStatusByte(0x50);
  int16_t stb = 0;
  EXPECT_EQ(S_OK, session.ReadStatusByte(&stb));
  EXPECT_EQ(0x50, stb);
  EXPECT_EQ(kError22, session.ReadStatusByte(nullptr));
  EXPECT_EQ("OrvaneTolm: Null pointer passed for method 'ReadStatusBte', parameter 'psStatusByte'.",
            ErrorDescription());
  std::string key;
  EXPECT_EQ(S_OK, session.Lock(VisaAccessShared, 100, "mykey", &key));
  EXPECT_EQ("mykey", key);
  EXPECT_EQ(S_OK, session.Unlock());
  ClearErrorInfo();  // as every member does first
  // Mode 2 is not accepted as an access mode and ends in error 42 with a description of its own,
  // instead of being treated as a shared or exclusive lock.
  EXPECT_EQ(kError42, session.Lock(2, 100, "", &key));
  EXPECT_EQ("OrvaneTolm: I/O error: .\r\nUnsupported VISA session access mode.", ErrorDescription());
}

}  // namespace
