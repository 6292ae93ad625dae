// A line an instrument sends unasked while a query is owed, and what it
// costs the calls after it, on a serial line and over a raw socket. The
// instrument takes 20 ms for every message and answers every query in
// order; it sends the line once, while get_VoltageLevel is owed: at once
// when the query arrives (its answer 20 ms behind), or just before the
// answer. Then getters back to back, a pause once the instrument has sent
// all it owes, and getters again.
//
// No driver can tell such a line from the answer: the call that reads it
// returns it (S_OK with the line's value where it reads as a number, a
// clear failure else), and each query after it, back to back, may read the
// answer to the query before it. What is checked: no call hangs, and every
// failure has a description; on a serial line the first query to meet the
// late answer unasked (at the latest the first after the pause) fails
// saying that the session's place is in doubt, and every call after it
// reads right; over a socket every call after the pause reads right. Each
// row prints what every call returned: the README states it.
//
// The whole road: driver object, formatted I/O, session, transport, and an
// instrument of the test's own running the emulator's engine (on a
// pseudo-terminal paced as at 9600 baud, or on a loopback socket).
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/serial_line/SerialLine.h"
#include "tests/visa/LoopbackServer.h"
#include "tools/emulator/Instrument.h"

namespace {
namespace unaskedline {

using namespace serialline;
using std::chrono::milliseconds;

// The instrument's time for every message.
constexpr milliseconds kPace{20};
// What get_VoltageLevel sends: the line is armed for it.
constexpr const char* kLevelQuery = ":VOLT?";
// What the getters read.
constexpr double kHeldLevel = 1.5;
constexpr double kHeldLimit = 0.25;
// Getters back to back after the line, and after the pause.
constexpr int kBackToBack = 6;
constexpr int kAfterPause = 4;
// After the instrument has sent whatever it still owed: the late answer
// waits at the port when the next query leaves.
constexpr milliseconds kPause{300};
// What a call may take: its timeout, one more for an owed reply or the
// search, and a margin for the machine.
constexpr int64_t kCallBoundMs = 2 * kSessionTimeoutMs + 500;

// An instrument that can send a line unasked.
class UnaskedSender {
 public:
  virtual ~UnaskedSender() = default;
  virtual bool Running() const = 0;
  virtual std::string Resource() const = 0;
  // `line` goes out once, `after` into the time for the first message from
  // now on that is `query` (or just before its answer): while that query is
  // owed, whatever the instrument still has to read.
  virtual void SendUnaskedWith(const std::string& query, const std::string& line, milliseconds after) = 0;
  // The line still waits for its query.
  virtual bool UnaskedArmed() const = 0;
  // Waits (a guard) until the instrument has answered all it was sent and
  // sends nothing more. True when it has.
  virtual bool AwaitIdle() = 0;
};

// The tests' own instrument on a pseudo-terminal, input paced, one output.
class PtySender final : public UnaskedSender {
 public:
  PtySender() {
    ortolm::e2e::PtyLine line;
    line.pacedInput = true;
    line.perMessage = kPace;
    m_instrument = std::make_unique<PtyInstrument>(PtyMode::Lenient, ortolm::emulator::InstrumentOptions{}, line);
  }
  bool Running() const override { return m_instrument->Running(); }
  std::string Resource() const override { return m_instrument->Resource(); }
  void SendUnaskedWith(const std::string& query, const std::string& line, milliseconds after) override {
    m_instrument->SendUnaskedWith(query, line, after);
  }
  bool UnaskedArmed() const override { return m_instrument->UnaskedArmed(); }
  bool AwaitIdle() override { return m_instrument->WaitUntilIdle(kIdleGuard); }

