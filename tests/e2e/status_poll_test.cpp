// The status poll of QueryInstrStatus=true reads its answer whole: "*ESR?"
// answers one register byte, a whole number from 0 to 255 (decimal digits
// after an optional '+', then "\n" or "\r\n"). Any other reply (a reading, an
// identification, nothing) is another question's answer or garbage, and the
// call fails with error 23 quoting it, never S_OK with the session one reply
// behind. Bits 2..5 of a byte are error 3, as ever.
// Over each transport against the emulator (EMUL:REPLy puts the reply in
// place of the poll's answer), and over TCP against a hostile peer of the
// test's own: the poll after a write and after a read, a peer one reply
// behind in the middle of a session and from the start of Initialize,
// through the C++ and the C API.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ortolm/ortolm.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/visa/LoopbackServer.h"

using namespace faulttest;

namespace {

// The emulator's identification: the answer to another question.
constexpr const char* kIdentification = "ORVANE,TQV-A1,EMU00001,1.00";

// What the call whose poll reads the reply returns.
enum class PollOutcome { Goes, Error3, Error23 };

struct ReplyRow {
  const char* name;
  const char* text;  // the reply, without its terminator
  PollOutcome outcome;
};

// clang-format off
const ReplyRow kReplies[] = {
    {"Fraction",          "0.25",          PollOutcome::Error23},
    {"Identification",    kIdentification, PollOutcome::Error23},
    {"PastAByte",         "256",           PollOutcome::Error23},
    {"Negative",          "-1",            PollOutcome::Error23},
    {"Empty",             "",              PollOutcome::Error23},
    {"DigitsThenLetters", "12abc",         PollOutcome::Error23},
    {"PlusFour",          "+4",            PollOutcome::Error3},  // a byte: 4, a query error
    {"Zero",              "0",             PollOutcome::Goes},
    {"OperationComplete", "1",             PollOutcome::Goes},
    {"PowerOn",           "128",           PollOutcome::Goes},
    {"ExecutionError",    "32",            PollOutcome::Error3},
};
// clang-format on

// The description of error 23 from a poll that read `text`.
std::string NotAStatus(const std::string& text) {
  return "OrvaneTolm: Unexpected response from the instrument.\r\nThe status poll read '" + text +
         "' where \"*ESR?\" answers a whole number from 0 to 255.";
}
constexpr const char* kInstrumentError =
    "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s).";

// The result of a call whose poll read row.text, and its description.
void ExpectOutcome(const ReplyRow& row, HRESULT hr, const char* call) {
  const TakenError error = TakeError();
  switch (row.outcome) {
    case PollOutcome::Goes: EXPECT_EQ(hr, S_OK) << call << ": " << error.description; return;
    case PollOutcome::Error3:
      EXPECT_EQ(hr, kError3) << call;
      EXPECT_EQ(error.description, kInstrumentError) << call;
      return;
    case PollOutcome::Error23:
      EXPECT_EQ(hr, kError23) << call;
      EXPECT_EQ(error.description, NotAStatus(row.text)) << call;
      return;
  }
}

// ---- over each transport, against the emulator ----------------------------------------------------

class EmulatorStatusReplies : public ::testing::TestWithParam<const ortolm::e2e::TransportRow*> {};

// Each row: the emulator answers the poll after put_VoltageLevel with the
// row's reply; the level was sent before the poll, so the next call reads
// it back as its own answer, whatever the poll read.
TEST_P(EmulatorStatusReplies, ThePollAfterAWriteTakesOnlyAByteAndTheNextCallGetsItsOwnAnswer) {
  OnTransport on(*GetParam());
  ASSERT_TRUE(on.m_emulator.Running()) << on.m_emulator.Error();
  ASSERT_EQ(on.Initialize("QueryInstrStatus=true"), S_OK) << TakeError().description;
  double level = 1.5;
  for (const ReplyRow& row : kReplies) {
    SCOPED_TRACE(row.name);
    level += 1;
    // In place of the next answer, and sent without a poll that would take it.
    ASSERT_EQ(AsMember(on.m_driver.object,
                       [&](OrvaneTolm&, IIoSession& session) {
                         return session.WriteStringNoPoll("EMUL:REPL '" + std::string(row.text) + "'\n", true,
                                                          kKeepTimeout);
                       }),
              S_OK);
    ExpectOutcome(row, on.m_driver.output->put_VoltageLevel(level), "put_VoltageLevel");
    double value = -1;
    EXPECT_EQ(on.m_driver.output->get_VoltageLevel(&value), S_OK) << TakeError().description;
    EXPECT_EQ(value, level);
  }
  on.m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Transports, EmulatorStatusReplies, ::testing::ValuesIn(ortolm::e2e::AllTransports()),
                         ortolm::e2e::TransportRowName{});

// ---- a hostile peer over TCP --------------------------------------------------------------------------

// An instrument of the test's own on loopback TCP, for two connections one
// after the other. It keeps what it is told (":VOLT 2.5", then ":VOLT?"
// answers 2.5), answers "*IDN?" with the identification, a query ending in
// "*OPC?" with 1 and any other query with 0, except "*ESR?": that takes the
// next of the answers the test gave (bytes sent as they are) while any are
// left. A connection may run one reply behind: it then answers each query
// with the answer to the one before, the first with a line left over. The
// next connection starts in step.
class StatusPeer {
 public:
  StatusPeer()
      : m_server([this](visatest::Connection& c) { Serve(c); }, [this](visatest::Connection& c) { Serve(c); }, false) {}
  bool Listening() const { return m_server.ok(); }
  std::string Resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(m_server.port()) + "::SOCKET"; }

