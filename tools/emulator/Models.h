#pragma once
// The ratings of the TQV family as the emulator plays them.

#include <span>
#include <string_view>

namespace ortolm::emulator {

// Full-scale ratings of one model: output voltage, output current and output power.
// Ratings are whole numbers so that percentages of them are exact decimals.
struct ModelRating {
  const char* name;
  double volts;
  double amps;
  double watts;
};

// The nine models, in the family's order.
std::span<const ModelRating> ModelRatings();

// The rating of a model name (exact match); nullptr for a name outside the family.
const ModelRating* FindModelRating(std::string_view name);

}  // namespace ortolm::emulator
