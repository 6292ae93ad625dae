// The platform types a client of the C++ interfaces needs: HRESULT and its codes,
// GUID/IID/CLSID, IUnknown and CComPtr, BSTR, VARIANT_BOOL, VARIANT, SAFEARRAY and
// the error-information interfaces. Every public C++ header of the driver reaches
// the platform through this one header.
#pragma once

#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

// The VISA-COM formatted I/O interface that IOrvaneTolmSystem::get_DirectIO hands
// out; declared by the VISA layer.
struct IFormattedIO488;
