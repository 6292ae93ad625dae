/*
 * Wraps GUID parsing and formatting in calls that report failure by HRESULT or a zero count.
 */
#include "platform/com/Guid.h"

namespace {
HRESULT GuidFromText(LPCOLESTR text, GUID* out) {
  if (!text || !out) return E_INVALIDARG;
  auto g = ParseGuid(std::u16string_view(text));
  if (!g) return CO_E_CLASSSTRING;
  *out = *g;
  return S_OK;
}
}  // namespace

int StringFromGUID2(REFGUID g, LPOLESTR buf, int cchMax) {
  // 32 hex digits, 4 hyphens, 2 braces and the NUL make 39.
  if (!buf || cchMax < 39) return 0;
  const std::u16string s = GuidToWide(g);
  s.copy(buf, s.size());
  buf[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out) { return GuidFromText(text, out); }
HRESULT IIDFromString(LPCOLESTR text, IID* out) { return GuidFromText(text, out); }
