// The XML conversions: parsing into Objects (attributes as written, text trimmed,
// same-named siblings collected), the refusals of the reader, generation with escaping and
// name checks, and path lookup.
#include <gtest/gtest.h>

#include "core/value.hpp"
#include "formats/xml/xml_codec.hpp"
#include "support/text_expectations.hpp"

namespace verided::formats::xml {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

Value parsed(std::string_view text) {
  auto value = xml_to_value(text);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : Value();
}

std::string parse_error(std::string_view text) {
  auto value = xml_to_value(text);
  EXPECT_FALSE(value) << value->debug();
  return value ? std::string() : value.error();
}

TEST(XmlParse, ElementsAttributesTextAndSiblings) {
  const std::vector<std::pair<std::string, Value>> cases{
      {"", Value(ValueMap{})},
      {"  \n", Value(ValueMap{})},
      {"<a/>", Value(ValueMap{{"a", Value()}})},
      {"<a></a>", Value(ValueMap{{"a", ValueMap{}}})},
      {"<a>  \n </a>", Value(ValueMap{{"a", ValueMap{}}})},
      {"<a>t</a>", Value(ValueMap{{"a", "t"}})},
      {"<a x=\"1\">t</a>", Value(ValueMap{{"a", ValueMap{{"#text", "t"}, {"@x", "1"}}}})},
      {"<a x='1'/>", Value(ValueMap{{"a", ValueMap{{"@x", "1"}}}})},
      {"<a><b>1</b><b>2</b></a>", Value(ValueMap{{"a", ValueMap{{"b", Array{"1", "2"}}}}})},
      {"<a><b>1</b></a>", Value(ValueMap{{"a", ValueMap{{"b", "1"}}}})},
      {"<a><b>1</b><c/><b/><b>3</b></a>",
       Value(ValueMap{{"a", ValueMap{{"b", Array{"1", Value(), "3"}}, {"c", Value()}}}})},
      {"<a>x<b/>y</a>", Value(ValueMap{{"a", ValueMap{{"#text", "xy"}, {"b", Value()}}}})},
      {"<a><![CDATA[<kept> & ]]>x</a>", Value(ValueMap{{"a", "<kept> & x"}})},
      {"<?xml version=\"1.0\"?><!-- c --><?pi x?><a>&amp;&#65;&lt;</a>",
       Value(ValueMap{{"a", "&A<"}})},
      // Attribute values as every reader gives them: references resolved, literal line
      // breaks and tabs as spaces, character references to them kept.
      {"<a x=\"&amp; &#65;\n\"/>", Value(ValueMap{{"a", ValueMap{{"@x", "& A "}}}})},
      {"<a x=\"&lt;&gt;&quot;&apos;&#10;&#9;&#13;&#x1F600;\" y='\t\r\nz'/>",
       Value(ValueMap{{"a", ValueMap{{"@x", "<>\"'\n\t\r\xF0\x9F\x98\x80"}, {"@y", "  z"}}}})},
      {"<ns:a xmlns:ns=\"urn:x\"><ns:b>1</ns:b></ns:a>",
       Value(ValueMap{{"ns:a", ValueMap{{"@xmlns:ns", "urn:x"}, {"ns:b", "1"}}}})},
      {"\xEF\xBB\xBF<a>1</a>", Value(ValueMap{{"a", "1"}})},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
       Value(ValueMap{{"a", "\xC3\xA9"}})},
      {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)> <!-- ]> --> <!ATTLIST a y CDATA \">\">]><a "
       "y='2>'>v</a>",
       Value(ValueMap{{"a", ValueMap{{"#text", "v"}, {"@y", "2>"}}}})},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
}

