// SubprocessNode: runs an allow-listed command directly (never through a shell) with its
// arguments, optional standard input, added environment variables and working directory,
// under a time limit that ends the run as `timed_out` rather than as an error.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/child_process.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/code/command_check.hpp"
#include "nodes/code/internal/script_runner.hpp"
#include "nodes/node_config.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::code {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kSubprocessTypeName = "SubprocessNode";
constexpr std::int64_t kDefaultSubprocessTimeout = 30;

constexpr node_config::ConfigKey kDeclaredKeys[] = {
    {"timeout_seconds", node_config::ConfigKeyKind::Integer},
    {"allowed_commands", node_config::ConfigKeyKind::Array},
    {"capture_stderr", node_config::ConfigKeyKind::Bool},
};

std::vector<workflow::ParamDef> subprocess_inputs(builtin::Describe d) {
  const bool node = d == builtin::Describe::Yes;
  return builtin::make_params(
      {{"command", K::String, true, std::nullopt, "Command to execute"},
       {"args", ParamType::array_of(K::String), true, std::nullopt, "Arguments to pass to the command"},
       {"stdin_data", K::String, false, std::nullopt, "Data to pipe to stdin"},
       {"env", K::Object, false, std::nullopt, "Additional environment variables"},
       {"working_dir", K::String, false, std::nullopt, "Working directory for the command"},
       {"timeout_seconds", K::Integer, false,
        node ? std::optional<Value>(Value(kDefaultSubprocessTimeout)) : std::nullopt, "Timeout in seconds"},
       {"allowed_commands", ParamType::array_of(K::String), true, std::nullopt, "Whitelist of allowed commands"},
       {"capture_stderr", K::Boolean, false, node ? std::optional<Value>(Value(true)) : std::nullopt,
        "Whether to capture stderr"}},
      d);
}

std::vector<workflow::ParamDef> subprocess_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"stdout", K::String, false, std::nullopt, "Standard output from the command"},
       {"stderr", K::String, false, std::nullopt, "Standard error from the command"},
       {"exit_code", K::Integer, false, std::nullopt, "Process exit code"},
       {"timed_out", K::Boolean, false, std::nullopt, "Whether the process was killed by timeout"},
       {"execution_time_ms", K::Integer, false, std::nullopt, "Execution time in milliseconds"}},
      d);
}

// The `allowed_commands` input narrowed to the configured list (when there is one), else
// the configured list; never empty.
Result<std::vector<std::string>, NodeError> effective_allow_list(const std::vector<std::string>& configured,
                                                                 const ValueMap& inputs) {
  std::vector<std::string> effective;
  if (const Value* given = inputs.find("allowed_commands")) {
    const core::Array* list = given->if_array();
    if (list == nullptr)
      return std::unexpected(NodeError::invalid_input("allowed_commands", "array of strings", debug_text(*given)));
    VERIDED_TRY(names, text_elements(*list, "allowed_commands"));
    for (std::string& name : *names) {
      const bool admitted =
          configured.empty() || std::find(configured.begin(), configured.end(), name) != configured.end();
      if (admitted) effective.push_back(std::move(name));
    }
  } else {
    effective = configured;
  }
  if (effective.empty())
    return std::unexpected(
        NodeError::invalid_input("allowed_commands", "non-empty array of allowed command names", "empty list"));
  return effective;
}

// The entries of `env` (an object of texts; another value is refused), in key order. A
// dynamic-loader variable would let the caller load code of their choosing into an allowed
// command, so `LD_*` names are refused.
Result<std::vector<std::pair<std::string, std::string>>, NodeError> added_environment(const ValueMap& inputs) {
  std::vector<std::pair<std::string, std::string>> env;
  const Value* env_value = inputs.find("env");
  if (env_value == nullptr || env_value->is_null()) return env;
  const ValueMap* given = env_value->if_object();
  if (given == nullptr) return std::unexpected(node_config::wrong_kind("env", "an object of strings", *env_value));
  for (const auto& [key, value] : *given) {
    const core::SharedText* text = value.if_string();
    if (text == nullptr) return std::unexpected(node_config::wrong_kind("env." + key.str(), "a string", value));
    if (key.view().starts_with("LD_"))
      return std::unexpected(
          NodeError::invalid_input("env", "environment variable names that do not start with LD_", key.str()));
    env.emplace_back(key.str(), std::string(text->view()));
  }
  return env;
}

