// The attributes of the C API: one table over all 100 attribute ids (type,
// access and level, the value set, the messages that reach the scripted
// instrument, the value read back), the refusals of the typed functions
// (unknown id, type mismatch, read-only, write-only) on any handle, the
// register values that cannot be held, the text size protocol, and the
// accessors, each checked to reach the id of its attribute.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ivic/AttributeTable.h"
#include "ivic/DriverCall.h"
#include "ortolm/OrvaneTolm.h"
#include "ortolm/ortolm.h"
#include "platform/ivi/ConfigStore.h"
#include "tests/core/DriverTestSupport.h"
#include "tests/ivic/ScriptedSession.h"

namespace {

using coretest::OnOutput;
using coretest::ScriptedInstrument;
using ivictest::Messages;
using ivictest::Session;
using ivictest::Show;
using ivictest::TakeError;

// The first output's name. Channel names count from 1 while the instrument's select command counts
// from 0, so this name stands for output 0 on the wire.
constexpr const char* kChannel = "OutputChannel1";

// Type codes: 1 ViInt32, 2 ViInt64, 3 ViReal64, 4 ViBoolean, 6 ViString.
enum Type { I32 = 1, I64 = 2, R64 = 3, BOOL = 4, STR = 6 };
// The values are bits, so a test such as access & W holds for both write-only and read-write rows.
enum Access { R = 1, W = 2, RW = 3 };
// The level decides how a row is called: a CHN row gets a channel name, the others get VI_NULL.
// NONE is kept for the prefix row, which answers without a session.
enum Level { DRV, CHN, NONE };

// One attribute with two separate expectations: what a write sends, and what a read asks for and
// makes of the reply. The reply is scripted, so readBack need not match the value written. Row
// 1150010, for example, writes 1 and reads back 2.
struct Row {
  ViAttr id;
  Type type;
  Access access;
  Level level;
  // A double carries the value for every numeric type, including the 64-bit 5000000000, which it
  // holds exactly. Set() converts it. Read-only rows leave it at 0.
  double set;            // the value written (converted to the type)
  // Empty where the write causes no traffic, either because the driver keeps the value itself or
  // because the write is refused.
  Messages sent;         // what the write sends
  ViStatus setStatus;
  // When this is empty, the read must be answered without sending anything to the instrument.
  const char* query;     // the query a read sends ("" for none)
  const char* reply;     // the instrument's answer to it
  // Compared as text in the form that Get() produces. It is empty for a write-only row and for a
  // read that fails.
  const char* readBack;  // the value read, as text
  ViStatus getStatus;
};

// Every attribute, as the C API documents it. Values and messages per row.
const std::vector<Row>& Rows() {
  // Built once, on first use, and never changed, so the accessor test can keep pointers to its
  // rows. Some rows hold edge cases. The 16-bit registers send the signed form of the same bits,
  // so 65535 goes out as -1 and 32768 as -32768. Row 1150011 writes the boolean 2, which must go
  // out as 1. The trigger source has two codings for one command: BUS is 1 under id 1150033 and 2
  // under id 1250101.
  static const std::vector<Row> rows = {
      {1050002, BOOL, RW, DRV, 1, {}, 0, "", "", "1", 0},
      {1050003, BOOL, RW, DRV, 0, {}, 0, "", "", "0", 0},
      {1050004, BOOL, RW, DRV, 1, {}, 0, "", "", "1", 0},
      {1050005, BOOL, RW, DRV, 0, {}, 0, "", "", "0", 0},
      {1050006, BOOL, RW, DRV, 0, {}, 0, "", "", "0", 0},
      {1050007, STR, R, DRV, 0, {}, 0, "", "", "", 0},
      {1050021, BOOL, RW, DRV, 0, {}, 0, "", "", "0", 0},
      {1050203, I32, R, DRV, 0, {}, 0, "", "", "2", 0},
      {1050302, STR, R, NONE, 0, {}, 0, "", "", "ortolm", 0},
      {1050304, STR, R, DRV, 0, {}, 0, "", "", "TCPIP0::127.0.0.1::5025::SOCKET", 0},
      {1050305, STR, R, DRV, 0, {}, 0, "", "", "", 0},
      {1050327, STR, R, DRV, 0, {}, 0, "", "", "TQV-A1,TQV-A2,TQV-B1,TQV-B2,TQV-C1,TQV-D1,TQV-E1,TQV-F1,TQV-G1", 0},
      {1050401, STR, R, DRV, 0, {}, 0, "", "", "IviDCPwrBase,IviDCPwrTrigger,IviDCPwrSoftwareTrigger,IviDCPwrMeasurement", 0},
      {1050510, STR, R, DRV, 0, {}, 0, "", "", "2.0", 0},
      {1050511, STR, R, DRV, 0, {}, 0, "", "", "ORVANE", 0},
      {1050512, STR, R, DRV, 0, {}, 0, "", "", "TQV-B1", 0},
      {1050513, STR, R, DRV, 0, {}, 0, "", "", "Orvane", 0},
      {1050514, STR, R, DRV, 0, {}, 0, "", "", "IVI Driver for OrvaneTolm [Compiled for 64-bit.]", 0},
      {1050515, I32, R, DRV, 0, {}, 0, "", "", "3", 0},
      {1050516, I32, R, DRV, 0, {}, 0, "", "", "0", 0},
      {1050551, STR, R, DRV, 0, {}, 0, "", "", "1.0.0.0", 0},

      {1150001, I32, RW, DRV, 5000, {}, 0, "", "", "5000", 0},
      {1150002, R64, RW, CHN, 1.25, {":CURR 1.25"}, 0, ":CURR?", "1.25", "1.25", 0},
      {1150003, R64, RW, CHN, 12.5, {":VOLT 12.5"}, 0, ":VOLT?", "12.5", "12.5", 0},
      {1150004, BOOL, RW, CHN, 1, {":OUTP 1"}, 0, ":OUTP?", "1", "1", 0},
      {1150005, R64, RW, CHN, 3, {":OUTP:PROT:WDOG 3"}, 0, ":OUTP:PROT:WDOG?", "3", "3", 0},
      {1150006, R64, RW, CHN, 2.5, {":CURR:PROT 2.5"}, 0, ":CURR:PROT?", "2.5", "2.5", 0},
      {1150007, R64, RW, CHN, 0.1, {":CURR:PROT:DEL 0.1"}, 0, ":CURR:PROT:DEL?", "0.1", "0.1", 0},
      {1150008, R64, RW, CHN, 33, {":VOLT:PROT 33"}, 0, ":VOLT:PROT?", "33", "33", 0},
      {1150009, I32, RW, DRV, 2, {":SYST:COMM:RLST RWL"}, 0, ":SYST:COMM:RLST?", "REM", "1", 0},
      {1150010, I32, RW, DRV, 1, {":SYST:KLOC:MODE +1"}, 0, ":SYST:KLOC:MODE?", "+2", "2", 0},
      {1150011, BOOL, RW, DRV, 2, {":SYST:KLOC 1"}, 0, ":SYST:KLOC?", "1", "1", 0},
      {1150012, I32, RW, DRV, 2, {":CURR:EXT:SOUR RES"}, 0, ":CURR:EXT:SOUR?", "VOLT", "1", 0},
      {1150013, I32, RW, DRV, 0, {":VOLT:EXT:SOUR NONE"}, 0, ":VOLT:EXT:SOUR?", "RES", "2", 0},
      {1150014, BOOL, RW, DRV, 1, {":OUTP:EXT 1"}, 0, ":OUTP:EXT?", "1", "1", 0},
      {1150015, I32, RW, DRV, 1, {":OUTP:EXT:ADV ON"}, 0, ":OUTP:EXT:ADV?", "ENH", "2", 0},
      {1150016, I32, RW, DRV, 0, {":OUTP:EXT:LOG LOW"}, 0, ":OUTP:EXT:LOG?", "HIGH", "1", 0},
      {1150017, I32, RW, DRV, 0, {":SYST:EXT:STAT:CC:POL NEG"}, 0, ":SYST:EXT:STAT:CC:POL?", "POS", "1", 0},
      {1150018, I32, RW, DRV, 1, {":SYST:EXT:STAT:CV:POL POS"}, 0, ":SYST:EXT:STAT:CV:POL?", "NEG", "0", 0},
      {1150019, I32, RW, DRV, 0, {":SYST:EXT:STAT:OUTP:POL NEG"}, 0, ":SYST:EXT:STAT:OUTP:POL?", "POS", "1", 0},
      {1150020, I32, RW, DRV, 1, {":SYST:EXT:STAT:PROT:POL POS"}, 0, ":SYST:EXT:STAT:PROT:POL?", "NEG", "0", 0},
      {1150021, R64, RW, CHN, 0.5, {":OUTP:DEL:ON 0.5"}, 0, ":OUTP:DEL:ON?", "0.5", "0.5", 0},
      {1150022, R64, RW, CHN, 0.25, {":OUTP:DEL:OFF 0.25"}, 0, ":OUTP:DEL:OFF?", "0.25", "0.25", 0},
      {1150023, R64, RW, CHN, 1.5, {":CURR:SST:FALL 1.5"}, 0, ":CURR:SST:FALL?", "1.5", "1.5", 0},
      {1150024, R64, RW, CHN, 1.75, {":CURR:SST:RISE 1.75"}, 0, ":CURR:SST:RISE?", "1.75", "1.75", 0},
      {1150025, R64, RW, CHN, 2.5, {":VOLT:SST:FALL 2.5"}, 0, ":VOLT:SST:FALL?", "2.5", "2.5", 0},
      {1150026, R64, RW, CHN, 2.75, {":VOLT:SST:RISE 2.75"}, 0, ":VOLT:SST:RISE?", "2.75", "2.75", 0},
      {1150027, I32, RW, CHN, 1, {":SYST:CONF:STAR:PRI CC"}, 0, ":SYST:CONF:STAR:PRI?", "CV", "0", 0},
      {1150028, BOOL, RW, CHN, 0, {":SYST:CONF:BLE 0"}, 0, ":SYST:CONF:BLE?", "1", "1", 0},
      {1150029, BOOL, RW, CHN, 1, {":CURR:LIM:AUTO 1"}, 0, ":CURR:LIM:AUTO?", "0", "0", 0},
      {1150030, BOOL, RW, CHN, 0, {":VOLT:LIM:AUTO 0"}, 0, ":VOLT:LIM:AUTO?", "1", "1", 0},
      {1150031, R64, RW, CHN, 150, {":POW:LIM:AUTO 150"}, 0, ":POW:LIM:AUTO?", "150", "150", 0},
      {1150032, BOOL, RW, DRV, 0, {":MEM:REC:CONF 0"}, 0, ":MEM:REC:CONF?", "1", "1", 0},
      {1150033, I32, RW, DRV, 1, {"TRIG:TRAN:SOUR BUS"}, 0, "TRIG:TRAN:SOUR?", "IMM", "0", 0},
      {1150034, R64, RW, CHN, 1.5, {":CURR:TRIG 1.5"}, 0, ":CURR:TRIG?", "1.5", "1.5", 0},
      {1150035, R64, RW, CHN, 7.5, {":VOLT:TRIG 7.5"}, 0, ":VOLT:TRIG?", "7.5", "7.5", 0},
      {1150036, I32, R, DRV, 0, {}, 0, ":STAT:OPER:COND?", "-32768", "-32768", 0},
      {1150037, I32, R, DRV, 0, {}, 0, ":STAT:OPER?", "+12", "12", 0},
      {1150038, I32, RW, DRV, 65535, {":STAT:OPER:ENAB -1"}, 0, ":STAT:OPER:ENAB?", "1024", "1024", 0},
      {1150039, I32, R, DRV, 0, {}, 0, ":STAT:QUES:COND?", "1", "1", 0},
      {1150040, I32, RW, DRV, 3, {":STAT:QUES:ENAB 3"}, 0, ":STAT:QUES:ENAB?", "3", "3", 0},
      {1150041, I32, R, DRV, 0, {}, 0, ":STAT:QUES?", "5", "5", 0},
      {1150042, I32, RW, DRV, 2, {":STAT:OPER:NTR 2"}, 0, ":STAT:OPER:NTR?", "0", "0", 0},
      {1150043, I32, RW, DRV, -32768, {":STAT:OPER:PTR -32768"}, 0, ":STAT:OPER:PTR?", "32767", "32767", 0},
      {1150044, I32, RW, DRV, 32768, {":STAT:QUES:NTR -32768"}, 0, ":STAT:QUES:NTR?", "-1", "-1", 0},
      {1150045, I32, RW, DRV, 7, {":STAT:QUES:PTR 7"}, 0, ":STAT:QUES:PTR?", "8", "8", 0},
      {1150046, I32, RW, CHN, 2, {":OUTP:PON FORC"}, 0, ":OUTP:PON?", "AUTO", "1", 0},
      {1150047, BOOL, RW, CHN, 1, {":OUTP:OFFT 1"}, 0, ":OUTP:OFFT?", "0", "0", 0},
      {1150048, I64, W, CHN, 5000000000.0, {":OUTP:OFFT:TIM 5000000000"}, 0, "", "", "", 0},
      {1150049, I64, W, CHN, 42, {":OUTP:OFFT:CVCC:TIM 42"}, 0, "", "", "", 0},
      {1150050, R64, R, CHN, 0, {}, 0, ":OUTP:OFFT:TIM?", "60", "60", 0},
      {1150051, R64, R, CHN, 0, {}, 0, ":OUTP:OFFT:CVCC:TIM?", "30", "30", 0},
      {1150052, I32, RW, CHN, 2, {":OUTP:OFFT:CVCC CC"}, 0, ":OUTP:OFFT:CVCC?", "CV", "1", 0},
      {1150053, R64, RW, CHN, 4.5, {":OUTP:OFFT:INV:TIM 4.5"}, 0, ":OUTP:OFFT:INV:TIM?", "4.5", "4.5", 0},
      {1150054, R64, R, CHN, 0, {}, 0, ":OUTP:OFFT:TIM:REM?", "12", "12", 0},
      {1150055, R64, RW, CHN, 1.1, {":CURR:OFFT:OVER 1.1"}, 0, ":CURR:OFFT:OVER?", "1.1", "1.1", 0},
      {1150056, R64, RW, CHN, 0.2, {":CURR:OFFT:UND 0.2"}, 0, ":CURR:OFFT:UND?", "0.2", "0.2", 0},
      {1150057, R64, RW, CHN, 11, {":VOLT:OFFT:OVER 11"}, 0, ":VOLT:OFFT:OVER?", "11", "11", 0},
      {1150058, R64, RW, CHN, 2, {":VOLT:OFFT:UND 2"}, 0, ":VOLT:OFFT:UND?", "2", "2", 0},
      {1150059, BOOL, RW, DRV, 1, {":MEM:SEQ 1"}, 0, ":MEM:SEQ?", "0", "0", 0},
      {1150061, BOOL, RW, DRV, 0, {":MEM:SEQ:TIMEA:ENAB 0"}, 0, ":MEM:SEQ:TIMEA:ENAB?", "1", "1", 0},
      {1150062, BOOL, RW, DRV, 1, {":MEM:SEQ:TIMEB:ENAB 1"}, 0, ":MEM:SEQ:TIMEB:ENAB?", "0", "0", 0},
      {1150064, BOOL, RW, DRV, 0, {":MEM:SEQ:TIMEC:ENAB 0"}, 0, ":MEM:SEQ:TIMEC:ENAB?", "1", "1", 0},
      {1150065, R64, RW, DRV, 0.5, {":MEM:SEQ:TIMEA 0.5"}, 0, ":MEM:SEQ:TIMEA?", "0.5", "0.5", 0},
      {1150066, R64, RW, DRV, 1.5, {":MEM:SEQ:TIMEB 1.5"}, 0, ":MEM:SEQ:TIMEB?", "1.5", "1.5", 0},
      {1150067, R64, RW, DRV, 2.5, {":MEM:SEQ:TIMEC 2.5"}, 0, ":MEM:SEQ:TIMEC?", "2.5", "2.5", 0},
      {1150068, R64, RW, DRV, 9, {":MEM:SEQ:LOOP 9"}, 0, ":MEM:SEQ:LOOP?", "9", "9", 0},
      {1150069, I32, R, DRV, 0, {}, 0, "*STB?", "255", "255", 0},
      {1150070, I32, RW, DRV, 32, {"*SRE 32"}, 0, "*SRE?", "32", "32", 0},
      {1150071, I32, RW, DRV, 255, {"*ESE 255"}, 0, "*ESE?", "128", "128", 0},
      {1150072, I32, R, DRV, 0, {}, 0, "*ESR?", "0", "0", 0},

      {1250001, R64, RW, CHN, 12.5, {":VOLT 12.5"}, 0, ":VOLT?", "12.5", "12.5", 0},
      {1250002, BOOL, RW, CHN, 1, {}, kNotImplemented, "", "", "", kNotImplemented},
      {1250003, R64, RW, CHN, 33, {":VOLT:PROT 33"}, 0, ":VOLT:PROT?", "33", "33", 0},
      {1250004, I32, RW, CHN, 1, {}, kNotImplemented, "", "", "", kNotImplemented},
      {1250005, R64, RW, CHN, 2, {":CURR 2"}, 0, ":CURR?", "+2.000E+00", "2", 0},
      {1250006, BOOL, RW, CHN, 1, {}, kNotImplemented, "", "", "", kNotImplemented},
      {1250101, I32, RW, CHN, 2, {"TRIG:TRAN:SOUR BUS"}, 0, "TRIG:TRAN:SOUR?", "IMM", "0", 0},
      {1250102, R64, RW, CHN, 1.25, {":CURR:TRIG 1.25"}, 0, ":CURR:TRIG?", "1.25", "1.25", 0},
      {1250103, R64, RW, CHN, 7.5, {":VOLT:TRIG 7.5"}, 0, ":VOLT:TRIG?", "7.5", "7.5", 0},
  };
  return rows;
}

// A typed read of any type, the value as text ("" when it failed).
struct Read {
  // The status exactly as the typed function returned it, so that tests can compare refusals as
  // well as successes.
  ViStatus status;
  std::string value;
};
// Calls the typed getter for the given type, whatever the type of the attribute itself, so tests
// can also use it to provoke a mismatch. A status of 0 or more counts as success, because the
// functions report failures as negative numbers and a text read may return a size. On failure the
// value stays empty.
Read Get(ViSession vi, const char* channel, ViAttr id, Type type) {
  Read r{};
  switch (type) {
    case I32: {
      // The numbers that these variables start with are markers. If a getter reported success
      // without writing, the marker would turn up in the comparison.
      ViInt32 v = 0x7171;
      r.status = ortolm_GetAttributeViInt32(vi, channel, id, &v);
      if (r.status >= 0) r.value = std::to_string(v);
      break;
    }
    case I64: {
      ViInt64 v = 0;
      r.status = ortolm_GetAttributeViInt64(vi, channel, id, &v);
      if (r.status >= 0) r.value = std::to_string(v);
      break;
    }
    case R64: {
      ViReal64 v = -7;
      r.status = ortolm_GetAttributeViReal64(vi, channel, id, &v);
      if (r.status >= 0) r.value = Show(v);
      break;
    }
    case BOOL: {
      ViBoolean v = 7;
      r.status = ortolm_GetAttributeViBoolean(vi, channel, id, &v);
      if (r.status >= 0) r.value = std::to_string(v);
      break;
    }
    case STR: {
      // Large enough for the longest text in the table, including its terminator, so the reads
      // here do not run into the size protocol.
      char v[256] = "untouched";
      r.status = ortolm_GetAttributeViString(vi, channel, id, sizeof v, v);
      if (r.status >= 0) r.value = v;
      break;
    }
  }
  return r;
}
// Calls the typed setter for the given type after converting the value. Like Get(), it does not
// look at the attribute's own type.
ViStatus Set(ViSession vi, const char* channel, ViAttr id, Type type, double value) {
  switch (type) {
    case I32: return ortolm_SetAttributeViInt32(vi, channel, id, static_cast<ViInt32>(value));
    case I64: return ortolm_SetAttributeViInt64(vi, channel, id, static_cast<ViInt64>(value));
    case R64: return ortolm_SetAttributeViReal64(vi, channel, id, value);
    // The value is cast and not reduced to 0 or 1, so the 2 of row 1150011 reaches the driver as
    // 2.
    case BOOL: return ortolm_SetAttributeViBoolean(vi, channel, id, static_cast<ViBoolean>(value));
    // The number is ignored for texts. No text row in the table can be written, so this call only
    // serves to provoke refusals.
    case STR: return ortolm_SetAttributeViString(vi, channel, id, "x");
  }
  // Reached only with a type outside the enumeration.
  return VI_ERROR;
}

TEST(Attributes, TheTableHoldsTheHundredDocumentedRows) {
  ASSERT_EQ(Rows().size(), 100u);
  // Equal counts, together with the lookup of each row below, tie the test's list to the driver's
  // table: an attribute added to one has to be added to the other.
  EXPECT_EQ(ortolm::ivic::AttributeCount(), 100u);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.id);
    const ortolm::ivic::AttributeEntry* entry = ortolm::ivic::FindAttribute(row.id);
    ASSERT_NE(entry, nullptr);
    // Compared as numbers, so the type codes of this test must keep the same values as those of
    // the driver's enumeration.
    EXPECT_EQ(static_cast<int>(entry->type), static_cast<int>(row.type));
    // An entry has a getter exactly when the row can be read, and a setter exactly when it can be
    // written. A surplus function fails here just as a missing one does.
    EXPECT_EQ(entry->getter != nullptr, (row.access & R) != 0);
    EXPECT_EQ(entry->setter != nullptr, (row.access & W) != 0);
    const auto level = row.level == DRV   ? ortolm::ivic::AttributeLevel::kDriver
                       : row.level == CHN ? ortolm::ivic::AttributeLevel::kChannel
                                          : ortolm::ivic::AttributeLevel::kNone;
    EXPECT_EQ(entry->level, level);
    const std::string_view name = entry->name;
    // The id range decides the prefix of the name: 1050002 belongs to IVI_ATTR_, 1150002 to
    // ORTOLM_ATTR_ and 1250001 to IVIDCPWR_ATTR_.
    EXPECT_TRUE(name.starts_with(row.id < 1150000 ? "IVI_ATTR_" : row.id < 1250000 ? "ORTOLM_ATTR_" : "IVIDCPWR_ATTR_"))
        << name;
  }
  EXPECT_EQ(ortolm::ivic::FindAttribute(1050302)->name, "IVI_ATTR_SPECIFIC_DRIVER_PREFIX");
  EXPECT_EQ(ortolm::ivic::FindAttribute(1050003)->name, "IVI_ATTR_QUERY_INSTRUMENT_STATUS");
  // REMANING is how the public name is spelled. The accessor for the same id,
  // ortolm_GetQueryOffTimerRemaning, uses the same spelling.
  EXPECT_EQ(ortolm::ivic::FindAttribute(1150054)->name, "ORTOLM_ATTR_QUERY_OFF_TIMER_REMANING");
  EXPECT_EQ(ortolm::ivic::FindAttribute(1250101)->name, "IVIDCPWR_ATTR_TRIGGER_SOURCE");
}

