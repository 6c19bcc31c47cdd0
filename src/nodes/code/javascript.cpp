// EmbeddedJSNode: runs JavaScript in a node child through the wrapper that removes
// `require` and the dangerous process methods, hands it the `inputs` object as globals
// and reads the named globals and the captured console lines back.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/code/internal/script_runner.hpp"
#include "nodes/code/script_wrappers.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes::code {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kJsTypeName = "EmbeddedJSNode";
constexpr std::int64_t kDefaultTimeoutMs = 5000;

constexpr ScriptLanguage kJavaScript{"node", "JavaScript", "verided_js_", ".js", kJsStartMarker, kJsEndMarker};

// The variables reach the code through `inputs`, so no other key is taken. The time-out and the
// console capture are also read at run time: a fed value overrides the configured one.
const workflow::NodeSettings& js_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "code", .kind = SettingKind::Text, .description = "JavaScript code to execute", .required = true},
      {.key = "inputs", .description = "Variables to inject into the global scope, an object"},
      {.key = "output_vars", .description = "Variable names to extract after execution", .required = true},
      time_limit_def("timeout_ms", kDefaultTimeoutMs, "Timeout, a positive Integer of milliseconds"),
      {.key = "console_capture",
       .kind = SettingKind::Bool,
       .read = SettingRead::Both,
       .description = "Whether to capture console output",
       .default_value = Value(true)},
  }};
  return declared;
}

std::vector<workflow::ParamDef> js_outputs(builtin::Describe d) {
  return builtin::make_params({{"outputs", K::Object, false, std::nullopt, "Extracted output variables"},
                               {"console_output", K::String, false, std::nullopt, "Captured console output"},
                               {"execution_time_ms", K::Integer, false, std::nullopt, "Execution time in milliseconds"}},
                              d);
}

// Why a name the code assigns may still be unset: the code runs as a function body.
constexpr std::string_view kLocalNamesHint =
    "a name declared with var, let or const stays local to the code; assign it without a declaration to hand it "
    "back";

// The wrapper's result object: its `outputs` member and its `console_output` text.
ValueMap js_outputs_of(std::optional<Value> parsed, std::int64_t elapsed_ms) {
  Value outputs = ValueMap{};
  Value console = Value::from_str("");
  if (parsed) {
    if (ValueMap* result = parsed->if_object()) {
      if (Value* member = result->find("outputs")) outputs = std::move(*member);
      if (const Value* text = result->find("console_output"); text != nullptr && text->is_string()) console = *text;
    }
  }
  return ValueMap{{"outputs", std::move(outputs)},
                  {"console_output", std::move(console)},
                  {"execution_time_ms", Value(elapsed_ms)}};
}

class EmbeddedJSNode final : public builtin::BuiltinNode {
 public:
  EmbeddedJSNode(std::int64_t timeout_ms, settings::Values made)
      : BuiltinNode(kJsTypeName, workflow::declared_inputs(js_settings(), true), js_outputs(builtin::Describe::Yes)),
        timeout_ms_(timeout_ms),
        made_(std::move(made)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    const auto started = std::chrono::steady_clock::now();
    VERIDED_CO_TRY(now, settings::read_when_run(js_settings(), inputs, &made_));
    VERIDED_CO_TRY(read, read_script_inputs(inputs));
    VERIDED_CO_TRY(timeout, time_limit_input(inputs, "timeout_ms"));
    const bool capture = now->flag("console_capture");
    std::string script = javascript_wrapper_script(read->code, read->output_vars, capture);

    auto running = run_script(kJavaScript, std::move(script), std::move(read->input_json),
                              millis_limit(timeout->value_or(timeout_ms_)), ctx.cancellation, started);
    VERIDED_CO_TRY(ran, co_await std::move(running));
    // A run that ended before the wrapper wrote its outputs (the code exited with status 0)
    // has none to check.
    const bool wrote_outputs = ran->parsed.has_value();
    ValueMap result = js_outputs_of(std::move(ran->parsed), ran->execution_time_ms);
    if (wrote_outputs) {
      VERIDED_CO_TRY(all_set, refuse_unset_outputs(*result.find("outputs"), read->output_vars, kLocalNamesHint));
    }
    co_return result;
  }

 private:
  std::int64_t timeout_ms_;
  settings::Values made_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_embedded_js_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kJsTypeName, js_settings(), config));
  VERIDED_TRY(timeout, time_limit_setting(config, "timeout_ms", kDefaultTimeoutMs));
  return std::make_unique<EmbeddedJSNode>(*timeout, std::move(*made));
}

}  // namespace

workflow::NodeMetadata embedded_js_metadata() {
  return settings::declared(
      catalogue::metadata(catalogue::row(kJsTypeName, "code"), {}, js_outputs(builtin::Describe::No)), js_settings());
}

std::unique_ptr<workflow::NodeFactory> embedded_js_factory() {
  return std::make_unique<catalogue::Factory>(embedded_js_metadata(), &make_embedded_js_node);
}

void register_embedded_js_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(embedded_js_factory());
}

}  // namespace verided::nodes::code
