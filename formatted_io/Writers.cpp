// The printf-style interpreter, FormatString and its string sink, the write
// handlers of single values, the string writers and the number writers with
// their numeric modifiers.
#include <cmath>
#include <type_traits>

#include "formatted_io/FormattedIo.h"
#include "platform/win/Text.h"

namespace {

using WriteHandler = HRESULT (*)(IIoBuffer*, IEnumFormatter*, std::string_view, CArgCursor&);

// The handlers that need no enumeration formatter, in the table's shape.
using PlainWrite = HRESULT (*)(IIoBuffer*, std::string_view, CArgCursor&);
// Adapts a handler that takes no enumeration formatter to the table's signature. The target is a
// template argument, so each instance is an ordinary function whose address can sit in a constexpr
// table.
template <PlainWrite Write>
HRESULT Plain(IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
  return Write(s, t, a);
}
// Takes nothing from the cursor, so literal text never shifts the arguments of the directives
// after it.
HRESULT Literal(IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor&) {
  return CFormattedIo::WriteLiteral(s, t);
}
// Serves two token kinds with one body: the table's Block<true> and Block<false> entries differ
// only in the flag handed to WriteBlockDirective.
template <bool Definite>
HRESULT Block(IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
  return CFormattedIo::WriteBlockDirective(s, t, a, Definite);
}

// Index = write token kind.
constexpr WriteHandler kWriteHandlers[CFormattedIo::kWriteKindCount] = {
    &Literal,
    &Plain<&CFormattedIo::WriteIntegerDirective>,
    &Plain<&CFormattedIo::WriteIntegerArrayDirective>,
    &Plain<&CFormattedIo::WriteRealDirective>,
    &Plain<&CFormattedIo::WriteRealArrayDirective>,
    &Block<true>,
    &Block<false>,
    &Plain<&CFormattedIo::WriteRawBinaryDirective>,
    &Plain<&CFormattedIo::WriteCharDirective>,
    &Plain<&CFormattedIo::WriteStringDirective>,
    &Plain<&CFormattedIo::WriteStringArrayDirective>,
    &CFormattedIo::WriteEnumDirective,
    &CFormattedIo::WriteEnumArrayDirective,
};

// The kinds that the skip flag passes over: arrays, blocks, raw binary.
constexpr bool kSkippable[CFormattedIo::kWriteKindCount] = {false, false, true,  false, true, true, true,
                                                              true,  false, false, true,  false, true};

// The integer value of a number for "@1", "@H", "@Q", "@B": integers as they
// are, reals rounded half away from zero into a 32-bit int (refused when they
// do not fit, and for NaN and infinities).
template <class T>
HRESULT IntegerValue(T value, int64_t* out) {
  if constexpr (std::is_floating_point_v<T>) {
    double v = static_cast<double>(value);
    // The coarse bound comes before llround, whose result is unspecified when the rounded value
    // does not fit a long long. The exact 32-bit test has to wait for the rounding.
    if (!std::isfinite(v) || std::fabs(v) > 4.0e9) return E_UNEXPECTED;
    long long r = std::llround(v);
    // Tested on the rounded value: 2147483647.4 becomes 2147483647 and passes, while 2147483647.5
    // becomes 2147483648 and is refused.
    if (r < INT32_MIN || r > INT32_MAX) return E_UNEXPECTED;
    *out = r;
  } else {
    *out = static_cast<int64_t>(value);
  }
  return S_OK;
}

// Puts "#H" / "#Q" in front of the digits of `text`, taking the room from the
// field's padding where there is some.
void PlacePrefix(std::string_view prefix, const CDirective& final, const CShortString& text, CShortString& out) {
  std::string_view t = text.view();
  out.clear();
  // Left-justified field, where the padding trails the digits: "FF    " gives up two trailing
  // blanks and becomes "#HFF  ", still six wide.
  if (final.Has('-')) {
    size_t blank = t.find(' ');
    std::string_view number = t.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : t.substr(blank);
    // The min matters because removing more than the view holds is undefined. With one blank or
    // none the field simply grows by what is lacking.
    rest.remove_prefix(std::min<size_t>(2, rest.size()));
    out.append(prefix);
    out.append(number);
    out.append(rest);
  } else if (!t.empty() && t[0] == ' ') {
    // Right-justified field: "    FF" has four leading blanks, keeps two, and becomes "  #HFF".
    // For a text of blanks alone, lead is set to the whole length.
    size_t lead = t.find_first_not_of(' ');
    if (lead == std::string_view::npos) lead = t.size();
    out.append(lead - std::min<size_t>(2, lead), ' ');
    out.append(prefix);
    out.append(TrimView(t));
  } else if (!t.empty() && t[0] == '0') {
    // A leading zero may be padding, precision digits or the number itself. A precision in the
    // directive decides how many of the zeros may be given up.
    size_t dot = final.find('.', 1);
    if (dot != CDirective::npos) {
      size_t precision = static_cast<size_t>(std::max(0, CrtAtoi(final.view().substr(dot + 1))));
      // Characters are dropped only while the text is longer than the precision, and two at most.
      // "0000FF" under precision 6 loses nothing and becomes "#H0000FF", wider than before.
      for (int dropped = 0; t.size() > precision && dropped < 2; ++dropped) t.remove_prefix(1);
      out.append(prefix);
      out.append(t);
    } else {
      // Without a precision the zeros are padding: "0000FF" loses two and becomes "#H00FF". A lone
      // "0" loses none and becomes "#H0", and "0FF" loses its single zero.
      size_t zeros = t.find_first_not_of('0');
      if (zeros == std::string_view::npos) zeros = t.size() - 1;  // the last zero is the number's digit
      size_t drop = std::min<size_t>(2, zeros);
      out.append(prefix);
      out.append(t.substr(drop));
    }
  } else {
    // No padding to draw on, so the prefix makes the text two characters longer.
    out.append(prefix);
    out.append(t);
  }
}

}  // namespace

