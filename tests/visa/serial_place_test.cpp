// How the ASRL transport finds its place in the instrument's replies, on a
// pseudo-terminal whose far end plays an instrument: at the open (the search
// Initialize makes before anything else) and after a reply given up on
// (Clear), then every call after it. After a lone line feed the session asks
//
//     *ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?;*ESE k      answered   x;x;a;b
//
// with a and b its own (k their check value), and drops everything up to
// the end of that line. Initialize then asks "*ESE?;*ESE x;*IDN?"
// (answered "k;<identification>"),
// Clear sends "*ESE x": the instrument's register is left as it was found.
// What an earlier call or program left (replies whole or their rest, lines of
// the identification's shape, compound answers, lines of a binary block,
// answers of earlier searches, a piece an answer runs into) is never taken
// for an answer, nothing leaves until the place is found, and a line no
// question owes after the place puts it in doubt. (The search's rules on
// every kind of instrument and timing are the simulated line's:
// serial_place_model_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <compare>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProgramUnits.h"
#include "PtyFarEnd.h"
#include "ortolm/VisaCom.h"
#include "platform/visa/SerialTransport.h"
#include "tests/support/ChildProcess.h"

using namespace ortolm::visa;
using visatest::Ask;
using visatest::FarEnd;

namespace serialplace {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

constexpr int32_t kTimeout = 5000;
// The timeout of a call that is meant to fail (Clear's waits, a search that
// cannot succeed).
constexpr int32_t kShortTimeout = 300;
// How long a read waits for a reply it then gives up on.
constexpr int32_t kGiveUpMs = 100;
// What a call may take past its timeout: a guard against a hang, not a measure.
constexpr auto kMargin = std::chrono::milliseconds(500);
constexpr const char* kIdentification = "ACME,PSU-1,SN7,1.0";
// The standard event enable register as the instruments are found: a
// program set it and closed.
constexpr int kRegister = 37;

std::string Dec(int n) { return std::to_string(n); }

// The two values of a search's question.
struct Values {
  int a = 0;
  int b = 0;
  auto operator<=>(const Values&) const = default;
};

// The value a question with `v` writes last, which the next one reads: the
// same for every session.
int Check(Values v) {
  return CPlaceSearch::CheckValue(static_cast<uint8_t>(v.a), static_cast<uint8_t>(v.b));
}
std::string Question(Values v) {
  return "*ESE?;*ESE?;*ESE " + Dec(v.a) + ";*ESE?;*ESE " + Dec(v.b) + ";*ESE?;*ESE " + Dec(Check(v));
}
// How Sent() shows the search's question, whatever its values.
const std::string kQuestion = "*ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?;*ESE k";

// The values of the search's question `line`, or nothing when it is none
// (exactly that text, each value a whole number from 0 to 255).
std::optional<Values> QuestionValues(const std::string& line) {
  const std::vector<std::string> units = visatest::ProgramUnits(line);
  if (units.size() != 7) return std::nullopt;
  const auto value = [](const std::string& unit) -> std::optional<int> {
    if (unit.rfind("*ESE ", 0) != 0) return std::nullopt;
    int n = -1;
    const char* end = unit.data() + unit.size();
    const auto [at, ec] = std::from_chars(unit.data() + 5, end, n);
    if (ec != std::errc() || at != end || n < 0 || n > 255) return std::nullopt;
    return n;
  };
  const auto a = value(units[2]);
  const auto b = value(units[4]);
  if (!a || !b || !value(units[6])) return std::nullopt;
  const Values v{*a, *b};
  if (Question(v) != line) return std::nullopt;
  return v;
}

// Lines the far end sends with its next answer that this question did not
// ask for: what an earlier program left (ahead of it), a line sent unasked
// (after it). Made when that answer is, from the values of the last
// question of the search the instrument received (0 and 0 before any).
using Leftover = std::function<std::string(Values)>;
Leftover Text(std::string text) {
  return [text = std::move(text)](Values) { return text; };
}
// Answers of earlier searches, whose questions carried other values.
std::string EarlierAnswers(Values v) {
  const Values first{v.a ^ 1, v.b};
  return Dec(kRegister) + ";" + Dec(kRegister) + ";" + Dec(first.a) + ";" + Dec(first.b) + "\n" + Dec(Check(first)) +
         ";" + Dec(Check(first)) + ";" + Dec(v.a) + ";" + Dec(v.b ^ 1) + "\n";
}
// A line that ends with the answer's shape, with other values.
std::string EndsLikeAnAnswer(Values v) {
  return "1.5;" + Dec(kRegister) + ";" + Dec(kRegister) + ";" + Dec(v.a ^ 0x80) + ";" + Dec(v.b ^ 0x80) + "\n";
}

// How an instrument answers.
enum class Habit : uint8_t {
  Standard,   // IEEE 488.2: holds what "*ESE <n>" writes, answers a compound query in one line
  Strict,     // ... and answers no query after "*IDN?" in a message (-440)
  Forgetful,  // answers "*ESE?" with 0, whatever was written
  Splitting,  // answers each query of a compound message in a line of its own
  Echoing,    // sends every line it receives back before its answer
  Silent,     // answers nothing
};

// The far end as an instrument, from a thread of its own: it takes one line
// at a time and answers in order. It holds the standard event enable
// register ("*ESE <n>" sets it, "*ESE?" reads it), answers "*IDN?" with its
// identification and a query it was given a reply for with that; a compound
// message gets the answers of its queries in one line, ';' between them; a
// query it does not know draws nothing. Held, it answers nothing until let
// go, then what it owes in order; held until asked, it lets go when the
// search's question arrives, and dropping, it then drops what it held
// (-410). `Before` goes out ahead of its next answer, `After` right after
// it, `Ahead` ahead of the answer to the next line that begins as it says.
// Every line it received is kept.
class FarInstrument {
 public:
  FarInstrument(FarEnd& far, std::string identification, Habit habit = Habit::Standard)
      : m_far(far), m_identification(std::move(identification)), m_habit(habit) {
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
  void Before(Leftover leftover) {
    const std::lock_guard lock(m_mutex);
    m_before = std::move(leftover);
  }
  void Ahead(std::string of, Leftover unasked) {
    const std::lock_guard lock(m_mutex);
    m_aheadOf = std::move(of);
    m_ahead = std::move(unasked);
  }
  void After(Leftover unasked) {
    const std::lock_guard lock(m_mutex);
    m_after = std::move(unasked);
  }
  void Behave(Habit habit) { m_habit = habit; }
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
  int Register() {
    const std::lock_guard lock(m_mutex);
    return m_register;
  }
  Lines Received() {
    const std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // The lines it received since the first `from`, each search question
  // shown as kQuestion.
  Lines Sent(std::size_t from = 0) {
    Lines sent;
    const Lines lines = Received();
    for (std::size_t k = from; k < lines.size(); ++k) sent.push_back(QuestionValues(lines[k]) ? kQuestion : lines[k]);
    return sent;
  }
  // The values of the search's questions it received since the first `from`.
  std::vector<Values> Asked(std::size_t from = 0) {
    std::vector<Values> asked;
    const Lines lines = Received();
    for (std::size_t k = from; k < lines.size(); ++k)
      if (const auto v = QuestionValues(lines[k])) asked.push_back(*v);
    return asked;
  }
  // Waits (a guard, not a measure) until it has received `count` lines in all.
  bool AwaitLines(std::size_t count) {
    return visatest::Await([&] { return Received().size() >= count; });
  }
  // Waits (a guard) until it has taken in all that arrived, and sent what
  // it answered unless held: idle through several looks in a row, since a
  // pseudo-terminal may hand bytes on a little after the write that sent
  // them returned.
  bool AwaitIdle() {
    constexpr int kIdleLooks = 10;
    for (int k = 0, idle = 0; k < 1000; ++k) {
      {
        const std::lock_guard lock(m_mutex);
        idle = !m_busy && !Unread() ? idle + 1 : 0;
      }
      if (idle == kIdleLooks) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  // Bytes arrived that it has not read (a closed session's hang-up is none).
  bool Unread() const {
    pollfd p{m_far.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }
  // The answer to one line (the caller holds the mutex).
  std::string Answer(const std::string& message) {
    if (m_habit == Habit::Silent) return "";
    std::vector<std::string> answers;
    bool identified = false;
    for (const std::string& unit : visatest::ProgramUnits(message)) {
      if (unit.rfind("*ESE ", 0) == 0) {
        if (m_habit != Habit::Forgetful) m_register = std::clamp(std::atoi(unit.c_str() + 5), 0, 255);
        continue;
      }
      if (unit.empty() || unit.back() != '?') continue;
      if (identified && m_habit == Habit::Strict) break;
      if (unit == "*IDN?") {
        answers.push_back(m_identification);
        identified = true;
      } else if (unit == "*ESE?") {
        answers.push_back(m_habit == Habit::Forgetful ? "0" : Dec(m_register));
      } else if (const auto known = m_replies.find(unit); known != m_replies.end()) {
        answers.push_back(known->second);
      }
    }
    std::string reply;
    for (const std::string& answer : answers) reply += answer + (m_habit == Habit::Splitting ? "\n" : ";");
    if (!reply.empty()) reply.back() = '\n';
    return reply;
  }
  // Sends what it owes (the caller holds the mutex).
  void Flush() {
    if (m_held || m_owed.empty()) return;
    const std::string before = m_before ? m_before(m_asked) : "";
    const std::string after = m_after ? m_after(m_asked) : "";
    m_before = nullptr;
    m_after = nullptr;
    m_far.Send(before + m_owed + after);
    m_owed.clear();
  }
  void Serve() {
    std::string input;
    while (!m_stop) {
      if (!Unread()) {
        // No session holds the line open, or it is quiet.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      m_busy = true;
      char buffer[4096];
      const ssize_t n = ::read(m_far.Fd(), buffer, sizeof buffer);
      const std::lock_guard lock(m_mutex);
      if (n > 0) input.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
        std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (m_habit == Habit::Echoing) m_owed += line + "\n";
        if (const auto asked = QuestionValues(line)) {
          m_asked = *asked;
          if (m_untilAsked) {
            m_untilAsked = false;
            m_held = false;
            if (m_dropHeld) m_owed.clear();
          }
        }
        if (m_ahead && line.rfind(m_aheadOf, 0) == 0) m_owed += std::exchange(m_ahead, nullptr)(m_asked);
        m_owed += Answer(line);
        m_lines.push_back(std::move(line));
      }
      Flush();
      m_busy = false;
    }
  }

  FarEnd& m_far;
  std::string m_identification;
  std::atomic<Habit> m_habit;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_replies;
  int m_register = kRegister;
  Values m_asked;  // the values of the last question received
  Leftover m_before;
  Leftover m_after;
  std::string m_aheadOf;
  Leftover m_ahead;
  std::string m_owed;  // answers not sent yet
  Lines m_lines;
  std::atomic<bool> m_held{false};
  bool m_untilAsked = false;
  bool m_dropHeld = false;
  std::atomic<bool> m_busy{false};  // took bytes in and has not answered them yet
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A line of its own: an instrument at its far end (answering "A2?" with
// "own") and, once opened, a session on it.
struct OwnLine {
  explicit OwnLine(std::string identification, Habit habit = Habit::Standard)
      : at(far, std::move(identification), habit) {
    at.Reply("A2?", "own");
  }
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
  // The search at the open finds the identification and leaves the
  // register as it was; the next question gets its own answer.
  void Open() {
    ASSERT_EQ(FindPlace(), kIdentification) << error;
    ExpectOwnAnswer();
    EXPECT_EQ(instrument.Sent(), (Lines{"", kQuestion, "*ESE?;*ESE 37;*IDN?", "A2?"}));
  }
  // A query through the session reads `value` from the register, and the
  // far end holds it. The query goes first: its answer shows that the far
  // end took everything sent before it (a pseudo-terminal may hand bytes on
  // a little after the write that sent them returned).
  void ExpectRegister(int value) {
    EXPECT_EQ(Ask(*transport, error, "*ESE?\n"), Dec(value) + "\n") << error;
    ASSERT_TRUE(instrument.AwaitIdle());
    EXPECT_EQ(instrument.Register(), value);
  }
  // A direct write the instrument, busy, does not answer within the read
  // that follows: the reply is given up on.
  void GiveUp(const std::string& query) {
    const std::size_t lines = instrument.Received().size();
    instrument.Hold();
    ASSERT_EQ(Send(query), VI_SUCCESS) << error;
    ASSERT_TRUE(instrument.AwaitLines(lines + static_cast<std::size_t>(std::count(query.begin(), query.end(), '\n'))));
    std::string text;
    EXPECT_EQ(Receive(text, false, kGiveUpMs), VI_ERROR_TMO) << text;
  }
  // Waits (a guard) until `count` bytes wait on the session's port.
  bool AwaitArrived(std::size_t count) {
    for (int k = 0; k < 500; ++k) {
      uint32_t waiting = 0;
      if (transport->GetAttribute(VI_ATTR_ASRL_AVAIL_NUM, waiting) == VI_SUCCESS && waiting >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  FarEnd far;
  FarInstrument instrument{far, kIdentification};
  std::shared_ptr<ITransport> transport;
  std::string error;
};

// At the open, what an earlier program left comes ahead of the answer to the
// question: a stale reply, the rest of one, lines of the identification's
// shape, compound answers, lines of a binary block, answers of earlier
// searches (and a line that ends like one) with other values, a piece the
// answer runs into. None is taken: the identification is the instrument's
// own, the register is left as it was found, and the next query gets its
// own answer. What goes out is the lone line feed, the question, then
// "*ESE?;*ESE 37;*IDN?".
TEST_F(SerialPlace, AtTheOpenNothingAnEarlierProgramLeftIsTaken) {
  const std::string id = kIdentification;
  const std::string block = std::string("#0\x01\x02") + id + "\n";
  struct Row {
    const char* name;
    Leftover before;
    Habit habit;
  };
  const Row rows[] = {
      {"nothing", Text(""), Habit::Standard},
      {"a stale value", Text("12.25\n"), Habit::Standard},
      {"several stale lines", Text("12.25\n\n0.5,1\nPOWER ON\n"), Habit::Standard},
      {"the rest of an identification", Text("E,PSU-1,SN7,1.0\n"), Habit::Standard},
      {"identifications whole, its own and another's", Text(id + "\nACME,PSU-2,SN9,2.0\n"), Habit::Standard},
      {"compound answers that hold it", Text("1.5;" + id + "\n" + id + ";1.5\n"), Habit::Standard},
      {"lines of a binary block", Text("x\n" + block + block), Habit::Standard},
      {"register values", Text("37\n37;37\n"), Habit::Standard},
      {"the answer to Initialize's message of an earlier session", Text("12;" + id + "\n"), Habit::Standard},
      {"answers of earlier searches", EarlierAnswers, Habit::Standard},
      {"a line that ends with the answer's shape", EndsLikeAnAnswer, Habit::Standard},
      {"a piece of letters the answer runs into", Text("ORVA"), Habit::Standard},
      {"a piece of digits the answer runs into", Text("12"), Habit::Standard},
      {"a piece of an earlier search's answer the answer runs into", Text("37;3"), Habit::Standard},
      {"a strict instrument", Text(""), Habit::Strict},
      {"a strict instrument after answers of earlier searches", EarlierAnswers, Habit::Strict},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OwnLine line{kIdentification, row.habit};
    line.at.Before(row.before);
    ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
    std::string found;
    ASSERT_EQ(line.session->FindPlace(kTimeout, found, error), VI_SUCCESS) << error;
    EXPECT_EQ(found, kIdentification);
    EXPECT_EQ(Ask(*line.session, error), "own\n") << error;
    EXPECT_EQ(line.at.Sent(), (Lines{"", kQuestion, "*ESE?;*ESE 37;*IDN?", "A2?"}));
    EXPECT_EQ(line.at.Register(), kRegister);
  }
}

// A program set "*ESE 37", left queries unread and closed. The next
// session's Initialize, and a Clear that gave up on a reply, each leave the
// register as they found it: at the far end and as the session reads it.
// What the program wrote itself is what a later Clear finds and leaves.
TEST_F(SerialPlace, TheRegisterIsLeftAsItWasFound) {
  instrument.Before(Text("37\n0.25\n"));
  Open();
  ExpectRegister(kRegister);
  for (const int value : {kRegister, 99}) {
    SCOPED_TRACE(value);
    const std::size_t from = instrument.Received().size();
    ASSERT_EQ(SendDriver("*ESE " + Dec(value) + "\n"), VI_SUCCESS) << error;
    GiveUp(":A?\n");
    instrument.HoldUntilAsked();
    EXPECT_EQ(transport->Clear(kTimeout, error), VI_SUCCESS) << error;
    ExpectRegister(value);
    EXPECT_EQ(instrument.Sent(from),
              (Lines{"*ESE " + Dec(value), ":A?", "", kQuestion, "*ESE " + Dec(value), "*ESE?"}));
  }
}

// An instrument that does not read back what "*ESE" wrote, or answers a
// compound query in several lines, never answers with the session's
// values: the call fails when its timeout is up (and not long after),
// saying what it asked and what came, and asks no more than the one
// question. So does one that answers nothing, or leaves a piece of a line.
// An instrument that sends every line back before answering it is never
// found either, and the call fails at once, saying it echoes.
TEST_F(SerialPlace, AnInstrumentThatCannotAnswerTheQuestionIsNeverFound) {
  struct Row {
    const char* name;
    Habit habit;
    std::string piece;  // on the line when the search begins
    std::function<std::string(Values)> came;
  };
  const Row rows[] = {
      {"answers nothing", Habit::Silent, "", [](Values) { return "; no line came since"; }},
      {"a piece of a line, and nothing more", Habit::Silent, "E,PSU-1,SN7",
       [](Values) { return "; part of a line came: 'E,PSU-1,SN7'"; }},
      {"does not read back what *ESE wrote", Habit::Forgetful, "",
       [](Values) { return "; 1 line came since, the last '0;0;0;0'"; }},
      {"answers a compound query in several lines", Habit::Splitting, "",
       [](Values v) { return "; 4 lines came since, the last '" + Dec(v.b) + "'"; }},
      {"echoes", Habit::Echoing, "",
       [](Values v) {
         return "sent the question back as a line ('" + Question(v) +
                "') before its answer: it echoes what it receives";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool echoes = row.habit == Habit::Echoing;
    const int32_t timeout = echoes ? kTimeout : kShortTimeout;
    OwnLine line{kIdentification, row.habit};
    ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
    line.far.Send(row.piece);
    std::string found;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(line.session->FindPlace(timeout, found, error), VI_ERROR_TMO);
    const Clock::duration took = Clock::now() - start;
    EXPECT_EQ(found, "");
    if (echoes) {
      EXPECT_LT(took, std::chrono::milliseconds(timeout / 2)) << "an echo is known at once";
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(timeout));
      EXPECT_LT(took, std::chrono::milliseconds(timeout) + kMargin);
    }
    ASSERT_TRUE(line.at.AwaitIdle());
    EXPECT_EQ(line.at.Sent(), (Lines{"", kQuestion}));
    const std::vector<Values> asked = line.at.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(Holds(error, "asked \"" + Question(asked[0]) + "\" to find its place")) << error;
    EXPECT_TRUE(Holds(error, row.came(asked[0]))) << error;
    if (!echoes) {
      EXPECT_TRUE(Holds(error, "\"x;x;" + Dec(asked[0].a) + ";" + Dec(asked[0].b) + "\"")) << error;
      EXPECT_TRUE(Holds(error, "within the " + Dec(timeout) + " ms")) << error;
    }
  }
}

// After a reply given up on, Clear asks its question once, drops everything
// up to the answer and sets the register back. The instrument, busy,
// answers what it owes only when the question comes, in order, or drops it
// (-410); what it sends first may be anything an earlier program left.
// Whatever the replies given up on were (the identification, compound and
// strict answers, a long list, a binary block, a question of the search's
// shape with other values), Clear succeeds, the register is as Clear found
// it, and the next question gets its own answer. A question of the search's
// shape whose answer came before the place wrote the register too: it is
// set back to what it held before that question.
TEST_F(SerialPlace, ClearFindsThePlaceAfterEveryKindOfReplyGivenUpOn) {
  Open();
  const std::string id = kIdentification;
  std::string list;
  for (int k = 0; k < 200; ++k) list += Dec(k) + ",";
  instrument.Reply("L?", list + "1");
  instrument.Reply("B?", std::string("#0\x01\x02") + id);
  std::string many = "*IDN?";
  for (int k = 1; k < 300; ++k) many += ";*IDN?";
  struct Row {
    const char* name;
    std::string givenUp;
    Habit habit;
    bool drop;
    Leftover before;
    bool links = false;  // the reply given up on is an earlier question's answer: "u;u;c;d"
  };
  const Row rows[] = {
      {"a reply", ":A?\n", Habit::Standard, false, Text("")},
      {"a reply dropped", ":A?\n", Habit::Standard, true, Text("")},
      {"a reply that runs into a piece cut short", ":A?\n", Habit::Standard, false, Text("1,2,3,")},
      {"a piece the answer runs into", ":A?\n", Habit::Standard, true, Text("ORVA")},
      {"an identification sent unasked first", ":A?\n", Habit::Standard, false, Text(id + "\n")},
      {"answers of earlier searches first", ":A?\n", Habit::Standard, true, EarlierAnswers},
      {"a line that ends like an answer first", ":A?\n", Habit::Standard, false, EndsLikeAnAnswer},
      {"the identification", "*IDN?\n", Habit::Standard, false, Text("")},
      {"identifications and a reply", "*IDN?\n:A?\n*IDN?\n", Habit::Standard, false, Text("")},
      {"a compound answer that begins with it", "*IDN?;:A?\n", Habit::Standard, false, Text("")},
      {"the identification alone, strict", "*IDN?;:A?\n", Habit::Strict, false, Text("")},
      {"a compound answer that ends with it", ":A?;*IDN?\n", Habit::Standard, false, Text("")},
      {"a long list", ":L?;*IDN?\n", Habit::Standard, false, Text("")},
      {"a binary block", ":B?\n", Habit::Standard, false, Text("")},
      {"nothing for a query it does not know", ":FOO?;*IDN?\n*IDN?\n:A?\n", Habit::Standard, false, Text("")},
      {"the register", "*ESE?\n", Habit::Standard, false, Text("")},
      {"a question of the search's shape", "*ESE?; *ESE?; *ESE 5; *ESE?; *ESE 6; *ESE?; *ESE " + Dec(Check({5, 6})) + "\n",
       Habit::Standard, false, Text(""), true},
      {"a long compound answer", many + "\n", Habit::Standard, false, Text("")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    instrument.Behave(row.habit);
    const std::size_t from = instrument.Received().size();
    const int found = instrument.Register();
    GiveUp(row.givenUp);
    instrument.HoldUntilAsked(row.drop);
    instrument.Before(row.before);
    // As the replies given up on left it, or as an earlier question found it.
    const int held = row.links ? found : instrument.Register();
    EXPECT_EQ(transport->Clear(kTimeout, error), VI_SUCCESS) << error;
    ExpectOwnAnswer();
    ASSERT_TRUE(instrument.AwaitIdle());
    EXPECT_EQ(instrument.Register(), held);
    Lines expected;
    for (std::size_t at = 0, end; (end = row.givenUp.find('\n', at)) != std::string::npos; at = end + 1)
      expected.push_back(row.givenUp.substr(at, end - at));
    expected.insert(expected.end(), {"", kQuestion, "*ESE " + Dec(held), "A2?"});
    EXPECT_EQ(instrument.Sent(from), expected);
  }
}

// The answer does not come within Clear's wait either: Clear fails with a
// timeout that says what it asked and what came, and the session goes on
// looking. Until the place is found nothing leaves but the search's own
// questions: a read fails, and so does a command, saying it was not sent.
// Once the answers are in, the command goes out after the register is set
// back, and the next query gets its own answer.
TEST_F(SerialPlace, NothingLeavesUntilThePlaceIsFound) {
  Open();
  instrument.Hold();
  const std::size_t from = instrument.Received().size() + 1;
  ASSERT_EQ(SendDriver("A?\n"), VI_SUCCESS) << error;
  ASSERT_TRUE(instrument.AwaitLines(from));
  EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_ERROR_TMO);
  ASSERT_TRUE(instrument.AwaitIdle());
  const std::vector<Values> asked = instrument.Asked(from);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(Holds(error, "asked \"" + Question(asked[0]) + "\" to find its place")) << error;
  EXPECT_TRUE(Holds(error, "\"x;x;" + Dec(asked[0].a) + ";" + Dec(asked[0].b) + "\"")) << error;
  EXPECT_TRUE(Holds(error, "no line came since within the 300 ms Clear waited")) << error;
  std::string text;
  EXPECT_EQ(Receive(text, false, 200), VI_ERROR_TMO);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(Holds(error, "to find its place in the instrument's replies")) << error;
  for (const char* command : {":VOLT 1\n", "*RST\n"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(SendDriver(command, 200), VI_ERROR_TMO);
    EXPECT_TRUE(Holds(error, "The message was not sent")) << error;
    EXPECT_EQ(Send(command, 200), VI_ERROR_TMO);
    EXPECT_TRUE(Holds(error, "The message was not sent")) << error;
  }
  ASSERT_TRUE(instrument.AwaitIdle());
  for (const std::string& line : instrument.Sent(from))
    EXPECT_TRUE(line.empty() || line == kQuestion) << "'" << line << "' left while the place was looked for";
  const std::size_t searched = instrument.Received().size();
  instrument.Before(Text("late\n"));
  instrument.Release();
  ASSERT_EQ(SendDriver(":VOLT 2\n"), VI_SUCCESS) << error;
  ExpectOwnAnswer();
  EXPECT_EQ(instrument.Sent(searched), (Lines{"*ESE 37", ":VOLT 2", "A2?"}));
  ExpectRegister(kRegister);
}

// Clears give up while no answer has come (each question the search asks
// meanwhile carries values of its own); then all answers come, the reply
// given up on too. Each comes before the answer to the last question, which
// is the place, so none is left over after it: a direct query and read, as
// a program makes them, gets its own reply whatever it holds (the register,
// a question of the search's shape), on a strict instrument too.
TEST_F(SerialPlace, AnswersLeftOverAreNeverAnotherQuestionsAnswer) {
  Open();
  const std::string id = kIdentification;
  struct Row {
    std::string query;
    Habit habit;
    std::string reply;
  };
  const Row rows[] = {
      {"*ESE?\n", Habit::Standard, "37\n"},
      {"*ESE?; *ESE?; *ESE 5; *ESE?; *ESE 6; *ESE?; *ESE 37\n", Habit::Standard, "37;37;5;6\n"},
      {"*IDN?;:A2?\n", Habit::Strict, id + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    instrument.Behave(row.habit);
    const std::size_t from = instrument.Received().size();
    GiveUp("A?\n");
    for (int k = 0; k < 2; ++k) EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_ERROR_TMO);
    ASSERT_TRUE(instrument.AwaitIdle());
    const std::vector<Values> asked = instrument.Asked(from);
    EXPECT_FALSE(asked.empty());
    EXPECT_EQ(std::set<Values>(asked.begin(), asked.end()).size(), asked.size()) << "each question its own values";
    instrument.Release();
    ASSERT_EQ(Send(row.query), VI_SUCCESS) << error;
    std::string text;
    EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
    EXPECT_EQ(text, row.reply);
    ExpectOwnAnswer();
    EXPECT_EQ(instrument.Register(), kRegister);
  }
}

// Sessions that gave up and closed left the answers to their questions on
// the line (and the register as their last question wrote it): a Clear
// after a reply given up on, or an Initialize whose question the
// instrument, busy, had not answered. The next session's search at the
// open takes none of them for its answer, however many there are, and sets
// the register back to what it held before the first of those questions:
// each answer says what the register held before its question, and the
// next reads what it wrote.
TEST_F(SerialPlace, AtTheOpenAnswersEarlierSessionsLeftAreDropped) {
  instrument.Reply("A1?", "late");
  for (const bool initialized : {false, true}) {
    for (const int sessions : {1, 2}) {
      SCOPED_TRACE(std::string(initialized ? "Initialize" : "Clear") + " gave up, " + Dec(sessions));
      const std::size_t round = instrument.Received().size();
      const int before = instrument.Register();
      instrument.Hold();
      for (int k = 0; k < sessions; ++k) {
        if (k > 0 || initialized) {
          transport->Close();  // (the last round's session)
          ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
        }
        if (initialized) {
          std::string found;
          EXPECT_EQ(transport->FindPlace(kShortTimeout, found, error), VI_ERROR_TMO);
        } else {
          ASSERT_EQ(Send("A1?\n"), VI_SUCCESS) << error;
          EXPECT_EQ(transport->Clear(kShortTimeout, error), VI_ERROR_TMO);
        }
        transport->ReadOutOwed(kShortTimeout);
        transport->Close();
      }
      ASSERT_TRUE(instrument.AwaitIdle());
      EXPECT_EQ(instrument.Asked(round).size(), static_cast<std::size_t>(sessions));
      EXPECT_NE(instrument.Register(), before) << "the earlier questions wrote the register";
      const std::size_t from = instrument.Received().size();
      instrument.HoldUntilAsked();
      ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
      ASSERT_EQ(FindPlace(), kIdentification) << error;
      ExpectOwnAnswer();
      EXPECT_EQ(instrument.Sent(from), (Lines{"", kQuestion, "*ESE?;*ESE " + Dec(before) + ";*IDN?", "A2?"}));
      EXPECT_EQ(instrument.Register(), before);
    }
  }
}

// An identification of another shape is taken as it is; one that is a
// number cannot be told from a reading and is refused: Initialize fails,
// saying what it asked and what came, and the register is left as it was
// found all the same.
TEST_F(SerialPlace, AnIdentificationOfAnotherShapeIsTakenAndANumberIsRefused) {
  struct Row {
    std::string identification;
    bool taken;
  };
  const Row rows[] = {
      {"ODD PSU 7", true}, {"ACME,PSU-1,SN7", true}, {"ACME,PSU-1,SN7,1.0,extra", true},
      {"1234", false},     {"-0.25", false},         {"1,2,3,4", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.identification);
    OwnLine line{row.identification};
    line.at.Reply("V?", row.identification);
    ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
    std::string found;
    const ViStatus st = line.session->FindPlace(kTimeout, found, error);
    ASSERT_TRUE(line.at.AwaitIdle());
    EXPECT_EQ(line.at.Register(), kRegister);
    if (row.taken) {
      EXPECT_EQ(st, VI_SUCCESS) << error;
      EXPECT_EQ(found, row.identification);
      EXPECT_EQ(Ask(*line.session, error, "A2?\n", false), "own\n") << error;
      EXPECT_EQ(Ask(*line.session, error, "V?\n", false), row.identification + "\n") << error;
      continue;
    }
    EXPECT_EQ(st, VI_ERROR_IO);
    EXPECT_EQ(found, "");
    const std::vector<Values> asked = line.at.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(Holds(error, "asked \"*ESE?;*ESE 37;*IDN?\"")) << error;
    EXPECT_TRUE(Holds(error, "'" + Dec(Check(asked[0])) + ";" + row.identification + "' came")) << error;
  }
}

// At the open, a line sent unasked after the answer to the question is
// never kept as the identification: come before "*ESE?;*ESE 37;*IDN?" left,
// it keeps that message back (the register is set back alone); come after
// it, ahead of its answer, it does not begin with the value b the session
// wrote, and is refused. Initialize fails, saying what came, and the next
// call finds the place again and reads its own answer.
TEST_F(SerialPlace, AtTheOpenALineSentUnaskedAfterThePlaceIsNeverTheIdentification) {
  const std::vector<std::pair<const char*, Leftover>> lines = {
      {"another value, then an identification",
       [](Values v) { return Dec(Check(v) ^ 1) + ";ACME,PSU-9,SN0,9.9"; }},
      {"an identification", Text("ACME,PSU-9,SN0,9.9")},
      {"a reading", Text("12.25")},
  };
  for (const bool ahead : {false, true}) {
    for (const auto& [name, unasked] : lines) {
      SCOPED_TRACE(std::string(name) + (ahead ? ", ahead of the answer to Initialize's message" : ""));
      OwnLine line{kIdentification};
      const Leftover ended = [unasked = unasked](Values v) { return unasked(v) + "\n"; };
      if (ahead)
        line.at.Ahead("*ESE?;*ESE ", ended);
      else
        line.at.After(ended);
      ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
      std::string found;
      EXPECT_NE(line.session->FindPlace(kTimeout, found, error), VI_SUCCESS);
      EXPECT_EQ(found, "");
      const std::vector<Values> asked = line.at.Asked();
      ASSERT_FALSE(asked.empty());
      EXPECT_TRUE(Holds(error, "'" + unasked(asked[0]) + "'")) << error;
      EXPECT_TRUE(Holds(error, ahead ? "did not identify itself" : "no question asked for")) << error;
      EXPECT_EQ(Ask(*line.session, error), "own\n") << error;
      // The register set back in Initialize's message, or alone where that
      // was kept back (the instrument took it before the question it answered).
      const Lines sent = line.at.Sent();
      ASSERT_GE(sent.size(), 3u);
      EXPECT_EQ(sent[2], ahead ? "*ESE?;*ESE 37;*IDN?" : "*ESE 37");
      EXPECT_EQ(line.at.Register(), kRegister) << "the first question left " << Check(asked[0]);
    }
  }
}

// A program killed at once after its Initialize failed on a line sent
// unasked after the place leaves the register as it was found: the message
// after the place was kept back, and the register was set back alone
// before Initialize returned. The next session reads what it held.
TEST_F(SerialPlace, AnInitializeKeptBackByALineSentUnaskedSetsTheRegisterBackBeforeItReturns) {
  OwnLine line{kIdentification};
  line.at.After(Text("12.25\n"));
  // The program, in a process of its own (a child of a program with
  // threads): Initialize's search, and killed as soon as it failed.
  ortolm::test::ChildProcess program([&] {
    std::string failure;
    if (line.Open(failure) != VI_SUCCESS) {
      std::fprintf(stderr, "the program's open: %s\n", failure.c_str());
      return 2;
    }
    std::string found;
    if (line.session->FindPlace(kTimeout, found, failure) == VI_SUCCESS || !Holds(failure, "no question asked for")) {
      std::fprintf(stderr, "the program's Initialize did not fail on the line sent unasked: '%s' %s\n", found.c_str(),
                   failure.c_str());
      return 3;
    }
    ::kill(::getpid(), SIGKILL);
    return 4;
  });
  EXPECT_EQ(program.Wait(), "signal " + std::to_string(SIGKILL));
  EXPECT_TRUE(line.at.AwaitLines(3));
  EXPECT_EQ(line.at.Sent(), (Lines{"", kQuestion, "*ESE " + Dec(kRegister)}));
  const std::vector<Values> asked = line.at.Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(line.at.Register(), kRegister) << "the question left " << Check(asked[0]);
  std::string found;
  ASSERT_EQ(line.Open(error), VI_SUCCESS) << error;
  ASSERT_EQ(line.session->FindPlace(kTimeout, found, error), VI_SUCCESS) << error;
  EXPECT_EQ(Ask(*line.session, error, "*ESE?\n"), Dec(kRegister) + "\n") << error;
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

// After the place, a line that no question owes (a reading, an empty line,
// a line of the answer's shape, the identification, an answer) puts the
// place in doubt: the query that meets it fails clearly and sends nothing,
// the line is never handed to it, and the session finds its place again
// (its question, then the register set back) before the next query, which
// reads its own answer.
TEST_F(SerialPlace, ALineNoQuestionOwesAfterThePlaceIsNeverAnAnswer) {
  Open();
  for (const std::string unasked : {"0", "", "37;37;5;6", kIdentification, "own"}) {
    SCOPED_TRACE("'" + unasked + "'");
    const std::size_t from = instrument.Received().size();
    far.Send(unasked + "\n");
    ASSERT_TRUE(AwaitArrived(unasked.size() + 1));
    EXPECT_EQ(Ask(*transport, error), "");
    EXPECT_TRUE(Holds(error, "a line came that no question asked for ('" + unasked + "')")) << error;
    EXPECT_TRUE(Holds(error, "The message was not sent.")) << error;
    ASSERT_TRUE(instrument.AwaitIdle());
    EXPECT_EQ(instrument.Sent(from), Lines{});
    ExpectOwnAnswer();
    EXPECT_EQ(instrument.Sent(from), (Lines{"", kQuestion, "*ESE 37", "A2?"}));
    EXPECT_EQ(instrument.Register(), kRegister);
  }
}

// An instrument that keeps sending lines nobody asked for: every call ends
// within its bound, failing clearly when it meets such a line, and none
// waits for ever. (A line that arrives while a query is owed cannot be told
// from its answer.) Once the instrument stops, a query reads its own answer
// or fails clearly on a line left from then, and the next reads its own.
TEST_F(SerialPlace, AnInstrumentThatKeepsSendingUnaskedFailsClearlyAndNeverLoops) {
  Open();
  std::atomic<bool> sending{true};
  std::thread chatter([&] {
    while (sending) {
      far.Send("POWER ON\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(AwaitArrived(1));
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call);
    const Clock::time_point start = Clock::now();
    std::string text;
    ViStatus st = SendDriver("A2?\n", kShortTimeout);
    if (st == VI_SUCCESS) st = Receive(text, true, kShortTimeout);
    if (st == VI_SUCCESS_TERM_CHAR) {
      EXPECT_TRUE(text == "own\n" || text == "POWER ON\n") << text;
    } else {
      EXPECT_FALSE(error.empty());
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3 * kShortTimeout) + kMargin) << error;
  }
  sending = false;
  chatter.join();
  ASSERT_TRUE(instrument.AwaitIdle());
  const std::string first = Ask(*transport, error);
  if (first != "own\n") {
    EXPECT_TRUE(Holds(error, "no question asked for")) << first << error;
  }
  ExpectOwnAnswer();
}

}  // namespace
}  // namespace serialplace
