// What the workbook readers share: the dense used area, error kinds and date formats.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets {

Result<void, std::string> GridBuilder::put(std::uint64_t row, std::uint64_t column, Cell cell) {
  if (is_empty(cell)) return {};
  if (placed_.size() >= max_cells_)
    return std::unexpected(fmt::format("sheet holds more than {} cells", max_cells_));
  placed_.push_back({row, column, std::move(cell)});
  return {};
}

Result<SheetGrid, std::string> GridBuilder::finish() {
  SheetGrid grid;
  if (placed_.empty()) return grid;
  std::uint64_t top = std::numeric_limits<std::uint64_t>::max(), left = top, bottom = 0, right = 0;
  for (const Placed& p : placed_) {
    top = std::min(top, p.row);
    bottom = std::max(bottom, p.row);
    left = std::min(left, p.column);
    right = std::max(right, p.column);
  }
  // The used area is held densely, so its area (not the count of filled cells) is bounded.
  // The spans are judged before one is added to them: cells at row (or column) 0 and at
  // the last 64-bit index span a width that wraps around to 0.
  if (right - left >= max_cells_ || bottom - top >= max_cells_)
    return std::unexpected(fmt::format("sheet's used area spans more than {} cells", max_cells_));
  const std::uint64_t width = right - left + 1;
  const std::uint64_t height = bottom - top + 1;
  if (height > max_cells_ / width)
    return std::unexpected(fmt::format("sheet's used area spans more than {} cells", max_cells_));
  grid.width = static_cast<std::size_t>(width);
  grid.cells.resize(static_cast<std::size_t>(width * height));
  for (Placed& p : placed_)
    grid.cells[(p.row - top) * width + (p.column - left)] = std::move(p.cell);
  placed_.clear();
  return grid;
}

const char* error_kind_from_text(std::string_view text) {
  if (text == "#DIV/0!") return "Div0";
  if (text == "#N/A") return "NA";
  if (text == "#NAME?") return "Name";
  if (text == "#NULL!") return "Null";
  if (text == "#NUM!") return "Num";
  if (text == "#REF!") return "Ref";
  if (text == "#VALUE!") return "Value";
  if (text == "#GETTING_DATA") return "GettingData";
  return nullptr;
}

const char* error_kind_from_code(std::uint8_t code) {
  switch (code) {
    case 0x00: return "Null";
    case 0x07: return "Div0";
    case 0x0F: return "Value";
    case 0x17: return "Ref";
    case 0x1D: return "Name";
    case 0x24: return "Num";
    case 0x2A: return "NA";
    case 0x2B: return "GettingData";
    default: return nullptr;
  }
}

namespace {

bool builtin_date_format(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

// A format code shows a date when, outside quoted text, escapes and bracketed parts (colours,
// conditions, locales; elapsed-time brackets like [h] do count), it uses a date or time letter.
bool code_has_date_part(std::string_view code) {
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    switch (c) {
      case '"': quoted = true; break;
      case '\\':
      case '_':
      case '*': ++i; break;
      case '[': {
        const auto close = code.find(']', i);
        if (close == std::string_view::npos) return false;
        const std::string_view inner = code.substr(i + 1, close - i - 1);
        if (!inner.empty() && (inner.find_first_not_of("hHmMsS") == std::string_view::npos))
          return true;
        i = close;
        break;
      }
      case ';': return false;  // only the first section decides
      case 'y':
      case 'Y':
      case 'd':
      case 'D':
      case 'h':
      case 'H':
      case 's':
      case 'S':
      case 'm':
      case 'M': return true;
      case 'e':
      case 'E':
        // "E+" is scientific notation; a lone e is the era year.
        if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) break;
        return true;
      default: break;
    }
  }
  return false;
}

}  // namespace

bool is_date_format(int format_id, std::string_view format_code) {
  if (!format_code.empty()) return format_code != "General" && code_has_date_part(format_code);
  return builtin_date_format(format_id);
}

std::vector<bool> date_styles(const std::vector<int>& style_formats,
                              const std::unordered_map<int, std::string>& codes) {
  std::vector<bool> dates;
  dates.reserve(style_formats.size());
  for (int id : style_formats) {
    auto code = codes.find(id);
    dates.push_back(is_date_format(
        id, code == codes.end() ? std::string_view() : std::string_view(code->second)));
  }
  return dates;
}

}  // namespace verided::formats::sheets
