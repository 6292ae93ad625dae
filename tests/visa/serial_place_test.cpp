// How the ASRL transport finds its place in the instrument's replies, on a
// pseudo-terminal whose far end plays an instrument that answers in order:
// at the open (the search Initialize makes before anything else) and after a
// reply given up on (Clear). The question is "*IDN?" alone, in messages of
// its own, asked once the line is quiet; a run of identification lines
// suggests the place, and the answer to "*ESE?", asked once, confirms it.
// (The search's rules on every kind of instrument and timing are the
// simulated line's: serial_place_model_test.cpp.) What an earlier call or
// session left, the rest of a line, replies that are or hold the
// identification, compound answers, answers of earlier searches: none is
// ever taken for another question's answer, and nothing of the search is
// left to come once the place is found.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProgramUnits.h"
#include "PtyFarEnd.h"
#include "platform/visa/SerialTransport.h"

using namespace ortolm::visa;
using visatest::FarEnd;

namespace serialplace {

constexpr int32_t kTimeout = 5000;
// Clear's waits (for the replies owed, for the answers), and the search at
// the open where it is meant to time out.
constexpr int32_t kShortTimeout = 300;
constexpr const char* kIdentification = "ACME,PSU-1,SN7,1.0";

// The far end as an instrument, from a thread of its own: it takes one line
// at a time and answers in order. "*IDN?" gets its identification, "*ESE?"
// its register ("0"); a query it was given a reply for gets that; a
// compound message the replies of its queries with ';' between (a strict one
// stops after "*IDN?"); anything else nothing. Held, it answers nothing until let go, then what it owes in
// order; held until asked, it lets go when "*IDN?" arrives alone, and
// dropping, it then drops what it held (-410). `Before` goes out ahead of
// its next answer. Every line it received is kept.
class FarInstrument {
 public:
  FarInstrument(FarEnd& far, std::string identification)
      : m_far(far), m_identification(std::move(identification)) {
    m_replies["*ESE?"] = "0";
    m_thread = std::thread([this] { Serve(); });
  }
  ~FarInstrument() {
    m_stop = true;
    m_thread.join();
  }
  void Reply(const std::string& query, const std::string& reply) {
    const std::lock_guard lock(m_mutex);
    m_replies[query] = reply;
  }
  void Before(const std::string& text) {
    const std::lock_guard lock(m_mutex);
    m_before += text;
  }
  void Strict(bool on) { m_strict = on; }
  void Hold() { m_held = true; }
  void HoldUntilAsked(bool drop = false) {
    const std::lock_guard lock(m_mutex);
    m_held = true;
    m_untilAsked = true;
    m_dropHeld = drop;
  }
  void Release() {
    const std::lock_guard lock(m_mutex);
    m_held = false;
    Flush();
  }
  std::vector<std::string> Lines() {
    const std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // Waits (a guard, not a measure) until it has received `count` lines in all.
  bool AwaitLines(std::size_t count) {
    for (int k = 0; k < 500; ++k) {
      if (Lines().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The lines it received since the first `from`, other than the lone
  // terminator and the search's questions ("*IDN?" and "*ESE?", each alone).
  std::vector<std::string> OtherLines(std::size_t from) {
    std::vector<std::string> other;
    const std::vector<std::string> lines = Lines();
    for (std::size_t k = from; k < lines.size(); ++k)
      if (!lines[k].empty() && lines[k] != "*IDN?" && lines[k] != "*ESE?") other.push_back(lines[k]);
    return other;
  }
  // How often it received `line`, since the first `from`.
  std::size_t Count(const std::string& line, std::size_t from = 0) {
    const std::vector<std::string> lines = Lines();
    return static_cast<std::size_t>(std::count(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), line));
  }

 private:
  std::string Answer(const std::string& message) {
    std::string reply;
    bool identity = false;
    for (const std::string& unit : visatest::ProgramUnits(message)) {
      if (unit.empty() || unit.back() != '?') continue;
      if (identity && m_strict) break;
      const bool isIdentity = unit == "*IDN?" || unit == "*idn?";
      const auto known = m_replies.find(unit);
      if (!isIdentity && known == m_replies.end()) continue;
      reply += (reply.empty() ? "" : ";") + (isIdentity ? m_identification : known->second);
      identity = identity || isIdentity;
    }
    return reply.empty() ? reply : reply + "\n";
  }
  // Sends what it owes (the caller holds the mutex).
  void Flush() {
    if (m_held || m_owed.empty()) return;
    m_far.Send(m_before + m_owed);
    m_before.clear();
    m_owed.clear();
  }
  void Serve() {
    std::string input;
    while (!m_stop) {
      pollfd p{m_far.Fd(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(m_far.Fd(), buffer, sizeof buffer);
      if (n <= 0) continue;
      input.append(buffer, static_cast<std::size_t>(n));
      const std::lock_guard lock(m_mutex);
      for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
        std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (m_untilAsked && line == "*IDN?") {
          m_untilAsked = false;
          m_held = false;
          if (m_dropHeld) m_owed.clear();
        }
        m_owed += Answer(line);
        m_lines.push_back(std::move(line));
      }
      Flush();
    }
  }

  FarEnd& m_far;
  std::string m_identification;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_replies;
  std::string m_before;
  std::string m_owed;  // answers not sent yet
  std::vector<std::string> m_lines;
  std::atomic<bool> m_strict{false};
  std::atomic<bool> m_held{false};
  bool m_untilAsked = false;
  bool m_dropHeld = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Asks `query` on `session`, as the driver (or directly) would, and gives
// the reply as read ("" when the exchange failed, `error` saying why).
std::string Ask(ITransport& session, std::string& error, const std::string& query = "A2?\n", bool driver = true) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(query.data());
  const auto size = static_cast<uint32_t>(query.size());
  uint32_t written = 0;
  const ViStatus sent = driver ? session.WriteDriverMessage(bytes, size, true, kTimeout, written, error)
                               : session.Write(bytes, size, true, kTimeout, written, error);
  if (sent != VI_SUCCESS) return "";
  std::string text(4096, '\0');
  uint32_t got = 0;
  auto* into = reinterpret_cast<uint8_t*>(text.data());
  const ViStatus read = driver ? session.ReadDriverReply(into, 4096, true, '\n', kTimeout, got, error)
                               : session.Read(into, 4096, true, '\n', kTimeout, got, error);
  return read == VI_SUCCESS_TERM_CHAR ? text.substr(0, got) : "";
}

// A line of its own: an instrument at its far end (answering "A2?" with
// "own") and, once opened, a session on it.
struct OwnLine {
  explicit OwnLine(std::string identification) : at(far, std::move(identification)) { at.Reply("A2?", "own"); }
  ViStatus Open(std::string& error) { return CSerialTransport::Open(far.Path(), session, error); }
  FarEnd far;
  FarInstrument at;
  std::shared_ptr<ITransport> session;
};

class SerialPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(far.Path().empty());
    ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
    instrument.Reply("A2?", "own");
    instrument.Reply("A?", "5");
  }
  // The search Initialize makes: the identification found, or "" with the failure in `error`.
  std::string FindPlace(int32_t timeout = kTimeout) {
    std::string found;
    if (transport->FindPlace(timeout, found, error) != VI_SUCCESS) return "";
    return found;
  }
  ViStatus Send(const std::string& text, int32_t timeout = kTimeout) {
    uint32_t written = 0;
    return transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), true,
                            timeout, written, error);
  }
  ViStatus SendDriver(const std::string& text, int32_t timeout = kTimeout) {
    uint32_t written = 0;
    return transport->WriteDriverMessage(reinterpret_cast<const uint8_t*>(text.data()),
                                         static_cast<uint32_t>(text.size()), true, timeout, written, error);
  }
  ViStatus Receive(std::string& text, bool driver = false, int32_t timeout = kTimeout) {
    std::string buffer(4096, '\0');
    uint32_t got = 0;
    auto* into = reinterpret_cast<uint8_t*>(buffer.data());
    const ViStatus st = driver ? transport->ReadDriverReply(into, 4096, true, '\n', timeout, got, error)
                               : transport->Read(into, 4096, true, '\n', timeout, got, error);
    text.assign(buffer.data(), got);
    return st;
  }
  // The driver asks "A2?" and reads its own answer, whatever came before it.
  void ExpectOwnAnswer() { EXPECT_EQ(Ask(*transport, error), "own\n") << error; }
  // The search at the open finds the identification; the next question gets its own answer.
  void Open() {
    ASSERT_EQ(FindPlace(), kIdentification) << error;
    ExpectOwnAnswer();
  }
  // A direct write whose replies the instrument, busy, answers only once
  // Clear asks for the place (dropping them, with `drop`); Clear waits
  // kShortTimeout for them first.
  ViStatus GiveUpAndClear(const std::string& query, bool drop = false) {
    const std::size_t lines = instrument.Lines().size();
    instrument.Hold();
    EXPECT_EQ(Send(query), VI_SUCCESS) << error;
    EXPECT_TRUE(instrument.AwaitLines(lines + static_cast<std::size_t>(std::count(query.begin(), query.end(), '\n'))));
    instrument.HoldUntilAsked(drop);
    return transport->Clear(kShortTimeout, error);
  }