// ---- interpreter -------------------------------------------------------------------

HRESULT CFormattedIo::Printf(IIoBuffer* sink, IEnumFormatter* formatter, const CFormat& format, CArgCursor& args,
                             bool skip) {
  // The order of the checks shows in the result: a null sink fails even for an empty format, and
  // an empty format succeeds before its status or side is looked at.
  if (!sink) return E_INVALIDARG;
  if (format.Text().empty()) return S_OK;
  if (FAILED(format.Status())) return format.Status();
  // An item's kind indexes the write tables below, so a format parsed for reading would select
  // unrelated handlers.
  if (format.Side() != FormatSide::Write) return E_INVALIDARG;
  return HrFromException([&]() -> HRESULT {
    HRESULT status = S_OK;
    for (const CFormatItem& item : format) {
      // A skipped item neither writes nor takes anything from the cursor, so the next item gets
      // the argument the skipped one would have had.
      if (skip && kSkippable[item.kind]) continue;
      const std::string_view text = format.TextOf(item);
      // Literals are handled here rather than through the table because a verbatim format must
      // keep "%%" as two characters, which WriteLiteral would reduce to one. Other items use the
      // description made at parse time if there is one, else the handler for their kind.
      if (item.kind == kWriteLiteral)
        status = format.IsVerbatim() ? WriteVerbatim(sink, text) : WriteLiteral(sink, text);
      else if (item.value != WriteValue::None)
        status = WritePrepared(sink, formatter, format, item, args);
      else
        status = kWriteHandlers[item.kind](sink, formatter, text, args);
      // Stops at the first failure. What earlier items wrote and the arguments already taken are
      // not rolled back.
      if (FAILED(status)) break;
    }
    // This is the status of the last item handled, so a success code other than S_OK from the sink
    // can reach the caller. It stays S_OK when every item was skipped.
    return status;
  });
}

// Parses the text anew on each call and hands over to the overload above. A caller that repeats a
// format can keep a CFormat and avoid the parsing.
HRESULT CFormattedIo::Printf(IIoBuffer* sink, IEnumFormatter* formatter, std::string_view format, CArgCursor& args,
                             bool skip) {
  if (!sink) return E_INVALIDARG;
  if (format.empty()) return S_OK;
  // Parsing sits inside the wrapper too, so that an exception from building the CFormat is handled
  // like one thrown while writing.
  return HrFromException([&] {
    const CFormat parsed(FormatSide::Write, format);
    return Printf(sink, formatter, parsed, args, skip);
  });
}

// The sink lives only for this call and appends to the caller's string through a pointer. If an
// item fails, the text of the items before it remains in the target.
HRESULT CFormattedIo::FormatString(std::string* target, IEnumFormatter* formatter, const CFormat& format,
                                   CArgCursor& args) {
  if (!target) return E_POINTER;
  CCStringWriter writer(target);
  return Printf(&writer, formatter, format, args, false);
}

