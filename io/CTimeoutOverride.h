// CTimeoutOverride: applies an operation's timeout argument to the session for
// the duration of the operation. -2 (and anything below) keeps the session
// timeout untouched; -1 or more is set after the session timeout was read, and
// the saved value is restored on every way out.
#pragma once

#include "io/IIoSession.h"

class CTimeoutOverride {
 public:
  CTimeoutOverride(IIoSession& session, int timeout) : m_session(session) {
    if (timeout >= -1) {
      int current = kKeepTimeout;
      if (SUCCEEDED(m_session.GetTimeout(&current))) {
        m_saved = current;
        m_session.SetTimeout(timeout);
      }
    }
  }
  ~CTimeoutOverride() {
    if (m_saved != kKeepTimeout) m_session.SetTimeout(m_saved);
  }
  CTimeoutOverride(const CTimeoutOverride&) = delete;
  CTimeoutOverride& operator=(const CTimeoutOverride&) = delete;

 private:
  IIoSession& m_session;
  int m_saved = kKeepTimeout;
};