// Type and access are decided before any session is looked at: on handle 0
// every other type is a mismatch, a missing direction is refused, and an id
// that no row holds is unknown; each recorded with its fixed text.
TEST(Attributes, TypedFunctionsRefuseUnknownIdsWrongTypesAndMissingDirectionsOnAnyHandle) {
  // Taken with the tests further down, this shows the order of the checks: the id first, then the
  // type, the direction, the null value pointer, the session, and last the channel name. Callers
  // see the first failure in that order, so moving a check changes which status they get.
  const Type types[] = {I32, I64, R64, BOOL, STR};
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.id);
    for (Type t : types) {
      // The row's own type is left out, since with it the call would get past the type check.
      if (t == row.type) continue;
      EXPECT_EQ(Get(VI_NULL, VI_NULL, row.id, t).status, kTypesDoNotMatch);
      // This holds for read-only rows too: a write with the wrong type reports the type, not the
      // missing direction.
      EXPECT_EQ(Set(VI_NULL, VI_NULL, row.id, t, 0), kTypesDoNotMatch);
    }
    ViSession s = 0;
    // No attribute has the session type, so these two functions refuse every id in the table.
    EXPECT_EQ(ortolm_GetAttributeViSession(VI_NULL, VI_NULL, row.id, &s), kTypesDoNotMatch);
    EXPECT_EQ(ortolm_SetAttributeViSession(VI_NULL, VI_NULL, row.id, 0), kTypesDoNotMatch);
    if (!(row.access & R)) {
      // 0x4242 is not an open session. The refusal still names the missing direction, because the
      // handle has not been looked at yet.
      EXPECT_EQ(Get(0x4242, VI_NULL, row.id, row.type).status, kNotReadable);
    }
    if (!(row.access & W)) {
      EXPECT_EQ(Set(0x4242, VI_NULL, row.id, row.type, 0), kNotWritable);
    }
  }
  // The ids lie close to the real ones: 1150060 and 1150063 are gaps inside a range, 1050001 comes
  // just before the first id, and 1150073, 1250007 and 1250104 come just after the last of their
  // groups.
  for (ViAttr unknown : {0u, 1150060u, 1150063u, 1050001u, 1150073u, 1250007u, 1250104u}) {
    SCOPED_TRACE(unknown);
    for (Type t : types) {
      EXPECT_EQ(Get(VI_NULL, VI_NULL, unknown, t).status, kInvalidAttribute);
      EXPECT_EQ(Set(VI_NULL, VI_NULL, unknown, t, 0), kInvalidAttribute);
    }
  }
  // The loops above left errors on the thread's record, which is the one used for handle 0. It is
  // cleared so that the checks below see their own.
  ortolm_ClearError(VI_NULL);
  // The value pointer is null as well, but the direction is checked before the pointer.
  EXPECT_EQ(ortolm_GetAttributeViInt64(VI_NULL, VI_NULL, ORTOLM_ATTR_OFF_TIMER_TIME, nullptr), kNotReadable);
  Recorded r = TakeError(VI_NULL);
  EXPECT_EQ(r.code, kNotReadable);
  // The placeholder %1 stays in the text as it is. These refusals record a fixed text and do not
  // fill in the attribute.
  EXPECT_EQ(r.text, "Attribute '%1' is write-only.");
  EXPECT_EQ(ortolm_SetAttributeViString(VI_NULL, VI_NULL, IVI_ATTR_LOGICAL_NAME, "x"), kNotWritable);
  EXPECT_EQ(TakeError(VI_NULL).text, "Attribute '%1' is read-only.");
  EXPECT_EQ(ortolm_GetAttributeViReal64(VI_NULL, VI_NULL, 0, nullptr), kInvalidAttribute);
  EXPECT_EQ(TakeError(VI_NULL).text, "Attribute ID '%1' not recognized.");
  ViInt32 v = 0;
  // This attribute is a ViReal64, so asking for it as a ViInt32 is a mismatch even with a valid
  // pointer.
  EXPECT_EQ(ortolm_GetAttributeViInt32(VI_NULL, VI_NULL, ORTOLM_ATTR_OCP, &v), kTypesDoNotMatch);
  EXPECT_EQ(TakeError(VI_NULL).text, "%1Attribute%2 called for attribute '%3' of type '%4'.");
}