// Same as above for an unparsed format; the text is parsed inside Printf.
HRESULT CFormattedIo::FormatString(std::string* target, IEnumFormatter* formatter, std::string_view format,
                                   CArgCursor& args) {
  if (!target) return E_POINTER;
  CCStringWriter writer(target);
  return Printf(&writer, formatter, format, args, false);
}

// Only a token that is exactly "%%" is reduced, so an escaped percent sign must arrive as a token
// of its own. Within longer text it would go out as two characters.
HRESULT CFormattedIo::WriteLiteral(IIoBuffer* sink, std::string_view token) {
  if (token == "%%") token = "%";
  return WriteVerbatim(sink, token);
}

HRESULT CFormattedIo::WriteVerbatim(IIoBuffer* sink, std::string_view token) {
  // Runs without a newline go out in one write; each newline is written with
  // flush true, which ends the message on the instrument buffer.
  HRESULT status = S_OK;
  while (!token.empty()) {
    // For "A\nB" the passes write "A", then the newline with flush, then "B" without one. Text
    // after the last newline is therefore left unflushed here.
    size_t nl = token.find('\n');
    std::string_view run = token.substr(0, nl);
    // Two newlines in a row, or one at the start, give an empty run, for which no write is made.
    if (!run.empty()) {
      int written = 0;
      status = sink->Write(reinterpret_cast<const BYTE*>(run.data()), static_cast<int>(run.size()), &written, false);
      if (FAILED(status)) return status;
      // A sink that reports success but takes fewer bytes than offered counts as failed; the
      // remainder is not retried.
      if (written != static_cast<int>(run.size())) return E_UNEXPECTED;
    }
    if (nl == std::string_view::npos) break;
    status = sink->WriteChar('\n', true);
    if (FAILED(status)) return status;
    token.remove_prefix(nl + 1);
  }
  return status;
}

// ---- prepared directives ---------------------------------------------------------
//
// What the handlers below do with a directive's text, done from the
// description made at parse time: the same arguments taken in the same
// order, the same failures at the same points.

namespace {

// The caller has already taken the value when the status of the parsed spec is looked at. A bad
// directive thus still uses up its argument, as it does in the text handlers, which parse after
// taking.
HRESULT WriteInteger(IIoBuffer* sink, const CFormatItem& item, int64_t value) {
  if (FAILED(item.specStatus)) return item.specStatus;
  CShortString text;
  HRESULT hr = FormatIntegerSpec(item.spec, value, text);
  if (FAILED(hr)) return hr;
  return WriteWholeText(sink, text);
}

}  // namespace

