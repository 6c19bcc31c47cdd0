// The workbook readers on their own, without a node: each format's file opens from its bytes,
// names its sheets and gives the sheet's used area with the cell kinds it stores; the cell
// limit refuses an area above it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/sheets/internal/spreadsheet_xls_records.hpp"
#include "formats/sheets/spreadsheet_cells.hpp"
#include "nodes/file/sheet_fixtures.hpp"

namespace verided::formats::sheets {
namespace {

namespace fx = nodes::file::testing;

using Writer = void (*)(const std::string&, const std::vector<fx::TestSheet>&);
using Opener = WorkbookResult (*)(FileBytes, const ReadLimits&);

FileBytes bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_shared<const std::string>(text.str());
}

struct Format {
  const char* name;
  Writer write;
  Opener open;
};

const Format kFormats[] = {
    {"xlsx", &fx::write_xlsx, &open_xlsx},
    {"xlsb", &fx::write_xlsb, &open_xlsb},
    {"ods", &fx::write_ods, &open_ods},
    {"xls", &fx::write_xls, &open_xls},
};

TEST(Workbooks, EveryFormatGivesItsSheetsAndUsedArea) {
  const std::vector<fx::TestSheet> sheets{
      {"First", {fx::num("B2", "1.5"), fx::text("C2", "x"), fx::boolean("B3", true)}},
      {"Second", {fx::num("A1", "7")}},
  };
  for (const Format& format : kFormats) {
    fx::ScratchDir dir;
    const std::string path = dir.path(std::string("book.") + format.name);
    format.write(path, sheets);
    auto book = format.open(bytes_of(path), ReadLimits{});
    ASSERT_TRUE(book) << format.name << ": " << book.error();
    EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"First", "Second"})) << format.name;
    auto grid = (*book)->read_sheet(0);
    ASSERT_TRUE(grid) << format.name << ": " << grid.error();
    ASSERT_EQ(grid->width, 2u) << format.name;
    ASSERT_EQ(grid->cells.size(), 4u) << format.name;
    EXPECT_EQ(std::get<double>(grid->cells[0]), 1.5) << format.name;
    EXPECT_EQ(std::get<std::string>(grid->cells[1]), "x") << format.name;
    EXPECT_TRUE(std::get<bool>(grid->cells[2])) << format.name;
    EXPECT_TRUE(is_empty(grid->cells[3])) << format.name;

    ReadLimits tight;
    tight.max_cells = 3;
    auto refused = format.open(bytes_of(path), tight);
    if (refused) EXPECT_FALSE((*refused)->read_sheet(0)) << format.name;
  }
}

// The directory entries of a compound document written by the fixtures: its first directory
// sector, 128 bytes an entry, the root entry first.
std::size_t directory_offset(const std::string& file) {
  auto le = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(file[at + i]);
    return v;
  };
  const std::size_t sector = std::size_t{1} << le(0x1E, 2);
  return (le(0x30, 4) + 1) * sector;
}

