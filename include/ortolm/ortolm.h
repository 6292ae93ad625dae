/* ortolm.h: the C API of the ortolm driver (IVI-C) for the TQV family of DC
 * power supplies.
 *
 * A C99 header (also valid C++) for programs that link -lortolm. It declares
 * the Vi types, the status codes with their meaning, the attribute ids, the
 * enumeration values and the ortolm_ functions. Every function returns a
 * ViStatus: 0 (VI_SUCCESS) for success, a negative value for an error, a
 * positive value for a warning or, for functions that hand out text, the buffer
 * size the text needs. ortolm_error_message gives the text of a status, and
 * ortolm_GetError the description recorded for the failed call: per session,
 * and per thread for VI_NULL (a failed ortolm_init records there).
 *
 * Text outputs follow one rule: a NULL buffer or a size of 0 asks for the size
 * needed (the text's length + 1) and writes nothing; a buffer too small
 * receives the start of the text, always NUL-terminated, and the call returns
 * the size needed; a negative size means the caller vouches that the buffer
 * is large enough. The inherent functions take fixed 256-byte buffers.
 *
 * Any thread may call any function. A session's calls are serialised by the
 * driver; to make several calls one unit, hold the session with
 * ortolm_LockSession / ortolm_UnlockSession (recursive, per thread).
 *
 * The Vi types are those of VISA; when a VISA header is used as well, include
 * it before this one and its definitions are used.
 */
#ifndef ORTOLM_ORTOLM_H
#define ORTOLM_ORTOLM_H

#include <stdint.h>

/* --- Vi types ------------------------------------------------------------- */

#if !defined(__VISATYPE_HEADER__) && !defined(ORTOLM_VI_TYPES_DEFINED)
#define ORTOLM_VI_TYPES_DEFINED
typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef unsigned short ViUInt16;
typedef signed short ViInt16;
typedef unsigned char ViUInt8;
typedef signed char ViInt8;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;
typedef float ViReal32;
typedef double ViReal64;
typedef ViUInt16 ViBoolean;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViUInt32 ViAttr;
typedef ViChar* ViString;
typedef ViString ViRsrc;
#endif

#if !defined(_VI_INT64_UINT64_DEFINED)
#define _VI_INT64_UINT64_DEFINED
typedef signed long long ViInt64;
typedef unsigned long long ViUInt64;
#endif

#if !defined(_VI_CONST_STRING_DEFINED)
#define _VI_CONST_STRING_DEFINED
typedef const ViChar* ViConstString;
#endif

#ifndef VI_NULL
#define VI_NULL (0)
#endif
#ifndef VI_TRUE
#define VI_TRUE (1)
#endif
#ifndef VI_FALSE
#define VI_FALSE (0)
#endif
#ifndef VI_SUCCESS
#define VI_SUCCESS (0)
#endif
/* Any failure without a code of its own. */
#ifndef VI_ERROR
#define VI_ERROR (-2147483647 - 1)
#endif

/* --- status codes ------------------------------------------------------------ */

/* Every status is an int expression with the 32-bit value it stands for (the
 * errors are negative), so that it compares equal to a ViStatus. */
#define IVI_STATUS_CODE_BASE 0x3FFA0000
#define IVI_ERROR_BASE (-2147483647 - 1 + IVI_STATUS_CODE_BASE)
#define IVI_WARN_BASE (IVI_STATUS_CODE_BASE)
#define IVI_CLASS_ERROR_BASE (IVI_ERROR_BASE + 0x1000)
#define IVI_SPECIFIC_ERROR_BASE (IVI_ERROR_BASE + 0x4000)

#define IVI_ERROR_CANNOT_RECOVER (IVI_ERROR_BASE + 0x00)
#define IVI_ERROR_INSTRUMENT_STATUS (IVI_ERROR_BASE + 0x01)
#define IVI_ERROR_CANNOT_OPEN_FILE (IVI_ERROR_BASE + 0x02)
#define IVI_ERROR_READING_FILE (IVI_ERROR_BASE + 0x03)
#define IVI_ERROR_WRITING_FILE (IVI_ERROR_BASE + 0x04)
#define IVI_ERROR_INVALID_PATHNAME (IVI_ERROR_BASE + 0x0B)
#define IVI_ERROR_INVALID_ATTRIBUTE (IVI_ERROR_BASE + 0x0C)
#define IVI_ERROR_ATTR_NOT_WRITABLE (IVI_ERROR_BASE + 0x0D)
#define IVI_ERROR_ATTR_NOT_READABLE (IVI_ERROR_BASE + 0x0E)
#define IVI_ERROR_INVALID_VALUE (IVI_ERROR_BASE + 0x10)
#define IVI_ERROR_FUNCTION_NOT_SUPPORTED (IVI_ERROR_BASE + 0x11)
#define IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED (IVI_ERROR_BASE + 0x12)
#define IVI_ERROR_VALUE_NOT_SUPPORTED (IVI_ERROR_BASE + 0x13)
#define IVI_ERROR_TYPES_DO_NOT_MATCH (IVI_ERROR_BASE + 0x15)
#define IVI_ERROR_NOT_INITIALIZED (IVI_ERROR_BASE + 0x1D)
#define IVI_ERROR_UNKNOWN_CHANNEL_NAME (IVI_ERROR_BASE + 0x20)
#define IVI_ERROR_TOO_MANY_OPEN_FILES (IVI_ERROR_BASE + 0x23)
#define IVI_ERROR_CHANNEL_NAME_REQUIRED (IVI_ERROR_BASE + 0x44)
#define IVI_ERROR_MISSING_OPTION_NAME (IVI_ERROR_BASE + 0x49)
#define IVI_ERROR_MISSING_OPTION_VALUE (IVI_ERROR_BASE + 0x4A)
#define IVI_ERROR_BAD_OPTION_NAME (IVI_ERROR_BASE + 0x4B)
#define IVI_ERROR_BAD_OPTION_VALUE (IVI_ERROR_BASE + 0x4C)
#define IVI_ERROR_OUT_OF_MEMORY (IVI_ERROR_BASE + 0x56)
#define IVI_ERROR_OPERATION_PENDING (IVI_ERROR_BASE + 0x57)
#define IVI_ERROR_NULL_POINTER (IVI_ERROR_BASE + 0x58)
#define IVI_ERROR_UNEXPECTED_RESPONSE (IVI_ERROR_BASE + 0x59)
#define IVI_ERROR_FILE_NOT_FOUND (IVI_ERROR_BASE + 0x5B)
#define IVI_ERROR_INVALID_FILE_FORMAT (IVI_ERROR_BASE + 0x5C)
#define IVI_ERROR_STATUS_NOT_AVAILABLE (IVI_ERROR_BASE + 0x5D)
#define IVI_ERROR_ID_QUERY_FAILED (IVI_ERROR_BASE + 0x5E)
#define IVI_ERROR_RESET_FAILED (IVI_ERROR_BASE + 0x5F)
#define IVI_ERROR_RESOURCE_UNKNOWN (IVI_ERROR_BASE + 0x60)
#define IVI_ERROR_ALREADY_INITIALIZED (IVI_ERROR_BASE + 0x61)
#define IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE (IVI_ERROR_BASE + 0x62)
#define IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR (IVI_ERROR_BASE + 0x63)
#define IVI_ERROR_INVALID_RANGE_IN_SELECTOR (IVI_ERROR_BASE + 0x64)
#define IVI_ERROR_UNKNOWN_NAME_IN_SELECTOR (IVI_ERROR_BASE + 0x65)
#define IVI_ERROR_BADLY_FORMED_SELECTOR (IVI_ERROR_BASE + 0x66)
#define IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER (IVI_ERROR_BASE + 0x67)
/* The handle is not (or no longer) an open session. */
#define IVI_ERROR_INVALID_SESSION_HANDLE (IVI_ERROR_BASE + 0x1190)

