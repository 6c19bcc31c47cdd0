// The code family: embedded Python and JavaScript run in interpreter children, allow-listed
// subprocesses, and syntax checks of six languages. Each type has the builder of its
// registered metadata, its factory and its registration step. Factories and nodes are
// immutable once made and may be used from any number of threads at once; every execution
// owns its own child process and wrapper file. A refused name keeps the entry filed first.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::code {

workflow::NodeMetadata embedded_python_metadata();
std::unique_ptr<workflow::NodeFactory> embedded_python_factory();
void register_embedded_python_node(workflow::NodeRegistry& registry);

workflow::NodeMetadata embedded_js_metadata();
std::unique_ptr<workflow::NodeFactory> embedded_js_factory();
void register_embedded_js_node(workflow::NodeRegistry& registry);

workflow::NodeMetadata subprocess_metadata();
std::unique_ptr<workflow::NodeFactory> subprocess_factory();
void register_subprocess_node(workflow::NodeRegistry& registry);

workflow::NodeMetadata code_validation_metadata();
std::unique_ptr<workflow::NodeFactory> code_validation_factory();
void register_code_validation_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::code
