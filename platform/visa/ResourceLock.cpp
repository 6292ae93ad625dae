#include "platform/visa/ResourceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace ortolm::visa {

namespace {

using Clock = std::chrono::steady_clock;
// How often a wait for another process's lock looks again.
constexpr auto kFilePoll = std::chrono::milliseconds(5);

// The private directory of the lock files, made on first use.
bool LockDirectory(std::string& dir, std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  dir = (runtime && *runtime == '/') ? std::string(runtime) + "/ortolm-locks"
                                     : "/tmp/ortolm-locks-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "Cannot make the lock directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    error = "The lock directory " + dir + " is not a directory of this user's alone";
    return false;
  }
  return true;
}

// The resource name as a file name: letters, digits, '.', '-' and '_' as
// they are, every other byte as %XX; a long name keeps its start and a hash.
std::string LockFileName(const std::string& resource) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const unsigned char c : resource) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  if (name.size() > 160) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : resource) hash = (hash ^ c) * 1099511628211ull;
    name.resize(140);
    name += '-';
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 15];
  }
  return name + ".lock";
}

}  // namespace

struct CResourceLock::Entry {
  ~Entry() { CloseFile(); }

  bool FileStillThere() const {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
  }
  // Gives up the process's flock. The last holder anywhere removes the file
  // (under an exclusive lock, so no one else holds it then; one who opened it
  // before finds it gone and opens the path again).
  void CloseFile() {
    if (fd >= 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && FileStillThere()) ::unlink(path.c_str());
      ::close(fd);
    }
    fd = -1;
    fileMode = 0;
  }

  // Whether `who` holds a lock of any kind.
  bool Holds(const CResourceLock* who) const { return exclusive == who || shared.contains(who); }
  // Whether `who` must wait for a lock of `type` (shared with `key`).
  bool Blocks(const CResourceLock* who, AccessMode type, const std::string& key) const {
    if (exclusive != nullptr && exclusive != who) return true;
    for (const auto& [holder, count] : shared) {
      if (holder == who) continue;
      if (type == EXCLUSIVE_LOCK || key != sharedKey) return true;
    }
    return false;
  }
  // The flock the process needs for what its sessions hold.
  int FileModeWanted() const { return exclusive != nullptr ? LOCK_EX : !shared.empty() ? LOCK_SH : 0; }

  // Brings the process's flock to what its sessions hold. Growing it waits
  // at most until `deadline` for other processes (no deadline: as long as it
  // takes); giving it up or going down to shared never waits.
  ViStatus SyncFile(std::unique_lock<std::mutex>& held, std::optional<Clock::time_point> deadline, int32_t timeoutMs,
                    std::string& error) {
    for (;;) {
      const int want = FileModeWanted();
      if (want == fileMode) return VI_SUCCESS;
      if (want == 0) {
        CloseFile();
        return VI_SUCCESS;
      }
      if (fileMode == LOCK_EX) {
        fileMode = ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? LOCK_SH : 0;
        return VI_SUCCESS;
      }
      if (fd < 0) {
        std::string dir;
        if (!LockDirectory(dir, error)) return VI_ERROR_SYSTEM_ERROR;
        path = dir + "/" + LockFileName(name);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
          error = "Cannot open the lock file " + path + ": " + std::strerror(errno);
          return VI_ERROR_SYSTEM_ERROR;
        }
      }
      if (::flock(fd, want | LOCK_NB) == 0) {
        // The file may have been removed by its last holder after this
        // process opened it: a lock on it would keep no one out.
        if (!FileStillThere()) {
          ::close(fd);
          fd = -1;
          fileMode = 0;
          continue;
        }
        fileMode = want;
        return VI_SUCCESS;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error = "Cannot lock the lock file of " + name + ": " + std::strerror(errno);
        return VI_ERROR_SYSTEM_ERROR;
      }
      // A conversion that could not be made may have given up the shared
      // lock held before it: take that one back.
      if (fileMode == LOCK_SH && ::flock(fd, LOCK_SH | LOCK_NB) != 0) fileMode = 0;
      if (deadline && Clock::now() >= *deadline) {
        error = "The resource is locked by another process; the lock was not released within " +
                std::to_string(timeoutMs) + " ms";
        return VI_ERROR_RSRC_LOCKED;
      }
      changed.wait_for(held, kFilePoll);
    }
  }

  std::string name;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> holders{0};  // sessions that hold any lock
  const CResourceLock* exclusive = nullptr;
  int exclusiveCount = 0;
  std::map<const CResourceLock*, int> shared;  // holder -> how many times
  std::string sharedKey;
  std::string path;  // the lock file
  int fd = -1;       // open while the process holds a flock on it
  int fileMode = 0;  // the flock the process holds on it: 0, LOCK_SH or LOCK_EX
};

