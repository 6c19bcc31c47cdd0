// ExcelReaderNode over workbooks the tests write in each format: sheet choice, ranges,
// header naming, cell kinds, size limits and the refusal of hostile workbooks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <thread>

#include "nodes/file/sheet_nodes.hpp"
#include "sheet_fixtures.hpp"
#include "support/node_driver.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::file {
namespace {

using core::Value;
using core::ValueMap;
using namespace testing;
using nodes::testing::error_of;
using nodes::testing::run;

// Built once and shared by the tests, which must not change it. In "People" the cell B1 is
// missing, so that column has no header text, and B2 is missing too, which gives a data row with a
// gap.
const std::vector<TestSheet>& people_workbook() {
  static const std::vector<TestSheet> sheets{
      {"People",
       {text("A1", "name"), text("C1", "age"), text("A2", "Ann"), num("C2", "41"), text("A3", "Bob"), num("B3", "2.5"),
        num("C3", "37")}},
      // The used area starts at C3.
      {"Data", {text("C3", "x"), text("D3", "y"), num("C4", "1"), num("D4", "2")}},
  };
  return sheets;
}

// Each test registers the node type in a registry of its own and creates nodes through it by name,
// so settings pass through the registry's create call and not through the factory directly.
class ExcelReader : public ::testing::Test {
 protected:
  ExcelReader() { register_excel_reader_node(registry_); }

  std::unique_ptr<workflow::Node> node(ValueMap config = {}) {
    auto made = registry_.create("ExcelReaderNode", std::move(config));
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return made ? std::move(*made) : nullptr;
  }

  // Runs a new node on one file. The path is inserted here, so callers pass only the other inputs;
  // config holds the settings fixed at creation.
  workflow::NodeResult read(const std::string& path, ValueMap inputs = {}, ValueMap config = {}) {
    // The local variable hides the method of the same name, hence the explicit this.
    auto node = this->node(std::move(config));
    inputs.insert("file_path", path);
    return run(*node, std::move(inputs));
  }

  std::string xlsx(const std::vector<TestSheet>& sheets, const std::string& name = "book.xlsx") {
    const std::string path = dir_.path(name);
    write_xlsx(path, sheets);
    return path;
  }

  workflow::NodeRegistry registry_;
  ScratchDir dir_;
};

// Builds an array of texts in the shape of the headers and sheet_names outputs.
Value strings(std::initializer_list<const char*> texts) {
  core::Array out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

// ---- every format ------------------------------------------------------------------------

struct FormatCase {
  // The extension names the file and so decides how the node picks its reader, while the writer
  // decides the bytes. They are separate because two extensions can share a writer.
  const char* extension;
  void (*write)(const std::string&, const std::vector<TestSheet>&);
};

// GoogleTest finds this overload by argument lookup and uses it to print the parameter; without it
// the struct would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.extension; }

class EveryFormat : public ExcelReader, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryFormat, ReadsHeadersRowsAndSheetNames) {
  const std::string path = dir_.path(std::string("book.") + GetParam().extension);
  GetParam().write(path, people_workbook());
  auto out = read(path);
  ASSERT_TRUE(out) << error_of(out);
  // The first row has no cell in B1, so the second header is made from the zero-based position,
  // giving col_1. The debug text names the kind of each value, as in Integer(5), so comparing it
  // checks the kind as well as the content.
  EXPECT_EQ(out->find("headers")->debug(), strings({"name", "col_1", "age"}).debug());
  // The header row is not counted: of three used rows, two are data.
  EXPECT_EQ(*out->find("row_count"), Value(2));
  // The names cover the whole workbook in its own order, not only the sheet that was read.
  EXPECT_EQ(*out->find("sheet_names"), strings({"People", "Data"}));
  const core::Array& data = out->find("data")->as_array();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].as_object().find("name")->as_string().view(), "Ann");
  // A cell the sheet lacks still has its key in the row, with a null value, so each row offers the
  // same keys.
  EXPECT_TRUE(data[0].as_object().find("col_1")->is_null());
  EXPECT_EQ(*data[1].as_object().find("col_1"), Value(2.5));
  // A range counts from the used area's corner: A1:A1 of "Data" is its cell C3.
  auto corner = read(path, {{"sheet_name", "Data"}, {"range", "A1:A1"}, {"has_header", false}});
  ASSERT_TRUE(corner) << error_of(corner);
  EXPECT_EQ(corner->find("data")->debug(), Value(core::Array{ValueMap{{"col_0", "x"}}}).debug());
}

