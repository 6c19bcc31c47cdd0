// The policy expression language of custom rules: an OR-chain of AND-chains of optionally
// negated comparisons or values over the request (user.<attribute>, user.user_id,
// env.<key>, action, resource), with string, integer, float and boolean literals. No
// parentheses, arithmetic or negative numbers. Texts are at most 1024 bytes; both entry
// points tokenize and parse afresh on every call. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/policy/policy.hpp"

namespace verided::enterprise::policy {

inline constexpr std::size_t kMaxExpressionBytes = 1024;

// Checks, tokenizes and parses, without evaluating.
Result<void, EnterpriseError> validate_expression(std::string_view text);
// The boolean the expression gives against the request.
Result<bool, EnterpriseError> evaluate_expression(std::string_view text, const EvaluationContext& context);

}  // namespace verided::enterprise::policy
