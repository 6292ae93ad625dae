// The inherent utility members: Reset, ResetWithDefaults, Disable, SelfTest,
// ErrorQuery, LockObject and UnlockObject.
#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"

using namespace coretest;
using Commands = std::vector<std::string>;

namespace {

// Runs the driver's utility members against a scripted instrument and checks the result code, the
// outputs and the exact commands sent. Start initialises a fresh driver, fetches its
// IIviDriverUtility interface and notes how many commands have gone out, so Sent returns what the
// test itself caused. A test therefore calls Start before it uses m_utility or Sent; the simulated
// test does its own setup instead. Members are destroyed in reverse order, so the utility pointer
// and the driver go before the instrument and the store factory they ran with.
class UtilityTest : public ::testing::Test {
 protected:
  // ASSERT_EQ returns from the enclosing function, so Start has to stay void.
  void Start(const std::string& options = "") {
    m_instrument.Typical();
    m_driver = NewDriver();
    ASSERT_EQ(Initialize(m_driver->GetControllingUnknown(), kResource, false, false, options), S_OK)
        << TakeError().description;
    m_utility = As<IIviDriverUtility>(m_driver->GetControllingUnknown());
    // Taken after Initialize, so the start-up traffic is left out: with 6 commands sent so far,
    // Sent begins at index 6.
    m_sent = m_instrument.Commands().size();
  }
  Commands Sent() {
    // One copy supplies both iterators; two calls to Commands() could give iterators into
    // different vectors.
    Commands all = m_instrument.Commands();
    return Commands(all.begin() + static_cast<std::ptrdiff_t>(m_sent), all.end());
  }

  // Hands out a null store and E_FAIL, so the tests do not depend on a configuration store set up
  // on the machine. It stands first in order to be in place before a driver exists.
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  ScriptedInstrument m_instrument;
  CComPtr<OrvaneTolm> m_driver;
  CComPtr<IIviDriverUtility> m_utility;
  size_t m_sent = 0;
};

}  // namespace

struct SelfTestCase {
  const char* reply;
  // Expected in the output argument; the HRESULT is S_OK in all three rows, the failed self-tests
  // included.
  LONG result;
  const char* message;
};

class SelfTestReplies : public UtilityTest, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(SelfTestReplies, ReadTheResultUnderTheSelfTestTimeout) {
  Start();
  m_instrument.Answer("*TST?", GetParam().reply);
  // None of the rows expects -7, so an output left unwritten fails the comparison.
  LONG result = -7;
  CComBSTR message("the caller's old text");  // freed by the driver
  // The old text moves from the wrapper to raw and back: with m_str nulled, the wrapper cannot
  // free a string that the call has already replaced. Afterwards it takes over the new string and
  // frees that one.
  BSTR raw = message.m_str;
  message.m_str = nullptr;
  ASSERT_EQ(m_utility->SelfTest(&result, &raw), S_OK);
  message.m_str = raw;
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(message.ToNarrow(), GetParam().message);
  // The reply is read with no *OPC? and no status query around it.
  EXPECT_EQ(Sent(), Commands{"*TST?"});
  // The self-test reply is the last read, so the last recorded timeout is the one used for it.
  EXPECT_EQ(m_instrument.Fake().ReadTimeouts().back(), 2000);
}

// Zero means passed. Both 1 and -3 give the failure text, and the number reaches the caller with
// its sign.
INSTANTIATE_TEST_SUITE_P(Replies, SelfTestReplies,
                         ::testing::Values(SelfTestCase{"0", 0, "Selftest passed"},
                                           SelfTestCase{"1", 1, "Selftest failed"},
                                           SelfTestCase{"-3", -3, "Selftest failed"}));

