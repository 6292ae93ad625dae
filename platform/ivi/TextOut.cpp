#include "platform/ivi/TextOut.h"

#include <cstring>
#include <limits>

ViInt32 CopyTextToBuffer(std::string_view text, ViChar* buffer, ViInt32 size) noexcept {
  // A text that would not fit any ViInt32 size is handed out cut to the largest.
  constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<ViInt32>::max()) - 1;
  if (text.size() > kMax) text = text.substr(0, kMax);
  const auto required = static_cast<ViInt32>(text.size() + 1);
  if (buffer == nullptr || size == 0) return required;
  const std::size_t count = size < 0 || required <= size ? text.size() : static_cast<std::size_t>(size) - 1;
  if (count != 0) std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return count == text.size() ? 0 : required;
}
