// The search for a serial session's place, driven step by step with the
// bytes a line delivers and when: when it asks (only into silence, never
// while a line is under way), what it never takes for the identification (a
// line a question cut and joined to another answer), and how it fails when
// the line never falls quiet. Its behaviour on every kind of instrument is
// the simulated line's (serial_place_model_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/visa/PlaceSearch.h"

namespace {

using ortolm::visa::CPlaceSearch;
using Kind = CPlaceSearch::Step::Kind;
constexpr CPlaceSearch::Nanos kMs = 1'000'000;
constexpr const char* kId = "ORVANE,TQV-A1,EMU00001,1.00";

// A search at 9600 baud (8N1), fed by hand; every question it asks is kept.
class Script {
 public:
  Script() : m_search(CPlaceSearch::CharacterTime(9600, 10)) {}
  CPlaceSearch& Search() { return m_search; }
  // Begins a search at `at` (identification known, or not: empty).
  void Begin(const std::string& identification = "", uint32_t need = 1) {
    m_search.Start(identification, need);
    m_search.Call(m_now, CPlaceSearch::kNever);
  }
  // Lets the search ask what it asks at Now().
  CPlaceSearch::Step Next() {
    CPlaceSearch::Step step = m_search.Next(m_now);
    if (step.kind == Kind::Ask) {
      m_asked.push_back(std::string(step.endLineFirst ? "\\n" : "") + std::string(CPlaceSearch::Text(step.question)));
      m_search.Asked(step, m_now);
    }
    return step;
  }
  // Time passes; `bytes` come at the end of it.
  void Receive(CPlaceSearch::Nanos after, const std::string& bytes) {
    m_now += after;
    m_search.Received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m_now);
  }
  void Pass(CPlaceSearch::Nanos time) { m_now += time; }
  const std::vector<std::string>& Asked() const { return m_asked; }
  CPlaceSearch::Nanos Now() const { return m_now; }

 private:
  CPlaceSearch m_search;
  CPlaceSearch::Nanos m_now = 1000 * kMs;
  std::vector<std::string> m_asked;
};

TEST(PlaceSearch, TheQuietIntervalIsAFewCharactersAndWhatAUsbAdapterHoldsBack) {
  // 16 ms, and four character times but at least 2 ms.
  EXPECT_EQ(CPlaceSearch::PortHold(CPlaceSearch::CharacterTime(9600, 10)), 16 * kMs + 4 * 1041666);
  EXPECT_EQ(CPlaceSearch::PortHold(CPlaceSearch::CharacterTime(115200, 10)), 18 * kMs);
  EXPECT_EQ(CPlaceSearch::CharacterTime(9600, 11), 1145833);  // with parity
}

// The opening question goes out at once; every other only once a line that
// may answer the last one has come and the line has been quiet since: a
// byte that comes meanwhile puts it off, and so does a line still under way.
TEST(PlaceSearch, AsksOnlyIntoSilenceAfterALineThatMayAnswer) {
  Script s;
  s.Begin();
  ASSERT_EQ(s.Next().kind, Kind::Ask);
  EXPECT_EQ(s.Asked(), (std::vector<std::string>{"\\n*IDN?"}));
  const CPlaceSearch::Nanos quiet = s.Search().Quiet();

  s.Receive(30 * kMs, std::string(kId) + "\n");
  CPlaceSearch::Step step = s.Next();
  ASSERT_EQ(step.kind, Kind::Wait);
  EXPECT_EQ(step.until, s.Now() + quiet);
  s.Receive(quiet - kMs, "0.2");  // part of a line, just before the line was quiet
  step = s.Next();
  ASSERT_EQ(step.kind, Kind::Wait);
  EXPECT_EQ(step.until, s.Now() + quiet);
  s.Receive(5 * kMs, "5\n");
  s.Pass(quiet - kMs);
  EXPECT_EQ(s.Next().kind, Kind::Wait) << "asked before the line was quiet";
  s.Pass(kMs);
  ASSERT_EQ(s.Next().kind, Kind::Ask);
  EXPECT_EQ(s.Asked().back(), "*IDN?");

  // A line that cannot answer "*IDN?" ends no round: the search waits for
  // bytes, however quiet the line is.
  s.Receive(10 * kMs, std::string("\x01\x02\x03", 3) + "\n");
  s.Pass(10 * quiet);
  step = s.Next();
  EXPECT_EQ(step.kind, Kind::Wait);
  EXPECT_EQ(step.until, CPlaceSearch::kNever);
}

