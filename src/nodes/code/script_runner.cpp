/*
 * Runs a script by writing it to a temporary file, starting an interpreter on that file and
 * turning what the child printed into a ScriptRun. Around that sit the readers that check a node's
 * inputs and time limits beforehand, and the check of the returned outputs afterwards. run_script
 * ties the steps together: write_wrapper, spawn_and_run, removal of the file, then read_outcome
 * once time-out, cancellation and overflow are ruled out. No state is shared between runs; each
 * wrapper gets its own UUID name.
 */
#include "nodes/code/internal/script_runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::code {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;

// The wrapper file: created exclusively with mode 0600, so that no other local user can
// put a script of their own in its place between the write and the run, and removed when
// this handle goes, on every way out of the run.
class WrapperFile {
 public:
  WrapperFile() = default;
  explicit WrapperFile(std::string path) : path_(std::move(path)) {}
  // The exchange leaves the source with an empty path, so exactly one handle unlinks the file. A
  // plain string move would not promise an empty source.
  WrapperFile(WrapperFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WrapperFile& operator=(WrapperFile&&) = delete;
  ~WrapperFile() { remove(); }

  const std::string& path() const { return path_; }
  // Clearing the path makes a second call do nothing, so the destructor may follow an explicit
  // removal. A failed unlink is ignored.
  void remove() {
    if (!path_.empty()) (void)::unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
};

std::filesystem::path temporary_directory() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

// write may accept fewer bytes than offered, so the loop drops what was taken and offers the rest.
// An interrupted call is retried; another error ends the loop with part of the text possibly
// written.
Result<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<WrapperFile, std::error_code> write_wrapper(const ScriptLanguage& language, std::string_view script) {
  const std::string name =
      fmt::format("{}{}{}", language.file_prefix, core::Uuid::new_v4().to_string(), language.file_suffix);
  std::string path = (temporary_directory() / name).string();
  // O_EXCL makes an existing path an error instead of reusing it, and O_CLOEXEC keeps this
  // descriptor from surviving into an executed child.
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  // The handle takes over the path as soon as the file exists, so the error returns below also
  // delete it.
  WrapperFile file(std::move(path));
  auto written = write_all(fd.get(), script);
  // The file is closed before the child can start, and before either result is judged. A write
  // error takes precedence over a close error.
  const int closed = fd.close();
  if (!written) return std::unexpected(written.error());
  if (closed != 0) return std::unexpected(std::error_code(closed, std::generic_category()));
  return file;
}

// The text between the first start marker and the first end marker after it, trimmed.
std::optional<std::string_view> marked_json(std::string_view out, const ScriptLanguage& language) {
  // With markers S and E, "hi S {} E" gives "{}": the search for E starts just past S, so an E
  // printed earlier is passed over. The returned view points into `out`.
  const std::size_t start = out.find(language.start_marker);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + language.start_marker.size();
  const std::size_t end = out.find(language.end_marker, from);
  if (end == std::string_view::npos) return std::nullopt;
  return core::utf8::trim_white_space(out.substr(from, end - from));
}

// A complete marker pair decides the outcome before the exit code is looked at, so a child that
// wrote its result and then exited with 1 still succeeds. Without the pair, a failing exit is an
// error and a successful one returns a run whose `parsed` is empty.
Result<ScriptRun, NodeError> read_outcome(const ScriptLanguage& language, const async::ChildOutput& output) {
  ScriptRun run;
  // Invalid bytes are replaced before the markers are searched. The JSON view then points into
  // run.stdout_text, which must stay unchanged until parsing is done.
  run.stdout_text = core::utf8::replace_invalid(output.out.bytes);
  run.stderr_text = core::utf8::replace_invalid(output.err.bytes);
  if (const std::optional<std::string_view> json = marked_json(run.stdout_text, language)) {
    auto parsed = core::json::read_value(*json);
    if (!parsed) {
      const std::string reason = parsed.error().to_string();
      return std::unexpected(NodeError::execution_failed(
          fmt::format("failed to parse {} output JSON: {}. Raw stdout: {}", language.name, reason, run.stdout_text),
          message_source(reason)));
    }
    run.parsed = std::move(*parsed);
    return run;
  }
  if (!output.exit.success()) {
    return std::unexpected(NodeError::execution_failed(fmt::format(
        "{} execution failed (exit code: {}): {}", language.name, shown_exit_code(output.exit), run.stderr_text)));
  }
  return run;
}

}  // namespace

Result<std::vector<std::string>, NodeError> text_elements(const core::Array& array, std::string_view name) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    const core::SharedText* text = array[i].if_string();
    if (text == nullptr) return std::unexpected(node_config::wrong_kind(fmt::format("{}[{}]", name, i), "a string", array[i]));
    out.emplace_back(text->view());
  }
  return out;
}

