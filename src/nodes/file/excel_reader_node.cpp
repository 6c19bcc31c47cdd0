// ExcelReaderNode: settings from its declaration, configured and overridden per execution
// by inputs of the right kind, and one blocking read of the workbook.
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/internal/path_input.hpp"
#include "nodes/file/internal/spreadsheet_rows.hpp"
#include "nodes/file/sheet_nodes.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::file {

namespace sheet {
namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kExcelType = "ExcelReaderNode";

using settings::SettingKind;
using settings::SettingRead;

// Each setting is configured, then overridden by an input of the same key when a node runs.
// One of another kind is refused: read as absent, a size limit given as "10" would let every
// file through and a sheet index given as "1" would read another sheet.
const workflow::NodeSettings& excel_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "file_path", .kind = SettingKind::Text, .description = "Path to the spreadsheet file", .required = true},
      {.key = "sheet_name",
       .kind = SettingKind::Text,
       .read = SettingRead::Both,
       .description = "Sheet to read (defaults to first sheet)"},
      // Read as unsigned: a negative index is out of range like any other.
      {.key = "sheet_index", .kind = SettingKind::Integer, .read = SettingRead::Both, .description = "Zero-based sheet index"},
      {.key = "has_header",
       .kind = SettingKind::Bool,
       .read = SettingRead::Both,
       .description = "Treat first row as headers (default: true)",
       .default_value = Value(true)},
      {.key = "range", .kind = SettingKind::Text, .read = SettingRead::Both, .description = "Cell range to read (e.g. A1:D10)"},
      // 0 keeps the default rather than meaning "no limit".
      {.key = "max_file_size_bytes",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Largest workbook read, in bytes; 0 keeps the default",
       .default_value = Value(static_cast<std::int64_t>(kDefaultMaxFileSize)),
       .max_integer = std::numeric_limits<std::int64_t>::max()},
  }};
  return declared;
}

// The record describes its outputs as a node does.
std::vector<workflow::ParamDef> excel_outputs(builtin::Describe) {
  return builtin::make_params(
      {{"data", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Array of row objects"},
       {"headers", workflow::ParamType::array_of(K::String), false, std::nullopt, "Column header names"},
       {"row_count", K::Integer, false, std::nullopt, "Number of data rows"},
       {"sheet_names", workflow::ParamType::array_of(K::String), false, std::nullopt,
        "All sheet names in the workbook"}},
      builtin::Describe::Yes);
}

// The read of one execution, from the settings it read.
SheetRequest request_for(const settings::Values& made, const settings::Values& now) {
  SheetRequest r;
  r.file_path = now.text("file_path").str();
  r.has_header = now.flag("has_header");
  r.sheet_name = now.optional_text("sheet_name");
  if (now.has("sheet_index")) r.sheet_index = static_cast<std::uint64_t>(now.integer("sheet_index"));
  r.range = now.optional_text("range");
  if (const std::uint64_t limit = made.count("max_file_size_bytes"); limit > 0) r.max_file_size_bytes = limit;
  return r;
}

NodeResult read_guarded(const SheetRequest& request) {
  try {
    return read_excel_sheet(request);
  } catch (const std::exception& e) {
    return std::unexpected(NodeError::execution_failed(fmt::format("Excel read task failed: {}", e.what())));
  }
}

async::Task<NodeResult> read_workbook(const settings::Values& made, settings::Values now, ValueMap) {
  if (auto usable = check_path_input("file_path", now.text("file_path").view()); !usable)
    co_return std::unexpected(std::move(usable.error()));
  auto work = async::blocking([request = request_for(made, now)]() { return read_guarded(request); });
  co_return co_await std::move(work);
}

}  // namespace
}  // namespace sheet

void register_excel_reader_node(workflow::NodeRegistry& registry) {
  builtin::register_declared_function_node(registry, catalogue::row(sheet::kExcelType, "file"), sheet::excel_settings(),
                                          &sheet::excel_outputs, &sheet::read_workbook);
}

}  // namespace verided::nodes::file
