// The CSS selector engine: which texts parse (and what a refusal says), and which
// elements of one fixture page each selector form and combinator picks.
#include "formats/html/css_selector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verided::formats::html::css {
namespace {

struct Refusal {
  const char* selector;
  const char* message;
};

TEST(CssSelectorParse, AcceptsEverySupportedForm) {
  // The less obvious forms: a flag may follow the closing quote directly ("b"i), keywords and
  // pseudo-class names ignore case, and spaces may stand around the sign between n and its number.
  // In "#\31 23" the space ends the hex escape, so the id is 123. ":nth-child(-2)" parses although
  // no element can have that position.
  const char* accepted[] = {"*",
                            "p",
                            "P",
                            "#id",
                            ".a.b",
                            "p.a#b[c]:first-child",
                            "[a]",
                            "[a=b]",
                            "[a='b c']",
                            "[ a ~= \"b\" i ]",
                            "[a|=b]",
                            "[a^=b s]",
                            "[a$=\"b\"i]",
                            "[a*=b]",
                            "a b",
                            "a > b",
                            "a>b",
                            "a + b",
                            "a~b",
                            "a ,b,  c",
                            ":first-child",
                            ":last-child",
                            ":only-child",
                            ":first-of-type",
                            ":last-of-type",
                            ":only-of-type",
                            ":nth-child(2n+1)",
                            ":nth-child( -n + 3 )",
                            ":nth-child(2n- 1)",
                            ":nth-child(+5)",
                            ":nth-child(-2)",
                            ":NTH-CHILD(EVEN)",
                            ":nth-last-child(odd)",
                            ":nth-of-type(n)",
                            ":nth-last-of-type(3n)",
                            ":not(a, .b > c)",
                            ":is(a):where(b)",
                            ":empty",
                            ":root",
                            ".a\\:b",
                            "#\\31 23",
                            "[a=\"x\\\"y\"]",
                            "é.ü"};
  // EXPECT, not ASSERT, lets the loop go on, so one run reports every form that fails to parse.
  for (const char* text : accepted) EXPECT_TRUE(SelectorList::parse(text).has_value()) << text;
}

TEST(CssSelectorParse, RefusesWithWhatAndWhere) {
  // Positions count from 0, and a text that ends too soon is reported at its length: "[a=b" gives
  // 4. A bad character is reported where it stands: ":nth-child(" takes 11 characters, so in
  // ":nth-child(2n+)" the 2 is at 11 and the refused parenthesis at 14. Pseudo-classes and
  // pseudo-elements are reported at their first colon, and a namespace prefix at its bar.
  const Refusal refusals[] = {
      {"", "unexpected end of input in selector at position 0"},
      {"p[", "unexpected end of input in attribute selector at position 2"},
      {"p[a=", "unexpected end of input in attribute selector at position 4"},
      {"[a=b", "unexpected end of input in attribute selector at position 4"},
      {"[a!=b]", "unexpected character '!' in attribute selector at position 2"},
      {"[a='b", "unexpected end of input in string at position 5"},
      {"[a='b\nc']", "unexpected newline in string at position 5"},
      {"[a=b x]", "unknown attribute selector flag 'x' at position 5"},
      {"a >", "unexpected end of input in selector at position 3"},
      {"> a", "unexpected character '>' in selector at position 0"},
      {"a,,b", "unexpected character ',' in selector at position 2"},
      {"a,", "unexpected end of input in selector at position 2"},
      {"a)", "unexpected character ')' in selector at position 1"},
      {"a/b", "unexpected character '/' in selector at position 1"},
      {"#1a", "unexpected character '1' in ID selector at position 1"},
      {".", "unexpected end of input in class selector at position 1"},
      {"ns|a", "namespace prefixes are not supported at position 2"},
      {"a::before", "pseudo-elements are not supported at position 1"},
      {":hover", "unsupported pseudo-class ':hover' at position 0"},
      {"p:has(a)", "unsupported pseudo-class ':has()' at position 1"},
      {":", "unexpected end of input in pseudo-class at position 1"},
      {":nth-child(2n+)", "unexpected character ')' in An+B expression at position 14"},
      {":nth-child(n 1)", "unexpected character '1' in An+B expression at position 13"},
      {":nth-child(- n)", "unexpected character ' ' in An+B expression at position 12"},
      {":nth-child(odd", "unexpected end of input in An+B expression at position 14"},
      {":not(a", "unexpected end of input in :not() argument at position 6"},
      {":not()", "unexpected character ')' in selector at position 5"},
      // Positions count characters, not bytes.
      {"é[", "unexpected end of input in attribute selector at position 2"},
  };
  for (const Refusal& refusal : refusals) {
    auto parsed = SelectorList::parse(refusal.selector);
    // ASSERT ends the test here, because the next line reads the error, which a successful parse
    // does not have.
    ASSERT_FALSE(parsed.has_value()) << refusal.selector;
    // The whole message is compared, so a changed wording or a position off by one fails.
    EXPECT_EQ(parsed.error().message(), refusal.message) << refusal.selector;
  }
}

// Forty levels are enough to pass the limit. The test does not pin its exact value, so a change of
// the limit shows up here once it allows forty.
TEST(CssSelectorParse, RefusesNestingBeyondTheLimit) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += ":not(";
  deep += "a";
  // As many closing parentheses as opened ones keep the selector well formed, so that depth is the
  // one thing to refuse.
  for (int i = 0; i < 40; ++i) deep += ")";
  auto parsed = SelectorList::parse(deep);
  ASSERT_FALSE(parsed.has_value());
  // This compares the reason alone and not message(), which leaves the reported position open.
  EXPECT_EQ(parsed.error().reason, "selector nesting too deep");
}

