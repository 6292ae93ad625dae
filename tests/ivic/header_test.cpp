// ortolm.h as C programs see it: every status, attribute id and enumeration
// value has its published value in strict C99, in C99 after a VISA header and
// in C++ after a VISA header; the Vi types have the VISA widths; the functions
// the header declares are exactly the C functions of the export list.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ortolm/OrvaneTolm.h"
#include "ortolm/ortolm.h"
#include "platform/visa/VisaStatus.h"
#include "tests/ivic/HeaderValues.h"

namespace {

// Gives a status written as its bit pattern the number that a signed 32-bit ViStatus holds. The
// cast to int32_t comes before the widening to long long: 0xBFFA0000 becomes -1074135040, whereas
// widening the unsigned value directly would give 3220832256 and match no error status. Patterns
// with the top bit clear, such as the warning 0x3FFA0065, stay positive.
constexpr long long Status(uint32_t bits) { return static_cast<int32_t>(bits); }

// The single table of names and expected values that all compilations are checked against, in both
// directions. Keys are std::string, so a C string from another object file is found by its text,
// not by its address. A constant added to the checked rows needs an entry here too, or the test
// below reports it as having no expected value.
const std::map<std::string, long long>& Expected() {
  // The lambda is called on the spot, so the table is built on the first call and is const from
  // then on. Being a local static, it does not depend on the order in which other globals are
  // initialized.
  static const std::map<std::string, long long> values = [] {
    // Each name should be entered once: a map keeps a single entry per key, so a second row for
    // the same name would be dropped without a message. Enumerators convert to long long here,
    // which lets macros from the C header be compared with enumerations from other headers in one
    // table.
    std::map<std::string, long long> v = {
        {"VI_TRUE", 1},
        {"VI_FALSE", 0},
        {"VI_NULL", 0},
    {"VI_SUCCESS", Status(0x00000000u)},
    {"IVI_ERROR_CANNOT_RECOVER", Status(0xBFFA0000u)},
    {"IVI_ERROR_INSTRUMENT_STATUS", Status(0xBFFA0001u)},
    {"IVI_ERROR_CANNOT_OPEN_FILE", Status(0xBFFA0002u)},
    {"IVI_ERROR_READING_FILE", Status(0xBFFA0003u)},
    {"IVI_ERROR_WRITING_FILE", Status(0xBFFA0004u)},
    {"IVI_ERROR_INVALID_PATHNAME", Status(0xBFFA000Bu)},
    {"IVI_ERROR_INVALID_ATTRIBUTE", Status(0xBFFA000Cu)},
    {"IVI_ERROR_ATTR_NOT_WRITABLE", Status(0xBFFA000Du)},
    {"IVI_ERROR_ATTR_NOT_READABLE", Status(0xBFFA000Eu)},
    {"IVI_ERROR_INVALID_VALUE", Status(0xBFFA0010u)},
    {"IVI_ERROR_FUNCTION_NOT_SUPPORTED", Status(0xBFFA0011u)},
    {"IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED", Status(0xBFFA0012u)},
    {"IVI_ERROR_VALUE_NOT_SUPPORTED", Status(0xBFFA0013u)},
    {"IVI_ERROR_TYPES_DO_NOT_MATCH", Status(0xBFFA0015u)},
    {"IVI_ERROR_NOT_INITIALIZED", Status(0xBFFA001Du)},
    {"IVI_ERROR_UNKNOWN_CHANNEL_NAME", Status(0xBFFA0020u)},
    {"IVI_ERROR_TOO_MANY_OPEN_FILES", Status(0xBFFA0023u)},
    {"IVI_ERROR_CHANNEL_NAME_REQUIRED", Status(0xBFFA0044u)},
    {"IVI_ERROR_MISSING_OPTION_NAME", Status(0xBFFA0049u)},
    {"IVI_ERROR_MISSING_OPTION_VALUE", Status(0xBFFA004Au)},
    {"IVI_ERROR_BAD_OPTION_NAME", Status(0xBFFA004Bu)},
    {"IVI_ERROR_BAD_OPTION_VALUE", Status(0xBFFA004Cu)},
    {"IVI_ERROR_OUT_OF_MEMORY", Status(0xBFFA0056u)},
    {"IVI_ERROR_OPERATION_PENDING", Status(0xBFFA0057u)},
    {"IVI_ERROR_NULL_POINTER", Status(0xBFFA0058u)},
    {"IVI_ERROR_UNEXPECTED_RESPONSE", Status(0xBFFA0059u)},
    {"IVI_ERROR_FILE_NOT_FOUND", Status(0xBFFA005Bu)},
    {"IVI_ERROR_INVALID_FILE_FORMAT", Status(0xBFFA005Cu)},
    {"IVI_ERROR_STATUS_NOT_AVAILABLE", Status(0xBFFA005Du)},
    {"IVI_ERROR_ID_QUERY_FAILED", Status(0xBFFA005Eu)},
    {"IVI_ERROR_RESET_FAILED", Status(0xBFFA005Fu)},
    {"IVI_ERROR_RESOURCE_UNKNOWN", Status(0xBFFA0060u)},
    {"IVI_ERROR_ALREADY_INITIALIZED", Status(0xBFFA0061u)},
    {"IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE", Status(0xBFFA0062u)},
    {"IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR", Status(0xBFFA0063u)},
    {"IVI_ERROR_INVALID_RANGE_IN_SELECTOR", Status(0xBFFA0064u)},
    {"IVI_ERROR_UNKNOWN_NAME_IN_SELECTOR", Status(0xBFFA0065u)},
    {"IVI_ERROR_BADLY_FORMED_SELECTOR", Status(0xBFFA0066u)},
    {"IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER", Status(0xBFFA0067u)},
    {"IVI_ERROR_INVALID_SESSION_HANDLE", Status(0xBFFA1190u)},
    {"IVIDCPWR_ERROR_TRIGGER_NOT_SOFTWARE", Status(0xBFFA1001u)},
    {"ORTOLM_ERROR_IO_GENERAL", Status(0xBFFA4214u)},
    {"ORTOLM_ERROR_IO_TIMEOUT", Status(0xBFFA4215u)},
    {"ORTOLM_ERROR_MODEL_NOT_SUPPORTED", Status(0xBFFA4216u)},
    {"IVI_WARN_NSUP_ID_QUERY", Status(0x3FFA0065u)},
    {"IVI_WARN_NSUP_RESET", Status(0x3FFA0066u)},
    {"IVI_WARN_NSUP_SELF_TEST", Status(0x3FFA0067u)},
    {"IVI_WARN_NSUP_ERROR_QUERY", Status(0x3FFA0068u)},
    {"IVI_WARN_NSUP_REV_QUERY", Status(0x3FFA0069u)},
    {"VI_ERROR", Status(0x80000000u)},
    // The bases the codes and ids above are counted from.
    {"IVI_STATUS_CODE_BASE", Status(0x3FFA0000u)},
    {"IVI_WARN_BASE", Status(0x3FFA0000u)},
    {"IVI_ERROR_BASE", Status(0xBFFA0000u)},
    {"IVI_CLASS_ERROR_BASE", Status(0xBFFA1000u)},
    {"IVI_SPECIFIC_ERROR_BASE", Status(0xBFFA4000u)},
    {"IVI_ATTR_BASE", 1000000},
    {"IVI_INHERENT_ATTR_BASE", 1050000},
    {"IVI_SPECIFIC_ATTR_BASE", 1150000},
    {"IVI_CLASS_ATTR_BASE", 1250000},
    {"IVI_ATTR_RANGE_CHECK", 1050002},
    {"IVI_ATTR_QUERY_INSTRUMENT_STATUS", 1050003},
    {"IVI_ATTR_CACHE", 1050004},
    {"IVI_ATTR_SIMULATE", 1050005},
    {"IVI_ATTR_RECORD_COERCIONS", 1050006},
    {"IVI_ATTR_DRIVER_SETUP", 1050007},
    {"IVI_ATTR_INTERCHANGE_CHECK", 1050021},
    {"IVI_ATTR_CHANNEL_COUNT", 1050203},
    {"IVI_ATTR_SPECIFIC_DRIVER_PREFIX", 1050302},
    {"IVI_ATTR_IO_RESOURCE_DESCRIPTOR", 1050304},
    {"IVI_ATTR_LOGICAL_NAME", 1050305},
    {"IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS", 1050327},
    {"IVI_ATTR_GROUP_CAPABILITIES", 1050401},
    {"IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION", 1050510},
    {"IVI_ATTR_INSTRUMENT_MANUFACTURER", 1050511},
    {"IVI_ATTR_INSTRUMENT_MODEL", 1050512},
    {"IVI_ATTR_SPECIFIC_DRIVER_VENDOR", 1050513},
    {"IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION", 1050514},
    {"IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION", 1050515},
    {"IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION", 1050516},
    {"IVI_ATTR_SPECIFIC_DRIVER_REVISION", 1050551},
    {"ORTOLM_ATTR_IO_TIMEOUT", 1150001},
    {"ORTOLM_ATTR_CURRENT_LEVEL", 1150002},
    {"ORTOLM_ATTR_VOLTAGE_LEVEL", 1150003},
    {"ORTOLM_ATTR_ENABLED", 1150004},
    {"ORTOLM_ATTR_WATCHDOG_TIME", 1150005},
    {"ORTOLM_ATTR_OCP", 1150006},
    {"ORTOLM_ATTR_OCP_DELAY", 1150007},
    {"ORTOLM_ATTR_OVP", 1150008},
    {"ORTOLM_ATTR_RLSTATE", 1150009},
    {"ORTOLM_ATTR_KLOCK_MODE", 1150010},
    {"ORTOLM_ATTR_KLOCK", 1150011},
    {"ORTOLM_ATTR_CC_CONTROL", 1150012},
    {"ORTOLM_ATTR_CV_CONTROL", 1150013},
    {"ORTOLM_ATTR_OUTPUT_CONTROL_ENABLED", 1150014},
    {"ORTOLM_ATTR_OUTPUT_CONTROL_ADVANCE", 1150015},
    {"ORTOLM_ATTR_OUTPUT_CONTROL_LOGIC", 1150016},
    {"ORTOLM_ATTR_CC_STATUS_POLARITY", 1150017},
    {"ORTOLM_ATTR_CV_STATUS_POLARITY", 1150018},
    {"ORTOLM_ATTR_OUTPUT_STATUS_POLARITY", 1150019},
    {"ORTOLM_ATTR_PROTECTION_STATUS_POLARITY", 1150020},
    {"ORTOLM_ATTR_ON_DELAY", 1150021},
    {"ORTOLM_ATTR_OFF_DELAY", 1150022},
    {"ORTOLM_ATTR_CURRENT_SOFT_STOP", 1150023},
    {"ORTOLM_ATTR_CURRENT_SOFT_START", 1150024},
    {"ORTOLM_ATTR_VOLTAGE_SOFT_STOP", 1150025},
    {"ORTOLM_ATTR_VOLTAGE_SOFT_START", 1150026},
    {"ORTOLM_ATTR_STARTUP_PRIORITY", 1150027},
    {"ORTOLM_ATTR_BLEEDER", 1150028},
    {"ORTOLM_ATTR_CURRENT_LIMIT_AUTO", 1150029},
    {"ORTOLM_ATTR_VOLTAGE_LIMIT_AUTO", 1150030},
    {"ORTOLM_ATTR_POWER_LIMIT", 1150031},
    {"ORTOLM_ATTR_MEMORY_ENABLED", 1150032},
    {"ORTOLM_ATTR_TRIGGER_SOURCE", 1150033},
    {"ORTOLM_ATTR_TRIGGERED_CURRENT_LEVEL", 1150034},
    {"ORTOLM_ATTR_TRIGGERED_VOLTAGE_LEVEL", 1150035},
    {"ORTOLM_ATTR_OPERATION_CONDITION_REGISTER", 1150036},
    {"ORTOLM_ATTR_OPERATION_EVENT_REGISTER", 1150037},
    {"ORTOLM_ATTR_OPERATION_ENABLE_REGISTER", 1150038},
    {"ORTOLM_ATTR_CONDITION_REGISTER", 1150039},
    {"ORTOLM_ATTR_QUESTIONABLE_ENABLE_REGISTER", 1150040},
    {"ORTOLM_ATTR_QUESTIONABLE_EVENT_REGISTER", 1150041},
    {"ORTOLM_ATTR_OPERATION_NEGATIVE_TRANSITION", 1150042},
    {"ORTOLM_ATTR_OPERATION_POSITIVE_TRANSITION", 1150043},
    {"ORTOLM_ATTR_QUESTIONABLE_NEGATIVE_TRANSITION", 1150044},
    {"ORTOLM_ATTR_QUESTIONABLE_POSITIVE_TRANSITION", 1150045},
    {"ORTOLM_ATTR_PON_STATE", 1150046},
    {"ORTOLM_ATTR_OFF_TIMER_ENABLED", 1150047},
    {"ORTOLM_ATTR_OFF_TIMER_TIME", 1150048},
    {"ORTOLM_ATTR_OFF_TIMER_CVCC_TIME", 1150049},
    {"ORTOLM_ATTR_QUERY_OFF_TIMER_TIME", 1150050},
    {"ORTOLM_ATTR_QUERY_OFF_TIMER_CVCC_TIME", 1150051},
    {"ORTOLM_ATTR_OFF_TIMER_CVCC", 1150052},
    {"ORTOLM_ATTR_OFF_TIMER_INVALID", 1150053},
    {"ORTOLM_ATTR_QUERY_OFF_TIMER_REMANING", 1150054},
    {"ORTOLM_ATTR_OFF_TIMER_CC_OVER", 1150055},
    {"ORTOLM_ATTR_OFF_TIMER_CC_UNDER", 1150056},
    {"ORTOLM_ATTR_OFF_TIMER_CV_OVER", 1150057},
    {"ORTOLM_ATTR_OFF_TIMER_CV_UNDER", 1150058},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_ENABLED", 1150059},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA_ENABLED", 1150061},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB_ENABLED", 1150062},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC_ENABLED", 1150064},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA", 1150065},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB", 1150066},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC", 1150067},
    {"ORTOLM_ATTR_MEMORY_SEQUENCE_LOOP", 1150068},
    {"ORTOLM_ATTR_STATUSBYTE_CONDITION", 1150069},
    {"ORTOLM_ATTR_STATUSBYTE_ENABLE", 1150070},
    {"ORTOLM_ATTR_STANDARDEVENT_ENABLE", 1150071},
    {"ORTOLM_ATTR_STANDARDEVENT_EVENT", 1150072},
    {"IVIDCPWR_ATTR_VOLTAGE_LEVEL", 1250001},
    {"IVIDCPWR_ATTR_OVP_ENABLED", 1250002},
    {"IVIDCPWR_ATTR_OVP_LIMIT", 1250003},
    {"IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR", 1250004},
    {"IVIDCPWR_ATTR_CURRENT_LIMIT", 1250005},
    {"IVIDCPWR_ATTR_OUTPUT_ENABLED", 1250006},
    {"IVIDCPWR_ATTR_TRIGGER_SOURCE", 1250101},
    {"IVIDCPWR_ATTR_TRIGGERED_CURRENT_LIMIT", 1250102},
    {"IVIDCPWR_ATTR_TRIGGERED_VOLTAGE_LEVEL", 1250103},
        // IviDCPwr values: those of the class enumerations, name for name.
        {"IVIDCPWR_VAL_CURRENT_REGULATE", IviDCPwrCurrentLimitRegulate},
        {"IVIDCPWR_VAL_CURRENT_TRIP", IviDCPwrCurrentLimitTrip},
        {"IVIDCPWR_VAL_RANGE_CURRENT", IviDCPwrRangeCurrent},
        {"IVIDCPWR_VAL_RANGE_VOLTAGE", IviDCPwrRangeVoltage},
        {"IVIDCPWR_VAL_MEASURE_CURRENT", IviDCPwrMeasurementCurrent},
        {"IVIDCPWR_VAL_MEASURE_VOLTAGE", IviDCPwrMeasurementVoltage},
        {"IVIDCPWR_VAL_OUTPUT_CONSTANT_VOLTAGE", IviDCPwrOutputConstantVoltage},
        {"IVIDCPWR_VAL_OUTPUT_CONSTANT_CURRENT", IviDCPwrOutputConstantCurrent},
        {"IVIDCPWR_VAL_OUTPUT_OVER_VOLTAGE", IviDCPwrOutputOverVoltage},
        {"IVIDCPWR_VAL_OUTPUT_OVER_CURRENT", IviDCPwrOutputOverCurrent},
        {"IVIDCPWR_VAL_OUTPUT_UNREGULATED", IviDCPwrOutputUnregulated},
        {"IVIDCPWR_VAL_TRIG_IMMEDIATE", IviDCPwrTriggerSourceImmediate},
        {"IVIDCPWR_VAL_TRIG_EXTERNAL", IviDCPwrTriggerSourceExternal},
        {"IVIDCPWR_VAL_SOFTWARE_TRIG", IviDCPwrTriggerSourceSwTrigFunc},
        {"IVIDCPWR_VAL_TRIG_TTL0", 3},
        {"IVIDCPWR_VAL_TRIG_TTL1", 4},
        {"IVIDCPWR_VAL_TRIG_TTL2", 5},
        {"IVIDCPWR_VAL_TRIG_TTL3", 6},
        {"IVIDCPWR_VAL_TRIG_TTL4", 7},
        {"IVIDCPWR_VAL_TRIG_TTL5", 8},
        {"IVIDCPWR_VAL_TRIG_TTL6", 9},
        {"IVIDCPWR_VAL_TRIG_TTL7", 10},
        {"IVIDCPWR_VAL_TRIG_ECL0", 11},
        {"IVIDCPWR_VAL_TRIG_ECL1", 12},
        {"IVIDCPWR_VAL_TRIG_PXI_STAR", 13},
        {"IVIDCPWR_VAL_TRIG_RTSI_0", 14},
        {"IVIDCPWR_VAL_TRIG_RTSI_1", 15},
        {"IVIDCPWR_VAL_TRIG_RTSI_2", 16},
        {"IVIDCPWR_VAL_TRIG_RTSI_3", 17},
        {"IVIDCPWR_VAL_TRIG_RTSI_4", 18},
        {"IVIDCPWR_VAL_TRIG_RTSI_5", 19},
        {"IVIDCPWR_VAL_TRIG_RTSI_6", 20},
        // The instrument's values: those of the type library.
        {"ORTOLM_VAL_MEASUREMENT_TYPE_CURRENT", OrvaneTolmMeasurementTypeCurrent},
        {"ORTOLM_VAL_MEASUREMENT_TYPE_VOLTAGE", OrvaneTolmMeasurementTypeVoltage},
        {"ORTOLM_VAL_PROTECTION_RECOVERY_METHOD_SAFE", OrvaneTolmProtectionRecoveryMethodSafe},
        {"ORTOLM_VAL_PROTECTION_RECOVERY_METHOD_AUTO", OrvaneTolmProtectionRecoveryMethodAuto},
        {"ORTOLM_VAL_RLSTATE_LOCAL", OrvaneTolmRlstateLocal},
        {"ORTOLM_VAL_RLSTATE_REMOTE", OrvaneTolmRlstateRemote},
        {"ORTOLM_VAL_RLSTATE_RWLOCK", OrvaneTolmRlstateRwlock},
        {"ORTOLM_VAL_KLOCK_LOC1", OrvaneTolmKlockLoc1},
        {"ORTOLM_VAL_KLOCK_LOC2", OrvaneTolmKlockLoc2},
        {"ORTOLM_VAL_KLOCK_LOC3", OrvaneTolmKlockLoc3},
        {"ORTOLM_VAL_EXTERNAL_SOURCE_NONE", OrvaneTolmExternalSourceNone},
        {"ORTOLM_VAL_EXTERNAL_SOURCE_VOLTAGE", OrvaneTolmExternalSourceVoltage},
        {"ORTOLM_VAL_EXTERNAL_SOURCE_RESISTANCE", OrvaneTolmExternalSourceResistance},
        {"ORTOLM_VAL_EXTERNAL_ADVANCE_OFF", OrvaneTolmExternalAdvanceOff},
        {"ORTOLM_VAL_EXTERNAL_ADVANCE_ON", OrvaneTolmExternalAdvanceOn},
        {"ORTOLM_VAL_EXTERNAL_ADVANCE_ENHANCED", OrvaneTolmExternalAdvanceEnhanced},
        {"ORTOLM_VAL_EXTERNAL_LOGIC_LOW", OrvaneTolmExternalLogicLow},
        {"ORTOLM_VAL_EXTERNAL_LOGIC_HIGH", OrvaneTolmExternalLogicHigh},
        {"ORTOLM_VAL_STATUS_POLARITY_NEGATIVE", OrvaneTolmStatusPolarityNegative},
        {"ORTOLM_VAL_STATUS_POLARITY_POSITIVE", OrvaneTolmStatusPolarityPositive},
        {"ORTOLM_VAL_STARTUP_PRIORITY_CV", OrvaneTolmStartupPriorityCV},
        {"ORTOLM_VAL_STARTUP_PRIORITY_CC", OrvaneTolmStartupPriorityCC},
        {"ORTOLM_VAL_TRIGGER_SOURCE_IMMEDIATE", OrvaneTolmTriggerSourceImmediate},
        {"ORTOLM_VAL_TRIGGER_SOURCE_BUS", OrvaneTolmTriggerSourceBus},
        {"ORTOLM_VAL_PON_STATE_SAFE", OrvaneTolmPonStateSafe},
        {"ORTOLM_VAL_PON_STATE_AUTO", OrvaneTolmPonStateAuto},
        {"ORTOLM_VAL_PON_STATE_FORCE", OrvaneTolmPonStateForce},
        {"ORTOLM_VAL_OFF_TIMER_CVCC_NONE", OrvaneTolmOffTimerCvccNONE},
        {"ORTOLM_VAL_OFF_TIMER_CVCC_CV", OrvaneTolmOffTimerCvccCV},
        {"ORTOLM_VAL_OFF_TIMER_CVCC_CC", OrvaneTolmOffTimerCvccCC},
    };
    return v;
  }();
  // Each call returns the same object. The test below relies on that when it compares an iterator
  // from one call with end() from another; returning the map by value would make that comparison
  // undefined.
  return values;
}

