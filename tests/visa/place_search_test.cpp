// The search for a serial session's place, driven step by step with the
// bytes a line delivers and when: when it asks (one question at a time,
// only into silence as long as the port may hold bytes back and the
// instrument takes), how it learns the instrument's pace, what it never
// takes for the identification, how a place is borne out or disproved, and
// how it fails. Its behaviour on every kind of instrument, pace and port is
// the simulated line's (serial_place_model_test.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/visa/PlaceSearch.h"

namespace {

using ortolm::visa::CPlaceSearch;
using Kind = CPlaceSearch::Step::Kind;
using Nanos = CPlaceSearch::Nanos;
constexpr Nanos kMs = 1'000'000;
constexpr Nanos kCharacter = 1'041'666;  // at 9600 baud, 8N1
constexpr Nanos kHold = 16 * kMs + 4 * kCharacter;
constexpr const char* kId = "ORVANE,TQV-A1,EMU00001,1.00";

// A search at 9600 baud (8N1), fed by hand in one call that may wait 10 s
// (unless said otherwise); every question it asks is kept, and leaves the
// port at once (a virtual port: SetPaced makes it one that sends at the
// baud rate).
class Script {
 public:
  Script() { m_search.SetCharacterTime(kCharacter, false); }
  CPlaceSearch& Search() { return m_search; }
  void SetPaced() { m_search.SetCharacterTime(kCharacter, true); }
  // A search that knows the identification follows a session whose last
  // reply came whole: the line it begins on is whole.
  void Begin(const std::string& identification = "", uint32_t need = 1, Nanos wait = 10'000 * kMs) {
    if (!identification.empty()) {
      Receive(kMs, "1.5\n");
      Pass(kMs);
    }
    m_search.Start(identification, need);
    m_search.Call(m_now, m_now + wait);
  }
  // What the search says at Now(); a question it asks goes out.
  CPlaceSearch::Step Next() {
    CPlaceSearch::Step step = m_search.Next(m_now);
    if (step.kind == Kind::Ask) {
      m_asked.push_back(std::string(step.endLineFirst ? "\\n" : "") + std::string(CPlaceSearch::Text(step.question)));
      m_search.Asked(step, m_now);
    }
    return step;
  }
  // Time passes; `bytes` come at the end of it, while the port is waited on.
  void Receive(Nanos after, const std::string& bytes) {
    m_now += after;
    m_search.Received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m_now);
  }
  // As Receive, a byte at a time at the baud rate: the first `after`.
  void ReceivePaced(Nanos after, const std::string& bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) Receive(k == 0 ? after : kCharacter, bytes.substr(k, 1));
  }
  void Pass(Nanos time) { m_now += time; }
  // A search that knows nothing: two rounds answered with `id`, up to the
  // confirming question.
  void UpToTheConfirmingQuestion(const std::string& id) {
    Begin();
    Next();
    Answer(id);
    Answer(id);
    ASSERT_EQ(Asked().back(), "*ESE?");
  }
  // `line` comes `after` the question; then time passes until the search acts.
  void Answer(const std::string& line, Nanos after = 10 * kMs) {
    Receive(after, line + "\n");
    PassUntilAsked();
  }
  // Time passes until the search has something to do (at most `most`).
  void PassUntilAsked(Nanos most = 5'000 * kMs) {
    for (const Nanos end = m_now + most; m_now < end;) {
      const CPlaceSearch::Step step = Next();
      if (step.kind != Kind::Wait || step.until == CPlaceSearch::kNever) return;
      m_now = std::max(m_now, step.until);
    }
  }
  const std::vector<std::string>& Asked() const { return m_asked; }
  Nanos Now() const { return m_now; }

 private:
  CPlaceSearch m_search;
  Nanos m_now = 1000 * kMs;
  std::vector<std::string> m_asked;
};

TEST(PlaceSearch, ThePortHoldsBackAFifoOfFourteenOrAUsbAdaptersBatches) {
  // A USB adapter's 16 ms, or a FIFO of 14 characters, and four character
  // times (at least 2 ms) for the rest of a line.
  EXPECT_EQ(CPlaceSearch::PortHold(CPlaceSearch::CharacterTime(9600, 10)), 16 * kMs + 4 * kCharacter);
  EXPECT_EQ(CPlaceSearch::PortHold(CPlaceSearch::CharacterTime(115200, 10)), 18 * kMs);
  EXPECT_EQ(CPlaceSearch::PortHold(CPlaceSearch::CharacterTime(1200, 10)), 18 * 8'333'333);
  EXPECT_EQ(CPlaceSearch::CharacterTime(9600, 11), 1145833);  // with parity
}

