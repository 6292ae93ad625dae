// The commands of the emulator that do more than hold a value, hidden test controls included.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "tools/emulator/Engine.h"

namespace ortolm::emulator::detail {

namespace {

using Engine = InstrumentEngine;
using Call = Engine::Call;

// Builds an IEEE 488.2 definite-length block: a hash sign, one digit telling how many length
// digits follow, the length, then the raw bytes. 300 bytes start with "#3300", and empty data
// gives "#10". The digit count must stay a single digit, which kMaxBlock ensures for
// EMULator:BLOCk, since 16777216 has eight digits.
std::string Block(std::string_view data) {
  const std::string length = std::to_string(data.size());
  std::string s(1, '#');
  s.append(std::to_string(length.size())).append(length).append(data);
  return s;
}

// Doubles each quote inside the text, so a reader can tell it from the closing one: a"b goes out
// as "a""b".
std::string Quoted(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    s.push_back(c);
    if (c == '"') s.push_back('"');
  }
  s.push_back('"');
  return s;
}

// The member pointer picks volts or amps from an operating point computed at the time of the
// query. No reading is stored, so the answer follows the present settings and load.
void Measure(Call& c, double Engine::Operating::*field) {
  c.NoParams();
  const auto op = c.engine.Operate(c.engine.Selected());
  c.Reply(scpi::FormatReal(op.*field));
}

void MeasurePower(Call& c) {
  c.NoParams();
  const auto op = c.engine.Operate(c.engine.Selected());
  c.Reply(scpi::FormatReal(op.volts * op.amps));
}

// Reading an event register clears it, so a second read answers 0 unless UpdateStatus has latched
// a new transition in between. The value must be formatted before it is zeroed.
template <std::uint16_t Engine::*Event>
void ReadEvent(Call& c) {
  c.NoParams();
  c.Reply(scpi::FormatInteger(c.engine.*Event));
  c.engine.*Event = 0;
}

// Unlike ReadEvent this leaves the register alone, because UpdateStatus rebuilds conditions from
// the state of the outputs.
template <std::uint16_t Engine::*Condition>
void ReadCondition(Call& c) {
  c.NoParams();
  c.Reply(scpi::FormatInteger(c.engine.*Condition));
}

// Each row gives a header pattern, the handler of the command form and the handler of the query
// form. A null handler makes RunUnit refuse that form with -113. Handlers report failure by
// throwing through Fail, and Settle runs after each of them, so they need not apply limits or
// refresh status themselves.
const Action kActions[] = {
    {"*CLS",
     [](Call& c) {
       c.NoParams();
       // Clears what has been latched or queued; condition registers, enables and transition
       // filters keep their values.
       c.engine.esr = 0;
       c.engine.errors.clear();
       c.engine.operEvent = 0;
       c.engine.quesEvent = 0;
     },
     nullptr},
    {"*ESR", nullptr,
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatInteger(c.engine.esr));
       c.engine.esr = 0;
     }},
    {"*IDN", nullptr,
     [](Call& c) {
       c.NoParams();
       // An empty override means none is set, so storing an empty text brings the built identity
       // back.
       if (!c.engine.idnOverride.empty()) {
         c.Reply(c.engine.idnOverride);
         return;
       }
       c.Reply(std::string(Instrument::kManufacturer) + "," + c.engine.options.model + "," +
               c.engine.options.serial + "," + Instrument::kFirmware);
     }},
    {"*OPC",
     [](Call& c) {
       c.NoParams();
       // Units run one after another to their end, so completion can be flagged at once.
       c.engine.esr |= kEsrOpc;
     },
     [](Call& c) {
       c.NoParams();
       c.Reply("1");
     }},
    {"*OPT", nullptr,
     [](Call& c) {
       c.NoParams();
       c.Reply("0");
     }},
    {"*RST",
     [](Call& c) {
       c.NoParams();
       c.engine.Reset();
     },
     nullptr},
    {"*STB", nullptr,
     [](Call& c) {
       c.NoParams();
       // Answers already gathered from earlier units of this message count as a message available,
       // so a *STB? that follows another query shows bit 0x10, while one sent alone does not.
       c.Reply(scpi::FormatInteger(c.engine.StatusByte(!c.replies.empty())));
     }},
    {"*TST", nullptr,
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatInteger(c.engine.selfTest));
     }},
    {"*WAI", [](Call& c) { c.NoParams(); }, nullptr},
    {"*TRG",
     [](Call& c) {
       c.NoParams();
       // Fails with -211 unless INITiate has armed the transient first.
       c.engine.ApplyTriggered();
     },
     nullptr},
    {"*SAV",
     [](Call& c) {
       // The range given here is what keeps n a valid index into setMemories.
       const auto n = c.Integer(0, kSetMemories - 1);
       c.engine.setMemories[static_cast<std::size_t>(n)] = c.engine.Take();
     },
     nullptr},
    {"*RCL",
     [](Call& c) {
       const auto n = c.Integer(0, kSetMemories - 1);
       const auto& m = c.engine.setMemories[static_cast<std::size_t>(n)];
       // The constructor fills all set memories, so a slot that was never saved recalls the
       // defaults. Only settings come back: latched trips stay, and Settle switches a recalled
       // output off again while its trip is latched.
       for (std::size_t k = 0; k < c.engine.outputs.size(); ++k) c.engine.outputs[k].values = m.outputs[k];
       c.engine.system = m.system;
     },
     nullptr},
    {"SYSTem:ERRor[:NEXT]", nullptr,
     [](Call& c) {
       c.NoParams();
       auto& q = c.engine.errors;
       if (q.empty()) {
         c.Reply("0,\"No error\"");
         return;
       }
       // The entry is copied into the reply before pop_front destroys it. Quoting is needed
       // because the detail text may itself contain quotes.
       c.Reply(scpi::FormatInteger(q.front().first) + "," + Quoted(q.front().second));
       q.pop_front();
     }},
    {"SYSTem:ERRor:COUNt", nullptr,
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatInteger(static_cast<std::int64_t>(c.engine.errors.size())));
     }},
    {"SYSTem:VERSion", nullptr,
     [](Call& c) {
       c.NoParams();
       c.Reply("1999.0");
     }},
    {"INSTrument:CATalog", nullptr,
     [](Call& c) {
       c.NoParams();
       if (!c.engine.catalogOverride.empty()) {
         c.Reply(c.engine.catalogOverride);
         return;
       }
       std::string list;
       for (std::size_t k = 0; k < c.engine.outputs.size(); ++k) {
         if (k) list += ",";
         list += std::to_string(k);
       }
       c.Reply(list);
     }},
    {"INSTrument:NSELect",
     [](Call& c) {
       c.engine.selected = static_cast<int>(c.Integer(0, static_cast<int>(c.engine.outputs.size()) - 1));
     },
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatInteger(c.engine.selected));
     }},
    {"MEASure[:SCALar]:CURRent[:DC]", nullptr, [](Call& c) { Measure(c, &Engine::Operating::amps); }},
    {"MEASure[:SCALar]:VOLTage[:DC]", nullptr, [](Call& c) { Measure(c, &Engine::Operating::volts); }},
    {"MEASure[:SCALar]:POWer[:DC]", nullptr, MeasurePower},
    {"OUTPut:PROTection:CLEar",
     [](Call& c) {
       c.NoParams();
       // Only the latches are cleared. Settle stored the output as off when it tripped, so it
       // stays off until it is switched on again.
       c.engine.Selected().tripOvp = false;
       c.engine.Selected().tripOcp = false;
     },
     nullptr},
    {"OUTPut:OFFTimer:TIMer:REMaining", nullptr,
     [](Call& c) {
       c.NoParams();
       auto& o = c.engine.Selected();
       const auto& v = o.values;
       // With the timer or the output off, the answer is the full set time. Otherwise the elapsed
       // time is taken off and the rest rounded up, not below 0: 3600 s set and 10.5 s elapsed
       // gives 3589.5, answered as 3590.
       double remaining = v[Index(Slot::OffTimerTime)];
       if (v[Index(Slot::OffTimer)] != 0 && v[Index(Slot::Output)] != 0)
         remaining = std::max(0.0, std::ceil(remaining - (c.engine.clock() - o.onSince)));
       c.Reply(scpi::FormatInteger(std::llround(remaining)));
     }},
    {"ABORt",
     [](Call& c) {
       c.NoParams();
       c.engine.initiated = false;
     },
     nullptr},
    {"INITiate[:IMMediate]:TRANsient",
     [](Call& c) {
       c.NoParams();
       // A second INITiate while one is waiting is refused and leaves the first one armed.
       if (c.engine.initiated) Fail(-213);
       // This must be set before ApplyTriggered is called, which fails when nothing is armed and
       // clears the flag itself.
       c.engine.initiated = true;
       if (c.engine.system[Index(Slot::TriggerSource)] == 0) c.engine.ApplyTriggered();  // IMMediate
     },
     nullptr},
    {"TRIGger:TRANsient[:IMMediate]",
     [](Call& c) {
       c.NoParams();
       c.engine.ApplyTriggered();
     },
     nullptr},
    {"MEMory:SAVE",
     [](Call& c) {
       auto& o = c.engine.Selected();
       // Preset memories are numbered from 1 on the wire and from 0 in the array. They belong to
       // the selected output, whereas set memories cover the whole instrument.
       auto& m = o.presets[static_cast<std::size_t>(c.Integer(1, kPresetMemories) - 1)];
       // Position k means kPresetSlots[k] in saving, recalling and previewing alike, so the three
       // must share that order.
       for (std::size_t k = 0; k < m.size(); ++k) m[k] = o.values[Index(kPresetSlots[k])];
     },
     nullptr},
    {"MEMory:RECall",
     [](Call& c) {
       auto& o = c.engine.Selected();
       const auto& m = o.presets[static_cast<std::size_t>(c.Integer(1, kPresetMemories) - 1)];
       for (std::size_t k = 0; k < m.size(); ++k) o.values[Index(kPresetSlots[k])] = m[k];
     },
     nullptr},
    {"MEMory:RECall:PREView", nullptr,
     [](Call& c) {
       const auto& m =
           c.engine.Selected().presets[static_cast<std::size_t>(c.Integer(1, kPresetMemories) - 1)];
       std::string list;
       for (std::size_t k = 0; k < m.size(); ++k) {
         if (k) list += ",";
         list += scpi::FormatReal(m[k]);
       }
       c.Reply(list);
     }},
    {"STATus:PRESet",
     [](Call& c) {
       c.NoParams();
       // Puts the six enable and filter registers back to their table defaults. *ESE, *SRE and the
       // latched events are not touched. Indexing kSettings by slot relies on the table being in
       // slot order.
       for (Slot s :
            {Slot::OperEnable, Slot::OperNtr, Slot::OperPtr, Slot::QuesEnable, Slot::QuesNtr, Slot::QuesPtr})
         c.engine.status[Index(s)] = c.engine.Eval(kSettings[Index(s)].def);
     },
     nullptr},
    {"STATus:OPERation[:EVENt]", nullptr, ReadEvent<&Engine::operEvent>},
    {"STATus:OPERation:CONDition", nullptr, ReadCondition<&Engine::operCondition>},
    {"STATus:QUEStionable[:EVENt]", nullptr, ReadEvent<&Engine::quesEvent>},
    {"STATus:QUEStionable:CONDition", nullptr, ReadCondition<&Engine::quesCondition>},

    // Hidden test controls.
    {"EMULator:DELay", [](Call& c) { c.session.delayMs = static_cast<int>(c.Integer(0, 600000)); },
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatInteger(c.session.delayMs));
     }},
    {"EMULator:CLOSe",
     [](Call& c) {
       c.NoParams();
       if (!c.session.closable) Fail(-221, "EMUL:CLOS does not apply to a serial line");
       c.session.closeAfterNext = true;
     },
     nullptr},
    {"EMULator:GARBage",
     [](Call& c) {
       c.NoParams();
       // Execute copies this flag before it runs any unit, so the message that sets it is not
       // affected; the next one that has a reply is.
       c.session.garbageNext = true;
     },
     nullptr},
    {"EMULator:SILent",
     [](Call& c) {
       c.NoParams();
       c.session.silentNext = true;
     },
     nullptr},
    {"EMULator:TRICkle",
     [](Call& c) {
       // Without a parameter the gap is 1; an explicit 0 is accepted too.
       c.session.trickleGapMs = c.unit.params.empty() ? 1 : static_cast<int>(c.Integer(0, 1000));
       c.session.trickleNext = true;
     },
     nullptr},
    {"EMULator:LATE", [](Call& c) { c.session.lateNextMs = static_cast<int>(c.Integer(0, 600000)); }, nullptr},
    {"EMULator:REPLy",
     [](Call& c) {
       c.session.replacement = c.Text();
       c.session.replaceNext = true;
     },
     nullptr},
    {"EMULator:STRay",
     [](Call& c) {
       const auto& params = c.unit.params;
       // All parameters are checked before the session is written, so a refused command leaves an
       // earlier stray setting as it was. Without a second parameter the delay is 30.
       if (params.empty()) Fail(-109);
       if (params.size() > 2) Fail(-108);
       std::string text = Call::Text(params[0]);
       const int afterMs = params.size() > 1 ? static_cast<int>(ToInteger(params[1], 0, 600000)) : 30;
       if (!c.session.sendsUnasked) Fail(-221, "EMUL:STR needs a raw socket or a serial line");
       c.session.strayText = std::move(text);
       c.session.strayAfterMs = afterMs;
       c.session.strayNext = true;
     },
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatInteger(c.engine.strayLines));
     }},
    {"EMULator:SELFtest",
     [](Call& c) {
       c.engine.selfTest = static_cast<std::int32_t>(
           c.Integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
     },
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatInteger(c.engine.selfTest));
     }},
    {"EMULator:IDN", [](Call& c) { c.engine.idnOverride = c.Text(); }, nullptr},
    {"EMULator:CATalog", [](Call& c) { c.engine.catalogOverride = c.Text(); }, nullptr},
    {"EMULator:LOAD", [](Call& c) { c.engine.load = c.Number(0, 1e9); },
     [](Call& c) {
       c.NoParams();
       c.Reply(scpi::FormatReal(c.engine.load));
     }},
    {"EMULator:BLOCk", nullptr,
     [](Call& c) {
       // The lower of the fixed limit and the configured one applies.
       const auto most = std::min<std::int64_t>(kMaxBlock, c.engine.options.maxBlockBytes);
       const auto n = static_cast<std::size_t>(c.Integer(0, most));
       c.Room(n);  // before the bytes are made
       std::string data(n, '\0');
       // The bytes count up and wrap after 255, so byte 300 is 44. From 256 bytes on, each byte
       // value occurs, line feed included, and a reader has to go by the length.
       for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i & 0xFF);
       c.Reply(Block(data));
     }},
    {"EMULator:LIST", nullptr,
     [](Call& c) {
       // A count of 3 answers "0,1,2", and 0 answers an empty text.
       const auto n = c.Integer(0, std::min<std::int64_t>(kMaxList, c.engine.options.maxListCount));
       std::string list;
       for (std::int64_t i = 0; i < n; ++i) {
         if (i) list += ",";
         list += scpi::FormatInteger(i);
       }
       c.Reply(list);
     }},
    {"EMULator:ECHO", nullptr,
     [](Call& c) {
       const DataElement& p = c.OneParam();
       // Blocks and strings get their framing put on anew, so the reply can be parsed as the same
       // kind of data; other kinds go back as their bare text.
       switch (p.kind) {
         case DataKind::Block:
           c.Reply(Block(p.text));
           break;
         case DataKind::String:
           c.Reply(Quoted(p.text));
           break;
         default:
           c.Reply(p.text);
           break;
       }
     }},
};

}  // namespace

// Engine.cpp reads this once, when Rows builds the lookup table after the settings.
std::span<const Action> Actions() { return kActions; }

}  // namespace ortolm::emulator::detail
