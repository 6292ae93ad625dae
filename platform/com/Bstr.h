// BSTR and CComBSTR (installed as ortolm/com/Bstr.h), and the UTF-8 forms of
// text that the driver writes to files.
#pragma once

#include <string>
#include <string_view>

#include "ortolm/com/Bstr.h"
#include "platform/com/HResult.h"

// UTF-8 conversions (files we write as UTF-8); a lone surrogate becomes U+FFFD,
// an invalid UTF-8 byte becomes U+FFFD.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);