// The opening question goes out at once; every other only once a line that
// may answer the last one has come and the line has been quiet since: a
// byte that comes meanwhile puts it off. A reading never lets another
// "*IDN?" out, however quiet the line is.
TEST(PlaceSearch, AsksOneQuestionAtATimeIntoSilence) {
  Script s;
  s.Begin();
  ASSERT_EQ(s.Next().kind, Kind::Ask);
  EXPECT_EQ(s.Asked(), (std::vector<std::string>{"\\n*IDN?"}));

  for (const char* reading : {"0.25\n", "1\n", "9.91E+37\n", "0,1,2,3\n"}) {
    s.Receive(40 * kMs, reading);
    s.Pass(500 * kMs);
    const CPlaceSearch::Step step = s.Next();
    EXPECT_EQ(step.kind, Kind::Wait) << reading;
  }
  EXPECT_EQ(s.Asked().size(), 1u) << "a reading let another question out";

  s.Receive(40 * kMs, std::string(kId) + "\n");
  CPlaceSearch::Step step = s.Next();
  ASSERT_EQ(step.kind, Kind::Wait);
  const Nanos quiet = step.until - s.Now();
  EXPECT_GE(quiet, kHold);
  s.Receive(quiet - kMs, "0.2");  // part of a line, just before the line was quiet
  s.Receive(5 * kMs, "5\n");
  s.Pass(quiet - kMs);
  EXPECT_EQ(s.Next().kind, Kind::Wait) << "asked before the line was quiet";
  s.PassUntilAsked();
  EXPECT_EQ(s.Asked().back(), "*IDN?");
}

// The quiet interval is what the port may hold back and the instrument's
// pace: how long its answers take to begin, and the longest gap it left
// between two lines, with a margin of a fifth.
TEST(PlaceSearch, TheQuietIntervalLearnsTheInstrumentsPace) {
  Script s;
  s.Begin();
  s.Next();
  EXPECT_EQ(s.Search().Quiet(), kHold);
  s.Receive(100 * kMs, std::string(kId) + "\n");  // the answer began 100 ms after the question
  EXPECT_EQ(s.Search().Quiet(), kHold + 120 * kMs);
  // Two lines with no question between: the gap after the first, and the
  // line before it (an instrument may form the next answer while it sends one).
  s.Receive(10 * kMs, "0.25\n");
  s.Receive(150 * kMs, "0.5\n");
  EXPECT_EQ(s.Search().Quiet(), kHold + (150 * kMs + 5 * kCharacter) * 6 / 5);
}

// A line that began before the question had left (its bytes that came at
// once were on the line earlier) answers nothing the question asked: the
// gap it shows runs from the line before, not from the question.
TEST(PlaceSearch, AGapTheQuestionMaskedIsTheInstrumentsGap) {
  Script s;
  s.Begin();
  s.Next();
  s.Answer(std::string(kId), 30 * kMs);  // asks into what it takes for silence
  ASSERT_EQ(s.Asked().size(), 2u);
  const Nanos sinceLine = s.Now() - (1000 * kMs + 30 * kMs);
  // Twenty characters of a line come 2 ms after the question: they were on
  // their way before it left.
  s.Receive(2 * kMs, std::string(kId).substr(0, 20));
  s.Receive(8 * kMs, std::string(kId).substr(20) + "\n");
  EXPECT_GE(s.Search().Quiet(), kHold + (sinceLine + 2 * kMs) * 6 / 5);
}

// A port that hands a whole line on at once, faster than its baud rate (a
// virtual port, a pseudo-terminal), shows nothing of when the line began:
// an answer that comes whole just after the question is how long the
// instrument took, and the quiet interval does not grow round by round.
TEST(PlaceSearch, ALineThatCameWholeAtOnceWasNotOnItsWayBeforeTheQuestion) {
  Script s;
  s.Begin();
  s.Next();
  for (int round = 0; round < 3; ++round) {
    s.Receive(kMs, std::string(kId) + "\n");  // 28 characters, a millisecond after the question
    EXPECT_LT(s.Search().Quiet(), kHold + 5 * kMs) << "round " << round;
    s.PassUntilAsked();
  }
}