  FarEnd far;
  FarInstrument instrument{far, kIdentification};
  std::shared_ptr<ITransport> transport;
  std::string error;
};

// At the open: what waits on the line before the instrument's answers (an
// earlier session's reply, whole or its rest, lines of four fields without
// letters, compound answers holding the identification, lines of a binary
// block, an identification with another model, earlier answers to the
// question, a piece the first answer runs into) is dropped, and the
// identification is what the answers to two questions in a row agree on,
// once "*ESE?" confirms it. Only "*IDN?" and "*ESE?" go out, each in a
// message of its own ("*ESE?" once), after a lone line feed that ends any
// part of a line; a strict instrument answers it all the same.
TEST_F(SerialPlace, AtTheOpenTheIdentificationIsAWholeLineThatTheRegisterConfirms) {
  const std::string id = kIdentification;
  const std::string binary = std::string("#0\x01\x02") + id + "\n";
  struct Row {
    const char* name;
    std::string before;
    bool strict;
  };
  const Row rows[] = {
      {"nothing", "", false},
      {"a stale value", "12.25\n", false},
      {"several stale lines", "12.25\n\n0.5,1\nPOWER ON\n", false},
      {"numbers in four fields", "0,1,2,3\n137,138,139,140\n", false},
      {"a model without a letter", "ACME,123,SN,1\n", false},
      {"the rest of an identification", "E,PSU-1,SN7,1.0\n", false},
      {"the rest of a reply that ends with it", id + "\n", false},
      {"earlier answers to the question", id + "\n" + id + "\n" + id + "\n", false},
      {"compound answers that hold it", "1.5;" + id + "\n1.5;" + id + "\n1.5;" + id + "\n", false},
      {"compound answers that begin with it", id + ";1.5\n" + id + ";1.5\n" + id + ";1.5\n", false},
      {"lines of a binary block", "x\n" + binary + binary + binary, false},
      {"a piece the first answer runs into", "1,2,3,", false},
      {"a strict instrument", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OwnLine line{kIdentification};
    line.at.Strict(row.strict);
    line.at.Before(row.before);
    ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
    std::string found;
    ASSERT_EQ(line.session->FindPlace(kTimeout, found, error), VI_SUCCESS) << error;
    EXPECT_EQ(found, kIdentification);
    EXPECT_EQ(Ask(*line.session, error), "own\n") << error;
    const std::vector<std::string> lines = line.at.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "") << "the first message ends any part of a line";
    EXPECT_EQ(line.at.OtherLines(1), std::vector<std::string>{"A2?"});
    EXPECT_EQ(line.at.Count("*ESE?"), 1u);
  }
}

// A run of identification lines only suggests the place: a line that the
// search's answers cannot be, after "*ESE?" went out, shows that it was not
// the place (an earlier program left the identification, then again after
// a pause into which the search asked, and then another reply, still
// arriving). The register's answer is then taken only after as many
// identification lines in a row as the search asked "*IDN?", and the next
// question gets its own answer.
TEST_F(SerialPlace, AtTheOpenALineAfterTheRunThatNoAnswerCanBeDisprovesIt) {
  const std::string id = kIdentification;
  struct Row {
    const char* name;
    std::string after;  // what the earlier program left arrives once "*ESE?" went out
  };
  const Row rows[] = {
      {"a reading", "0.25\n"},
      {"an identification of another model", "ACME,PSU-2,SN9,2.0\n"},
      {"a reading between identification lines", id + "\n0.25\n" + id + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OwnLine line{kIdentification};
    line.at.Hold();
    ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
    std::thread earlier([&] {
      // The line feed and "*IDN?" went out: the earlier program's leftovers
      // come; each time the search asks again, more of them, shaped as its
      // answers; once "*ESE?" went out, the rest; then the instrument's own
      // answers.
      ASSERT_TRUE(line.at.AwaitLines(2));
      line.far.Send("1\n" + id + "\n");
      ASSERT_TRUE(line.at.AwaitLines(3));
      line.far.Send(id + "\n");
      ASSERT_TRUE(line.at.AwaitLines(4));
      line.far.Send(row.after);
      line.at.Release();
    });
    std::string found;
    EXPECT_EQ(line.session->FindPlace(kTimeout, found, error), VI_SUCCESS) << error;
    earlier.join();
    EXPECT_EQ(found, kIdentification);
    EXPECT_EQ(Ask(*line.session, error), "own\n") << error;
    EXPECT_EQ(line.at.Lines(), (std::vector<std::string>{"", "*IDN?", "*IDN?", "*ESE?", "A2?"}));
  }
}

// When no run comes within the timeout, the search at the open fails with
// a timeout whose text says what it asked, what it waited for and what
// came; it guesses at no earlier session.
TEST_F(SerialPlace, AtTheOpenNoRunFailsSayingWhatWasAskedAndWhatCame) {
  struct Row {
    const char* name;
    std::string sent;  // what the far end sends, answering nothing
    std::string came;
  };
  const Row rows[] = {
      {"silence", "", "no line came"},
      {"a reply still arriving", "E,PSU-1,SN7", "part of a line came: 'E,PSU-1,SN7'"},
      {"stale lines", "0.5\n1\n", "2 lines came, the last '1'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OwnLine line{kIdentification};
    line.at.Hold();
    ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
    std::thread send([&] {
      ASSERT_TRUE(line.at.AwaitLines(2));
      line.far.Send(row.sent);
    });
    std::string found;
    EXPECT_EQ(line.session->FindPlace(kShortTimeout, found, error), VI_ERROR_TMO);
    send.join();
    EXPECT_EQ(found, "");
    EXPECT_EQ(error.rfind("Timeout expired before operation completed: the session asked \"*IDN?\" ", 0), 0u) << error;
    EXPECT_NE(error.find("in messages of its own"), std::string::npos) << error;
    EXPECT_NE(error.find("waits for the answers to two questions in a row, each asked once the line was quiet, "
                         "holding the same identification (manufacturer, model, serial number, firmware), then for "
                         "the answer to \"*ESE?\" that confirms the place"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(row.came), std::string::npos) << error;
    EXPECT_NE(error.find("within the 300 ms"), std::string::npos) << error;
    EXPECT_EQ(error.find("earlier"), std::string::npos) << error;
  }
}

// An identification without the shape of one (fewer or more fields) is
// taken too: the answers to three questions in a row that hold it,
// confirmed by "*ESE?". The next question still gets its own answer.
TEST_F(SerialPlace, AtTheOpenAnIdentificationOfAnotherShapeIsTwoWholeLinesConfirmed) {
  for (const std::string odd : {"ODD PSU 7", "ACME,PSU-1,SN7", "ACME,PSU-1,SN7,1.0,extra"}) {
    for (const std::string before : {"", "0.5\n", "0.5\n0.5\n"}) {
      SCOPED_TRACE(odd + " after '" + before + "'");
      OwnLine line{odd};
      line.at.Before(before);
      ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
      std::string found;
      ASSERT_EQ(line.session->FindPlace(kTimeout, found, error), VI_SUCCESS) << error;
      EXPECT_EQ(found, odd);
      EXPECT_EQ(Ask(*line.session, error), "own\n") << error;
      EXPECT_EQ(line.at.Count("*ESE?"), 1u);
    }
  }
}

// After a reply given up on, Clear asks "*IDN?" alone until one more whole
// identification line comes in a row than the replies owed that may be the
// identification alone (every one to a message holding "*IDN?": a strict
// instrument answers nothing after it, an instrument nothing for a query it
// does not know), then "*ESE?" once, and drops everything up to its answer.
// The instrument, busy, answers what it owes only when the question comes,
// in order, or drops it (-410). Whatever the replies given up on were, Clear
// succeeds and the next question gets its own answer; only "*IDN?" and one
// "*ESE?" go out.
TEST_F(SerialPlace, ClearFindsThePlaceAfterEveryKindOfReplyGivenUpOn) {
  Open();
  std::string list;
  for (int k = 0; k < 200; ++k) list += std::to_string(k) + ",";
  instrument.Reply("L?", list + "1");
  std::string many = "*IDN?";
  for (int k = 1; k < 300; ++k) many += ";*IDN?";
  struct Row {
    std::string givenUp;
    bool strict;
    bool drop;
    std::string before;  // bytes the instrument sends ahead of what it owes
  };
  const Row rows[] = {
      {":A?\n", false, false, ""},
      {":A?\n", false, true, ""},
      {":A?\n", false, false, "1,2,3,"},  // a reply cut short: the next answer runs into it
      {":A?\n", false, false, std::string(kIdentification) + "\n"},  // the identification sent unasked first
      {"*IDN?\n", false, false, ""},
      {"*IDN?\n", false, true, ""},
      {"*IDN?\n:A?\n", false, false, ""},
      {"*IDN?\n:A?\n*IDN?\n", false, false, ""},
      {"*IDN?;:A?\n", false, false, ""},
      {"*IDN?;:A?\n", true, false, ""},
      {":A?;*IDN?\n", false, false, ""},
      {"*IDN?;*IDN?\n", false, false, ""},
      {"*IDN?;*IDN?\n", true, false, ""},
      {"*IDN?\n*IDN?;*IDN?\n:A?\n", false, false, ""},
      {"*IDN?;*IDN?\n*IDN?\n:A?\n", true, false, ""},
      {":L?;*IDN?\n", false, false, ""},
      {":FOO?;*IDN?\n*IDN?\n:A?\n", false, false, ""},  // a query it does not know draws no answer
      {":FOO?;*IDN?\n*IDN?\n:A?\n", true, false, ""},
      {many + "\n", false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.givenUp.substr(0, 40) + (row.strict ? " strict" : "") + (row.drop ? " dropped" : "") +
                 (row.before.empty() ? "" : " after " + row.before));
    instrument.Strict(row.strict);
    instrument.Before(row.before);
    const std::size_t from = instrument.Lines().size();
    EXPECT_EQ(GiveUpAndClear(row.givenUp, row.drop), VI_SUCCESS) << error;
    ExpectOwnAnswer();
    std::vector<std::string> expected;
    for (std::size_t at = 0, end; (end = row.givenUp.find('\n', at)) != std::string::npos; at = end + 1)
      if (row.givenUp.substr(at, end - at) != "*IDN?") expected.push_back(row.givenUp.substr(at, end - at));
    expected.push_back("A2?");
    EXPECT_EQ(instrument.OtherLines(from), expected) << "Clear sent only \"*IDN?\", \"*ESE?\" and line feeds";
    EXPECT_EQ(instrument.Count("*ESE?", from), 1u);
  }
}

// The answers do not come within Clear's wait either: Clear fails with a
// timeout that says so, and the session goes on looking. Until the place is
// found nothing leaves: a read fails, and so does a command, saying it was
// not sent. Once the answers are in, the command goes out and the next query
// gets its own answer.
TEST_F(SerialPlace, NothingLeavesUntilThePlaceIsFound) {
  Open();
  instrument.Hold();
  ASSERT_EQ(SendDriver("A1?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_ERROR_TMO);
  EXPECT_NE(error.find("asked \"*IDN?\" 1 time, in messages of its own"), std::string::npos) << error;
  EXPECT_NE(error.find("waits for a whole line holding the identification 'ACME,PSU-1,SN7,1.0', then for the "
                       "answer to \"*ESE?\" that confirms the place; no line came within the 300 ms Clear waited"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("another Clear asks again"), std::string::npos) << error;
  const std::size_t lines = instrument.Lines().size();
  std::string text;
  EXPECT_EQ(Receive(text, false, 200), VI_ERROR_TMO);
  EXPECT_EQ(text, "");
  for (const char* command : {":VOLT 1\n", "*RST\n"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(SendDriver(command, 200), VI_ERROR_TMO);
    EXPECT_NE(error.find("The message was not sent"), std::string::npos) << error;
    EXPECT_EQ(Send(command, 200), VI_ERROR_TMO);
    EXPECT_NE(error.find("The message was not sent"), std::string::npos) << error;
  }
  EXPECT_EQ(instrument.Lines().size(), lines) << "sent while the place was looked for";
  instrument.Before("late\n");
  instrument.Release();
  ASSERT_EQ(SendDriver(":VOLT 2\n"), VI_SUCCESS) << error;
  ExpectOwnAnswer();
  EXPECT_EQ(instrument.OtherLines(lines), (std::vector<std::string>{":VOLT 2", "A2?"}));
}

// Clear asks again while the first answer has not come; all answers come in
// the end, more than the place needed. They come before the answer to
// "*ESE?" that confirms the place, so none is left over after it: a direct
// query and read, as a program makes them, gets its own reply whatever it
// holds, on a strict instrument too (which answers "*IDN?;:A2?" with the
// identification alone).
TEST_F(SerialPlace, AnswersLeftOverAreNeverAnotherQuestionsAnswer) {
  Open();
  const std::string id = kIdentification;
  struct Row {
    std::string query;
    std::string reply;
    std::string strictReply;
  };
  const Row rows[] = {
      {":A2?;*IDN?;*IDN?\n", "own;" + id + ";" + id + "\n", "own;" + id + "\n"},
      {"*IDN?;:A2?\n", id + ";own\n", id + "\n"},
      {"*IDN?;*IDN?;*IDN?\n", id + ";" + id + ";" + id + "\n", id + "\n"},
      {"*IDN?\n", id + "\n", id + "\n"},
      {"*IDN?;*IDN?\n", id + ";" + id + "\n", id + "\n"},
      {"*IDN?;*CLS;*IDN?\n", id + ";" + id + "\n", id + "\n"},
  };
  for (const bool strict : {false, true}) {
  for (const Row& row : rows) {
    if (strict && row.strictReply == row.reply) continue;
    SCOPED_TRACE(row.query + (strict ? " strict" : ""));
    instrument.Strict(strict);
    instrument.Hold();
    ASSERT_EQ(Send("A1?\n"), VI_SUCCESS) << error;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_ERROR_TMO);
    instrument.Release();
    ASSERT_EQ(Send(row.query), VI_SUCCESS) << error;
    std::string text;
    EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
    EXPECT_EQ(text, strict ? row.strictReply : row.reply);
    ExpectOwnAnswer();
  }
  }
}

// Sessions that failed or gave up left answers to the question and a reply
// on the line; the next session's search at the open takes none of them for
// an answer, however many there are.
TEST_F(SerialPlace, AtTheOpenAnswersEarlierSessionsLeftAreDropped) {
  instrument.Reply("A1?", "late");
  for (const int clears : {1, 2, 4}) {
    SCOPED_TRACE(clears);
    instrument.Hold();
    ASSERT_EQ(Send("A1?\n"), VI_SUCCESS) << error;
    for (int k = 0; k < clears; ++k) EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_ERROR_TMO);
    transport->ReadOutOwed(kShortTimeout);
    transport->Close();
    instrument.HoldUntilAsked();
    ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
    Open();
  }
}

// Once the place is found nothing of the search is still to come: a reply
// that holds the identification (an echo of it, the identification where
// another answer is owed) is the reply to its own question.
TEST_F(SerialPlace, AfterThePlaceEveryLineIsTheReplyToItsOwnQuestion) {
  Open();
  instrument.Reply("V?", kIdentification);
  EXPECT_EQ(Ask(*transport, error, "V?\n"), std::string(kIdentification) + "\n") << error;
  EXPECT_EQ(Ask(*transport, error, "V?\n", false), std::string(kIdentification) + "\n") << error;
  EXPECT_EQ(GiveUpAndClear(":A?\n", true), VI_SUCCESS) << error;
  EXPECT_EQ(Ask(*transport, error, "V?\n"), std::string(kIdentification) + "\n") << error;
  ExpectOwnAnswer();
  // A strict instrument answers the first message with the identification alone.
  instrument.Strict(true);
  EXPECT_EQ(GiveUpAndClear(":A?\n", true), VI_SUCCESS) << error;
  ASSERT_EQ(Send("*IDN?;:A2?\n:A?\n"), VI_SUCCESS) << error;
  for (const std::string& expected : {std::string(kIdentification) + "\n", std::string("5\n")}) {
    std::string text;
    EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
    EXPECT_EQ(text, expected);
  }
  std::string more;
  EXPECT_EQ(Receive(more, false, 200), VI_ERROR_TMO) << "nothing more was owed, yet came '" << more << "'";
  ExpectOwnAnswer();
}

// An identification of another shape where another answer is owed is that
// answer: nothing of the search is left to come after the place.
TEST_F(SerialPlace, AnIdentificationOfAnotherShapeIsAnAnswerLikeAnyOther) {
  OwnLine line{"ODD PSU 7"};
  line.at.Reply("V?", "ODD PSU 7");
  ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
  std::string found;
  ASSERT_EQ(line.session->FindPlace(kTimeout, found, error), VI_SUCCESS) << error;
  EXPECT_EQ(found, "ODD PSU 7");
  EXPECT_EQ(Ask(*line.session, error, "A2?\n", false), "own\n") << error;
  EXPECT_EQ(Ask(*line.session, error, "V?\n", false), "ODD PSU 7\n") << error;
}

// An identification that is a number cannot be told from a reading an
// earlier program left, and a reading never lets another "*IDN?" out: the
// search asks once and fails clearly, saying what came.
TEST_F(SerialPlace, AnIdentificationThatIsANumberIsNeverTakenForOne) {
  OwnLine line{"1"};
  ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
  std::string found;
  EXPECT_EQ(line.session->FindPlace(kShortTimeout, found, error), VI_ERROR_TMO);
  EXPECT_NE(error.find("1 line came: '1'"), std::string::npos) << error;
  EXPECT_EQ(line.at.Count("*IDN?"), 1u);
  EXPECT_EQ(line.at.Count("*ESE?"), 0u);
}

// A direct read never takes the reply owed to the driver's own message: the
// driver gave up on it (its read timed out); the direct read drops it when
// it comes and, with no reply of its own owed, times out. What comes after
// the driver's reply (a line sent unasked) is the direct read's.
TEST_F(SerialPlace, ADirectReadNeverTakesTheReplyTheDriverGaveUpOn) {
  Open();
  instrument.Hold();
  ASSERT_EQ(SendDriver("V?\n"), VI_SUCCESS) << error;
  std::string text;
  EXPECT_EQ(Receive(text, true, 100), VI_ERROR_TMO);
  far.Send("1.5\n");
  EXPECT_EQ(Receive(text, false, 200), VI_ERROR_TMO) << text;
  EXPECT_EQ(text, "");
  ASSERT_EQ(SendDriver("V?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(text, true, 100), VI_ERROR_TMO);
  far.Send("2.5\nunasked\n");
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, "unasked\n");
}

// An instrument that reads nothing until its own output is read (its output
// larger than the line holds) never holds a write up, nor loses the session:
// what arrives while the write waits for the port is read, and kept for the
// reads after it while the write asks for a reply (a reply larger than the
// first bound too); what no reply is owed is dropped past that bound.
TEST(SerialWrite, AWriteReadsWhatArrivesWhileThePortIsFull) {
  struct Row {
    const char* name;
    bool query;          // the write begins with a query, which the instrument answers with all it sends
    std::size_t output;  // what the instrument sends before it reads on
  };
  const Row rows[] = {
      {"a reply owed", true, 256 * 1024},
      {"a reply owed, larger than the bound of what no reply is owed", true, 3 << 20},
      {"nothing owed, larger than that bound", false, 3 << 20},
  };
  const std::string command = "A 1" + std::string(64 * 1024 - 4, ' ') + "\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FarEnd far;
    std::shared_ptr<ITransport> transport;
    std::string error;
    ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
    std::string output;
    for (int k = 0; output.size() < row.output; ++k) output += "line " + std::to_string(k) + "\n";
    const std::string message = (row.query ? "A?\n" : "") + command;
    std::thread instrument([&] {
      // The first message on the line ends any part of a line first.
      const std::string expected = "\n" + message;
      std::string got;
      const std::size_t before = row.query ? 4 : 0;  // the query, answered before it reads on
      char buffer[4096];
      while (got.size() < expected.size()) {
        if (got.size() >= before && !output.empty()) {
          // Written as the session reads it; given up on (the test fails)
          // when the session stops reading for seconds.
          ::fcntl(far.Fd(), F_SETFL, ::fcntl(far.Fd(), F_GETFL) | O_NONBLOCK);
          for (std::size_t sent = 0; sent < output.size();) {
            const ssize_t n = ::write(far.Fd(), output.data() + sent, output.size() - sent);
            if (n > 0) {
              sent += static_cast<std::size_t>(n);
              continue;
            }
            pollfd p{far.Fd(), POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) {
              ADD_FAILURE() << "the session stopped reading after " << sent << " bytes";
              return;
            }
          }
          output.clear();
        }
        pollfd p{far.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const std::size_t want = got.size() < before ? before - got.size() : sizeof buffer;
        const ssize_t n = ::read(far.Fd(), buffer, want);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      EXPECT_TRUE(got == expected) << got.size() << " bytes came of " << expected.size();
    });
    uint32_t written = 0;
    EXPECT_EQ(transport->Write(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size()),
                               true, kTimeout, written, error),
              VI_SUCCESS)
        << error;
    instrument.join();
    std::string text(100, '\0');
    uint32_t got = 0;
    EXPECT_EQ(transport->Read(reinterpret_cast<uint8_t*>(text.data()), 100, true, '\n', kTimeout, got, error),
              VI_SUCCESS_TERM_CHAR)
        << error;
    if (row.query) {
      EXPECT_EQ(text.substr(0, got), "line 0\n") << "the reply owed is kept whole";
    }
  }
}

// After the place, a line that no question owes (the answer to one of the
// search's own questions, late; a line the instrument sends on its own)
// puts the place in doubt: the call that meets it fails clearly and sends
// nothing, the line is never handed to it, and the session finds its place
// again before the next message leaves.
TEST_F(SerialPlace, ALineNoQuestionOwesAfterThePlaceIsNeverAnAnswer) {
  Open();
  for (const std::string unasked : {"0", ""}) {
    SCOPED_TRACE("'" + unasked + "'");
    const std::size_t from = instrument.Lines().size();
    far.Send(unasked + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Ask(*transport, error), "");
    EXPECT_NE(error.find("a line came that no question asked for ('" + unasked + "')"), std::string::npos) << error;
    EXPECT_NE(error.find("The message was not sent."), std::string::npos) << error;
    EXPECT_EQ(instrument.Count("A2?", from), 0u);
    ExpectOwnAnswer();
    EXPECT_EQ(instrument.Count("*ESE?", from), 1u) << "the place was found again";
    EXPECT_EQ(instrument.Count("A2?", from), 1u);
  }
}

// An instrument that keeps sending lines nobody asked for: every call fails
// clearly within its timeout, none takes such a line for its answer, and
// none waits for ever; once the instrument stops, the session goes on.
TEST_F(SerialPlace, AnInstrumentThatKeepsSendingUnaskedFailsClearlyAndNeverLoops) {
  Open();
  std::atomic<bool> sending{true};
  std::thread chatter([&] {
    while (sending) {
      far.Send("POWER ON\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first lines have come
  for (int call = 0; call < 3; ++call) {
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    const ViStatus st = SendDriver("A2?\n", kShortTimeout);
    if (st == VI_SUCCESS) {
      EXPECT_NE(Receive(text, true, kShortTimeout), VI_SUCCESS_TERM_CHAR) << text;
    }
    EXPECT_FALSE(error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * kShortTimeout)) << error;
  }
  sending = false;
  chatter.join();
  ExpectOwnAnswer();
}

}  // namespace serialplace
