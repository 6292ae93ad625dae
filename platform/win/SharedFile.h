// Files that several programs read and change: reading one whole (bounded in
// size), a lock that writers of one file take before they read and change it,
// and replacing the file through a temporary file of the writer's own.
//
// The lock is taken on a sibling file "<file>.lock", never on the file itself:
// a change replaces the file (a new file renamed over the old one), and a lock
// held on the old one would no longer be a lock on the file at its path, so a
// later writer would lock the new one and both would write at once. The lock
// file is created when needed and never removed (removing it would bring the
// same race back). It is an advisory lock (flock): programs that change the
// file without taking it are not held back.
//
// Readers take no lock: the file at the path is always a whole one, the old or
// the new, because it is only ever replaced by a rename.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/WinError.h"

// What tells one version of a file from another: a replacement is a new file
// (a new inode), an edit in place changes its size or time.
struct SharedFileId {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  friend bool operator==(const SharedFileId&, const SharedFileId&) = default;
};

// The identity of the file at `path` now (exists false when there is none).
SharedFileId StatSharedFile(const std::string& path);

// Reads the whole file. ERROR_SUCCESS with its text and identity;
// ERROR_FILE_NOT_FOUND (with `id.exists` false) when there is no such file;
// otherwise a failure, and `error` says why, naming the file: not a regular
// file, larger than `maxBytes`, or what the system said.
LSTATUS ReadSharedFile(const std::string& path, std::size_t maxBytes, std::string& text, SharedFileId& id,
                       std::string& error);

// Writes `text` to a new file of this writer's own in the same folder (a name
// no other writer uses), flushes it to the disk, gives it the old file's
// permissions and renames it over `path`; creates the folders on the way when
// needed. On success `id` is the identity of the new file; on failure the file
// at `path` is unchanged, the temporary file is gone and `error` says why.
LSTATUS ReplaceSharedFile(const std::string& path, std::string_view text, SharedFileId& id, std::string& error);

// The writers' lock of one file (see above); released by Release or the destructor.
class CSharedFileLock {
 public:
  CSharedFileLock() = default;
  ~CSharedFileLock() { Release(); }
  CSharedFileLock(const CSharedFileLock&) = delete;
  CSharedFileLock& operator=(const CSharedFileLock&) = delete;

  // Takes the lock of `path`, waiting at most `wait` while another writer holds
  // it. ERROR_SHARING_VIOLATION when the wait ran out; another failure when the
  // lock file cannot be opened or created; `error` says why, naming the file.
  LSTATUS Acquire(const std::string& path, std::chrono::milliseconds wait, std::string& error);
  void Release() noexcept;
  bool Held() const noexcept { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// The name of the lock file of `path`.
std::string SharedFileLockPath(const std::string& path);
