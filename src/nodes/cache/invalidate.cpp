// CacheInvalidateNode: removes one key, and the keys a pattern names (a trailing "*" makes
// the rest a prefix; otherwise the pattern is one exact key).
#include "core/result_try.hpp"
#include "nodes/cache/store.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::cache {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kInvalidateType = "CacheInvalidateNode";

std::vector<workflow::ParamDef> invalidate_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"key", K::String, false, std::nullopt, "Exact key to invalidate"},
       {"pattern", K::String, false, std::nullopt, "Pattern to match (only trailing * supported, e.g. user:*)"}},
      d);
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

async::Task<NodeResult> invalidate_entries(ValueMap inputs) {
  // Either of another kind is refused: read as absent, the entry meant would stay.
  VERIDED_CO_TRY(given_key, node_config::optional_text(inputs, "key"));
  VERIDED_CO_TRY(given_pattern, node_config::optional_text(inputs, "pattern"));
  const std::optional<std::string>& key = *given_key;
  const std::optional<std::string>& pattern = *given_pattern;
  if (!key && !pattern)
    co_return std::unexpected(NodeError::execution_failed("at least one of 'key' or 'pattern' must be provided"));
  std::int64_t removed = key && cache_store().erase(*key) ? 1 : 0;
  if (pattern) removed += remove_pattern(*pattern);
  co_return ValueMap{{"removed_count", removed}};
}

}  // namespace

void register_cache_invalidate_node(workflow::NodeRegistry& registry) {
  builtin::register_described_node(registry, catalogue::row(kInvalidateType, "cache"), &invalidate_inputs,
                                   &invalidate_outputs, &invalidate_entries);
}

}  // namespace verided::nodes::cache
