// Initialize on a serial line after what an earlier program left there, the
// whole road (Initialize, formatted I/O, session, serial transport, the
// emulator's pseudo-terminal; the C API's init too).
//
// An Initialize that fails because the instrument does not answer costs one
// timeout: undoing it does not wait again for the "*IDN?" reply that just
// timed out. That reply still comes once the instrument goes on; the next
// Initialize on the line then takes the instrument's identification and
// every later answer is its own.
//
// A program killed in the middle of a line leaves part of it at the
// instrument: the next session's first message ends it (the piece runs as
// written), so its "*IDN?" is not run into it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ortolm/ortolm.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/support/ChildProcess.h"

using namespace faulttest;

namespace {
namespace failedinit {

constexpr LONG kOpenTimeoutMs = 1000;

enum class Api { Object, C };
struct FailedInitializeRow {
  const char* name;
  Api api;
};

class FailedInitialize : public ::testing::TestWithParam<FailedInitializeRow> {
 protected:
  // Initialize through the row's API; true when it succeeded.
  bool Initialize() {
    std::string resource = m_on.m_row.resource(m_on.m_emulator);
    if (GetParam().api == Api::Object) return SUCCEEDED(m_on.m_driver.Initialize("Cache=false", true, false, resource));
    ViSession vi = 0;
    if (ortolm_InitWithOptions(resource.data(), VI_TRUE, VI_FALSE, "Cache=false", &vi) != VI_SUCCESS) return false;
    EXPECT_NE(vi, 0u);
    EXPECT_EQ(ortolm_close(vi), VI_SUCCESS);
    return true;
  }

  OnTransport m_on{ortolm::e2e::TransportNamed("Serial")};
  // Every session the drivers open waits kOpenTimeoutMs for a reply.
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(kOpenTimeoutMs); }};
};

TEST_P(FailedInitialize, CostsOneTimeoutAndTheLateIdentificationMisleadsNothing) {
  ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    m_on.m_emulator.Suspend();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Initialize()) << "the instrument is stopped";
    const int64_t took = MsSince(start);
    EXPECT_GE(took, kOpenTimeoutMs - 10) << "it waited for the identification";
    EXPECT_LT(took, 2 * kOpenTimeoutMs - 200) << "undoing it waited for the identification again";
    m_on.m_emulator.Resume();

    // The stale "*IDN?" reply comes during this Initialize; IdQuery is on.
    ASSERT_EQ(m_on.m_driver.Initialize("Cache=false", true, false, m_on.m_row.resource(m_on.m_emulator)), S_OK)
        << TakeError().description;
    CComBSTR maker;
    EXPECT_EQ(m_on.m_driver.identity->get_InstrumentManufacturer(&maker.m_str), S_OK);
    EXPECT_EQ(maker.ToNarrow(), "ORVANE");
    const double level = 2.0 + round * 0.25;
    EXPECT_EQ(m_on.m_driver.output->put_VoltageLevel(level), S_OK) << TakeError().description;
    double got = -1;
    EXPECT_EQ(m_on.m_driver.output->get_VoltageLevel(&got), S_OK) << TakeError().description;
    EXPECT_EQ(got, level);
    EXPECT_EQ(m_on.m_driver.driver->Close(), S_OK);
  }
}

const FailedInitializeRow kRows[] = {{"Object", Api::Object}, {"C", Api::C}};
INSTANTIATE_TEST_SUITE_P(Rows, FailedInitialize, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The earlier program: writes part of a line and is killed before its line
// feed. It runs in a child of a program with threads: only calls that are
// safe there.
int WriteAPieceAndDie(const char* line, const char* piece, size_t size) {
  const int fd = ::open(line, O_RDWR | O_NOCTTY);
  if (fd < 0) return 2;
  if (::write(fd, piece, size) != static_cast<ssize_t>(size)) return 3;
  ::kill(::getpid(), SIGKILL);
  return 4;
}

TEST(SerialInitialize, EndsAPieceOfALineAKilledProgramLeft) {
  OnTransport on{ortolm::e2e::TransportNamed("Serial")};
  ASSERT_TRUE(on.m_emulator.Running()) << on.m_emulator.Error();
  const std::string line = on.m_emulator.PtyPath();
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    const std::string piece = ":VOLT " + std::to_string(3 + round);
    {
      ortolm::test::ChildProcess earlier([&] { return WriteAPieceAndDie(line.c_str(), piece.data(), piece.size()); });
      ASSERT_EQ(earlier.Wait(), "signal " + std::to_string(SIGKILL));
    }
    ASSERT_EQ(on.m_driver.Initialize("Cache=false", true, false, "ASRL" + line + "::INSTR"), S_OK)
        << TakeError().description;
    double got = -1;
    EXPECT_EQ(on.m_driver.output->get_VoltageLevel(&got), S_OK) << TakeError().description;
    EXPECT_EQ(got, 3 + round) << "the piece ran as written";
    LONG code = -1;
    CComBSTR message;
    EXPECT_EQ(on.m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK);
    EXPECT_EQ(code, 0) << message.ToNarrow();
    EXPECT_EQ(on.m_driver.driver->Close(), S_OK);
  }
}

}  // namespace failedinit
}  // namespace
