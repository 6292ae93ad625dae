// Two drivers of one process on one instrument, over the raw socket and over
// VXI-11: driver A takes an exclusive lock through its session's IMessage.
// Until A lets go, B's members fail at once with the locked-resource error,
// B's own LockRsrc waits its timeout and fails, and A's answers stay A's;
// A's Close frees the lock. The lock state reads what the session holds,
// also after a VXI-11 link that held the lock was lost. A shared lock asked
// for again nests onto the one held, with its key.
#include <chrono>
#include <string>

#include "platform/visa/VisaStatus.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"

using namespace faulttest;
using ortolm::e2e::TransportRow;

namespace {

const HRESULT kLocked = ortolm::visa::HResultFromViStatus(ortolm::visa::VI_ERROR_RSRC_LOCKED);
const HRESULT kInvalidAccessKey = ortolm::visa::HResultFromViStatus(ortolm::visa::VI_ERROR_INV_ACCESS_KEY);

CComPtr<IMessage> SessionOf(Driver& driver) {
  CComPtr<IOrvaneTolmSystem> system = As<IOrvaneTolmSystem>(driver.object->GetControllingUnknown());
  CComPtr<IFormattedIO488> io;
  CComPtr<IMessage> message;
  EXPECT_EQ(system->get_DirectIO(&io.p), S_OK);
  if (io) {
    EXPECT_EQ(io->get_IO(&message.p), S_OK);
  }
  return message;
}

LONG LockState(IMessage* session) {
  CComVariant value;
  EXPECT_EQ(session->GetAttribute(VI_ATTR_RSRC_LOCK_STATE, &value), S_OK);
  return value.lVal;
}

HRESULT Lock(IMessage* session, LONG timeoutMs) {
  CComBSTR key;
  return session->LockRsrc(EXCLUSIVE_LOCK, timeoutMs, nullptr, &key.m_str);
}

class TwoDrivers : public ::testing::TestWithParam<const TransportRow*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    for (Driver* d : {&m_a, &m_b}) {
      ASSERT_EQ(d->Initialize("", false, true, GetParam()->resource(m_emulator)), S_OK) << TakeError().description;
      ASSERT_EQ(SetSessionTimeout(d->object, kTimeoutMs), S_OK);
    }
    m_sessionA = SessionOf(m_a);
    m_sessionB = SessionOf(m_b);
    ASSERT_TRUE(m_sessionA && m_sessionB);
  }

  ortolm::e2e::EmulatorProcess m_emulator{GetParam()->emulatorArgs};
  ortolm::e2e::ScopedVxi11Portmapper m_portmapper{m_emulator};
  CScopedNoConfigStore m_noStore;
  Driver m_a, m_b;
  CComPtr<IMessage> m_sessionA, m_sessionB;
};

TEST_P(TwoDrivers, AnExclusiveLockKeepsTheOtherDriverOutUntilItsHolderCloses) {
  ASSERT_EQ(Lock(m_sessionA, 1000), S_OK) << TakeError().description;
  EXPECT_EQ(LockState(m_sessionA), EXCLUSIVE_LOCK);
  EXPECT_EQ(LockState(m_sessionB), NO_LOCK);
  ASSERT_EQ(m_a.output->put_CurrentLimit(1.5), S_OK) << TakeError().description;

  // B is kept out: its calls fail at once, nothing of them reaches the instrument.
  EXPECT_EQ(m_b.output->put_CurrentLimit(4.5), kLocked);
  EXPECT_EQ(TakeError().description, std::string(GetParam()->name) == "Socket"
                                         ? "The resource " + m_emulator.Resource() + " is locked by another session"
                                         : "device locked by another link (VXI-11 device_write error 11)");
  double value = -1;
  EXPECT_EQ(m_b.output->get_CurrentLimit(&value), kLocked);
  TakeError();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Lock(m_sessionB, 700), kLocked);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(TakeError().description,
            "The resource is locked by another session; the lock was not released within 700 ms");
  EXPECT_EQ(LockState(m_sessionB), NO_LOCK);

  // A's answers are its own.
  ASSERT_EQ(m_a.output->get_CurrentLimit(&value), S_OK) << TakeError().description;
  EXPECT_EQ(value, 1.5);

  // A's Close frees the lock: B gets it at once and works.
  ASSERT_EQ(m_a.driver->Close(), S_OK);
  EXPECT_EQ(Lock(m_sessionB, 0), S_OK) << TakeError().description;
  EXPECT_EQ(LockState(m_sessionB), EXCLUSIVE_LOCK);
  ASSERT_EQ(m_b.output->put_CurrentLimit(4.5), S_OK) << TakeError().description;
  ASSERT_EQ(m_b.output->get_CurrentLimit(&value), S_OK) << TakeError().description;
  EXPECT_EQ(value, 4.5);
  EXPECT_EQ(m_sessionB->UnlockRsrc(), S_OK);
  EXPECT_EQ(LockState(m_sessionB), NO_LOCK);
}

