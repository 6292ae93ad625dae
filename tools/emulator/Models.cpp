/*
 * Holds the rating table and looks names up in it.
 */
#include "tools/emulator/Models.h"

#include <array>

namespace ortolm::emulator {

namespace {

// The count must match the rows: a larger one would leave null names for FindModelRating to
// compare.
constexpr std::array<ModelRating, 9> kModels{{
    {"TQV-A1", 60, 10, 600},
    {"TQV-A2", 60, 20, 1200},
    {"TQV-B1", 30, 20, 600},
    {"TQV-B2", 30, 40, 1200},
    {"TQV-C1", 160, 4, 640},
    {"TQV-D1", 320, 2, 640},
    {"TQV-E1", 650, 1, 650},
    {"TQV-F1", 18, 50, 900},
    {"TQV-G1", 80, 30, 2400},
}};

}  // namespace

std::span<const ModelRating> ModelRatings() { return kModels; }

const ModelRating* FindModelRating(std::string_view name) {
  for (const auto& m : kModels) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

}  // namespace ortolm::emulator
