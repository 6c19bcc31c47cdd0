// Reading one sheet of a workbook into the spreadsheet reader's outputs: the settings of a
// read, cell ranges like A1:D10, header naming, rows as objects, and the worksheet row
// extraction from a used area. Pure functions apart from `read_excel_sheet`, which reads
// the file and blocks (run it on the blocking pool). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::file::sheet {

// The workbook vocabulary (cells, grids, readers) of the spreadsheet formats.
using namespace formats::sheets;

inline constexpr std::uint64_t kDefaultMaxFileSize = 104857600;

struct SheetRequest {
  std::string file_path;
  bool has_header = true;
  std::optional<std::string> sheet_name;
  std::optional<std::uint64_t> sheet_index;
  std::optional<std::string> range;
  std::uint64_t max_file_size_bytes = kDefaultMaxFileSize;
};

// Zero-based, inclusive bounds counted from the used area's top-left cell. A row written as
// 0 lies before the first row (the largest position), so it selects nothing as a start and
// leaves the rows unbounded as an end.
struct CellRange {
  std::uint64_t first_row;
  std::uint64_t first_column;
  std::uint64_t last_row;
  std::uint64_t last_column;
};

using Row = std::vector<Cell>;

Result<std::pair<std::uint64_t, std::uint64_t>, workflow::NodeError> parse_cell_ref(std::string_view text);
Result<CellRange, workflow::NodeError> parse_cell_range(std::string_view text);

std::vector<Row> collect_rows(std::span<const Cell> cells, std::size_t width);
std::vector<Row> collect_row_range(std::span<const Cell> cells, std::size_t width, std::uint64_t first_row,
                                   std::uint64_t last_row, std::uint64_t first_column, std::uint64_t last_column);

std::vector<std::string> header_names_from_row(const Row& row);
std::vector<std::string> generated_header_names(std::size_t count);
core::Array rows_to_objects(std::span<const Row> rows, const std::vector<std::string>& headers);
core::Array texts_to_values(std::span<const std::string> texts);

// A date serial or float in its shortest round-trip decimal form, never with an exponent.
std::string shortest_decimal(double value);

workflow::NodeResult read_excel_sheet(const SheetRequest& request, const ReadLimits& limits = {});

}  // namespace verided::nodes::file::sheet
