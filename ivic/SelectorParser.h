// The channel-selector grammar, as a pure function over text: no session, no
// driver, no allocation beyond the names it returns. The C functions use it
// through CRepCapSelector (RepCapSelector.h); a fuzz target can call it alone.
//
// A selector is a list of levels separated by ':'; a level is a plain list or
// a bracketed one ('[' list ']'); a list holds elements separated by ','.
// Empty levels and empty elements produce nothing ('a::b' is 'a:b', ',a,' is
// 'a'). In a plain list a ',' starts a new fully qualified name; in brackets
// it adds an alternative to the same level: 'a:b,c:d' names a:b and c:d,
// '[a,b]:c' names a:c and b:c. An element, with blanks or tabs around it, is
// a name (letters, digits, '_', '!') or, where ranges are allowed, a range
// 'prefixN-prefixM' (letters, '_', '!' then digits; blanks or tabs may stand
// around the '-') that gives prefixN ... prefixM without leading zeros.
//
// Promises:
// - the empty selector gives one name whose only level is the empty text;
// - on success every name has the same number of levels and no two names are
//   equal (case-sensitively);
// - range numbers are 32-bit; one that does not fit, a second prefix that is
//   not the start of the first (ignoring case), an end below the start, or a
//   range that would take the selector past `maxNames` names is
//   IVI_ERROR_INVALID_RANGE_IN_SELECTOR; a set of levels whose combinations
//   would pass `maxNames` is IVI_ERROR_BADLY_FORMED_SELECTOR: the work of a
//   parse is bounded by the text's length and `maxNames` (kMaxSelectorNames
//   unless a caller asks for less: the fuzz target does, to stay fast);
// - every failure gives its status and its fixed message, and `names` then
//   holds whatever was complete before the failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ortolm/ortolm.h"

namespace ortolm::ivic {

// The most names one selector may stand for: no driver has more channels.
inline constexpr std::size_t kMaxSelectorNames = 65536;

// A fully qualified name, level 0 first.
using SelectorName = std::vector<std::string>;

struct SelectorResult {
  ViStatus status = VI_SUCCESS;
  const char* message = nullptr;  // the text to record with a failure
};

SelectorResult ParseSelector(std::string_view text, bool allowRange, std::vector<SelectorName>& names,
                             std::size_t maxNames = kMaxSelectorNames);

// One element matched against the element grammar: the four parts of a range
// (first prefix, first number, second prefix, second number) or the name, as
// written (blanks and tabs around them not included).
struct SelectorElementMatch {
  std::optional<std::string_view> groups[5];
};
// false when the element is neither a range nor a name.
bool MatchSelectorElement(std::string_view element, SelectorElementMatch& match);

}  // namespace ortolm::ivic
