// The workbook readers on their own, without a node: each format's file opens from its bytes,
// names its sheets and gives the sheet's used area with the cell kinds it stores; the cell
// limit refuses an area above it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace verided::formats::sheets
