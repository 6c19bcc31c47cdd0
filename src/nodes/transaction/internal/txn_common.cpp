#include "nodes/transaction/internal/txn_common.hpp"

#include <algorithm>
#include <limits>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/uuid.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::transaction::detail {

std::string new_id() { return core::Uuid::new_v4().to_string(); }

std::int64_t now_seconds() { return core::saturating_narrow<std::int64_t>(node_util::unix_now()); }

std::int64_t deadline_after(std::int64_t created_at, std::int64_t lifetime_seconds) {
  return core::saturating_add(created_at, lifetime_seconds);
}

Result<std::int64_t, workflow::NodeError> lifetime_seconds(const core::ValueMap& map, std::int64_t fallback) {
  // A negative lifetime has passed at once: the record is held (timed out), never unbounded.
  if (const std::int64_t* seconds = node_config::find_integer(map, "timeout_seconds")) return *seconds;
  VERIDED_TRY(seconds, node_config::bounded_count(map, "timeout_seconds", static_cast<std::uint64_t>(std::max<std::int64_t>(fallback, 0)),
                                                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return static_cast<std::int64_t>(*seconds);
}

bool past_deadline(std::int64_t now, std::int64_t expires_at) { return now >= expires_at; }

Result<std::size_t, workflow::NodeError> required_word(const core::ValueMap& inputs, std::string_view key,
                                                       std::span<const std::string_view> names) {
  VERIDED_TRY(at, node_config::optional_word(inputs, key, names));
  if (!*at) return std::unexpected(workflow::NodeError::missing_input(std::string(key)));
  return **at;
}

Result<std::string, workflow::NodeError> read_operation(const core::ValueMap& inputs,
                                                        std::span<const std::string_view> names) {
  VERIDED_TRY(at, required_word(inputs, "operation", names));
  return std::string(names[*at]);
}

std::string action_type(const core::json::Json& descriptor) {
  const core::json::Json* type = descriptor.find("type");
  if (type != nullptr && type->is_string()) return type->as_string();
  return "custom";
}

core::Value text_array(const std::vector<std::string>& texts) {
  core::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

namespace {

class TimedNode final : public builtin::BuiltinNode {
 public:
  TimedNode(const TimedNodeType& type, std::int64_t default_seconds)
      : BuiltinNode(type.type_name, type.inputs(builtin::Describe::Yes), type.outputs(builtin::Describe::Yes)),
        run_(type.run),
        default_seconds_(default_seconds) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    co_return run_(inputs, default_seconds_);
  }

 private:
  workflow::NodeResult (*run_)(const core::ValueMap&, std::int64_t);
  std::int64_t default_seconds_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> timed_node_factory(const TimedNodeType& type) {
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(type.type_name, "transaction"), type.inputs(builtin::Describe::No),
                          type.outputs(builtin::Describe::No)),
      [type](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        VERIDED_TRY(seconds, lifetime_seconds(config, type.fallback_seconds));
        return std::make_unique<TimedNode>(type, *seconds);
      });
}

}  // namespace verided::nodes::transaction::detail