ErrorSource message_source(std::string text) { return std::make_shared<MessageError>(std::move(text)); }

Result<ScriptInputs, NodeError> read_script_inputs(const ValueMap& inputs) {
  ScriptInputs read;
  const core::SharedText* code = node_config::find_string(inputs, "code");
  if (code == nullptr) return std::unexpected(NodeError::missing_input("code"));
  read.code = std::string(code->view());

  const Value* vars = inputs.find("output_vars");
  if (vars == nullptr) return std::unexpected(NodeError::missing_input("output_vars"));
  const core::Array* list = vars->if_array();
  if (list == nullptr) return std::unexpected(node_config::wrong_kind("output_vars", "an array of strings", *vars));
  // A name that is no text is refused: dropped, its value would silently go unreturned.
  VERIDED_TRY(names, text_elements(*list, "output_vars"));
  read.output_vars = std::move(*names);
  // Elements of another kind were refused above, so what is caught here is an empty array.
  if (read.output_vars.empty())
    return std::unexpected(
        NodeError::invalid_input("output_vars", "non-empty array of strings", "empty or non-string array"));

  const Value* given = inputs.find("inputs");
  if (given == nullptr) {
    read.input_json = "{}";
  } else {
    // The text is made before the kind check because the refusal quotes it. An explicit null is
    // refused as well; only an absent key becomes "{}".
    read.input_json = given->to_json_text();
    if (!given->is_object()) return std::unexpected(NodeError::invalid_input("inputs", "object", read.input_json));
  }
  return read;
}

// A name counts as set when its key is present, even with a null value. If `outputs` is no object,
// every name is unset. A name listed twice is reported once, in the order of first appearance.
Result<void, NodeError> refuse_unset_outputs(const Value& outputs, std::span<const std::string> output_vars,
                                             std::string_view hint) {
  const ValueMap* set = outputs.if_object();
  std::vector<std::string> unset;
  for (const std::string& name : output_vars)
    if ((set == nullptr || set->find(name) == nullptr) && std::find(unset.begin(), unset.end(), name) == unset.end())
      unset.push_back(name);
  if (unset.empty()) return {};
  std::string message =
      fmt::format("the code never set the output variable(s) {} named in output_vars", core::text_forms::string_list_debug(unset));
  if (!hint.empty()) message += fmt::format(" ({})", hint);
  return std::unexpected(NodeError::execution_failed(std::move(message)));
}

// Absent and null return early, so the zero fallbacks passed below never stand in for a missing
// limit. The count returned keeps the key's unit: 5000 under "timeout_ms" is milliseconds, 30
// under "timeout_seconds" is seconds. Callers must convert with the matching function,
// millis_limit or seconds_limit.
Result<std::optional<std::int64_t>, NodeError> time_limit_input(const ValueMap& inputs, std::string_view key) {
  const Value* given = inputs.find(key);
  if (given == nullptr || given->is_null()) return std::optional<std::int64_t>{};
  if (key.ends_with("_ms")) {
    VERIDED_TRY(millis, node_egress::timeout_setting(inputs, key, std::chrono::milliseconds::zero()));
    return std::optional<std::int64_t>{millis->count()};
  }
  VERIDED_TRY(seconds, node_egress::timeout_seconds_setting(inputs, key, std::chrono::seconds::zero()));
  return std::optional<std::int64_t>{seconds->count()};
}

Result<std::int64_t, NodeError> time_limit_setting(const ValueMap& config, std::string_view key,
                                                   std::int64_t fallback) {
  VERIDED_TRY(given, time_limit_input(config, key));
  return given->value_or(fallback);
}

workflow::SettingDef time_limit_def(std::string key, std::int64_t fallback, std::string description) {
  return {.key = std::move(key),
          .read = workflow::SettingRead::Both,
          .description = std::move(description),
          .default_value = Value(fallback)};
}

// The largest accepted value is 9223372036 - 1 = 9223372035 seconds, which still fits once
// multiplied by 1'000'000'000. Without the clamp, the conversion to nanoseconds could overflow.
// Negative values become zero.
std::chrono::nanoseconds seconds_limit(std::int64_t seconds) {
  // About 292 years fit in nanoseconds; a longer limit is no limit worth telling apart.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, kMaxSeconds));
}

