// One sheet into rows of objects: format choice, sheet choice, ranges and headers.
#include "nodes/file/internal/spreadsheet_rows.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "nodes/file/internal/file_io.hpp"
#include "nodes/file/internal/sheet_errors.hpp"

namespace verided::nodes::file::sheet {

namespace {

using workflow::NodeError;

NodeError bad_reference(std::string_view trimmed) {
  return NodeError::invalid_input("range", "valid cell reference (e.g. A1)", std::string(trimmed));
}

// Joins several lambdas into one overload set for std::visit. Integers, doubles and booleans
// convert into one another, so each cell kind needs a handler of its exact type.
template <class... Ts>
struct CellVisitor : Ts... {
  using Ts::operator()...;
};

}  // namespace

// Returns the row first and then the column, both zero-based: "B3" gives {2, 1}. Only ASCII
// letters and digits are accepted after trimming, so an absolute reference such as "$A$1" is
// refused.
Result<std::pair<std::uint64_t, std::uint64_t>, NodeError> parse_cell_ref(std::string_view text) {
  const std::string_view trimmed = core::utf8::trim_white_space(text);
  std::string letters;
  std::string digits;
  for (char c : trimmed) {
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital, so "b3" equals "B3".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letters.push_back(static_cast<char>(c & ~0x20));
    else if (c >= '0' && c <= '9') digits.push_back(c);
    else return std::unexpected(bad_reference(trimmed));
  }
  if (letters.empty() || digits.empty()) return std::unexpected(bad_reference(trimmed));
  // A column too long for 64 bits lies beyond any grid: saturate.
  std::uint64_t column = 0;
  // Column letters count in base 26 with digits 1 to 26 and no zero: "Z" is 26 and "AA" is 1 * 26
  // + 1 = 27, which becomes 26 once counted from zero. The limit is tested before multiplying, so
  // the sum cannot wrap, and a saturated column stays saturated.
  for (char c : letters) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - 'A' + 1);
    column = column > (UINT64_MAX - digit) / 26 ? UINT64_MAX : column * 26 + digit;
  }
  std::uint64_t row = 0;
  // Unlike a column, a row number that does not fit 64 bits is refused.
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
  if (ec != std::errc() || p != digits.data() + digits.size())
    return std::unexpected(NodeError::invalid_input("range", "valid row number", digits));
  // Row 0 wraps to the largest position (before the first row).
  return std::pair{row - 1, column == UINT64_MAX ? column : column - 1};
}

// Both corners are inclusive: "A1:D10" gives rows 0 to 9 and columns 0 to 3. Reversed corners are
// not refused here; collect_row_range settles what they select.
Result<CellRange, NodeError> parse_cell_range(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // The text is split at every colon so that this one count refuses both "A1" and "A1:B2:C3".
  if (parts.size() != 2) return std::unexpected(NodeError::invalid_input("range", "format like A1:D10", std::string(text)));
  VERIDED_TRY(first, parse_cell_ref(parts[0]));
  VERIDED_TRY(last, parse_cell_ref(parts[1]));
  return CellRange{first->first, first->second, last->first, last->second};
}

std::vector<Row> collect_rows(std::span<const Cell> cells, std::size_t width) {
  return collect_row_range(cells, width, 0, UINT64_MAX, 0, UINT64_MAX);
}

// Treats `cells` as a flat grid stored row after row, `width` cells to a row, and copies out the
// part inside the inclusive bounds. UINT64_MAX as a last bound means no bound.
std::vector<Row> collect_row_range(std::span<const Cell> cells, std::size_t width, std::uint64_t first_row,
                                   std::uint64_t last_row, std::uint64_t first_column, std::uint64_t last_column) {
  std::vector<Row> rows;
  // Also keeps the division below from dividing by zero.
  if (width == 0) return rows;
  // Rounds up so that an incomplete last row counts: 10 cells at width 4 make 3 rows, the last
  // with 2 cells.
  const std::size_t count = (cells.size() + width - 1) / width;
  for (std::size_t r = 0; r < count; ++r) {
    // Reversed row bounds let no row through, because each index fails one of the two tests.
    if (r < first_row || r > last_row) continue;
    const std::span<const Cell> row = cells.subspan(r * width, std::min(width, cells.size() - r * width));
    // Columns are cut to what the row holds. A row with nothing in the column range is still
    // added, as an empty row, so the column bounds never change the number of rows.
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(first_column, row.size()));
    // Makes the inclusive bound exclusive. The largest value is passed on as it is, since adding 1
    // would wrap it to 0 and select nothing.
    const std::uint64_t end = last_column == UINT64_MAX ? UINT64_MAX : last_column + 1;
    // A reversed column range selects no cells.
    const std::size_t to = std::max(from, static_cast<std::size_t>(std::min<std::uint64_t>(end, row.size())));
    rows.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(from), row.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return rows;
}

std::string shortest_decimal(double value) {
  // Fixed notation writes out every place: the largest double needs 309 digits and the smallest
  // positive one 326 characters, so 400 leaves room for a sign.
  char buffer[400];
  auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, p) : fmt::format("{}", value);
}

