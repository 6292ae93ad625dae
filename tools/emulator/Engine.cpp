/*
 * Runs SCPI messages against an in-memory model of a power supply. Execute lets Tick apply
 * timeouts, lexes the message, and for each unit finds a table row, runs its setting or handler,
 * and calls Settle, so that limits, trips and status agree before the next unit. Failures are
 * thrown as ScpiError and queued by Execute, which then goes on with the next unit. Measurements
 * are not stored: Operate derives them from settings and load. Timeouts take effect when Tick or
 * Settle looks at the clock.
 */
#include "tools/emulator/Engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace ortolm::emulator::detail {

namespace {

// The kind is checked first, so a quoted "ON" does not pass for the keyword.
bool IsKeyword(const DataElement& p, const char* mnemonic) {
  return p.kind == DataKind::Keyword && scpi::MatchesMnemonic(p.text, mnemonic);
}

}  // namespace

// A number parameter as a whole number from lo to hi: exact when written as an integer (so
// 64-bit values keep every digit), rounded when written with a fraction or an exponent.
std::int64_t ToInteger(const DataElement& p, std::int64_t lo, std::int64_t hi) {
  if (p.kind != DataKind::Number) Fail(-104);
  // This check comes before rounding because llround has no defined result for values beyond 64
  // bits. The half-unit margin admits what may round into range: with hi 9, 9.4 becomes 9, while
  // 9.5 passes here, rounds to 10 and fails below.
  if (!p.integral && (!std::isfinite(p.number) || p.number < static_cast<double>(lo) - 0.5 ||
                      p.number > static_cast<double>(hi) + 0.5))
    Fail(-222);
  const std::int64_t v = p.integral ? p.integer : std::llround(p.number);
  if (v < lo || v > hi) Fail(-222);
  return v;
}

InstrumentEngine::InstrumentEngine(InstrumentOptions opts) : options(std::move(opts)) {
  const ModelRating* r = FindModelRating(options.model);
  // An unknown model gets the ratings of a built-in one, but options.model keeps the given name,
  // which *IDN? reports. The rating must be set before Defaults is called, since Eval reads it.
  rating = r ? *r : *FindModelRating("TQV-A1");
  if (options.clock) {
    clock = options.clock;
  } else {
    // Seconds since construction on a steady clock, so changes of the wall clock cannot fire a
    // timer. A clock passed in the options replaces it.
    const auto start = std::chrono::steady_clock::now();
    clock = [start] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
  }
  load = options.loadOhms;
  // At least one output always exists, so selecting output 0 after a reset is valid.
  outputs.resize(static_cast<std::size_t>(std::clamp(options.outputs, 1, Instrument::kMaxOutputs)));
  const Values outputDefaults = Defaults(Scope::Output);
  for (auto& o : outputs) {
    o.values = outputDefaults;
    for (auto& m : o.presets) {
      for (std::size_t k = 0; k < m.size(); ++k) m[k] = outputDefaults[Index(kPresetSlots[k])];
    }
  }
  system = Defaults(Scope::System);
  status = Defaults(Scope::Status);
  // Needs outputs and system to be complete, as each memory receives a copy of both.
  setMemories.fill(Take());
  lastActivity = clock();
  UpdateStatus();
}

// Turns a table bound into volts, amps or watts for this model: 110 percent of a 60 V rating gives
// 66.
double InstrumentEngine::Eval(Bound b) const {
  switch (b.base) {
    case Base::Volts:
      return rating.volts * b.value / 100;
    case Base::Amps:
      return rating.amps * b.value / 100;
    case Base::Watts:
      return rating.watts * b.value / 100;
    case Base::Abs:
      break;
  }
  return b.value;
}

Values InstrumentEngine::Defaults(Scope scope) const {
  Values v{};
  for (const auto& s : kSettings) {
    if (s.scope == scope) v[Index(s.slot)] = Eval(s.def);
  }
  return v;
}

// Returns a reference into live state. For the Output scope it depends on the selected output at
// the time of the call.
Values& InstrumentEngine::ValuesOf(Scope scope) {
  switch (scope) {
    case Scope::Output:
      return Selected().values;
    case Scope::System:
      return system;
    case Scope::Status:
      break;
  }
  return status;
}

