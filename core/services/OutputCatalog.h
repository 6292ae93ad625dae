// The instrument's output catalog: its answer to "INST:CAT?", a comma-separated
// list of output numbers n (the channel of n is "OutputChannel<n+1>").
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Reads the catalog into the output numbers that name a channel, in the
// catalog's order. Every entry is a whole decimal number, optionally signed,
// with blanks around it; the list may end with a separator ("0,1,"). An entry
// that is negative, does not fit 32 bits, has no successor (2147483647) or
// came before names no channel and is skipped. False (numbers untouched) for
// an empty catalog or one with an entry that is not such a number.
bool ParseOutputCatalog(std::string_view catalog, std::vector<int32_t>& numbers);
