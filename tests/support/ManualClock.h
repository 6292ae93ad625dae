// A call clock the test moves by hand: while one is installed, every
// session's calls read it instead of the steady clock, so what a call's
// reads are given does not depend on how fast the machine runs.
//
//   ortolm::test::ManualClock clock;   // installed for its lifetime, at 0 ms
//   fake->OnRead([&] { clock.Advance(400); });   // each read takes 400 ms
#pragma once

#include <atomic>
#include <cstdint>

#include "io/CTimeoutOverride.h"

namespace ortolm::test {

class ManualClock final : public IMsClock {
 public:
  ManualClock() : m_install(*this) {}
  int64_t NowMs() const override { return m_now.load(); }
  void Advance(int64_t ms) { m_now += ms; }

 private:
  std::atomic<int64_t> m_now{0};
  CScopedCallClockSource m_install;
};

}  // namespace ortolm::test
