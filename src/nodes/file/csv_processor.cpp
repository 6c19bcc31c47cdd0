// CSVProcessorNode: reads CSV text or a CSV file into rows, writes rows as CSV text or a
// file (replaced atomically), and renames the fields of rows, one action per execution.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/csv_codec.hpp"
#include "nodes/file/file_format.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/file/internal/file_io.hpp"
#include "nodes/file/internal/file_task.hpp"
#include "nodes/file/internal/path_input.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::file {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Turns CSV text into row objects and back, or renames the fields of rows already in hand. The
// delimiter, header flag and mapping are fixed when the factory builds a node; the action and its
// data are read anew from the inputs of each execution. execute picks one of three paths: read and
// write do their parsing, formatting and file access in a job given to run_file_task, while
// transform works directly. Read and transform share the rename step and end in rows_result; write
// builds its own outputs.
constexpr std::string_view kCsvNode = "CSVProcessorNode";

using settings::SettingKind;
using settings::SettingRead;

// The order must match the words listed for "action" in csv_settings, since execute casts the
// index of the word to this type.
enum class Action : std::size_t { Read, Write, Transform };

// Built once, on the first call, and then shared: the node's inputs, the factory's metadata and
// both settings reads all use this one declaration.
const workflow::NodeSettings& csv_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "action",
       .kind = SettingKind::Word,
       .description = "Action: read, write, or transform",
       .required = true,
       .words = {"read", "write", "transform"}},
      {.key = "source_path", .kind = SettingKind::Text, .description = "Path to CSV file (for read)"},
      {.key = "content", .kind = SettingKind::Text, .description = "Raw CSV string (for read)"},
      {.key = "data",
       .kind = SettingKind::Array,
       .description = "Array of objects (for write/transform)",
       .element = SettingKind::Object},
      {.key = "dest_path", .kind = SettingKind::Text, .description = "Destination path (for write)"},
      // Only the first byte counts, so a delimiter should be an ASCII character.
      {.key = "delimiter",
       .kind = SettingKind::Text,
       .read = SettingRead::Construction,
       .description = "Field delimiter; its first byte is used",
       .default_value = Value::from_str(",")},
      {.key = "has_headers",
       .kind = SettingKind::Bool,
       .read = SettingRead::Construction,
       .description = "The first record names the columns",
       .default_value = Value(true)},
      {.key = "field_mapping",
       .kind = SettingKind::Object,
       .read = SettingRead::Construction,
       .description = "Column renames applied to the rows read: old name to new name"},
  }};
  return declared;
}

