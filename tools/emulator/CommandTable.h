/*
 * Describes the value-holding commands of the emulated instrument as constant data. One kSettings
 * row ties a header pattern to a slot, a scope, a type and three bounds. The engine finds the row
 * by its header, converts the parameter by type, checks it against the bounds and stores it as a
 * double in a Values array. Bounds may be relative to the ratings, so one table serves several
 * models. A slot's number is both its row and its array index, which is checked at compile time.
 */
#pragma once
// The emulator's command table: every header that holds a value, with its type, its bounds per
// model and its state slot. The commands that do more than hold a value are in Actions.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace ortolm::emulator::table {

// Selects the Values array that holds a slot: one per output, reached through the selected output,
// one for the instrument, and one for status registers. The scope also decides what *RST resets
// and what *SAV stores, since status values take part in neither.
enum class Scope : std::uint8_t { Output, System, Status };
// Values are stored as doubles whatever the type; this only decides how a parameter is converted
// and how a reply is written.
enum class Type : std::uint8_t { Real, Int64, Bool, Enum, Reg8, Reg16 };
enum class Base : std::uint8_t { Abs, Volts, Amps, Watts };

// A bound of a setting: an absolute value, or a percentage of one of the model's ratings.
struct Bound {
  Base base;
  // A percentage unless base is Abs: V(110) means 66 V on a model rated at 60 V.
  double value;
};
constexpr Bound Abs(double v) { return {Base::Abs, v}; }
constexpr Bound V(double percent) { return {Base::Volts, percent}; }
constexpr Bound A(double percent) { return {Base::Amps, percent}; }
constexpr Bound W(double percent) { return {Base::Watts, percent}; }

// Keywords as SCPI writes them: the capitals are the short form that replies use.
using Keywords = std::span<const char* const>;
// In these lists the position of a keyword is the value stored in the slot, so FORCe is kept as 2.
// Reordering a list changes the meaning of defaults and of values compared by number.
inline constexpr const char* kPonStates[] = {"SAFE", "AUTO", "FORCe"};
inline constexpr const char* kPriorities[] = {"CV", "CC"};
inline constexpr const char* kCvcc[] = {"NONE", "CV", "CC"};
inline constexpr const char* kExtSources[] = {"NONE", "VOLTage", "RESistance"};
inline constexpr const char* kAdvances[] = {"OFF", "ON", "ENHanced"};
inline constexpr const char* kLogics[] = {"LOW", "HIGH"};
inline constexpr const char* kRlstates[] = {"LOCal", "REMote", "RWLock"};
// Convert takes a leading plus sign as the mark of a numeric keyword and compares the digits after
// it with the parameter.
inline constexpr const char* kKlockModes[] = {"+0", "+1", "+2"};  // numeric keywords: 0, 1, 2 are read too
inline constexpr const char* kPolarities[] = {"NEGative", "POSitive"};
// IMMediate must stay first, because the INITiate handler tests this slot for 0.
inline constexpr const char* kTriggerSources[] = {"IMMediate", "BUS"};

// A new slot needs a kSettings row at the same position, and Count has to stay last because it
// gives the array size.
enum class Slot : std::uint8_t {
  // per output
  Volt,
  Curr,
  // Held here without effect until ApplyTriggered copies it to Volt; CurrTrig works the same way
  // for Curr.
  VoltTrig,
  CurrTrig,
  Ovp,
  Ocp,
  // How long an overcurrent must last before Settle trips the output; 0 trips it at once.
  OcpDelay,
  // The longest silence between messages, in seconds, before Tick switches the output off; 0
  // disables it.
  Watchdog,
  // Also written by the engine: Settle and Tick set it to 0 on a trip or a timeout, so a query
  // shows the real state and not the last command.
  Output,
  PonState,
  OnDelay,
  OffDelay,
  CurrRise,
  CurrFall,
  VoltRise,
  VoltFall,
  StartPriority,
  Bleeder,
  // While on, Settle pulls Curr down to the Ocp level; VoltLimitAuto does the same with Volt and
  // Ovp.
  CurrLimitAuto,
  VoltLimitAuto,
  // Used by Operate as the ceiling of constant-power operation.
  PowerLimit,
  OffTimer,
  // Counted from the moment the output went on, and obeyed only while OffTimer is set.
  OffTimerTime,
  OffTimerCvcc,
  OffTimerCvccTime,
  OffTimerInhibit,
  CurrOffOver,
  CurrOffUnder,
  VoltOffOver,
  VoltOffUnder,
  CurrExtSource,
  VoltExtSource,
  OutputExt,
  OutputExtAdvance,
  OutputExtLogic,
  // instrument-wide settings (reset by *RST, kept in set memories)
  Rlstate,
  Klock,
  KlockMode,
  CcStatusPolarity,
  CvStatusPolarity,
  OutputStatusPolarity,
  ProtStatusPolarity,
  MemRecallConfirm,
  MemSequence,
  SeqTimeA,
  SeqTimeB,
  SeqTimeC,
  SeqTimeAEnabled,
  SeqTimeBEnabled,
  SeqTimeCEnabled,
  SeqLoop,
  TriggerSource,
  // status enables and filters (kept over *RST)
  Ese,
  Sre,
  OperEnable,
  OperNtr,
  OperPtr,
  QuesEnable,
  QuesNtr,
  QuesPtr,
  Count
};
// Each Values array has room for all slots, so one index works in any of them; Defaults leaves
// slots of other scopes at 0.
inline constexpr std::size_t kSlots = static_cast<std::size_t>(Slot::Count);
using Values = std::array<double, kSlots>;

