// The time of one call on the instrument session.
//
// CTimeoutOverride: applies an operation's timeout argument to the session for
// the duration of the operation. -2 (and anything below) keeps the session
// timeout untouched; -1 or more is set after the session timeout was read, and
// the saved value is restored on every way out.
//
// It also bounds the whole operation by that timeout: the outermost operation
// running on the session (a query with its write, every fill of its reply and
// the drop of the reply's rest; a read; a write) starts the session's call
// clock with the timeout it runs under (none when infinite), and the
// operations it calls run inside that bound. Every transport read inside it
// (CTransportTimeout) gets only what is left, so that a peer that trickles
// bytes cannot keep a call alive past its timeout. A transport write keeps
// the whole timeout (before it sends, the transport may first wait, at most
// one timeout, for a reply still owed from an earlier call), and the clock
// starts again when the message has left: the reply has one timeout from
// then. The status poll after an exchange is an exchange of its own with a
// clock of its own (CFreshCallClock).
//
// The clock is read only where the time matters: the deadline is taken at the
// call's first transport read (the first after a message left), which then
// has the whole timeout without a second look at the clock; only the reads
// after it look again. What comes before that read is the driver's own work
// (formatting, the write's return), never a wait. A query answered by one
// fill reads the clock once; a write alone never does.
//
// The clock read is the steady clock in milliseconds, or one a test installs
// (CScopedCallClockSource), so that no test result depends on how fast the
// machine runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "io/IIoSession.h"

// A clock in milliseconds that only goes forward.
class IMsClock {
 public:
  virtual int64_t NowMs() const = 0;

 protected:
  ~IMsClock() = default;
};

// The clock every session's calls read: the steady clock unless a test
// installed another.
const IMsClock& CallClockSource();

// Installs `clock` as the sessions' call clock for its lifetime (tests; set
// it before the calls it should time start, on any thread).
class CScopedCallClockSource {
 public:
  explicit CScopedCallClockSource(const IMsClock& clock);
  ~CScopedCallClockSource();
  CScopedCallClockSource(const CScopedCallClockSource&) = delete;
  CScopedCallClockSource& operator=(const CScopedCallClockSource&) = delete;

 private:
  const IMsClock* m_previous;
};

// The deadline of the call running on a session (ms of CallClockSource()).
struct CCallClock {
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  int depth = 0;
  int timeoutMs = -1;        // the call's timeout; negative: the call has no bound
  int64_t deadline = kNone;  // kNone until the call's first transport read

  // The outermost operation starts the call with its timeout (no clock read).
  void Start(int ms) {
    timeoutMs = ms;
    deadline = kNone;
  }
  void End() {
    timeoutMs = -1;
    deadline = kNone;
  }
  // A message has left inside the call: its reply has the call's timeout from
  // its first read.
  void MessageSent() {
    if (depth > 0) deadline = kNone;
  }
  // At a transport read: what is left of the call, in ms (negative when
  // nothing is), or kNone when it has no bound. The first read of the call
  // takes the deadline and has the whole timeout.
  int64_t Left() {
    if (timeoutMs < 0 || depth == 0) return kNone;
    const int64_t now = CallClockSource().NowMs();
    if (deadline == kNone) {
      deadline = now + timeoutMs;
      return timeoutMs;
    }
    return deadline - now;
  }
};

class CTimeoutOverride {
 public:
  // session: a CIoSession (its call clock).
  template <class Session>
  CTimeoutOverride(Session& session, int timeout) : CTimeoutOverride(session, session.GetCallClock(), timeout) {}
  CTimeoutOverride(IIoSession& session, CCallClock& clock, int timeout) : m_session(session), m_clock(clock) {
    if (timeout >= -1) {
      int current = kKeepTimeout;
      if (SUCCEEDED(m_session.GetTimeout(&current))) {
        m_saved = current;
        m_session.SetTimeout(timeout);
      }
    }
    if (m_clock.depth++ == 0) {
      int effective = -1;
      if (FAILED(m_session.GetTimeout(&effective))) effective = -1;
      m_clock.Start(effective);
    }
  }
  ~CTimeoutOverride() {
    if (--m_clock.depth == 0) m_clock.End();
    if (m_saved != kKeepTimeout) m_session.SetTimeout(m_saved);
  }
  CTimeoutOverride(const CTimeoutOverride&) = delete;
  CTimeoutOverride& operator=(const CTimeoutOverride&) = delete;

 private:
  IIoSession& m_session;
  CCallClock& m_clock;
  int m_saved = kKeepTimeout;
};

// One transport read inside a call: the session's timeout is cut to what is
// left of the call for the read's duration. Expired() when nothing is left:
// the read is not started and fails as a timeout.
class CTransportTimeout {
 public:
  template <class Session>
  explicit CTransportTimeout(Session& session) : CTransportTimeout(session, session.GetCallClock()) {}
  CTransportTimeout(IIoSession& session, CCallClock& clock) : m_session(session) {
    const int64_t left = clock.Left();
    if (left == CCallClock::kNone) return;
    if (left < 0) {
      m_expired = true;
      return;
    }
    int current = -1;
    if (FAILED(m_session.GetTimeout(&current))) return;
    if (current >= 0 && current <= left) return;
    m_saved = current;
    m_session.SetTimeout(static_cast<int>(left));
  }
  ~CTransportTimeout() {
    if (m_saved != kKeepTimeout) m_session.SetTimeout(m_saved);
  }
  CTransportTimeout(const CTransportTimeout&) = delete;
  CTransportTimeout& operator=(const CTransportTimeout&) = delete;
  bool Expired() const { return m_expired; }

 private:
  IIoSession& m_session;
  int m_saved = kKeepTimeout;
  bool m_expired = false;
};

// The status poll's own clock: the call's clock is put aside while it runs.
class CFreshCallClock {
 public:
  explicit CFreshCallClock(CCallClock& clock) : m_clock(clock), m_saved(clock) { m_clock = CCallClock{}; }
  ~CFreshCallClock() { m_clock = m_saved; }
  CFreshCallClock(const CFreshCallClock&) = delete;
  CFreshCallClock& operator=(const CFreshCallClock&) = delete;

 private:
  CCallClock& m_clock;
  CCallClock m_saved;
};
