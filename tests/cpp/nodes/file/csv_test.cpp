// The CSV codec and CSVProcessorNode: reading records into rows of Strings, writing rows
// under every key they hold, renaming fields, and the node's actions, inputs and files.
#include <gtest/gtest.h>

#include "file_test_support.hpp"
#include "support/text_expectations.hpp"
#include "nodes/file/csv_codec.hpp"
#include "nodes/file/file_nodes.hpp"

namespace verided::nodes::file {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;

// A failed parse is reported as a non-fatal expectation and yields a null Value, so the caller's
// comparison fails too and the test goes on. The message is streamed only when the expectation
// fails, so error() is not reached on success.
Value rows_of(std::string_view content, bool headers = true, char delimiter = ',') {
  auto rows = csv_to_rows(content, delimiter, headers);
  EXPECT_TRUE(rows) << rows.error().message();
  return rows ? *rows : Value();
}

TEST(CsvRead, RecordsBecomeObjectsOfStringsKeyedByHeader) {
  // Fields pair with headers by position, so 2 goes under b and 1 under a, whatever order the
  // object keeps its keys in.
  EXPECT_EQ(rows_of("b,a\n2,1\n"), Value(Array{ValueMap{{"a", "1"}, {"b", "2"}}}));
  // Without headers the first record is already data, and its keys are built from the zero-based
  // position: x becomes column_0. The last record needs no line break.
  EXPECT_EQ(rows_of("x,y", false), Value(Array{ValueMap{{"column_0", "x"}, {"column_1", "y"}}}));
  // A repeated header keeps the rightmost value: the fields under a are 1 and then 2, and 2
  // survives.
  EXPECT_EQ(rows_of("a,a,b\n1,2,3\n"), Value(Array{ValueMap{{"a", "2"}, {"b", "3"}}}));
  // The input mixes CRLF, LF and a closing lone CR as record ends, and the blank lines in the
  // middle yield no rows. The record "1;" still has two fields, so b is an empty string rather
  // than a missing key.
  EXPECT_EQ(rows_of("a;b\r\n1;\r\n\r\n\n3;4\r", true, ';'),
            Value(Array{ValueMap{{"a", "1"}, {"b", ""}}, ValueMap{{"a", "3"}, {"b", "4"}}}));
  // A header with no records after it gives an empty array, the same result as empty input.
  EXPECT_EQ(rows_of("a,b\n"), Value(Array{}));
  EXPECT_EQ(rows_of(""), Value(Array{}));
  EXPECT_EQ(rows_of("a,b\n1,\n"), Value(Array{ValueMap{{"a", "1"}, {"b", ""}}}));
}

TEST(CsvRead, QuotedFieldsKeepDelimitersQuotesAndLineBreaks) {
  // Inside quotes the comma and the line break are plain text and each doubled quote stands for
  // one, so the first field reads x,"y", a line break and z. The second field is a quoted empty
  // string and stays an empty value.
  EXPECT_EQ(rows_of("v,w\n\"x,\"\"y\"\"\nz\",\"\"\n"),
            Value(Array{ValueMap{{"v", "x,\"y\"\nz"}, {"w", ""}}}));
  // A quote still open at the end of the input closes there instead of failing.
  EXPECT_EQ(rows_of("v\n\"open", true), Value(Array{ValueMap{{"v", "open"}}}));
}

TEST(CsvRead, RecordsOfAnotherWidthOrNotUtf8FailWithTheirRowNumber) {
  // The header is not counted in row numbers: "1,2" is row 1, so the one-field record "3" is
  // reported as row 2.
  auto short_row = csv_to_rows("a,b\n1,2\n3\n", ',', true);
  ASSERT_FALSE(short_row);
  EXPECT_STARTS_WITH(short_row.error().message(), "node execution failed: failed to read CSV row 2: ");
  // The error keeps an underlying cause as its source instead of flattening everything into the
  // message.
  EXPECT_NE(short_row.error().source(), nullptr);

  // Without headers the first record sets the width and counts as row 1, so the three fields of
  // "3,4,5" clash with the expected two at row 2.
  auto headless = csv_to_rows("1,2\n3,4,5\n", ',', false);
  ASSERT_FALSE(headless);
  EXPECT_STARTS_WITH(headless.error().message(), "node execution failed: failed to read CSV row 2: ");

  // The byte 0xFF never occurs in UTF-8. The cell "ok" is row 1, so the bad cell is row 2.
  auto bad_cell = csv_to_rows("a\nok\n\xff\n", ',', true);
  ASSERT_FALSE(bad_cell);
  EXPECT_STARTS_WITH(bad_cell.error().message(), "node execution failed: failed to read CSV row 2: ");

  // A bad header fails under a message of its own, since there is no data row number to give.
  auto bad_header = csv_to_rows("\xfe,b\n1,2\n", ',', true);
  ASSERT_FALSE(bad_header);
  EXPECT_STARTS_WITH(bad_header.error().message(), "node execution failed: failed to read CSV headers: ");
}

// Returns an empty string when writing fails, which is also the proper result for no rows and no
// columns; the expectation inside is what tells the two apart.
std::string csv_of(const Array& rows, std::vector<std::string> columns, bool headers = true, char delimiter = ',') {
  auto text = rows_to_csv(rows, columns, delimiter, headers);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

TEST(CsvWrite, FieldsFollowTheColumnsAndAreQuotedOnlyWhenNeeded) {
  // The second row holds a null under a and has no b at all. Both come out as empty fields, so its
  // record is a lone comma.
  const Array rows{ValueMap{{"a", 1}, {"b", "x,y"}}, ValueMap{{"a", Value()}}};
  EXPECT_EQ(csv_of(rows, {"a", "b"}), "a,b\n1,\"x,y\"\n,\n");
  EXPECT_EQ(csv_of(rows, {"a", "b"}, false), "1,\"x,y\"\n,\n");
  // An array is written as its JSON text and stays unquoted because it holds no delimiter, while q
  // needs quotes for its inner quotes and line break. The header follows the column list passed
  // in, not the order of the literal.
  EXPECT_EQ(
      csv_of({ValueMap{{"q", "say \"hi\"\r\n"}, {"t", true}, {"l", Array{1}}}}, {"l", "q", "t"}),
      "l,q,t\n[1],\"say \"\"hi\"\"\r\n\",true\n");
  // With no columns the two rows give exactly two lines, so no header record is written and each
  // row becomes one quoted empty field. The key x is dropped because no column names it.
  EXPECT_EQ(csv_of({ValueMap{}, ValueMap{{"x", 1}}}, {}), "\"\"\n\"\"\n");
  // Keys outside the column list must not shift the fields. The second row has aa, which sorts
  // between a and b, and d, which sorts after c; both are skipped and only c is filled, giving
  // ",,4".
  EXPECT_EQ(csv_of({ValueMap{{"a", 1}, {"b", 2}, {"c", 3}}, ValueMap{{"aa", 9}, {"c", 4}, {"d", 5}}}, {"a", "b", "c"}, false),
            "1,2,3\n,,4\n");
  // Columns out of key order are looked up one by one.
  EXPECT_EQ(csv_of({ValueMap{{"a", 1}, {"b", 2}, {"c", 3}}, ValueMap{{"c", 4}}}, {"c", "a", "zz"}, false), "3,1,\n4,,\n");
  // No rows and no columns give no text at all, not even a line break.
  EXPECT_EQ(csv_of({}, {}), "");
}

TEST(CsvWrite, TheColumnsAreEveryRowsKeysWhereFirstSeen) {
  // Each row appends the keys not seen before, in that row's key order. In the second case z comes
  // from the first row, x and y from the third (sorted, though written y first), and a from the
  // fourth, whose z is already listed.
  const std::vector<std::pair<Array, std::vector<std::string>>> cases{
      {{ValueMap{{"b", 1}, {"a", 2}}, ValueMap{{"c", 3}, {"a", 4}}}, {"a", "b", "c"}},
      {{ValueMap{{"z", 1}}, ValueMap{}, ValueMap{{"y", 1}, {"x", 2}}, ValueMap{{"a", 1}, {"z", 2}}},
       {"z", "x", "y", "a"}},
      {{ValueMap{}, ValueMap{{"k", 1}}}, {"k"}},
      {{}, {}},
  };
  for (const auto& [rows, columns] : cases)
    EXPECT_EQ(csv_columns(rows), columns) << Value(rows).debug();
  // Each record has every column, so the reader's fixed field count holds.
  const Array rows{ValueMap{{"a", 1}}, ValueMap{{"b", "x"}}};
  // The trip through text does not restore kinds or gaps: the integer 1 comes back as the string
  // "1", and a key the row lacked comes back as an empty string. With a comma the text is "a,b",
  // "1," and ",x".
  for (const char delimiter : {',', '\t', ';', '|'}) {
    const std::string text = csv_of(rows, csv_columns(rows), true, delimiter);
    EXPECT_EQ(rows_of(text, true, delimiter),
              Value(Array{ValueMap{{"a", "1"}, {"b", ""}}, ValueMap{{"a", ""}, {"b", "x"}}}))
        << text;
  }
}

TEST(CsvWrite, WhatNoReaderCouldGetBackIsRefused) {
  // Rows are numbered from 1 without counting the header, so the bare 5 in second place is row 2.
  auto loose =
      rows_to_csv(Array{ValueMap{{"a", 1}}, Value(5)}, std::vector<std::string>{"a"}, ',', true);
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().message(),
            "node execution failed: failed to write CSV row: row 2 is integer, not an object");
  // A row's kind is checked even when there is no column to look up in it.
  auto headless = rows_to_csv(Array{Value()}, std::vector<std::string>{}, ',', true);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().message(),
            "node execution failed: failed to write CSV row: row 1 is null, not an object");
  // The quote and the two line-break characters already have a meaning in CSV, so a field boundary
  // made of one of them could not be told apart on reading.
  for (const char delimiter : {'"', '\n', '\r'}) {
    auto text =
        rows_to_csv(Array{ValueMap{{"a", 1}}}, std::vector<std::string>{"a"}, delimiter, true);
    ASSERT_FALSE(text) << delimiter;
    EXPECT_STARTS_WITH(text.error().message(), "node execution failed: invalid CSV delimiter: ");
  }
}

