// A serial line has no device clear and no new connection to fence a late
// reply off: Clear and Close must not forget a reply the instrument still
// owes, or it becomes the answer to the next question. The whole road
// (members, the session's IMessage, the serial transport, the emulator's
// pseudo-terminal), one program a row, each run for many rounds: a round
// whose call succeeds with another answer fails the row outright; a call
// that fails is allowed now and then. The raw socket and VXI-11 rows beside
// the first program show the same program where a device clear exists.
//
// Each round has its own level and limit (every limit below every level), so
// an answer that belongs to another question, or to the round before, shows.
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "ortolm/VisaCom.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/PtyInstrument.h"
#include "tests/e2e/Transports.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace faulttest;

namespace {
namespace serialowed {

// Long enough that a reply of the emulator's is never late on a loaded
// machine: a wait ends when the reply comes, so no round waits it out.
constexpr LONG kSessionTimeoutMs = 2000;
// The rounds that wait a timeout out on purpose.
constexpr LONG kShortTimeoutMs = 400;
// The rounds whose reply the instrument holds back longer (EMUL:LATE).
constexpr LONG kLateReplyTimeoutMs = 300;
// The round whose replies trickle in.
constexpr LONG kTrickleTimeoutMs = 500;

double LevelOf(int round) { return 2.0 + (round % 40) * 0.125; }
double LimitOf(int round) { return 0.25 + (round % 8) * 0.0625; }

std::string Text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// How one round ended: its last call answered its own question, answered
// another one with success, or failed.
struct Outcome {
  enum Kind { Own, Another, Failed } kind;
  std::string what;
};
Outcome Failure(const std::string& call) { return {Outcome::Failed, call + ": " + TakeError().description}; }
Outcome Judge(HRESULT hr, bool own, const std::string& call, const std::string& answer) {
  if (FAILED(hr)) return Failure(call);
  const std::string shown = answer.size() > 200 ? answer.substr(0, 200) + "..." : answer;
  return {own ? Outcome::Own : Outcome::Another, call + " answered " + shown};
}

using ortolm::e2e::ResumeLater;
using ortolm::e2e::Stall;

class SerialOwedReply;
struct OwedRow {
  const char* name;
  const char* transport;
  int rounds;
  Outcome (SerialOwedReply::*round)(int round);
};
void PrintTo(const OwedRow& row, std::ostream* out) { *out << row.name; }

class SerialOwedReply : public ::testing::TestWithParam<OwedRow> {
 public:
  // put_VoltageLevel, put_CurrentLimit, ":CURR?" left unread (twice in odd
  // rounds), Clear, get_VoltageLevel.
  Outcome UnreadQueriesClearGetter(int round) {
    const double level = LevelOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    if (Output().put_CurrentLimit(LimitOf(round)) != S_OK) return Failure("put_CurrentLimit");
    for (int n = 0; n <= round % 2; ++n)
      if (Write(":CURR?\n") != S_OK) return Failure("WriteString");
    if (m_message->Clear() != S_OK) return Failure("Clear");
    double got = -1;
    const HRESULT hr = Output().get_VoltageLevel(&got);
    return Judge(hr, got == level, "get_VoltageLevel", Text(got) + " (put " + Text(level) + ")");
  }

  // Two echo queries left unread, Clear, an echo query read directly. The
  // first reply comes a byte a millisecond (EMUL:TRIC), so that it is still
  // on its way at the Clear.
  Outcome UnreadEchoesClearEcho(int round) {
    const std::string tag = std::to_string(round);
    if (Write("EMUL:TRIC 1\n") != S_OK || Write("EMUL:ECHO? 'X" + tag + "_1'\n") != S_OK ||
        Write("EMUL:ECHO? 'X" + tag + "_2'\n") != S_OK)
      return Failure("WriteString");
    if (m_message->Clear() != S_OK) return Failure("Clear");
    if (Write("EMUL:ECHO? 'Y" + tag + "'\n") != S_OK) return Failure("WriteString");
    CComBSTR reply;
    const HRESULT hr = m_message->ReadString(100, &reply.m_str);
    const std::string text = reply.m_str ? BstrToNarrow(reply.m_str) : std::string();
    return Judge(hr, text == "\"Y" + tag + "\"\n", "ReadString", "'" + text + "'");
  }

  // put_VoltageLevel, Clear, get_VoltageLevel: the put that returned S_OK is not taken back.
  Outcome PutClearGetter(int round) {
    const double level = LevelOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    if (m_message->Clear() != S_OK) return Failure("Clear");
    double got = -1;
    const HRESULT hr = Output().get_VoltageLevel(&got);
    return Judge(hr, got == level, "get_VoltageLevel", Text(got) + " (put " + Text(level) + ")");
  }

