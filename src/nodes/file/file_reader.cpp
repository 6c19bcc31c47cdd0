// FileReaderNode: reads one file whole and decodes it by an explicit format, the
// configured one, or the file name's extension, refusing files above its size limit.
#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/content_codecs.hpp"
#include "nodes/file/csv_codec.hpp"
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

constexpr std::string_view kReaderNode = "FileReaderNode";
// 100 * 1024 * 1024 bytes.
constexpr std::uint64_t kDefaultMaxSize = 104857600;

using settings::SettingKind;
using settings::SettingRead;

// A size limit is a non-negative Integer: a negative one would read as a huge unsigned one
// and let every file through, and one of another kind would quietly become the default.
const workflow::NodeSettings& reader_settings() {
  // The format is read both when the node is made and when it runs, but the size limit only when
  // it is made, so an execution's inputs cannot raise it. A limit of 0 gets no special treatment
  // in the read: only an empty file passes it.
  static const workflow::NodeSettings declared{{
      {.key = "path", .kind = SettingKind::Text, .description = "Path to the file to read", .required = true},
      {.key = "format",
       .kind = SettingKind::Word,
       .read = SettingRead::Both,
       .description = "Format override (json/toml/csv/text/binary)",
       .default_value = Value::from_str("auto"),
       .words = format_words()},
      {.key = "max_size_bytes",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Largest file read, in bytes",
       .default_value = Value(static_cast<std::int64_t>(kDefaultMaxSize)),
       .max_integer = std::numeric_limits<std::int64_t>::max()},
  }};
  return declared;
}

// Used by both the node and the factory's metadata, which keeps the two descriptions the same. The
// content is Any because its shape depends on the format.
std::vector<workflow::ParamDef> reader_outputs() {
  return builtin::make_params({{"content", K::Any, false, std::nullopt, "Parsed file content"},
                               {"format", K::String, false, std::nullopt, "Detected or specified format name"},
                               {"size_bytes", K::Integer, false, std::nullopt, "File size in bytes"}},
                              builtin::Describe::Yes);
}

// The size travels with the decoded content because it cannot be recovered from a parsed value.
struct ReadFile {
  Value content;
  std::uint64_t size;
};

NodeError read_failure(const std::string& path, std::uint64_t limit, const io::BoundedReadFailure& failure) {
  using Stage = io::BoundedReadFailure::Stage;
  // Status and Read carry the system's text; TooLarge carries none, so it leaves the switch and is
  // reported as a resource limit that names the limit, not the file's size.
  switch (failure.stage) {
    case Stage::Status:
      return NodeError::execution_failed(fmt::format("cannot access file '{}': {}", path, failure.detail));
    case Stage::Read: return NodeError::execution_failed(fmt::format("failed to read file '{}': {}", path, failure.detail));
    case Stage::TooLarge: break;
  }
  return NodeError::resource_limit("file_size", fmt::format("{} bytes", limit));
}

// Status, limit, bounded read and decoding, in that order, on a blocking thread.
Result<ReadFile, NodeError> read_file(const std::string& path, FileFormat format, std::uint64_t limit) {
  auto read = io::read_bounded(path, limit);
  if (!read) return std::unexpected(read_failure(path, limit, read.error()));
  // CSV is decoded by its own function with a comma as separator; the other formats share
  // deserialize_content. A decoding error returns from here as the error of the whole read.
  VERIDED_TRY(content,
              format == FileFormat::Csv ? csv_to_rows(read->bytes, ',', true) : deserialize_content(read->bytes, format));
  return ReadFile{std::move(*content), read->size};
}

// Keeps only the settings it was made with, and execute is const, so concurrent executions share
// nothing that changes.
class FileReaderNode final : public builtin::BuiltinNode {
 public:
  explicit FileReaderNode(settings::Values made)
      : BuiltinNode(kReaderNode, workflow::declared_inputs(reader_settings(), true), reader_outputs()),
        made_(std::move(made)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    // The configured settings are passed in beside the inputs. A refused input ends the execution
    // here, before the path is looked at or any file is touched.
    VERIDED_CO_TRY(now, settings::read_when_run(reader_settings(), inputs, &made_));
    const core::SharedText& path = now->text("path");
    if (auto usable = check_path_input("path", path.view()); !usable) co_return std::unexpected(std::move(usable.error()));
    // Each word is a position in format_words(), so "csv" arrives as 7 and becomes Csv. The run's
    // word, the configured word and the path go in together; the one resolved format then serves
    // the decoding, the task's label and the output.
    const FileFormat format = resolve_format(format_of_word(now->word("format")),
                                             format_of_word(made_.word("format")), path.view());
    // The job owns its path and takes the format and limit by value, so it refers to neither the
    // node nor this coroutine's locals. The limit comes from made_, where construction-only
    // settings are kept.
    auto job = [path = path.str(), format, limit = made_.count("max_size_bytes")] {
      return read_file(path, format, limit);
    };
    auto task = run_file_task<ReadFile>(format == FileFormat::Csv ? "CSV parsing" : "file read", std::move(job));
    VERIDED_CO_TRY(read, co_await std::move(task));
    ValueMap outputs;
    outputs.insert("content", std::move(read->content));
    // Reports the resolved format under its canonical name: a file read with the word "txt" gives
    // "text".
    outputs.insert("format", Value::from_str(format_name(format)));
    // The file's size in bytes as measured on disk, not the size of the decoded value.
    outputs.insert("size_bytes", Value(static_cast<std::int64_t>(read->size)));
    co_return outputs;
  }

 private:
  settings::Values made_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> file_reader_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kReaderNode, "file"), {}, reader_outputs()),
                         reader_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // A configuration the declaration refuses yields an error here instead of a node, so a
        // node that exists holds settings that have been read successfully.
        VERIDED_TRY(made, settings::read_when_made(kReaderNode, reader_settings(), config));
        return std::make_unique<FileReaderNode>(std::move(*made));
      });
}

// The result is dropped on purpose: a name already taken is not an error for this step.
void register_file_reader_node(workflow::NodeRegistry& registry) { (void)registry.register_factory(file_reader_factory()); }

}  // namespace verided::nodes::file
