// The OpenDocument spreadsheet reader (ods): the tables of content.xml, with repeated rows
// and columns expanded only where they hold values.
#include <fmt/format.h>

#include "formats/sheets/internal/spreadsheet_text.hpp"
#include "formats/sheets/internal/spreadsheet_zip.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets {

namespace {

constexpr std::string_view kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";

// An absent attribute, an explicit 0 and text that gives no number all mean once, so a row or cell
// always moves the position on by at least one.
std::uint64_t repeat_count(const std::optional<std::string>& text) {
  if (!text) return 1;
  const std::uint64_t n = parse_u64_or(*text, 1);
  return n == 0 ? 1 : n;
}

// Saturates instead of wrapping: with `at` two below the maximum and `by` 5 the result is
// UINT64_MAX. A wrapped sum would put later cells back at the top or left of the sheet.
std::uint64_t advance(std::uint64_t at, std::uint64_t by) {
  return at > UINT64_MAX - by ? UINT64_MAX : at + by;
}

// The text of a cell: its paragraphs joined by line feeds, with text:s, text:tab and
// text:line-break written out.
Result<std::string, std::string> cell_text(XmlPart& x) {
  std::string text;
  // An empty element brings no end event of its own, so the loop below would run on into the cells
  // that follow.
  if (x.is_empty_element()) return text;
  const int own = x.depth();
  bool first_paragraph = true;
  for (;;) {
    auto more = x.next();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(std::string("content ends inside a cell"));
    // Depth tells the cell's own end from the ends of the paragraphs and spans inside it.
    if (x.is_end() && x.depth() == own) return text;
    if (x.is_text()) {
      text.append(x.value());
    } else if (x.is_start()) {
      const std::string_view name = x.prefixed_name();
      if (name == "text:p" || name == "text:h") {
        // The break goes before each paragraph but the first, so "a" and "b" give "a\nb" with no
        // trailing line feed. An empty first paragraph still counts and leaves a leading one.
        if (!first_paragraph) text.push_back('\n');
        first_paragraph = false;
      } else if (name == "text:s") {
        // The count comes from the document, so it is capped: text:c="5000" adds 1024 spaces, and
        // a missing count adds one.
        text.append(static_cast<std::size_t>(
                        std::min<std::uint64_t>(repeat_count(x.attribute("text:c")), 1024)),
                    ' ');
      } else if (name == "text:tab") {
        text.push_back('\t');
      } else if (name == "text:line-break") {
        text.push_back('\n');
      } else if (name == "office:annotation" && !x.is_empty_element()) {
        // A comment is not the cell's value: skip it whole.
        const int depth = x.depth();
        for (;;) {
          auto skip = x.next();
          if (!skip) return std::unexpected(skip.error());
          if (!*skip) return std::unexpected(std::string("content ends inside a comment"));
          if (x.is_end() && x.depth() == depth) break;
        }
      }
    }
  }
}

// Leaves the reader in one of two places. Values taken from attributes leave it on the cell's
// start tag, while the cell_text path leaves it on the cell's end; read_row tells the two apart
// afterwards. A type not matched here is read as a string.
Result<Cell, std::string> read_ods_cell(XmlPart& x) {
  const std::optional<std::string> type = x.attribute("office:value-type");
  if (!type) return Cell(EmptyCell{});
  if (*type == "float" || *type == "percentage" || *type == "currency") {
    const std::optional<std::string> v = x.attribute("office:value");
    return v ? number_cell(*v, false) : Cell(EmptyCell{});
  }
  if (*type == "date") return Cell(IsoDateTimeCell{x.attribute("office:date-value").value_or("")});
  if (*type == "time") return Cell(IsoDurationCell{x.attribute("office:time-value").value_or("")});
  if (*type == "boolean") return Cell(x.attribute("office:boolean-value").value_or("") == "true");
  // The attribute wins over the paragraphs, which are read only when it is missing.
  if (auto v = x.attribute("office:string-value")) return Cell(std::move(*v));
  auto text = cell_text(x);
  if (!text) return std::unexpected(text.error());
  return Cell(std::move(*text));
}

// Holds the archive and the table names, but no cell data: grids are built afresh on each request.
class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(std::unique_ptr<ZipArchive> zip, ReadLimits limits)
      : zip_(std::move(zip)), limits_(limits) {}

