// A serial line and an instrument at its far end, simulated in virtual
// time, for the search that finds a session's place (PlaceSearch.h).
//
// The line carries bytes at the baud rate both ways: what the host writes
// leaves one character time after another (after what is queued before it)
// and reaches the instrument an adapter's latency later; what the instrument
// sends reaches the host's adapter a character time after it began, and the
// adapter hands it on in batches (a UART's FIFO at its trigger level, 1 to
// 14 bytes, or after four quiet character times; a USB adapter every period,
// each batch a little late by a jitter of its own). A pseudo-terminal
// passes bytes on at once both ways: what the host writes reaches the
// instrument as it is written, and what the instrument sends (at its own
// character time, whatever baud rate the port is set to) reaches the host
// byte by byte as it comes.
//
// The instrument takes one program message (a line) at a time, in order,
// and sends the response messages it owes in order. Its pace is what real
// instruments show: steady (one time for every message, with a small
// jitter), or a new time for every message; "*IDN?" may take longer than
// other queries; a reply may pause on its way, once or a few times; a slow
// measurement takes as long as it asks on top. An empty message costs
// nothing. Its kinds are the ways real
// instruments differ where the search can be misled: strict IEEE 488.2
// (nothing after "*IDN?" in a message), ending the reply it is sending when
// a message arrives (the next reply then runs into the piece), also dropping
// a reply it is still forming, clearing its whole output queue, answering no
// unknown query, ending replies with CR LF, echoing every program message
// back as a line before its reply; and any two of them at once. An
// instrument may also send a line of its own, unasked, every few
// milliseconds for a while.
//
// The host's port may hold its output back (flow control: an instrument
// that stopped reading) from a byte of one of the session's messages on,
// for a while; what is queued then can be discarded (Discard), as a Clear
// that gave up waiting for it discards it. Positions count the bytes the
// host wrote, discarded or not.
//
// It holds the standard event status enable register as IEEE 488.2 makes
// every instrument hold it: "*ESE <n>" (0 to 255, a '+' and leading zeros
// allowed) sets it, and changes nothing for a value out of range; "*ESE?"
// reads it. The units of a message run in order as the instrument takes the
// message, so "*ESE?;*ESE 12;*ESE?" answers "x;12" in one reply. What the
// register held before each message was taken, and after, is recorded with
// it.
//
// Every byte the instrument sends is tagged with the message it answers and
// the reply it is part of, and every reply is recorded as it was sent (where
// on the wire, how long, and how much of it went before it was cut), so a
// test knows exactly what each byte the host received was.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ProgramUnits.h"

