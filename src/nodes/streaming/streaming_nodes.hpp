// The streaming node family: stateless nodes that cut a list into batches, fold it into
// one result, or reshape it. One registrar per node type, each filing its catalogue entry;
// a refused name leaves the entry filed first. Call from any thread that owns the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::streaming {

void register_stream_producer_node(workflow::NodeRegistry& registry);
void register_stream_consumer_node(workflow::NodeRegistry& registry);
void register_stream_transform_node(workflow::NodeRegistry& registry);

// The settings a stream transform reads when it is made.
struct StreamTransformSettings {
  std::optional<std::uint64_t> count;
  std::optional<core::Value> value;
  std::optional<std::string> field;
  std::optional<std::string> expression;
  bool ascending = true;
};

// Read by the type's declaration: a key it does not declare is refused with the nearest one;
// absent or null keys keep their defaults (a configured null `value` is a value to filter
// on); a value of another kind (a `count` of "2" or -1, an `ascending` of "false" or 0, a
// `field` of 7) is refused naming the key.
Result<StreamTransformSettings, workflow::NodeError> read_stream_transform_settings(const core::ValueMap& config);

// Turns a list into a new list by the operation an execution names; its parameters (field,
// value, count, direction) come from the configuration, read once when it is made; a missing
// parameter is reported only by the operation needing it. Immutable once built; executions
// may run concurrently.
class StreamTransformNode final : public builtin::BuiltinNode {
 public:
  explicit StreamTransformNode(StreamTransformSettings settings);

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext context) const override;

  // The execute body, run at once.
  workflow::NodeResult transform(const core::ValueMap& inputs) const;

 private:
  std::optional<std::uint64_t> count_;
  std::optional<core::Value> value_;
  std::optional<std::string> field_;
  std::optional<std::string> expression_;
  bool ascending_ = true;
};

}  // namespace verided::nodes::streaming
