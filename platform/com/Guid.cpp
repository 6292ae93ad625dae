#include "platform/com/Guid.h"

namespace {
template <class Ch>
std::basic_string<Ch> FormatGuid(REFGUID g) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::basic_string<Ch> s;
  s.reserve(38);
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(static_cast<Ch>(kHex[(v >> (4 * i)) & 0xF]));
  };
  s.push_back('{');
  put(g.Data1, 8);
  s.push_back('-');
  put(g.Data2, 4);
  s.push_back('-');
  put(g.Data3, 4);
  s.push_back('-');
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s.push_back('}');
  return s;
}

HRESULT GuidFromText(LPCOLESTR text, GUID* out) {
  if (!text || !out) return E_INVALIDARG;
  auto g = ParseGuid(std::u16string_view(text));
  if (!g) return CO_E_CLASSSTRING;
  *out = *g;
  return S_OK;
}
}  // namespace

std::string GuidToString(REFGUID g) { return FormatGuid<char>(g); }
std::u16string GuidToWide(REFGUID g) { return FormatGuid<char16_t>(g); }

int StringFromGUID2(REFGUID g, LPOLESTR buf, int cchMax) {
  if (!buf || cchMax < 39) return 0;
  const std::u16string s = GuidToWide(g);
  s.copy(buf, s.size());
  buf[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out) { return GuidFromText(text, out); }
HRESULT IIDFromString(LPCOLESTR text, IID* out) { return GuidFromText(text, out); }
