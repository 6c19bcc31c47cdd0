// The SQL family: DatabaseConnectionNode, SQLQueryNode and SQLTransactionNode, each with its
// factory and the registration step that files it. Factories and their nodes may be used
// from any number of threads at once.
#pragma once

#include <memory>
#include <string>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::sql_nodes {

std::unique_ptr<workflow::NodeFactory> database_connection_factory();
std::unique_ptr<workflow::NodeFactory> sql_query_factory();
std::unique_ptr<workflow::NodeFactory> sql_transaction_factory();

// Each files its one type; a refused name keeps the entry filed first.
void register_database_connection_node(workflow::NodeRegistry& registry);
void register_sql_query_node(workflow::NodeRegistry& registry);
void register_sql_transaction_node(workflow::NodeRegistry& registry);

// Whether a `begin` of SQLTransactionNode recorded the id and no commit or rollback has
// removed it since (the process-wide bookkeeping of open transactions).
bool sql_transaction_is_recorded(const std::string& transaction_id);

}  // namespace verided::nodes::sql_nodes
