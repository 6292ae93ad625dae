// On a serial line a session finds its place in the instrument's replies by
// asking a question only it knows the answer to, at Initialize and at a
// Clear after a reply it gave up on. What a program left unread there must
// never move that place: not a compound answer that holds an
// identification, not a query that draws no answer ahead of "*IDN?", not a
// strict instrument's identification alone where a lenient one answers
// more, not a run of identifications followed by another reply, not a
// binary block. Every call
// afterwards reads its own answer, or fails clearly; never another
// question's answer with S_OK. One table of what is left unread and what is
// asked afterwards, on the emulator's pseudo-terminal (lenient and --strict)
// and on the tests' own instrument paced as at 9600 baud (PtyInstrument.h).
//
// Apart: a write never loses the session to what the instrument sends while
// the write waits for the port to take it (a reply of 3 MB to the write's
// own first message), and that reply can then be read whole.
//
// The whole road: driver object, formatted I/O, session, serial transport.
// Every instrument has two outputs and holds 1.5 V and 0.25 A on the first:
// a reply read one place off shows as the other quantity, the other
// output's 0, a list or an identification.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ortolm/VisaCom.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/PtyInstrument.h"
#include "tests/e2e/Transports.h"
#include "tests/support/ChildProcess.h"

using namespace faulttest;

namespace {
namespace misplaced {

using ortolm::e2e::PtyInstrument;
using ortolm::e2e::PtyMode;

constexpr double kLevel = 1.5;
constexpr double kLimit = 0.25;
// Every session's timeout from its open, and the calls' after a give-up:
// ample for what the instruments send, shorter than what they hold back.
constexpr LONG kSessionTimeoutMs = 2000;
// A Clear's: what it waits for always comes, well within it.
constexpr LONG kClearTimeoutMs = 5000;
// A read that finds nothing owed.
constexpr LONG kNothingMoreMs = 300;
// The driver's "Unexpected response from the instrument".
constexpr HRESULT kUnexpectedResponse = MakeHr(0x80047059u);

enum class Peer { Emulator, EmulatorStrict, Pty, PtyStrict };

// The instrument of a row on its own line, with two outputs.
class Line {
 public:
  explicit Line(Peer peer) {
    if (peer == Peer::Pty || peer == Peer::PtyStrict) {
      ortolm::emulator::InstrumentOptions options;
      options.outputs = 2;
      m_pty = std::make_unique<PtyInstrument>(peer == Peer::Pty ? PtyMode::Lenient : PtyMode::Strict488, options);
      return;
    }
    std::vector<std::string> args = {"--outputs", "2"};
    if (peer == Peer::EmulatorStrict) args.push_back("--strict");
    m_row = ortolm::e2e::WithEmulatorArgs(ortolm::e2e::TransportNamed("Serial"), args);
    m_emulator = std::make_unique<ortolm::e2e::EmulatorProcess>(m_row.emulatorArgs);
  }
  bool Ready() const { return m_pty ? m_pty->Running() : m_emulator->Running(); }
  std::string Error() const { return m_pty ? "no pseudo-terminal" : m_emulator->Error(); }
  std::string Resource() const { return m_pty ? m_pty->Resource() : m_row.resource(*m_emulator); }
  // The device, for a program of its own (the emulator's line only).
  std::string Path() const { return m_emulator ? m_emulator->PtyPath() : std::string(); }
  // A query whose answer is held back 600 ms.
  const char* SlowQuery() const { return m_pty ? "MEAS:SLOW? 600\n" : "EMUL:LATE 600\n:CURR?\n"; }