// One page with every shape the selectors below look for.
constexpr const char* kFixture = R"(<!DOCTYPE html>
<html lang="en"><head><title>T</title></head><body>
<div id="main" class="box wide" data-role="page">
  <h1 id="title" class="Title">Heading</h1>
  <p id="p1" class="intro lead" lang="en-US">First</p>
  <p id="p2" title="hello world">Second</p>
  <span id="s1"></span>
  <p id="p3" data-x="a-b">Third</p>
  <ul id="list"><li id="l1">1</li><li id="l2" class="odd">2</li><li id="l3">3</li><li id="l4">4</li><li id="l5">5</li></ul>
  <a id="a1" href="https://example.com/page.html">x</a>
  <a id="a2" href="/local.PDF">y</a>
</div>
<div id="aside"><em id="only"></em><!-- a comment --></div>
<section class="x:y"><div class="b" id="outer"><div class="b" id="inner"><i id="deep"></i></div></div></section>
<svg id="pic"><clipPath id="cp"/></svg>
</body></html>)";

// The ids of the selected elements in order; an element without one by its name.
std::string selected(const html::Document& document, const char* selector, std::size_t limit = 0) {
  auto parsed = SelectorList::parse(selector);
  // A selector that fails to parse becomes a label in angle brackets. It equals no expected list,
  // so the case fails and shows the parser's own words instead of dereferencing a missing result.
  if (!parsed) return "<" + parsed.error().message() + ">";
  std::string labels;
  // A limit of 0, the default, means no limit: the match cases rely on it to get the full
  // selection.
  for (const html::Element& element : parsed->select(document, limit)) {
    // The space goes between labels only, so an empty selection gives "", which is what the cases
    // without a match expect.
    if (!labels.empty()) labels += ' ';
    // The section and html elements of the fixture carry no id, which is why "section" and "html"
    // turn up among the expected ids.
    labels += element.attribute("id").value_or(element.name());
  }
  return labels;
}

struct MatchCase {
  const char* selector;
  const char* expected;
};

