// The orderings the node library sorts by: a total order over values with every NaN after
// all other floats (the array operations node's sort), and the descending score order of
// scored results (search hits, reranked items). Both are strict weak orderings, so a sort
// under them never loses or duplicates elements whatever NaN values appear. Pure functions;
// any thread.
#pragma once

#include <compare>
#include <vector>

#include "core/float_order.hpp"
#include "core/value.hpp"

namespace verided::nodes::score_order {

// Two doubles ordered ascending, every NaN equivalent to every other and after all numbers.
using core::float_order::float_nan_last;

// Value::compare made total: NaN ordered by `float_nan_last` at every nesting level,
// everything else as Value::compare.
std::weak_ordering value_nan_last(const core::Value& a, const core::Value& b);

// Whether score a goes before score b in a descending ranking: higher first, NaN last.
using core::float_order::score_before;

// The score of a scored result: the Float under `score`, 0.0 for anything else (not an
// Object, no key, an Integer).
double result_score(const core::Value& result);

// Sorts scored results stably, highest score first, NaN scores last.
void sort_by_score_descending(std::vector<core::Value>& results);

}  // namespace verided::nodes::score_order