#define IVI_WARN_NSUP_ID_QUERY (IVI_WARN_BASE + 0x65)
#define IVI_WARN_NSUP_RESET (IVI_WARN_BASE + 0x66)
#define IVI_WARN_NSUP_SELF_TEST (IVI_WARN_BASE + 0x67)
#define IVI_WARN_NSUP_ERROR_QUERY (IVI_WARN_BASE + 0x68)
#define IVI_WARN_NSUP_REV_QUERY (IVI_WARN_BASE + 0x69)

#define IVIDCPWR_ERROR_TRIGGER_NOT_SOFTWARE (IVI_CLASS_ERROR_BASE + 0x01)

#define ORTOLM_ERROR_IO_GENERAL (IVI_SPECIFIC_ERROR_BASE + 0x214)
#define ORTOLM_ERROR_IO_TIMEOUT (IVI_SPECIFIC_ERROR_BASE + 0x215)
#define ORTOLM_ERROR_MODEL_NOT_SUPPORTED (IVI_SPECIFIC_ERROR_BASE + 0x216)

/* --- attribute ids ---------------------------------------------------------------- */

#define IVI_ATTR_BASE 1000000
#define IVI_INHERENT_ATTR_BASE (IVI_ATTR_BASE + 50000)
#define IVI_SPECIFIC_ATTR_BASE (IVI_ATTR_BASE + 150000)
#define IVI_CLASS_ATTR_BASE (IVI_ATTR_BASE + 250000)

/* IVI inherent attributes: type, access (R read, W write), channel: takes a channel selector. */
#define IVI_ATTR_RANGE_CHECK                          (IVI_INHERENT_ATTR_BASE + 2) /* ViBoolean, R/W */
#define IVI_ATTR_QUERY_INSTRUMENT_STATUS              (IVI_INHERENT_ATTR_BASE + 3) /* ViBoolean, R/W */
#define IVI_ATTR_CACHE                                (IVI_INHERENT_ATTR_BASE + 4) /* ViBoolean, R/W */
#define IVI_ATTR_SIMULATE                             (IVI_INHERENT_ATTR_BASE + 5) /* ViBoolean, R/W */
#define IVI_ATTR_RECORD_COERCIONS                     (IVI_INHERENT_ATTR_BASE + 6) /* ViBoolean, R/W */
#define IVI_ATTR_DRIVER_SETUP                         (IVI_INHERENT_ATTR_BASE + 7) /* ViString, R */
#define IVI_ATTR_INTERCHANGE_CHECK                    (IVI_INHERENT_ATTR_BASE + 21) /* ViBoolean, R/W */
#define IVI_ATTR_CHANNEL_COUNT                        (IVI_INHERENT_ATTR_BASE + 203) /* ViInt32, R */
#define IVI_ATTR_SPECIFIC_DRIVER_PREFIX               (IVI_INHERENT_ATTR_BASE + 302) /* ViString, R */
#define IVI_ATTR_IO_RESOURCE_DESCRIPTOR               (IVI_INHERENT_ATTR_BASE + 304) /* ViString, R */
#define IVI_ATTR_LOGICAL_NAME                         (IVI_INHERENT_ATTR_BASE + 305) /* ViString, R */
#define IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS          (IVI_INHERENT_ATTR_BASE + 327) /* ViString, R */
#define IVI_ATTR_GROUP_CAPABILITIES                   (IVI_INHERENT_ATTR_BASE + 401) /* ViString, R */
#define IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION         (IVI_INHERENT_ATTR_BASE + 510) /* ViString, R */
#define IVI_ATTR_INSTRUMENT_MANUFACTURER              (IVI_INHERENT_ATTR_BASE + 511) /* ViString, R */
#define IVI_ATTR_INSTRUMENT_MODEL                     (IVI_INHERENT_ATTR_BASE + 512) /* ViString, R */
#define IVI_ATTR_SPECIFIC_DRIVER_VENDOR               (IVI_INHERENT_ATTR_BASE + 513) /* ViString, R */
#define IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION          (IVI_INHERENT_ATTR_BASE + 514) /* ViString, R */
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION (IVI_INHERENT_ATTR_BASE + 515) /* ViInt32, R */
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION (IVI_INHERENT_ATTR_BASE + 516) /* ViInt32, R */
#define IVI_ATTR_SPECIFIC_DRIVER_REVISION             (IVI_INHERENT_ATTR_BASE + 551) /* ViString, R */

/* Instrument-specific attributes: type, access (R read, W write), channel: takes a channel selector. */
#define ORTOLM_ATTR_IO_TIMEOUT                        (IVI_SPECIFIC_ATTR_BASE + 1) /* ViInt32, R/W */
#define ORTOLM_ATTR_CURRENT_LEVEL                     (IVI_SPECIFIC_ATTR_BASE + 2) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_VOLTAGE_LEVEL                     (IVI_SPECIFIC_ATTR_BASE + 3) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_ENABLED                           (IVI_SPECIFIC_ATTR_BASE + 4) /* ViBoolean, R/W, channel */
#define ORTOLM_ATTR_WATCHDOG_TIME                     (IVI_SPECIFIC_ATTR_BASE + 5) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OCP                               (IVI_SPECIFIC_ATTR_BASE + 6) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OCP_DELAY                         (IVI_SPECIFIC_ATTR_BASE + 7) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OVP                               (IVI_SPECIFIC_ATTR_BASE + 8) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_RLSTATE                           (IVI_SPECIFIC_ATTR_BASE + 9) /* ViInt32, R/W */
#define ORTOLM_ATTR_KLOCK_MODE                        (IVI_SPECIFIC_ATTR_BASE + 10) /* ViInt32, R/W */
#define ORTOLM_ATTR_KLOCK                             (IVI_SPECIFIC_ATTR_BASE + 11) /* ViBoolean, R/W */
#define ORTOLM_ATTR_CC_CONTROL                        (IVI_SPECIFIC_ATTR_BASE + 12) /* ViInt32, R/W */
#define ORTOLM_ATTR_CV_CONTROL                        (IVI_SPECIFIC_ATTR_BASE + 13) /* ViInt32, R/W */
#define ORTOLM_ATTR_OUTPUT_CONTROL_ENABLED            (IVI_SPECIFIC_ATTR_BASE + 14) /* ViBoolean, R/W */
#define ORTOLM_ATTR_OUTPUT_CONTROL_ADVANCE            (IVI_SPECIFIC_ATTR_BASE + 15) /* ViInt32, R/W */
#define ORTOLM_ATTR_OUTPUT_CONTROL_LOGIC              (IVI_SPECIFIC_ATTR_BASE + 16) /* ViInt32, R/W */
#define ORTOLM_ATTR_CC_STATUS_POLARITY                (IVI_SPECIFIC_ATTR_BASE + 17) /* ViInt32, R/W */
#define ORTOLM_ATTR_CV_STATUS_POLARITY                (IVI_SPECIFIC_ATTR_BASE + 18) /* ViInt32, R/W */
#define ORTOLM_ATTR_OUTPUT_STATUS_POLARITY            (IVI_SPECIFIC_ATTR_BASE + 19) /* ViInt32, R/W */
#define ORTOLM_ATTR_PROTECTION_STATUS_POLARITY        (IVI_SPECIFIC_ATTR_BASE + 20) /* ViInt32, R/W */
#define ORTOLM_ATTR_ON_DELAY                          (IVI_SPECIFIC_ATTR_BASE + 21) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OFF_DELAY                         (IVI_SPECIFIC_ATTR_BASE + 22) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_CURRENT_SOFT_STOP                 (IVI_SPECIFIC_ATTR_BASE + 23) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_CURRENT_SOFT_START                (IVI_SPECIFIC_ATTR_BASE + 24) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_VOLTAGE_SOFT_STOP                 (IVI_SPECIFIC_ATTR_BASE + 25) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_VOLTAGE_SOFT_START                (IVI_SPECIFIC_ATTR_BASE + 26) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_STARTUP_PRIORITY                  (IVI_SPECIFIC_ATTR_BASE + 27) /* ViInt32, R/W, channel */
#define ORTOLM_ATTR_BLEEDER                           (IVI_SPECIFIC_ATTR_BASE + 28) /* ViBoolean, R/W, channel */
#define ORTOLM_ATTR_CURRENT_LIMIT_AUTO                (IVI_SPECIFIC_ATTR_BASE + 29) /* ViBoolean, R/W, channel */
#define ORTOLM_ATTR_VOLTAGE_LIMIT_AUTO                (IVI_SPECIFIC_ATTR_BASE + 30) /* ViBoolean, R/W, channel */
#define ORTOLM_ATTR_POWER_LIMIT                       (IVI_SPECIFIC_ATTR_BASE + 31) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_MEMORY_ENABLED                    (IVI_SPECIFIC_ATTR_BASE + 32) /* ViBoolean, R/W */
#define ORTOLM_ATTR_TRIGGER_SOURCE                    (IVI_SPECIFIC_ATTR_BASE + 33) /* ViInt32, R/W */
#define ORTOLM_ATTR_TRIGGERED_CURRENT_LEVEL           (IVI_SPECIFIC_ATTR_BASE + 34) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_TRIGGERED_VOLTAGE_LEVEL           (IVI_SPECIFIC_ATTR_BASE + 35) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OPERATION_CONDITION_REGISTER      (IVI_SPECIFIC_ATTR_BASE + 36) /* ViInt32, R */
#define ORTOLM_ATTR_OPERATION_EVENT_REGISTER          (IVI_SPECIFIC_ATTR_BASE + 37) /* ViInt32, R */
#define ORTOLM_ATTR_OPERATION_ENABLE_REGISTER         (IVI_SPECIFIC_ATTR_BASE + 38) /* ViInt32, R/W */
#define ORTOLM_ATTR_CONDITION_REGISTER                (IVI_SPECIFIC_ATTR_BASE + 39) /* ViInt32, R */
#define ORTOLM_ATTR_QUESTIONABLE_ENABLE_REGISTER      (IVI_SPECIFIC_ATTR_BASE + 40) /* ViInt32, R/W */
#define ORTOLM_ATTR_QUESTIONABLE_EVENT_REGISTER       (IVI_SPECIFIC_ATTR_BASE + 41) /* ViInt32, R */
#define ORTOLM_ATTR_OPERATION_NEGATIVE_TRANSITION     (IVI_SPECIFIC_ATTR_BASE + 42) /* ViInt32, R/W */
#define ORTOLM_ATTR_OPERATION_POSITIVE_TRANSITION     (IVI_SPECIFIC_ATTR_BASE + 43) /* ViInt32, R/W */
#define ORTOLM_ATTR_QUESTIONABLE_NEGATIVE_TRANSITION  (IVI_SPECIFIC_ATTR_BASE + 44) /* ViInt32, R/W */
#define ORTOLM_ATTR_QUESTIONABLE_POSITIVE_TRANSITION  (IVI_SPECIFIC_ATTR_BASE + 45) /* ViInt32, R/W */
#define ORTOLM_ATTR_PON_STATE                         (IVI_SPECIFIC_ATTR_BASE + 46) /* ViInt32, R/W, channel */
#define ORTOLM_ATTR_OFF_TIMER_ENABLED                 (IVI_SPECIFIC_ATTR_BASE + 47) /* ViBoolean, R/W, channel */
#define ORTOLM_ATTR_OFF_TIMER_TIME                    (IVI_SPECIFIC_ATTR_BASE + 48) /* ViInt64, W, channel */
#define ORTOLM_ATTR_OFF_TIMER_CVCC_TIME               (IVI_SPECIFIC_ATTR_BASE + 49) /* ViInt64, W, channel */
#define ORTOLM_ATTR_QUERY_OFF_TIMER_TIME              (IVI_SPECIFIC_ATTR_BASE + 50) /* ViReal64, R, channel */
#define ORTOLM_ATTR_QUERY_OFF_TIMER_CVCC_TIME         (IVI_SPECIFIC_ATTR_BASE + 51) /* ViReal64, R, channel */
#define ORTOLM_ATTR_OFF_TIMER_CVCC                    (IVI_SPECIFIC_ATTR_BASE + 52) /* ViInt32, R/W, channel */
#define ORTOLM_ATTR_OFF_TIMER_INVALID                 (IVI_SPECIFIC_ATTR_BASE + 53) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_QUERY_OFF_TIMER_REMANING          (IVI_SPECIFIC_ATTR_BASE + 54) /* ViReal64, R, channel */
#define ORTOLM_ATTR_OFF_TIMER_CC_OVER                 (IVI_SPECIFIC_ATTR_BASE + 55) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OFF_TIMER_CC_UNDER                (IVI_SPECIFIC_ATTR_BASE + 56) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OFF_TIMER_CV_OVER                 (IVI_SPECIFIC_ATTR_BASE + 57) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_OFF_TIMER_CV_UNDER                (IVI_SPECIFIC_ATTR_BASE + 58) /* ViReal64, R/W, channel */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_ENABLED           (IVI_SPECIFIC_ATTR_BASE + 59) /* ViBoolean, R/W */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA_ENABLED     (IVI_SPECIFIC_ATTR_BASE + 61) /* ViBoolean, R/W */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB_ENABLED     (IVI_SPECIFIC_ATTR_BASE + 62) /* ViBoolean, R/W */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC_ENABLED     (IVI_SPECIFIC_ATTR_BASE + 64) /* ViBoolean, R/W */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA             (IVI_SPECIFIC_ATTR_BASE + 65) /* ViReal64, R/W */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB             (IVI_SPECIFIC_ATTR_BASE + 66) /* ViReal64, R/W */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC             (IVI_SPECIFIC_ATTR_BASE + 67) /* ViReal64, R/W */
#define ORTOLM_ATTR_MEMORY_SEQUENCE_LOOP              (IVI_SPECIFIC_ATTR_BASE + 68) /* ViReal64, R/W */
#define ORTOLM_ATTR_STATUSBYTE_CONDITION              (IVI_SPECIFIC_ATTR_BASE + 69) /* ViInt32, R */
#define ORTOLM_ATTR_STATUSBYTE_ENABLE                 (IVI_SPECIFIC_ATTR_BASE + 70) /* ViInt32, R/W */
#define ORTOLM_ATTR_STANDARDEVENT_ENABLE              (IVI_SPECIFIC_ATTR_BASE + 71) /* ViInt32, R/W */
#define ORTOLM_ATTR_STANDARDEVENT_EVENT               (IVI_SPECIFIC_ATTR_BASE + 72) /* ViInt32, R */

/* IviDCPwr class attributes: type, access (R read, W write), channel: takes a channel selector. */
#define IVIDCPWR_ATTR_VOLTAGE_LEVEL                   (IVI_CLASS_ATTR_BASE + 1) /* ViReal64, R/W, channel */
#define IVIDCPWR_ATTR_OVP_ENABLED                     (IVI_CLASS_ATTR_BASE + 2) /* ViBoolean, R/W, channel */
#define IVIDCPWR_ATTR_OVP_LIMIT                       (IVI_CLASS_ATTR_BASE + 3) /* ViReal64, R/W, channel */
#define IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR          (IVI_CLASS_ATTR_BASE + 4) /* ViInt32, R/W, channel */
#define IVIDCPWR_ATTR_CURRENT_LIMIT                   (IVI_CLASS_ATTR_BASE + 5) /* ViReal64, R/W, channel */
#define IVIDCPWR_ATTR_OUTPUT_ENABLED                  (IVI_CLASS_ATTR_BASE + 6) /* ViBoolean, R/W, channel */
#define IVIDCPWR_ATTR_TRIGGER_SOURCE                  (IVI_CLASS_ATTR_BASE + 101) /* ViInt32, R/W, channel */
#define IVIDCPWR_ATTR_TRIGGERED_CURRENT_LIMIT         (IVI_CLASS_ATTR_BASE + 102) /* ViReal64, R/W, channel */
#define IVIDCPWR_ATTR_TRIGGERED_VOLTAGE_LEVEL         (IVI_CLASS_ATTR_BASE + 103) /* ViReal64, R/W, channel */
/* --- enumeration values --------------------------------------------------------- */

/* IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, ortolm_ConfigureCurrentLimit */
#define IVIDCPWR_VAL_CURRENT_REGULATE 0
#define IVIDCPWR_VAL_CURRENT_TRIP 1
/* ortolm_ConfigureOutputRange */
#define IVIDCPWR_VAL_RANGE_CURRENT 0
#define IVIDCPWR_VAL_RANGE_VOLTAGE 1
/* ortolm_Measure */
#define IVIDCPWR_VAL_MEASURE_CURRENT 0
#define IVIDCPWR_VAL_MEASURE_VOLTAGE 1
/* ortolm_QueryOutputState */
#define IVIDCPWR_VAL_OUTPUT_CONSTANT_VOLTAGE 0
#define IVIDCPWR_VAL_OUTPUT_CONSTANT_CURRENT 1
#define IVIDCPWR_VAL_OUTPUT_OVER_VOLTAGE 2
#define IVIDCPWR_VAL_OUTPUT_OVER_CURRENT 3
#define IVIDCPWR_VAL_OUTPUT_UNREGULATED 4
/* IVIDCPWR_ATTR_TRIGGER_SOURCE, ortolm_ConfigureTriggerSource: the values of
 * IviDCPwrTriggerSourceEnum. The instrument takes the immediate and the
 * software trigger; outside simulation any other source is
 * IVI_ERROR_VALUE_NOT_SUPPORTED. */
#define IVIDCPWR_VAL_TRIG_IMMEDIATE 0
#define IVIDCPWR_VAL_TRIG_EXTERNAL 1
#define IVIDCPWR_VAL_SOFTWARE_TRIG 2
#define IVIDCPWR_VAL_TRIG_TTL0 3
#define IVIDCPWR_VAL_TRIG_TTL1 4
#define IVIDCPWR_VAL_TRIG_TTL2 5
#define IVIDCPWR_VAL_TRIG_TTL3 6
#define IVIDCPWR_VAL_TRIG_TTL4 7
#define IVIDCPWR_VAL_TRIG_TTL5 8
#define IVIDCPWR_VAL_TRIG_TTL6 9
#define IVIDCPWR_VAL_TRIG_TTL7 10
#define IVIDCPWR_VAL_TRIG_ECL0 11
#define IVIDCPWR_VAL_TRIG_ECL1 12
#define IVIDCPWR_VAL_TRIG_PXI_STAR 13
#define IVIDCPWR_VAL_TRIG_RTSI_0 14
#define IVIDCPWR_VAL_TRIG_RTSI_1 15
#define IVIDCPWR_VAL_TRIG_RTSI_2 16
#define IVIDCPWR_VAL_TRIG_RTSI_3 17
#define IVIDCPWR_VAL_TRIG_RTSI_4 18
#define IVIDCPWR_VAL_TRIG_RTSI_5 19
#define IVIDCPWR_VAL_TRIG_RTSI_6 20

/* ortolm_Measure2 */
#define ORTOLM_VAL_MEASUREMENT_TYPE_CURRENT 0
#define ORTOLM_VAL_MEASUREMENT_TYPE_VOLTAGE 1
#define ORTOLM_VAL_PROTECTION_RECOVERY_METHOD_SAFE 0
#define ORTOLM_VAL_PROTECTION_RECOVERY_METHOD_AUTO 1
/* ORTOLM_ATTR_RLSTATE */
#define ORTOLM_VAL_RLSTATE_LOCAL 0
#define ORTOLM_VAL_RLSTATE_REMOTE 1
#define ORTOLM_VAL_RLSTATE_RWLOCK 2
/* ORTOLM_ATTR_KLOCK_MODE */
#define ORTOLM_VAL_KLOCK_LOC1 0
#define ORTOLM_VAL_KLOCK_LOC2 1
#define ORTOLM_VAL_KLOCK_LOC3 2
/* ORTOLM_ATTR_CC_CONTROL, ORTOLM_ATTR_CV_CONTROL */
#define ORTOLM_VAL_EXTERNAL_SOURCE_NONE 0
#define ORTOLM_VAL_EXTERNAL_SOURCE_VOLTAGE 1
#define ORTOLM_VAL_EXTERNAL_SOURCE_RESISTANCE 2
/* ORTOLM_ATTR_OUTPUT_CONTROL_ADVANCE */
#define ORTOLM_VAL_EXTERNAL_ADVANCE_OFF 0
#define ORTOLM_VAL_EXTERNAL_ADVANCE_ON 1
#define ORTOLM_VAL_EXTERNAL_ADVANCE_ENHANCED 2
/* ORTOLM_ATTR_OUTPUT_CONTROL_LOGIC */
#define ORTOLM_VAL_EXTERNAL_LOGIC_LOW 0
#define ORTOLM_VAL_EXTERNAL_LOGIC_HIGH 1
/* the four ORTOLM_ATTR_*_STATUS_POLARITY attributes */
#define ORTOLM_VAL_STATUS_POLARITY_NEGATIVE 0
#define ORTOLM_VAL_STATUS_POLARITY_POSITIVE 1
/* ORTOLM_ATTR_STARTUP_PRIORITY */
#define ORTOLM_VAL_STARTUP_PRIORITY_CV 0
#define ORTOLM_VAL_STARTUP_PRIORITY_CC 1
/* ORTOLM_ATTR_TRIGGER_SOURCE */
#define ORTOLM_VAL_TRIGGER_SOURCE_IMMEDIATE 0
#define ORTOLM_VAL_TRIGGER_SOURCE_BUS 1
/* ORTOLM_ATTR_PON_STATE */
#define ORTOLM_VAL_PON_STATE_SAFE 0
#define ORTOLM_VAL_PON_STATE_AUTO 1
#define ORTOLM_VAL_PON_STATE_FORCE 2
/* ORTOLM_ATTR_OFF_TIMER_CVCC */
#define ORTOLM_VAL_OFF_TIMER_CVCC_NONE 0
#define ORTOLM_VAL_OFF_TIMER_CVCC_CV 1
#define ORTOLM_VAL_OFF_TIMER_CVCC_CC 2

/* --- functions ------------------------------------------------------------------- */

#ifndef ORTOLM_C_API
#if defined(__GNUC__)
#define ORTOLM_C_API __attribute__((visibility("default")))
#else
#define ORTOLM_C_API
#endif
#endif

/* --- attribute functions ---------------------------------------------------------- */

/* The twelve typed attribute functions: F(name, (parameters)).
 *
 * ortolm_GetAttributeVi<Type> reads, ortolm_SetAttributeVi<Type> writes the
 * attribute attributeId. A channel attribute takes channelName as a channel
 * selector: a get reads the first channel it names, a set writes every
 * channel it names in turn and stops at the first status other than 0. A
 * driver attribute ignores channelName (VI_NULL is fine). An unknown id is
 * IVI_ERROR_INVALID_ATTRIBUTE, a function of another type than the
 * attribute's IVI_ERROR_TYPES_DO_NOT_MATCH (no attribute has type ViSession),
 * a set of a read-only attribute IVI_ERROR_ATTR_NOT_WRITABLE, a get of a
 * write-only one IVI_ERROR_ATTR_NOT_READABLE. A register attribute refuses a
 * value it cannot hold with IVI_ERROR_INVALID_VALUE and sends nothing: the
 * operation and questionable registers take -32768 to 65535 (16 bits: 65535
 * goes out as -1), the status byte and standard event registers 0 to 255. The
 * instrument keeps bit 15 of its registers zero, as SCPI status registers do,
 * so they read 0 to 32767 (a reply with bit 15 set would read back
 * sign-extended, as a negative value).
 * ortolm_GetAttributeViString follows the text-output rule above. */
