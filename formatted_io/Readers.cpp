// The scanf-style interpreter, the read handlers of single values, strings and
// enumeration keywords, the number readers and the token reader.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "formatted_io/FormattedIo.h"
#include "formatted_io/NumberScan.h"
#include "platform/win/Text.h"

namespace {

using ReadHandler = HRESULT (*)(IIoBuffer*, IEnumFormatter*, std::string_view, CArgCursor&);

// ParseScanSet gives either a stop string or a set. A non-empty `stop` wins, so the token reader
// gets exactly one of the two and the other as null.
HRESULT ReadScanSetDirective(IIoBuffer* s, std::string_view t, CArgCursor& a) {
  char stop[2];
  CScanSet set;
  HRESULT hr = CFormattedIo::ParseScanSet(t, stop, &set);
  if (FAILED(hr)) return hr;
  return CFormattedIo::ReadStringDirective(s, t, a, stop[0] ? stop : nullptr, stop[0] ? nullptr : &set,
                                           TRF_ScanSet | TRF_Terminate);
}

// A handler that needs neither the formatter nor anything but the token.
using PlainRead = HRESULT (*)(IIoBuffer*, std::string_view, CArgCursor&);
// Fits a handler without a formatter argument to the ReadHandler signature. The handler is a
// template argument, not a stored pointer, so each instance is an ordinary function that can stand
// in the table below.
template <PlainRead Read>
HRESULT Plain(IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
  return Read(s, t, a);
}

// Index = read token kind.
constexpr ReadHandler kReadHandlers[CFormattedIo::kReadKindCount] = {
    [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor&) { return CFormattedIo::ReadLiteral(s, t); },
    &Plain<&CFormattedIo::ReadIntegerDirective>,
    &Plain<&CFormattedIo::ReadIntegerArrayDirective>,
    &Plain<&CFormattedIo::ReadRealDirective>,
    &Plain<&CFormattedIo::ReadRealArrayDirective>,
    &Plain<&CFormattedIo::ReadBlockDirective>,
    &Plain<&CFormattedIo::ReadRawBinaryDirective>,
    &Plain<&CFormattedIo::ReadCharDirective>,
    [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
      // A line: the newline is stored with the text, and when the count is used up first, the rest
      // of the line is read and dropped.
      return CFormattedIo::ReadStringDirective(s, t, a, "\n", nullptr,
                                               TRF_StoreDelimiter | TRF_Terminate | TRF_DiscardRest);
    },
    [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
      // There is no stop string and no set, so nothing counts as a delimiter: the text runs to the
      // count or the end of the response, and dropping the rest means reading to that end.
      return CFormattedIo::ReadStringDirective(s, t, a, nullptr, nullptr, TRF_Terminate | TRF_DiscardRest);
    },
    [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) {
      // Leading white space of every kind is skipped, but only a blank or a NUL ends the token; a
      // tab or a newline inside it is stored as text.
      return CFormattedIo::ReadStringDirective(s, t, a, " ", nullptr,
                                               TRF_SkipLeadingSpace | TRF_DiscardRest | TRF_Terminate);
    },
    [](IIoBuffer* s, IEnumFormatter*, std::string_view t, CArgCursor& a) { return ReadScanSetDirective(s, t, a); },
    &Plain<&CFormattedIo::ReadStringArrayDirective>,
    [](IIoBuffer* s, IEnumFormatter* f, std::string_view t, CArgCursor& a) {
      return CFormattedIo::ReadEnumDirective(s, f, t, a);
    },
    [](IIoBuffer* s, IEnumFormatter* f, std::string_view t, CArgCursor& a) {
      return CFormattedIo::ReadEnumScanSetDirective(s, f, t, a);
    },
    &CFormattedIo::ReadEnumArrayDirective,
};

// The character before the conversion letter (the directive's last but one).
char SizeLetter(std::string_view d) { return d.size() >= 2 ? d[d.size() - 2] : '\0'; }

// Runs `read` into a local and stores it through the next argument (a T*)
// unless the directive is suppressed. The target's type is checked before
// anything is read; a null target is refused after the read.
template <class T, class Read>
HRESULT ReadAndStore(bool suppressed, CArgCursor& args, Read read) {
  if (!suppressed && !args.NextIs<T*>()) return E_INVALIDARG;
  T value{};
  HRESULT hr = read(&value);
  // A suppressed directive has read its value past and must not use up an argument, or the
  // following directives would store into the wrong targets.
  if (FAILED(hr) || suppressed) return hr;
  T* target = nullptr;
  args.Take(target);
  if (!target) return E_INVALIDARG;
  *target = value;
  // The read status is passed on, not S_OK: the caller learns from it whether the response goes
  // on.
  return hr;
}

// strtod of a decimal token: sign, digits, point, exponent; stops at the first
// character it cannot use. False without digits.
bool ParseDouble(std::string_view token, double* out) {
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  bool negative = false;
  std::string_view body = token;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // A second sign must be refused here: from_chars accepts a minus itself, so "+-5" would
  // otherwise give -5.
  if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity and underflow a tiny or zero value, as strtod does.
    CShortString copy(body);
    // from_chars leaves `v` unchanged when the value is out of range, so strtod supplies it, from
    // a copy because it needs a terminated string. The copy has no sign; that is applied below.
    v = CrtStrtod(copy.c_str(), nullptr);
  }
  *out = negative ? -v : v;
  // Characters left over are no error: for "1.5E+" from_chars stops before the exponent mark and
  // the result is 1.5.
  return true;
}

