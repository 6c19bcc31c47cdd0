// The retrieval node family's registration: one step per node type, in catalogue order.
// Each files its type's factory in the registry; a refused name leaves the entry filed
// first. Call from any thread that owns the registry.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::rag {

void register_text_splitter_node(workflow::NodeRegistry& registry);
void register_embedding_store_node(workflow::NodeRegistry& registry);
void register_vector_search_node(workflow::NodeRegistry& registry);
void register_document_loader_node(workflow::NodeRegistry& registry);
void register_context_assembler_node(workflow::NodeRegistry& registry);
void register_rerank_node(workflow::NodeRegistry& registry);
void register_rag_pipeline_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::rag
