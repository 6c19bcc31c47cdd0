// Shared scaffolding of the built-in node types: the description of one port, from which
// both the registered metadata and a created node's own parameter lists are made, and
// `BuiltinNode`, the base that holds those lists. Everything here is immutable once built
// and safe to read from any number of threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workflow/node.hpp"

namespace verided::nodes::builtin {

// One declared port as the catalogue lists it.
struct PortSpec {
  std::string_view name;
  workflow::ParamType type;
  bool required = false;
  std::optional<core::Value> default_value;
  std::string_view description;
};

// Which of a port's extras the registered metadata keeps. The registered record of most
// built-in types carries no descriptions; a created node always reports them.
enum class Describe { No, Yes };

std::vector<workflow::ParamDef> make_params(std::initializer_list<PortSpec> ports, Describe describe);

// A port function that gives a type's inputs and outputs as a pair, with or without descriptions.

// The metadata record of a built-in type: author "Verided Authors", version "0.1.0"
// unless given.
workflow::NodeMetadata builtin_metadata(std::string_view type_name, std::string_view description,
                              std::string_view category, std::vector<std::string> tags,
                              std::vector<workflow::ParamDef> inputs, std::vector<workflow::ParamDef> outputs,
                              std::string_view version = "0.1.0");

// The record with the configuration keys the type reads when a node is made that are not
// among its inputs (NodeMetadata::config), as parameters of any kind.
workflow::NodeMetadata with_config(workflow::NodeMetadata metadata, std::initializer_list<std::string_view> keys);

// A node that reports its type name and its two declared lists.
class BuiltinNode : public workflow::Node {
 public:
  BuiltinNode(std::string_view type_name, std::vector<workflow::ParamDef> inputs, std::vector<workflow::ParamDef> outputs)
      : type_name_(type_name), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

  std::string_view type_name() const override { return type_name_; }
  const std::vector<workflow::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<workflow::ParamDef>& output_params() const override { return outputs_; }

 private:
  std::string_view type_name_;  // always a literal
  std::vector<workflow::ParamDef> inputs_;
  std::vector<workflow::ParamDef> outputs_;
};

// The task of an execution whose result is known before any work starts (a refused input).
inline async::Task<workflow::NodeResult> ready(workflow::NodeResult result) { return async::ready(std::move(result)); }

// Waits the given number of milliseconds on the runtime's timer without holding a
// thread. Delays beyond what the clock can represent (about 292 years) are clamped.
async::Task<void> wait_millis(std::uint64_t millis);

}  // namespace verided::nodes::builtin
