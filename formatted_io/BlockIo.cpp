// IEEE 488.2 blocks ("%b", "%B"), raw binary data ("%y") and the element
// readers behind them.
#include <algorithm>
#include <charconv>

#include "formatted_io/ArrayWork.h"
#include "formatted_io/FormattedIo.h"

using namespace fio_array;

namespace {

// Carries an element type as an empty value, so that a generic lambda can recover it with
// decltype(tag)::type and call the matching template.
template <class T>
struct Tag {
  using type = T;
};

// "%b"/"%B": the letter before the final one chooses the element type.
template <class F>
HRESULT ByBlockLetter(std::string_view token, F&& f) {
  // "%hb" has 'h' before the last letter and gives int16_t. "%b" has '%' there and falls to the
  // default, bytes, as does a token of one character. Case matters: 'Z' is double, 'z' is float.
  switch (token.size() >= 2 ? token[token.size() - 2] : '\0') {
    case 'I':
      return f(Tag<int64_t>{});
    case 'Z':
      return f(Tag<double>{});
    case 'h':
      return f(Tag<int16_t>{});
    case 'l':
      return f(Tag<int32_t>{});
    case 'z':
      return f(Tag<float>{});
    default:
      return f(Tag<uint8_t>{});
  }
}

// "%y": h short, l long (but the "l" of "!ol" is no size letter), I __int64.
template <class F>
HRESULT ByRawLetter(std::string_view token, F&& f) {
  const size_t n = token.size();
  // "%ly" gives int32_t because '%' stands before the 'l', while "%!oly" gives uint8_t because an
  // 'o' does. A size letter after the order mark still counts: "%!olhy" gives int16_t.
  switch (n >= 2 ? token[n - 2] : '\0') {
    case 'h':
      return f(Tag<int16_t>{});
    case 'l':
      return (n >= 3 && token[n - 3] == 'o') ? f(Tag<uint8_t>{}) : f(Tag<int32_t>{});
    case 'I':
      return f(Tag<int64_t>{});
    default:
      return f(Tag<uint8_t>{});
  }
}

// The start the block and raw-binary readers share: the "*" and count
// arguments, then the "#" capacity (-1 when none; a negative one is refused).
struct BlockRead {
  bool suppressed = false;
  int32_t* countOut = nullptr;
  int count = -1;
};
HRESULT PrepareBlockRead(CDirective& d, CArgCursor& args, BlockRead* r) {
  HRESULT hr = CFormattedIo::PrepareReadDirective(d, args, &r->suppressed, nullptr, &r->countOut);
  if (FAILED(hr)) return hr;
  // FirstDigitRun looks just at digits and would read "-5" as 5, so a minus sign has to be caught
  // before it runs.
  if (d.Has('-')) return E_INVALIDARG;
  r->count = FirstDigitRun(d);
  return S_OK;
}

// The definite block's digit count is one character: at most nine digits.
constexpr int64_t kMaxDefiniteBytes = 999'999'999;

// The bytes must lie between 0 and kMaxDefiniteBytes for a definite header, or the digit count
// would not fit one character. 300 bytes give "#3300", 0 bytes give "#10", and an indefinite block
// gives "#0" whatever its size.
HRESULT WriteBlockHeader(IIoBuffer* sink, int64_t bytes, bool definite) {
  char header[16] = "#0";
  if (definite) {
    char digits[12];
    // std::to_chars adds no terminator, so the length comes from the end pointer and the NUL is
    // set by hand below.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes);
    (void)ec;
    const int n = static_cast<int>(end - digits);
    header[1] = static_cast<char>('0' + n);
    std::memcpy(header + 2, digits, static_cast<size_t>(n));
    header[2 + n] = '\0';
  }
  return sink->WriteString(header, nullptr, false);
}

// "#", one digit n, then exactly n decimal digits (no sign, no blank). *length
// is the byte count (0 for "#0"), *indefinite tells "#0", *ended that the
// response ended with the header.
HRESULT ReadBlockHeader(IIoBuffer* source, int* length, bool* indefinite, bool* ended) {
  char c = 0;
  bool got = false;
  HRESULT hr = GetChar(source, &c, &got);
  if (FAILED(hr)) return hr;
  // The response must go on after '#'; a lone '#' is refused like a wrong first character.
  if (!got || c != '#' || !MoreData(hr)) return E_UNEXPECTED;
  hr = GetChar(source, &c, &got);
  if (FAILED(hr)) return hr;
  if (!got || !CrtIsDigit(c)) return E_UNEXPECTED;
  const int n = c - '0';
  int value = 0;
  if (n > 0) {
    // Digits were announced, so a response that ends here is malformed. For "#0" ending here is
    // allowed and is reported through *ended.
    if (!MoreData(hr)) return E_UNEXPECTED;
    // n is one decimal digit, so nine characters are enough and the value stays at or below
    // 999,999,999, which fits an int. For "#3300", n is 3 and the value grows 3, 30, 300.
    char digits[9];
    int actual = 0;
    hr = source->ReadChars(digits, n, &actual, false);
    if (FAILED(hr)) return hr;
    if (actual < n) return E_UNEXPECTED;
    for (int i = 0; i < n; ++i) {
      if (!CrtIsDigit(digits[i])) return E_UNEXPECTED;
      value = value * 10 + (digits[i] - '0');
    }
  }
  *length = value;
  *indefinite = n == 0;
  *ended = !MoreData(hr);
  return hr;
}

// --- element readers for every element type ----------------------------------------
// blockLength: the bytes a block announced (0: none, "#0"), -1 outside a block.

template <class E>
HRESULT SkipAny(IIoBuffer* source, int count, int32_t* countOut, int blockLength) {
  // An announced length wins over the count, so the whole block is dropped even when fewer
  // elements were asked for. Without either, the size is 0 and not negative, because DiscardBinary
  // takes a negative size as the whole response.
  int64_t bytes = blockLength > 0 ? blockLength : (count >= 0 ? int64_t(count) * int64_t(sizeof(E)) : 0);
  if (bytes > kMaxBytes) return E_INVALIDARG;
  int64_t got = 0;
  HRESULT hr = DiscardBinary(source, bytes, &got);
  if (FAILED(hr)) return hr;
  // Just whole elements are counted: 7 bytes of int16_t report 3.
  if (countOut) *countOut = static_cast<int32_t>(got / int64_t(sizeof(E)));
  return hr;
}

template <class E>
HRESULT ElementsAny(IIoBuffer* source, CArgCursor& args, int count, int32_t* countOut, int blockLength, bool swap) {
  // Without a count the size of the caller's array is unknown. This is checked before the argument
  // is taken.
  if (count < 0) return E_UNEXPECTED;
  E* target = nullptr;
  HRESULT hr = args.Take(target);
  if (FAILED(hr)) return hr;
  if (!target) return E_INVALIDARG;
  // The product is formed in 64 bits, so a count near INT_MAX times 8 cannot overflow before it is
  // compared with the limit.
  const int64_t room = int64_t(count) * int64_t(sizeof(E));
  if (room > kMaxBytes) return E_INVALIDARG;
  // What fits goes straight into the array; the rest of a longer block is
  // read and dropped in small pieces.
  const int64_t wanted = blockLength > 0 ? std::min<int64_t>(room, blockLength) : room;
  int64_t got = 0;
  hr = ReadBinaryFully(source, target, wanted, &got);
  if (FAILED(hr)) return hr;
  // With int32_t, a count of 4 and a block of 40 bytes, 16 bytes are stored and 24 dropped. A
  // short read or an ended response leaves nothing to drop. Lengths 0 and -1 never exceed wanted,
  // so this step is skipped for them.
  if (blockLength > wanted && got == wanted && MoreData(hr)) {
    hr = DiscardBinary(source, blockLength - wanted);
    if (FAILED(hr)) return hr;
  }
  // A trailing part of an element is neither swapped nor counted, though its bytes are already in
  // the array: 10 bytes of int32_t report 2 elements.
  const int64_t delivered = got / int64_t(sizeof(E));
  if (swap) SwapElements(target, sizeof(E), static_cast<size_t>(delivered));
  if (countOut) *countOut = static_cast<int32_t>(delivered);
  return hr;
}

template <class E>
HRESULT ToSafeArrayAny(IIoBuffer* source, CArgCursor& args, int count, int32_t* countOut, int blockLength, bool swap) {
  SAFEARRAY** target = nullptr;
  HRESULT hr = args.Take(target);
  if (FAILED(hr)) return hr;
  if (!target) return E_INVALIDARG;
  const int64_t size = sizeof(E);
  // Tested before the sizes below are worked out, so a count that passes gives at most kMaxBytes.
  if (count > 0 && int64_t(count) * size > kMaxBytes) return E_INVALIDARG;
  // For int32_t and a block of 40 bytes, a count of 4 wants 16 bytes, while no count or a count of
  // 0 wants all 40. Outside a block, a count of 0 wants 0 bytes. After "#0", a count of 5 wants
  // 20.
  int64_t wanted = -1;  // the rest of the response ("%y" without a count)
  if (blockLength > 0)
    wanted = count > 0 ? std::min<int64_t>(blockLength, int64_t(count) * size) : blockLength;
  else if (count >= 0)
    wanted = int64_t(count) * size;
  else if (blockLength == 0)
    wanted = 0;  // "#0" without a count: an empty block
  // The data is collected in a new array, so the caller's array stays as it was when reading
  // fails.
  SAFEARRAY* fresh = nullptr;
  int64_t kept = 0, got = 0;
  HRESULT status = ReadBinaryToNewArray(source, kElementVarType<E>, sizeof(E), wanted, swap, &fresh, &kept, &got);
  if (FAILED(status)) return status;
  // Leaves the source behind the block when the count asked for less than it holds: with 16 of 40
  // bytes read, 24 are dropped.
  if (blockLength > got && got == wanted && MoreData(status)) {
    hr = DiscardBinary(source, blockLength - got);
    if (FAILED(hr)) {
      // The new array still belongs to this function here, so it must be destroyed before leaving.
      SafeArrayDestroy(fresh);
      return hr;
    }
    status = hr;
  }
  // ReplaceTarget takes over the new array and destroys it itself on failure, so no cleanup
  // follows.
  hr = ReplaceTarget(target, fresh);
  if (FAILED(hr)) return hr;
  if (countOut) *countOut = static_cast<int32_t>(kept);
  // The read status is returned, not the S_OK of the replacement, so the caller can tell whether
  // the response goes on.
  return status;
}

}  // namespace