// A call learns the pace afresh: a pause that made one call's quiet
// interval long is over in the next (what a found place bore out stays).
TEST(PlaceSearch, ThePaceOfOneCallIsNotTheNextOnes) {
  Script s;
  s.Begin("", 1, 2000 * kMs);
  s.Next();
  s.Receive(900 * kMs, std::string(kId) + "\n");  // behind a measurement an earlier program asked for
  EXPECT_GT(s.Search().Quiet(), 100 * kMs);
  s.Search().Call(s.Now(), s.Now() + 2000 * kMs);  // the next call
  EXPECT_EQ(s.Search().Quiet(), kHold);
}

// A long gap before a reading, far longer than every other gap, is a pause
// (a measurement an earlier program asked for), not the pace; how long an
// answer took to begin always counts.
TEST(PlaceSearch, APauseBeforeAReadingIsNotThePace) {
  Script s;
  s.Begin();
  s.Next();
  s.Receive(20 * kMs, "0.1\n");
  s.Receive(20 * kMs, "0.2\n");
  s.Receive(1500 * kMs, "0.731\n");
  EXPECT_LT(s.Search().Quiet(), kHold + 50 * kMs);
  s.Receive(20 * kMs, "0.3\n");
  s.Receive(1500 * kMs, std::string(kId) + "\n");  // may answer: counts
  EXPECT_GT(s.Search().Quiet(), 1000 * kMs);
}

// A call's time is shared among the quiet intervals the search still
// needs: with the identification known, a long run must fit the call, and
// the bound trims even the instrument's pace.
TEST(PlaceSearch, ACallsTimeBoundsTheQuietInterval) {
  Script s;
  s.Begin(kId, 3, 1000 * kMs);
  s.Next();
  s.Receive(300 * kMs, std::string(kId) + "\n");  // took 300 ms
  EXPECT_LT(s.Search().Quiet(), 300 * kMs);
  EXPECT_GE(s.Search().Quiet(), kHold);
}

// Two rounds whose answers agree suggest the place; "*ESE?" confirms it and
// is the last question. The identification is the agreed line, never one a
// question cut and joined to another answer (its shape shows nothing).
TEST(PlaceSearch, AJoinedLineIsNeverTheIdentification) {
  const std::string id = kId;
  Script s;
  s.Begin();
  s.Next();
  s.Receive(30 * kMs, "ORVAN" + id + "\n");  // an earlier reply, cut by the question, and its answer
  s.PassUntilAsked();
  s.Answer(id, 30 * kMs);  // the two lines differ: "*IDN?" again
  s.Answer(id, 30 * kMs);
  EXPECT_EQ(s.Asked(), (std::vector<std::string>{"\\n*IDN?", "*IDN?", "*IDN?", "*ESE?"}));
  s.Answer("0", 3 * kMs);
  EXPECT_FALSE(s.Search().Seeking());
  EXPECT_EQ(s.Search().Identification(), id);
}

// A line whose first bytes came too soon after the question to have begun
// after it left, on a line paced at its baud rate, is no answer of its own
// (an earlier reply, which the answer may have run into the same way each
// time): it never agrees with the round before it.
TEST(PlaceSearch, ALineUnderWayBeforeTheQuestionNeverAgrees) {
  const std::string id = kId;
  Script s;
  s.Begin();
  s.Next();
  s.Answer(id, 30 * kMs);
  s.Receive(2 * kMs, id.substr(0, 20));
  s.Answer(id.substr(20), 8 * kMs);
  EXPECT_EQ(s.Asked().back(), "*IDN?") << "a line under way before the question agreed with the round before";
}