#define ORTOLM_C_TYPED_ATTRIBUTE_FUNCTIONS(F)                                                      \
  F(ortolm_GetAttributeViInt32, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt32 * value)) \
  F(ortolm_GetAttributeViInt64, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt64 * value)) \
  F(ortolm_GetAttributeViReal64, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViReal64 * value)) \
  F(ortolm_GetAttributeViBoolean, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViBoolean * value)) \
  F(ortolm_GetAttributeViSession, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViSession * value)) \
  F(ortolm_GetAttributeViString,                                                                   \
    (ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt32 bufferSize, ViChar value[])) \
  F(ortolm_SetAttributeViInt32, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt32 value)) \
  F(ortolm_SetAttributeViInt64, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt64 value)) \
  F(ortolm_SetAttributeViReal64, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViReal64 value)) \
  F(ortolm_SetAttributeViBoolean, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViBoolean value)) \
  F(ortolm_SetAttributeViSession, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViSession value)) \
  F(ortolm_SetAttributeViString, (ViSession vi, ViConstString channelName, ViAttr attributeId, ViConstString value))

/* The 127 accessors of the instrument-specific attributes, one row each:
 * G(ctx, name, type, level, id) for a get, S(ctx, name, type, level, id) for
 * a set. A DRIVER accessor is name(vi, value) or name(vi, &value), a CHANNEL
 * accessor name(vi, channelName, value) or name(vi, channelName, &value); each
 * is the typed function of its type on its id (VI_NULL as channelName for a
 * DRIVER one), with nothing more. */