TEST_P(TwoDrivers, UnlockLetsTheOtherDriverIn) {
  ASSERT_EQ(Lock(m_sessionA, 1000), S_OK) << TakeError().description;
  EXPECT_EQ(m_b.output->put_CurrentLimit(4.5), kLocked);
  TakeError();
  ASSERT_EQ(m_sessionA->UnlockRsrc(), S_OK);
  EXPECT_EQ(LockState(m_sessionA), NO_LOCK);
  EXPECT_EQ(m_b.output->put_CurrentLimit(4.5), S_OK) << TakeError().description;
  // B's own query first: the instrument takes each connection in order, not
  // the two connections in the order they were written to.
  double value = -1;
  EXPECT_EQ(m_b.output->get_CurrentLimit(&value), S_OK) << TakeError().description;
  EXPECT_EQ(m_a.output->get_CurrentLimit(&value), S_OK) << TakeError().description;
  EXPECT_EQ(value, 4.5);
  EXPECT_EQ(m_sessionA->UnlockRsrc(), ortolm::visa::HResultFromViStatus(ortolm::visa::VI_ERROR_SESN_NLOCKED));
}

HRESULT LockShared(IMessage* session, LONG timeoutMs, const char* requested, std::string* granted = nullptr) {
  CComBSTR key;
  CComBSTR asked(requested);
  const HRESULT hr = session->LockRsrc(SHARED_LOCK, timeoutMs, requested ? asked.m_str : nullptr, &key.m_str);
  if (granted && key.m_str) *granted = BstrToNarrow(key.m_str);
  return hr;
}

// A shared lock over VXI-11 is the instrument's own lock, which is exclusive:
// the state says so, and another session asking with the same key waits.
TEST_P(TwoDrivers, ASharedLockIsSharedByTheSameKeyOrReadsAsExclusive) {
  const bool vxi11 = std::string(GetParam()->name) == "Vxi11";
  ASSERT_EQ(LockShared(m_sessionA, 1000, "k1"), S_OK) << TakeError().description;
  EXPECT_EQ(LockState(m_sessionA), vxi11 ? EXCLUSIVE_LOCK : SHARED_LOCK);
  const HRESULT b = LockShared(m_sessionB, 300, "k1");
  if (vxi11) {
    EXPECT_EQ(b, kLocked);
    TakeError();
    EXPECT_EQ(LockState(m_sessionB), NO_LOCK);
    EXPECT_EQ(m_b.output->put_CurrentLimit(4.5), kLocked);
    TakeError();
  } else {
    EXPECT_EQ(b, S_OK) << TakeError().description;
    EXPECT_EQ(LockState(m_sessionB), SHARED_LOCK);
    EXPECT_EQ(m_b.output->put_CurrentLimit(4.5), S_OK) << TakeError().description;
    double held = -1;  // B's own query first: the instrument serves the two connections in no fixed order
    EXPECT_EQ(m_b.output->get_CurrentLimit(&held), S_OK) << TakeError().description;
    EXPECT_EQ(held, 4.5);
  }
  EXPECT_EQ(m_a.output->put_CurrentLimit(1.5), S_OK) << TakeError().description;
  double value = -1;
  EXPECT_EQ(m_a.output->get_CurrentLimit(&value), S_OK) << TakeError().description;
  EXPECT_EQ(value, 1.5);
}