// An instrument ends a reply early only when a message reaches it: a pause
// inside a line is where a question cut one reply and ran the next in only
// where the question may have reached the instrument as the pause began.
// Elsewhere the pause is the instrument's own: the line counts, and the
// quiet interval grows to cover such pauses. A line a question may have cut
// agrees with the line before it only where that one was not cut at the
// same byte: a steady instrument cuts every time at the same byte, and the
// join of a piece and an answer equals another line only where the two were
// cut alike.
TEST(PlaceSearch, ALineAQuestionMayHaveCutAgreesOnlyWithOneNotCutAtTheSameByte) {
  const std::string id = kId;
  struct Shape {
    Nanos first;         // the line's first character comes this long after the question has left ...
    std::size_t before;  // ... and this many come paced before it pauses for 60 ms (0: no pause)
  };
  const Shape whole{30 * kMs, 0};
  const Shape ownPause{40 * kMs, 10};
  const auto cutAfter = [](std::size_t bytes) { return Shape{kCharacter, bytes}; };
  const struct {
    const char* what;
    Shape rounds[2];
    bool agree;
  } rows[] = {{"answers that pause 40 ms after the question, after 10 characters", {ownPause, ownPause}, true},
              {"lines cut as the question arrived, at the same byte", {cutAfter(1), cutAfter(1)}, false},
              {"lines cut as the question arrived, at different bytes", {cutAfter(1), cutAfter(4)}, true},
              {"a whole line, then one cut as the question arrived", {whole, cutAfter(1)}, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Script s;
    s.Begin();
    s.Next();
    for (const Shape& shape : row.rounds) {
      if (shape.before == 0) {
        s.Answer(id, shape.first);
        continue;
      }
      s.ReceivePaced(shape.first, id.substr(0, shape.before));
      s.ReceivePaced(60 * kMs, id.substr(shape.before) + "\n");
      s.PassUntilAsked();
    }
    EXPECT_EQ(s.Asked().back(), row.agree ? "*ESE?" : "*IDN?");
    if (&row == &rows[0]) {
      EXPECT_GT(s.Search().Quiet(), kHold + 60 * kMs) << "the pause is part of the pace";
    }
  }
}

// Behind a UART's FIFO or a USB adapter the port hands a byte on some time
// after it crossed the line: the first bytes of a reply that the question
// cut as it arrived come a FIFO's timeout or an adapter's batch after the
// question left, and the next answer after a pause, as if the instrument
// had paused in its own answer. Two rounds cut there at the same byte never
// agree, and the identification is never the piece and the answer. A pause
// the question cannot have made still counts on such a port.
TEST(PlaceSearch, AReplyCutBehindAFifoOrAnAdapterIsSeenAsCut) {
  const std::string id = kId;
  const std::string piece = "ORVA";
  // "*IDN?" and its line feed leave a paced port six characters after they were written.
  constexpr Nanos kLeft = 6 * kCharacter;
  const struct {
    const char* what;
    Nanos pieceAfter;  // when the piece comes after the question was written
    bool cut;          // the answer after the pause is whole (else the rest of the identification)
  } rows[] = {
      {"behind a FIFO: the piece's last byte crossed as the question arrived, handed on four characters later",
       kLeft + kCharacter / 2 + 4 * kCharacter, true},
      {"behind a USB adapter: ... handed on with its next batch, 15 ms later", kLeft + kCharacter / 2 + 15 * kMs,
       true},
      {"an answer that began 40 ms after the question left and paused after four characters", kLeft + 40 * kMs,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Script s;
    s.SetPaced();
    s.Begin();
    s.Next();
    s.Answer(id, 30 * kMs);
    // Two rounds alike: the piece, a pause of 60 ms, then the rest.
    for (int round = 0; round < (row.cut ? 2 : 1); ++round) {
      s.Receive(row.pieceAfter, piece);
      s.ReceivePaced(60 * kMs, (row.cut ? id : id.substr(piece.size())) + "\n");
      s.PassUntilAsked();
    }
    if (!row.cut) {
      EXPECT_EQ(s.Asked().back(), "*ESE?") << "an answer that paused of itself did not agree";
      continue;
    }
    ASSERT_EQ(s.Asked().back(), "*IDN?") << "two rounds cut at the same byte agreed";
    s.Answer(id, 30 * kMs);
    s.Answer(id, 30 * kMs);
    ASSERT_EQ(s.Asked().back(), "*ESE?");
    s.Answer("0", 30 * kMs);
    EXPECT_FALSE(s.Search().Seeking());
    EXPECT_EQ(s.Search().Identification(), id);
  }
}

// TIOCOUTQ does not count what sits in a port's FIFO: on a port paced at
// its baud rate the question has left only once its own characters have
// gone too, and a line whose first characters came sooner than that began
// before it arrived. A virtual port passes the question on at once.
TEST(PlaceSearch, OnAPortPacedAtItsBaudRateTheQuestionLeavesAfterItsOwnCharacters) {
  const std::string id = kId;
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "virtual");
    Script s;
    if (paced) s.SetPaced();
    s.Begin();
    s.Next();
    s.Answer(id, 30 * kMs);
    ASSERT_EQ(s.Asked().back(), "*IDN?");
    // Five characters 6 ms after "*IDN?" and its line feed were written.
    s.Receive(6 * kMs, id.substr(0, 5));
    s.ReceivePaced(kCharacter, id.substr(5) + "\n");
    s.PassUntilAsked();
    EXPECT_EQ(s.Asked().back(), paced ? "*IDN?" : "*ESE?");
  }
  {
    // A whole line that came at once before the question had left is no
    // answer of its own, and says nothing of how long the instrument takes.
    SCOPED_TRACE("a line at once before the question left");
    Script s;
    s.SetPaced();
    s.Begin(id);
    s.Next();
    s.Receive(3 * kMs, id + "\n");
    EXPECT_GE(s.Search().Quiet(), kHold) << "the quiet interval fell below what the port may hold back";
    s.PassUntilAsked();
    EXPECT_EQ(s.Asked().back(), "*IDN?") << "a line that came before the question had left made the place";
  }
}

