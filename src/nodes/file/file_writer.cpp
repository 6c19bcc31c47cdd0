// FileWriterNode: serializes one value in a format and writes it to a file, by appending,
// directly, or atomically through a temporary file and a rename; the "fail" mode creates
// the file exclusively, so two writers can never both succeed.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/content_codecs.hpp"
#include "nodes/file/file_format.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/internal/file_io.hpp"
#include "nodes/file/internal/file_task.hpp"
#include "nodes/file/internal/path_input.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes::file {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;
using Stage = io::WriteFailure::Stage;

constexpr std::string_view kWriterNode = "FileWriterNode";

using settings::SettingKind;
using settings::SettingRead;

// An unknown mode is refused: read as the default it would overwrite the file it was meant
// to keep.
const workflow::NodeSettings& writer_settings() {
  // Only the format can change from one execution to the next; mode, create_dirs and atomic are
  // fixed when the node is made, so inputs cannot turn an append or a refusal into an overwrite.
  // The content declares no kind, since what can be written depends on the format.
  static const workflow::NodeSettings declared{{
      {.key = "path", .kind = SettingKind::Text, .description = "Path to the file to write", .required = true},
      {.key = "content", .description = "Content to write", .required = true},
      {.key = "format",
       .kind = SettingKind::Word,
       .read = SettingRead::Both,
       .description = "Format override (json/toml/text/binary)",
       .default_value = Value::from_str("auto"),
       .words = format_words()},
      {.key = "mode",
       .kind = SettingKind::Word,
       .read = SettingRead::Construction,
       .description = "What a write does to an existing file: overwrite it, append to it, or fail",
       .default_value = Value::from_str("overwrite"),
       .words = mode_words()},
      {.key = "create_dirs",
       .kind = SettingKind::Bool,
       .read = SettingRead::Construction,
       .description = "Create the missing parent directories",
       .default_value = Value(true)},
      {.key = "atomic",
       .kind = SettingKind::Bool,
       .read = SettingRead::Construction,
       .description = "Write through a temporary file and a rename",
       .default_value = Value(true)},
  }};
  return declared;
}

// The node and the factory's metadata both take their outputs from here, so a change reaches the
// two together.
std::vector<workflow::ParamDef> writer_outputs() {
  return builtin::make_params({{"path", K::String, false, std::nullopt, "The path that was written to"},
                               {"size_bytes", K::Integer, false, std::nullopt, "Number of bytes written"},
                               {"format", K::String, false, std::nullopt, "Format that was used"}},
                              builtin::Describe::Yes);
}

// A small plain value, copied into the node and again into each job. The defaults repeat those of
// the declaration, but writer_settings_of sets all four fields, so the declared defaults are the
// ones a made node gets.
struct WriterSettings {
  FileFormat format = FileFormat::Auto;
  WriteMode mode = WriteMode::Overwrite;
  bool create_dirs = true;
  bool atomic = true;
};

// Shared by the early check and the exclusive creation, so a caller sees the same message
// whichever of them finds the file.
NodeError exists(const std::string& path) { return NodeError::execution_failed(fmt::format("file already exists: {}", path)); }

// Words each stage for the user. The temporary file's path is named only for TempWrite, the stage
// that fills it in; Write leaves the switch for the general message, which also covers a value
// outside the enumerators.
NodeError write_failure(const std::string& path, const io::WriteFailure& failure) {
  switch (failure.stage) {
    case Stage::Exists:
      return exists(path);
    case Stage::Open:
      return NodeError::execution_failed(fmt::format("failed to open file '{}' for append: {}", path, failure.detail));
    case Stage::Flush:
      return NodeError::execution_failed(fmt::format("failed to flush file '{}': {}", path, failure.detail));
    case Stage::TempWrite:
      return NodeError::execution_failed(
          fmt::format("failed to write temp file '{}': {}", failure.temp_path, failure.detail));
    case Stage::Rename:
      return NodeError::execution_failed(fmt::format("failed to rename temp file to '{}': {}", path, failure.detail));
    case Stage::Write:
      break;
  }
  return NodeError::execution_failed(fmt::format("failed to write file '{}': {}", path, failure.detail));
}

NodeError append_failure(const std::string& path, const io::WriteFailure& failure) {
  // Only the Write stage needs wording of its own; opening and flushing failures are already
  // described correctly for an append by write_failure.
  if (failure.stage == Stage::Write)
    return NodeError::execution_failed(fmt::format("failed to append to file '{}': {}", path, failure.detail));
  return write_failure(path, failure);
}

