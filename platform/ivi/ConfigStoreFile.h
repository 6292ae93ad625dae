// The configuration store file: a text file that a CMemoryConfigStore loads
// (the default store when ORTOLM_CONFIG_STORE names such a file).
//
// Format (UTF-8/ISO-8859-1 text, one statement a line; blank lines and lines
// starting with '#' or ';' are ignored; keywords ignore case, names and
// values are taken as written, trimmed of blanks):
//
//   [Session <name>]                     a driver session
//   HardwareAsset = <resource descriptor>
//   SoftwareModule = <module name>
//   Cache = true|false|1|0               also InterchangeCheck, QueryInstrStatus,
//                                        RangeCheck, RecordCoercions, Simulate
//                                        (defaults: Cache and RangeCheck true)
//   DriverSetup = <text up to the end of the line>
//   Setting <type> <name> = <value>      a configurable initial setting; type
//                                        String, Integer (32-bit), Real,
//                                        Boolean (true|false|1|0); any other
//                                        type text is kept without a value
//   VirtualName <name> = <map-to> [<low>..<high>@<first physical index>, ...]
//                                        a name (or, with ranges, each name
//                                        <name><number>) is defined once in
//                                        a session, ignoring case
//
//   [Module <name>]                      a software module
//   Setting <type> <name> = <value>
//   PhysicalName <name> = <repeated-capability name>
//
// Example:
//   [Session PSU1]
//   HardwareAsset = TCPIP0::127.0.0.1::5025::SOCKET
//   SoftwareModule = ortolm
//   Simulate = false
//   DriverSetup = Model=TQV-B1
//   VirtualName Out = OutputChannel 1..2@1
//   [Module ortolm]
//   PhysicalName OutputChannel1 = OutputChannel
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ivi/MemoryConfigStore.h"

// The largest store file that is read.
inline constexpr std::size_t kConfigStoreMaxFileBytes = std::size_t{16} << 20;

// Parses store text.  On a malformed line: false, and `error` names the line
// ("line 3: ...").
bool ParseConfigStoreText(std::string_view text, ConfigStoreData& out, std::string& error);

// Reads and parses a store file: S_OK; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// when there is no such file; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when it
// is malformed or larger than kConfigStoreMaxFileBytes; another failure when
// it cannot be read.  `error` names the file, and the line and the reason.
HRESULT LoadConfigStoreFile(std::string_view path, ConfigStoreData& out, std::string* error = nullptr);

// A store whose master location is `path`; Deserialize loads the file.
ConfigStoreFactory MakeFileConfigStoreFactory(std::string path);