// A register's value whose first character came before "*ESE?" could have
// left confirms nothing.
TEST(PlaceSearch, AValueUnderWayBeforeTheConfirmingQuestionConfirmsNothing) {
  const std::string id = kId;
  Script s;
  s.UpToTheConfirmingQuestion(id);
  s.Receive(kMs / 4, "3");
  s.Answer("2", 3 * kMs);
  EXPECT_TRUE(s.Search().Seeking());
  EXPECT_EQ(s.Asked().back(), "*IDN?") << "a value under way before \"*ESE?\" confirmed the place";
}

// A UART's clock may run a few percent off its baud rate: an instrument
// whose clock runs fast, answering the moment a question has arrived, sends
// a line that seems to have begun a little before the question left. It is
// the answer all the same.
TEST(PlaceSearch, AnInstrumentWhoseClockRunsFastMayAnswerAtOnce) {
  const std::string id = kId;
  const Nanos fast = kCharacter * 97 / 100;
  Script s;
  s.Begin();
  s.Next();
  for (int round = 0; round < 2; ++round) {
    s.Receive(static_cast<Nanos>(id.size()) * fast, id);
    s.Answer("", fast);
  }
  EXPECT_EQ(s.Asked(), (std::vector<std::string>{"\\n*IDN?", "*IDN?", "*ESE?"}));
}

// Before the confirming question the line stays quiet longer than it was
// before the last answer began: a leftover that came in the rhythm of the
// search's own answers comes again in it, and shows it was not theirs.
TEST(PlaceSearch, TheConfirmingQuestionWaitsLongerThanTheLastAnswerTook) {
  Script s;
  s.Begin();
  s.Next();
  s.Answer(std::string(kId), 5 * kMs);
  const Nanos asked = s.Now();
  s.Receive(60 * kMs, std::string(kId) + "\n");  // came 60 ms after the question
  const Nanos gap = s.Now() - asked;             // ... and after the quiet before it
  const CPlaceSearch::Step step = s.Next();
  ASSERT_EQ(step.kind, Kind::Wait);
  EXPECT_GE(step.until - s.Now(), (gap + 60 * kMs) * 11 / 10 - 60 * kMs);
  // The leftover "*ESE?" answer comes in that rhythm: a line, not the confirmation.
  s.Answer("0", gap + 60 * kMs);
  EXPECT_EQ(s.Asked().back(), "*IDN?");
}

