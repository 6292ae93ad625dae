// The emulator's SCPI parser and state, case by case: message -> reply, *ESR? bits, error queue.
// Command texts are the driver's own, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/emulator/EmulatorTestSupport.h"
#include "tools/emulator/Instrument.h"

namespace ortolm::emulator {
namespace {

// Two tables and one plain test feed SCPI text to an instrument run in-process and compare the
// text it answers. Each table row gets an instrument of its own, so no setting, memory or queued
// error passes from row to row. In the first table the setup and the message run on one error
// state, which is read only afterwards, so faults of both are counted. The second table writes
// each keyword of a setting and queries it back, and reads the event register once at the end for
// all the writes.
constexpr int CME = 0x20, EXE = 0x10, QYE = 0x04;

// Held without a line feed, because DrainErrors strips it from each entry. A row that expects this
// text as a direct reply adds "\n" itself, as ErrorQueueInOrder does. These strings must stay
// above kCases: objects of one source file are initialised in the order of their definition, and
// the table copies them.
const std::string kUndefinedHeader = "-113,\"Undefined header\"";
const std::string kOutOfRange = "-222,\"Data out of range\"";

// An aggregate filled by position. The trailing members have defaults, so a plain row stops after
// the reply, but a row that needs another model or output count must spell out esr and errors
// first, as in 0, {}, "TQV-G1".
struct Case {
  // Becomes the last part of the test's name, so GoogleTest requires it to be unique in the table
  // and made of letters, digits and underscores only.
  const char* name;
  // Each string is a message of its own and so starts at the root of the command tree. Errors
  // raised here are not cleared: ":VOLT 60.1" as setup makes the row expect EXE and kOutOfRange
  // although its message is a mere query.
  std::vector<std::string> setup;  // run first; their replies are dropped
  // May hold several units joined by semicolons. A unit without a leading colon continues the path
  // of the unit before it: after ":MEAS:CURR?" the unit "VOLT?" reads the measured 10 V, while
  // ":VOLT?" reads the programmed 20 V.
  std::string message;
  // The complete answer with its closing line feed, or empty when no unit answers. A reply with a
  // zero byte needs the std::string constructor that takes a length: "#14\0\1\2\3\n" is 3 + 4 + 1
  // = 8 bytes, and a bare literal would be cut at the zero after "#14".
  std::string reply;
  // The bits gathered since the opening *CLS, setup included, unless the row itself reads or
  // clears the register. CME | EXE is 32 + 16, so the test expects "48\n".
  int esr = 0;                        // *ESR? after the message
  // What is still queued once the message has run, oldest first. An entry the message itself reads
  // is no longer there: ErrorQueueInOrder raises two errors, gets the first as its reply and lists
  // only the second.
  std::vector<std::string> errors{};  // :SYST:ERR? until 0,"No error"
  // Selects the ratings behind the MIN, MAX and default values, and is the second field of *IDN?.
  // A name the emulator does not know is still reported as given, with the ratings of TQV-A1.
  const char* model = "TQV-A1";
  // Outputs count from zero, so with 2 the valid selections are 0 and 1, and "INST:NSEL 2" is out
  // of range.
  int outputs = 1;
};

// GoogleTest finds this through the namespace of Case and prints the row's name with a failure;
// without it the parameter would appear as a dump of raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }


class InstrumentTable : public ::testing::TestWithParam<Case> {};

// The checks are EXPECTs, so a wrong reply still lets the status and the queue be compared, which
// usually tells why the reply is wrong.
TEST_P(InstrumentTable, ReplyStatusAndErrors) {
  const Case& c = GetParam();
  InstrumentOptions options;
  options.model = c.model;
  options.outputs = c.outputs;
  Instrument inst(options);
  // A new instrument answers 128 to its first *ESR?; left in place, that bit would be added to the
  // value each row expects. It has to go before the setup, since a *CLS after it would also wipe
  // the errors the setup is meant to leave.
  inst.Process("*CLS");  // the power-on bit
  for (const auto& m : c.setup) inst.Process(m);
  EXPECT_EQ(inst.Process(c.message), c.reply);
  // Reading the register clears it, so this is the one read, made after the message. The reply is
  // decimal text: EXE is expected as "16\n".
  EXPECT_EQ(inst.Process("*ESR?"), std::to_string(c.esr) + "\n");
  // Compares number, order and text of the entries, so an unexpected extra error fails the row as
  // well. DrainErrors gives up after 64 reads, well above the 20 entries the queue holds.
  EXPECT_EQ(test::DrainErrors(inst), c.errors);
}

// Expected values follow from the ratings and a default load of 10 ohms. Protection levels span 10
// % to 110 % of the rating: 6 to 66 V for 60 V. At 5 V the load draws 0.5 A; at 50 V with a 40 W
// limit the voltage falls to sqrt(40 * 10) = 20 V. Status bytes are sums: 100 is 64 (service
// request) + 32 (event summary) + 4 (error queued), and 208 is 128 (operation summary) + 64 + 16
// (a reply already waiting in the same message).
const Case kCases[] = {
    // Identification, discovery, reset, self-test (the texts Initialize and the utility members send).
    {"Idn", {}, "*IDN?", "ORVANE,TQV-A1,EMU00001,1.00\n"},
    {"IdnOtherModel", {}, "*IDN?", "ORVANE,TQV-G1,EMU00001,1.00\n", 0, {}, "TQV-G1"},
    {"CatalogOneOutputCountsFromZero", {}, "INST:CAT?\n", "0\n"},
    {"CatalogThreeOutputs", {}, "INST:CAT?\n", "0,1,2\n", 0, {}, "TQV-A1", 3},
    {"ResetAndOpc", {":VOLT 5"}, "*RST;*OPC?", "1\n"},
    {"ResetRestoresDefaults", {":VOLT 5", "*RST;*OPC?"}, ":VOLT?", "0\n"},
    {"SelfTest", {}, "*TST?", "0\n"},
    {"ClsThenEsr", {"FOO"}, "*CLS", "", 0},
    {"ErrorQueueEmpty", {}, ":SYST:ERR?", "0,\"No error\"\n"},
    {"ErrorQueueInOrder", {"FOO;:VOLT 99"}, ":SYST:ERR?", kUndefinedHeader + "\n", CME | EXE, {kOutOfRange}},

    // The MIN/MAX pairs of the limit queries, all for TQV-A1 (60 V, 10 A, 600 W).
    {"VoltMinMax", {}, ":VOLT? MIN;VOLT? MAX", "0;60\n"},
    {"CurrMinMax", {}, ":CURR? MIN;CURR? MAX", "0;10\n"},
    {"VoltMaxAlone", {}, ":VOLT? MAX", "60\n"},
    {"CurrMaxAlone", {}, ":CURR? MAX", "10\n"},
    {"VoltTrigMinMax", {}, ":VOLT:TRIG? MIN;TRIG? MAX", "0;60\n"},
    {"CurrTrigMinMax", {}, ":CURR:TRIG? MIN;TRIG? MAX", "0;10\n"},
    {"OvpMinMax", {}, ":VOLT:PROT? MIN;PROT? MAX", "6;66\n"},
    {"OcpMinMax", {}, ":CURR:PROT? MIN;PROT? MAX", "1;11\n"},
    {"OcpDelayMinMax", {}, ":CURR:PROT:DEL? MIN;DEL? MAX", "0;2\n"},
    {"WatchdogMinMax", {}, ":OUTP:PROT:WDOG? MIN;WDOG? MAX", "0;3600\n"},
    {"OnDelayMinMax", {}, ":OUTP:DEL:ON? MIN;ON? MAX", "0;99.99\n"},
    {"OffDelayMinMax", {}, ":OUTP:DEL:OFF? MIN;OFF? MAX", "0;99.99\n"},
    {"CurrSoftStartMinMax", {}, ":CURR:SST:RISE? MIN;RISE? MAX", "0;10\n"},
    {"CurrSoftStopMinMax", {}, ":CURR:SST:FALL? MIN;FALL? MAX", "0;10\n"},
    {"VoltSoftStartMinMax", {}, ":VOLT:SST:RISE? MIN;RISE? MAX", "0;10\n"},
    {"VoltSoftStopMinMax", {}, ":VOLT:SST:FALL? MIN;FALL? MAX", "0;10\n"},
    {"PowerLimitMinMaxFullPaths", {}, ":POW:LIM:AUTO? MIN;:POW:LIM:AUTO? MAX", "0;600\n"},
    {"OffTimerMinMax", {}, ":OUTP:OFFT:TIM? MIN;TIM? MAX", "1;99999999999\n"},
    {"OffTimerCvccMinMax", {}, ":OUTP:OFFT:CVCC:TIM? MIN;TIM? MAX", "1;99999999999\n"},
    {"OffTimerInvalidMinMax", {}, ":OUTP:OFFT:INV:TIM? MIN;TIM? MAX", "0;3600\n"},
    {"OffTimerCcOverMinMax", {}, ":CURR:OFFT:OVER? MIN;OVER? MAX", "0;10.5\n"},
    {"OffTimerCcUnderMinMax", {}, ":CURR:OFFT:UND? MIN;UND? MAX", "0;10.5\n"},
    {"OffTimerCvOverMinMax", {}, ":VOLT:OFFT:OVER? MIN;OVER? MAX", "0;63\n"},
    {"OffTimerCvUnderMinMax", {}, ":VOLT:OFFT:UND? MIN;UND? MAX", "0;63\n"},
    {"SequenceTimeaMinMax", {}, ":MEM:SEQ:TIMEA? MIN;TIMEA? MAX", "0.1;3600\n"},
    {"SequenceTimebMinMax", {}, ":MEM:SEQ:TIMEB? MIN;TIMEB? MAX", "0.1;3600\n"},
    {"SequenceTimecMinMax", {}, ":MEM:SEQ:TIMEC? MIN;TIMEC? MAX", "0.1;3600\n"},
    {"SequenceLoopMinMax", {}, ":MEM:SEQ:LOOP? MIN;LOOP? MAX", "0;9999\n"},
    {"DefaultQuery", {":CURR 1"}, ":CURR? DEF;:CURR?", "10;1\n"},
    {"RatingsFollowTheModel", {}, ":VOLT? MAX;:CURR? MAX;:POW:LIM:AUTO? MAX", "650;1;650\n", 0, {}, "TQV-E1"},
    {"RatingsOfF1", {}, ":VOLT:PROT? MAX;:CURR:PROT? MAX", "19.8;55\n", 0, {}, "TQV-F1"},
    {"UnknownModelTakesA1Ratings", {}, "*IDN?;:VOLT? MAX", "ORVANE,XYZ-9,EMU00001,1.00;60\n", 0, {}, "XYZ-9"},

    // Values as the driver writes them ("%0.5lg", "%Id", "%hd", "%bd") read back.
    {"VoltageRoundTrip", {":VOLT 12.5"}, ":VOLT?", "12.5\n"},
    {"ExponentForm", {":CURR:PROT:DEL 1e-05"}, ":CURR:PROT:DEL?", "1e-05\n"},
    {"SignedExponent", {":VOLT +1.2346E+01"}, ":VOLT?", "12.346\n"},
    {"LeadingPoint", {":CURR .5"}, ":CURR?", "0.5\n"},
    {"OffTimerBeyond32Bits", {":OUTP:OFFT:TIM 4294967296"}, ":OUTP:OFFT:TIM?", "4294967296\n"},
    {"OffTimerCvccLargest", {":OUTP:OFFT:CVCC:TIM 99999999999"}, ":OUTP:OFFT:CVCC:TIM?", "99999999999\n"},
    {"OffTimerNegativeRefused", {}, ":OUTP:OFFT:TIM -5", "", EXE, {kOutOfRange}},
    {"OffTimerTooLargeRefused", {}, ":OUTP:OFFT:TIM 100000000000", "", EXE, {kOutOfRange}},
    {"OffTimerHugeRefused", {}, ":OUTP:OFFT:TIM 99999999999999999999", "", EXE, {kOutOfRange}},
    {"MemorySequenceTime", {":MEM:SEQ:TIMEA 2.5"}, ":MEM:SEQ:TIMEA?", "2.5\n"},
    {"MemorySequenceLoopExponent", {":MEM:SEQ:LOOP 1e+03"}, ":MEM:SEQ:LOOP?", "1000\n"},
    {"EseByte", {"*ESE 255"}, "*ESE?", "255\n"},
    {"SreByte", {"*SRE 32"}, "*SRE?", "32\n"},
    {"EseOutOfRange", {}, "*ESE 256", "", EXE, {kOutOfRange}},
    {"HexadecimalNumber", {"*ESE #H20"}, "*ESE?", "32\n"},
    {"BinaryNumber", {"*ESE #B101"}, "*ESE?", "5\n"},
    {"OperationEnableNegativeMeansAllBits", {":STAT:OPER:ENAB -1"}, ":STAT:OPER:ENAB?", "32767\n"},
    {"QuestionableNtr", {":STAT:QUES:NTR 2"}, ":STAT:QUES:NTR?", "2\n"},
    {"QuestionablePtrDefault", {}, ":STAT:QUES:PTR?", "32767\n"},
    {"StatusPreset",
     {":STAT:OPER:ENAB 5", ":STAT:QUES:PTR 1", ":STAT:PRES"},
     ":STAT:OPER:ENAB?;:STAT:QUES:PTR?",
     "0;32767\n"},

    // SCPI grammar: compound messages, relative paths, common commands, case, long forms.
    {"RelativePathTakesPreviousPath", {}, ":VOLT:PROT 20;TRIG 7;:VOLT:PROT?;TRIG?", "20;7\n"},
    {"RelativeAfterTopLevelIsRoot", {}, ":VOLT 5;PROT 20", "", CME, {kUndefinedHeader}},
    {"CommonCommandKeepsPath", {}, ":CURR:PROT:LEV 5;*CLS;DEL 0.5;:CURR:PROT:DEL?", "0.5\n"},
    {"MessageStartsAtRoot", {":CURR:PROT:DEL 1"}, "DEL?", "", CME, {kUndefinedHeader}},
    {"LowerCaseAndLongForms", {":volt 3"}, ":SOURce:VOLTage:LEVel:IMMediate:AMPLitude?", "3\n"},
    {"MixedForms", {":Curr:Prot:Delay 1.5"}, ":current:protection:del?", "1.5\n"},
    {"CarriageReturnTolerated", {":VOLT 3\r\n"}, ":VOLT?\r\n", "3\n"},
    {"SetMaximum", {":VOLT MAX"}, ":VOLT?", "60\n"},
    {"SetMinimumAndDefault", {":CURR MIN", ":VOLT:PROT DEF"}, ":CURR?;:VOLT:PROT?", "0;66\n"},
    {"MeasureAllAsTheDriverSendsIt", {":VOLT 20", ":CURR 1", ":OUTP 1"}, ":MEAS:CURR?;:MEAS:VOLT?", "1;10\n"},
    {"AbsoluteVoltAfterMeasureIsTheLevel",
     {":VOLT 20", ":CURR 1", ":OUTP 1"},
     ":MEAS:CURR?;:VOLT?",
     "1;20\n"},
    {"RelativeVoltAfterMeasureIsMeasured", {":VOLT 20", ":CURR 1", ":OUTP 1"}, ":MEAS:CURR?;VOLT?", "1;10\n"},
    {"RepliesJoinedBySemicolon", {}, "*OPC?;*TST?;INST:CAT?", "1;0;0\n"},

    // Errors: the unit fails, the rest of the message runs.
    {"UndefinedHeader", {}, "FOO", "", CME, {kUndefinedHeader}},
    {"QueryOfCommandOnlyHeader", {}, "*CLS?", "", CME, {kUndefinedHeader}},
    {"CommandOfQueryOnlyHeader", {}, ":MEAS:VOLT", "", CME, {kUndefinedHeader}},
    {"OutOfRangeKeepsValue", {":VOLT 60.1"}, ":VOLT?", "0\n", EXE, {kOutOfRange}},
    {"NegativeVoltage", {}, ":VOLT -1", "", EXE, {kOutOfRange}},
    {"FailedUnitDoesNotStopTheMessage", {}, ":VOLT 99;:VOLT 4;:VOLT?", "4\n", EXE, {kOutOfRange}},
    {"ExtraParameter", {}, ":VOLT 5 6", "", CME, {"-102,\"Syntax error\""}},
    {"TwoParameters", {}, ":VOLT 5,6", "", CME, {"-108,\"Parameter not allowed\""}},
    {"MissingParameter", {}, ":VOLT", "", CME, {"-109,\"Missing parameter\""}},
    {"StringForNumber", {}, ":VOLT \"5\"", "", CME, {"-104,\"Data type error\""}},
    {"UnknownKeyword", {}, "TRIG:TRAN:SOUR FOO", "", EXE, {"-224,\"Illegal parameter value\""}},
    {"UnitSuffixRefused", {}, ":VOLT 5V", "", CME, {"-131,\"Invalid suffix\""}},
    {"RepliesBeforeAnErrorStay", {}, "*OPC?;FOO;*TST?", "1;0\n", CME, {kUndefinedHeader}},

    // Booleans accept 1/0/ON/OFF and answer 1/0.
    {"BooleanOn", {":OUTP ON"}, ":OUTP?", "1\n"},
    {"BooleanOffAfterOne", {":OUTP:OFFT 1", ":OUTP:OFFT OFF"}, ":OUTP:OFFT?", "0\n"},
    {"BooleanDefaults", {}, ":SYST:CONF:BLE?;:MEM:SEQ:TIMEB:ENAB?;:SYST:KLOC?", "1;1;0\n"},

    // Memories.
    {"PresetPreviewTenValues",
     {":CURR 1.5", ":VOLT 12", ":CURR:PROT 5", ":VOLT:PROT 20", ":CURR:SST:RISE 0.1", ":CURR:SST:FALL 0.2",
      ":VOLT:SST:RISE 0.3", ":VOLT:SST:FALL 0.4", ":OUTP:DEL:ON 1", ":OUTP:DEL:OFF 2", ":MEM:SAVE 2"},
     "MEM:REC:PREV? 2",
     "1.5,12,5,20,0.1,0.2,0.3,0.4,1,2\n"},
    {"PresetPreviewUnsavedHoldsDefaults", {}, "MEM:REC:PREV? 3", "10,0,11,66,0,0,0,0,0,0\n"},
    {"PresetRecall", {":VOLT 7", ":MEM:SAVE 1", ":VOLT 3", ":MEM:REC 1"}, ":VOLT?", "7\n"},
    {"PresetOutOfRange", {}, ":MEM:SAVE 4", "", EXE, {kOutOfRange}},
    {"PreviewOutOfRange", {}, "MEM:REC:PREV? 0", "", EXE, {kOutOfRange}},
    {"SetMemoryRecall", {":VOLT 8", ":OUTP:EXT 1", "*SAV 3", "*RST"}, "*RCL 3;:VOLT?;:OUTP:EXT?", "8;1\n"},
    {"SetMemoryOutOfRange", {}, "*SAV 10", "", EXE, {kOutOfRange}},
    {"RecallConfirmSetting", {":MEM:REC:CONF 1"}, ":MEM:REC:CONF?", "1\n"},

    // Transient trigger.
    {"BusTriggerAppliesTriggeredLevels",
     {":VOLT:TRIG 7", ":CURR:TRIG 2", "TRIG:TRAN:SOUR BUS", ":INIT:TRAN"},
     ":VOLT?;:TRIG:TRAN;:VOLT?;:CURR?",
     "0;7;2\n"},
    {"ImmediateSourceAppliesAtInitiate", {":VOLT:TRIG 4"}, ":INIT:TRAN;:VOLT?", "4\n"},
    {"TriggerWithoutInitiate", {}, ":TRIG:TRAN", "", EXE, {"-211,\"Trigger ignored\""}},
    {"AbortCancelsInitiate",
     {"TRIG:TRAN:SOUR BUS", ":INIT:TRAN"},
     ":ABOR;:TRIG:TRAN",
     "",
     EXE,
     {"-211,\"Trigger ignored\""}},
    {"InitiateTwice", {"TRIG:TRAN:SOUR BUS", ":INIT:TRAN"}, ":INIT:TRAN", "", EXE, {"-213,\"Init ignored\""}},
    {"WaitingForTriggerBit", {"TRIG:TRAN:SOUR BUS", ":INIT:TRAN"}, ":STAT:OPER:COND?", "32\n"},

    // Output, measurement, protection.
    {"MeasureWithOutputOffIsZero", {":VOLT 5"}, ":MEAS:VOLT?;:MEAS:CURR?", "0;0\n"},
    {"MeasureConstantVoltage", {":VOLT 5", ":OUTP 1"}, ":MEAS:VOLT?;:MEAS:CURR?", "5;0.5\n"},
    {"OvpTripSwitchesOff",
     {":VOLT 12", ":OUTP 1", ":VOLT:PROT 10"},
     ":OUTP?;:STAT:QUES:COND?;:MEAS:VOLT?",
     "0;1;0\n"},
    {"OcpTripSwitchesOff", {":VOLT 20", ":CURR:PROT 1", ":OUTP 1"}, ":OUTP?;:STAT:QUES:COND?", "0;2\n"},
    {"TrippedOutputRefusesOn",
     {":VOLT 12", ":OUTP 1", ":VOLT:PROT 10"},
     ":OUTP 1",
     "",
     EXE,
     {"-221,\"Settings conflict\""}},
    {"ProtectionClearAllowsOn",
     {":VOLT 12", ":OUTP 1", ":VOLT:PROT 10", ":OUTP:PROT:CLE", ":VOLT 5"},
     ":OUTP 1;:OUTP?;:STAT:QUES:COND?",
     "1;0\n"},
    {"VoltageLimitAutoClampsToOvp", {":VOLT:PROT 10", ":VOLT:LIM:AUTO 1"}, ":VOLT 12;:VOLT?", "10\n"},
    {"CurrentLimitAutoClampsToOcp", {":CURR:PROT 2", ":CURR:LIM:AUTO ON"}, ":CURR?", "2\n"},
    {"PowerLimitedOutput",
     {":VOLT 50", ":POW:LIM:AUTO 40", ":OUTP 1"},
     ":MEAS:VOLT?;:STAT:QUES:COND?",
     "20;8\n"},

    // Status byte, standard event register and the SCPI registers.
    {"StatusByteErrorAndEsb", {"*ESE 32", "*SRE 32", "FOO"}, "*STB?", "100\n", CME, {kUndefinedHeader}},
    {"MessageAvailableInsideMessage", {}, "*IDN?;*STB?", "ORVANE,TQV-A1,EMU00001,1.00;16\n"},
    {"OpcSetsItsBit", {}, "*OPC", "", 0x01},
    {"EsrReadClears", {"FOO", "*ESR?"}, "*ESR?", "0\n", 0, {kUndefinedHeader}},
    {"OperationConditionEventAndSummary",
     {":STAT:OPER:ENAB 256", "*SRE 128", ":VOLT 5", ":OUTP 1"},
     ":STAT:OPER:COND?;*STB?;:STAT:OPER?;:STAT:OPER?",
     "256;208;256;0\n"},
    {"ConstantCurrentBit", {":VOLT 50", ":CURR 1", ":OUTP 1"}, ":STAT:OPER:COND?", "1024\n"},
    {"NegativeTransitionFilter",
     {":STAT:OPER:NTR 256", ":STAT:OPER:PTR 0", ":VOLT 5", ":OUTP 1", ":STAT:OPER?"},
     ":OUTP 0;:STAT:OPER?",
     "256\n"},
    {"PositiveFilterOffRecordsNothing", {":STAT:OPER:PTR 0", ":VOLT 5"}, ":OUTP 1;:STAT:OPER?", "0\n"},
    {"QuestionableSummary", {":STAT:QUES:ENAB 1", ":VOLT 12", ":OUTP 1", ":VOLT:PROT 10"}, "*STB?", "8\n"},
    {"ClsClearsEventsAndErrors",
     {"FOO", ":VOLT 5", ":OUTP 1"},
     "*CLS;:STAT:OPER?;:SYST:ERR?",
     "0;0,\"No error\"\n"},

    // Several outputs: INST:NSEL picks the one the output commands address.
    {"SelectedOutputsKeepTheirOwnLevels",
     {":VOLT 5", "INST:NSEL 1", ":VOLT 6", "INST:NSEL 0"},
     ":VOLT?;:INST:NSEL?",
     "5;0\n",
     0,
     {},
     "TQV-A1",
     2},
    {"SelectionOutOfRange", {}, "INST:NSEL 2", "", EXE, {kOutOfRange}, "TQV-A1", 2},

    // Test commands that live in the instrument.
    {"SelfTestResultControl", {"EMUL:SELF 3"}, "*TST?", "3\n"},
    {"BlockReply", {}, "EMUL:BLOC? 4", std::string("#14\0\1\2\3\n", 8)},
    {"EmptyBlockReply", {}, "EMUL:BLOC? 0", "#10\n"},
    {"ListReply", {}, "EMUL:LIST? 5", "0,1,2,3,4\n"},
    {"EchoBlockWithTerminatorInside", {}, std::string("EMUL:ECHO? #15a\nb;c"), "#15a\nb;c\n"},
    {"EchoString", {}, "EMUL:ECHO? 'it''s'", "\"it's\"\n"},
    {"IdentityOverride", {"EMUL:IDN ' MAKER , M2,,1.0,extra'"}, "*IDN?", " MAKER , M2,,1.0,extra\n"},
    {"IdentityOverrideCleared", {"EMUL:IDN 'X'", "EMUL:IDN ''"}, "*IDN?", "ORVANE,TQV-A1,EMU00001,1.00\n"},
    {"CatalogOverride", {"EMUL:CAT \"0,-1,0,2147483648\""}, "INST:CAT?", "0,-1,0,2147483648\n"},
    {"CatalogOverrideCleared", {"EMUL:CAT '5'", "EMUL:CAT ''"}, "INST:CAT?", "0\n"},
    {"OverrideNeedsAString", {}, "EMUL:CAT 5", "", CME, {"-104,\"Data type error\""}},
    {"LoadControl", {"EMUL:LOAD 5", ":VOLT 5", ":OUTP 1"}, ":MEAS:CURR?;:EMUL:LOAD?", "1;5\n"},
};

// The prefix may be shared with the other suite below, because GoogleTest tells instantiations
// apart by suite and prefix together.
INSTANTIATE_TEST_SUITE_P(Emulator, InstrumentTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Names the test after its row, so a filter on one case keeps working
                           // when rows are added or moved; the default would be the row's index.
                           return std::string(info.param.name);
                         });

// Every keyword of the enum tables is taken and answered exactly as spelled; input ignores case.
struct KeywordCase {
  // Written without a question mark: the test appends a space and the keyword to set it, and "?"
  // to query it.
  const char* header;
  // Spelled as the instrument answers, not merely as it accepts. Where BooleanDefaults in the
  // table above shows a default, the list begins with the other value, so the first write has to
  // change something: ":SYST:CONF:BLE" starts at 1 and is set to 0 first.
  std::vector<std::string> keywords;
};

// The tests of this suite are numbered, so this output is what ties a failing number to its
// header.
std::ostream& operator<<(std::ostream& os, const KeywordCase& c) { return os << c.header; }

class EnumKeywords : public ::testing::TestWithParam<KeywordCase> {};

// One instrument serves all keywords of a row, so each write replaces the value left by the one
// before, and a write without effect shows up as the previous keyword in the readback.
TEST_P(EnumKeywords, EveryKeywordReadsBack) {
  const auto& c = GetParam();
  Instrument inst;
  // Drops the power-on bit, so that the check after the loop can demand a register of exactly 0.
  inst.Process("*CLS");
  for (const auto& kw : c.keywords) {
    // Adds the keyword to any failure message below, since the line number is the same for each
    // pass of the loop.
    SCOPED_TRACE(kw);
    EXPECT_EQ(inst.Process(std::string(c.header) + " " + kw), "");
    EXPECT_EQ(inst.Process(std::string(c.header) + "?"), kw + "\n");
    std::string lower = kw;
    // std::tolower is undefined for a negative char, hence the cast to unsigned char first. Digits
    // and signs pass unchanged, so for "+0" or "1" the second write simply repeats the first.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(inst.Process(std::string(c.header) + " " + lower), "");
    // The answer keeps the table's spelling whatever case was sent. The value was already set by
    // the first write, so this readback alone would not show a refused lower-case keyword; the
    // register check after the loop does.
    EXPECT_EQ(inst.Process(std::string(c.header) + "?"), kw + "\n");
  }
  // Event bits stay set until read, so this single query covers all the writes and queries of the
  // row.
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

// The modes of ":SYST:KLOC:MODE" carry a plus sign because the instrument answers them so,
// although it also takes a bare digit. Headers without a leading colon, such as "TRIG:TRAN:SOUR",
// work because each message starts at the root.
const KeywordCase kKeywordCases[] = {
    {":OUTP:PON", {"SAFE", "AUTO", "FORC"}},
    {":SYST:CONF:STAR:PRI", {"CV", "CC"}},
    {":OUTP:OFFT:CVCC", {"NONE", "CV", "CC"}},
    {":CURR:EXT:SOUR", {"NONE", "VOLT", "RES"}},
    {":VOLT:EXT:SOUR", {"NONE", "VOLT", "RES"}},
    {":OUTP:EXT:ADV", {"OFF", "ON", "ENH"}},
    {":OUTP:EXT:LOG", {"LOW", "HIGH"}},
    {":SYST:COMM:RLST", {"LOC", "REM", "RWL"}},
    {":SYST:KLOC:MODE", {"+0", "+1", "+2"}},
    {":SYST:EXT:STAT:CC:POL", {"NEG", "POS"}},
    {":SYST:EXT:STAT:CV:POL", {"NEG", "POS"}},
    {":SYST:EXT:STAT:OUTP:POL", {"NEG", "POS"}},
    {":SYST:EXT:STAT:PROT:POL", {"NEG", "POS"}},
    {"TRIG:TRAN:SOUR", {"IMM", "BUS"}},
    {":OUTP", {"1", "0"}},
    {":SYST:KLOC", {"1", "0"}},
    {":SYST:CONF:BLE", {"0", "1"}},
    {":CURR:LIM:AUTO", {"1", "0"}},
    {":VOLT:LIM:AUTO", {"1", "0"}},
    {":OUTP:EXT", {"1", "0"}},
    {":MEM:REC:CONF", {"1", "0"}},
    {":OUTP:OFFT", {"1", "0"}},
    {":MEM:SEQ", {"1", "0"}},
    {":MEM:SEQ:TIMEA:ENAB", {"0", "1"}},
    {":MEM:SEQ:TIMEB:ENAB", {"0", "1"}},
    {":MEM:SEQ:TIMEC:ENAB", {"0", "1"}},
};

// No name generator here: a header contains colons, which GoogleTest does not allow in a test
// name. The tests are numbered from 0 in table order, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Emulator, EnumKeywords, ::testing::ValuesIn(kKeywordCases));

// A keyword may be sent in its long form, but the answer is the short one. Each query leaves out
// the path and takes it from the command before it: "PON?" after ":OUTP:PON FORCE" means
// ":OUTP:PON?".
TEST(EnumKeywordsLongForms, LongFormsAreTaken) {
  Instrument inst;
  EXPECT_EQ(inst.Process(":OUTP:PON FORCE;PON?"), "FORC\n");
  EXPECT_EQ(inst.Process(":SYST:COMM:RLST RWLOCK;RLST?"), "RWL\n");
  EXPECT_EQ(inst.Process("TRIG:TRAN:SOUR IMMEDIATE;SOUR?"), "IMM\n");
  // The number is taken without its sign and answered with it.
  EXPECT_EQ(inst.Process(":SYST:KLOC:MODE 2;MODE?"), "+2\n");
  // The mode is a choice among listed keywords, not a numeric range, so 3 is refused as an illegal
  // parameter value (-224) and not as out of range (-222).
  EXPECT_EQ(inst.Process(":SYST:KLOC:MODE 3"), "");
  // The queue hands out its oldest entry first, so getting -224 here also shows that none of the
  // long forms above queued an error.
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "-224,\"Illegal parameter value\"\n");
}

}  // namespace
}  // namespace ortolm::emulator
