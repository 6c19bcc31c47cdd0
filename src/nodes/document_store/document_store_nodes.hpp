// The document store family's registration: one empty InMemoryDocumentBackend per call,
// shared by the factory and every DocumentStoreNode it makes. Call from the thread that
// owns the registry; a name already filed keeps its first factory.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::document_store {

void register_document_store_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::document_store