// Copies settings only; trips, presets, status registers and the selection are not part of a
// snapshot.
InstrumentEngine::Snapshot InstrumentEngine::Take() const {
  Snapshot s;
  for (const auto& o : outputs) s.outputs.push_back(o.values);
  s.system = system;
  return s;
}

// Status registers, queued errors, preset and set memories and the load survive a reset. The wasOn
// flags are left to the next Settle, which sees the outputs off.
void InstrumentEngine::Reset() {
  const Values outputDefaults = Defaults(Scope::Output);
  for (auto& o : outputs) {
    o.values = outputDefaults;
    o.tripOvp = o.tripOcp = false;
    o.overSince = -1;
  }
  system = Defaults(Scope::System);
  selected = 0;
  initiated = false;
}

// Moves the triggered levels of all outputs, not just the selected one, and disarms, so each
// trigger needs a new INITiate.
void InstrumentEngine::ApplyTriggered() {
  if (!initiated) Fail(-211);
  for (auto& o : outputs) {
    o.values[Index(Slot::Volt)] = o.values[Index(Slot::VoltTrig)];
    o.values[Index(Slot::Curr)] = o.values[Index(Slot::CurrTrig)];
  }
  initiated = false;
}

// Models a resistive load on a source with voltage, current and power limits; whichever limit
// gives the lowest voltage sets the mode. With 10 V, 2 A, 100 W and 2 ohms, current allows 4 V and
// power about 14.1 V, so the output runs in CC at 4 V and 2 A. It changes no state, so queries can
// call it freely.
InstrumentEngine::Operating InstrumentEngine::Operate(const OutputState& o) const {
  const auto& v = o.values;
  Operating op;
  if (v[Index(Slot::Output)] == 0) return op;
  const double vs = v[Index(Slot::Volt)];
  const double is = v[Index(Slot::Curr)];
  const double ps = v[Index(Slot::PowerLimit)];
  // Handled apart because the formulas below divide by the load.
  if (load <= 0) {  // short circuit: the current limit flows at zero volts
    op.mode = Operating::Cc;
    op.amps = is;
    return op;
  }
  const double vcc = is * load;
  // From P = V * V / R: 50 W into 2 ohms allows 10 V.
  const double vcp = std::sqrt(ps * load);
  if (vs <= vcc && vs <= vcp) {
    op.mode = Operating::Cv;
    op.volts = vs;
    op.amps = vs / load;
  } else if (vcc <= vcp) {
    op.mode = Operating::Cc;
    op.volts = vcc;
    op.amps = is;
  } else {
    op.mode = Operating::Cp;
    op.volts = vcp;
    op.amps = vcp / load;
  }
  return op;
}

// Brings the state to rest after a change: limit clamps, off timer, protections, status.
void InstrumentEngine::Settle() {
  // One reading of the clock serves all outputs, so they are judged at the same instant.
  const double now = clock();
  for (auto& o : outputs) {
    auto& v = o.values;
    // Clamping comes before the trip checks, so a setpoint above the protection level is lowered
    // instead of tripping the output.
    if (v[Index(Slot::VoltLimitAuto)] != 0 && v[Index(Slot::Volt)] > v[Index(Slot::Ovp)])
      v[Index(Slot::Volt)] = v[Index(Slot::Ovp)];
    if (v[Index(Slot::CurrLimitAuto)] != 0 && v[Index(Slot::Curr)] > v[Index(Slot::Ocp)])
      v[Index(Slot::Curr)] = v[Index(Slot::Ocp)];
    bool on = v[Index(Slot::Output)] != 0;
    if (on && (o.tripOvp || o.tripOcp)) on = false;  // a tripped output stays off until cleared
    // wasOn holds the result of the previous call, so the timers restart only when the output goes
    // from off to on.
    if (on && !o.wasOn) {
      o.onSince = now;
      o.overSince = -1;
    }
    // Tested ahead of the protections, so an output whose time is up switches off without latching
    // a trip.
    if (on && v[Index(Slot::OffTimer)] != 0 && now - o.onSince >= v[Index(Slot::OffTimerTime)]) on = false;
    if (on) {
      const Operating op = Operate(o);
      // Only a voltage above the level trips, and without delay; one equal to it is allowed.
      if (op.volts > v[Index(Slot::Ovp)]) {
        o.tripOvp = true;
        on = false;
      } else if (op.amps > v[Index(Slot::Ocp)]) {
        // A negative overSince means no overcurrent is being timed. With a delay of 2 s and an
        // overcurrent first seen at 5 s, the trip comes at the first call from 7 s on; a delay of
        // 0 trips in this same call.
        if (o.overSince < 0) o.overSince = now;
        if (now - o.overSince >= v[Index(Slot::OcpDelay)]) {
          o.tripOcp = true;
          on = false;
        }
      } else {
        o.overSince = -1;
      }
    }
    v[Index(Slot::Output)] = on ? 1 : 0;
    o.wasOn = on;
  }
  // Comes last because it reads the final output states and trip latches.
  UpdateStatus();
}

