/*
 * Defines the one warning category Python sees as `_verided.UnconstrainedPolicyWarning`, a
 * constant made of name, doc text and base class.
 */
#include "bindings/python/enterprise_security/enterprise_exceptions.hpp"

namespace verided::py::enterprise_security {

// The base is the address of `PyExc_UserWarning`, not its value, since the interpreter fills that
// pointer at start-up.
constinit const ExceptionType kUnconstrainedPolicyWarning{"_verided.UnconstrainedPolicyWarning",
    "Warned when an AbacPolicy declaring no action and no subject / resource / environment conditions is loaded into an evaluator.\n"
    "\n"
    "A warning category, not raised as an error: such a policy never applies to any\n"
    "request, is counted by `policy_count` and contributes to no decision. Turn it into\n"
    "an error with the standard warnings filter (action \"error\") to make start-up fail\n"
    "on a misconfigured policy set.",
    &PyExc_UserWarning};

}  // namespace verided::py::enterprise_security
