/*
 * Turns stored message texts into finished strings. CMessageTable finds an id by a linear scan
 * over the span it was given and passes the text to FormatInserts, which substitutes in a single
 * left-to-right pass. SystemMessageText stands apart: it searches its own fixed table and returns
 * the text without formatting it. CMessageTable holds only a view, so its entries must outlive it.
 */
#include "platform/win/MessageTable.h"

#include "platform/win/Crt.h"

std::string FormatInserts(std::string_view text, std::span<const std::string_view> inserts) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char n = text[i + 1];
    if (n >= '1' && n <= '9') {
      // Takes at most two digits, so "%123" is insert 12 followed by a literal "3". With two
      // inserts, "%2!s!x" gives the second insert and then "x".
      size_t j = i + 2;
      size_t number = static_cast<size_t>(n - '0');
      if (j < text.size() && CrtIsDigit(text[j])) number = number * 10 + static_cast<size_t>(text[j++] - '0');
      // An optional "!printf-format!" after the number; inserts are texts, so it is passed over.
      if (j < text.size() && text[j] == '!') {
        // Without a closing "!" j stays put, and the "!" is copied as ordinary text.
        const size_t close = text.find('!', j + 1);
        if (close != std::string_view::npos) j = close + 1;
      }
      if (number <= inserts.size()) out.append(inserts[number - 1]);
      // The loop's ++i then lands on j, the first character after the whole placeholder.
      i = j - 1;
      continue;
    }
    switch (n) {
      case '0': return out;  // ends the message, no line break added
      case 'n': out.append("\r\n"); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back(' '); break;
      case '%': case '.': case '!': case ' ': out.push_back(n); break;
      default:
        out.push_back('%');
        out.push_back(n);
        break;
    }
    // Steps over the character after "%", so the second "%" of "%%" does not start a new
    // placeholder.
    ++i;
  }
  return out;
}

const std::string_view* CMessageTable::Find(DWORD id) const noexcept {
  for (const MessageEntry& e : m_entries) {
    if (e.id == id) return &e.text;
  }
  return nullptr;
}

DWORD CMessageTable::Format(DWORD id, std::span<const std::string_view> inserts, std::string& out) const {
  const std::string_view* text = Find(id);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return ERROR_MR_MID_NOT_FOUND;
  }
  // The text is built in full before out is assigned, so an insert may view the old contents of
  // out.
  out = FormatInserts(*text, inserts);
  return ERROR_SUCCESS;
}

std::string SystemMessageText(DWORD code) {
  static constexpr struct {
    DWORD code;
    std::string_view text;
  } kTexts[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
      {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
      {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
      {ERROR_WRITE_FAULT, "The system cannot write to the specified device.\r\n"},
      {ERROR_READ_FAULT, "The system cannot read from the specified device.\r\n"},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
      {ERROR_MORE_DATA, "More data is available.\r\n"},
      {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
      {ERROR_MR_MID_NOT_FOUND,
       "The message number 0x%1 has no text in the message table of %2.\r\n"},
      {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file.\r\n"},
      {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file.\r\n"},
      {ERROR_RESOURCE_LANG_NOT_FOUND,
       "The specified resource language ID cannot be found in the image file.\r\n"},
  };
  for (const auto& t : kTexts) {
    if (t.code == code) return std::string(t.text);
  }
  // The code is printed in decimal, so 5000 gives "Unknown error 5000." and the line ending.
  return "Unknown error " + std::to_string(code) + ".\r\n";
}