// The extension becomes the suffix of the test's name, so it must be unique within the list and
// made only of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(FormatCase{"xlsx", &write_xlsx}, FormatCase{"xlsm", &write_xlsx},
                                           FormatCase{"xlsb", &write_xlsb}, FormatCase{"ods", &write_ods},
                                           FormatCase{"xls", &write_xls}, FormatCase{"xla", &write_xls}),
                         [](const auto& info) { return std::string(info.param.extension); });

// ---- cell kinds ---------------------------------------------------------------------------

struct KindsCase {
  const char* extension;
  void (*write)(const std::string&, const std::vector<TestSheet>&);
  const char* date_value;  // how the date cell arrives
};

void PrintTo(const KindsCase& c, std::ostream* os) { *os << c.extension; }

class CellKinds : public ExcelReader, public ::testing::WithParamInterface<KindsCase> {};

TEST_P(CellKinds, ConvertEachKindOfCell) {
  const std::string path = dir_.path(std::string("kinds.") + GetParam().extension);
  // The first character of the expected date tells which form to store: "2025-01-01" begins with 2
  // and is written as ISO text, while "45658" is written as a serial number. Both mean the same
  // day.
  GetParam().write(path, {{"Kinds",
                           {num("A1", "7"), num("B1", "1.25"), text("C1", "when"), text("D1", "ok"),
                            num("A2", "-3"), num("B2", "0.5"), date("C2", GetParam().date_value[0] == '2' ? "2025-01-01" : "45658"),
                            boolean("D2", true)}}});
  auto out = read(path);
  ASSERT_TRUE(out) << error_of(out);
  // Number header cells are named by their decimal text.
  EXPECT_EQ(out->find("headers")->debug(), strings({"7", "1.25", "when", "ok"}).debug());
  const ValueMap& row = out->find("data")->as_array().at(0).as_object();
  // Whole numbers arrive as integers and 0.5 as a float, also in the keys: the header cells 7 and
  // 1.25 became the texts "7" and "1.25".
  EXPECT_EQ(*row.find("7"), Value(-3));
  EXPECT_EQ(*row.find("1.25"), Value(0.5));
  // A date is given as text in either form; the node does not turn the serial number into a
  // calendar date.
  EXPECT_EQ(*row.find("when"), Value(GetParam().date_value));
  EXPECT_EQ(*row.find("ok"), Value(true));
}

