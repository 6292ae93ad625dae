// BSTR: char16_t text with a 4-byte length prefix (in bytes) before the first
// character and a NUL after the last. A null BSTR is distinct from an empty one
// for storage, and reads as "" everywhere a length or text is asked.
// Narrow text is ISO-8859-1: each byte is one code unit; converting back, a
// code unit above U+00FF becomes '?'. CComBSTR owns one BSTR.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ortolm/com/Export.h"
#include "ortolm/com/HResult.h"

using BSTR = OLECHAR*;

// The allocation functions answer null when memory runs out or the length does
// not fit the 32-bit byte prefix.
ORTOLM_API BSTR SysAllocString(const OLECHAR* text);  // null text -> null BSTR
// `len` characters copied from `text`; a null text gives `len` zero characters.
ORTOLM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// `bytes` bytes copied from `data` (or zeros when null); the length prefix is
// `bytes`, so an odd count is kept exactly.
ORTOLM_API BSTR SysAllocStringByteLen(const char* data, UINT bytes);
// Replaces *pbstr with a new string of `len` characters (`text` may lie inside
// *pbstr). TRUE on success; on failure *pbstr is unchanged.
ORTOLM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* text, UINT len);
ORTOLM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* text);
ORTOLM_API void SysFreeString(BSTR bstr);
ORTOLM_API UINT SysStringLen(BSTR bstr);      // characters; 0 for null
ORTOLM_API UINT SysStringByteLen(BSTR bstr);  // bytes; 0 for null

namespace ortolm::detail {
// Longest BSTR in bytes; longer requests fail as out of memory.
inline constexpr uint64_t kMaxBstrBytes = 0x7FFFFFF0u;
inline constexpr std::size_t kMaxBstrChars = kMaxBstrBytes / 2;

inline BSTR CheckedAlloc(BSTR b) {
  if (!b) throw CHrException(E_OUTOFMEMORY);
  return b;
}
}  // namespace ortolm::detail

// The characters of a BSTR (the whole length, embedded NULs included).
inline std::u16string_view BstrView(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

// A new BSTR holding `text`; null on failure.
inline BSTR SysAllocStringView(std::u16string_view text) {
  if (text.size() > ortolm::detail::kMaxBstrChars) return nullptr;
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// ISO-8859-1 conversions.
inline std::u16string NarrowToWide(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}
inline std::string WideToNarrow(std::u16string_view text) {  // > U+00FF -> '?'
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = text[i] > 0xFF ? '?' : static_cast<char>(text[i]);
  return out;
}
inline std::string BstrToNarrow(BSTR b) { return WideToNarrow(BstrView(b)); }  // whole BSTR length
inline BSTR NarrowToBstr(std::string_view text) {                              // null on failure
  if (text.size() > ortolm::detail::kMaxBstrChars) return nullptr;
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (!b) return nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) b[i] = static_cast<unsigned char>(text[i]);
  return b;
}
inline HRESULT NarrowToBstr(std::string_view text, BSTR* out) {  // E_POINTER / E_OUTOFMEMORY
  if (!out) return E_POINTER;
  *out = NarrowToBstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Owner of one BSTR. Constructors and copies throw CHrException(E_OUTOFMEMORY)
// when memory runs out; the HRESULT-returning members never throw.
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  explicit CComBSTR(std::u16string_view text) : m_str(ortolm::detail::CheckedAlloc(SysAllocStringView(text))) {}
  explicit CComBSTR(const OLECHAR* text)  // null stays null
      : m_str(text ? ortolm::detail::CheckedAlloc(SysAllocString(text)) : nullptr) {}
  explicit CComBSTR(std::string_view narrow)  // ISO-8859-1
      : m_str(ortolm::detail::CheckedAlloc(NarrowToBstr(narrow))) {}
  explicit CComBSTR(const char* narrow)  // null stays null
      : m_str(narrow ? ortolm::detail::CheckedAlloc(NarrowToBstr(narrow)) : nullptr) {}
  CComBSTR(const CComBSTR& o) : m_str(o.m_str ? ortolm::detail::CheckedAlloc(o.Copy()) : nullptr) {}
  CComBSTR(CComBSTR&& o) noexcept : m_str(std::exchange(o.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& o) {
    if (this != std::addressof(o)) Attach(o.m_str ? ortolm::detail::CheckedAlloc(o.Copy()) : nullptr);
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& o) noexcept {
    if (this != std::addressof(o)) Attach(o.Detach());
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  BSTR* operator&() noexcept {  // out-parameter: frees what is held first
    Empty();
    return &m_str;
  }
  UINT Length() const noexcept { return SysStringLen(m_str); }
  bool IsNull() const noexcept { return m_str == nullptr; }
  std::u16string_view View() const noexcept { return BstrView(m_str); }
  std::string ToNarrow() const { return BstrToNarrow(m_str); }
  void Empty() noexcept {
    SysFreeString(m_str);
    m_str = nullptr;
  }
  void Attach(BSTR b) noexcept {
    SysFreeString(m_str);
    m_str = b;
  }
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  // A fresh copy (null for null); null also when memory runs out.
  BSTR Copy() const noexcept {
    if (!m_str) return nullptr;
    return SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), SysStringByteLen(m_str));
  }
  // *out receives a copy; E_POINTER for a null out, E_OUTOFMEMORY.
  HRESULT CopyTo(BSTR* out) const noexcept {
    if (!out) return E_POINTER;
    *out = Copy();
    return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Append(std::u16string_view text) noexcept {
    const std::u16string_view cur = View();
    if (uint64_t{cur.size()} + text.size() > ortolm::detail::kMaxBstrChars) return E_OUTOFMEMORY;
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(cur.size() + text.size()));
    if (!b) return E_OUTOFMEMORY;
    cur.copy(b, cur.size());
    text.copy(b + cur.size(), text.size());
    Attach(b);
    return S_OK;
  }
  HRESULT AssignNarrow(std::string_view narrow) noexcept {
    BSTR b = NarrowToBstr(narrow);
    if (!b) return E_OUTOFMEMORY;
    Attach(b);
    return S_OK;
  }
};
