// Configuration and input readers that node constructors and bodies share: the first-hop
// egress permission and the small text readers over a `ValueMap`. All pure functions of
// their arguments (and, for the posture, of the environment); safe from any thread. No
// message built here ever shows a configuration value: only key names, type names and kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::node_config {

inline constexpr std::string_view kAllowPrivateTargets = "allow_private_targets";

// Whether the node library refuses internal first-hop targets, from
// VERIDED_EGRESS_REFUSE_PRIVATE read afresh on every call.
bool egress_posture();

// The node's first-hop permission for a key a declaration has already read as a Bool (none when
// it was absent or null): with the posture (egress_posture, read now) on, the key's value, false
// when none; with it off, always true.
bool first_hop_permission(std::optional<bool> opted_in);

// The input declaration that documents the `allow_private_targets` key.
workflow::ParamDef allow_private_targets_param();

// An Integer count setting (retries, a pause in milliseconds, a row limit) within [0, max]:
// `fallback` when absent or null (the caller's "unset"). Any other value is refused naming the
// key: a negative or larger one (read as unsigned it would be practically endless: four
// billion retries, a century's pause), and a value of another kind (a Float, a text such as
// "3", a Boolean), which would otherwise quietly become the default the user did not ask for.
Result<std::uint64_t, workflow::NodeError> bounded_count(const core::ValueMap& config, std::string_view key,
                                                        std::uint64_t fallback, std::uint64_t max);
// The same judgement of one value (nullptr: absent), the refusal naming `name` (for a setting
// inside a list element, such as "targets[2].timeout_ms").
Result<std::uint64_t, workflow::NodeError> bounded_count(const core::Value* value, std::string_view name,
                                                        std::uint64_t fallback, std::uint64_t max);
// The same judgement of one value within [min, max].
Result<std::uint64_t, workflow::NodeError> ranged_count(const core::Value* value, std::string_view name,
                                                       std::uint64_t fallback, std::uint64_t min, std::uint64_t max);
// The same, for a count that must be at least one (a batch size, a concurrency).
Result<std::uint64_t, workflow::NodeError> bounded_positive_count(const core::ValueMap& config, std::string_view key,
                                                                 std::uint64_t fallback, std::uint64_t max);

// The readers of a setting or an input that has a documented default: `fallback` (or none)
// when the key is absent or null, the value when it holds the kind asked for, and otherwise
// InvalidInput naming the key and the kind expected (the value itself not shown). A value of
// another kind (a Float or the text "3" for a count, the text "true" for a flag, a number for
// a name) is never taken as the default the user did not ask for. A number accepts an
// Integer as well as a Float. `name`, when given, is what the refusal calls the key (for a
// key inside a list element, such as "nodes_metrics[2].cpu_percent").
Result<std::string, workflow::NodeError> text_or(const core::ValueMap& map, std::string_view key,
                                                 std::string_view fallback, std::string_view name = {});
Result<std::optional<std::string>, workflow::NodeError> optional_text(const core::ValueMap& map, std::string_view key,
                                                                      std::string_view name = {});
Result<std::int64_t, workflow::NodeError> integer_or(const core::ValueMap& map, std::string_view key,
                                                     std::int64_t fallback, std::string_view name = {});
Result<std::optional<std::int64_t>, workflow::NodeError> optional_integer(const core::ValueMap& map,
                                                                         std::string_view key,
                                                                         std::string_view name = {});
Result<double, workflow::NodeError> number_or(const core::ValueMap& map, std::string_view key, double fallback,
                                              std::string_view name = {});
Result<std::optional<double>, workflow::NodeError> optional_number(const core::ValueMap& map, std::string_view key,
                                                                   std::string_view name = {});
// A time given as seconds since 1970 (an Integer as it is, a Float truncated toward zero and
// saturated, NaN as 0) or as an ISO 8601 date and time with its offset (what a Python
// datetime with tzinfo arrives as; core::unix_seconds_of_text): its whole seconds. A time
// without an offset, a text that is no time and any other kind are refused naming the key.
Result<std::optional<std::int64_t>, workflow::NodeError> optional_unix_seconds(const core::ValueMap& map,
                                                                              std::string_view key,
                                                                              std::string_view name = {});
Result<bool, workflow::NodeError> flag_or(const core::ValueMap& map, std::string_view key, bool fallback,
                                          std::string_view name = {});
Result<std::optional<bool>, workflow::NodeError> optional_flag(const core::ValueMap& map, std::string_view key,
                                                               std::string_view name = {});
// The same for a list of texts (scopes, names): none when absent or null, else an Array of
// Strings; another value, or an element that is no String, is refused naming it ("scopes[2]").
Result<std::optional<std::vector<std::string>>, workflow::NodeError> optional_texts(const core::ValueMap& map,
                                                                                   std::string_view key);
// The same judgement of one value (nullptr: absent), the refusal naming `name`.
Result<std::optional<std::vector<std::string>>, workflow::NodeError> optional_texts(const core::Value* value,
                                                                                   std::string_view name);
// A required member of an element of a list (an edge, a transition, a trace event): `place`
// names the element ("edges[2]"). An absent or null member is missing, one of another kind is
// refused, each naming "place.key".
Result<core::SharedText, workflow::NodeError> member_text(const core::ValueMap& element, std::string_view place,
                                                          std::string_view key);
Result<std::int64_t, workflow::NodeError> member_integer(const core::ValueMap& element, std::string_view place,
                                                         std::string_view key);
// The reader of a word setting (a mode, an operation, a strategy, a format, a level, an error
// policy): `fallback` (or none) when the key is absent or null; a String that reads as one of
// `known` gives that word's position (core::setting_words: case, white space around it and the
// separators "-", "_" and " " folded, look-alikes read as the word they pass for); any other
// text, an empty one included, is refused naming the key, listing the known words and
// suggesting the nearest; a value of another kind is refused naming the key and its kind.
// Never the default for a word nobody listed.
Result<std::size_t, workflow::NodeError> word_or(const core::ValueMap& map, std::string_view key,
                                                 std::span<const std::string_view> known, std::size_t fallback,
                                                 std::string_view name = {});
Result<std::optional<std::size_t>, workflow::NodeError> optional_word(const core::ValueMap& map, std::string_view key,
                                                                      std::span<const std::string_view> known,
                                                                      std::string_view name = {});
// The same judgement of one given value (an element of a list, a field of an object).
Result<std::size_t, workflow::NodeError> read_word(const core::Value& value, std::string_view name,
                                                   std::span<const std::string_view> known);
// A word input the node cannot run without (an operation, an algorithm): MissingInput naming
// the key when absent or null, else read_word.
Result<std::size_t, workflow::NodeError> required_word(const core::ValueMap& map, std::string_view key,
                                                       std::span<const std::string_view> known);
// A list of words (checks to run, patterns to apply): none when absent or null; else an Array
// whose every element reads as one of `known` (read_word, each named "key[i]"), their
// positions in the list's order. An empty list is refused: a control given no word to run
// would do nothing and say so as if it had looked.
Result<std::optional<std::vector<std::size_t>>, workflow::NodeError> optional_words(
    const core::ValueMap& map, std::string_view key, std::span<const std::string_view> known);
// The same judgement of one value (nullptr: absent), the refusal naming `name`.
Result<std::optional<std::vector<std::size_t>>, workflow::NodeError> optional_words(
    const core::Value* value, std::string_view name, std::span<const std::string_view> known);
// The refusal of a text that is none of the known words.
workflow::NodeError unknown_word(std::string_view name, std::string_view given, std::span<const std::string_view> known);

// The refusal those readers give: InvalidInput naming `name`, `expected` ("a string", "an
// integer", ...) and the kind of `given`.
workflow::NodeError wrong_kind(std::string_view name, std::string_view expected, const core::Value& given);

// The key's text when it holds a String.
std::optional<std::string> opt_str(const core::ValueMap& map, std::string_view key);

// A value's kind as error texts name it: "null", "a boolean", "an integer", "a float",
// "a string", "bytes", "an array", "an object".
std::string_view value_kind_text(const core::Value& value);

// The typed look-ups every reader is made of: the payload when the key holds that kind.
const core::SharedText* find_string(const core::ValueMap& map, std::string_view key);
const std::int64_t* find_integer(const core::ValueMap& map, std::string_view key);
const bool* find_bool(const core::ValueMap& map, std::string_view key);
const core::ValueMap* find_object(const core::ValueMap& map, std::string_view key);
const core::Array* find_array(const core::ValueMap& map, std::string_view key);

}  // namespace verided::nodes::node_config
