/*
 * Builds the driver's message table at compile time from one macro list and looks entries up by
 * error id. The HRESULT and help-context getters both go through FindMessage and turn its null
 * into their own fallback. A second array, derived from the same entries, feeds the platform's
 * formatter, so ids and texts agree in both.
 */
#include "errors/MessageTable.h"

#include <algorithm>
#include <array>

namespace {

// The 45 entries, from the one list of errors.
#define ORTOLM_MESSAGE_ENTRY(name, id, hr, help, text) {kError##name, kHr##name, help, text},
constexpr std::array<MessageTableEntry, 45> kMessages{{ORTOLM_ERRORS(ORTOLM_MESSAGE_ENTRY)}};
#undef ORTOLM_MESSAGE_ENTRY

// Entry i must hold id i + 1, or FindMessage would return another id's entry.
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
  // Id 45 reads index 44; 0 and 46 give null before any indexing.
  return id >= kFirstErrorId && id <= kLastErrorId ? &kMessages[static_cast<std::size_t>(id - 1)] : nullptr;
}

const CMessageTable& DriverMessageTable() {
  static constexpr CMessageTable table(kResourceEntries);
  return table;
}

// Id 1 is in the table with Hr 0, so it returns 0, not E_UNEXPECTED.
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
  // Cutting comes last, so an overlong reason loses its tail and the closing quote.
  if (text.size() > kBufferSize - 1) text.resize(kBufferSize - 1);
  return text;
}