void put_le(std::string& file, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Directory entries that freexl would trust to its harm are refused before it opens the
// file: a name longer than the name field (freexl converts it by its declared length and
// reads past the field), and a mini stream larger than the file (freexl allocates it whole,
// and keeps it when it then refuses the file).
TEST(Workbooks, LegacyWorkbookWithAnImpossibleDirectoryEntryIsRefusedBeforeFreexlOpensIt) {
  fx::ScratchDir dir;
  const std::string path = dir.path("book.xls");
  fx::write_xls(path, {{"S", {fx::num("A1", "1")}}});
  const std::string good = *bytes_of(path);
  ASSERT_TRUE(open_xls(std::make_shared<const std::string>(good), ReadLimits{}));
  const std::size_t entries = directory_offset(good);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    int bytes;
    std::string error;
  };
  const std::vector<Case> cases{
      {"name length of the workbook entry", entries + 128 + 0x40, 0x8080, 2,
       "malformed directory entry name"},
      {"name length of an unused entry", entries + 3 * 128 + 0x40, 66, 2,
       "malformed directory entry name"},
      {"mini stream size", entries + 0x78, 1u << 24, 4, "mini stream larger than the file"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    put_le(bad, c.at, c.value, c.bytes);
    auto book = open_xls(std::make_shared<const std::string>(bad), ReadLimits{});
    ASSERT_FALSE(book) << c.what;
    EXPECT_EQ(book.error(), c.error) << c.what;
  }
}

// One BIFF record: type, payload length, payload.
std::string biff(std::uint16_t type, const std::string& payload) {
  std::string out(4, '\0');
  put_le(out, 0, type, 2);
  put_le(out, 2, static_cast<std::uint32_t>(payload.size()), 2);
  return out + payload;
}

// An SST payload counting `unique` strings, followed by `strings` as they are laid out.
std::string sst(std::uint32_t unique, const std::string& strings) {
  std::string out(8, '\0');
  put_le(out, 0, unique, 4);
  put_le(out, 4, unique, 4);
  return out + strings;
}

// freexl copies a shared string by the length it declares, past the end of its record when
// the string does not fit: the table is walked first, across its CONTINUE records, and one
// whose strings run past its end is refused.
TEST(Workbooks, LegacySharedStringsThatRunPastTheirRecordsAreRefused) {
  using namespace std::string_literals;
  const std::string eof = biff(0x000A, "");
  struct Case {
    const char* what;
    std::string stream;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"strings within the record", biff(0x00FC, sst(2, "\x02\0\0ab\x01\0\x01x\0"s)) + eof, true},
      {"fewer strings than counted", biff(0x00FC, sst(3, "\x01\0\0a"s)) + eof, true},
      // Split characters go on after a flag byte; here the rest are two bytes each.
      {"characters continued",
       biff(0x00FC, sst(1, "\x03\0\0a"s)) + biff(0x003C, "\001b\0c\0"s) + eof, true},
      {"rich runs and extension continued",
       biff(0x00FC, sst(1, "\x01\0\x0c\x01\0\x02\0\0\0a"s)) + biff(0x003C, "rrrr"s) +
           biff(0x003C, "ee"s) + eof,
       true},
      {"characters past the end", biff(0x00FC, sst(2, "\x01\0\0a\xff\xff\x01"s)) + eof, false},
      {"characters past the continuation",
       biff(0x00FC, sst(1, "\x03\0\0a"s)) + biff(0x003C, "\001b\0"s) + eof, false},
      {"extension past the end", biff(0x00FC, sst(1, "\x01\0\x04\xff\xff\0\0a"s)) + eof, false},
      {"rich runs past the end", biff(0x00FC, sst(1, "\x01\0\x08\x10\0a"s)) + eof, false},
      {"table without its counts", biff(0x00FC, "\x01\0"s) + eof, false},
  };
  for (const Case& c : cases) {
    auto scan = scan_xls_records(c.stream, ReadLimits{});
    ASSERT_EQ(scan.has_value(), c.accepted) << c.what;
    if (!scan) {
      EXPECT_EQ(scan.error(), "malformed shared string table") << c.what;
    }
  }
}

// Cells at index 0 and at the last 64-bit index span a used area whose width or height
// wraps around to 0 (row "0" of an xlsx sheet is read as that last index, an ods repeat
// count saturates there): such an area is refused, never divided by or written past.
TEST(Workbooks, UsedAreaSpanningTheWholeIndexRangeIsRefused) {
  for (const auto& [row, column] : {std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, 0},
                                    std::pair<std::uint64_t, std::uint64_t>{0, UINT64_MAX},
                                    std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, UINT64_MAX}}) {
    GridBuilder grid(100);
    ASSERT_TRUE(grid.put(0, 0, Cell(1.0)));
    ASSERT_TRUE(grid.put(row, column, Cell(2.0)));
    auto built = grid.finish();
    ASSERT_FALSE(built) << row << ", " << column;
    EXPECT_EQ(built.error(), "sheet's used area spans more than 100 cells");
  }
  GridBuilder last(100);
  ASSERT_TRUE(last.put(UINT64_MAX, UINT64_MAX, Cell(2.0)));
  auto one = last.finish();
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->width, 1u);
  EXPECT_EQ(one->cells.size(), 1u);
}

}  // namespace
}  // namespace verided::formats::sheets