  // The instrument stops; ":CURR?" sent directly is left unread; Clear; the
  // instrument goes on: right after Clear returned (this thread lets it go
  // on, and the getter follows at once), during Clear's wait for the reply,
  // or during its wait for the identification; get_VoltageLevel.
  Outcome StalledUnreadQueryClearGetter(int round) {
    static constexpr int kResumeAfterMs[] = {0, 150, 600};
    if (FAILED(SetTimeout(kShortTimeoutMs))) return Failure("put_IOTimeout");
    const double level = LevelOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    if (Output().put_CurrentLimit(LimitOf(round)) != S_OK) return Failure("put_CurrentLimit");
    {
      const Stall stall(m_on.m_emulator, kResumeAfterMs[round % 3]);
      if (Write(":CURR?\n") != S_OK) return Failure("WriteString");
      if (const HRESULT hr = m_message->Clear(); hr != S_OK && hr != kVisaTimeout) return Failure("Clear");
    }
    return OwnLevel(level);
  }

  // A reply that takes longer than Clear waits for it (EMUL:TRIC 60 sends
  // its nine bytes over ~540 ms): Clear finds its place; four getters.
  Outcome TrickledEchoClearGetters(int round) {
    return GiveUpClearGetters(round, {{"EMUL:TRIC 60\nEMUL:ECHO? 12345678\n", false}}, kShortTimeoutMs, 4);
  }

  // The instrument stalls while get_CurrentLimit waits (50 ms to 1 s, or
  // until this thread lets it go on right after Clear); a getter that fails
  // is followed by Clear, as the README advises; then get_VoltageLevel.
  Outcome StallGetterClear(int round) {
    static constexpr int kStallMs[] = {0, 50, 1000, 200, 0, 700, 450};
    if (FAILED(SetTimeout(kShortTimeoutMs))) return Failure("put_IOTimeout");
    const double level = LevelOf(round);
    const double limit = LimitOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    if (Output().put_CurrentLimit(limit) != S_OK) return Failure("put_CurrentLimit");
    {
      const Stall stall(m_on.m_emulator, kStallMs[round % 7]);
      double got = -1;
      const HRESULT hr = Output().get_CurrentLimit(&got);
      if (SUCCEEDED(hr)) return Judge(hr, got == limit, "get_CurrentLimit", Text(got) + " (put " + Text(limit) + ")");
      if (const HRESULT cleared = m_message->Clear(); cleared != S_OK && cleared != kVisaTimeout)
        return Failure("Clear");
    }
    return OwnLevel(level);
  }

  // A direct write leaves part of a line (":VOLT <level>" without its line
  // feed); Close; the other driver initializes at once. The piece ran as
  // written, and the other driver's "*IDN?" did not run into it.
  Outcome PieceCloseInitialize(int round) {
    Driver& next = m_open == &m_on.m_driver ? m_other : m_on.m_driver;
    const double level = LevelOf(round);
    if (Write(":VOLT " + Text(level)) != S_OK) return Failure("WriteString");
    if (m_open->driver->Close() != S_OK) return Failure("Close");
    m_message.Release();
    m_open = &next;
    if (Initialize(next, true) != S_OK) {
      const Outcome failed = Failure("Initialize");
      if (Initialize(next, false) != S_OK) ADD_FAILURE() << "Initialize again: " << TakeError().description;
      return failed;
    }
    return OwnLevel(level);
  }

  // A direct query, then one whose reply the instrument holds back 420 ms
  // (EMUL:LATE): the getter drops the first reply, asks, and times out on
  // its own. A direct read then never takes the getter's reply: it times
  // out (a reply lost, never swapped).
  Outcome DirectReadAfterALateMemberReply(int round) {
    return WriteGetterDirectRead(round, kShortTimeoutMs, "EMUL:ECHO? 1\nEMUL:LATE 420\n");
  }

  // Direct I/O set ';' as the termination character (to read a reply in
  // pieces): the getter's read waits for it and times out. The direct read
  // of the next piece, with the line feed back, never takes the getter's
  // reply.
  Outcome DirectReadAfterAMemberReadStoppedWaiting(int round) {
    if (FAILED(SetTimeout(kShortTimeoutMs))) return Failure("put_IOTimeout");
    const double level = LevelOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    if (m_message->put_TerminationCharacter(';') != S_OK) return Failure("put_TerminationCharacter");
    double got = -1;
    const HRESULT hr = Output().get_VoltageLevel(&got);
    if (m_message->put_TerminationCharacter('\n') != S_OK) return Failure("put_TerminationCharacter");
    return DirectReadAfterAGetter(level, hr, got);
  }

