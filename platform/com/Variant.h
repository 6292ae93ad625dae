// VARIANT and CComVariant (installed as ortolm/com/Variant.h), and what the
// driver asks of VT codes.
#pragma once

#include <string>

#include "ortolm/com/Variant.h"
#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"

// The element size of a VT type inside a SAFEARRAY; 0 for a type that cannot be stored.
UINT VarTypeSize(VARTYPE vt) noexcept;
// The VT name for traces and messages, e.g. "VT_I4", "VT_ARRAY|VT_BSTR".
std::string VarTypeName(VARTYPE vt);