// Range check of an integer for T.
template <class T>
bool FitsIn(int64_t v) {
  // The comparison is made in int64_t, so T must have limits that fit there. An unsigned 64-bit T
  // would not do: its maximum would turn into -1.
  return v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
         v <= static_cast<int64_t>(std::numeric_limits<T>::max());
}

// Conversion of a complete decimal token into T.
template <class T>
bool ConvertDecimal(std::string_view token, T* out) {
  if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    return ParseDouble(token, &d) && fio_scan::ConvertParsedReal<T>(d, out);
  } else {
    // An integer target takes the integer part as written: the conversion stops
    // at the point or the exponent mark, so "12.75" gives 12 and "1.5E+01" 1.
    CShortString copy(token);
    char* end = nullptr;
    bool overflow = false;
    const int64_t v = CrtStrtoi64(copy.c_str(), &end, 10, &overflow);
    // When `end` has not moved there were no digits before the point, so ".5" fails for an integer
    // target although it is a valid real.
    if (end == copy.c_str() || overflow) return false;
    // A value too large for T is refused, not cut: for uint8_t both "300" and "-1" fail.
    if (!FitsIn<T>(v)) return false;
    *out = static_cast<T>(v);
    return true;
  }
}

// Stores through the token sinks of the token reader.
struct CBufferSink {
  static constexpr bool kGrows = false;  // the caller's buffer holds the count asked for
  char* buffer;
  int stored = 0;
  bool Has() const { return buffer != nullptr; }
  void Put(char c) { buffer[stored++] = c; }
  // The terminator is not counted in `stored`, so the buffer needs one character more than the
  // count reports.
  void Terminate() { buffer[stored] = '\0'; }
};
// `stored` counts what went through this sink, not the length of the target, which may have held
// text before.
struct CStringSink {
  static constexpr bool kGrows = true;  // without a count, capped at kMaxTextToken
  std::string* target;
  int stored = 0;
  bool Has() const { return target != nullptr; }
  void Put(char c) {
    target->push_back(c);
    ++stored;
  }
  // A std::string keeps its own terminator; putting one here would make it part of the text.
  void Terminate() {}
};

bool IsDelimiter(char c, const char* stop, const CScanSet* scanSet) {
  // With a stop string a NUL in the reply ends the token as well, whether or not the string lists
  // anything like it. The set is looked at only when there is no stop string.
  if (stop) return c == '\0' || std::strchr(stop, c) != nullptr;
  if (scanSet) return !scanSet->Accepts(c);
  return false;
}

