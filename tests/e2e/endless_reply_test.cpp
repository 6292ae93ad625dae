// Replies that never end, from small hostile peers of the test's own over
// loopback TCP, met by get_VoltageLevel through the C++ API and through the C
// API: a number sent without end at full speed ("1111..."), a number followed
// by blanks without end at full speed, or trickled in pieces that each come
// well within the timeout.
// The call ends within its timeout plus a margin, with error 23 (a number
// past the cap, its start quoted) or VISA's timeout; the process's memory
// does not grow with what the peer sends, and the peer cannot push more than
// the socket buffers hold past a number that was refused. The call after it
// either gets its own answer or fails: never another question's answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/module/Module.h"
#include "ortolm/ortolm.h"
#include "tests/e2e/FaultSupport.h"

using namespace faulttest;

namespace {

using namespace std::chrono_literals;

// The C API creates the driver through COM activation: the module is named once.
[[maybe_unused]] const auto* const kModule = &ortolm::COrvaneTolmModule::Instance();

// What the peer does with the first ":VOLT?" it is asked.
enum class Endless { Digits, NumberThenBlanks, NumberThenTrickledBlanks };

constexpr double kVoltage = 5.5;  // the answer to every later ":VOLT?"

// A peer that answers the driver's setup queries, answers the first
// ":VOLT?" without end in the row's way and every later one with 5.5. Each
// connection has its own thread (a driver that reconnects gets answers while
// the old connection still streams). Every stream stops when the peer is
// destroyed, when the connection closes, or after 20 s.
class EndlessPeer {
 public:
  explicit EndlessPeer(Endless how) : m_how(how) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 4) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(m_fd);
      m_fd = -1;
      return;
    }
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] {
      for (;;) {
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(m_mutex);
        m_connections.push_back(c);
        m_serving.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~EndlessPeer() {
    m_stop = true;
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (int c : m_connections) ::shutdown(c, SHUT_RDWR);
    for (std::thread& t : m_serving) t.join();
    for (int c : m_connections) ::close(c);
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Listening() const { return m_fd >= 0; }
  std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(m_port) + "::SOCKET"; }
  // Bytes of endless reply the peer got into its sockets so far.
  long long EndlessBytes() const { return m_endlessBytes; }

 private:
  void Serve(int c) {
    std::string pending;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      pending.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.find('?') == std::string::npos) continue;
        if (line == ":VOLT?" && !m_endlessSent.exchange(true)) {
          Stream(c);
          return;
        }
        const std::string answer = line == ":VOLT?"              ? "5.5"
                                   : line.find("IDN") != std::string::npos ? "ORVANE,TQV-A1,SN1,1.0"
                                   : line.find("OPC") != std::string::npos ? "1"
                                                                           : "0";
        if (!SendAll(c, answer + "\n")) return;
      }
    }
  }
  // The endless reply: at full speed, or 4 KiB every 150 ms.
  void Stream(int c) {
    const bool trickle = m_how == Endless::NumberThenTrickledBlanks;
    const std::string piece(trickle ? 4096 : 64 * 1024, m_how == Endless::Digits ? '1' : ' ');
    if (m_how != Endless::Digits && !SendAll(c, "5.0")) return;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!m_stop && std::chrono::steady_clock::now() < until) {
      if (trickle) std::this_thread::sleep_for(150ms);
      if (!SendAll(c, piece)) return;
    }
  }
  // Sends all of `bytes` unless the connection closes or the peer stops.
  bool SendAll(int c, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      if (m_stop) return false;
      pollfd p{c, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready < 0) return false;
      if (ready == 0) continue;
      const ssize_t n = ::send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
      if (m_endlessSent) m_endlessBytes += n;
    }
    return true;
  }

  Endless m_how;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_endlessSent{false};
  std::atomic<long long> m_endlessBytes{0};
  std::mutex m_mutex;
  std::vector<int> m_connections;
  std::vector<std::thread> m_serving;
  std::thread m_acceptor;
};

// The growth of the process's resident memory while it runs (sampled).
class RssWatch {
 public:
  RssWatch() : m_base(Rss()), m_peak(m_base), m_thread([this] {
                 while (!m_done) {
                   m_peak = std::max(m_peak.load(), Rss());
                   std::this_thread::sleep_for(2ms);
                 }
               }) {}
  ~RssWatch() { Stop(); }
  long long GrowthBytes() {
    Stop();
    return std::max(m_peak.load(), Rss()) - m_base;
  }

 private:
  static long long Rss() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
  }
  void Stop() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
  }
  long long m_base;
  std::atomic<long long> m_peak;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