 private:
  ortolm::e2e::TransportRow m_row{};
  std::unique_ptr<ortolm::e2e::EmulatorProcess> m_emulator;
  std::unique_ptr<PtyInstrument> m_pty;
};

// Who leaves the row's messages unread.
enum class Left {
  InThisSession,     // its read gives up, then Clear; the same session goes on
  ByAClosedProgram,  // its read gives up, then Close; another session opens at once
  ByAKilledProgram,  // written and killed at once (no read, no Close); another session opens
};

struct MisplacedRow {
  const char* name;
  Peer peer;
  Left left;
  const char* leftovers;  // written directly, never read
  LONG giveUpMs;          // the timeout of the read that gives up on them
  bool queryStatus;       // QueryInstrStatus of the session that goes on
  // How the next session's Initialize may fail, clearly, before one
  // succeeds: S_OK for never; a timeout while what was left is still
  // arriving (it names "*IDN?"); an unexpected response.
  HRESULT mayFail;
  const char* ask;      // a direct message after that ("" for none)
  const char* replies;  // ... and its replies in order, each read alone with its line feed
};
void PrintTo(const MisplacedRow& row, std::ostream* out) { *out << row.name; }

// Two answers that hold the identification after a reading (the first list
// trickles 3 ms a byte: the read gives up in it); then, where the row says
// so, a longer list keeps the instrument busy past the next session's
// timeout, so that the two answers are all that may look like an
// identification meanwhile.
constexpr const char* kReadingThenIdentification = "EMUL:TRIC 3\nEMUL:LIST? 100\n:VOLT?;*IDN?\n:VOLT?;*IDN?\n";
constexpr const char* kReadingThenIdentificationThenAList =
    "EMUL:TRIC 3\nEMUL:LIST? 100\n:VOLT?;*IDN?\n:VOLT?;*IDN?\nEMUL:TRIC 3\nEMUL:LIST? 200\n";
constexpr const char* kIdentificationThenReadingThenAList =
    "EMUL:TRIC 3\nEMUL:LIST? 100\n*IDN?;:VOLT?\n*IDN?;:VOLT?\nEMUL:TRIC 3\nEMUL:LIST? 200\n";
constexpr const char* kUnansweredQueryBeforeIdentification =
    "EMUL:TRIC 3\nEMUL:LIST? 100\n:FOO?;*IDN?\n*IDN?\nEMUL:TRIC 20\n:CURR?\n";

const MisplacedRow kRows[] = {
    {"CompoundAnswersLeftByAClosedProgram", Peer::Emulator, Left::ByAClosedProgram, kReadingThenIdentification, 200,
     false, S_OK, "", ""},
    {"CompoundAnswersThenAListLeftByAClosedProgram", Peer::Emulator, Left::ByAClosedProgram,
     kReadingThenIdentificationThenAList, 200, false, kVisaTimeout, "", ""},
    {"CompoundAnswersThenAListLeftByAClosedProgramStrict", Peer::EmulatorStrict, Left::ByAClosedProgram,
     kReadingThenIdentificationThenAList, 200, false, kVisaTimeout, "", ""},
    {"CompoundAnswersThenAListLeftByAKilledProgram", Peer::Emulator, Left::ByAKilledProgram,
     kReadingThenIdentificationThenAList, 0, false, kVisaTimeout, "", ""},
    {"IdentificationFirstThenAListLeftByAClosedProgram", Peer::Emulator, Left::ByAClosedProgram,
     kIdentificationThenReadingThenAList, 200, false, kVisaTimeout, "", ""},
    // A block of 2600 bytes, a byte a millisecond, for longer than the next
    // session's timeout: the same line of bytes 11 to 255 and 0 to 9 again
    // and again.
    {"BlockLeftByAClosedProgram", Peer::Emulator, Left::ByAClosedProgram,
     "EMUL:TRIC 3\nEMUL:LIST? 100\nEMUL:TRIC 1\nEMUL:BLOC? 2600\n", 200, false, kVisaTimeout, "", ""},
    // ":FOO?" draws no answer: its message answers the identification alone.
    {"UnansweredQueryBeforeIdentification", Peer::Emulator, Left::InThisSession, kUnansweredQueryBeforeIdentification,
     200, false, S_OK, "", ""},
    {"UnansweredQueryBeforeIdentificationStrict", Peer::EmulatorStrict, Left::InThisSession,
     kUnansweredQueryBeforeIdentification, 200, false, S_OK, "", ""},
    // A strict instrument answers "*IDN?;:VOLT?" with the identification alone.
    {"StrictIdentificationAloneAfterAClear", Peer::EmulatorStrict, Left::InThisSession, "EMUL:LATE 500\n:VOLT?\n", 200,
     false, S_OK, "*IDN?;:VOLT?\n:CURR?\n", "ORVANE,TQV-A1,EMU00001,1.00\n0.25\n"},
    {"StrictIdentificationAloneAfterAClearPaced", Peer::PtyStrict, Left::InThisSession, "MEAS:SLOW? 500\n", 200, false,
     S_OK, "*IDN?;:VOLT?\n:CURR?\n", "ORVANE,TQV-A1,EMU00001,1.00\n0.25\n"},
    // Two identifications, then a reading, behind a slow measurement.
    {"IdentificationsThenAReadingLeftByAClosedProgram", Peer::Pty, Left::ByAClosedProgram,
     "MEAS:SLOW? 1000\n*IDN?\n*IDN?\n:CURR?\n", 300, false, S_OK, "", ""},
    {"IdentificationsThenAReadingLeftByAClosedProgramStatusPoll", Peer::Pty, Left::ByAClosedProgram,
     "MEAS:SLOW? 1000\n*IDN?\n*IDN?\n:CURR?\n", 300, true, kUnexpectedResponse, "", ""},
};

class SerialMisplaced : public ::testing::TestWithParam<MisplacedRow> {
 protected:
  // IdQuery on; no reset; no cache, so that every getter asks the instrument.
  HRESULT Initialize(Driver& driver, bool queryStatus) {
    return driver.Initialize(queryStatus ? "Cache=false,QueryInstrStatus=true" : "Cache=false", true, false,
                             m_line.Resource());
  }