// Reads one token into the sink. The first loop ends at a delimiter, after `count` characters or
// with the response; then the terminator and the stored count are written; last, the flags decide
// whether the delimiter is given back and whether the rest of a cut token is dropped. A negative
// count means no limit. A failure in the first loop returns at once, with *storedCount and *end
// not written.
template <class Sink>
HRESULT ReadTokenCore(IIoBuffer* source, int count, int* storedCount, const char* stop, const CScanSet* scanSet,
                      unsigned flags, Sink& sink, CTokenEnd* end) {
  CTokenEnd how;
  HRESULT status = S_IO_MORE_DATA;
  int consumed = 0;
  bool started = false, inDouble = false, inSingle = false;
  if (count != 0) {
    while (MoreData(status)) {
      char c = 0;
      bool got = false;
      HRESULT hr = GetChar(source, &c, &got);
      if (FAILED(hr)) return hr;
      status = hr;
      if (!got) break;
      if (!started) {
        // Skipped white space does not reach the counter below, so it uses up none of `count`.
        if ((flags & TRF_SkipLeadingSpace) && CrtIsSpace(c)) continue;
        started = true;
      }
      // Between quotes a delimiter is ordinary text, so a quoted keyword may contain blanks. The
      // delimiter itself is not counted in `consumed`.
      if (!inDouble && !inSingle && IsDelimiter(c, stop, scanSet)) {
        how.atDelimiter = how.haveLast = true;
        how.last = c;
        break;
      }
      // A quote of one kind inside the other kind is plain text: the apostrophe in "it's" between
      // double quotes neither opens nor closes anything.
      bool quote = (flags & TRF_Quotes) && ((c == '"' && !inSingle) || (c == '\'' && !inDouble));
      if constexpr (Sink::kGrows) {
        // Checked before the character is stored, so a token of exactly kMaxTextToken characters
        // still passes if a delimiter or the end of the response follows. Only a read without a
        // count needs this cap.
        if (sink.Has() && count < 0 && sink.stored >= IIoBuffer::kMaxTextToken)
          return source->RefuseOverlongToken("text", *sink.target);
      }
      if (sink.Has() && (count < 0 || sink.stored < count)) {
        // With TRF_Quotes only the quotes and the text between them are stored. From ab"cd"e the
        // sink gets "cd" with its quotes, or just cd when TRF_StripQuotes is set; the other
        // characters are read and dropped.
        if (!(flags & TRF_Quotes)) sink.Put(c);
        else if (quote) {
          if (!(flags & TRF_StripQuotes)) sink.Put(c);
        } else if (inDouble || inSingle) {
          sink.Put(c);
        }
      }
      // Flipped only after the store above, which must still see the state before this character.
      // `quote` is false for the other kind inside a quoted part, so the two flags are not set
      // together.
      if (quote) (c == '"' ? inDouble : inSingle) = !(c == '"' ? inDouble : inSingle);
      how.haveLast = true;
      how.last = c;
      // The limit is on characters read, not stored: stripped quotes count too, which is why the
      // enumeration handler allows two more for them. A negative count is never met, as `consumed`
      // starts at zero and goes up.
      if (++consumed == count) {
        how.countReached = true;
        break;
      }
    }
  } else {
    // A count of zero reads nothing but still counts as reached, so TRF_DiscardRest applies. A
    // string directive of width 1 on "AB CD" stores an empty string, drops "AB " and leaves "CD".
    how.countReached = true;
  }
  if (sink.Has()) {
    // The delimiter is stored only when more of the response follows. There is room for it within
    // `count`: the loop stopped at it before the count was reached, so at most count - 1
    // characters are stored by then.
    if (how.atDelimiter && MoreData(status) && (flags & TRF_StoreDelimiter)) sink.Put(how.last);
    if (flags & TRF_Terminate) sink.Terminate();
    if (storedCount) *storedCount = sink.stored;
  }
  if (end) *end = how;
  // The response has ended, so there is nothing to drop, and a delimiter that was its last byte
  // stays consumed.
  if (!MoreData(status)) return status;
  if (how.atDelimiter) {
    if (flags & (TRF_KeepDelimiterRead | TRF_StoreDelimiter)) return S_IO_MORE_DATA;
    // The delimiter is left for the next directive, for instance a literal in the format that has
    // to match it.
    HRESULT back = source->UnreadChar();
    return FAILED(back) ? back : S_IO_MORE_DATA;
  }
  if (!how.countReached || !(flags & TRF_DiscardRest)) return S_IO_MORE_DATA;
  // The count was reached: drop the rest of the token with its delimiter.
  for (;;) {
    char c = 0;
    bool got = false;
    HRESULT hr = GetChar(source, &c, &got);
    // The text is already stored here, so the end of the response while dropping is a normal
    // result; a read failure is still reported.
    if (FAILED(hr) || !MoreData(hr) || !got) return hr;
    if (IsDelimiter(c, stop, scanSet)) break;
  }
  // After a blank as delimiter the whole run of white space goes too, so that the next read starts
  // on a token. With count 3, "ABCDE  12" stores "ABC", drops "DE" and both blanks, and leaves
  // "12".
  if (stop && std::strcmp(stop, " ") == 0) {
    for (;;) {
      char c = 0;
      bool got = false;
      HRESULT hr = GetChar(source, &c, &got);
      if (FAILED(hr) || !MoreData(hr) || !got) return hr;
      if (!CrtIsSpace(c)) {
        if (flags & TRF_KeepDelimiterRead) break;
        HRESULT back = source->UnreadChar();
        if (FAILED(back)) return back;
        break;
      }
    }
  }
  return S_IO_MORE_DATA;
}

// The enumeration handlers' common part: read the keyword (at most `max`
// characters) and store its value.
HRESULT ReadEnumKeyword(IIoBuffer* source, IEnumFormatter* formatter, CArgCursor& args, const CEnumType& type,
                        bool suppressed, int32_t* countArg, int max, const char* stop, const CScanSet* scanSet,
                        unsigned flags) {
  // VARIANT_BOOL is a 16-bit type, so its target is an int16_t; every other enumeration stores 32
  // bits. A wrong target type is refused before anything is read.
  bool isBool = EqualsNoCase(type.name, "VARIANT_BOOL");
  if (!suppressed && !(isBool ? args.NextIs<int16_t*>() : args.NextIs<int32_t*>())) return E_INVALIDARG;
  // A negative length would mean "no limit" to the token reader, which refuses that for a buffer,
  // and would spoil the size computed below.
  if (max < 0) max = 0;
  CShortString text;
  int stored = 0;
  // One character more than `max`, for the terminator that both callers ask for with
  // TRF_Terminate.
  if (!suppressed) text.resize(static_cast<size_t>(max) + 1);
  HRESULT hr = CFormattedIo::ReadToken(source, max, &stored, stop, scanSet, flags, suppressed ? nullptr : text.data());
  if (FAILED(hr) || suppressed) return hr;
  // Set before the keyword is looked up, so the caller gets the length even when the text names no
  // value.
  if (countArg) *countArg = stored;
  int32_t value = 0;
  HRESULT parsed;
  if (isBool) {
    int16_t* target = nullptr;
    args.Take(target);
    if (!target) return E_INVALIDARG;
    // `text` was sized for the longest keyword, so it is cut to the characters really stored. The
    // value goes to a local first: an unknown keyword leaves the target as it was.
    parsed = formatter->ParseEnumValue(type, text.view().substr(0, static_cast<size_t>(stored)), &value);
    if (FAILED(parsed)) return parsed;
    *target = static_cast<int16_t>(value);
  } else {
    int32_t* target = nullptr;
    args.Take(target);
    if (!target) return E_INVALIDARG;
    parsed = formatter->ParseEnumValue(type, text.view().substr(0, static_cast<size_t>(stored)), &value);
    if (FAILED(parsed)) return parsed;
    *target = value;
  }
  return hr;
}

}  // namespace

