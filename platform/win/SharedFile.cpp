/*
 * Reads a file whole, replaces it whole, and keeps writers apart with flock. ReplaceSharedFile
 * fills a temporary file and renames it over the path, which gives the path a new inode; a lock on
 * the file itself would stay with the old one, so a separate file beside it is locked. Reading and
 * replacing take no lock themselves: a read-modify-write needs a CSharedFileLock held from the
 * read to the replace. Failures return a status and a text that begins with the path.
 */
#include "platform/win/SharedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/win/Crt.h"

namespace {

std::string ErrnoText(int err) { return strerror_l(err, CLocale()); }

LSTATUS Fail(std::string& error, const std::string& path, std::string_view what, LSTATUS status) {
  error = path + ": " + std::string(what);
  return status;
}

LSTATUS FailErrno(std::string& error, const std::string& path, std::string_view doing, int err) {
  const LSTATUS status = err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
  return Fail(error, path, std::string(doing) + ": " + ErrnoText(err), status);
}

SharedFileId IdOf(const struct stat& st) {
  // A replaced file shows by its inode, one edited in place by its size or time. The time is in
  // nanoseconds: 2 s and 5 ns give 2000000005.
  return SharedFileId{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Creates the folders of `path` that do not exist yet; errno is kept on failure.
bool MakeParentDirs(const std::string& path) {
  // The search starts at 1 to pass over a leading '/', and the last name is not created: "/a/b/f"
  // makes "/a" and "/a/b".
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) {
    const std::string dir = path.substr(0, p);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

class CFd {
 public:
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int get() const { return m_fd; }
  // Closes now and tells whether the close succeeded (errno set otherwise).
  bool Close() { return ::close(std::exchange(m_fd, -1)) == 0; }

 private:
  int m_fd;
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, and the caller builds its reason from errno.
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A name in the folder of `path` that this writer alone uses: the process id
// and a counter of the process; O_EXCL refuses a name a crashed writer left.
int CreateOwnTemporary(const std::string& path, std::string& name) {
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // In the same folder as path, because rename cannot cross file systems. Process 812 writing
    // "registry" first tries "registry.812-0.tmp".
    name = path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::string SharedFileLockPath(const std::string& path) { return path + ".lock"; }

SharedFileId StatSharedFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return IdOf(st);
}

LSTATUS ReadSharedFile(const std::string& path, std::size_t maxBytes, std::string& text, SharedFileId& id,
                       std::string& error) {
  id = {};
  text.clear();
  // Non-blocking: opening a FIFO must not wait for a writer (it is refused below).
  CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Fail(error, path, "no such file", ERROR_FILE_NOT_FOUND);
    return Fail(error, path, "cannot open: " + ErrnoText(err), err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(error, path, "cannot read: " + ErrnoText(errno), ERROR_CANTREAD);
  if (!S_ISREG(st.st_mode)) return Fail(error, path, "not a regular file", ERROR_CANTREAD);
  const auto tooLarge = [&] {
    return Fail(error, path, "larger than " + std::to_string(maxBytes) + " bytes", ERROR_INVALID_DATA);
  };
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();
  // Normally the first read fills this. The loop then grows the buffer to make room for the read
  // that returns 0: 100 bytes become 4096, and the final resize cuts them back to 100.
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    // One byte more than the cap may arrive when the file grew meanwhile.
    if (got == text.size()) text.resize(std::min(maxBytes + 1, std::max<size_t>(text.size() * 2, 4096)));
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, path, "cannot read: " + ErrnoText(errno), ERROR_CANTREAD);
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > maxBytes) return tooLarge();
  }
  text.resize(got);
  // From the fstat before the first read: a change made during the read leaves this id older than
  // the file, so a later comparison can show it.
  id = IdOf(st);
  return ERROR_SUCCESS;
}

LSTATUS ReplaceSharedFile(const std::string& path, std::string_view text, SharedFileId& id, std::string& error) {
  if (!MakeParentDirs(path)) return FailErrno(error, path, "cannot create its folder", errno);
  std::string temporary;
  CFd fd(CreateOwnTemporary(path, temporary));
  if (fd.get() < 0) return FailErrno(error, path, "cannot create a temporary file", errno);
  const auto failed = [&](std::string_view doing) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return FailErrno(error, path, doing, err);
  };
  if (!WriteAll(fd.get(), text)) return failed("cannot write");
  // The new file keeps the permissions of the one it replaces.
  struct stat old {};
  // The mask drops the file type bits. When there is no file to replace, stat fails and the mode
  // from creation stays.
  if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return failed("cannot write");
  // On the disk before the rename: a crash leaves the old file or the new one, never an empty one.
  if (::fsync(fd.get()) != 0) return failed("cannot write");
  struct stat st {};
  // The rename keeps inode, size and modification time, so this is the id path will show. A stat
  // of path after the rename could meet another writer's file.
  if (::fstat(fd.get(), &st) != 0) return failed("cannot write");
  // close can still report a failed write, so it comes before the rename.
  if (!fd.Close()) return failed("cannot write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("cannot replace");
  id = IdOf(st);
  return ERROR_SUCCESS;
}

LSTATUS CSharedFileLock::Acquire(const std::string& path, std::chrono::milliseconds wait, std::string& error) {
  // A second descriptor opened on the same lock file conflicts with the first even within one
  // process, so with the old lock kept this call could wait for itself.
  Release();
  const std::string lockPath = SharedFileLockPath(path);
  if (!MakeParentDirs(lockPath)) return FailErrno(error, path, "cannot create its folder", errno);
  // Read-only is enough for flock, so a lock file of another user serves too.
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return FailErrno(error, path, "cannot open the lock file " + lockPath, errno);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::microseconds pause{500};
  constexpr std::chrono::microseconds kLongestPause{8000};
  for (;;) {
    // flock has no timeout, so this tries without blocking and sleeps between tries. The deadline
    // is tested after a try, so a wait of 0 still makes one.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return FailErrno(error, path, "cannot lock " + lockPath, err);
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      ::close(fd);
      return Fail(error, path,
                  "another program held its lock (" + lockPath + ") for more than " + std::to_string(wait.count()) +
                      " ms",
                  ERROR_SHARING_VIOLATION);
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    // Pauses of 500, 1000, 2000 and 4000 microseconds, then 8000 from there on.
    pause = std::min(pause * 2, kLongestPause);
  }
  m_fd = fd;
  return ERROR_SUCCESS;
}

void CSharedFileLock::Release() noexcept {
  // Negative means no lock is held, so a second call does nothing. The lock file itself stays:
  // deleting it could let one writer lock the old inode while another locks a new file of the same
  // name.
  if (m_fd < 0) return;
  ::flock(m_fd, LOCK_UN);
  ::close(std::exchange(m_fd, -1));
}
