#include "errors/MessageTable.h"

#include <algorithm>
#include <array>

namespace {

// The 45 entries: id, HRESULT, help context, text.
constexpr std::array<MessageTableEntry, 45> kMessages{{
    {1, MakeHr(0x00000000u), 0, "OrvaneTolm: Success.\r\n"},
    {2, MakeHr(0x80047000u), 0, "OrvaneTolm: Unrecoverable failure.\r\n"},
    {3, MakeHr(0x80047001u), 0, "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\n"},
    {4, MakeHr(0x80047002u), 0, "OrvaneTolm: Cannot open file.\r\n"},
    {5, MakeHr(0x80047003u), 0, "OrvaneTolm: Error reading file.\r\n"},
    {6, MakeHr(0x80047004u), 0, "OrvaneTolm: Error writing file.\r\n"},
    {7, MakeHr(0x8004700Bu), 0, "OrvaneTolm: The path name is invalid.\r\n"},
    {8, MakeHr(0x80047010u), 0, "OrvaneTolm: Invalid value '%1' for method '%2', parameter '%3'.\r\n"},
    {9, MakeHr(0x80047011u), 0, "OrvaneTolm: Does not support this class-compliant feature: method '%1'.\r\n"},
    {10, MakeHr(0x80047012u), 0, "OrvaneTolm: Does not support this class-compliant feature: property '%1'.\r\n"},
    {11, MakeHr(0x80047013u), 0,
     "OrvaneTolm: Does not support this class-compliant feature: Enumeration value '%1' passed as the value for "
     "parameter '%2' in method '%3'.\r\n"},
    {12, MakeHr(0x8004701Du), 0, "OrvaneTolm: A connection to the instrument has not been established.\r\n"},
    {13, MakeHr(0x80047020u), 0, "OrvaneTolm: Unknown channel name.\r\n"},
    {14, MakeHr(0x80047023u), 0, "OrvaneTolm: Too many files are opened.\r\n"},
    {15, MakeHr(0x80047044u), 0, "OrvaneTolm: A channel name is required.\r\n"},
    {16, MakeHr(0x80047049u), 0, "OrvaneTolm: The option string is missing an option name.\r\n"},
    {17, MakeHr(0x8004704Au), 0, "OrvaneTolm: The option string is missing an option value.\r\n"},
    {18, MakeHr(0x8004704Bu), 0, "OrvaneTolm: The '%1' name in the option string is unknown.\r\n"},
    {19, MakeHr(0x8004704Cu), 0, "OrvaneTolm: The '%1' value in the option string is unknown.\r\n"},
    {20, MakeHr(0x80047056u), 0, "OrvaneTolm: Could not allocate necessary memory.\r\n"},
    {21, MakeHr(0x80047057u), 0, "OrvaneTolm: Operation in progress.\r\n"},
    {22, MakeHr(0x80047058u), 0, "OrvaneTolm: Null pointer passed for method '%1', parameter '%2'.\r\n"},
    {23, MakeHr(0x80047059u), 0, "OrvaneTolm: Unexpected response from the instrument.\r\n"},
    {24, MakeHr(0x8004705Bu), 0, "OrvaneTolm: File not found.\r\n"},
    {25, MakeHr(0x8004705Cu), 0, "OrvaneTolm: Invalid file format.\r\n"},
    {26, MakeHr(0x8004705Du), 0, "OrvaneTolm: The instrument status is not available.\r\n"},
    {27, MakeHr(0x8004705Eu), 0, "OrvaneTolm: Instrument ID query failed.\r\n"},
    {28, MakeHr(0x8004705Fu), 0, "OrvaneTolm: Instrument reset failed.\r\n"},
    {29, MakeHr(0x80047060u), 0, "OrvaneTolm: Unknown resource.\r\n"},
    {30, MakeHr(0x80047061u), 0, "OrvaneTolm: The driver is already initialized.\r\n"},
    {31, MakeHr(0x80047062u), 0, "OrvaneTolm: The simulation state cannot be changed.\r\n"},
    {32, MakeHr(0x80047063u), 0,
     "OrvaneTolm: The number of levels in the selector is not valid for the '%1' repeated capability.\r\n"},
    {33, MakeHr(0x80047064u), 0, "OrvaneTolm: The range '%1' is not valid for the repeated capability '%2'.\r\n"},
    {34, MakeHr(0x80047065u), 0, "OrvaneTolm: Unknown name in selector.\r\n"},
    {35, MakeHr(0x80047066u), 0, "OrvaneTolm: The repeated capability selector is badly-formed.\r\n"},
    {36, MakeHr(0x80047067u), 0, "OrvaneTolm: Unknown physical repeated capability selector.\r\n"},
    {37, MakeHr(0x00047065u), 0, "OrvaneTolm: ID Query is not supported by this instrument.\r\n"},
    {38, MakeHr(0x00047066u), 0, "OrvaneTolm: Reset is not supported by this instrument.\r\n"},
    {39, MakeHr(0x00047067u), 0, "OrvaneTolm: Self test is not supported by this instrument.\r\n"},
    {40, MakeHr(0x00047068u), 0, "OrvaneTolm: Error query is not supported by this instrument.\r\n"},
    {41, MakeHr(0x00047069u), 0, "OrvaneTolm: Firmware revision query is not supported by this instrument.\r\n"},
    {42, MakeHr(0x80044214u), 16, "OrvaneTolm: I/O error: %1.\r\n"},
    {43, MakeHr(0x80044215u), 16, "OrvaneTolm: I/O timeout error: %1.\r\n"},
    {44, MakeHr(0x80044216u), 16, "OrvaneTolm: Instrument model does not support this feature: %1.\r\n"},
    {45, MakeHr(0x80041001u), 3, "OrvaneTolm: The trigger source is not set to software trigger.\r\n"},
}};

constexpr bool IdsInOrder() {
  for (std::size_t i = 0; i < kMessages.size(); ++i)
    if (kMessages[i].Id != static_cast<ErrorId>(i + 1)) return false;
  return true;
}
static_assert(IdsInOrder(), "the message table is indexed by id - 1");

constexpr std::array<MessageEntry, kMessages.size()> MakeResourceEntries() {
  std::array<MessageEntry, kMessages.size()> entries{};
  for (std::size_t i = 0; i < kMessages.size(); ++i)
    entries[i] = MessageEntry{static_cast<DWORD>(kMessages[i].Id), kMessages[i].Text};
  return entries;
}
constexpr std::array<MessageEntry, kMessages.size()> kResourceEntries = MakeResourceEntries();

}  // namespace