namespace {

// The text of a cell used as a column name. An empty cell gives an empty string, which
// header_names_from_row replaces, and an error cell gives its bare kind without the prefix
// cell_value adds.
std::string header_text(const Cell& cell) {
  return std::visit(CellVisitor{[](const EmptyCell&) { return std::string(); },
                               [](std::int64_t i) { return fmt::format("{}", i); },
                               [](double d) { return shortest_decimal(d); },
                               [](const std::string& s) { return s; },
                               [](bool b) { return std::string(b ? "true" : "false"); },
                               [](const DateTimeCell& d) { return shortest_decimal(d.serial); },
                               [](const IsoDateTimeCell& d) { return d.text; },
                               [](const IsoDurationCell& d) { return d.text; },
                               [](const ErrorCell& e) { return e.kind; }},
                    cell);
}

// The output value of a data cell. Numbers and booleans keep their type, but a date serial leaves
// as text: 45292.5 becomes the string "45292.5". An empty cell becomes null.
core::Value cell_value(const Cell& cell) {
  return std::visit(CellVisitor{[](const EmptyCell&) { return core::Value(); },
                               [](std::int64_t i) { return core::Value(i); },
                               [](double d) { return core::Value(d); },
                               [](const std::string& s) { return core::Value(s); },
                               [](bool b) { return core::Value(b); },
                               [](const DateTimeCell& d) { return core::Value(shortest_decimal(d.serial)); },
                               [](const IsoDateTimeCell& d) { return core::Value(d.text); },
                               [](const IsoDurationCell& d) { return core::Value(d.text); },
                               [](const ErrorCell& e) { return core::Value(fmt::format("#ERROR: {}", e.kind)); }},
                    cell);
}

}  // namespace

// Names the columns after the cells of one row. The index in a replacement name counts from the
// first selected column, so with the range C1:D5 an empty C1 is called "col_0". Repeated names are
// kept here and resolved in rows_to_objects.
std::vector<std::string> header_names_from_row(const Row& row) {
  std::vector<std::string> names;
  names.reserve(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::string text = header_text(row[i]);
    names.push_back(text.empty() ? fmt::format("col_{}", i) : std::move(text));
  }
  return names;
}

std::vector<std::string> generated_header_names(std::size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(fmt::format("col_{}", i));
  return names;
}

core::Array rows_to_objects(std::span<const Row> rows, const std::vector<std::string>& headers) {
  // The members' key order is worked out once: header positions sorted by name, the later of
  // two equal names kept. Each row's entries then arrive sorted, so building an object stays
  // linear in its width however wide the sheet is.
  std::vector<std::size_t> order(headers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort must be stable: equal names then stay in column order, which is what makes the last
  // of a run the later column.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return headers[a] < headers[b]; });
  std::vector<std::size_t> kept;
  std::vector<core::SharedText> keys;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Skips a name when the next one is equal. Headers b, a, b sort to positions 1, 0, 2; position
    // 0 is dropped, leaving a from column 1 and b from column 2.
    if (i + 1 < order.size() && headers[order[i + 1]] == headers[order[i]]) continue;
    kept.push_back(order[i]);
    keys.emplace_back(headers[order[i]]);
  }
  core::Array out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    core::ValueMap::Entries entries;
    entries.reserve(kept.size());
    // A row shorter than the headers, such as an incomplete last one, gets null for its missing
    // columns, so all objects have the same keys.
    for (std::size_t k = 0; k < kept.size(); ++k)
      entries.emplace_back(keys[k], kept[k] < row.size() ? cell_value(row[kept[k]]) : core::Value());
    out.emplace_back(core::ValueMap::from_entries(std::move(entries)));
  }
  return out;
}