// --- writers -------------------------------------------------------------------------

template <class T>
HRESULT CFormattedIo::WriteBlock(IIoBuffer* sink, const CDirective& directive, CArgCursor& args, bool definite) {
  if (!sink) return E_INVALIDARG;
  CDirective d(directive);
  HRESULT hr = PrepareWriteDirective(d, args);
  if (FAILED(hr)) return hr;
  CWriteSource<T> source;
  // Without digits the count is -1: a SAFEARRAY is written whole and a C array is refused. A count
  // of 0 also means the whole SAFEARRAY.
  hr = source.Open(d, args, FirstDigitRun(d), true, kElementVarType<T>);
  if (FAILED(hr)) return hr;
  const int64_t bytes = int64_t(source.count()) * int64_t(sizeof(T));
  // Checked before the header goes out, so a block that is too large leaves no part of itself in
  // the sink. 125,000,000 doubles make 1,000,000,000 bytes and are refused.
  if (definite && bytes > kMaxDefiniteBytes) return source.Finish(E_INVALIDARG);
  hr = WriteBlockHeader(sink, bytes, definite);
  if (SUCCEEDED(hr))
    hr = WriteElements(sink, source.data(), sizeof(T), source.count(), sizeof(T) > 1 && sink->GetSwapBytes());
  // An indefinite header carries no length, so a newline marks the end of the data. A definite
  // block gets none.
  if (SUCCEEDED(hr) && !definite) {
    int written = 0;
    hr = sink->WriteString("\n", &written, false);
    if (SUCCEEDED(hr) && written != 1) hr = E_UNEXPECTED;
  }
  // Both success and failure pass through Finish, which releases a SAFEARRAY and keeps the first
  // failure.
  return source.Finish(hr);
}

