// The number formats of the trace records, independent of the process locale:
// the printf equivalents below, written into the caller's buffer (room for
// kMaxNumberText characters) or returned as a string.
//
// The two real formats take a short way for the values a record mostly
// holds, those with an exact decimal form of at most 15 digits (12.5, 0.001,
// a count of nanoseconds in seconds): their digits are the decimal's own
// (a double is read back from any such decimal and written again unchanged,
// 15 digits being DBL_DIG), laid out as printf lays them out. Every other
// value, and a tie that "%e" would have to round, goes through
// std::to_chars. The text is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest text of any of the formats below.
inline constexpr size_t kMaxNumberText = 32;

char* WriteSigned(char* out, int64_t value) noexcept;     // "%lld"
char* WriteUnsigned(char* out, uint64_t value) noexcept;  // "%llu"
char* WriteGeneral15(char* out, double value) noexcept;   // "%.15g"
char* WriteScientific(char* out, double value) noexcept;  // "%e"
// "%e" of ticks / frequency, both as doubles (an execution time in seconds);
// a count of ticks of a power of ten needs no search for its decimal form.
char* WriteScientificRatio(char* out, int64_t ticks, uint64_t frequency) noexcept;
char* WriteHResult(char* out, int32_t hr) noexcept;  // "0x%08X"

std::string FormatSigned(int64_t value);
std::string FormatUnsigned(uint64_t value);
std::string FormatGeneral15(double value);
std::string FormatScientific(double value);
std::string FormatHResult(int32_t hr);