// Every row over the scripted instrument: the write sends exactly its
// message, the read sends exactly its query and gives the instrument's answer.
// With one output the texts are plain; with two, a channel row on
// OutputChannel2 selects output 1 in every message and a driver row selects
// nothing. The channel count is the catalog's.
void EveryRowReachesTheInstrument(const char* catalog, const char* channel, int selected, const char* channelCount) {
  // All rows run in table order on one session, so a driver setting written by an early row stays
  // in force for the later ones. Row 1050003, for instance, sets the instrument status query to 0
  // before any instrument attribute is written.
  Session s("", catalog);
  ASSERT_EQ(s.status(), VI_SUCCESS);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.id);
    const bool onChannel = row.level == CHN;
    // Gives the expected messages their output selection. A channel row with selected 1 turns
    // ":VOLT 12.5" into "INST:NSEL 1;:VOLT 12.5". Driver rows, and every row when selected is
    // negative, keep the plain text.
    auto wire = [&](const Messages& texts) { return onChannel && selected >= 0 ? OnOutput(selected, texts) : texts; };
    const char* name = onChannel ? channel : VI_NULL;
    if (row.access & W) {
      // Moves the mark so that Sent() returns only what this write causes. The read below sets its
      // own mark for the same reason.
      s.Mark();
      EXPECT_EQ(Set(s.vi(), name, row.id, row.type, row.set), row.setStatus);
      EXPECT_EQ(s.Sent(), wire(row.sent));
    }
    if (row.access & R) {
      const Messages query = *row.query != '\0' ? wire(Messages{row.query}) : Messages{};
      // The answer is stored under the complete message, selection included. A getter that asked
      // the wrong output or sent another text would not get this reply.
      if (!query.empty()) s.Instrument().Answer(query.front(), row.reply);
      s.Mark();
      const Read r = Get(s.vi(), name, row.id, row.type);
      EXPECT_EQ(r.status, row.getStatus);
      // The channel count is the one value that depends on the catalog, so the caller supplies it
      // in place of the table's text.
      EXPECT_EQ(r.value, row.id == IVI_ATTR_CHANNEL_COUNT ? channelCount : row.readBack);
      // Exactly one query, or none for values that the driver knows by itself. A second query or a
      // status check after it would fail here.
      EXPECT_EQ(s.Sent(), query);
    }
  }
}

