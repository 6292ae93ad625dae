// The C API under threads, over TCP against the emulator: one thread locks the
// session around a direct query ("*IDN?" written with viWrite, its answer
// read with viRead) while seven threads read output settings through the
// attribute getters. The lock keeps every other thread's calls out of the
// holder's exchange, so each thread gets the answer to its own question:
// the holder always the identity, each getter its own setting. Then the
// session is closed by the thread that holds it while others wait for it:
// they wake with the invalid-handle status. Any mis-paired answer, error or
// deadlock (watchdog) fails. ORTOLM_STRESS_SECONDS runs it longer (default 2).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/module/Module.h"
#include "ortolm/ortolm.h"
#include "tests/e2e/FaultSupport.h"

using faulttest::LetThreadsRun;
using faulttest::SecondsFromEnvironment;
using faulttest::Watchdog;
using ortolm::e2e::EmulatorProcess;

namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const auto* const kModule = &ortolm::COrvaneTolmModule::Instance();

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr char kChannel[] = "OutputChannel1";

// Settings with values no other one holds: a getter handed another
// question's answer shows at once.
struct Setting {
  const char* name;
  ViAttr id;
  double value;
};
const Setting kSettings[] = {
    {"VoltageLevel", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 12.5},
    {"CurrentLimit", IVIDCPWR_ATTR_CURRENT_LIMIT, 1.75},
    {"OVPLimit", IVIDCPWR_ATTR_OVP_LIMIT, 40.5},
};

std::string ErrorText(ViSession vi) {
  ViStatus code = 0;
  char text[1024] = "";
  ortolm_GetError(vi, &code, sizeof text, text);
  return text;
}

// One direct query on the session: the command written, the whole answer read.
ViStatus DirectQuery(ViSession vi, const char* command, std::string& answer) {
  ViInt64 written = 0;
  std::vector<ViByte> bytes(command, command + std::strlen(command));
  ViStatus st = ortolm_viWrite(vi, static_cast<ViInt64>(bytes.size()), bytes.data(), &written);
  if (st < VI_SUCCESS) return st;
  ViByte buffer[512];
  ViInt64 got = 0;
  st = ortolm_viRead(vi, sizeof buffer, buffer, &got);
  if (st >= VI_SUCCESS) answer.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
  return st;
}

class CApiThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    std::string resource = m_emulator.Resource();
    ASSERT_EQ(ortolm_InitWithOptions(resource.data(), VI_TRUE, VI_TRUE, "", &m_vi), VI_SUCCESS)
        << ErrorText(VI_NULL);
    for (const Setting& s : kSettings)
      ASSERT_EQ(ortolm_SetAttributeViReal64(m_vi, kChannel, s.id, s.value), VI_SUCCESS) << s.name;
    ASSERT_EQ(DirectQuery(m_vi, "*IDN?\n", m_identity), VI_SUCCESS) << ErrorText(m_vi);
    ASSERT_NE(m_identity.find("TQV-A1"), std::string::npos) << m_identity;
  }
  void TearDown() override {
    if (m_vi != VI_NULL) ortolm_close(m_vi);
  }

  EmulatorProcess m_emulator;
  ViSession m_vi = VI_NULL;
  std::string m_identity;
};

TEST_F(CApiThreads, ALockedDirectQueryAndSevenGettersEachGetTheirOwnAnswers) {
  const int seconds = SecondsFromEnvironment("ORTOLM_STRESS_SECONDS", 2);
  Watchdog watchdog("the C API threads case", std::chrono::seconds(seconds + 60));
  std::atomic<bool> stop{false};
  std::atomic<long> queries{0}, reads{0}, errors{0}, misPaired{0};

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!stop) {
      ViBoolean has = VI_FALSE;
      ASSERT_EQ(ortolm_LockSession(m_vi, &has), VI_SUCCESS);
      std::string answer;
      const ViStatus st = DirectQuery(m_vi, "*IDN?\n", answer);
      ASSERT_EQ(ortolm_UnlockSession(m_vi, &has), VI_SUCCESS);
      ++queries;
      if (st != VI_SUCCESS) {
        if (++errors < 5) ADD_FAILURE() << "direct query: " << std::hex << st << " " << ErrorText(m_vi);
      } else if (answer != m_identity && ++misPaired < 5) {
        ADD_FAILURE() << "*IDN? answered '" << answer << "'";
      }
    }
  });
  for (int t = 0; t < 7; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; !stop; ++i) {
        const Setting& s = kSettings[i % std::size(kSettings)];
        ViReal64 value = -1;
        const ViStatus st = ortolm_GetAttributeViReal64(m_vi, kChannel, s.id, &value);
        ++reads;
        if (st != VI_SUCCESS) {
          if (++errors < 5) ADD_FAILURE() << s.name << ": " << std::hex << st << " " << ErrorText(m_vi);
        } else if (value != s.value && ++misPaired < 5) {
          ADD_FAILURE() << s.name << " read " << value << ", set " << s.value;
        }
      }
    });
  }
  constexpr long kLeastQueries = 5;
  constexpr long kLeastReads = 7 * 5;
  LetThreadsRun(std::chrono::seconds(seconds), [&] { return queries > kLeastQueries && reads > kLeastReads; });
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(misPaired.load(), 0);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(queries.load(), kLeastQueries) << "the locking thread hardly ran";
  EXPECT_GT(reads.load(), kLeastReads) << "the getters hardly ran";
}

TEST_F(CApiThreads, CloseByTheHolderWakesTheWaitersWithTheInvalidHandleStatus) {
  Watchdog watchdog("close under a held session lock", std::chrono::seconds(60));
  ViBoolean has = VI_FALSE;
  ASSERT_EQ(ortolm_LockSession(m_vi, &has), VI_SUCCESS);
  std::vector<std::future<ViStatus>> waiters;
  for (int t = 0; t < 3; ++t)
    waiters.push_back(std::async(std::launch::async, [&] {
      ViReal64 value = -1;
      return ortolm_GetAttributeViReal64(m_vi, kChannel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value);
    }));
  // Another thread's close waits for the holder like any call.
  auto closer = std::async(std::launch::async, [&] { return ortolm_close(m_vi); });
  for (auto& w : waiters) EXPECT_EQ(w.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(closer.wait_for(0ms), std::future_status::timeout);
  // The holder's own calls go through, its close too.
  std::string answer;
  EXPECT_EQ(DirectQuery(m_vi, "*IDN?\n", answer), VI_SUCCESS);
  EXPECT_EQ(answer, m_identity);
  EXPECT_EQ(ortolm_close(m_vi), VI_SUCCESS) << ErrorText(VI_NULL);
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(w.get(), kInvalidSession);
  }
  ASSERT_EQ(closer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(closer.get(), kInvalidSession);
  EXPECT_EQ(ortolm_UnlockSession(m_vi, &has), kInvalidSession);
  m_vi = VI_NULL;
}

}  // namespace
