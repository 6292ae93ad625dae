// Work run in processes of its own, for tests of what programs share (a file
// two programs change) and of what must not bring a program down (a crash
// shows as a signal in the exit status, not as a dead test program).
//
//   ortolm::test::ChildProcess child([] { return DoWork() ? 0 : 1; });
//   EXPECT_EQ(child.Wait(), "exit 0");
//
// The child runs `body` and ends with _exit(its result); it uses no test
// assertion (they would not reach the test program): it prints what went
// wrong to stderr and returns a code other than 0.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace ortolm::test {

class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& body) {
    std::fflush(nullptr);  // nothing buffered is written twice
    m_pid = ::fork();
    if (m_pid == 0) {
      int code = 99;
      try {
        code = body();
      } catch (...) {
        std::fprintf(stderr, "child: exception\n");
      }
      std::fflush(nullptr);
      ::_exit(code);
    }
  }
  ~ChildProcess() { Wait(); }
  // The child's process id (to signal it); -1 where the fork failed.
  pid_t Pid() const { return m_pid; }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // How the child ended: "exit N", "signal N", or "fork failed" / "wait failed".
  std::string Wait() {
    if (m_pid < 0) return "fork failed";
    if (m_result.empty()) {
      int status = 0;
      pid_t done;
      do {
        done = ::waitpid(m_pid, &status, 0);
      } while (done < 0 && errno == EINTR);
      if (done < 0) return m_result = "wait failed";
      m_result = WIFEXITED(status)     ? "exit " + std::to_string(WEXITSTATUS(status))
                 : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                       : "status " + std::to_string(status);
    }
    return m_result;
  }

 private:
  pid_t m_pid = -1;
  std::string m_result;
};

}  // namespace ortolm::test
