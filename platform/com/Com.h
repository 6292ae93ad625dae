// The whole COM stand-in.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Export.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Runtime.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