TEST(CsvWrite, ADelimiterByteThatSplitsACharacterFailsAsNotUtf8) {
  const Array rows{ValueMap{{"a", "1"}, {"b", "2"}}};
  // 0xC3 is a UTF-8 lead byte that needs a continuation byte after it. Between a and b it is
  // followed by the letter b, which is not one, so the delimiter alone makes the output invalid
  // although both cells are plain ASCII.
  auto text = rows_to_csv(rows, std::vector<std::string>{"a", "b"}, '\xc3', true);
  ASSERT_FALSE(text);
  EXPECT_STARTS_WITH(text.error().message(), "node execution failed: CSV output is not valid UTF-8: ");
}

TEST(CsvRoundTrip, ColumnsComeBackInKeyOrder) {
  // The last field, "7""", decodes to 7 followed by one quote character, so writing it has to
  // double that quote again.
  const Value rows = rows_of("name,age\nAnn,41\n\"B, b\",\"7\"\"\"\n");
  const std::string text = csv_of(rows.as_array(), {"age", "name"});
  EXPECT_EQ(text, "age,name\n41,Ann\n\"7\"\"\",\"B, b\"\n");
  // The text now has age before name, unlike the source, yet the rows compare equal because fields
  // are found by header and not by position.
  EXPECT_EQ(rows_of(text), rows);
}