namespace {

// The radix form of a directive with "@": the letter after the "@" chooses
// it, read from a copy without the "@" and its letter.
template <class T>
HRESULT ReadModifiedNumber(IIoBuffer* source, std::string_view directive, int width, T* target) {
  // The search starts after the percent sign. For "%@Hd" the letter is 'H' and the copy becomes
  // "%d"; it must be picked up before the erase removes it. A directive that ends in "@" gives
  // '\0', which ReadRadixNumber refuses.
  const size_t at = directive.find('@', 1);
  CDirective copy(directive);
  char letter = at + 1 < copy.size() ? copy[at + 1] : '\0';
  copy.erase(at, 2);
  return CFormattedIo::ReadRadixNumber<T>(source, copy, letter, width, target);
}

}  // namespace

// ---- literal text and single numbers, in place -------------------------------------
//
// These handlers work through a fio_scan::CInPlaceReader, so that one Scanf
// run scans its literal text and numbers in the bytes the buffer holds (one
// PeekBuffered and one ConsumeBuffered for the run) and reads through the
// buffer where it holds none; see NumberScan.h.

namespace {

using fio_scan::CInPlaceReader;
using fio_scan::CNumberForm;

// Compares the reply with literal text of the format. All its state is local, so that the reader
// can run it again from the start when the span runs out. If the response ends before the literal
// does, the rest is not compared and the result is S_OK.
template <class Chars>
HRESULT MatchLiteral(Chars& chars, std::string_view token) {
  HRESULT status = S_IO_MORE_DATA;
  size_t i = 0;
  while (i < token.size() && MoreData(status)) {
    char expected = token[i];
    // The first percent of "%%" was matched against the reply; the second is passed over without
    // reading.
    if (expected == '%' && i > 0 && token[i - 1] == '%') {
      ++i;
      continue;
    }
    char c = 0;
    bool got = false;
    status = chars.Get(&c, &got);
    if (FAILED(status)) return status;
    if (!CrtIsSpace(expected)) {
      // The character that did not match is not given back; the next read goes on after it.
      if (!got || c != expected) return E_UNEXPECTED;
      ++i;
      continue;
    }
    // A run of white space in the format.
    size_t j = i;
    while (j < token.size() && CrtIsSpace(token[j])) ++j;
    if (j == token.size()) {
      // Trailing white space consumes at most one white-space character.
      if (got && !CrtIsSpace(c)) {
        HRESULT back = chars.Unget();
        if (FAILED(back)) return back;
      }
      break;
    }
    expected = token[j];
    // White space in the format matches any amount in the reply, also none. For "A  B" the reply
    // "AB" passes: `c` is already 'B' when the run is found, so this loop does not turn.
    while (got && CrtIsSpace(c) && MoreData(status)) {
      status = chars.Get(&c, &got);
      if (FAILED(status)) return status;
    }
    if (!got || c != expected) return E_UNEXPECTED;
    // The character after the run was compared here too, so matching goes on behind it.
    i = j + 1;
  }
  return status;
}

HRESULT ReadLiteralIn(CInPlaceReader& reader, std::string_view token) {
  return reader.Run([&](auto& chars) { return MatchLiteral(chars, token); });
}

// ReadNumber (integerReader false) and ReadInteger (true) through the reader.
// The radix forms read through the buffer (the reader is closed first).
template <class T>
HRESULT ReadNumberIn(CInPlaceReader& reader, std::string_view directive, int width, bool integerReader, T* target) {
  const CNumberForm form = fio_scan::NumberFormOf(directive, integerReader);
  if (form.kind != CNumberForm::Other) return fio_scan::ReadOneNumber<T>(reader, form, width, target);
  // The radix forms read from the buffer directly. Without the close they would meet again the
  // bytes that were scanned in place but not yet taken.
  HRESULT hr = reader.Close();
  if (FAILED(hr)) return hr;
  return ReadModifiedNumber<T>(reader.Source(), directive, width, target);
}

// A single-number directive with nothing for PrepareReadDirective to take out
// or fill in: no "*", "#" or "@" and no width. It reads as it stands.
bool IsPlainDirective(std::string_view token) {
  if (token.size() < 2) return false;
  const char first = token[1];
  if (CrtIsDigit(first) || CrtIsSpace(first) || first == '+' || first == '-') return false;
  for (char c : token)
    if (c == '*' || c == '#' || c == '@') return false;
  return true;
}

// The directive of a single-number handler, prepared in `storage` unless it
// is plain; *directive views the result.
HRESULT PrepareNumberDirective(std::string_view token, CArgCursor& args, CDirective& storage,
                               std::string_view* directive, bool* suppressed, int* width) {
  *directive = token;
  *suppressed = false;
  *width = -1;
  // The usual "%d" is read without a copy, and *directive views the token itself. Otherwise it
  // views `storage`, which must therefore live in the caller for as long as the directive is used.
  if (IsPlainDirective(token)) return S_OK;
  storage.assign(token);
  int32_t* countArg = nullptr;
  HRESULT hr = CFormattedIo::PrepareReadDirective(storage, args, suppressed, width, &countArg);
  *directive = storage.view();
  return hr;
}

HRESULT ReadIntegerDirectiveIn(CInPlaceReader& reader, std::string_view token, CArgCursor& args) {
  CDirective storage;
  std::string_view d;
  bool suppressed = false;
  int width = -1;
  HRESULT hr = PrepareNumberDirective(token, args, storage, &d, &suppressed, &width);
  if (FAILED(hr)) return hr;
  // Generic, because the target type is known only after the size letter: ReadAndStore passes a
  // pointer to its local, and that picks the reader for the type.
  auto read = [&](auto* v) { return ReadNumberIn(reader, d, width, true, v); };
  // For "%hd" the letter is 'h' and the target an int16_t. For a bare "%d" it is the percent sign
  // itself, which falls to the default, int32_t.
  switch (SizeLetter(d)) {
    case 'b': return ReadAndStore<uint8_t>(suppressed, args, read);
    case 'h': return ReadAndStore<int16_t>(suppressed, args, read);
    case 'I': return ReadAndStore<int64_t>(suppressed, args, read);
    default: return ReadAndStore<int32_t>(suppressed, args, read);
  }
}

HRESULT ReadRealDirectiveIn(CInPlaceReader& reader, std::string_view token, CArgCursor& args) {
  CDirective storage;
  std::string_view d;
  bool suppressed = false;
  int width = -1;
  HRESULT hr = PrepareNumberDirective(token, args, storage, &d, &suppressed, &width);
  if (FAILED(hr)) return hr;
  auto read = [&](auto* v) { return ReadNumberIn(reader, d, width, false, v); };
  const char size = SizeLetter(d);
  // "%lf" stores a double, "%f" a float. Taking the wrong one is caught by the type check in
  // ReadAndStore, not by a conversion.
  if (size == 'l' || size == 'L') return ReadAndStore<double>(suppressed, args, read);
  return ReadAndStore<float>(suppressed, args, read);
}

}  // namespace