// Picks the argument type from item.value, takes the argument, then checks the spec and formats.
// Keep that order in each case: it decides how far the cursor has moved and which error is
// reported when several apply.
HRESULT CFormattedIo::WritePrepared(IIoBuffer* sink, IEnumFormatter* formatter, const CFormat& format,
                                   const CFormatItem& item, CArgCursor& args) {
  HRESULT hr;
  switch (item.value) {
    case WriteValue::Int64: {
      int64_t value = 0;
      if (FAILED(hr = args.Take(value))) return hr;
      return WriteInteger(sink, item, value);
    }
    // Arguments narrower than int are promoted in a variable argument list, so all three are taken
    // as 32 bits and cut down afterwards. As a byte 300 becomes 44 and -1 becomes 255; as 16 bits
    // 40000 becomes -25536.
    case WriteValue::Int32:
    case WriteValue::Int16:
    case WriteValue::Byte: {
      int32_t value = 0;
      if (FAILED(hr = args.Take(value))) return hr;
      if (item.value == WriteValue::Byte) return WriteInteger(sink, item, static_cast<uint8_t>(value));
      if (item.value == WriteValue::Int16) return WriteInteger(sink, item, static_cast<int16_t>(value));
      return WriteInteger(sink, item, value);
    }
    case WriteValue::Real: {
      double value = 0;
      if (FAILED(hr = args.Take(value))) return hr;
      if (FAILED(item.specStatus)) return item.specStatus;
      CShortString text;
      if (FAILED(hr = FormatRealSpec(item.spec, value, text))) return hr;
      return WriteWholeText(sink, text);
    }
    case WriteValue::Char: {
      int32_t value = 0;
      if (FAILED(hr = args.Take(value))) return hr;
      if (FAILED(item.specStatus)) return item.specStatus;
      // Only the low byte counts. The view built on it has an explicit length of one, so a zero
      // byte is passed on as one character and not as empty text.
      const char c = static_cast<char>(value & 0xFF);
      CShortString text;
      if (FAILED(hr = FormatTextSpec(item.spec, std::string_view(&c, 1), text))) return hr;
      return WriteWholeText(sink, text);
    }
    case WriteValue::Text: {
      const char* text = nullptr;
      if (FAILED(hr = args.Take(text))) return hr;
      // A null pointer is refused only after it has been taken, and before the spec is checked, so
      // it wins over a bad directive.
      if (!text) return E_INVALIDARG;
      if (FAILED(item.specStatus)) return item.specStatus;
      return WriteQuotedText(sink, item.spec, item.quote, text, false);
    }
    case WriteValue::CString: {
      const std::string* text = nullptr;
      if (FAILED(hr = args.Take(text))) return hr;
      if (!text) return E_INVALIDARG;
      if (FAILED(item.specStatus)) return item.specStatus;
      return WriteQuotedText(sink, item.spec, item.quote, *text, false);
    }
    case WriteValue::Bstr: {
      const OLECHAR* text = nullptr;
      if (FAILED(hr = args.Take(text))) return hr;
      if (!text) return E_INVALIDARG;
      // Converted before the spec is checked, because the text handler also converts first and
      // parses after. The narrow copy must outlive the write, which only gets a view of it.
      const std::string narrow = BstrToNarrow(const_cast<BSTR>(text));
      if (FAILED(item.specStatus)) return item.specStatus;
      return WriteQuotedText(sink, item.spec, item.quote, narrow, false);
    }
    case WriteValue::Enum: {
      // Checked before the cursor is touched, so without a formatter the argument is not consumed.
      if (!formatter) return E_INVALIDARG;
      int32_t value = 0;
      if (FAILED(hr = args.Take(value))) return hr;
      const CEnumType type = format.EnumTypeOf(item);
      // VARIANT_BOOL is a 16-bit type whose true value is -1. If the upper half arrives as zeros,
      // 65535 has to be sign-extended back to -1 before the keyword is looked up.
      if (type.name == "VARIANT_BOOL") value = static_cast<int16_t>(value);
      std::string keyword;
      if (FAILED(hr = formatter->FormatEnumValue(type, value, &keyword))) return hr;
      if (FAILED(item.specStatus)) return item.specStatus;
      return WriteQuotedText(sink, item.spec, item.quote, keyword, false);
    }
    // Printf sends such items straight to the table; a direct caller gets the same handler through
    // the return below.
    case WriteValue::None:
      break;
  }
  return kWriteHandlers[item.kind](sink, formatter, format.TextOf(item), args);
}

// ---- handlers of single values --------------------------------------------------

HRESULT CFormattedIo::WriteIntegerDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  // The cursor goes in before the value is taken, so whatever the preparation takes from it must
  // stand ahead of the value in the argument list.
  HRESULT hr = PrepareWriteDirective(d, args);
  if (FAILED(hr)) return hr;
  if (d.Has('I')) {
    int64_t value = 0;
    if (FAILED(hr = args.Take(value))) return hr;
    d.ReplaceAll("I", "I64");
    return WriteNumber<int64_t>(sink, d, value);
  }
  int32_t value = 0;
  if (d.Has('b')) {
    if (FAILED(hr = args.Take(value))) return hr;
    // The "b" is taken out and its effect moves to the cast: "%bd" becomes "%d", formatted from a
    // value already reduced to 0..255.
    d.erase(d.find('b'), 1);
    return WriteNumber<uint8_t>(sink, d, static_cast<uint8_t>(value));
  }
  if (FAILED(hr = args.Take(value))) return hr;
  // Unlike "b", the "h" stays in the directive, and the value is narrowed as well.
  if (d.Has('h')) return WriteNumber<int16_t>(sink, d, static_cast<int16_t>(value));
  return WriteNumber<int32_t>(sink, d, value);
}

HRESULT CFormattedIo::WriteRealDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  HRESULT hr = PrepareWriteDirective(d, args);
  if (FAILED(hr)) return hr;
  // A float passed through a variable argument list arrives as a double, so one type serves both.
  double value = 0;
  if (FAILED(hr = args.Take(value))) return hr;
  return WriteNumber<double>(sink, d, value);
}