TEST(CsvRoundTrip, ARecordOfOneEmptyFieldIsQuotedSoItIsNotReadAsABlankLine) {
  // Here written is the text expected after reading csv and writing the rows back; in these cases
  // it equals csv.
  struct Case {
    std::string csv;
    bool headers;
    std::string written;
  };
  // The reader skips blank lines, so a lone empty field written bare would lose its record. The
  // second case puts the empty field in the header, and the third has no header, so its only
  // record is the empty one.
  const std::vector<Case> cases{
      {"a\n\"\"\nx\n\"\"\n", true, "a\n\"\"\nx\n\"\"\n"},
      {"\"\"\nv\n", true, "\"\"\nv\n"},
      {"\"\"\n", false, "\"\"\n"},
      // Two columns are never a blank line: the delimiter is there.
      {"a,b\n,\n", true, "a,b\n,\n"},
  };
  for (const Case& c : cases) {
    const Value rows = rows_of(c.csv, c.headers);
    std::vector<std::string> columns;
    // The columns are taken from the first row's keys, so each case must yield at least one row.
    // With headers false the generated column names serve only for lookup and are not written.
    for (const auto& entry : rows.as_array().front().as_object())
      columns.emplace_back(entry.first.view());
    const std::string text = csv_of(rows.as_array(), columns, c.headers);
    EXPECT_EQ(text, c.written) << c.csv;
    EXPECT_EQ(rows_of(text, c.headers), rows) << c.csv;
  }
}

