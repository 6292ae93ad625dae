// Faults on the wire, over TCP against the emulator, as one table: each row
// arms a fault on the driver's own connection (or kills the emulator), makes
// one call that meets it, and then makes three more calls. The faulted call
// must end within the session timeout plus a margin, with the row's error
// and a description; the next three calls must each get their own answer
// (or, once the connection is gone, fail clearly until Close and Initialize).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/e2e/FaultSupport.h"
#include "tools/emulator/TcpListener.h"

using namespace faulttest;
using ortolm::e2e::EmulatorProcess;

namespace {

// The call that meets the fault.
enum class Call {
  Query,      // get_VoltageLevel
  BlockRead,  // "*IDN?", then a definite block read (header sought, the rest left unread)
  HugeWrite,  // a 16 MiB block in one message ("EMUL:ECHO? #8...")
};
// What happens to the emulator while the call runs. KilledMidReply: killed
// as soon as the first byte of the reply has reached the driver's connection.
enum class Fate { Lives, KilledMidReply, KilledAndRestarted, StoppedDuringTheCall };

// A relay of the test's own between the driver and the emulator, for the row
// whose fault must meet a reply that has begun to arrive: each connection is
// passed on to the emulator on a connection of its own, bytes as they come
// both ways, and ends when either side ends (the emulator killed: the driver
// sees its connection closed). Once watched, it tells when bytes from the
// emulator have been passed on to the driver.
class ReplyWatchingRelay {
 public:
  explicit ReplyWatchingRelay(uint16_t upstream) : m_upstream(upstream) { m_listener.Start(); }
  ~ReplyWatchingRelay() { m_listener.Stop(); }
  ReplyWatchingRelay(const ReplyWatchingRelay&) = delete;
  ReplyWatchingRelay& operator=(const ReplyWatchingRelay&) = delete;

  std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(m_listener.Port()) + "::SOCKET"; }

  // From now on, bytes from the emulator end AwaitReply.
  void Watch() {
    std::lock_guard lock(m_mutex);
    m_watching = true;
    m_replyBegun = false;
    m_watchEnded = false;
  }
  // Waits until bytes from the emulator have been passed on since Watch, or
  // EndWatch was called; true in the first case.
  bool AwaitReply() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_replyBegun || m_watchEnded; });
    return m_replyBegun;
  }
  void EndWatch() {
    {
      std::lock_guard lock(m_mutex);
      m_watching = false;
      m_watchEnded = true;
    }
    m_changed.notify_all();
  }

 private:
  void Serve(int client, int stopFd) {
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (up < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_upstream);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(up, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {up, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[2].revents) break;
        if (fds[0].revents && !PassOn(client, up)) break;
        if (fds[1].revents) {
          if (!PassOn(up, client)) break;
          Passed();
        }
      }
    }
    ::close(up);
  }
  // One receive from `from`, sent whole to `to`; false once either has ended.
  static bool PassOn(int from, int to) {
    char buffer[64 * 1024];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }
  void Passed() {
    {
      std::lock_guard lock(m_mutex);
      if (!m_watching || m_replyBegun) return;
      m_replyBegun = true;
    }
    m_changed.notify_all();
  }

  uint16_t m_upstream;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_watching = false;
  bool m_replyBegun = false;
  bool m_watchEnded = false;
  ortolm::emulator::TcpListener m_listener{"127.0.0.1", 0, 8, false,
                                           [this](int fd, int stopFd) { Serve(fd, stopFd); }};
};

// A successful row (expected S_OK) accepts any success code.
struct FaultRow {
  const char* name;
  bool queryStatus;     // QueryInstrumentStatus
  const char* arm;      // emulator controls sent on the driver's connection first ("" none)
  Call call;
  Fate fate;
  HRESULT expected;     // the faulted call's result
  int gapMs;            // pause after the faulted call
  bool connectionLost;  // the next calls fail until Close and Initialize
  int transferMs = 0;   // what moving the row's bytes may take beyond the timeout and margin
};

constexpr HRESULT kTimeout = kVisaTimeout;
constexpr HRESULT kLost = kVisaConnectionLost;

