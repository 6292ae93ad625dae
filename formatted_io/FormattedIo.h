// CFormattedIo: the formatted-I/O engine. A printf-style writer (Printf) and a
// scanf-style reader (Scanf) over an IIoBuffer, FormatString (the writer into a
// narrow string), the directive operations they share, the directive handlers
// and the typed workers. No objects and no state: static functions grouped
// under the class name. The interpreters run a parsed format (CFormat,
// formatted_io/Format.h); a format given as text is parsed for the call.
//
// Arguments travel in a CArgCursor (formatted_io/ArgCursor.h): a directive
// takes first its "*" (write) or "#" (read) arguments, then its value or
// target; a wrong type is E_INVALIDARG and nothing is taken. One cursor serves
// the write and the read of one query.
//
// Results: bare HRESULTs without error information (E_INVALIDARG, E_UNEXPECTED,
// E_POINTER, E_OUTOFMEMORY); only the enum formatter and the buffer's own
// failures carry driver errors. Readers return S_IO_MORE_DATA while the
// response goes on and S_OK when it has ended.
//
// Element types of the templates (the driver's Windows names in brackets):
// uint8_t [BYTE], int16_t [short, VARIANT_BOOL], int32_t [long], int64_t
// [__int64], float, double. A real array directive with "L" uses double
// elements (long double is double in this driver). String elements: BSTR,
// char* and std::string [CStringA].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "formatted_io/ArgCursor.h"
#include "formatted_io/DirectiveText.h"
#include "formatted_io/Format.h"
#include "formatted_io/IEnumFormatter.h"
#include "formatted_io/IIoBuffer.h"
#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"

// Bit flags that steer the reading of one string or keyword token.
enum TokenReadFlags : unsigned {
  TRF_SkipLeadingSpace = 0x01,  // pass over white space before the token (not stored, not counted)
  TRF_DiscardRest = 0x02,       // count reached: read on and drop up to and including the next delimiter
  TRF_Terminate = 0x04,         // NUL after the stored text (char buffers)
  TRF_Quotes = 0x08,            // delimiters do not apply inside quotes; outside quotes nothing is stored
  TRF_StripQuotes = 0x10,       // with TRF_Quotes: quote characters are not stored
  TRF_ScanSet = 0x20,           // the directive has a scan set (chooses the count)
  TRF_KeepDelimiterRead = 0x40, // the delimiter is consumed, not given back
  TRF_StoreDelimiter = 0x80,    // the delimiter is stored as the last character and consumed
};

// The set of characters of a scan-set directive ("[...]", "[^...]"), tested
// as the C library's one-character scan-set conversion tests them (a NUL
// always passes). Answers are cached per byte.
class CScanSet {
 public:
  CScanSet() = default;
  // `bracketed` runs from the "[" through the "]".
  explicit CScanSet(std::string_view bracketed);
  bool Accepts(char c) const;

 private:
  CShortString m_format;             // "%1[...]"
  mutable uint8_t m_cache[256] = {};  // 0 unknown, 1 accepted, 2 refused
};

// How a token ended, for callers that need it (the string-array readers).
struct CTokenEnd {
  bool atDelimiter = false;   // ended at a delimiter (which is `last`)
  bool countReached = false;  // ended because the count was reached (`last` is the last character taken)
  bool haveLast = false;      // `last` holds a character
  char last = 0;
};

class CFormattedIo {
 public:
  // Token kinds, in table order (the write and the read tables).
  enum WriteKind : int32_t {
    kWriteLiteral, kWriteInteger, kWriteIntegerArray, kWriteReal, kWriteRealArray,
    kWriteDefiniteBlock, kWriteIndefiniteBlock, kWriteRawBinary, kWriteChar, kWriteString,
    kWriteStringArray, kWriteEnum, kWriteEnumArray, kWriteKindCount
  };
  enum ReadKind : int32_t {
    kReadLiteral, kReadInteger, kReadIntegerArray, kReadReal, kReadRealArray, kReadBlock,
    kReadRawBinary, kReadChars, kReadLine, kReadText, kReadWord, kReadScanSet,
    kReadStringArray, kReadEnum, kReadEnumScanSet, kReadEnumArray, kReadKindCount
  };