TEST(FieldMapping, RenamesObjectKeysAndLeavesOtherElements) {
  // Each entry maps a source key to its new name.
  const FieldMapping mapping{{"age", "years"}, {"old", "new"}};
  // The element 7 is not an object and passes through unchanged, and the key name has no entry, so
  // it stays as it is.
  auto mapped = apply_field_mapping(Value(Array{ValueMap{{"age", "4"}, {"name", "x"}}, Value(7)}), mapping);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(*mapped, Value(Array{ValueMap{{"name", "x"}, {"years", "4"}}, Value(7)}));
  // Of the two source keys, "old" comes later in key order, so its value survives.
  auto collided = apply_field_mapping(Value(Array{ValueMap{{"new", "mine"}, {"old", "theirs"}}}), mapping);
  ASSERT_TRUE(collided);
  EXPECT_EQ(*collided, Value(Array{ValueMap{{"new", "theirs"}}}));
  // The top level must be an array; a single object is refused rather than treated as one row.
  auto refused = apply_field_mapping(Value(ValueMap{}), mapping);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid input 'data': expected array of objects, got object");
}

class CsvNode : public ::testing::Test {
 protected:
  // Settings are fixed when the node is created and inputs come with each run, so a test can reuse
  // one node and vary only the inputs.
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) { return make_node(*csv_processor_factory(), std::move(config)); }
  testing::ScratchDir dir_;
};