TEST_F(UtilityTest, NullArgumentsAreError22InParameterOrder) {
  Start();
  BSTR message = nullptr;
  // Both pointers are null and the error names TestResult, which shows that the first parameter is
  // checked first.
  EXPECT_EQ(m_utility->SelfTest(nullptr, nullptr), MakeHr(0x80047058u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'SelfTest', parameter 'TestResult'.");
  LONG code = 0;
  // The first pointer is valid here, so the check moves on to the second and names ErrorMessage.
  EXPECT_EQ(m_utility->ErrorQuery(&code, nullptr), MakeHr(0x80047058u));
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Null pointer passed for method 'ErrorQuery', parameter 'ErrorMessage'.");
  EXPECT_EQ(m_utility->ErrorQuery(nullptr, &message), MakeHr(0x80047058u));
  // The null checks come before any exchange, so the three calls sent nothing.
  EXPECT_TRUE(Sent().empty());
}

struct ErrorQueryCase {
  const char* reply;
  LONG code;
  const char* message;
};

class ErrorQueryReplies : public UtilityTest, public ::testing::WithParamInterface<ErrorQueryCase> {};

TEST_P(ErrorQueryReplies, GiveTheNumberAndTheTextWithoutItsQuotes) {
  // The option has to be on at the start; otherwise the checks for a missing status poll and for
  // the restored flag would prove nothing.
  Start("QueryInstrStatus=true");
  m_instrument.Answer(":SYST:ERR?", GetParam().reply);
  LONG code = 99;
  CComBSTR message;
  ASSERT_EQ(m_utility->ErrorQuery(&code, &message), S_OK);
  EXPECT_EQ(code, GetParam().code);
  EXPECT_EQ(message.ToNarrow(), GetParam().message);
  // No status poll after the error query, and the option is back on.
  EXPECT_EQ(Sent(), Commands{":SYST:ERR?"});
  EXPECT_TRUE(m_driver->GetQueryInstrumentStatusFlag());
}

// The text loses its quotes, even doubled ones, and the blanks on both sides of them: the fourth
// row turns 5, " spaced " into 5 and spaced. Text without quotes is taken as it is.
INSTANTIATE_TEST_SUITE_P(Replies, ErrorQueryReplies,
                         ::testing::Values(ErrorQueryCase{"0,\"No error\"", 0, "No error"},
                                           ErrorQueryCase{"-113,\"Undefined header\"", -113, "Undefined header"},
                                           ErrorQueryCase{"-222,\"\"Data out of range\"\"", -222, "Data out of range"},
                                           ErrorQueryCase{"5, \" spaced \" ", 5, "spaced"},
                                           ErrorQueryCase{"7,plain text", 7, "plain text"}));

// A reply without the comma and the text, or one whose number cannot be read,
// is error 23 like a failed exchange: the code stays 0, the message null.
class IncompleteErrorQueryReplies : public UtilityTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IncompleteErrorQueryReplies, AreError23AndWriteNeitherOutput) {
  Start("QueryInstrStatus=true");
  m_instrument.Answer(":SYST:ERR?", GetParam());
  // Both outputs start with old contents, so the test can tell clearing from leaving alone: 99 has
  // to become 0 and the old text null.
  LONG code = 99;
  CComBSTR message("the caller's old text");
  EXPECT_EQ(m_utility->ErrorQuery(&code, &message.m_str), MakeHr(0x80047059u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(message.IsNull());
  EXPECT_EQ(Sent(), Commands{":SYST:ERR?"});
  // The option also comes back on the error path, not just after a reply that could be read.
  EXPECT_TRUE(m_driver->GetQueryInstrumentStatusFlag());
}

// The rows cover a missing comma, even after the code 0, a semicolon in its place, an empty reply,
// a number that is not one, and 99999999999, which exceeds the LONG maximum of 2147483647.
INSTANTIATE_TEST_SUITE_P(Replies, IncompleteErrorQueryReplies,
                         ::testing::Values("5", "0", "-100;\"x\"", "", "x,\"text\"", "99999999999,\"big\""));

TEST_F(UtilityTest, AFailedErrorQueryIsError23AndRestoresTheStatusOption) {
  Start("QueryInstrStatus=true");
  // Installed after Start, so initialisation still gets its scripted answers. The failure is armed
  // when the query arrives, so the write succeeds and the read of the reply fails. The responder
  // sees the message with its newline, which Sent does not show.
  m_instrument.Fake().SetResponder([&](const std::string& m) -> std::optional<std::string> {
    if (m == ":SYST:ERR?\n") m_instrument.Fake().FailNextRead(ortolm::visa::VI_ERROR_IO, "injected failure");
    return std::string();
  });
  LONG code = 5;
  CComBSTR message;
  EXPECT_EQ(m_utility->ErrorQuery(&code, &message), MakeHr(0x80047059u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  EXPECT_TRUE(message.IsNull());
  EXPECT_TRUE(m_driver->GetQueryInstrumentStatusFlag());
}

TEST_F(UtilityTest, ResetSendsTheResetQueryAndInvalidatesTheCacheEvenWhenItFails) {
  Start();
  // Storing a value makes the entry valid without sending anything, so an invalid entry afterwards
  // is the work of Reset.
  m_driver->GetCacheEntry<double>("IOrvaneTolmMemoryFunction.MemorySequenceLoop")->Store(2.0);
  ASSERT_EQ(m_utility->Reset(), S_OK);
  // The reset and *OPC? travel as one message; the reply to *OPC? tells the driver that the reset
  // has finished.
  EXPECT_EQ(Sent(), Commands{"*RST;*OPC?"});
  EXPECT_EQ(m_instrument.Fake().ReadTimeouts().back(), 2000);
  EXPECT_FALSE(m_driver->GetCacheEntry<double>("IOrvaneTolmMemoryFunction.MemorySequenceLoop")->IsValid());

  // The first Reset invalidated the entry. Without a new value the last check would hold even if a
  // failed Reset left the cache alone.
  m_driver->GetCacheEntry<double>("IOrvaneTolmMemoryFunction.MemorySequenceLoop")->Store(2.0);
  m_instrument.Fake().SetResponder([&](const std::string&) -> std::optional<std::string> {
    m_instrument.Fake().FailNextRead(ortolm::visa::VI_ERROR_TMO, "Timeout expired before operation completed");
    return std::string();
  });
  EXPECT_TRUE(FAILED(m_utility->Reset()));
  EXPECT_FALSE(m_driver->GetCacheEntry<double>("IOrvaneTolmMemoryFunction.MemorySequenceLoop")->IsValid());
}

TEST_F(UtilityTest, DisableSendsTheResetQueryWithoutInvalidating) {
  Start();
  m_driver->GetCacheEntry<double>("IOrvaneTolmMemoryFunction.MemorySequenceLoop")->Store(2.0);
  ASSERT_EQ(m_utility->Disable(), S_OK);
  // The message is the same as for Reset; the difference lies in the cache entry, which keeps its
  // value.
  EXPECT_EQ(Sent(), Commands{"*RST;*OPC?"});
  EXPECT_TRUE(m_driver->GetCacheEntry<double>("IOrvaneTolmMemoryFunction.MemorySequenceLoop")->IsValid());
}

TEST_F(UtilityTest, LockAndUnlockAreNotSupported) {
  Start();
  EXPECT_EQ(m_utility->LockObject(), MakeHr(0x80047011u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Does not support this class-compliant feature: method 'LockObject'.");
  EXPECT_EQ(m_utility->UnlockObject(), MakeHr(0x80047011u));
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Does not support this class-compliant feature: method 'UnlockObject'.");
}

// The instrument gets no script here, and the closing check shows that no session was opened. The
// texts come from the driver itself, hence "No error." with a full stop, unlike the instrument's
// reply in the tests above.
TEST_F(UtilityTest, ASimulatedDriverAnswersWithoutTheInstrument) {
  m_driver = NewDriver();
  ASSERT_EQ(Initialize(m_driver->GetControllingUnknown(), "Dev", false, false, "Simulate=true"), S_OK);
  m_utility = As<IIviDriverUtility>(m_driver->GetControllingUnknown());
  LONG result = 9;
  CComBSTR message;
  ASSERT_EQ(m_utility->SelfTest(&result, &message), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message.ToNarrow(), "Selftest passed");
  LONG code = 9;
  ASSERT_EQ(m_utility->ErrorQuery(&code, &message), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.ToNarrow(), "No error.");
  EXPECT_EQ(m_utility->Reset(), S_OK);
  EXPECT_EQ(m_utility->Disable(), S_OK);
  EXPECT_TRUE(m_instrument.Scope().Opened().empty());
}

TEST_F(UtilityTest, ResetWithDefaultsSetsTheOptionsBackToTheirInitialValues) {
  Start("QueryInstrStatus=true, Cache=false");
  // Both options are set to the opposite of the option string, so a ResetWithDefaults that did
  // nothing would fail. The values expected back are those given to Initialize: true for the
  // status query, false for the cache.
  m_driver->Configuration().Options.QueryInstrumentStatus = false;
  m_driver->Configuration().Options.Cache = true;
  // The puts run through the driver's own IIviDriverOperation members.
  ASSERT_EQ(m_utility->ResetWithDefaults(), S_OK);
  EXPECT_TRUE(m_driver->GetQueryInstrumentStatusFlag());
  EXPECT_FALSE(m_driver->GetCacheFlag());
}
