/*
 * Turns text into the forms the XML trace needs: escaped attribute values, UTF-8 or Latin-1
 * conversions, and percent-encoded file URIs with their path helpers. The UTF-8 routines walk
 * their input with one decoder, which reports a bad byte as a negative code point of length 1, so
 * a loop moves on after bad input too. Both attribute escapers share one test for characters kept
 * as they are and one routine for the rest, which keeps their output alike. The functions hold no
 * state between calls, and the Append ones only add to the end of the caller's string.
 */
#include "trace/TraceText.h"

#include <array>
#include <charconv>

namespace {

// One decoded UTF-8 sequence: its code point and length; cp < 0 for a
// malformed lead byte (length 1).
struct Decoded {
  int32_t cp;
  size_t length;
};

// The caller must pass i < s.size(), as the lead byte is read unchecked. Each continuation byte
// adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
Decoded DecodeUtf8(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  int32_t cp = 0;
  int32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {-1, 1};
  }
  // Must precede the loop, which would otherwise read past the end when the text stops inside a
  // sequence.
  if (i + length > s.size()) return {-1, 1};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 AF would give 0x2F, below 0x80. Encoded surrogates do
  // pass here with length 3, and KeptAsIs turns them away.
  if (cp < minimum || cp > 0x10FFFF) return {-1, 1};
  return {cp, length};
}

void AppendDecimalReference(std::string& out, int32_t cp) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, cp);
  out += "&#";
  out.append(buf, r.ptr);
  out += ';';
}

// Printable ASCII that an attribute value carries as it is.
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != '"';
  return plain;
}();

// A character from U+0080 on that an attribute value carries as it is (its UTF-8 bytes).
constexpr bool KeptAsIs(int32_t cp) {
  // U+0080 to U+009F stay out because they are written as references; a negative cp fails the
  // first comparison.
  return cp >= 0xA0 && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
}

// What stands for a character that is neither plain ASCII nor kept as it is:
// an entity or character reference, or nothing (cp < 0: a malformed byte).
void AppendReplacement(std::string& out, int32_t cp) {
  switch (cp) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\t':
    case '\n':
    case '\r': AppendDecimalReference(out, cp); return;
    default: break;
  }
  // Whatever matches nothing here adds no text, which is how the remaining controls, surrogates
  // and malformed bytes are dropped.
  if (cp >= 0x7F && cp <= 0x9F) AppendDecimalReference(out, cp);
}

bool IsUnreservedUriByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

void AppendEscapedAttribute(std::string& out, std::string_view utf8) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
  size_t i = 0;
  while (i < utf8.size()) {
    // A run of plain ASCII and of whole characters kept as they are, copied in one piece.
    const size_t run = i;
    while (i < utf8.size()) {
      if (byte(i) < 0x80) {
        if (!kPlainAscii[byte(i)]) break;
        ++i;
        continue;
      }
      // The character that ends the run is decoded again below, so i must still point at its first
      // byte on the break.
      const Decoded d = DecodeUtf8(utf8, i);
      if (!KeptAsIs(d.cp)) break;
      i += d.length;
    }
    if (i > run) out.append(utf8.data() + run, i - run);
    if (i == utf8.size()) break;
    const Decoded d = DecodeUtf8(utf8, i);
    AppendReplacement(out, d.cp);
    i += d.length;
  }
}

void AppendEscapedAttribute(std::string& out, std::u16string_view utf16) {
  // Runs are gathered as UTF-8 in a stack buffer and appended a buffer at a time.
  char buf[256];
  size_t used = 0;
  const auto flush = [&] {
    out.append(buf, used);
    used = 0;
  };
  for (size_t i = 0; i < utf16.size(); ++i) {
    auto cp = static_cast<int32_t>(utf16[i]);
    if (cp < 0x80 && kPlainAscii[static_cast<size_t>(cp)]) {
      buf[used++] = static_cast<char>(cp);
    } else {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the
      // low half.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        cp = 0xFFFD;
      }
      if (KeptAsIs(cp)) {
        const auto u = static_cast<uint32_t>(cp);
        if (u < 0x800) {
          buf[used++] = static_cast<char>(0xC0 | (u >> 6));
        } else {
          if (u < 0x10000) {
            buf[used++] = static_cast<char>(0xE0 | (u >> 12));
          } else {
            buf[used++] = static_cast<char>(0xF0 | (u >> 18));
            buf[used++] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
          }
          buf[used++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        buf[used++] = static_cast<char>(0x80 | (u & 0x3F));
      } else {
        // AppendReplacement writes straight to out, so the gathered bytes must go first to keep
        // the text in order.
        flush();
        AppendReplacement(out, cp);
      }
    }
    if (used > sizeof buf - 4) flush();  // room for the next character's four bytes
  }
  flush();
}

std::string EscapeAttribute(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  AppendEscapedAttribute(out, utf8);
  return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // U+0080 to U+00FF take exactly two bytes: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Decoded d = DecodeUtf8(utf8, i);
    // Each malformed byte gives its own question mark, while a valid character beyond U+00FF gives
    // one for its whole sequence.
    out += d.cp >= 0 && d.cp <= 0xFF ? static_cast<char>(d.cp) : '?';
    i += d.length;
  }
  return out;
}

std::string MakeFileUri(std::string_view path, std::string_view currentDir) {
  const std::string absolute = IsAbsolutePath(path) ? std::string(path) : JoinPath(currentDir, path);
  std::string uri = "file://";
  if (!IsAbsolutePath(absolute)) uri += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Works on bytes, so C3 A9 becomes "%C3%A9". A percent sign is encoded too, so a path already
  // holding "%20" yields "%2520".
  for (const char ch : absolute) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreservedUriByte(c)) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// The result is a view into the caller's characters and lives no longer than they do. Cutting at
// the last slash first keeps a dot in a directory name out: "a.b/c" has no extension, while ".x"
// is all extension.
std::string_view PathExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }
