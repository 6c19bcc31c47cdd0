/*
 * Reads typed settings out of a `ValueMap`, giving back a value, none, a fallback or a `NodeError`
 * that names the setting. Several strict readers come in pairs: the `optional_` one looks the key
 * up, takes null as absent and checks the kind, and its `_or` partner passes a refusal on and
 * fills in the fallback for none. Counts are judged in count_in_range, words in read_word, and
 * wrong kinds are worded by wrong_kind, so a change to one of these shows in the readers built on
 * it. The `find_` look-ups and opt_str are lenient instead: they answer a wrong kind as if the key
 * were absent.
 */
#include "nodes/node_config.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/setting_words.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"
#include "governance/posture/posture.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::node_config {

using core::Value;
using core::ValueMap;
using workflow::NodeError;

bool egress_posture() { return governance::posture::egress_refuse_private(); }

// An explicit false has no effect while the posture is off, because `||` is settled by its left
// side. With the posture on, none and false both come out as false, so only a stored true opens
// the first hop.
bool first_hop_permission(std::optional<bool> opted_in) { return !egress_posture() || opted_in.value_or(false); }

// The description has to be set on each path: allow_private_targets_setting in node_egress
// dereferences it without a test when its caller brings no text of its own.
workflow::ParamDef allow_private_targets_param() {
  workflow::ParamDef param = workflow::ParamDef::make(kAllowPrivateTargets, workflow::ParamType::Kind::Boolean, false);
  param.description =
      "Build-time-only opt-in permitting this node to egress to an internal address on its FIRST hop. Read from the "
      "node's config at construction; a runtime value is IGNORED. The redirect chain is guarded unconditionally and "
      "this key does not affect it.";
  return param;
}

// nullptr stands for both an absent key and a value of another kind, so a caller that must refuse
// the second case needs optional_text instead. The pointer passes on no ownership; use it only
// while `map` is alive and unchanged.
const core::SharedText* find_string(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  return value ? value->if_string() : nullptr;
}

// Tells an absent key from a stored 0, since the first gives nullptr and the second a pointer to
// 0. Test the pointer before the number.
const std::int64_t* find_integer(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  return value ? value->if_integer() : nullptr;
}

// Two levels of truth: `if (find_bool(...))` asks whether a Bool is there, not whether it is true.
// Dereference the result to get the setting.
const bool* find_bool(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  return value ? value->if_bool() : nullptr;
}

// The nested map is borrowed, not copied, so pointers looked up inside it are bound to the outer
// map's lifetime as well.
const ValueMap* find_object(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  return value ? value->if_object() : nullptr;
}

// An empty array gives a pointer to an array of size 0, not nullptr, so "no list" and "empty list"
// stay apart.
const core::Array* find_array(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  return value ? value->if_array() : nullptr;
}

