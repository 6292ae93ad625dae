// The rule by which every text reaches a C caller's buffer.
//
// CopyTextToBuffer(text, buffer, size) returns 0 when the whole text and its
// NUL are in the buffer, otherwise the size needed (text length + 1):
// - buffer null, or size 0: nothing is written;
// - size negative: the caller vouches for room; the whole text is copied;
// - size too small: the first size - 1 bytes and a NUL are written (exactly
//   size bytes; the cut may split a multibyte character).
#pragma once

#include <string_view>

#include "ortolm/ortolm.h"

ViInt32 CopyTextToBuffer(std::string_view text, ViChar* buffer, ViInt32 size) noexcept;