// Ties together what one separately compiled source exports about ortolm.h. The pointers own
// nothing; they refer to objects defined in those sources, which last as long as the program.
struct Compilation {
  // Streamed into each failure message, since the same checks run for each compilation and the
  // constant's name alone would not tell which one broke.
  const char* name;
  // First element of an array that ends with a row whose name is null. No length is stored, so
  // that closing row is what stops the loop in the test.
  const OrtolmHeaderValue* values;
  // Sizes and signedness as recorded by that compilation, not as this file sees them.
  const OrtolmHeaderTypes* types;
};

// Each small header source sets HEADER_VALUES, HEADER_TYPES and HEADER_FUNCTIONS to names of its
// own before including header_checks.inc, so that the three results can be linked into one program
// without clashing. Checking a further compilation takes another such source with fresh names and
// a row here.
const Compilation kCompilations[] = {
    {"C99", ortolm_header_values_c99, &ortolm_header_types_c99},
    {"C99 after a VISA header", ortolm_header_values_c99_visa, &ortolm_header_types_c99_visa},
    {"C++ after a VISA header", ortolm_header_values_cxx_visa, &ortolm_header_types_cxx_visa},
};

// Checks in two passes: first each exported row must have an expected value and equal it, then
// each expected name must have been among the rows. The first pass alone would accept an empty
// array, and the second alone would say nothing about values.
TEST(Header, EveryConstantHasItsPublishedValueInEveryCompilation) {
  for (const Compilation& c : kCompilations) {
    // Starts empty for each compilation, so a name present under C99 cannot hide its absence after
    // a VISA header.
    std::set<std::string> seen;
    for (const OrtolmHeaderValue* row = c.values; row->name != nullptr; ++row) {
      // Recorded before the lookup and the comparison, so a row with a wrong value is reported
      // once as wrong and not again as missing.
      seen.insert(row->name);
      // The map is const, so find is used; operator[] would not compile, and on a mutable map it
      // would insert a zero for an unknown name.
      const auto it = Expected().find(row->name);
      if (it == Expected().end()) {
        // A non-fatal failure, so the remaining rows are still checked. The continue after it is
        // required: the iterator is end() here and must not be dereferenced by the comparison
        // below.
        ADD_FAILURE() << c.name << ": no expected value for " << row->name;
        continue;
      }
      // Compared as the 32-bit value a C program stores and as the value the
      // macro itself has: a status written as an unsigned literal would be a
      // positive number and never equal a ViStatus.
      EXPECT_EQ(row->value, it->second) << c.name << ": " << row->name;
    }
    // Catches a constant that was dropped from the rows. If one compilation had no row for
    // IVI_ATTR_CACHE, the loop above would pass and this line would fail, naming the compilation
    // and the constant.
    for (const auto& [name, value] : Expected()) EXPECT_TRUE(seen.count(name)) << c.name << ": missing " << name;
  }
}

