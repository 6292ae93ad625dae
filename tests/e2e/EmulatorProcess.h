// End-to-end helpers: an `ortolm-emulator` process started on a free
// loopback port for the length of a test (or a benchmark), and a minimal raw
// SCPI client that talks to it over its own socket.
//
//   ortolm::e2e::EmulatorProcess emulator({"--outputs", "2"});
//   ASSERT_TRUE(emulator.Running()) << emulator.Error();
//   driver->Initialize(CComBSTR(emulator.Resource()), ...);   // "TCPIP0::127.0.0.1::<port>::SOCKET"
//   ortolm::e2e::RawScpiClient raw(emulator.Host(), emulator.Port());
//   raw.Write(":OUTP ON");  raw.Query(":MEAS:VOLT?");
//
// The emulator is asked for port 0 and announces the port it took on its
// first output line, "listening on HOST:PORT" (an IPv6 host in brackets).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace ortolm::e2e {

// How long a helper waits for the emulator before it gives up (a guard
// against a hung process, not a measurement).
inline constexpr int kGuardMs = 10000;

#ifdef ORTOLM_EMULATOR_PATH
inline constexpr const char* kEmulatorPath = ORTOLM_EMULATOR_PATH;
#else
inline constexpr const char* kEmulatorPath = "ortolm-emulator";
#endif

class EmulatorProcess {
 public:
  // Starts `program` with "--port 0" and `args`, and waits for its
  // "listening on" line. Running() tells whether that worked, Error() why not.
  explicit EmulatorProcess(std::vector<std::string> args = {}, std::string program = kEmulatorPath) {
    Start(std::move(args), std::move(program));
  }
  ~EmulatorProcess() { Stop(); }
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  bool Running() const { return m_pid > 0 && m_port != 0; }
  const std::string& Error() const { return m_error; }
  // The address as announced, without brackets, and the port.
  const std::string& Host() const { return m_host; }
  uint16_t Port() const { return m_port; }
  // The VISA resource of the emulator's raw socket.
  std::string Resource() const { return "TCPIP0::" + m_host + "::" + std::to_string(m_port) + "::SOCKET"; }
  // With "--pty": the pseudo-terminal it serves ("/dev/pts/N"); with
  // "--vxi11": the port of its VXI-11 core channel (and portmapper).
  const std::string& PtyPath() const { return m_ptyPath; }
  uint16_t Vxi11Port() const { return m_vxi11Port; }

  // SIGSTOP and SIGCONT: a process that stops reading its connections, and goes on.
  // Suspend returns once every thread of it has stopped: nothing sent after
  // it is read before Resume.
  void Suspend() {
    if (m_pid <= 0 || m_suspended) return;
    kill(m_pid, SIGSTOP);
    int status = 0;
    pid_t got;
    do got = waitpid(m_pid, &status, WUNTRACED);
    while (got < 0 && errno == EINTR);
    if (got == m_pid && !WIFSTOPPED(status)) {  // it had ended
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_pid = -1;
      if (m_stdout >= 0) close(m_stdout);
      m_stdout = -1;
      return;
    }
    m_suspended = true;
  }
  void Resume() {
    if (m_pid > 0) kill(m_pid, SIGCONT);
    m_suspended = false;
  }

