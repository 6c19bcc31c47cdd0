#include "core/nodes/transform/transform_node.hpp"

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

class TransformNode final : public Node {
 public:
  TransformNode(std::string_view type_name, std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                TransformFn run)
      : type_name_(type_name), inputs_(std::move(inputs)), outputs_(std::move(outputs)), run_(run) {}

  std::string_view type_name() const override { return type_name_; }
  const std::vector<ParamDef>& input_params() const override { return inputs_; }
  const std::vector<ParamDef>& output_params() const override { return outputs_; }

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext ctx) const override {
    (void)ctx;
    co_return run_(inputs);
  }

 private:
  std::string type_name_;
  std::vector<ParamDef> inputs_;
  std::vector<ParamDef> outputs_;
  TransformFn run_;
};

NodeMetadata registered_metadata(const TransformNodeSpec& spec) {
  NodeMetadata m;
  m.type_name = std::string(spec.type_name);
  m.description = std::string(spec.description);
  m.category = "transform";
  m.inputs = param_defs(spec.inputs, false);
  m.outputs = param_defs(spec.outputs, false);
  m.version = "0.1.0";
  m.author = "Verided Authors";
  m.tags.assign(spec.tags.begin(), spec.tags.end());
  return m;
}

class TransformNodeFactory final : public NodeFactory {
 public:
  explicit TransformNodeFactory(TransformNodeSpec spec)
      : NodeFactory(registered_metadata(spec)),
        inputs_(param_defs(spec.inputs, true)),
        outputs_(param_defs(spec.outputs, true)),
        run_(spec.run) {}

  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override {
    config.clear();  // released unread: no key changes a transform node
    return std::make_unique<TransformNode>(metadata().type_name, inputs_, outputs_, run_);
  }

 private:
  std::vector<ParamDef> inputs_;
  std::vector<ParamDef> outputs_;
  TransformFn run_;
};

}  // namespace

std::unique_ptr<NodeFactory> make_transform_factory(TransformNodeSpec spec) {
  return std::make_unique<TransformNodeFactory>(std::move(spec));
}

ValueMap result_output(Value value) {
  ValueMap out;
  out.insert("result", std::move(value));
  return out;
}

}  // namespace verided::core::transform
