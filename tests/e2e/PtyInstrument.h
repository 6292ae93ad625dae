// An instrument of the tests' own on a pseudo-terminal, for tests whose
// timing must be exact on a serial line. It runs the emulator's instrument
// state in-process (ortolm::emulator::Instrument) and serves the line from
// a thread of its own, as a slow instrument does: one message (line) at a
// time, answered in order, a reply sent a byte a millisecond (as at 9600
// baud), nothing read while it measures or sends (but see
// DropOnNewMessage). "MEAS:SLOW? <ms>" is a measurement that takes that
// long and answers kSlowAnswer.
//
// The modes are the ways real instruments answer a program message holding
// more than one query, or one that arrives while a reply is on its way; the
// log of every message received tells a test what the driver sent.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/visa/PtyFarEnd.h"
#include "tools/emulator/Instrument.h"

namespace ortolm::e2e {

enum class PtyMode {
  // As the emulator: the answers to a message's queries on one line, ';' between them.
  Lenient,
  // IEEE 488.2 held to strictly: a query after "*IDN?" in one message
  // queues -440 and nothing more of that message runs.
  Strict488,
  // The answers to a message's queries each on a line of its own.
  TwoLines,
  // Only the first query of a message is answered.
  FirstQueryOnly,
  // As Lenient, but a message that arrives whole while a reply is being
  // sent ends that reply where it stands (the rest is never sent, -410) and
  // is then taken.
  DropOnNewMessage,
};

inline const char* PtyModeName(PtyMode mode) {
  switch (mode) {
    case PtyMode::Lenient:
      return "Lenient";
    case PtyMode::Strict488:
      return "Strict488";
    case PtyMode::TwoLines:
      return "TwoLines";
    case PtyMode::FirstQueryOnly:
      return "FirstQueryOnly";
    case PtyMode::DropOnNewMessage:
      return "DropOnNewMessage";
  }
  return "?";
}
inline void PrintTo(PtyMode mode, std::ostream* out) { *out << PtyModeName(mode); }

class PtyInstrument {
 public:
  static constexpr int kByteGapMs = 1;
  static constexpr std::string_view kSlowQuery = "MEAS:SLOW? ";
  // What a slow measurement answers: a plausible level, so that an answer
  // taken for another question's does not stand out by its shape.
  static constexpr std::string_view kSlowAnswer = "1";