namespace placemodel {

using Nanos = int64_t;
constexpr Nanos kMs = 1'000'000;
constexpr Nanos kForever = INT64_MAX;

// One character on the line: its bits (start, data, parity, stop) at the baud rate.
constexpr Nanos CharacterTime(uint32_t baud, uint32_t bitsPerCharacter) {
  return static_cast<Nanos>(bitsPerCharacter) * 1'000'000'000 / baud;
}

enum class Kind : uint8_t {
  InOrder,         // answers every query message in order
  Strict,          // IEEE 488.2 to the letter: nothing after "*IDN?" in one message is run
  CutsSending,     // a message that arrives ends the reply being sent; the next reply runs into the piece
  DropsForming,    // ... and also drops a reply it is still forming
  ClearsOutput,    // a message that arrives discards all output not yet sent
  IgnoresUnknown,  // answers no query it does not know (others answer one with 9.91E+37)
  CrLf,            // ends every reply with CR LF
  EchoesCommands,  // sends every program message back as a line as it takes it, then its reply
};
constexpr Kind kKinds[] = {Kind::InOrder,      Kind::Strict,         Kind::CutsSending, Kind::DropsForming,
                           Kind::ClearsOutput, Kind::IgnoresUnknown, Kind::CrLf,        Kind::EchoesCommands};
inline const char* KindName(Kind kind) {
  static constexpr const char* kKindNames[] = {
    "answers in order",
    "strict (-440 after *IDN?)",
    "ends a reply being sent",
    "... and drops one being formed",
    "clears its output queue",
    "answers no unknown query",
    "ends replies with CR LF",
    "echoes every command",
  };
  return kKindNames[static_cast<std::size_t>(kind)];
}

// Who sent a message (Unasked: none; the instrument sent a line of its own).
enum class Origin : uint8_t {
  Leftover,  // an earlier program
  Search,    // the session's search (its questions)
  Restore,   // the session, once its place is found: the register set back (and "*IDN?" asked)
  FollowUp,  // the session's next query
  Unasked,
};

struct Message {
  std::string text;  // without its line feed (Unasked: the line the instrument sent)
  Origin origin;
  Nanos arrives;             // when its line feed reached the instrument
  uint32_t mark = 0;         // the writer's mark (Write)
  uint8_t enableBefore = 0;  // what the enable register held before the instrument took it
  uint8_t enableAfter = 0;   // ... and after
  uint64_t end = 0;          // the host's position after its line feed
  // The last writer's run of it: a message a writer began after a piece of
  // another's that the instrument held runs into that piece. Its bytes
  // from `tailFrom` on are `tailOrigin`'s, with `tailMark`.
  std::size_t tailFrom = 0;
  Origin tailOrigin = Origin::Leftover;
  uint32_t tailMark = 0;
};

// A byte on the line from the instrument: when its last bit reached the
// host's adapter, and the message it answers (or echoes).
struct WireByte {
  Nanos done;
  uint32_t message;
  char byte;
  bool echo;       // it sends the message back (an instrument that echoes commands)
  uint32_t reply;  // the reply it is part of (SimulatedLine::Replies)
};

// A reply as the instrument sent it: its bytes on the wire are `sent` from
// `from` on, of the `size` it was to have (fewer: a message cut it short).
struct SentReply {
  uint32_t message;
  bool echo;
  std::size_t from;
  std::size_t size;
  std::size_t sent;
  bool Whole() const { return sent == size; }
};

struct Adapter {
  // Pty: a pseudo-terminal, which passes bytes on at once both ways.
  enum class Type : uint8_t { Fifo, Usb, Pty } type = Type::Fifo;
  uint32_t trigger = 14;    // Fifo: bytes that make it hand on at once
  Nanos period = 16 * kMs;  // Usb: how often it hands on what came
  Nanos phase = 0;
  Nanos jitter = 0;  // Usb: each batch comes up to this much later than its period says (less than the period)
};

struct InstrumentSetup {
  Kind kind = Kind::InOrder;
  Kind second = Kind::InOrder;  // another kind on top (InOrder: none)
  std::string identification = "ORVANE,TQV-A1,EMU00001,1.00";
  std::string echo = "hello";  // what "SYST:TEXT?" answers
  std::string status = "0";    // what "*STB?" answers
  uint8_t enable = 0;          // what the enable register holds at first
  Nanos characterTime = 1'041'666;
  Nanos outLatency = 0;        // from the host's port to the instrument
  Nanos processing = 2 * kMs;  // what a message takes: steady, or the most (each takes 0 to this)
  Nanos leastProcessing = 0;   // ... and not steady: the least (each takes this to `processing`)
  bool steady = false;         // every message takes `processing`, give or take `jitterPercent`
  uint32_t jitterPercent = 0;
  uint32_t identityPercent = 100;  // what "*IDN?" takes, in percent of another message's time
  uint32_t pausePercent = 0;       // the chance that a reply pauses on its way
  Nanos pause = 0;                 // ... each time for up to this long
  Nanos leastPause = 0;            // ... and at least this long
  uint32_t pauses = 1;             // ... this many times (kMostPauses at most), each after a byte of its own
  bool pipelined = true;           // forms the next reply while one is sent
  bool crlf = false;               // whatever its kind, it also ends every reply with CR LF
  bool strict = false;             // ... and is also strict
  // The host's port holds its output back once `holdAfter` bytes of the
  // session's message number `holdMessage` (from 1, counting what the host
  // writes but leftovers; 0: never) have left, for `holdFor`. A
  // pseudo-terminal never holds.
  uint32_t holdMessage = 0;
  uint32_t holdAfter = 0;
  Nanos holdFor = 0;
  // A line it sends unasked (empty: none), from time 0, every `talkEvery`
  // and up to `talkJitter` more, while none waits to be sent, until `talkUntil`.
  std::string talk;
  Nanos talkEvery = 0;
  Nanos talkJitter = 0;
  Nanos talkUntil = 0;
  Adapter adapter;
  uint64_t seed = 1;

