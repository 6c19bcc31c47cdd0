// Reading the inputs of the transform nodes by name, with the node errors every core node
// reports: an absent required input is MissingInput naming it; a present input of the
// wrong kind is InvalidInput naming it, with the expected kind and the value's type name.
// Optional inputs of the wrong kind read as absent. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "workflow/node_error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::nodes::transform {

template <class T>
using InputResult = Result<T, workflow::NodeError>;

// InvalidInput naming `name`, expecting `expected`, got the value's type name.
workflow::NodeError wrong_kind(std::string_view name, std::string_view expected, const core::Value& got);

InputResult<const core::Value*> required_value(const core::ValueMap& inputs, std::string_view name);
// `expected` is the kind named in the error: "string" unless the node says otherwise.
InputResult<const core::SharedText*> required_string(const core::ValueMap& inputs, std::string_view name,
                                               std::string_view expected = "string");
// Integer only; a whole Float is refused.
InputResult<std::int64_t> required_integer(const core::ValueMap& inputs, std::string_view name);
InputResult<const core::Array*> required_array(const core::ValueMap& inputs, std::string_view name);
InputResult<const core::ValueMap*> required_object(const core::ValueMap& inputs, std::string_view name);
// Integer or Float as a 64-bit float, expecting "number".
InputResult<double> required_number(const core::ValueMap& inputs, std::string_view name);

// Optional inputs: none when absent or null; another kind is refused as `wrong_kind`, never
// read as absent (an end of 2.0 would take the rest, a pad of 5 the default space).
InputResult<const core::SharedText*> optional_string(const core::ValueMap& inputs, std::string_view name);
InputResult<std::optional<std::int64_t>> optional_integer(const core::ValueMap& inputs, std::string_view name);

// A slice's position in a sequence of `length` items, as Python reads one: a negative one
// counts from the end (-1 is the last item), and either kind is held to [0, length].
std::uint64_t slice_position(std::int64_t given, std::uint64_t length);

}  // namespace verided::nodes::transform
