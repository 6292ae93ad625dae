// Recursive critical section and its scoped guard.
#pragma once

#include <mutex>

class CCriticalSection {
 public:
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  bool TryLock() { return m_mutex.try_lock(); }
  // Lockable names, so std::scoped_lock / std::unique_lock work too.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds the section from construction to destruction (or until Unlock).
class CCritSecLock {
 public:
  explicit CCritSecLock(CCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~CCritSecLock() {
    if (m_locked) m_cs.Unlock();
  }
  CCritSecLock(const CCritSecLock&) = delete;
  CCritSecLock& operator=(const CCritSecLock&) = delete;
  void Unlock() {
    if (m_locked) {
      m_locked = false;
      m_cs.Unlock();
    }
  }
  void Lock() {
    if (!m_locked) {
      m_cs.Lock();
      m_locked = true;
    }
  }

 private:
  CCriticalSection& m_cs;
  bool m_locked = true;
};
