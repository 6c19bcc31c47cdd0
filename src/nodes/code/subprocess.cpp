// SubprocessNode: runs an allow-listed command directly (never through a shell) with its
// arguments, optional standard input, added environment variables and working directory,
// under a time limit that ends the run as `timed_out` rather than as an error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
#include "nodes/node_settings.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::code {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

// Serves as the catalogue row key, the node's type name and the name given when settings are read,
// so the three agree.
constexpr std::string_view kSubprocessTypeName = "SubprocessNode";
// In seconds. It is both the declared default and the fallback when the configuration is read,
// which keeps the described and the applied limit equal.
constexpr std::int64_t kDefaultSubprocessTimeout = 30;

// The allow list is read by its own reader: a fed list is narrowed to the configured one. The
// time-out and the stderr capture are also read at run time: a fed value overrides the configured one.
const workflow::NodeSettings& subprocess_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The metadata, the node's inputs and both setting readers share this table. args, env
  // and allowed_commands declare no kind here; their shape is checked by the functions below.
  static const workflow::NodeSettings declared{{
      {.key = "command", .kind = SettingKind::Text, .description = "Command to execute", .required = true},
      {.key = "args", .description = "Arguments to pass to the command, an array of strings", .required = true},
      {.key = "stdin_data", .kind = SettingKind::Text, .description = "Data to pipe to stdin"},
      {.key = "env", .description = "Additional environment variables, an object of strings"},
      {.key = "working_dir", .kind = SettingKind::Text, .description = "Working directory for the command"},
      time_limit_def("timeout_seconds", kDefaultSubprocessTimeout, "Timeout, a positive Integer of seconds"),
      {.key = "allowed_commands",
       .read = SettingRead::Both,
       .description = "Whitelist of allowed commands, an array of strings; given both ways, the fed one narrowed "
                      "to the configured one"},
      {.key = "capture_stderr",
       .kind = SettingKind::Bool,
       .read = SettingRead::Both,
       .description = "Whether to capture stderr",
       .default_value = Value(true)},
  }};
  return declared;
}

// The names and kinds must match the map made by subprocess_result. The node asks for
// descriptions, the metadata does not.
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
  // With {git, ls} configured and {ls, rm} fed, the result is {ls}. With nothing configured, the
  // fed list is taken whole; with nothing fed, the configured one is.
  std::vector<std::string> effective;
  if (const Value* given = inputs.find("allowed_commands")) {
    const core::Array* list = given->if_array();
    if (list == nullptr)
      return std::unexpected(node_config::wrong_kind("allowed_commands", "an array of strings", *given));
    VERIDED_TRY(names, text_elements(*list, "allowed_commands"));
    for (std::string& name : *names) {
      // Names are compared as exact text here, so a bare name and a path to the same program count
      // as different entries.
      const bool admitted =
          configured.empty() || std::find(configured.begin(), configured.end(), name) != configured.end();
      if (admitted) effective.push_back(std::move(name));
    }
  } else {
    effective = configured;
  }
  // Reached when neither side names a command or when the two lists share none. Stopping here
  // means an empty list never gets as far as the command check.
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
  // A null env counts as an absent one and adds nothing.
  if (env_value == nullptr || env_value->is_null()) return env;
  const ValueMap* given = env_value->if_object();
  if (given == nullptr) return std::unexpected(node_config::wrong_kind("env", "an object of strings", *env_value));
  for (const auto& [key, value] : *given) {
    const core::SharedText* text = value.if_string();
    if (text == nullptr) return std::unexpected(node_config::wrong_kind("env." + key.str(), "a string", value));
    // One such name refuses the whole run rather than being skipped, so LD_PRELOAD beside ten
    // harmless entries still gives an error. The test is on the exact upper-case prefix.
    if (key.view().starts_with("LD_"))
      return std::unexpected(
          NodeError::invalid_input("env", "environment variable names that do not start with LD_", key.str()));
    env.emplace_back(key.str(), std::string(text->view()));
  }
  return env;
}

// The command, its arguments, working directory and added environment from the inputs,
// the command checked against the allow list first.
Result<async::ChildSpec, NodeError> command_spec(const settings::Values& now, const ValueMap& inputs,
                                                 const std::vector<std::string>& configured) {
  // The checks run in a fixed order, and the first failure is the one reported: args, the allow
  // list, the argument texts, the command, then env.
  const Value* args = inputs.find("args");
  if (args == nullptr) return std::unexpected(NodeError::missing_input("args"));
  if (!args->is_array()) return std::unexpected(node_config::wrong_kind("args", "an array of strings", *args));
  VERIDED_TRY(allow_list, effective_allow_list(configured, inputs));
  // An argument that is no text is refused: dropped, the command would run with other
  // arguments than the ones asked for.
  VERIDED_TRY(arguments, text_elements(args->as_array(), "args"));

  async::ChildSpec spec;
  // The program and working directory are filled in before the check, so the check sees the same
  // values that the child will be started with.
  spec.program = now.text("command").str();
  spec.args = std::move(*arguments);
  spec.working_dir = now.optional_text("working_dir");
  // A refused command returns before env is read, so its error takes precedence over a bad
  // environment entry.
  if (auto allowed = check_command_allowed(spec.program, *allow_list, spec.working_dir); !allowed)
    return std::unexpected(std::move(allowed).error());
  VERIDED_TRY(env, added_environment(inputs));
  spec.env = std::move(*env);
  return spec;
}