// Legacy .xls is left out because its whole numbers arrive as floats, which the integer expected
// here would not match; separate tests cover its booleans and dates.
INSTANTIATE_TEST_SUITE_P(Formats, CellKinds,
                         ::testing::Values(KindsCase{"xlsx", &write_xlsx, "45658"}, KindsCase{"xlsb", &write_xlsb, "45658"},
                                           // OpenDocument keeps its ISO date text as stored.
                                           KindsCase{"ods", &write_ods, "2025-01-01"}),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST_F(ExcelReader, OpenDocumentRepeatsParagraphsAndComments) {
  // One stored row stands for two, and its first cell stands for two columns. The third cell holds
  // a comment, a run of two spaces and two paragraphs; after it come a cell covered by a merge and
  // a percentage.
  const std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
      R"(<office:body><office:spreadsheet><table:table table:name="R">)"
      R"(<table:table-row table:number-rows-repeated="2">)"
      R"(<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="string"><office:annotation><text:p>a note</text:p></office:annotation>)"
      R"(<text:p>two<text:s text:c="2"/>spaces</text:p><text:p>second line</text:p></table:table-cell>)"
      R"(<table:covered-table-cell/><table:table-cell office:value-type="percentage" office:value="0.25"/>)"
      R"(</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)";
  const std::string path = dir_.path("repeats.ods");
  // The package holds just the type marker and the content part, which is enough for the reader.
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
  auto out = read(path, {{"has_header", false}});
  ASSERT_TRUE(out) << error_of(out);
  // The repeated cell fills col_0 and col_1. The comment's text is left out, the space element
  // becomes two spaces and the paragraphs are joined by a line break. The covered cell keeps its
  // place as a null col_3, so the percentage lands in col_4 as a plain 0.25.
  const ValueMap row{{"col_0", 5}, {"col_1", 5}, {"col_2", "two  spaces\nsecond line"}, {"col_3", Value()}, {"col_4", 0.25}};
  EXPECT_EQ(out->find("data")->debug(), Value(core::Array{row, row}).debug());
}

TEST_F(ExcelReader, ErrorCellsCarryTheirKindName) {
  // The braced list needs one element type, which works because the writers share a signature.
  for (const auto& [extension, write] : {std::pair{"xlsx", &write_xlsx}, std::pair{"xlsb", &write_xlsb},
                                         std::pair{"xls", &write_xls}}) {
    // Names the format in each failure message, since the three formats run through the same
    // lines.
    SCOPED_TRACE(extension);
    const std::string path = dir_.path(std::string("errors.") + extension);
    write(path, {{"E", {error("A1", "#DIV/0!"), error("B1", "#N/A"), error("A2", "#REF!"), error("B2", "#VALUE!")}}});
    auto out = read(path);
    ASSERT_TRUE(out) << error_of(out);
    // An error cell in the header row gives the bare kind name as a key, while one in a data row
    // becomes text with the "#ERROR: " prefix, as the rows below show.
    EXPECT_EQ(out->find("headers")->debug(), strings({"Div0", "NA"}).debug());
    EXPECT_EQ(out->find("data")->debug(),
              Value(core::Array{ValueMap{{"Div0", "#ERROR: Ref"}, {"NA", "#ERROR: Value"}}}).debug());
  }
}

TEST_F(ExcelReader, SmallLegacyWorkbooksLiveInTheMiniStream) {
  const std::string path = dir_.path("small.xls");
  // A compound file keeps streams shorter than 4096 bytes in a shared mini stream with its own
  // small sectors and allocation table, so finding them takes a different lookup from the one for
  // larger streams.
  write_small_xls(path, people_workbook());
  auto out = read(path, {{"sheet_name", "Data"}});
  ASSERT_TRUE(out) << error_of(out);
  // Numbers from a legacy workbook arrive as floats even when whole, so 1.0 is expected here where
  // an .xlsx file would give the integer 1.
  EXPECT_EQ(out->find("data")->debug(), Value(core::Array{ValueMap{{"x", 1.0}, {"y", 2.0}}}).debug());
}

TEST_F(ExcelReader, LegacyBooleansStayBooleans) {
  const std::string path = dir_.path("flags.xls");
  // Each flag sits beside the number it could be confused with: true next to 1 and false next to
  // 0.
  write_xls(path, {{"F", {text("A1", "on"), text("B1", "n"), boolean("A2", true), num("B2", "1"),
                          boolean("A3", false), num("B3", "0")}}});
  auto out = read(path);
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("data")->debug(),
            Value(core::Array{ValueMap{{"n", 1.0}, {"on", true}}, ValueMap{{"n", 0.0}, {"on", false}}}).debug());
}