#define ORTOLM_C_ACCESSORS(G, S, ctx) \
  G(ctx, ortolm_GetCurrentLevel, ViReal64, CHANNEL, ORTOLM_ATTR_CURRENT_LEVEL)                                    \
  S(ctx, ortolm_SetCurrentLevel, ViReal64, CHANNEL, ORTOLM_ATTR_CURRENT_LEVEL)                                    \
  G(ctx, ortolm_GetVoltageLevel2, ViReal64, CHANNEL, ORTOLM_ATTR_VOLTAGE_LEVEL)                                   \
  S(ctx, ortolm_SetVoltageLevel2, ViReal64, CHANNEL, ORTOLM_ATTR_VOLTAGE_LEVEL)                                   \
  G(ctx, ortolm_GetEnabled, ViBoolean, CHANNEL, ORTOLM_ATTR_ENABLED)                                              \
  S(ctx, ortolm_SetEnabled, ViBoolean, CHANNEL, ORTOLM_ATTR_ENABLED)                                              \
  G(ctx, ortolm_GetWatchdogTime, ViReal64, CHANNEL, ORTOLM_ATTR_WATCHDOG_TIME)                                    \
  S(ctx, ortolm_SetWatchdogTime, ViReal64, CHANNEL, ORTOLM_ATTR_WATCHDOG_TIME)                                    \
  G(ctx, ortolm_GetOcp, ViReal64, CHANNEL, ORTOLM_ATTR_OCP)                                                       \
  S(ctx, ortolm_SetOcp, ViReal64, CHANNEL, ORTOLM_ATTR_OCP)                                                       \
  G(ctx, ortolm_GetOcpDelay, ViReal64, CHANNEL, ORTOLM_ATTR_OCP_DELAY)                                            \
  S(ctx, ortolm_SetOcpDelay, ViReal64, CHANNEL, ORTOLM_ATTR_OCP_DELAY)                                            \
  G(ctx, ortolm_GetOvp, ViReal64, CHANNEL, ORTOLM_ATTR_OVP)                                                       \
  S(ctx, ortolm_SetOvp, ViReal64, CHANNEL, ORTOLM_ATTR_OVP)                                                       \
  G(ctx, ortolm_GetRlstate, ViInt32, DRIVER, ORTOLM_ATTR_RLSTATE)                                                 \
  S(ctx, ortolm_SetRlstate, ViInt32, DRIVER, ORTOLM_ATTR_RLSTATE)                                                 \
  G(ctx, ortolm_GetKlockMode, ViInt32, DRIVER, ORTOLM_ATTR_KLOCK_MODE)                                            \
  S(ctx, ortolm_SetKlockMode, ViInt32, DRIVER, ORTOLM_ATTR_KLOCK_MODE)                                            \
  G(ctx, ortolm_GetKlock, ViBoolean, DRIVER, ORTOLM_ATTR_KLOCK)                                                   \
  S(ctx, ortolm_SetKlock, ViBoolean, DRIVER, ORTOLM_ATTR_KLOCK)                                                   \
  G(ctx, ortolm_GetCcControl, ViInt32, DRIVER, ORTOLM_ATTR_CC_CONTROL)                                            \
  S(ctx, ortolm_SetCcControl, ViInt32, DRIVER, ORTOLM_ATTR_CC_CONTROL)                                            \
  G(ctx, ortolm_GetCvControl, ViInt32, DRIVER, ORTOLM_ATTR_CV_CONTROL)                                            \
  S(ctx, ortolm_SetCvControl, ViInt32, DRIVER, ORTOLM_ATTR_CV_CONTROL)                                            \
  G(ctx, ortolm_GetOutputControlEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_OUTPUT_CONTROL_ENABLED)                   \
  S(ctx, ortolm_SetOutputControlEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_OUTPUT_CONTROL_ENABLED)                   \
  G(ctx, ortolm_GetOutputControlAdvance, ViInt32, DRIVER, ORTOLM_ATTR_OUTPUT_CONTROL_ADVANCE)                     \
  S(ctx, ortolm_SetOutputControlAdvance, ViInt32, DRIVER, ORTOLM_ATTR_OUTPUT_CONTROL_ADVANCE)                     \
  G(ctx, ortolm_GetOutputControlLogic, ViInt32, DRIVER, ORTOLM_ATTR_OUTPUT_CONTROL_LOGIC)                         \
  S(ctx, ortolm_SetOutputControlLogic, ViInt32, DRIVER, ORTOLM_ATTR_OUTPUT_CONTROL_LOGIC)                         \
  G(ctx, ortolm_GetCcStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_CC_STATUS_POLARITY)                             \
  S(ctx, ortolm_SetCcStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_CC_STATUS_POLARITY)                             \
  G(ctx, ortolm_GetCvStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_CV_STATUS_POLARITY)                             \
  S(ctx, ortolm_SetCvStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_CV_STATUS_POLARITY)                             \
  G(ctx, ortolm_GetOutputStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_OUTPUT_STATUS_POLARITY)                     \
  S(ctx, ortolm_SetOutputStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_OUTPUT_STATUS_POLARITY)                     \
  G(ctx, ortolm_GetProtectionStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_PROTECTION_STATUS_POLARITY)             \
  S(ctx, ortolm_SetProtectionStatusPolarity, ViInt32, DRIVER, ORTOLM_ATTR_PROTECTION_STATUS_POLARITY)             \
  G(ctx, ortolm_GetOnDelay, ViReal64, CHANNEL, ORTOLM_ATTR_ON_DELAY)                                              \
  S(ctx, ortolm_SetOnDelay, ViReal64, CHANNEL, ORTOLM_ATTR_ON_DELAY)                                              \
  G(ctx, ortolm_GetOffDelay, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_DELAY)                                            \
  S(ctx, ortolm_SetOffDelay, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_DELAY)                                            \
  G(ctx, ortolm_GetCurrentSoftStop, ViReal64, CHANNEL, ORTOLM_ATTR_CURRENT_SOFT_STOP)                             \
  S(ctx, ortolm_SetCurrentSoftStop, ViReal64, CHANNEL, ORTOLM_ATTR_CURRENT_SOFT_STOP)                             \
  G(ctx, ortolm_GetCurrentSoftStart, ViReal64, CHANNEL, ORTOLM_ATTR_CURRENT_SOFT_START)                           \
  S(ctx, ortolm_SetCurrentSoftStart, ViReal64, CHANNEL, ORTOLM_ATTR_CURRENT_SOFT_START)                           \
  G(ctx, ortolm_GetVoltageSoftStop, ViReal64, CHANNEL, ORTOLM_ATTR_VOLTAGE_SOFT_STOP)                             \
  S(ctx, ortolm_SetVoltageSoftStop, ViReal64, CHANNEL, ORTOLM_ATTR_VOLTAGE_SOFT_STOP)                             \
  G(ctx, ortolm_GetVoltageSoftStart, ViReal64, CHANNEL, ORTOLM_ATTR_VOLTAGE_SOFT_START)                           \
  S(ctx, ortolm_SetVoltageSoftStart, ViReal64, CHANNEL, ORTOLM_ATTR_VOLTAGE_SOFT_START)                           \
  G(ctx, ortolm_GetStartupPriority, ViInt32, CHANNEL, ORTOLM_ATTR_STARTUP_PRIORITY)                               \
  S(ctx, ortolm_SetStartupPriority, ViInt32, CHANNEL, ORTOLM_ATTR_STARTUP_PRIORITY)                               \
  G(ctx, ortolm_GetBleeder, ViBoolean, CHANNEL, ORTOLM_ATTR_BLEEDER)                                              \
  S(ctx, ortolm_SetBleeder, ViBoolean, CHANNEL, ORTOLM_ATTR_BLEEDER)                                              \
  G(ctx, ortolm_GetCurrentLimitAuto, ViBoolean, CHANNEL, ORTOLM_ATTR_CURRENT_LIMIT_AUTO)                          \
  S(ctx, ortolm_SetCurrentLimitAuto, ViBoolean, CHANNEL, ORTOLM_ATTR_CURRENT_LIMIT_AUTO)                          \
  G(ctx, ortolm_GetVoltageLimitAuto, ViBoolean, CHANNEL, ORTOLM_ATTR_VOLTAGE_LIMIT_AUTO)                          \
  S(ctx, ortolm_SetVoltageLimitAuto, ViBoolean, CHANNEL, ORTOLM_ATTR_VOLTAGE_LIMIT_AUTO)                          \
  G(ctx, ortolm_GetPowerLimit, ViReal64, CHANNEL, ORTOLM_ATTR_POWER_LIMIT)                                        \
  S(ctx, ortolm_SetPowerLimit, ViReal64, CHANNEL, ORTOLM_ATTR_POWER_LIMIT)                                        \
  G(ctx, ortolm_GetMemoryEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_ENABLED)                                  \
  S(ctx, ortolm_SetMemoryEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_ENABLED)                                  \
  G(ctx, ortolm_GetTriggerSource2, ViInt32, DRIVER, ORTOLM_ATTR_TRIGGER_SOURCE)                                   \
  S(ctx, ortolm_SetTriggerSource2, ViInt32, DRIVER, ORTOLM_ATTR_TRIGGER_SOURCE)                                   \
  G(ctx, ortolm_GetTriggeredCurrentLevel, ViReal64, CHANNEL, ORTOLM_ATTR_TRIGGERED_CURRENT_LEVEL)                 \
  S(ctx, ortolm_SetTriggeredCurrentLevel, ViReal64, CHANNEL, ORTOLM_ATTR_TRIGGERED_CURRENT_LEVEL)                 \
  G(ctx, ortolm_GetTriggeredVoltageLevel2, ViReal64, CHANNEL, ORTOLM_ATTR_TRIGGERED_VOLTAGE_LEVEL)                \
  S(ctx, ortolm_SetTriggeredVoltageLevel2, ViReal64, CHANNEL, ORTOLM_ATTR_TRIGGERED_VOLTAGE_LEVEL)                \
  G(ctx, ortolm_GetOperationConditionRegister, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_CONDITION_REGISTER)         \
  G(ctx, ortolm_GetOperationEventRegister, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_EVENT_REGISTER)                 \
  G(ctx, ortolm_GetOperationEnableRegister, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_ENABLE_REGISTER)               \
  S(ctx, ortolm_SetOperationEnableRegister, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_ENABLE_REGISTER)               \
  G(ctx, ortolm_GetConditionRegister, ViInt32, DRIVER, ORTOLM_ATTR_CONDITION_REGISTER)                            \
  G(ctx, ortolm_GetQuestionableEnableRegister, ViInt32, DRIVER, ORTOLM_ATTR_QUESTIONABLE_ENABLE_REGISTER)         \
  S(ctx, ortolm_SetQuestionableEnableRegister, ViInt32, DRIVER, ORTOLM_ATTR_QUESTIONABLE_ENABLE_REGISTER)         \
  G(ctx, ortolm_GetQuestionableEventRegister, ViInt32, DRIVER, ORTOLM_ATTR_QUESTIONABLE_EVENT_REGISTER)           \
  G(ctx, ortolm_GetOperationNegativeTransition, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_NEGATIVE_TRANSITION)       \
  S(ctx, ortolm_SetOperationNegativeTransition, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_NEGATIVE_TRANSITION)       \
  G(ctx, ortolm_GetOperationPositiveTransition, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_POSITIVE_TRANSITION)       \
  S(ctx, ortolm_SetOperationPositiveTransition, ViInt32, DRIVER, ORTOLM_ATTR_OPERATION_POSITIVE_TRANSITION)       \
  G(ctx, ortolm_GetQuestionableNegativeTransition, ViInt32, DRIVER, ORTOLM_ATTR_QUESTIONABLE_NEGATIVE_TRANSITION) \
  S(ctx, ortolm_SetQuestionableNegativeTransition, ViInt32, DRIVER, ORTOLM_ATTR_QUESTIONABLE_NEGATIVE_TRANSITION) \
  G(ctx, ortolm_GetQuestionablePositiveTransition, ViInt32, DRIVER, ORTOLM_ATTR_QUESTIONABLE_POSITIVE_TRANSITION) \
  S(ctx, ortolm_SetQuestionablePositiveTransition, ViInt32, DRIVER, ORTOLM_ATTR_QUESTIONABLE_POSITIVE_TRANSITION) \
  G(ctx, ortolm_GetPonState, ViInt32, CHANNEL, ORTOLM_ATTR_PON_STATE)                                             \
  S(ctx, ortolm_SetPonState, ViInt32, CHANNEL, ORTOLM_ATTR_PON_STATE)                                             \
  G(ctx, ortolm_GetOffTimerEnabled, ViBoolean, CHANNEL, ORTOLM_ATTR_OFF_TIMER_ENABLED)                            \
  S(ctx, ortolm_SetOffTimerEnabled, ViBoolean, CHANNEL, ORTOLM_ATTR_OFF_TIMER_ENABLED)                            \
  S(ctx, ortolm_SetOffTimerTime, ViInt64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_TIME)                                    \
  S(ctx, ortolm_SetOffTimerCvccTime, ViInt64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CVCC_TIME)                           \
  G(ctx, ortolm_GetQueryOffTimerTime, ViReal64, CHANNEL, ORTOLM_ATTR_QUERY_OFF_TIMER_TIME)                        \
  G(ctx, ortolm_GetQueryOffTimerCvccTime, ViReal64, CHANNEL, ORTOLM_ATTR_QUERY_OFF_TIMER_CVCC_TIME)               \
  G(ctx, ortolm_GetOffTimerCvcc, ViInt32, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CVCC)                                    \
  S(ctx, ortolm_SetOffTimerCvcc, ViInt32, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CVCC)                                    \
  G(ctx, ortolm_GetOffTimerInvalid, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_INVALID)                             \
  S(ctx, ortolm_SetOffTimerInvalid, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_INVALID)                             \
  G(ctx, ortolm_GetQueryOffTimerRemaning, ViReal64, CHANNEL, ORTOLM_ATTR_QUERY_OFF_TIMER_REMANING)                \
  G(ctx, ortolm_GetOffTimerCcOver, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CC_OVER)                              \
  S(ctx, ortolm_SetOffTimerCcOver, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CC_OVER)                              \
  G(ctx, ortolm_GetOffTimerCcUnder, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CC_UNDER)                            \
  S(ctx, ortolm_SetOffTimerCcUnder, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CC_UNDER)                            \
  G(ctx, ortolm_GetOffTimerCvOver, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CV_OVER)                              \
  S(ctx, ortolm_SetOffTimerCvOver, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CV_OVER)                              \
  G(ctx, ortolm_GetOffTimerCvUnder, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CV_UNDER)                            \
  S(ctx, ortolm_SetOffTimerCvUnder, ViReal64, CHANNEL, ORTOLM_ATTR_OFF_TIMER_CV_UNDER)                            \
  G(ctx, ortolm_GetMemorySequenceEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_ENABLED)                 \
  S(ctx, ortolm_SetMemorySequenceEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_ENABLED)                 \
  G(ctx, ortolm_GetMemorySequenceTimeaEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA_ENABLED)      \
  S(ctx, ortolm_SetMemorySequenceTimeaEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA_ENABLED)      \
  G(ctx, ortolm_GetMemorySequenceTimebEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB_ENABLED)      \
  S(ctx, ortolm_SetMemorySequenceTimebEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB_ENABLED)      \
  G(ctx, ortolm_GetMemorySequenceTimecEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC_ENABLED)      \
  S(ctx, ortolm_SetMemorySequenceTimecEnabled, ViBoolean, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC_ENABLED)      \
  G(ctx, ortolm_GetMemorySequenceTimea, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA)                      \
  S(ctx, ortolm_SetMemorySequenceTimea, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA)                      \
  G(ctx, ortolm_GetMemorySequenceTimeb, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB)                      \
  S(ctx, ortolm_SetMemorySequenceTimeb, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB)                      \
  G(ctx, ortolm_GetMemorySequenceTimec, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC)                      \
  S(ctx, ortolm_SetMemorySequenceTimec, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC)                      \
  G(ctx, ortolm_GetMemorySequenceLoop, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_LOOP)                        \
  S(ctx, ortolm_SetMemorySequenceLoop, ViReal64, DRIVER, ORTOLM_ATTR_MEMORY_SEQUENCE_LOOP)                        \
  G(ctx, ortolm_GetCondition, ViInt32, DRIVER, ORTOLM_ATTR_STATUSBYTE_CONDITION)                                  \
  G(ctx, ortolm_GetStatusbyteEnable, ViInt32, DRIVER, ORTOLM_ATTR_STATUSBYTE_ENABLE)                              \
  S(ctx, ortolm_SetStatusbyteEnable, ViInt32, DRIVER, ORTOLM_ATTR_STATUSBYTE_ENABLE)                              \
  G(ctx, ortolm_GetStandardeventEnable, ViInt32, DRIVER, ORTOLM_ATTR_STANDARDEVENT_ENABLE)                        \
  S(ctx, ortolm_SetStandardeventEnable, ViInt32, DRIVER, ORTOLM_ATTR_STANDARDEVENT_ENABLE)                        \
  G(ctx, ortolm_GetStandardeventEvent, ViInt32, DRIVER, ORTOLM_ATTR_STANDARDEVENT_EVENT)

