// Word-valued settings (an environment value, a policy word) read against the words they know.
// A value reads as a known word when a person would take it for that word: white space around
// it is ignored and the two are compared by their reading forms (name_matching.hpp). A value
// that reads as none of them is refused by its caller with the known words listed, never
// taken as a default. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace verided::core::setting_words {

// The position in `known` of the word that `value` reads as; none when it reads as none.
std::optional<std::size_t> find(std::string_view value, std::span<const std::string_view> known);

// The known words in their quoted forms, joined by ", ": "\"never\", \"per_level\"".
std::string known_list(std::span<const std::string_view> known);

// "{setting} is {quoted value}, which is not {what}; the known values are {known_list}".
std::string unknown_word_message(std::string_view setting, std::string_view value, std::string_view what,
                                 std::span<const std::string_view> known);

}  // namespace verided::core::setting_words