  // Whether the instrument is of `k`, alone or with another kind.
  bool Has(Kind k) const {
    return kind == k || second == k || (k == Kind::CrLf && crlf) || (k == Kind::Strict && strict);
  }
};
constexpr uint32_t kMostPauses = 3;

// The line and the instrument, advanced in virtual time by Advance.
class SimulatedLine {
 public:
  explicit SimulatedLine(InstrumentSetup setup)
      : m_s(std::move(setup)), m_rng(m_s.seed * 2654435761u + 7), m_enable(m_s.enable) {
    if (!m_s.talk.empty()) m_talkAt = Talking(Below(m_s.talkEvery));
  }

  const InstrumentSetup& Setup() const { return m_s; }
  Nanos Now() const { return m_now; }

  // The host writes `bytes` at Now(): they leave after what is queued. A
  // message is from the origin and bears the mark of its first byte.
  void Write(std::string_view bytes, Origin origin, uint32_t mark = 0) {
    const bool pty = m_s.adapter.type == Adapter::Type::Pty;
    const bool holds = !pty && origin != Origin::Leftover && ++m_sessionWrites == m_s.holdMessage;
    Nanos at = std::max(m_now, m_txFree);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const char c = bytes[k];
      if (holds && k == m_s.holdAfter) {
        m_holdFrom = at;
        m_holdUntil = at + m_s.holdFor;
      }
      if (at >= m_holdFrom && at < m_holdUntil) at = m_holdUntil;
      if (!pty) at += m_s.characterTime;
      m_out.push_back(Outgoing{c, at, origin, mark, true});
      Assemble(m_out.size() - 1);
    }
    if (holds && m_s.holdAfter >= bytes.size()) {
      m_holdFrom = at;
      m_holdUntil = at + m_s.holdFor;
    }
    m_txFree = at;
  }
  // The host's position: the bytes it has written.
  uint64_t Written() const { return m_out.size(); }
  // Bytes written that have not left the port.
  std::size_t Queued() const {
    std::size_t left = m_out.size();
    while (left > 0 && m_out[left - 1].leaves > m_now) --left;
    return m_out.size() - left;
  }
  // When the last byte written leaves the port.
  Nanos OutputLeaves() const { return m_txFree; }
  // Whether the port held its output back at any time from `from` to `to`.
  bool HeldBetween(Nanos from, Nanos to) const { return m_holdFrom < to && m_holdUntil > from; }
  // The port discards what has not left: the position it discarded from.
  uint64_t Discard() {
    const std::size_t from = m_out.size() - Queued();
    if (from == m_out.size()) return from;
    // Messages whose line feed never left are never taken; the piece of
    // the last one that did leave is what the instrument holds.
    while (!m_inbound.empty() && m_inbound.back().end > from) m_inbound.pop_back();
    for (std::size_t k = from; k < m_out.size(); ++k) {
      m_out[k].sent = false;
      m_out[k].leaves = m_now;
    }
    std::size_t begin = from;
    while (begin > 0 && !(m_out[begin - 1].sent && m_out[begin - 1].byte == '\n')) --begin;
    m_partial.clear();
    m_partialOpen = false;
    for (std::size_t k = begin; k < from; ++k)
      if (m_out[k].sent) Assemble(k);
    // Flow control holds the port on: what is written next waits as before.
    m_txFree = std::min(m_txFree, m_now);
    return from;
  }