// A session that holds a shared lock and asks again without a key nests onto
// the lock it holds: it gets that lock's key, which another session shares,
// while the resource's own key (what a first request without a key gets)
// shares nothing with it. Another key than the one held is refused. Each
// nested lock is given back by one UnlockRsrc.
TEST_P(TwoDrivers, ASharedRequestWithoutAKeyNestsOntoTheSharedLockHeld) {
  const bool vxi11 = std::string(GetParam()->name) == "Vxi11";
  ASSERT_EQ(LockShared(m_sessionA, 1000, "k1"), S_OK) << TakeError().description;
  std::string nested;
  ASSERT_EQ(LockShared(m_sessionA, 0, nullptr, &nested), S_OK) << TakeError().description;
  EXPECT_EQ(nested, "k1");
  std::string again;
  ASSERT_EQ(LockShared(m_sessionA, 0, "k1", &again), S_OK) << TakeError().description;
  EXPECT_EQ(again, "k1");
  std::string other;
  EXPECT_EQ(LockShared(m_sessionA, 0, "k2", &other), kInvalidAccessKey);
  EXPECT_EQ(TakeError().description, "The session holds a shared lock with another access key");
  EXPECT_EQ(other, "");

  if (!vxi11) {
    const std::string resourceKey = "ortolm-" + m_emulator.Resource();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LockShared(m_sessionB, 300, resourceKey.c_str()), kLocked);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    TakeError();
    EXPECT_EQ(m_b.output->put_CurrentLimit(4.5), kLocked);
    TakeError();
    ASSERT_EQ(LockShared(m_sessionB, 0, nested.c_str()), S_OK) << TakeError().description;
    EXPECT_EQ(m_b.output->put_CurrentLimit(4.5), S_OK) << TakeError().description;
    double held = -1;
    EXPECT_EQ(m_b.output->get_CurrentLimit(&held), S_OK) << TakeError().description;
    EXPECT_EQ(held, 4.5);
  }

  const LONG state = vxi11 ? EXCLUSIVE_LOCK : SHARED_LOCK;
  for (int left = 2; left >= 0; --left) {
    ASSERT_EQ(m_sessionA->UnlockRsrc(), S_OK) << TakeError().description;
    EXPECT_EQ(LockState(m_sessionA), left > 0 ? state : NO_LOCK) << left << " nested locks left";
  }
  EXPECT_EQ(m_sessionA->UnlockRsrc(), ortolm::visa::HResultFromViStatus(ortolm::visa::VI_ERROR_SESN_NLOCKED));
  TakeError();
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoDrivers,
                         ::testing::Values(&ortolm::e2e::TransportNamed("Socket"),
                                           &ortolm::e2e::TransportNamed("Vxi11")),
                         ortolm::e2e::TransportRowName());