// ---- interpreter -------------------------------------------------------------------

HRESULT CFormattedIo::Scanf(IIoBuffer* source, IEnumFormatter* formatter, const CFormat& format, CArgCursor& args,
                            int* directivesRun) {
  if (directivesRun) *directivesRun = 0;
  if (!source) return E_INVALIDARG;
  if (format.Text().empty()) return S_OK;
  if (FAILED(format.Status())) return format.Status();
  if (format.Side() != FormatSide::Read) return E_INVALIDARG;
  return HrFromException([&]() -> HRESULT {
    // Starts as "more data" so that the first item runs and an empty item list would still
    // succeed.
    HRESULT status = S_IO_MORE_DATA;
    int run = 0;
    // One reader for the whole run. It may hold bytes already scanned but not yet taken from the
    // buffer, so nothing else may touch `source` until it is closed.
    CInPlaceReader reader(source);
    for (const CFormatItem& item : format) {
      // When the response ends early, the items left are skipped without an error; *directivesRun
      // tells the caller how many targets to rely on.
      if (!MoreData(status)) break;
      const std::string_view text = format.TextOf(item);
      switch (item.kind) {
        case kReadLiteral: status = ReadLiteralIn(reader, text); break;
        case kReadInteger: status = ReadIntegerDirectiveIn(reader, text, args); break;
        case kReadReal: status = ReadRealDirectiveIn(reader, text, args); break;
        default:
          // The other handlers read through the buffer themselves.
          if (FAILED(status = reader.Close())) break;
          // The two enumeration kinds are called directly because the signature of the handler
          // table has no place for the enum table bound to the item.
          if (item.kind == kReadEnum)
            status = ReadEnumDirective(source, formatter, text, args, item.enumTable);
          else if (item.kind == kReadEnumScanSet)
            status = ReadEnumScanSetDirective(source, formatter, text, args, item.enumTable);
          else
            status = kReadHandlers[item.kind](source, formatter, text, args);
      }
      // Literals do not count, but a suppressed directive does, although it stores nothing.
      if (item.kind != kReadLiteral && SUCCEEDED(status)) ++run;
    }
    // Takes the bytes scanned in place, after a failure as well, so that the buffer stands where
    // the scan stopped. An earlier failure is kept over one of this close.
    status = reader.Finish(status);
    if (directivesRun) *directivesRun = run;
    return status;
  });
}

HRESULT CFormattedIo::Scanf(IIoBuffer* source, IEnumFormatter* formatter, std::string_view format, CArgCursor& args,
                            int* directivesRun) {
  if (directivesRun) *directivesRun = 0;
  if (!source) return E_INVALIDARG;
  if (format.empty()) return S_OK;
  return HrFromException([&] {
    // Parsed for this one call. The guard around it covers exceptions from building the format; a
    // format that parsed badly is reported through its status by the other overload.
    const CFormat parsed(FormatSide::Read, format);
    return Scanf(source, formatter, parsed, args, directivesRun);
  });
}

HRESULT CFormattedIo::ReadLiteral(IIoBuffer* source, std::string_view token) {
  CInPlaceReader reader(source);
  // Finish has to come last: without it the matched bytes would still be in the buffer for the
  // caller's next read.
  return reader.Finish(ReadLiteralIn(reader, token));
}

// ---- handlers of single values --------------------------------------------------

HRESULT CFormattedIo::ReadIntegerDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  CInPlaceReader reader(source);
  return reader.Finish(ReadIntegerDirectiveIn(reader, token, args));
}

HRESULT CFormattedIo::ReadRealDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  CInPlaceReader reader(source);
  return reader.Finish(ReadRealDirectiveIn(reader, token, args));
}