  // The next time something happens on the line (kForever: nothing will).
  Nanos NextEvent() const {
    Nanos next = kForever;
    if (!m_inbound.empty()) next = std::min(next, m_inbound.front().arrives);
    if (m_busy) next = std::min(next, m_busyUntil);
    if (m_sending) next = std::min(next, m_sendEnd);
    next = std::min({next, m_talkAt, NextDelivery()});
    return next;
  }
  // The next time the adapter hands bytes to the host.
  Nanos NextDelivery() const {
    if (m_delivered >= m_wire.size()) return kForever;
    const std::size_t first = m_delivered;
    if (m_s.adapter.type == Adapter::Type::Pty) return m_wire[first].done;
    if (m_s.adapter.type == Adapter::Type::Usb) {
      // Batch k comes at phase + k periods + its jitter: the first at or after the byte.
      const Nanos done = m_wire[first].done;
      const Nanos p = m_s.adapter.period;
      for (Nanos k = std::max<Nanos>(0, (done - m_s.adapter.phase - m_s.adapter.jitter) / p);; ++k) {
        const Nanos at = m_s.adapter.phase + k * p + BatchJitter(k);
        if (at >= done) return at;
      }
    }
    const Nanos quiet = 4 * m_s.characterTime;
    for (std::size_t j = first;; ++j) {
      if (j + 1 - first >= m_s.adapter.trigger) return m_wire[j].done;
      if (j + 1 == m_wire.size() || m_wire[j + 1].done > m_wire[j].done + quiet) return m_wire[j].done + quiet;
    }
  }

  // Runs the line up to `until` (events at it included); the bytes the
  // adapter hands on meanwhile are appended to `delivered`, each with the
  // time it came, as (first index into Wire(), count, time).
  struct Delivery {
    std::size_t from;
    std::size_t count;
    Nanos at;
  };
  void Advance(Nanos until, std::vector<Delivery>* deliveries) {
    for (;;) {
      const Nanos next = NextEvent();
      if (next > until) break;
      m_now = next;
      Step(deliveries);
    }
    m_now = std::max(m_now, until);
  }

  const std::vector<WireByte>& Wire() const { return m_wire; }
  // As the instrument took them, and the lines it sent unasked.
  const std::vector<Message>& Messages() const { return m_messages; }
  const std::vector<SentReply>& Replies() const { return m_replies; }  // as it began to send them
  // Nothing to take, form or send, nothing on its way either way, and no
  // more to say unasked.
  bool Idle() const {
    return m_inbound.empty() && !m_busy && !m_sending && m_queue.empty() && m_inbox.empty() &&
           m_delivered == m_wire.size() && m_txFree <= m_now && m_talkAt == kForever;
  }
  // The last time the instrument worked on or sent an earlier program's message.
  Nanos LeftoversEnd() const { return m_leftoversEnd; }
  // What the enable register holds now.
  uint8_t Enable() const { return m_enable; }