  // The next "*ESR?" gets these bytes.
  void AnswerStatusWith(std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_statusAnswers.push_back(std::move(bytes));
  }
  // From the next query on (on this connection or the next to open), every
  // answer comes one query late; `leftover` answers that query.
  void FallBehind(const std::string& leftover) {
    std::lock_guard lock(m_mutex);
    m_held = leftover + "\n";
  }

 private:
  void Serve(visatest::Connection& c) {
    for (std::string line; !(line = c.ReadLine()).empty();) {
      if (line.back() == '\n') line.pop_back();
      std::string reply;
      {
        // Everything the test may look at is settled before the reply leaves.
        std::lock_guard lock(m_mutex);
        if (line.find('?') == std::string::npos) {
          const std::size_t space = line.find(' ');
          if (space != std::string::npos) m_settings[line.substr(0, space)] = line.substr(space + 1);
          continue;
        }
        reply = Answer(line);
        if (m_held) std::swap(reply, *m_held);
      }
      if (!c.Send(reply)) break;
    }
    std::lock_guard lock(m_mutex);
    m_held.reset();
  }
  std::string Answer(const std::string& query) {
    if (query == "*IDN?") return std::string(kIdentification) + "\n";
    if (query.ends_with("*OPC?")) return "1\n";
    if (query == "*ESR?") {
      if (m_statusAnswers.empty()) return "0\n";
      std::string bytes = std::move(m_statusAnswers.front());
      m_statusAnswers.pop_front();
      return bytes;
    }
    const auto setting = m_settings.find(query.substr(0, query.size() - 1));
    return (setting != m_settings.end() ? setting->second : std::string("0")) + "\n";
  }

  std::mutex m_mutex;
  std::map<std::string, std::string> m_settings;
  std::deque<std::string> m_statusAnswers;
  std::optional<std::string> m_held;  // the answer a connection one reply behind owes
  visatest::LoopbackServer m_server;  // last: its thread stops before the state goes
};

class PeerStatusReplies : public ::testing::TestWithParam<ReplyRow> {
 protected:
  CScopedNoConfigStore m_noStore;
  StatusPeer m_peer;
  Driver m_driver;
};

// The row's reply answers the poll after a write ("\n") and after a read
// ("\r\n"); a read whose poll fails reports no value as read. The call after
// them gets its own answer.
TEST_P(PeerStatusReplies, ThePollAfterAWriteOrAReadTakesOnlyAByte) {
  const ReplyRow& row = GetParam();
  ASSERT_TRUE(m_peer.Listening());
  ASSERT_EQ(m_driver.Initialize("QueryInstrStatus=true", false, false, m_peer.Resource()), S_OK)
      << TakeError().description;

  m_peer.AnswerStatusWith(std::string(row.text) + "\n");
  ExpectOutcome(row, m_driver.output->put_VoltageLevel(2.5), "put_VoltageLevel");

  m_peer.AnswerStatusWith(std::string(row.text) + "\r\n");
  double value = -1;
  const HRESULT read = m_driver.output->get_VoltageLevel(&value);
  ExpectOutcome(row, read, "get_VoltageLevel");
  if (read == S_OK) {
    EXPECT_EQ(value, 2.5);
  }

  value = -1;
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&value), S_OK) << TakeError().description;
  EXPECT_EQ(value, 2.5);
  m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Replies, PeerStatusReplies, ::testing::ValuesIn(kReplies),
                         [](const ::testing::TestParamInfo<ReplyRow>& info) { return std::string(info.param.name); });

