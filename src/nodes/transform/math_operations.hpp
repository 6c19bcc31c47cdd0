// The element reader of MathOperationsNode's "array" input, exposed for the nodes that
// read lists of numbers the same way. A pure function; any thread.
#pragma once

#include <cstddef>

#include "workflow/node_error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::nodes {

// The element at zero-based `position` as a 64-bit float: an Integer converted to the
// nearest float, a Float unchanged; any other kind fails with InvalidInput named
// "array[{position}]", expected "number", got its type name.
Result<double, workflow::NodeError> next_number(const core::Value& element, std::size_t position);

}  // namespace verided::nodes