template <class T>
HRESULT CFormattedIo::WriteRawBinary(IIoBuffer* sink, const CDirective& directive, CArgCursor& args) {
  if (!sink) return E_INVALIDARG;
  CDirective d(directive);
  HRESULT hr = PrepareWriteDirective(d, args);
  if (FAILED(hr)) return hr;
  CWriteSource<T> source;
  // Here allBelowOne is false, so a count of 0 writes no elements of a SAFEARRAY, unlike in
  // WriteBlock.
  hr = source.Open(d, args, FirstDigitRun(d), false, kElementVarType<T>);
  if (FAILED(hr)) return hr;
  // Most significant byte first unless "!ol" asks for the memory order.
  const bool swap = sizeof(T) > 1 && !d.Has("!ol");
  return source.Finish(WriteElements(sink, source.data(), sizeof(T), source.count(), swap));
}

HRESULT CFormattedIo::WriteBlockDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args, bool definite) {
  const CDirective directive(token);
  return ByBlockLetter(
      token, [&](auto tag) { return WriteBlock<typename decltype(tag)::type>(sink, directive, args, definite); });
}

HRESULT CFormattedIo::WriteRawBinaryDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  const CDirective directive(token);
  return ByRawLetter(token,
                     [&](auto tag) { return WriteRawBinary<typename decltype(tag)::type>(sink, directive, args); });
}

