// The platform types and runtime a client of the C++ interfaces needs: HRESULT
// and its codes, GUID/IID/CLSID, IUnknown and CComPtr, BSTR and CComBSTR,
// VARIANT and CComVariant, SAFEARRAY, the error-information interfaces with
// GetErrorInfo, and CoCreateInstance. Every public C++ header of the driver
// reaches the platform through this one header.
#pragma once

#include "ortolm/detail/RequireCxx20.h"
#ifndef ORTOLM_WITHOUT_CXX20

#include <cstdint>

#include "ortolm/com/Bstr.h"
#include "ortolm/com/Dispatch.h"
#include "ortolm/com/ErrorInfo.h"
#include "ortolm/com/Guid.h"
#include "ortolm/com/HResult.h"
#include "ortolm/com/Runtime.h"
#include "ortolm/com/SafeArray.h"
#include "ortolm/com/Types.h"
#include "ortolm/com/Unknown.h"
#include "ortolm/com/Variant.h"

#endif  // ORTOLM_WITHOUT_CXX20