Result<void, NodeError> write_bytes(const std::string& path, std::string_view bytes, const WriterSettings& settings) {
  const bool exclusive = settings.mode == WriteMode::Fail;
  // Append is decided first and ignores the atomic setting, even though that is on by default: the
  // bytes go straight onto the end of the existing file.
  if (settings.mode == WriteMode::Append) {
    auto appended = io::append(path, bytes);
    if (!appended) return std::unexpected(append_failure(path, appended.error()));
    return {};
  }
  // Both ways take the exclusive flag, so "fail" refuses an existing target with or without a
  // temporary file.
  auto written = settings.atomic ? io::write_atomic(path, bytes, exclusive) : io::write_direct(path, bytes, exclusive);
  if (!written) return std::unexpected(write_failure(path, written.error()));
  return {};
}

// The whole write on a blocking thread: the existence check of the "fail" mode (which the
// exclusive creation then makes binding), the directories, the bytes and the file.
Result<std::size_t, NodeError> write_file(const std::string& path, const Value& content, FileFormat format,
                                          const WriterSettings& settings) {
  // Refuses before any directory is made or content serialized. Any status error counts as "not
  // there" at this point; the exclusive creation later settles the matter.
  if (settings.mode == WriteMode::Fail && io::status(path)) return std::unexpected(exists(path));
  const std::string_view parent = parent_directory(path);
  // A bare name such as "report.txt" has no parent and skips this step; "out/a/report.txt" makes
  // "out" and "out/a" where they are missing.
  if (settings.create_dirs && !parent.empty()) {
    auto created = io::create_directories(parent);
    if (!created)
      return std::unexpected(
          NodeError::execution_failed(fmt::format("failed to create directories for '{}': {}", path, created.error())));
  }
  // Serialized in full before the target is opened, so a value the format cannot hold leaves an
  // existing file untouched. Directories made just above stay in place if this fails.
  VERIDED_TRY(bytes, serialize_content(content, format));
  VERIDED_TRY(written, write_bytes(path, *bytes, settings));
  // Counts the bytes of this write alone: appending 20 bytes to a 100-byte file returns 20, not
  // 120.
  return bytes->size();
}

class FileWriterNode final : public builtin::BuiltinNode {
 public:
  explicit FileWriterNode(WriterSettings settings)
      : BuiltinNode(kWriterNode, workflow::declared_inputs(writer_settings(), true), writer_outputs()),
        settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    // Unlike the reader, this passes no configured settings along; the configured format reaches
    // the resolution below through settings_.
    VERIDED_CO_TRY(now, settings::read_when_run(writer_settings(), inputs));
    const core::SharedText& path = now->text("path");
    if (auto usable = check_path_input("path", path.view()); !usable) co_return std::unexpected(std::move(usable.error()));
    const FileFormat format = resolve_format(format_of_word(now->word("format")), settings_.format, path.view());
    // The dereference relies on the step above having refused inputs without the required content.
    // The content is moved out of inputs, which are not read again, and the settings are copied,
    // so the job does not depend on the node.
    auto job = [path = path.str(), content = std::move(*inputs.find("content")), format, settings = settings_] {
      return write_file(path, content, format, settings);
    };
    auto task = run_file_task<std::size_t>("file write", std::move(job));
    VERIDED_CO_TRY(written, co_await std::move(task));
    // The path is returned as it was given, not made absolute, and the format is the resolved one,
    // so "auto" on "a.json" with no configured format reports "json".
    co_return ValueMap{{"path", Value(path)},
                       {"size_bytes", Value(static_cast<std::int64_t>(*written))},
                       {"format", Value::from_str(format_name(format))}};
  }

 private:
  WriterSettings settings_;
};

// The settings a node of the type keeps: each read when the node is made.
WriterSettings writer_settings_of(const settings::Values& made) {
  // Positions become enum values once, when the node is made: the mode word "error_if_exists" is
  // position 4 and gives Fail. A setting added to WriterSettings must be filled in here, or it
  // keeps the struct's default whatever the configuration says.
  return WriterSettings{.format = format_of_word(made.word("format")),
                        .mode = mode_of_word(made.word("mode")),
                        .create_dirs = made.flag("create_dirs"),
                        .atomic = made.flag("atomic")};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> file_writer_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kWriterNode, "file"), {}, writer_outputs()),
                         writer_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // An unknown mode or format word in the configuration fails here, so no node is made that
        // could write in the wrong way.
        VERIDED_TRY(made, settings::read_when_made(kWriterNode, writer_settings(), config));
        return std::make_unique<FileWriterNode>(writer_settings_of(*made));
      });
}

void register_file_writer_node(workflow::NodeRegistry& registry) { (void)registry.register_factory(file_writer_factory()); }

}  // namespace verided::nodes::file