namespace {

// Words the allowed range for a refusal. A maximum at or above the largest int64 can't be exceeded
// by an Integer, so it is left out of the text: (0, 100) gives "an integer from 0 to 100", while
// (1, UINT64_MAX) gives "an integer of 1 or more".
std::string count_range_text(std::uint64_t min, std::uint64_t max) {
  if (max >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return min == 0 ? std::string("a non-negative integer") : fmt::format("an integer of {} or more", min);
  return fmt::format("an integer from {} to {}", min, max);
}

// The one judgement of a count setting: an Integer within [min, max], or the fallback when
// absent or null; anything else (another kind included) is refused naming the setting.
Result<std::uint64_t, NodeError> count_in_range(const Value* value, std::string_view name, std::uint64_t fallback,
                                                std::uint64_t min, std::uint64_t max) {
  // The fallback is returned without a range check, so a caller may pass a value outside [min,
  // max] as its mark for "unset", such as 0 where the minimum is 1.
  if (value == nullptr || value->is_null()) return fallback;
  const std::int64_t* n = value->if_integer();
  if (n == nullptr) return std::unexpected(wrong_kind(name, count_range_text(min, max), *value));
  // The sign test has to come before the casts. Cast to unsigned, -1 becomes 18446744073709551615,
  // which would pass both comparisons when max is that large. Both bounds are inclusive.
  if (*n < 0 || static_cast<std::uint64_t>(*n) < min || static_cast<std::uint64_t>(*n) > max)
    return std::unexpected(NodeError::invalid_input(std::string(name), count_range_text(min, max), std::to_string(*n)));
  return static_cast<std::uint64_t>(*n);
}

}  // namespace

// The public door to count_in_range, which is local to this source file. It expects min <= max:
// with the bounds swapped no Integer could pass, and only the fallback would ever come back.
Result<std::uint64_t, NodeError> ranged_count(const Value* value, std::string_view name, std::uint64_t fallback,
                                             std::uint64_t min, std::uint64_t max) {
  return count_in_range(value, name, fallback, min, max);
}

// With a minimum of 0, zero is accepted as a real setting and is not replaced by the fallback.
Result<std::uint64_t, NodeError> bounded_count(const Value* value, std::string_view name, std::uint64_t fallback,
                                              std::uint64_t max) {
  return count_in_range(value, name, fallback, 0, max);
}

// The key serves both as the look-up and as the name in the refusal. A setting nested in a list
// element needs the overload taking a `Value`, where the caller gives the full name.
Result<std::uint64_t, NodeError> bounded_count(const ValueMap& config, std::string_view key, std::uint64_t fallback,
                                              std::uint64_t max) {
  return count_in_range(config.find(key), key, fallback, 0, max);
}

// The minimum of 1 makes a stored 0 a refusal: with max 50 the text reads "an integer from 1 to
// 50". The fallback is still not held to that minimum.
Result<std::uint64_t, NodeError> bounded_positive_count(const ValueMap& config, std::string_view key,
                                                       std::uint64_t fallback, std::uint64_t max) {
  return count_in_range(config.find(key), key, fallback, 1, max);
}

// Never refuses: a number under the key gives none, just as a missing key does. Use optional_text
// where the user should hear about the wrong kind.
std::optional<std::string> opt_str(const ValueMap& map, std::string_view key) {
  if (const core::SharedText* text = find_string(map, key)) return text->str();
  return std::nullopt;
}

// Describes the offending value by its kind alone. The text "3" given for a count is reported as
// "a string (value not shown)", so a secret put under the wrong key does not reach the message.
NodeError wrong_kind(std::string_view name, std::string_view expected, const Value& given) {
  return NodeError::invalid_input(std::string(name), std::string(expected),
                                  fmt::format("{} (value not shown)", value_kind_text(given)));
}

namespace {

// The value under `key` unless absent or null.
const Value* given_value(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  // Folding null into nullptr here lets the readers below treat an explicit null like an omitted
  // key with a single pointer test.
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

// The result has two layers: the outer one carries a refusal, the inner one is empty when nothing
// was given. An empty string is a given value and comes back as such.
Result<std::optional<std::string>, NodeError> optional_text(const ValueMap& map, std::string_view key,
                                                            std::string_view name) {
  const Value* value = given_value(map, key);
  if (value == nullptr) return std::optional<std::string>{};
  if (const core::SharedText* text = value->if_string()) return std::optional<std::string>(text->str());
  // An empty `name` means the caller gave none, so the bare key is what the message shows.
  return std::unexpected(wrong_kind(name.empty() ? key : name, "a string", *value));
}

Result<std::string, NodeError> text_or(const ValueMap& map, std::string_view key, std::string_view fallback,
                                       std::string_view name) {
  VERIDED_TRY(text, optional_text(map, key, name));
  // `text` holds a Result around an optional, hence the double dereference to reach the string. A
  // given empty string wins over the fallback, as only none is replaced.
  return text->has_value() ? std::move(**text) : std::string(fallback);
}

// No conversion is tried: the Float 3.0 is refused just like the text "3". No range is checked
// either; bounded_count does that for counts.
Result<std::optional<std::int64_t>, NodeError> optional_integer(const ValueMap& map, std::string_view key,
                                                                std::string_view name) {
  const Value* value = given_value(map, key);
  if (value == nullptr) return std::optional<std::int64_t>{};
  if (const std::int64_t* n = value->if_integer()) return std::optional<std::int64_t>(*n);
  return std::unexpected(wrong_kind(name.empty() ? key : name, "an integer", *value));
}

// A stored 0 or negative number is kept, because value_or looks at whether a value was given and
// not at what it is.
Result<std::int64_t, NodeError> integer_or(const ValueMap& map, std::string_view key, std::int64_t fallback,
                                           std::string_view name) {
  VERIDED_TRY(n, optional_integer(map, key, name));
  return n->value_or(fallback);
}

Result<std::optional<double>, NodeError> optional_number(const ValueMap& map, std::string_view key,
                                                         std::string_view name) {
  const Value* value = given_value(map, key);
  if (value == nullptr) return std::optional<double>{};
  if (const double* x = value->if_float()) return std::optional<double>(*x);
  // An Integer beyond 2^53 may be rounded by this conversion: 9007199254740993 becomes
  // 9007199254740992. Read values that must stay exact with optional_integer.
  if (const std::int64_t* n = value->if_integer()) return std::optional<double>(static_cast<double>(*n));
  return std::unexpected(wrong_kind(name.empty() ? key : name, "a number", *value));
}

// Neither range nor finiteness is checked, so a caller that needs, say, a ratio from 0 to 1 has to
// test the result itself.
Result<double, NodeError> number_or(const ValueMap& map, std::string_view key, double fallback,
                                    std::string_view name) {
  VERIDED_TRY(x, optional_number(map, key, name));
  return x->value_or(fallback);
}

Result<std::optional<std::int64_t>, NodeError> optional_unix_seconds(const ValueMap& map, std::string_view key,
                                                                     std::string_view name) {
  constexpr std::string_view kTimeKinds = "a number of seconds since 1970 or an ISO 8601 time with its offset";
  const Value* value = given_value(map, key);
  if (value == nullptr) return std::optional<std::int64_t>{};
  if (const std::int64_t* n = value->if_integer()) return std::optional<std::int64_t>(*n);
  // A plain cast of a double outside the int64 range is undefined behaviour in C++, which is why
  // the conversion saturates.
  if (const double* x = value->if_float()) return std::optional<std::int64_t>(core::saturating_cast<std::int64_t>(*x));
  // Worked out once because two refusals below use it: one for a wrong kind and one for a text
  // that is no time.
  const std::string_view shown = name.empty() ? key : name;
  const core::SharedText* text = value->if_string();
  if (text == nullptr) return std::unexpected(wrong_kind(shown, kTimeKinds, *value));
  auto seconds = core::unix_seconds_of_text(text->view());
  // The kind was right but the content wasn't, so this builds its own message with the time
  // parser's reason instead of calling wrong_kind.
  if (!seconds)
    return std::unexpected(NodeError::invalid_input(std::string(shown), std::string(kTimeKinds),
                                                    fmt::format("a string that names no instant ({})", seconds.error())));
  return std::optional<std::int64_t>(*seconds);
}

// Keeps three answers apart: none, false and true. first_hop_permission takes its argument in this
// same form.
Result<std::optional<bool>, NodeError> optional_flag(const ValueMap& map, std::string_view key,
                                                     std::string_view name) {
  const Value* value = given_value(map, key);
  if (value == nullptr) return std::optional<bool>{};
  if (const bool* b = value->if_bool()) return std::optional<bool>(*b);
  return std::unexpected(wrong_kind(name.empty() ? key : name, "a boolean", *value));
}

Result<bool, NodeError> flag_or(const ValueMap& map, std::string_view key, bool fallback,
                                std::string_view name) {
  VERIDED_TRY(b, optional_flag(map, key, name));
  // A given false beats a fallback of true, since the fallback is used for none alone.
  return b->value_or(fallback);
}

// An empty array is accepted and gives an empty vector, which differs from none. optional_words
// refuses that case, so the two are not interchangeable.
Result<std::optional<std::vector<std::string>>, NodeError> optional_texts(const Value* value, std::string_view name) {
  if (value == nullptr || value->is_null()) return std::optional<std::vector<std::string>>{};
  const core::Array* items = value->if_array();
  if (items == nullptr) return std::unexpected(wrong_kind(name, "an array of strings", *value));
  std::vector<std::string> texts;
  texts.reserve(items->size());
  for (std::size_t position = 0; position < items->size(); ++position) {
    const core::SharedText* text = (*items)[position].if_string();
    // The first bad element ends the reading and the texts gathered so far are dropped. A null
    // element is refused too: null counts as absent for the whole list, not inside it.
    if (text == nullptr)
      return std::unexpected(wrong_kind(fmt::format("{}[{}]", name, position), "a string", (*items)[position]));
    texts.push_back(text->str());
  }
  return std::optional<std::vector<std::string>>(std::move(texts));
}

Result<std::optional<std::vector<std::string>>, NodeError> optional_texts(const ValueMap& map, std::string_view key) {
  // The look-up may give nullptr, which the other overload takes as absent, so no test is needed
  // here.
  return optional_texts(map.find(key), key);
}

namespace {

// The member under `key` of a list element, or the refusal of its absence.
Result<const Value*, NodeError> required_member(const ValueMap& element, const std::string& name, std::string_view key) {
  const Value* value = element.find(key);
  if (value == nullptr || value->is_null()) return std::unexpected(NodeError::missing_input(name));
  return value;
}

}  // namespace

Result<core::SharedText, NodeError> member_text(const ValueMap& element, std::string_view place, std::string_view key) {
  // Built before the look-up because both possible refusals need it: place "edges[2]" and key
  // "from" give "edges[2].from".
  const std::string name = fmt::format("{}.{}", place, key);
  VERIDED_TRY(value, required_member(element, name, key));
  const core::SharedText* text = (*value)->if_string();
  if (text == nullptr) return std::unexpected(wrong_kind(name, "a string", **value));
  return *text;
}

// Follows member_text step by step, with absence reported as missing input and a wrong kind as
// invalid input. There is no fallback, so a caller can't mistake a default for data.
Result<std::int64_t, NodeError> member_integer(const ValueMap& element, std::string_view place, std::string_view key) {
  const std::string name = fmt::format("{}.{}", place, key);
  VERIDED_TRY(value, required_member(element, name, key));
  const std::int64_t* n = (*value)->if_integer();
  if (n == nullptr) return std::unexpected(wrong_kind(name, "an integer", **value));
  return *n;
}

NodeError unknown_word(std::string_view name, std::string_view given, std::span<const std::string_view> known) {
  // An empty text would leave a gap in the message, so it is put into words.
  std::string got = given.empty() ? std::string("an empty string") : core::text_forms::string_debug(given);
  // The suggestion is added only when nearest finds a candidate; the full list of known words is
  // in the message either way.
  if (auto near = core::setting_words::nearest(given, known))
    got += fmt::format(" (did you mean {}?)", core::text_forms::string_debug(*near));
  return NodeError::invalid_input(std::string(name), fmt::format("one of {}", core::setting_words::known_list(known)),
                                  std::move(got));
}

// The result is an index into `known`, so a caller that maps it to an enum must keep both in the
// same order. A null value is refused here as a wrong kind; callers that allow null filter it out
// first.
Result<std::size_t, NodeError> read_word(const Value& value, std::string_view name,
                                         std::span<const std::string_view> known) {
  const core::SharedText* text = value.if_string();
  if (text == nullptr)
    return std::unexpected(wrong_kind(name, fmt::format("a string, one of {}", core::setting_words::known_list(known)),
                                      value));
  if (auto at = core::setting_words::find(text->view(), known)) return *at;
  return std::unexpected(unknown_word(name, text->view(), known));
}

Result<std::optional<std::size_t>, NodeError> optional_word(const ValueMap& map, std::string_view key,
                                                            std::span<const std::string_view> known,
                                                            std::string_view name) {
  const Value* value = given_value(map, key);
  if (value == nullptr) return std::optional<std::size_t>{};
  // A misspelt word leaves through this line as a refusal, so none can only mean absent or null.
  VERIDED_TRY(at, read_word(*value, name.empty() ? key : name, known));
  return std::optional<std::size_t>(*at);
}

// Takes null as missing before read_word sees it; otherwise the user would be told of a wrong kind
// instead of an input left out.
Result<std::size_t, NodeError> required_word(const ValueMap& map, std::string_view key,
                                             std::span<const std::string_view> known) {
  const Value* value = given_value(map, key);
  if (value == nullptr) return std::unexpected(NodeError::missing_input(std::string(key)));
  return read_word(*value, key, known);
}

Result<std::optional<std::vector<std::size_t>>, NodeError> optional_words(const Value* value, std::string_view name,
                                                                      std::span<const std::string_view> known) {
  using Words = std::optional<std::vector<std::size_t>>;
  if (value == nullptr || value->is_null()) return Words{};
  const core::Array* items = value->if_array();
  if (items == nullptr)
    return std::unexpected(wrong_kind(name, fmt::format("an array of strings, each one of {}",
                                                        core::setting_words::known_list(known)),
                                      *value));
  // Tested apart from the kind, as the loop below would accept an empty array and return an empty
  // list of positions.
  if (items->empty())
    return std::unexpected(NodeError::invalid_input(
        std::string(name), fmt::format("at least one of {}", core::setting_words::known_list(known)),
        "an empty array"));
  std::vector<std::size_t> positions;
  positions.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    // Repeats are kept: a list naming the first known word twice gives positions 0 and 0. A caller
    // that must act once per word has to remove duplicates itself.
    VERIDED_TRY(at, read_word((*items)[i], fmt::format("{}[{}]", name, i), known));
    positions.push_back(*at);
  }
  return Words(std::move(positions));
}

Result<std::optional<std::vector<std::size_t>>, NodeError> optional_words(const ValueMap& map, std::string_view key,
                                                                      std::span<const std::string_view> known) {
  return optional_words(map.find(key), key, known);
}

// The fallback is not checked against `known`, so test it before using the result as an index if
// it may lie past the end.
Result<std::size_t, NodeError> word_or(const ValueMap& map, std::string_view key,
                                       std::span<const std::string_view> known, std::size_t fallback,
                                       std::string_view name) {
  VERIDED_TRY(at, optional_word(map, key, known, name));
  return at->value_or(fallback);
}

// The switch has no default, which lets the compiler warn when a new kind is added without a text.
// The views point at string literals and stay valid for the whole run.
std::string_view value_kind_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "a boolean";
    case Value::Kind::Integer: return "an integer";
    case Value::Kind::Float: return "a float";
    case Value::Kind::String: return "a string";
    case Value::Kind::Bytes: return "bytes";
    case Value::Kind::Array: return "an array";
    case Value::Kind::Object: return "an object";
  }
  return "";
}

}  // namespace verided::nodes::node_config