// With a single output the instrument needs no selection, so -1 tells the helper to expect the
// plain texts for channel rows as well.
TEST(Attributes, EveryRowReachesTheInstrumentAndReadsBack) { EveryRowReachesTheInstrument("0", kChannel, -1, "1"); }

TEST(Attributes, EveryChannelRowOfTheSecondOutputSelectsIt) {
  // The second name in the catalog is output 1, so every channel row must carry that selection in
  // both its write and its query.
  EveryRowReachesTheInstrument("0,1", "OutputChannel2", 1, "2");
}

// A register value that its register cannot hold is refused before anything
// is sent; the extremes it can hold go through.
TEST(Attributes, RegisterValuesOutsideTheRegisterAreRefusedWithNothingSent) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  // The 16-bit registers accept -32768 to 65535, and 65536 and -32769 lie one step outside. The
  // two 8-bit enables accept 0 to 255. Several values would look harmless if they were cut to the
  // register's width: 1 << 20 and -65536 would become 0, and 0x1FF would become 255.
  const struct {
    ViAttr id;
    ViInt32 value;
  } refused[] = {
      {ORTOLM_ATTR_OPERATION_ENABLE_REGISTER, 65536},      {ORTOLM_ATTR_OPERATION_ENABLE_REGISTER, -32769},
      {ORTOLM_ATTR_QUESTIONABLE_ENABLE_REGISTER, 0x1FFFF}, {ORTOLM_ATTR_OPERATION_NEGATIVE_TRANSITION, 1 << 20},
      {ORTOLM_ATTR_OPERATION_POSITIVE_TRANSITION, -65536}, {ORTOLM_ATTR_QUESTIONABLE_NEGATIVE_TRANSITION, 70000},
      {ORTOLM_ATTR_QUESTIONABLE_POSITIVE_TRANSITION, INT32_MIN},
      {ORTOLM_ATTR_STATUSBYTE_ENABLE, 256},                {ORTOLM_ATTR_STATUSBYTE_ENABLE, 0x1FF},
      {ORTOLM_ATTR_STATUSBYTE_ENABLE, -1},                 {ORTOLM_ATTR_STANDARDEVENT_ENABLE, 1000},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.value));
    s.Mark();
    EXPECT_EQ(ortolm_SetAttributeViInt32(s.vi(), VI_NULL, c.id, c.value), kInvalidValue);
    EXPECT_EQ(s.Sent(), Messages{});
    const Recorded r = TakeError(s.vi());
    EXPECT_EQ(r.code, kInvalidValue);
    // The text has to contain the refused number in decimal, so the user can see which value was
    // meant.
    EXPECT_NE(r.text.find(std::to_string(c.value)), std::string::npos) << r.text;
  }
  s.Mark();
  // Values at the edge go through unchanged: -32768 is the lowest that a 16-bit register takes,
  // and 0 is the lowest for an 8-bit enable.
  EXPECT_EQ(ortolm_SetAttributeViInt32(s.vi(), VI_NULL, ORTOLM_ATTR_QUESTIONABLE_ENABLE_REGISTER, -32768), VI_SUCCESS);
  EXPECT_EQ(ortolm_SetAttributeViInt32(s.vi(), VI_NULL, ORTOLM_ATTR_STANDARDEVENT_ENABLE, 0), VI_SUCCESS);
  EXPECT_EQ(s.Sent(), (Messages{":STAT:QUES:ENAB -32768", "*ESE 0"}));
}