HRESULT CFormattedIo::ReadCharDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  bool suppressed = false;
  int width = -1;
  int32_t* countArg = nullptr;
  HRESULT hr = PrepareReadDirective(d, args, &suppressed, &width, &countArg);
  if (FAILED(hr)) return hr;
  // Without a width one character is read, as scanf does for %c.
  int n = width < 1 ? 1 : width;
  if (suppressed) {
    char scratch[256];
    int left = n;
    do {
      // Dropped characters go through the fixed scratch buffer piece by piece: a width of 600 is
      // read as 256, 256 and 88.
      int chunk = std::min<int>(left, static_cast<int>(sizeof scratch));
      int actual = 0;
      hr = source->ReadChars(scratch, chunk, &actual, false);
      if (FAILED(hr)) return hr;
      left -= actual;
      if (actual < chunk) break;
    } while (left > 0 && MoreData(hr));
    return hr;
  }
  char* target = nullptr;
  // Taken before the read, unlike the number targets, so a null pointer is refused with the
  // response untouched.
  if (FAILED(hr = args.Take(target))) return hr;
  if (!target) return E_INVALIDARG;
  int actual = 0;
  // No white space is skipped and this handler adds no terminator; the target must hold `n`
  // characters.
  hr = source->ReadChars(target, n, &actual, false);
  if (FAILED(hr)) return hr;
  if (countArg) *countArg = actual;
  return hr;
}

HRESULT CFormattedIo::ReadStringDirective(IIoBuffer* source, std::string_view token, CArgCursor& args,
                                          const char* stop, const CScanSet* scanSet, unsigned flags) {
  CDirective d(token);
  bool suppressed = false;
  int width = -1;
  int32_t* countArg = nullptr;
  HRESULT hr = PrepareReadDirective(d, args, &suppressed, &width, &countArg);
  if (FAILED(hr)) return hr;
  // The width is the size of the caller's buffer, so one character is kept for the terminator:
  // width 10 gives 9. For a scan set without a "#" count it is the number of characters instead,
  // so width 10 reads up to 10 and the buffer needs 11. Without a width, -1 means no limit.
  int n = width < 1 ? -1 : ((flags & TRF_ScanSet) && !countArg) ? width : width - 1;
  if (suppressed) return ReadToken(source, n, nullptr, stop, scanSet, flags, nullptr);
  if (d.Has("$B")) {
    BSTR* target = nullptr;
    if (FAILED(hr = args.Take(target))) return hr;
    if (!target) return E_INVALIDARG;
    // Read into a local, so that a failed read leaves the caller's BSTR as it was.
    std::string text;
    hr = ReadTokenToString(source, n, countArg, stop, scanSet, flags, &text);
    if (FAILED(hr)) return hr;
    BSTR converted = NarrowToBstr(text);
    if (!converted) return E_OUTOFMEMORY;
    // The old string is freed only once the new one exists. The caller's BSTR must be null or
    // valid on entry, since SysFreeString is called on it.
    SysFreeString(*target);
    *target = converted;
    return hr;
  }
  if (d.Has("$C")) {
    std::string* target = nullptr;
    if (FAILED(hr = args.Take(target))) return hr;
    if (!target) return E_INVALIDARG;
    // Unlike the BSTR case the target is filled directly: its old text is gone at once, and after
    // a failed read it holds what had arrived.
    target->clear();
    target->reserve(n > 0 ? static_cast<size_t>(n) + 1 : 100);
    return ReadTokenToString(source, n, countArg, stop, scanSet, flags, target);
  }
  // A char buffer: its capacity is the width (or the "#" count); without one
  // the engine cannot know how much it may store.
  if (n < 0 || !args.NextIs<char*>()) return E_INVALIDARG;
  char* target = nullptr;
  args.Take(target);
  if (!target) return E_INVALIDARG;
  return ReadToken(source, n, countArg, stop, scanSet, flags, target);
}

HRESULT CFormattedIo::ReadEnumDirective(IIoBuffer* source, IEnumFormatter* formatter, std::string_view token,
                                        CArgCursor& args, const CEnumBinding& table) {
  if (!formatter) return E_INVALIDARG;
  CDirective d(token);
  CShortString name;
  bool suppressed = false;
  int32_t* countArg = nullptr;
  HRESULT hr = PrepareReadDirective(d, args, &suppressed, nullptr, &countArg, &name);
  if (FAILED(hr)) return hr;
  const CEnumType type = table.TypeNamed(name.view());
  // The longest keyword of the type bounds the read. TRF_DiscardRest is not set, so longer text
  // stays in the buffer behind the part that was read.
  int max = formatter->GetMaxEnumTextLength(type);
  unsigned flags = TRF_SkipLeadingSpace | TRF_Terminate;
  char quote = SizeLetter(d);
  // Two more characters for the quotes, which count as read even when stripped: a keyword of three
  // letters in quotes takes 5 characters and stores 3.
  if (quote == 'Q') max += 2, flags |= TRF_Quotes | TRF_StripQuotes;
  else if (quote == 'q') max += 2, flags |= TRF_Quotes;
  // A blank ends the keyword and is given back.
  return ReadEnumKeyword(source, formatter, args, type, suppressed, countArg, max, " ", nullptr, flags);
}