#define ORTOLM_ACCESSOR_GET_PARAMETERS_DRIVER(type) (ViSession vi, type * value)
#define ORTOLM_ACCESSOR_GET_PARAMETERS_CHANNEL(type) (ViSession vi, ViConstString channelName, type * value)
#define ORTOLM_ACCESSOR_SET_PARAMETERS_DRIVER(type) (ViSession vi, type value)
#define ORTOLM_ACCESSOR_SET_PARAMETERS_CHANNEL(type) (ViSession vi, ViConstString channelName, type value)
#define ORTOLM_ACCESSOR_GET_ROW(F, name, type, level, id) F(name, ORTOLM_ACCESSOR_GET_PARAMETERS_##level(type))
#define ORTOLM_ACCESSOR_SET_ROW(F, name, type, level, id) F(name, ORTOLM_ACCESSOR_SET_PARAMETERS_##level(type))

/* Every attribute function as a row F(name, (parameters)). */
#define ORTOLM_C_ATTRIBUTE_FUNCTIONS(F) \
  ORTOLM_C_TYPED_ATTRIBUTE_FUNCTIONS(F) ORTOLM_C_ACCESSORS(ORTOLM_ACCESSOR_GET_ROW, ORTOLM_ACCESSOR_SET_ROW, F)

/* The exported functions, one row each: F(name, (parameters)). Every one
 * returns ViStatus.
 *
 * Sessions. ortolm_init / ortolm_InitWithOptions create the driver, open the
 * resource (a VISA resource name such as "TCPIP0::192.168.1.5::5025::SOCKET")
 * and write the new session to *vi; on failure *vi is VI_NULL and nothing stays
 * open. The option string takes "Simulate=1", "QueryInstrStatus=1", ... and
 * "DriverSetup=Model=TQV-B1". ortolm_close ends the session; the handle is
 * invalid afterwards. ortolm_LockSession / ortolm_UnlockSession take an
 * optional ViBoolean (VI_NULL, or a local starting VI_FALSE): locking does
 * nothing while it is VI_TRUE and sets it, unlocking does nothing while it is
 * VI_FALSE and clears it, so one function can lock and unlock safely.
 *
 * Errors. ortolm_GetError hands out and clears the error recorded for the
 * session (VI_NULL: for the calling thread); with bufferSize 0 it only tells
 * the size. On a handle that is no open session (closed, never opened) it
 * returns IVI_ERROR_INVALID_SESSION_HANDLE and hands out the calling thread's
 * record as for VI_NULL (a failed ortolm_close records there), so a buffer
 * given always receives a terminated text, empty when nothing is recorded.
 * ortolm_error_message gives the fixed text of a status.
 *
 * Utility. ortolm_error_query reads the instrument's error queue,
 * ortolm_self_test runs its self-test (0 passed; a result beyond 16 bits is
 * clamped, never cut to 0), ortolm_revision_query gives
 * the driver's and the instrument's revisions, ortolm_reset resets it.
 *
 * Outputs and the instrument. Functions with a ChannelName take a channel
 * selector: a name ("OutputChannel1"; "" when the instrument has one output),
 * a list ("OutputChannel1,OutputChannel2") or, for the Configure functions,
 * a range ("OutputChannel1-OutputChannel3"). Every name is looked up before
 * anything is sent, so a selector with an unknown name changes no output.
 * The Configure functions set every selected output in order and stop at the
 * first that fails; Measure and the Query functions read the first selected
 * output and refuse ranges. Outputs are written only when the call succeeds.
 * The MinMax queries give the instrument's limits of a setting;
 * ortolm_PreviewMemory the ten settings a preset memory holds;
 * ortolm_GetChannelName the name of output Index (from 1) by the text rule.
 *
 * Direct I/O. ortolm_viWrite sends Count bytes of Buffer to the instrument as
 * one message; ortolm_viRead reads one response and copies at most Count
 * bytes of it into Buffer (the rest is dropped). ReturnCount receives the
 * bytes moved. A negative Count is IVI_ERROR_INVALID_VALUE, before any I/O.
 *
 * Attributes: ORTOLM_C_ATTRIBUTE_FUNCTIONS above. */
