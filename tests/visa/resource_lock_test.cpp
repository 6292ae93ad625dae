// The locks of a resource among its sessions: who may take which lock, whose
// I/O is refused, how long a wait lasts, nesting, and a lock held by another
// process through the lock file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "platform/visa/ResourceLock.h"
#include "tests/support/ChildProcess.h"

using ortolm::visa::CResourceLock;
using namespace ortolm::visa;

namespace {

// A resource name no other test program uses.
std::string UniqueResource(const std::string& what) {
  return "TCPIP0::lock-test-" + std::to_string(::getpid()) + "-" + what + "::5025::SOCKET";
}

struct Request {
  AccessMode type;
  const char* key;
};

struct RuleCase {
  const char* name;
  Request held;   // what session A holds
  Request asked;  // what session B asks for, with no wait
  bool granted;   // B gets it
  bool bareIoOk;  // B's I/O before it asks (holding nothing)
};
// A row prints as its name (gtest would print its bytes, padding and all).
void PrintTo(const RuleCase& row, std::ostream* out) { *out << row.name; }

const RuleCase kRules[] = {
    {"ExclusiveKeepsExclusiveOut", {EXCLUSIVE_LOCK, ""}, {EXCLUSIVE_LOCK, ""}, false, false},
    {"ExclusiveKeepsSharedOut", {EXCLUSIVE_LOCK, ""}, {SHARED_LOCK, "k"}, false, false},
    {"SharedWithTheSameKeyIsShared", {SHARED_LOCK, "k"}, {SHARED_LOCK, "k"}, true, false},
    {"SharedWithAnotherKeyWaits", {SHARED_LOCK, "k"}, {SHARED_LOCK, "other"}, false, false},
    {"SharedKeepsExclusiveOut", {SHARED_LOCK, "k"}, {EXCLUSIVE_LOCK, ""}, false, false},
};

class LockRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LockRules, WhoGetsTheLockAndWhoMayDoIo) {
  const RuleCase& c = GetParam();
  const std::string resource = UniqueResource(c.name);
  CResourceLock a(resource), b(resource);
  std::string error;
  // Nothing held: every session may do I/O.
  EXPECT_EQ(b.CheckAccess(error), VI_SUCCESS);
  ASSERT_EQ(a.Acquire(c.held.type, c.held.key, 0, error), VI_SUCCESS) << error;
  EXPECT_EQ(a.CheckAccess(error), VI_SUCCESS) << "the holder's own I/O";
  EXPECT_EQ(b.CheckAccess(error) == VI_SUCCESS, c.bareIoOk);
  if (!c.bareIoOk) {
    EXPECT_EQ(error, "The resource " + resource + " is locked by another session");
  }
  EXPECT_EQ(b.Acquire(c.asked.type, c.asked.key, 0, error) == VI_SUCCESS, c.granted) << error;
  if (c.granted) {
    EXPECT_EQ(b.CheckAccess(error), VI_SUCCESS) << "a sharer's I/O";
  } else {
    EXPECT_EQ(error, "The resource is locked by another session; the lock was not released within 0 ms");
  }
  // Once A lets go, B gets what it asked for and may do I/O.
  ASSERT_EQ(a.Release(c.held.type, error), VI_SUCCESS);
  if (!c.granted) {
    ASSERT_EQ(b.Acquire(c.asked.type, c.asked.key, 0, error), VI_SUCCESS) << error;
  }
  EXPECT_EQ(b.CheckAccess(error), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Rules, LockRules, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(ResourceLock, AWaitLastsItsTimeoutAndEndsWhenTheHolderLetsGo) {
  const std::string resource = UniqueResource("wait");
  CResourceLock a(resource), b(resource);
  std::string error;
  ASSERT_EQ(a.Acquire(EXCLUSIVE_LOCK, "", 0, error), VI_SUCCESS) << error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.Acquire(EXCLUSIVE_LOCK, "", 150, error), VI_ERROR_RSRC_LOCKED);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(error, "The resource is locked by another session; the lock was not released within 150 ms");
  // A waiter with a long timeout (and one with none) gets the lock when the holder lets go.
  auto waiter = std::async(std::launch::async, [&] {
    std::string why;
    return b.Acquire(EXCLUSIVE_LOCK, "", -1, why);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(a.Release(EXCLUSIVE_LOCK, error), VI_SUCCESS);
  EXPECT_EQ(waiter.get(), VI_SUCCESS);
  EXPECT_EQ(a.CheckAccess(error), VI_ERROR_RSRC_LOCKED);
}

TEST(ResourceLock, LocksNestAndEndWithTheSession) {
  const std::string resource = UniqueResource("nest");
  auto a = std::make_unique<CResourceLock>(resource);
  CResourceLock b(resource);
  CResourceLock elsewhere(UniqueResource("other"));
  std::string error;
  ASSERT_EQ(a->Acquire(EXCLUSIVE_LOCK, "", 0, error), VI_SUCCESS);
  ASSERT_EQ(a->Acquire(EXCLUSIVE_LOCK, "", 0, error), VI_SUCCESS) << "a holder takes its lock again";
  EXPECT_EQ(elsewhere.CheckAccess(error), VI_SUCCESS) << "another resource is not locked";
  ASSERT_EQ(a->Release(EXCLUSIVE_LOCK, error), VI_SUCCESS);
  EXPECT_EQ(b.CheckAccess(error), VI_ERROR_RSRC_LOCKED) << "one of two nested locks is still held";
  ASSERT_EQ(a->Release(EXCLUSIVE_LOCK, error), VI_SUCCESS);
  EXPECT_EQ(b.CheckAccess(error), VI_SUCCESS);
  EXPECT_EQ(a->Release(EXCLUSIVE_LOCK, error), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(error, "The session does not hold a lock on the resource");
  // A session that goes takes its locks with it.
  ASSERT_EQ(a->Acquire(SHARED_LOCK, "k", 0, error), VI_SUCCESS);
  EXPECT_EQ(b.Acquire(EXCLUSIVE_LOCK, "", 0, error), VI_ERROR_RSRC_LOCKED);
  a.reset();
  EXPECT_EQ(b.Acquire(EXCLUSIVE_LOCK, "", 0, error), VI_SUCCESS) << error;
}

TEST(ResourceLock, ALockInAnotherProcessKeepsThisOneWaiting) {
  const std::string resource = UniqueResource("process");
  int locked[2], go[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(go), 0);
  ortolm::test::ChildProcess child([&] {
    CResourceLock mine(resource);
    std::string error;
    if (mine.Acquire(EXCLUSIVE_LOCK, "", 0, error) != VI_SUCCESS) {
      std::fprintf(stderr, "child: %s\n", error.c_str());
      return 1;
    }
    char c = 'L';
    if (::write(locked[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) return 2;
    return 0;  // the lock goes with the process
  });
  char c = 0;
  ASSERT_EQ(::read(locked[0], &c, 1), 1) << child.Wait();
  CResourceLock here(resource);
  std::string error;
  EXPECT_EQ(here.Acquire(EXCLUSIVE_LOCK, "", 100, error), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(error, "The resource is locked by another process; the lock was not released within 100 ms");
  EXPECT_EQ(here.Acquire(SHARED_LOCK, "k", 0, error), VI_ERROR_RSRC_LOCKED);
  // Nothing of the failed attempts is left behind in this process.
  CResourceLock other(resource);
  EXPECT_EQ(other.CheckAccess(error), VI_SUCCESS);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(here.Acquire(EXCLUSIVE_LOCK, "", 10000, error), VI_SUCCESS) << error;
  EXPECT_EQ(child.Wait(), "exit 0");
  for (int fd : {locked[0], locked[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