// The cases check the selection as a whole, so an element too many, one missing, or a wrong order
// fails equally. The expected lists depend on the fixture's structure: adding an element to the
// page, even one without an id, can shift the results of the sibling, position and :empty cases.
TEST(CssSelectorMatch, EachFormAndCombinatorOverOnePage) {
  const html::Document page = html::Document::parse(kFixture).value();
  // Type names ignore case for HTML elements ("P") but not for SVG ones ("clippath" finds
  // nothing), and class names are always exact. In "a\2d b" the space ends the escape for "-",
  // giving a-b; without it b would be a third hex digit. "section > .b i" needs the search
  // resumed: the nearest .b above the i is inner, which is no child of section, so it must go on
  // to outer. ":nth-child(-n+2)" gives 2 for n=0 and 1 for n=1, hence l1 and l2. ":nth-child(3)"
  // counts siblings of any type: h1, p1, then p2.
  const MatchCase cases[] = {
      // Types, ids and classes.
      {"p", "p1 p2 p3"},
      {"P", "p1 p2 p3"},
      {"#p2", "p2"},
      {"p#p2", "p2"},
      {"span#p2", ""},
      {".intro", "p1"},
      {".intro.lead", "p1"},
      {".intro.wide", ""},
      {".Title", "title"},
      {".title", ""},
      {".x\\:y", "section"},
      {"clipPath", "cp"},
      {"clippath", ""},
      {"svg *", "cp"},
      // Attributes.
      {"[title]", "p2"},
      {"[title='hello world']", "p2"},
      {"[title=hello]", ""},
      {"[title~=world]", "p2"},
      {"[title~='hello world']", ""},
      {"[lang|=en]", "html p1"},
      {"[lang|=EN i]", "html p1"},
      {"[href^='https:']", "a1"},
      {"[href$='.pdf']", ""},
      {"[href$='.pdf' i]", "a2"},
      {"[href*=example]", "a1"},
      {"[href*='']", ""},
      {"[data-x=\"a\\2d b\"]", "p3"},
      {"[DATA-ROLE=page]", "main"},
      // Combinators, with the search narrowed and resumed.
      {"div p", "p1 p2 p3"},
      {"body > p", ""},
      {"h1 + p", "p1"},
      {"h1 ~ p", "p1 p2 p3"},
      {"span + p", "p3"},
      {"h1 ~ p + p", "p2"},
      {"h1 + p ~ span", "s1"},
      {"em ~ p", ""},
      {"section > .b i", "deep"},
      {"section > .b > i", ""},
      {".b .b i", "deep"},
      {"#aside ~ * i", "deep"},
      {"#aside + * > * i", "deep"},
      {"html section div", "outer inner"},
      {"div#main.box[data-role] > ul li:nth-child(3)", "l3"},
      // Structural pseudo-classes.
      {"ul > li:first-child", "l1"},
      {"li:last-child", "l5"},
      {"em:only-child", "only"},
      {"li:only-child", ""},
      {"#main > p:first-of-type", "p1"},
      {"#main > p:last-of-type", "p3"},
      {"#main > :only-of-type", "title s1 list"},
      {"li:nth-child(2n+1)", "l1 l3 l5"},
      {"li:nth-child(odd)", "l1 l3 l5"},
      {"li:nth-child(even)", "l2 l4"},
      {"li:nth-child(-n+2)", "l1 l2"},
      {"li:nth-child(n+4)", "l4 l5"},
      {"li:nth-child(0n+3)", "l3"},
      {"li:nth-last-child(2)", "l4"},
      {"#main > p:nth-of-type(2)", "p2"},
      {"#main > p:nth-last-of-type(1)", "p3"},
      {"#main > :nth-child(3)", "p2"},
      {":empty", "s1 only deep cp"},
      {":root", "html"},
      {"html:first-child", "html"},
      // Negation and lists.
      {"li:not(.odd):not(:first-child)", "l3 l4 l5"},
      {"li:not(:nth-child(n+3))", "l1 l2"},
      {"#main > :not(p, a, ul)", "title s1"},
      {":not(html *, html)", ""},
      {"div:not(div div) > p", "p1 p2 p3"},
      {"li:is(#l2, #l4)", "l2 l4"},
      // A list gives each element once, in document order.
      {"#l2, h1, p#p1", "title p1 l2"},
      {"p, #p1, .intro", "p1 p2 p3"},
  };
  // The selector is printed with a failure, since the expected ids alone would not tell which case
  // it was.
  for (const MatchCase& c : cases) EXPECT_EQ(selected(page, c.selector), c.expected) << c.selector;
}

TEST(CssSelectorMatch, StopsAtTheLimit) {
  const html::Document page = html::Document::parse(kFixture).value();
  // The limit cuts the selection in document order, so the first two items remain.
  EXPECT_EQ(selected(page, "li", 2), "l1 l2");
  // A limit above the five matches changes nothing.
  EXPECT_EQ(selected(page, "li", 9), "l1 l2 l3 l4 l5");
}

}  // namespace
}  // namespace verided::formats::html::css