#define ORTOLM_C_FUNCTIONS(F)                                                                      \
  ORTOLM_C_ATTRIBUTE_FUNCTIONS(F)                                                                  \
  F(ortolm_init, (ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession * vi))        \
  F(ortolm_InitWithOptions,                                                                        \
    (ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,          \
     ViSession * vi))                                                                              \
  F(ortolm_close, (ViSession vi))                                                                  \
  F(ortolm_LockSession, (ViSession vi, ViBoolean * callerHasLock))                                 \
  F(ortolm_UnlockSession, (ViSession vi, ViBoolean * callerHasLock))                               \
  F(ortolm_GetError, (ViSession vi, ViStatus * errorCode, ViInt32 bufferSize, ViChar description[])) \
  F(ortolm_ClearError, (ViSession vi))                                                             \
  F(ortolm_error_message, (ViSession vi, ViStatus errorCode, ViChar message[256]))                 \
  F(ortolm_error_query, (ViSession vi, ViInt32 * errorCode, ViChar errorMessage[256]))             \
  F(ortolm_self_test, (ViSession vi, ViInt16 * testResult, ViChar testMessage[256]))               \
  F(ortolm_revision_query, (ViSession vi, ViChar driverRev[256], ViChar instrRev[256]))            \
  F(ortolm_reset, (ViSession vi))                                                                  \
  F(ortolm_GetNextCoercionRecord, (ViSession vi, ViInt32 bufferSize, ViChar record[]))             \
  F(ortolm_GetNextInterchangeWarning, (ViSession vi, ViInt32 bufferSize, ViChar warning[]))             \
  F(ortolm_Abort, (ViSession vi))                                                                  \
  F(ortolm_Abort2, (ViSession vi))                                                                 \
  F(ortolm_Initiate, (ViSession vi))                                                               \
  F(ortolm_Initiate2, (ViSession vi))                                                              \
  F(ortolm_SendSoftwareTrigger, (ViSession vi))                                                    \
  F(ortolm_SendSoftwareTrigger2, (ViSession vi))                                                   \
  F(ortolm_ClearInterchangeWarnings, (ViSession vi))                                               \
  F(ortolm_InvalidateAllAttributes, (ViSession vi))                                                \
  F(ortolm_ResetInterchangeCheck, (ViSession vi))                                                  \
  F(ortolm_Disable, (ViSession vi))                                                                \
  F(ortolm_ResetWithDefaults, (ViSession vi))                                                      \
  F(ortolm_StatusClear, (ViSession vi))                                                            \
  F(ortolm_Preset, (ViSession vi))                                                                 \
  F(ortolm_SaveMemory, (ViSession vi, ViReal64 MemoryNo))                                          \
  F(ortolm_RecallMemory, (ViSession vi, ViReal64 MemoryNo))                                        \
  F(ortolm_SaveSetMemory, (ViSession vi, ViReal64 MemoryNo))                                       \
  F(ortolm_RecallSetMemory, (ViSession vi, ViReal64 MemoryNo))                                     \
  F(ortolm_ConfigureCurrentLimit,                                                                  \
    (ViSession vi, ViConstString ChannelName, ViInt32 Behavior, ViReal64 Limit))                   \
  F(ortolm_ConfigureOVP,                                                                           \
    (ViSession vi, ViConstString ChannelName, ViBoolean Enabled, ViReal64 Limit))                  \
  F(ortolm_ConfigureOutputEnabled, (ViSession vi, ViConstString ChannelName, ViBoolean Enabled))   \
  F(ortolm_ConfigureOutputRange,                                                                   \
    (ViSession vi, ViConstString ChannelName, ViInt32 RangeType, ViReal64 Range))                  \
  F(ortolm_ConfigureTriggerSource, (ViSession vi, ViConstString ChannelName, ViInt32 Source))      \
  F(ortolm_ConfigureTriggeredCurrentLimit,                                                         \
    (ViSession vi, ViConstString ChannelName, ViReal64 Limit))                                     \
  F(ortolm_ConfigureTriggeredVoltageLevel,                                                         \
    (ViSession vi, ViConstString ChannelName, ViReal64 Level))                                     \
  F(ortolm_ConfigureVoltageLevel, (ViSession vi, ViConstString ChannelName, ViReal64 Level))       \
  F(ortolm_ResetOutputProtection, (ViSession vi, ViConstString ChannelName))                       \
  F(ortolm_Clear, (ViSession vi, ViConstString ChannelName))                                       \
  F(ortolm_Measure,                                                                                \
    (ViSession vi, ViConstString ChannelName, ViInt32 MeasurementType, ViReal64 * Measurement))    \
  F(ortolm_Measure2,                                                                               \
    (ViSession vi, ViConstString ChannelName, ViInt32 MeasurementType, ViReal64 * Val))            \
  F(ortolm_MeasureAll,                                                                             \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Current, ViReal64 * Voltage))             \
  F(ortolm_QueryMaxCurrentLimit,                                                                   \
    (ViSession vi, ViConstString ChannelName, ViReal64 VoltageLevel, ViReal64 * MaxCurrentLimit))  \
  F(ortolm_QueryMaxVoltageLevel,                                                                   \
    (ViSession vi, ViConstString ChannelName, ViReal64 CurrentLimit, ViReal64 * MaxVoltageLevel))  \
  F(ortolm_QueryOutputState,                                                                       \
    (ViSession vi, ViConstString ChannelName, ViInt32 OutputState, ViBoolean * InState))           \
  F(ortolm_QueryCurrentLevelMinMax,                                                                \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryCurrentLevelTriggeredMinMax,                                                       \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryVoltageLevelMinMax,                                                                \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryVoltageLevelTriggeredMinMax,                                                       \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryCurrentSoftStartMinMax,                                                            \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryCurrentSoftStopMinMax,                                                             \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryVoltageSoftStartMinMax,                                                            \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryVoltageSoftStopMinMax,                                                             \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOnDelayMinMax,                                                                     \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffDelayMinMax,                                                                    \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryPowerLimitMinMax,                                                                  \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOCPMinMax,                                                                         \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOCPDelayMinMax,                                                                    \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryVoltageLevelMinMax2,                                                               \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryWatchdogTimeMinMax,                                                                \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffTimerTimeMinMax,                                                                \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffTimerCvccTimeMinMax,                                                            \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffTimerInvalidMinMax,                                                             \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffTimerCcOverMinMax,                                                              \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffTimerCcUnderMinMax,                                                             \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffTimerCvOverMinMax,                                                              \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryOffTimerCvUnderMinMax,                                                             \
    (ViSession vi, ViConstString ChannelName, ViReal64 * Min, ViReal64 * Max))                     \
  F(ortolm_QueryMemorySequenceTimeaMinMax, (ViSession vi, ViReal64 * Min, ViReal64 * Max))         \
  F(ortolm_QueryMemorySequenceTimebMinMax, (ViSession vi, ViReal64 * Min, ViReal64 * Max))         \
  F(ortolm_QueryMemorySequenceTimecMinMax, (ViSession vi, ViReal64 * Min, ViReal64 * Max))         \
  F(ortolm_QueryMemorySequenceLoopMinMax, (ViSession vi, ViReal64 * Min, ViReal64 * Max))          \
  F(ortolm_PreviewMemory,                                                                          \
    (ViSession vi, ViInt32 MemoryNo, ViReal64 * Current, ViReal64 * Voltage, ViReal64 * OCP,       \
     ViReal64 * OVP, ViReal64 * SstrCC, ViReal64 * SstpCC, ViReal64 * SstrCV, ViReal64 * SstpCV,   \
     ViReal64 * OnDel, ViReal64 * OffDel))                                                         \
  F(ortolm_GetChannelName, (ViSession vi, ViInt32 Index, ViInt32 BufferSize, ViChar Name[]))       \
  F(ortolm_viRead, (ViSession vi, ViInt32 Count, ViByte Buffer[], ViInt64 * ReturnCount))          \
  F(ortolm_viWrite, (ViSession vi, ViInt64 Count, ViByte Buffer[], ViInt64 * ReturnCount))

#define ORTOLM_DECLARE_C_FUNCTION(name, parameters) ORTOLM_C_API ViStatus name parameters;

#ifdef __cplusplus
extern "C" {
#endif

ORTOLM_C_FUNCTIONS(ORTOLM_DECLARE_C_FUNCTION)

#ifdef __cplusplus
}
#endif

#endif /* ORTOLM_ORTOLM_H */