TEST_F(ExcelReader, LegacyDatesArriveAsTheirSerialNumber) {
  const std::string path = dir_.path("dates.xls");
  // Either side of the 29 February 1900 that the serial numbers count.
  write_xls(path, {{"D", {text("A1", "when"), date("A2", "45658"), date("A3", "59"), date("A4", "61")}}});
  auto out = read(path);
  ASSERT_TRUE(out) << error_of(out);
  // The serials come through as text and unshifted. In the 1900 system 59 is 28 February and 61 is
  // 1 March, with 60 standing for a day that never existed; a conversion would have to allow for
  // that gap.
  EXPECT_EQ(out->find("data")->debug(),
            Value(core::Array{ValueMap{{"when", "45658"}}, ValueMap{{"when", "59"}}, ValueMap{{"when", "61"}}}).debug());
}

// ---- headers and rows ---------------------------------------------------------------------

TEST_F(ExcelReader, HeaderNamingAndRowShapes) {
  // The three sheets are a repeated header, a header with no data, and a sheet with no cells at
  // all.
  const std::string path = xlsx({{"Dup", {text("A1", "k"), text("B1", "k"), num("A2", "1"), num("B2", "2")}},
                                 {"HeaderOnly", {text("A1", "a"), text("B1", "b")}},
                                 {"Empty", {}}});
  // A repeated header keeps the right-hand column's value.
  auto dup = read(path);
  ASSERT_TRUE(dup) << error_of(dup);
  EXPECT_EQ(dup->find("data")->debug(), Value(core::Array{ValueMap{{"k", 2}}}).debug());
  // Without headers every row is data, named by position.
  auto plain = read(path, {{"has_header", false}});
  ASSERT_TRUE(plain) << error_of(plain);
  EXPECT_EQ(plain->find("headers")->debug(), strings({"col_0", "col_1"}).debug());
  // The row holding k and k now counts as data, so the same sheet gives two rows instead of one.
  EXPECT_EQ(*plain->find("row_count"), Value(2));
  auto header_only = read(path, {{"sheet_name", "HeaderOnly"}});
  ASSERT_TRUE(header_only) << error_of(header_only);
  EXPECT_EQ(*header_only->find("headers"), strings({"a", "b"}));
  // A lone header row is a valid sheet: the headers are reported and the data is an empty array.
  EXPECT_EQ(*header_only->find("row_count"), Value(0));
  EXPECT_EQ(*header_only->find("data"), Value(core::Array{}));
  // Indexes count from zero, so 2 is the third sheet. Having no cells is not an error; its headers
  // are empty, and the sheet names are still complete.
  auto empty = read(path, {{"sheet_index", 2}});
  ASSERT_TRUE(empty) << error_of(empty);
  EXPECT_EQ(*empty->find("headers"), Value(core::Array{}));
  EXPECT_EQ(*empty->find("sheet_names"), strings({"Dup", "HeaderOnly", "Empty"}));
}

// ---- sheet choice -------------------------------------------------------------------------

TEST_F(ExcelReader, SheetChoice) {
  const std::string path = xlsx(people_workbook());
  struct Case {
    ValueMap inputs;
    ValueMap config;
    std::string expected;  // error text, or the first header of the chosen sheet
  };
  // The workbook has two sheets, so the valid indexes are 0 and 1. A negative index is read as an
  // unsigned 64-bit number, so -1 shows up as 18446744073709551615 and fails the same bound check
  // as 2.
  const std::vector<Case> cases{
      {{{"sheet_name", "Nope"}}, {}, "invalid input 'sheet_name': expected one of: People, Data, got Nope"},
      {{{"sheet_index", 2}}, {}, "invalid input 'sheet_index': expected index < 2, got 2"},
      {{{"sheet_index", -1}}, {}, "invalid input 'sheet_index': expected index < 2, got 18446744073709551615"},
      {{{"sheet_index", 1}}, {}, "x"},
      // A configured name beats an index given as an input; an input of the wrong kind is refused.
      {{{"sheet_index", 0}}, {{"sheet_name", "Data"}}, "x"},
      {{{"sheet_name", 1}}, {{"sheet_index", 1}}, "invalid input 'sheet_name': expected a string, got an integer (value not shown)"},
      {{{"sheet_index", "1"}}, {}, "invalid input 'sheet_index': expected an integer, got a string (value not shown)"},
  };
  for (const Case& c : cases) {
    auto out = read(path, c.inputs, c.config);
    // Success and failure are folded into one string so a single expected column serves both. The
    // chosen sheet is recognised by its first header: "name" for People, "x" for Data.
    const std::string got = out ? std::string(out->find("headers")->as_array().at(0).as_string().view()) : error_of(out);
    EXPECT_EQ(got, c.expected) << c.inputs.debug();
  }
}

