// CacheGetNode: reads a live entry back; an expired one is removed on the way.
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

constexpr std::string_view kGetType = "CacheGetNode";

const workflow::NodeSettings& get_settings() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe, and the returned reference stays valid.
  static const workflow::NodeSettings declared{{
      {.key = "key", .kind = settings::SettingKind::Text, .description = "Cache key to look up", .required = true},
  }};
  return declared;
}

std::vector<workflow::ParamDef> get_outputs(builtin::Describe d) {
  return builtin::make_params({{"value", K::Any, false, std::nullopt, "The cached value, or Null if not found"},
                               {"hit", K::Boolean, false, std::nullopt, "Whether the key was found in the cache"}},
                              d);
}

// The live value, if any; an expired entry is dropped unless a fresh one replaced it since.
std::optional<Value> lookup(const std::string& key) {
  // One clock reading serves both passes. With now at 100, an entry expiring at 100 is already
  // dead, because live_at needs now < expiry; a replacement expiring at 160 passes the second test
  // and stays.
  const Clock::time_point now = Clock::now();
  bool expired = false;
  auto value = cache_store().read(key, [&](const CacheEntry* entry) -> std::optional<Value> {
    if (entry == nullptr) return std::nullopt;
    if (entry->live_at(now)) return entry->value;
    expired = true;
    return std::nullopt;
  });
  // Removal waits until read has returned, since each store operation holds the shard's lock. The
  // entry may have changed in between, so the predicate tests it again.
  if (expired) cache_store().erase_if(key, [now](const CacheEntry& entry) { return !entry.live_at(now); });
  return value;
}

async::Task<NodeResult> get_entry(const settings::Values&, settings::Values now, ValueMap) {
  std::optional<Value> value = lookup(now.text("key").str());
  const bool hit = value.has_value();
  // A stored Null and a missing key both give a Null value; hit alone tells them apart.
  co_return ValueMap{{"value", hit ? std::move(*value) : Value()}, {"hit", hit}};
}

}  // namespace

void register_cache_get_node(workflow::NodeRegistry& registry) {
  builtin::register_declared_function_node(registry, catalogue::row(kGetType, "cache"), get_settings(), &get_outputs,
                                          &get_entry);
}

}  // namespace verided::nodes::cache
