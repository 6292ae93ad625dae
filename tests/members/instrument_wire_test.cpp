// Every instrument-specific member of the driver over the scripted fake
// transport: the exact messages it sends, the canned replies, the result and
// the value it returns. One row per call; each row runs on a driver freshly
// initialized against a one-output instrument, status poll off.
#include <cmath>
#include <limits>

#include "tests/members/InstrumentTestSupport.h"

using namespace memberstest;

namespace {

// Result hands the inner lambda a T* for the output and turns the HRESULT and the output into an
// Outcome. ptr names a field of InstrumentMembers, so GET(system, get_Klock, VARIANT_BOOL) becomes
// a call of m.system->get_Klock(v), whose output -1 is compared as the text "-1".
#define GET(ptr, Member, T) [](InstrumentMembers& m) { return Result<T>([&](T* v) { return m.ptr->Member(v); }); }
// For calls whose output is not examined; rows using it expect an empty value. The arguments are
// evaluated when the row runs, inside the call expression, so a temporary such as CComBSTR(":CURR
// 2") lives until the member returns. CALL(trigger, Abort) leaves the argument list empty.
#define CALL(ptr, Member, ...) [](InstrumentMembers& m) { return Do([&] { return m.ptr->Member(__VA_ARGS__); }); }
// Both limits come from one query whose two answers are separated by a semicolon: the reply
// 0.1;3600 gives "0.1 3600". The start value -7 occurs in no scripted limit, so an output that was
// never written shows up in the text. The values are formatted whatever the HRESULT is.
#define MINMAX(Member)                                               \
  [](InstrumentMembers& m) {                                         \
    double min = -7, max = -7;                                       \
    const HRESULT hr = m.function->Member(&min, &max);               \
    return Outcome{hr, Show(min) + " " + Show(max)};                 \
  }

// The ten values of a preview call, shown in order.
Outcome Preview(InstrumentMembers& m, LONG number) {
  double v[10];
  // The -1 marks an output the driver did not write. Rows with a refused number, and the one with
  // the short reply 1,2,3, expect ten times -1: a reply with too few fields must not deliver the
  // fields it does have.
  for (int k = 0; k < 10; ++k) v[k] = -1;
  // The ten outputs are separate pointers, and passing the elements in index order makes the text
  // follow the order of the reply's fields. The HRESULT is handed on untested, since failing rows
  // check the outputs as well.
  const HRESULT hr =
      m.memory->PreviewMemory(number, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  std::string text;
  for (double x : v) text += (text.empty() ? "" : " ") + Show(x);
  return {hr, text};
}

// A row holds what one call needs: the instrument's answers, the call, and the three things
// compared afterwards, namely messages, HRESULT and value. Rows are brace-initialized by position,
// so inserting or moving a field means changing the rows as well.
struct WireCase {
  // This becomes the last part of the test's name, so it must be unique within the table and
  // consist of letters, digits and underscores. Members that exist in several groups carry a
  // prefix for that reason, as in Operation_get_EnableRegister and
  // Questionable_get_EnableRegister.
  const char* name;
  // command -> reply; an empty command queues the reply without a write
  std::vector<std::pair<std::string, std::string>> answers;
  // Runs against the InstrumentMembers built in the test body, so building the table touches no
  // driver. Rows that pass a VARIANT_BOOL cover both forms of true: VARIANT_TRUE (-1) and 1 are
  // each sent as 1, whereas 2 and 5 are refused.
  std::function<Outcome(InstrumentMembers&)> call;
  // The exact command texts, in order and without the line feed that ends a message: WriteBytes is
  // given ":VOLT 5\n" and its row lists ":VOLT 5". An empty list is a check too. It means that the
  // call stays off the wire, as with the timeout and sub-interface getters, or that a bad argument
  // is refused before anything is sent, as with put_Klock(5).
  Messages sent;
  // In these rows kError8 goes with arguments refused before sending, and kError23 with replies
  // that arrived but could not be used, so there the query still appears in sent. Keyword replies
  // show where the border lies: VOLTAGE, IMMEDIATE and RES with a trailing blank are accepted,
  // while RESISTANCE and the lower-case enh give kError23.
  HRESULT hr;
  // The output as text, compared even when the call fails. A single-value getter with an unusable
  // reply yields zero: 256 for the status byte's BYTE and 40000 for a SHORT register both fail
  // with "0". For VARIANT_BOOL a reply of 1 becomes VARIANT_TRUE, shown as "-1", and the reply ON
  // is an error.
  std::string value;
};

// Without this overload GoogleTest would dump the bytes of a WireCase for a failing row. It is
// found through the namespace of its argument, so it must stay beside the type.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// The high bit is clear, so this is a success code: a preview reply with twelve fields still
// delivers the first ten, and the caller can tell from the code that more arrived. SUCCEEDED
// accepts it, but a comparison with S_OK does not.
constexpr HRESULT kMoreData = MakeHr(0x00040102u);

// The rows are grouped by interface, followed by those for bad arguments and bad replies. A
// function-local static builds them on the first call, which keeps their strings and std::function
// objects clear of the initialization order of globals in other translation units; later calls
// return the same table.
const std::vector<WireCase>& Cases() {
  // Arguments of type double are sent with five significant digits, in the manner of %.5g. So
  // 1.234567 goes out as 1.2346, 3.0000001 as 3 and 123456 as 1.2346e+05, while 100000 already
  // becomes 1e+05 because its exponent reaches the precision. Expected texts for new rows have to
  // be worked out that way. In replies a leading plus sign and an exponent are accepted:
  // +1.00000E+01 reads as 10.
  static const std::vector<WireCase> cases = {
      // --- IOrvaneTolmSystem ----------------------------------------------------------------------
      {"ReadBytes", {{"", "AB,7"}}, GET(system, ReadBytes, SAFEARRAY*), {}, S_OK, "'AB,7\n'"},
      {"ReadString", {{"", "hello"}}, GET(system, ReadString, BSTR), {}, S_OK, "'hello\n'"},
      {"WriteBytes",
       {},
       [](InstrumentMembers& m) {
         // WriteBytes takes the address of a SAFEARRAY pointer, so the wrapper is first converted
         // into a plain pointer variable; bytes stays in scope until the call is over.
         CComSafeArrayPtr bytes = ByteArray(":VOLT 5\n");
         SAFEARRAY* array = bytes;
         // The count includes the line feed: ":VOLT 5" is seven characters, so with the terminator
         // the row expects 8.
         return Result<int64_t>([&](int64_t* v) { return m.system->WriteBytes(&array, v); });
       },
       {":VOLT 5"},
       S_OK,
       "8"},
      {"WriteString", {}, CALL(system, WriteString, CComBSTR(":CURR 2")), {":CURR 2"}, S_OK, ""},
      {"get_IOTimeout", {}, GET(system, get_IOTimeout, LONG), {}, S_OK, "2000"},
      {"put_IOTimeout", {}, CALL(system, put_IOTimeout, 5000), {}, S_OK, ""},
      {"get_DirectIO", {}, GET(system, get_DirectIO, IFormattedIO488*), {}, S_OK, "(interface)"},
      {"get_Rlstate", {{":SYST:COMM:RLST?", "REM"}}, GET(system, get_Rlstate, OrvaneTolmRlstateEnum),
       {":SYST:COMM:RLST?"}, S_OK, "1"},
      {"put_Rlstate", {}, CALL(system, put_Rlstate, OrvaneTolmRlstateRwlock), {":SYST:COMM:RLST RWL"}, S_OK, ""},
      {"get_KlockMode", {{":SYST:KLOC:MODE?", "+2"}}, GET(system, get_KlockMode, OrvaneTolmKlockEnum),
       {":SYST:KLOC:MODE?"}, S_OK, "2"},
      {"put_KlockMode", {}, CALL(system, put_KlockMode, OrvaneTolmKlockLoc2), {":SYST:KLOC:MODE +1"}, S_OK, ""},
      {"get_Klock", {{":SYST:KLOC?", "1"}}, GET(system, get_Klock, VARIANT_BOOL), {":SYST:KLOC?"}, S_OK, "-1"},
      {"put_Klock", {}, CALL(system, put_Klock, VARIANT_TRUE), {":SYST:KLOC 1"}, S_OK, ""},
      {"put_KlockOne", {}, CALL(system, put_Klock, 1), {":SYST:KLOC 1"}, S_OK, ""},
      {"get_External", {}, GET(system, get_External, IOrvaneTolmSystemExternal*), {}, S_OK, "(interface)"},

      // --- IOrvaneTolmSystemExternal ----------------------------------------------------------------
      {"get_CCControl", {{":CURR:EXT:SOUR?", "VOLT"}}, GET(external, get_CCControl, OrvaneTolmExternalSourceEnum),
       {":CURR:EXT:SOUR?"}, S_OK, "1"},
      {"put_CCControl", {}, CALL(external, put_CCControl, OrvaneTolmExternalSourceResistance),
       {":CURR:EXT:SOUR RES"}, S_OK, ""},
      {"get_CVControl", {{":VOLT:EXT:SOUR?", "RES"}}, GET(external, get_CVControl, OrvaneTolmExternalSourceEnum),
       {":VOLT:EXT:SOUR?"}, S_OK, "2"},
      {"put_CVControl", {}, CALL(external, put_CVControl, OrvaneTolmExternalSourceNone), {":VOLT:EXT:SOUR NONE"},
       S_OK, ""},
      {"get_OutputControlEnabled", {{":OUTP:EXT?", "1"}}, GET(external, get_OutputControlEnabled, VARIANT_BOOL),
       {":OUTP:EXT?"}, S_OK, "-1"},
      {"put_OutputControlEnabled", {}, CALL(external, put_OutputControlEnabled, 1), {":OUTP:EXT 1"}, S_OK, ""},
      {"get_OutputControlAdvance", {{":OUTP:EXT:ADV?", "ENH"}},
       GET(external, get_OutputControlAdvance, OrvaneTolmExternalAdvanceEnum), {":OUTP:EXT:ADV?"}, S_OK, "2"},
      {"put_OutputControlAdvance", {}, CALL(external, put_OutputControlAdvance, OrvaneTolmExternalAdvanceOn),
       {":OUTP:EXT:ADV ON"}, S_OK, ""},
      {"get_OutputControlLogic", {{":OUTP:EXT:LOG?", "HIGH"}},
       GET(external, get_OutputControlLogic, OrvaneTolmExternalLogicEnum), {":OUTP:EXT:LOG?"}, S_OK, "1"},
      {"put_OutputControlLogic", {}, CALL(external, put_OutputControlLogic, OrvaneTolmExternalLogicLow),
       {":OUTP:EXT:LOG LOW"}, S_OK, ""},
      {"get_CCStatusPolarity", {{":SYST:EXT:STAT:CC:POL?", "POS"}},
       GET(external, get_CCStatusPolarity, OrvaneTolmStatusPolarityEnum), {":SYST:EXT:STAT:CC:POL?"}, S_OK, "1"},
      {"put_CCStatusPolarity", {}, CALL(external, put_CCStatusPolarity, OrvaneTolmStatusPolarityNegative),
       {":SYST:EXT:STAT:CC:POL NEG"}, S_OK, ""},
      {"get_CVStatusPolarity", {{":SYST:EXT:STAT:CV:POL?", "NEG"}},
       GET(external, get_CVStatusPolarity, OrvaneTolmStatusPolarityEnum), {":SYST:EXT:STAT:CV:POL?"}, S_OK, "0"},
      {"put_CVStatusPolarity", {}, CALL(external, put_CVStatusPolarity, OrvaneTolmStatusPolarityPositive),
       {":SYST:EXT:STAT:CV:POL POS"}, S_OK, ""},
      {"get_OutputStatusPolarity", {{":SYST:EXT:STAT:OUTP:POL?", "POS"}},
       GET(external, get_OutputStatusPolarity, OrvaneTolmStatusPolarityEnum), {":SYST:EXT:STAT:OUTP:POL?"}, S_OK,
       "1"},
      {"put_OutputStatusPolarity", {}, CALL(external, put_OutputStatusPolarity, OrvaneTolmStatusPolarityNegative),
       {":SYST:EXT:STAT:OUTP:POL NEG"}, S_OK, ""},
      {"get_ProtectionStatusPolarity", {{":SYST:EXT:STAT:PROT:POL?", "NEG"}},
       GET(external, get_ProtectionStatusPolarity, OrvaneTolmStatusPolarityEnum), {":SYST:EXT:STAT:PROT:POL?"},
       S_OK, "0"},
      {"put_ProtectionStatusPolarity", {},
       CALL(external, put_ProtectionStatusPolarity, OrvaneTolmStatusPolarityPositive),
       {":SYST:EXT:STAT:PROT:POL POS"}, S_OK, ""},

      // --- IOrvaneTolmMemory ------------------------------------------------------------------------
      {"SaveMemory", {}, CALL(memory, SaveMemory, 2.0), {":MEM:SAVE 2"}, S_OK, ""},
      {"RecallMemory", {}, CALL(memory, RecallMemory, 2.5), {":MEM:REC 2.5"}, S_OK, ""},
      {"PreviewMemory", {{"MEM:REC:PREV? 2", "1.5,12,1.65,13.2,0,0.1,0.2,0.3,1,2"}},
       [](InstrumentMembers& m) { return Preview(m, 2); }, {"MEM:REC:PREV? 2"}, S_OK,
       "1.5 12 1.65 13.2 0 0.1 0.2 0.3 1 2"},
      {"RecallSetMemory", {}, CALL(memory, RecallSetMemory, 123456.0), {"*RCL 1.2346e+05"}, S_OK, ""},
      {"SaveSetMemory", {}, CALL(memory, SaveSetMemory, 3.0000001), {"*SAV 3"}, S_OK, ""},
      {"get_MemoryEnabled", {{":MEM:REC:CONF?", "0"}}, GET(memory, get_MemoryEnabled, VARIANT_BOOL),
       {":MEM:REC:CONF?"}, S_OK, "0"},
      {"put_MemoryEnabled", {}, CALL(memory, put_MemoryEnabled, VARIANT_FALSE), {":MEM:REC:CONF 0"}, S_OK, ""},
      {"get_Function", {}, GET(memory, get_Function, IOrvaneTolmMemoryFunction*), {}, S_OK, "(interface)"},

      // --- IOrvaneTolmMemoryFunction ----------------------------------------------------------------
      {"QueryMemorySequenceTimeaMinMax", {{":MEM:SEQ:TIMEA? MIN;TIMEA? MAX", "0.1;3600"}},
       MINMAX(QueryMemorySequenceTimeaMinMax), {":MEM:SEQ:TIMEA? MIN;TIMEA? MAX"}, S_OK, "0.1 3600"},
      {"QueryMemorySequenceTimebMinMax", {{":MEM:SEQ:TIMEB? MIN;TIMEB? MAX", "0.2;60"}},
       MINMAX(QueryMemorySequenceTimebMinMax), {":MEM:SEQ:TIMEB? MIN;TIMEB? MAX"}, S_OK, "0.2 60"},
      {"QueryMemorySequenceTimecMinMax", {{":MEM:SEQ:TIMEC? MIN;TIMEC? MAX", "0.3;7"}},
       MINMAX(QueryMemorySequenceTimecMinMax), {":MEM:SEQ:TIMEC? MIN;TIMEC? MAX"}, S_OK, "0.3 7"},
      {"QueryMemorySequenceLoopMinMax", {{":MEM:SEQ:LOOP? MIN;LOOP? MAX", "+0;+9999"}},
       MINMAX(QueryMemorySequenceLoopMinMax), {":MEM:SEQ:LOOP? MIN;LOOP? MAX"}, S_OK, "0 9999"},
      {"get_MemorySequenceEnabled", {{":MEM:SEQ?", "1"}}, GET(function, get_MemorySequenceEnabled, VARIANT_BOOL),
       {":MEM:SEQ?"}, S_OK, "-1"},
      {"put_MemorySequenceEnabled", {}, CALL(function, put_MemorySequenceEnabled, VARIANT_TRUE), {":MEM:SEQ 1"},
       S_OK, ""},
      {"get_MemorySequenceTimeaEnabled", {{":MEM:SEQ:TIMEA:ENAB?", "0"}},
       GET(function, get_MemorySequenceTimeaEnabled, VARIANT_BOOL), {":MEM:SEQ:TIMEA:ENAB?"}, S_OK, "0"},
      {"put_MemorySequenceTimeaEnabled", {}, CALL(function, put_MemorySequenceTimeaEnabled, VARIANT_FALSE),
       {":MEM:SEQ:TIMEA:ENAB 0"}, S_OK, ""},
      {"get_MemorySequenceTimebEnabled", {{":MEM:SEQ:TIMEB:ENAB?", "1"}},
       GET(function, get_MemorySequenceTimebEnabled, VARIANT_BOOL), {":MEM:SEQ:TIMEB:ENAB?"}, S_OK, "-1"},
      {"put_MemorySequenceTimebEnabled", {}, CALL(function, put_MemorySequenceTimebEnabled, 1),
       {":MEM:SEQ:TIMEB:ENAB 1"}, S_OK, ""},
      {"get_MemorySequenceTimecEnabled", {{":MEM:SEQ:TIMEC:ENAB?", "0"}},
       GET(function, get_MemorySequenceTimecEnabled, VARIANT_BOOL), {":MEM:SEQ:TIMEC:ENAB?"}, S_OK, "0"},
      {"put_MemorySequenceTimecEnabled", {}, CALL(function, put_MemorySequenceTimecEnabled, VARIANT_TRUE),
       {":MEM:SEQ:TIMEC:ENAB 1"}, S_OK, ""},
      {"get_MemorySequenceTimea", {{":MEM:SEQ:TIMEA?", "2.5"}}, GET(function, get_MemorySequenceTimea, double),
       {":MEM:SEQ:TIMEA?"}, S_OK, "2.5"},
      {"put_MemorySequenceTimea", {}, CALL(function, put_MemorySequenceTimea, 1.234567), {":MEM:SEQ:TIMEA 1.2346"},
       S_OK, ""},
      {"get_MemorySequenceTimeb", {{":MEM:SEQ:TIMEB?", "+1.00000E+01"}},
       GET(function, get_MemorySequenceTimeb, double), {":MEM:SEQ:TIMEB?"}, S_OK, "10"},
      {"put_MemorySequenceTimeb", {}, CALL(function, put_MemorySequenceTimeb, 0.00005), {":MEM:SEQ:TIMEB 5e-05"},
       S_OK, ""},
      {"get_MemorySequenceTimec", {{":MEM:SEQ:TIMEC?", "0.5"}}, GET(function, get_MemorySequenceTimec, double),
       {":MEM:SEQ:TIMEC?"}, S_OK, "0.5"},
      {"put_MemorySequenceTimec", {}, CALL(function, put_MemorySequenceTimec, 3600.0), {":MEM:SEQ:TIMEC 3600"},
       S_OK, ""},
      {"get_MemorySequenceLoop", {{":MEM:SEQ:LOOP?", "3"}}, GET(function, get_MemorySequenceLoop, double),
       {":MEM:SEQ:LOOP?"}, S_OK, "3"},
      {"put_MemorySequenceLoop", {}, CALL(function, put_MemorySequenceLoop, 100000.0), {":MEM:SEQ:LOOP 1e+05"},
       S_OK, ""},

      // --- IOrvaneTolmTrigger ------------------------------------------------------------------------
      {"Abort", {}, CALL(trigger, Abort), {":ABOR"}, S_OK, ""},
      {"Initiate", {}, CALL(trigger, Initiate), {":INIT:TRAN"}, S_OK, ""},
      {"SendSoftwareTrigger", {}, CALL(trigger, SendSoftwareTrigger), {":TRIG:TRAN"}, S_OK, ""},
      {"get_TriggerSource", {{"TRIG:TRAN:SOUR?", "BUS"}}, GET(trigger, get_TriggerSource, OrvaneTolmTriggerSourceEnum),
       {"TRIG:TRAN:SOUR?"}, S_OK, "1"},
      {"get_TriggerSourceLongForm", {{"TRIG:TRAN:SOUR?", "IMMEDIATE"}},
       GET(trigger, get_TriggerSource, OrvaneTolmTriggerSourceEnum), {"TRIG:TRAN:SOUR?"}, S_OK, "0"},
      {"put_TriggerSource", {}, CALL(trigger, put_TriggerSource, OrvaneTolmTriggerSourceBus), {"TRIG:TRAN:SOUR BUS"},
       S_OK, ""},

      // --- IOrvaneTolmStatus -------------------------------------------------------------------------
      {"Clear", {}, CALL(status, Clear), {"*CLS"}, S_OK, ""},
      {"Preset", {}, CALL(status, Preset), {":STAT:PRES"}, S_OK, ""},
      {"get_Operation", {}, GET(status, get_Operation, IOrvaneTolmStatusOperation*), {}, S_OK, "(interface)"},
      {"get_Questionable", {}, GET(status, get_Questionable, IOrvaneTolmStatusQuestionable*), {}, S_OK,
       "(interface)"},
      {"get_StatusByte", {}, GET(status, get_StatusByte, IOrvaneTolmStatusStatusByte*), {}, S_OK, "(interface)"},
      {"get_StandardEvent", {}, GET(status, get_StandardEvent, IOrvaneTolmStatusStandardEvent*), {}, S_OK,
       "(interface)"},

      // --- IOrvaneTolmStatusOperation ----------------------------------------------------------------
      {"Operation_get_ConditionRegister", {{":STAT:OPER:COND?", "256"}}, GET(oper, get_ConditionRegister, SHORT),
       {":STAT:OPER:COND?"}, S_OK, "256"},
      {"Operation_get_EventRegister", {{":STAT:OPER?", "+12"}}, GET(oper, get_EventRegister, SHORT),
       {":STAT:OPER?"}, S_OK, "12"},
      {"Operation_get_EnableRegister", {{":STAT:OPER:ENAB?", "1024"}}, GET(oper, get_EnableRegister, SHORT),
       {":STAT:OPER:ENAB?"}, S_OK, "1024"},
      {"Operation_put_EnableRegister", {}, CALL(oper, put_EnableRegister, -1), {":STAT:OPER:ENAB -1"}, S_OK, ""},
      {"Operation_get_NegativeTransition", {{":STAT:OPER:NTR?", "0"}}, GET(oper, get_NegativeTransition, SHORT),
       {":STAT:OPER:NTR?"}, S_OK, "0"},
      {"Operation_put_NegativeTransition", {}, CALL(oper, put_NegativeTransition, 2), {":STAT:OPER:NTR 2"}, S_OK, ""},
      {"Operation_get_PositiveTransition", {{":STAT:OPER:PTR?", "32767"}}, GET(oper, get_PositiveTransition, SHORT),
       {":STAT:OPER:PTR?"}, S_OK, "32767"},
      {"Operation_put_PositiveTransition", {}, CALL(oper, put_PositiveTransition, -32768), {":STAT:OPER:PTR -32768"},
       S_OK, ""},

      // --- IOrvaneTolmStatusQuestionable -------------------------------------------------------------
      {"Questionable_get_ConditionRegister", {{":STAT:QUES:COND?", "1"}}, GET(ques, get_ConditionRegister, SHORT),
       {":STAT:QUES:COND?"}, S_OK, "1"},
      {"Questionable_get_EnableRegister", {{":STAT:QUES:ENAB?", "3"}}, GET(ques, get_EnableRegister, SHORT),
       {":STAT:QUES:ENAB?"}, S_OK, "3"},
      {"Questionable_put_EnableRegister", {}, CALL(ques, put_EnableRegister, 3), {":STAT:QUES:ENAB 3"}, S_OK, ""},
      {"Questionable_get_EventRegister", {{":STAT:QUES?", "-2"}}, GET(ques, get_EventRegister, SHORT),
       {":STAT:QUES?"}, S_OK, "-2"},
      {"Questionable_get_NegativeTransition", {{":STAT:QUES:NTR?", "8"}}, GET(ques, get_NegativeTransition, SHORT),
       {":STAT:QUES:NTR?"}, S_OK, "8"},
      {"Questionable_put_NegativeTransition", {}, CALL(ques, put_NegativeTransition, 2), {":STAT:QUES:NTR 2"}, S_OK,
       ""},
      {"Questionable_get_PositiveTransition", {{":STAT:QUES:PTR?", "16"}}, GET(ques, get_PositiveTransition, SHORT),
       {":STAT:QUES:PTR?"}, S_OK, "16"},
      {"Questionable_put_PositiveTransition", {}, CALL(ques, put_PositiveTransition, 0), {":STAT:QUES:PTR 0"}, S_OK,
       ""},

      // --- IOrvaneTolmStatusStatusByte, IOrvaneTolmStatusStandardEvent --------------------------------
      {"StatusByte_get_Condition", {{"*STB?", "255"}}, GET(stb, get_Condition, BYTE), {"*STB?"}, S_OK, "255"},
      {"StatusByte_get_Enable", {{"*SRE?", "32"}}, GET(stb, get_Enable, BYTE), {"*SRE?"}, S_OK, "32"},
      {"StatusByte_put_Enable", {}, CALL(stb, put_Enable, 32), {"*SRE 32"}, S_OK, ""},
      {"StandardEvent_get_Enable", {{"*ESE?", "60"}}, GET(sev, get_Enable, BYTE), {"*ESE?"}, S_OK, "60"},
      {"StandardEvent_put_Enable", {}, CALL(sev, put_Enable, 255), {"*ESE 255"}, S_OK, ""},
      {"StandardEvent_get_Event", {{"*ESR?", "4"}}, GET(sev, get_Event, BYTE), {"*ESR?"}, S_OK, "4"},

      // --- what bad values and bad replies get -------------------------------------------------------
      {"put_KlockOutsideTheTable", {}, CALL(system, put_Klock, 5), {}, kError8, ""},
      {"put_RlstateOutsideTheTable", {}, CALL(system, put_Rlstate, static_cast<OrvaneTolmRlstateEnum>(3)), {},
       kError8, ""},
      {"put_CCControlNegative", {}, CALL(external, put_CCControl, static_cast<OrvaneTolmExternalSourceEnum>(-1)), {},
       kError8, ""},
      {"put_OutputControlEnabledTwo", {}, CALL(external, put_OutputControlEnabled, 2), {}, kError8, ""},
      {"put_TriggerSourceOutsideTheTable", {},
       CALL(trigger, put_TriggerSource, static_cast<OrvaneTolmTriggerSourceEnum>(2)), {}, kError8, ""},
      {"put_MemorySequenceEnabledTwo", {}, CALL(function, put_MemorySequenceEnabled, 2), {}, kError8, ""},
      {"get_CVControlLongForm", {{":VOLT:EXT:SOUR?", "VOLTAGE"}},
       GET(external, get_CVControl, OrvaneTolmExternalSourceEnum), {":VOLT:EXT:SOUR?"}, S_OK, "1"},
      {"get_CVControlLongFormNoKeyword", {{":VOLT:EXT:SOUR?", "RESISTANCE"}},
       GET(external, get_CVControl, OrvaneTolmExternalSourceEnum), {":VOLT:EXT:SOUR?"}, kError23, "0"},
      {"get_CCControlBlankAfterTheKeyword", {{":CURR:EXT:SOUR?", "RES "}},
       GET(external, get_CCControl, OrvaneTolmExternalSourceEnum), {":CURR:EXT:SOUR?"}, S_OK, "2"},
      {"get_OutputControlAdvanceLowerCase", {{":OUTP:EXT:ADV?", "enh"}},
       GET(external, get_OutputControlAdvance, OrvaneTolmExternalAdvanceEnum), {":OUTP:EXT:ADV?"}, kError23, "0"},
      {"get_MemorySequenceTimebEnabledOn", {{":MEM:SEQ:TIMEB:ENAB?", "ON"}},
       GET(function, get_MemorySequenceTimebEnabled, VARIANT_BOOL), {":MEM:SEQ:TIMEB:ENAB?"}, kError23, "0"},
      {"StatusByte_get_ConditionTooLarge", {{"*STB?", "256"}}, GET(stb, get_Condition, BYTE), {"*STB?"}, kError23,
       "0"},
      {"Operation_get_EventRegisterTooLarge", {{":STAT:OPER?", "40000"}}, GET(oper, get_EventRegister, SHORT),
       {":STAT:OPER?"}, kError23, "0"},
      {"SaveMemoryNotANumber", {}, CALL(memory, SaveMemory, std::numeric_limits<double>::quiet_NaN()), {}, kError8,
       ""},
      {"PreviewMemoryZero", {}, [](InstrumentMembers& m) { return Preview(m, 0); }, {}, kError8,
       "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1"},
      {"PreviewMemoryFour", {}, [](InstrumentMembers& m) { return Preview(m, 4); }, {}, kError8,
       "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1"},
      {"PreviewMemoryLowest", {}, [](InstrumentMembers& m) { return Preview(m, std::numeric_limits<LONG>::min()); },
       {}, kError8, "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1"},
      {"PreviewMemoryShortReply", {{"MEM:REC:PREV? 1", "1,2,3"}}, [](InstrumentMembers& m) { return Preview(m, 1); },
       {"MEM:REC:PREV? 1"}, kError23, "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1"},
      {"PreviewMemoryLongReply", {{"MEM:REC:PREV? 3", "1,2,3,4,5,6,7,8,9,10,11,12"}},
       [](InstrumentMembers& m) { return Preview(m, 3); }, {"MEM:REC:PREV? 3"}, kMoreData,
       "1 2 3 4 5 6 7 8 9 10"},
      {"put_IOTimeoutBelowInfinite", {}, CALL(system, put_IOTimeout, -2), {}, MakeHr(0x80040078u), ""},
      {"put_IOTimeoutInfinite", {}, CALL(system, put_IOTimeout, -1), {}, S_OK, ""},
  };
  return cases;
}

// MemberFixture already brings in ::testing::Test, so only WithParamInterface is added;
// TestWithParam would add a second Test base.
class InstrumentWireTable : public MemberFixture, public ::testing::WithParamInterface<WireCase> {};

}  // namespace

TEST_P(InstrumentWireTable, SendsExactlyItsTextAndReturnsTheReply) {
  const WireCase& c = GetParam();
  // Start comes before the replies are scripted: a reply queued for an empty command is not tied
  // to any query, so initialization could otherwise read it in place of its own.
  Start();
  for (const auto& [command, reply] : c.answers) {
    // ReadBytes and ReadString read without sending anything, so there is no command to answer and
    // the reply goes straight into the fake's queue. The line feed is added by hand here, and the
    // rows show that it is part of what is returned: AB,7 comes back as "AB,7\n".
    if (command.empty())
      Instrument().Fake().QueueReply(reply + "\n");
    else
      Instrument().Answer(command, reply);
  }
  InstrumentMembers members(m_driver);
  const Outcome outcome = c.call(members);
  // The right side of << is evaluated only when the comparison fails, so TakeError is not called
  // for a row that meets its expected result, even if that result is an error.
  EXPECT_EQ(outcome.hr, c.hr) << TakeError().description;
  EXPECT_EQ(outcome.value, c.value);
  // The whole list is compared, so an extra, missing or reordered message fails the row even when
  // the returned value is right. Messages sent during initialization are not part of the expected
  // lists: a call that sends nothing expects {}.
  EXPECT_EQ(Sent(), c.sent);
  m_driver.ExpectBalanced();
}

// The generator replaces GoogleTest's running numbers with the row's name, giving for example
// Members/InstrumentWireTable.SendsExactlyItsTextAndReturnsTheReply/ReadBytes. A filter for a
// single row thus stays valid when other rows are inserted.
INSTANTIATE_TEST_SUITE_P(Members, InstrumentWireTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });
