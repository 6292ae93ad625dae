// The search for a serial session's place in the instrument's replies,
// driven by hand in virtual time: the question it asks and the values it
// draws, the line that is the place and the lines that never are, how many
// bytes came before it, what the register held, one question at a time, an
// instrument that sends the question back, what a failure says, and a place
// doubted. What is expected comes from IEEE 488.2: an instrument holds what
// "*ESE <n>" writes, reads it back with "*ESE?" as a whole number (NR1) from
// 0 to 255, and answers a compound query in one line, its answers separated
// by ';'. Its behaviour on every kind of instrument, pace and port is the
// simulated line's (serial_place_model_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/visa/PlaceSearch.h"

namespace placesearch {
namespace {

using ortolm::visa::CPlaceSearch;
using Kind = CPlaceSearch::Step::Kind;
using Nanos = CPlaceSearch::Nanos;
constexpr Nanos kMs = 1'000'000;
constexpr Nanos kSecond = 1000 * kMs;
constexpr const char* kId = "ORVANE,TQV-A1,EMU00001,1.00";

// What a step of the search said to do, as a failure prints it.
std::string Say(const CPlaceSearch::Step& step) {
  switch (step.kind) {
    case Kind::Wait: return "Wait";
    case Kind::Send: return "Send";
    case Kind::Read: return "Read";
    case Kind::Found: return "Found";
    case Kind::Expired: return "Expired";
    case Kind::Refused: return "Refused";
  }
  return "?";
}

// The two values a question writes into the register.
struct Values {
  int a = -1;
  int b = -1;
  bool operator==(const Values&) const = default;
  bool operator<(const Values& other) const { return std::pair(a, b) < std::pair(other.a, other.b); }
};

// The check value a question with `v` writes last: what the next question
// reads after it, the same for every session.
int K(int a, int b) { return CPlaceSearch::CheckValue(static_cast<uint8_t>(a), static_cast<uint8_t>(b)); }

// The values of "*ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?;*ESE k" (a, b and k NR1,
// 0 to 255, k the check value of a and b); nothing for any other text.
std::optional<Values> ValuesOf(const std::string& question) {
  static const std::regex form(
      R"(\*ESE\?;\*ESE\?;\*ESE (0|[1-9][0-9]{0,2});\*ESE\?;\*ESE (0|[1-9][0-9]{0,2});\*ESE\?;\*ESE (0|[1-9][0-9]{0,2}))");
  std::smatch match;
  if (!std::regex_match(question, match, form)) return std::nullopt;
  const Values values{std::stoi(match[1]), std::stoi(match[2])};
  if (values.a > 255 || values.b > 255 || std::stoi(match[3]) != K(values.a, values.b)) return std::nullopt;
  return values;
}

std::string N(int value) { return std::to_string(value); }

// An instrument's answer to the question with `v` when its register held x:
// the register read twice, then after each write.
std::string Answer(int x, int a, int b) { return N(x) + ";" + N(x) + ";" + N(a) + ";" + N(b); }
std::string Answer(int x, Values v) { return Answer(x, v.a, v.b); }
int K(Values v) { return K(v.a, v.b); }

std::size_t Lines(const std::string& bytes) {
  std::size_t lines = 0;
  for (const char c : bytes) lines += c == '\n' ? 1 : 0;
  return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A session's search on a line driven by hand: its clock, the calls it
// makes, and every message it sent (each leaves the port at once; the
// port's position counts the bytes written, a line feed after each).
class Session {
 public:
  explicit Session(uint64_t seed = 2024, CPlaceSearch::Goal goal = CPlaceSearch::Goal::SetBack) {
    m_search.Start(seed, goal);
  }
  CPlaceSearch& Search() { return m_search; }
  Nanos Now() const { return m_now; }
  void At(Nanos now) { m_now = now; }
  void Pass(Nanos time) { m_now += time; }
  // A call begins now and may wait `wait`.
  void Call(Nanos wait) { m_search.Call(m_now, m_now + wait); }
  // What the search says now, each message it asks for sent: "Ask" once
  // its question went out (the lone terminator before it too), "SetBack"
  // or "Identify" once such a message went out, else what it said.
  std::string Next() {
    for (;;) {
      const CPlaceSearch::Step step = m_search.Next(m_now);
      m_until = step.until;
      if (step.kind != Kind::Send) return Say(step);
      const CPlaceSearch::Purpose purpose = m_search.Sending();
      m_sent.push_back(m_search.Message());
      m_position += m_search.Message().size() + 1;
      if (purpose == CPlaceSearch::Purpose::Question) m_questions.push_back(m_search.Message());
      m_search.Sent(m_now, m_position);
      switch (purpose) {
        case CPlaceSearch::Purpose::EndLine: continue;
        case CPlaceSearch::Purpose::Question: return "Ask";
        case CPlaceSearch::Purpose::SetBack: return "SetBack";
        case CPlaceSearch::Purpose::Identify: return "Identify";
      }
    }
  }
  // Where the last Next said Wait: until when.
  Nanos Until() const { return m_until; }
  // A call that may wait `wait` begins now and asks at once: the values asked.
  Values CallAndAsk(Nanos wait = kSecond) {
    Call(wait);
    EXPECT_EQ(Next(), "Ask");
    return Last();
  }
  // Once the place is found: the set-back the search sends next.
  std::string SetBack() {
    EXPECT_EQ(Next(), "SetBack");
    return m_sent.empty() ? "" : m_sent.back();
  }
  // The values of the last question sent.
  Values Last() const {
    if (m_questions.empty()) {
      ADD_FAILURE() << "no question was sent";
      return {};
    }
    const std::optional<Values> values = ValuesOf(m_questions.back());
    if (!values) ADD_FAILURE() << "not the question: " << m_questions.back();
    return values.value_or(Values{});
  }
  const std::vector<std::string>& Questions() const { return m_questions; }
  // Every message sent, a lone terminator as "".
  const std::vector<std::string>& Sent() const { return m_sent; }
  // The port's position: the bytes written so far.
  uint64_t Position() const { return m_position; }
  // The port discarded what was written from `from` on.
  void Discard(uint64_t from) { m_search.Discarded(m_now, from); }
  // ... the last message sent, all of it.
  void DiscardLast() { Discard(m_position - (m_sent.empty() ? 0 : m_sent.back().size() + 1)); }
  // `bytes` come now, in one piece: how many came before the place.
  std::size_t Receive(const std::string& bytes) {
    return m_search.Received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m_now);
  }
  // ... a byte at a time, each on its own.
  std::size_t ReceiveByteByByte(const std::string& bytes) {
    std::size_t before = 0;
    for (const char c : bytes) before += Receive(std::string(1, c));
    return before;
  }

 private:
  CPlaceSearch m_search;
  Nanos m_now = 100 * kSecond;
  Nanos m_until = 0;
  uint64_t m_position = 0;
  std::vector<std::string> m_questions;
  std::vector<std::string> m_sent;
};

// ---------------------------------------------------------------------------
// The question

TEST(PlaceSearch, AFreshSearchAsksAtOnceAQuestionThatReadsTheRegisterTwiceThenWritesTwoValues) {
  for (const uint64_t seed : {0ull, 1ull, 2ull, 2024ull, 0xFFFF'FFFF'FFFF'FFFFull}) {
    Session s(seed);
    EXPECT_TRUE(s.Search().Seeking()) << seed;
    EXPECT_FALSE(s.Search().Placed()) << seed;
    s.Call(kSecond);
    ASSERT_EQ(s.Next(), "Ask") << "seed " << seed;
    EXPECT_TRUE(ValuesOf(s.Questions().back())) << "seed " << seed << ": " << s.Questions().back();
    // A lone terminator first: it ends any part of a line the instrument holds.
    EXPECT_EQ(s.Sent(), (std::vector<std::string>{"", s.Questions().back()})) << "seed " << seed;
  }
}

TEST(PlaceSearch, EachSessionDrawsValuesOfItsOwnAndItsSeedReplaysThem) {
  // A handful of sessions ask as many different questions.
  std::set<Values> firsts;
  const std::vector<uint64_t> seeds = {0, 1, 2, 3, 1000, 0x1234'5678'9ABC'DEF0ull, 0xFFFF'FFFF'FFFF'FFFFull};
  for (const uint64_t seed : seeds) firsts.insert(Session(seed).CallAndAsk());
  EXPECT_EQ(firsts.size(), seeds.size());

  // Both values range over the whole register, from at least 16 random bits:
  // 4000 sessions draw nearly 4000 pairs (about 3880 of 65,536 pairs; of 256
  // they could draw no more than 256).
  std::set<Values> pairs;
  std::set<int> as;
  std::set<int> bs;
  for (uint64_t seed = 1; seed <= 4000; ++seed) {
    const Values v = Session(seed).CallAndAsk();
    pairs.insert(v);
    as.insert(v.a);
    bs.insert(v.b);
  }
  EXPECT_GE(pairs.size(), 3800u);
  EXPECT_EQ(as.size(), 256u);
  EXPECT_EQ(bs.size(), 256u);
  EXPECT_EQ(*as.begin(), 0);
  EXPECT_EQ(*as.rbegin(), 255);

  // The same seed asks the same questions, in the same order, through new
  // questions and new searches alike (a model replays a session by it).
  auto questions = [](uint64_t seed) {
    Session s(seed);
    s.CallAndAsk();
    s.DiscardLast();
    s.Next();
    s.Receive(Answer(3, s.Last()) + "\n");
    s.SetBack();
    s.Search().Doubt();
    s.CallAndAsk();
    return s.Questions();
  };
  const std::vector<std::string> first = questions(77);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(questions(77), first);
  EXPECT_NE(questions(78), first);
}

// Every question of a session, after a discarded one or after a doubt,
// carries a pair of values it has not asked before (here over 256
// questions, far more than a search asks): an answer to an earlier question
// is then never taken for the current one's.
TEST(PlaceSearch, ANewQuestionNeverAsksAPairTheSessionAskedBefore) {
  Session s(5);
  std::vector<Values> asked{s.CallAndAsk()};
  for (int round = 1; round < 256; ++round) {
    s.Pass(10 * kMs);
    if (round % 2 == 1) {
      s.DiscardLast();
    } else {
      ASSERT_EQ(s.Receive(Answer(9, asked.back()) + "\n"), Answer(9, asked.back()).size() + 1);
      ASSERT_TRUE(s.Search().Placed()) << round;
      ASSERT_EQ(s.SetBack(), "*ESE 9") << round;
      s.Search().Doubt();
      s.Call(kSecond);
    }
    ASSERT_EQ(s.Next(), "Ask") << round;
    asked.push_back(s.Last());
  }
  EXPECT_EQ(std::set<Values>(asked.begin(), asked.end()).size(), asked.size());
}

// ---------------------------------------------------------------------------
// The place

// The line that ends with the values ends where the place is: every byte up
// to its line feed came before it, none after. In one piece, byte by byte,
// or split anywhere.
TEST(PlaceSearch, TheLineThatEndsWithTheValuesIsThePlace) {
  struct Row {
    const char* name;
    std::string before;  // lines before the answer
    int held;            // what the register held
    const char* end;     // the answer's terminator
    std::string after;   // what came after the place
  };
  const std::vector<Row> rows = {
      {"alone", "", 0, "\n", ""},
      {"alone, CR LF", "", 0, "\r\n", ""},
      {"after leftovers", std::string(kId) + "\n1.5\nE,TQV-A1,EMU00001,1.00\n", 37, "\n", std::string(kId) + "\n"},
      {"after leftovers, CR LF", std::string(kId) + "\r\n+9.91E+37\r\n", 255, "\r\n", "0\r\n"},
      {"part of the next reply after it", "0.731\n", 128, "\n", "ORVA"},
  };
  enum class Pieces { One, ByteByByte, Two };
  for (const Row& row : rows) {
    for (const Pieces pieces : {Pieces::One, Pieces::ByteByByte, Pieces::Two}) {
      // Every session below has the same seed, and asks these values.
      const Values v = Session().CallAndAsk();
      const std::string answer = Answer(row.held, v) + row.end;
      const std::string stream = row.before + answer + row.after;
      const std::size_t place = row.before.size() + answer.size();
      // Where the stream is split in two: at every byte.
      const std::size_t splits = pieces == Pieces::Two ? stream.size() + 1 : 1;
      for (std::size_t split = 0; split < splits; ++split) {
        const std::string where =
            std::string(row.name) + (pieces == Pieces::One          ? ", in one piece"
                                     : pieces == Pieces::ByteByByte ? ", byte by byte"
                                                                    : ", split at " + N(static_cast<int>(split)));
        Session s;
        s.CallAndAsk();
        s.Pass(20 * kMs);
        std::size_t before = 0;
        switch (pieces) {
          case Pieces::One: before = s.Receive(stream); break;
          case Pieces::ByteByByte: before = s.ReceiveByteByByte(stream); break;
          case Pieces::Two:
            before = s.Receive(stream.substr(0, split));
            EXPECT_EQ(before, std::min(split, place)) << where;
            s.Pass(kMs);
            before += s.Receive(stream.substr(split));
            break;
        }
        EXPECT_EQ(before, place) << where;
        ASSERT_TRUE(s.Search().Placed()) << where;
        EXPECT_FALSE(s.Search().Seeking()) << where;
        EXPECT_TRUE(s.Search().Holds()) << where;
        EXPECT_EQ(s.Search().PlaceLine(), Lines(row.before) + 1) << where;
        EXPECT_EQ(s.Search().RegisterBefore(), row.held) << where;
        EXPECT_EQ(s.Search().RegisterNow(), K(v)) << where;
        EXPECT_EQ(s.SetBack(), "*ESE " + N(row.held)) << where;
        EXPECT_EQ(s.Next(), "Found") << where;
        EXPECT_FALSE(s.Search().Holds()) << where;
        // What comes after the place is the session's own.
        EXPECT_EQ(s.Receive("1.5\n"), 0u) << where;
        EXPECT_EQ(s.Questions().size(), 1u) << where;
      }
    }
  }
}

// The place counts the lines that ended since the search began: what came
// before the question counts too.
TEST(PlaceSearch, ThePlaceLineCountsEveryLineSinceTheSearchBegan) {
  Session s;
  s.Receive("E,TQV-A1,EMU00001,1.00\n1.5\n");
  const Values v = s.CallAndAsk();
  EXPECT_EQ(s.Search().PlaceLine(), 0u);
  s.Receive("0\n");
  s.Receive(Answer(4, v) + "\n");
  ASSERT_TRUE(s.Search().Placed());
  EXPECT_EQ(s.Search().PlaceLine(), 4u);
}

// No line that comes before the answer is taken for it, whatever its shape:
// leftovers, replies cut or joined, answers to other questions, answers of
// another shape. The answer after them is the place.
TEST(PlaceSearch, NoOtherLineIsThePlace) {
  struct Row {
    const char* name;
    std::string (*lines)(Values);  // what comes before the answer, whole lines
  };
  const std::vector<Row> rows = {
      {"an identification left over", [](Values) { return std::string(kId) + "\n"; }},
      {"the rest of one", [](Values) { return std::string("E,TQV-A1,EMU00001,1.00\n"); }},
      {"readings and statuses", [](Values) { return std::string("1.5\n0\n+9.91E+37\n255\n0,1,2,3\n"); }},
      {"the answer cut after its third field", [](Values v) { return "12;12;" + N(v.a) + "\n"; }},
      {"the answer cut before its last field", [](Values v) { return "12;12;" + N(v.a) + ";\n"; }},
      {"the answer over two lines", [](Values v) { return "12;12;" + N(v.a) + ";\n" + N(v.b) + "\n"; }},
      {"the answer in four lines", [](Values v) { return "12\n12\n" + N(v.a) + "\n" + N(v.b) + "\n"; }},
      {"the values alone", [](Values v) { return N(v.a) + ";" + N(v.b) + "\n"; }},
      {"the values after one reading of the register", [](Values v) { return "12;" + N(v.a) + ";" + N(v.b) + "\n"; }},
      {"the first field empty", [](Values v) { return ";12;" + N(v.a) + ";" + N(v.b) + "\n"; }},
      {"another search's first value", [](Values v) { return Answer(12, (v.a + 1) % 256, v.b) + "\n"; }},
      {"another search's second value", [](Values v) { return Answer(12, v.a, (v.b + 1) % 256) + "\n"; }},
      {"the values reversed", [](Values v) { return Answer(12, v.b, v.a) + "\n"; }},
      {"the second field a reading", [](Values v) { return "1.5;" + N(v.a) + ";" + N(v.b) + "\n"; }},
      {"the second field a reading, after a first", [](Values v) { return "1.5;1.5;" + N(v.a) + ";" + N(v.b) + "\n"; }},
      {"the first field not ending as the second", [](Values v) { return "5;7;" + N(v.a) + ";" + N(v.b) + "\n"; }},
      {"the register past a byte", [](Values v) { return "256;256;" + N(v.a) + ";" + N(v.b) + "\n"; }},
      {"the first value past a byte", [](Values v) { return "12;12;" + N(v.a + 256) + ";" + N(v.b) + "\n"; }},
      {"the last value past a byte", [](Values v) { return "12;12;" + N(v.a) + ";" + N(v.b + 256) + "\n"; }},
      {"more after the values", [](Values v) { return Answer(12, v) + ";0\n"; }},
      {"a reading joined after the values", [](Values v) { return Answer(12, v) + "1.5\n"; }},
  };
  for (const Row& row : rows) {
    Session s;
    const Values v = s.CallAndAsk();
    ASSERT_NE(v.a, v.b) << "the values reversed would be the values";
    const std::string lines = row.lines(v);
    s.Pass(20 * kMs);
    EXPECT_EQ(s.Receive(lines), lines.size()) << row.name << ": " << lines;
    EXPECT_FALSE(s.Search().Placed()) << row.name << ": " << lines;
    EXPECT_EQ(s.Next(), "Wait") << row.name;
    s.Pass(20 * kMs);
    const std::string answer = Answer(12, v) + "\n";
    EXPECT_EQ(s.Receive(answer + kId), answer.size()) << row.name;
    EXPECT_TRUE(s.Search().Placed()) << row.name;
    EXPECT_EQ(s.Search().PlaceLine(), Lines(lines) + 1) << row.name;
    EXPECT_EQ(s.Search().RegisterBefore(), 12) << row.name;
    EXPECT_EQ(s.Questions().size(), 1u) << row.name;
  }
}

// A piece of an earlier reply, cut where the instrument took the question,
// runs into the front of the answer: the line still ends with the values,
// and the register's second reading shows what it held.
TEST(PlaceSearch, ACutPieceRunIntoTheAnswersFrontLeavesThePlaceAndTheRegisterReadable) {
  std::string block = "#42000";
  for (int k = 0; k < 2000; ++k) block.push_back(static_cast<char>(k % 256 == '\n' ? 0 : k % 256));
  struct Row {
    std::string piece;  // what ran into the answer
    int held;
    const char* line;  // the joined line, as it shows
  };
  const std::vector<Row> rows = {
      {"ORVA", 0, "ORVA0;0;a;b"},
      {"1.5", 37, "1.537;37;a;b"},
      {"9.91E+3", 7, "9.91E+37;7;a;b"},
      {"0;0;7;9;", 5, "0;0;7;9;5;5;a;b"},  // an earlier search's answer, its values cut off
      {"12;", 12, "12;12;12;a;b"},
      {block, 200, "a definite block's bytes, then 200;200;a;b"},
  };
  for (const Row& row : rows) {
    Session s;
    const Values v = s.CallAndAsk();
    const std::string line = row.piece + Answer(row.held, v) + "\n";
    EXPECT_EQ(s.Receive(line + "1"), line.size()) << row.line;
    ASSERT_TRUE(s.Search().Placed()) << row.line;
    EXPECT_EQ(s.Search().PlaceLine(), 1u) << row.line;
    EXPECT_EQ(s.Search().RegisterBefore(), row.held) << row.line;
    EXPECT_EQ(s.SetBack(), "*ESE " + N(row.held)) << row.line;
  }
}

// An answer to an earlier question of the same search, one whose answer
// was given up on when the port discarded output, is dropped like any line
// before the place; but it read the register before any later question
// wrote it, so the earliest answer says what to set back.
TEST(PlaceSearch, AnAnswerToAnEarlierQuestionIsDroppedButShowsWhatTheRegisterHeld) {
  struct Row {
    const char* name;
    std::vector<bool> answered;  // which of three questions are answered, in order
    int held;                    // what the earliest answer read
  };
  const std::vector<Row> rows = {
      {"all three answered", {true, true, true}, 17},
      {"the first lost", {false, true, true}, 40},
      {"the second lost", {true, false, true}, 17},
      {"only the last answered", {false, false, true}, 99},
  };
  for (const Row& row : rows) {
    Session s;
    std::vector<Values> asked{s.CallAndAsk()};
    for (int k = 1; k < 3; ++k) {
      s.Pass(5 * kMs);
      s.DiscardLast();
      ASSERT_EQ(s.Next(), "Ask") << row.name;
      asked.push_back(s.Last());
      EXPECT_NE(asked[k], asked[k - 1]) << row.name;
    }
    // The register holds what the last question that reached the
    // instrument wrote: each answer reads it.
    int held = row.held;
    for (std::size_t k = 0; k < asked.size(); ++k) {
      if (!row.answered[k]) continue;
      s.Pass(10 * kMs);
      const std::string answer = Answer(held, asked[k]) + "\n";
      const bool last = k + 1 == asked.size();
      EXPECT_EQ(s.Receive(answer), answer.size()) << row.name << ", answer " << k;
      EXPECT_EQ(s.Search().Placed(), last) << row.name << ", answer " << k;
      if (!last) {
        EXPECT_EQ(s.Next(), "Wait") << row.name << ", answer " << k;
      }
      held = K(asked[k]);
    }
    EXPECT_EQ(s.Search().RegisterBefore(), row.held) << row.name;
    EXPECT_EQ(s.Search().RegisterNow(), K(asked.back())) << row.name;
    EXPECT_EQ(s.SetBack(), "*ESE " + N(row.held)) << row.name;
    EXPECT_EQ(s.Questions().size(), 3u) << row.name;
  }
}

// ---------------------------------------------------------------------------
// One question at a time

// While the last question's answer can still come (a measurement of seconds
// before it), no other question leaves: not in the call, not in the calls
// after it, not at another Clear that discarded nothing.
TEST(PlaceSearch, WhileTheAnswerCanStillComeNoOtherQuestionLeaves) {
  Session s;
  const Nanos start = s.Now();
  s.CallAndAsk(10 * kSecond);
  s.At(start + 5500 * kMs);
  s.Receive("0.73");  // a reading under way
  for (const Nanos at : {start + 5500 * kMs, start + 9 * kSecond, start + 10 * kSecond - 1}) {
    s.At(at);
    EXPECT_EQ(s.Next(), "Wait") << (at - start) / kMs << " ms";
    EXPECT_LE(s.Until(), start + 10 * kSecond) << (at - start) / kMs << " ms";
    EXPECT_GT(s.Until(), at) << (at - start) / kMs << " ms";
  }
  s.At(start + 10 * kSecond);
  EXPECT_EQ(s.Next(), "Expired");

  // Calls of a second each, back to back, up to 10 s after the last byte.
  for (Nanos call = start + 10 * kSecond; call < start + 15 * kSecond; call += kSecond) {
    s.At(call);
    s.Search().AskAgain(s.Now());
    s.Call(kSecond);
    for (const Nanos at : {call, call + 499 * kMs, call + kSecond - 1}) {
      s.At(at);
      EXPECT_EQ(s.Next(), "Wait") << (at - start) / kMs << " ms";
      EXPECT_LE(s.Until(), call + kSecond) << (at - start) / kMs << " ms";
    }
    s.At(call + kSecond);
    EXPECT_EQ(s.Next(), "Expired") << (call - start) / kMs << " ms";
  }
  s.At(start + 15 * kSecond);
  s.Call(kSecond);
  s.At(start + 15500 * kMs - 1);
  EXPECT_EQ(s.Next(), "Wait");
  EXPECT_EQ(s.Questions().size(), 1u);
  // Quiet for 10 s since the last byte, the longest call: the answer is lost.
  s.At(start + 15500 * kMs);
  EXPECT_EQ(s.Next(), "Ask");
  ASSERT_EQ(s.Questions().size(), 2u);
  EXPECT_NE(ValuesOf(s.Questions()[0]), ValuesOf(s.Questions()[1]));
}

// Where the port discarded output that held the question, or part of it,
// its answer can no longer come whole: a new question goes out at once,
// after a lone terminator that ends the part the instrument holds. Where
// what it discarded came after the question, the question's answer can
// still come, and the search waits on.
TEST(PlaceSearch, AQuestionThePortDiscardedIsAskedAgainAtOnce) {
  struct Row {
    const char* name;
    int64_t from;  // where the port discarded from: from the question's end, in bytes
    bool again;
  };
  const std::vector<Row> rows = {
      {"all of it", -1000, true},
      {"its last byte, the line feed", -1, true},
      {"what was written after it", 0, false},
      {"nothing", 1000, false},
  };
  for (const Row& row : rows) {
    Session s;
    const Values first = s.CallAndAsk();
    s.Pass(300 * kMs);
    const int64_t from = static_cast<int64_t>(s.Position()) + row.from;
    s.Discard(static_cast<uint64_t>(std::max<int64_t>(0, from)));
    s.Call(kSecond);
    const std::size_t sent = s.Sent().size();
    EXPECT_EQ(s.Next(), row.again ? "Ask" : "Wait") << row.name;
    EXPECT_EQ(s.Questions().size(), row.again ? 2u : 1u) << row.name;
    if (row.again) {
      EXPECT_NE(s.Last(), first) << row.name;
      EXPECT_EQ(std::vector<std::string>(s.Sent().begin() + static_cast<std::ptrdiff_t>(sent), s.Sent().end()),
                (std::vector<std::string>{"", s.Questions().back()}))
          << row.name;
    }
    // One question at a time again.
    s.Pass(10 * kMs);
    EXPECT_EQ(s.Next(), "Wait") << row.name;
  }
}

// The last question is taken as lost once the line has stayed quiet, since
// it left and since the last byte, as long as the longest call of the
// search waited: not a nanosecond before.
TEST(PlaceSearch, AQuestionIsLostOnlyOnceTheLineStayedQuietAsLongAsTheLongestCall) {
  struct Row {
    const char* name;
    Nanos first;       // the call that asks, from 0
    Nanos later;       // the calls after it, back to back
    Nanos byteAt;      // when a byte came (< 0: before the question), if any
    const char* byte;  // ... what
    Nanos lostAt;
  };
  const std::vector<Row> rows = {
      {"nothing came", 12 * kSecond, 12 * kSecond, 0, nullptr, 12 * kSecond},
      {"part of a line came", 12 * kSecond, 12 * kSecond, 5 * kSecond, "0.5", 17 * kSecond},
      {"a line came", 12 * kSecond, 12 * kSecond, 7 * kSecond, "1.5\n", 19 * kSecond},
      {"a line came before the question", 12 * kSecond, 12 * kSecond, -5 * kSecond, "1.5\n", 12 * kSecond},
      {"later calls shorter than the first", 30 * kSecond, 12 * kSecond, 25 * kSecond, "0", 55 * kSecond},
      {"later calls longer than the first", 12 * kSecond, 40 * kSecond, 9 * kSecond, "0", 49 * kSecond},
      // Calls shorter than ten seconds, again and again (a measurement an
      // earlier program left may hold the answer up that long): ten seconds.
      {"short calls", 100 * kMs, 100 * kMs, 0, nullptr, 10 * kSecond},
      {"two-second calls", 2 * kSecond, 2 * kSecond, 1 * kSecond, "0", 11 * kSecond},
  };

  for (const Row& row : rows) {
    for (const Nanos at : {row.lostAt - 1, row.lostAt}) {
      const std::string where = std::string(row.name) + (at == row.lostAt ? ", at the bound" : ", just before it");
      Session s;
      const Nanos zero = s.Now();
      if (row.byte && row.byteAt < 0) {
        s.At(zero + row.byteAt);
        s.Receive(row.byte);
        s.At(zero);
      }
      s.CallAndAsk(row.first);
      if (row.byte && row.byteAt >= 0) {
        s.At(zero + row.byteAt);
        s.Receive(row.byte);
      }
      // The calls that began by then.
      for (Nanos call = zero + row.first; call <= zero + at; call += row.later) {
        s.At(call);
        s.Call(row.later);
      }
      s.At(zero + at);
      const std::string step = s.Next();
      EXPECT_EQ(step == "Ask", at == row.lostAt) << where << ": " << step;
      if (step == "Wait") {
        EXPECT_LE(s.Until(), zero + row.lostAt) << where;
      }
    }
  }
}

// A call of no time, or one whose deadline has passed, asks its question
// once and then says its time is up: it never asks again and again.
TEST(PlaceSearch, ACallOfNoTimeAsksOnceAndExpires) {
  for (const Nanos wait : {Nanos{0}, Nanos{50}, -kSecond}) {
    Session s;
    s.CallAndAsk(wait);
    for (int step = 0; step < 5; ++step) {
      s.At(s.Now() + 1000);
      EXPECT_EQ(s.Next(), "Expired") << wait << " ns, step " << step;
    }
    EXPECT_EQ(s.Questions().size(), 1u) << wait << " ns";
  }
}

// A call ends at its deadline, and not before.
TEST(PlaceSearch, ACallExpiresAtItsDeadlineAndNotBefore) {
  Session s;
  const Nanos start = s.Now();
  s.CallAndAsk(1000 * kMs);
  s.At(start + 300 * kMs);
  s.Receive("0.5");
  for (Nanos at = start; at < start + 1000 * kMs; at += 100 * kMs) {
    s.At(at);
    EXPECT_EQ(s.Next(), "Wait") << (at - start) / kMs << " ms";
    EXPECT_LE(s.Until(), start + 1000 * kMs) << (at - start) / kMs << " ms";
  }
  s.At(start + 1000 * kMs - 1);
  EXPECT_EQ(s.Next(), "Wait");
  for (const Nanos at : {start + 1000 * kMs, start + 1001 * kMs, start + 1200 * kMs}) {
    s.At(at);
    EXPECT_EQ(s.Next(), "Expired") << (at - start) / kMs << " ms";
  }
  EXPECT_EQ(s.Questions().size(), 1u);

  // Where the question is lost at the deadline too, at most one more leaves.
  Session t;
  t.CallAndAsk(1000 * kMs);
  t.Pass(1000 * kMs);
  int asked = 0;
  std::string step;
  for (int k = 0; k < 5 && (step = t.Next()) == "Ask"; ++k) ++asked;
  EXPECT_EQ(step, "Expired");
  EXPECT_LE(asked, 1);
}

// A call with no time to wait (a timeout of 0, a deadline already past)
// ends at once, after at most one question: a caller that sends what the
// search asks for and asks it again is never held in a loop.
TEST(PlaceSearch, ACallWithNoTimeEndsAfterAtMostOneQuestion) {
  struct Row {
    const char* name;
    Nanos deadline;  // after the call's start
    Nanos step;      // how long each question takes to leave
  };
  const std::vector<Row> rows = {
      {"a timeout of 0", 0, 0},
      {"a timeout of 0, each question taking a microsecond", 0, 1000},
      {"a timeout of 0 whose deadline was read just after the start", 50, 1000},
      {"a deadline already past", -5 * kMs, 1000},
  };
  for (const Row& row : rows) {
    Session s;
    s.Search().Call(s.Now(), s.Now() + row.deadline);
    int asked = 0;
    std::string step;
    for (int k = 0; k < 10 && (step = s.Next()) == "Ask"; ++k) {
      ++asked;
      s.Pass(row.step);
    }
    EXPECT_EQ(step, "Expired") << row.name;
    EXPECT_LE(asked, 1) << row.name;
  }
}

// A program that polls with a timeout of 0 makes only calls of no time.
// While the answer to the last question can still come they ask nothing;
// once it is lost, the next asks anew, once, and a later one finds the
// place the new question's answer gives.
TEST(PlaceSearch, CallsOfNoTimeAskAgainOnceTheQuestionIsLost) {
  for (const Nanos wait : {Nanos{0}, -kMs}) {
    const std::string where = std::to_string(wait) + " ns";
    Session s;
    const Values first = s.CallAndAsk(wait);
    EXPECT_EQ(s.Next(), "Expired") << where;
    for (int call = 1; call < 10; ++call) {
      s.Pass(kSecond);
      s.Call(wait);
      EXPECT_EQ(s.Next(), "Expired") << where << ", " << call << " s after the question";
    }
    s.Pass(kSecond);
    s.Call(wait);
    EXPECT_EQ(s.Next(), "Ask") << where;
    EXPECT_EQ(s.Next(), "Expired") << where;
    ASSERT_EQ(s.Questions().size(), 2u) << where;
    const Values second = s.Last();
    EXPECT_NE(second, first) << where;
    s.Pass(20 * kMs);
    s.Receive(Answer(9, second) + "\n");
    EXPECT_TRUE(s.Search().Placed()) << where;
    s.Call(wait);
    EXPECT_EQ(s.SetBack(), "*ESE 9") << where;
  }
}

// ---------------------------------------------------------------------------
// An instrument that sends the question back

// An instrument that echoes what it receives sends the question back as a
// line before its answer: none of its replies can be told from an echo, so
// its answer is not the place, and the call ends at once, saying why. The
// next call asks anew.
TEST(PlaceSearch, AnInstrumentThatSendsTheQuestionBackIsNeverPlaced) {
  struct Row {
    const char* name;
    std::string before;  // what comes before the echo, on its line
    const char* end;
  };
  const std::vector<Row> rows = {
      {"the question alone", "", "\n"},
      {"with CR LF", "", "\r\n"},
      {"after a cut piece", "ORVA", "\n"},
  };
  for (const Row& row : rows) {
    Session s;
    const Nanos start = s.Now();
    const Values v = s.CallAndAsk(2 * kSecond);
    const std::string question = s.Questions().back();
    s.Pass(5 * kMs);
    const std::string echo = row.before + question + row.end;
    EXPECT_EQ(s.Receive(echo), echo.size()) << row.name;
    EXPECT_FALSE(s.Search().Placed()) << row.name;
    s.Pass(20 * kMs);
    const std::string answer = Answer(3, v) + row.end;
    EXPECT_EQ(s.Receive(answer), answer.size()) << row.name;
    EXPECT_FALSE(s.Search().Placed()) << row.name;
    EXPECT_TRUE(s.Search().Seeking()) << row.name;
    EXPECT_EQ(s.Next(), "Expired") << row.name;
    EXPECT_LT(s.Now(), start + 2 * kSecond);
    const std::string state = s.Search().State();
    EXPECT_TRUE(Contains(state, question)) << row.name << ": " << state;
    EXPECT_TRUE(Contains(state, "question back")) << row.name << ": " << state;
    // What comes meanwhile is still before the place.
    EXPECT_EQ(s.Receive("1\n"), 2u) << row.name;

    s.Pass(kSecond);
    s.Call(2 * kSecond);
    EXPECT_EQ(s.Next(), "Ask") << row.name;
    ASSERT_EQ(s.Questions().size(), 2u) << row.name;
    EXPECT_NE(s.Last(), v) << row.name;
    // It echoes the new one too.
    s.Receive(s.Questions().back() + row.end + Answer(K(v), s.Last()) + row.end);
    EXPECT_FALSE(s.Search().Placed()) << row.name;
    EXPECT_EQ(s.Next(), "Expired") << row.name;
  }
}

// ---------------------------------------------------------------------------
// What a failure says

// The search says what it asked and what came since: no line, part of one,
// or the last line (and part of another), quoted but never at any length.
TEST(PlaceSearch, ItsStateSaysWhatWasAskedAndWhatCame) {
  struct Row {
    const char* name;
    std::string came;
    std::vector<std::string> says;
  };
  const std::vector<Row> rows = {
      {"nothing", "", {"no line"}},
      {"part of a line", "0;0;1", {"part of a line", "'0;0;1'"}},
      {"a line", std::string(kId) + "\n", {std::string("'") + kId + "'"}},
      {"lines and part of another", "1.5\nORVANE,TQV\nE,TQ", {"'ORVANE,TQV'", "'E,TQ'"}},
      // An instrument that does not hold what "*ESE" writes.
      {"an answer without the values", "0;0;0;0\n", {"'0;0;0;0'"}},
      // One that answers a compound query in several lines.
      {"an answer in lines", "0\n0\n7\n9\n", {"'9'"}},
  };
  for (const Row& row : rows) {
    Session s;
    const Nanos start = s.Now();
    s.CallAndAsk(kSecond);
    s.Pass(30 * kMs);
    s.Receive(row.came);
    s.At(start + kSecond);
    // (Where the line stayed quiet all the call, the next question leaves first.)
    std::string step = s.Next();
    if (step == "Ask") step = s.Next();
    EXPECT_EQ(step, "Expired") << row.name;
    const std::string state = s.Search().State();
    EXPECT_TRUE(Contains(state, s.Questions().back())) << row.name << ": " << state;
    EXPECT_TRUE(Contains(state, ";" + N(s.Last().a) + ";" + N(s.Last().b))) << row.name << ": " << state;
    for (const std::string& part : row.says) EXPECT_TRUE(Contains(state, part)) << row.name << ": " << state;
  }

  // Before its question it says it has asked nothing yet.
  Session fresh;
  fresh.Call(kSecond);
  EXPECT_FALSE(Contains(fresh.Search().State(), "*ESE")) << fresh.Search().State();

  // What came is quoted in part: the text does not grow with it.
  for (const std::string& came : {std::string(100'000, '7'), std::string(100'000, '7') + "\n"}) {
    Session s;
    s.CallAndAsk();
    s.Receive(came);
    EXPECT_LT(s.Search().State().size(), 1000u) << came.size();
  }
}

// ---------------------------------------------------------------------------
// A place doubted, and no search

// A line after the place that no question owes shows it was wrong: the
// search begins again with new values, and what comes is before the place
// again, the last search's answer too.
TEST(PlaceSearch, ADoubtedPlaceIsSoughtAgainWithNewValues) {
  Session s;
  const Values first = s.CallAndAsk();
  s.Receive(Answer(6, first) + "\n");
  ASSERT_TRUE(s.Search().Placed());
  EXPECT_EQ(s.SetBack(), "*ESE 6");
  EXPECT_EQ(s.Receive("1.5\n"), 0u);

  s.Search().Doubt();
  EXPECT_TRUE(s.Search().Seeking());
  EXPECT_FALSE(s.Search().Placed());
  EXPECT_EQ(s.Receive("1.5\n"), 4u);
  s.Pass(kMs);
  const Values second = s.CallAndAsk();
  EXPECT_NE(second, first);
  // A line with the first search's values: no answer to this one.
  const std::string again = Answer(77, first) + "\n";
  EXPECT_EQ(s.Receive(again), again.size());
  EXPECT_FALSE(s.Search().Placed());
  EXPECT_EQ(s.Next(), "Wait");
  // The register holds what the set-back wrote.
  const std::string answer = Answer(6, second) + "\n";
  EXPECT_EQ(s.Receive(answer + "0\n"), answer.size());
  ASSERT_TRUE(s.Search().Placed());
  EXPECT_EQ(s.Search().RegisterBefore(), 6);
  EXPECT_EQ(s.Search().RegisterNow(), K(second));
  EXPECT_EQ(s.SetBack(), "*ESE 6");
}

// A session that never began a search is in its place: every byte is its own.
TEST(PlaceSearch, WithNoSearchEveryByteIsTheSessions) {
  CPlaceSearch search;
  EXPECT_FALSE(search.Seeking());
  EXPECT_FALSE(search.Placed());
  EXPECT_FALSE(search.Holds());
  search.Call(0, kSecond);
  EXPECT_EQ(Say(search.Next(0)), "Found");
  const std::string line = std::string(kId) + "\n";
  EXPECT_EQ(search.Received(reinterpret_cast<const uint8_t*>(line.data()), line.size(), 0), 0u);
  search.AskAgain(0);
  search.Discarded(0, 0);
  EXPECT_EQ(Say(search.Next(0)), "Found");
}

// ---------------------------------------------------------------------------
// The register set back to what it held before this driver's questions

// An earlier question of this driver's (another program's search killed or
// given up on, or this session's own) whose answer reached the session
// wrote the register before the session's question read it: it wrote a
// and b, which its answer "u;u;a;b" shows, then the check value of the two,
// which the next question read. Following such answers back, each check
// value what the next one (or the place's answer) read, the register held
// the first u. A line of that shape whose check value the next did not
// read ends the chain (something else wrote the register between them, or
// another reply ran into a piece of an answer cut short); lines of other
// shapes are no part of it. The place itself rests on the session's values
// alone.
TEST(PlaceSearch, TheRegisterIsSetBackToWhatItHeldBeforeTheFirstQuestionWhoseAnswerCame) {
  const auto line = [](int u, int c, int d) { return Answer(u, c, d) + "\n"; };
  const int k = K(24, 246);
  struct Row {
    const char* name;
    std::string before;  // lines before the answer
    int read;            // what the session's question read
    int held;            // what the register held before this driver's questions
  };
  const std::vector<Row> rows = {
      {"no earlier answer", "1.5\n", k, k},
      {"one earlier answer", line(37, 24, 246), k, 37},
      {"one, with CR LF", "37;37;24;246\r\n", k, 37},
      {"one, a cut piece run into its front", "ORVA" + line(37, 24, 246), k, 37},
      {"one, with other lines before and after it", "1.5\n" + line(37, 24, 246) + "ORVANE,TQV-A1,X,1\n0\n", k, 37},
      {"two, in turn", line(13, 5, 6) + line(K(5, 6), 24, 246), k, 13},
      {"three, in turn", line(0, 1, 2) + line(K(1, 2), 3, 4) + line(K(3, 4), 5, 6), K(5, 6), 0},
      {"two, the first's check value not what the second read", line(13, 5, 6) + line(K(5, 6) ^ 1, 24, 246), k,
       K(5, 6) ^ 1},
      {"one whose check value the session did not read", line(37, 24, 246), k ^ 1, k ^ 1},
      {"one, then another whose check value the session did not read", line(37, 24, 246) + line(9, 9, 9), k, k},
      // "37;37;24;" cut short, and the answer to "*ESE?" run into it.
      {"a reply run into a piece of one cut short", "37;37;24;" + N(k) + "\n", k, k},
  };
  ASSERT_NE(K(9, 9), k);
  ASSERT_NE(K(24, k), k);
  for (const Row& row : rows) {
    Session s;
    const Values v = s.CallAndAsk();
    EXPECT_EQ(s.Receive(row.before), row.before.size()) << row.name;
    const std::string answer = Answer(row.read, v) + "\n";
    EXPECT_EQ(s.Receive(answer), answer.size()) << row.name;
    ASSERT_TRUE(s.Search().Placed()) << row.name;
    EXPECT_EQ(s.Search().PlaceLine(), Lines(row.before) + 1) << row.name;
    EXPECT_EQ(s.SetBack(), "*ESE " + N(row.held)) << row.name;
  }

  // An earlier answer that came before the session asked counts too.
  Session early;
  early.Receive(line(37, 24, 246));
  const Values v = early.CallAndAsk();
  early.Receive(Answer(k, v) + "\n");
  EXPECT_EQ(early.SetBack(), "*ESE 37");
}

// A question of the session's that the port discarded in part ran as far as
// it went once the next lone terminator ended it: its answer is "x;x",
// "x;x;a" or "x;x;a;b", and the register holds what its last "*ESE", whole
// or cut, wrote. Such a line links the register back to x; for a question
// that was sent whole it is no such line, nor for one of which too little
// left the port to read so or to write what the register holds.
TEST(PlaceSearch, AQuestionThePortCutShortLinksTheRegisterBackToWhatItRead) {
  struct Row {
    const char* name;
    std::string (*left)(Values);  // what of the question left the port (the rest was discarded)
    std::string (*line)(Values);  // the cut question's answer
    int (*read)(Values);          // what the register held after it
    bool linked;
  };
  // The question, "*ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?;*ESE k", up to a point.
  static constexpr auto upTo = [](Values v, int writes, bool read, std::size_t digits) {
    const std::string values[] = {N(v.a), N(v.b), N(K(v))};
    std::string text = "*ESE?;*ESE?";
    for (int k = 0; k < writes; ++k) text += ";*ESE " + values[k] + (k + 1 < writes || read ? ";*ESE?" : "");
    if (digits > 0) text += ";*ESE " + values[writes].substr(0, digits);
    return text;
  };
  const std::vector<Row> rows = {
      {"cut before it wrote", [](Values v) { return upTo(v, 0, false, 0) + ";*ESE "; },
       [](Values) { return std::string("40;40"); }, [](Values) { return 40; }, true},
      {"cut in its first value", [](Values v) { return upTo(v, 0, false, 1); },
       [](Values) { return std::string("40;40"); }, [](Values v) { return std::stoi(N(v.a).substr(0, 1)); }, true},
      {"cut after its first value", [](Values v) { return upTo(v, 1, false, 0); },
       [](Values) { return std::string("40;40"); }, [](Values v) { return v.a; }, true},
      {"cut in its second value", [](Values v) { return upTo(v, 1, true, 1); },
       [](Values v) { return "40;40;" + N(v.a); }, [](Values v) { return std::stoi(N(v.b).substr(0, 1)); }, true},
      {"cut after its second value", [](Values v) { return upTo(v, 2, false, 0); },
       [](Values v) { return "40;40;" + N(v.a); }, [](Values v) { return v.b; }, true},
      {"cut after its second value was read", [](Values v) { return upTo(v, 2, true, 0); },
       [](Values v) { return Answer(40, v); }, [](Values v) { return v.b; }, true},
      {"cut in its check value", [](Values v) { return upTo(v, 2, true, 1); }, [](Values v) { return Answer(40, v); },
       [](Values v) { return std::stoi(N(K(v)).substr(0, 1)); }, true},
      {"not cut", [](Values v) { return upTo(v, 3, false, 0); }, [](Values v) { return "40;40;" + N(v.a); },
       [](Values v) { return v.b; }, false},
      {"the line no answer of it", [](Values v) { return upTo(v, 2, false, 0); },
       [](Values v) { return "40;40;" + N((v.a + 1) % 256); }, [](Values v) { return v.b; }, false},
      // Another program's answer that ends like "x;x" ("187;7"), where the
      // register holds the first digit of a: only "*" of the question left.
      {"too little of it left to have read", [](Values) { return std::string("*"); },
       [](Values) { return std::string("40;40;187;7"); }, [](Values v) { return std::stoi(N(v.a).substr(0, 1)); },
       false},
      {"too little of it left to have read its first value", [](Values v) { return upTo(v, 1, false, 0); },
       [](Values v) { return "40;40;" + N(v.a); }, [](Values v) { return v.a; }, false},
      {"too little of it left to have read its second value", [](Values v) { return upTo(v, 2, false, 0); },
       [](Values v) { return Answer(40, v); }, [](Values v) { return v.b; }, false},
      // Another's answer that ends like "x;x" ("187;187"), where the
      // question's own answer, "x;x;a", was dropped.
      {"so much of it left that it read three times", [](Values v) { return upTo(v, 1, true, 0); },
       [](Values) { return std::string("40;40;187;187"); }, [](Values v) { return v.a; }, false},
      {"so much of it left that it read four times", [](Values v) { return upTo(v, 2, true, 0); },
       [](Values v) { return "40;40;" + N(v.a); }, [](Values v) { return v.b; }, false},
      {"too little of it left to have written what the register holds",
       [](Values v) { return upTo(v, 1, true, 0) + ";*ESE "; }, [](Values v) { return "40;40;" + N(v.a); },
       [](Values v) { return std::stoi(N(v.b).substr(0, 1)); }, false},
  };
  for (const Row& row : rows) {
    Session s(31);
    const Values asked = s.CallAndAsk();
    ASSERT_NE(asked.a, 40);
    ASSERT_NE(asked.b, 40);
    ASSERT_GE(K(asked), 10) << "the check value has two digits";
    ASSERT_NE(std::to_string(asked.a)[0], '7') << "the register's digit is no x of \"187;7\"";
    ASSERT_NE(asked.a, 187);
    s.Pass(100 * kMs);
    // What was written after what left, the question's terminator included, never left.
    const std::string question = s.Search().Question();
    const std::string left = row.left(asked);
    ASSERT_EQ(question.compare(0, left.size(), left), 0) << row.name;
    const bool cut = left.size() < question.size();
    s.Discard(s.Position() - (question.size() + 1) + left.size() + (cut ? 0 : 1));
    s.Call(kSecond);
    if (cut) {
      ASSERT_EQ(s.Next(), "Ask") << row.name;
    } else {
      // A question sent whole: its answer can still come, so it asks no other.
      s.Search().AskAgain(s.Now() + 20 * kSecond);
      ASSERT_EQ(s.Next(), "Ask") << row.name;
    }
    const Values second = s.Last();
    const std::string line = row.line(asked) + "\n";
    EXPECT_EQ(s.Receive(line), line.size()) << row.name;
    const int read = row.read(asked);
    const std::string answer = Answer(read, second) + "\n";
    EXPECT_EQ(s.Receive(answer), answer.size()) << row.name;
    ASSERT_TRUE(s.Search().Placed()) << row.name;
    EXPECT_EQ(s.SetBack(), "*ESE " + N(row.linked ? 40 : read)) << row.name << ", read " << read;
  }
}

// A line that came before a question went out answers nothing of it,
// however it reads. Here "7;7" (another program's "*ESE?;*ESE?") came before
// the session asked, and the register held the cut question's first value
// before it: read as the cut question's "x;x", it would link the register
// back to 7.
TEST(PlaceSearch, ALineThatCameBeforeAQuestionIsNoAnswerOfIt) {
  Session s(31);
  EXPECT_EQ(s.Receive("7;7\n"), 4u);
  const Values asked = s.CallAndAsk();
  ASSERT_NE(asked.a, 7);
  ASSERT_GE(K(asked), 10) << "the check value has two digits";
  s.Pass(100 * kMs);
  s.Discard(s.Position() - 3);  // cut in its check value
  s.Call(kSecond);
  ASSERT_EQ(s.Next(), "Ask");
  const Values second = s.Last();
  const std::string cut = Answer(asked.a, asked) + "\n";
  EXPECT_EQ(s.Receive(cut), cut.size());
  const std::string answer = Answer(std::stoi(N(K(asked)).substr(0, 1)), second) + "\n";
  EXPECT_EQ(s.Receive(answer), answer.size());
  ASSERT_TRUE(s.Search().Placed());
  EXPECT_EQ(s.SetBack(), "*ESE " + N(asked.a));
}

// A set-back the port discarded, whole or in part, goes out again before
// anything else, after a lone terminator that ends the part the instrument
// holds; one that left before what was discarded does not.
TEST(PlaceSearch, ASetBackThePortDiscardedGoesOutAgain) {
  for (const int64_t from : {-1000, -3, 0}) {
    Session s;
    const Values v = s.CallAndAsk();
    s.Receive(Answer(21, v) + "\n");
    ASSERT_EQ(s.SetBack(), "*ESE 21");
    EXPECT_FALSE(s.Search().Holds());
    s.Discard(static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.Position()) + from)));
    const std::size_t sent = s.Sent().size();
    s.Call(kSecond);
    if (from < 0) {
      EXPECT_TRUE(s.Search().Holds()) << from;
      EXPECT_EQ(s.Next(), "SetBack") << from;
      EXPECT_EQ(std::vector<std::string>(s.Sent().begin() + static_cast<std::ptrdiff_t>(sent), s.Sent().end()),
                (std::vector<std::string>{"", "*ESE 21"}))
          << from;
    }
    EXPECT_EQ(s.Next(), "Found") << from;
    EXPECT_FALSE(s.Search().Holds()) << from;
  }
}

