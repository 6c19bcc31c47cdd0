// The process-wide registry of MCP services: filled by MCPServiceDiscoveryNode, read by
// EnterpriseMCPExecutorNode for the endpoint of the service it calls and for its failover
// services. Records live until deregistered or until the process ends; nothing is persisted
// and nothing is evicted.
//
// Thread-safe: a sharded map whose shard locks are held only while one record is copied or
// changed, or while a view walks one shard; never across an await, never two at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"

namespace verided::nodes::mcp {

struct McpServiceRecord {
  std::string service_id;
  std::string service_name;
  std::string service_endpoint;
  std::vector<std::string> capabilities;
  core::json::Json metadata;
  std::uint64_t registered_at = 0;
  std::uint64_t last_health_check = 0;
  bool healthy = true;
};

core::ShardedMap<McpServiceRecord>& mcp_service_registry();

// Every registered service as `list` shows it: service_id, service_name,
// service_endpoint, capabilities, healthy and registered_at.
std::vector<core::Value> mcp_service_to_value();

// A copy of every service that has the capability (any, when empty) and, with
// `healthy_only`, is healthy.
std::vector<McpServiceRecord> matching_mcp_services(std::string_view capability, bool healthy_only);

// The ids of the healthy services other than `avoid` that share at least one of the
// capabilities; none for an empty list.
std::vector<std::string> fallback_mcp_service(std::string_view avoid, const std::vector<std::string>& capabilities);

}  // namespace verided::nodes::mcp