HRESULT CFormattedIo::WriteCharDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  HRESULT hr = PrepareWriteDirective(d, args);
  if (FAILED(hr)) return hr;
  int32_t value = 0;
  if (FAILED(hr = args.Take(value))) return hr;
  char c = static_cast<char>(value & 0xFF);
  CPrintfSpec spec;
  // Parsed only after the argument is taken; the prepared path checks its stored status at the
  // same point.
  if (FAILED(hr = ParsePrintfSpec(d.view(), &spec))) return hr;
  CShortString text;
  if (FAILED(hr = FormatTextSpec(spec, std::string_view(&c, 1), text))) return hr;
  return WriteWholeText(sink, text);
}

HRESULT CFormattedIo::WriteStringDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  HRESULT hr = PrepareWriteDirective(d, args);
  if (FAILED(hr)) return hr;
  // The marker decides the pointer type read from the cursor: "$B" a wide string, "$C" a pointer
  // to a std::string, none a plain char pointer. Nothing here can verify it, so the caller must
  // pass what the directive names.
  if (d.Has("$B")) {
    const OLECHAR* text = nullptr;
    if (FAILED(hr = args.Take(text))) return hr;
    if (!text) return E_INVALIDARG;
    return WriteBstrArgument(sink, d, const_cast<BSTR>(text), false);
  }
  if (d.Has("$C")) {
    const std::string* text = nullptr;
    if (FAILED(hr = args.Take(text))) return hr;
    if (!text) return E_INVALIDARG;
    return WriteCStringArgument(sink, d, *text, false);
  }
  const char* text = nullptr;
  if (FAILED(hr = args.Take(text))) return hr;
  if (!text) return E_INVALIDARG;
  return WriteCStringArgument(sink, d, std::string_view(text), false);
}

HRESULT CFormattedIo::WriteEnumDirective(IIoBuffer* sink, IEnumFormatter* formatter, std::string_view token,
                                         CArgCursor& args) {
  if (!formatter) return E_INVALIDARG;
  CDirective d(token);
  CShortString name;
  // Besides preparing the directive, this call fills in the enumeration's type name, which both
  // the boolean test and the keyword lookup below rely on.
  HRESULT hr = PrepareWriteDirective(d, args, &name);
  if (FAILED(hr)) return hr;
  int32_t value = 0;
  if (FAILED(hr = args.Take(value))) return hr;
  if (name.view() == "VARIANT_BOOL") value = static_cast<int16_t>(value);
  return WriteEnumText(sink, formatter, d, name.view(), value, false);
}

// ---- string writers ---------------------------------------------------------------

HRESULT CFormattedIo::WriteEnumText(IIoBuffer* sink, IEnumFormatter* formatter, const CDirective& directive,
                                   std::string_view typeName, int32_t value, bool flush) {
  if (!formatter) return E_INVALIDARG;
  std::string keyword;
  HRESULT hr = formatter->FormatEnumValue(typeName, value, &keyword);
  if (FAILED(hr)) return hr;
  return WriteCStringArgument(sink, directive, keyword, flush);
}

HRESULT CFormattedIo::WriteCStringArgument(IIoBuffer* sink, const CDirective& directive, std::string_view text,
                                           bool flush) {
  CDirective d(directive);
  // The marker has to go before the directive is parsed as a printf spec. Plain char strings and
  // enumeration keywords come through here as well, and for them there may be nothing to remove.
  d.RemoveAll("$C");
  return WriteStringArgument(sink, d, text, flush);
}

HRESULT CFormattedIo::WriteBstrArgument(IIoBuffer* sink, const CDirective& directive, BSTR text, bool flush) {
  CDirective d(directive);
  d.RemoveAll("$B");
  std::string narrow = BstrToNarrow(text);
  return WriteStringArgument(sink, d, std::string_view(narrow), flush);
}

HRESULT CFormattedIo::WriteStringArgument(IIoBuffer* sink, const CDirective& directive, std::string_view text,
                                          bool flush) {
  CDirective d(directive);
  char quote = 0;
  // The quote letters are not printf syntax, so they are stripped and remembered as the quote
  // character before the spec is parsed.
  if (d.find('q') != CDirective::npos) {
    d.RemoveAll("q");
    quote = '\'';
  } else if (d.find('Q') != CDirective::npos) {
    d.RemoveAll("Q");
    quote = '"';
  }
  CPrintfSpec spec;
  HRESULT hr = ParsePrintfSpec(d.view(), &spec);
  if (FAILED(hr)) return hr;
  // Once markers and quote letters are gone, anything but a plain "s" conversion is refused before
  // output starts.
  if (spec.conversion != 's') return E_UNEXPECTED;
  return WriteQuotedText(sink, spec, quote, text, flush);
}

