// A registry holding the retrieval family, and small value builders for its tests.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/rag/rag_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::rag::testing {

inline const workflow::NodeRegistry& rag_registry() {
  static const auto registry = [] {
    auto r = std::make_unique<workflow::NodeRegistry>();
    register_text_splitter_node(*r);
    register_embedding_store_node(*r);
    register_vector_search_node(*r);
    register_document_loader_node(*r);
    register_context_assembler_node(*r);
    register_rerank_node(*r);
    register_rag_pipeline_node(*r);
    return r;
  }();
  return *registry;
}

// A count or budget larger than anything a test holds: every entry, every token.
inline constexpr std::int64_t kEverything = std::numeric_limits<std::int64_t>::max();

inline Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(std::string_view type, core::ValueMap config = {}) {
  return rag_registry().create(type, std::move(config));
}

// Runs one execution of a freshly created node; a refused configuration fails the test.
inline workflow::NodeResult run_rag(std::string_view type, core::ValueMap config, core::ValueMap inputs) {
  auto node = create(type, std::move(config));
  EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
  if (!node) return std::unexpected(workflow::NodeError::internal("not created"));
  return nodes::testing::run(**node, std::move(inputs));
}

inline core::Value floats(std::vector<double> xs) {
  core::Array out;
  for (double x : xs) out.emplace_back(x);
  return core::Value(std::move(out));
}

inline core::Value texts(std::vector<std::string> xs) {
  core::Array out;
  for (auto& x : xs) out.emplace_back(x);
  return core::Value(std::move(out));
}

inline std::vector<std::string> strings_of(const core::Value& array) {
  std::vector<std::string> out;
  for (const core::Value& v : array.as_array()) out.push_back(v.as_string().str());
  return out;
}

}  // namespace verided::nodes::rag::testing