  // The getter's reply alone comes late (EMUL:LATE 450, nothing else
  // owed): the getter times out. A direct read then never takes that reply:
  // it times out.
  Outcome DirectReadAfterAGetterTimedOut(int round) {
    return WriteGetterDirectRead(round, kLateReplyTimeoutMs, "EMUL:LATE 450\n");
  }

  // The instrument stops; a message whose one reply answers "*IDN?" and
  // another query is left unread (a text of its own each round); Clear; the
  // instrument goes on 450 ms into it, after Clear's 400 ms wait for the
  // reply and early in its wait for the answers to its questions (a late
  // wake-up on a loaded machine moves it within that wait); three getters.
  // Clear asks "*IDN?" alone until more whole identification lines come in
  // a row than that reply could be (a strict instrument answers a message
  // beginning with "*IDN?" with the identification alone): it finds its
  // place after that reply and succeeds, and every getter answers its own
  // question.
  Outcome StalledCompoundIdentityQueryClearGetters(int round) {
    static constexpr const char* kQueries[] = {"*IDN?;:CURR?\n", ":VOLT?;*IDN?\n", "*IDN?;*IDN?\n"};
    if (FAILED(SetTimeout(kShortTimeoutMs))) return Failure("put_IOTimeout");
    const double level = LevelOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    if (Output().put_CurrentLimit(LimitOf(round)) != S_OK) return Failure("put_CurrentLimit");
    {
      const Stall stall(m_on.m_emulator, 450);
      if (Write(kQueries[round % 3]) != S_OK) return Failure("WriteString");
      if (m_message->Clear() != S_OK) return Failure("Clear");
    }
    return OwnLevels(level, 3);
  }

  // Replies given up on, each round a few steps of direct writes (one write
  // a line), a direct read that times out where a step says, and Clear,
  // which must succeed; then three getters. The instrument holds the reply
  // back (EMUL:LATE) and drops it when Clear's first message arrives (-410).
  // Clear finds its place by a run of answers longer than the replies given
  // up on could make, so nothing is counted that could go wrong round after
  // round.
  struct GivenUpStep {
    const char* writes;
    bool readTimesOut;
  };
  // A direct "*IDN?" dropped so, then another Clear after a query ending
  // or not ending with "*IDN?".
  Outcome DroppedIdentityQueryClearAgainGetters(int round) {
    static constexpr const char* kThen[] = {"EMUL:LATE 1000\n:VOLT?\n", "EMUL:LATE 1000\n*IDN?;:CURR?\n",
                                            "EMUL:LATE 1000\n:VOLT?;*IDN?\n"};
    return GiveUpClearGetters(round, {{"EMUL:LATE 1000\n*IDN?\n", false}, {kThen[round % 3], false}});
  }
  // A direct read gives up on "*IDN?", then on ":VOLT?", a Clear after each.
  Outcome ReadsGivenUpClearGetters(int round) {
    return GiveUpClearGetters(round, {{"EMUL:LATE 700\n*IDN?\n", true}, {"EMUL:LATE 700\n:VOLT?\n", true}});
  }

  // A reply longer than what is kept of a line while the place is looked
  // for, ending with the identification, trickles in (EMUL:TRIC 1: about 700
  // bytes) and a direct read gives up on it; the answer to Clear's first
  // question trickles as well (EMUL:TRIC 10), so Clear may time out. A direct
  // "*IDN?;:CURR?" then reads the identification and its own limit, never
  // Clear's answer.
  Outcome LongReplyEndingInIdentityClearQuery(int round) {
    if (FAILED(SetTimeout(kTrickleTimeoutMs))) return Failure("put_IOTimeout");
    const double limit = LimitOf(round);
    if (Output().put_CurrentLimit(limit) != S_OK) return Failure("put_CurrentLimit");
    if (Write("EMUL:TRIC 1\nEMUL:LIST? 200;*IDN?\nEMUL:TRIC 10\n") != S_OK) return Failure("WriteString");
    if (const Outcome read = DirectReadTimesOut(4096); read.kind != Outcome::Own) return read;
    if (const HRESULT hr = m_message->Clear(); hr != S_OK && hr != kVisaTimeout) return Failure("Clear");
    if (const Outcome sent = WriteOnceThePlaceIsFound("*IDN?;:CURR?\n"); sent.kind != Outcome::Own) return sent;
    CComBSTR reply;
    const HRESULT hr = m_message->ReadString(200, &reply.m_str);
    const std::string text = reply.m_str ? BstrToNarrow(reply.m_str) : std::string();
    const std::size_t last = text.rfind(';');
    const bool own = text.rfind("ORVANE,TQV-A1,", 0) == 0 && last != std::string::npos &&
                     text.find(';') == last && std::strtod(text.c_str() + last + 1, nullptr) == limit;
    return Judge(hr, own, "ReadString", "'" + text + "' (put " + Text(limit) + ")");
  }