  // ---- interpreters --------------------------------------------------------------

  // Writes the format's literal text and directives into the sink. A null sink
  // is E_INVALIDARG; an empty format writes nothing (S_OK). A format given as
  // text is parsed first (formatted_io/Format.h): a rest that matches no
  // directive fails with E_UNEXPECTED and nothing is written (so does a
  // parsed format whose parse failed, or one parsed for reading). A newline of the literal text is written with
  // flush true (on the instrument buffer: END). The first failure ends the
  // call; what was written before stays written. With skip, array, block and
  // raw-binary directives are passed over and take no argument.
  static HRESULT Printf(IIoBuffer* sink, IEnumFormatter* formatter, const CFormat& format, CArgCursor& args,
                        bool skip = false);
  static HRESULT Printf(IIoBuffer* sink, IEnumFormatter* formatter, std::string_view format, CArgCursor& args,
                        bool skip = false);
  static HRESULT Printf(IIoBuffer* sink, IEnumFormatter* formatter, const char* format, CArgCursor& args,
                        bool skip = false) {
    return Printf(sink, formatter, format ? std::string_view(format) : std::string_view(), args, skip);
  }
  template <class... A>
    requires(!(std::is_same_v<std::remove_cvref_t<A>, CArgCursor> || ...))
  static HRESULT Printf(IIoBuffer* sink, IEnumFormatter* formatter, std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor cursor = pack.Cursor();
    return Printf(sink, formatter, format, cursor, false);
  }

  // Reads the response by the format into the targets. A null source is
  // E_INVALIDARG; an empty format reads nothing (S_OK). Directives run while
  // each ends with S_IO_MORE_DATA: the result is S_IO_MORE_DATA when every
  // directive ran and the response goes on, S_OK when the response ended (with
  // the last directive or earlier: the later directives did not run, their
  // arguments were not taken), or the first failure. *directivesRun (when
  // given) receives the number of directive tokens (literal text not counted)
  // whose handler completed successfully, so that a caller can tell a short
  // reply; args.remaining() tells the same for the targets.
  static HRESULT Scanf(IIoBuffer* source, IEnumFormatter* formatter, const CFormat& format, CArgCursor& args,
                       int* directivesRun = nullptr);
  static HRESULT Scanf(IIoBuffer* source, IEnumFormatter* formatter, std::string_view format, CArgCursor& args,
                       int* directivesRun = nullptr);
  static HRESULT Scanf(IIoBuffer* source, IEnumFormatter* formatter, const char* format, CArgCursor& args,
                       int* directivesRun = nullptr) {
    return Scanf(source, formatter, format ? std::string_view(format) : std::string_view(), args, directivesRun);
  }
  template <class... A>
    requires(!(std::is_same_v<std::remove_cvref_t<A>, CArgCursor> || ...))
  static HRESULT Scanf(IIoBuffer* source, IEnumFormatter* formatter, std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor cursor = pack.Cursor();
    return Scanf(source, formatter, format, cursor, static_cast<int*>(nullptr));
  }

  // Printf and Scanf of a format handed to a session: parsed, or text parsed for the call.
  static HRESULT PrintfFormat(IIoBuffer* sink, IEnumFormatter* formatter, const CFormatRef& format,
                              CArgCursor& args) {
    return format.Parsed() ? Printf(sink, formatter, *format.Parsed(), args) : Printf(sink, formatter, format.Text(), args);
  }
  static HRESULT ScanfFormat(IIoBuffer* source, IEnumFormatter* formatter, const CFormatRef& format,
                             CArgCursor& args) {
    return format.Parsed() ? Scanf(source, formatter, *format.Parsed(), args) : Scanf(source, formatter, format.Text(), args);
  }