// --- readers -------------------------------------------------------------------------

template <class T>
HRESULT CFormattedIo::SkipElements(IIoBuffer* source, int count, int32_t* countOut, int blockLength) {
  // blockLength follows the convention of SkipAny: above 0 it replaces the count, and 0 or -1
  // leaves the count in charge.
  return SkipAny<T>(source, count, countOut, blockLength);
}

template <class T>
HRESULT CFormattedIo::ReadElements(IIoBuffer* source, CArgCursor& args, int count, int32_t* countOut, int blockLength,
                                   bool swap) {
  return ElementsAny<T>(source, args, count, countOut, blockLength, swap);
}

template <class T>
HRESULT CFormattedIo::ReadElementsToSafeArray(IIoBuffer* source, CArgCursor& args, int count, int32_t* countOut,
                                              int blockLength, bool swap) {
  return ToSafeArrayAny<T>(source, args, count, countOut, blockLength, swap);
}

template <class T>
HRESULT CFormattedIo::ReadBlock(IIoBuffer* source, const CDirective& directive, CArgCursor& args) {
  if (!source) return E_INVALIDARG;
  CDirective d(directive);
  BlockRead r;
  HRESULT hr = PrepareBlockRead(d, args, &r);
  if (FAILED(hr)) return hr;
  // The bindings are copies, so the count can be adjusted below without changing r.
  auto [suppressed, countOut, count] = r;
  int length = 0;
  bool indefinite = false, ended = false;
  // The header is consumed before the target argument is taken, so a malformed header fails
  // without touching the target.
  hr = ReadBlockHeader(source, &length, &indefinite, &ended);
  if (FAILED(hr)) return hr;
  // An empty definite block ("#10"), or a header that ends the response,
  // delivers nothing and reads nothing more; a caller's array still needs a
  // count.
  if (ended || (length == 0 && !indefinite)) count = count < 0 ? -1 : 0;
  // Blocks follow the source's swap setting, just as WriteBlock follows the sink's.
  const bool swap = sizeof(T) > 1 && source->GetSwapBytes();
  if (suppressed)
    hr = SkipAny<T>(source, count, countOut, length);
  else if (d.Has("$S"))
    hr = ToSafeArrayAny<T>(source, args, count, countOut, length, swap);
  else
    hr = ElementsAny<T>(source, args, count, countOut, length, swap);
  // An element reader that asks for 0 bytes reports S_IO_MORE_DATA without reading. When the
  // response ended with the header that would be untrue, so a success is turned into S_OK.
  return SUCCEEDED(hr) && ended ? S_OK : hr;
}

