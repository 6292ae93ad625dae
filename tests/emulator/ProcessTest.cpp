// The ortolm-emulator program: command line, "listening on" line, raw socket, clean exit on signals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorTestSupport.h"

// Runs the emulator program as a separate process and checks it from outside: its output lines,
// its answers over a socket or pseudo-terminal, and its exit status. Child owns the process and
// the read ends of its two pipes. Reads consume the stream, so a test takes the "listening on"
// line first, connects to the port it names, and looks at the remaining output later. Servers that
// are meant to start get port 0, which lets the system pick a free port, and are then stopped by a
// signal and awaited.
extern char** environ;

namespace ortolm::emulator {
namespace {

using test::kGuardMs;
using test::RawClient;

// A started emulator with pipes on its standard output and error.
class Child {
 public:
  // Any failure leaves pid_ at -1, which Started() reports as false; a constructor cannot return
  // an error, so tests assert Started() before using the child.
  explicit Child(const std::vector<std::string>& args) {
    int out[2], err[2];
    // O_CLOEXEC keeps these descriptors out of every spawned program, including a second emulator
    // started while the first runs. The copies that adddup2 places on 1 and 2 do not carry the
    // flag and so survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> all{ORTOLM_EMULATOR_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must therefore stay alive and unchanged
    // until posix_spawn returns. The list starts with the program path as argv[0] and must end
    // with a null pointer.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ORTOLM_EMULATOR_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends: while it held one, Read would never see end of
    // file and would run into the guard instead.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    // Once Wait has reaped the process, the system may give its number to another one, so it must
    // not be signalled again. SIGKILL cannot be ignored, which keeps the blocking waitpid from
    // hanging.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool Started() const { return pid_ > 0; }
  // Needs a started child: with pid_ at -1, kill would address every process the caller may
  // signal.
  void Signal(int sig) { kill(pid_, sig); }

  // Everything on the stream up to its end, or up to the first line feed when `oneLine`.
  std::optional<std::string> Read(bool fromErr, bool oneLine) {
    const int fd = fromErr ? err_ : out_;
    std::string text;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The guard applies to each byte, not to the whole text. On a timeout the bytes collected so
      // far are dropped and nullopt is returned.
      if (poll(&p, 1, kGuardMs) <= 0) return std::nullopt;
      char c;
      // One byte at a time, so that a one-line read takes nothing past the line feed and the next
      // Read continues with the following line.
      const ssize_t n = read(fd, &c, 1);
      if (n < 0) return std::nullopt;
      // End of file also ends a one-line read, so the text may then lack its line feed or be
      // empty.
      if (n == 0) return text;
      text.push_back(c);
      if (oneLine && c == '\n') return text;
    }
  }

  // The exit status, or -1 when the process did not exit normally within the guard.
  int Wait() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      // WNOHANG returns 0 while the process still runs, so the loop can give up at the deadline
      // rather than block on a process that hangs.
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        // Death by signal yields -1, so a test that expects 0 after SIGTERM proves that the
        // program handled the signal and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // reaped_ stays false here, which leaves the destructor to kill and collect the process.
    return -1;
  }