core::Array texts_to_values(std::span<const std::string> texts) {
  core::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

namespace {

using Opener = WorkbookResult (*)(FileBytes, const ReadLimits&);

// The reader by extension (case-sensitive); any other extension tries each in turn.
WorkbookResult open_workbook(const std::string& path, const FileBytes& data, const ReadLimits& limits) {
  // The extension includes its dot. When it is a known one, that reader's result is final, error
  // included, and no other reader is tried; ".XLSX" in capitals matches none and goes to the
  // trials below.
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".xls" || ext == ".xla") return open_xls(data, limits);
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return open_xlsx(data, limits);
  if (ext == ".xlsb") return open_xlsb(data, limits);
  if (ext == ".ods") return open_ods(data, limits);
  // The first reader that accepts the bytes wins, so the order matters if two could. The separate
  // errors are dropped in favour of one general message.
  for (Opener open : {&open_xls, &open_xlsx, &open_xlsb, &open_ods}) {
    auto book = open(data, limits);
    if (book) return book;
  }
  return std::unexpected(std::string("Cannot detect file format"));
}

// A sheet name takes precedence: when both are given the index is not looked at. Names must match
// exactly, and the index is zero-based.
Result<std::size_t, NodeError> choose_sheet(const SheetRequest& request, const std::vector<std::string>& names) {
  if (request.sheet_name) {
    auto it = std::find(names.begin(), names.end(), *request.sheet_name);
    if (it == names.end())
      return std::unexpected(
          NodeError::invalid_input("sheet_name", fmt::format("one of: {}", fmt::join(names, ", ")), *request.sheet_name));
    return static_cast<std::size_t>(it - names.begin());
  }
  if (request.sheet_index) {
    if (*request.sheet_index >= names.size())
      return std::unexpected(NodeError::invalid_input("sheet_index", fmt::format("index < {}", names.size()),
                                                      fmt::format("{}", *request.sheet_index)));
    return static_cast<std::size_t>(*request.sheet_index);
  }
  // Position 0 exists because read_excel_sheet refuses a workbook without sheets before calling
  // this.
  return 0;
}

// The file measured and read within the limit.
Result<FileBytes, NodeError> read_capped(const std::string& path, std::uint64_t max) {
  auto read = io::read_bounded(path, max);
  // An oversized file is a resource limit and not an access failure, and its detail is empty, so
  // it is handled before the general case.
  if (!read && read.error().stage == io::BoundedReadFailure::Stage::TooLarge)
    return std::unexpected(NodeError::resource_limit("file_size", fmt::format("{} bytes", max)));
  if (!read)
    return std::unexpected(NodeError::execution_failed(
        fmt::format("cannot access file '{}': {}", path, read.error().detail), message_source(read.error().detail)));
  // The bytes are moved into a shared constant buffer, so open_workbook can offer them to several
  // readers without copying the file.
  return std::make_shared<const std::string>(std::move(read->bytes));
}

workflow::NodeResult sheet_outputs(core::Array data, const std::vector<std::string>& headers,
                                   const std::vector<std::string>& names) {
  // The count must be taken before `data` is moved into the map below.
  const std::int64_t count = static_cast<std::int64_t>(data.size());
  return core::ValueMap{{"data", std::move(data)},
                        {"headers", texts_to_values(headers)},
                        {"row_count", count},
                        {"sheet_names", texts_to_values(names)}};
}

// The file measured, read within the limit and opened by the reader its name selects.
Result<std::unique_ptr<Workbook>, NodeError> open_measured(const std::string& path, std::uint64_t max,
                                                           const ReadLimits& limits) {
  VERIDED_TRY(bytes, read_capped(path, max));
  auto book = open_workbook(path, *bytes, limits);
  if (!book)
    return std::unexpected(NodeError::execution_failed(fmt::format("failed to open workbook '{}': {}", path, book.error()),
                                                       message_source(book.error())));
  return std::move(*book);
}

// The rows of the used area the request's range keeps (all without a range).
Result<std::vector<Row>, NodeError> select_rows(const SheetGrid& grid, const std::optional<std::string>& range_text) {
  if (!range_text) return collect_rows(grid.cells, grid.width);
  VERIDED_TRY(range, parse_cell_range(*range_text));
  return collect_row_range(grid.cells, grid.width, range->first_row, range->last_row, range->first_column,
                           range->last_column);
}

workflow::NodeResult rows_outputs(const std::vector<Row>& rows, bool has_header, const std::vector<std::string>& names) {
  // Without rows there is no header row to take, so this must precede rows.front(). The sheet
  // names are still returned.
  if (rows.empty()) return sheet_outputs({}, {}, names);
  std::vector<std::string> headers;
  std::span<const Row> data(rows);
  if (has_header) {
    // The first selected row supplies the names and leaves the data, so ten selected rows give a
    // `row_count` of 9, and a header alone gives headers with no data.
    headers = header_names_from_row(rows.front());
    data = data.subspan(1);
  } else {
    // The widest row sets the number of names, so no cell is left without a key.
    std::size_t longest = 0;
    for (const Row& r : rows) longest = std::max(longest, r.size());
    headers = generated_header_names(longest);
  }
  return sheet_outputs(rows_to_objects(data, headers), headers, names);
}

}  // namespace

// Opens the workbook, picks a sheet, reads its grid, cuts it to the range and shapes the outputs;
// the first failing step ends the read. The range is applied before the header is taken, so with
// "A5:C9" the names come from the fifth row of the used area. `names` may refer into the workbook,
// so `book` has to stay in scope until the outputs are built.
workflow::NodeResult read_excel_sheet(const SheetRequest& request, const ReadLimits& limits) {
  VERIDED_TRY(book, open_measured(request.file_path, request.max_file_size_bytes, limits));
  const std::vector<std::string>& names = (*book)->sheet_names();
  if (names.empty())
    return std::unexpected(
        NodeError::execution_failed(fmt::format("workbook '{}' contains no sheets", request.file_path)));
  VERIDED_TRY(index, choose_sheet(request, names));
  auto grid = (*book)->read_sheet(*index);
  if (!grid)
    return std::unexpected(NodeError::execution_failed(
        fmt::format("failed to read sheet '{}': {}", names[*index], grid.error()), message_source(grid.error())));
  VERIDED_TRY(rows, select_rows(*grid, request.range));
  return rows_outputs(*rows, request.has_header, names);
}

}  // namespace verided::nodes::file::sheet
