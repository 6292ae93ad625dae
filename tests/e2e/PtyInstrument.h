// An instrument of the tests' own on a pseudo-terminal, for tests whose
// timing must be exact on a serial line. It runs the emulator's instrument
// state in-process (ortolm::emulator::Instrument) and serves the line from
// a thread of its own, as a slow instrument does: one message (line) at a
// time, answered in order, a reply sent a byte a millisecond (as at 9600
// baud, or faster as PtyLine says), nothing read while it measures or sends
// (but see DropOnNewMessage and PtyLine). "MEAS:SLOW? <ms>" is a
// measurement that takes that long and answers kSlowAnswer;
// "MEAS:SLOW? <ms>,<value>" answers <value>.
//
// The modes are the ways real instruments answer a program message holding
// more than one query, or one that arrives while a reply is on its way; the
// log of every message received tells a test what the driver sent, and the
// record of every reply a message arrived during tells it which replies the
// driver's messages cut short. PtyLine holds what a test may switch on about
// the line itself: its speed, input taken in at it, replies ended with CR LF,
// a time the instrument takes for every message (another for one holding
// "*IDN?"), a pause inside every reply, and on the host's side a receive FIFO
// and a USB adapter that hand the instrument's bytes over in batches.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// How the line behaves beyond how the instrument answers; off, each as the
// line has always been.
struct PtyLine {
  // A byte's time on the line, both ways: a millisecond, as at 9600 baud
  // (PtyInstrument::kByteGapMs), or shorter for an instrument faster than
  // that. A pseudo-terminal ignores the baud rate the port is set to, as a
  // USB CDC-ACM instrument does: the port may say 9600 baud while the
  // instrument sends at 115200 (some 87 us a byte).
  std::chrono::microseconds byteTime{std::chrono::milliseconds(1)};
  // What the driver writes reaches the instrument a byte a byteTime, as
  // on a real line, whatever the instrument is doing (its port takes bytes
  // in while it measures or sends): a message arrives when its line feed
  // has come, so one the driver sends while a reply goes out arrives during
  // that reply, and one sent during a measurement before the reply begins.
  bool pacedInput = false;
  // Every reply line ends with a carriage return before its line feed.
  bool crlf = false;
  // What the instrument takes for every message (but an empty one, a lone
  // line feed) before it answers it and before it takes the next one, the
  // same every time: a slow instrument's pace.
  std::chrono::milliseconds perMessage{0};
  // What a message holding "*IDN?" takes instead (0: perMessage): many
  // instruments gather their identification more slowly than they answer
  // anything else.
  std::chrono::milliseconds identityTime{0};
  // After the first pauseAfterBytes bytes of every reply (all but its
  // terminator of a shorter one), the instrument sends nothing for
  // pauseInside, then the rest (0: no pause): an instrument that forms its
  // reply while it sends it. It takes input in during the pause as during
  // the rest of the reply: a message that arrives then arrives during the
  // reply.
  std::size_t pauseAfterBytes = 1;
  std::chrono::milliseconds pauseInside{0};
  // The host's UART holds what comes over the line in a receive FIFO, as a
  // 16550 does, and hands it over once this many bytes have gathered, or
  // four character times after the last byte when fewer have. 0: every
  // byte reaches the host as it goes out. The bytes still go out on the
  // line a byteTime apart: only when the host can read them changes (a
  // reply is cut, and a pause counted, by what went out on the line).
  std::size_t receiveTrigger = 0;
  // The host's side is a USB adapter that hands what it has over only in
  // batches, one every usbPeriod (its latency timer), after the receive
  // FIFO when there is one too. 0: none. As with the FIFO, only when the
  // host can read the bytes changes.
  std::chrono::milliseconds usbPeriod{0};
};

