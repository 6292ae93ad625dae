// A Clear on a serial line that timed out while the answer to the place
// search's question was still to come (the instrument still measured for
// the query the session gave up on), then a second Clear at once: an
// instrument that ends a reply it is sending when a message arrives would
// cut that answer short (-410) and run the next answer into the piece, so
// the second Clear must never send into it. A new question leaves only
// where the line stayed quiet at least as long as the search's longest call
// waited; one that leaves while the instrument still measures reaches it
// before that answer begins. The second Clear succeeds, or a third once the
// instrument is idle does, and the getters read what was put. The error
// queue then holds no -410 but for the reply to the query given up on, on
// a lenient instrument as on a strict one.
//
// The whole road: driver object, formatted I/O, session, serial transport,
// and the tests' own instrument paced as at 9600 baud both ways.
#include <chrono>
#include <ostream>
#include <string>

#include "tests/serial_line/SerialLine.h"

namespace {
namespace secondclear {

using namespace serialline;

// Long enough for the first Clear to time out well before it ends.
constexpr const char* kSlowQuery = "MEAS:SLOW? 1000\n";
// The first Clear's timeout: a small part of what the measurement has left.
constexpr LONG kFirstClearMs = 150;
constexpr LONG kQueryInterrupted = -410;

struct SecondClearRow {
  const char* name;
  bool strict;
};
void PrintTo(const SecondClearRow& row, std::ostream* out) { *out << row.name; }

const SecondClearRow kRows[] = {{"Lenient", false}, {"Strict", true}};

class SerialSecondClear : public ::testing::TestWithParam<SecondClearRow> {
 protected:
  std::unique_ptr<PtyInstrument> m_instrument = NewInstrument(true, GetParam().strict);
  CScopedNoConfigStore m_noStore;
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(kSessionTimeoutMs); }};
};

TEST_P(SerialSecondClear, NeverAsksWhileItsOwnAnswerMayBeOnItsWay) {
  ASSERT_TRUE(m_instrument->Running());
  Driver driver;
  ASSERT_EQ(Initialize(driver, *m_instrument), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_VoltageLevel(kLevel), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_CurrentLimit(kLimit), S_OK) << TakeError().description;
  DirectIo direct(driver);
  ASSERT_EQ(GiveUpOn(direct, kSlowQuery), "");

  ASSERT_EQ(direct.SetTimeout(kFirstClearMs), S_OK);
  const HRESULT first = direct.Clear();
  ASSERT_EQ(first, kVisaTimeout) << "the first Clear, while the instrument measures: " << TakeError().description;
  ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);
  if (const HRESULT second = direct.Clear(); second != S_OK) {
    EXPECT_EQ(UnclearFailure("the second Clear", second), "");
    ASSERT_TRUE(m_instrument->WaitUntilIdle(kIdleGuard)) << "the instrument never finished";
    const HRESULT third = direct.Clear();
    ASSERT_EQ(third, S_OK) << "a third Clear, once the instrument was idle: " << TakeError().description;
  }
  ExpectLevelAndLimit(driver, kLevel, kLimit, 4, "after the Clears");

  int interrupted = 0;
  for (int n = 0; n < 20; ++n) {
    LONG code = 0;
    CComBSTR message;
    ASSERT_EQ(driver.utility->ErrorQuery(&code, &message.m_str), S_OK) << TakeError().description;
    if (code == 0) break;
    interrupted += code == kQueryInterrupted;
  }
  EXPECT_LE(interrupted, 1) << "only the reply to the query given up on may have been dropped";
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
  ASSERT_TRUE(m_instrument->WaitUntilIdle(kIdleGuard)) << "the instrument never finished";
  for (const InterruptedReply& cut : SearchAnswersCut(*m_instrument, 0, 0, std::chrono::milliseconds(kFirstClearMs)))
    ADD_FAILURE() << "a search answer was cut short: " << cut;
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialSecondClear, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace secondclear
}  // namespace
