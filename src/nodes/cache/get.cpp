// CacheGetNode: reads a live entry back; an expired one is removed on the way.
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

constexpr std::string_view kGetType = "CacheGetNode";

std::vector<workflow::ParamDef> get_inputs(builtin::Describe d) {
  return builtin::make_params({{"key", K::String, true, std::nullopt, "Cache key to look up"}}, d);
}

std::vector<workflow::ParamDef> get_outputs(builtin::Describe d) {
  return builtin::make_params({{"value", K::Any, false, std::nullopt, "The cached value, or Null if not found"},
                               {"hit", K::Boolean, false, std::nullopt, "Whether the key was found in the cache"}},
                              d);
}

// The live value, if any; an expired entry is dropped unless a fresh one replaced it since.
std::optional<Value> lookup(const std::string& key) {
  const Clock::time_point now = Clock::now();
  bool expired = false;
  auto value = cache_store().read(key, [&](const CacheEntry* entry) -> std::optional<Value> {
    if (entry == nullptr) return std::nullopt;
    if (entry->live_at(now)) return entry->value;
    expired = true;
    return std::nullopt;
  });
  if (expired) cache_store().erase_if(key, [now](const CacheEntry& entry) { return !entry.live_at(now); });
  return value;
}

async::Task<NodeResult> get_entry(ValueMap inputs) {
  VERIDED_CO_TRY(key, node_config::get_str(inputs, "key"));
  std::optional<Value> value = lookup(*key);
  const bool hit = value.has_value();
  co_return ValueMap{{"value", hit ? std::move(*value) : Value()}, {"hit", hit}};
}

}  // namespace

void register_cache_get_node(workflow::NodeRegistry& registry) {
  builtin::register_described_node(registry, catalogue::row(kGetType, "cache"), &get_inputs, &get_outputs, &get_entry);
}

}  // namespace verided::nodes::cache