// ---------------------------------------------------------------------------
// Initialize's message after the place, and the identification

// Initialize's search sets the register back and asks for the
// identification in one message once its place is found, and keeps the
// identification only behind the check value k only this session wrote: one
// response IEEE 488.2 allows for "*IDN?" (four fields, or printable text of
// another shape), never a number. Anything else, or no whole answer, is
// refused, and the place is no longer trusted.
TEST(PlaceSearch, InitializeKeepsAnIdentificationOnlyBehindTheValueItWrote) {
  struct Row {
    const char* name;
    std::string (*reply)(Values);
    bool whole;
    const char* kept;  // nullptr: refused
  };
  const std::vector<Row> rows = {
      {"the identification", [](Values v) { return N(K(v)) + ";" + kId; }, true, kId},
      {"with CR LF", [](Values v) { return N(K(v)) + ";" + kId + "\r"; }, true, kId},
      {"the value with a plus", [](Values v) { return "+" + N(K(v)) + ";" + kId; }, true, kId},
      {"another shape", [](Values v) { return N(K(v)) + ";ODD PSU 7"; }, true, "ODD PSU 7"},
      {"an empty serial number", [](Values v) { return N(K(v)) + ";ORVANE,TQV-A1,,1.00"; }, true,
       "ORVANE,TQV-A1,,1.00"},
      {"a number", [](Values v) { return N(K(v)) + ";1234"; }, true, nullptr},
      {"a reading", [](Values v) { return N(K(v)) + ";+1.49978E+00"; }, true, nullptr},
      {"nothing after the value", [](Values v) { return N(K(v)) + ";"; }, true, nullptr},
      {"another value first", [](Values v) { return N((K(v) + 1) % 256) + ";" + kId; }, true, nullptr},
      {"the identification alone", [](Values) { return std::string(kId); }, true, nullptr},
      {"a line sent unasked", [](Values) { return std::string("ALARM"); }, true, nullptr},
      {"the search's own answer", [](Values v) { return Answer(0, v); }, true, nullptr},
      {"a compound answer", [](Values v) { return N(K(v)) + ";1.5;" + kId; }, true, nullptr},
      {"not whole", [](Values v) { return N(K(v)) + ";ORVANE,TQV"; }, false, nullptr},
  };
  for (const Row& row : rows) {
    Session s(2024, CPlaceSearch::Goal::Identify);
    const Values v = s.CallAndAsk();
    s.Receive("1.5\n37;37;9;5\n");
    s.Receive(Answer(K(9, 5), v) + "\n");
    ASSERT_TRUE(s.Search().Placed()) << row.name;
    EXPECT_TRUE(s.Search().Holds() == false) << row.name;
    ASSERT_EQ(s.Next(), "Identify") << row.name;
    EXPECT_EQ(s.Sent().back(), "*ESE?;*ESE 37;*IDN?") << row.name;
    EXPECT_EQ(s.Next(), "Read") << row.name;
    s.Search().Replied(row.reply(v), row.whole);
    if (row.kept) {
      EXPECT_EQ(s.Next(), "Found") << row.name;
      EXPECT_EQ(s.Search().Identification(), row.kept) << row.name;
      EXPECT_TRUE(s.Search().Placed()) << row.name;
      continue;
    }
    EXPECT_EQ(s.Next(), "Refused") << row.name;
    EXPECT_FALSE(s.Search().Placed()) << row.name;
    const std::string refusal = s.Search().Refusal();
    EXPECT_TRUE(Contains(refusal, "*ESE?;*ESE 37;*IDN?")) << row.name << ": " << refusal;
    EXPECT_TRUE(Contains(refusal, row.whole ? "did not identify itself" : "no whole answer came"))
        << row.name << ": " << refusal;
    // The next call looks for the place anew.
    s.Call(kSecond);
    EXPECT_EQ(s.Next(), "Ask") << row.name;
    EXPECT_NE(s.Last(), v) << row.name;
  }
}