// Reads the widths from the record each compilation exported. Writing sizeof here would only
// describe the types as this C++ file sees them, not as a C program or a program with a VISA
// header does.
TEST(Header, ViTypesHaveTheVisaWidthsInEveryCompilation) {
  for (const Compilation& c : kCompilations) {
    const OrtolmHeaderTypes& t = *c.types;
    EXPECT_EQ(t.session, 4u) << c.name;
    EXPECT_EQ(t.status, 4u) << c.name;
    // Two bytes, unlike the usual C++ bool or int, so a caller that passes the address of either
    // where a ViBoolean is expected would have the wrong amount of memory read or written.
    EXPECT_EQ(t.boolean, 2u) << c.name;
    // Guards against a definition through long, which has 8 bytes on 64-bit Linux and macOS but 4
    // on Windows.
    EXPECT_EQ(t.int32, 4u) << c.name;
    EXPECT_EQ(t.int64, 8u) << c.name;
    EXPECT_EQ(t.real64, 8u) << c.name;
    EXPECT_EQ(t.attr, 4u) << c.name;
    EXPECT_EQ(t.int16, 2u) << c.name;
    // Width cannot show signedness, so it is checked on its own. Error statuses have the top bit
    // set and are negative only in a signed type; with an unsigned one, a caller's test for status
    // < 0 would never be true.
    EXPECT_TRUE(t.statusSigned) << c.name;
    EXPECT_TRUE(t.sessionUnsigned) << c.name;
    EXPECT_TRUE(t.booleanUnsigned) << c.name;
  }
}

