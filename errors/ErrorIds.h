// The driver's errors and warnings, one line each: the name, the error id,
// the HRESULT the id raises, its help context and its message text as stored
// (with its %1..%3 inserts and the closing "\r\n").  Everything else about an
// id (its named constants, the message table, the reporter's operations that
// raise it) is made from this list.
#pragma once

#include <cstdint>

#include "platform/com/HResult.h"

using ErrorId = int32_t;

// X(name, id, HRESULT, help context, text), in id order.
#define ORTOLM_ERRORS(X) \
  X(Success, 1, 0x00000000u, 0, "OrvaneTolm: Success.\r\n") \
  X(UnrecoverableFailure, 2, 0x80047000u, 0, "OrvaneTolm: Unrecoverable failure.\r\n") \
  X(InstrumentError, 3, 0x80047001u, 0, "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\n") \
  X(CannotOpenFile, 4, 0x80047002u, 0, "OrvaneTolm: Cannot open file.\r\n") \
  X(FileReadError, 5, 0x80047003u, 0, "OrvaneTolm: Error reading file.\r\n") \
  X(FileWriteError, 6, 0x80047004u, 0, "OrvaneTolm: Error writing file.\r\n") \
  X(InvalidPathName, 7, 0x8004700Bu, 0, "OrvaneTolm: The path name is invalid.\r\n") \
  X(InvalidValue, 8, 0x80047010u, 0, "OrvaneTolm: Invalid value '%1' for method '%2', parameter '%3'.\r\n") \
  X(MethodNotSupported, 9, 0x80047011u, 0, "OrvaneTolm: Does not support this class-compliant feature: method '%1'.\r\n") \
  X(PropertyNotSupported, 10, 0x80047012u, 0, "OrvaneTolm: Does not support this class-compliant feature: property '%1'.\r\n") \
  X(EnumNotSupported, 11, 0x80047013u, 0, "OrvaneTolm: Does not support this class-compliant feature: Enumeration value '%1' passed as the value for " "parameter '%2' in method '%3'.\r\n") \
  X(NotConnected, 12, 0x8004701Du, 0, "OrvaneTolm: A connection to the instrument has not been established.\r\n") \
  X(UnknownChannelName, 13, 0x80047020u, 0, "OrvaneTolm: Unknown channel name.\r\n") \
  X(TooManyFilesOpen, 14, 0x80047023u, 0, "OrvaneTolm: Too many files are opened.\r\n") \
  X(ChannelNameRequired, 15, 0x80047044u, 0, "OrvaneTolm: A channel name is required.\r\n") \
  X(MissingOptionName, 16, 0x80047049u, 0, "OrvaneTolm: The option string is missing an option name.\r\n") \
  X(MissingOptionValue, 17, 0x8004704Au, 0, "OrvaneTolm: The option string is missing an option value.\r\n") \
  X(UnknownOptionName, 18, 0x8004704Bu, 0, "OrvaneTolm: The '%1' name in the option string is unknown.\r\n") \
  X(UnknownOptionValue, 19, 0x8004704Cu, 0, "OrvaneTolm: The '%1' value in the option string is unknown.\r\n") \
  X(OutOfMemory, 20, 0x80047056u, 0, "OrvaneTolm: Could not allocate necessary memory.\r\n") \
  X(OperationInProgress, 21, 0x80047057u, 0, "OrvaneTolm: Operation in progress.\r\n") \
  X(NullPointer, 22, 0x80047058u, 0, "OrvaneTolm: Null pointer passed for method '%1', parameter '%2'.\r\n") \
  X(UnexpectedResponse, 23, 0x80047059u, 0, "OrvaneTolm: Unexpected response from the instrument.\r\n") \
  X(FileNotFound, 24, 0x8004705Bu, 0, "OrvaneTolm: File not found.\r\n") \
  X(InvalidFileFormat, 25, 0x8004705Cu, 0, "OrvaneTolm: Invalid file format.\r\n") \
  X(StatusNotAvailable, 26, 0x8004705Du, 0, "OrvaneTolm: The instrument status is not available.\r\n") \
  X(IdQueryFailed, 27, 0x8004705Eu, 0, "OrvaneTolm: Instrument ID query failed.\r\n") \
  X(ResetFailed, 28, 0x8004705Fu, 0, "OrvaneTolm: Instrument reset failed.\r\n") \
  X(UnknownResource, 29, 0x80047060u, 0, "OrvaneTolm: Unknown resource.\r\n") \
  X(AlreadyInitialized, 30, 0x80047061u, 0, "OrvaneTolm: The driver is already initialized.\r\n") \
  X(SimulationStateLocked, 31, 0x80047062u, 0, "OrvaneTolm: The simulation state cannot be changed.\r\n") \
  X(InvalidSelectorLevels, 32, 0x80047063u, 0, "OrvaneTolm: The number of levels in the selector is not valid for the '%1' repeated capability.\r\n") \
  X(InvalidSelectorRange, 33, 0x80047064u, 0, "OrvaneTolm: The range '%1' is not valid for the repeated capability '%2'.\r\n") \
  X(UnknownNameInSelector, 34, 0x80047065u, 0, "OrvaneTolm: Unknown name in selector.\r\n") \
  X(BadlyFormedSelector, 35, 0x80047066u, 0, "OrvaneTolm: The repeated capability selector is badly-formed.\r\n") \
  X(UnknownPhysicalSelector, 36, 0x80047067u, 0, "OrvaneTolm: Unknown physical repeated capability selector.\r\n") \
  X(IdQueryNotSupported, 37, 0x00047065u, 0, "OrvaneTolm: ID Query is not supported by this instrument.\r\n") \
  X(ResetNotSupported, 38, 0x00047066u, 0, "OrvaneTolm: Reset is not supported by this instrument.\r\n") \
  X(SelfTestNotSupported, 39, 0x00047067u, 0, "OrvaneTolm: Self test is not supported by this instrument.\r\n") \
  X(ErrorQueryNotSupported, 40, 0x00047068u, 0, "OrvaneTolm: Error query is not supported by this instrument.\r\n") \
  X(FirmwareRevisionNotSupported, 41, 0x00047069u, 0, "OrvaneTolm: Firmware revision query is not supported by this instrument.\r\n") \
  X(IoError, 42, 0x80044214u, 16, "OrvaneTolm: I/O error: %1.\r\n") \
  X(IoTimeout, 43, 0x80044215u, 16, "OrvaneTolm: I/O timeout error: %1.\r\n") \
  X(ModelNotSupported, 44, 0x80044216u, 16, "OrvaneTolm: Instrument model does not support this feature: %1.\r\n") \
  X(TriggerSourceNotSoftware, 45, 0x80041001u, 3, "OrvaneTolm: The trigger source is not set to software trigger.\r\n")

// kError<name>: the id; kHr<name>: the HRESULT it raises (for the places where
// no reporter is at hand).
#define ORTOLM_ERROR_CONSTANTS(name, id, hr, help, text) \
  inline constexpr ErrorId kError##name = id;            \
  inline constexpr HRESULT kHr##name = MakeHr(hr);
// Each row becomes two constants, so InvalidValue gives kErrorInvalidValue = 8 and kHrInvalidValue
// from 0x80047010; the help context and text are ignored in this expansion. The reporter pastes
// the same row names onto kError, so renaming a row means changing its uses there too. Being
// inline constexpr, the constants can be defined in a header that many sources include. Ids 37 to
// 41 have the top bit clear, so FAILED is false for them: 0x00047065 (id 37) differs from
// 0x80047065 (id 34) in that bit alone, and a caller must compare the whole value to tell such a
// warning from S_OK.
ORTOLM_ERRORS(ORTOLM_ERROR_CONSTANTS)
#undef ORTOLM_ERROR_CONSTANTS