TEST(XmlParse, RefusalsNameTheirFault) {
  EXPECT_EQ(parse_error("<a><b>"), "XML parse error: unclosed tags: a, b");
  EXPECT_EQ(parse_error("<a><b></b>text"), "XML parse error: unclosed tags: a");
  EXPECT_STARTS_WITH(parse_error("<a></b>"), "XML parse error: ");
  EXPECT_STARTS_WITH(parse_error("<a>x & y</a>"), "XML parse error: ");
  // An undeclared entity is reported in the reader's own words.
  const std::string undeclared = parse_error("<a>&nope;</a>");
  EXPECT_CONTAINS(undeclared, "nope");
  EXPECT_NOT_STARTS_WITH(undeclared, "XML parse error");
  // A declared entity is never expanded, however it is built.
  const std::string laughs =
      "<!DOCTYPE a [<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
      "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">]><a>&l2;</a>";
  EXPECT_FALSE(xml_to_value(laughs));
  EXPECT_EQ(parse_error("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), "unrecognized entity `&e;`");
  EXPECT_EQ(parse_error("<!DOCTYPE a [<!ENTITY e \"x\">]><a b=\"&e;\"/>"),
            "unrecognized entity `&e;`");
  EXPECT_EQ(parse_error("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>"),
            "unrecognized entity `&x;`");
  EXPECT_CONTAINS(parse_error("<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>&x;</a>"), "x");
}

// XML's white space is space, tab, CR and LF: a no-break space, U+2028, U+2029, U+3000,
// U+0085 or U+2003 is part of the text, and a document of them alone is no document.
TEST(XmlParse, OnlyXmlWhiteSpaceIsTrimmed) {
  const std::vector<std::pair<std::string, Value>> cases{
      {"<a> \t\r\n100\n </a>", Value(ValueMap{{"a", "100"}})},
      {"<a>100\u00a0</a>", Value(ValueMap{{"a", "100\u00a0"}})},
      {"<a>\u00a0</a>", Value(ValueMap{{"a", "\u00a0"}})},
      {"<a>\u2028\u2029\u3000\u0085\u2003</a>", Value(ValueMap{{"a", "\u2028\u2029\u3000\u0085\u2003"}})},
      {"<a x='1'>\u3000<b/></a>", Value(ValueMap{{"a", ValueMap{{"#text", "\u3000"}, {"@x", "1"}, {"b", Value()}}}})},
      {"<a><![CDATA[\u2003]]></a>", Value(ValueMap{{"a", "\u2003"}})},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
  EXPECT_STARTS_WITH(parse_error("\u00a0"), "XML parse error: ");
  EXPECT_STARTS_WITH(parse_error("\u3000<a/>"), "XML parse error: ");
}

// Bytes that are not UTF-8 are refused in every section of the text, naming the first.
TEST(XmlParse, BytesThatAreNotUtf8AreRefusedEverywhere) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<a><![CDATA[\xC0\x80]]></a>", "invalid utf-8 sequence of 1 bytes from index 12"},
      {"<a><![CDATA[x\xE0\x80\xAF]]></a>", "invalid utf-8 sequence of 1 bytes from index 13"},
      {"<a>\xF0\x80\x80\xAF</a>", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"<a>\xED\xA0\x80</a>", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"<a x='\xC1\xBF'/>", "invalid utf-8 sequence of 1 bytes from index 6"},
      {"<a><!--\xFF--></a>", "invalid utf-8 sequence of 1 bytes from index 7"},
      {"<a><?pi \xC0\xAF?></a>", "invalid utf-8 sequence of 1 bytes from index 8"},
      {"<a\xC0\x80/>", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"<a>\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& [text, reason] : cases)
    EXPECT_EQ(parse_error(text), "XML parse error: document is not UTF-8: " + reason) << text;
}

TEST(XmlParse, NestingIsBoundedAndDepthWithinTheBoundParses) {
  std::string deep, ok;
  for (std::size_t i = 0; i < kMaxXmlDepth + 1; ++i) deep += "<d>";
  for (std::size_t i = 0; i < kMaxXmlDepth + 1; ++i) deep += "</d>";
  EXPECT_STARTS_WITH(parse_error(deep), "XML parse error: ");
  EXPECT_CONTAINS(parse_error(deep), "epth");
  for (std::size_t i = 0; i < 100; ++i) ok += "<d>";
  for (std::size_t i = 0; i < 100; ++i) ok += "</d>";
  EXPECT_TRUE(xml_to_value(ok));
}

TEST(XmlPath, SlashesAreIgnoredAndThereIsNoIndexing) {
  const Value doc = parsed("<a x=\"1\"><b>t</b><c>u<d/></c><e>1</e><e>2</e></a>");
  EXPECT_EQ(xml_path_query(doc, "/a/b"), Value("t"));
  EXPECT_EQ(xml_path_query(doc, "a//b/"), Value("t"));
  EXPECT_EQ(xml_path_query(doc, ""), doc);
  EXPECT_EQ(xml_path_query(doc, "//"), doc);
  EXPECT_EQ(xml_path_query(doc, "a/@x"), Value("1"));
  EXPECT_EQ(xml_path_query(doc, "a/b/#text"), Value());
  EXPECT_EQ(xml_path_query(doc, "a/c/#text"), Value("u"));
  EXPECT_EQ(xml_path_query(doc, "a/e/0"), Value());
  EXPECT_EQ(xml_path_query(doc, "a/missing"), Value());
}

std::string xml_of(const ValueMap& data) {
  std::string out;
  for (const auto& [name, value] : data) {
    auto written = value_to_xml(out, name.view(), value, 0);
    EXPECT_TRUE(written) << written.error();
  }
  return out;
}

TEST(XmlGenerate, ValuesBecomeIndentedEscapedElements) {
  EXPECT_EQ(xml_of({{"root", ValueMap{{"@id", "7"}, {"#text", "x"}}}}),
            "<root id=\"7\">x</root>\n");
  EXPECT_EQ(xml_of({{"items", ValueMap{{"item", Array{1, 2}}}}}),
            "<items>\n  <item>1</item>\n  <item>2</item>\n</items>\n");
  EXPECT_EQ(xml_of({{"t", "<&>\"'"}, {"u", "&amp;"}}),
            "<t>&lt;&amp;&gt;&quot;&apos;</t>\n<u>&amp;amp;</u>\n");
  // Numbers and booleans are attributes and text too.
  EXPECT_EQ(xml_of({{"a", ValueMap{{"@n", 5}, {"@b", false}, {"@s", "v"}}},
                    {"q", ValueMap{{"#text", 5}}}}),
            "<a b=\"false\" n=\"5\" s=\"v\"/>\n<q>5</q>\n");
  EXPECT_EQ(xml_of({{"n", Value()}, {"f", 2.0}, {"g", 0.5}, {"b", true}, {"o", ValueMap{}}}),
            "<b>true</b>\n<f>2</f>\n<g>0.5</g>\n<n/>\n<o></o>\n");
  EXPECT_EQ(xml_of({{"p", ValueMap{{"#text", "body"}, {"c", ValueMap{{"d", Array{1, 2}}}}}}}),
            "<p>\n  body\n  <c>\n    <d>1</d>\n    <d>2</d>\n  </c>\n</p>\n");
  // What a reader would change is written as a character reference.
  EXPECT_EQ(xml_of({{"t", ValueMap{{"@a", "x\ny\tz\r"}, {"#text", "l\r\n\t"}}}}),
            "<t a=\"x&#10;y&#9;z&#13;\">l&#13;\n\t</t>\n");
}

TEST(XmlGenerate, WhatXmlCannotHoldIsRefused) {
  const std::vector<std::pair<Value, std::string>> cases{
      {Value("a\x01"), "the text of element \"r\" holds U+0001, which XML cannot hold"},
      {Value::from_string(std::string("a\0b", 3)),
       "the text of element \"r\" holds U+0000, which XML cannot hold"},
      {Value("\xEF\xBF\xBE"), "the text of element \"r\" holds U+FFFE, which XML cannot hold"},
      {Value(ValueMap{{"@a", "\x1b"}}),
       "attribute \"a\" of element \"r\" holds U+001B, which XML cannot hold"},
      {Value(ValueMap{{"#text", "\x0c"}}),
       "the text of element \"r\" holds U+000C, which XML cannot hold"},
      {Value::bytes("x"), "element \"r\" holds bytes, which XML text cannot hold"},
      {Value(ValueMap{{"l", Array{}}}), "element \"l\" is an empty array, which XML cannot hold"},
      {Value(ValueMap{{"l", Array{Array{1}}}}),
       "element \"l\" holds an array inside an array, which XML cannot hold"},
      {Value(ValueMap{{"@a", Value()}}),
       "attribute \"a\" of element \"r\" is null; an attribute holds a string, a number or a "
       "boolean"},
      {Value(ValueMap{{"#text", Array{}}}),
       "\"#text\" of element \"r\" is array; text is a string, a number or a boolean"},
      {Value(ValueMap{{"p:x", 1}}),
       "the prefix \"p\" of element \"p:x\" has no namespace declared (\"@xmlns:p\")"},
      {Value(ValueMap{{"@p:x", 1}}),
       "the prefix \"p\" of attribute \"p:x\" has no namespace declared (\"@xmlns:p\")"},
      {Value(ValueMap{{"@xmlns:p", ""}}),
       "namespace declaration \"xmlns:p\" of element \"r\" is empty, which XML 1.0 cannot hold"},
      {Value(ValueMap{{"@xmlns:xmlns", "urn:o"}}),
       "namespace declaration \"xmlns:xmlns\" of element \"r\" declares the reserved prefix "
       "\"xmlns\""},
      {Value(ValueMap{{"@xmlns:xml", "urn:o"}}),
       "namespace declaration \"xmlns:xml\" of element \"r\" binds a reserved prefix or namespace"},
      {Value(ValueMap{{"@xmlns:p", "http://www.w3.org/XML/1998/namespace"}}),
       "namespace declaration \"xmlns:p\" of element \"r\" binds a reserved prefix or namespace"},
      {Value(ValueMap{{"@xmlns", "http://www.w3.org/2000/xmlns/"}}),
       "namespace declaration \"xmlns\" of element \"r\" binds a reserved prefix or namespace"},
      {Value(ValueMap{{"@xmlns:p", "urn:x"}, {"@xmlns:q", "urn:x"}, {"@p:a", 1}, {"@q:a", 2}}),
       "attributes \"p:a\" and \"q:a\" of element \"r\" are one name in the namespace \"urn:x\""},
      {Value(ValueMap{{":x", 1}}), "invalid element name \":x\": a qualified name is prefix:local"},
      {Value(ValueMap{{"xmlns:x", 1}}),
       "invalid element name \"xmlns:x\": the prefix \"xmlns\" is reserved"},
  };
  for (const auto& [value, error] : cases) {
    std::string out;
    auto written = value_to_xml(out, "r", value, 0);
    ASSERT_FALSE(written) << value.debug();
    EXPECT_EQ(written.error(), "XML generation error: " + error);
  }
  // No deeper than the parse reads.
  Value deep("leaf");
  for (std::size_t i = 1; i < kMaxXmlDepth; ++i) deep = Value(ValueMap{{"d", std::move(deep)}});
  std::string within;
  ASSERT_TRUE(value_to_xml(within, "d", deep, 0));
  EXPECT_TRUE(xml_to_value(within));
  // Below the deepest open element only an empty-element tag reads.
  Value last(ValueMap{{"d", Value(ValueMap{{"@a", 1}})}});
  for (std::size_t i = 1; i < kMaxXmlDepth; ++i) last = Value(ValueMap{{"d", std::move(last)}});
  std::string empty_last;
  ASSERT_TRUE(value_to_xml(empty_last, "d", last, 0));
  EXPECT_TRUE(xml_to_value(empty_last));
  std::string beyond;
  auto too_deep = value_to_xml(beyond, "d", Value(ValueMap{{"d", deep}}), 0);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(),
            "XML generation error: element \"d\" is nested deeper than 256 elements, which the "
            "parse refuses");
  // A declaration holds for the element that makes it and all below it, not beside it.
  std::string out;
  EXPECT_TRUE(value_to_xml(
      out, "p:r", Value(ValueMap{{"@xmlns:p", "urn:p"}, {"p:c", ValueMap{{"@p:a", 1}}}}), 0));
  EXPECT_TRUE(value_to_xml(out, "r", Value(ValueMap{{"@xml:lang", "en"}, {"@xmlns", "urn:d"}}), 0));
  EXPECT_TRUE(value_to_xml(
      out, "r",
      Value(ValueMap{{"@xmlns", ""}, {"@xmlns:xml", "http://www.w3.org/XML/1998/namespace"}}), 0));
  EXPECT_TRUE(
      value_to_xml(out, "r", Value(ValueMap{{"@xmlns:p", "urn:x"}, {"@p:a", 1}, {"@a", 2}}), 0));
  EXPECT_FALSE(value_to_xml(
      out, "r", Value(ValueMap{{"a", ValueMap{{"@xmlns:p", "urn:p"}}}, {"p:b", 1}}), 0));
}

TEST(XmlGenerate, ADocumentHasOneRootElement) {
  const std::vector<std::pair<ValueMap, std::string>> refused{
      {ValueMap{}, "the data object is empty; a document has one root element"},
      {ValueMap{{"a", 1}, {"b", 2}},
       "the data object has 2 members [\"a\", \"b\"]; a document has one root element"},
      {ValueMap{{"a", Array{1}}},
       "the root element \"a\" is an array; a document has one root element"},
  };
  for (const auto& [data, error] : refused) {
    std::string out;
    auto written = document_to_xml(out, data);
    ASSERT_FALSE(written) << Value(data).debug();
    EXPECT_EQ(written.error(), "XML generation error: " + error);
  }
  std::string out;
  ASSERT_TRUE(document_to_xml(out, ValueMap{{"a", ValueMap{{"b", Array{1, 2}}}}}));
  EXPECT_EQ(out, "<a>\n  <b>1</b>\n  <b>2</b>\n</a>\n");
}

TEST(XmlRoundTrip, GeneratedDocumentsParseBackToTheirData) {
  const std::vector<std::pair<ValueMap, Value>> cases{
      {{{"r", ValueMap{{"@n", 5}, {"@t", true}, {"#text", 7}}}},
       ValueMap{{"r", ValueMap{{"#text", "7"}, {"@n", "5"}, {"@t", "true"}}}}},
      {{{"r", ValueMap{{"@a", "x\ny\tz\r\nw<&>\"'"}, {"#text", "l1\r\nl2\rl3"}}}},
       ValueMap{{"r", ValueMap{{"#text", "l1\r\nl2\rl3"}, {"@a", "x\ny\tz\r\nw<&>\"'"}}}}},
      {{{"r", ValueMap{{"e", ValueMap{}}, {"n", Value()}, {"s", "&amp;"}}}},
       ValueMap{{"r", ValueMap{{"e", ValueMap{}}, {"n", Value()}, {"s", "&amp;"}}}}},
      {{{"p:r", ValueMap{{"@xmlns:p", "urn:p"}, {"@p:a", "v"}, {"p:c", Array{1, 2}}}}},
       ValueMap{{"p:r", ValueMap{{"@p:a", "v"}, {"@xmlns:p", "urn:p"}, {"p:c", Array{"1", "2"}}}}}},
  };
  for (const auto& [data, back] : cases) {
    std::string out;
    auto written = document_to_xml(out, data);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(parsed(out), back) << out;
  }
}

TEST(XmlGenerate, NamesThatAreNotXmlNamesAreRefused) {
  for (const char* bad : {"a b", "", "<x", "a\"b", "1st", "-x"}) {
    std::string out;
    auto written = value_to_xml(out, bad, Value(1), 0);
    ASSERT_FALSE(written) << bad;
    EXPECT_TRUE(written.error().starts_with("XML generation error: invalid element name \""))
        << written.error();
  }
  std::string out;
  auto attribute = value_to_xml(out, "ok", Value(ValueMap{{"@a b", "v"}}), 0);
  ASSERT_FALSE(attribute);
  EXPECT_EQ(attribute.error(), "XML generation error: invalid attribute name \"a b\"");
  for (const char* good : {"a", "ns:a", "_x.y-z1", "\xC3\xA9t\xC3\xA9", ":"})
    EXPECT_TRUE(is_xml_name(good)) << good;
  // Names only the fifth edition allows are refused: expat, and so Python's xml.etree, reads
  // the earlier editions' names alone.
  for (const char* newer :
       {"\xF0\x9F\x98\x80", "x\xF0\x90\x80\x80", "\xEF\xBC\xA1", "a\xE2\x80\x8D", "\xE1\x88\x80"}) {
    EXPECT_TRUE(is_xml_name(newer)) << newer;
    std::string written;
    auto refused = value_to_xml(written, newer, Value(1), 0);
    ASSERT_FALSE(refused) << newer;
    EXPECT_TRUE(refused.error().ends_with(
        ": a name only XML 1.0's fifth edition allows, which many readers refuse"))
        << refused.error();
  }
  for (const char* classic :
       {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE0\xB8\x81", "x\xCC\x80", "a\xC2\xB7", "_1"}) {
    std::string written;
    EXPECT_TRUE(value_to_xml(written, classic, Value(1), 0)) << classic;
  }
}

}  // namespace
}  // namespace verided::formats::xml
