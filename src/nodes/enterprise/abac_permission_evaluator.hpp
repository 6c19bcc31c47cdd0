// The policy input of the attribute-based permission node, read one condition at a time.
// Pure; any thread.
#pragma once

#include "core/result.hpp"
#include "core/value.hpp"
#include "enterprise/abac/abac.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::enterprise {

// An object with a text `attribute`, one of the sixteen operator texts under `operator`
// (exact spelling), and an optional `value` (null when absent).
Result<::verided::enterprise::abac::AbacCondition, workflow::NodeError> parse_abac_condition(const core::Value& value);

}  // namespace verided::nodes::enterprise