std::chrono::nanoseconds millis_limit(std::int64_t millis) {
  // Same bound in milliseconds: 9223372036854 - 1 = 9223372036853.
  constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max() / 1'000'000 - 1;
  return std::chrono::milliseconds(std::clamp<std::int64_t>(millis, 0, kMaxMillis));
}

// A start that is not in the past gives 0. The cast truncates, so 1.9996 seconds is 1999.
std::int64_t elapsed_millis(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// A child ended by signal 9 shows 137; with neither a code nor a signal the result is -1.
int shown_exit_code(const async::ChildExit& exit) {
  if (exit.code) return *exit.code;
  return exit.signal ? 128 + *exit.signal : -1;
}

// Standard output is checked first, so it is the one named when both streams overflow. The limit
// reads "67108864 bytes".
std::optional<NodeError> output_overflow(const async::ChildOutput& output) {
  const auto limit = fmt::format("{} bytes", kOutputCap);
  if (output.out.overflowed) return NodeError::resource_limit("stdout", limit);
  if (output.err.overflowed) return NodeError::resource_limit("stderr", limit);
  return std::nullopt;
}

// Parameters are taken by value so that they live in the coroutine frame across the suspension.
async::Task<Result<async::ChildOutput, NodeError>> spawn_and_run(async::ChildSpec spec, async::ChildRunOptions options,
                                                                 ChildLabels labels) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // `spec` is passed without a move because run_started_child below still needs it.
  auto child = async::ChildProcess::spawn(executor, spec);
  if (!child) {
    const std::string reason = child.error().message();
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("failed to spawn {}: {}", labels.spawned, reason), message_source(reason)));
  }
  auto running = async::run_started_child(std::move(*child), std::move(spec), std::move(options));
  auto ran = co_await std::move(running);
  if (!ran) {
    const std::string reason = ran.error().message();
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("{} process error: {}", labels.running, reason), message_source(reason)));
  }
  co_return std::move(*ran);
}

// `language` holds views, not copies, so the text behind them must outlive the run.
async::Task<Result<ScriptRun, NodeError>> run_script(ScriptLanguage language, std::string script,
                                                     std::string input_json, std::chrono::nanoseconds limit,
                                                     async::CancellationToken cancel,
                                                     std::chrono::steady_clock::time_point started) {
  auto written = write_wrapper(language, script);
  if (!written) {
    const std::string reason = written.error().message();
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("failed to write {} wrapper script: {}", language.name, reason), message_source(reason)));
  }
  // Declared before the child's run, so that it is removed after the child is gone, also
  // when this execution is dropped while the child runs.
  WrapperFile wrapper = std::move(*written);

  async::ChildSpec spec;
  spec.program = std::string(language.interpreter);
  spec.args = {wrapper.path()};
  async::ChildRunOptions options;
  options.input = std::move(input_json);
  options.time_limit = limit;
  options.output_cap = kOutputCap;
  options.cancel = std::move(cancel);
  // The labels give "failed to spawn python3 process: ..." and "python3 process error: ...".
  const std::string interpreter(language.interpreter);
  auto running = spawn_and_run(std::move(spec), std::move(options), {interpreter + " process", interpreter});
  auto ran = co_await std::move(running);
  // The file goes as soon as the child has ended, before the output is judged. The destructor
  // remains for the case where this line is not reached.
  wrapper.remove();
  // Measured before the JSON is parsed, so the reported time covers everything from `started` to
  // the removal of the wrapper, but not the reading of the result.
  const std::int64_t elapsed = elapsed_millis(started);
  if (!ran) co_return std::unexpected(std::move(ran).error());
  // Time-out, cancellation and overflow are judged before the output, in that order. A child cut
  // short may have left partial text, or even a full marker pair, and read_outcome would take that
  // pair as a success.
  if (ran->timed_out) co_return std::unexpected(NodeError::timeout(limit));
  if (ran->cancelled) co_return std::unexpected(NodeError::cancelled());
  if (auto overflow = output_overflow(*ran)) co_return std::unexpected(std::move(*overflow));
  auto outcome = read_outcome(language, *ran);
  if (outcome) outcome->execution_time_ms = elapsed;
  co_return outcome;
}

}  // namespace verided::nodes::code
