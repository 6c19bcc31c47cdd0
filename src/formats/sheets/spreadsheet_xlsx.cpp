// The Office Open XML workbook reader (xlsx, xlsm, xlam): zip parts read as XML streams.
#include <charconv>
#include <unordered_map>

#include <fmt/format.h>

#include "formats/sheets/internal/spreadsheet_text.hpp"
#include "formats/sheets/internal/spreadsheet_zip.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets {

namespace {

using Xml = std::unique_ptr<XmlPart>;

// Walks every node of a part; `visit` returns an error text to stop.
template <class Visit>
Result<void, std::string> walk_part(XmlPart& xml, Visit visit) {
  // The visitor may advance the reader itself, as element_text and read_cell do, so the loop
  // resumes after whichever node the visitor left current. A read error or a visitor error ends
  // the walk at once, and the end of the part counts as success.
  for (;;) {
    auto more = xml.next();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto step = visit(xml);
    if (!step) return step;
  }
}

// Cells refer to strings by position, so an si element adds an entry even when it holds no text;
// dropping an empty one would shift the later indexes. A workbook without this part yields an
// empty table rather than an error.
Result<std::vector<std::string>, std::string> read_shared_strings(const ZipArchive& zip,
                                                                  const std::string& part,
                                                                  const ReadLimits& limits) {
  std::vector<std::string> strings;
  if (part.empty() || !zip.has(part)) return strings;
  auto xml = XmlPart::open(zip, part, limits);
  if (!xml) return std::unexpected(xml.error());
  bool in_item = false;
  int phonetic_depth = -1;  // inside <rPh>: phonetic runs are not part of the text
  std::string current;
  auto done = walk_part(**xml, [&](XmlPart& x) -> Result<void, std::string> {
    const std::string_view name = x.local_name();
    if (x.is_start()) {
      if (name == "si") {
        in_item = true;
        current.clear();
        // A self-closed element produces no end node, so its empty string has to be added here
        // instead of in the end branch below.
        if (x.is_empty_element()) {
          strings.emplace_back();
          in_item = false;
        }
      } else if (name == "rPh" && !x.is_empty_element()) {
        phonetic_depth = x.depth();
      } else if (name == "t" && in_item && phonetic_depth < 0) {
        auto text = x.element_text();
        if (!text) return std::unexpected(text.error());
        // Rich text splits one item into runs that each carry a t element, so the pieces are
        // joined: runs "ab" and "c" give "abc".
        current += *text;
      }
    } else if (x.is_end()) {
      if (name == "rPh" && x.depth() == phonetic_depth) phonetic_depth = -1;
      if (name == "si" && in_item) {
        strings.push_back(std::move(current));
        current.clear();
        in_item = false;
      }
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return strings;
}

// Per cell style (xf) index: whether its number format shows a date.
Result<std::vector<bool>, std::string> read_date_styles(const ZipArchive& zip,
                                                        const std::string& part,
                                                        const ReadLimits& limits) {
  if (part.empty() || !zip.has(part)) return std::vector<bool>{};
  auto xml = XmlPart::open(zip, part, limits);
  if (!xml) return std::unexpected(xml.error());
  std::unordered_map<int, std::string> codes;
  // The position in this list is the style index that a cell's s attribute names. An xf without a
  // readable numFmtId therefore still takes a slot, with format 0.
  std::vector<int> xf_formats;
  bool in_cell_xfs = false;
  auto done = walk_part(**xml, [&](XmlPart& x) -> Result<void, std::string> {
    const std::string_view name = x.local_name();
    if (x.is_start()) {
      if (name == "numFmt") {
        codes[parse_int_or(x.attribute("numFmtId"), -1)] = x.attribute("formatCode").value_or("");
      } else if (name == "cellXfs") {
        // Style sheets also keep xf elements in cellStyleXfs, which cells do not index, so only
        // those inside cellXfs are collected. A self-closed list has no end node to clear the flag
        // and so must not set it.
        in_cell_xfs = !x.is_empty_element();
      } else if (name == "xf" && in_cell_xfs) {
        xf_formats.push_back(parse_int_or(x.attribute("numFmtId"), 0));
      }
    } else if (x.is_end() && name == "cellXfs") {
      in_cell_xfs = false;
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return date_styles(xf_formats, codes);
}

class XlsxWorkbook final : public OpenXmlWorkbook {
 public:
  using OpenXmlWorkbook::OpenXmlWorkbook;

  Result<void, std::string> load() {
    auto parts =
        read_parts("xl/workbook.xml", ".xml", "not an Open XML workbook: no workbook part");
    if (!parts) return std::unexpected(parts.error());
    const auto& targets = parts->targets;
    auto xml = XmlPart::open(*zip_, parts->workbook, limits_);
    if (!xml) return std::unexpected(xml.error());
    return walk_part(**xml, [&](XmlPart& x) -> Result<void, std::string> {
      if (!x.is_start() || x.local_name() != "sheet") return {};
      auto name = x.attribute("name");
      auto id = x.attribute_by_local_name("id");
      if (!name) return std::unexpected(std::string("sheet without a name in the workbook part"));
      // A sheet whose relationship does not resolve is still listed; the error appears only when
      // that sheet is read, so the others stay readable.
      add_sheet(std::move(*name), id, targets);
      return {};
    });
  }

  Result<SheetGrid, std::string> read_sheet(std::size_t index) override {
    auto located = sheet_part(index);
    if (!located) return std::unexpected(located.error());
    const std::string& part = *located;
    // Both tables are parsed on the first sheet read and reused for later sheets. The members and
    // the flag are set only after both parse, so a failure leaves nothing half loaded and the next
    // call tries again. read_cell depends on these tables being in place.
    if (!shared_loaded_) {
      auto strings = read_shared_strings(*zip_, shared_strings_part_, limits_);
      if (!strings) return std::unexpected(strings.error());
      auto dates = read_date_styles(*zip_, styles_part_, limits_);
      if (!dates) return std::unexpected(dates.error());
      shared_ = std::move(*strings);
      date_styles_ = std::move(*dates);
      shared_loaded_ = true;
    }
    auto xml = XmlPart::open(*zip_, part, limits_);
    if (!xml) return std::unexpected(xml.error());
    return read_cells(**xml);
  }

 private:
  struct Position {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
  };

  Result<SheetGrid, std::string> read_cells(XmlPart& x) {
    GridBuilder grid(limits_.max_cells);
    std::uint64_t next_row = 0;
    Position next;
    int sheet_data_depth = -1;  // rows and cells count only inside <sheetData>
    auto done = walk_part(x, [&](XmlPart& xml) -> Result<void, std::string> {
      const std::string_view name = xml.local_name();
      if (xml.is_end() && name == "sheetData") sheet_data_depth = -1;
      if (!xml.is_start()) return {};
      if (name == "sheetData") {
        if (!xml.is_empty_element()) sheet_data_depth = xml.depth();
        return {};
      }
      if (sheet_data_depth < 0) return {};
      if (name == "row") {
        auto r = xml.attribute("r");
        // The file counts rows from 1 and the grid from 0: r="5" gives row 4 and sets next_row to
        // 5, which is where a following row without r lands. An unparsable number is treated like
        // a missing one.
        next.row = r ? parse_u64_or(*r, next_row + 1) - 1 : next_row;
        next.column = 0;
        next_row = next.row + 1;
        return {};
      }
      if (name != "c") return {};
      Position at = next;
      if (auto ref = xml.attribute("r")) {
        auto parsed = parse_a1(*ref);
        if (!parsed) return std::unexpected(fmt::format("bad cell reference '{}'", *ref));
        at = {parsed->first, parsed->second};
      }
      // A cell without a reference goes right after the previous cell, even if that one was placed
      // by its own reference: after column 3 comes column 4. This is set before read_cell, which
      // moves the reader on.
      next = {at.row, at.column + 1};
      auto cell = read_cell(xml);
      if (!cell) return std::unexpected(cell.error());
      return grid.put(at.row, at.column, std::move(*cell));
    });
    if (!done) return std::unexpected(done.error());
    return grid.finish();
  }

  // The cell element's value, by its type attribute and style.
  Result<Cell, std::string> read_cell(XmlPart& x) {
    // Type and style must be read while the reader still stands on the cell's start node, because
    // the loop below leaves it.
    const std::string type = x.attribute("t").value_or("n");
    const int style = parse_int_or(x.attribute("s"), 0);
    std::optional<std::string> v;
    std::optional<std::string> inline_text;
    if (!x.is_empty_element()) {
      const int own = x.depth();
      int phonetic_depth = -1;
      for (;;) {
        auto more = x.next();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(std::string("worksheet ends inside a cell"));
        // An end node has the same depth as its start node, so this match is the cell's own end.
        // Stopping there lets the caller's walk continue with the next cell.
        if (x.is_end() && x.depth() == own) break;
        if (x.is_end() && x.local_name() == "rPh" && x.depth() == phonetic_depth)
          phonetic_depth = -1;
        if (!x.is_start()) continue;
        const std::string_view name = x.local_name();
        if (name == "v") {
          auto text = x.element_text();
          if (!text) return std::unexpected(text.error());
          v = std::move(*text);
        } else if (name == "rPh" && !x.is_empty_element()) {
          phonetic_depth = x.depth();
        } else if (name == "t" && phonetic_depth < 0) {
          auto text = x.element_text();
          if (!text) return std::unexpected(text.error());
          // The optional keeps two cases apart: an empty t element gives an empty text cell, while
          // no t element at all gives an EmptyCell.
          inline_text = inline_text.value_or("") + *text;
        }
      }
    }
    if (type == "inlineStr") return inline_text ? Cell(std::move(*inline_text)) : Cell(EmptyCell{});
    if (!v) return Cell(EmptyCell{});
    if (type == "s") {
      // The fallback is the table size, so an unparsable index fails the same range check as one
      // that is too large.
      std::uint64_t i = parse_u64_or(*v, shared_.size());
      if (i >= shared_.size())
        return std::unexpected(fmt::format("shared string index {} out of range", *v));
      return Cell(shared_[i]);
    }
    if (type == "str") return Cell(std::move(*v));
    if (type == "b") return Cell(*v == "1" || *v == "true");
    if (type == "e") {
      const char* kind = error_kind_from_text(*v);
      if (kind == nullptr) return std::unexpected(fmt::format("unknown cell error '{}'", *v));
      return Cell(ErrorCell{kind});
    }
    if (type == "d") return Cell(IsoDateTimeCell{std::move(*v)});
    // A style index outside the table, or a workbook without a styles part, leaves the value a
    // plain number.
    const bool dated =
        style >= 0 && static_cast<std::size_t>(style) < date_styles_.size() && date_styles_[style];
    // Type n, the default when the attribute is absent, ends up here, and so does a type not
    // matched above.
    return number_cell(*v, dated);
  }
};

}  // namespace

WorkbookResult open_xlsx(FileBytes data, const ReadLimits& limits) {
  return open_zip_workbook<XlsxWorkbook>(std::move(data), limits);
}

}  // namespace verided::formats::sheets