// The bounds serve twice: lo and hi limit parameters and answer MINimum and MAXimum, while def
// answers DEFault and supplies the reset value. Keywords are empty except for the Enum type.
struct Setting {
  Slot slot;
  Scope scope;
  const char* header;
  Type type;
  Keywords keywords;
  Bound lo, hi, def;
};

constexpr Setting Real(Slot s, Scope sc, const char* h, Bound lo, Bound hi, Bound def) {
  return {s, sc, h, Type::Real, {}, lo, hi, def};
}
// Takes no scope, because whole-number settings made this way belong to an output.
constexpr Setting Int(Slot s, const char* h, Bound lo, Bound hi, Bound def) {
  return {s, Scope::Output, h, Type::Int64, {}, lo, hi, def};
}
constexpr Setting Bool(Slot s, Scope sc, const char* h, bool def) {
  return {s, sc, h, Type::Bool, {}, Abs(0), Abs(1), Abs(def ? 1 : 0)};
}
// The highest value is the index of the last keyword, so with three keywords the bounds are 0 and
// 2, and MAXimum selects the third.
constexpr Setting Enum(Slot s, Scope sc, const char* h, Keywords k, int def) {
  return {s, sc, h, Type::Enum, k, Abs(0), Abs(static_cast<double>(k.size() - 1)), Abs(def)};
}
// A 16-bit register ends at 32767 because bit 15 is kept clear.
constexpr Setting Reg(Slot s, const char* h, Type t, int def) {
  return {s, Scope::Status, h, t, {}, Abs(0), Abs(t == Type::Reg8 ? 255 : 32767), Abs(def)};
}

inline constexpr auto Out = Scope::Output;
inline constexpr auto Sys = Scope::System;
// A double represents whole numbers exactly up to 2^53, so this limit survives being stored in a
// Values array.
inline constexpr double kMaxTimer = 99999999999.0;  // off-timer times, in seconds: beyond 32 bits