std::span<const MessageTableEntry> MessageTable() { return kMessages; }

const MessageTableEntry* FindMessage(ErrorId id) {
  return id >= kFirstErrorId && id <= kLastErrorId ? &kMessages[static_cast<std::size_t>(id - 1)] : nullptr;
}

const CMessageTable& DriverMessageTable() {
  static constexpr CMessageTable table(kResourceEntries);
  return table;
}

HRESULT ErrorIdHResult(ErrorId id) {
  const MessageTableEntry* entry = FindMessage(id);
  return entry ? entry->Hr : E_UNEXPECTED;
}

uint32_t ErrorIdHelpContext(ErrorId id) {
  const MessageTableEntry* entry = FindMessage(id);
  return entry ? entry->HelpContext : 0;
}

std::string InternalErrorText(ErrorId id, int32_t languageId, std::string_view reason) {
  constexpr std::size_t kBufferSize = 500;  // the text is cut to fit, NUL included
  std::string text =
      "Internal Error: Unable to retrieve and format error message from message table.\nResource ID = ";
  text += std::to_string(id);
  text += "\nLanguage ID = ";
  text += std::to_string(languageId);
  text += "\nReason = '";
  text += reason;
  text += "'";
  if (text.size() > kBufferSize - 1) text.resize(kBufferSize - 1);
  return text;
}