 private:
  std::unique_ptr<PtyInstrument> m_instrument;
};

// The same instrument on a loopback socket: one message at a time, each
// taking kPace, answered in order, the reply sent at once; every connection
// the driver makes is served.
class SocketSender final : public UnaskedSender {
 public:
  SocketSender()
      : m_server([this](visatest::Connection& c) { Serve(c); }, [this](visatest::Connection& c) { Serve(c); }, false) {}
  bool Running() const override { return m_server.ok(); }
  std::string Resource() const override { return "TCPIP0::127.0.0.1::" + std::to_string(m_server.port()) + "::SOCKET"; }
  void SendUnaskedWith(const std::string& query, const std::string& line, milliseconds after) override {
    std::lock_guard lock(m_mutex);
    m_unasked = line + "\n";
    m_unaskedFor = query;
    m_after = after;
  }
  bool UnaskedArmed() const override {
    std::lock_guard lock(m_mutex);
    return !m_unasked.empty();
  }
  // Idle at two looks a pace apart, with no message taken between them.
  bool AwaitIdle() override {
    const auto end = std::chrono::steady_clock::now() + kIdleGuard;
    for (long before = -1;;) {
      const long taken = IdleAfter();
      if (taken >= 0 && taken == before) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      before = taken;
      std::this_thread::sleep_for(kPace);
    }
  }

 private:
  void Serve(visatest::Connection& connection) {
    ortolm::emulator::Session session;
    while (AwaitMessage(connection)) {
      std::string message = connection.ReadLine();
      if (message.empty()) return;  // the driver closed
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
      if (message.empty()) continue;
      std::string unasked;
      milliseconds after{0};
      {
        std::lock_guard lock(m_mutex);
        if (message == m_unaskedFor) {
          unasked = std::exchange(m_unasked, {});
          after = std::min(m_after, kPace);
        }
      }
      std::this_thread::sleep_for(after);
      if (!unasked.empty() && !connection.Send(unasked)) return;
      std::this_thread::sleep_for(kPace - after);
      m_instrument.Write(session, message);
      const std::string reply = m_instrument.Read(session);
      if (!reply.empty() && !connection.Send(reply)) return;
    }
  }