// Time-based behaviour seen at the start of a message: the watchdog, then whatever timed out.
void InstrumentEngine::Tick() {
  const double now = clock();
  for (auto& o : outputs) {
    const double wdog = o.values[Index(Slot::Watchdog)];
    // Compares with the time of the previous message, so lastActivity may only be updated after
    // the loop. No trip is latched, so the output can be switched on again without clearing
    // anything.
    if (wdog > 0 && now - lastActivity > wdog) o.values[Index(Slot::Output)] = 0;
  }
  lastActivity = now;
  Settle();
}

// Builds both condition registers anew from all outputs, then latches the differences from the
// previous ones as events.
void InstrumentEngine::UpdateStatus() {
  std::uint16_t oper = initiated ? kOperWaitTrigger : 0;
  std::uint16_t ques = 0;
  for (const auto& o : outputs) {
    switch (Operate(o).mode) {
      case Operating::Cv:
        oper |= kOperCv;
        break;
      case Operating::Cc:
        oper |= kOperCc;
        break;
      case Operating::Cp:
        ques |= kQuesPower;
        break;
      case Operating::Off:
        break;
    }
    if (o.tripOvp) ques |= kQuesOv;
    if (o.tripOcp) ques |= kQuesOc;
  }
  auto transit = [this](std::uint16_t& condition, std::uint16_t& event, std::uint16_t now, Slot ptr,
                        Slot ntr) {
    // Bits that appeared pass the positive filter and bits that vanished pass the negative one.
    // Going from CV (0x100) to CC (0x400) with the default filters latches only 0x400. Events are
    // added with OR, so they stay until read or cleared.
    const auto rising = static_cast<std::uint16_t>(now & ~condition);
    const auto falling = static_cast<std::uint16_t>(condition & ~now);
    event |= static_cast<std::uint16_t>((rising & static_cast<std::uint16_t>(status[Index(ptr)])) |
                                        (falling & static_cast<std::uint16_t>(status[Index(ntr)])));
    // Stored only after both edges are computed, as they need the old condition.
    condition = now;
  };
  transit(operCondition, operEvent, oper, Slot::OperPtr, Slot::OperNtr);
  transit(quesCondition, quesEvent, ques, Slot::QuesPtr, Slot::QuesNtr);
}

std::uint8_t InstrumentEngine::StatusByte(bool messageAvailable) const {
  std::uint8_t stb = 0;
  if (!errors.empty()) stb |= 0x04;
  if (quesEvent & static_cast<std::uint16_t>(status[Index(Slot::QuesEnable)])) stb |= 0x08;
  if (messageAvailable) stb |= 0x10;
  if (esr & static_cast<std::uint8_t>(status[Index(Slot::Ese)])) stb |= 0x20;
  if (operEvent & static_cast<std::uint16_t>(status[Index(Slot::OperEnable)])) stb |= 0x80;
  // The mask 0xBF leaves bit 6 out, so the summary bit cannot enable itself. With 0x20 set and
  // enabled in *SRE, the result is 0x60.
  if (stb & static_cast<std::uint8_t>(status[Index(Slot::Sre)]) & 0xBF) stb |= 0x40;
  return stb;
}

