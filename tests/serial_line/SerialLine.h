// What the serial line tests share: the tests' own instrument paced as at
// 9600 baud both ways (tests/e2e/PtyInstrument.h) with two outputs, a driver
// initialized on it with IdQuery, a direct query given up on, and the
// replies to the place search's own questions that were cut short.
//
// The calls here run on threads of their own beside each other: they report
// what went wrong as text instead of failing the test.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ortolm/VisaCom.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/PtyInstrument.h"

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

// The instrument of a test: two outputs, input paced, replies ended as
// `crlf` says. One that cuts ends a reply it is sending when a message
// arrives (DropOnNewMessage); a strict one answers nothing after "*IDN?".
inline std::unique_ptr<PtyInstrument> NewInstrument(bool cuts, bool strict, bool crlf = false) {
  ortolm::emulator::InstrumentOptions options;
  options.outputs = 2;
  options.strict = strict;
  const PtyMode mode = cuts ? PtyMode::DropOnNewMessage : strict ? PtyMode::Strict488 : PtyMode::Lenient;
  return std::make_unique<PtyInstrument>(mode, options, ortolm::e2e::PtyLine{true, crlf});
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

// Writes `message` directly and gives up on its reply after kGiveUpMs; the
// session's timeout is kSessionTimeoutMs again afterwards. "" when it went
// so, else what went otherwise.
inline std::string GiveUpOn(DirectIo& direct, const std::string& message) {
  if (!direct.Ready()) return "no direct I/O";
  std::string went;
  if (direct.SetTimeout(kGiveUpMs) != S_OK) went = "the timeout was not taken";
  if (const HRESULT hr = direct.Write(message); went.empty() && hr != S_OK)
    went = "writing '" + message + "': " + HrText(hr) + ": " + TakeError().description;
  std::string text;
  if (const HRESULT hr = direct.Read(200, text); went.empty() && hr != kVisaTimeout)
    went = "the read of the reply to '" + message + "' did not give up: " + HrText(hr) + " reading '" + text + "'";
  TakeError();
  direct.SetTimeout(kSessionTimeoutMs);
  return went;
}

// How long an instrument may fall quiet before or inside a reply and still
// be one that begins each reply within the search's quiet interval (some
// 20 ms at 9600 baud) after the one before: the search asks only into a
// silence that long, so it never cuts a reply of such an instrument.
constexpr std::chrono::milliseconds kInstrumentPause{15};

// The replies to the place search's own questions, "*IDN?" and "*ESE?" each
// alone, that were cut short: those to such messages but the ones from
// `written` up to `writtenEnd` (an earlier program's, of the same text),
// and those the instrument paused before, as a slow instrument does (a
// machine that holds its thread back makes it one).
inline std::vector<InterruptedReply> SearchAnswersCut(const PtyInstrument& instrument, std::size_t written = 0,
                                                      std::size_t writtenEnd = 0) {
  std::vector<InterruptedReply> cut;
  for (const InterruptedReply& reply : instrument.InterruptedReplies()) {
    const bool asked = reply.question == "*IDN?" || reply.question == "*ESE?";
    const bool left = reply.message >= written && reply.message < writtenEnd;
    if (reply.cut && asked && !left && reply.paused < kInstrumentPause) cut.push_back(reply);
  }
  return cut;
}

}  // namespace serialline
