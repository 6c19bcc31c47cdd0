#include "nodes/http/http_nodes.hpp"

namespace verided::nodes::http_nodes {

void register_http_nodes(workflow::NodeRegistry& registry) {
  // Catalogue order. A refused name keeps the entry filed first; the family goes on with
  // the next type.
  (void)registry.register_factory(http_request_factory());
  (void)registry.register_factory(graphql_factory());
  (void)registry.register_factory(websocket_factory());
  (void)registry.register_factory(webhook_factory());
  (void)registry.register_factory(http_batch_factory());
  (void)registry.register_factory(rate_limited_api_factory());
  (void)registry.register_factory(web_scraping_factory());
}

}  // namespace verided::nodes::http_nodes