void InstrumentEngine::PushError(int code, std::string_view detail) {
  // The event status bit is set even when the queue has no room for the error.
  esr |= scpi::EsrBitOf(code);
  if (errors.size() >= kErrorQueue) {
    // The newest entry gives way to the overflow notice, so with 20 entries queued the 21st error
    // replaces the 20th.
    errors.back() = {-350, std::string(scpi::ErrorText(-350))};
    esr |= scpi::EsrBitOf(-350);
    return;
  }
  errors.emplace_back(code, std::string(scpi::ErrorText(code)));
  if (!detail.empty()) errors.back().second.append(";").append(detail);
}

// ---------------------------------------------------------------------------------------------
// Header matching.

std::vector<InstrumentEngine::PatternNode> InstrumentEngine::ParsePattern(std::string_view header) {
  // Splits a table header into nodes, each with its short form, its long form and whether it may
  // be omitted. "OUTPut[:STATe]" becomes a mandatory OUTPut and an optional STATe.
  std::vector<PatternNode> nodes;
  std::string name;
  bool optional = false;
  // Stores the collected name with the optional flag then in force, so it has to run before a
  // bracket changes that flag. An empty name, as between a bracket and a colon, adds nothing.
  auto flush = [&] {
    if (!name.empty()) nodes.push_back({scpi::ShortForm(name), scpi::LongForm(name), optional});
    name.clear();
  };
  for (char c : header) {
    if (c == '[') {
      flush();
      optional = true;
    } else if (c == ']') {
      flush();
      optional = false;
    } else if (c == ':') {
      flush();
    } else {
      name.push_back(c);
    }
  }
  flush();
  return nodes;
}

// Built once on first use. The rows point into the constant settings table, and settings come
// before actions, which fixes who wins when both match.
const std::vector<InstrumentEngine::Row>& InstrumentEngine::Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    for (const auto& s : kSettings) r.push_back({ParsePattern(s.header), &s, nullptr, nullptr});
    for (const auto& a : Actions()) r.push_back({ParsePattern(a.header), nullptr, a.command, a.query});
    return r;
  }();
  return rows;
}

// Tries to match the node with the current pattern node first and, if that leads nowhere, skips
// the pattern node when it is optional. VOLT:PROT fits "[SOURce:]VOLTage:PROTection[:LEVel]" by
// skipping the first and the last node.
bool InstrumentEngine::Match(const std::vector<PatternNode>& p, std::size_t i,
                             const std::vector<std::string>& n, std::size_t j) {
  if (i == p.size()) return j == n.size();
  if (j < n.size() && (n[j] == p[i].shortForm || n[j] == p[i].longForm) && Match(p, i + 1, n, j + 1))
    return true;
  return p[i].optional && Match(p, i + 1, n, j);
}