HRESULT CFormattedIo::WriteQuotedText(IIoBuffer* sink, const CPrintfSpec& spec, char quote, std::string_view text,
                                      bool flush) {
  size_t nul = text.find('\0');
  // Text ends at its first NUL, as with printf's "%s", even when a std::string holds more after
  // it.
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (!quote && spec.conversion == 's' && spec.width <= 0 && spec.precision < 0) {
    // Nothing to quote, pad or cut: the text goes out as it stands.
    int written = 0;
    // An empty text still reaches the sink, with a valid pointer and count 0, so that a requested
    // flush is not lost.
    const HRESULT hr = sink->Write(reinterpret_cast<const BYTE*>(text.empty() ? "" : text.data()),
                                   static_cast<int>(text.size()), &written, flush);
    if (FAILED(hr)) return hr;
    return written == static_cast<int>(text.size()) ? hr : E_UNEXPECTED;
  }
  CShortString value;
  // The quotes are added before formatting and so count towards width and precision: AB in single
  // quotes is four characters and gets two blanks in a field of six. The text then points into
  // value, which must live until the formatting is done.
  if (quote) {
    value.push_back(quote);
    value.append(text);
    value.push_back(quote);
    text = value.view();
  }
  CShortString formatted;
  HRESULT hr = FormatTextSpec(spec, text, formatted);
  if (FAILED(hr)) return hr;
  return WriteWholeText(sink, formatted, flush);
}

// ---- number writers ----------------------------------------------------------------

template <class T>
HRESULT CFormattedIo::FormatNumber(const CDirective& directive, T value, CShortString& out) {
  // The search starts behind the leading percent sign. A numeric modifier takes over the whole
  // conversion; otherwise T alone chooses between the real and the integer formatter.
  size_t at = directive.find('@', 1);
  if (at != CDirective::npos) return FormatNumericModifier<T>(directive, at, value, out);
  if constexpr (std::is_floating_point_v<T>) return FormatRealDirective(directive.view(), value, out);
  else return FormatIntegerDirective(directive.view(), static_cast<int64_t>(value), out);
}

// Formats completely before writing, so a refused value or directive leaves the sink untouched.
template <class T>
HRESULT CFormattedIo::WriteNumber(IIoBuffer* sink, const CDirective& directive, T value) {
  CShortString text;
  HRESULT hr = FormatNumber<T>(directive, value, text);
  if (FAILED(hr)) return hr;
  return WriteWholeText(sink, text);
}

// Rewrites the directive into a plain printf one. For "%8@Hd" and 255 the conversion becomes X and
// "@H" is cut out, leaving "%8X"; that gives FF behind six blanks, and PlacePrefix uses two of
// them to make "    #HFF".
template <class T>
HRESULT CFormattedIo::FormatNumericModifier(const CDirective& directive, size_t atPos, T value, CShortString& out) {
  char letter = atPos + 1 < directive.size() ? directive[atPos + 1] : '\0';
  // Binary leaves early because it lays out its own field instead of going through a printf
  // conversion.
  if (letter == 'B') return FormatBinaryModifier<T>(directive, value, out);
  // The size letter right before the conversion goes: "L", "b", "h", "l", "I" or the whole "I64".
  CDirective d(directive);
  size_t n = d.size();
  // The three-character size is tested first, since in "I64d" the character before the conversion
  // is the 4, which the single-letter test would not recognise.
  if (n >= 4 && d.view().substr(n - 4, 3) == "I64") d.erase(n - 4, 3);
  else if (n >= 2 && std::string_view("LbhlI").find(d[n - 2]) != std::string_view::npos) d.erase(n - 2, 1);
  std::string_view prefix;
  char conversion;
  switch (letter) {
    case '1': conversion = 'd'; break;
    case '2': conversion = 'f'; break;
    case '3': conversion = 'E'; break;
    case 'H': conversion = 'X', prefix = "#H"; break;
    case 'Q': conversion = 'o', prefix = "#Q"; break;
    default: return E_UNEXPECTED;
  }
  d[d.size() - 1] = conversion;
  // Position atPos is still right here: the size letter removed above stood behind the modifier,
  // and the conversion was replaced in place.
  d.erase(atPos, 2);
  HRESULT hr;
  // These two accept integers too: 5 under "%.2@2d" is formatted with "%.2f" as 5.00.
  if (letter == '2' || letter == '3') return FormatRealDirective(d.view(), static_cast<double>(value), out);
  int64_t integer = 0;
  if (FAILED(hr = IntegerValue(value, &integer))) return hr;
  CShortString text;
  // The size was stripped above, so a 64-bit value needs it put back. The other types, including
  // reals already rounded to 32 bits, use the directive as it is.
  if constexpr (std::is_same_v<T, int64_t>) hr = FormatWithInt64Prefix(d, integer, text);
  else hr = FormatIntegerDirective(d.view(), integer, text);
  if (FAILED(hr)) return hr;
  if (prefix.empty()) {
    out = text;
    return S_OK;
  }
  PlacePrefix(prefix, d, text, out);
  return S_OK;
}

