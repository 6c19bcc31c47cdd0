// Conversion of the vector nodes' workflow inputs into store data: a query vector and
// upsert records as 32-bit floats, each stopping at the first malformed element with an
// error naming where it sits. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/vector/backend.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::vector {

// The elements of `query_vector` as floats: Integers to the nearest float, Floats rounded.
Result<std::vector<float>, workflow::NodeError> parse_query_vector(const core::Array& elements);

// The elements of `vectors` as records; each embedding must have `dimension` elements
// when one is given.
Result<std::vector<VectorRecord>, workflow::NodeError> parse_vector_records(const core::Array& elements,
                                                                            std::optional<std::int64_t> dimension);

}  // namespace verided::nodes::vector