HRESULT CFormattedIo::ReadEnumScanSetDirective(IIoBuffer* source, IEnumFormatter* formatter, std::string_view token,
                                               CArgCursor& args, const CEnumBinding& table) {
  if (!formatter) return E_INVALIDARG;
  char stop[2];
  CScanSet set;
  // Parsed from the untouched token, before PrepareReadDirective works on its copy; a malformed
  // set fails before any argument is used.
  HRESULT hr = ParseScanSet(token, stop, &set);
  if (FAILED(hr)) return hr;
  CDirective d(token);
  CShortString name;
  bool suppressed = false;
  int32_t* countArg = nullptr;
  if (FAILED(hr = PrepareReadDirective(d, args, &suppressed, nullptr, &countArg, &name))) return hr;
  const CEnumType type = table.TypeNamed(name.view());
  int max = formatter->GetMaxEnumTextLength(type);
  return ReadEnumKeyword(source, formatter, args, type, suppressed, countArg, max, stop[0] ? stop : nullptr,
                         stop[0] ? nullptr : &set, TRF_ScanSet | TRF_Terminate);
}

// ---- number readers ----------------------------------------------------------------

fio_scan::CNumberForm fio_scan::ModifiedNumberForm(std::string_view directive) {
  // "@1", "@2", "@3" read a decimal token; a directive with a second "@"
  // takes the modifier path again and is left to it.
  CNumberForm form;
  const size_t at = directive.find('@', 1);
  const char letter = at != std::string_view::npos && at + 1 < directive.size() ? directive[at + 1] : '\0';
  // These give the default form, Decimal, to the integer reader too: with "%@2d" the reply
  // "1.5E+01" is read as one token and stored as 1.
  if (letter >= '1' && letter <= '3') {
    CDirective copy(directive);
    copy.erase(at, 2);
    if (copy.find('@', 1) == CDirective::npos) return form;
  }
  // Also the result for an unknown letter or none; the error then comes from ReadRadixNumber, when
  // the directive is read.
  form.kind = CNumberForm::Other;
  return form;
}

template <class T>
bool fio_scan::ConvertDecimalToken(std::string_view token, T* out) {
  return ConvertDecimal<T>(token, out);
}

template <class T>
bool fio_scan::ConvertParsedReal(double d, T* out) {
  // An overflowing token such as "1e400" arrives here as an infinity and is refused for both
  // types.
  if (std::isinf(d)) return false;
  if constexpr (std::is_same_v<T, float>) {
    double m = std::fabs(d);
    // The limits are the largest finite float and, below, the smallest normal one. "1e39" is
    // refused, and so is "1e-40", which a float could hold only with reduced precision. Zero
    // passes, and so does a value at or below the smallest normal double, which becomes zero in
    // the cast.
    if (m > 3.4028234663852886e+38) return false;
    if (m > 2.2250738585072014e-308 && m < 1.1754943508222875e-38) return false;
  }
  *out = static_cast<T>(d);
  return true;
}
template bool fio_scan::ConvertParsedReal<float>(double, float*);
template bool fio_scan::ConvertParsedReal<double>(double, double*);

// Reads a number, then the separator after it, and hands each value to `store` with its index. The
// list ends at maxCount, at the end of the response or at the first character that is neither
// blank nor separator.
HRESULT CFormattedIo::ReadNumberList(IIoBuffer* source, std::string_view separators, int maxCount,
                                     HRESULT (*store)(void*, int, double), void* context, int* stored) {
  static const CNumberForm form = fio_scan::NumberFormOf("%e", false);
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  auto isSeparator = [&](char c) { return separators.find(c) != std::string_view::npos; };
  // One reader for the whole list: the numbers and the separators between
  // them are scanned in place while the buffer holds them.
  CInPlaceReader reader(source);
  int n = 0;
  HRESULT hr = S_IO_MORE_DATA;
  while (n < maxCount && hr == S_IO_MORE_DATA) {
    double value = 0;
    // A number may take at most 100 characters. White space before it is passed over by the scan
    // itself.
    hr = fio_scan::ReadOneNumber<double>(reader, form, 100, &value);
    // Values handed to `store` before a failure stay there, but *stored is not written.
    if (FAILED(hr)) return reader.Finish(hr);
    if (const HRESULT taken = store(context, n, value); FAILED(taken)) return reader.Finish(taken);
    ++n;
    if (hr == S_OK) break;
    char c = 0;
    // This runs after the last wanted number too: with maxCount 2, "1,2,3" leaves only "3" in the
    // buffer.
    hr = reader.Run([&](auto& chars) -> HRESULT {
      HRESULT status;
      bool got = false;
      do {
        status = chars.Get(&c, &got);
        if (FAILED(status)) return status;
        if (!got) {
          // Clears a blank from an earlier turn, which would pass for a separator below if blanks
          // separate the list.
          c = 0;
          return status;
        }
      } while (status == S_IO_MORE_DATA && isBlank(c) && !isSeparator(c));
      return status;
    });
    if (FAILED(hr)) return reader.Finish(hr);
    if (!isSeparator(c)) break;  // the character that ends the list is consumed
  }
  *stored = n;
  // The caller gets S_OK even if the response goes on. A separator at the very end is accepted:
  // "1,2," gives two values.
  return reader.Finish(S_OK);
}

template <class T>
HRESULT CFormattedIo::ReadNumber(IIoBuffer* source, const CDirective& directive, int width, T* target) {
  CInPlaceReader reader(source);
  return reader.Finish(ReadNumberIn<T>(reader, directive.view(), width, false, target));
}

