// The HTTP family of the node library: the catalogue entries of its seven node types and
// the registration step that files them. Factories and their nodes are immutable once
// made and may be used from any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::http_nodes {

std::unique_ptr<workflow::NodeFactory> http_request_factory();
std::unique_ptr<workflow::NodeFactory> graphql_factory();
std::unique_ptr<workflow::NodeFactory> websocket_factory();
std::unique_ptr<workflow::NodeFactory> webhook_factory();
std::unique_ptr<workflow::NodeFactory> http_batch_factory();
std::unique_ptr<workflow::NodeFactory> rate_limited_api_factory();
std::unique_ptr<workflow::NodeFactory> web_scraping_factory();

// Files the family in catalogue order; a name already taken keeps its earlier entry.
void register_http_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::http_nodes