  // Runs Printf into a CCStringWriter on *target: the text is appended to what
  // the target holds. A null target is E_POINTER. The formatter may be null
  // when the format has no enumeration directive.
  static HRESULT FormatString(std::string* target, IEnumFormatter* formatter, const CFormat& format,
                              CArgCursor& args);
  static HRESULT FormatString(std::string* target, IEnumFormatter* formatter, std::string_view format,
                              CArgCursor& args);
  template <class... A>
    requires(!(std::is_same_v<std::remove_cvref_t<A>, CArgCursor> || ...))
  static HRESULT FormatString(std::string* target, IEnumFormatter* formatter, const CFormat& format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor cursor = pack.Cursor();
    return FormatString(target, formatter, format, cursor);
  }
  template <class... A>
    requires(!(std::is_same_v<std::remove_cvref_t<A>, CArgCursor> || ...))
  static HRESULT FormatString(std::string* target, IEnumFormatter* formatter, std::string_view format, A&&... a) {
    auto pack = MakeArgs(a...);
    CArgCursor cursor = pack.Cursor();
    return FormatString(target, formatter, format, cursor);
  }

  // The IIoBuffer that appends everything written to a narrow string; its
  // reads, UnreadChar, FlushRead and the buffer-size operations are E_NOTIMPL.
  class CCStringWriter final : public IIoBuffer {
   public:
    explicit CCStringWriter(std::string* target) : m_target(target) {}
    HRESULT ReadChar(char* c) override;
    HRESULT ReadBstr(BSTR* out, int count, bool flush) override;
    HRESULT ReadSafeArray(SAFEARRAY** out, int count, bool flush) override;
    HRESULT ReadChars(char* buffer, int count, int* actual, bool flush) override;
    HRESULT Read(BYTE* buffer, int count, int* actual, bool flush) override;
    HRESULT UnreadChar() override;
    HRESULT ReadBinary(BYTE* buffer, int count, int* actual, bool flush) override;
    HRESULT WriteChar(char c, bool flush) override;
    HRESULT WriteBstr(BSTR text, int* written, bool flush) override;
    // count bytes of the array's data; a count beyond the data is E_INVALIDARG.
    HRESULT WriteSafeArray(SAFEARRAY* data, int count, int* written, bool flush) override;
    HRESULT WriteString(const char* text, int* written, bool flush) override;
    HRESULT Write(const BYTE* data, int count, int* written, bool flush) override;
    HRESULT FlushRead() override;
    HRESULT FlushWrite(bool sendEnd) override;
    HRESULT SetBufferSize(int which, int size) override;
    HRESULT GetReadBufferSize(int* size) override;
    HRESULT GetWriteBufferSize(int* size) override;
    bool GetSwapBytes() override;
    void SetSwapBytes(bool swap) override;

   private:
    std::string* m_target;
  };

  // ---- tokenizer -----------------------------------------------------------------

  // The kind of the token at the start of `rest` (the first kind of the table
  // whose pattern matches there) and its length; -1 when no kind matches.
  static int32_t MatchWriteToken(std::string_view rest, int32_t* length);
  static int32_t MatchReadToken(std::string_view rest, int32_t* length);
  // The length of the match of one kind's pattern at the start of `rest`, 0
  // when it does not match (kind 0 is the literal text).
  static int32_t MatchWritePattern(int32_t kind, std::string_view rest);
  static int32_t MatchReadPattern(int32_t kind, std::string_view rest);

  // ---- directive operations ------------------------------------------------------

