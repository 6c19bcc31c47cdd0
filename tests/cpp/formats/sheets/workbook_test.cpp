// The workbook readers on their own, without a node: each format's file opens from its bytes,
// names its sheets and gives the sheet's used area with the cell kinds it stores; the cell
// limit refuses an area above it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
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

struct Patch {
  std::size_t at;
  std::uint32_t value;
  int bytes;
};

// A compound document whose parts disagree is refused before freexl reads it: freexl sizes
// and fills its buffers from the header, the allocation tables, the directory and the
// stream sizes, each trusted alone. The fixtures' layout: the FAT in sector 0, the directory
// in sector 1, then the workbook stream in sectors 2 to 9, or (the small workbook) the mini
// allocation table in sector 2 and the mini stream from sector 3 on. A spare free sector at
// the end is no fault.
TEST(Workbooks, LegacyCompoundDocumentWhosePartsDisagreeIsRefused) {
  fx::ScratchDir dir;
  const std::vector<fx::TestSheet> sheets{{"S", {fx::num("A1", "1"), fx::text("B1", "x")}}};
  fx::write_xls(dir.path("book.xls"), sheets);
  fx::write_small_xls(dir.path("small.xls"), sheets);
  const std::string regular = *bytes_of(dir.path("book.xls")) + std::string(512, '\0');
  const std::string small = *bytes_of(dir.path("small.xls"));
  for (const std::string* good : {&regular, &small})
    ASSERT_TRUE(open_xls(std::make_shared<const std::string>(*good), ReadLimits{}));
  constexpr std::size_t kFat = 512;
  constexpr std::size_t kEntries = 1024;
  constexpr std::size_t kMiniFat = 1536;
  auto entry = [](std::size_t index, std::size_t field) { return kEntries + 128 * index + field; };
  struct Case {
    const char* what;
    const std::string* file;
    std::vector<Patch> patches;
    std::string error;
  };
  const std::vector<Case> cases{
      {"byte order", &regular, {{0x1C, 0x1234, 2}}, "malformed compound document header"},
      {"mini sector size", &regular, {{0x20, 7, 2}}, "malformed compound document header"},
      {"mini stream cut-off", &small, {{0x38, 0x2000, 4}}, "malformed compound document header"},
      {"version 4 with 512-byte sectors", &regular, {{0x1A, 4, 2}}, "unsupported compound document version"},
      {"FAT sectors the header does not list", &regular, {{0x2C, 2, 4}}, "malformed allocation table"},
      {"DIFAT sectors the FAT does not need", &regular, {{0x48, 1, 4}}, "malformed allocation table"},
      {"FAT in the directory's sector", &regular, {{0x4C, 1, 4}}, "sector chain loops or crosses another"},
      {"workbook chain looping back", &regular, {{kFat + 4 * 9, 2, 4}}, "sector chain loops or crosses another"},
      {"workbook chain into the directory", &regular, {{kFat + 4 * 9, 1, 4}},
       "sector chain loops or crosses another"},
      {"workbook chain past the file", &regular, {{kFat + 4 * 9, 100, 4}}, "malformed sector chain"},
      {"workbook chain ending on a free sector", &regular, {{kFat + 4 * 9, 0xFFFFFFFF, 4}},
       "malformed sector chain"},
      {"workbook larger than its chain", &regular, {{entry(1, 0x78), 4097, 4}},
       "sector chain shorter than its size says"},
      {"workbook chain longer than its size", &regular, {{kFat + 4 * 9, 10, 4}, {kFat + 4 * 10, 0xFFFFFFFE, 4}},
       "sector chain longer than its size says"},
      {"workbook larger than the file", &regular, {{entry(1, 0x7C), 1, 4}}, "workbook stream larger than the file"},
      {"root entry with a sibling", &regular, {{entry(0, 0x48), 1, 4}}, "malformed directory tree"},
      {"root's child past the directory", &regular, {{entry(0, 0x4C), 9, 4}}, "malformed directory tree"},
      {"workbook its own sibling", &regular, {{entry(1, 0x44), 1, 4}}, "malformed directory tree"},
      {"stream with a child", &regular, {{entry(1, 0x4C), 0, 4}}, "malformed directory tree"},
      {"stream outside the tree", &regular, {{entry(2, 0x42), 2, 1}}, "malformed directory tree"},
      {"entry of no known type", &regular, {{entry(2, 0x42), 3, 1}}, "malformed directory entry"},
      {"storage named as the workbook", &regular,
       {{entry(1, 0x42), 1, 1}, {entry(1, 0x78), 0, 4}}, "malformed directory entry"},
      {"mini table longer than its chain", &small, {{0x40, 2, 4}}, "sector chain shorter than its size says"},
      {"mini stream larger than its chain", &small, {{entry(0, 0x78), 1537, 4}},
       "sector chain shorter than its size says"},
      {"workbook's mini chain looping back", &small, {{kMiniFat, 0, 4}}, "sector chain loops or crosses another"},
      {"workbook's mini chain past the mini stream", &small, {{kMiniFat, 500, 4}}, "malformed mini stream"},
      {"workbook larger than its mini chain", &small, {{entry(1, 0x78), 2000, 4}},
       "sector chain shorter than its size says"},
      {"workbook smaller than its mini chain", &small, {{entry(1, 0x78), 10, 4}},
       "sector chain longer than its size says"},
  };
  for (const Case& c : cases) {
    std::string bad = *c.file;
    for (const Patch& p : c.patches) put_le(bad, p.at, p.value, p.bytes);
    auto book = open_xls(std::make_shared<const std::string>(bad), ReadLimits{});
    ASSERT_FALSE(book) << c.what;
    EXPECT_EQ(book.error(), c.error) << c.what;
  }
}

