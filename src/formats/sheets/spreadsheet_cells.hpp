// What the spreadsheet readers hand to the row and header logic: a cell of one of the
// kinds a workbook stores, a sheet's used area as one flat row-major list with its width,
// and the workbook interface each format implements. Plain values; a `Workbook` belongs
// to the one thread reading it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace verided::formats::sheets {

// A serial day number (fraction = time of day), as stored; the date system is not applied.
struct DateTimeCell {
  double serial;
};
struct IsoDateTimeCell {
  std::string text;
};
struct IsoDurationCell {
  std::string text;
};
// One of Div0, NA, Name, Null, Num, Ref, Value, GettingData.
struct ErrorCell {
  std::string kind;
};
struct EmptyCell {};

using Cell = std::variant<EmptyCell, std::int64_t, double, std::string, bool, DateTimeCell,
                          IsoDateTimeCell, IsoDurationCell, ErrorCell>;

inline bool is_empty(const Cell& c) { return std::holds_alternative<EmptyCell>(c); }

// The smallest rectangle holding every cell with a value, row after row.
struct SheetGrid {
  std::size_t width = 0;
  std::vector<Cell> cells;
};

// Limits that keep a hostile workbook (a zip bomb, a sheet claiming millions of cells)
// from exhausting memory.
struct ReadLimits {
  std::uint64_t max_part_bytes = 512ull << 20;  // one uncompressed part of a zip container
  std::uint64_t max_cells = 10'000'000;         // cells of one sheet's used area
  int max_xml_depth = 64;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // Reads the sheet at `index` (below the number of names); an error is the reader's text.
  virtual Result<SheetGrid, std::string> read_sheet(std::size_t index) = 0;
};

using WorkbookResult = Result<std::unique_ptr<Workbook>, std::string>;
// The whole file, read once within the size limit; the readers work from it so the file
// read is the one that was measured.
using FileBytes = std::shared_ptr<const std::string>;

WorkbookResult open_xlsx(FileBytes data, const ReadLimits& limits);
WorkbookResult open_xlsb(FileBytes data, const ReadLimits& limits);
WorkbookResult open_xls(FileBytes data, const ReadLimits& limits);
WorkbookResult open_ods(FileBytes data, const ReadLimits& limits);

// Collects cells placed at (row, column) into the dense used area; refuses an area above
// the cell limit.
class GridBuilder {
 public:
  explicit GridBuilder(std::uint64_t max_cells) : max_cells_(max_cells) {}
  Result<void, std::string> put(std::uint64_t row, std::uint64_t column, Cell cell);
  Result<SheetGrid, std::string> finish();

 private:
  struct Placed {
    std::uint64_t row;
    std::uint64_t column;
    Cell cell;
  };
  std::uint64_t max_cells_;
  std::vector<Placed> placed_;
};

// Maps a cell error text ("#DIV/0!", ...) or a binary error code to its kind name.
const char* error_kind_from_text(std::string_view text);
const char* error_kind_from_code(std::uint8_t code);

// Whether a number format (built-in id, or its format code) shows a date or time.
bool is_date_format(int format_id, std::string_view format_code);
// Per cell style, in order: whether the number format it names (`style_formats`, by id) shows
// a date; `codes` holds the workbook's own format codes by id.
std::vector<bool> date_styles(const std::vector<int>& style_formats,
                              const std::unordered_map<int, std::string>& codes);

}  // namespace verided::formats::sheets