// ---- ranges -------------------------------------------------------------------------------

TEST_F(ExcelReader, RangesSelectFromTheUsedArea) {
  // The numbers 1 to 9 fill B2:D4 row by row, so the used area starts at B2 and a range's A1 means
  // that cell.
  const std::string path = xlsx({{"G", {num("B2", "1"), num("C2", "2"), num("D2", "3"), num("B3", "4"), num("C3", "5"),
                                        num("D3", "6"), num("B4", "7"), num("C4", "8"), num("D4", "9")}}});
  struct Case {
    const char* range;
    const char* data;  // debug form of `data` with has_header false
  };
  // Counted from the used area, B2 is the sheet's C3, so B2:C3 selects 5, 6, 8 and 9. Blanks,
  // lower case and a digit before the letter are accepted. An end beyond the area is cut back:
  // A3:Z99 gives just the last row, 7, 8 and 9, with no padding.
  const std::vector<Case> cases{
      {"B2:C3", R"(Array([Object({"col_0": Integer(5), "col_1": Integer(6)}), Object({"col_0": Integer(8), "col_1": Integer(9)})]))"},
      {" b2 : c3 ", R"(Array([Object({"col_0": Integer(5), "col_1": Integer(6)}), Object({"col_0": Integer(8), "col_1": Integer(9)})]))"},
      {"1a:1A", R"(Array([Object({"col_0": Integer(1)})]))"},
      {"A3:Z99", R"(Array([Object({"col_0": Integer(7), "col_1": Integer(8), "col_2": Integer(9)})]))"},
      {"A3:A1", "Array([])"},            // rows reversed: nothing
      {"E1:F1", "Array([Object({})])"},  // columns past the area: rows without cells
      {"A0:A1", "Array([])"},            // row 0 lies before the first row
  };
  for (const Case& c : cases) {
    auto out = read(path, {{"range", c.range}, {"has_header", false}});
    ASSERT_TRUE(out) << c.range << ": " << error_of(out);
    EXPECT_EQ(out->find("data")->debug(), c.data) << c.range;
  }
}

TEST_F(ExcelReader, MalformedRangesAreRefused) {
  const std::string path = xlsx(people_workbook());
  // A range needs exactly two references around one colon, each with letters and a row number. For
  // "A1:" the second reference is empty, so the message ends right after "got ". Dollar signs are
  // not accepted, and the twenty-digit row is too large for a 64-bit number.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"A1", "expected format like A1:D10, got A1"},
      {"A1:B2:C3", "expected format like A1:D10, got A1:B2:C3"},
      {"A1:", "expected valid cell reference (e.g. A1), got "},
      {"$A$1:B2", "expected valid cell reference (e.g. A1), got $A$1"},
      {"A:B", "expected valid cell reference (e.g. A1), got A"},
      {"A1:B99999999999999999999", "expected valid row number, got 99999999999999999999"},
  };
  for (const auto& [range, expected] : cases)
    EXPECT_EQ(error_of(read(path, {{"range", range}})), std::string("invalid input 'range': ") + expected) << range;
}

// ---- files --------------------------------------------------------------------------------

