// PDFReaderNode over PDF documents laid out by hand: page texts, page ranges, document
// information and the failures of each step.
#include <gtest/gtest.h>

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

// Runs the PDF node, created by name from a registry, on small documents generated for the test at
// hand, and checks its outputs and error texts. The constructor registers the node type first,
// because read() asks the registry for a node on each call. A test usually calls pdf() to write a
// document, read() to run a node on it, and page_numbers() to reduce the result to the pages
// chosen.
class PdfReader : public ::testing::Test {
 protected:
  PdfReader() { register_pdf_reader_node(registry_); }

  // Adds file_path to the inputs itself, so tests of a missing or wrongly typed path have to
  // create and run a node on their own.
  workflow::NodeResult read(const std::string& path, ValueMap inputs = {}, ValueMap config = {}) {
    auto node = registry_.create("PDFReaderNode", std::move(config));
    EXPECT_TRUE(node);
    inputs.insert("file_path", path);
    return run(**node, std::move(inputs));
  }

  // The counter gives each document its own name, doc1.pdf, doc2.pdf and so on, so a test can keep
  // several at once. Without info the document has no information dictionary.
  std::string pdf(const std::vector<std::string>& pages, std::optional<std::string> info = std::nullopt) {
    const std::string path = dir_.path(fmt::format("doc{}.pdf", ++count_));
    write_file(path, pdf_document(pages, std::move(info)));
    return path;
  }

  // The page numbers of the `pages` output.
  static std::vector<std::int64_t> page_numbers(const ValueMap& out) {
    std::vector<std::int64_t> numbers;
    // Keeps the order of the output, so comparisons also check that the pages come out ascending.
    for (const Value& p : out.find("pages")->as_array()) numbers.push_back(p.as_object().find("page_number")->as_integer());
    return numbers;
  }

  workflow::NodeRegistry registry_;
  ScratchDir dir_;
  int count_ = 0;
};

TEST_F(PdfReader, ReadsEveryPageAndJoinsTheirTexts) {
  // The empty second page keeps its page object but adds no empty line.
  auto out = read(pdf({"First page", "", "Third page"}));
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out->find("page_count"), Value(3));
  EXPECT_EQ(page_numbers(*out), (std::vector<std::int64_t>{1, 2, 3}));
  const core::Array& pages = out->find("pages")->as_array();
  // The page texts are taken from the output instead of being fixed here, so the extractor may add
  // white space around them. The joined text must still match them exactly.
  const std::string first(pages[0].as_object().find("text")->as_string().view());
  const std::string third(pages[2].as_object().find("text")->as_string().view());
  EXPECT_NE(first.find("First page"), std::string::npos) << first;
  EXPECT_EQ(pages[1].as_object().find("text")->as_string().view(), "");
  // One line break, not two: joining all three texts plainly would leave an empty line for page 2.
  EXPECT_EQ(out->find("text")->as_string().view(), first + "\n" + third);
  EXPECT_TRUE(out->find("metadata")->is_null());
}

TEST_F(PdfReader, PageRanges) {
  const std::string path = pdf({"one", "two", "three", "four"});
  struct Case {
    const char* range;
    std::vector<std::int64_t> pages;
    const char* error;  // empty when the range is valid
  };
  // Pages come out sorted and without duplicates, so "3,1,3" gives 1 and 3. Empty items are
  // skipped, and "," alone selects no page without being an error. A range is split at its first
  // dash: "-2" has an empty start, hence the message that ends after "got ", and "1-2-3" fails on
  // the end "2-3". Numbers are echoed as parsed, so "05" is reported as 5, while one too large for
  // a 64-bit integer counts as no number at all.
  const std::vector<Case> cases{
      {"3,1,3", {1, 3}, ""},
      {"2-4,3", {2, 3, 4}, ""},
      {" 1 - 2 ", {1, 2}, ""},
      {"+2", {2}, ""},
      {"1,,3,", {1, 3}, ""},
      {",", {}, ""},
      {"0", {}, "expected page number between 1 and 4, got 0"},
      {"05", {}, "expected page number between 1 and 4, got 5"},
      {"0-2", {}, "expected 1-based page numbers, got 0-2"},
      {"5-3", {}, "expected start <= end in range, got 5-3"},
      {"2-9", {}, "expected page number <= 4, got 9"},
      {"-2", {}, "expected valid page number, got "},
      {"1-2-3", {}, "expected valid page number, got 2-3"},
      {"a", {}, "expected valid page number, got a"},
      {"1, 2 3", {}, "expected valid page number, got 2 3"},
      {"99999999999999999999", {}, "expected valid page number, got 99999999999999999999"},
  };
  for (const Case& c : cases) {
    auto out = read(path, {{"pages", c.range}});
    if (*c.error != '\0') {
      EXPECT_EQ(error_of(out), std::string("invalid input 'pages': ") + c.error) << c.range;
      continue;
    }
    ASSERT_TRUE(out) << c.range << ": " << error_of(out);
    EXPECT_EQ(page_numbers(*out), c.pages) << c.range;
    // page_count is that of the document and stays 4 however few pages are selected.
    EXPECT_EQ(*out->find("page_count"), Value(4));
  }
  // The configured range is in force without an input; an input of the wrong kind is refused.
  auto configured = read(path, {}, {{"pages", "4"}});
  ASSERT_TRUE(configured) << error_of(configured);
  EXPECT_EQ(page_numbers(*configured), (std::vector<std::int64_t>{4}));
  // The configured "4" is valid, yet it does not stand in for the bad input.
  EXPECT_EQ(error_of(read(path, {{"pages", 2}}, {{"pages", "4"}})),
            "invalid input 'pages': expected a string, got an integer (value not shown)");
}

