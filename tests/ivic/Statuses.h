// The statuses the C API tests name, and the error record they read back: one
// definition for every test of the folder (they are compiled as one unit).
#pragma once

#include <cstdint>
#include <string>

#include "ortolm/ortolm.h"

constexpr ViStatus St(uint32_t bits) { return static_cast<ViStatus>(bits); }

inline constexpr ViStatus kInvalidAttribute = St(0xBFFA000Cu);
inline constexpr ViStatus kNotWritable = St(0xBFFA000Du);
inline constexpr ViStatus kNotReadable = St(0xBFFA000Eu);
inline constexpr ViStatus kInvalidValue = St(0xBFFA0010u);
inline constexpr ViStatus kNotSupported = St(0xBFFA0011u);
inline constexpr ViStatus kValueNotSupported = St(0xBFFA0013u);
inline constexpr ViStatus kTypesDoNotMatch = St(0xBFFA0015u);
inline constexpr ViStatus kNotInitialized = St(0xBFFA001Du);
inline constexpr ViStatus kNullPointer = St(0xBFFA0058u);
inline constexpr ViStatus kBadLevels = St(0xBFFA0063u);
inline constexpr ViStatus kBadRange = St(0xBFFA0064u);
inline constexpr ViStatus kBadlyFormed = St(0xBFFA0066u);
inline constexpr ViStatus kUnknownChannel = St(0xBFFA0067u);
inline constexpr ViStatus kInvalidSession = St(0xBFFA1190u);
inline constexpr ViStatus kNotImplemented = St(0x80000000u);  // E_NOTIMPL has no status of its own

// An error as the C API recorded it, with its text.
struct Recorded {
  ViStatus code = 0;
  std::string text;
};
