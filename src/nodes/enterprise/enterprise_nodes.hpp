// The enterprise family's audit, lineage, tenant, retention, data-protection and
// attribute-based permission node types:
// the factory of each and the registration step that files it in the library's order. A
// refused name keeps the entry filed first. Factories and their nodes may be used from any
// number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::enterprise {

std::unique_ptr<workflow::NodeFactory> data_lineage_factory();
std::unique_ptr<workflow::NodeFactory> enterprise_audit_logger_factory();
std::unique_ptr<workflow::NodeFactory> tenant_assignment_factory();
std::unique_ptr<workflow::NodeFactory> data_retention_policy_factory();
std::unique_ptr<workflow::NodeFactory> gdpr_compliance_factory();
std::unique_ptr<workflow::NodeFactory> abac_permission_evaluator_factory();

void register_data_lineage_node(workflow::NodeRegistry& registry);
void register_enterprise_audit_logger_node(workflow::NodeRegistry& registry);
void register_tenant_assignment_node(workflow::NodeRegistry& registry);
void register_data_retention_policy_node(workflow::NodeRegistry& registry);
void register_gdpr_compliance_node(workflow::NodeRegistry& registry);
// The attribute-based permission node: the last registration of the default registry.
void register_abac_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::enterprise
