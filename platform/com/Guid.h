// GUIDs (installed as ortolm/com/Guid.h: the type, its literals, parsing and
// the text form) and the Windows-named conversions of the runtime.
#pragma once

#include "ortolm/com/Guid.h"

// Windows-named forms. StringFromGUID2 writes the braced text and its NUL into
// `buf` and returns the character count including the NUL, 0 when cchMax < 39.
int StringFromGUID2(REFGUID g, LPOLESTR buf, int cchMax);
// E_INVALIDARG for a null argument, CO_E_CLASSSTRING for a malformed text.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out);
HRESULT IIDFromString(LPCOLESTR text, IID* out);
