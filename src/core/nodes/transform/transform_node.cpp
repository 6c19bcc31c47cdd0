/*
 * Turns a declarative spec of names, ports and a function into a node type that can be registered.
 * The factory converts the ports when it is built, without descriptions for its metadata and with
 * them for the nodes. Each node it creates receives copies of the described ports and calls the
 * function when executed, so a transform needs no node class of its own.
 */
#include "core/nodes/transform/transform_node.hpp"

#include "core/nodes/builtin_node.hpp"

#include <string>
#include <utility>

namespace verided::core::transform {

namespace {

std::vector<ParamDef> param_defs(const std::vector<Port>& ports, bool with_descriptions) {
  std::vector<ParamDef> defs;
  defs.reserve(ports.size());
  for (const Port& port : ports) {
    ParamDef def = ParamDef::make(SharedText(port.name), port.type, port.required);
    if (with_descriptions) def.description = std::string(port.description);
    defs.push_back(std::move(def));
  }
  return defs;
}

class TransformNode final : public builtin::BuiltinNode {
 public:
  TransformNode(std::string_view type_name, std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                TransformFn run)
      : BuiltinNode(type_name, std::move(inputs), std::move(outputs)), run_(run) {}

  // The function's outcome, value or error, is the node's outcome. The map lives in the coroutine
  // frame during the call, so the function may point into it while working but must not return
  // such pointers.
  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override { co_return run_(inputs); }

 private:
  TransformFn run_;
};

NodeMetadata registered_metadata(const TransformNodeSpec& spec) {
  return builtin::builtin_metadata(spec.type_name, spec.description, "transform",
                                   std::vector<std::string>(spec.tags.begin(), spec.tags.end()),
                                   param_defs(spec.inputs, false), param_defs(spec.outputs, false));
}

class TransformNodeFactory final : public NodeFactory {
 public:
  // The base class is initialised first and only reads the spec, which leaves its ports intact for
  // the members built after it.
  explicit TransformNodeFactory(TransformNodeSpec spec)
      : NodeFactory(registered_metadata(spec)),
        inputs_(param_defs(spec.inputs, true)),
        outputs_(param_defs(spec.outputs, true)),
        type_name_(spec.type_name),
        run_(spec.run) {}

  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override {
    config.clear();  // released unread: no key changes a transform node
    // Nodes get their own copies of the port lists, so the factory can go on creating more from
    // its unchanged members.
    return std::make_unique<TransformNode>(type_name_, inputs_, outputs_, run_);
  }

 private:
  std::vector<ParamDef> inputs_;
  std::vector<ParamDef> outputs_;
  std::string_view type_name_;  // a literal of the node type's spec: outlives every node
  TransformFn run_;
};

}  // namespace

std::unique_ptr<NodeFactory> make_transform_factory(TransformNodeSpec spec) {
  return std::make_unique<TransformNodeFactory>(std::move(spec));
}

// The key is fixed, so this suits transforms whose spec declares an output named "result".
ValueMap result_output(Value value) {
  ValueMap out;
  out.insert("result", std::move(value));
  return out;
}

}  // namespace verided::core::transform