// The quiet before the confirming question counts of the silence before
// the last question no more than a quiet interval: a Clear after the line
// was idle for seconds confirms at the instrument's pace.
TEST(PlaceSearch, TheQuietBeforeTheConfirmingQuestionIsNotTheIdleLineBeforeTheSearch) {
  const std::string id = kId;
  Script s;
  s.Begin(id, 1);
  s.Pass(2000 * kMs);
  s.Next();
  s.Receive(10 * kMs, id + "\n");
  const Nanos answered = s.Now();
  s.PassUntilAsked();
  ASSERT_EQ(s.Asked().back(), "*ESE?");
  EXPECT_LT(s.Now() - answered, 100 * kMs);
}

// A place is trusted only once the line stays quiet after the confirming
// answer. A byte meanwhile means the run was not the place: the search
// goes on, and takes the confirmation only after as many identification
// lines in a row as it asked "*IDN?".
TEST(PlaceSearch, APlaceIsTrustedOnlyOnceTheLineStaysQuietAfterIt) {
  const std::string id = kId;
  Script s;
  s.UpToTheConfirmingQuestion(id);
  s.Receive(10 * kMs, "0\n");  // a leftover register
  const CPlaceSearch::Step trial = s.Next();
  ASSERT_EQ(trial.kind, Kind::Wait) << "found the place at once";
  s.Receive(10 * kMs, id + "\n");  // the search's own answers still come
  s.Receive(10 * kMs, id + "\n");
  s.Pass(trial.until - s.Now());
  EXPECT_TRUE(s.Search().Seeking());
  EXPECT_EQ(s.Next().kind, Kind::Wait);
  EXPECT_TRUE(s.Search().Seeking()) << "the place was taken after the trial failed";
  s.Answer("0");
  EXPECT_FALSE(s.Search().Seeking());
  EXPECT_EQ(s.Asked().size(), 3u);
}

// A confirming answer far longer in coming than the instrument's pace came
// behind something else the instrument was doing (a measurement an earlier
// program asked for), and more may follow: the trial outlasts that wait.
TEST(PlaceSearch, AConfirmingAnswerLongInComingIsTriedAsLong) {
  const std::string id = kId;
  Script s;
  s.Begin(id, 1, 2000 * kMs);
  s.Next();
  s.Answer(id);
  ASSERT_EQ(s.Asked().back(), "*ESE?");
  const Nanos asked = s.Now();
  s.Receive(300 * kMs, "0\n");
  const Nanos wait = s.Now() - asked;
  s.PassUntilAsked(wait * 11 / 10 - kMs);
  EXPECT_TRUE(s.Search().Seeking()) << "the place was trusted after a trial shorter than the wait";
  s.PassUntilAsked();
  EXPECT_FALSE(s.Search().Seeking());
}

// A line during the trial that is none of the search's own answers (the
// instrument sent it on its own) leaves the search waiting for answers that
// may never come: once the line is quiet again, a new search begins, and
// the place is found without another call having to clear the session.
TEST(PlaceSearch, OnceTheLineIsQuietAfterADisprovedPlaceANewSearchBegins) {
  const std::string id = kId;
  Script s;
  s.UpToTheConfirmingQuestion(id);
  s.Receive(10 * kMs, "0\n");
  s.Answer("POWER ON", 5 * kMs);
  EXPECT_EQ(s.Asked().back(), "*IDN?") << "no new search began";
  for (int round = 0; round < 3 && s.Asked().back() == "*IDN?"; ++round) {
    s.Answer(id);
  }
  ASSERT_EQ(s.Asked().back(), "*ESE?");
  s.Answer("0");
  EXPECT_FALSE(s.Search().Seeking());
}