TEST(Attributes, NullValuePointersAndTheQueryInstrumentStatusException) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  // Refused before the channel name is parsed, even on a handle that is not open.
  EXPECT_EQ(ortolm_GetAttributeViReal64(0x4242, "no such channel", ORTOLM_ATTR_OCP, nullptr), kNullPointer);
  // The same on an open session: the null pointer is reported, not the unknown channel name.
  EXPECT_EQ(ortolm_GetAttributeViReal64(s.vi(), "no such channel", ORTOLM_ATTR_OCP, nullptr), kNullPointer);
  EXPECT_EQ(TakeError(s.vi()).text, "Parameter AttributeValue is VI_NULL.");
  EXPECT_EQ(ortolm_GetAttributeViBoolean(s.vi(), VI_NULL, IVI_ATTR_CACHE, nullptr), kNullPointer);
  // Removes the error of the calls above, so that the check after the next call can show that
  // nothing new was recorded.
  ortolm_ClearError(s.vi());
  // This attribute is the exception: a null pointer gives the plain VI_ERROR and leaves the error
  // record at VI_SUCCESS, where the others record kNullPointer with a text.
  EXPECT_EQ(ortolm_GetAttributeViBoolean(s.vi(), VI_NULL, IVI_ATTR_QUERY_INSTRUMENT_STATUS, nullptr), VI_ERROR);
  EXPECT_EQ(TakeError(s.vi()).code, VI_SUCCESS);
  EXPECT_EQ(s.Sent(), Messages{});
}

