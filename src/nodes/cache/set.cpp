// CacheSetNode: stores a value under a key, with the execution's time-to-live or the
// node's configured default.
#include <limits>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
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

constexpr std::string_view kSetType = "CacheSetNode";

std::vector<workflow::ParamDef> set_inputs(builtin::Describe d) {
  return builtin::make_params({{"key", K::String, true, std::nullopt, "Cache key"},
                               {"value", K::Any, true, std::nullopt, "Value to cache"},
                               {"ttl_secs", K::Integer, false, std::nullopt, "Time-to-live in seconds"}},
                              d);
}

std::vector<workflow::ParamDef> set_outputs(builtin::Describe d) {
  return builtin::make_params({{"key", K::String, false, std::nullopt, "The key that was set"},
                               {"success", K::Boolean, false, std::nullopt, "Whether the set succeeded"}},
                              d);
}

// A non-negative Integer under the key; absent or null is none. A negative one, or a value
// of another kind, is refused naming the key: read as absent, "60" or -60 would keep the
// entry for ever.
Result<std::optional<std::uint64_t>, NodeError> ttl_under(const ValueMap& map, std::string_view key) {
  const core::Value* given = map.find(key);
  if (given == nullptr || given->is_null()) return std::optional<std::uint64_t>{};
  VERIDED_TRY(secs, node_config::bounded_count(given, key, 0,
                                               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return std::optional<std::uint64_t>(*secs);
}

async::Task<NodeResult> set_entry(std::optional<std::uint64_t> default_ttl, ValueMap inputs) {
  VERIDED_CO_TRY(key, node_config::get_str(inputs, "key"));
  Value* value = inputs.find("value");
  if (value == nullptr) co_return std::unexpected(NodeError::missing_input("value"));
  VERIDED_CO_TRY(given_ttl, ttl_under(inputs, "ttl_secs"));
  const std::optional<std::uint64_t> ttl = given_ttl->has_value() ? *given_ttl : default_ttl;
  CacheEntry entry{std::move(*value), ttl ? std::optional(expiry_after(*ttl)) : std::nullopt};
  cache_store().insert(*key, std::move(entry));
  co_return ValueMap{{"key", Value::from_string(std::move(*key))}, {"success", true}};
}

class CacheSetNode final : public builtin::BuiltinNode {
 public:
  explicit CacheSetNode(std::optional<std::uint64_t> default_ttl)
      : BuiltinNode(kSetType, set_inputs(builtin::Describe::Yes), set_outputs(builtin::Describe::Yes)),
        default_ttl_(default_ttl) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    return set_entry(default_ttl_, std::move(inputs));
  }

 private:
  std::optional<std::uint64_t> default_ttl_;
};

}  // namespace

void register_cache_set_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kSetType, "cache"), set_inputs(builtin::Describe::No),
                          set_outputs(builtin::Describe::No)),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(default_ttl, ttl_under(config, "default_ttl_secs"));
        return std::make_unique<CacheSetNode>(*default_ttl);
      }));
}

}  // namespace verided::nodes::cache