struct EndlessRow {
  const char* name;
  Endless how;
  HRESULT expected;     // the C++ call's result
  const char* excerpt;  // in the description of the C++ and the C call ("" none)
};

const EndlessRow kEndlessRows[] = {
    {"Digits", Endless::Digits, kError23, "longer than 4096 characters, starting '1111"},
    {"NumberThenBlanks", Endless::NumberThenBlanks, kVisaTimeout, ""},
    {"NumberThenTrickledBlanks", Endless::NumberThenTrickledBlanks, kVisaTimeout, ""},
};

// No memory growth with the stream: a few MiB of buffers at most. Under
// AddressSanitizer freed memory stays resident in its quarantine (256 MiB by
// default) while the rest of a reply is read and dropped in pieces.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long kMemoryBound = (256ll + 32ll) << 20;
#else
constexpr long long kMemoryBound = 32ll << 20;
#endif
// Past a refused number the peer can fill the socket buffers, not more.
constexpr long long kRefusedStreamBound = 64ll << 20;

class EndlessReply : public ::testing::TestWithParam<EndlessRow> {
 protected:
  void SetUp() override { ASSERT_TRUE(m_peer.Listening()); }
  // The call after the endless one: its own answer, or a failure.
  template <class Call>
  void ExpectNextCallNotMisPaired(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    double value = -1;
    const bool ok = call(&value);
    EXPECT_LT(MsSince(start), 2 * kTimeoutMs + kMarginMs);
    if (ok) {
      EXPECT_EQ(value, kVoltage);
    }
  }

  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EndlessPeer m_peer{GetParam().how};
};

TEST_P(EndlessReply, TheCppCallEndsInTimeWithoutGrowingMemory) {
  const EndlessRow& row = GetParam();
  Driver driver;
  ASSERT_EQ(driver.Initialize("", false, false, m_peer.Resource()), S_OK) << TakeError().description;
  ASSERT_EQ(SetSessionTimeout(driver.object, kTimeoutMs), S_OK);
  double value = -1;
  RssWatch memory;
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr = driver.output->get_VoltageLevel(&value);
  const int64_t took = MsSince(start);
  const std::string description = TakeError().description;
  EXPECT_EQ(hr, row.expected) << description;
  EXPECT_LT(took, kTimeoutMs + kMarginMs);
  EXPECT_NE(description.find(row.excerpt), std::string::npos) << description;
  EXPECT_LT(memory.GrowthBytes(), kMemoryBound);
  if (row.expected == kError23) {
    EXPECT_LT(m_peer.EndlessBytes(), kRefusedStreamBound);
  }
  ExpectNextCallNotMisPaired([&](double* v) {
    const bool ok = driver.output->get_VoltageLevel(v) == S_OK;
    TakeError();
    return ok;
  });
  EXPECT_EQ(driver.driver->Close(), S_OK);
}

TEST_P(EndlessReply, TheCCallEndsInTimeWithoutGrowingMemory) {
  const EndlessRow& row = GetParam();
  std::string resource = m_peer.Resource();
  ViSession vi = VI_NULL;
  ASSERT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS);
  ASSERT_EQ(ortolm_SetAttributeViInt32(vi, "", ORTOLM_ATTR_IO_TIMEOUT, kTimeoutMs), VI_SUCCESS);
  auto get = [&](double* v) {
    return ortolm_GetAttributeViReal64(vi, "OutputChannel1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, v);
  };
  ViReal64 value = -1;
  RssWatch memory;
  const auto start = std::chrono::steady_clock::now();
  const ViStatus status = get(&value);
  const int64_t took = MsSince(start);
  ViStatus code = 0;
  char description[1024] = "";
  ortolm_GetError(vi, &code, sizeof description, description);
  EXPECT_LT(status, VI_SUCCESS);
  EXPECT_LT(took, kTimeoutMs + kMarginMs);
  EXPECT_NE(std::string(description).find(row.excerpt), std::string::npos) << description;
  EXPECT_LT(memory.GrowthBytes(), kMemoryBound);
  if (row.expected == kError23) {
    EXPECT_LT(m_peer.EndlessBytes(), kRefusedStreamBound);
  }
  ExpectNextCallNotMisPaired([&](double* v) {
    const bool ok = get(v) == VI_SUCCESS;
    ortolm_ClearError(vi);
    return ok;
  });
  EXPECT_EQ(ortolm_close(vi), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Peers, EndlessReply, ::testing::ValuesIn(kEndlessRows),
                         [](const ::testing::TestParamInfo<EndlessRow>& info) { return std::string(info.param.name); });

}  // namespace