// A selector that names no channel, where one channel is read, is recorded as
// a badly formed selector: a channel attribute's getter and a first-channel
// function answer alike, and on a handle that is not open both give the
// handle's own status.
TEST(Attributes, ASelectorThatNamesNoChannelIsRecordedLikeEveryOtherSelectorFault) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  // Two ways to read one channel, brought to a common signature by lambdas that capture nothing.
  // Running both through the same loop makes sure that they answer alike.
  const struct {
    const char* name;
    ViStatus (*read)(ViSession, ViConstString, ViReal64*);
  } reads[] = {
      {"attribute", [](ViSession vi, ViConstString c, ViReal64* v) {
         return ortolm_GetAttributeViReal64(vi, c, ORTOLM_ATTR_VOLTAGE_LEVEL, v);
       }},
      {"Measure", [](ViSession vi, ViConstString c, ViReal64* v) { return ortolm_Measure(vi, c, 1, v); }},
  };
  for (const auto& r : reads) {
    // These selectors are not null but contain no name: a blank, a lone separator and empty
    // brackets.
    for (const char* selector : {" ", ",", "[]"}) {
      SCOPED_TRACE(std::string(r.name) + " '" + selector + "'");
      ViReal64 value = -1;
      // 4242 is not an open session. Its status wins over the bad selector, so the handle is
      // checked before the selector is parsed.
      EXPECT_EQ(r.read(4242, selector, &value), kInvalidSession);
      EXPECT_EQ(r.read(s.vi(), selector, &value), kBadlyFormed);
      const Recorded e = TakeError(s.vi());
      EXPECT_EQ(e.code, kBadlyFormed);
      EXPECT_EQ(e.text, "The repeated capability selector is badly-formed.");
      // Neither failure writes to the caller's variable.
      EXPECT_EQ(value, -1);
    }
  }
  EXPECT_EQ(s.Sent(), Messages{});
}

TEST(Attributes, TextsFollowTheSizeProtocolAndThePrefixNeedsNoSession) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  const std::string model = "TQV-B1";
  // Ask the size, then read: nothing is lost.
  const ViStatus size = ortolm_GetAttributeViString(s.vi(), VI_NULL, IVI_ATTR_INSTRUMENT_MODEL, 0, nullptr);
  EXPECT_EQ(size, static_cast<ViStatus>(model.size() + 1));
  std::vector<char> buffer(static_cast<size_t>(size), 'x');
  EXPECT_EQ(ortolm_GetAttributeViString(s.vi(), VI_NULL, IVI_ATTR_INSTRUMENT_MODEL, size, buffer.data()), VI_SUCCESS);
  EXPECT_EQ(std::string(buffer.data()), model);
  char small[4] = "zzz";
  // With size 0 the buffer is not touched even when one is given.
  EXPECT_EQ(ortolm_GetAttributeViString(s.vi(), VI_NULL, IVI_ATTR_INSTRUMENT_MODEL, 0, small), size);
  EXPECT_STREQ(small, "zzz");
  // With room for 4 bytes, three characters and the terminator are written. The status is again
  // the full size of 7, which tells the caller that the text was cut.
  EXPECT_EQ(ortolm_GetAttributeViString(s.vi(), VI_NULL, IVI_ATTR_INSTRUMENT_MODEL, sizeof small, small), size);
  EXPECT_STREQ(small, "TQV");

  char prefix[16] = "";
  // Handle 0, a handle that was never opened and an open session all get the same answer, because
  // this row does not use the session. The size is 7 for "ortolm" and its terminator.
  for (ViSession vi : {ViSession{VI_NULL}, ViSession{0x4242}, s.vi()}) {
    EXPECT_EQ(ortolm_GetAttributeViString(vi, VI_NULL, IVI_ATTR_SPECIFIC_DRIVER_PREFIX, 0, nullptr), 7);
    EXPECT_EQ(ortolm_GetAttributeViString(vi, VI_NULL, IVI_ATTR_SPECIFIC_DRIVER_PREFIX, sizeof prefix, prefix), VI_SUCCESS);
    EXPECT_STREQ(prefix, "ortolm");
  }
}

// Seven identity rows answer on handle 0 from a driver made for the call.
TEST(Attributes, IdentityRowsOnHandleZeroUseATemporaryDriver) {
  char text[128] = "";
  EXPECT_EQ(ortolm_GetAttributeViString(VI_NULL, VI_NULL, IVI_ATTR_SPECIFIC_DRIVER_VENDOR, sizeof text, text), VI_SUCCESS);
  EXPECT_STREQ(text, "Orvane");
  EXPECT_EQ(ortolm_GetAttributeViString(VI_NULL, VI_NULL, IVI_ATTR_SPECIFIC_DRIVER_REVISION, sizeof text, text), VI_SUCCESS);
  EXPECT_STREQ(text, "1.0.0.0");
  ViInt32 major = 0;
  EXPECT_EQ(ortolm_GetAttributeViInt32(VI_NULL, VI_NULL, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, &major), VI_SUCCESS);
  EXPECT_EQ(major, 3);
  // Other rows do not answer on handle 0, and the refusal is not the same for all: the group
  // capabilities give kNotInitialized, while the instrument model gives kInvalidSession.
  EXPECT_EQ(ortolm_GetAttributeViString(VI_NULL, VI_NULL, IVI_ATTR_GROUP_CAPABILITIES, sizeof text, text), kNotInitialized);
  EXPECT_EQ(ortolm_GetAttributeViString(VI_NULL, VI_NULL, IVI_ATTR_INSTRUMENT_MODEL, sizeof text, text), kInvalidSession);
}

// A channel get reads the first channel named; a set writes each in turn;
// a list with an unknown name changes nothing.
TEST(Attributes, ChannelListsWriteEveryChannelAndReadTheFirst) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  EXPECT_EQ(ortolm_SetAttributeViReal64(s.vi(), "OutputChannel1,OutputChannel2", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0),
            VI_SUCCESS);
  // One message for each channel, in the order of the list, each with its own selection.
  EXPECT_EQ(s.Sent(), (Messages{"INST:NSEL 0;:VOLT 5", "INST:NSEL 1;:VOLT 5"}));
  s.Mark();
  // The reply is scripted for output 1 only, so the value can come from nowhere but the second
  // channel.
  s.Instrument().Answer("INST:NSEL 1;:VOLT?", "5");
  ViReal64 second = -1;
  EXPECT_EQ(ortolm_GetAttributeViReal64(s.vi(), "OutputChannel2", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &second), VI_SUCCESS);
  EXPECT_EQ(second, 5.0);
  EXPECT_EQ(s.Sent(), Messages{"INST:NSEL 1;:VOLT?"});
  s.Mark();
  // The first name is valid, yet nothing is sent for it. The whole list has to be resolved before
  // the first write, or a bad name would leave the channels half changed.
  EXPECT_NE(ortolm_SetAttributeViReal64(s.vi(), "OutputChannel1,Nope", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 6.0), VI_SUCCESS);
  EXPECT_EQ(s.Sent(), Messages{});
  ViReal64 v = -1;
  // The same holds for a read: the unknown name makes it fail although the channel listed first
  // exists, and the caller's variable keeps its -1.
  EXPECT_NE(ortolm_GetAttributeViReal64(s.vi(), "OutputChannel2,Nope", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &v), VI_SUCCESS);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(s.Sent(), Messages{});
}

