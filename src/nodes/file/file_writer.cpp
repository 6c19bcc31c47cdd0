// FileWriterNode: serializes one value in a format and writes it to a file, by appending,
// directly, or atomically through a temporary file and a rename; the "fail" mode creates
// the file exclusively, so two writers can never both succeed.
#include <fmt/format.h>

#include <array>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/content_codecs.hpp"
#include "nodes/file/file_format.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/internal/file_io.hpp"
#include "nodes/file/internal/file_task.hpp"
#include "nodes/file/internal/path_input.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::file {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;
using Stage = io::WriteFailure::Stage;

constexpr std::string_view kWriterNode = "FileWriterNode";

std::vector<workflow::ParamDef> writer_inputs() {
  return builtin::make_params({{"path", K::String, true, std::nullopt, "Path to the file to write"},
                               {"content", K::Any, true, std::nullopt, "Content to write"},
                               {"format", K::String, false, std::nullopt, "Format override (json/toml/text/binary)"}},
                              builtin::Describe::Yes);
}

std::vector<workflow::ParamDef> writer_outputs() {
  return builtin::make_params({{"path", K::String, false, std::nullopt, "The path that was written to"},
                               {"size_bytes", K::Integer, false, std::nullopt, "Number of bytes written"},
                               {"format", K::String, false, std::nullopt, "Format that was used"}},
                              builtin::Describe::Yes);
}

constexpr std::array<node_config::ConfigKey, 4> kWriterKeys{{{"format", node_config::ConfigKeyKind::String},
                                                             {"mode", node_config::ConfigKeyKind::String},
                                                             {"create_dirs", node_config::ConfigKeyKind::Bool},
                                                             {"atomic", node_config::ConfigKeyKind::Bool}}};

struct WriterSettings {
  FileFormat format = FileFormat::Auto;
  WriteMode mode = WriteMode::Overwrite;
  bool create_dirs = true;
  bool atomic = true;
};

NodeError exists(const std::string& path) { return NodeError::execution_failed(fmt::format("file already exists: {}", path)); }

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
  if (failure.stage == Stage::Write)
    return NodeError::execution_failed(fmt::format("failed to append to file '{}': {}", path, failure.detail));
  return write_failure(path, failure);
}

Result<void, NodeError> write_bytes(const std::string& path, std::string_view bytes, const WriterSettings& settings) {
  const bool exclusive = settings.mode == WriteMode::Fail;
  if (settings.mode == WriteMode::Append) {
    auto appended = io::append(path, bytes);
    if (!appended) return std::unexpected(append_failure(path, appended.error()));
    return {};
  }
  auto written = settings.atomic ? io::write_atomic(path, bytes, exclusive) : io::write_direct(path, bytes, exclusive);
  if (!written) return std::unexpected(write_failure(path, written.error()));
  return {};
}

// The whole write on a blocking thread: the existence check of the "fail" mode (which the
// exclusive creation then makes binding), the directories, the bytes and the file.
Result<std::size_t, NodeError> write_file(const std::string& path, const Value& content, FileFormat format,
                                          const WriterSettings& settings) {
  if (settings.mode == WriteMode::Fail && io::status(path)) return std::unexpected(exists(path));
  const std::string_view parent = parent_directory(path);
  if (settings.create_dirs && !parent.empty()) {
    auto created = io::create_directories(parent);
    if (!created)
      return std::unexpected(
          NodeError::execution_failed(fmt::format("failed to create directories for '{}': {}", path, created.error())));
  }
  VERIDED_TRY(bytes, serialize_content(content, format));
  VERIDED_TRY(written, write_bytes(path, *bytes, settings));
  return bytes->size();
}

class FileWriterNode final : public builtin::BuiltinNode {
 public:
  explicit FileWriterNode(WriterSettings settings)
      : BuiltinNode(kWriterNode, writer_inputs(), writer_outputs()), settings_(settings) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::SharedText* path = node_config::find_string(inputs, "path");
    if (path == nullptr) co_return std::unexpected(NodeError::missing_input("path"));
    if (auto usable = check_path_input("path", path->view()); !usable) co_return std::unexpected(std::move(usable.error()));
    Value* content = inputs.find("content");
    if (content == nullptr) co_return std::unexpected(NodeError::missing_input("content"));
    VERIDED_CO_TRY(resolved, resolve_format(inputs, settings_.format, path->view()));
    const FileFormat format = *resolved;
    auto job = [path = path->str(), content = std::move(*content), format, settings = settings_] {
      return write_file(path, content, format, settings);
    };
    auto task = run_file_task<std::size_t>("file write", std::move(job));
    VERIDED_CO_TRY(written, co_await std::move(task));
    co_return ValueMap{{"path", Value(*path)},
                       {"size_bytes", Value(static_cast<std::int64_t>(*written))},
                       {"format", Value::from_str(format_name(format))}};
  }

 private:
  WriterSettings settings_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> create_file_writer_node(const ValueMap& config) {
  if (auto checked = node_config::check_config_keys(kWriterNode, config, kWriterKeys); !checked)
    return std::unexpected(std::move(checked.error()));
  WriterSettings settings;
  VERIDED_TRY(format, read_format_setting(config, "format"));
  VERIDED_TRY(mode, read_write_mode(config, "mode"));
  VERIDED_TRY(create_dirs, node_config::flag_or(config, "create_dirs", settings.create_dirs));
  VERIDED_TRY(atomic, node_config::flag_or(config, "atomic", settings.atomic));
  settings.format = format->value_or(FileFormat::Auto);
  settings.mode = *mode;
  settings.create_dirs = *create_dirs;
  settings.atomic = *atomic;
  return std::make_unique<FileWriterNode>(settings);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> file_writer_factory() {
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kWriterNode, "file"), writer_inputs(), writer_outputs()),
      [](ValueMap config) { return create_file_writer_node(config); });
}

void register_file_writer_node(workflow::NodeRegistry& registry) { (void)registry.register_factory(file_writer_factory()); }

}  // namespace verided::nodes::file
