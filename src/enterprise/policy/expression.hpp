// The policy expression language of custom rules: an OR-chain of AND-chains of optionally
// negated comparisons or values over the request (user.<attribute>, user.user_id,
// env.<key>, action, resource), with string, integer, float and boolean literals. No
// parentheses, arithmetic or negative numbers. Texts are at most 1024 bytes; both entry
// points tokenize and parse afresh on every call. Pure functions; any thread.
//
// The answer is three-valued. A comparison that reads a missing attribute (or a name the
// language does not define), a NaN, or values of kinds the operator does not compare is
// indeterminate, and so is a read of the request that stands where a boolean is needed but
// is missing or holds another kind. NOT, AND and OR follow Kleene's logic, so
// `NOT user.risk > 10` is indeterminate, never true, for a caller who leaves `risk` out or
// sends it as text. A literal of the wrong kind in a boolean position stays an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "enterprise/abac/abac.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/policy/policy.hpp"

namespace verided::enterprise::policy {

inline constexpr std::size_t kMaxExpressionBytes = 1024;

// Evaluation visits at most `max_steps` nodes of the tree, then fails. A text within the
// length limit never has more nodes than bytes, so the default is never reached by one.
struct ExpressionLimits {
  std::size_t max_steps = kMaxExpressionBytes;
};

// Checks, tokenizes and parses, without evaluating.
Result<void, EnterpriseError> validate_expression(std::string_view text);
// The text's tree written back as text, the same for every spelling of one tree and reading
// back to that tree: a space only where two tokens would run together, floats in their
// shortest digits. Fails as validate_expression does.
Result<std::string, EnterpriseError> canonical_expression(std::string_view text);
// True, false or indeterminate (with the reason, naming the attribute) against the request.
Result<abac::Truth, EnterpriseError> evaluate_expression(std::string_view text, const EvaluationContext& context,
                                                        ExpressionLimits limits = {});

}  // namespace verided::enterprise::policy
