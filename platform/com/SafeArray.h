// SAFEARRAY (installed as ortolm/com/SafeArray.h) and the limits the runtime
// keeps.
#pragma once

#include "ortolm/com/SafeArray.h"
#include "platform/com/Variant.h"

// Arrays hold at most this many bytes of elements; larger requests fail as
// out of memory.
inline constexpr uint64_t kSafeArrayMaxBytes = 0x7FFFFFFFull;

// Element count over all dimensions (0 for null).
ULONG SafeArrayElementCount(SAFEARRAY* psa) noexcept;
