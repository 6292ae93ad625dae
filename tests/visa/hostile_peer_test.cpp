// Hostile peers, as one table over both byte transports: a small instrument of
// the test's own on loopback TCP (SOCKET) and on a pseudo-terminal (ASRL)
// answers each query line "NAME?" with "NAME" ("*IDN?" with an
// identification, "*ESE?" with its register), and misbehaves on the lines a
// row names (late, never ending, hanging up, talking on its own). Each row
// meets its fault and then checks that the call ended in time and that the
// next questions get their own answers (or, once the line is gone, fail at
// once). Rows also count the reads a write makes before its message goes
// out: the look for stray bytes, made before every query.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "PtyFarEnd.h"
#include "platform/visa/SerialTransport.h"
#include "platform/visa/TcpTransport.h"
#include "platform/visa/VisaObjects.h"

using namespace ortolm::visa;
using visatest::Connection;
using visatest::FarEnd;
using visatest::LoopbackServer;

namespace {
// The reads (recv, read) the thread makes while it counts them; -1: it does not count.
thread_local int t_reads = -1;

template <class Real>
Real RealFunction(const char* name) {
  return reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

// The C library's reads, counted on their way through.
extern "C" ssize_t recv(int fd, void* buffer, size_t n, int flags) {
  static const auto real = RealFunction<ssize_t (*)(int, void*, size_t, int)>("recv");
  if (t_reads >= 0) ++t_reads;
  return real(fd, buffer, n, flags);
}
extern "C" ssize_t read(int fd, void* buffer, size_t n) {
  static const auto real = RealFunction<ssize_t (*)(int, void*, size_t)>("read");
  if (t_reads >= 0) ++t_reads;
  return real(fd, buffer, n);
}

namespace {

// How many reads fn made on this thread.
template <class F>
int ReadsDuring(F&& fn) {
  t_reads = 0;
  fn();
  const int reads = t_reads;
  t_reads = -1;
  return reads;
}

constexpr int32_t kTimeoutMs = 300;   // the calls that meet a fault
constexpr int32_t kPatientMs = 3000;  // the calls that must succeed
// A call may take its timeout plus one more (an owed reply's wait), and a little for the machine.
constexpr int64_t kBoundMs = 2 * kTimeoutMs + 200;
// How long an endless reply goes on: a read that ran on while bytes came
// would end only with it (or with its count full).
constexpr int32_t kStreamMs = 10 * kTimeoutMs;

// What the peer does on a line. A line without a row: "NAME?\n" is answered
// "NAME\n", anything else is not answered.
enum class Act {
  Answer,   // `reply` after `ms`
  Held,     // `reply` once the test lets it go (Bench::LetGo)
  Pieces,   // `reply` in pieces that each end at a line feed, `ms` apart (an answer once all are sent)
  Endless,  // `reply`, then `fill` without end, up to 4 KiB a millisecond, for `ms` (an answer once that
            // is over), or until the line goes
  HangUp,   // `reply`, then the peer closes its end after `ms`
};
struct Misdeed {
  std::string line;
  Act act;
  std::string reply;
  int ms = 0;
  char fill = ' ';
};

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The peer's end of either transport, in small waits so that it stops when told.
class PeerLine {
 public:
  PeerLine(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  // The next line ("" when the line went or the test ends).
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (!stop_) {
      const ssize_t n = ::read(fd_, &c, 1);
      if (n == 1) {
        line.push_back(c);
        if (c == '\n') return line;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return "";
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return "";
  }
  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
      const ssize_t n = Put(bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    }
    return sent == bytes.size();
  }
  // What fits now (false when the line went).
  bool Offer(const std::string& bytes) { return Put(bytes.data(), bytes.size()) >= 0 || errno == EAGAIN; }

 private:
  ssize_t Put(const char* data, std::size_t n) {
    const ssize_t put = ::send(fd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    return put < 0 && errno == ENOTSOCK ? ::write(fd_, data, n) : put;
  }

  int fd_;
  const std::atomic<bool>& stop_;
};

// A reply the peer holds (Act::Held) until the test lets it go, once; at
// the test's end it never goes.
class HeldReply {
 public:
  void LetGo() { Set(letGo_); }
  void End() { Set(ended_); }
  // Waits until the reply may go: true, or false once the test ended.
  bool Await() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return letGo_ || ended_; });
    return letGo_;
  }

 private:
  void Set(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool letGo_ = false;
  bool ended_ = false;
};

// The answer to a line of common queries and "*ESE <n>" ("*IDN?;*IDN?\n",
// "*ESE?;*ESE 12;*ESE?\n"), as an IEEE 488.2 instrument gives it: one
// response, ';' between the answers, in order, the standard event enable
// register (`enable`) written and read as the units come ("" for any other
// line, which changes nothing).
std::string CommonAnswer(const std::string& text, int& enable) {
  if (text.empty() || text.back() != '\n') return "";
  int held = enable;
  std::string answer;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find_first_of(";\n", at)) != std::string::npos; at = end + 1) {
    const std::string unit = text.substr(at, end - at);
    if (unit == "*IDN?") {
      answer += (answer.empty() ? "" : ";") + std::string("ORTOLM,PEER,0,1.0");
    } else if (unit == "*ESE?") {
      answer += (answer.empty() ? "" : ";") + std::to_string(held);
    } else if (unit.rfind("*ESE ", 0) == 0 && unit.size() > 5 &&
               unit.find_first_not_of("0123456789", 5) == std::string::npos && std::stoi(unit.substr(5)) <= 255) {
      held = std::stoi(unit.substr(5));
    } else {
      return "";
    }
    if (text[end] == '\n') break;
  }
  enable = held;
  return answer.empty() ? "" : answer + "\n";
}

// The instrument: serves lines until the line goes or the test ends.
// `answered` counts the answers sent to rows' lines.
void Serve(PeerLine& line, const std::vector<Misdeed>& misdeeds, const std::function<void()>& hangUp,
           std::atomic<int>& answered, HeldReply& held) {
  int enable = 0;
  for (std::string text = line.ReadLine(); !text.empty(); text = line.ReadLine()) {
    const Misdeed* m = nullptr;
    for (const Misdeed& candidate : misdeeds)
      if (candidate.line == text) m = &candidate;
    if (!m) {
      if (const std::string answer = CommonAnswer(text, enable); !answer.empty())
        line.Send(answer);  // as every instrument answers it
      else if (text.size() >= 2 && text[text.size() - 2] == '?')
        line.Send(text.substr(0, text.size() - 2) + "\n");
      continue;
    }
    switch (m->act) {
      case Act::Answer:
        std::this_thread::sleep_for(std::chrono::milliseconds(m->ms));
        line.Send(m->reply);
        ++answered;
        break;
      case Act::Held:
        if (!held.Await()) return;
        line.Send(m->reply);
        ++answered;
        break;
      case Act::Pieces:
        for (std::size_t at = 0; at < m->reply.size();) {
          const std::size_t end = std::min(m->reply.find('\n', at), m->reply.size() - 1) + 1;
          line.Send(m->reply.substr(at, end - at));
          at = end;
          std::this_thread::sleep_for(std::chrono::milliseconds(m->ms));
        }
        ++answered;
        break;
      case Act::Endless: {
        if (!line.Send(m->reply)) return;
        const std::string chunk(4096, m->fill);
        const auto start = std::chrono::steady_clock::now();
        while (MsSince(start) < m->ms) {
          if (!line.Offer(chunk)) return;  // the driver closed this connection
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++answered;
        break;
      }
      case Act::HangUp:
        line.Send(m->reply);
        std::this_thread::sleep_for(std::chrono::milliseconds(m->ms));
        hangUp();
        return;
    }
  }
}

// Whose traffic a call is: the user's direct I/O, or the driver's own
// messages and reads of their replies (the members' road).
enum class Road { Direct, Driver };

// One transport under test with its peer.
class Bench {
 public:
  Bench(bool serial, std::vector<Misdeed> misdeeds) : serial_(serial), misdeeds_(std::move(misdeeds)) {
    if (serial_) {
      far_ = std::make_unique<FarEnd>();
      peer_ = std::thread([this] {
        PeerLine line(far_->Fd(), stop_);
        Serve(
            line, misdeeds_, [this] { far_->HangUp(); }, answered_, held_);
      });
      status_ = CSerialTransport::Open(far_->Path(), transport_, error_);
    } else {
      auto serve = [this](Connection& c) {
        ++connections_;
        PeerLine line(c.Fd(), stop_);
        Serve(
            line, misdeeds_, [&c] { c.Close(); }, answered_, held_);
      };
      server_ = std::make_unique<LoopbackServer>(serve, serve, false);
      status_ = CTcpTransport::Connect("127.0.0.1", server_->port(), kPatientMs, transport_, error_);
    }
  }
  ~Bench() {
    stop_ = true;
    held_.End();
    if (transport_) transport_->Close();
    if (peer_.joinable()) peer_.join();
    server_.reset();
  }
  bool Opened() const { return status_ == VI_SUCCESS; }
  bool Serial() const { return serial_; }
  const std::string& Error() const { return error_; }

  ViStatus Write(const std::string& text, int32_t timeoutMs = kPatientMs, Road road = Road::Direct) {
    uint32_t written = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<uint32_t>(text.size());
    return road == Road::Driver ? transport_->WriteDriverMessage(data, n, true, timeoutMs, written, error_)
                                : transport_->Write(data, n, true, timeoutMs, written, error_);
  }
  ViStatus Read(std::string& text, int32_t timeoutMs = kPatientMs, uint32_t count = 1000, Road road = Road::Direct) {
    std::string buffer(count, '\0');
    auto* data = reinterpret_cast<uint8_t*>(buffer.data());
    uint32_t got = 0;
    const ViStatus st = road == Road::Driver
                            ? transport_->ReadDriverReply(data, count, true, '\n', timeoutMs, got, error_)
                            : transport_->Read(data, count, true, '\n', timeoutMs, got, error_);
    text.assign(buffer.data(), got);
    return st;
  }
  ViStatus Clear() { return transport_->Clear(kPatientMs, error_); }

  // The driver asks NAME? and reads the answer, which must be its own.
  // Returns how many reads the write made before the message went out.
  // The connections the peer accepted (none on a serial line).
  int Connections() const { return connections_; }

  int LooksBeforeQuery(const std::string& name) {
    ViStatus st = VI_SUCCESS;
    const int reads = ReadsDuring([&] { st = Write(name + "?\n", kPatientMs, Road::Driver); });
    EXPECT_EQ(st, VI_SUCCESS) << name << ": " << error_;
    std::string reply;
    EXPECT_EQ(Read(reply, kPatientMs, 1000, Road::Driver), VI_SUCCESS_TERM_CHAR) << name << ": " << error_;
    EXPECT_EQ(reply, name + "\n");
    return reads;
  }
  // Waits (within `guardMs`) until the peer has sent `answers` answers to
  // rows' lines and `bytes` of them are there to be read here.
  void WaitAnswered(int answers, uint32_t bytes, int64_t guardMs = kPatientMs) {
    const auto start = std::chrono::steady_clock::now();
    while (answered_ < answers && MsSince(start) < guardMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(answered_, answers) << "the peer did not answer";
    // A socket has them once sent; a pseudo-terminal passes them on a moment later.
    if (serial_) visatest::AwaitAvailable(*transport_, bytes, std::max<int64_t>(guardMs - MsSince(start), 0));
  }
  // Lets the reply the peer holds (Act::Held) go.
  void LetGo() { held_.LetGo(); }

  // The next questions, each answered with its own name.
  void ExpectOwnAnswers(const char* when) {
    for (const char* name : {"ALPHA", "BRAVO", "CHARLIE"}) {
      ASSERT_EQ(Write(std::string(name) + "?\n"), VI_SUCCESS) << when << ", " << name << ": " << error_;
      std::string reply;
      EXPECT_EQ(Read(reply), VI_SUCCESS_TERM_CHAR) << when << ", " << name << ": " << error_;
      EXPECT_EQ(reply, std::string(name) + "\n") << when;
    }
  }

 private:
  bool serial_;
  std::vector<Misdeed> misdeeds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  HeldReply held_;
  std::atomic<int> connections_{0};
  std::unique_ptr<FarEnd> far_;
  std::unique_ptr<LoopbackServer> server_;
  std::thread peer_;
  std::shared_ptr<ITransport> transport_;
  std::string error_;
  ViStatus status_ = VI_ERROR_SYSTEM_ERROR;
};

// Runs fn and returns how long it took (wall).
template <class F>
int64_t Timed(F&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return MsSince(start);
}

long MaxResidentKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string Block(const std::string& payload) {
  const std::string length = std::to_string(payload.size());
  return "#" + std::to_string(length.size()) + length + payload;
}

// A block of 3000 bytes with a line feed every 100: a read with the
// termination character stops inside it.
std::string LinedPayload() {
  std::string payload;
  for (int i = 0; i < 30; ++i) payload += std::string(99, 'a' + i % 26) + "\n";
  return payload;
}

// A reply that never ends: the read ends by its timeout (count not reached),
// the next message waits at most one timeout for it, memory stays bounded;
// then TCP has opened a new connection, a serial line refused the message
// and starts afresh after a device clear.
void NeverEnding(Bench& b) {
  const long rssBefore = MaxResidentKb();
  ASSERT_EQ(b.Write("ENDLESS?\n"), VI_SUCCESS) << b.Error();
  std::string reply;
  ViStatus st = VI_SUCCESS;
  EXPECT_LE(Timed([&] { st = b.Read(reply, kTimeoutMs, 4u << 20); }), 2 * kStreamMs / 3);
  EXPECT_EQ(st, VI_ERROR_TMO) << "4 MiB at 4 MiB/s cannot arrive in " << kTimeoutMs << " ms";
  EXPECT_LE(Timed([&] { st = b.Write("ALPHA?\n", kTimeoutMs); }), kBoundMs);
  if (b.Serial()) {
    EXPECT_EQ(st, VI_ERROR_TMO);
    EXPECT_EQ(b.Error().rfind("An earlier reply has not ended within the 300 ms this message waited for it", 0), 0u)
        << b.Error();
    b.WaitAnswered(1, 0, kStreamMs + kPatientMs);  // the peer stops
    // What waited unread meanwhile continues the endless line: the wait is
    // no pause of the instrument's, and the Clear keeps to its timeout.
    EXPECT_LE(Timed([&] { EXPECT_EQ(b.Clear(), VI_SUCCESS) << b.Error(); }), kPatientMs);
  } else {
    EXPECT_EQ(st, VI_SUCCESS) << b.Error();
    ASSERT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR) << b.Error();
    EXPECT_EQ(reply, "ALPHA\n");
  }
  EXPECT_LT(MaxResidentKb() - rssBefore, 64 * 1024) << "kB more at the peak";
}

// A block read up to its first line feed; the rest stays owed.
void ReadBlockInPart(Bench& b) {
  ASSERT_EQ(b.Write("BLOCK?\n"), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(reply, "#43000" + std::string(99, 'a') + "\n");
}

// The driver asks, `between` runs, and the driver's next query looks before it goes out.
template <class F>
void LookIsBackAfter(Bench& b, F&& between) {
  b.LooksBeforeQuery("ALPHA");
  between();
  EXPECT_GE(b.LooksBeforeQuery("CHARLIE"), 1);
}

struct Row {
  const char* name;
  std::vector<Misdeed> misdeeds;
  void (*run)(Bench&);
  bool lineGoes = false;  // no question is answered afterwards
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    // A direct query whose answer nobody reads: the next message drops it.
    {"UnreadQueryThenAnother",
     {},
     [](Bench& b) {
       ASSERT_EQ(b.Write("CURR?\n"), VI_SUCCESS);
       ASSERT_EQ(b.Write("VOLT?\n"), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
       EXPECT_EQ(reply, "VOLT\n");
     }},
    // Two program messages in one write owe two responses; '?' in a string asks nothing.
    {"TwoQueriesInOneWrite",
     {},
     [](Bench& b) {
       ASSERT_EQ(b.Write("VOLT?\n*IDN?\nDISP 'X?'\n"), VI_SUCCESS);
       ASSERT_EQ(b.Write("*OPC?\n"), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
       EXPECT_EQ(reply, "*OPC\n");
     }},
    // A definite block read only up to its first line feed: the rest, line
    // feeds and all, is dropped before the next message.
    {"BlockReadInPart", {{"BLOCK?\n", Act::Answer, Block(LinedPayload()) + "\n", 0}}, ReadBlockInPart},
    // The same block sent in pieces that each end at one of its line feeds:
    // an end of input at a line feed is no end of the reply.
    {"BlockInPiecesReadInPart", {{"BLOCK?\n", Act::Pieces, Block(LinedPayload()) + "\n", 2}}, ReadBlockInPart},
    // An instrument that answers a command: what it sent is dropped before the next query.
    {"AnsweredCommand",
     {{"VOLT 5\n", Act::Answer, "chatter\n", 0}},
     [](Bench& b) {
       ASSERT_EQ(b.Write("VOLT 5\n"), VI_SUCCESS);
       b.WaitAnswered(1, 8);  // the chatter has arrived
     }},
    // Write Q1, write Q2, read: Q1's answer comes 20 ms late and is dropped by Q2.
    {"FirstAnswerLate",
     {{"LATE?\n", Act::Answer, "LATE\n", 20}},
     [](Bench& b) {
       ASSERT_EQ(b.Write("LATE?\n"), VI_SUCCESS);
       ASSERT_EQ(b.Write("SECOND?\n"), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
       EXPECT_EQ(reply, "SECOND\n");
     }},
    // A reply later than the read's timeout, within the next message's
    // wait: held until the read has given up, let go as the message is
    // written (it arrives before the message's look or during its wait).
    {"ReplyLaterThanOneTimeout",
     {{"SLOW?\n", Act::Held, "SLOW\n"}},
     [](Bench& b) {
       ASSERT_EQ(b.Write("SLOW?\n"), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply, kTimeoutMs), VI_ERROR_TMO);
       b.LetGo();
       ViStatus st = VI_SUCCESS;
       EXPECT_LE(Timed([&] { st = b.Write("ALPHA?\n", kPatientMs); }), kBoundMs);
       EXPECT_EQ(st, VI_SUCCESS) << b.Error();
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
       EXPECT_EQ(reply, "ALPHA\n");
     }},
    // A reply later than the next message's wait too (held until that wait
    // is over): TCP opens the connection again; a serial line refuses the
    // message and drops the reply when it comes, before the message after.
    {"ReplyLaterThanTheOwedWait",
     {{"SLOW?\n", Act::Held, "SLOW\n"}},
     [](Bench& b) {
       ASSERT_EQ(b.Write("SLOW?\n"), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply, kTimeoutMs), VI_ERROR_TMO);
       ViStatus st = VI_SUCCESS;
       EXPECT_LE(Timed([&] { st = b.Write("ALPHA?\n", kTimeoutMs); }), kBoundMs);
       b.LetGo();
       if (b.Serial()) {
         EXPECT_EQ(st, VI_ERROR_TMO);
         EXPECT_EQ(b.Error(),
                   "An earlier reply has not ended within the 300 ms this message waited for it, so the message was "
                   "not sent. The rest of that reply is dropped when it arrives; a device clear, or closing and "
                   "opening the session again, starts afresh.");
         b.WaitAnswered(1, 5);  // the reply has arrived
       } else {
         EXPECT_EQ(st, VI_SUCCESS) << b.Error();
         EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
         EXPECT_EQ(reply, "ALPHA\n");
       }
     }},
    // The line goes in the middle of a reply: the call ends at once without
    // spinning, and every later call fails the same way.
    {"HangUpMidReply",
     {{"HANGUP?\n", Act::HangUp, "12", 50}},
     [](Bench& b) {
       ASSERT_EQ(b.Write("HANGUP?\n"), VI_SUCCESS);
       std::string reply;
       ViStatus st = VI_SUCCESS;
       // A read that spun would read again and again: the count of reads
       // tells, where the thread's CPU time also grows with a loaded
       // machine's memory pressure.
       int reads = 0;
       EXPECT_LE(Timed([&] { reads = ReadsDuring([&] { st = b.Read(reply); }); }), 1000)
           << "the read waits out its timeout";
       EXPECT_LE(reads, 20) << "the read spins";
       EXPECT_EQ(st, VI_ERROR_CONN_LOST);
       EXPECT_NE(b.Error().find("lost"), std::string::npos) << b.Error();
       for (int i = 0; i < 2; ++i) {
         EXPECT_LE(Timed([&] { st = b.Write("ALPHA?\n"); }), 100);
         EXPECT_EQ(st, VI_ERROR_CONN_LOST);
         EXPECT_NE(b.Error().find("Close the session and open it again."), std::string::npos) << b.Error();
         EXPECT_EQ(b.Read(reply), VI_ERROR_CONN_LOST);
       }
     },
     true},
    // A line the instrument sends unasked after a reply was read whole, with
    // nothing sent since: every query looks, so the line is dropped, never
    // taken as the next question's answer (and each later one as the answer
    // to the question before).
    {"LineSentUnaskedAfterAWholeReply",
     {{"ECHO?\n", Act::Pieces, "ECHO\nSTRAY\n", 20}},
     [](Bench& b) {
       b.LooksBeforeQuery("ECHO");
       b.WaitAnswered(1, 6);
       EXPECT_GE(b.LooksBeforeQuery("BRAVO"), 1);
       EXPECT_GE(b.LooksBeforeQuery("CHARLIE"), 1);
     }},
    // No END reaches the instrument: a direct write without a line feed is
    // part of a message the next write goes on with, query and all.
    {"QueryInTwoDirectWrites",
     {},
     [](Bench& b) {
       ViStatus st = VI_SUCCESS;
       EXPECT_LE(Timed([&] {
                   ASSERT_EQ(b.Write("BRAVO?"), VI_SUCCESS);
                   st = b.Write("\n");
                 }),
                 kPatientMs / 2);
       ASSERT_EQ(st, VI_SUCCESS) << b.Error();
       std::string reply;
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR) << b.Error();
       EXPECT_EQ(reply, "BRAVO\n");
     }},
    // A direct message left without its line feed, then the driver's own
    // query: the driver ends the direct message first, so the instrument
    // never reads the two as one line, and what it asked is dropped.
    {"DirectMessageLeftOpenBeforeTheDriversQuery",
     {},
     [](Bench& b) {
       ASSERT_EQ(b.Write("VOLT 3"), VI_SUCCESS);
       b.LooksBeforeQuery("ALPHA");
       ASSERT_EQ(b.Write("BRAVO?"), VI_SUCCESS);
       b.LooksBeforeQuery("CHARLIE");
     }},
    // Replies read directly that the response syntax does not end at their
    // line feed: the reply to "*IDN?" ends there whatever it holds, the next
    // message goes out at once; any other (a lone '"' at a field's start) is
    // waited for once, then settled at that line feed, and the next message
    // goes out on the same connection (a serial line does not refuse it).
    {"IdentityReplyWithALoneQuoteReadDirectly",
     {{"*IDN?\n", Act::Answer, "ACME,\"Classic PSU,SN1,1.0\n", 0}},
     [](Bench& b) {
       ASSERT_EQ(b.Write("*IDN?\n"), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
       EXPECT_EQ(reply, "ACME,\"Classic PSU,SN1,1.0\n");
       EXPECT_LE(Timed([&] { EXPECT_EQ(b.LooksBeforeQuery("ALPHA"), 1); }), kPatientMs / 2);
       EXPECT_LE(b.Connections(), 1);
     }},
    {"OtherReplyWithALoneQuoteReadDirectly",
     {{"QUOTE?\n", Act::Answer, "1,\"x\n", 0}},
     [](Bench& b) {
       ASSERT_EQ(b.Write("QUOTE?\n"), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
       EXPECT_EQ(reply, "1,\"x\n");
       ViStatus st = VI_SUCCESS;
       EXPECT_LE(Timed([&] { st = b.Write("ALPHA?\n", kTimeoutMs); }), kBoundMs);
       EXPECT_EQ(st, VI_SUCCESS) << b.Error();
       EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR) << b.Error();
       EXPECT_EQ(reply, "ALPHA\n");
       EXPECT_LE(b.Connections(), 1);
     }},
    // A command, and an instrument that answers it: the look before the
    // next query drops what has arrived.
    {"CommandBringsTheLookBack",
     {{"VOLT 5\n", Act::Answer, "chatter\n", 0}},
     [](Bench& b) {
       LookIsBackAfter(b, [&] {
         ASSERT_EQ(b.Write("VOLT 5\n", kPatientMs, Road::Driver), VI_SUCCESS);
         b.WaitAnswered(1, 8);
       });
     }},
    // A direct query, even with its reply read whole.
    {"DirectWriteBringsTheLookBack",
     {},
     [](Bench& b) {
       LookIsBackAfter(b, [&] {
         ASSERT_EQ(b.Write("BRAVO?\n"), VI_SUCCESS);
         std::string reply;
         EXPECT_EQ(b.Read(reply), VI_SUCCESS_TERM_CHAR);
       });
     }},
    {"PartialReadBringsTheLookBack",
     {},
     [](Bench& b) {
       LookIsBackAfter(b, [&] {
         ASSERT_EQ(b.Write("BRAVO?\n", kPatientMs, Road::Driver), VI_SUCCESS);
         std::string part;
         EXPECT_EQ(b.Read(part, kPatientMs, 2, Road::Driver), VI_SUCCESS_MAX_CNT);
       });
     }},
    // Two lines in one piece: the read of the first leaves the second
    // behind, which the look drops.
    {"BytesLeftBehindBringTheLookBack",
     {{"TWO?\n", Act::Answer, "TWO\nSTRAY\n", 0}},
     [](Bench& b) {
       LookIsBackAfter(b, [&] {
         ASSERT_EQ(b.Write("TWO?\n", kPatientMs, Road::Driver), VI_SUCCESS);
         b.WaitAnswered(1, 10);
         std::string reply;
         EXPECT_EQ(b.Read(reply, kPatientMs, 1000, Road::Driver), VI_SUCCESS_TERM_CHAR);
         EXPECT_EQ(reply, "TWO\n");
       });
     }},
    // A reconnect (the reply came later than the owed wait): the look is back on the new connection.
    {"ReconnectBringsTheLookBack",
     {{"SLOW?\n", Act::Held, "SLOW\n"}},
     [](Bench& b) {
       if (b.Serial()) return;  // a serial line is not opened again (ReplyLaterThanTheOwedWait)
       ASSERT_EQ(b.Write("SLOW?\n", kPatientMs, Road::Driver), VI_SUCCESS);
       std::string reply;
       EXPECT_EQ(b.Read(reply, kTimeoutMs, 1000, Road::Driver), VI_ERROR_TMO);
       ASSERT_EQ(b.Write("ALPHA?\n", kTimeoutMs, Road::Driver), VI_SUCCESS) << b.Error();
       b.LetGo();  // the peer goes on to the new connection
       EXPECT_EQ(b.Read(reply, kPatientMs, 1000, Road::Driver), VI_SUCCESS_TERM_CHAR) << b.Error();
       EXPECT_EQ(reply, "ALPHA\n");
       EXPECT_GE(b.LooksBeforeQuery("BRAVO"), 1);
     }},
    {"ClearBringsTheLookBack", {}, [](Bench& b) { LookIsBackAfter(b, [&] { EXPECT_EQ(b.Clear(), VI_SUCCESS); }); }},
    {"EndlessDigits", {{"ENDLESS?\n", Act::Endless, "", kStreamMs, '1'}}, NeverEnding},
    {"NumberThenEndlessBlanks", {{"ENDLESS?\n", Act::Endless, "5.0", kStreamMs, ' '}}, NeverEnding},
};

class HostilePeer : public ::testing::TestWithParam<std::tuple<Row, bool>> {};

TEST_P(HostilePeer, TheCallEndsInTimeAndTheNextQuestionsGetTheirOwnAnswers) {
  const auto& [row, serial] = GetParam();
  Bench bench(serial, row.misdeeds);
  ASSERT_TRUE(bench.Opened()) << bench.Error();
  ASSERT_NO_FATAL_FAILURE(row.run(bench));
  if (!row.lineGoes) bench.ExpectOwnAnswers("after the fault");
}

INSTANTIATE_TEST_SUITE_P(Rows, HostilePeer, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Serial" : "Tcp");
                         });

}  // namespace