  // Takes the name in the first "{...}" (trimmed) out of the directive. A null
  // name is E_INVALIDARG; without braces nothing changes.
  static HRESULT ExtractEnumTypeName(CDirective& directive, CShortString* name);
  // Takes the enum name out when asked, then puts each "*" argument (int32) in
  // as decimal text, left to right. A negative width makes the field
  // left-justified (C rule); a negative precision removes the precision (C
  // rule); a negative element count (array count, block or raw count) is
  // E_INVALIDARG.
  static HRESULT PrepareWriteDirective(CDirective& directive, CArgCursor& args, CShortString* enumName = nullptr);
  // Takes the enum name out when asked, detects and removes the suppression
  // "*", puts the value of each "#" argument (int32*) in (a null pointer is
  // E_INVALIDARG; a "#" inside a scan set takes nothing), hands back the last
  // "#" pointer and the width (atoi of the text after "%", or after the
  // numeric modifier; 0 becomes -1).
  static HRESULT PrepareReadDirective(CDirective& directive, CArgCursor& args, bool* suppressed, int* width = nullptr,
                                      int32_t** countArgument = nullptr, CShortString* enumName = nullptr);
  // Takes the array specification out of an array directive: the separators
  // ("," or the letters in parentheses, s t r n standing for blank, tab,
  // carriage return, newline) and the element count (-1 without one).
  static HRESULT ParseArraySpec(CDirective& directive, int* count, CShortString& separators);
  // The stop character of a "[^c]" scan set (stopChar[0], stopChar[1] = 0) or
  // else the scan set itself. E_INVALIDARG without "[" and "]".
  static HRESULT ParseScanSet(std::string_view directive, char stopChar[2], CScanSet* scanSet);
  // Reads the "#H", "#Q" or "#B" before a radix number (white space first).
  static HRESULT ReadRadixPrefix(IIoBuffer* source, char radixLetter);
  // Converts an integer token (sign, "0x" in radix 16, digits) with overflow
  // detection; E_UNEXPECTED without digits or outside T's range; E_POINTER for
  // a null value. T = uint8_t, int16_t, int32_t, int64_t.
  template <class T>
  static HRESULT ParseInteger(std::string_view text, T* value, int radix);
  // Reverses the bytes of each of count elements in place (count <= 0: nothing).
  // T = int16_t, int32_t, int64_t (float and double data use the 4- and 8-byte forms).
  template <class T>
  static HRESULT SwapBytes(T* elements, int count);

  // ---- write handlers (token text, cursor) ----------------------------------------

