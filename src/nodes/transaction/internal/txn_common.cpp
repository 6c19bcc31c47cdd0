/*
 * Gives the transaction nodes their clock, deadline and settings helpers, and builds whole node
 * types from a TimedNodeType description. The factory reads the configuration once, when a node is
 * made, and stores the settings and default lifetime in the node. Each run then reads its inputs
 * together with those stored settings and hands both, with the default lifetime, to the
 * description's run function.
 */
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
  // Reached when no integer was found. The fallback is raised to at least 0 before it becomes
  // unsigned, and the upper bound of the signed maximum keeps the cast back below from
  // overflowing.
  VERIDED_TRY(seconds, node_config::bounded_count(map, "timeout_seconds", static_cast<std::uint64_t>(std::max<std::int64_t>(fallback, 0)),
                                                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return static_cast<std::int64_t>(*seconds);
}

// The deadline second itself counts as past, so a record made at 1000 with lifetime 0 has expired
// at 1000.
bool past_deadline(std::int64_t now, std::int64_t expires_at) { return now >= expires_at; }

Result<std::size_t, workflow::NodeError> needed_word(const settings::Values& now, std::string_view key) {
  // Checked before the word is read, so that an absent setting is reported under its own key.
  if (!now.has(key)) return std::unexpected(workflow::NodeError::missing_input(std::string(key)));
  return now.word(key);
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

// Keeps its own copy of the description and changes no member in execute, so runs share only
// constant data.
class TimedNode final : public builtin::BuiltinNode {
 public:
  TimedNode(const TimedNodeType& type, settings::Values made, std::int64_t default_seconds)
      : BuiltinNode(type.type_name, workflow::declared_inputs(type.declared(), true), type.outputs(builtin::Describe::Yes)),
        type_(type),
        made_(std::move(made)),
        default_seconds_(default_seconds) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(type_.declared(), inputs, &made_));
    co_return type_.run(*now, inputs, default_seconds_);
  }

 private:
  TimedNodeType type_;
  settings::Values made_;
  std::int64_t default_seconds_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> timed_node_factory(const TimedNodeType& type) {
  auto metadata = settings::declared(
      catalogue::metadata(catalogue::row(type.type_name, "transaction"), {}, type.outputs(builtin::Describe::No)),
      type.declared());
  // The lambda copies the description, because it is called after this function and its reference
  // parameter are gone.
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [type](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        VERIDED_TRY(made, settings::read_when_made(type.type_name, type.declared(), config));
        VERIDED_TRY(seconds, lifetime_seconds(config, type.fallback_seconds));
        return std::make_unique<TimedNode>(type, std::move(*made), *seconds);
      });
}

}  // namespace verided::nodes::transaction::detail
