// What the serial line tests share: the tests' own instrument paced as at
// 9600 baud both ways (tests/e2e/PtyInstrument.h) with two outputs, a driver
// initialized on it with IdQuery, a direct query given up on, and the
// answers to the place search's own messages that were cut short; and the
// rounds of an earlier program A that leaves replies unread and a program B
// that initializes at once after it, each round on an instrument of its
// own, run on threads beside each other.
//
// The calls here run on threads of their own beside each other: they report
// what went wrong as text instead of failing the test.
#pragma once

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ortolm/VisaCom.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/PtyInstrument.h"
#include "tests/support/ChildProcess.h"

namespace serialline {

using namespace faulttest;
using ortolm::e2e::InterruptedReply;
using ortolm::e2e::PtyInstrument;
using ortolm::e2e::PtyMode;

// What a program puts before anything is left unread.
constexpr double kLevel = 1.5;
constexpr double kLimit = 0.25;
// Every session's timeout from its open, and a Clear's.
constexpr LONG kSessionTimeoutMs = 2000;
// The timeout of a direct read that gives up: a small part of the time the
// reply it gives up on takes.
constexpr LONG kGiveUpMs = 100;
// How long an instrument may take to finish what it was asked: a guard.
constexpr std::chrono::seconds kIdleGuard{20};

// The instrument of a test: two outputs, input paced, the rest of the line
// as `line` says (replies ended with CR LF, a time for every message, the
// host's receive FIFO). One that cuts ends a reply it is sending when a
// message arrives (DropOnNewMessage); a strict one answers nothing after
// "*IDN?".
inline std::unique_ptr<PtyInstrument> NewInstrument(bool cuts, bool strict, ortolm::e2e::PtyLine line = {}) {
  ortolm::emulator::InstrumentOptions options;
  options.outputs = 2;
  options.strict = strict;
  const PtyMode mode = cuts ? PtyMode::DropOnNewMessage : strict ? PtyMode::Strict488 : PtyMode::Lenient;
  line.pacedInput = true;
  return std::make_unique<PtyInstrument>(mode, options, line);
}

// IdQuery on, no reset, no cache: every getter asks the instrument.
inline HRESULT Initialize(Driver& driver, const PtyInstrument& instrument) {
  return driver.Initialize("Cache=false", true, false, instrument.Resource());
}

// The description of a failed call, "" when it failed clearly: a FAILED
// status with a description (taken).
inline std::string UnclearFailure(const char* call, HRESULT hr) {
  const std::string why = TakeError().description;
  if (FAILED(hr) && !why.empty()) return "";
  return std::string(call) + " returned " + HrText(hr) + (why.empty() ? " without a description" : ": " + why);
}

// Writes `message` directly and gives up on its reply after `giveUpMs` (or
// reads its first 200 bytes, where a busy machine let that many wait, and
// leaves the rest); the session's timeout is kSessionTimeoutMs again
// afterwards. "" when it went so, else what went otherwise.
inline std::string GiveUpOn(DirectIo& direct, const std::string& message, LONG giveUpMs = kGiveUpMs) {
  constexpr HRESULT kReadFull = MakeHr(0x00040006u);  // the read's count was reached
  if (!direct.Ready()) return "no direct I/O";
  std::string went;
  if (direct.SetTimeout(giveUpMs) != S_OK) went = "the timeout was not taken";
  if (const HRESULT hr = direct.Write(message); went.empty() && hr != S_OK)
    went = "writing '" + message + "': " + HrText(hr) + ": " + TakeError().description;
  std::string text;
  if (const HRESULT hr = direct.Read(200, text); went.empty() && hr != kVisaTimeout && hr != kReadFull)
    went = "the read of the reply to '" + message + "' did not give up: " + HrText(hr) + " reading '" + text + "'";
  TakeError();
  direct.SetTimeout(kSessionTimeoutMs);
  return went;
}

// `message` is `parts` joined by ';', where a part "*ESE #" stands for
// "*ESE " and a whole number.
inline bool HasParts(std::string_view message, std::initializer_list<std::string_view> parts) {
  if (static_cast<std::size_t>(std::count(message.begin(), message.end(), ';')) + 1 != parts.size()) return false;
  for (const std::string_view part : parts) {
    const std::size_t end = std::min(message.find(';'), message.size());
    std::string_view got = message.substr(0, end);
    message.remove_prefix(end < message.size() ? end + 1 : end);
    if (!part.ends_with('#')) {
      if (got != part) return false;
      continue;
    }
    const std::string_view head = part.substr(0, part.size() - 1);
    if (!got.starts_with(head)) return false;
    got.remove_prefix(head.size());
    if (got.empty() || !std::all_of(got.begin(), got.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  return true;
}

// The place search's question, "*ESE?;*ESE?;*ESE a;*ESE?;*ESE b;*ESE?;*ESE k"
// (a and b its own values, k their check value).
inline bool IsSearchQuestion(std::string_view message) {
  return HasParts(message, {"*ESE?", "*ESE?", "*ESE #", "*ESE?", "*ESE #", "*ESE?", "*ESE #"});
}

// The messages by which a session finds its place and takes it: the
// search's question, and the one Initialize asks once the place is found,
// which sets the register back and asks the identification
// ("*ESE?;*ESE n;*IDN?").
inline bool IsSearchMessage(std::string_view message) {
  return IsSearchQuestion(message) || HasParts(message, {"*ESE?", "*ESE #", "*IDN?"});
}

// The answers to the search's own messages (IsSearchMessage) that were cut
// short: all but those to the messages from `written` up to `writtenEnd`
// (an earlier program's, of the same text), and those the instrument had
// paused before for half of `shortestCall` or longer. A search asks a new
// question only where the answer to its last can no longer come: the port
// discarded output that may have held it, or the line stayed quiet at least
// as long as the longest call of the search waited, which is at least the
// shortest call of the test (the session's timeout unless the test says
// otherwise).
// So its question cuts its own answer only after the instrument fell quiet
// about that long: the host may see the quiet begin later than it began on
// the line, by what a receive FIFO or a USB adapter held back, and half of
// the call leaves room for that and for a machine that holds a thread back.
inline std::vector<InterruptedReply> SearchAnswersCut(
    const PtyInstrument& instrument, std::size_t written = 0, std::size_t writtenEnd = 0,
    std::chrono::milliseconds shortestCall = std::chrono::milliseconds(kSessionTimeoutMs)) {
  std::vector<InterruptedReply> cut;
  for (const InterruptedReply& reply : instrument.InterruptedReplies()) {
    const bool left = reply.message >= written && reply.message < writtenEnd;
    if (reply.cut && IsSearchMessage(reply.question) && !left && reply.paused < shortestCall / 2) cut.push_back(reply);
  }
  return cut;
}

// How an earlier program A leaves what it wrote unread.
enum class Left {
  ByAClosedProgram,  // A's read gives up on the first reply, then A closes
  ByAKilledProgram,  // written and killed at once (A had closed before)
  // Written with the session's timeout at kQuickCloseMs, and A closes at
  // once: Close reads out what it can of the replies owed within it.
  ByAProgramClosedAtOnce,
};
// The timeout of a program that closes at once.
constexpr LONG kQuickCloseMs = 300;

// What one round came to.
struct Round {
  bool cuts = false;
  int number = 0;
  bool initializedAtOnce = false;  // B's first Initialize succeeded
  bool foundAtOnce = false;        // ... and read the instrument's own identification and values
  int wrongValues = 0;             // calls that returned S_OK with a value not the instrument's
  int stuck = 0;                   // calls that failed again once the instrument was idle
  int unclear = 0;                 // failures without a FAILED status and a description
  std::vector<std::string> failures;
  std::vector<InterruptedReply> searchAnswersCut;

  void Fail(const std::string& what) { failures.push_back(what); }
};

inline std::string Where(const Round& round) {
  return std::string(round.cuts ? "the instrument that cuts" : "the instrument that does not cut") + ", round " +
         std::to_string(round.number);
}

// The CPUs this program may run on.
inline std::size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs `count` rounds, each on a thread of its own, `most` at once (0: all):
// round(n) for n from 0.
inline std::vector<Round> RoundsAtOnce(std::size_t count, const std::function<Round(std::size_t)>& round,
                                       std::size_t most = 0) {
  std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(most == 0 ? count : most));
  std::vector<Round> rounds(count);
  std::vector<std::thread> threads;
  for (std::size_t n = 0; n < count; ++n)
    threads.emplace_back([&, n] {
      slots.acquire();
      rounds[n] = round(n);
      slots.release();
    });
  for (std::thread& thread : threads) thread.join();
  return rounds;
}

// After B's Initialize or Clear succeeded: the identification (`identity`)
// and the getters read what the instrument was given (kLevel, kLimit). The
// level and the limit are read twice, alternately, each getter whatever the
// one before it returned: one that failed may leave the next reading another
// question's answer with S_OK.
inline void ExpectReadsRight(Driver& driver, bool identity, const char* after, Round& round) {
  if (identity) {
    if (const std::string mismatch = IdentificationMismatch(driver); !mismatch.empty()) {
      ++round.wrongValues;
      round.Fail(std::string("after ") + after + ": S_OK with the identification " + mismatch);
    }
  }
  struct Getter {
    const char* name;
    HRESULT (IIviDCPwrOutput::*get)(double*);
    double held;
  };
  const Getter getters[] = {{"the level", &IIviDCPwrOutput::get_VoltageLevel, kLevel},
                            {"the limit", &IIviDCPwrOutput::get_CurrentLimit, kLimit}};
  for (int n = 0; n < 4; ++n) {
    const Getter& getter = getters[n % 2];
    double got = -1;
    const HRESULT hr = (driver.output.p->*getter.get)(&got);
    if (hr == S_OK && got == getter.held) continue;
    round.wrongValues += hr == S_OK;
    round.Fail(std::string("after ") + after + ", getter " + std::to_string(n + 1) + " (" + getter.name +
               "): " + HrText(hr) + " reading " + ::testing::PrintToString(got) + " where " +
               ::testing::PrintToString(getter.held) + " is held" +
               (hr == S_OK ? std::string() : ": " + TakeError().description));
  }
}

// `call` returned `hr`, not S_OK: a clear failure is taken, and once the
// instrument is idle `again` must succeed. False when it does not.
inline bool SucceedsOnceIdle(const char* call, HRESULT hr, const PtyInstrument& instrument, Round& round,
                             const std::function<HRESULT()>& again) {
  if (const std::string unclear = UnclearFailure(call, hr); !unclear.empty()) {
    ++round.unclear;
    round.Fail(unclear);
  }
  if (!instrument.WaitUntilIdle(kIdleGuard)) {
    round.Fail("the instrument never finished");
    return false;
  }
  if (const HRESULT second = again(); second != S_OK) {
    ++round.stuck;
    round.Fail(std::string(call) + " again, once the instrument was idle: " + HrText(second) + ": " +
               TakeError().description);
    return false;
  }
  return true;
}

// What a program puts beyond the level and the limit: "" or what went wrong.
using PutMore = std::function<std::string(Driver&)>;

// Program A: Initialize, the level and the limit (and what `putMore` puts,
// when given), then `leftovers` left unread as `left` says; `written` gets
// how many messages the instrument had taken before them. "" or what went
// wrong. A program killed is a child of this one, and holds `opening` (see
// ScopedSessionOpened) from its start to its end.
inline std::string LeaveUnread(Left left, const std::string& leftovers, const PtyInstrument& instrument,
                               std::mutex& opening, std::size_t& written, const PutMore& putMore = {}) {
  Driver a;
  if (const HRESULT hr = Initialize(a, instrument); hr != S_OK)
    return "A's Initialize: " + HrText(hr) + ": " + TakeError().description;
  if (a.output->put_VoltageLevel(kLevel) != S_OK || a.output->put_CurrentLimit(kLimit) != S_OK)
    return "A's level and limit: " + TakeError().description;
  if (std::string went = putMore ? putMore(a) : std::string(); !went.empty()) return "A: " + went;
  written = instrument.Messages().size();
  if (left != Left::ByAKilledProgram) {
    DirectIo direct(a);
    if (left == Left::ByAClosedProgram) {
      if (std::string went = GiveUpOn(direct, leftovers); !went.empty()) return "A: " + went;
    } else {
      if (!direct.Ready() || direct.SetTimeout(kQuickCloseMs) != S_OK) return "A's timeout was not taken";
      if (const HRESULT hr = direct.Write(leftovers); hr != S_OK)
        return "A writing '" + leftovers + "': " + HrText(hr) + ": " + TakeError().description;
    }
  }
  if (a.driver->Close() != S_OK) return "A's Close: " + TakeError().description;
  if (left != Left::ByAKilledProgram) return "";
  std::lock_guard forking(opening);
  ortolm::test::ChildProcess killed([&] { return WriteAndDie(instrument.Path().c_str(), leftovers); });
  if (const std::string how = killed.Wait(); how != "signal " + std::to_string(SIGKILL))
    return "the program that writes and is killed: " + how;
  return "";
}

// A round's instrument, made as NewInstrument says, on which A left
// `leftovers` unread as `left` says (LeaveUnread, `written`, `putMore`);
// null, with the round failed, where either went wrong.
inline std::unique_ptr<PtyInstrument> LeftUnread(bool cuts, bool strict, ortolm::e2e::PtyLine line, Left left,
                                                 const std::string& leftovers, std::mutex& opening,
                                                 std::size_t& written, Round& round, const PutMore& putMore = {}) {
  std::unique_ptr<PtyInstrument> instrument = NewInstrument(cuts, strict, line);
  if (!instrument->Running()) {
    round.Fail("no pseudo-terminal");
    return nullptr;
  }
  if (std::string went = LeaveUnread(left, leftovers, *instrument, opening, written, putMore); !went.empty()) {
    round.Fail(went);
    return nullptr;
  }
  return instrument;
}

// Program B, at once: Initialize with IdQuery. When it succeeds, the
// identification and the getters must read right; when it fails, it must
// fail clearly, and once the instrument is idle Initialize must succeed and
// read right. True when B then holds a session.
inline bool InitializeReadsRightOrFailsClearly(Driver& b, const PtyInstrument& instrument, Round& round) {
  const auto initialize = [&] { return Initialize(b, instrument); };
  const HRESULT initialized = initialize();
  round.initializedAtOnce = initialized == S_OK;
  if (!round.initializedAtOnce && !SucceedsOnceIdle("Initialize", initialized, instrument, round, initialize))
    return false;
  ExpectReadsRight(b, true, "Initialize", round);
  round.foundAtOnce = round.initializedAtOnce && round.wrongValues == 0;
  return true;
}

// What the rounds of one row came to, each round's failures reported
// (`row` before them).
struct Tally {
  int atOnce[2] = {0, 0};  // first Initialize S_OK, on the instrument that does not cut and on the one that cuts
  int foundAtOnce = 0;
  int wrongValues = 0;
  int stuck = 0;
  int unclear = 0;
  int searchAnswersCut = 0;
};
inline Tally Report(const std::string& row, const std::vector<Round>& rounds) {
  Tally tally;
  for (const Round& round : rounds) {
    tally.atOnce[round.cuts] += round.initializedAtOnce;
    tally.foundAtOnce += round.foundAtOnce;
    tally.wrongValues += round.wrongValues;
    tally.stuck += round.stuck;
    tally.unclear += round.unclear;
    tally.searchAnswersCut += static_cast<int>(round.searchAnswersCut.size());
    for (const std::string& failure : round.failures) ADD_FAILURE() << row << ", " << Where(round) << ": " << failure;
    for (const InterruptedReply& cut : round.searchAnswersCut)
      ADD_FAILURE() << row << ", " << Where(round) << ": a search answer was cut short: " << cut;
  }
  return tally;
}

// Rounds of `Row`s run side by side: no stored configuration, and every
// session opened takes the tests' timeout (sessions open one at a time).
template <typename Row>
class SerialRounds : public ::testing::TestWithParam<Row> {
 protected:
  CScopedNoConfigStore m_noStore;
  std::mutex m_opening;
  ortolm::e2e::ScopedSessionOpened m_timeout{
      [](IVisaSession& session) { return session.put_Timeout(kSessionTimeoutMs); }, &m_opening};
};

}  // namespace serialline