  // The instrument holds every reply back (EMUL:DEL 450) and a direct read
  // gives up on ":VOLT?": Clear's answer comes after Clear's wait. A put
  // then waits for it within its own timeout and goes out once it is in, or
  // fails saying it was not sent; it never goes out before (the instrument
  // would drop the answer, -410, and no call would find the place). The
  // getter reads the level of the last put that succeeded.
  Outcome HeldAnswerClearPutGetter(int round) {
    if (FAILED(SetTimeout(kLateReplyTimeoutMs))) return Failure("put_IOTimeout");
    const double before = LevelOf(round);
    const double after = LevelOf(round + 20);
    if (Output().put_VoltageLevel(before) != S_OK) return Failure("put_VoltageLevel");
    if (Write("EMUL:DEL 450\n") != S_OK || Write(":VOLT?\n") != S_OK) return Failure("WriteString");
    if (const Outcome read = DirectReadTimesOut(); read.kind != Outcome::Own) return read;
    if (const HRESULT hr = m_message->Clear(); hr != S_OK && hr != kVisaTimeout) return Failure("Clear");
    const HRESULT put = Output().put_VoltageLevel(after);
    if (FAILED(put)) {
      const std::string why = TakeError().description;
      if (put != kVisaTimeout || why.find("was not sent") == std::string::npos)
        return {Outcome::Failed, "put_VoltageLevel: " + why};
    }
    if (const Outcome sent = WriteOnceThePlaceIsFound("EMUL:DEL 0\n"); sent.kind != Outcome::Own) return sent;
    return OwnLevel(put == S_OK ? after : before);
  }

  // The instrument stops; a direct message asks for the identification 300
  // times and its read gives up; Clear, the instrument going on 200 ms into
  // it, asks "*IDN?" alone (the question never grows with what is owed) and
  // succeeds. A read with nothing asked then times out, and a direct
  // "*IDN?;:CURR?" reads its own reply, never an answer to Clear.
  Outcome ManyIdentityQueriesStalledClearQuery(int round) {
    const double limit = LimitOf(round);
    if (Output().put_CurrentLimit(limit) != S_OK) return Failure("put_CurrentLimit");
    std::string many = "*IDN?";
    for (int k = 1; k < 300; ++k) many += ";*IDN?";
    if (FAILED(SetTimeout(kLateReplyTimeoutMs))) return Failure("put_IOTimeout");
    {
      const Stall stall(m_on.m_emulator, 0);
      if (Write(many + "\n") != S_OK) return Failure("WriteString");
      if (const Outcome read = DirectReadTimesOut(8192); read.kind != Outcome::Own) return read;
      if (FAILED(SetTimeout(kSessionTimeoutMs))) return Failure("put_IOTimeout");
      const ResumeLater resume(m_on.m_emulator, std::chrono::milliseconds(200));
      if (m_message->Clear() != S_OK) return Failure("Clear");
    }
    if (FAILED(SetTimeout(kLateReplyTimeoutMs))) return Failure("put_IOTimeout");
    if (const Outcome read = DirectReadTimesOut(8192); read.kind != Outcome::Own) return read;
    if (Write("*IDN?;:CURR?\n") != S_OK) return Failure("WriteString");
    CComBSTR reply;
    const HRESULT hr = m_message->ReadString(200, &reply.m_str);
    const std::string text = reply.m_str ? BstrToNarrow(reply.m_str) : std::string();
    const std::string prefix = "ORVANE,TQV-A1,EMU00001,1.00;";
    const bool own = text.starts_with(prefix) && std::strtod(text.c_str() + prefix.size(), nullptr) == limit;
    return Judge(hr, own, "ReadString", "'" + text + "' (put " + Text(limit) + ")");
  }

  // A direct query whose reply is still arriving when the session closes
  // (both its sending and Clear's question are left to the instrument); the
  // other driver initializes at once, on the rest of that reply and the
  // answer to Clear.
  Outcome ListLeftAtClearCloseInitialize(int round) {
    return LeaveCloseInitialize(round, "EMUL:TRIC 3\nEMUL:LIST? 150\n", true, round % 2 == 0);
  }
  // The identification an earlier session asked for and read a few bytes
  // of: the rest arrives at the next session, a byte every 70 ms.
  Outcome TrickledIdentityCloseInitialize(int round) {
    return LeaveCloseInitialize(round, "EMUL:TRIC 70\n*IDN?\n", false, true);
  }

