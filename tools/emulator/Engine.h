#pragma once
// The inside of Instrument: the state of one emulated supply and the running of messages.
// Internal to the emulator library.

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/emulator/CommandTable.h"
#include "tools/emulator/Instrument.h"
#include "tools/emulator/Models.h"
#include "tools/emulator/Scpi.h"

namespace ortolm::emulator::detail {

using namespace ortolm::emulator::table;
using scpi::DataElement;
using scpi::DataKind;
using scpi::Unit;

// A SCPI error raised while a message unit runs; the unit stops and the error is queued.
// `detail` (static text) follows the error's own text after ";".
struct ScpiError {
  int code;
  const char* detail = nullptr;
};
[[noreturn]] inline void Fail(int code, const char* detail = nullptr) { throw ScpiError{code, detail}; }

// A number parameter as a whole number from lo to hi: exact when written as an integer (so
// 64-bit values keep every digit), rounded when written with a fraction or an exponent.
std::int64_t ToInteger(const DataElement& p, std::int64_t lo, std::int64_t hi);

class InstrumentEngine {
 public:
  // What one message unit sees while it runs.
  struct Call {
    InstrumentEngine& engine;
    Session& session;
    const Unit& unit;
    std::vector<std::string>& replies;
    std::size_t& replyBytes;  // the message's replies so far, separators included

    // -225 (the reply stays out) when `bytes` more would pass kMaxReply.
    void Room(std::size_t bytes) const {
      if (bytes > kMaxReply - replyBytes) Fail(-225);
    }
    void Reply(std::string text) {
      Room(text.size() + 1);
      replyBytes += text.size() + 1;
      replies.push_back(std::move(text));
    }
    void NoParams() const {
      if (!unit.params.empty()) Fail(-108);
    }
    const DataElement& OneParam() const {
      if (unit.params.empty()) Fail(-109);
      if (unit.params.size() > 1) Fail(-108);
      return unit.params[0];
    }
    std::int64_t Integer(std::int64_t lo, std::int64_t hi) const { return ToInteger(OneParam(), lo, hi); }
    // The one string parameter, or `p`, without control characters (so a reply made of it
    // stays one line).
    std::string Text() const { return Text(OneParam()); }
    static std::string Text(const DataElement& p) {
      if (p.kind != DataKind::String) Fail(-104);
      for (char ch : p.text) {
        if (static_cast<unsigned char>(ch) < 0x20) Fail(-151);
      }
      return p.text;
    }
    double Number(double lo, double hi) const {
      const DataElement& p = OneParam();
      if (p.kind != DataKind::Number) Fail(-104);
      if (!std::isfinite(p.number) || p.number < lo || p.number > hi) Fail(-222);
      return p.number;
    }
  };
  using Handler = void (*)(Call&);

  struct Operating {
    enum Mode { Off, Cv, Cc, Cp } mode = Off;
    double volts = 0;
    double amps = 0;
  };

  struct OutputState {
    Values values{};
    bool tripOvp = false;
    bool tripOcp = false;
    bool wasOn = false;
    double onSince = 0;
    double overSince = -1;  // when the current went above OCP, -1 while it is not
    std::array<std::array<double, std::size(kPresetSlots)>, kPresetMemories> presets{};
  };

  struct Snapshot {
    std::vector<Values> outputs;
    Values system{};
  };

  explicit InstrumentEngine(InstrumentOptions options);

  void Execute(Session& session, std::string_view message);
  void PushError(int code, std::string_view detail = {});

  // state
  InstrumentOptions options;
  ModelRating rating;
  std::function<double()> clock;
  double load;
  std::vector<OutputState> outputs;
  Values system{};
  Values status{};
  std::array<Snapshot, kSetMemories> setMemories;
  int selected = 0;
  bool initiated = false;
  std::int32_t selfTest = 0;
  std::string idnOverride;      // EMUL:IDN: replaces the *IDN? reply when not empty
  std::string catalogOverride;  // EMUL:CAT: replaces the INST:CAT? reply when not empty
  std::int64_t strayLines = 0;  // lines sent unasked (EMUL:STR), over every connection
  std::uint8_t esr = kEsrPon;
  std::deque<std::pair<int, std::string>> errors;
  std::uint16_t operCondition = 0, operEvent = 0, quesCondition = 0, quesEvent = 0;
  double lastActivity = 0;

  // helpers used by the handlers
  double Eval(Bound b) const;
  Values Defaults(Scope scope) const;
  Values& ValuesOf(Scope scope);
  OutputState& Selected() { return outputs[static_cast<std::size_t>(selected)]; }
  Operating Operate(const OutputState& o) const;
  void Reset();
  void Settle();
  void Tick();
  void UpdateStatus();
  std::uint8_t StatusByte(bool messageAvailable) const;
  void ApplyTriggered();
  Snapshot Take() const;

 private:
  struct PatternNode {
    std::string shortForm;
    std::string longForm;
    bool optional;
  };
  struct Row {
    std::vector<PatternNode> pattern;
    const Setting* setting = nullptr;
    Handler command = nullptr;
    Handler query = nullptr;
  };
  static const std::vector<Row>& Rows();
  static std::vector<PatternNode> ParsePattern(std::string_view header);
  static bool Match(const std::vector<PatternNode>& p, std::size_t i, const std::vector<std::string>& n,
                    std::size_t j);
  static const Row* Find(const std::vector<std::string>& nodes);

  void RunUnit(Call& call, std::vector<std::string>& path);
  void RunSetting(const Setting& s, Call& call);
  double Convert(const Setting& s, const DataElement& p) const;
  double BoundNamed(const Setting& s, const DataElement& p) const;
  std::string Format(const Setting& s, double value) const;
};

// A command that does more than hold a value: its header and its two forms (either may be null).
struct Action {
  const char* header;
  InstrumentEngine::Handler command;
  InstrumentEngine::Handler query;
};
std::span<const Action> Actions();

}  // namespace ortolm::emulator::detail