// After the place, a line no question owes puts it in doubt: a new search,
// whose first question waits for silence (the line ends nothing then), and
// whose run must be longer than what the last one may still bring.
TEST(PlaceSearch, ALineAfterThePlaceThatNoQuestionOwesStartsAgain) {
  const std::string id = kId;
  Script s;
  s.Begin(id, 1);
  s.Next();
  s.Answer(id);
  s.Answer("0");
  ASSERT_FALSE(s.Search().Seeking());
  s.Receive(500 * kMs, "hello\n");  // nobody asked for it
  s.Search().Doubt();
  ASSERT_TRUE(s.Search().Seeking());
  s.Search().Call(s.Now(), s.Now() + 10'000 * kMs);
  EXPECT_EQ(s.Next().kind, Kind::Wait) << "asked before the line was quiet";
  s.PassUntilAsked();
  EXPECT_EQ(s.Asked().back(), "*IDN?");
  // The last search asked "*IDN?" once: two whole lines in a row now.
  s.Answer(id);
  EXPECT_EQ(s.Asked().back(), "*IDN?");
  s.Answer(id);
  ASSERT_EQ(s.Asked().back(), "*ESE?");
  s.Answer("0");
  EXPECT_FALSE(s.Search().Seeking());
}

// What waited unread between two calls says nothing of when it came: the
// gap before the first line after it, or inside the line it continues, is
// not the instrument's.
TEST(PlaceSearch, WhatWaitedUnreadShowsNoGap) {
  const auto waiting = [](Script& s, const std::string& bytes) {
    s.Search().Received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), s.Now(), false);
  };
  {
    SCOPED_TRACE("a line that waited");
    Script s;
    s.Begin();
    s.Next();
    s.Pass(30 * kMs);
    waiting(s, std::string(kId) + "\n");
    s.Receive(400 * kMs, std::string(kId) + "\n");
    EXPECT_LT(s.Search().Quiet(), kHold + 100 * kMs);
  }
  {
    SCOPED_TRACE("the rest of a line an earlier call read in part");
    Script s;
    s.Receive(kMs, std::string(4000, '1'));
    s.Pass(1200 * kMs);
    s.Begin();
    waiting(s, std::string(4000, '1'));
    const Nanos from = s.Now();
    s.Pass(kMs);
    s.Next();
    s.Answer(kId, 2 * kMs);
    EXPECT_LT(s.Search().Quiet(), kHold + 100 * kMs);
    s.Answer(kId, 2 * kMs);
    s.Answer(kId, 2 * kMs);
    EXPECT_EQ(s.Asked().back(), "*ESE?");
    EXPECT_LT(s.Now() - from, 300 * kMs) << "the search took the wait for the instrument's pace";
  }
}

// A call goes on past its timeout, up to twice it, while the instrument
// answers the search's questions: an instrument slow to answer "*IDN?" is
// not locked out. One that answers nothing fails the call at its timeout,
// and an answer is awaited past it only as long as the call's answers took.
TEST(PlaceSearch, ACallGoesOnPastItsTimeoutOnlyWhileTheInstrumentAnswers) {
  const std::string id = kId;
  constexpr Nanos kTimeout = 1000 * kMs;
  {
    SCOPED_TRACE("an instrument that answers every question in 300 ms");
    Script s;
    s.Begin("", 1, kTimeout);
    const Nanos start = s.Now();
    s.Next();
    for (int k = 0; k < 10 && s.Search().Seeking(); ++k) {
      const bool confirm = s.Asked().back() == "*ESE?";
      s.Answer(confirm ? "0" : id, 300 * kMs);
    }
    EXPECT_FALSE(s.Search().Seeking()) << s.Search().State();
    EXPECT_GT(s.Now(), start + kTimeout);
    EXPECT_LE(s.Now(), start + 2 * kTimeout);
  }
  {
    SCOPED_TRACE("an instrument that answers nothing");
    Script s;
    s.Begin("", 1, kTimeout);
    const Nanos start = s.Now();
    s.Next();
    s.PassUntilAsked();
    EXPECT_EQ(s.Next().kind, Kind::Expired);
    EXPECT_EQ(s.Now(), start + kTimeout);
  }
  {
    SCOPED_TRACE("an instrument that answered at once, then nothing");
    Script s;
    s.Begin("", 1, kTimeout);
    const Nanos start = s.Now();
    s.Next();
    s.Answer(id, 30 * kMs);
    ASSERT_EQ(s.Asked().size(), 2u);
    s.PassUntilAsked();
    EXPECT_EQ(s.Next().kind, Kind::Expired);
    EXPECT_EQ(s.Now(), start + kTimeout);
  }
}

