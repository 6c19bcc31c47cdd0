// Word-valued settings (an environment value, a policy word, a node's mode) read against the
// words they know. A value reads as a known word when a person would take it for that word:
// white space around it is ignored, the two are compared by their reading forms
// (name_matching.hpp), and the separators people write between the parts of a word ("-", "_",
// a space) are one: "fail-fast", "Fail Fast" and "FAIL_FAST" are "fail_fast". Parts run
// together ("failfast", "SHA-256" for "sha256", "ReadCommitted") read as the one known word
// they spell, and as none when they spell two. A value that reads as none of them is refused by its caller with the known words listed and the nearest
// one suggested, never taken as a default. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace verided::core::setting_words {

// The position in `known` of the word that `value` reads as; none when it reads as none.
std::optional<std::size_t> find(std::string_view value, std::span<const std::string_view> known);

// The known word nearest to `value` when it is a near miss ("subscibe" for "subscribe"), for
// the "did you mean" of a refusal; none when no known word is near.
std::optional<std::string_view> nearest(std::string_view value, std::span<const std::string_view> known);

// The known words in their quoted forms, joined by ", ": "\"never\", \"per_level\"".
std::string known_list(std::span<const std::string_view> known);

// "{setting} is {quoted value}, which is not {what}; the known values are {known_list}", with
// " (did you mean {quoted nearest}?)" when a known word is near.
std::string unknown_word_message(std::string_view setting, std::string_view value, std::string_view what,
                                 std::span<const std::string_view> known);

}  // namespace verided::core::setting_words
