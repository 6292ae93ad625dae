// The VISA locks of a resource whose transport has no lock of its own (the
// raw socket, the serial line; a VXI-11 instrument locks at the device).
//
// In this process, every session of a resource (by its canonical resource
// name) sees one lock state:
// - an exclusive lock is held by one session alone; every other session's
//   I/O fails at once with VI_ERROR_RSRC_LOCKED, and its LockRsrc waits;
// - a shared lock is held by the sessions that asked for it with one access
//   key; a session without a lock is refused I/O, a session asking with
//   another key (or for an exclusive lock) waits;
// - a wait lasts at most the caller's timeout (-1: no limit), then fails
//   with VI_ERROR_RSRC_LOCKED;
// - a session's locks nest: each Acquire is undone by one Release of its
//   type. Destroying the object frees them all.
//
// Across processes a lock file carries the lock: while any session of this
// process holds an exclusive lock, the process holds an exclusive flock on
// the resource's file; while it holds only shared locks, a shared one. So a
// LockRsrc in another process (of the same user) waits for it as in this
// process. Other processes' I/O is not checked: a session there that takes
// no lock is not refused. The files live in $XDG_RUNTIME_DIR/ortolm-locks,
// else /tmp/ortolm-locks-<uid>, a directory only the user can reach.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ortolm/VisaCom.h"
#include "platform/visa/VisaStatus.h"

namespace ortolm::visa {

class CResourceLock {
 public:
  // The lock state of the resource with this canonical name.
  explicit CResourceLock(const std::string& resource);
  // Frees whatever the session still holds.
  ~CResourceLock();
  CResourceLock(const CResourceLock&) = delete;
  CResourceLock& operator=(const CResourceLock&) = delete;

  // Takes one more lock of `type` (EXCLUSIVE_LOCK, or SHARED_LOCK with
  // `key`), waiting at most timeoutMs for other sessions' locks to go.
  ViStatus Acquire(AccessMode type, const std::string& key, int32_t timeoutMs, std::string& error);
  // Gives back one lock of `type`; VI_ERROR_SESN_NLOCKED when none is held.
  ViStatus Release(AccessMode type, std::string& error);
  // Gives back every lock the session holds.
  void ReleaseAll();
  // VI_SUCCESS when the session may do I/O now; VI_ERROR_RSRC_LOCKED, with a
  // description, while another session's lock keeps it out. One atomic load
  // while no session of the resource holds a lock.
  ViStatus CheckAccess(std::string& error) const;

  struct Entry;

 private:
  // Gives back that many exclusive and shared locks (the entry's mutex held).
  void Drop(std::unique_lock<std::mutex>& held, int exclusive, int shared);

  std::shared_ptr<Entry> m_entry;  // who holds what, for every session of the resource
  std::string m_resource;
};

}  // namespace ortolm::visa
