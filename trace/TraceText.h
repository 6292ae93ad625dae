// Text pieces of the XML trace: attribute escaping, the file:// URI of the
// stylesheet, and the number formats of the records, all independent of the
// process locale. Text in the trace is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends `utf8` to `out` as the value of a double-quoted XML attribute:
// "&", "<", ">" and "\"" as entity references; tab, line feed, carriage return
// and the controls U+007F..U+009F as decimal character references; the other
// C0 controls, U+FFFE, U+FFFF, surrogates and malformed UTF-8 bytes (which XML
// cannot carry at all) are dropped.
void AppendEscapedAttribute(std::string& out, std::string_view utf8);
std::string EscapeAttribute(std::string_view utf8);

// ISO-8859-1 narrow text (the driver's strings) as UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);
// UTF-8 as ISO-8859-1 text; a character beyond it, or a malformed byte, is "?".
std::string Utf8ToLatin1(std::string_view utf8);

// "file://" and the absolute form of `path` (a relative path is taken from
// `currentDir`), every byte other than the unreserved URI characters and "/"
// percent-encoded ("%20" for a blank).
std::string MakeFileUri(std::string_view path, std::string_view currentDir);

// "dir/name": one "/" between them; the name alone when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);
// The extension of the last path component, from its last "." on (dot
// included); empty when the component has no ".".
std::string_view PathExtension(std::string_view path);
bool IsAbsolutePath(std::string_view path);

// Locale-independent printf equivalents.
std::string FormatSigned(int64_t value);            // "%lld"
std::string FormatUnsigned(uint64_t value);         // "%llu"
std::string FormatGeneral15(double value);          // "%.15g"
std::string FormatScientific(double value);         // "%e"
std::string FormatHResult(int32_t hr);              // "0x%08X"
