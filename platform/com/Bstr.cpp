/*
 * Implements BSTR allocation and the conversions between UTF-16 and UTF-8. A BSTR points just past
 * a 4-byte length inside a single malloc block, so AllocBytes, BlockOf and SysStringByteLen must
 * agree on that layout. The stored length counts bytes, not characters. The two converters do not
 * depend on BSTR and put U+FFFD in place of malformed input instead of failing.
 */
#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>

namespace {
using ortolm::detail::kMaxBstrBytes;
constexpr size_t kPrefix = sizeof(uint32_t);

// Allocates room for `bytes` bytes of text plus the prefix and a NUL
// character (3 zero bytes, so an odd byte length is still NUL-terminated).
BSTR AllocBytes(const void* data, uint64_t bytes) {
  // The limit is tested on the 64-bit value, before the sum below and the narrowing to 32 bits.
  if (bytes > kMaxBstrBytes) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + 3));
  if (!block) return nullptr;
  const auto len32 = static_cast<uint32_t>(bytes);
  std::memcpy(block, &len32, kPrefix);
  if (data) {
    std::memcpy(block + kPrefix, data, bytes);
  } else {
    // Null data with a length gives a zeroed buffer of that size.
    std::memset(block + kPrefix, 0, bytes);
  }
  // With 5 bytes of text, the last byte pairs with the first zero and the other two form the NUL.
  std::memset(block + kPrefix + bytes, 0, 3);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

// Valid only for a non-null pointer that came from AllocBytes.
unsigned char* BlockOf(BSTR b) { return reinterpret_cast<unsigned char*>(b) - kPrefix; }

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringView(std::u16string_view(text));
}

// Doubling in 64 bits keeps a huge len from wrapping: 0x80000000 characters would become 0 bytes
// in 32 bits.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len) { return AllocBytes(text, uint64_t{len} * 2); }

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return AllocBytes(data, bytes); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* text, UINT len) {
  if (!pbstr) return FALSE;
  // The source may lie inside the old string: copy before freeing.
  BSTR fresh = SysAllocStringLen(text, len);
  // On failure the old string stays valid and still belongs to the caller.
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* text) {
  if (!pbstr) return FALSE;
  if (!text) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return TRUE;
  }
  const size_t n = std::u16string_view(text).size();
  // Checked before the cast, which could otherwise cut a long size down to a small UINT.
  if (n > kMaxBstrBytes / 2) return FALSE;
  return SysReAllocStringLen(pbstr, text, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, BlockOf(bstr), kPrefix);
  return bytes;
}

// An odd byte length rounds down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / 2; }

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    uint32_t cp = 0;
    // The smallest value that needs this sequence length. It rejects overlong forms: C0 80 decodes
    // to 0, which is below 0x80.
    uint32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\xFFFD');
      // Skips just the lead byte, so the bytes after it are decoded afresh: E2 41 gives U+FFFD and
      // then "A".
      ++i;
      continue;
    }
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}