template <class T>
HRESULT CFormattedIo::ReadInteger(IIoBuffer* source, const CDirective& directive, int width, T* target) {
  CInPlaceReader reader(source);
  // With `true` the conversion letter chooses the radix: "%x" reads hexadecimal and "%o" octal,
  // where ReadNumber would read a decimal token.
  return reader.Finish(ReadNumberIn<T>(reader, directive.view(), width, true, target));
}

template <class T>
HRESULT CFormattedIo::ReadRadixNumber(IIoBuffer* source, const CDirective& directive, char modifier, int width,
                                      T* target) {
  int radix;
  switch (modifier) {
    // The directive has already lost this "@" and its digit, so each pass through here has one
    // modifier fewer and the recursion ends.
    case '1': case '2': case '3': return ReadNumber<T>(source, directive, width, target);
    case 'H': radix = 16; break;
    case 'Q': radix = 8; break;
    case 'B': radix = 2; break;
    default: return E_UNEXPECTED;
  }
  HRESULT status = ReadRadixPrefix(source, modifier);
  if (FAILED(status)) return status;
  CShortString digits;
  while (MoreData(status)) {
    char c = 0;
    bool got = false;
    HRESULT hr = GetChar(source, &c, &got);
    if (FAILED(hr)) return hr;
    status = hr;
    if (!got) break;
    // The first character that is no digit ends the number and is given back. A sign or a blank
    // right after the prefix therefore leaves no digits, which is refused below.
    if (!fio_scan::IsRadixDigit(c, radix)) {
      HRESULT back = source->UnreadChar();
      if (FAILED(back)) status = back;
      break;
    }
    if (digits.size() >= IIoBuffer::kMaxNumberToken) return source->RefuseOverlongToken("number", digits.view());
    digits.push_back(c);
  }
  // Checked only after the digits are read, as in ScanNumber, so the number is gone from the
  // buffer in either case.
  if (!target) return E_POINTER;
  if (digits.empty()) return E_UNEXPECTED;
  char* end = nullptr;
  bool overflow = false;
  int64_t v = CrtStrtoi64(digits.c_str(), &end, radix, &overflow);
  if (overflow) return E_UNEXPECTED;
  if constexpr (std::is_floating_point_v<T>) {
    // A real target takes only values in the int32_t range: hexadecimal FFFFFFFF is 4294967295,
    // above 2147483647, and fails, while an int64_t target takes it.
    if (!FitsIn<int32_t>(v)) return E_UNEXPECTED;
  } else {
    if (!FitsIn<T>(v)) return E_UNEXPECTED;
  }
  *target = static_cast<T>(v);
  return status;
}

// The template bodies are in this source file, so other files can link only to the types
// instantiated here. A new target type needs a line in this list, and an integer one also a
// ReadInteger line below.
#define ORTOLM_NUMBER_READERS(T)                                                                          \
  template bool fio_scan::ConvertDecimalToken<T>(std::string_view, T*);                                  \
  template HRESULT CFormattedIo::ReadNumber<T>(IIoBuffer*, const CDirective&, int, T*);                 \
  template HRESULT CFormattedIo::ReadRadixNumber<T>(IIoBuffer*, const CDirective&, char, int, T*);
ORTOLM_NUMBER_READERS(uint8_t)
ORTOLM_NUMBER_READERS(int16_t)
ORTOLM_NUMBER_READERS(int32_t)
ORTOLM_NUMBER_READERS(int64_t)
ORTOLM_NUMBER_READERS(float)
ORTOLM_NUMBER_READERS(double)
#undef ORTOLM_NUMBER_READERS
template HRESULT CFormattedIo::ReadInteger<uint8_t>(IIoBuffer*, const CDirective&, int, uint8_t*);
template HRESULT CFormattedIo::ReadInteger<int16_t>(IIoBuffer*, const CDirective&, int, int16_t*);
template HRESULT CFormattedIo::ReadInteger<int32_t>(IIoBuffer*, const CDirective&, int, int32_t*);
template HRESULT CFormattedIo::ReadInteger<int64_t>(IIoBuffer*, const CDirective&, int, int64_t*);

// ---- token readers ---------------------------------------------------------------

HRESULT CFormattedIo::ReadToken(IIoBuffer* source, int count, int* storedCount, const char* stop,
                                const CScanSet* scanSet, unsigned flags, char* buffer, CTokenEnd* end) {
  if (!source) return E_INVALIDARG;
  // The count is the only bound on a buffer. With TRF_Terminate the buffer must hold count + 1
  // characters. A null buffer is allowed and drops the token, with or without a count.
  if (buffer && count < 0) return E_INVALIDARG;
  CBufferSink sink{buffer};
  return ReadTokenCore(source, count, storedCount, stop, scanSet, flags, sink, end);
}

HRESULT CFormattedIo::ReadTokenToString(IIoBuffer* source, int count, int* storedCount, const char* stop,
                                        const CScanSet* scanSet, unsigned flags, std::string* target,
                                        CTokenEnd* end) {
  if (!source) return E_INVALIDARG;
  // A null target reads the token and drops it; the cap on its length then does not apply, as
  // nothing is stored.
  CStringSink sink{target};
  return ReadTokenCore(source, count, storedCount, stop, scanSet, flags, sink, end);
}
