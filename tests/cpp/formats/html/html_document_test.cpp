// The HTML document face: the text and inner HTML of an element, and attribute lookup,
// over pages the parser has to repair.
#include "formats/html/html_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::formats::html {
namespace {

// The first element with this id.
std::optional<Element> by_id(const Document& document, std::string_view id) {
  // The walk goes by index, so the first match wins. An element without an id yields an empty
  // optional, which equals no id.
  for (std::size_t i = 0; i < document.size(); ++i)
    if (document.element(i).attribute("id") == id) return document.element(i);
  return std::nullopt;
}

struct Case {
  const char* html;  // the element of interest has the id "t"
  const char* expected;
};

TEST(HtmlDocument, InnerHtmlFollowsTheSerialisationRules) {
  // Text and attribute values are escaped differently: in text &, <, > and the no-break space are,
  // while an attribute value keeps < and > but escapes double quotes. Script, style and xmp
  // contents are written raw. Void elements get no end tag, though the self-closed clipPath does.
  // Repairs show as well: the table gains a tbody, and a second p closes the first, so its content
  // is just "a".
  const Case cases[] = {
      {R"(<div id=t><p class='a"b'>x &amp; y &lt; z &gt; w</p></div>)",
       R"(<p class="a&quot;b">x &amp; y &lt; z &gt; w</p>)"},
      {"<div id=t>a<br>b<img src=x><input disabled></div>",
       R"(a<br>b<img src="x"><input disabled="">)"},
      {"<div id=t><i title='a&nbsp;b<>&amp;'>&nbsp;</i></div>",
       R"(<i title="a&nbsp;b<>&amp;">&nbsp;</i>)"},
      {"<div id=t><script>if (a < b && c) {}</script><style>p > i {}</style></div>",
       "<script>if (a < b && c) {}</script><style>p > i {}</style>"},
      {"<div id=t><xmp>a<b>&amp;</xmp><textarea>a&lt;b</textarea><title>&amp;</title></div>",
       "<xmp>a<b>&amp;</xmp><textarea>a&lt;b</textarea><title>&amp;</title>"},
      // noscript content is parsed as markup here, so its text is escaped like any other.
      {"<div id=t><noscript>a &lt; <b>b</b></noscript></div>",
       "<noscript>a &lt; <b>b</b></noscript>"},
      {"<div id=t>x<!-- hi -->y</div>", "x<!-- hi -->y"},
      {"<div id=t><My-Widget Data-A=1>t</My-Widget></div>",
       R"(<my-widget data-a="1">t</my-widget>)"},
      {"<div id=t><svg viewBox='0 0 1 1'><clipPath/><a xlink:href=u></a></svg></div>",
       R"(<svg viewBox="0 0 1 1"><clipPath></clipPath><a xlink:href="u"></a></svg>)"},
      {"<div id=t><template><b>t</b></template></div>", "<template><b>t</b></template>"},
      {"<table id=t><tr><td>1</table>", "<tbody><tr><td>1</td></tr></tbody>"},
      {"<p id=t>a<p>b", "a"},
      {"<div id=t></div>", ""},
  };
  for (const Case& c : cases) {
    const Document document = Document::parse(c.html).value();
    const auto element = by_id(document, "t");
    // Stops before the dereference below when the parser has dropped or moved the element.
    ASSERT_TRUE(element) << c.html;
    EXPECT_EQ(element->inner_html(), c.expected) << c.html;
  }
}

TEST(HtmlDocument, TextJoinsEveryTextNodeBelow) {
  // Script, style and template text counts, comments do not, and white space is kept. The first
  // case joins a, s, a space, b, c and the newline into "as bc\n". A no-break space comes out as
  // its UTF-8 bytes C2 A0.
  const Case cases[] = {
      {"<div id=t>a<script>s</script> <b>b<i>c</i></b><!--c-->\n</div>", "as bc\n"},
      {"<div id=t><style>p{}</style>&amp;&nbsp;x</div>", "p{}&\xC2\xA0x"},
      {"<div id=t><svg><![CDATA[x<y]]></svg></div>", "x<y"},
      {"<div id=t><template>t</template></div>", "t"},
      {"<div id=t>  </div>", "  "},
  };
  for (const Case& c : cases) {
    const Document document = Document::parse(c.html).value();
    const auto element = by_id(document, "t");
    ASSERT_TRUE(element) << c.html;
    EXPECT_EQ(element->text(), c.expected) << c.html;
  }
}

TEST(HtmlDocument, AttributesByExactQualifiedName) {
  // The parser lowercases HREF to href, and the lookup itself folds no case, so asking for "HREF"
  // finds nothing.
  const Document document = Document::parse("<svg><a id=t xlink:href=u HREF=v></a></svg>").value();
  const auto element = by_id(document, "t");
  ASSERT_TRUE(element);
  EXPECT_EQ(element->attribute("xlink:href"), "u");
  EXPECT_EQ(element->attribute("href"), "v");
  EXPECT_EQ(element->attribute("HREF"), std::nullopt);
  EXPECT_EQ(element->attribute("missing"), std::nullopt);
}

TEST(HtmlDocument, AnyTextParsesIntoAWholeTree) {
  for (const char* text : {"", "plain", "<", "</p>", "<a <b>", "\xFF\xFE<p>\x80</p>"}) {
    const Document document = Document::parse(text).value();
    ASSERT_GE(document.size(), 3u) << text;  // html, head and body at least
    EXPECT_EQ(document.element(0).name(), "html");
    EXPECT_TRUE(document.element(0).is_root());
  }
  const Document broken = Document::parse("<p>\x80</p>").value();
  // A lone 0x80 is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. Element 3 is the p,
  // after html, head and body.
  EXPECT_EQ(broken.element(3).text(), "\xEF\xBF\xBD");
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(HtmlDocument, PagesNestingPastTheLimitAreRefusedBeforeTheParse) {
  // With the limit of 512 that the refusal below names, this makes 509 divs, and html and body
  // bring the depth to 511.
  const std::string at_limit = repeated("<div>", kMaxNesting - 3) + "x";  // html and body nest too
  auto parsed = Document::parse(at_limit);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_GT(parsed->size(), kMaxNesting - 3);

  // The slash in <div/> does not close an HTML element, so 600 of them still nest. The last page
  // closes its tags, yet is 600 deep before the first end tag, and the quoted > must not be taken
  // for the end of a tag.
  for (const std::string& deep :
       {repeated("<div>", 100000), repeated("<b><i>", 2000), repeated("<div/>", 600),
        repeated("<x-y a='>'>", 600) + repeated("</x-y>", 600)}) {
    auto refused = Document::parse(deep);
    // The prefix keeps a failure readable, as the first page is 500,000 characters long.
    ASSERT_FALSE(refused) << deep.substr(0, 20);
    EXPECT_EQ(refused.error().message, "HTML nests deeper than 512 elements");
  }
}

TEST(HtmlDocument, LongFlatPagesStillParse) {
  // Elements that close themselves, void elements, SVG's self-closing shapes, closed pairs
  // and tags inside comments or scripts do not add depth, however many there are.
  for (const std::string& flat :
       {repeated("<p>text", 20000), repeated("<li>item", 20000), repeated("<br><img src=a>", 20000),
        "<svg>" + repeated("<path d='M0 0'/>", 20000) + "</svg>",
        repeated("<div><span>a</span></div>", 20000), "<!--" + repeated("<div>", 20000) + "-->",
        "<script>" + repeated("<div>", 20000) + "</script>",
        "<table>" + repeated("<tr><td>1<td>2", 5000) + "</table>"}) {
    // The counts lie far above 512, so counting start tags without regard to what closes them
    // would refuse these pages.
    auto parsed = Document::parse(flat);
    // The error is read only when the parse failed, since a successful result holds none.
    EXPECT_TRUE(parsed) << flat.substr(0, 30) << ": " << (parsed ? "" : parsed.error().message);
  }
}

}  // namespace
}  // namespace verided::formats::html
