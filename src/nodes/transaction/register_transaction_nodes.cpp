#include "nodes/transaction/transaction_nodes.hpp"

namespace verided::nodes::transaction {

void register_transaction_nodes(workflow::NodeRegistry& registry) {
  // The library's order. A refused name keeps the entry filed first; the family goes on.
  (void)registry.register_factory(transaction_context_factory());
  (void)registry.register_factory(saga_step_factory());
  (void)registry.register_factory(saga_coordinator_factory());
  (void)registry.register_factory(two_phase_commit_factory());
  (void)registry.register_factory(transaction_manager_factory());
}

void register_batch_processor_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(batch_processor_factory());
}

}  // namespace verided::nodes::transaction
