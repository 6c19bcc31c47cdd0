// The node library's registration: its 54 steps in their fixed order, each filing one
// node type or one family into a registry, and the default registry that workflows
// get when they name no other. Registration needs the registry to itself; the default
// registry it returns is then immutable and may be shared by any number of threads.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "workflow/node_registry.hpp"

namespace verided::app {

// One registration step. `run` is null for a family that is not part of this build.
struct RegistrationStep {
  int number;
  std::string_view name;
  void (*run)(workflow::NodeRegistry& registry);
};

// The 54 steps, in the order they run; the attribute-based permission node is the last.
std::span<const RegistrationStep> registration_steps();

// Files every catalogue entry of the library. A name already taken keeps its first entry
// and the refusal is dropped silently; a second call changes nothing. Each call makes the
// in-memory backends of its families afresh, so two registries never share one.
void register_all_nodes(workflow::NodeRegistry& registry);

// A registry of the core node types (system, control flow, transform), then the node
// library: what a workflow may use when it names no other registry.
std::shared_ptr<workflow::NodeRegistry> build_default_registry();

}  // namespace verided::app
