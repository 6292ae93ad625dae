// A serial port that holds its output (flow control: the instrument stopped
// taking bytes), on a pseudo-terminal, which never holds any: this program
// puts its own write, ioctl and tcflush in front of the C library's for the
// session's port alone. From the write that holds a given text on, the
// port keeps what the session writes (TIOCOUTQ counts it) and the far end
// sees none of it; a flush of the output discards it and lets the port go.
// Clear waits for such output and discards it; the search's question, or
// its set-back, among what was discarded goes out again.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ortolm/VisaCom.h"
#include "platform/visa/SerialTransport.h"
#include "visa/ProgramUnits.h"
#include "visa/PtyFarEnd.h"

namespace heldport {

// The port the session opened, and what it holds.
struct Port {
  std::mutex mutex;
  int fd = -1;
  std::string from;  // holding begins at the first write that holds this text
  bool armed = false;
  bool holding = false;
  std::string held;     // written while holding, not sent
  std::string flushed;  // held and discarded by a flush
};

Port& ThePort() {
  static Port port;
  return port;
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace heldport

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  static const auto real = heldport::Real<ssize_t (*)(int, const void*, size_t)>("write");
  heldport::Port& port = heldport::ThePort();
  {
    const std::lock_guard lock(port.mutex);
    if (fd == port.fd && port.armed) {
      const std::string_view bytes(static_cast<const char*>(data), n);
      if (!port.holding && bytes.find(port.from) != std::string_view::npos) port.holding = true;
      if (port.holding) {
        port.held.append(bytes);
        return static_cast<ssize_t>(n);
      }
    }
  }
  return real(fd, data, n);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  static const auto real = heldport::Real<int (*)(int, unsigned long, ...)>("ioctl");
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  heldport::Port& port = heldport::ThePort();
  if (request == TIOCOUTQ) {
    const std::lock_guard lock(port.mutex);
    if (fd == port.fd && port.holding) {
      *static_cast<int*>(arg) = static_cast<int>(port.held.size());
      return 0;
    }
  }
  return real(fd, request, arg);
}

extern "C" int tcflush(int fd, int queue) noexcept {
  static const auto real = heldport::Real<int (*)(int, int)>("tcflush");
  heldport::Port& port = heldport::ThePort();
  if (queue == TCOFLUSH || queue == TCIOFLUSH) {
    const std::lock_guard lock(port.mutex);
    if (fd == port.fd && port.holding) {
      port.flushed += port.held;
      port.held.clear();
      port.holding = false;
      port.armed = false;
    }
  }
  return real(fd, queue);
}

namespace heldport {
namespace {

using namespace ortolm::visa;
using Lines = std::vector<std::string>;

constexpr int32_t kTimeout = 5000;
// The timeout of a Clear meant to fail, and the wait for output to leave.
constexpr int32_t kShortTimeout = 300;
// The timeout of a Clear that waits for held output (all of it) and then
// finds its place: long enough for the far end however loaded the machine.
constexpr int32_t kWaitAndFind = 2000;
constexpr const char* kIdentification = "ACME,PSU-1,SN7,1.0";
constexpr int kRegister = 37;

// The session's end of the line: the descriptor this process holds open on `path`.
int SessionFd(const std::string& path) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && path == std::string(target, static_cast<std::size_t>(n))) found = std::atoi(entry->d_name);
  }
  closedir(dir);
  return found;
}

// An instrument at the far end, as IEEE 488.2 makes it: "*ESE <n>" writes the
// register, "*ESE?" reads it, "*IDN?" identifies it, a compound query is
// answered in one line; "A2?" reads "own", and "SLOW?" is never answered.
class Instrument {
 public:
  explicit Instrument(visatest::FarEnd& far) : m_far(far), m_thread([this] { Serve(); }) {}
  ~Instrument() {
    m_stop = true;
    m_thread.join();
  }
  Lines Received() {
    const std::lock_guard lock(m_mutex);
    return m_lines;
  }
  int Register() {
    const std::lock_guard lock(m_mutex);
    return m_register;
  }
  // Waits (a guard, not a measure) until it has received `count` lines in all.
  bool AwaitLines(std::size_t count) {
    return visatest::Await([&] { return Received().size() >= count; });
  }

 private:
  std::string Answer(const std::string& line) {
    std::string reply;
    for (const std::string& unit : visatest::ProgramUnits(line)) {
      if (unit.rfind("*ESE ", 0) == 0)
        m_register = std::clamp(std::atoi(unit.c_str() + 5), 0, 255);
      else if (unit == "*ESE?")
        reply += std::to_string(m_register) + ";";
      else if (unit == "*IDN?")
        reply += std::string(kIdentification) + ";";
      else if (unit == "A2?")
        reply += "own;";
    }
    if (!reply.empty()) reply.back() = '\n';
    return reply;
  }
  void Serve() {
    std::string input;
    while (!m_stop) {
      pollfd p{m_far.Fd(), POLLIN, 0};
      char buffer[4096];
      const ssize_t n = ::poll(&p, 1, 5) > 0 && (p.revents & POLLIN) ? ::read(m_far.Fd(), buffer, sizeof buffer) : 0;
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      input.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
        std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        std::string reply;
        {
          const std::lock_guard lock(m_mutex);
          reply = Answer(line);
          m_lines.push_back(std::move(line));
        }
        if (!reply.empty()) m_far.Send(reply);
      }
    }
  }

  visatest::FarEnd& m_far;
  std::mutex m_mutex;
  int m_register = kRegister;
  Lines m_lines;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Whether `line` is the search's question: seven units, reading the