// Two rounds whose answers agree suggest the place; "*ESE?" confirms it and
// is the last question. The identification is the agreed line, never one a
// question cut and joined to another answer (its shape shows nothing).
TEST(PlaceSearch, AJoinedLineIsNeverTheIdentification) {
  const std::string id = kId;
  Script s;
  s.Begin();
  s.Next();
  const CPlaceSearch::Nanos quiet = s.Search().Quiet();
  s.Receive(30 * kMs, "ORVAN" + id + "\n");  // an earlier reply, cut by the question, and its answer
  s.Pass(quiet);
  s.Next();
  s.Receive(30 * kMs, id + "\n");
  s.Pass(quiet);
  s.Next();  // the two lines differ: "*IDN?" again
  s.Receive(30 * kMs, id + "\n");
  s.Pass(quiet);
  s.Next();
  EXPECT_EQ(s.Asked(), (std::vector<std::string>{"\\n*IDN?", "*IDN?", "*IDN?", "*ESE?"}));
  s.Receive(3 * kMs, "0\n");
  EXPECT_FALSE(s.Search().Seeking());
  EXPECT_EQ(s.Search().Identification(), id);
}

// A line in which the instrument paused for the quiet interval is where a
// message cut a reply and the next ran in: it never agrees, whatever it holds.
TEST(PlaceSearch, ALineWithAPauseInsideIsNotWhole) {
  const std::string id = kId;
  Script s;
  s.Begin();
  s.Next();
  const CPlaceSearch::Nanos quiet = s.Search().Quiet();
  s.Receive(30 * kMs, id + "\n");
  s.Pass(quiet);
  s.Next();
  s.Receive(5 * kMs, "ORVANE,TQV");
  s.Receive(quiet, "-A1,EMU00001,1.00\n");
  s.Pass(quiet);
  s.Next();
  EXPECT_EQ(s.Asked().back(), "*IDN?") << "the paused line agreed with the first";
}

// An instrument that never falls quiet (a line unasked every 5 ms): the
// search asks nothing after the opening question and says what came.
TEST(PlaceSearch, ALineThatNeverFallsQuietFailsClearly) {
  Script s;
  s.Begin();
  s.Next();
  for (int k = 0; k < 400; ++k) {
    s.Receive(5 * kMs, std::string(kId) + "\n");
    EXPECT_EQ(s.Next().kind, Kind::Wait);
  }
  EXPECT_EQ(s.Asked().size(), 1u);
  EXPECT_TRUE(s.Search().Seeking());
  EXPECT_NE(s.Search().State().find("400 lines came, the last 'ORVANE,TQV-A1,EMU00001,1.00'"), std::string::npos)
      << s.Search().State();
}

// Another Clear never asks while the answer to the last question may still
// come (behind a measurement of seconds): that would cut it, or have the
// instrument drop it. Only a question the port may have discarded, or one
// nothing has come after for 10 s, is asked again, and then into silence
// counted from when it had left (its answer may begin any moment).
TEST(PlaceSearch, AnotherClearAsksAgainOnlyWhenTheLastQuestionMayBeLost) {
  Script s;
  s.Begin(kId, 2);
  s.Next();
  const CPlaceSearch::Nanos quiet = s.Search().Quiet();
  s.Pass(300 * kMs);  // no answer yet: the first Clear gave up
  s.Search().AskAgain(s.Now());
  EXPECT_EQ(s.Next().kind, Kind::Wait);
  s.Pass(5000 * kMs);
  s.Search().AskAgain(s.Now());
  EXPECT_EQ(s.Next().kind, Kind::Wait) << "5 s after the question: its answer may still come";
  s.Pass(5000 * kMs);
  s.Search().AskAgain(s.Now());
  ASSERT_EQ(s.Next().kind, Kind::Ask) << "10 s and nothing came";
  EXPECT_EQ(s.Asked(), (std::vector<std::string>{"\\n*IDN?", "*IDN?"}));

  // The question just asked was discarded from the port: asked again, but
  // not before it would have left and the line then been quiet.
  s.Search().AskAgain(s.Now(), true);
  CPlaceSearch::Step step = s.Next();
  ASSERT_EQ(step.kind, Kind::Wait);
  EXPECT_GT(step.until, s.Now() + quiet);
  s.Pass(step.until - s.Now());
  EXPECT_EQ(s.Next().kind, Kind::Ask);

  // Once the instrument answers, the rounds go on as ever: "*ESE?" confirms
  // (the first line that came is not whole: its start is not known).
  for (int k = 0; k < 3; ++k) s.Receive(30 * kMs, std::string(kId) + "\n");
  s.Pass(quiet);
  s.Next();
  EXPECT_EQ(s.Asked().back(), "*ESE?");
  s.Receive(3 * kMs, "0\n");
  EXPECT_FALSE(s.Search().Seeking());
}

}  // namespace