// A sheet whose dimensions claim every row and no column holds no cell: it reads as an
// empty grid at once, its four billion rows not walked one by one (a walk would outlast
// the test's time-out).
TEST(Workbooks, LegacySheetClaimingRowsWithoutColumnsReadsEmptyAtOnce) {
  fx::ScratchDir dir;
  const std::string path = dir.path("book.xls");
  fx::write_xls(path, {{"Rows", {}, 0xFFFFFFFF}});
  auto book = open_xls(bytes_of(path), ReadLimits{});
  ASSERT_TRUE(book) << book.error();
  auto grid = (*book)->read_sheet(0);
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->width, 0u);
  EXPECT_TRUE(grid->cells.empty());
}

// A workbook written by another program (xlwt: the workbook stream padded to 4096 bytes,
// the directory after the stream) opens.
TEST(Workbooks, LegacyWorkbookOfAnotherWriterOpens) {
  auto book = open_xls(bytes_of(VERIDED_TEST_DATA_DIR "/sheets/xlwt_two_sheets.xls"), ReadLimits{});
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"Data", "Second sheet"}));
  auto grid = (*book)->read_sheet(0);
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->width, 4u);
  EXPECT_EQ(std::get<std::string>(grid->cells[4 + 1]), "text 1");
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

// freexl copies a cell text or a number format by the length it declares, past the end of
// its record (and of its own buffer) when the text does not fit; a sheet name likewise. It
// sizes a sheet from its DIMENSION record's fields, read from its buffer's stale bytes when
// the record is shorter. Such records are refused, each version's layout read as its BOF
// declares it, and so is a record that runs past the end of the stream.
TEST(Workbooks, LegacyRecordsWhoseFieldsRunPastThemAreRefused) {
  using namespace std::string_literals;
  const std::string eof = biff(0x000A, "");
  auto bof = [](std::uint16_t version) {
    std::string p(16, '\0');
    put_le(p, 0, version, 2);
    put_le(p, 2, 0x0005, 2);
    return biff(0x0809, p);
  };
  const std::string biff8 = bof(0x0600);
  const std::string biff5 = bof(0x0500);
  const std::string cell = "\0\0\0\0\x0f\0"s;  // row, column, format
  struct Case {
    const char* what;
    std::string stream;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases{
      {"cell text within its record", biff8 + biff(0x0204, cell + "\x02\0\x01" "a\0b\0"s) + eof, std::nullopt},
      {"empty cell text without its flags", biff8 + biff(0x0204, cell + "\0\0"s) + eof, std::nullopt},
      {"wide cell text past its record", biff8 + biff(0x0204, cell + "\x01\xff\x01" "ab"s) + eof,
       "string runs past the end of its record"},
      {"narrow cell text past its record", biff8 + biff(0x0204, cell + "\x03\0\0ab"s) + eof,
       "string runs past the end of its record"},
      {"cell text without its flags", biff8 + biff(0x0204, cell + "\x01\0"s) + eof,
       "string runs past the end of its record"},
      {"BIFF5 cell text within its record", biff5 + biff(0x0204, cell + "\x02\0ab"s) + eof, std::nullopt},
      {"BIFF5 cell text past its record", biff5 + biff(0x0204, cell + "\x03\0ab"s) + eof,
       "string runs past the end of its record"},
      {"number format within its record", biff8 + biff(0x041E, "\xa4\0\x01\0\0" "x"s) + eof, std::nullopt},
      {"number format past its record", biff8 + biff(0x041E, "\xa4\0\x01\xff\x01" "ab"s) + eof,
       "string runs past the end of its record"},
      {"BIFF5 number format past its record", biff5 + biff(0x041E, "\xa4\0\x05" "ab"s) + eof,
       "string runs past the end of its record"},
      {"sheet name past its record", biff8 + biff(0x0085, "\0\0\0\0\0\0\xff\x01" "S\0"s) + eof,
       "string runs past the end of its record"},
      // A substream of another version than the workbook's is read both ways.
      {"BIFF5 text in a BIFF8 workbook", biff8 + eof + biff5 + biff(0x0204, cell + "\x02\0ab"s) + eof,
       "string runs past the end of its record"},
      {"BIFF8 sheet dimensions", biff8 + biff(0x0200, "\0\0\0\0\x03\0\0\0\0\0\x02\0\0\0"s) + eof, std::nullopt},
      {"BIFF5 sheet dimensions", biff5 + biff(0x0200, "\0\0\x03\0\0\0\x02\0\0\0"s) + eof, std::nullopt},
      {"BIFF8 sheet dimensions of BIFF5's size", biff8 + biff(0x0200, "\0\0\x03\0\0\0\x02\0\0\0"s) + eof,
       "malformed sheet dimensions"},
      {"empty sheet dimensions", biff8 + biff(0x0200, "") + eof, "malformed sheet dimensions"},
      {"record past the end of the stream", biff8 + "\x04\x02\x20\0"s + cell,
       "record runs past the end of the workbook stream"},
  };
  for (const Case& c : cases) {
    auto scan = scan_xls_records(c.stream, ReadLimits{});
    ASSERT_EQ(scan.has_value(), !c.error) << c.what;
    if (!scan) {
      EXPECT_EQ(scan.error(), *c.error) << c.what;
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
