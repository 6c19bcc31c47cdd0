// The transaction family: sagas with compensation, two-phase commits, transaction contexts
// and the distributed transaction manager, which keep their books in process-wide
// registries (never evicted, lost with the process), and the batch processor. Factories
// and their nodes may be used from any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::transaction {

// Files TransactionContextNode, SagaStepNode, SagaCoordinatorNode,
// TwoPhaseCommitCoordinatorNode and DistributedTransactionManagerNode, in this order. A
// refused name keeps the entry filed first.
void register_transaction_nodes(workflow::NodeRegistry& registry);

// Files BatchProcessorNode.
void register_batch_processor_node(workflow::NodeRegistry& registry);

std::unique_ptr<workflow::NodeFactory> transaction_context_factory();
std::unique_ptr<workflow::NodeFactory> saga_step_factory();
std::unique_ptr<workflow::NodeFactory> saga_coordinator_factory();
std::unique_ptr<workflow::NodeFactory> two_phase_commit_factory();
std::unique_ptr<workflow::NodeFactory> transaction_manager_factory();
std::unique_ptr<workflow::NodeFactory> batch_processor_factory();

}  // namespace verided::nodes::transaction