// register twice and writing it three times.
bool IsQuestion(const std::string& line) {
  const std::vector<std::string> units = visatest::ProgramUnits(line);
  return units.size() == 7 && units[0] == "*ESE?" && units[1] == "*ESE?" && units[3] == "*ESE?" &&
         units[5] == "*ESE?" && units[2].rfind("*ESE ", 0) == 0 && units[4].rfind("*ESE ", 0) == 0 &&
         units[6].rfind("*ESE ", 0) == 0;
}

// Lines as the instrument received them, each search question as "Q".
Lines Shown(const Lines& lines, std::size_t from) {
  Lines shown;
  for (std::size_t k = from; k < lines.size(); ++k) shown.push_back(IsQuestion(lines[k]) ? "Q" : lines[k]);
  return shown;
}

class HeldPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(far.Path().empty());
    ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
    std::string identification;
    ASSERT_EQ(transport->FindPlace(kTimeout, identification, error), VI_SUCCESS) << error;
    ASSERT_EQ(identification, kIdentification);
    Port& port = ThePort();
    const std::lock_guard lock(port.mutex);
    port.fd = SessionFd(far.Path());
    ASSERT_GE(port.fd, 0);
  }
  void TearDown() override {
    Port& port = ThePort();
    const std::lock_guard lock(port.mutex);
    port.fd = -1;
    port.from.clear();
    port.armed = port.holding = false;
    port.held.clear();
    port.flushed.clear();
  }
  // From the write that holds `text` on, the port holds the session's output.
  void HoldFrom(const std::string& text) {
    Port& port = ThePort();
    const std::lock_guard lock(port.mutex);
    port.from = text;
    port.armed = true;
  }
  std::string Flushed() {
    Port& port = ThePort();
    const std::lock_guard lock(port.mutex);
    return port.flushed;
  }
  // A query the instrument never answers, whose reply is given up on.
  void GiveUp() {
    const std::size_t lines = instrument.Received().size();
    uint32_t written = 0;
    ASSERT_EQ(transport->WriteDriverMessage(reinterpret_cast<const uint8_t*>("SLOW?\n"), 6, true, kTimeout, written,
                                            error),
              VI_SUCCESS)
        << error;
    ASSERT_TRUE(instrument.AwaitLines(lines + 1));
    std::string reply(64, '\0');
    uint32_t got = 0;
    EXPECT_EQ(transport->ReadDriverReply(reinterpret_cast<uint8_t*>(reply.data()), 64, true, '\n', 100, got, error),
              VI_ERROR_TMO);
  }

  visatest::FarEnd far;
  Instrument instrument{far};
  std::shared_ptr<ITransport> transport;
  std::string error;
};

// Clear searches, and the port holds its question: the answer cannot come,
// and Clear fails at its timeout. The next Clear waits for the output,
// discards it, and asks a new question at once, which the instrument
// answers: the place is found, the register set back, and the next query
// reads its own answer. The instrument never saw the first question.
TEST_F(HeldPort, AQuestionClearDiscardedIsAskedAgainAtOnce) {
  GiveUp();
  const std::size_t from = instrument.Received().size();
  HoldFrom("\n");
  EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_ERROR_TMO);
  EXPECT_EQ(transport->Clear(kWaitAndFind, error), VI_SUCCESS) << error;
  EXPECT_EQ(visatest::Ask(*transport, error), "own\n") << error;
  const std::string flushed = Flushed();
  ASSERT_GE(flushed.size(), 3u);
  EXPECT_EQ(flushed.front(), '\n');
  EXPECT_TRUE(IsQuestion(flushed.substr(1, flushed.size() - 2))) << flushed;
  EXPECT_EQ(Shown(instrument.Received(), from), (Lines{"", "Q", "*ESE " + std::to_string(kRegister), "A2?"}));
  EXPECT_EQ(instrument.Register(), kRegister);
}

// Clear finds its place, and the port holds its set-back: the instrument
// still holds the question's value. The next Clear, with nothing owed,
// discards it and sends it again after a lone line feed, which ends any
// part the instrument held: the register reads as it was found.
TEST_F(HeldPort, ASetBackClearDiscardedGoesOutAgain) {
  GiveUp();
  const std::size_t from = instrument.Received().size();
  const std::string setBack = "*ESE " + std::to_string(kRegister);
  HoldFrom(setBack);
  ASSERT_EQ(transport->Clear(kTimeout, error), VI_SUCCESS) << error;
  EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_SUCCESS) << error;
  EXPECT_EQ(visatest::Ask(*transport, error, "*ESE?\n"), std::to_string(kRegister) + "\n") << error;
  EXPECT_EQ(Flushed(), setBack + "\n");
  EXPECT_EQ(Shown(instrument.Received(), from), (Lines{"", "Q", "", setBack, "*ESE?"}));
}

}  // namespace
}  // namespace heldport
