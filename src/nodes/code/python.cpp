// EmbeddedPythonNode: runs Python code in a python3 child through the import-restricting
// wrapper, handing it the `inputs` object as local variables and reading the named
// variables back.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/code/internal/script_runner.hpp"
#include "nodes/code/script_wrappers.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes::code {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kPythonTypeName = "EmbeddedPythonNode";
constexpr std::int64_t kDefaultTimeoutSeconds = 30;

constexpr ScriptLanguage kPython{"python3", "Python", "verided_py_", ".py", kPythonStartMarker, kPythonEndMarker};

// The variables reach the code through `inputs`, so no other key is taken. The time-out and the
// extra imports are also read at run time: a fed value overrides the configured one.
const workflow::NodeSettings& python_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "code", .kind = SettingKind::Text, .description = "Python code to execute", .required = true},
      {.key = "inputs", .description = "Variables to inject into the Python namespace, an object"},
      {.key = "output_vars", .description = "Variable names to extract after execution", .required = true},
      time_limit_def("timeout_seconds", kDefaultTimeoutSeconds, "Timeout, a positive Integer of seconds"),
      {.key = "allowed_imports",
       .kind = SettingKind::Texts,
       .read = SettingRead::Both,
       .description = "Configured: the allowed import module names; fed: names allowed besides them"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> python_outputs(builtin::Describe d) {
  return builtin::make_params({{"outputs", K::Object, false, std::nullopt, "Extracted output variables"},
                               {"stdout", K::String, false, std::nullopt, "Captured standard output"},
                               {"stderr", K::String, false, std::nullopt, "Captured standard error"},
                               {"execution_time_ms", K::Integer, false, std::nullopt, "Execution time in milliseconds"}},
                              d);
}

// The configured modules, then each requested one that is neither blocked nor listed. The
// declaration has already refused a fed list of another kind, or one holding a non-text.
std::vector<std::string> effective_modules(const std::vector<std::string>& configured,
                                           const settings::Values& judged) {
  std::vector<std::string> modules = configured;
  for (std::string& name : judged.texts_or_none("allowed_imports")) {
    if (is_blocked_module(name)) continue;
    if (std::find(modules.begin(), modules.end(), name) != modules.end()) continue;
    modules.push_back(std::move(name));
  }
  return modules;
}

// What the code printed before the wrapper's start marker, trailing white space removed.
std::string printed_before_marker(const std::string& out) {
  const std::string framed = "\n" + std::string(kPythonStartMarker) + "\n";
  const std::size_t at = out.find(framed);
  if (at == std::string::npos) return out;
  return std::string(core::utf8::trim_white_space_end(std::string_view(out).substr(0, at)));
}

class EmbeddedPythonNode final : public builtin::BuiltinNode {
 public:
  EmbeddedPythonNode(std::int64_t timeout_seconds, std::vector<std::string> allowed_modules)
      : BuiltinNode(kPythonTypeName, workflow::declared_inputs(python_settings(), true),
                    python_outputs(builtin::Describe::Yes)),
        timeout_seconds_(timeout_seconds),
        allowed_modules_(std::move(allowed_modules)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    const auto started = std::chrono::steady_clock::now();
    VERIDED_CO_TRY(judged, settings::read_when_run(python_settings(), inputs));
    VERIDED_CO_TRY(read, read_script_inputs(inputs));
    VERIDED_CO_TRY(timeout, time_limit_input(inputs, "timeout_seconds"));
    std::string script =
        python_wrapper_script(read->code, read->output_vars, effective_modules(allowed_modules_, *judged));

    auto running = run_script(kPython, std::move(script), std::move(read->input_json),
                              seconds_limit(timeout->value_or(timeout_seconds_)), ctx.cancellation, started);
    VERIDED_CO_TRY(ran, co_await std::move(running));
    // A run that ended before the wrapper wrote its outputs (the code exited with status 0)
    // has none to check.
    if (ran->parsed) {
      VERIDED_CO_TRY(all_set, refuse_unset_outputs(*ran->parsed, read->output_vars, ""));
    }
    Value outputs = ran->parsed ? std::move(*ran->parsed) : Value(ValueMap{});
    co_return ValueMap{{"outputs", std::move(outputs)},
                       {"stdout", Value::from_string(printed_before_marker(ran->stdout_text))},
                       {"stderr", Value::from_string(std::move(ran->stderr_text))},
                       {"execution_time_ms", Value(ran->execution_time_ms)}};
  }

 private:
  std::int64_t timeout_seconds_;
  std::vector<std::string> allowed_modules_;
};

// The configured list (already judged by the declaration), else the default modules.
std::vector<std::string> configured_modules(const settings::Values& made) {
  if (made.has("allowed_imports")) return made.texts("allowed_imports");
  return std::vector<std::string>(kDefaultAllowedModules.begin(), kDefaultAllowedModules.end());
}

Result<std::unique_ptr<workflow::Node>, NodeError> make_embedded_python_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kPythonTypeName, python_settings(), config));
  VERIDED_TRY(timeout, time_limit_setting(config, "timeout_seconds", kDefaultTimeoutSeconds));
  return std::make_unique<EmbeddedPythonNode>(*timeout, configured_modules(*made));
}

}  // namespace

workflow::NodeMetadata embedded_python_metadata() {
  return settings::declared(
      catalogue::metadata(catalogue::row(kPythonTypeName, "code"), {}, python_outputs(builtin::Describe::No)),
      python_settings());
}

std::unique_ptr<workflow::NodeFactory> embedded_python_factory() {
  return std::make_unique<catalogue::Factory>(embedded_python_metadata(), &make_embedded_python_node);
}

void register_embedded_python_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(embedded_python_factory());
}

}  // namespace verided::nodes::code