// A line that no question owes, come before Initialize's message after the
// place left, keeps that message back: the set-back it carried goes out
// alone, before the new search's lone terminator and question.
TEST(PlaceSearch, ADoubtBeforeInitializesMessageLeftStillSetsTheRegisterBack) {
  Session s(7, CPlaceSearch::Goal::Identify);
  const Values v = s.CallAndAsk();
  s.Receive(Answer(12, v) + "\n");
  ASSERT_TRUE(s.Search().Placed());
  s.Search().Doubt();
  EXPECT_TRUE(s.Search().Holds());
  s.Call(kSecond);
  const std::size_t sent = s.Sent().size();
  EXPECT_EQ(s.Next(), "SetBack");
  EXPECT_EQ(s.Next(), "Ask");
  EXPECT_EQ(std::vector<std::string>(s.Sent().begin() + static_cast<std::ptrdiff_t>(sent), s.Sent().end()),
            (std::vector<std::string>{"*ESE 12", "", s.Questions().back()}));
  // The new search sets the register back itself, in a message of its own.
  s.Receive(Answer(12, s.Last()) + "\n");
  EXPECT_EQ(s.SetBack(), "*ESE 12");
}

// ---------------------------------------------------------------------------
// What a failure quotes

// A garbled line reads clearly: control bytes and bytes outside ASCII are
// written as escapes, and a long line is cut.
TEST(PlaceSearch, AFailureQuotesControlBytesEscaped) {
  struct Row {
    std::string text;
    std::size_t max;
    const char* quoted;
  };
  const std::vector<Row> rows = {
      {"ORVANE,TQV-A1", 80, "ORVANE,TQV-A1"},
      {"0.25\r", 80, "0.25\\r"},
      {std::string("A\0B\x1B\x7F\xFF", 6), 80, "A\\x00B\\x1B\\x7F\\xFF"},
      {"tab\there\\", 80, "tab\\there\\\\"},
      {"a\nb", 80, "a\\nb"},
      {"0123456789", 4, "0123..."},
      {"\r\r\r\r\r", 2, "\\r\\r..."},
  };
  for (const Row& row : rows) EXPECT_EQ(ortolm::visa::EscapedExcerpt(row.text, row.max), row.quoted);

  // The search's own text quotes so.
  Session s;
  s.CallAndAsk();
  s.Receive(std::string("AL\x01RM\r\n", 7));
  EXPECT_TRUE(Contains(s.Search().State(), "'AL\\x01RM'")) << s.Search().State();
}

}  // namespace
}  // namespace placesearch
