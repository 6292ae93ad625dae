// Every command text the driver sends, with its directives filled in as the driver fills them,
// is accepted without an error bit, and every query gets one reply field per query.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/emulator/Instrument.h"

namespace ortolm::emulator {
namespace {

// Sends a table of command texts, in order, to one in-process Instrument and checks the shape of
// each reply, then the event status register. The driver itself isn't called: the texts are
// literals, so a text changed in the driver has to be changed here as well. State carries over
// from row to row, which makes the order matter: the trigger source is set to BUS, then the
// transient trigger is initiated, and only then is it sent. A row with zero reply fields must
// answer nothing; for the others the separators in the reply are counted. Reply values aren't
// compared, apart from the status and error checks.
struct Sent {
  std::string text;
  int replyFields;  // 0: a command without reply
};

// In the order a session could send them (the trigger is initiated before it is sent).
const std::vector<Sent> kDriverTexts = {
    // Initialize, Reset, utility members.
    {"*CLS", 0},
    {"*ESR?", 1},
    {"*IDN?", 4},  // four comma-separated fields in one reply
    {"INST:CAT?\n", 1},
    {"*RST;*OPC?", 1},
    {"*TST?", 1},
    {":SYST:ERR?", 2},  // number, text
    // IIviDCPwrOutput and the output channel.
    {":MEAS:CURR?", 1},
    {":MEAS:VOLT?", 1},
    {":MEAS:CURR?;:MEAS:VOLT?", 2},
    {":MEAS:CURR?;:VOLT?", 2},
    {":CURR? MAX", 1},
    {":VOLT? MAX", 1},
    {":OUTP:PROT:CLE", 0},
    {":OUTP 1", 0},
    {":OUTP?", 1},
    {":OUTP 0", 0},
    {":CURR:TRIG 1.5", 0},
    {":CURR:TRIG?", 1},
    {":VOLT:TRIG 12.5", 0},
    {":VOLT:TRIG?", 1},
    {":VOLT 12.346", 0},
    {":VOLT?", 1},
    {":CURR 1.2346", 0},
    {":CURR?", 1},
    {":VOLT:PROT 30", 0},
    {":VOLT:PROT?", 1},
    {":CURR? MIN;CURR? MAX", 2},
    {":CURR:TRIG? MIN;TRIG? MAX", 2},
    {":VOLT? MIN;VOLT? MAX", 2},
    {":VOLT:TRIG? MIN;TRIG? MAX", 2},
    {":OUTP:PON FORC", 0},
    {":OUTP:PON?", 1},
    // Function.
    {":CURR:SST:RISE? MIN;RISE? MAX", 2},
    {":CURR:SST:FALL? MIN;FALL? MAX", 2},
    {":OUTP:DEL:OFF? MIN;OFF? MAX", 2},
    {":OUTP:DEL:ON? MIN;ON? MAX", 2},
    {":VOLT:SST:RISE? MIN;RISE? MAX", 2},
    {":VOLT:SST:FALL? MIN;FALL? MAX", 2},
    {":OUTP:DEL:ON 1.5", 0},
    {":OUTP:DEL:ON?", 1},
    {":OUTP:DEL:OFF 2.5", 0},
    {":OUTP:DEL:OFF?", 1},
    {":CURR:SST:FALL 0.2", 0},
    {":CURR:SST:FALL?", 1},
    {":CURR:SST:RISE 0.1", 0},
    {":CURR:SST:RISE?", 1},
    {":VOLT:SST:FALL 0.4", 0},
    {":VOLT:SST:FALL?", 1},
    {":VOLT:SST:RISE 0.3", 0},
    {":VOLT:SST:RISE?", 1},
    {":SYST:CONF:STAR:PRI CC", 0},
    {":SYST:CONF:STAR:PRI?", 1},
    {":SYST:CONF:BLE 0", 0},
    {":SYST:CONF:BLE?", 1},
    // Limit.
    {":POW:LIM:AUTO? MIN;:POW:LIM:AUTO? MAX", 2},
    {":CURR:LIM:AUTO 1", 0},
    {":CURR:LIM:AUTO?", 1},
    {":VOLT:LIM:AUTO 0", 0},
    {":VOLT:LIM:AUTO?", 1},
    {":POW:LIM:AUTO 250", 0},
    {":POW:LIM:AUTO?", 1},
    // Off timer.
    {":OUTP:OFFT:TIM? MIN;TIM? MAX", 2},
    {":OUTP:OFFT:CVCC:TIM? MIN;TIM? MAX", 2},
    {":OUTP:OFFT:INV:TIM? MIN;TIM? MAX", 2},
    {":CURR:OFFT:OVER? MIN;OVER? MAX", 2},
    {":CURR:OFFT:UND? MIN;UND? MAX", 2},
    {":VOLT:OFFT:OVER? MIN;OVER? MAX", 2},
    {":VOLT:OFFT:UND? MIN;UND? MAX", 2},
    {":OUTP:OFFT 1", 0},
    {":OUTP:OFFT?", 1},
    {":OUTP:OFFT:TIM 2147483648", 0},
    {":OUTP:OFFT:CVCC:TIM 60", 0},
    {":OUTP:OFFT:TIM?", 1},
    {":OUTP:OFFT:CVCC:TIM?", 1},
    {":OUTP:OFFT:CVCC CV", 0},
    {":OUTP:OFFT:CVCC?", 1},
    {":OUTP:OFFT:INV:TIM 10", 0},
    {":OUTP:OFFT:INV:TIM?", 1},
    {":OUTP:OFFT:TIM:REM?", 1},
    {":CURR:OFFT:OVER 1.5", 0},
    {":CURR:OFFT:OVER?", 1},
    {":CURR:OFFT:UND 0.5", 0},
    {":CURR:OFFT:UND?", 1},
    {":VOLT:OFFT:OVER 30", 0},
    {":VOLT:OFFT:OVER?", 1},
    {":VOLT:OFFT:UND 1", 0},
    {":VOLT:OFFT:UND?", 1},
    // Protection.
    {":CURR:PROT? MIN;PROT? MAX", 2},
    {":VOLT:PROT? MIN;PROT? MAX", 2},
    {":OUTP:PROT:WDOG? MIN;WDOG? MAX", 2},
    {":CURR:PROT:DEL? MIN;DEL? MAX", 2},
    {":OUTP:PROT:WDOG 30", 0},
    {":OUTP:PROT:WDOG?", 1},
    {":CURR:PROT 5.25", 0},
    {":CURR:PROT?", 1},
    {":CURR:PROT:DEL 0.5", 0},
    {":CURR:PROT:DEL?", 1},
    // System.
    {":SYST:COMM:RLST RWL", 0},
    {":SYST:COMM:RLST?", 1},
    {":SYST:KLOC:MODE +1", 0},
    {":SYST:KLOC:MODE?", 1},
    {":SYST:KLOC 1", 0},
    {":SYST:KLOC?", 1},
    // External control.
    {":CURR:EXT:SOUR RES", 0},
    {":CURR:EXT:SOUR?", 1},
    {":VOLT:EXT:SOUR VOLT", 0},
    {":VOLT:EXT:SOUR?", 1},
    {":OUTP:EXT 1", 0},
    {":OUTP:EXT?", 1},
    {":OUTP:EXT:ADV ENH", 0},
    {":OUTP:EXT:ADV?", 1},
    {":OUTP:EXT:LOG HIGH", 0},
    {":OUTP:EXT:LOG?", 1},
    {":SYST:EXT:STAT:CC:POL NEG", 0},
    {":SYST:EXT:STAT:CC:POL?", 1},
    {":SYST:EXT:STAT:CV:POL POS", 0},
    {":SYST:EXT:STAT:CV:POL?", 1},
    {":SYST:EXT:STAT:OUTP:POL NEG", 0},
    {":SYST:EXT:STAT:OUTP:POL?", 1},
    {":SYST:EXT:STAT:PROT:POL POS", 0},
    {":SYST:EXT:STAT:PROT:POL?", 1},
    // Memories.
    {":MEM:SAVE 2", 0},
    {":MEM:REC 2", 0},
    {"MEM:REC:PREV? 2", 1},  // ten comma-separated values in one field
    {"*SAV 1", 0},
    {"*RCL 1", 0},
    {":MEM:REC:CONF 1", 0},
    {":MEM:REC:CONF?", 1},
    {":MEM:SEQ:TIMEA? MIN;TIMEA? MAX", 2},
    {":MEM:SEQ:TIMEB? MIN;TIMEB? MAX", 2},
    {":MEM:SEQ:TIMEC? MIN;TIMEC? MAX", 2},
    {":MEM:SEQ:LOOP? MIN;LOOP? MAX", 2},
    {":MEM:SEQ 1", 0},
    {":MEM:SEQ?", 1},
    {":MEM:SEQ:TIMEA:ENAB 0", 0},
    {":MEM:SEQ:TIMEA:ENAB?", 1},
    {":MEM:SEQ:TIMEB:ENAB 1", 0},
    {":MEM:SEQ:TIMEB:ENAB?", 1},
    {":MEM:SEQ:TIMEC:ENAB 0", 0},
    {":MEM:SEQ:TIMEC:ENAB?", 1},
    {":MEM:SEQ:TIMEA 2.5", 0},
    {":MEM:SEQ:TIMEA?", 1},
    {":MEM:SEQ:TIMEB 1e+02", 0},
    {":MEM:SEQ:TIMEB?", 1},
    {":MEM:SEQ:TIMEC 0.5", 0},
    {":MEM:SEQ:TIMEC?", 1},
    {":MEM:SEQ:LOOP 3", 0},
    {":MEM:SEQ:LOOP?", 1},
    // Trigger.
    {"TRIG:TRAN:SOUR BUS", 0},
    {"TRIG:TRAN:SOUR?", 1},
    {":INIT:TRAN", 0},
    {":TRIG:TRAN", 0},
    {":ABOR", 0},
    {"TRIG:TRAN:SOUR IMM", 0},
    // Status registers.
    {"*STB?", 1},
    {"*SRE 32", 0},
    {"*SRE?", 1},
    {"*ESE 255", 0},
    {"*ESE?", 1},
    {":STAT:OPER:COND?", 1},
    {":STAT:OPER?", 1},
    {":STAT:OPER:ENAB -1", 0},
    {":STAT:OPER:ENAB?", 1},
    {":STAT:OPER:NTR 2", 0},
    {":STAT:OPER:NTR?", 1},
    {":STAT:OPER:PTR 3", 0},
    {":STAT:OPER:PTR?", 1},
    {":STAT:QUES:COND?", 1},
    {":STAT:QUES?", 1},
    {":STAT:QUES:ENAB 1", 0},
    {":STAT:QUES:ENAB?", 1},
    {":STAT:QUES:NTR 2", 0},
    {":STAT:QUES:NTR?", 1},
    {":STAT:QUES:PTR 3", 0},
    {":STAT:QUES:PTR?", 1},
    {":STAT:PRES", 0},
};

// Fields of a reply: ";" separates replies, "," the parts of *IDN? and :SYST:ERR?.
int Fields(const std::string& reply, bool byComma) {
  // Starts at one because n separators part n + 1 fields. An empty reply would therefore count as
  // one field, so the caller rules that out first.
  int n = 1;
  // With byComma, 0,"No error" has one comma and gives 1 + 1 = 2. Without it commas are ignored,
  // so the ten values of a recalled memory stay one field. Quotes aren't looked at: a separator
  // inside quoted text counts too.
  for (char c : reply) n += (c == ';' || (byComma && c == ',')) ? 1 : 0;
  return n;
}

// One instrument serves all rows, so a new row has to be legal in the state the rows above it
// leave behind.
TEST(EmulatorDriverTexts, EveryTextIsAcceptedAndAnswered) {
  Instrument inst;
  // Clears the status registers and the error queue, so that nothing held since construction is
  // charged to a row.
  inst.Process("*CLS");
  for (const auto& s : kDriverTexts) {
    // All rows fail on the same lines below; the trace tells which text was being sent.
    SCOPED_TRACE(s.text);
    const std::string reply = inst.Process(s.text);
    if (s.replyFields == 0) {
      // Not even a lone line feed may come back from a command.
      EXPECT_EQ(reply, "");
    } else {
      // Fatal, because back() on an empty string is undefined and size() - 1 would wrap around. It
      // ends the whole test, so the rows after it aren't run.
      ASSERT_FALSE(reply.empty());
      EXPECT_EQ(reply.back(), '\n');
      // The first line feed is also the last character, so a compound query answers in a single
      // line, its parts joined by semicolons.
      EXPECT_EQ(reply.find('\n'), reply.size() - 1);
      // Matched on the exact text: a row spelled otherwise, such as with a trailing line feed,
      // would have its commas ignored and count fewer fields.
      const bool byComma = s.text == "*IDN?" || s.text == ":SYST:ERR?";
      // For ":VOLT? MIN;VOLT? MAX" one semicolon is expected, 1 + 1 = 2.
      EXPECT_EQ(Fields(reply.substr(0, reply.size() - 1), byComma), s.replyFields) << reply;
    }
    // For these two rows only the shape of the reply is checked here. A bit left set by *STB?
    // would still show in the check after the next row.
    if (s.text != "*ESR?" && s.text != "*STB?") {
      // Reading the register also clears it, so each row answers for its own bits. Zero rules out
      // the operation complete bit too: the reset row passes because *OPC? replies 1 instead of
      // setting that bit, as a plain *OPC would.
      EXPECT_EQ(inst.Process("*ESR?"), "0\n");
    }
  }
  // Catches an error that was queued without setting an event bit. The same query in the table has
  // its fields counted but not its error number compared.
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
}

}  // namespace
}  // namespace ortolm::emulator