const FaultRow kRows[] = {
    // A reply later than the timeout: dropped by the next message before it
    // is due, sent just as the next query goes out, or waiting in the socket.
    {"LateReplyGap0", false, "EMUL:LATE 800", Call::Query, Fate::Lives, kTimeout, 0, false},
    {"LateReplyGap300", false, "EMUL:LATE 800", Call::Query, Fate::Lives, kTimeout, 300, false},
    {"LateReplyGap700", false, "EMUL:LATE 800", Call::Query, Fate::Lives, kTimeout, 700, false},
    {"LateReplyGap700StatusPoll", true, "EMUL:LATE 800", Call::Query, Fate::Lives, kTimeout, 700, false},
    {"NoReply", false, "EMUL:SIL", Call::Query, Fate::Lives, kTimeout, 0, false},
    {"NoReplyStatusPoll", true, "EMUL:SIL", Call::Query, Fate::Lives, kTimeout, 0, false},
    {"Garbage", false, "EMUL:GARB", Call::Query, Fate::Lives, kError23, 0, false},
    {"GarbageStatusPoll", true, "EMUL:GARB", Call::Query, Fate::Lives, kError23, 0, false},
    {"ReplyWithTrailingText", false, "EMUL:REPL '5.5,9'", Call::Query, Fate::Lives, S_OK, 0, false},
    {"ReplyWithTrailingTextStatusPoll", true, "EMUL:REPL '5.5,9'", Call::Query, Fate::Lives, S_OK, 0, false},
    // One byte per segment: "5.5\n" in 15 ms, or in 900 ms (the rest
    // arrives after the timeout).
    {"TrickleInTime", false, "EMUL:TRIC 5", Call::Query, Fate::Lives, S_OK, 0, false},
    {"TricklePastTheTimeout", false, "EMUL:TRIC 300", Call::Query, Fate::Lives, kTimeout, 0, false},
    {"TricklePastTheTimeoutStatusPoll", true, "EMUL:TRIC 300", Call::Query, Fate::Lives, kTimeout, 0, false},
    {"ClosedInsteadOfAReply", false, "EMUL:CLOS", Call::Query, Fate::Lives, kLost, 0, true},
    {"KilledMidReply", false, "EMUL:TRIC 200", Call::Query, Fate::KilledMidReply, kLost, 0, true},
    {"KilledAndRestarted", false, "", Call::Query, Fate::KilledAndRestarted, kLost, 0, true},
    // The emulator stops reading while a long message is written: the write
    // times out with part of it sent, which breaks the connection (the rest
    // must never go out in front of a later command). The timeout bounds the
    // stall; the megabytes that fit in the socket buffers before it take
    // their own time.
    {"StoppedDuringAWrite", false, "", Call::HugeWrite, Fate::StoppedDuringTheCall, kLost, 0, true, 3000},
    {"BlockLongerThanAnnounced", false, "EMUL:REPL '#15abcdefgh'", Call::BlockRead, Fate::Lives, S_OK, 0, false},
    {"BlockLongerThanAnnouncedStatusPoll", true, "EMUL:REPL '#15abcdefgh'", Call::BlockRead, Fate::Lives, S_OK, 0,
     false},
    {"BlockShorterThanAnnounced", false, "EMUL:REPL '#19abc'", Call::BlockRead, Fate::Lives, kTimeout, 0, false},
    {"HugeBlockHeader", false, "EMUL:REPL '#9999999999'", Call::BlockRead, Fate::Lives, kError23, 0, false},
};

class FaultTable : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    m_emulator = std::make_unique<EmulatorProcess>();
    ASSERT_TRUE(m_emulator->Running()) << m_emulator->Error();
    m_resource = m_emulator->Resource();
    if (GetParam().fate == Fate::KilledMidReply) {
      m_relay = std::make_unique<ReplyWatchingRelay>(m_emulator->Port());
      m_resource = m_relay->Resource();
    }
    ASSERT_NO_FATAL_FAILURE(Start());
  }

  // Initialize, the short timeout, and the three quantities set.
  void Start() {
    const std::string options = GetParam().queryStatus ? "QueryInstrumentStatus=true" : "";
    ASSERT_EQ(m_driver.Initialize(options, true, true, m_resource), S_OK) << TakeError().description;
    ASSERT_EQ(SetSessionTimeout(m_driver.object, kTimeoutMs), S_OK);
    for (const Quantity& q : kQuantities) ASSERT_EQ((m_driver.output->*q.put)(q.value), S_OK) << q.name;
  }

  HRESULT FaultedCall() {
    if (GetParam().call == Call::Query) {
      double value = 0;
      const HRESULT hr = m_driver.output->get_VoltageLevel(&value);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(value, kQuantities[0].value);
      }
      return hr;
    }
    if (GetParam().call == Call::HugeWrite) {
      return AsMember(m_driver.object, [](OrvaneTolm&, IIoSession& session) {
        constexpr size_t kBytes = 16u << 20;
        const std::string header = "EMUL:ECHO? #8" + std::to_string(kBytes);
        return session.WriteString(header + std::string(kBytes, 'x') + "\n", true, kKeepTimeout);
      });
    }
    return AsMember(m_driver.object, [](OrvaneTolm& driver, IIoSession& session) {
      HRESULT hr = session.WriteString("*IDN?\n", true, kKeepTimeout);
      if (FAILED(hr)) return hr;
      BYTE data[64] = {};
      int actual = 0;
      hr = driver.ReadBinaryBlockByte(data, sizeof data, &actual, true, false, kKeepTimeout);
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), actual), "abcde");
      }
      return hr;
    });
  }

  // The next three calls: each quantity read back, each its own value.
  void ExpectOwnAnswers(const char* when) {
    for (const Quantity& q : kQuantities) {
      const auto start = std::chrono::steady_clock::now();
      double value = -1;
      const HRESULT hr = (m_driver.output->*q.get)(&value);
      EXPECT_EQ(hr, S_OK) << when << ", " << q.name << ": " << TakeError().description;
      EXPECT_EQ(value, q.value) << when << ", " << q.name << " got another answer";
      EXPECT_LE(MsSince(start), kTimeoutMs + kMarginMs) << when << ", " << q.name;
    }
  }

  std::unique_ptr<EmulatorProcess> m_emulator;
  std::unique_ptr<ReplyWatchingRelay> m_relay;
  std::string m_resource;
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  Driver m_driver;
};

TEST_P(FaultTable, TheCallFailsClearlyInTimeAndTheNextCallsGetTheirOwnAnswers) {
  const FaultRow& row = GetParam();
  if (*row.arm) {
    ASSERT_EQ(SendOnDriverConnection(m_driver.object, row.arm), S_OK) << TakeError().description;
  }
  const uint16_t port = m_emulator->Port();
  std::thread killer;
  if (row.fate == Fate::KilledMidReply) {
    m_relay->Watch();
    killer = std::thread([this] {
      // Killed with the rest of the reply on its way (a byte every 200 ms).
      EXPECT_TRUE(m_relay->AwaitReply()) << "the reply never began";
      m_emulator->Kill();
    });
  } else if (row.fate == Fate::StoppedDuringTheCall) {
    m_emulator->Suspend();
  } else if (row.fate == Fate::KilledAndRestarted) {
    m_emulator->Kill();
    m_emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(m_emulator->Running()) << m_emulator->Error();
  }

  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr = FaultedCall();
  const int64_t took = MsSince(start);
  const TakenError error = TakeError();
  if (m_relay) m_relay->EndWatch();
  if (killer.joinable()) killer.join();
  if (row.fate == Fate::StoppedDuringTheCall) m_emulator->Resume();
  if (row.expected == S_OK) {
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr << " " << error.description;
  } else {
    EXPECT_EQ(hr, row.expected) << error.description;
  }
  if (FAILED(hr)) {
    EXPECT_TRUE(error.present);
    EXPECT_FALSE(error.description.empty());
  }
  EXPECT_LE(took, kTimeoutMs + kMarginMs + row.transferMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(row.gapMs));

  if (!row.connectionLost) {
    ExpectOwnAnswers("after the fault");
    m_driver.ExpectBalanced();
    return;
  }
  // The connection is gone: every call fails clearly, none hangs.
  for (const Quantity& q : kQuantities) {
    const auto callStart = std::chrono::steady_clock::now();
    double value = -1;
    EXPECT_TRUE(FAILED((m_driver.output->*q.get)(&value))) << q.name;
    EXPECT_FALSE(TakeError().description.empty()) << q.name;
    EXPECT_LE(MsSince(callStart), kTimeoutMs + kMarginMs) << q.name;
  }
  // Close and Initialize make a new connection, and the answers are right again.
  if (!m_emulator->Running() || row.fate == Fate::KilledMidReply) {
    m_emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(m_emulator->Running()) << m_emulator->Error();
  }
  m_driver.driver->Close();
  TakeError();
  ASSERT_NO_FATAL_FAILURE(Start());
  ExpectOwnAnswers("after Close and Initialize");
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

}  // namespace
