// XMLParserNode over the XML codec: its three operations, malformed documents and bad
// names as outcomes, and its input checks.
#include <gtest/gtest.h>

#include "support/text_expectations.hpp"
#include "nodes/file/file_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::file {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::make_node;
using nodes::testing::run;

// GoogleTest builds a new fixture object for each test, so every test gets a node of its own from
// the factory and no state carries over from one to the next.
class XmlNode : public ::testing::Test {
 protected:
  std::unique_ptr<workflow::Node> node_ = make_node(*xml_parser_factory());
};

TEST_F(XmlNode, ParseXpathAndGenerate) {
  auto parsed_out = run(*node_, {{"operation", "parse"}, {"content", "<a><b>1</b></a>"}});
  ASSERT_TRUE(parsed_out);
  // Element text stays text: the "1" inside b comes back as a string, not as the Integer 1.
  EXPECT_EQ(*parsed_out, (ValueMap{{"result", ValueMap{{"a", ValueMap{{"b", "1"}}}}}, {"success", true}}));

  auto found = run(*node_, {{"operation", "xpath"}, {"content", "<a><b>1</b></a>"}, {"xpath", "/a/b"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (ValueMap{{"result", "1"}, {"success", true}}));
  // A path that finds nothing is still a success, with a null result: a has no b here, so the walk
  // ends before the last step. Callers must tell this apart from a broken document, which sets
  // success to false.
  auto nothing = run(*node_, {{"operation", "xpath"}, {"content", "<a/>"}, {"xpath", "a/b/1"}});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, (ValueMap{{"result", Value()}, {"success", true}}));

  // The members go in as b, then a, and come out as a, then b. The null becomes the self-closing
  // <a/>, and the Integer is written as plain text.
  auto generated = run(*node_, {{"operation", "generate"},
                                {"data", ValueMap{{"r", ValueMap{{"b", 1}, {"a", Value()}}}}}});
  ASSERT_TRUE(generated);
  EXPECT_EQ(*generated->find("result"),
            Value("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <a/>\n  <b>1</b>\n</r>\n"));
}

TEST_F(XmlNode, MalformedDocumentsAndBadNamesAreOutcomes) {
  // The run itself succeeds even though the document is broken; the failure sits in the outputs.
  // The message lists the open tags from the outermost inwards.
  auto broken = run(*node_, {{"operation", "parse"}, {"content", "<a><b>"}});
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, (ValueMap{{"result", Value()}, {"success", false}, {"error", "XML parse error: unclosed tags: a, b"}}));
  auto broken_query = run(*node_, {{"operation", "xpath"}, {"content", "<a>"}, {"xpath", "a"}});
  ASSERT_TRUE(broken_query);
  EXPECT_EQ(*broken_query->find("success"), Value(false));
  // Both rules are broken here, two roots and a name with a space, and the root count is what gets
  // reported. The next case has the single root r, so it reaches the name check.
  auto bad_name = run(*node_, {{"operation", "generate"}, {"data", ValueMap{{"ok", 1}, {"a b", 2}}}});
  ASSERT_TRUE(bad_name);
  EXPECT_EQ(*bad_name,
            (ValueMap{{"result", Value()},
                      {"success", false},
                      {"error",
                       "XML generation error: the data object has 2 members [\"a b\", \"ok\"]; "
                       "a document has one root element"}}));
  auto bad_child =
      run(*node_, {{"operation", "generate"}, {"data", ValueMap{{"r", ValueMap{{"a b", 2}}}}}});
  ASSERT_TRUE(bad_child);
  EXPECT_EQ(*bad_child->find("error"), Value("XML generation error: invalid element name \"a b\""));
  // No document at all is no document either.
  auto empty = run(*node_, {{"operation", "generate"}, {"data", ValueMap{}}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(
      *empty,
      (ValueMap{
          {"result", Value()},
          {"success", false},
          {"error",
           "XML generation error: the data object is empty; a document has one root element"}}));
}

TEST_F(XmlNode, InputFailures) {
  EXPECT_EQ(error_of(run(*node_, {})), "missing required input: operation");
  // The operation reads as a setting word: "PARSE" is parse, a word nobody listed is refused.
  EXPECT_EQ(error_of(run(*node_, {{"operation", "PARSE"}})), "missing required input: content");
  EXPECT_EQ(error_of(run(*node_, {{"operation", "validate"}})),
            "invalid input 'operation': expected one of \"parse\", \"generate\", \"xpath\", got \"validate\"");
  EXPECT_EQ(error_of(run(*node_, {{"operation", "parse"}})), "missing required input: content");
  EXPECT_EQ(error_of(run(*node_, {{"operation", "xpath"}, {"content", "<a/>"}})), "missing required input: xpath");
  // The xpath is given, yet the error is about content: content is asked for before xpath.
  EXPECT_EQ(error_of(run(*node_, {{"operation", "xpath"}, {"xpath", "a"}})), "missing required input: content");
  EXPECT_EQ(error_of(run(*node_, {{"operation", "generate"}, {"data", Array{}}})),
            "invalid input 'data': expected an object, got an array (value not shown)");
  EXPECT_EQ(error_of(run(*node_, {{"operation", "generate"}})), "missing required input: data");
}

}  // namespace
}  // namespace verided::nodes::file