  // The port of the "listening on 127.0.0.1:PORT" line, or 0.
  int ListeningPort() {
    const auto line = Read(false, true);
    if (!line) return 0;
    static const std::regex pattern(R"(^listening on 127\.0\.0\.1:([0-9]+)\n$)");
    std::smatch m;
    if (!std::regex_match(*line, m, pattern)) {
      ADD_FAILURE() << "first line was: " << *line;
      return 0;
    }
    return std::stoi(m[1]);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_ = -1;
  int err_ = -1;
};

TEST(EmulatorProcess, StartsTalksAndStopsCleanlyOnSigterm) {
  Child child({"--port", "0"});
  ASSERT_TRUE(child.Started());
  const int port = child.ListeningPort();
  ASSERT_GT(port, 0);
  RawClient a("127.0.0.1", port);
  RawClient b("127.0.0.1", port);
  ASSERT_TRUE(a.Connected() && b.Connected());
  EXPECT_EQ(a.Query("*IDN?"), "ORVANE,TQV-A1,EMU00001,1.00\n");
  ASSERT_TRUE(a.Send(":VOLT 3.5\n"));
  // The answer shows that a's setting has been carried out. Without this step b's query, on its
  // own connection, could arrive before it.
  EXPECT_EQ(a.Query("*OPC?"), "1\n");
  EXPECT_EQ(b.Query(":VOLT?"), "3.5\n");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(a.ClosedByPeer());
  EXPECT_EQ(child.Read(false, false), "");  // exactly one line on standard output
}

// A peer that asks for long replies and reads none of them: the writers wait
// on a full pseudo-terminal or socket, and SIGTERM still ends the program
// with 0 (Wait gives up after the guard, far beyond the moment it takes).
TEST(EmulatorProcess, SigtermStopsItWhileItsRepliesAreUnread) {
  for (const bool pty : {true, false}) {
    SCOPED_TRACE(pty ? "pty" : "socket");
    Child child({"--port", "0", "--pty"});
    ASSERT_TRUE(child.Started());
    const int port = child.ListeningPort();
    ASSERT_GT(port, 0);
    const auto ptyLine = child.Read(false, true);
    ASSERT_TRUE(ptyLine && ptyLine->starts_with("pty on ")) << ptyLine.value_or("(none)");
    // Cuts the 7 characters of "pty on " and the final line feed: "pty on /dev/pts/5\n" has 18
    // characters, so 10 are taken from position 7.
    const std::string path = ptyLine->substr(7, ptyLine->size() - 8);
    std::optional<RawClient> socket;
    int fd = -1;
    if (pty) {
      // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
      // process.
      fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << path;
    } else {
      socket.emplace("127.0.0.1", port);
      ASSERT_TRUE(socket->Connected());
    }
    const std::string ask = "EMUL:LIST? 5000\n";
    for (int k = 0; k < 10; ++k) {
      if (pty)
        ASSERT_EQ(write(fd, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
      else
        ASSERT_TRUE(socket->Send(ask));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the replies fill what the line holds
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    if (fd >= 0) close(fd);
  }
}

TEST(EmulatorProcess, OptionsReachTheInstrumentAndSigintStops) {
  Child child({"--port=0", "--model", "TQV-C1", "--outputs", "2", "--serial", "SN-7", "--load", "20"});
  ASSERT_TRUE(child.Started());
  const int port = child.ListeningPort();
  ASSERT_GT(port, 0);
  RawClient c("127.0.0.1", port);
  EXPECT_EQ(c.Query("*IDN?"), "ORVANE,TQV-C1,SN-7,1.00\n");
  EXPECT_EQ(c.Query("INST:CAT?"), "0,1\n");
  EXPECT_EQ(c.Query(":VOLT? MIN;VOLT? MAX"), "0;160\n");
  // 10 V across the 20 ohms given by --load makes 0.5 A, which shows that the option reached the
  // simulated load.
  EXPECT_EQ(c.Query(":VOLT 10;:OUTP 1;:MEAS:CURR?"), "0.5\n");
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 0);
}

// --strict takes no value and reaches the instrument: a query after "*IDN?"
// in one message is refused there (-440), not without the switch. --help
// tells of it.
TEST(EmulatorProcess, StrictSwitchReachesTheInstrument) {
  const std::string identity = "ORVANE,TQV-A1,EMU00001,1.00";
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "--strict" : "without --strict");
    std::vector<std::string> args{"--port", "0"};
    // Placed before "--port", so a switch that wrongly took a value would swallow that option and
    // leave "0" as a stray argument.
    if (strict) args.insert(args.begin(), "--strict");
    Child child(args);
    ASSERT_TRUE(child.Started());
    const int port = child.ListeningPort();
    ASSERT_GT(port, 0);
    RawClient c("127.0.0.1", port);
    EXPECT_EQ(c.Query("*IDN?;*IDN?"), strict ? identity + "\n" : identity + ";" + identity + "\n");
    EXPECT_EQ(c.Query(":SYST:ERR?"),
              strict ? "-440,\"Query UNTERMINATED after indefinite response\"\n" : "0,\"No error\"\n");
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
  }
  Child help({"--help"});
  ASSERT_TRUE(help.Started());
  // Waiting before reading works as long as the text fits into the pipe; a longer one would block
  // the child's write until Wait gave up.
  EXPECT_EQ(help.Wait(), 0);
  const auto out = help.Read(false, false);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("--strict"), std::string::npos);
}

TEST(EmulatorProcess, BadOptionsNameTheOptionPrintUsageAndExitWith2) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // The numeric cases sit outside the accepted range, such as 0 and 17 for 1 to 16, or carry
  // trailing text, as "12x" does.
  const std::vector<Case> cases = {
      {{"--bogus", "1"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus=1'"},
      {{"positional"}, "unexpected argument 'positional'"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "bad value '70000' for --port (0 to 65535)"},
      {{"--port", "12x"}, "bad value '12x' for --port (0 to 65535)"},
      {{"--outputs", "0"}, "bad value '0' for --outputs (1 to 16)"},
      {{"--outputs=17"}, "bad value '17' for --outputs (1 to 16)"},
      {{"--load", "-1"}, "bad value '-1' for --load (ohms, 0 or more)"},
      {{"--load", "abc"}, "bad value 'abc' for --load (ohms, 0 or more)"},
      {{"--model", ""}, "bad value '' for --model (a printable name)"},
      {{"--host", ""}, "bad value '' for --host (an IPv4 or IPv6 address)"},
      {{"--strict=1"}, "unknown option '--strict=1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Child child(c.args);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 2);
    const auto err = child.Read(true, false);
    ASSERT_TRUE(err);
    // Standard error is compared as a whole, so a change to the usage text or an additional
    // message has to be made here too.
    EXPECT_EQ(*err, "ortolm-emulator: " + c.reason +
                        "\nusage: ortolm-emulator [--host ADDR] [--port N] [--model NAME] [--outputs N] [--serial "
                        "TEXT] [--load OHMS] [--pty] [--vxi11] [--strict]\n");
    EXPECT_EQ(child.Read(false, false), "");
  }
}

TEST(EmulatorProcess, HelpDocumentsTheTestControls) {
  Child child({"--help"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Wait(), 0);
  const auto out = child.Read(false, false);
  ASSERT_TRUE(out);
  for (const char* control : {"EMUL:DELay", "EMUL:CLOSe", "EMUL:GARBage", "EMUL:SILent", "EMUL:TRICkle"})
    EXPECT_NE(out->find(control), std::string::npos) << control;
}

TEST(EmulatorProcess, PortInUseFailsWithAReason) {
  Child first({"--port", "0"});
  ASSERT_TRUE(first.Started());
  const int port = first.ListeningPort();
  ASSERT_GT(port, 0);
  // The first emulator must still be running here, since it is what holds the port. The expected
  // status 1 sets this failure apart from the 2 for bad options.
  Child second({"--port", std::to_string(port)});
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(second.Wait(), 1);
  const auto err = second.Read(true, false);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("cannot listen"), std::string::npos) << *err;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

}  // namespace
}  // namespace ortolm::emulator
