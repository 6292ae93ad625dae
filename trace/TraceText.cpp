#include "trace/TraceText.h"

#include <charconv>

namespace {

// One decoded UTF-8 sequence: its code point and length; cp < 0 for a
// malformed lead byte (length 1).
struct Decoded {
  int32_t cp;
  size_t length;
};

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
  if (i + length > s.size()) return {-1, 1};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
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

template <class T>
std::string ToChars(T value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

template <class... Format>
std::string ToCharsReal(double value, Format... format) {
  char buf[512];  // "%.15g" and "%e" of any double fit
  const auto r = std::to_chars(buf, buf + sizeof buf, value, format...);
  return std::string(buf, r.ptr);
}

bool IsUnreservedUriByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

void AppendEscapedAttribute(std::string& out, std::string_view utf8) {
  // Printable ASCII that needs no reference goes out in runs.
  auto plain = [](char c) { return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"'; };
  size_t i = 0;
  while (i < utf8.size()) {
    size_t run = i;
    while (run < utf8.size() && plain(utf8[run])) ++run;
    if (run > i) {
      out.append(utf8.data() + i, run - i);
      i = run;
      continue;
    }
    const Decoded d = DecodeUtf8(utf8, i);
    const std::string_view bytes = utf8.substr(i, d.length);
    i += d.length;
    const int32_t cp = d.cp;
    switch (cp) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\t':
      case '\n':
      case '\r': AppendDecimalReference(out, cp); continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) continue;  // dropped
    if (cp >= 0x7F && cp <= 0x9F) {
      AppendDecimalReference(out, cp);
      continue;
    }
    out += bytes;
  }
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

std::string_view PathExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string FormatSigned(int64_t value) { return ToChars(value); }
std::string FormatUnsigned(uint64_t value) { return ToChars(value); }
std::string FormatGeneral15(double value) { return ToCharsReal(value, std::chars_format::general, 15); }
std::string FormatScientific(double value) { return ToCharsReal(value, std::chars_format::scientific, 6); }

std::string FormatHResult(int32_t hr) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto bits = static_cast<uint32_t>(hr);
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(bits >> shift) & 0xF];
  return out;
}
