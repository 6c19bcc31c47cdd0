// The TrustProject methods that switch shadow mode on and off and read what the shadow
// enforcer has gathered. Each takes the project lock with the interpreter lock held; the
// switching ones sign an audit anchor inside the native project.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "bindings/python/dravel/dravel_project.hpp"
#include "bindings/python/dravel/enforcers.hpp"
#include "bindings/python/dravel/envelope.hpp"

namespace verided::py::dravel::project_shadow {

std::expected<void, ErrorValue> enable_shadow(const PyTrustProject& self, PyConstraintEnvelope candidate_envelope);
std::expected<std::optional<PyShadowReport>, ErrorValue> disable_shadow(const PyTrustProject& self);
bool is_shadow_active(const PyTrustProject& self);
std::optional<PyShadowReport> shadow_report(const PyTrustProject& self);
std::vector<PyShadowRecord> shadow_records(const PyTrustProject& self);

extern const char* const kEnableShadowDoc;
extern const char* const kDisableShadowDoc;
extern const char* const kIsShadowActiveDoc;
extern const char* const kShadowReportDoc;
extern const char* const kShadowRecordsDoc;

}  // namespace verided::py::dravel::project_shadow
