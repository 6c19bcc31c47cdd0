// The TrustProject methods that move the project's posture, promote its shadow candidate
// and repair it, with the report class repair returns. Each takes the project lock with the
// interpreter lock held and runs one operation of the trust project.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "bindings/python/dravel/dravel_project.hpp"
#include "bindings/python/dravel/dravel_reports.hpp"
#include "bindings/python/frame/bool_arg.hpp"

namespace verided::py::dravel::project_ops {

std::expected<PyRepairReport, ErrorValue> repair(const PyTrustProject& self, BoolArg dry_run);
std::optional<std::string> posture(const PyTrustProject& self);
std::expected<PyVerificationReport, ErrorValue> verify(const PyTrustProject& self);
std::expected<void, ErrorValue> transition_posture(const PyTrustProject& self, std::string target,
                                                   std::string reason);
std::expected<void, ErrorValue> shadow_promote(const PyTrustProject& self);

extern const char* const kRepairDoc;
extern const char* const kPostureDoc;
extern const char* const kVerifyDoc;
extern const char* const kTransitionPostureDoc;
extern const char* const kShadowPromoteDoc;

}  // namespace verided::py::dravel::project_ops