// Where the call's time cannot hold the search at the instrument's pace,
// the search says so: how long it needs, and how long one exchange took.
TEST(PlaceSearch, ACallOutOfTimeSaysHowLongOneExchangeTook) {
  Script s;
  s.Begin("", 1, 400 * kMs);
  s.Next();
  s.Receive(200 * kMs, std::string(kId) + "\n");
  // While the identification is not known, any line of its shape may pass
  // for an answer: the quiet never falls below the pace, whatever the call.
  EXPECT_GE(s.Search().Quiet(), kHold + 200 * kMs);
  s.PassUntilAsked();
  s.PassUntilAsked();
  EXPECT_EQ(s.Next().kind, Kind::Expired);
  const std::string slow = s.Search().TooSlow();
  EXPECT_EQ(slow.rfind(" At this instrument's pace the search needs about ", 0), 0u) << slow;
  EXPECT_NE(slow.find(" ms, more than the 400 ms timeout and more than twice it: one exchange took 200 ms, and the "
                      "line must then be quiet for "),
            std::string::npos)
      << slow;
}

// What the search says while it goes on, for a call's failure: never that
// an answer is awaited once it came, and why the lines that came could not
// count.
TEST(PlaceSearch, ItsStateSaysWhatCameAndWhyALineCouldNotCount) {
  const std::string id = kId;
  {
    SCOPED_TRACE("the confirming answer came");
    Script s;
    s.UpToTheConfirmingQuestion(id);
    s.Receive(10 * kMs, "0\n");
    const std::string state = s.Search().State();
    EXPECT_NE(state.find("the answer to \"*ESE?\" came after the identification '" + id +
                         "': the place is trusted once the line has stayed quiet "),
              std::string::npos)
        << state;
    EXPECT_EQ(state.find("waits for the answer"), std::string::npos) << state;
  }
  const struct {
    const char* what;
    std::function<void(Script&)> lines;
    std::string says;
  } rows[] = {
      {"a reading", [](Script& s) { s.Receive(20 * kMs, "0.25\n"); },
       "; 1 line came: '0.25'; could not count: 1 line was a number, which never answers \"*IDN?\""},
      {"lines paused as the question arrived",
       [&](Script& s) {
         for (int k = 0; k < 2; ++k) {
           s.ReceivePaced(kCharacter, id.substr(0, 1));
           s.ReceivePaced(60 * kMs, id.substr(1) + "\n");
           s.PassUntilAsked();
         }
       },
       "; 2 lines came, the last '" + std::string(kId) +
           "'; could not count: 2 lines paused inside where a question may have cut them"},
      {"a line under way before the question left",
       [&](Script& s) {
         s.Receive(2 * kMs, id.substr(0, 20));
         s.ReceivePaced(kCharacter, id.substr(20) + "\n");
       },
       "; 1 line came: '" + std::string(kId) +
           "'; could not count: 1 line under way before the question it followed had left"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Script s;
    s.Begin();
    s.Next();
    row.lines(s);
    const std::string state = s.Search().State();
    EXPECT_NE(state.find(row.says), std::string::npos) << state;
  }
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
  s.Pass(300 * kMs);  // no answer yet: the first Clear gave up
  s.Search().AskAgain(s.Now());
  EXPECT_EQ(s.Next().kind, Kind::Wait);
  s.Pass(5000 * kMs);
  s.Search().AskAgain(s.Now());
  EXPECT_EQ(s.Next().kind, Kind::Wait) << "5 s after the question: its answer may still come";
  s.Pass(5000 * kMs);
  s.Search().Call(s.Now(), s.Now() + 10'000 * kMs);
  s.Search().AskAgain(s.Now());
  ASSERT_EQ(s.Next().kind, Kind::Ask) << "10 s and nothing came";
  EXPECT_EQ(s.Asked(), (std::vector<std::string>{"\\n*IDN?", "*IDN?"}));

  // The question just asked was discarded from the port: asked again, but
  // not before the line has been quiet.
  s.Search().AskAgain(s.Now(), true);
  CPlaceSearch::Step step = s.Next();
  ASSERT_EQ(step.kind, Kind::Wait);
  EXPECT_GE(step.until, s.Now() + kHold);
  s.Pass(step.until - s.Now());
  EXPECT_EQ(s.Next().kind, Kind::Ask);

  // Once the instrument answers, the rounds go on as ever: "*ESE?" confirms.
  for (int k = 0; k < 3; ++k) s.Receive(30 * kMs, std::string(kId) + "\n");
  s.PassUntilAsked();
  EXPECT_EQ(s.Asked().back(), "*ESE?");
  s.Answer("0", 3 * kMs);
  EXPECT_FALSE(s.Search().Seeking()) << s.Search().State();
}

}  // namespace
