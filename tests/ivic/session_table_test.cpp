// The IVI-C session table: handles, data pointers, the recursive per-thread
// lock (also across threads and a dispose), and the error records per session
// and per thread for VI_NULL. And the text-output rule every text follows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "platform/ivi/IviSession.h"
#include "platform/ivi/TextOut.h"
#include "tests/ivic/Statuses.h"

namespace {

using namespace std::chrono_literals;

// A session opened for one test and disposed at its end (if still open).
struct ScopedHandle {
  // The destructor disposes whatever handle is here and ignores the status, so a test may dispose
  // the session itself and the second call is merely refused. Do not copy this object, or two
  // destructors would dispose one handle.
  ViSession vi = VI_NULL;
  ScopedHandle() { EXPECT_EQ(IviSession_New(&vi), VI_SUCCESS); }
  ~ScopedHandle() { IviSession_Dispose(vi); }
};

// Waits (bounded) until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  // 500 rounds of 10 ms make about 5 seconds before giving up, and the check after the loop covers
  // the last sleep.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(SessionTable, HandlesAreNonZeroDistinctAndNotReusedSoon) {
  std::set<ViSession> seen;
  for (int i = 0; i < 50; ++i) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
    EXPECT_NE(vi, VI_NULL);
    // Each session is disposed before the next is opened, so a table that gave a freed handle
    // straight back would fail here on the second round.
    EXPECT_TRUE(seen.insert(vi).second) << "handle " << vi << " handed out twice";
    ASSERT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
  }
}

TEST(SessionTable, AnUnknownHandleIsRefusedByEveryOperationAndChangesNothing) {
  ScopedHandle closed;
  ASSERT_EQ(IviSession_Dispose(closed.vi), VI_SUCCESS);
  // One handle was open and is closed now, the other was not opened by this test. Both must be
  // refused in the same way.
  for (const ViSession vi : {closed.vi, ViSession{0x7FFFFFF0u}}) {
    // The pointer holds its own address as a marker. With null as the start value, a call that
    // wrongly wrote null would go unnoticed. The flag, code and text below get known values for
    // the same reason.
    void* data = &data;
    ViBoolean has = VI_FALSE;
    ViStatus code = 12345;
    char text[8] = "keep";
    EXPECT_EQ(IviSession_Dispose(vi), kInvalidSession);
    EXPECT_EQ(IviSession_SetDataPtr(vi, nullptr), kInvalidSession);
    EXPECT_EQ(IviSession_GetDataPtr(vi, &data), kInvalidSession);
    EXPECT_EQ(IviSession_Lock(vi, &has), kInvalidSession);
    EXPECT_EQ(IviSession_Unlock(vi, &has), kInvalidSession);
    EXPECT_EQ(IviSession_SetError(vi, VI_ERROR, "x"), kInvalidSession);
    EXPECT_EQ(IviSession_GetError(vi, sizeof text, &code, text), kInvalidSession);
    EXPECT_EQ(IviSession_ClearError(vi), kInvalidSession);
    EXPECT_EQ(data, &data);
    EXPECT_EQ(has, VI_FALSE);
    EXPECT_EQ(code, 12345);
    EXPECT_STREQ(text, "keep");
  }
  // Handle 0 is no session either (only its error record exists).
  void* data = nullptr;
  EXPECT_EQ(IviSession_GetDataPtr(VI_NULL, &data), kInvalidSession);
  EXPECT_EQ(IviSession_Lock(VI_NULL, nullptr), kInvalidSession);
}

TEST(SessionTable, DataPointerRoundTrips) {
  ScopedHandle s;
  // It starts as non-null, so reading null back proves that the call wrote it and that a new
  // session has no data pointer yet.
  void* data = &data;
  ASSERT_EQ(IviSession_GetDataPtr(s.vi, &data), VI_SUCCESS);
  EXPECT_EQ(data, nullptr);
  int cookie = 0;
  ASSERT_EQ(IviSession_SetDataPtr(s.vi, &cookie), VI_SUCCESS);
  ASSERT_EQ(IviSession_GetDataPtr(s.vi, &data), VI_SUCCESS);
  EXPECT_EQ(data, &cookie);
}