// A reply during which a whole message arrived: DropOnNewMessage ends it
// there; another mode with input paced sends it out all the same.
struct InterruptedReply {
  std::size_t message;   // the index in Messages() of the message it answers
  std::string question;  // that message
  std::string by;        // the message that arrived
  std::size_t sent;      // bytes of the reply that had gone out
  std::size_t length;    // bytes of the whole reply
  bool cut;              // the rest was never sent
  // The longest the instrument sent nothing, from its output before the
  // reply up to where the message arrived (a machine that holds its thread
  // back makes it pause as a slow instrument does).
  std::chrono::milliseconds paused{0};
};
inline std::ostream& operator<<(std::ostream& out, const InterruptedReply& reply) {
  return out << "the reply to '" << reply.question << "' (message " << reply.message << ") was "
             << (reply.cut ? "cut" : "interrupted") << " after " << reply.sent << " of " << reply.length
             << " bytes by '" << reply.by << "' (the instrument had paused at most " << reply.paused.count()
             << " ms)";
}

class PtyInstrument {
 public:
  static constexpr int kByteGapMs = 1;  // PtyLine's byteTime unless it says otherwise
  static_assert(PtyLine{}.byteTime == std::chrono::milliseconds(kByteGapMs));
  static constexpr std::string_view kSlowQuery = "MEAS:SLOW? ";
  // What a slow measurement answers: a plausible level, so that an answer
  // taken for another question's does not stand out by its shape.
  static constexpr std::string_view kSlowAnswer = "1";