namespace {

std::shared_ptr<CResourceLock::Entry> EntryOf(const std::string& resource) {
  static std::mutex tableMutex;
  static std::map<std::string, std::weak_ptr<CResourceLock::Entry>> table;
  std::lock_guard lock(tableMutex);
  for (auto it = table.begin(); it != table.end();) it = it->second.expired() ? table.erase(it) : std::next(it);
  std::weak_ptr<CResourceLock::Entry>& slot = table[resource];
  std::shared_ptr<CResourceLock::Entry> entry = slot.lock();
  if (!entry) {
    entry = std::make_shared<CResourceLock::Entry>();
    entry->name = resource;
    slot = entry;
  }
  return entry;
}

}  // namespace

CResourceLock::CResourceLock(const std::string& resource) : m_entry(EntryOf(resource)), m_resource(resource) {}

CResourceLock::~CResourceLock() { ReleaseAll(); }

ViStatus CResourceLock::Acquire(AccessMode type, const std::string& key, int32_t timeoutMs, std::string& error) {
  Entry& e = *m_entry;
  std::optional<Clock::time_point> deadline;
  if (timeoutMs >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock held(e.mutex);
  const auto free = [&] { return !e.Blocks(this, type, key); };
  if (!deadline) {
    e.changed.wait(held, free);
  } else if (!e.changed.wait_until(held, *deadline, free)) {
    error = "The resource is locked by another session; the lock was not released within " + std::to_string(timeoutMs) +
            " ms";
    return VI_ERROR_RSRC_LOCKED;
  }
  if (!e.Holds(this)) e.holders.fetch_add(1, std::memory_order_acq_rel);
  if (type == EXCLUSIVE_LOCK) {
    e.exclusive = this;
    ++e.exclusiveCount;
  } else {
    if (e.shared.empty()) e.sharedKey = key;
    ++e.shared[this];
  }
  const ViStatus st = e.SyncFile(held, deadline, timeoutMs, error);
  if (st == VI_SUCCESS) return st;
  Drop(held, type == EXCLUSIVE_LOCK ? 1 : 0, type == SHARED_LOCK ? 1 : 0);
  return st;
}

ViStatus CResourceLock::Release(AccessMode type, std::string& error) {
  Entry& e = *m_entry;
  std::unique_lock held(e.mutex);
  const bool holds = type == EXCLUSIVE_LOCK ? e.exclusive == this : e.shared.contains(this);
  if (!holds) {
    error = "The session does not hold a lock on the resource";
    return VI_ERROR_SESN_NLOCKED;
  }
  Drop(held, type == EXCLUSIVE_LOCK ? 1 : 0, type == SHARED_LOCK ? 1 : 0);
  return VI_SUCCESS;
}

void CResourceLock::ReleaseAll() {
  Entry& e = *m_entry;
  std::unique_lock held(e.mutex);
  if (!e.Holds(this)) return;
  const auto shared = e.shared.find(this);
  Drop(held, e.exclusive == this ? e.exclusiveCount : 0, shared != e.shared.end() ? shared->second : 0);
}

void CResourceLock::Drop(std::unique_lock<std::mutex>& held, int exclusive, int shared) {
  Entry& e = *m_entry;
  if (exclusive > 0 && (e.exclusiveCount -= exclusive) == 0) e.exclusive = nullptr;
  if (auto it = e.shared.find(this); shared > 0 && it != e.shared.end() && (it->second -= shared) == 0)
    e.shared.erase(it);
  if (!e.Holds(this)) e.holders.fetch_sub(1, std::memory_order_acq_rel);
  std::string ignored;
  // Less is held now: the flock goes down, which never waits. (Only where a
  // conversion up failed and took the shared flock with it would it have to
  // grow again; that is tried once, not waited for.)
  e.SyncFile(held, Clock::now(), 0, ignored);
  e.changed.notify_all();
}

ViStatus CResourceLock::CheckAccess(std::string& error) const {
  Entry& e = *m_entry;
  if (e.holders.load(std::memory_order_acquire) == 0) return VI_SUCCESS;
  std::lock_guard held(e.mutex);
  const bool out = (e.exclusive != nullptr && e.exclusive != this) || (!e.shared.empty() && !e.Holds(this));
  if (!out) return VI_SUCCESS;
  error = "The resource " + m_resource + " is locked by another session";
  return VI_ERROR_RSRC_LOCKED;
}

}  // namespace ortolm::visa