  // One driver sends ":VOLT?" directly and closes without reading it; the
  // other initializes on the line at once, reads the identity and the limit.
  // The drivers take turns.
  Outcome UnreadQueryCloseInitialize(int round) { return CloseThenInitialize(round, false, false); }
  Outcome UnreadQueryCloseInitializeIdQuery(int round) { return CloseThenInitialize(round, true, false); }
  // ... and the instrument stops for a moment right after the query.
  Outcome UnreadQueryStoppedCloseInitializeIdQuery(int round) { return CloseThenInitialize(round, true, true); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
    ASSERT_EQ(Initialize(*m_open, false), S_OK) << TakeError().description;
  }
  // No reset (it would set the limit back), no cache (a getter asks the instrument).
  HRESULT Initialize(Driver& driver, bool idQuery) {
    HRESULT hr = driver.Initialize("Cache=false", idQuery, false, m_on.m_row.resource(m_on.m_emulator));
    if (FAILED(hr)) return hr;
    CComPtr<IOrvaneTolmSystem> system = As<IOrvaneTolmSystem>(driver.object->GetControllingUnknown());
    CComPtr<IFormattedIO488> io;
    m_message.Release();
    if (FAILED(hr = system->put_IOTimeout(kSessionTimeoutMs)) || FAILED(hr = system->get_DirectIO(&io.p))) return hr;
    return io->get_IO(&m_message.p);
  }
  IIviDCPwrOutput& Output() { return *m_open->output; }
  HRESULT SetTimeout(LONG ms) {
    CComPtr<IOrvaneTolmSystem> system = As<IOrvaneTolmSystem>(m_open->object->GetControllingUnknown());
    return system->put_IOTimeout(ms);
  }
  // get_VoltageLevel: the level put, or a failure; never another answer.
  Outcome OwnLevel(double level) {
    double got = -1;
    const HRESULT hr = Output().get_VoltageLevel(&got);
    return Judge(hr, got == level, "get_VoltageLevel", Text(got) + " (put " + Text(level) + ")");
  }
  // At `timeoutMs`: put_VoltageLevel, the steps (each ending with a Clear
  // that must succeed), `getters` getters of the level.
  Outcome GiveUpClearGetters(int round, std::initializer_list<GivenUpStep> steps, LONG timeoutMs = kLateReplyTimeoutMs,
                             int getters = 3) {
    if (FAILED(SetTimeout(timeoutMs))) return Failure("put_IOTimeout");
    const double level = LevelOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    for (const GivenUpStep& step : steps) {
      for (std::string_view rest = step.writes; !rest.empty();) {
        const std::size_t end = rest.find('\n') + 1;
        if (Write(std::string(rest.substr(0, end))) != S_OK) return Failure("WriteString");
        rest.remove_prefix(end);
      }
      if (step.readTimesOut)
        if (const Outcome read = DirectReadTimesOut(); read.kind != Outcome::Own) return read;
      if (m_message->Clear() != S_OK) return Failure("Clear");
    }
    return OwnLevels(level, getters);
  }
  // `count` getters in a row, each the level put; the first that is not tells.
  Outcome OwnLevels(double level, int count) {
    for (int n = 0; n < count; ++n)
      if (const Outcome got = OwnLevel(level); got.kind != Outcome::Own) return got;
    return {Outcome::Own, ""};
  }
  // At `timeoutMs`: put_VoltageLevel, the direct write, a getter, then as DirectReadAfterAGetter.
  Outcome WriteGetterDirectRead(int round, LONG timeoutMs, const char* write) {
    if (FAILED(SetTimeout(timeoutMs))) return Failure("put_IOTimeout");
    const double level = LevelOf(round);
    if (Output().put_VoltageLevel(level) != S_OK) return Failure("put_VoltageLevel");
    if (Write(write) != S_OK) return Failure("WriteString");
    double got = -1;
    const HRESULT hr = Output().get_VoltageLevel(&got);
    return DirectReadAfterAGetter(level, hr, got);
  }
  // After a getter of the level (`hr`, `got`): its own level when it
  // succeeded; when it gave up on its reply, a direct read times out and the
  // next getter answers its own level.
  Outcome DirectReadAfterAGetter(double level, HRESULT hr, double got) {
    if (SUCCEEDED(hr)) return Judge(hr, got == level, "get_VoltageLevel", Text(got));
    if (const Outcome read = DirectReadTimesOut(); read.kind != Outcome::Own) return read;
    return OwnLevel(level);
  }
  // A direct write after a Clear that may have timed out: while the place
  // has not been found, it fails saying it was not sent, and
  // is written again (three times at most).
  Outcome WriteOnceThePlaceIsFound(const std::string& text) {
    for (int attempt = 0;; ++attempt) {
      if (Write(text) == S_OK) return {Outcome::Own, ""};
      const std::string why = TakeError().description;
      if (attempt == 2 || why.find("was not sent") == std::string::npos)
        return {Outcome::Failed, "WriteString: " + why};
    }
  }
  // A direct read (of up to `count` bytes) that no reply ends in time: it times out.
  Outcome DirectReadTimesOut(LONG count = 100) {
    CComBSTR reply;
    const HRESULT hr = m_message->ReadString(count, &reply.m_str);
    if (hr == kVisaTimeout) return {Outcome::Own, ""};
    if (FAILED(hr)) return Failure("ReadString");
    return {Outcome::Another, "ReadString answered '" + std::string(reply.m_str ? BstrToNarrow(reply.m_str) : "") + "'"};
  }
  HRESULT Write(const std::string& text) {
    LONG written = 0;
    return m_message->WriteString(CComBSTR(text.c_str()), &written);
  }

