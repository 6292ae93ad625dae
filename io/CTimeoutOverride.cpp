// The clocks the sessions' calls read (CTimeoutOverride.h).
#include "io/CTimeoutOverride.h"

namespace {

class CSteadyMsClock final : public IMsClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// Has to stay above g_source, whose initializer takes its address.
const CSteadyMsClock g_steady;
std::atomic<const IMsClock*> g_source{&g_steady};

}  // namespace

const IMsClock& CallClockSource() { return *g_source.load(std::memory_order_acquire); }

// The exchange returns the source that was active before, so nested scopes must end in reverse
// order. The clock is held by address and has to outlive the scope.
CScopedCallClockSource::CScopedCallClockSource(const IMsClock& clock)
    : m_previous(g_source.exchange(&clock, std::memory_order_acq_rel)) {}

CScopedCallClockSource::~CScopedCallClockSource() { g_source.store(m_previous, std::memory_order_release); }
