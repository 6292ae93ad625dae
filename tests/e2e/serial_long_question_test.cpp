// A direct message that asks for the identification 4000 times in one line
// (some 24 KB, a reply of over 100 KB); the instrument stops right after it
// and a read gives up on the reply; Clear, the instrument going on 200 ms
// into it. The
// session finds its place however long the reply it gave up on, and stays
// usable: nothing stale is read, a direct query and a getter answer their own
// questions, and a second Clear succeeds. The whole road: members, formatted
// I/O, session, serial transport, the emulator's pseudo-terminal.
#include <chrono>
#include <string>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"

using namespace faulttest;

namespace {
namespace seriallong {

constexpr LONG kSessionTimeoutMs = 2000;
// A read that is to give up, or to find nothing.
constexpr LONG kShortTimeoutMs = 300;
constexpr int kIdentifications = 4000;
const std::string kIdentity = "ORVANE,TQV-A1,EMU00001,1.00";
// More than the whole reply to the long question (4000 identifications,
// their ';' and the line feed: 112,000 bytes).
constexpr LONG kWholeReplyBytes = 200000;
// A current limit a round, and how the instrument answers it.
constexpr double kLimits[] = {0.375, 0.5, 1.25};
const char* const kLimitTexts[] = {"0.375", "0.5", "1.25"};

TEST(SerialLongQuestion, ClearAfterAGivenUpLongQuestionLeavesTheSessionUsable) {
  OnTransport on{ortolm::e2e::TransportNamed("Serial")};
  ASSERT_TRUE(on.m_emulator.Running()) << on.m_emulator.Error();
  Driver& driver = on.m_driver;
  ASSERT_EQ(driver.Initialize("Cache=false", false, false, on.m_row.resource(on.m_emulator)), S_OK)
      << TakeError().description;
  DirectIo direct(driver);
  ASSERT_TRUE(direct.Ready());

  std::string many = "*IDN?";
  for (int k = 1; k < kIdentifications; ++k) many += ";*IDN?";
  many += "\n";

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const double level = 2.0 + 0.5 * round;
    const double limit = kLimits[round - 1];
    ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);
    ASSERT_EQ(driver.output->put_VoltageLevel(level), S_OK) << TakeError().description;
    ASSERT_EQ(driver.output->put_CurrentLimit(limit), S_OK) << TakeError().description;
    {
      // The line holds less than the question while nobody reads it: the
      // instrument stops once the question has gone, in the middle of
      // taking it or of sending its reply. The read gives up on that reply
      // with what of it the line held.
      const HRESULT written = direct.Write(many);
      ASSERT_EQ(written, S_OK) << HrText(written) << ": " << TakeError().description;
      const ortolm::e2e::Stall stall(on.m_emulator, 0);
      ASSERT_EQ(direct.SetTimeout(kShortTimeoutMs), S_OK);
      std::string text;
      EXPECT_EQ(direct.Read(kWholeReplyBytes, text), kVisaTimeout) << "read " << text.size() << " bytes";
      TakeError();
      ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);
      const ortolm::e2e::ResumeLater resume(on.m_emulator, std::chrono::milliseconds(200));
      const HRESULT cleared = direct.Clear();
      EXPECT_EQ(cleared, S_OK) << HrText(cleared) << ": " << TakeError().description;
    }

    // Nothing asked, nothing read: no piece of the long reply is left.
    ASSERT_EQ(direct.SetTimeout(kShortTimeoutMs), S_OK);
    std::string text;
    HRESULT hr = direct.Read(8192, text);
    EXPECT_EQ(hr, kVisaTimeout) << HrText(hr) << ": " << TakeError().description;
    EXPECT_EQ(text.substr(0, 120), "") << text.size() << " bytes read";
    TakeError();

    ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);
    hr = direct.Write("*IDN?;:CURR?\n");
    EXPECT_EQ(hr, S_OK) << HrText(hr) << ": " << TakeError().description;
    hr = direct.Read(200, text);
    EXPECT_TRUE(SUCCEEDED(hr)) << HrText(hr) << ": " << TakeError().description;
    EXPECT_EQ(text, kIdentity + ";" + kLimitTexts[round - 1] + "\n");

    double got = -1;
    hr = driver.output->get_VoltageLevel(&got);
    EXPECT_EQ(hr, S_OK) << HrText(hr) << ": " << TakeError().description;
    EXPECT_EQ(got, level);

    hr = direct.Clear();
    EXPECT_EQ(hr, S_OK) << HrText(hr) << ": " << TakeError().description;
  }
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
}

}  // namespace seriallong
}  // namespace
