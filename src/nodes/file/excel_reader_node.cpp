// ExcelReaderNode: settings from its configuration, overridden per execution by inputs of
// the right kind, and one blocking read of the workbook.
#include <exception>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/internal/path_input.hpp"
#include "nodes/file/internal/spreadsheet_rows.hpp"
#include "nodes/file/sheet_nodes.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::file {

namespace sheet {
namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;
namespace cfg = node_config;

constexpr std::string_view kExcelType = "ExcelReaderNode";

std::vector<workflow::ParamDef> excel_inputs() {
  return builtin::make_params(
      {{"file_path", K::String, true, std::nullopt, "Path to the spreadsheet file"},
       {"sheet_name", K::String, false, std::nullopt, "Sheet to read (defaults to first sheet)"},
       {"sheet_index", K::Integer, false, std::nullopt, "Zero-based sheet index"},
       {"has_header", K::Boolean, false, std::nullopt, "Treat first row as headers (default: true)"},
       {"range", K::String, false, std::nullopt, "Cell range to read (e.g. A1:D10)"}},
      builtin::Describe::Yes);
}

std::vector<workflow::ParamDef> excel_outputs() {
  return builtin::make_params(
      {{"data", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Array of row objects"},
       {"headers", workflow::ParamType::array_of(K::String), false, std::nullopt, "Column header names"},
       {"row_count", K::Integer, false, std::nullopt, "Number of data rows"},
       {"sheet_names", workflow::ParamType::array_of(K::String), false, std::nullopt,
        "All sheet names in the workbook"}},
      builtin::Describe::Yes);
}

std::optional<std::string> text_of(const ValueMap& map, std::string_view key) {
  const core::SharedText* s = cfg::find_string(map, key);
  return s != nullptr ? std::optional<std::string>(std::string(s->view())) : std::nullopt;
}

std::optional<std::int64_t> integer_of(const ValueMap& map, std::string_view key) {
  const std::int64_t* i = cfg::find_integer(map, key);
  return i != nullptr ? std::optional<std::int64_t>(*i) : std::nullopt;
}

struct ExcelSettings {
  bool has_header = true;
  std::optional<std::string> sheet_name;
  std::optional<std::int64_t> sheet_index;
  std::optional<std::string> range;
  std::uint64_t max_file_size_bytes = kDefaultMaxFileSize;
};

ExcelSettings settings_from(const ValueMap& config) {
  ExcelSettings s;
  if (const bool* b = cfg::find_bool(config, "has_header")) s.has_header = *b;
  s.sheet_name = text_of(config, "sheet_name");
  s.sheet_index = integer_of(config, "sheet_index");
  s.range = text_of(config, "range");
  // Zero and negative sizes keep the default rather than meaning "no limit".
  if (auto max = integer_of(config, "max_file_size_bytes"); max && *max > 0)
    s.max_file_size_bytes = static_cast<std::uint64_t>(*max);
  return s;
}

// The read of one execution: the inputs given override the configured settings; an input of
// the wrong kind is refused (read as absent, it would read another sheet than asked).
Result<SheetRequest, NodeError> request_for(const ExcelSettings& s, std::string path, const ValueMap& inputs) {
  SheetRequest r;
  r.file_path = std::move(path);
  VERIDED_TRY(has_header, cfg::flag_or(inputs, "has_header", s.has_header));
  VERIDED_TRY(sheet_name, cfg::optional_text(inputs, "sheet_name"));
  VERIDED_TRY(given_index, cfg::optional_integer(inputs, "sheet_index"));
  VERIDED_TRY(range, cfg::optional_text(inputs, "range"));
  r.has_header = *has_header;
  r.sheet_name = std::move(*sheet_name);
  if (!r.sheet_name) r.sheet_name = s.sheet_name;
  std::optional<std::int64_t> index = *given_index;
  if (!index) index = s.sheet_index;
  // Read as unsigned: a negative index is out of range like any other.
  if (index) r.sheet_index = static_cast<std::uint64_t>(*index);
  r.range = std::move(*range);
  if (!r.range) r.range = s.range;
  r.max_file_size_bytes = s.max_file_size_bytes;
  return r;
}

NodeResult read_guarded(const SheetRequest& request) {
  try {
    return read_excel_sheet(request);
  } catch (const std::exception& e) {
    return std::unexpected(NodeError::execution_failed(fmt::format("Excel read task failed: {}", e.what())));
  }
}

class ExcelReaderNode final : public builtin::BuiltinNode {
 public:
  explicit ExcelReaderNode(const ValueMap& config)
      : BuiltinNode(kExcelType, excel_inputs(), excel_outputs()), settings_(settings_from(config)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::SharedText* path = cfg::find_string(inputs, "file_path");
    if (path == nullptr) co_return std::unexpected(NodeError::missing_input("file_path"));
    if (auto usable = check_path_input("file_path", path->view()); !usable) co_return std::unexpected(std::move(usable.error()));
    VERIDED_CO_TRY(given, request_for(settings_, std::string(path->view()), inputs));
    SheetRequest request = std::move(*given);
    auto work = async::blocking([request = std::move(request)]() { return read_guarded(request); });
    co_return co_await std::move(work);
  }

 private:
  ExcelSettings settings_;
};

}  // namespace
}  // namespace sheet

void register_excel_reader_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(
      builtin::configured_node_factory<sheet::ExcelReaderNode>(catalogue::row(sheet::kExcelType, "file"),
                                                              sheet::excel_inputs(), sheet::excel_outputs()));
}

}  // namespace verided::nodes::file