// Brackets mark header nodes that may be left out. Rows are searched in this order, ahead of the
// rows in Actions.cpp, so the first match wins if two patterns accept the same header.
inline constexpr Setting kSettings[] = {
    Real(Slot::Volt, Out, "[SOURce:]VOLTage[:LEVel][:IMMediate][:AMPLitude]", Abs(0), V(100), Abs(0)),
    Real(Slot::Curr, Out, "[SOURce:]CURRent[:LEVel][:IMMediate][:AMPLitude]", Abs(0), A(100), A(100)),
    Real(Slot::VoltTrig, Out, "[SOURce:]VOLTage[:LEVel]:TRIGgered[:AMPLitude]", Abs(0), V(100), Abs(0)),
    Real(Slot::CurrTrig, Out, "[SOURce:]CURRent[:LEVel]:TRIGgered[:AMPLitude]", Abs(0), A(100), A(100)),
    Real(Slot::Ovp, Out, "[SOURce:]VOLTage:PROTection[:LEVel]", V(10), V(110), V(110)),
    Real(Slot::Ocp, Out, "[SOURce:]CURRent:PROTection[:LEVel]", A(10), A(110), A(110)),
    Real(Slot::OcpDelay, Out, "[SOURce:]CURRent:PROTection:DELay", Abs(0), Abs(2), Abs(0)),
    Real(Slot::Watchdog, Out, "OUTPut:PROTection:WDOG", Abs(0), Abs(3600), Abs(0)),
    Bool(Slot::Output, Out, "OUTPut[:STATe]", false),
    Enum(Slot::PonState, Out, "OUTPut:PON[:STATe]", kPonStates, 0),
    Real(Slot::OnDelay, Out, "OUTPut:DELay:ON", Abs(0), Abs(99.99), Abs(0)),
    Real(Slot::OffDelay, Out, "OUTPut:DELay:OFF", Abs(0), Abs(99.99), Abs(0)),
    Real(Slot::CurrRise, Out, "[SOURce:]CURRent:SSTart:RISE", Abs(0), Abs(10), Abs(0)),
    Real(Slot::CurrFall, Out, "[SOURce:]CURRent:SSTart:FALL", Abs(0), Abs(10), Abs(0)),
    Real(Slot::VoltRise, Out, "[SOURce:]VOLTage:SSTart:RISE", Abs(0), Abs(10), Abs(0)),
    Real(Slot::VoltFall, Out, "[SOURce:]VOLTage:SSTart:FALL", Abs(0), Abs(10), Abs(0)),
    Enum(Slot::StartPriority, Out, "SYSTem:CONFigure:STARtup:PRIority", kPriorities, 0),
    Bool(Slot::Bleeder, Out, "SYSTem:CONFigure:BLEeder", true),
    Bool(Slot::CurrLimitAuto, Out, "[SOURce:]CURRent:LIMit:AUTO", false),
    Bool(Slot::VoltLimitAuto, Out, "[SOURce:]VOLTage:LIMit:AUTO", false),
    Real(Slot::PowerLimit, Out, "[SOURce:]POWer:LIMit:AUTO", Abs(0), W(100), W(100)),
    Bool(Slot::OffTimer, Out, "OUTPut:OFFTimer[:STATe]", false),
    Int(Slot::OffTimerTime, "OUTPut:OFFTimer:TIMer", Abs(1), Abs(kMaxTimer), Abs(3600)),
    Enum(Slot::OffTimerCvcc, Out, "OUTPut:OFFTimer:CVCC", kCvcc, 0),
    Int(Slot::OffTimerCvccTime, "OUTPut:OFFTimer:CVCC:TIMer", Abs(1), Abs(kMaxTimer), Abs(3600)),
    Real(Slot::OffTimerInhibit, Out, "OUTPut:OFFTimer:INValid:TIMer", Abs(0), Abs(3600), Abs(0)),
    Real(Slot::CurrOffOver, Out, "[SOURce:]CURRent:OFFTimer:OVER", Abs(0), A(105), A(105)),
    Real(Slot::CurrOffUnder, Out, "[SOURce:]CURRent:OFFTimer:UNDer", Abs(0), A(105), Abs(0)),
    Real(Slot::VoltOffOver, Out, "[SOURce:]VOLTage:OFFTimer:OVER", Abs(0), V(105), V(105)),
    Real(Slot::VoltOffUnder, Out, "[SOURce:]VOLTage:OFFTimer:UNDer", Abs(0), V(105), Abs(0)),
    Enum(Slot::CurrExtSource, Out, "[SOURce:]CURRent:EXTernal:SOURce", kExtSources, 0),
    Enum(Slot::VoltExtSource, Out, "[SOURce:]VOLTage:EXTernal:SOURce", kExtSources, 0),
    Bool(Slot::OutputExt, Out, "OUTPut:EXTernal[:STATe]", false),
    Enum(Slot::OutputExtAdvance, Out, "OUTPut:EXTernal:ADVance", kAdvances, 0),
    Enum(Slot::OutputExtLogic, Out, "OUTPut:EXTernal:LOGic", kLogics, 0),
    Enum(Slot::Rlstate, Sys, "SYSTem:COMMunicate:RLSTate", kRlstates, 1),
    Bool(Slot::Klock, Sys, "SYSTem:KLOCk[:STATe]", false),
    Enum(Slot::KlockMode, Sys, "SYSTem:KLOCk:MODE", kKlockModes, 0),
    Enum(Slot::CcStatusPolarity, Sys, "SYSTem:EXTernal:STATus:CC:POLarity", kPolarities, 1),
    Enum(Slot::CvStatusPolarity, Sys, "SYSTem:EXTernal:STATus:CV:POLarity", kPolarities, 1),
    Enum(Slot::OutputStatusPolarity, Sys, "SYSTem:EXTernal:STATus:OUTPut:POLarity", kPolarities, 1),
    Enum(Slot::ProtStatusPolarity, Sys, "SYSTem:EXTernal:STATus:PROTection:POLarity", kPolarities, 1),
    Bool(Slot::MemRecallConfirm, Sys, "MEMory:RECall:CONFirm", false),
    Bool(Slot::MemSequence, Sys, "MEMory:SEQuence[:STATe]", false),
    Real(Slot::SeqTimeA, Sys, "MEMory:SEQuence:TIMEA", Abs(0.1), Abs(3600), Abs(1)),
    Real(Slot::SeqTimeB, Sys, "MEMory:SEQuence:TIMEB", Abs(0.1), Abs(3600), Abs(1)),
    Real(Slot::SeqTimeC, Sys, "MEMory:SEQuence:TIMEC", Abs(0.1), Abs(3600), Abs(1)),
    Bool(Slot::SeqTimeAEnabled, Sys, "MEMory:SEQuence:TIMEA:ENABle", true),
    Bool(Slot::SeqTimeBEnabled, Sys, "MEMory:SEQuence:TIMEB:ENABle", true),
    Bool(Slot::SeqTimeCEnabled, Sys, "MEMory:SEQuence:TIMEC:ENABle", true),
    Real(Slot::SeqLoop, Sys, "MEMory:SEQuence:LOOP", Abs(0), Abs(9999), Abs(1)),
    Enum(Slot::TriggerSource, Sys, "TRIGger:TRANsient:SOURce", kTriggerSources, 0),
    Reg(Slot::Ese, "*ESE", Type::Reg8, 0),
    Reg(Slot::Sre, "*SRE", Type::Reg8, 0),
    Reg(Slot::OperEnable, "STATus:OPERation:ENABle", Type::Reg16, 0),
    Reg(Slot::OperNtr, "STATus:OPERation:NTRansition", Type::Reg16, 0),
    Reg(Slot::OperPtr, "STATus:OPERation:PTRansition", Type::Reg16, 32767),
    Reg(Slot::QuesEnable, "STATus:QUEStionable:ENABle", Type::Reg16, 0),
    Reg(Slot::QuesNtr, "STATus:QUEStionable:NTRansition", Type::Reg16, 0),
    Reg(Slot::QuesPtr, "STATus:QUEStionable:PTRansition", Type::Reg16, 32767),
};