// Shared by the timed-out and the finished run, so both give the same five keys.
ValueMap subprocess_result(std::string out, std::string err, std::int64_t exit_code, bool timed_out,
                           std::int64_t elapsed_ms) {
  return ValueMap{{"stdout", Value::from_string(std::move(out))},
                  {"stderr", Value::from_string(std::move(err))},
                  {"exit_code", Value(exit_code)},
                  {"timed_out", Value(timed_out)},
                  {"execution_time_ms", Value(elapsed_ms)}};
}

// Holds what the configuration fixed when the node was made; the inputs of a run are merged with
// it in execute. execute is const and keeps its run state in locals, so one run leaves nothing
// behind for the next.
class SubprocessNode final : public builtin::BuiltinNode {
 public:
  SubprocessNode(std::int64_t timeout_seconds, std::vector<std::string> allowed, settings::Values made)
      : BuiltinNode(kSubprocessTypeName, workflow::declared_inputs(subprocess_settings(), true),
                    subprocess_outputs(builtin::Describe::Yes)),
        timeout_seconds_(timeout_seconds),
        allowed_(std::move(allowed)),
        made_(std::move(made)) {}

  // Settings are read, the command is checked, the child runs, and its end is mapped to a result
  // or an error. The inputs and context are taken by value, so they live in the coroutine's frame
  // across the wait.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    // Taken before the inputs are read, so execution_time_ms covers checking and starting the
    // child as well as its run.
    const auto started = std::chrono::steady_clock::now();
    VERIDED_CO_TRY(now, settings::read_when_run(subprocess_settings(), inputs, &made_));
    VERIDED_CO_TRY(command, command_spec(*now, inputs, allowed_));
    async::ChildSpec spec = std::move(*command);
    VERIDED_CO_TRY(timeout, time_limit_input(inputs, "timeout_seconds"));
    const bool capture = now->flag("capture_stderr");
    async::ChildRunOptions options;
    // Without stdin_data the child gets the null stream instead of a pipe. The stream choice and
    // the input have to agree, so both follow from this one optional.
    options.input = now->optional_text("stdin_data");
    spec.stdin_stream = options.input ? async::ChildStream::Pipe : async::ChildStream::Null;
    spec.stderr_stream = capture ? async::ChildStream::Pipe : async::ChildStream::Null;
    // A time-out fed to the run wins over the configured one: configured 30 and fed 5 gives 5
    // seconds; nothing fed gives 30.
    options.time_limit = seconds_limit(timeout->value_or(timeout_seconds_));
    options.output_cap = kOutputCap;
    options.cancel = ctx.cancellation;

    // Has to be built before the spawn call, because spec, and the program name with it, is moved
    // away there.
    const std::string label = fmt::format("command '{}'", spec.program);
    auto running = spawn_and_run(std::move(spec), std::move(options), {label, label});
    auto ran = co_await std::move(running);
    // Measured straight after the wait, so converting the output below does not count.
    const std::int64_t elapsed = elapsed_millis(started);
    if (!ran) co_return std::unexpected(std::move(ran).error());
    // Tested before cancellation and overflow, so a run that reached its limit is reported as
    // timed out whatever else is set. Output gathered until then is dropped, and -1 stands in for
    // the exit code.
    if (ran->timed_out) co_return subprocess_result("", "", -1, true, elapsed);
    if (ran->cancelled) co_return std::unexpected(NodeError::cancelled());
    // Output beyond the cap fails the run instead of being passed on as a cut-off text.
    if (auto overflow = output_overflow(*ran)) co_return std::unexpected(std::move(*overflow));
    // A child may write arbitrary bytes, so invalid UTF-8 is replaced before the text becomes a
    // Value. stderr is an empty text when it was not captured, and its key stays present. The exit
    // code is passed on without being tested, so a non-zero one is a result rather than an error
    // in this function.
    co_return subprocess_result(core::utf8::replace_invalid(ran->out.bytes),
                                capture ? core::utf8::replace_invalid(ran->err.bytes) : std::string(),
                                shown_exit_code(ran->exit), false, elapsed);
  }

 private:
  // Used when a run is fed no time-out of its own.
  std::int64_t timeout_seconds_;
  // Empty when the configuration names no commands; a run then needs a fed list.
  std::vector<std::string> allowed_;
  // The base that read_when_run receives together with the inputs of each run.
  settings::Values made_;
};

// Bad configuration fails here, before a node exists. A missing allowed_commands is accepted and
// becomes an empty list, since the commands may still be fed at run time; the refusal of an empty
// list is left to effective_allow_list.
Result<std::unique_ptr<workflow::Node>, NodeError> make_subprocess_node(ValueMap config) {
  VERIDED_TRY(made, settings::read_when_made(kSubprocessTypeName, subprocess_settings(), config));
  VERIDED_TRY(timeout, time_limit_setting(config, "timeout_seconds", kDefaultSubprocessTimeout));
  VERIDED_TRY(allowed, node_config::optional_texts(config, "allowed_commands"));
  return std::make_unique<SubprocessNode>(*timeout, allowed->value_or(std::vector<std::string>{}),
                                          std::move(*made));
}

}  // namespace

// Lays the declared settings over the catalogue row, so the published inputs come from the same
// table the node reads at run time.
workflow::NodeMetadata subprocess_metadata() {
  return settings::declared(catalogue::metadata(catalogue::row(kSubprocessTypeName, "code"), {},
                                                subprocess_outputs(builtin::Describe::No)),
                            subprocess_settings());
}

// Pairs the metadata with the function that makes the node, so a node can be described without
// being built.
std::unique_ptr<workflow::NodeFactory> subprocess_factory() {
  return std::make_unique<catalogue::Factory>(subprocess_metadata(), &make_subprocess_node);
}

void register_subprocess_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(subprocess_factory());
}

}  // namespace verided::nodes::code
