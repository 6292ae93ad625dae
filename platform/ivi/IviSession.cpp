/*
 * Maps integer handles to shared session objects and implements the C functions on top of that
 * map. A call looks its handle up under the table mutex, takes a shared pointer, lets the table go
 * and then works under the session's own mutex, so the two mutexes are not held together and a
 * session outlives its removal while a call still uses it. The session lock that callers see is
 * the owner and depth pair, not that mutex. Guard turns exceptions into status codes for the
 * functions that return one.
 */
#include "platform/ivi/IviSession.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/ivi/TextOut.h"

namespace {

struct ErrorRecord {
  ViStatus status = VI_SUCCESS;
  std::string description;

  // Errors are negative and warnings positive: with status -5 recorded, code 3 is dropped and code
  // -7 replaces it.
  void Set(ViStatus code, const char* text) {
    if (code == VI_SUCCESS) {
      Clear();
      return;
    }
    if (code > 0 && status < 0) return;  // a warning never hides an error
    // The text is assigned before the status: if the copy runs out of memory, the old status stays
    // instead of the new one standing beside the wrong text.
    description = text ? text : "";
    status = code;
  }
  void Clear() noexcept {
    status = VI_SUCCESS;
    description.clear();
  }
};

struct Session {
  std::mutex mutex;  // guards every field
  // Waited on with the mutex; signalled when depth falls to 0 and when the session is disposed,
  // the two changes a waiter looks for.
  std::condition_variable released;
  void* data = nullptr;
  std::thread::id owner;
  unsigned depth = 0;
  // Needed because a thread that found the session before its removal still holds the object and
  // must learn that the handle is gone.
  bool disposed = false;
  ErrorRecord error;
};

class SessionTable {
 public:
  ViStatus New(ViSession* vi) {
    auto session = std::make_shared<Session>();
    std::lock_guard lock(m_mutex);
    // Goes past 0 on wrap-around and past handles still in use: after a wrap with handle 1 open,
    // the next handle is 2.
    do {
      ++m_last;
    } while (m_last == VI_NULL || m_sessions.count(m_last) != 0);
    m_sessions.emplace(m_last, std::move(session));
    *vi = m_last;
    return VI_SUCCESS;
  }

  std::shared_ptr<Session> Find(ViSession vi) {
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(vi);
    return it == m_sessions.end() ? nullptr : it->second;
  }

  std::shared_ptr<Session> Remove(ViSession vi) {
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(vi);
    if (it == m_sessions.end()) return nullptr;
    auto session = std::move(it->second);
    m_sessions.erase(it);
    return session;
  }

  std::size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<ViSession, std::shared_ptr<Session>> m_sessions;
  ViSession m_last = VI_NULL;
};

// Never destroyed: a thread may still call in while the process exits.
SessionTable& Table() {
  static SessionTable* table = new SessionTable;
  return *table;
}

thread_local ErrorRecord t_threadError;  // the record of handle VI_NULL

// Runs fn(record) under the record's lock; false for an unknown handle.
template <class Fn>
bool WithErrorRecord(ViSession vi, Fn&& fn) {
  if (vi == VI_NULL) {
    fn(t_threadError);
    return true;
  }
  const auto session = Table().Find(vi);
  if (!session) return false;
  std::lock_guard lock(session->mutex);
  fn(session->error);
  return true;
}

template <class Fn>
ViStatus Guard(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return IVI_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return VI_ERROR;
  }
}

}  // namespace

ViStatus IviSession_New(ViSession* vi) noexcept {
  if (vi == nullptr) return IVI_ERROR_NULL_POINTER;
  return Guard([&] { return Table().New(vi); });
}

ViStatus IviSession_Dispose(ViSession vi) noexcept {
  return Guard([&]() -> ViStatus {
    // Removing the handle first makes new lookups fail; marking and waking then reaches the
    // threads already waiting. A second Dispose finds nothing and gets the invalid-handle status.
    const auto session = Table().Remove(vi);
    if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
    {
      std::lock_guard lock(session->mutex);
      session->disposed = true;
    }
    session->released.notify_all();
    return VI_SUCCESS;
  });
}