TEST(SessionErrors, RecordKeepsTheLatestErrorAndNoWarningHidesIt) {
  ScopedHandle s;
  // The top bit is clear, so this status is positive, as warnings are, while errors are negative.
  const ViStatus warning = static_cast<ViStatus>(0x3FFA0066u);
  // The record goes from the first warning to the first error, then to the second error, and stays
  // there: an error replaces what was recorded before it, but a warning does not replace an error.
  IviSession_SetError(s.vi, warning, "first warning");
  IviSession_SetError(s.vi, VI_ERROR, "first error");
  IviSession_SetError(s.vi, kNullPointer, "second error");
  IviSession_SetError(s.vi, warning, "late warning");
  ViStatus code = 0;
  char text[64];
  EXPECT_EQ(IviSession_GetError(s.vi, sizeof text, &code, text), VI_SUCCESS);
  EXPECT_EQ(code, kNullPointer);
  EXPECT_STREQ(text, "second error");
  // Handed out: cleared.
  EXPECT_EQ(IviSession_GetError(s.vi, sizeof text, &code, text), VI_SUCCESS);
  EXPECT_EQ(code, VI_SUCCESS);
  EXPECT_STREQ(text, "");
}

TEST(SessionErrors, AskingForTheSizeOrASmallBufferKeepsTheRecord) {
  ScopedHandle s;
  IviSession_SetError(s.vi, VI_ERROR, "abcdef");
  ViStatus code = 0;
  // The result counts the NUL: six characters and one more make 7. A size of 0 asks for that
  // number alone, so both pointers may be null.
  EXPECT_EQ(IviSession_GetError(s.vi, 0, nullptr, nullptr), 7);
  char small[4];
  // Four bytes take "abc" and the NUL. The result is the size needed, not the number written, and
  // the code is delivered although the text was cut.
  EXPECT_EQ(IviSession_GetError(s.vi, sizeof small, &code, small), 7);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(code, VI_ERROR);
  char whole[7];
  // Seven bytes are exactly enough, so this call returns VI_SUCCESS. It also shows that the two
  // calls before left the record in place.
  EXPECT_EQ(IviSession_GetError(s.vi, sizeof whole, &code, whole), VI_SUCCESS);
  EXPECT_STREQ(whole, "abcdef");
  // The code pointer may be null only when the size alone is asked.
  EXPECT_EQ(IviSession_GetError(s.vi, sizeof whole, nullptr, whole), kNullPointer);
  EXPECT_EQ(IviSession_ClearError(s.vi), VI_SUCCESS);
}

TEST(SessionErrors, HandleZeroHasOneRecordPerThread) {
  // Tests run on the same thread share this record, so leftovers have to go first.
  IviSession_ClearError(VI_NULL);
  IviSession_SetError(VI_NULL, VI_ERROR, "main thread");
  std::thread([] {
    // The code starts at 1, so VI_SUCCESS afterwards can only come from the call. The main
    // thread's error must not be visible here.
    ViStatus code = 1;
    char text[32];
    EXPECT_EQ(IviSession_GetError(VI_NULL, sizeof text, &code, text), VI_SUCCESS);
    EXPECT_EQ(code, VI_SUCCESS);
    IviSession_SetError(VI_NULL, kNullPointer, "other thread");
  }).join();
  ViStatus code = 0;
  char text[32];
  EXPECT_EQ(IviSession_GetError(VI_NULL, sizeof text, &code, text), VI_SUCCESS);
  EXPECT_EQ(code, VI_ERROR);
  EXPECT_STREQ(text, "main thread");
}

TEST(SessionLock, IsRecursiveAndCallerHasLockMakesItIdempotent) {
  ScopedHandle s;
  // The flag is read and written: Lock skips when it is true, Unlock skips when it is false.
  // Through the calls below the lock depth goes 1, 1, 2, 1, 0, 0, and a null flag means the call
  // counts without condition.
  ViBoolean has = VI_FALSE;
  ASSERT_EQ(IviSession_Lock(s.vi, &has), VI_SUCCESS);
  EXPECT_EQ(has, VI_TRUE);
  ASSERT_EQ(IviSession_Lock(s.vi, &has), VI_SUCCESS);  // already has it: not taken again
  ASSERT_EQ(IviSession_Lock(s.vi, nullptr), VI_SUCCESS);  // taken a second time
  ASSERT_EQ(IviSession_Unlock(s.vi, nullptr), VI_SUCCESS);
  ASSERT_EQ(IviSession_Unlock(s.vi, &has), VI_SUCCESS);
  EXPECT_EQ(has, VI_FALSE);
  ASSERT_EQ(IviSession_Unlock(s.vi, &has), VI_SUCCESS);  // does not have it: nothing to do
  // Now free: an unlock without a lock is refused.
  EXPECT_EQ(IviSession_Unlock(s.vi, nullptr), VI_ERROR);
}

