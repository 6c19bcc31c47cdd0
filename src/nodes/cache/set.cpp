// CacheSetNode: stores a value under a key, with the execution's time-to-live or the
// node's configured default.
#include <limits>

#include "nodes/cache/store.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::cache {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kSetType = "CacheSetNode";

// A lifetime is a non-negative Integer; one of another kind, or a negative one, is refused
// naming the key: read as absent, "60" or -60 would keep the entry for ever.
const workflow::NodeSettings& set_settings() {
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
  static const workflow::NodeSettings declared{{
      {.key = "key", .kind = settings::SettingKind::Text, .description = "Cache key", .required = true},
      {.key = "value", .description = "Value to cache", .required = true},
      {.key = "ttl_secs",
       .kind = settings::SettingKind::Count,
       .description = "Time-to-live in seconds",
       .max_integer = kLongest},
      {.key = "default_ttl_secs",
       .kind = settings::SettingKind::Count,
       .read = settings::SettingRead::Construction,
       .description = "Time-to-live of an entry set without one; none: entries never expire",
       .max_integer = kLongest},
  }};
  return declared;
}

std::vector<workflow::ParamDef> set_outputs(builtin::Describe d) {
  return builtin::make_params({{"key", K::String, false, std::nullopt, "The key that was set"},
                               {"success", K::Boolean, false, std::nullopt, "Whether the set succeeded"}},
                              d);
}

// The lifetime given with the value, else the node's configured default, else none.
std::optional<std::uint64_t> lifetime(const settings::Values& made, const settings::Values& now) {
  if (now.has("ttl_secs")) return now.count("ttl_secs");
  if (made.has("default_ttl_secs")) return made.count("default_ttl_secs");
  return std::nullopt;
}

async::Task<NodeResult> set_entry(const settings::Values& made, settings::Values now, ValueMap inputs) {
  const std::optional<std::uint64_t> ttl = lifetime(made, now);
  CacheEntry entry{std::move(*inputs.find("value")), ttl ? std::optional(expiry_after(*ttl)) : std::nullopt};
  cache_store().insert(now.text("key").str(), std::move(entry));
  co_return ValueMap{{"key", now.value("key")}, {"success", true}};
}

}  // namespace

void register_cache_set_node(workflow::NodeRegistry& registry) {
  builtin::register_declared_function_node(registry, catalogue::row(kSetType, "cache"), set_settings(), &set_outputs,
                                          &set_entry);
}

}  // namespace verided::nodes::cache