// A session that falls one reply behind in the middle: the poll after the
// write reads the line left over, the read after it gets the poll's answer
// and its poll the level. Each call fails and says what it read, none
// returns another question's answer with S_OK, until Close and Initialize
// start afresh.
TEST(PeerOneReplyBehind, EveryCallFailsUntilCloseAndInitialize) {
  CScopedNoConfigStore noStore;
  StatusPeer peer;
  ASSERT_TRUE(peer.Listening());
  Driver driver;
  ASSERT_EQ(driver.Initialize("QueryInstrStatus=true", false, false, peer.Resource()), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_VoltageLevel(2.5), S_OK) << TakeError().description;

  peer.FallBehind(kIdentification);
  EXPECT_EQ(driver.output->put_VoltageLevel(3.5), kError23);
  EXPECT_EQ(TakeError().description, NotAStatus(kIdentification));
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    double value = -1;
    EXPECT_EQ(driver.output->get_VoltageLevel(&value), kError23);
    EXPECT_EQ(TakeError().description, NotAStatus("3.5"));
  }

  EXPECT_EQ(driver.driver->Close(), S_OK);
  ASSERT_EQ(driver.Initialize("QueryInstrStatus=true", false, false, peer.Resource()), S_OK) << TakeError().description;
  double value = -1;
  EXPECT_EQ(driver.output->get_VoltageLevel(&value), S_OK) << TakeError().description;
  EXPECT_EQ(value, 3.5);
  driver.ExpectBalanced();
}

// Initialize's first poll (after "*CLS") reads a line left over by a peer
// one reply behind, or a reading: Initialize fails with error 23 and leaves
// the driver closed; the next Initialize, on the same object or a new one,
// succeeds and its calls get their own answers.
TEST(PeerInitialize, APollThatReadsNoStatusFailsInitializeAndTheNextSucceeds) {
  struct Row {
    const char* name;
    bool behind;      // else "*ESR?" is answered "0.25" once
    bool sameObject;  // the second Initialize on the object whose first failed
  };
  const Row rows[] = {{"BehindSameObject", true, true},
                      {"BehindNewObject", true, false},
                      {"ReadingSameObject", false, true},
                      {"ReadingNewObject", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CScopedNoConfigStore noStore;
    StatusPeer peer;
    ASSERT_TRUE(peer.Listening());
    if (row.behind) {
      peer.FallBehind(kIdentification);
    } else {
      peer.AnswerStatusWith("0.25\n");
    }
    Driver first;
    EXPECT_EQ(first.Initialize("QueryInstrStatus=true", false, false, peer.Resource()), kError23);
    EXPECT_EQ(TakeError().description, NotAStatus(row.behind ? kIdentification : "0.25"));
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(first.driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);

    Driver fresh;
    Driver& second = row.sameObject ? first : fresh;
    ASSERT_EQ(second.Initialize("QueryInstrStatus=true", false, false, peer.Resource()), S_OK)
        << TakeError().description;
    ASSERT_EQ(second.output->put_VoltageLevel(4.5), S_OK) << TakeError().description;
    double value = -1;
    EXPECT_EQ(second.output->get_VoltageLevel(&value), S_OK) << TakeError().description;
    EXPECT_EQ(value, 4.5);
    EXPECT_EQ(second.driver->Close(), S_OK);
  }
}

// The same through the C API: the failed init gives no session and
// IVI_ERROR_UNEXPECTED_RESPONSE, with the description; the next init works.
TEST(PeerInitialize, TheCApiReportsTheUnexpectedResponse) {
  CScopedNoConfigStore noStore;
  StatusPeer peer;
  ASSERT_TRUE(peer.Listening());
  peer.FallBehind(kIdentification);
  std::string resource = peer.Resource();
  ViSession vi = 42;
  EXPECT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "QueryInstrStatus=true", &vi),
            IVI_ERROR_UNEXPECTED_RESPONSE);
  EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
  ViStatus code = 0;
  char description[1024] = "";
  ortolm_GetError(VI_NULL, &code, sizeof description, description);
  EXPECT_EQ(code, IVI_ERROR_UNEXPECTED_RESPONSE);
  EXPECT_EQ(std::string(description), NotAStatus(kIdentification));
  ortolm_ClearError(VI_NULL);

  ASSERT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "QueryInstrStatus=true", &vi), VI_SUCCESS);
  EXPECT_EQ(ortolm_SetAttributeViReal64(vi, "OutputChannel1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), VI_SUCCESS);
  ViReal64 value = -1;
  EXPECT_EQ(ortolm_GetAttributeViReal64(vi, "OutputChannel1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value), VI_SUCCESS);
  EXPECT_EQ(value, 5.5);
  EXPECT_EQ(ortolm_close(vi), VI_SUCCESS);
}

}  // namespace