TEST_F(CsvNode, ReadsContentOrAFileWithTheMappingApplied) {
  auto plain = node();
  // The action is matched without regard to case; other tests pass it in lower case.
  auto read = run(*plain, {{"action", "READ"}, {"content", "name,age\nAnn,41\n"}});
  ASSERT_TRUE(read) << error_of(read);
  EXPECT_EQ(*read->find("rows"), Value(Array{ValueMap{{"age", "41"}, {"name", "Ann"}}}));
  EXPECT_EQ(*read->find("row_count"), Value(1));
  // The columns are reported in key order, not in the order of the header line, which has name
  // first.
  EXPECT_EQ(*read->find("columns"), Value(Array{"age", "name"}));

  // A mapping entry that names no column is refused: dropped, the column would keep its name.
  auto refused = csv_processor_factory()->create({{"field_mapping", ValueMap{{"age", "years"}, {"skip", 5}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid input 'field_mapping.skip': expected a string, got an integer (value not shown)");
  // Only the first character of the delimiter setting counts, so a tab followed by a semicolon
  // splits the file on tabs.
  auto mapped = node({{"delimiter", "\t;"}, {"field_mapping", ValueMap{{"age", "years"}}}});
  const std::string path = dir_.write("in.tsv", "name\tage\nAnn\t41\n");
  // When both inputs are given the file wins: nothing of the content text reaches the rows.
  auto from_file = run(*mapped, {{"action", "read"}, {"source_path", path}, {"content", "ignored"}});
  ASSERT_TRUE(from_file) << error_of(from_file);
  EXPECT_EQ(*from_file->find("rows"), Value(Array{ValueMap{{"name", "Ann"}, {"years", "41"}}}));

  auto headless = node({{"has_headers", false}});
  // Eleven columns are the fewest that show the order is by text: column_10 sorts between column_1
  // and column_2.
  auto eleven = run(*headless, {{"action", "read"}, {"content", "0,1,2,3,4,5,6,7,8,9,10\n"}});
  ASSERT_TRUE(eleven);
  const Array& columns = eleven->find("columns")->as_array();
  ASSERT_EQ(columns.size(), 11u);
  EXPECT_EQ(columns[1], Value("column_1"));
  EXPECT_EQ(columns[2], Value("column_10"));
}

TEST_F(CsvNode, ReadFailures) {
  auto plain = node();
  // A source_path of the wrong kind is an error of its own and is not treated as absent. The
  // message names the kind but not the value.
  EXPECT_EQ(error_of(run(*plain, {{"action", "read"}, {"source_path", 3}})),
            "invalid input 'source_path': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*plain, {{"action", "read"}})), "missing required input: source_path or content");
  EXPECT_STARTS_WITH(error_of(run(*plain, {{"action", "read"}, {"source_path", dir_.path("missing.csv")}})), "node execution failed: failed to read CSV file '" + dir_.path("missing.csv") + "': ");
  EXPECT_EQ(error_of(run(*plain, {})), "missing required input: action");
  EXPECT_EQ(error_of(run(*plain, {{"action", "delete"}})),
            "invalid input 'action': expected one of \"read\", \"write\", \"transform\", got \"delete\"");
  // The suggestion appears only for a near miss: "raed" gets one, "delete" above does not.
  EXPECT_EQ(error_of(run(*plain, {{"action", "raed"}})),
            "invalid input 'action': expected one of \"read\", \"write\", \"transform\", got \"raed\" (did you mean \"read\"?)");
}

TEST_F(CsvNode, WritesContentOrAFileInNewDirectories) {
  // The mapping a to z is set to show that writing ignores it: the header below still says a.
  auto plain = node({{"field_mapping", ValueMap{{"a", "z"}}}});
  const Value data(
      Array{ValueMap{{"b", 1}, {"a", "x"}}, ValueMap{{"a", "y"}}, ValueMap{{"c", "late"}}});
  auto text = run(*plain, {{"action", "write"}, {"data", data}});
  ASSERT_TRUE(text) << error_of(text);
  EXPECT_EQ(*text->find("content"), Value("a,b,c\nx,1,\ny,,\n,,late\n"));
  EXPECT_EQ(*text->find("row_count"), Value(3));
  EXPECT_EQ(*text->find("columns"), Value(Array{"a", "b", "c"}));
  // A write gives either content or written_path, never both: without dest_path the text is
  // returned, with it only the path.
  EXPECT_EQ(text->find("written_path"), nullptr);

  // Neither deep nor deep/er exists yet; the node has to create both.
  const std::string dest = dir_.path("deep/er/out.csv");
  auto file = run(*plain, {{"action", "write"}, {"data", data}, {"dest_path", dest}});
  ASSERT_TRUE(file) << error_of(file);
  EXPECT_EQ(*file->find("written_path"), Value(dest));
  EXPECT_EQ(file->find("content"), nullptr);
  EXPECT_EQ(dir_.read("deep/er/out.csv"), "a,b,c\nx,1,\ny,,\n,,late\n");
  // The listing holds just the finished file, so no temporary file is left beside it.
  EXPECT_EQ(dir_.names("deep/er"), std::vector<std::string>{"out.csv"});

  // Writing no rows succeeds with empty text and no columns.
  auto empty = run(*plain, {{"action", "write"}, {"data", Array{}}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->find("content"), Value(""));
  EXPECT_EQ(*empty->find("columns"), Value(Array{}));
}

TEST_F(CsvNode, WriteFailures) {
  auto plain = node();
  EXPECT_EQ(error_of(run(*plain, {{"action", "write"}})), "missing required input: data");
  EXPECT_EQ(error_of(run(*plain, {{"action", "write"}, {"data", "x"}})),
            "invalid input 'data': expected an array, got a string (value not shown)");
  EXPECT_EQ(
      error_of(run(*plain, {{"action", "write"}, {"data", Array{ValueMap{{"a", 1}}, "loose"}}})),
      "node execution failed: failed to write CSV row: row 2 is string, not an object");
  // A regular file stands where a directory is needed, so creating the parent of x.csv has to
  // fail. The data is empty to keep row errors out of the way.
  dir_.write("blocker", "file");
  EXPECT_STARTS_WITH(error_of(run(*plain, {{"action", "write"}, {"data", Array{}}, {"dest_path", dir_.path("blocker/x.csv")}})), "node execution failed: failed to create directories: ");
  // A directory already has the destination's name, so the parent exists and the failure comes
  // from the file write itself.
  std::filesystem::create_directories(dir_.path("target.csv"));
  EXPECT_STARTS_WITH(error_of(run(*plain, {{"action", "write"}, {"data", Array{}}, {"dest_path", dir_.path("target.csv")}})), "node execution failed: failed to write CSV file '" + dir_.path("target.csv") + "': ");
  // The refused write left nothing beside the directory it could not replace.
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"blocker", "target.csv"}));
}

TEST_F(CsvNode, TransformMapsOrPassesRowsThrough) {
  // The non-object 2 is passed through in place, and it adds nothing to the columns.
  auto mapped = node({{"field_mapping", ValueMap{{"age", "years"}}}});
  auto out = run(*mapped, {{"action", "transform"}, {"data", Array{ValueMap{{"age", "1"}}, Value(2)}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("rows"), Value(Array{ValueMap{{"years", "1"}}, Value(2)}));
  EXPECT_EQ(*out->find("columns"), Value(Array{"years"}));
  EXPECT_EQ(error_of(run(*mapped, {{"action", "transform"}, {"data", "x"}})),
            "invalid input 'data': expected an array, got a string (value not shown)");
  // A node without a mapping still checks the kind of data. The temporary node lives to the end of
  // the full expression, which covers both the run and the reading of its error.
  EXPECT_EQ(error_of(run(*node(), {{"action", "transform"}, {"data", ValueMap{}}})),
            "invalid input 'data': expected an array, got an object (value not shown)");
  EXPECT_EQ(error_of(run(*node(), {{"action", "transform"}})), "missing required input: data");
}

}  // namespace
}  // namespace verided::nodes::file