TEST_F(PdfReader, DocumentInformation) {
  // The same letter é is written in two ways: as the octal escapes 303 251, its two UTF-8 bytes,
  // and as the single byte 351. The subject is UTF-16 with a leading byte order mark FEFF, where
  // 00ED is í. /Trapped holds a name, not a string, and is therefore absent from the expected map.
  const std::string with_info =
      pdf({"x"}, "/Title (Quarterly report) /Author (Ann \\303\\251) /Subject <FEFF005400ED00740075006C006F> "
                 "/Keywords (caf\\351) /Trapped /False");
  auto out = read(with_info, {{"extract_metadata", true}});
  ASSERT_TRUE(out) << error_of(out);
  // String entries as text, whether written as UTF-8 bytes, UTF-16 or single bytes; entries
  // of other kinds are not rendered.
  EXPECT_EQ(out->find("metadata")->debug(),
            Value(ValueMap{{"Author", "Ann \xC3\xA9"},
                           {"Keywords", "caf\xC3\xA9"},
                           {"Subject", "T\xC3\xADtulo"},
                           {"Title", "Quarterly report"}})
                .debug());
  // Off by configuration; an input of the wrong kind is refused.
  auto off = read(with_info, {});
  ASSERT_TRUE(off) << error_of(off);
  EXPECT_TRUE(off->find("metadata")->is_null());
  EXPECT_EQ(error_of(read(with_info, {{"extract_metadata", "yes"}})),
            "invalid input 'extract_metadata': expected a boolean, got a string (value not shown)");
  auto configured = read(with_info, {}, {{"extract_metadata", true}});
  ASSERT_TRUE(configured) << error_of(configured);
  EXPECT_TRUE(configured->find("metadata")->is_object());
  // No information dictionary: Null, not a failure.
  auto bare = read(pdf({"x"}), {{"extract_metadata", true}});
  ASSERT_TRUE(bare) << error_of(bare);
  EXPECT_TRUE(bare->find("metadata")->is_null());
}

TEST_F(PdfReader, FailuresNameTheirStep) {
  const std::string missing = dir_.path("missing.pdf");
  EXPECT_TRUE(error_of(read(missing)).starts_with("node execution failed: failed to read PDF file '" + missing + "': "))
      << error_of(read(missing));
  const std::string not_pdf = dir_.path("notes.pdf");
  // The file exists and can be read, so the failure moves on from the reading step to the parsing
  // step.
  write_file(not_pdf, "just some text\n");
  EXPECT_TRUE(error_of(read(not_pdf)).starts_with("node execution failed: failed to parse PDF '" + not_pdf + "': "))
      << error_of(read(not_pdf));
  // Created without read(), which would insert a valid file_path and hide both failures below.
  auto node = registry_.create("PDFReaderNode", {});
  ASSERT_TRUE(node);
  EXPECT_EQ(error_of(run(**node, {{"file_path", 7}})),
            "invalid input 'file_path': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(**node, {})), "missing required input: file_path");
}

TEST_F(PdfReader, RegisteredRecordAndNodeDescribeTheirPorts) {
  // Despite its name, has_type returns a pointer to the registered record, so it must be checked
  // for null before the fields are used.
  const workflow::NodeMetadata* m = registry_.has_type("PDFReaderNode");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->description, "Extracts text content from PDF files");
  ASSERT_EQ(m->inputs.size(), 3u);
  ASSERT_TRUE(m->settings);
  EXPECT_EQ(m->settings->find("pages")->description, "Page range (e.g. 1-5, 1,3,5, 1-3,7)");
  auto node = registry_.create("PDFReaderNode", {{"pages", "3"}});
  ASSERT_TRUE(node);
  // The valid "pages" does not help: a single unknown key is enough to refuse the configuration.
  EXPECT_FALSE(registry_.create("PDFReaderNode", {{"pages", "3"}, {"other", true}}));
  // Settings of another kind are refused: read as absent, every page would be read.
  EXPECT_EQ(registry_.create("PDFReaderNode", {{"pages", 3}}).error().message(),
            "invalid input 'pages': expected a string, got an integer (value not shown)");
  EXPECT_EQ(registry_.create("PDFReaderNode", {{"extract_metadata", "yes"}}).error().message(),
            "invalid input 'extract_metadata': expected a boolean, got a string (value not shown)");
  // Ports are looked up by position, here the second input and the fourth output, so reordering
  // them in the node breaks these checks.
  EXPECT_EQ((*node)->input_params()[1].description, "Page range (e.g. 1-5, 1,3,5, 1-3,7)");
  EXPECT_EQ((*node)->output_params()[3].description, "PDF metadata (author, title, etc.)");
}

}  // namespace
}  // namespace verided::nodes::file
