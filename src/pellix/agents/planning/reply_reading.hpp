// Reading the planning engines' parsed replies into typed records with the record toolkit.
//
// A reply reaches its reader as a parsed JSON value, whose objects hold each member once in
// ascending name order; the value is written back to compact text and read with the
// toolkit, so that members are met in name order and the toolkit's messages apply. Two
// things differ from reading the text the model sent: an array with more values than the
// record has members is refused by its length ("fewer elements in array") once the leading
// values have read, and messages carry no position (the text read is not the model's).
//
// Pure functions over values; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::pellix::agents {

namespace detail {
// The message of an "invalid type" refusal of `value` against `expected`.
std::string invalid_type_message(const core::json::Json& value, std::string_view expected);
// "invalid length N, expected fewer elements in array".
std::string too_many_elements(std::size_t length);
}  // namespace detail

// Reads `value` as the record T; the refusal is the toolkit's message without a position.
template <core::json::JsonRecord T>
Result<T, std::string> read_reply_record(const core::json::Json& value) {
  constexpr std::size_t kFields = core::json::RecordTraits<T>::spec().size;
  const core::json::Json::Array* values = value.if_array();
  if (values != nullptr && values->size() > kFields) {
    const core::json::Json leading(core::json::Json::Array(values->begin(), values->begin() + kFields));
    auto read = core::json::read<T>(leading.dump());
    if (!read) return unexpected(std::move(read.error().message));
    return unexpected(detail::too_many_elements(values->size()));
  }
  auto read = core::json::read<T>(value.dump());
  if (!read) return unexpected(std::move(read.error().message));
  return std::move(*read);
}

// A list of word-size indices: each element a non-negative integer named "usize" in
// refusals.
bool read_usize_list(core::json::Reader& r, std::vector<std::size_t>& out);

// A unit enumeration as a parsed value names it: a string, or an object whose only member
// is the name with a null value. `index` is the position of the name in `names`.
// Refusals: "unknown variant `x`, expected ..."; an object of another size "invalid value:
// map, expected map with a single key"; a non-null body the invalid type against "unit";
// any other value the invalid type against "string or map".
bool read_unit_name(core::json::Reader& r, std::span<const std::string_view> names, std::size_t& index);

}  // namespace verided::pellix::agents
