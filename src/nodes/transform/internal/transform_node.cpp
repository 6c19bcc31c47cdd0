/*
 * Turns a declarative spec into a node factory, so that a transform node type needs only its
 * declarations and a plain function. The factory builds the registry metadata and the shared
 * parameter lists once, then hands each node it creates a pointer to those lists and the spec's
 * functions. Configuration is checked at creation where settings are declared, and then dropped;
 * running a node passes its inputs straight to one of the functions. Nodes hold nothing that
 * changes, so all of their working data comes in through `execute`.
 */
#include "nodes/transform/internal/transform_node.hpp"

#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

#include <memory>
#include <string>
#include <utility>

namespace verided::nodes::transform {

namespace {

// Descriptions are optional because the two uses differ: the lists shared by the nodes carry them,
// while the port lists passed to the metadata leave them out.
std::vector<workflow::ParamDef> param_defs(const std::vector<Port>& ports, bool with_descriptions) {
  std::vector<workflow::ParamDef> defs;
  defs.reserve(ports.size());
  for (const Port& port : ports) {
    workflow::ParamDef def = workflow::ParamDef::make(core::SharedText(port.name), port.type, port.required);
    if (with_descriptions) def.description = std::string(port.description);
    defs.push_back(std::move(def));
  }
  return defs;
}

// A type's two declared lists, described, which all of its nodes share: a workflow creates
// one node per use of the type, and copying the lists for each would cost more than the node.
struct TransformParams {
  std::vector<workflow::ParamDef> inputs;
  std::vector<workflow::ParamDef> outputs;
};

// One class serves every type built from a spec; types differ only in the values given to the
// constructor.
class TransformNode final : public workflow::Node {
 public:
  TransformNode(std::string_view type_name, std::shared_ptr<const TransformParams> params, TransformFn run,
                TakingTransformFn take)
      : type_name_(type_name), params_(std::move(params)), run_(run), take_(take) {}

  std::string_view type_name() const override { return type_name_; }
  const std::vector<workflow::ParamDef>& input_params() const override { return params_->inputs; }
  const std::vector<workflow::ParamDef>& output_params() const override { return params_->outputs; }

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    // `take_` wins whenever it is set, and `run_` is called only without it, so a spec has to
    // supply at least one of them. Either works on the `inputs` owned by this coroutine, not on
    // the caller's map.
    co_return take_ != nullptr ? take_(inputs) : run_(inputs);
  }

 private:
  std::string_view type_name_;  // a literal of the node type's spec
  // Shared ownership keeps the lists alive for a node that outlasts its factory, and the
  // references returned above last as long as the node does.
  std::shared_ptr<const TransformParams> params_;
  TransformFn run_;
  TakingTransformFn take_;
};

// Declared settings take precedence, and `spec.inputs` is then not read at all.
// `registered_metadata` makes the same choice, and the two must agree or the registry would
// describe other inputs than the nodes have.
std::vector<workflow::ParamDef> input_defs(const TransformNodeSpec& spec, bool with_descriptions) {
  if (spec.settings != nullptr) return workflow::declared_inputs(*spec.settings, with_descriptions);
  return param_defs(spec.inputs, with_descriptions);
}

workflow::NodeMetadata registered_metadata(const TransformNodeSpec& spec) {
  if (spec.settings != nullptr)
    return settings::declared_metadata(spec.type_name, spec.description, "transform",
                                       std::vector<std::string>(spec.tags.begin(), spec.tags.end()), *spec.settings,
                                       param_defs(spec.outputs, false));
  return builtin::builtin_metadata(spec.type_name, spec.description, "transform",
                                   std::vector<std::string>(spec.tags.begin(), spec.tags.end()),
                                   param_defs(spec.inputs, false), param_defs(spec.outputs, false));
}

class TransformNodeFactory final : public workflow::NodeFactory {
 public:
  // The base class is initialised first and reads the spec too, so the initialisers copy from
  // `spec` rather than move out of it; each one sees it whole.
  explicit TransformNodeFactory(TransformNodeSpec spec)
      : workflow::NodeFactory(registered_metadata(spec)),
        params_(std::make_shared<const TransformParams>(
            TransformParams{input_defs(spec, true), param_defs(spec.outputs, true)})),
        settings_(spec.settings),
        type_name_(spec.type_name),
        run_(spec.run),
        take_(spec.take) {}

  // The configuration is only validated: what `read_when_made` returns is discarded on success,
  // and a refusal means no node is made. A type without settings accepts any configuration
  // unchecked.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override {
    if (settings_ != nullptr) {
      if (auto made = settings::read_when_made(type_name_, *settings_, config); !made)
        return std::unexpected(std::move(made).error());
    }
    config.clear();  // released: a transform node reads its settings from its inputs
    return std::make_unique<TransformNode>(type_name_, params_, run_, take_);
  }

 private:
  std::shared_ptr<const TransformParams> params_;
  const workflow::NodeSettings* settings_;
  std::string_view type_name_;  // a literal of the node type's spec: outlives every node
  TransformFn run_;
  TakingTransformFn take_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_transform_factory(TransformNodeSpec spec) {
  return std::make_unique<TransformNodeFactory>(std::move(spec));
}

// The key has to match the output port that the node type declares, as the "result" port of
// FormatConverterNode does.
core::ValueMap result_output(core::Value value) {
  core::ValueMap out;
  out.insert("result", std::move(value));
  return out;
}

}  // namespace verided::nodes::transform