TEST_F(ExcelReader, FormatComesFromTheExtensionOrDetection) {
  // Upper case is not a known extension: each reader is tried in turn.
  auto upper = read(xlsx(people_workbook(), "BOOK.XLSX"));
  ASSERT_TRUE(upper) << error_of(upper);
  // The content is a proper binary workbook under an extension that says nothing, so the format
  // has to be found from the content.
  const std::string xlsb_named_odd = dir_.path("book.data");
  write_xlsb(xlsb_named_odd, people_workbook());
  EXPECT_TRUE(read(xlsb_named_odd)) << error_of(read(xlsb_named_odd));
  const std::string csv = dir_.path("plain.csv");
  write_file(csv, "a,b\n1,2\n");
  // When no reader accepts the content, the error is a general one about detection and not the
  // complaint of one reader.
  EXPECT_EQ(error_of(read(csv)),
            "node execution failed: failed to open workbook '" + csv + "': Cannot detect file format");
  // A known extension names its reader, whose own failure is reported.
  const std::string wrong = dir_.path("wrong.xlsx");
  // The .xlsx name selects its reader directly, so this text does not end in the detection message
  // that the same kind of content gets under .csv.
  write_file(wrong, "not a zip");
  EXPECT_TRUE(error_of(read(wrong)).starts_with("node execution failed: failed to open workbook '" + wrong + "': "));
  const std::string missing = dir_.path("missing.xlsx");
  EXPECT_TRUE(error_of(read(missing)).starts_with("node execution failed: cannot access file '" + missing + "': "));
  EXPECT_EQ(error_of(run(*node(), {{"file_path", 3}})),
            "invalid input 'file_path': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node(), {})), "missing required input: file_path");
}

TEST_F(ExcelReader, SizeLimitIsCheckedBeforeReading) {
  const std::string path = xlsx(people_workbook());
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  // The limit is inclusive: a file of exactly that many bytes is read, and with the limit one byte
  // lower it is refused.
  EXPECT_TRUE(read(path, {}, {{"max_file_size_bytes", size}}));
  EXPECT_EQ(error_of(read(path, {}, {{"max_file_size_bytes", size - 1}})),
            fmt::format("resource limit exceeded: file_size (limit: {} bytes)", size - 1));
  // Zero keeps the default of 100 MiB; a negative limit, or one of another kind, is refused:
  // read as the default, "10" would let a large file through.
  EXPECT_TRUE(read(path, {}, {{"max_file_size_bytes", 0}}));
  // Kinds are not converted: the text "10", the float 10.0 and true are each refused, although
  // each could be read as a number. The refusal comes when the node is created, before any file is
  // involved.
  for (Value limit : {Value(-5), Value("10"), Value(10.0), Value(true)}) {
    auto made = registry_.create("ExcelReaderNode", {{"max_file_size_bytes", limit}});
    ASSERT_FALSE(made) << limit.debug();
    EXPECT_TRUE(made.error().message().starts_with("invalid input 'max_file_size_bytes': expected a non-negative integer"))
        << made.error().message();
  }
}

TEST_F(ExcelReader, AFileLongerThanItsMeasuredSizeIsRefusedAtTheLimit) {
  // A pipe measures as empty and then delivers as much as its writer sends.
  const std::string fifo = dir_.path("growing.xlsx");
  // A pipe reports a size of zero, so a check of the measured size lets it pass; only counting the
  // bytes while reading can enforce the limit.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole test
  // process. When it is ignored, write returns an error and the loop can stop.
  std::signal(SIGPIPE, SIG_IGN);
  // Opening a pipe for writing blocks until some reader opens it, so the writer needs a thread of
  // its own while the node reads on this one.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    // The 16 MiB cap ends the writer even if the reader never stops, so a missing limit shows up
    // as a failed expectation and not as an endless run.
    while (sent < (16u << 20)) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;  // the reader stopped at the limit and closed its end
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  // The limit of 4096 bytes is far below one 64 KiB chunk, so it is passed early in the stream.
  EXPECT_EQ(error_of(read(fifo, {}, {{"max_file_size_bytes", 4096}})),
            "resource limit exceeded: file_size (limit: 4096 bytes)");
  // Should the read never have opened the pipe, a reader of our own releases the writer.
  ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  // The thread must be joined before it goes out of scope, or its destructor ends the program, and
  // it also uses fifo by reference. The non-blocking open above returns at once whether or not a
  // writer is waiting, so it does no harm when the writer has already finished.
  writer.join();
}

// ---- hostile workbooks ----------------------------------------------------------------------

TEST_F(ExcelReader, HostileWorkbooksFailInsteadOfExhaustingMemory) {
  // Two cells at opposite corners claim a used area of 17 billion cells.
  const std::string corners = xlsx({{"Wide", {num("A1", "1"), num("XFD1048576", "2")}}}, "corners.xlsx");
  // The file itself is tiny; the size lies in the area between its corners, 16384 columns by
  // 1048576 rows. The workbook opens and the failure comes when the sheet is read, so the message
  // names the sheet.
  EXPECT_TRUE(error_of(read(corners)).starts_with("node execution failed: failed to read sheet 'Wide': "))
      << error_of(read(corners));
  // A legacy sheet whose dimensions claim every row and column of the format.
  const std::string claimed = dir_.path("claimed.xls");
  write_xls(claimed, {{"Big", {num("A1", "1"), num("IV1", "2")}, 65536}, {"Also", {num("A1", "1"), num("IV1", "2")}, 65536}});
  // Columns A to IV are 256, and with 65536 rows one sheet claims 16777216 cells, already above
  // the limit of 10000000. Here the failure comes on opening the workbook, so no sheet is named.
  EXPECT_EQ(error_of(read(claimed)),
            "node execution failed: failed to open workbook '" + claimed + "': sheets claim more than 10000000 cells");
  // Elements nested far deeper than any worksheet needs.
  Parts parts = xlsx_parts({{"Deep", {num("A1", "1")}}});
  // The replacement sheet stays well formed, with 200 elements opened and then closed, so the
  // depth is what must cause the refusal and not a syntax error.
  std::string deep = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  for (int i = 0; i < 200; ++i) deep += "<x>";
  for (int i = 0; i < 200; ++i) deep += "</x>";
  for (auto& [name, content] : parts)
    if (name == "xl/worksheets/sheet1.xml") content = deep + "</sheetData></worksheet>";
  // Only the sheet part is replaced; the rest of the package stays as xlsx_parts built it, so the
  // workbook still opens and the error names its sheet.
  const std::string nested = dir_.path("deep.xlsx");
  write_zip(nested, parts);
  EXPECT_TRUE(error_of(read(nested)).starts_with("node execution failed: failed to read sheet 'Deep': "))
      << error_of(read(nested));
  // A DTD's entities are neither loaded nor expanded.
  for (auto& [name, content] : parts)
    if (name == "xl/sharedStrings.xml")
      content = R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY e SYSTEM "file:///etc/hostname">]>)"
                R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>&e;</t></si></sst>)";
    else if (name == "xl/worksheets/sheet1.xml")
      content = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>)";
  // The sheet part is replaced a second time, so the deep nesting is gone and the only cell points
  // to shared string 0, whose text is nothing but the entity reference.
  const std::string entity = dir_.path("entity.xlsx");
  write_zip(entity, parts);
  auto out = read(entity, {{"has_header", false}});
  ASSERT_TRUE(out) << error_of(out);
  // The reference adds no text, so the cell is an empty string, and the read succeeds instead of
  // failing on the DTD.
  EXPECT_EQ(out->find("data")->debug(), Value(core::Array{ValueMap{{"col_0", ""}}}).debug());
}