// Each accessor is its typed function on the documented id: with a value
// written under the id, the accessor reads it, and the other way round.
struct Accessor {
  // The full function name, taken from the macro argument. It is the key that links the accessor
  // to its row.
  const char* name;
  // Tells whether the function takes a channel name after the handle, which decides the signature
  // it has to be called with.
  bool channel;
  bool get;
  // The address with its type removed, so that functions of different signatures fit in one array.
  // It must be cast back to the exact signature before the call, because calling through any other
  // type is undefined.
  void (*function)();
};
// The accessor list passes DRIVER or CHANNEL as a bare word. Pasting it to this prefix turns the
// word into the value for the channel field.
#define ACCESSOR_LEVEL_DRIVER false
#define ACCESSOR_LEVEL_CHANNEL true
// Expands to one array element with its trailing comma. The type and id of the list are dropped
// here on purpose: the test finds the row through the documented names instead, so a wrong id in
// the list does not confirm itself.
#define ACCESSOR_GET(ctx, name, type, level, id) {#name, ACCESSOR_LEVEL_##level, true, reinterpret_cast<void (*)()>(&name)},
#define ACCESSOR_SET(ctx, name, type, level, id) {#name, ACCESSOR_LEVEL_##level, false, reinterpret_cast<void (*)()>(&name)},
// The tilde only fills the context parameter, which neither macro uses.
const Accessor kAccessors[] = {ORTOLM_C_ACCESSORS(ACCESSOR_GET, ACCESSOR_SET, ~)};

// The accessor names of the documentation, by id ("" for none).
const std::map<ViAttr, std::pair<const char*, const char*>> kAccessorNames = {
    {1150002, {"CurrentLevel", "CurrentLevel"}}, {1150003, {"VoltageLevel2", "VoltageLevel2"}},
    {1150004, {"Enabled", "Enabled"}}, {1150005, {"WatchdogTime", "WatchdogTime"}}, {1150006, {"Ocp", "Ocp"}},
    {1150007, {"OcpDelay", "OcpDelay"}}, {1150008, {"Ovp", "Ovp"}}, {1150009, {"Rlstate", "Rlstate"}},
    {1150010, {"KlockMode", "KlockMode"}}, {1150011, {"Klock", "Klock"}}, {1150012, {"CcControl", "CcControl"}},
    {1150013, {"CvControl", "CvControl"}}, {1150014, {"OutputControlEnabled", "OutputControlEnabled"}},
    {1150015, {"OutputControlAdvance", "OutputControlAdvance"}}, {1150016, {"OutputControlLogic", "OutputControlLogic"}},
    {1150017, {"CcStatusPolarity", "CcStatusPolarity"}}, {1150018, {"CvStatusPolarity", "CvStatusPolarity"}},
    {1150019, {"OutputStatusPolarity", "OutputStatusPolarity"}},
    {1150020, {"ProtectionStatusPolarity", "ProtectionStatusPolarity"}}, {1150021, {"OnDelay", "OnDelay"}},
    {1150022, {"OffDelay", "OffDelay"}}, {1150023, {"CurrentSoftStop", "CurrentSoftStop"}},
    {1150024, {"CurrentSoftStart", "CurrentSoftStart"}}, {1150025, {"VoltageSoftStop", "VoltageSoftStop"}},
    {1150026, {"VoltageSoftStart", "VoltageSoftStart"}}, {1150027, {"StartupPriority", "StartupPriority"}},
    {1150028, {"Bleeder", "Bleeder"}}, {1150029, {"CurrentLimitAuto", "CurrentLimitAuto"}},
    {1150030, {"VoltageLimitAuto", "VoltageLimitAuto"}}, {1150031, {"PowerLimit", "PowerLimit"}},
    {1150032, {"MemoryEnabled", "MemoryEnabled"}}, {1150033, {"TriggerSource2", "TriggerSource2"}},
    {1150034, {"TriggeredCurrentLevel", "TriggeredCurrentLevel"}},
    {1150035, {"TriggeredVoltageLevel2", "TriggeredVoltageLevel2"}},
    {1150036, {"OperationConditionRegister", ""}}, {1150037, {"OperationEventRegister", ""}},
    {1150038, {"OperationEnableRegister", "OperationEnableRegister"}}, {1150039, {"ConditionRegister", ""}},
    {1150040, {"QuestionableEnableRegister", "QuestionableEnableRegister"}},
    {1150041, {"QuestionableEventRegister", ""}},
    {1150042, {"OperationNegativeTransition", "OperationNegativeTransition"}},
    {1150043, {"OperationPositiveTransition", "OperationPositiveTransition"}},
    {1150044, {"QuestionableNegativeTransition", "QuestionableNegativeTransition"}},
    {1150045, {"QuestionablePositiveTransition", "QuestionablePositiveTransition"}},
    {1150046, {"PonState", "PonState"}}, {1150047, {"OffTimerEnabled", "OffTimerEnabled"}},
    {1150048, {"", "OffTimerTime"}}, {1150049, {"", "OffTimerCvccTime"}}, {1150050, {"QueryOffTimerTime", ""}},
    {1150051, {"QueryOffTimerCvccTime", ""}}, {1150052, {"OffTimerCvcc", "OffTimerCvcc"}},
    {1150053, {"OffTimerInvalid", "OffTimerInvalid"}}, {1150054, {"QueryOffTimerRemaning", ""}},
    {1150055, {"OffTimerCcOver", "OffTimerCcOver"}}, {1150056, {"OffTimerCcUnder", "OffTimerCcUnder"}},
    {1150057, {"OffTimerCvOver", "OffTimerCvOver"}}, {1150058, {"OffTimerCvUnder", "OffTimerCvUnder"}},
    {1150059, {"MemorySequenceEnabled", "MemorySequenceEnabled"}},
    {1150061, {"MemorySequenceTimeaEnabled", "MemorySequenceTimeaEnabled"}},
    {1150062, {"MemorySequenceTimebEnabled", "MemorySequenceTimebEnabled"}},
    {1150064, {"MemorySequenceTimecEnabled", "MemorySequenceTimecEnabled"}},
    {1150065, {"MemorySequenceTimea", "MemorySequenceTimea"}}, {1150066, {"MemorySequenceTimeb", "MemorySequenceTimeb"}},
    {1150067, {"MemorySequenceTimec", "MemorySequenceTimec"}}, {1150068, {"MemorySequenceLoop", "MemorySequenceLoop"}},
    {1150069, {"Condition", ""}}, {1150070, {"StatusbyteEnable", "StatusbyteEnable"}},
    {1150071, {"StandardeventEnable", "StandardeventEnable"}}, {1150072, {"StandardeventEvent", ""}},
};

