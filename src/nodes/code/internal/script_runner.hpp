// The embedded script runner shared by the Python and JavaScript nodes: the inputs every
// script node reads, the wrapper file (created exclusively, readable only by its owner,
// and removed on every path out, a dropped execution included), the interpreter child tied
// to the execution, and the reading of the JSON text between the marker lines. Stateless;
// every run owns its file and its child, so runs may overlap freely.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/child_process.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node.hpp"
#include "workflow/node_settings.hpp"

namespace verided::nodes::code {

// What tells one interpreter's runs apart: its executable, the word its messages use, its
// wrapper file name and its markers.
struct ScriptLanguage {
  std::string_view interpreter;  // "python3"
  std::string_view name;         // "Python"
  std::string_view file_prefix;  // "verided_py_"
  std::string_view file_suffix;  // ".py"
  std::string_view start_marker;
  std::string_view end_marker;
};

// The texts of a list, in order; an element that is no text is refused naming it
// ("{name}[2]"): dropped, the run would go ahead without it.
Result<std::vector<std::string>, workflow::NodeError> text_elements(const core::Array& array, std::string_view name);

// An error text kept as the source of an ExecutionFailed.
ErrorSource message_source(std::string text);

// Bytes kept of each of the child's output streams; more is a ResourceLimit.
inline constexpr std::size_t kOutputCap = std::size_t{64} << 20;

// The inputs both script nodes read first, in this order: `code`, `output_vars`, `inputs`
// (as compact JSON text, an empty object when absent).
struct ScriptInputs {
  std::string code;
  std::vector<std::string> output_vars;
  std::string input_json;
};
Result<ScriptInputs, workflow::NodeError> read_script_inputs(const core::ValueMap& inputs);

// Refuses a run whose outputs object lacks one of `output_vars`: the wrappers write only the
// names the code set, so a misspelt or never-assigned name fails the node as ExecutionFailed
// naming every such name, rather than coming back as null. `hint`, when not empty, ends the
// message (why a name the code seems to set may not count).
Result<void, workflow::NodeError> refuse_unset_outputs(const core::Value& outputs,
                                                       std::span<const std::string> output_vars,
                                                       std::string_view hint);

// A time-limit input when given (null is none given): a positive Integer (milliseconds under a key ending in
// "_ms", whole seconds otherwise); anything else is refused naming the key, so a limit that
// cannot be honoured never runs the script unbounded or ignored.
Result<std::optional<std::int64_t>, workflow::NodeError> time_limit_input(const core::ValueMap& inputs,
                                                                          std::string_view key);
// A configured time limit: the positive Integer under the key, else `fallback`.
Result<std::int64_t, workflow::NodeError> time_limit_setting(const core::ValueMap& config, std::string_view key,
                                                             std::int64_t fallback);

// The declaration of a time limit read when the node is made and when it runs. Its kind is Any:
// the readers above judge it, so a refusal names the unit; absent or null, `fallback` bounds the run.
workflow::SettingDef time_limit_def(std::string key, std::int64_t fallback, std::string description);

// Whole seconds or milliseconds as a duration, saturating far beyond any real run.
std::chrono::nanoseconds seconds_limit(std::int64_t seconds);
std::chrono::nanoseconds millis_limit(std::int64_t millis);

// Milliseconds since `started`: whole seconds times 1000 plus truncated sub-second millis.
std::int64_t elapsed_millis(std::chrono::steady_clock::time_point started);

struct ScriptRun {
  // The JSON between the markers; none when a marker was missing and the child exited 0.
  std::optional<core::Value> parsed;
  std::string stdout_text;
  std::string stderr_text;
  std::int64_t execution_time_ms = 0;
};

// Starts the child on this coroutine's executor and runs it to its end. A child that cannot
// start fails as "failed to spawn {spawned}: {reason}", a failed wait as
// "{running} process error: {reason}"; both ExecutionFailed.
struct ChildLabels {
  std::string spawned;
  std::string running;
};
async::Task<Result<async::ChildOutput, workflow::NodeError>> spawn_and_run(async::ChildSpec spec,
                                                                           async::ChildRunOptions options,
                                                                           ChildLabels labels);

// Writes the wrapper, runs the interpreter on it with the input JSON on standard input
// under the time limit, removes the wrapper and reads the result.
async::Task<Result<ScriptRun, workflow::NodeError>> run_script(ScriptLanguage language, std::string script,
                                                               std::string input_json,
                                                               std::chrono::nanoseconds limit,
                                                               async::CancellationToken cancel,
                                                               std::chrono::steady_clock::time_point started);

// The exit code shown for an exit: the code, or 128 plus the signal that ended the child.
int shown_exit_code(const async::ChildExit& exit);

// ResourceLimit when a collected stream went past the cap.
std::optional<workflow::NodeError> output_overflow(const async::ChildOutput& output);

}  // namespace verided::nodes::code