  // SIGKILL, as a crash ends it: its connections get no goodbye.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_status = 128 + SIGKILL;
    if (m_stdout >= 0) close(m_stdout);
    m_stdout = -1;
  }

  // SIGTERM, then the exit status (-1 when it did not end by itself within
  // the guard and had to be killed). Safe to call twice.
  int Stop() {
    if (m_pid <= 0) return m_status;
    kill(m_pid, SIGTERM);
    if (m_suspended) Resume();  // to take the signal
    m_status = WaitExit();
    if (m_status == -1) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    if (m_stdout >= 0) close(m_stdout);
    m_stdout = -1;
    return m_status;
  }

 private:
  void Start(std::vector<std::string> args, std::string program) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      m_error = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all{program, "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());  // kept: the extra lines follow them
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
      m_error = "cannot start " + program;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    m_stdout = out[0];  // kept open: the emulator may write more
    if (m_pid <= 0) return;
    const std::optional<std::string> line = ReadLine();
    constexpr std::string_view kPrefix = "listening on ";
    if (!line || line->rfind(kPrefix, 0) != 0) {
      m_error = "no \"listening on\" line from " + program + (line ? ": " + *line : std::string());
      return;
    }
    std::string address = line->substr(kPrefix.size());
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
      m_error = "bad address " + address;
      return;
    }
    m_port = static_cast<uint16_t>(std::stoul(address.substr(colon + 1)));
    m_host = address.substr(0, colon);
    if (m_host.size() >= 2 && m_host.front() == '[' && m_host.back() == ']')
      m_host = m_host.substr(1, m_host.size() - 2);
    // One more line for each extra front end asked for.
    for (const std::string& a : args) {
      if (a != "--pty" && a != "--vxi11") continue;
      const std::optional<std::string> more = ReadLine();
      if (more && more->rfind("pty on ", 0) == 0) {
        m_ptyPath = more->substr(7);
      } else if (more && more->rfind("vxi11 on ", 0) == 0 && more->rfind(':') != std::string::npos) {
        m_vxi11Port = static_cast<uint16_t>(std::stoul(more->substr(more->rfind(':') + 1)));
      } else {
        m_error = "no line for " + a + " from " + program + (more ? ": " + *more : std::string());
        m_port = 0;
        return;
      }
    }
  }

  std::optional<std::string> ReadLine() {
    std::string text;
    for (;;) {
      pollfd p{m_stdout, POLLIN, 0};
      if (poll(&p, 1, kGuardMs) <= 0) return std::nullopt;
      char c;
      const ssize_t n = read(m_stdout, &c, 1);
      if (n <= 0) return std::nullopt;
      if (c == '\n') return text;
      text.push_back(c);
    }
  }

  int WaitExit() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (done < 0) return -1;
      usleep(2000);
    }
    return -1;
  }

  pid_t m_pid = -1;
  bool m_suspended = false;
  int m_stdout = -1;
  int m_status = -1;
  std::string m_host;
  uint16_t m_port = 0;
  std::string m_ptyPath;
  uint16_t m_vxi11Port = 0;
  std::string m_error;
};

// Lets a stopped emulator go on after a while, from a thread of its own; the
// object's end waits for that.
class ResumeLater {
 public:
  ResumeLater(EmulatorProcess& emulator, std::chrono::milliseconds after)
      : m_thread([&emulator, after] {
          std::this_thread::sleep_for(after);
          emulator.Resume();
        }) {}
  ~ResumeLater() { m_thread.join(); }
  ResumeLater(const ResumeLater&) = delete;
  ResumeLater& operator=(const ResumeLater&) = delete;

 private:
  std::thread m_thread;
};

// Stops the emulator for as long as the object lives, or until `ms` have
// passed (a thread of its own lets it go on); 0: until the object goes, so
// that what follows it meets an instrument that has only just gone on.
class Stall {
 public:
  Stall(EmulatorProcess& emulator, int ms) : m_emulator(emulator) {
    m_emulator.Suspend();
    if (ms > 0) m_resume.emplace(m_emulator, std::chrono::milliseconds(ms));
  }
  ~Stall() {
    if (!m_resume) m_emulator.Resume();
  }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

 private:
  EmulatorProcess& m_emulator;
  std::optional<ResumeLater> m_resume;
};

// A raw SCPI client over its own TCP connection: each message is written with
// "\n", a reply is read up to its "\n". No driver code is involved.
class RawScpiClient {
 public:
  RawScpiClient(const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~RawScpiClient() {
    if (m_fd >= 0) close(m_fd);
  }
  RawScpiClient(const RawScpiClient&) = delete;
  RawScpiClient& operator=(const RawScpiClient&) = delete;

  bool Connected() const { return m_fd >= 0; }

  // Sends the message and its "\n" (one send call).
  bool Write(std::string_view message) {
    m_out.assign(message);
    m_out.push_back('\n');
    size_t sent = 0;
    while (sent < m_out.size()) {
      const ssize_t n = send(m_fd, m_out.data() + sent, m_out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // The next reply without its "\n"; nullopt when none came within the guard.
  std::optional<std::string> Read() {
    for (;;) {
      const size_t end = m_in.find('\n');
      if (end != std::string::npos) {
        std::string reply = m_in.substr(0, end);
        m_in.erase(0, end + 1);
        return reply;
      }
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, kGuardMs) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      m_in.append(buffer, static_cast<size_t>(n));
    }
  }
  std::optional<std::string> Query(std::string_view message) {
    if (!Write(message)) return std::nullopt;
    return Read();
  }

 private:
  int m_fd = -1;
  std::string m_out;
  std::string m_in;
};

// The number a reply holds; NaN when no reply came.
inline double Number(const std::optional<std::string>& reply) { return reply ? std::stod(*reply) : NAN; }

}  // namespace ortolm::e2e