ViStatus IviSession_SetDataPtr(ViSession vi, void* data) noexcept {
  return Guard([&]() -> ViStatus {
    const auto session = Table().Find(vi);
    if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
    std::lock_guard lock(session->mutex);
    session->data = data;
    return VI_SUCCESS;
  });
}

ViStatus IviSession_GetDataPtr(ViSession vi, void** data) noexcept {
  return Guard([&]() -> ViStatus {
    const auto session = Table().Find(vi);
    if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
    if (data == nullptr) return IVI_ERROR_NULL_POINTER;
    std::lock_guard lock(session->mutex);
    *data = session->data;
    return VI_SUCCESS;
  });
}

ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock) noexcept {
  return Guard([&]() -> ViStatus {
    const auto session = Table().Find(vi);
    if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
    // The handle is looked up before this shortcut, so a disposed session is reported even to a
    // caller whose flag says it has the lock.
    if (callerHasLock != nullptr && *callerHasLock != VI_FALSE) return VI_SUCCESS;
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(session->mutex);
    // The wait gives up the mutex while it sleeps, so the holder can still unlock, set errors or
    // dispose. The owner itself passes at once: locking twice gives depth 2 and needs two unlocks.
    session->released.wait(lock, [&] { return session->disposed || session->depth == 0 || session->owner == self; });
    if (session->disposed) return IVI_ERROR_INVALID_SESSION_HANDLE;
    session->owner = self;
    ++session->depth;
    if (callerHasLock != nullptr) *callerHasLock = VI_TRUE;
    return VI_SUCCESS;
  });
}

ViStatus IviSession_Unlock(ViSession vi, ViBoolean* callerHasLock) noexcept {
  return Guard([&]() -> ViStatus {
    const auto session = Table().Find(vi);
    if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
    if (callerHasLock != nullptr && *callerHasLock == VI_FALSE) return VI_SUCCESS;
    std::unique_lock lock(session->mutex);
    if (session->depth == 0 || session->owner != std::this_thread::get_id()) {
      // Writes the record directly, since the mutex is already held and IviSession_SetError would
      // lock it a second time.
      session->error.Set(VI_ERROR, "The session is not locked by this thread.");
      return VI_ERROR;
    }
    if (--session->depth == 0) {
      session->owner = {};
      lock.unlock();
      session->released.notify_all();
    }
    if (callerHasLock != nullptr) *callerHasLock = VI_FALSE;
    return VI_SUCCESS;
  });
}

ViStatus IviSession_SetError(ViSession vi, ViStatus status, const char* description) noexcept {
  return Guard([&]() -> ViStatus {
    return WithErrorRecord(vi, [&](ErrorRecord& r) { r.Set(status, description); })
               ? VI_SUCCESS
               : IVI_ERROR_INVALID_SESSION_HANDLE;
  });
}

ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* errorCode, ViChar* description) noexcept {
  if (errorCode == nullptr && bufferSize != 0) return IVI_ERROR_NULL_POINTER;
  return Guard([&]() -> ViStatus {
    ViStatus result = VI_SUCCESS;
    const bool known = WithErrorRecord(vi, [&](ErrorRecord& r) {
      if (errorCode != nullptr) *errorCode = r.status;
      result = CopyTextToBuffer(r.description, description, bufferSize);
      // Cleared in the same locked step as the copy, so an error set by another thread in between
      // cannot be lost.
      if (result == 0) r.Clear();
    });
    return known ? result : IVI_ERROR_INVALID_SESSION_HANDLE;
  });
}

ViStatus IviSession_ClearError(ViSession vi) noexcept {
  return Guard([&]() -> ViStatus {
    return WithErrorRecord(vi, [](ErrorRecord& r) { r.Clear(); }) ? VI_SUCCESS
                                                                   : IVI_ERROR_INVALID_SESSION_HANDLE;
  });
}

namespace ortolm::ivi {
std::size_t OpenSessionCount() noexcept { return Table().Count(); }
}  // namespace ortolm::ivi