  // Waits for the driver's next message: false when the connection went.
  // Meanwhile the instrument is idle, as long as nothing has arrived.
  bool AwaitMessage(const visatest::Connection& connection) {
    {
      std::lock_guard lock(m_mutex);
      m_waitingOn = connection.Fd();
    }
    pollfd p{connection.Fd(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(m_mutex);
    m_waitingOn = -1;
    ++m_taken;
    return ready > 0;
  }
  // The messages taken so far where the instrument is idle (it waits for a
  // message and none has come), else -1.
  long IdleAfter() const {
    std::lock_guard lock(m_mutex);
    if (m_waitingOn < 0) return -1;
    pollfd p{m_waitingOn, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0 ? m_taken : -1;
  }

  ortolm::emulator::Instrument m_instrument;
  mutable std::mutex m_mutex;
  std::string m_unasked;
  std::string m_unaskedFor;  // the query it goes out with
  milliseconds m_after{0};
  int m_waitingOn = -1;  // the connection while the instrument waits for a message on it
  long m_taken = 0;      // the messages taken (the waits for one that ended)
  visatest::LoopbackServer m_server;  // last: its thread serves the members above
};

// What one getter returned.
struct Call {
  const char* getter = "";
  HRESULT hr = S_OK;
  double value = -1;
  bool right = false;       // S_OK with the value the instrument holds
  std::string description;  // a failure's
  int64_t ms = 0;
};

std::string Shown(const Call& call) {
  std::ostringstream out;
  out << call.getter << ": ";
  if (call.right)
    out << "right";
  else if (call.hr == S_OK)
    out << "S_OK, wrong: " << call.value;
  else
    out << "failed " << HrText(call.hr) << (call.description.empty() ? " without a description" : "") << " ("
        << call.description.substr(0, 400) << ")";
  out << ", " << call.ms << " ms";
  return out.str();
}

// `count` getters back to back, the level first, then the limit, alternately.
void Getters(Driver& driver, int count, std::vector<Call>& calls) {
  for (int n = 0; n < count; ++n) {
    const bool level = n % 2 == 0;
    Call call;
    call.getter = level ? "level" : "limit";
    const auto start = std::chrono::steady_clock::now();
    call.hr = level ? driver.output->get_VoltageLevel(&call.value) : driver.output->get_CurrentLimit(&call.value);
    call.ms = MsSince(start);
    call.right = call.hr == S_OK && call.value == (level ? kHeldLevel : kHeldLimit);
    if (call.hr != S_OK) call.description = TakeError().description;
    calls.push_back(call);
  }
}

struct UnaskedRow {
  const char* name;
  bool serial;
  const char* line;    // sent unasked, without its terminator
  milliseconds after;  // into the instrument's time for the query (kPace: just before its answer)
};
void PrintTo(const UnaskedRow& row, std::ostream* out) { *out << row.name; }

const UnaskedRow kUnaskedRows[] = {
    {"SerialNumberAtOnce", true, "3.75", milliseconds{0}},  {"SerialNumberBeforeTheAnswer", true, "3.75", kPace},
    {"SerialTextAtOnce", true, "ALARM", milliseconds{0}},   {"SerialTextBeforeTheAnswer", true, "ALARM", kPace},
    {"SocketNumberAtOnce", false, "3.75", milliseconds{0}}, {"SocketNumberBeforeTheAnswer", false, "3.75", kPace},
    {"SocketTextAtOnce", false, "ALARM", milliseconds{0}},  {"SocketTextBeforeTheAnswer", false, "ALARM", kPace},
};

class UnaskedLine : public ::testing::TestWithParam<UnaskedRow> {
 protected:
  CScopedNoConfigStore m_noStore;
};

TEST_P(UnaskedLine, CostsTheCallsBackToBackAndNeverMore) {
  const UnaskedRow& row = GetParam();
  std::unique_ptr<UnaskedSender> instrument;
  if (row.serial)
    instrument = std::make_unique<PtySender>();
  else
    instrument = std::make_unique<SocketSender>();
  ASSERT_TRUE(instrument->Running());
  Driver driver;
  ASSERT_EQ(driver.Initialize("Cache=false", true, false, instrument->Resource()), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_VoltageLevel(kHeldLevel), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_CurrentLimit(kHeldLimit), S_OK) << TakeError().description;

  // The first getter's query is owed while the line comes.
  instrument->SendUnaskedWith(kLevelQuery, row.line, row.after);
  std::vector<Call> calls;
  Getters(driver, kBackToBack, calls);
  ASSERT_TRUE(instrument->AwaitIdle()) << "the instrument never finished";
  std::this_thread::sleep_for(kPause);
  Getters(driver, kAfterPause, calls);

  std::ostringstream shown;
  for (std::size_t n = 0; n < calls.size(); ++n)
    shown << "\n  " << (n < kBackToBack ? "back to back " : "after the pause ") << n + 1 << ": " << Shown(calls[n]);
  std::printf("%s:%s\n", row.name, shown.str().c_str());
  ASSERT_FALSE(instrument->UnaskedArmed()) << "no message was '" << kLevelQuery << "'";

  for (const Call& call : calls) {
    EXPECT_LE(call.ms, kCallBoundMs) << "a call took too long:" << shown.str();
    if (call.hr != S_OK) {
      EXPECT_FALSE(call.description.empty()) << "a failure without a description:" << shown.str();
    }
  }
  // The line came after the query and before its answer: the call reads it.
  const double unasked = std::strtod(row.line, nullptr);
  if (unasked != 0)
    EXPECT_TRUE(calls[0].hr == S_OK && calls[0].value == unasked) << shown.str();
  else
    EXPECT_NE(calls[0].hr, S_OK) << shown.str();
  // After the pause the late answer has come before the first query leaves.
  const std::size_t afterPause = kBackToBack;
  if (!row.serial) {
    for (std::size_t n = afterPause; n < calls.size(); ++n)
      EXPECT_TRUE(calls[n].right) << "a call after the pause:" << shown.str();
    return;
  }
  // On a serial line the first query to meet it fails, saying that the
  // place is in doubt: at the latest the first after the pause. Every call
  // after it reads right.
  std::size_t doubted = calls.size();
  for (std::size_t n = 1; n < calls.size() && doubted == calls.size(); ++n)
    if (calls[n].hr != S_OK && calls[n].description.find("no question asked for") != std::string::npos) doubted = n;
  ASSERT_LE(doubted, afterPause) << "no call said the place is in doubt once the late answer had come:" << shown.str();
  for (std::size_t n = doubted + 1; n < calls.size(); ++n)
    EXPECT_TRUE(calls[n].right) << "a call after the place was in doubt:" << shown.str();
}

INSTANTIATE_TEST_SUITE_P(Rows, UnaskedLine, ::testing::ValuesIn(kUnaskedRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace unaskedline
}  // namespace
