/*
 * Builds the parameter lists and metadata records of built-in node types from short port
 * descriptions, and offers a timer wait. A list from make_params goes into builtin_metadata, whose
 * record with_config can extend with extra keys. No state is shared between the calls.
 */
#include "nodes/builtin_node.hpp"

#include <chrono>
#include <limits>

#include "core/saturating.hpp"
#include "async/runtime.hpp"

namespace verided::nodes::builtin {

std::vector<workflow::ParamDef> make_params(std::initializer_list<PortSpec> ports, Describe describe) {
  std::vector<workflow::ParamDef> out;
  out.reserve(ports.size());
  for (const PortSpec& port : ports) {
    workflow::ParamDef def = workflow::ParamDef::make(core::SharedText(port.name), port.type, port.required);
    def.default_value = port.default_value;
    // A description is left out when the caller asks for none or the port has an empty one, so the
    // field then keeps what ParamDef::make gave it.
    if (describe == Describe::Yes && !port.description.empty()) def.description = std::string(port.description);
    out.push_back(std::move(def));
  }
  return out;
}

workflow::NodeMetadata builtin_metadata(std::string_view type_name, std::string_view description,
                              std::string_view category, std::vector<std::string> tags,
                              std::vector<workflow::ParamDef> inputs, std::vector<workflow::ParamDef> outputs,
                              std::string_view version) {
  // The initialiser is positional: reordering the fields of NodeMetadata could swap strings here
  // without a compile error.
  return workflow::NodeMetadata{std::string(type_name), std::string(description), std::string(category),
                      std::move(inputs),      std::move(outputs),       std::string(version),
                      "Verided Authors",      std::move(tags)};
}

workflow::NodeMetadata with_config(workflow::NodeMetadata metadata, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    metadata.config.push_back(workflow::ParamDef::make(core::SharedText(key), workflow::ParamType::Kind::Any, false));
  return metadata;
}

async::Task<void> wait_millis(std::uint64_t millis) {
  // The timer itself saturates when the deadline passes the end of its clock.
  const std::chrono::nanoseconds duration = core::saturating_millis(millis);
  // The duration is computed before the coroutine first suspends on the timer.
  co_await async::sleep_for(duration);
}

}  // namespace verided::nodes::builtin