// A first shared lock asked for without a key takes the resource's key,
// whatever key the session gave for a lock it has let go: it joins another
// keyless holder at once.
TEST(KeylessSharedLock, AsksForTheSameKeyEveryTime) {
  const TransportRow& row = ortolm::e2e::TransportNamed("Socket");
  ortolm::e2e::EmulatorProcess emulator{row.emulatorArgs};
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  CScopedNoConfigStore noStore;
  Driver a, x;
  ASSERT_EQ(a.Initialize("", false, true, row.resource(emulator)), S_OK) << TakeError().description;
  ASSERT_EQ(x.Initialize("", false, true, row.resource(emulator)), S_OK) << TakeError().description;
  CComPtr<IMessage> sessionA = SessionOf(a), sessionX = SessionOf(x);
  ASSERT_EQ(LockShared(sessionA, 0, "k1"), S_OK) << TakeError().description;
  ASSERT_EQ(sessionA->UnlockRsrc(), S_OK);

  std::string keyX, keyA;
  ASSERT_EQ(LockShared(sessionX, 0, nullptr, &keyX), S_OK) << TakeError().description;
  EXPECT_EQ(keyX, "ortolm-" + emulator.Resource());
  EXPECT_EQ(LockShared(sessionA, 300, nullptr, &keyA), S_OK) << TakeError().description;
  EXPECT_EQ(keyA, keyX);
  EXPECT_EQ(LockState(sessionA), SHARED_LOCK);
  EXPECT_EQ(a.output->put_CurrentLimit(1.5), S_OK) << TakeError().description;
}

// Over VXI-11 the lock is the device's and goes with the link that took it:
// a link given up (a call that timed out) holds none. While another session
// holds the lock taken meanwhile, the first one's calls fail, each trying to
// make its link again; once the lock is free, the next call takes it back.
TEST(Vxi11LockState, ALinkGivenUpHoldsNoLockAndTheStateSaysSo) {
  const TransportRow& row = ortolm::e2e::TransportNamed("Vxi11");
  ortolm::e2e::EmulatorProcess emulator{row.emulatorArgs};
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  ortolm::e2e::ScopedVxi11Portmapper portmapper{emulator};
  CScopedNoConfigStore noStore;
  Driver a, b;
  ASSERT_EQ(a.Initialize("", false, true, row.resource(emulator)), S_OK) << TakeError().description;
  ASSERT_EQ(b.Initialize("", false, true, row.resource(emulator)), S_OK) << TakeError().description;
  ASSERT_EQ(SetSessionTimeout(a.object, kTimeoutMs), S_OK);
  CComPtr<IMessage> sessionA = SessionOf(a), sessionB = SessionOf(b);
  ASSERT_EQ(Lock(sessionA, 1000), S_OK) << TakeError().description;
  EXPECT_EQ(LockState(sessionA), EXCLUSIVE_LOCK);

  // The instrument stops answering: A's call times out and its link is given up.
  emulator.Suspend();
  double value = -1;
  EXPECT_EQ(a.output->get_VoltageLevel(&value), kVisaTimeout);
  TakeError();
  emulator.Resume();
  EXPECT_EQ(LockState(sessionA), NO_LOCK);

  // B takes the lock the lost link held; A cannot take it back, and says it holds none.
  ASSERT_EQ(Lock(sessionB, 5000), S_OK) << TakeError().description;
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(a.output->get_VoltageLevel(&value), kLocked);
    const std::string why = TakeError().description;
    EXPECT_NE(why.find("could not be made again"), std::string::npos) << why;
    EXPECT_EQ(why.find("Close the session"), std::string::npos) << why;
    EXPECT_EQ(LockState(sessionA), NO_LOCK);
  }
  EXPECT_EQ(LockState(sessionB), EXCLUSIVE_LOCK);
  EXPECT_EQ(b.output->put_VoltageLevel(3), S_OK) << TakeError().description;

  // B lets go: A's next call takes the lock back and gets its own answer, and B is kept out again.
  ASSERT_EQ(sessionB->UnlockRsrc(), S_OK);
  EXPECT_EQ(a.output->get_VoltageLevel(&value), S_OK) << TakeError().description;
  EXPECT_EQ(value, 3);
  EXPECT_EQ(LockState(sessionA), EXCLUSIVE_LOCK);
  EXPECT_EQ(b.output->put_VoltageLevel(4), kLocked);
  TakeError();
}

}  // namespace