  // Literal text ("%%" writes "%"); each newline is written with flush true.
  static HRESULT WriteLiteral(IIoBuffer* sink, std::string_view token);
  // Text as it stands, newlines as in WriteLiteral.
  static HRESULT WriteVerbatim(IIoBuffer* sink, std::string_view text);
  // A directive prepared at parse time: takes its value and writes it.
  static HRESULT WritePrepared(IIoBuffer* sink, IEnumFormatter* formatter, const CFormat& format,
                               const CFormatItem& item, CArgCursor& args);
  static HRESULT WriteIntegerDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteRealDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteCharDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteStringDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteEnumDirective(IIoBuffer* sink, IEnumFormatter* formatter, std::string_view token,
                                    CArgCursor& args);
  static HRESULT WriteIntegerArrayDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteRealArrayDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteBlockDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args, bool definite);
  static HRESULT WriteRawBinaryDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteStringArrayDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args);
  static HRESULT WriteEnumArrayDirective(IIoBuffer* sink, IEnumFormatter* formatter, std::string_view token,
                                         CArgCursor& args);

  // ---- string writers ------------------------------------------------------------

  // The keyword of `value` (IEnumFormatter::FormatEnumValue) written as a string
  // under the directive (width, precision, "-", quoting apply).
  static HRESULT WriteEnumText(IIoBuffer* sink, IEnumFormatter* formatter, const CDirective& directive,
                               std::string_view typeName, int32_t value, bool flush);
  // "$C" removed from a copy of the directive, then WriteStringArgument.
  static HRESULT WriteCStringArgument(IIoBuffer* sink, const CDirective& directive, std::string_view text,
                                      bool flush);
  // "$B" removed, the BSTR converted (ISO-8859-1; null is empty), then WriteStringArgument.
  static HRESULT WriteBstrArgument(IIoBuffer* sink, const CDirective& directive, BSTR text, bool flush);
  // "q" wraps the text in single quotes, else "Q" in double quotes (every q/Q
  // removed); then the directive formats it as "%s" (text up to its first
  // NUL) and it is written; a short write is E_UNEXPECTED.
  static HRESULT WriteStringArgument(IIoBuffer* sink, const CDirective& directive, std::string_view text,
                                     bool flush);
  static HRESULT WriteStringArgument(IIoBuffer* sink, const CDirective& directive, const char* text, bool flush) {
    return WriteStringArgument(sink, directive, text ? std::string_view(text) : std::string_view(), flush);
  }
  // The text (up to its first NUL) wrapped in `quote` (when not 0), formatted
  // under the parsed "%s" specification and written.
  static HRESULT WriteQuotedText(IIoBuffer* sink, const CPrintfSpec& spec, char quote, std::string_view text,
                                 bool flush);

  // ---- number writers --------------------------------------------------------------

  // Formats one value under the prepared directive (the numeric modifier when
  // "@" follows the first character, else the printf way) into `out`; writes
  // nothing. T = uint8_t, int16_t, int32_t, int64_t, float, double.
  template <class T>
  static HRESULT FormatNumber(const CDirective& directive, T value, CShortString& out);
  // FormatNumber, then IIoBuffer::WriteString (flush false); a short write is
  // E_UNEXPECTED. The per-element writer of the number arrays.
  template <class T>
  static HRESULT WriteNumber(IIoBuffer* sink, const CDirective& directive, T value);
  // The modifier step ("@1", "@2", "@3", "@H", "@Q", "@B") with the "@" at
  // atPos. Integer values of reals are rounded half away from zero into a
  // 32-bit int; a value that does not fit, NaN or infinity is E_UNEXPECTED.
  // An unknown modifier letter is E_UNEXPECTED.
  template <class T>
  static HRESULT FormatNumericModifier(const CDirective& directive, size_t atPos, T value, CShortString& out);
  template <class T>
  static HRESULT FormatBinaryModifier(const CDirective& directive, T value, CShortString& out);
  // Formats a 64-bit value with "I64" put before the conversion letter of a copy.
  static HRESULT FormatWithInt64Prefix(const CDirective& directive, int64_t value, CShortString& out);

  // ---- read handlers (token text, cursor) -----------------------------------------

  static HRESULT ReadLiteral(IIoBuffer* source, std::string_view token);
  static HRESULT ReadIntegerDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  static HRESULT ReadRealDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  static HRESULT ReadCharDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  // "%T" (stop "\n", 0x86), "%t" (none, 0x06), "%s" (stop " ", 0x07), scan set
  // (stop character or scan set, 0x24). Targets: char* (default; needs a
  // width or "#" capacity, else E_INVALIDARG), BSTR* ("$B"), std::string* ("$C").
  static HRESULT ReadStringDirective(IIoBuffer* source, std::string_view token, CArgCursor& args, const char* stop,
                                     const CScanSet* scanSet, unsigned flags);
  // `table`: the directive's table when its format was bound to a member.
  static HRESULT ReadEnumDirective(IIoBuffer* source, IEnumFormatter* formatter, std::string_view token,
                                   CArgCursor& args, const CEnumBinding& table = {});
  static HRESULT ReadEnumScanSetDirective(IIoBuffer* source, IEnumFormatter* formatter, std::string_view token,
                                          CArgCursor& args, const CEnumBinding& table = {});
  static HRESULT ReadIntegerArrayDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  static HRESULT ReadRealArrayDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  static HRESULT ReadBlockDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  static HRESULT ReadRawBinaryDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  static HRESULT ReadStringArrayDirective(IIoBuffer* source, std::string_view token, CArgCursor& args);
  static HRESULT ReadEnumArrayDirective(IIoBuffer* source, IEnumFormatter* formatter, std::string_view token,
                                        CArgCursor& args);

  // ---- number readers --------------------------------------------------------------

  // One decimal number token (white space before it passed over; at most width
  // characters, -1 no limit), converted as strtod does; the character that
  // ends it is given back. "@" in the directive reads the radix form. Integer
  // targets take the token's integer part as written (the conversion stops at
  // the point or the exponent mark: "12.75" gives 12, "1.5E+01" 1);
  // range-checked. T = uint8_t, int16_t, int32_t, int64_t, float, double.
  // E_POINTER for a null target (after the read).
  template <class T>
  static HRESULT ReadNumber(IIoBuffer* source, const CDirective& directive, int width, T* target);
  // Numbers as "%e" reads them, each ended by one of `separators` (blanks
  // that are not separators passed over before it), until maxCount numbers,
  // the end of the response or another character, which is consumed.
  // store(context, i, value) takes each; its failure ends the read with it.
  // *stored: how many were taken.
  static HRESULT ReadNumberList(IIoBuffer* source, std::string_view separators, int maxCount,
                                HRESULT (*store)(void* context, int i, double value), void* context, int* stored);
  // One integer token in the radix of the conversion letter (x 16, o 8, else
  // 10); "@" reads the radix form. T = uint8_t, int16_t, int32_t, int64_t.
  template <class T>
  static HRESULT ReadInteger(IIoBuffer* source, const CDirective& directive, int width, T* target);
  // "1", "2", "3": a decimal token (ReadNumber); "H", "Q", "B": the prefix and
  // the digits of radix 16, 8, 2 (reals: within the 32-bit range).
  template <class T>
  static HRESULT ReadRadixNumber(IIoBuffer* source, const CDirective& directive, char modifier, int width,
                                 T* target);

  // ---- token readers ---------------------------------------------------------------

  // Reads one token by the token rules (count -1: no limit; stop characters,
  // else the scan set, end it outside quotes; flags TokenReadFlags). A null
  // buffer reads and drops the token; a buffer needs a count of 0 or more
  // (else E_INVALIDARG) and receives at most count characters, plus the
  // delimiter under TRF_StoreDelimiter and a NUL under TRF_Terminate.
  // *storedCount (when given) receives the number stored when a target was
  // given and no read failed; *end (when given) how the token ended.
  static HRESULT ReadToken(IIoBuffer* source, int count, int* storedCount, const char* stop, const CScanSet* scanSet,
                           unsigned flags, char* buffer, CTokenEnd* end = nullptr);
  // The same, appending to a string (never past count characters plus the delimiter).
  static HRESULT ReadTokenToString(IIoBuffer* source, int count, int* storedCount, const char* stop,
                                   const CScanSet* scanSet, unsigned flags, std::string* target,
                                   CTokenEnd* end = nullptr);

  // ---- array, block, raw-binary, string-array and enum-array workers ----------------

  template <class T>  // uint8_t, int16_t, int32_t, int64_t, float, double
  static HRESULT WriteNumberArray(IIoBuffer* sink, const CDirective& directive, CArgCursor& args);
  template <class T>  // uint8_t, int16_t, int32_t, int64_t, float, double
  static HRESULT WriteBlock(IIoBuffer* sink, const CDirective& directive, CArgCursor& args, bool definite);
  template <class T>  // uint8_t, int16_t, int32_t, int64_t
  static HRESULT WriteRawBinary(IIoBuffer* sink, const CDirective& directive, CArgCursor& args);
  template <class T>  // BSTR, char*, std::string
  static HRESULT WriteStringArray(IIoBuffer* sink, CDirective& directive, CArgCursor& args);
  template <class T>  // int16_t ("VARIANT_BOOL"), int32_t
  static HRESULT WriteEnumArray(IIoBuffer* sink, IEnumFormatter* formatter, CDirective& directive, CArgCursor& args,
                                std::string_view typeName);

  template <class T>  // uint8_t, int16_t, int32_t, int64_t, float, double
  static HRESULT ReadNumberArray(IIoBuffer* source, const CDirective& directive, CArgCursor& args);
  template <class T>  // uint8_t, int16_t, int32_t, int64_t, float, double
  static HRESULT ReadBlock(IIoBuffer* source, const CDirective& directive, CArgCursor& args);
  template <class T>  // uint8_t, int16_t, int32_t, int64_t
  static HRESULT ReadRawBinary(IIoBuffer* source, const CDirective& directive, CArgCursor& args);
  template <class T>  // uint8_t, int16_t, int32_t, int64_t
  static HRESULT SkipElements(IIoBuffer* source, int count, int32_t* countOut, int blockLength);
  template <class T>  // uint8_t, int16_t, int32_t, int64_t
  static HRESULT ReadElements(IIoBuffer* source, CArgCursor& args, int count, int32_t* countOut, int blockLength,
                              bool swap);
  template <class T>  // uint8_t, int16_t, int32_t, int64_t, float, double
  static HRESULT ReadElementsToSafeArray(IIoBuffer* source, CArgCursor& args, int count, int32_t* countOut,
                                         int blockLength, bool swap);
  template <class T>  // BSTR, char*, std::string
  static HRESULT ReadStringArray(IIoBuffer* source, IEnumFormatter* formatter, CDirective& directive,
                                 CArgCursor& args, unsigned flags);
  template <class T>  // int16_t ("VARIANT_BOOL"), int32_t
  static HRESULT ReadEnumArray(IIoBuffer* source, IEnumFormatter* formatter, CDirective& directive, CArgCursor& args,
                               unsigned flags);
};
