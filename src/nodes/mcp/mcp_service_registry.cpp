/*
 * Answers queries over one process-wide map of service records. Each query hands a callback to the
 * shared walk, which keeps what the callback yields, so an empty optional drops the record.
 * Callers get lists built during the walk, which do not follow later changes to the registry.
 */
#include "nodes/mcp/mcp_service_registry.hpp"

#include <algorithm>

namespace verided::nodes::mcp {

using core::Value;
using core::ValueMap;

// The local static is built on the first call, once even if several threads race to it, and each
// caller shares that instance.
core::ShardedMap<McpServiceRecord>& mcp_service_registry() {
  static core::ShardedMap<McpServiceRecord> registry;
  return registry;
}

namespace {

// Walks the registry, copying what `pick` yields for each record while its shard is read.
template <class T, class Pick>
std::vector<T> collect(Pick pick) {
  std::vector<T> out;
  auto scan = mcp_service_registry().scan(
      [&](const std::string&, const McpServiceRecord& r) -> std::optional<T> { return pick(r); });
  while (auto item = scan.next()) out.push_back(std::move(*item));
  return out;
}

// Linear search by exact, case-sensitive text.
bool has_capability(const McpServiceRecord& r, std::string_view capability) {
  return std::ranges::find(r.capabilities, capability) != r.capabilities.end();
}

}  // namespace

// Unhealthy services are listed too; metadata and last_health_check are left out.
std::vector<Value> mcp_service_to_value() {
  return collect<Value>([](const McpServiceRecord& r) {
    core::Array capabilities;
    for (const std::string& c : r.capabilities) capabilities.emplace_back(Value::from_str(c));
    return std::optional<Value>(ValueMap{{"service_id", Value::from_str(r.service_id)},
                                         {"service_name", Value::from_str(r.service_name)},
                                         {"service_endpoint", Value::from_str(r.service_endpoint)},
                                         {"capabilities", Value(std::move(capabilities))},
                                         {"healthy", Value(r.healthy)},
                                         {"registered_at", Value(static_cast<std::int64_t>(r.registered_at))}});
  });
}

std::vector<McpServiceRecord> matching_mcp_services(std::string_view capability, bool healthy_only) {
  return collect<McpServiceRecord>([&](const McpServiceRecord& r) -> std::optional<McpServiceRecord> {
    // An empty capability switches this filter off, so even a service that lists no capabilities
    // passes.
    if (!capability.empty() && !has_capability(r, capability)) return std::nullopt;
    if (healthy_only && !r.healthy) return std::nullopt;
    return r;
  });
}

std::vector<std::string> fallback_mcp_service(std::string_view avoid, const std::vector<std::string>& capabilities) {
  // With nothing to share no record could match, so the walk is skipped.
  if (capabilities.empty()) return {};
  return collect<std::string>([&](const McpServiceRecord& r) -> std::optional<std::string> {
    if (r.service_id == avoid || !r.healthy) return std::nullopt;
    // One common capability is enough: {"a", "b"} against a service with {"b", "c"} yields its id,
    // once.
    const bool shared = std::ranges::any_of(capabilities, [&](const std::string& c) { return has_capability(r, c); });
    return shared ? std::optional<std::string>(r.service_id) : std::nullopt;
  });
}

}  // namespace verided::nodes::mcp