// The command, its arguments, working directory and added environment from the inputs,
// the command checked against the allow list first.
Result<async::ChildSpec, NodeError> command_spec(const ValueMap& inputs, const std::vector<std::string>& configured) {
  const core::SharedText* command = node_config::find_string(inputs, "command");
  if (command == nullptr) return std::unexpected(NodeError::missing_input("command"));
  const Value* args = inputs.find("args");
  if (args == nullptr) return std::unexpected(NodeError::missing_input("args"));
  if (!args->is_array()) return std::unexpected(NodeError::invalid_input("args", "array of strings", debug_text(*args)));
  VERIDED_TRY(allow_list, effective_allow_list(configured, inputs));
  // An argument that is no text is refused: dropped, the command would run with other
  // arguments than the ones asked for.
  VERIDED_TRY(arguments, text_elements(args->as_array(), "args"));

  async::ChildSpec spec;
  spec.program = std::string(command->view());
  spec.args = std::move(*arguments);
  VERIDED_TRY(working_dir, node_config::optional_text(inputs, "working_dir"));
  spec.working_dir = std::move(*working_dir);
  if (auto allowed = check_command_allowed(spec.program, *allow_list, spec.working_dir); !allowed)
    return std::unexpected(std::move(allowed).error());
  VERIDED_TRY(env, added_environment(inputs));
  spec.env = std::move(*env);
  return spec;
}

ValueMap subprocess_result(std::string out, std::string err, std::int64_t exit_code, bool timed_out,
                           std::int64_t elapsed_ms) {
  return ValueMap{{"stdout", Value::from_string(std::move(out))},
                  {"stderr", Value::from_string(std::move(err))},
                  {"exit_code", Value(exit_code)},
                  {"timed_out", Value(timed_out)},
                  {"execution_time_ms", Value(elapsed_ms)}};
}

class SubprocessNode final : public builtin::BuiltinNode {
 public:
  SubprocessNode(std::int64_t timeout_seconds, std::vector<std::string> allowed, bool capture_stderr)
      : BuiltinNode(kSubprocessTypeName, subprocess_inputs(builtin::Describe::Yes),
                    subprocess_outputs(builtin::Describe::Yes)),
        timeout_seconds_(timeout_seconds),
        allowed_(std::move(allowed)),
        capture_stderr_(capture_stderr) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    const auto started = std::chrono::steady_clock::now();
    VERIDED_CO_TRY(command, command_spec(inputs, allowed_));
    async::ChildSpec spec = std::move(*command);
    VERIDED_CO_TRY(timeout, time_limit_input(inputs, "timeout_seconds"));
    VERIDED_CO_TRY(capture_input, node_config::flag_or(inputs, "capture_stderr", capture_stderr_));
    const bool capture = *capture_input;
    VERIDED_CO_TRY(stdin_data, node_config::optional_text(inputs, "stdin_data"));

    async::ChildRunOptions options;
    options.input = std::move(*stdin_data);
    spec.stdin_stream = options.input ? async::ChildStream::Pipe : async::ChildStream::Null;
    spec.stderr_stream = capture ? async::ChildStream::Pipe : async::ChildStream::Null;
    options.time_limit = seconds_limit(timeout->value_or(timeout_seconds_));
    options.output_cap = kOutputCap;
    options.cancel = ctx.cancellation;

    const std::string label = fmt::format("command '{}'", spec.program);
    auto running = spawn_and_run(std::move(spec), std::move(options), {label, label});
    auto ran = co_await std::move(running);
    const std::int64_t elapsed = elapsed_millis(started);
    if (!ran) co_return std::unexpected(std::move(ran).error());
    if (ran->timed_out) co_return subprocess_result("", "", -1, true, elapsed);
    if (ran->cancelled) co_return std::unexpected(NodeError::cancelled());
    if (auto overflow = output_overflow(*ran)) co_return std::unexpected(std::move(*overflow));
    co_return subprocess_result(core::utf8::replace_invalid(ran->out.bytes),
                                capture ? core::utf8::replace_invalid(ran->err.bytes) : std::string(),
                                shown_exit_code(ran->exit), false, elapsed);
  }

 private:
  std::int64_t timeout_seconds_;
  std::vector<std::string> allowed_;
  bool capture_stderr_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_subprocess_node(ValueMap config) {
  if (auto checked = node_config::check_config_keys(kSubprocessTypeName, config, kDeclaredKeys); !checked)
    return std::unexpected(std::move(checked).error());
  VERIDED_TRY(timeout, time_limit_setting(config, "timeout_seconds", kDefaultSubprocessTimeout));
  VERIDED_TRY(allowed, node_config::optional_texts(config, "allowed_commands"));
  VERIDED_TRY(capture, node_config::flag_or(config, "capture_stderr", true));
  return std::make_unique<SubprocessNode>(*timeout, allowed->value_or(std::vector<std::string>{}), *capture);
}

}  // namespace

workflow::NodeMetadata subprocess_metadata() {
  return catalogue::metadata(catalogue::row(kSubprocessTypeName, "code"), subprocess_inputs(builtin::Describe::No),
                             subprocess_outputs(builtin::Describe::No));
}

std::unique_ptr<workflow::NodeFactory> subprocess_factory() {
  return std::make_unique<catalogue::Factory>(subprocess_metadata(), &make_subprocess_node);
}

void register_subprocess_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(subprocess_factory());
}

}  // namespace verided::nodes::code