// The size is compared first, so that the loop cannot read past the table. Code that looks a row
// up with kSettings[Index(slot)] depends on this order.
constexpr bool SettingsInSlotOrder() {
  if (std::size(kSettings) != kSlots) return false;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (static_cast<std::size_t>(kSettings[i].slot) != i) return false;
  }
  return true;
}
static_assert(SettingsInSlotOrder(), "kSettings must list every slot once, in slot order");

// The ten values of a preset memory, in the order PREView answers them.
inline constexpr Slot kPresetSlots[] = {Slot::Curr,     Slot::Volt,     Slot::Ocp,      Slot::Ovp,
                                        Slot::CurrRise, Slot::CurrFall, Slot::VoltRise, Slot::VoltFall,
                                        Slot::OnDelay,  Slot::OffDelay};
inline constexpr int kPresetMemories = 3;
inline constexpr int kSetMemories = 10;  // *SAV / *RCL 0 to 9
// When the queue is full, PushError overwrites the newest entry, so the earliest errors survive.
inline constexpr std::size_t kErrorQueue = 20;
// 16777216 bytes; the instrument options can lower the limit but not raise it.
inline constexpr std::int64_t kMaxBlock = 16 << 20;
inline constexpr std::int64_t kMaxList = 1000000;
// The whole reply of one message: the largest block with room for short answers
// beside it. A query whose answer would pass it answers nothing and queues -225.
inline constexpr std::size_t kMaxReply = static_cast<std::size_t>(kMaxBlock) + (64 << 10);

// Status bits.
inline constexpr std::uint8_t kEsrOpc = 0x01, kEsrPon = 0x80;
// Outputs share one register, so CV and CC can both be set when two outputs run in different
// modes.
inline constexpr std::uint16_t kOperWaitTrigger = 0x20, kOperCv = 0x100, kOperCc = 0x400;
inline constexpr std::uint16_t kQuesOv = 0x01, kQuesOc = 0x02, kQuesPower = 0x08;

// Only slots before Count give a valid index into Values or kSettings.
constexpr std::size_t Index(Slot s) { return static_cast<std::size_t>(s); }

}  // namespace ortolm::emulator::table