// No single execution fills all five: rows_result gives rows, row_count and columns, while write
// gives row_count, columns and either written_path or content.
std::vector<workflow::ParamDef> csv_outputs() {
  return builtin::make_params(
      {{"rows", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Parsed rows as array of objects"},
       {"row_count", K::Integer, false, std::nullopt, "Number of rows"},
       {"columns", workflow::ParamType::array_of(K::String), false, std::nullopt, "Column names"},
       {"written_path", K::String, false, std::nullopt, "Written file path (for write action)"},
       {"content", K::String, false, std::nullopt, "CSV string output"}},
      builtin::Describe::Yes);
}

// The defaults matter where csv_settings_of leaves a field alone: an empty delimiter text keeps
// the comma, and an empty mapping means that no field is renamed.
struct CsvSettings {
  char delimiter = ',';
  bool has_headers = true;
  FieldMapping mapping;
};

Result<void, NodeError> write_csv_file(const std::string& path, const std::string& text) {
  const std::string_view parent = parent_directory(path);
  if (!parent.empty()) {
    auto created = io::create_directories(parent);
    if (!created)
      return std::unexpected(NodeError::execution_failed(fmt::format("failed to create directories: {}", created.error())));
  }
  // Through a temporary file, so that a failed write never leaves a partial file behind.
  auto written = io::write_atomic(path, text, false);
  if (!written)
    return std::unexpected(
        NodeError::execution_failed(fmt::format("failed to write CSV file '{}': {}", path, written.error().detail)));
  return {};
}

class CsvProcessorNode final : public builtin::BuiltinNode {
 public:
  explicit CsvProcessorNode(CsvSettings settings)
      : BuiltinNode(kCsvNode, workflow::declared_inputs(csv_settings(), true), csv_outputs()),
        settings_(std::move(settings)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(csv_settings(), inputs));
    switch (static_cast<Action>(now->word("action"))) {
      case Action::Read: {
        // read takes now by reference and may suspend; awaiting it here keeps now alive in this
        // coroutine's frame until it is done.
        auto task = read(*now);
        co_return co_await std::move(task);
      }
      case Action::Write: {
        auto task = write(*now, std::move(inputs));
        co_return co_await std::move(task);
      }
      case Action::Transform: break;
    }
    co_return transform(inputs);
  }

 private:
  // The text settings a run gave, none for one it left out.
  static const core::SharedText* text_given(const settings::Values& now, std::string_view key) {
    // The result points at text held through now, so the jobs copy what they need instead of
    // keeping the pointer.
    return now.has(key) ? &now.text(key) : nullptr;
  }

  // The rows a run gave (an array: the declaration refused any other kind); null is none.
  static Value* rows_given(ValueMap& inputs) {
    Value* data = inputs.find("data");
    return data == nullptr || data->is_null() ? nullptr : data;
  }

  // A source_path wins when both sources are given; the content is then ignored.
  async::Task<NodeResult> read(const settings::Values& now) const {
    const core::SharedText* source_path = text_given(now, "source_path");
    const core::SharedText* content = text_given(now, "content");
    if (source_path == nullptr && content == nullptr)
      co_return std::unexpected(NodeError::missing_input("source_path or content"));
    if (source_path != nullptr) {
      if (auto usable = check_path_input("source_path", source_path->view()); !usable)
        co_return std::unexpected(std::move(usable.error()));
    }
    // The job owns all it uses and holds no pointer to now or to the node. An empty path optional
    // is its sign to parse the content, which is captured only in that case.
    auto job = [path = source_path != nullptr ? std::optional<std::string>(source_path->str()) : std::nullopt,
                text = source_path == nullptr ? *content : core::SharedText(), delimiter = settings_.delimiter,
                has_headers = settings_.has_headers]() -> Result<Value, NodeError> {
      if (!path) return csv_to_rows(text.view(), delimiter, has_headers);
      auto bytes = io::read_all(*path);
      if (!bytes)
        return std::unexpected(NodeError::execution_failed(fmt::format("failed to read CSV file '{}': {}", *path, bytes.error())));
      return csv_to_rows(*bytes, delimiter, has_headers);
    };
    auto task = run_file_task<Value>("CSV read", std::move(job));
    VERIDED_CO_TRY(rows, co_await std::move(task));
    // Renaming comes after parsing, so the old names must be the keys csv_to_rows made: the header
    // names, or the "column_{i}" names when has_headers is false.
    if (!settings_.mapping.empty()) {
      VERIDED_CO_TRY(mapped, apply_field_mapping(*rows, settings_.mapping));
      rows = std::move(mapped);
    }
    co_return rows_result(std::move(*rows));
  }

  async::Task<NodeResult> write(const settings::Values& now, ValueMap inputs) const {
    Value* data = rows_given(inputs);
    if (data == nullptr) co_return std::unexpected(NodeError::missing_input("data"));
    const core::SharedText* dest = text_given(now, "dest_path");
    if (dest != nullptr) {
      if (auto usable = check_path_input("dest_path", dest->view()); !usable) co_return std::unexpected(std::move(usable.error()));
    }
    // Columns and row count must be taken before the rows are moved into the job. With the default
    // settings, the rows {a: 1} and {b: 2} give the columns a and b, and the records "a,b", "1,"
    // and ",2".
    std::vector<std::string> columns = csv_columns(data->as_array());
    const auto row_count = static_cast<std::int64_t>(data->as_array().size());
    auto job = [rows = std::move(*data), columns, dest = dest != nullptr ? std::optional<std::string>(dest->str()) : std::nullopt,
                delimiter = settings_.delimiter, has_headers = settings_.has_headers]() -> Result<std::string, NodeError> {
      auto text = rows_to_csv(rows.as_array(), columns, delimiter, has_headers);
      // A row that cannot be written stops here, before a directory or file is touched. Without a
      // destination the text itself is the result.
      if (!text || !dest) return text;
      VERIDED_TRY(written, write_csv_file(*dest, *text));
      return std::string();
    };
    auto task = run_file_task<std::string>("CSV write", std::move(job));
    VERIDED_CO_TRY(text, co_await std::move(task));
    core::Array column_values(columns.begin(), columns.end());
    ValueMap outputs{{"row_count", Value(row_count)}, {"columns", Value(std::move(column_values))}};
    // dest decides, not the text: after a file write the job hands back an empty string, which
    // must not be put out as content.
    if (dest != nullptr) {
      outputs.insert("written_path", Value(*dest));
    } else {
      outputs.insert("content", Value::from_string(std::move(*text)));
    }
    co_return outputs;
  }

  // Needs no job, as the rows are already in memory. With a mapping of a to c and b to c, the row
  // {a: 1, b: 2} becomes {c: 2}, since the later source key wins.
  NodeResult transform(ValueMap& inputs) const {
    const Value* data = rows_given(inputs);
    if (data == nullptr) return std::unexpected(NodeError::missing_input("data"));
    if (settings_.mapping.empty()) return rows_result(*data);
    VERIDED_TRY(mapped, apply_field_mapping(*data, settings_.mapping));
    return rows_result(std::move(*mapped));
  }

  CsvSettings settings_;
};

// A mapping entry that names no column would be dropped unseen: it is refused.
Result<CsvSettings, NodeError> csv_settings_of(const settings::Values& made) {
  CsvSettings settings;
  const core::SharedText& delimiter = made.text("delimiter");
  if (!delimiter.empty()) settings.delimiter = delimiter.view().front();
  settings.has_headers = made.flag("has_headers");
  if (!made.has("field_mapping")) return settings;
  // The entries keep the map's order, on which apply_field_mapping depends to decide the winner
  // when two fields get the same new name.
  for (const auto& [from, to] : made.object("field_mapping")) {
    const core::SharedText* name = to.if_string();
    // The declaration asks only that field_mapping is an object, so the kind of each value is
    // checked here, and the error names the entry.
    if (name == nullptr)
      return std::unexpected(node_config::wrong_kind(fmt::format("field_mapping.{}", from.view()), "a string", to));
    settings.mapping.emplace_back(from.str(), name->str());
  }
  return settings;
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> csv_processor_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kCsvNode, "file"), {}, csv_outputs()), csv_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // Both steps must succeed before a node is made, so bad settings show up at construction
        // and not in the first execution.
        VERIDED_TRY(made, settings::read_when_made(kCsvNode, csv_settings(), config));
        VERIDED_TRY(settings, csv_settings_of(*made));
        return std::make_unique<CsvProcessorNode>(std::move(*settings));
      });
}

void register_csv_processor_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(csv_processor_factory());
}

}  // namespace verided::nodes::file