  Result<void, std::string> load() {
    // A package without a mimetype entry is let through to the content.xml check; one that has the
    // entry must match exactly.
    if (zip_->has("mimetype")) {
      auto mime = zip_->read("mimetype", 256);
      if (!mime || *mime != kOdsMime)
        return std::unexpected(std::string("not an OpenDocument spreadsheet"));
    }
    if (!zip_->has("content.xml"))
      return std::unexpected(std::string("not an OpenDocument spreadsheet: no content.xml"));
    auto xml = XmlPart::open(*zip_, "content.xml", limits_);
    if (!xml) return std::unexpected(xml.error());
    for (;;) {
      auto more = (*xml)->next();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      // Counts each table:table start, nested ones included. read_sheet counts the same way, so an
      // index into names_ finds the same table; change both together.
      if ((*xml)->is_start() && (*xml)->prefixed_name() == "table:table")
        names_.push_back((*xml)->attribute("table:name").value_or(""));
    }
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetGrid, std::string> read_sheet(std::size_t index) override {
    auto opened = XmlPart::open(*zip_, "content.xml", limits_);
    if (!opened) return std::unexpected(opened.error());
    XmlPart& x = **opened;
    std::size_t seen = 0;
    for (;;) {
      auto more = x.next();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(std::string("table not found"));
      if (!x.is_start() || x.prefixed_name() != "table:table") continue;
      // The comparison uses the count before the increment, so index 2 stops at the third table.
      if (seen++ == index) break;
    }
    GridBuilder grid(limits_.max_cells);
    if (x.is_empty_element()) return grid.finish();
    auto done = read_table(x, grid);
    if (!done) return std::unexpected(done.error());
    return grid.finish();
  }

 private:
  Result<void, std::string> read_table(XmlPart& x, GridBuilder& grid) {
    const int table_depth = x.depth();
    std::uint64_t row = 0;
    for (;;) {
      auto more = x.next();
      if (!more) return std::unexpected(more.error());
      if (!*more || (x.is_end() && x.depth() == table_depth)) return {};
      // Other elements are entered rather than skipped, so rows wrapped in groups or header
      // sections are still found.
      if (!x.is_start()) continue;
      const std::string_view name = x.prefixed_name();
      if (name == "table:table") {
        // A nested table (inside a shape or cell) is not part of this sheet's grid.
        if (!x.is_empty_element()) {
          auto skipped = skip_element(x);
          if (!skipped) return skipped;
        }
        continue;
      }
      if (name != "table:table-row") continue;
      const std::uint64_t repeat = repeat_count(x.attribute("table:number-rows-repeated"));
      std::vector<std::pair<std::uint64_t, Cell>> cells;
      if (!x.is_empty_element()) {
        auto read = read_row(x, cells);
        if (!read) return read;
      }
      // A row with no values ends the loop at once, however large its repeat count. With row 3,
      // repeat 2 and one value in column 1, the value is put at rows 3 and 4, and the next row is
      // 5.
      for (std::uint64_t r = 0; r < repeat && !cells.empty(); ++r)
        for (const auto& [column, cell] : cells) {
          auto put = grid.put(advance(row, r), column, cell);
          if (!put) return put;
        }
      // Empty rows move the position too, or the rows after a gap would slide up.
      row = advance(row, repeat);
    }
  }

  Result<void, std::string> read_row(XmlPart& x,
                                     std::vector<std::pair<std::uint64_t, Cell>>& cells) {
    const int row_depth = x.depth();
    std::uint64_t column = 0;
    for (;;) {
      auto more = x.next();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(std::string("content ends inside a row"));
      if (x.is_end() && x.depth() == row_depth) return {};
      if (!x.is_start()) continue;
      const std::string_view name = x.prefixed_name();
      // A covered cell, hidden under a merged one, still takes up its column, so it has to be
      // counted.
      if (name != "table:table-cell" && name != "table:covered-table-cell") continue;
      const std::uint64_t repeat = repeat_count(x.attribute("table:number-columns-repeated"));
      auto cell = read_ods_cell(x);
      if (!cell) return std::unexpected(cell.error());
      if (!is_empty(*cell)) {
        for (std::uint64_t c = 0; c < repeat; ++c) {
          // Checked before each copy, so a huge repeat count on a filled cell fails at the limit
          // instead of exhausting memory. Empty cells never get here and only move the column.
          if (cells.size() >= limits_.max_cells)
            return std::unexpected(
                fmt::format("sheet holds more than {} cells", limits_.max_cells));
          cells.emplace_back(advance(column, c), *cell);
        }
      }
      // True when the value came from attributes and the cell's content is still unread. Skipping
      // it keeps rows and cells nested in that content from being taken for this row's. After
      // cell_text the reader is already on the end tag.
      if (!x.is_empty_element() && x.depth() == row_depth + 1 && x.is_start()) {
        auto skipped = skip_element(x);
        if (!skipped) return skipped;
      }
      column = advance(column, repeat);
    }
  }

  // From an element's start, moves to its end.
  static Result<void, std::string> skip_element(XmlPart& x) {
    // The caller must rule out empty elements first: without an end of its own, the loop would
    // stop only at some later end of the same depth.
    const int depth = x.depth();
    for (;;) {
      auto more = x.next();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(std::string("content ends inside an element"));
      if (x.is_end() && x.depth() == depth) return {};
    }
  }

  // Kept for the workbook's lifetime, since each read_sheet call opens content.xml from it again.
  std::unique_ptr<ZipArchive> zip_;
  ReadLimits limits_;
  // In document order; the position of a name is the index read_sheet takes.
  std::vector<std::string> names_;
};

}  // namespace

WorkbookResult open_ods(FileBytes data, const ReadLimits& limits) {
  return open_zip_workbook<OdsWorkbook>(std::move(data), limits);
}

}  // namespace verided::formats::sheets