  // What a message answers, as this instrument answers it (with its
  // terminator; empty: nothing), and how long it takes; it runs the
  // message's commands too.
  std::string Answer(const std::string& message, Nanos& takes) {
    takes = message.empty() ? 0 : Processing();
    if (message.find("*IDN?") != std::string::npos) takes = takes * m_s.identityPercent / 100;
    std::string reply;
    bool any = false;
    for (const std::string& unit : visatest::ProgramUnits(message)) {
      const std::size_t space = unit.find(' ');
      const std::string header = unit.substr(0, space);
      if (header == "*ESE") {
        if (const int value = RegisterValue(space == std::string::npos ? "" : unit.substr(space + 1)); value >= 0)
          m_enable = static_cast<uint8_t>(value);
      }
      if (header.empty() || header.back() != '?') continue;
      std::string part;
      bool answers = true;
      if (header == "*IDN?") {
        part = m_s.identification;
      } else if (header == "*ESE?") {
        part = std::to_string(m_enable);
      } else if (header == "*STB?") {
        part = m_s.status;
      } else if (header == "*OPC?") {
        part = "1";
      } else if (header == "VOLT?") {
        part = "1.5";
      } else if (header == "CURR?") {
        part = "0.25";
      } else if (header == "MEAS:VOLT?") {
        part = "1.49978";
      } else if (header == "MEAS:SLOW?") {
        // A measurement of as long as it asks, then its value.
        const std::string arg = space == std::string::npos ? "0" : unit.substr(space + 1);
        const std::size_t comma = arg.find(',');
        takes += static_cast<Nanos>(std::atoll(arg.c_str())) * kMs;
        part = comma == std::string::npos ? "0.731" : arg.substr(comma + 1);
      } else if (header == "SYST:TEXT?") {
        part = m_s.echo;
      } else if (header == "LIST?") {
        for (int k = 0; k < 200; ++k) part += (k ? "," : "") + std::to_string(k);
      } else if (header == "DATA?") {
        // A definite block that holds line feeds, and an identification.
        const std::string data = "\n\x01\x02" + m_s.identification + "\n0\n";
        part = "#2" + std::to_string(data.size()) + data;
      } else if (header == "NEVER?") {
        answers = false;  // a query no instrument answers (it fails)
      } else {
        answers = !m_s.Has(Kind::IgnoresUnknown);
        part = "9.91E+37";
      }
      if (answers) {
        reply += (any ? ";" : "") + part;
        any = true;
      }
      if (header == "*IDN?" && m_s.Has(Kind::Strict)) break;  // -440: nothing more of this message
    }
    if (!any) return {};
    return reply + Terminator();
  }
  std::string Terminator() const { return m_s.Has(Kind::CrLf) ? "\r\n" : "\n"; }