TEST_F(ExcelReader, ZipBombsAreRefusedByTheirInflatedSize) {
  // The start of a real worksheet, so that an XML reader gets into the sheet data before the size
  // becomes the problem.
  const std::string sheet_prefix =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  // Here inflated is the size the part really unpacks to and declared is the size its archive
  // entry states; the cases differ in which of the two is too large.
  struct Case {
    const char* file;
    std::string part;
    std::uint64_t inflated;
    std::uint32_t declared;
  };
  // The first case states 0xF0000000 bytes, about 3.75 GiB, but holds only 4096. The other two
  // state 4096 and hold 8 MiB, so trusting the stated size alone would not stop them.
  const std::vector<Case> cases{
      // A part that declares more than a part may hold is refused before inflating.
      {"honest.xlsx", "xl/worksheets/sheet1.xml", 4096, 0xF0000000u},
      // A part that inflates beyond what it declared stops there.
      {"lying.xlsx", "xl/worksheets/sheet1.xml", 8u << 20, 4096},
      {"lying.xlsb", "xl/worksheets/sheet1.bin", 8u << 20, 4096},
  };
  for (const Case& c : cases) {
    const bool binary = c.part.ends_with(".bin");
    const std::string path = dir_.path(c.file);
    // The writer for binary workbooks produces a file and not a list of parts, so a normal one is
    // written first and taken apart below.
    if (binary) {
      const std::string source = dir_.path("source.xlsb");
      write_xlsb(source, people_workbook());
    }
    Parts parts = xlsx_parts(people_workbook());
    if (binary) {
      // The binary workbook's own parts, read back from the archive libzip wrote.
      parts.clear();
      zip_t* zip = zip_open(dir_.path("source.xlsb").c_str(), ZIP_RDONLY, nullptr);
      ASSERT_NE(zip, nullptr);
      for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        // The size in the entry's status is the unpacked size, so one read fills the buffer with
        // the whole part.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        parts.emplace_back(st.name, std::move(data));
      }
      // Closes the archive without writing anything back, which suits one opened read-only.
      zip_discard(zip);
    }
    // The XML part gets the worksheet prefix and an empty row element as its content, the binary
    // one no prefix and eight zero bytes. The real and the stated size go in last.
    write_zip_with_bomb(path, parts, {c.part, binary ? std::string() : sheet_prefix, binary ? std::string(8, '\0') : "<row/>",
                                      c.inflated, c.declared});
    const std::string error = error_of(read(path));
    // Both checks report through the same message, which names the part. Only the words up to
    // "beyond" are compared, because the bound differs between the cases.
    EXPECT_TRUE(error.starts_with("node execution failed: failed to read sheet 'People': part '" + c.part +
                                  "' inflates beyond "))
        << c.file << ": " << error;
  }
}

