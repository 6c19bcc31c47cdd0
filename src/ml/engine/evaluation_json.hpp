// The evaluation records as JSON values: every object's keys in ascending byte order,
// non-finite floats as null, counts as unsigned integers, and each array in the array form
// {"data": elements in row-major order, "dim": lengths per axis, "v": 1}. Pure functions.
#pragma once

#include "core/json/json.hpp"
#include "ml/engine/visualizer.hpp"

namespace verided::ml::engine {

::verided::core::json::Json evaluation_to_json(const ClassificationEvaluation& evaluation);
::verided::core::json::Json evaluation_to_json(const RegressionEvaluation& evaluation);

}  // namespace verided::ml::engine
