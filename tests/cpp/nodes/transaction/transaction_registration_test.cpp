// The transaction family files its five types in the library's order, and the batch step
// files the batch processor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/transaction/transaction_nodes.hpp"

namespace verided::nodes::transaction {
namespace {

TEST(TransactionRegistration, FilesTheFamilyAndTheBatchProcessor) {
  workflow::NodeRegistry registry;
  register_transaction_nodes(registry);
  const std::vector<std::string> expected{"TransactionContextNode", "SagaStepNode", "SagaCoordinatorNode",
                                          "TwoPhaseCommitCoordinatorNode", "DistributedTransactionManagerNode"};
  ASSERT_EQ(registry.size(), expected.size());
  for (const std::string& name : expected) {
    const auto* metadata = registry.has_type(name);
    ASSERT_NE(metadata, nullptr) << name;
    EXPECT_EQ(metadata->category, "transaction");
    EXPECT_EQ(metadata->version, "0.1.0");
    // The record lists the node's ports without descriptions; the node lists them with.
    auto node = registry.create(name, {});
    ASSERT_TRUE(node) << name;
    ASSERT_EQ((*node)->input_params().size(), metadata->inputs.size()) << name;
    for (std::size_t i = 0; i < metadata->inputs.size(); ++i) {
      EXPECT_EQ((*node)->input_params()[i].name, metadata->inputs[i].name);
      EXPECT_FALSE(metadata->inputs[i].description.has_value());
      EXPECT_TRUE((*node)->input_params()[i].description.has_value());
    }
  }
  register_batch_processor_node(registry);
  const auto* batch = registry.has_type("BatchProcessorNode");
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->category, "enterprise");
}

}  // namespace
}  // namespace verided::nodes::transaction
