// Message tables (compiled-in texts by id) and the FormatMessage-style
// formatter: %1..%99 are replaced by inserts in one pass and inserted text is
// never scanned again; "%%" gives "%", "%n" gives "\r\n", "%0" ends the
// message; "%." gives ".", "%!" gives "!", "% " gives " ". Any other "%" is
// kept as it is. An insert number without a supplied insert gives an empty text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/win/WinError.h"

struct MessageEntry {
  DWORD id;
  std::string_view text;  // as stored, usually ending in "\r\n"
};

// One pass over `text` with `inserts` (%1 is inserts[0]).
std::string FormatInserts(std::string_view text, std::span<const std::string_view> inserts);

// A table of texts; a view over constant data (entries in any order, ids unique).
class CMessageTable {
 public:
  constexpr explicit CMessageTable(std::span<const MessageEntry> entries) : m_entries(entries) {}
  // The stored text of an id; nullptr when there is none.
  const std::string_view* Find(DWORD id) const noexcept;
  // FormatMessage(FORMAT_MESSAGE_FROM_HMODULE) over this table: out receives
  // the formatted text and the result is ERROR_SUCCESS; for an id without a
  // text the result is ERROR_MR_MID_NOT_FOUND (also stored as the thread's last
  // error) and out is unchanged.
  DWORD Format(DWORD id, std::span<const std::string_view> inserts, std::string& out) const;
  std::span<const MessageEntry> Entries() const noexcept { return m_entries; }

 private:
  std::span<const MessageEntry> m_entries;
};

// The system's text for a Win32 error code, as FormatMessage FROM_SYSTEM with
// IGNORE_INSERTS gives it: inserts left as "%1", the line ending "\r\n" kept.
// Unknown codes give "Unknown error <code>.\r\n".
std::string SystemMessageText(DWORD code);