  Outcome CloseThenInitialize(int round, bool idQuery, bool stopped) {
    Driver& next = m_open == &m_on.m_driver ? m_other : m_on.m_driver;
    const double limit = LimitOf(round);
    if (Output().put_VoltageLevel(LevelOf(round)) != S_OK) return Failure("put_VoltageLevel");
    if (Output().put_CurrentLimit(limit) != S_OK) return Failure("put_CurrentLimit");
    if (Write(":VOLT?\n") != S_OK) return Failure("WriteString");
    {
      std::optional<ResumeLater> resume;
      if (stopped) {
        m_on.m_emulator.Suspend();
        resume.emplace(m_on.m_emulator, std::chrono::milliseconds(30));
      }
      if (m_open->driver->Close() != S_OK) return Failure("Close");
      m_message.Release();
      m_open = &next;
      if (Initialize(next, idQuery) != S_OK) {
        const Outcome failed = Failure("Initialize");
        if (Initialize(next, false) != S_OK) ADD_FAILURE() << "Initialize again: " << TakeError().description;
        return failed;
      }
    }
    CComBSTR maker;
    HRESULT hr = next.identity->get_InstrumentManufacturer(&maker.m_str);
    const std::string text = maker.m_str ? maker.ToNarrow() : std::string();
    if (FAILED(hr) || text != "ORVANE") return Judge(hr, false, "get_InstrumentManufacturer", "'" + text + "'");
    double got = -1;
    hr = Output().get_CurrentLimit(&got);
    return Judge(hr, got == limit, "get_CurrentLimit", Text(got) + " (put " + Text(limit) + ")");
  }

  // The open driver writes `writes` directly and gives up on their reply
  // (a direct read times out, and Clear when `clear`), then closes; the
  // other driver initializes at once (its timeout the default). Its
  // identification is the instrument's own, or Initialize fails, and a
  // later one succeeds. On that session a direct ":CURR?" answered 600 ms
  // late is given up on: Clear finds the place, and the getter answers its
  // own question.
  Outcome LeaveCloseInitialize(int round, const char* writes, bool clear, bool idQuery) {
    Driver& next = m_open == &m_on.m_driver ? m_other : m_on.m_driver;
    const double limit = LimitOf(round);
    if (Output().put_CurrentLimit(limit) != S_OK) return Failure("put_CurrentLimit");
    if (FAILED(SetTimeout(kLateReplyTimeoutMs))) return Failure("put_IOTimeout");
    if (Write(writes) != S_OK) return Failure("WriteString");
    if (const Outcome read = DirectReadTimesOut(4096); read.kind != Outcome::Own) return read;
    if (clear)
      if (const HRESULT hr = m_message->Clear(); hr != S_OK && hr != kVisaTimeout) return Failure("Clear");
    if (m_open->driver->Close() != S_OK) return Failure("Close");
    m_message.Release();
    m_open = &next;
    if (Initialize(next, idQuery) != S_OK) {
      const Outcome failed = Failure("Initialize");
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the instrument has finished
      if (Initialize(next, false) != S_OK) ADD_FAILURE() << "Initialize again: " << TakeError().description;
      return failed;
    }
    if (const std::string wrong = IdentificationMismatch(next); !wrong.empty())
      return {Outcome::Another, "the identification read " + wrong};
    return GiveUpClearLimit(limit);
  }
  // A direct ":CURR?" answered 600 ms late, given up on; Clear finds the
  // place; get_CurrentLimit answers its own question.
  Outcome GiveUpClearLimit(double limit) {
    if (FAILED(SetTimeout(kLateReplyTimeoutMs))) return Failure("put_IOTimeout");
    if (Write("EMUL:LATE 600\n") != S_OK || Write(":CURR?\n") != S_OK) return Failure("WriteString");
    if (const Outcome read = DirectReadTimesOut(); read.kind != Outcome::Own) return read;
    if (m_message->Clear() != S_OK) return Failure("Clear");
    double got = -1;
    const HRESULT hr = Output().get_CurrentLimit(&got);
    return Judge(hr, got == limit, "get_CurrentLimit", Text(got) + " (put " + Text(limit) + ")");
  }