// The VISA layer's status codes live beside the C header's in one program.
TEST(Header, VisaLayerStatusCodesShareTheCHeaderSuccess) {
  // The unqualified VI_SUCCESS comes from the C header, the qualified names below from the VISA
  // layer. Compiling at all is part of the check: if ortolm.h defined a macro with one of those
  // names, the preprocessor would replace it even after the ortolm::visa:: qualifier.
  EXPECT_EQ(ortolm::visa::HResultFromViStatus(VI_SUCCESS), S_OK);
  // A success code other than S_OK: the top bit is clear, so SUCCEEDED accepts it, while a
  // comparison with S_OK does not.
  EXPECT_EQ(ortolm::visa::HResultFromViStatus(ortolm::visa::VI_SUCCESS_MAX_CNT), static_cast<HRESULT>(0x00040006));
  // The top bit marks a failure. The cast is needed because HRESULT is signed: the literal is
  // 2147745813 as an unsigned number and -2147221483 as an HRESULT.
  EXPECT_EQ(ortolm::visa::HResultFromViStatus(ortolm::visa::VI_ERROR_TMO), static_cast<HRESULT>(0x80040015u));
}

// Builds one set of names from the export list and one from the header's own function list, then
// compares them, so the order of entries in either does not matter.
TEST(Header, DeclaresExactlyTheCFunctionsOfTheExportList) {
  std::set<std::string> listed;
  // The path is formed by joining string literals, so the build must define ORTOLM_SOURCE_DIR as a
  // quoted string. If the file cannot be opened, the loop below ends at once and the empty set
  // fails the comparison with the declared names.
  std::ifstream in(ORTOLM_SOURCE_DIR "/resources/exports.list");
  // rfind with position 0 tests only the start of the line, so it acts as a prefix check and skips
  // blank lines, comments and other exports. The whole line is taken as the name: trailing blanks
  // or text after it would make it differ from the declared one.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ortolm_", 0) == 0) listed.insert(line);
// Turns each entry of the function list into a quoted name and a comma and drops its parameters,
// so an entry for ortolm_close yields "ortolm_close", as one initializer. The comma left after the
// last entry is allowed in a braced list.
#define ORTOLM_NAME(name, parameters) #name,
  // Kept as a vector because a set would hide a name that occurs twice, which the size check at
  // the end looks for.
  const std::vector<std::string> declared = {ORTOLM_C_FUNCTIONS(ORTOLM_NAME)};
#undef ORTOLM_NAME
  // Fails in both directions: for a function declared but not exported, and for one exported but
  // not declared.
  EXPECT_EQ(std::set<std::string>(declared.begin(), declared.end()), listed);
  // With three declarations of which two are the same, the sets could still be equal at two names,
  // but the sizes would be 3 and 2. The message fits only when the comparison above has passed,
  // since differing sets can also differ in size.
  EXPECT_EQ(declared.size(), listed.size()) << "a function is declared twice";
}

}  // namespace