// Builds prefix, digits and padding by hand, reading the flags, width and precision straight from
// the directive's text.
template <class T>
HRESULT CFormattedIo::FormatBinaryModifier(const CDirective& directive, T value, CShortString& out) {
  CDirective d(directive);
  // Otherwise the 64 in the size would be read as a field width by the scan below.
  d.RemoveAll("I64");
  int precision = -1, width = -1;
  bool zeroPad = false;
  for (size_t i = 0; i < d.size(); ++i) {
    char c = d[i];
    if (c == '.') {
      precision = std::max(0, CrtAtoi(d.view().substr(i + 1)));
      break;
    }
    // Only the first zero ahead of a width is the flag: in "%010" it sets zeroPad, and the
    // following 10 is the width.
    if (c == '0' && !zeroPad && width < 0) {
      zeroPad = true;
    } else if (CrtIsDigit(c)) {
      int64_t run = 0;
      // Capped one above the limit, so a long row of digits cannot overflow and is still refused
      // by the check after the loop.
      for (; i < d.size() && CrtIsDigit(d[i]); ++i) run = std::min<int64_t>(run * 10 + (d[i] - '0'), kMaxFieldWidth + 1);
      // The inner loop stopped one past the last digit; stepping back keeps the outer increment
      // from skipping that character.
      --i;
      width = static_cast<int>(run);
    }
  }
  if (precision > kMaxFieldWidth || width > kMaxFieldWidth) return E_INVALIDARG;
  int64_t integer = 0;
  HRESULT hr = IntegerValue(value, &integer);
  if (FAILED(hr)) return hr;
  // The argument type decides the digit routine: 64 bits for int64_t, 32 for the others, whose
  // values all fit after IntegerValue.
  std::string digits = std::is_same_v<T, int64_t> ? CrtI64toa(integer, 2) : CrtItoa(static_cast<int32_t>(integer), 2);
  out.assign("#B");
  // Precision counts digits without the prefix: 5 with precision 5 gives "#B00101".
  if (precision > static_cast<int>(digits.size())) out.append(static_cast<size_t>(precision) - digits.size(), '0');
  out.append(digits);
  // Width does count the prefix. For 5 in a field of eight, "#B101" lacks three characters.
  if (width >= 1 && out.size() < static_cast<size_t>(width)) {
    size_t fill = static_cast<size_t>(width) - out.size();
    // The minus flag wins and gives "#B101   ". Zero padding goes in behind the prefix,
    // "#B000101", and is ignored when a precision is set, as printf does for integers. Otherwise
    // blanks go in front.
    if (d.Has('-')) out.append(fill, ' ');
    else if (zeroPad && precision < 0) out.insert(2, CShortString(std::string(fill, '0')).view());
    else out.insert(0, CShortString(std::string(fill, ' ')).view());
  }
  return S_OK;
}

HRESULT CFormattedIo::FormatWithInt64Prefix(const CDirective& directive, int64_t value, CShortString& out) {
  CDirective d(directive);
  // Guards the position below, since size() - 1 would wrap around on an empty directive.
  if (d.empty()) return E_UNEXPECTED;
  // The size belongs right before the conversion letter: "%8X" becomes "%8I64X".
  d.insert(d.size() - 1, "I64");
  return FormatIntegerDirective(d.view(), value, out);
}

// The template bodies exist only in this source file, so other files can link only against the
// types instantiated here. A new number type needs its own line below.
#define ORTOLM_NUMBER_WRITERS(T)                                                                              \
  template HRESULT CFormattedIo::FormatNumber<T>(const CDirective&, T, CShortString&);                      \
  template HRESULT CFormattedIo::WriteNumber<T>(IIoBuffer*, const CDirective&, T);                          \
  template HRESULT CFormattedIo::FormatNumericModifier<T>(const CDirective&, size_t, T, CShortString&);     \
  template HRESULT CFormattedIo::FormatBinaryModifier<T>(const CDirective&, T, CShortString&);