const InstrumentEngine::Row* InstrumentEngine::Find(const std::vector<std::string>& nodes) {
  // The rows a header can match, in table order, by the name of its first
  // node (one of the pattern's leading optional nodes or its first mandatory
  // one), each with the fewest and the most nodes it takes.
  struct Candidate {
    const Row* row;
    std::size_t fewest;
    std::size_t most;
  };
  static const auto byFirstNode = [] {
    std::map<std::string, std::vector<Candidate>, std::less<>> index;
    for (const Row& row : Rows()) {
      const auto mandatory = static_cast<std::size_t>(
          std::count_if(row.pattern.begin(), row.pattern.end(), [](const PatternNode& p) { return !p.optional; }));
      const Candidate candidate{&row, mandatory, row.pattern.size()};
      for (const PatternNode& p : row.pattern) {
        for (const std::string* name : {&p.shortForm, &p.longForm}) {
          auto& rows = index[*name];
          // Rows arrive in table order, so looking at the last entry is enough to avoid a
          // duplicate when the short and long forms are the same.
          if (rows.empty() || rows.back().row != &row) rows.push_back(candidate);
        }
        // Nothing behind the first mandatory node can start a header. "[SOURce:]VOLTage" is
        // therefore filed under both forms of SOURce and of VOLTage, and no further.
        if (!p.optional) break;
      }
    }
    return index;
  }();
  // With no nodes there is no first name to look up, and nodes[0] must not be read.
  if (nodes.empty()) {
    for (const auto& row : Rows()) {
      if (Match(row.pattern, 0, nodes, 0)) return &row;
    }
    return nullptr;
  }
  const auto candidates = byFirstNode.find(nodes[0]);
  if (candidates == byFirstNode.end()) return nullptr;
  for (const Candidate& c : candidates->second) {
    if (nodes.size() >= c.fewest && nodes.size() <= c.most && Match(c.row->pattern, 0, nodes, 0)) return c.row;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Running a message.

// A terminator still on the message is the lexer's to tell from a block's last bytes.
void InstrumentEngine::Execute(Session& session, std::string_view message) {
  if (!session.output.empty()) {  // the previous reply was not read
    session.output.clear();
    PushError(-410);
  }
  // Both flags are copied before any unit runs, so a message that sets one still gets its own
  // normal reply.
  const bool garbage = session.garbageNext;
  const bool silent = session.silentNext;
  Tick();

  std::vector<std::string> replies;
  std::size_t replyBytes = 0;
  const scpi::Lexed lexed = scpi::Lex(message);
  std::vector<std::string> path;  // a message starts at the root
  bool indefinite = false;        // "*IDN?" ran: no query may follow it (strict)
  for (const Unit& unit : lexed.units) {
    if (indefinite && unit.query) {
      PushError(-440);
      break;
    }
    indefinite = indefinite || (options.strict && unit.query && unit.common && unit.nodes.size() == 1 &&
                                unit.nodes[0] == "*IDN");
    // The calls share replies and replyBytes, so the size of the reply is counted over the whole
    // message.
    Call call{*this, session, unit, replies, replyBytes};
    // Caught per unit, so a failing unit does not stop the ones after it. A null detail becomes an
    // empty text, since a string_view must not be built from a null pointer.
    try {
      RunUnit(call, path);
    } catch (const ScpiError& e) {
      PushError(e.code, e.detail ? e.detail : "");
    }
    Settle();
  }
  if (lexed.error) PushError(lexed.error);

  // A message without answers uses up none of the one-shot reply flags; they wait for the next one
  // that has a reply.
  if (replies.empty()) return;
  std::string reply;
  reply.reserve(replyBytes);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i) reply += ';';
    reply += replies[i];
  }
  reply += '\n';
  // Leaves before the garbage and replacement steps, so those flags stay armed for a later reply.
  if (silent) {
    session.silentNext = false;
    return;
  }
  if (garbage) {
    session.garbageNext = false;
    reply = Instrument::kGarbage;
  }
  // Comes after garbage, so when both are armed the replacement text goes out and both flags are
  // spent.
  if (session.replaceNext) {
    session.replaceNext = false;
    reply = session.replacement + '\n';
  }
  session.output = std::move(reply);
}

void InstrumentEngine::RunUnit(Call& call, std::vector<std::string>& path) {
  const Unit& unit = call.unit;
  std::vector<std::string> full;
  if (unit.common) {
    full = unit.nodes;  // common commands leave the path alone
  } else {
    // A header without a leading colon continues from the path of the unit before it. After
    // CURR:PROT:LEV 5 the path is CURR:PROT, so DEL 1 means CURR:PROT:DEL. The path moves before
    // the lookup, so an unknown header changes it too.
    if (!unit.absolute) full = path;
    full.insert(full.end(), unit.nodes.begin(), unit.nodes.end());
    path.assign(full.begin(), full.end() - 1);
  }
  const Row* row = Find(full);
  if (!row) Fail(-113);
  if (row->setting) {
    RunSetting(*row->setting, call);
    return;
  }
  const Handler h = unit.query ? row->query : row->command;
  if (!h) Fail(-113);
  h(call);
}