  OnTransport m_on{ortolm::e2e::TransportNamed(GetParam().transport)};
  Driver m_other;
  Driver* m_open = &m_on.m_driver;  // the driver whose session is open
  CComPtr<IMessage> m_message;       // its direct I/O
};

const OwedRow kOwedRows[] = {
    {"Serial_UnreadQueriesClearGetter", "Serial", 300, &SerialOwedReply::UnreadQueriesClearGetter},
    {"Socket_UnreadQueriesClearGetter", "Socket", 100, &SerialOwedReply::UnreadQueriesClearGetter},
    {"Vxi11_UnreadQueriesClearGetter", "Vxi11", 100, &SerialOwedReply::UnreadQueriesClearGetter},
    {"Serial_UnreadEchoesClearEcho", "Serial", 50, &SerialOwedReply::UnreadEchoesClearEcho},
    {"Serial_PutClearGetter", "Serial", 1000, &SerialOwedReply::PutClearGetter},
    {"Serial_UnreadQueryCloseInitialize", "Serial", 1000, &SerialOwedReply::UnreadQueryCloseInitialize},
    {"Serial_UnreadQueryCloseInitializeIdQuery", "Serial", 1000, &SerialOwedReply::UnreadQueryCloseInitializeIdQuery},
    {"Serial_UnreadQueryStoppedCloseInitializeIdQuery", "Serial", 40,
     &SerialOwedReply::UnreadQueryStoppedCloseInitializeIdQuery},
    {"Serial_StalledUnreadQueryClearGetter", "Serial", 12, &SerialOwedReply::StalledUnreadQueryClearGetter},
    {"Serial_TrickledEchoClearGetters", "Serial", 5, &SerialOwedReply::TrickledEchoClearGetters},
    {"Serial_StallGetterClear", "Serial", 14, &SerialOwedReply::StallGetterClear},
    {"Serial_PieceCloseInitialize", "Serial", 20, &SerialOwedReply::PieceCloseInitialize},
    {"Serial_DirectReadAfterALateMemberReply", "Serial", 5, &SerialOwedReply::DirectReadAfterALateMemberReply},
    {"Socket_DirectReadAfterALateMemberReply", "Socket", 5, &SerialOwedReply::DirectReadAfterALateMemberReply},
    {"Vxi11_DirectReadAfterALateMemberReply", "Vxi11", 5, &SerialOwedReply::DirectReadAfterALateMemberReply},
    {"Serial_DirectReadAfterAMemberReadStoppedWaiting", "Serial", 5,
     &SerialOwedReply::DirectReadAfterAMemberReadStoppedWaiting},
    {"Socket_DirectReadAfterAMemberReadStoppedWaiting", "Socket", 5,
     &SerialOwedReply::DirectReadAfterAMemberReadStoppedWaiting},
    {"Vxi11_DirectReadAfterAMemberReadStoppedWaiting", "Vxi11", 5,
     &SerialOwedReply::DirectReadAfterAMemberReadStoppedWaiting},
    {"Serial_DirectReadAfterAGetterTimedOut", "Serial", 5, &SerialOwedReply::DirectReadAfterAGetterTimedOut},
    {"Socket_DirectReadAfterAGetterTimedOut", "Socket", 5, &SerialOwedReply::DirectReadAfterAGetterTimedOut},
    {"Vxi11_DirectReadAfterAGetterTimedOut", "Vxi11", 5, &SerialOwedReply::DirectReadAfterAGetterTimedOut},
    {"Serial_StalledCompoundIdentityQueryClearGetters", "Serial", 6,
     &SerialOwedReply::StalledCompoundIdentityQueryClearGetters},
    {"Serial_DroppedIdentityQueryClearAgainGetters", "Serial", 6,
     &SerialOwedReply::DroppedIdentityQueryClearAgainGetters},
    {"Serial_ReadsGivenUpClearGetters", "Serial", 6, &SerialOwedReply::ReadsGivenUpClearGetters},
    {"Serial_LongReplyEndingInIdentityClearQuery", "Serial", 4,
     &SerialOwedReply::LongReplyEndingInIdentityClearQuery},
    {"Serial_HeldAnswerClearPutGetter", "Serial", 6, &SerialOwedReply::HeldAnswerClearPutGetter},
    {"Serial_ManyIdentityQueriesStalledClearQuery", "Serial", 4,
     &SerialOwedReply::ManyIdentityQueriesStalledClearQuery},
    {"Serial_ListLeftAtClearCloseInitialize", "Serial", 6, &SerialOwedReply::ListLeftAtClearCloseInitialize},
    {"Serial_TrickledIdentityCloseInitialize", "Serial", 4, &SerialOwedReply::TrickledIdentityCloseInitialize},
};

TEST_P(SerialOwedReply, NoCallAnswersWithAnotherQuestionsReply) {
  const OwedRow& row = GetParam();
  int another = 0, failed = 0;
  for (int round = 1; round <= row.rounds; ++round) {
    const Outcome outcome = (this->*row.round)(round);
    if (outcome.kind == Outcome::Own) continue;
    // The first few of each kind are told; the counts below say the rest.
    if (outcome.kind == Outcome::Another && ++another <= 5)
      ADD_FAILURE() << "round " << round << ": " << outcome.what;
    else if (outcome.kind == Outcome::Failed && ++failed <= 3)
      std::cerr << "round " << round << " failed: " << outcome.what << "\n";
  }
  EXPECT_EQ(another, 0) << "answers to another question with success, of " << row.rounds << " rounds";
  EXPECT_LE(failed, 1 + row.rounds / 50) << "failed calls, of " << row.rounds << " rounds";
  EXPECT_EQ(m_open->driver->Close(), S_OK) << TakeError().description;
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialOwedReply, ::testing::ValuesIn(kOwedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The instrument measures for 1.5 s and answers a direct read that gave
// up on it only then; two Clears time out meanwhile, each asking for the
// place. Both answers come after the measurement, the second while the next
// direct query has already left: that query's reply ends with the
// identification twice after another query, and it is read, never the
// second answer; so is the getter's own after it.
TEST(SerialSlowInstrument, ASecondClearsAnswerIsNotTheReplyOfAQueryEndingWithTheQuestion) {
  CScopedNoConfigStore noStore;
  constexpr double kLevel = 1.0;  // what the slow measurement answers too
  constexpr double kLimit = 0.5;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ortolm::e2e::PtyInstrument instrument;
    ASSERT_TRUE(instrument.Running());
    Driver driver;
    ASSERT_EQ(driver.Initialize("Cache=false", false, false, instrument.Resource()), S_OK)
        << TakeError().description;
    ASSERT_EQ(driver.output->put_VoltageLevel(kLevel), S_OK) << TakeError().description;
    ASSERT_EQ(driver.output->put_CurrentLimit(kLimit), S_OK) << TakeError().description;
    CComPtr<IOrvaneTolmSystem> system = As<IOrvaneTolmSystem>(driver.object->GetControllingUnknown());
    CComPtr<IFormattedIO488> io;
    CComPtr<IMessage> message;
    ASSERT_EQ(system->get_DirectIO(&io.p), S_OK);
    ASSERT_EQ(io->get_IO(&message.p), S_OK);
    ASSERT_EQ(system->put_IOTimeout(300), S_OK);
    LONG written = 0;
    ASSERT_EQ(message->WriteString(CComBSTR("MEAS:SLOW? 1500\n"), &written), S_OK) << TakeError().description;
    CComBSTR reply;
    EXPECT_EQ(message->ReadString(100, &reply.m_str), kVisaTimeout);
    for (int k = 0; k < 2; ++k) {
      const HRESULT hr = message->Clear();
      EXPECT_TRUE(hr == S_OK || hr == kVisaTimeout) << TakeError().description;
    }
    ASSERT_EQ(system->put_IOTimeout(kSessionTimeoutMs), S_OK);
    ASSERT_EQ(message->WriteString(CComBSTR(":CURR?;*IDN?;*IDN?\n"), &written), S_OK) << TakeError().description;
    reply.Empty();
    ASSERT_EQ(message->ReadString(200, &reply.m_str), MakeHr(0x00040005u)) << TakeError().description;
    // The limit put, then the identification twice.
    const std::string text = BstrToNarrow(reply.m_str);
    const std::string identity = instrument.Identification();
    const std::size_t first = text.find(';');
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.substr(0, first).c_str(), nullptr), kLimit) << text;
    EXPECT_EQ(text.substr(first + 1), identity + ";" + identity + "\n");
    double level = -1;
    EXPECT_EQ(driver.output->get_VoltageLevel(&level), S_OK) << TakeError().description;
    EXPECT_EQ(level, kLevel);
    EXPECT_EQ(driver.driver->Close(), S_OK) << TakeError().description;
  }
}

}  // namespace serialowed
}  // namespace