  explicit PtyInstrument(PtyMode mode = PtyMode::Lenient, ortolm::emulator::InstrumentOptions options = {})
      : m_mode(mode), m_instrument(Shaped(std::move(options), mode)) {
    // The instrument's own answer, from the engine rather than a copy of its format.
    m_identification = m_instrument.Process("*IDN?");
    while (!m_identification.empty() && m_identification.back() == '\n') m_identification.pop_back();
    if (m_far.Fd() < 0 || m_far.Path().empty()) return;
    ::fcntl(m_far.Fd(), F_SETFL, ::fcntl(m_far.Fd(), F_GETFL) | O_NONBLOCK);
    // The instrument's end of the line stays open, in raw mode, whoever has
    // the port open or not (as the emulator's own pseudo-terminal): the
    // line never hangs up between two sessions, and nothing echoes back.
    m_slave = ::open(m_far.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) return;
    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0) return;
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0) return;
    m_thread = std::thread([this] { Serve(); });
  }
  ~PtyInstrument() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_slave >= 0) ::close(m_slave);
  }
  PtyInstrument(const PtyInstrument&) = delete;
  PtyInstrument& operator=(const PtyInstrument&) = delete;

  // The line was made and is served.
  bool Running() const { return m_thread.joinable(); }
  std::string Resource() const { return "ASRL" + m_far.Path() + "::INSTR"; }
  PtyMode Mode() const { return m_mode; }
  // What "*IDN?" answers, without the line feed.
  const std::string& Identification() const { return m_identification; }

  // Every message received so far, in order, without its terminator (a
  // lone line feed is an empty message).
  std::vector<std::string> Messages() const {
    std::lock_guard lock(m_logMutex);
    return m_log;
  }

  // Waits, at most `most`, until the instrument has finished: nothing to
  // measure or send and nothing received for a while. True when it has.
  bool WaitUntilIdle(std::chrono::milliseconds most) const {
    const auto end = std::chrono::steady_clock::now() + most;
    for (;;) {
      const unsigned before = m_activity;
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPollMs));
      if (m_idle && m_activity == before) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
    }
  }

 private:
  static constexpr int kPollMs = 20;  // how soon the thread sees a stop, and how long "a while" is

  static ortolm::emulator::InstrumentOptions Shaped(ortolm::emulator::InstrumentOptions options, PtyMode mode) {
    if (mode == PtyMode::Strict488) options.strict = true;
    return options;
  }

  // A reply's ';'-separated parts (its line feed taken off), a ';' inside
  // double quotes being part of a string.
  static std::vector<std::string> Parts(std::string_view reply) {
    if (!reply.empty() && reply.back() == '\n') reply.remove_suffix(1);
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (const char c : reply) {
      if (c == '"') quoted = !quoted;
      if (c == ';' && !quoted) {
        parts.emplace_back();
        continue;
      }
      parts.back() += c;
    }
    return parts;
  }

  // The engine's reply as this instrument sends it.
  std::string Shape(const std::string& reply) const {
    if (reply.empty()) return reply;
    switch (m_mode) {
      case PtyMode::TwoLines: {
        std::string lines;
        for (const std::string& part : Parts(reply)) lines += part + '\n';
        return lines;
      }
      case PtyMode::FirstQueryOnly:
        return Parts(reply).front() + '\n';
      case PtyMode::Lenient:
      case PtyMode::Strict488:
      case PtyMode::DropOnNewMessage:
        break;
    }
    return reply;
  }

  void Serve() {
    std::string input;
    while (!m_stop) {
      const std::size_t end = input.find('\n');
      if (end == std::string::npos) {
        pollfd p{m_far.Fd(), POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
          m_idle = true;
          continue;
        }
        m_idle = false;
        ++m_activity;
        ReadAvailable(input);
        continue;
      }
      m_idle = false;
      ++m_activity;
      std::string message = input.substr(0, end);
      input.erase(0, end + 1);
      if (!message.empty() && message.back() == '\r') message.pop_back();
      Take(message, input);
    }
  }

  // Runs one message and sends its reply.
  void Take(const std::string& message, std::string& input) {
    {
      std::lock_guard lock(m_logMutex);
      m_log.push_back(message);
    }
    std::string reply;
    if (message.starts_with(kSlowQuery)) {
      // A reply cut off by this message is dropped with -410, as the engine does.
      if (!m_session.output.empty()) m_instrument.Write(m_session, "");
      Measure(std::atoi(message.c_str() + kSlowQuery.size()));
      reply = std::string(kSlowAnswer) + '\n';
    } else {
      m_instrument.Write(m_session, message);
      reply = Shape(m_instrument.Read(m_session));
    }
    // What was not sent stays the session's unread reply: the engine drops
    // it with -410 when the next message runs.
    m_session.output = Send(reply, input);
  }

  // The instrument is busy for `ms`, reading nothing.
  void Measure(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          end - std::chrono::steady_clock::now(), std::chrono::milliseconds(kPollMs)));
  }

  // Sends `reply` a byte at a time; what is left unsent when a message has
  // arrived whole meanwhile (DropOnNewMessage only) or the instrument stops.
  std::string Send(const std::string& reply, std::string& input) {
    for (std::size_t i = 0; i < reply.size(); ++i) {
      if (m_mode == PtyMode::DropOnNewMessage) {
        ReadAvailable(input);
        if (input.find('\n') != std::string::npos) return reply.substr(i);
      }
      if (!WriteByte(reply[i])) return reply.substr(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(kByteGapMs));
    }
    return {};
  }

  bool WriteByte(char c) {
    while (!m_stop) {
      const ssize_t n = ::write(m_far.Fd(), &c, 1);
      if (n == 1) return true;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      pollfd p{m_far.Fd(), POLLOUT, 0};
      ::poll(&p, 1, kPollMs);
    }
    return false;
  }

  void ReadAvailable(std::string& input) {
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(m_far.Fd(), buffer, sizeof buffer);
      if (n <= 0) return;
      input.append(buffer, static_cast<std::size_t>(n));
    }
  }

  const PtyMode m_mode;
  ortolm::emulator::Instrument m_instrument;
  ortolm::emulator::Session m_session;  // used by the serving thread alone
  std::string m_identification;
  visatest::FarEnd m_far;
  int m_slave = -1;
  mutable std::mutex m_logMutex;
  std::vector<std::string> m_log;
  std::atomic<bool> m_idle{false};       // the last wait for a message saw none
  std::atomic<unsigned> m_activity{0};  // bytes read or messages taken so far
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace ortolm::e2e