 private:
  // A byte the host wrote: when it leaves the port, and whose it is.
  struct Outgoing {
    char byte;
    Nanos leaves;
    Origin origin;
    uint32_t mark;
    bool sent;  // not discarded
  };
  // Byte `k` of what the host wrote reaches the instrument's message under way.
  void Assemble(std::size_t k) {
    const Outgoing& out = m_out[k];
    if (!m_partialOpen) {
      m_partialOrigin = out.origin;
      m_partialMark = out.mark;
      m_tail = {0, out.origin, out.mark};
    }
    m_partialOpen = true;
    if (out.byte == '\n') {
      Message message{m_partial, m_partialOrigin, out.leaves + m_s.outLatency, m_partialMark};
      message.end = k + 1;
      message.tailFrom = m_tail.from;
      message.tailOrigin = m_tail.origin;
      message.tailMark = m_tail.mark;
      m_inbound.push_back(std::move(message));
      m_partial.clear();
      m_partialOpen = false;
      return;
    }
    if (out.origin != m_tail.origin || out.mark != m_tail.mark) m_tail = {m_partial.size(), out.origin, out.mark};
    m_partial.push_back(out.byte);
  }
  struct Reply {
    std::string bytes;
    uint32_t message;
    bool echo = false;
  };
  // The value "*ESE" writes: a whole number 0 to 255, after blanks, an
  // optional '+' and any leading zeros; -1 for anything else.
  static int RegisterValue(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return -1;
    int value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return -1;
      value = std::min(value * 10 + (c - '0'), 256);
    }
    return value <= 255 ? value : -1;
  }

  uint64_t Random() {
    m_rng ^= m_rng << 13;
    m_rng ^= m_rng >> 7;
    m_rng ^= m_rng << 17;
    return m_rng;
  }
  Nanos Below(Nanos most) { return most > 0 ? static_cast<Nanos>(Random() % static_cast<uint64_t>(most + 1)) : 0; }

  // What a message takes, before a slow measurement's own time.
  Nanos Processing() {
    if (!m_s.steady) return m_s.leastProcessing + Below(m_s.processing - m_s.leastProcessing);
    const Nanos jitter = m_s.processing * m_s.jitterPercent / 100;
    return m_s.processing - jitter + Below(2 * jitter);
  }

  // A USB batch's jitter: the same for batch k whenever it is asked.
  Nanos BatchJitter(Nanos k) const {
    if (m_s.adapter.jitter <= 0) return 0;
    uint64_t x = static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull + m_s.seed;
    x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<Nanos>(x % static_cast<uint64_t>(m_s.adapter.jitter));
  }

  bool Interrupts() const {
    return m_s.Has(Kind::CutsSending) || m_s.Has(Kind::DropsForming) || m_s.Has(Kind::ClearsOutput);
  }

  void Step(std::vector<Delivery>* deliveries) {
    const Nanos delivery = NextDelivery();
    if (delivery == m_now) {
      std::size_t end = m_delivered;
      while (end < m_wire.size() && m_wire[end].done <= m_now) ++end;
      if (deliveries && end > m_delivered) deliveries->push_back({m_delivered, end - m_delivered, m_now});
      m_delivered = end;
    }
    if (m_sending && m_sendEnd == m_now) {
      m_sending = false;
      StartSending();
    }
    if (m_busy && m_busyUntil == m_now) {
      m_busy = false;
      if (!m_forming.bytes.empty()) m_queue.push_back(std::move(m_forming));
      m_forming = {};
      StartSending();
    }
    if (m_talkAt == m_now) Talk();
    while (!m_inbound.empty() && m_inbound.front().arrives == m_now) {
      Message message = std::move(m_inbound.front());
      m_inbound.pop_front();
      Arrives(std::move(message));
    }
    TakeNext();
  }

  // A message arrived whole.
  void Arrives(Message message) {
    if (Interrupts()) {
      // The reply being sent ends after the byte on the line.
      if (m_sending) {
        while (!m_wire.empty() && m_wire.size() > m_sendFrom && m_wire.back().done - m_s.characterTime >= m_now)
          m_wire.pop_back();
        m_replies.back().sent = m_wire.size() - m_sendFrom;
        m_sendEnd = m_wire.size() > m_sendFrom ? std::max(m_now, m_wire.back().done) : m_now;
      }
      if (m_s.Has(Kind::ClearsOutput)) m_queue.clear();
      if (m_s.Has(Kind::DropsForming) && m_busy) {
        m_busy = false;
        m_forming = {};
      }
    }
    m_inbox.push_back(std::move(message));
  }

  void TakeNext() {
    if (m_busy || m_inbox.empty()) return;
    if (!m_s.pipelined && (m_sending || !m_queue.empty())) return;
    Message message = std::move(m_inbox.front());
    m_inbox.pop_front();
    const auto index = static_cast<uint32_t>(m_messages.size());
    Nanos takes = 0;
    message.enableBefore = m_enable;
    std::string reply = Answer(message.text, takes);
    message.enableAfter = m_enable;
    m_busy = true;
    m_busyUntil = m_now + takes;
    m_forming = {std::move(reply), index};
    if (message.origin == Origin::Leftover) m_leftoversEnd = std::max(m_leftoversEnd, m_busyUntil);
    m_messages.push_back(std::move(message));
    if (m_s.Has(Kind::EchoesCommands)) {
      // The message back as a line, at once, while its reply is formed.
      m_queue.push_back(Reply{m_messages.back().text + "\n", index, true});
      StartSending();
    }
  }

  // When it says its line next: at `at`, if that is before it stops.
  Nanos Talking(Nanos at) const { return at < m_s.talkUntil ? at : kForever; }
  // Its own line, unless the last one still waits to be sent.
  void Talk() {
    m_talkAt = Talking(m_now + std::max<Nanos>(1, m_s.talkEvery) + Below(m_s.talkJitter));
    const bool waits = std::any_of(m_queue.begin(), m_queue.end(), [&](const Reply& reply) {
      return m_messages[reply.message].origin == Origin::Unasked;
    });
    if (waits) return;
    const auto index = static_cast<uint32_t>(m_messages.size());
    m_messages.push_back(Message{m_s.talk, Origin::Unasked, m_now, 0, m_enable, m_enable});
    m_queue.push_back(Reply{m_s.talk + Terminator(), index});
    StartSending();
  }

  void StartSending() {
    if (m_sending) return;
    if (m_queue.empty()) {
      TakeNext();
      return;
    }
    Reply reply = std::move(m_queue.front());
    m_queue.pop_front();
    // After the byte on the line (a reply ended there runs into the next).
    Nanos at = std::max(m_now, m_sendEnd);
    m_sendFrom = m_wire.size();
    const std::size_t size = reply.bytes.size();
    const auto id = static_cast<uint32_t>(m_replies.size());
    m_replies.push_back(SentReply{reply.message, reply.echo, m_sendFrom, size, size});
    // A reply may pause on its way, each time after another of its bytes but the last.
    const bool pauses = m_s.pause > 0 && size > 1 && Random() % 100 < m_s.pausePercent;
    std::array<std::size_t, kMostPauses> pauseAfter{};
    const std::size_t count = pauses ? std::min<std::size_t>({m_s.pauses, kMostPauses, size - 1}) : 0;
    for (std::size_t k = 0; k < count;) {
      const std::size_t after = 1 + Random() % (size - 1);
      if (std::find(pauseAfter.begin(), pauseAfter.begin() + k, after) != pauseAfter.begin() + k) continue;
      // In order, as the bytes go.
      std::size_t j = k++;
      for (; j > 0 && pauseAfter[j - 1] > after; --j) pauseAfter[j] = pauseAfter[j - 1];
      pauseAfter[j] = after;
    }
    for (std::size_t k = 0, next = 0; k < size; ++k) {
      if (next < count && k == pauseAfter[next]) {
        at += m_s.leastPause + Below(m_s.pause - m_s.leastPause);
        ++next;
      }
      at += m_s.characterTime;
      m_wire.push_back(WireByte{at, reply.message, reply.bytes[k], reply.echo, id});
    }
    m_sending = true;
    m_sendEnd = at;
    if (m_messages[reply.message].origin == Origin::Leftover) m_leftoversEnd = std::max(m_leftoversEnd, at);
  }

  InstrumentSetup m_s;
  uint64_t m_rng;
  Nanos m_now = 0;
  // Host to instrument.
  Nanos m_txFree = 0;
  std::vector<Outgoing> m_out;  // every byte written
  uint32_t m_sessionWrites = 0;
  Nanos m_holdFrom = kForever;
  Nanos m_holdUntil = kForever;
  std::string m_partial;
  bool m_partialOpen = false;
  Origin m_partialOrigin = Origin::Leftover;
  uint32_t m_partialMark = 0;
  struct {
    std::size_t from;
    Origin origin;
    uint32_t mark;
  } m_tail{0, Origin::Leftover, 0};  // the last writer's run of m_partial
  std::deque<Message> m_inbound;  // on their way, by arrival
  // The instrument.
  uint8_t m_enable;
  std::deque<Message> m_inbox;  // arrived, not taken yet
  std::vector<Message> m_messages;
  bool m_busy = false;
  Nanos m_busyUntil = 0;
  Reply m_forming;
  std::deque<Reply> m_queue;
  bool m_sending = false;
  Nanos m_sendEnd = 0;
  std::size_t m_sendFrom = 0;
  Nanos m_leftoversEnd = 0;
  Nanos m_talkAt = kForever;  // when it says its own line next
  // Instrument to host.
  std::vector<WireByte> m_wire;
  std::vector<SentReply> m_replies;
  std::size_t m_delivered = 0;
};

}  // namespace placemodel
