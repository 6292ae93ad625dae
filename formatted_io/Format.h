// A format parsed once: the description the printf-style writer and the
// scanf-style reader run, instead of the format's text.
//
// Parsing splits the text into tokens by the write or the read grammar (the
// first kind of the table that matches at each place). For each single-value
// write directive (integer, real, character, string, enumeration keyword)
// whose text holds no "*" it also does, once, what the directive's handler
// would otherwise do to the text on every call: the size letter and the
// "$B"/"$C" and quote markers are taken out, the enumeration type name cut
// out, and what is left is parsed into the printf description (flags, width,
// precision, conversion) the number and string formatting core works from.
// A directive with "*" or "@" keeps only its kind and text: its handler
// prepares it per call.
//
// Member rows parse their constant command and reply formats once, on first
// use, for their member (ForMember): each enumeration directive (a prepared
// write, a read) then also holds its keyword table, looked up once for the
// member's property key as every call of the member would look it up. A
// format that arrives as text (a client's direct I/O) is parsed per call into
// the same description, its tables looked up by name when used. A CFormat
// views its text, which must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formatted_io/DirectiveText.h"
#include "formatted_io/IEnumFormatter.h"

enum class FormatSide : uint8_t { Write, Read };

// What a prepared single-value write directive takes and writes.
enum class WriteValue : uint8_t {
  None,     // not prepared: the handler works from the text
  Int32,    // an int32 argument, formatted as a 32-bit value
  Int16,    // an int32 argument, its low 16 bits ("h")
  Byte,     // an int32 argument, its low 8 bits ("b")
  Int64,    // an int64 argument ("I")
  Real,     // a double argument
  Char,     // an int32 argument, its low 8 bits as a character ("%c")
  Text,     // a const char* argument
  CString,  // a const std::string* argument ("$C")
  Bstr,     // a BSTR argument ("$B")
  Enum,     // an int32 argument (int16 for "VARIANT_BOOL") written as its keyword
};

// One token of a parsed format.
struct CFormatItem {
  int32_t kind = 0;     // CFormattedIo::WriteKind or ReadKind
  uint32_t offset = 0;  // the token's text within the format's text
  uint32_t length = 0;
  WriteValue value = WriteValue::None;
  char quote = 0;            // strings and keywords: the quote put around the text ('\'', '"' or none)
  uint32_t nameOffset = 0;   // enumeration keywords: the type name within the format's text
  uint32_t nameLength = 0;
  HRESULT specStatus = S_OK;  // the parse of the prepared directive (its failure is the directive's result)
  CPrintfSpec spec;
  CEnumBinding enumTable;  // enumeration keywords of a member's format: the table bound
};

class CFormat {
 public:
  // Parses `text` by the grammar of `side`. A rest that matches no kind
  // makes Status() E_UNEXPECTED (the interpreters then run nothing). The
  // token list grows on the heap only for formats of many tokens; an
  // allocation failure throws std::bad_alloc.
  CFormat(FormatSide side, std::string_view text);
  // The same for one member's calls, whose property key ("Interface.Property")
  // chooses the tables of the enumeration directives.
  struct ForMember {
    std::string_view propertyKey;
  };
  CFormat(FormatSide side, std::string_view text, ForMember member);
  // The text written as it stands: one literal token, no directive, no
  // "%%" rule (a command already formatted).
  struct VerbatimText {};
  CFormat(VerbatimText, std::string_view text);

  CFormat(const CFormat&) = delete;
  CFormat& operator=(const CFormat&) = delete;

  FormatSide Side() const noexcept { return m_side; }
  std::string_view Text() const noexcept { return m_text; }
  HRESULT Status() const noexcept { return m_status; }
  bool IsVerbatim() const noexcept { return m_verbatim; }
  const CFormatItem* begin() const noexcept { return m_items.begin(); }
  const CFormatItem* end() const noexcept { return m_items.end(); }
  size_t size() const noexcept { return m_items.size(); }
  std::string_view TextOf(const CFormatItem& item) const noexcept { return m_text.substr(item.offset, item.length); }
  std::string_view NameOf(const CFormatItem& item) const noexcept {
    return m_text.substr(item.nameOffset, item.nameLength);
  }
  // The enumeration type of a prepared keyword write, with its bound table.
  CEnumType EnumTypeOf(const CFormatItem& item) const noexcept { return item.enumTable.TypeNamed(NameOf(item)); }

 private:
  void Prepare(CFormatItem& item) const;

  std::string_view m_text;
  FormatSide m_side = FormatSide::Write;
  bool m_verbatim = false;
  HRESULT m_status = S_OK;
  CSmallVector<CFormatItem, 6> m_items;
};

// A format handed to a session operation: a parsed format, or text that the
// operation parses for the call.
class CFormatRef {
 public:
  CFormatRef(std::string_view text) noexcept : m_text(text) {}
  CFormatRef(const char* text) noexcept : m_text(text ? std::string_view(text) : std::string_view()) {}
  CFormatRef(const std::string& text) noexcept : m_text(text) {}
  CFormatRef(const CFormat& parsed) noexcept : m_text(parsed.Text()), m_parsed(&parsed) {}

  std::string_view Text() const noexcept { return m_text; }
  const CFormat* Parsed() const noexcept { return m_parsed; }

 private:
  std::string_view m_text;
  const CFormat* m_parsed = nullptr;
};
