// BSTR: char16_t text with a 4-byte length prefix (in bytes) before the first
// character and a NUL after the last. A null BSTR is distinct from an empty one
// for storage, and reads as "" everywhere a length or text is asked.
// Narrow text is ISO-8859-1: each byte is one code unit; converting back, a
// code unit above U+00FF becomes '?'.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/Export.h"
#include "platform/com/HResult.h"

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

// The characters of a BSTR (the whole length, embedded NULs included).
inline std::u16string_view BstrView(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }

BSTR SysAllocStringView(std::u16string_view text);  // null on failure

// ISO-8859-1 conversions.
std::u16string NarrowToWide(std::string_view text);
std::string WideToNarrow(std::u16string_view text);  // > U+00FF -> '?'
std::string BstrToNarrow(BSTR b);                    // whole BSTR length
BSTR NarrowToBstr(std::string_view text);            // null on failure
HRESULT NarrowToBstr(std::string_view text, BSTR* out);  // E_POINTER / E_OUTOFMEMORY

// UTF-8 conversions (files we write as UTF-8); a lone surrogate becomes U+FFFD,
// an invalid UTF-8 byte becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// Owner of one BSTR. Constructors and copies throw CHrException(E_OUTOFMEMORY)
// when memory runs out; the HRESULT-returning members never throw.
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  explicit CComBSTR(std::u16string_view text);
  explicit CComBSTR(const OLECHAR* text);          // null stays null
  explicit CComBSTR(std::string_view narrow);      // ISO-8859-1
  explicit CComBSTR(const char* narrow);           // null stays null
  CComBSTR(const CComBSTR& o);
  CComBSTR(CComBSTR&& o) noexcept : m_str(std::exchange(o.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& o);
  CComBSTR& operator=(CComBSTR&& o) noexcept;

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
  BSTR Copy() const noexcept;
  // *out receives a copy; E_POINTER for a null out, E_OUTOFMEMORY.
  HRESULT CopyTo(BSTR* out) const noexcept;
  HRESULT Append(std::u16string_view text) noexcept;
  HRESULT AssignNarrow(std::string_view narrow) noexcept;
};