TEST(Attributes, EveryAccessorReachesItsOwnRow) {
  // The documented accessors are exactly the ones declared.
  std::set<std::string> documented, declared;
  // An empty name marks a direction that has no accessor, such as the missing setter of a
  // read-only attribute.
  for (const auto& [id, names] : kAccessorNames) {
    if (*names.first) documented.insert(std::string("ortolm_Get") + names.first);
    if (*names.second) documented.insert(std::string("ortolm_Set") + names.second);
  }
  for (const Accessor& a : kAccessors) declared.insert(a.name);
  // Comparing whole sets catches an accessor that was declared but not documented as well as the
  // reverse.
  EXPECT_EQ(declared, documented);
  // A set would hide an accessor that is listed twice, so the array is counted too. The map has 69
  // ids, which allow 138 accessors, and 11 of them exist in one direction only, which leaves 127.
  EXPECT_EQ(std::size(kAccessors), 127u);

  // Simulated, so no replies need to be scripted: the test relies on the driver giving back the
  // values it was given.
  Session s("Simulate=1");
  ASSERT_EQ(s.status(), VI_SUCCESS);
  std::map<std::string, const Row*> rowOf;
  for (const Row& row : Rows()) {
    const auto it = kAccessorNames.find(row.id);
    // The IVI_ATTR_ and IVIDCPWR_ATTR_ rows have no accessors of their own and are skipped.
    if (it == kAccessorNames.end()) continue;
    if (*it->second.first) rowOf[std::string("ortolm_Get") + it->second.first] = &row;
    if (*it->second.second) rowOf[std::string("ortolm_Set") + it->second.second] = &row;
  }
  // A distinct value per row, so that a wrong id reads another row's value.
  int seed = 1;
  for (const Accessor& a : kAccessors) {
    SCOPED_TRACE(a.name);
    // at() throws for a name without a row, so an undocumented accessor stops the test here
    // instead of being passed over.
    const Row* row = rowOf.at(a.name);
    EXPECT_EQ(a.channel, row->level == CHN);
    const char* channel = a.channel ? kChannel : VI_NULL;
    // Reals get a fraction, and integers stay below 200 so that they fit in the 8-bit registers as
    // well. Booleans can only be 1. The third accessor, for example, uses 3.5 or 3.
    const double value = row->type == BOOL ? 1 : row->type == R64 ? seed + 0.5 : seed % 200;
    ++seed;
    if (a.get) {
      // The status is not checked, only shown when a comparison fails. A number may not be a legal
      // code for an attribute with few choices. The typed read and the accessor must agree in that
      // case too.
      const ViStatus setStatus = (row->access & W) ? Set(s.vi(), channel, row->id, row->type, value) : VI_SUCCESS;
      const Read typed = Get(s.vi(), channel, row->id, row->type);
      Read viaAccessor{};
      if (row->type == I32) {
        ViInt32 v = 0;
        // The cast restores the signature that the level and type call for: a channel accessor has
        // one argument more than a driver accessor. The other types below follow the same pattern.
        viaAccessor.status = a.channel ? reinterpret_cast<ViStatus (*)(ViSession, ViConstString, ViInt32*)>(a.function)(s.vi(), channel, &v)
                                       : reinterpret_cast<ViStatus (*)(ViSession, ViInt32*)>(a.function)(s.vi(), &v);
        if (viaAccessor.status >= 0) viaAccessor.value = std::to_string(v);
      } else if (row->type == R64) {
        ViReal64 v = 0;
        viaAccessor.status = a.channel ? reinterpret_cast<ViStatus (*)(ViSession, ViConstString, ViReal64*)>(a.function)(s.vi(), channel, &v)
                                       : reinterpret_cast<ViStatus (*)(ViSession, ViReal64*)>(a.function)(s.vi(), &v);
        if (viaAccessor.status >= 0) viaAccessor.value = Show(v);
      } else {
        // What is left here is the boolean type. The two 64-bit attributes are write-only, and no
        // text attribute has an accessor.
        ViBoolean v = 7;
        viaAccessor.status = a.channel ? reinterpret_cast<ViStatus (*)(ViSession, ViConstString, ViBoolean*)>(a.function)(s.vi(), channel, &v)
                                       : reinterpret_cast<ViStatus (*)(ViSession, ViBoolean*)>(a.function)(s.vi(), &v);
        if (viaAccessor.status >= 0) viaAccessor.value = std::to_string(v);
      }
      // Status and value are compared with the typed function rather than with the table, since a
      // simulated session does not give the scripted replies.
      EXPECT_EQ(viaAccessor.status, typed.status) << "set status " << setStatus;
      EXPECT_EQ(viaAccessor.value, typed.value);
    } else {
      ViStatus status = VI_ERROR;
      switch (row->type) {
        case I32:
          status = a.channel ? reinterpret_cast<ViStatus (*)(ViSession, ViConstString, ViInt32)>(a.function)(s.vi(), channel, static_cast<ViInt32>(value))
                             : reinterpret_cast<ViStatus (*)(ViSession, ViInt32)>(a.function)(s.vi(), static_cast<ViInt32>(value));
          break;
        case I64:
          // Needs no variant without a channel, because both 64-bit attributes belong to channels.
          status = reinterpret_cast<ViStatus (*)(ViSession, ViConstString, ViInt64)>(a.function)(s.vi(), channel, static_cast<ViInt64>(value));
          break;
        case R64:
          status = a.channel ? reinterpret_cast<ViStatus (*)(ViSession, ViConstString, ViReal64)>(a.function)(s.vi(), channel, value)
                             : reinterpret_cast<ViStatus (*)(ViSession, ViReal64)>(a.function)(s.vi(), value);
          break;
        // Only booleans arrive here, and they are always written as VI_TRUE, which matches the 1
        // chosen as their value above.
        default:
          status = a.channel ? reinterpret_cast<ViStatus (*)(ViSession, ViConstString, ViBoolean)>(a.function)(s.vi(), channel, VI_TRUE)
                             : reinterpret_cast<ViStatus (*)(ViSession, ViBoolean)>(a.function)(s.vi(), VI_TRUE);
      }
      // The typed function gets the same value and has to return the same status, including when
      // the value is refused.
      const ViStatus typedStatus = Set(s.vi(), channel, row->id, row->type, value);
      EXPECT_EQ(status, typedStatus);
      // Write-only rows cannot be read back, and after a refused write there is no new value to
      // compare, so both are left out.
      if ((row->access & R) && status == VI_SUCCESS) {
        EXPECT_EQ(Get(s.vi(), channel, row->id, row->type).value,
                  row->type == BOOL ? "1" : row->type == R64 ? Show(value) : std::to_string(static_cast<ViInt32>(value)));
      }
    }
  }
}

}  // namespace