ORTOLM_NUMBER_WRITERS(uint8_t)
ORTOLM_NUMBER_WRITERS(int16_t)
ORTOLM_NUMBER_WRITERS(int32_t)
ORTOLM_NUMBER_WRITERS(int64_t)
ORTOLM_NUMBER_WRITERS(float)
ORTOLM_NUMBER_WRITERS(double)
#undef ORTOLM_NUMBER_WRITERS

// ---- the string sink -----------------------------------------------------------------

HRESULT CFormattedIo::CCStringWriter::ReadChar(char*) { return E_NOTIMPL; }
// The sink is write-only: reading and buffer sizing report E_NOTIMPL instead of pretending to
// work.
HRESULT CFormattedIo::CCStringWriter::ReadBstr(BSTR*, int, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::ReadSafeArray(SAFEARRAY**, int, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::ReadChars(char*, int, int*, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::Read(BYTE*, int, int*, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::UnreadChar() { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::ReadBinary(BYTE*, int, int*, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::FlushRead() { return E_NOTIMPL; }
// Must succeed although nothing is buffered: WriteVerbatim asks for a flush at each newline, and a
// failure here would stop the formatting there.
HRESULT CFormattedIo::CCStringWriter::FlushWrite(bool) { return S_OK; }
HRESULT CFormattedIo::CCStringWriter::SetBufferSize(int, int) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::GetReadBufferSize(int*) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::GetWriteBufferSize(int*) { return E_NOTIMPL; }
bool CFormattedIo::CCStringWriter::GetSwapBytes() { return false; }
// The setting is ignored and GetSwapBytes stays false; bytes are appended in the order given.
void CFormattedIo::CCStringWriter::SetSwapBytes(bool) {}

// Appends all or nothing: when the string cannot grow it keeps its old content, and *written is
// set only on success. A null data pointer is accepted with count 0.
HRESULT CFormattedIo::CCStringWriter::Write(const BYTE* data, int count, int* written, bool flush) {
  if (count < 0) return E_INVALIDARG;
  if (!data && count > 0) return E_POINTER;
  if (!m_target) return E_POINTER;
  // Exceptions from the string are turned into an HRESULT here, so callers of the sink see only a
  // status.
  try {
    m_target->append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  }
  if (written) *written = count;
  return flush ? FlushWrite(true) : S_OK;
}

HRESULT CFormattedIo::CCStringWriter::WriteChar(char c, bool flush) {
  return Write(reinterpret_cast<const BYTE*>(&c), 1, nullptr, flush);
}

HRESULT CFormattedIo::CCStringWriter::WriteString(const char* text, int* written, bool flush) {
  if (!text) return E_POINTER;
  // The terminating NUL is not appended.
  return Write(reinterpret_cast<const BYTE*>(text), static_cast<int>(std::strlen(text)), written, flush);
}

HRESULT CFormattedIo::CCStringWriter::WriteBstr(BSTR text, int* written, bool flush) {
  std::string narrow;
  // The conversion allocates outside Write's own try block and needs its own handler.
  try {
    narrow = BstrToNarrow(text);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return Write(reinterpret_cast<const BYTE*>(narrow.data()), static_cast<int>(narrow.size()), written, flush);
}

HRESULT CFormattedIo::CCStringWriter::WriteSafeArray(SAFEARRAY* data, int count, int* written, bool flush) {
  if (count < 0) return E_INVALIDARG;
  void* bytes = nullptr;
  // The access locks the array, so from here on each path has to reach SafeArrayUnaccessData
  // before returning.
  HRESULT hr = SafeArrayAccessData(data, &bytes);
  if (FAILED(hr)) return hr;
  // The count is in bytes, not elements: ten 4-byte elements allow 40. The product is formed in 64
  // bits so that a large array cannot wrap it.
  uint64_t available = static_cast<uint64_t>(SafeArrayElementCount(data)) * SafeArrayGetElemsize(data);
  // Written without flush; the flush waits until the array is unlocked.
  HRESULT append = static_cast<uint64_t>(count) > available
                       ? E_INVALIDARG
                       : Write(static_cast<const BYTE*>(bytes), count, written, false);
  HRESULT unlock = SafeArrayUnaccessData(data);
  // A failed append is reported ahead of a failed unlock. If only the unlock fails, the bytes are
  // already in the string.
  if (FAILED(append)) return append;
  if (FAILED(unlock)) return unlock;
  return flush ? FlushWrite(true) : unlock;
}
