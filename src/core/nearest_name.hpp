// Suggestions for a misspelt name: the edit distance between two texts and the known name
// nearest to an unknown one, for errors that say "did you mean ...". Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace verided::core {

// The Levenshtein distance, counted in Unicode scalars (a byte that is not UTF-8 counts as
// one U+FFFD).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The known names nearest to `unknown`, best first, at most `limit`, ASCII letters compared
// in lower case: the same name but for its separators ("_", "-", spaces) is nearest of all
// ("CompensateAction" is "compensate_action"); then a name that contains the unknown one
// (or is contained in it); otherwise by edit distance, within a bound that grows with the
// length (a third of the shorter name, at least 2). Ties keep the order of `known`. An
// unknown name of more than 256 bytes gets none.
std::vector<std::string_view> nearest_names(std::string_view unknown, std::span<const std::string_view> known,
                                            std::size_t limit);

}  // namespace verided::core
