/*
 * Splits a format text into tokens and works out ahead of time what its write directives need. The
 * basic constructor matches tokens from left to right and, on the write side, passes each to
 * Prepare, which fills in the value type, quote and printf description. The ForMember constructor
 * runs that parse first and then binds keyword tables. Items store offsets into m_text, not
 * copies, so they have meaning only together with their format.
 */
#include "formatted_io/Format.h"

#include "formatted_io/EnumCommandTables.h"
#include "formatted_io/FormattedIo.h"
#include "platform/win/Text.h"

namespace {

// The quote a string directive asks for ("q" single, else "Q" double); every
// quote letter leaves the directive.
char TakeQuote(CDirective& d) {
  // Runs before ParseStringSpec, which expects a plain string conversion: "%Qs" gives a double
  // quote and leaves "%s".
  if (d.find('q') != CDirective::npos) {
    d.RemoveAll("q");
    return '\'';
  }
  if (d.find('Q') != CDirective::npos) {
    d.RemoveAll("Q");
    return '"';
  }
  return 0;
}

// Parses what is left of a string or keyword directive: a "%s" conversion.
HRESULT ParseStringSpec(const CDirective& d, CPrintfSpec* spec) {
  HRESULT hr = ParsePrintfSpec(d.view(), spec);
  // A parse failure keeps its own code; the conversion is examined only after success.
  if (SUCCEEDED(hr) && spec->conversion != 's') hr = E_UNEXPECTED;
  return hr;
}

}  // namespace

CFormat::CFormat(FormatSide side, std::string_view text) : m_text(text), m_side(side) {
  size_t pos = 0;
  while (pos < text.size()) {
    int32_t length = 0;
    const std::string_view rest = text.substr(pos);
    const int32_t kind = side == FormatSide::Write ? CFormattedIo::MatchWriteToken(rest, &length)
                                                   : CFormattedIo::MatchReadToken(rest, &length);
    // Items matched before this point stay in the list, so Status() must be checked before they
    // are run.
    if (kind < 0) {
      m_status = E_UNEXPECTED;
      return;
    }
    CFormatItem item;
    item.kind = kind;
    item.offset = static_cast<uint32_t>(pos);
    item.length = static_cast<uint32_t>(length);
    // Prepare reads the token through TextOf, so offset and length must be set first.
    if (side == FormatSide::Write) Prepare(item);
    m_items.push_back(item);
    pos += static_cast<size_t>(length);
  }
}

CFormat::CFormat(FormatSide side, std::string_view text, ForMember member) : CFormat(side, text) {
  for (size_t i = 0; i < m_items.size(); ++i) {
    CFormatItem& item = m_items[i];
    std::string_view name;
    // Tests value rather than kind: a keyword directive that Prepare left alone has no stored name
    // and stays unbound.
    if (side == FormatSide::Write && item.value == WriteValue::Enum)
      name = NameOf(item);
    else if (side == FormatSide::Read &&
             (item.kind == CFormattedIo::kReadEnum || item.kind == CFormattedIo::kReadEnumScanSet))
      name = EnumTypeNameIn(TextOf(item));
    else
      continue;
    // Bound is set even when the lookup gives null, so EnumTableOf does not repeat it.
    item.enumTable = CEnumBinding{true, GetEnumCommandConverter(name, member.propertyKey)};
  }
}

CFormat::CFormat(VerbatimText, std::string_view text) : m_text(text), m_verbatim(true) {
  // Empty text gives no items and a Status() of S_OK.
  if (text.empty()) return;
  CFormatItem item;
  item.kind = CFormattedIo::kWriteLiteral;
  item.length = static_cast<uint32_t>(text.size());
  m_items.push_back(item);
}

void CFormat::Prepare(CFormatItem& item) const {
  const std::string_view token = TextOf(item);
  // "*" takes its value per call; "@" is formatted by the modifier step.
  if (token.find('*') != std::string_view::npos || token.find('@') != std::string_view::npos) return;
  CDirective d(token);
  // Changes go to a copy that is stored only at the end, so an early return leaves the item at
  // WriteValue::None.
  CFormatItem prepared = item;
  switch (item.kind) {
    case CFormattedIo::kWriteInteger:
      if (d.Has('I')) {
        prepared.value = WriteValue::Int64;
        // "%Id" becomes "%I64d" before it is parsed.
        d.ReplaceAll("I", "I64");
      } else if (d.Has('b')) {
        prepared.value = WriteValue::Byte;
        d.erase(d.find('b'), 1);
      } else {
        prepared.value = d.Has('h') ? WriteValue::Int16 : WriteValue::Int32;
      }
      prepared.specStatus = ParsePrintfSpec(d.view(), &prepared.spec);
      // A bad directive is recorded in its own item and does not change m_status.
      if (SUCCEEDED(prepared.specStatus) && !IsIntegerConversion(prepared.spec.conversion))
        prepared.specStatus = E_UNEXPECTED;
      break;
    case CFormattedIo::kWriteReal:
      prepared.value = WriteValue::Real;
      prepared.specStatus = ParsePrintfSpec(d.view(), &prepared.spec);
      if (SUCCEEDED(prepared.specStatus) && !IsRealConversion(prepared.spec.conversion))
        prepared.specStatus = E_UNEXPECTED;
      break;
    case CFormattedIo::kWriteChar:
      prepared.value = WriteValue::Char;
      prepared.specStatus = ParsePrintfSpec(d.view(), &prepared.spec);
      break;
    case CFormattedIo::kWriteString:
      if (d.Has("$B")) {
        prepared.value = WriteValue::Bstr;
        d.RemoveAll("$B");
      } else {
        prepared.value = d.Has("$C") ? WriteValue::CString : WriteValue::Text;
        d.RemoveAll("$C");
      }
      prepared.quote = TakeQuote(d);
      prepared.specStatus = ParseStringSpec(d, &prepared.spec);
      break;
    case CFormattedIo::kWriteEnum: {
      const size_t open = d.find('{');
      const size_t close = d.find('}');
      if (open == CDirective::npos || close == CDirective::npos || open > close) return;
      // Taken from token, not from d: the offset below is a pointer difference and holds only for
      // a view into m_text.
      const std::string_view name = EnumTypeNameIn(token);
      prepared.value = WriteValue::Enum;
      prepared.nameOffset = static_cast<uint32_t>(name.data() - m_text.data());
      prepared.nameLength = static_cast<uint32_t>(name.size());
      // The braces go before TakeQuote, or a "q" in a type name would be taken as a quote letter.
      // In "%{Klock}s" open is 1 and close is 7, so 7 characters go and "%s" is left.
      d.erase(open, close - open + 1);
      d.RemoveAll("$C");
      prepared.quote = TakeQuote(d);
      prepared.specStatus = ParseStringSpec(d, &prepared.spec);
      break;
    }
    default:
      return;
  }
  item = prepared;
}