  Line m_line{GetParam().peer};
  CScopedNoConfigStore m_noStore;
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(kSessionTimeoutMs); }};
};

// A session puts the level and the limit, then the row's messages are left
// unread; the session that goes on (the same after a Clear, or the next one
// after its Initialize) asks the row's question, reads the identification
// and the getters, then gives up on a slow query, clears and reads again.
TEST_P(SerialMisplaced, EveryCallReadsItsOwnAnswer) {
  const MisplacedRow& row = GetParam();
  ASSERT_TRUE(m_line.Ready()) << m_line.Error();
  Driver first;
  ASSERT_EQ(Initialize(first, false), S_OK) << TakeError().description;
  ASSERT_EQ(first.output->put_VoltageLevel(kLevel), S_OK) << TakeError().description;
  ASSERT_EQ(first.output->put_CurrentLimit(kLimit), S_OK) << TakeError().description;

  if (row.left == Left::ByAKilledProgram) {
    ASSERT_EQ(first.driver->Close(), S_OK) << TakeError().description;
    const std::string path = m_line.Path();
    ASSERT_FALSE(path.empty());
    const std::string leftovers = row.leftovers;
    ortolm::test::ChildProcess killed([&] { return WriteAndDie(path.c_str(), leftovers); });
    ASSERT_EQ(killed.Wait(), "signal " + std::to_string(SIGKILL));
  } else {
    DirectIo direct(first);
    ASSERT_TRUE(direct.Ready());
    ASSERT_EQ(direct.SetTimeout(row.giveUpMs), S_OK);
    ASSERT_EQ(direct.Write(row.leftovers), S_OK) << TakeError().description;
    std::string text;
    ASSERT_EQ(direct.Read(200, text), kVisaTimeout) << "read '" << text << "'";
    TakeError();
    if (row.left == Left::InThisSession) {
      ASSERT_EQ(direct.SetTimeout(kClearTimeoutMs), S_OK);
      const HRESULT cleared = direct.Clear();
      ASSERT_EQ(cleared, S_OK) << "Clear: " << HrText(cleared) << ": " << TakeError().description;
    } else {
      ASSERT_EQ(first.driver->Close(), S_OK) << TakeError().description;
    }
  }

  std::unique_ptr<Driver> next;
  if (row.left != Left::InThisSession) {
    next = std::make_unique<Driver>();
    for (int attempt = 1;; ++attempt) {
      const HRESULT hr = Initialize(*next, row.queryStatus);
      if (hr == S_OK) break;
      const std::string why = TakeError().description;
      ASSERT_NE(row.mayFail, S_OK) << "Initialize: " << HrText(hr) << ": " << why;
      ASSERT_EQ(hr, row.mayFail) << "Initialize " << attempt << ": " << HrText(hr) << ": " << why;
      if (hr == kVisaTimeout) {
        // It says what it asked.
        EXPECT_NE(why.find("asked \"*ESE?;*ESE?;*ESE "), std::string::npos) << why;
      }
      // A timeout may come again while what was left still arrives; any
      // other failure once.
      ASSERT_LT(attempt, hr == kVisaTimeout ? 4 : 2) << "Initialize " << attempt << " failed again: " << why;
    }
  }
  Driver& driver = next ? *next : first;
  DirectIo direct(driver);
  ASSERT_TRUE(direct.Ready());
  ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);

  if (*row.ask) {
    ASSERT_EQ(direct.Write(row.ask), S_OK) << TakeError().description;
    const std::string replies = row.replies;
    for (std::size_t at = 0; at < replies.size();) {
      const std::size_t end = replies.find('\n', at) + 1;
      std::string text;
      const HRESULT hr = direct.Read(200, text);
      EXPECT_TRUE(SUCCEEDED(hr)) << HrText(hr) << ": " << TakeError().description;
      EXPECT_EQ(text, replies.substr(at, end - at)) << "the reply to '" << row.ask << "'";
      at = end;
    }
    ASSERT_EQ(direct.SetTimeout(kNothingMoreMs), S_OK);
    std::string more;
    EXPECT_EQ(direct.Read(200, more), kVisaTimeout) << "nothing more was owed, yet came '" << more << "'";
    TakeError();
    ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);
  }
  EXPECT_EQ(IdentificationMismatch(driver), "");
  ExpectLevelAndLimit(driver, kLevel, kLimit, 6, "after what was left");

  // The session finds its place again after a query it gives up on.
  ASSERT_EQ(direct.SetTimeout(kNothingMoreMs), S_OK);
  ASSERT_EQ(direct.Write(m_line.SlowQuery()), S_OK) << TakeError().description;
  std::string text;
  EXPECT_EQ(direct.Read(200, text), kVisaTimeout) << "read '" << text << "'";
  TakeError();
  ASSERT_EQ(direct.SetTimeout(kClearTimeoutMs), S_OK);
  const HRESULT cleared = direct.Clear();
  EXPECT_EQ(cleared, S_OK) << "Clear: " << HrText(cleared) << ": " << TakeError().description;
  ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);
  ExpectLevelAndLimit(driver, kLevel, kLimit, 4, "after a query given up on and Clear");
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialMisplaced, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a write while the instrument sends --------------------------------------------------