TEST_F(ExcelReader, RegisteredWithItsDescribedPorts) {
  // The lookup returns the type's metadata, or null for an unknown name, which is why it is
  // checked before use.
  const workflow::NodeMetadata* m = registry_.has_type("ExcelReaderNode");
  ASSERT_NE(m, nullptr);
  auto made = node();
  // A setting the node does not know is refused rather than ignored.
  EXPECT_FALSE(registry_.create("ExcelReaderNode", {{"unknown", 1}}));
  ASSERT_EQ(m->inputs.size(), 5u);
  ASSERT_EQ(m->outputs.size(), 4u);
  ASSERT_TRUE(m->settings);
  EXPECT_EQ(m->settings->find("file_path")->description, "Path to the spreadsheet file");
  EXPECT_TRUE(m->inputs[0].required);
  // The registry's description and the node's own parameter list must agree position by position,
  // and each input needs a setting of the same name with the same description. An input added in
  // just one of these places fails here.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(m->inputs[i].name, made->input_params()[i].name);
    EXPECT_EQ(m->settings->find(m->inputs[i].name.view())->description, made->input_params()[i].description);
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m->outputs[i].description, made->output_params()[i].description);
  // The first output is typed as an array of objects, one object for each data row.
  EXPECT_EQ(m->outputs[0].type, workflow::ParamType::array_of(workflow::ParamType::Kind::Object));
}

}  // namespace
}  // namespace verided::nodes::file
