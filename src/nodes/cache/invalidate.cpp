// CacheInvalidateNode: removes one key, and the keys a pattern names (a trailing "*" makes
// the rest a prefix; otherwise the pattern is one exact key).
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

constexpr std::string_view kInvalidateType = "CacheInvalidateNode";

// Either of another kind is refused: read as absent, the entry meant would stay.
const workflow::NodeSettings& invalidate_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "key", .kind = settings::SettingKind::Text, .description = "Exact key to invalidate"},
      {.key = "pattern",
       .kind = settings::SettingKind::Text,
       .description = "Pattern to match (only trailing * supported, e.g. user:*)"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> invalidate_outputs(builtin::Describe d) {
  return builtin::make_params({{"removed_count", K::Integer, false, std::nullopt, "Number of entries removed"}}, d);
}

// Keys gathered in one scan and removed afterwards: the scan's shard lock is not re-entrant
// for writers. Keys another execution removed in between still count.
std::int64_t remove_prefix(std::string_view prefix) {
  const std::vector<std::string> keys = cache_keys_with_prefix(cache_store(), prefix);
  for (const std::string& key : keys) cache_store().erase(key);
  return static_cast<std::int64_t>(keys.size());
}

std::int64_t remove_pattern(std::string_view pattern) {
  if (pattern.ends_with('*')) return remove_prefix(pattern.substr(0, pattern.size() - 1));
  return cache_store().erase(pattern) ? 1 : 0;
}

async::Task<NodeResult> invalidate_entries(const settings::Values&, settings::Values now, ValueMap) {
  if (!now.has("key") && !now.has("pattern"))
    co_return std::unexpected(NodeError::execution_failed("at least one of 'key' or 'pattern' must be provided"));
  std::int64_t removed = now.has("key") && cache_store().erase(now.text("key").view()) ? 1 : 0;
  if (now.has("pattern")) removed += remove_pattern(now.text("pattern").view());
  co_return ValueMap{{"removed_count", removed}};
}

}  // namespace

void register_cache_invalidate_node(workflow::NodeRegistry& registry) {
  builtin::register_declared_function_node(registry, catalogue::row(kInvalidateType, "cache"), invalidate_settings(),
                                          &invalidate_outputs, &invalidate_entries);
}

}  // namespace verided::nodes::cache