// One direct write: a query for a block of 3 MB, then some 320 KB of
// commands. The emulator sends the block before it reads another message,
// so the write goes on only as the block is read: it succeeds, the block is
// read whole afterwards by its count, and a getter reads what was put.
TEST(SerialWriteWhileTheInstrumentSends, TheReplyIsKeptAndTheSessionGoesOn) {
  constexpr std::size_t kBlockBytes = 3000000;
  constexpr std::size_t kCommands = 65536;  // "*CLS\n": 320 KiB
  OnTransport on{ortolm::e2e::TransportNamed("Serial")};
  ASSERT_TRUE(on.m_emulator.Running()) << on.m_emulator.Error();
  Driver& driver = on.m_driver;
  ASSERT_EQ(on.Initialize("Cache=false", false), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_VoltageLevel(kLevel), S_OK) << TakeError().description;
  DirectIo direct(driver);
  ASSERT_TRUE(direct.Ready());
  ASSERT_EQ(direct.SetTimeout(ortolm::e2e::kLongSessionTimeoutMs), S_OK);

  std::string message = "EMUL:BLOC? " + std::to_string(kBlockBytes) + "\n";
  message.reserve(message.size() + 5 * kCommands);
  for (std::size_t n = 0; n < kCommands; ++n) message += "*CLS\n";
  const HRESULT written = direct.Write(message);
  ASSERT_EQ(written, S_OK) << HrText(written) << ": " << TakeError().description;

  // "#7", the length, the bytes 0, 1, ..., 255, 0, ..., a line feed.
  ASSERT_EQ(direct.Message().put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
  ASSERT_EQ(direct.Message().SetAttribute(VI_ATTR_ASRL_END_IN, CComVariant(VI_ASRL_END_NONE)), S_OK)
      << TakeError().description;
  const std::string header = "#7" + std::to_string(kBlockBytes);
  const std::size_t whole = header.size() + kBlockBytes + 1;
  std::string block;
  const HRESULT read = direct.ReadBytes(static_cast<LONG>(whole), block);
  EXPECT_TRUE(SUCCEEDED(read)) << HrText(read) << ": " << TakeError().description;
  ASSERT_EQ(block.size(), whole);
  EXPECT_EQ(block.substr(0, header.size()), header);
  std::size_t wrong = 0;
  while (wrong < kBlockBytes && block[header.size() + wrong] == static_cast<char>(wrong & 0xFF)) ++wrong;
  EXPECT_EQ(wrong, kBlockBytes) << "the block's byte " << wrong << " is not the one sent";
  EXPECT_EQ(block.back(), '\n');

  ASSERT_EQ(direct.Message().SetAttribute(VI_ATTR_ASRL_END_IN, CComVariant(VI_ASRL_END_TERMCHAR)), S_OK)
      << TakeError().description;
  ASSERT_EQ(direct.Message().put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(direct.SetTimeout(kSessionTimeoutMs), S_OK);
  double got = -1;
  EXPECT_EQ(driver.output->get_VoltageLevel(&got), S_OK) << TakeError().description;
  EXPECT_EQ(got, kLevel);
  EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
}

}  // namespace misplaced
}  // namespace