TEST(SessionLock, AnotherThreadWaitsUntilTheHolderUnlocks) {
  ScopedHandle s;
  ASSERT_EQ(IviSession_Lock(s.vi, nullptr), VI_SUCCESS);
  ASSERT_EQ(IviSession_Lock(s.vi, nullptr), VI_SUCCESS);
  std::atomic<bool> got{false};
  // The async policy forces a real second thread. A deferred task would run inside get() on the
  // holder's own thread, where the recursive lock would not block.
  auto other = std::async(std::launch::async, [&] {
    // Not the holder: an unlock leaves the holder's lock alone.
    EXPECT_EQ(IviSession_Unlock(s.vi, nullptr), VI_ERROR);
    const ViStatus st = IviSession_Lock(s.vi, nullptr);
    got = true;
    // The lock belongs to the thread that took it, so this thread has to release it itself.
    if (st == VI_SUCCESS) IviSession_Unlock(s.vi, nullptr);
    return st;
  });
  // The pause gives the other thread time to reach Lock. On a slow machine it may not get there,
  // which can hide a fault but not cause a false failure.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(got);
  ASSERT_EQ(IviSession_Unlock(s.vi, nullptr), VI_SUCCESS);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got) << "one unlock of two released the lock";
  ASSERT_EQ(IviSession_Unlock(s.vi, nullptr), VI_SUCCESS);
  // A bounded wait comes before get(), so a lost wake-up is reported as a failure here.
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(other.get(), VI_SUCCESS);
}

TEST(SessionLock, DisposingWakesTheWaitersWithInvalidSession) {
  ScopedHandle s;
  ASSERT_EQ(IviSession_Lock(s.vi, nullptr), VI_SUCCESS);
  std::atomic<int> started{0};
  auto waiter = [&] {
    ++started;
    return IviSession_Lock(s.vi, nullptr);
  };
  auto a = std::async(std::launch::async, waiter);
  auto b = std::async(std::launch::async, waiter);
  ASSERT_TRUE(Eventually([&] { return started == 2; }));
  // The counter goes up before Lock is called, so two starts do not yet mean two waiters. The
  // pause lets both threads block before the session goes away.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(IviSession_Dispose(s.vi), VI_SUCCESS);  // by the holder
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(a.get(), kInvalidSession);
  EXPECT_EQ(b.get(), kInvalidSession);
  // Disposing ends the holder's lock along with the session, so there is nothing left to unlock.
  EXPECT_EQ(IviSession_Unlock(s.vi, nullptr), kInvalidSession);
}

TEST(TextOut, FollowsTheTextOutputRule) {
  struct Case {
    const char* text;
    ViInt32 size;
    bool nullBuffer;
    ViInt32 result;
    const char* written;  // null: nothing written
  };
  // With size 3, "abc" is cut to "ab" and a NUL and the result is 4, the size needed. Size -1
  // copies the whole text without a limit, a null buffer gets the needed size whatever size is
  // passed, and size 0 writes nothing, not even a NUL.
  const Case cases[] = {
      {"abc", 4, false, 0, "abc"},   {"abc", 3, false, 4, "ab"},     {"abc", 1, false, 4, ""},
      {"abc", 0, false, 4, nullptr}, {"abc", -1, false, 0, "abc"},   {"abc", 10, true, 4, nullptr},
      {"abc", 0, true, 4, nullptr},  {"", 5, false, 0, ""},           {"", 0, false, 1, nullptr},
      {"", 3, true, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" size " << c.size << (c.nullBuffer ? " null" : ""));
    char buffer[16];
    // The fill shows which bytes were touched: buffer[0] stays '#' when nothing may be written,
    // and otherwise the byte after the NUL does.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(CopyTextToBuffer(c.text, c.nullBuffer ? nullptr : buffer, c.size), c.result);
    if (c.written == nullptr) {
      EXPECT_EQ(buffer[0], '#');
    } else {
      EXPECT_STREQ(buffer, c.written);
      // Exactly the bytes of the result and its NUL, never more.
      EXPECT_EQ(buffer[std::strlen(c.written) + 1], '#');
    }
  }
}

}  // namespace
