// The registry file's text: reading it into a tree and writing a tree as text.
//
//   ORTOLM REGISTRY 1                          the first line, exactly
//   [HKEY_LOCAL_MACHINE\SOFTWARE\IVI]          a key by its full path (HKEY_LOCAL_MACHINE
//                                              or HKEY_CURRENT_USER first); its values follow
//   "IviStandardRootDir"=sz:"/opt/ivi"         REG_SZ
//   "Path"=expand_sz:"$HOME/ivi"               REG_EXPAND_SZ
//   "Flags"=dword:0000002A                     REG_DWORD, eight hex digits
//   "Blob"=bin3:"%00%01"                       any other type by its number (0 to 4294967295,
//                                              not 1, 2 or 4, which have their own forms), raw bytes
//
// Names and texts write '%', '"', '\', control bytes and bytes above 0x7E as
// %XX (two hex digits), and key names also ']'; so "%5C" in a key name is a
// backslash inside that one name, never a separator. Blank lines and lines
// starting with ';' are ignored; a carriage return ending a line is ignored.
// A key is written when it holds values or has no subkeys (the header of a
// subkey creates the keys above it), so the text never repeats a path just to
// name a key on the way: a save is about the size of what was read.
//
// Reading is strict, so that nothing read is written back as something else:
// a value type it does not know, a type number that does not fit 32 bits, a
// value given twice in one key, keys nested deeper than kRegistryMaxDepth, a
// line longer than kRegistryMaxLineBytes and a text longer than
// kRegistryMaxFileBytes are refused with the line and the reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win/RegistryTree.h"

inline constexpr std::size_t kRegistryMaxLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kRegistryMaxFileBytes = std::size_t{16} << 20;

struct RegistryTextError {
  std::size_t line = 0;  // 1-based; 0 when the reason concerns the whole text
  std::string reason;
  // "line 3: <reason>", or the reason alone.
  std::string Describe() const;
};

// Reads `text` into `out` (replaced only on success).
bool ParseRegistryText(std::string_view text, RegistryTrees& out, RegistryTextError& error);

// The text of `trees`; false when it would not be read again (a line or the
// whole text past its cap), and `error` says which.
bool WriteRegistryText(const RegistryTrees& trees, std::string& out, RegistryTextError& error);