template <class T>
HRESULT CFormattedIo::ReadRawBinary(IIoBuffer* source, const CDirective& directive, CArgCursor& args) {
  if (!source) return E_INVALIDARG;
  CDirective d(directive);
  BlockRead r;
  HRESULT hr = PrepareBlockRead(d, args, &r);
  if (FAILED(hr)) return hr;
  const auto [suppressed, countOut, count] = r;
  const bool swap = sizeof(T) > 1 && !d.Has("!ol");
  if (suppressed) {
    // The -1 says that no block is involved, so the count alone sets the size.
    if (count >= 0) return SkipAny<T>(source, count, countOut, -1);
    hr = source->FlushRead();  // the rest of the response
    if (FAILED(hr)) return hr;
    // FlushRead gives no byte count here, so 0 is reported and not the number of elements dropped.
    if (countOut) *countOut = 0;
    return S_OK;
  }
  // Without a count, a SAFEARRAY takes the rest of the response, while a C array is refused by
  // ElementsAny.
  if (d.Has("$S")) return ToSafeArrayAny<T>(source, args, count, countOut, -1, swap);
  return ElementsAny<T>(source, args, count, countOut, -1, swap);
}

HRESULT CFormattedIo::ReadBlockDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  const CDirective directive(token);
  return ByBlockLetter(token,
                       [&](auto tag) { return ReadBlock<typename decltype(tag)::type>(source, directive, args); });
}

HRESULT CFormattedIo::ReadRawBinaryDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  if (token.size() < 2) return E_INVALIDARG;
  const CDirective directive(token);
  return ByRawLetter(token,
                     [&](auto tag) { return ReadRawBinary<typename decltype(tag)::type>(source, directive, args); });
}

#define ORTOLM_ALL_ELEMENTS(X) X(uint8_t) X(int16_t) X(int32_t) X(int64_t) X(float) X(double)
// ByRawLetter yields just these four types, so the raw-binary members need no float or double
// form. A new letter there may need a new entry here.
#define ORTOLM_INTEGER_ELEMENTS(X) X(uint8_t) X(int16_t) X(int32_t) X(int64_t)

#define ORTOLM_INSTANTIATE_ALL(T)                                                                 \
  template HRESULT CFormattedIo::WriteBlock<T>(IIoBuffer*, const CDirective&, CArgCursor&, bool); \
  template HRESULT CFormattedIo::ReadBlock<T>(IIoBuffer*, const CDirective&, CArgCursor&);        \
  template HRESULT CFormattedIo::ReadElementsToSafeArray<T>(IIoBuffer*, CArgCursor&, int, int32_t*, int, bool);
// ReadBlock calls SkipAny and ElementsAny directly, so it works for float and double although
// SkipElements and ReadElements are instantiated here for integers.
#define ORTOLM_INSTANTIATE_INTEGER(T)                                                           \
  template HRESULT CFormattedIo::WriteRawBinary<T>(IIoBuffer*, const CDirective&, CArgCursor&); \
  template HRESULT CFormattedIo::ReadRawBinary<T>(IIoBuffer*, const CDirective&, CArgCursor&);  \
  template HRESULT CFormattedIo::SkipElements<T>(IIoBuffer*, int, int32_t*, int);               \
  template HRESULT CFormattedIo::ReadElements<T>(IIoBuffer*, CArgCursor&, int, int32_t*, int, bool);
ORTOLM_ALL_ELEMENTS(ORTOLM_INSTANTIATE_ALL)
ORTOLM_INTEGER_ELEMENTS(ORTOLM_INSTANTIATE_INTEGER)
