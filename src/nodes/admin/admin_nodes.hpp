// The administration family: the security-event and user-administration node types, the
// factory of each and the registration step that files it in the library's order. A
// refused name keeps the entry filed first. Factories and their nodes keep no state and may
// be used from any number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::admin {

// The severity scale of security events, lowest first.
enum class SecurityEventSeverity { Info, Warning, Error, Critical };

// Lower-cases the text (full Unicode) and matches it exactly: "info"/"informational",
// "warn"/"warning", "err"/"error", "crit"/"critical"/"fatal". Anything else is refused with
// InvalidInput "severity", expected "one of: info, warning, error, critical", got the
// lower-cased text.
Result<SecurityEventSeverity, workflow::NodeError> parse_security_event_severity(std::string_view text);
// "info", "warning", "error", "critical".
std::string_view severity_name(SecurityEventSeverity severity);

std::unique_ptr<workflow::NodeFactory> security_event_factory();
std::unique_ptr<workflow::NodeFactory> user_management_factory();

void register_user_management_node(workflow::NodeRegistry& registry);
void register_security_event_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::admin
