// The driver's message table: the 45 error and warning texts by error id,
// with the HRESULT and help context each id raises.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errors/ErrorIds.h"
#include "errors/IErrorReporter.h"
#include "platform/com/HResult.h"
#include "platform/win/MessageTable.h"

struct MessageTableEntry {
  ErrorId Id;
  HRESULT Hr;        // 0 for id 1
  uint32_t HelpContext;  // non-zero only for 42..45
  std::string_view Text;  // as stored: with its %1..%3 inserts and the closing "\r\n"
};

inline constexpr ErrorId kFirstErrorId = 1;
inline constexpr ErrorId kLastErrorId = 45;
inline constexpr std::string_view kErrorHelpFile = "OrvaneTolm.chm";

// All 45 entries in id order.
std::span<const MessageTableEntry> MessageTable();
// The entry of an id, or null outside 1..45.
const MessageTableEntry* FindMessage(ErrorId id);
// HRESULT and help context of an id (E_UNEXPECTED and 0 outside 1..45).
HRESULT ErrorIdHResult(ErrorId id);
uint32_t ErrorIdHelpContext(ErrorId id);

// The text used when an id's message cannot be formatted: "Internal Error:
// Unable to retrieve and format error message from message table.\nResource
// ID = <id>\nLanguage ID = <language>\nReason = '<reason>'", cut to 499 bytes.
std::string InternalErrorText(ErrorId id, int32_t languageId, std::string_view reason);
// The table as the platform's message-table formatter sees it (the module's
// message-table resource).
const CMessageTable& DriverMessageTable();
