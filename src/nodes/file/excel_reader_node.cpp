// ExcelReaderNode: settings from its configuration, overridden per execution by inputs of
// the right kind, and one blocking read of the workbook.
#include <exception>
#include <limits>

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

struct ExcelSettings {
  bool has_header = true;
  std::optional<std::string> sheet_name;
  std::optional<std::int64_t> sheet_index;
  std::optional<std::string> range;
  std::uint64_t max_file_size_bytes = kDefaultMaxFileSize;
};

// Each setting of another kind is refused: read as absent, a size limit given as "10" would
// let every file through and a sheet index given as "1" would read another sheet. A size of
// 0 keeps the default rather than meaning "no limit".
Result<ExcelSettings, NodeError> settings_from(const ValueMap& config) {
  ExcelSettings s;
  VERIDED_TRY(has_header, cfg::flag_or(config, "has_header", s.has_header));
  VERIDED_TRY(sheet_name, cfg::optional_text(config, "sheet_name"));
  VERIDED_TRY(sheet_index, cfg::optional_integer(config, "sheet_index"));
  VERIDED_TRY(range, cfg::optional_text(config, "range"));
  VERIDED_TRY(max_size, cfg::bounded_count(config, "max_file_size_bytes", kDefaultMaxFileSize,
                                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  s.has_header = *has_header;
  s.sheet_name = std::move(*sheet_name);
  s.sheet_index = *sheet_index;
  s.range = std::move(*range);
  if (*max_size > 0) s.max_file_size_bytes = *max_size;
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
  explicit ExcelReaderNode(ExcelSettings settings)
      : BuiltinNode(kExcelType, excel_inputs(), excel_outputs()), settings_(std::move(settings)) {}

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
  (void)registry.register_factory(std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(sheet::kExcelType, "file"), sheet::excel_inputs(), sheet::excel_outputs()),
      [](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        VERIDED_TRY(settings, sheet::settings_from(config));
        return std::make_unique<sheet::ExcelReaderNode>(std::move(*settings));
      }));
}

}  // namespace verided::nodes::file