  explicit PtyInstrument(PtyMode mode = PtyMode::Lenient, ortolm::emulator::InstrumentOptions options = {},
                         PtyLine line = {})
      : m_mode(mode), m_line(line), m_instrument(Shaped(std::move(options), mode)) {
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
    if (m_line.pacedInput) m_port = std::thread([this] { Port(); });
    if (HoldsBack()) m_host = std::thread([this] { HostSide(); });
    m_thread = std::thread([this] { Serve(); });
  }
  ~PtyInstrument() {
    m_stop = true;
    m_inboundCame.notify_all();
    m_heldCame.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_port.joinable()) m_port.join();
    if (m_host.joinable()) m_host.join();
    if (m_slave >= 0) ::close(m_slave);
  }
  PtyInstrument(const PtyInstrument&) = delete;
  PtyInstrument& operator=(const PtyInstrument&) = delete;

  // The line was made and is served.
  bool Running() const { return m_thread.joinable(); }
  std::string Resource() const { return "ASRL" + m_far.Path() + "::INSTR"; }
  // The device, for a program of its own.
  const std::string& Path() const { return m_far.Path(); }
  PtyMode Mode() const { return m_mode; }
  // What "*IDN?" answers, without the line feed.
  const std::string& Identification() const { return m_identification; }
  // What the instrument's state answers `query` (without the line feed),
  // asked beside the line, as on its front panel: nothing goes over the
  // line or into the log. For a query that changes nothing ("*ESE?").
  std::string Query(const std::string& query) {
    std::string answer = m_instrument.Process(query);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  // What the instrument takes for `message` (without its terminator) before
  // it answers it and takes the next: nothing for an empty one (a lone line
  // feed), PtyLine's identityTime for one holding "*IDN?" (in any case) when
  // that is set, else its perMessage.
  std::chrono::milliseconds TimeFor(std::string_view message) const {
    if (message.empty()) return std::chrono::milliseconds::zero();
    std::string upper(message);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (m_line.identityTime > std::chrono::milliseconds::zero() && upper.find("*IDN?") != std::string::npos)
      return m_line.identityTime;
    return m_line.perMessage;
  }

  // Every message received so far, in order, without its terminator (a
  // lone line feed is an empty message).
  std::vector<std::string> Messages() const {
    std::lock_guard lock(m_logMutex);
    return m_log;
  }

  // Every reply during which a whole message arrived, in order.
  std::vector<InterruptedReply> InterruptedReplies() const {
    std::lock_guard lock(m_logMutex);
    return m_interrupted;
  }

  // Where what a program wrote ends in the log: the index in Messages() just
  // past the first run, at or after `from`, of the messages in `written`
  // (each ended by a line feed); none while they have not all arrived. The
  // messages after it were sent after it.
  std::optional<std::size_t> After(std::string_view written, std::size_t from) const {
    std::vector<std::string> run;
    for (std::size_t at = 0; at < written.size();) {
      const std::size_t end = std::min(written.find('\n', at), written.size());
      run.emplace_back(Unterminated(written.substr(at, end - at)));
      at = end + 1;
    }
    std::lock_guard lock(m_logMutex);
    for (std::size_t i = from; i + run.size() <= m_log.size(); ++i)
      if (std::equal(run.begin(), run.end(), m_log.begin() + static_cast<std::ptrdiff_t>(i))) return i + run.size();
    return std::nullopt;
  }

  // Sends `line` (its terminator added) once, unasked: `after` into the
  // time the instrument takes for the next message that is not empty, or
  // just before that message's reply where that time is shorter. The next
  // message may be one the driver sent before this call and the instrument
  // has not read yet: SendUnaskedWith ties the line to a message of its own.
  void SendUnasked(std::string_view line, std::chrono::milliseconds after = {}) {
    Arm(std::nullopt, line, after);
  }
  // The same for the first message received from now on that is `message`
  // (without its terminator): the line comes while that message's reply is
  // owed, whatever the instrument still had to read when it was armed.
  void SendUnaskedWith(std::string_view message, std::string_view line, std::chrono::milliseconds after = {}) {
    Arm(std::string(message), line, after);
  }
  // With input paced: every byte the host wrote so far, in order, as its
  // port took it in (whether or not the instrument has read it yet).
  std::string FromHost() {
    std::lock_guard lock(m_inboundMutex);
    return m_fromHost;
  }
  // A line armed by SendUnasked or SendUnaskedWith still waits for its message.
  bool UnaskedArmed() const {
    std::lock_guard lock(m_logMutex);
    return !m_unasked.empty();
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

  void Arm(std::optional<std::string> message, std::string_view line, std::chrono::milliseconds after) {
    std::lock_guard lock(m_logMutex);
    m_unasked = Ended(line);
    m_unaskedFor = std::move(message);
    m_unaskedAfter = after;
  }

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

  static std::string Unterminated(std::string_view message) {
    if (!message.empty() && message.back() == '\r') message.remove_suffix(1);
    return std::string(message);
  }

  // A reply line with its terminator.
  std::string Ended(std::string_view line) const { return std::string(line) + (m_line.crlf ? "\r\n" : "\n"); }

  // The engine's reply as this instrument sends it.
  std::string Shape(const std::string& reply) const {
    if (reply.empty()) return reply;
    switch (m_mode) {
      case PtyMode::TwoLines: {
        std::string lines;
        for (const std::string& part : Parts(reply)) lines += Ended(part);
        return lines;
      }
      case PtyMode::FirstQueryOnly:
        return Ended(Parts(reply).front());
      case PtyMode::Lenient:
      case PtyMode::Strict488:
      case PtyMode::DropOnNewMessage:
        break;
    }
    if (!m_line.crlf || reply.back() != '\n') return reply;
    return Ended(std::string_view(reply).substr(0, reply.size() - 1));
  }

  void Serve() {
    std::string input;
    while (!m_stop) {
      const std::size_t end = input.find('\n');
      if (end == std::string::npos) {
        if (!AwaitInput(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs))) {
          m_idle = true;
          continue;
        }
        m_idle = false;
        ++m_activity;
        TakeIn(input);
        continue;
      }
      m_idle = false;
      ++m_activity;
      const std::string message = Unterminated(std::string_view(input).substr(0, end));
      input.erase(0, end + 1);
      Take(message, input);
    }
  }

  // Runs one message and sends its reply.
  void Take(const std::string& message, std::string& input) {
    std::size_t index;
    {
      std::lock_guard lock(m_logMutex);
      index = m_log.size();
      m_log.push_back(message);
    }
    const std::chrono::milliseconds time = TimeFor(message);
    std::string unasked;
    std::chrono::milliseconds after{0};
    if (!message.empty()) {
      std::lock_guard lock(m_logMutex);
      if (!m_unaskedFor || *m_unaskedFor == message) {
        unasked = std::exchange(m_unasked, {});
        after = std::min(m_unaskedAfter, time);
      }
    }
    Measure(after);
    if (!unasked.empty()) Send(unasked, input, index);
    Measure(time - after);
    std::string reply;
    if (message.starts_with(kSlowQuery)) {
      // A reply cut off by this message is dropped with -410, as the engine does.
      if (!m_session.output.empty()) m_instrument.Write(m_session, "");
      // "<ms>" or "<ms>,<value>": the value is the answer.
      const std::string_view what = std::string_view(message).substr(kSlowQuery.size());
      const std::size_t comma = what.find(',');
      Measure(std::chrono::milliseconds(std::atoi(std::string(what.substr(0, comma)).c_str())));
      reply = Ended(comma == std::string_view::npos ? kSlowAnswer : Trimmed(what.substr(comma + 1)));
    } else {
      m_instrument.Write(m_session, message);
      reply = Shape(m_instrument.Read(m_session));
    }
    // What was not sent stays the session's unread reply: the engine drops
    // it with -410 when the next message runs.
    m_session.output = Send(reply, input, index);
  }

  static std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }

  // The instrument is busy for `ms`, reading nothing.
  void Measure(std::chrono::milliseconds ms) {
    if (ms <= std::chrono::milliseconds::zero()) return;
    const auto end = std::chrono::steady_clock::now() + ms;
    while (!m_stop && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          end - std::chrono::steady_clock::now(), std::chrono::milliseconds(kPollMs)));
  }

  // Sends `reply` to message `index` a byte at a time, pausing inside it
  // when the line says so; what is left unsent when a message has arrived
  // whole meanwhile (DropOnNewMessage only) or the instrument stops.
  std::string Send(const std::string& reply, std::string& input, std::size_t index) {
    const bool drops = m_mode == PtyMode::DropOnNewMessage;
    const bool listens = drops || m_line.pacedInput;
    // Where a message that arrives during the reply ends. With input paced
    // a message arrives when it has come over the line, and ends only the
    // reply it arrives during: what arrived before the reply's first byte
    // goes out (while the instrument measured) is taken in first. Without,
    // the instrument reads its input only between replies, and one it finds
    // whole when a reply begins drops that reply too.
    if (m_line.pacedInput) TakeIn(input);
    std::size_t from = drops && !m_line.pacedInput ? 0 : input.size();
    std::chrono::steady_clock::duration paused{0};
    std::chrono::steady_clock::time_point sent{};  // when the last byte had gone out, on the line's beat
    for (std::size_t i = 0; i < reply.size(); ++i) {
      // Byte i goes out at once, or once the pause inside the reply is over;
      // whatever arrives until then arrives during the reply.
      const bool pauses = m_line.pauseInside > std::chrono::milliseconds::zero() && i > 0 &&
                          i == std::min(m_line.pauseAfterBytes, reply.size() - 1);
      const auto resume =
          std::chrono::steady_clock::now() + (pauses ? m_line.pauseInside : std::chrono::milliseconds{0});
      for (;;) {
        // What has come in by now.
        if (listens) TakeIn(input);
        const auto now = std::chrono::steady_clock::now();
        paused = std::max(paused, now - m_lastOutput);
        if (const std::size_t end = listens ? input.find('\n', from) : std::string::npos; end != std::string::npos) {
          Interrupted(index, std::string_view(input).substr(0, end), i, reply.size(), drops,
                      std::chrono::duration_cast<std::chrono::milliseconds>(paused));
          if (drops) return reply.substr(i);
          from = std::string::npos;  // noted once
        }
        if (m_stop || now >= resume) break;
        if (listens)
          AwaitInput(resume);
        else
          std::this_thread::sleep_for(
              std::min<std::chrono::steady_clock::duration>(resume - now, std::chrono::milliseconds(kPollMs)));
      }
      // The byte's time on the line: the host has it once it was sent
      // whole. A sleep runs over by up to some tenth of a millisecond: a
      // byte of a millisecond bears that as a line's jitter, while shorter
      // ones keep to the line's beat from the reply's first byte, or from
      // the end of the pause inside it, so that a fast line sends at its
      // rate (a thread woken late sends what is due at once).
      const bool onBeat = m_line.byteTime < std::chrono::milliseconds(1) && i > 0 && !pauses;
      sent = (onBeat ? sent : std::chrono::steady_clock::now()) + m_line.byteTime;
      std::this_thread::sleep_until(sent);
      if (!WriteByte(reply[i])) return reply.substr(i);
      m_lastOutput = std::chrono::steady_clock::now();
    }
    return {};
  }

  // `arrived` holds the message that arrived whole, after those before it.
  void Interrupted(std::size_t index, std::string_view arrived, std::size_t sent, std::size_t length, bool cut,
                   std::chrono::milliseconds paused) {
    const std::size_t start = arrived.rfind('\n');
    std::lock_guard lock(m_logMutex);
    m_interrupted.push_back({index, m_log[index],
                             Unterminated(arrived.substr(start == std::string_view::npos ? 0 : start + 1)), sent,
                             length, cut, paused});
  }

  // The host's side holds what comes over the line back: a receive FIFO, a
  // USB adapter, or both.
  bool HoldsBack() const { return m_line.receiveTrigger > 0 || m_line.usbPeriod > std::chrono::milliseconds::zero(); }

  // Puts a byte on the line: to the host at once, or to the side that holds it back.
  bool WriteByte(char c) {
    if (!HoldsBack()) return Deliver(std::string_view(&c, 1));
    if (m_stop) return false;
    std::lock_guard lock(m_heldMutex);
    m_held += c;
    m_heldLast = std::chrono::steady_clock::now();
    // The first byte starts the FIFO's timeout; the trigger level (every
    // byte, without a FIFO) hands it on.
    if (m_held.size() == 1 || m_held.size() >= m_line.receiveTrigger) m_heldCame.notify_one();
    return true;
  }

  // Writes `bytes` to the host's end of the line.
  bool Deliver(std::string_view bytes) {
    while (!m_stop && !bytes.empty()) {
      const ssize_t n = ::write(m_far.Fd(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      pollfd p{m_far.Fd(), POLLOUT, 0};
      ::poll(&p, 1, kPollMs);
    }
    return bytes.empty();
  }

  // The host's side of the line, in two stages. The receive FIFO hands what
  // it holds on once receiveTrigger bytes have gathered, or four character
  // times after the last came (without a FIFO, every byte at once); the USB
  // adapter then hands what it was given over at its next batch, every
  // usbPeriod (without one, at once).
  void HostSide() {
    const auto characterTimeout = 4 * m_line.byteTime;
    const auto period = m_line.usbPeriod;
    const bool batches = period > std::chrono::milliseconds::zero();
    std::string adapter;  // handed on by the FIFO, waiting for the adapter's next batch
    auto batchDue = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(m_heldMutex);
    while (!m_stop) {
      const auto now = std::chrono::steady_clock::now();
      if (!m_held.empty() && (m_held.size() >= m_line.receiveTrigger || now >= m_heldLast + characterTimeout)) {
        // The adapter's batches keep their own beat: the first after bytes come is the next one due.
        if (batches && adapter.empty())
          while (batchDue <= now) batchDue += period;
        adapter += std::exchange(m_held, {});
        continue;
      }
      if (!adapter.empty() && (!batches || now >= batchDue)) {
        const std::string batch = std::exchange(adapter, {});
        if (batches) batchDue += period;
        lock.unlock();
        Deliver(batch);
        ++m_activity;
        lock.lock();
        continue;
      }
      auto wake = now + std::chrono::milliseconds(kPollMs);
      if (!m_held.empty()) wake = std::min(wake, m_heldLast + characterTimeout);
      if (!adapter.empty()) wake = std::min(wake, batchDue);
      m_heldCame.wait_until(lock, wake);
    }
  }

  // Waits until `until`, and kPollMs at most, for input to have arrived:
  // true when some has.
  bool AwaitInput(std::chrono::steady_clock::time_point until) {
    const auto end = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs));
    if (!m_line.pacedInput) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{m_far.Fd(), POLLIN, 0};
      return ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0))) > 0;
    }
    std::unique_lock lock(m_inboundMutex);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (!m_inbound.empty() && m_inbound.front().arrives <= now) return true;
      if (m_stop || now >= end) return false;
      m_inboundCame.wait_until(lock, m_inbound.empty() ? end : std::min(end, m_inbound.front().arrives));
    }
  }

  // Takes in what has arrived.
  void TakeIn(std::string& input) {
    if (m_line.pacedInput) {
      std::lock_guard lock(m_inboundMutex);
      const auto now = std::chrono::steady_clock::now();
      while (!m_inbound.empty() && m_inbound.front().arrives <= now) {
        input += m_inbound.front().byte;
        m_inbound.pop_front();
      }
      return;
    }
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(m_far.Fd(), buffer, sizeof buffer);
      if (n <= 0) return;
      input.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The instrument's port, with input paced: takes what the driver writes
  // as it comes and gives each byte the time it arrives, a byteTime after
  // the one before at the soonest.
  void Port() {
    auto last = std::chrono::steady_clock::now();
    while (!m_stop) {
      pollfd p{m_far.Fd(), POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(m_far.Fd(), buffer, sizeof buffer);
      if (n <= 0) continue;
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard lock(m_inboundMutex);
      for (ssize_t k = 0; k < n; ++k) {
        last = std::max(now, last) + m_line.byteTime;
        m_inbound.push_back({buffer[k], last});
        m_fromHost += buffer[k];
      }
      m_inboundCame.notify_one();
    }
  }

  const PtyMode m_mode;
  const PtyLine m_line;
  ortolm::emulator::Instrument m_instrument;
  ortolm::emulator::Session m_session;  // used by the serving thread alone
  std::string m_identification;
  visatest::FarEnd m_far;
  int m_slave = -1;
  mutable std::mutex m_logMutex;
  std::vector<std::string> m_log;
  std::vector<InterruptedReply> m_interrupted;
  std::string m_unasked;  // SendUnasked's line, ended, until it is sent
  std::optional<std::string> m_unaskedFor;  // the message it goes out with (none: the next)
  std::chrono::milliseconds m_unaskedAfter{0};
  std::chrono::steady_clock::time_point m_lastOutput{};  // when the last byte went out
  // Input paced: what the driver wrote, each byte with the time it arrives.
  struct Inbound {
    char byte;
    std::chrono::steady_clock::time_point arrives;
  };
  std::mutex m_inboundMutex;
  std::condition_variable m_inboundCame;
  std::deque<Inbound> m_inbound;
  std::string m_fromHost;  // FromHost
  std::thread m_port;
  // With the host's side holding bytes back: what went out on the line and
  // is in the receive FIFO (or, without one, on its way to the adapter).
  std::mutex m_heldMutex;
  std::condition_variable m_heldCame;  // a first byte or receiveTrigger bytes are held, or the instrument stops
  std::string m_held;
  std::chrono::steady_clock::time_point m_heldLast{};  // when the last of them went out
  std::thread m_host;
  std::atomic<bool> m_idle{false};       // the last wait for a message saw none
  std::atomic<unsigned> m_activity{0};  // bytes read or messages taken so far
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace ortolm::e2e
