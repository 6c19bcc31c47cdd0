#include "nodes/transaction/internal/txn_common.hpp"

#include <algorithm>
#include <limits>

#include "core/saturating.hpp"
#include "core/uuid.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::transaction::detail {

std::string new_id() { return core::Uuid::new_v4().to_string(); }

std::int64_t now_seconds() { return core::saturating_narrow<std::int64_t>(node_util::unix_now()); }

std::int64_t deadline_after(std::int64_t created_at, std::int64_t lifetime_seconds) {
  return core::saturating_add(created_at, lifetime_seconds);
}

bool past_deadline(std::int64_t now, std::int64_t expires_at) { return now >= expires_at; }

workflow::NodeError unknown_operation(std::string_view got, std::span<const std::string_view> names) {
  std::string expected = "one of: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) expected += ", ";
    expected += names[i];
  }
  return workflow::NodeError::invalid_input("operation", std::move(expected), std::string(got));
}

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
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
  TimedNode(const TimedNodeType& type, const core::ValueMap& config)
      : BuiltinNode(type.type_name, type.inputs(builtin::Describe::Yes), type.outputs(builtin::Describe::Yes)),
        run_(type.run),
        default_seconds_(node_util::opt_integer(config, "timeout_seconds").value_or(type.fallback_seconds)) {}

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
        return std::make_unique<TimedNode>(type, config);
      });
}

}  // namespace verided::nodes::transaction::detail