void InstrumentEngine::RunSetting(const Setting& s, Call& call) {
  Values& values = ValuesOf(s.scope);
  const auto& params = call.unit.params;
  if (call.unit.query) {
    if (params.size() > 1) Fail(-108);
    // A query with a parameter, such as VOLT? MAX, answers that bound instead of the stored value.
    call.Reply(Format(s, params.empty() ? values[Index(s.slot)] : BoundNamed(s, params[0])));
    return;
  }
  // Conversion throws on a bad parameter before anything is stored, so the old value stays.
  const double value = Convert(s, call.OneParam());
  // A tripped output refuses to go on until its protection is cleared, while switching it off is
  // accepted.
  if (s.slot == Slot::Output && value != 0 && (Selected().tripOvp || Selected().tripOcp)) Fail(-221);
  values[Index(s.slot)] = value;
}

// MINimum, MAXimum or DEFault of a setting.
double InstrumentEngine::BoundNamed(const Setting& s, const DataElement& p) const {
  if (p.kind != DataKind::Keyword) Fail(-104);
  if (IsKeyword(p, "MINimum")) return Eval(s.lo);
  if (IsKeyword(p, "MAXimum")) return Eval(s.hi);
  if (IsKeyword(p, "DEFault")) return Eval(s.def);
  Fail(-224);
}

double InstrumentEngine::Convert(const Setting& s, const DataElement& p) const {
  if (p.kind == DataKind::String || p.kind == DataKind::Block) Fail(-104);
  switch (s.type) {
    case Type::Real: {
      if (p.kind == DataKind::Keyword) return BoundNamed(s, p);
      // A value outside the bounds is refused, not clamped to the nearest one.
      if (!std::isfinite(p.number) || p.number < Eval(s.lo) || p.number > Eval(s.hi)) Fail(-222);
      return p.number;
    }
    case Type::Int64:
      if (p.kind == DataKind::Keyword) return BoundNamed(s, p);
      return static_cast<double>(
          ToInteger(p, static_cast<std::int64_t>(Eval(s.lo)), static_cast<std::int64_t>(Eval(s.hi))));
    case Type::Bool: {
      if (p.kind == DataKind::Keyword) {
        if (IsKeyword(p, "ON")) return 1;
        if (IsKeyword(p, "OFF")) return 0;
        return BoundNamed(s, p);
      }
      if (!std::isfinite(p.number)) Fail(-222);
      // Rounded before the test, so 0.4 is off, while 0.5 and -3 are on.
      return std::llround(p.number) != 0 ? 1 : 0;
    }
    case Type::Enum: {
      // The position of the matching keyword becomes the stored value. MINimum, MAXimum and
      // DEFault are tried only after the list, so a setting's own keywords take precedence.
      for (std::size_t k = 0; k < s.keywords.size(); ++k) {
        const char* kw = s.keywords[k];
        const bool numeric = kw[0] == '+';
        if (numeric ? (p.kind == DataKind::Number && p.integral && p.integer == std::atoi(kw + 1))
                    : IsKeyword(p, kw))
          return static_cast<double>(k);
      }
      if (p.kind == DataKind::Keyword) return BoundNamed(s, p);
      Fail(-224);
    }
    case Type::Reg8:
    // For a 16-bit register -1 is stored as 32767, and 40000 as 7232.
    case Type::Reg16: {
      if (p.kind == DataKind::Keyword) return BoundNamed(s, p);
      if (s.type == Type::Reg8) return static_cast<double>(ToInteger(p, 0, 255));
      // A 16-bit register takes a signed or an unsigned 16-bit value; bit 15 is always 0.
      return static_cast<double>(ToInteger(p, -32768, 65535) & 0x7FFF);
    }
  }
  Fail(-224);
}

std::string InstrumentEngine::Format(const Setting& s, double value) const {
  switch (s.type) {
    case Type::Real:
      return scpi::FormatReal(value);
    case Type::Bool:
      return value != 0 ? "1" : "0";
    case Type::Enum: {
      const auto k = static_cast<std::size_t>(value);
      // Replies use the short form of the keyword; an index past the list is written as a number,
      // so the list is not read beyond its end.
      return k < s.keywords.size() ? scpi::ShortForm(s.keywords[k])
                                   : scpi::FormatInteger(std::llround(value));
    }
    case Type::Int64:
    case Type::Reg8:
    case Type::Reg16:
      break;
  }
  return scpi::FormatInteger(std::llround(value));
}

}  // namespace ortolm::emulator::detail
