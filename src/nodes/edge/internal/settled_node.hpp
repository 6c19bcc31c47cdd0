// The nodes of the edge types, each read by its type's declaration: the configuration once,
// when a node is made (a setting that cannot be read, or settings that do not fit together,
// refuse the node), then the inputs of every run by the same declaration before the node's
// own step. One kind of node answers each run from its settings and inputs alone, without
// waiting on anything; the other runs a call which may wait and honours the run's
// cancellation. A node is immutable once made and safe to run from any number of threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/result_try.hpp"
#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::edge {

// A percentage from 0 to 100 a node is made with, `fallback` when not given.
inline settings::SettingDef percent_threshold(std::string key, std::string description, double fallback) {
  return {.key = std::move(key),
          .kind = settings::SettingKind::Number,
          .read = settings::SettingRead::Construction,
          .description = std::move(description),
          .default_value = core::Value(fallback),
          .min_number = 0.0,
          .max_number = 100.0};
}

// The settings a node keeps, made from the values its configuration gave (`config` itself only
// for a setting of any kind, which the declaration judges but does not keep).
template <typename Settings>
using Settle = Result<Settings, workflow::NodeError> (*)(const settings::Values& made, const core::ValueMap& config);

// An edge type: its name (living as long as the program's registries), its declaration (living
// as long as the program), its outputs and how a node settles its configuration.
template <typename Settings>
struct DeclaredType {
  std::string_view type_name;
  const workflow::NodeSettings* declared;
  builtin::PortList outputs;
  Settle<Settings> settle;
};

template <typename Settings>
using Answer = workflow::NodeResult (*)(const Settings&, const settings::Values& now, const core::ValueMap& inputs);

// Each run hands `call` its own copy of the settings.
template <typename Settings>
using Call = async::Task<workflow::NodeResult> (*)(Settings, settings::Values now, core::ValueMap inputs,
                                                   async::CancellationToken);

template <typename Settings>
class SettledNode final : public builtin::BuiltinNode {
 public:
  SettledNode(const DeclaredType<Settings>& type, settings::Values made, Settings settings, Answer<Settings> answer,
              Call<Settings> call)
      : BuiltinNode(type.type_name, workflow::declared_inputs(*type.declared, true),
                    type.outputs(builtin::Describe::Yes)),
        declared_(type.declared),
        made_(std::move(made)),
        settings_(std::move(settings)),
        answer_(answer),
        call_(call) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(*declared_, inputs, &made_));
    if (answer_ != nullptr) co_return answer_(settings_, *now, inputs);
    co_return co_await call_(settings_, std::move(*now), std::move(inputs), std::move(ctx.cancellation));
  }

 private:
  const workflow::NodeSettings* declared_;
  settings::Values made_;
  Settings settings_;
  Answer<Settings> answer_;
  Call<Settings> call_;
};

namespace detail {

template <typename Settings>
std::unique_ptr<workflow::NodeFactory> settled_factory(DeclaredType<Settings> type, Answer<Settings> answer,
                                                       Call<Settings> call) {
  auto metadata = settings::declared(
      catalogue::metadata(catalogue::row(type.type_name, "edge"), {}, type.outputs(builtin::Describe::No)),
      *type.declared);
  return std::make_unique<catalogue::Factory>(
      std::move(metadata),
      [type, answer, call](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        VERIDED_TRY(made, settings::read_when_made(type.type_name, *type.declared, config));
        VERIDED_TRY(settled, type.settle(*made, config));
        return std::make_unique<SettledNode<Settings>>(type, std::move(*made), std::move(*settled), answer, call);
      });
}

}  // namespace detail

// The type's entry in the "edge" category, its inputs and `config` list made from its
// declaration; its nodes answer each run with `answer`.
template <typename Settings>
std::unique_ptr<workflow::NodeFactory> settled_node_factory(DeclaredType<Settings> type, Answer<Settings> answer) {
  return detail::settled_factory<Settings>(type, answer, nullptr);
}

// The same for a type whose nodes run `call`.
template <typename Settings>
std::unique_ptr<workflow::NodeFactory> settled_call_factory(DeclaredType<Settings> type, Call<Settings> call) {
  return detail::settled_factory<Settings>(type, nullptr, call);
}

}  // namespace verided::nodes::edge
