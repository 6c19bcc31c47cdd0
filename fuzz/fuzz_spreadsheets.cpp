// Fuzzes the workbook readers: xlsx (zip of XML parts), xlsb (zip of BIFF12 records), xls
// (a compound document of BIFF8 records, read through freexl) and ods. Any bytes must open
// and read or be refused, never crash, and within the limits given: every sheet named
// opens or is refused, a sheet's grid is whole rows of its width and holds no more cells
// than allowed, and every sheet name and text cell is UTF-8.
//
// Input: the first byte picks the reader (its low two bits); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/utf8.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"

namespace sheets = verided::formats::sheets;
using verided::core::utf8::is_valid;

namespace {

[[noreturn]] void fail() { std::abort(); }

// Small enough that a hostile file cannot take the fuzzer's memory.
sheets::ReadLimits limits() {
  sheets::ReadLimits limits;
  limits.max_part_bytes = 4u << 20;
  limits.max_cells = 100'000;
  return limits;
}

void check_grid(const sheets::SheetGrid& grid, const sheets::ReadLimits& limits) {
  if (grid.width == 0 ? !grid.cells.empty() : grid.cells.size() % grid.width != 0) fail();
  if (grid.cells.size() > limits.max_cells) fail();
  for (const sheets::Cell& cell : grid.cells) {
    if (const auto* text = std::get_if<std::string>(&cell); text != nullptr && !is_valid(*text))
      fail();
    if (const auto* iso = std::get_if<sheets::IsoDateTimeCell>(&cell);
        iso != nullptr && !is_valid(iso->text))
      fail();
    if (const auto* iso = std::get_if<sheets::IsoDurationCell>(&cell);
        iso != nullptr && !is_valid(iso->text))
      fail();
  }
}

}  // namespace

// freexl keeps a few bytes it allocated inside freexl_open when it refuses some crafted
// workbooks; the handle it returns then is null, so there is nothing the reader could free.
// Visible, so that the sanitizer runtime finds it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfreexl.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto file =
      std::make_shared<const std::string>(reinterpret_cast<const char*>(data) + 1, size - 1);
  const sheets::ReadLimits bounds = limits();
  sheets::WorkbookResult book = std::unexpected(std::string());
  switch (data[0] & 0x03) {
    case 0: book = sheets::open_xlsx(file, bounds); break;
    case 1: book = sheets::open_xlsb(file, bounds); break;
    case 2: book = sheets::open_xls(file, bounds); break;
    default: book = sheets::open_ods(file, bounds); break;
  }
  if (!book) return 0;
  const auto& names = (*book)->sheet_names();
  for (const std::string& name : names)
    if (!is_valid(name)) fail();
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto grid = (*book)->read_sheet(i);
    if (grid) check_grid(*grid, bounds);
  }
  return 0;
}
