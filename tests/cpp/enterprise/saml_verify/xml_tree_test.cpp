// The SAML document tree and its exclusive canonical form: the builder's refusals and
// limits, namespace resolution, and the canonicalization rules byte for byte.
#include "enterprise/saml_verify/xml_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::enterprise::saml_verify {
namespace {

// Parses and canonicalizes the document element. A parse failure is recorded as a test failure and
// gives an empty string, so a table loop goes on to its next case.
std::string c14n(const std::string& doc, const std::vector<InclusivePrefix>& inclusive = {}) {
  auto tree = parse_xml_tree(doc);
  EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().text);
  return tree ? canonicalize_exclusive(*tree, {}, inclusive) : std::string();
}

// Wraps inner in depth elements: nested(2, "<leaf/>") gives <e><e><leaf/></e></e>.
std::string nested(int depth, const std::string& inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "</e>";
  return s;
}

TEST(XmlTreeTest, DepthLimitCountsOpenElementsOnly) {
  EXPECT_TRUE(parse_xml_tree(nested(100)).has_value());
  // The leaf sits at level 101 but is self-closing, so it never stays open and does not count. A
  // hundred open elements are the most allowed, and the hundred and first is refused below.
  EXPECT_TRUE(parse_xml_tree(nested(100, "<leaf/>")).has_value());
  auto deep = parse_xml_tree(nested(101));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, XmlTreeError::Kind::TooDeep);
  EXPECT_EQ(deep.error().text, "element nesting exceeds depth 100");
}

TEST(XmlTreeTest, RefusesWhatIsNotAPlainDocument) {
  struct Case {
    std::string doc;
    std::string text;  // empty: any reader description
  };
  // The two UTF-8 indexes are byte offsets from zero: "<a>x" takes 4 bytes, so the bad byte is at
  // 4, and "<a b='" takes 6. One byte is reported each time, because C0 can start no sequence and
  // E0 can't be followed by 80.
  const std::vector<Case> cases = {
      {"<!DOCTYPE a><a/>", "DOCTYPE/DTD is not permitted in SAML responses"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
       "DOCTYPE/DTD is not permitted in SAML responses"},
      {"<a>&x;</a>", ""},
      {"<a><b></a>", ""},
      {"<a>x & y</a>", ""},
      {"<a b='1' b='2'/>", ""},
      {"", ""},
      // Ill-formed UTF-8 that libxml2 itself lets through: overlong forms of '7' and '<'.
      {"<a>x\xc0\xb7</a>", "document is not UTF-8: invalid utf-8 sequence of 1 bytes from index 4"},
      {"<a b='\xe0\x80\xbc'/>", "document is not UTF-8: invalid utf-8 sequence of 1 bytes from index 6"},
  };
  for (const Case& c : cases) {
    auto tree = parse_xml_tree(c.doc);
    // Has to be an ASSERT, because the lines below read error(), which exists only when the
    // document was refused.
    ASSERT_FALSE(tree.has_value()) << c.doc;
    EXPECT_EQ(tree.error().kind, XmlTreeError::Kind::Malformed) << c.doc;
    // The reader's own wording is left open for these cases. They still have to be reported as
    // Malformed, with some description.
    if (!c.text.empty()) {
      EXPECT_EQ(tree.error().text, c.text);
    }
    EXPECT_FALSE(tree.error().text.empty());
  }
}

TEST(XmlTreeTest, NamespacesResolveThroughInScopeBindings) {
  // Lookups compare the resolved namespace and the local name, never the prefix as written. The
  // prefix y is bound nowhere; that does not stop the document from being parsed, it only keeps
  // the element from matching.
  auto tree = parse_xml_tree(
      "<r xmlns:x='urn:x' xmlns='urn:d'><x:a/><b/><c xmlns=''/><y:d/><x:e xmlns:x='urn:other'/></r>");
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(tree->is("urn:d", "r"));
  EXPECT_EQ(children_named(tree->children, "urn:x", "a").size(), 1u);
  EXPECT_EQ(children_named(tree->children, "urn:d", "b").size(), 1u);
  EXPECT_TRUE(children_named(tree->children, "urn:d", "c").empty());  // default undeclared
  EXPECT_TRUE(children_named(tree->children, "urn:y", "d").empty());  // unbound prefix
  EXPECT_TRUE(children_named(tree->children, "urn:x", "e").empty());  // innermost wins
  EXPECT_EQ(children_named(tree->children, "urn:other", "e").size(), 1u);

  // References in a namespace name are decoded exactly once. Both ampersand forms in the first
  // name become "&", while "&amp;#38;" becomes the five characters "&#38;" and must not be decoded
  // again to a single "&". resolve without a prefix returns the default namespace.
  auto amp = parse_xml_tree("<p:r xmlns:p='urn:a&amp;b&#38;c' xmlns='&amp;#38;'/>");
  ASSERT_TRUE(amp.has_value());
  EXPECT_TRUE(amp->is("urn:a&b&c", "r"));
  EXPECT_EQ(amp->resolve(std::nullopt), "&#38;");
}

TEST(XmlTreeTest, TextLookupsAndPrefixLists) {
  auto tree = parse_xml_tree(
      "<r xmlns:ec='http://www.w3.org/2001/10/xml-exc-c14n#'> one <k/> two <only><k/></only>"
      "<ec:InclusiveNamespaces PrefixList='a  #default\tb'/></r>");
  ASSERT_TRUE(tree.has_value());
  // Only the direct text is joined: " one " and " two " give " one  two ", and trimming then
  // removes the outer spaces but keeps the two inner ones.
  EXPECT_EQ(element_text(*tree), "one  two");
  // Index 3 because text counts as a child too: " one ", k, " two ", only.
  const auto* only = std::get_if<XmlElement>(&tree->children[3]);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(element_text(*only), "");
  // Expects the children of the element that holds InclusiveNamespaces. Runs of white space
  // separate the entries, so the double space adds no empty prefix, and "#default" becomes the
  // InclusivePrefix without a name.
  const auto prefixes = inclusive_namespace_prefixes(tree->children);
  ASSERT_EQ(prefixes.size(), 3u);
  EXPECT_EQ(prefixes[0], InclusivePrefix("a"));
  EXPECT_EQ(prefixes[1], InclusivePrefix());
  EXPECT_EQ(prefixes[2], InclusivePrefix("b"));
}

// Only space, tab, CR and LF are trimmed: a NameID or an Issuer that ends in another
// white-space character names someone else. Instructions are no part of the text.
TEST(XmlTreeTest, ElementTextTrimsXmlWhiteSpaceOnly) {
  // In the last case the instruction splits the text into two nodes. Both have to be joined;
  // stopping at the first would shorten the name to "alice", which may be another user.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a> \t\r\n100 \n</a>", "100"},
      {"<a>100\u00a0</a>", "100\u00a0"},
      {"<a>\u00a0</a>", "\u00a0"},
      {"<a>\u2028x\u2029</a>", "\u2028x\u2029"},
      {"<a>\u3000x\u2003</a>", "\u3000x\u2003"},
      {"<a>x\u0085</a>", "x\u0085"},
      {"<a>alice<?pi x?>@example.com</a>", "alice@example.com"},
  };
  for (const auto& [doc, text] : cases) {
    auto tree = parse_xml_tree(doc);
    ASSERT_TRUE(tree.has_value()) << doc;
    EXPECT_EQ(element_text(*tree), text) << doc;
  }
}

TEST(XmlTreeTest, SecondTopLevelElementReplacesTheFirst) {
  auto tree = parse_xml_tree("<a/><b/>");
  // Either behaviour of the reader passes. What the test rules out is that the first element is
  // returned as if the second were not there.
  if (tree) {
    EXPECT_EQ(tree->local_name, "b");
  } else {
    // The reader refuses extra content after the document element.
    EXPECT_EQ(tree.error().kind, XmlTreeError::Kind::Malformed);
  }
}

TEST(ExclusiveC14nTest, CanonicalFormsByteForByte) {
  struct Case {
    const char* name;
    std::string doc;
    std::string canonical;
  };
  // Literal tabs and newlines in an attribute are turned into spaces by the parser, while those
  // written as references survive and are written back as references. Attributes without a
  // namespace come first, and the others are sorted by namespace name and not by prefix: s:type,
  // xml:lang, x:b, since ".../2001/..." sorts before ".../XML/..." and both before "urn:x".
  const std::vector<Case> cases = {
      {"references and escapes", "<a>&amp; &lt; > &#13; \"'</a>", "<a>&amp; &lt; &gt; &#xD; \"'</a>"},
      {"attribute normalisation", "<a v='x\ty\nz' w='p&#9;q&#10;r&#13;' q='&quot;&lt;&gt;'/>",
       "<a q=\"&quot;&lt;>\" v=\"x y z\" w=\"p&#x9;q&#xA;r&#xD;\"></a>"},
      {"comments dropped, PIs kept", "<a><!-- c --><?pi x?>t</a>", "<a><?pi x?>t</a>"},
      {"PI without data, and data as written after the target's space",
       "<a><?pi?><?pi   lead and trail  ?><b><?x-y a='1' ?></b></a>",
       "<a><?pi?><?pi lead and trail  ?><b><?x-y a='1' ?></b></a>"},
      {"attribute order", "<e xmlns:x='urn:x' b='1' a='2' x:c='3'/>", "<e xmlns:x=\"urn:x\" a=\"2\" b=\"1\" x:c=\"3\"></e>"},
      {"default namespace and its undeclaration", "<a xmlns='urn:d'><b xmlns=''><c/></b></a>",
       "<a xmlns=\"urn:d\"><b xmlns=\"\"><c></c></b></a>"},
      {"no default in scope", "<a><b/></a>", "<a><b></b></a>"},
      {"unused declarations left out", "<r xmlns:u='urn:u' xmlns:p='urn:p'><p:a><p:b/></p:a></r>",
       "<r><p:a xmlns:p=\"urn:p\"><p:b></p:b></p:a></r>"},
      {"xml prefix has no binding", "<a xml:lang='en' b='1'/>", "<a b=\"1\" xml:lang=\"en\"></a>"},
      {"xml attributes ordered by the XML namespace", "<a z='1' xml:lang='en' b='2'/>",
       "<a b=\"2\" z=\"1\" xml:lang=\"en\"></a>"},
      {"xml namespace between others",
       "<a xmlns:x='urn:x' xmlns:s='http://www.w3.org/2001/XMLSchema-instance' s:type='t' xml:lang='en' x:b='1' "
       "c='2'/>",
       "<a xmlns:s=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:x=\"urn:x\" c=\"2\" s:type=\"t\" "
       "xml:lang=\"en\" x:b=\"1\"></a>"},
      {"xml prefix declared but never rendered",
       "<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:space='preserve'><b xml:lang='fr'/></a>",
       "<a xml:space=\"preserve\"><b xml:lang=\"fr\"></b></a>"},
      {"other white space is text", "<a>\u00a0100\u00a0<![CDATA[\u3000]]></a>", "<a>\u00a0100\u00a0\u3000</a>"},
      {"undeclared prefix kept", "<q:a/>", "<q:a></q:a>"},
      {"CDATA becomes text", "<a><![CDATA[<x> & y]]></a>", "<a>&lt;x&gt; &amp; y</a>"},
      {"ampersands in namespace names", "<a xmlns='u&amp;&#38;' xmlns:p='urn:a&amp;b' p:x='1'/>",
       "<a xmlns=\"u&amp;&amp;\" xmlns:p=\"urn:a&amp;b\" p:x=\"1\"></a>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c14n(c.doc), c.canonical) << c.name;
    // Canonicalizing a canonical form must change nothing. This catches an escape that the parser
    // would read back as something else, such as a carriage return written out raw.
    EXPECT_EQ(c14n(c.canonical), c.canonical) << c.name << ": not a fixed point";
  }
}

TEST(ExclusiveC14nTest, SubtreeDeclaresInheritedNamespacesWhereUsed) {
  auto tree = parse_xml_tree(
      "<r xmlns:s='urn:s' xmlns:u='urn:u' xmlns:k='urn:k'><s:a><s:b/><c k:at='1'/></s:a></r>");
  ASSERT_TRUE(tree.has_value());
  // The root has no white space before its first element, so child 0 is s:a. It is canonicalized
  // alone, yet its prefixes still resolve to the declarations on the root.
  const auto& sub = std::get<XmlElement>(tree->children[0]);
  // s is declared on s:a and not repeated on s:b, which inherits it in the output. k appears only
  // on c, the first element to use it, and u is left out because nothing uses it.
  EXPECT_EQ(canonicalize_exclusive(sub, {}, {}),
            "<s:a xmlns:s=\"urn:s\"><s:b></s:b><c xmlns:k=\"urn:k\" k:at=\"1\"></c></s:a>");
  // A prefix of the inclusive list is declared where it is in scope and not yet rendered.
  EXPECT_EQ(canonicalize_exclusive(sub, {}, {InclusivePrefix("u")}),
            "<s:a xmlns:s=\"urn:s\" xmlns:u=\"urn:u\"><s:b></s:b><c xmlns:k=\"urn:k\" k:at=\"1\"></c></s:a>");
}

TEST(ExclusiveC14nTest, EscapeHelpers) {
  // The two contexts escape different sets. In attributes a tab or newline has to be a reference,
  // or parsing would turn it into a space, and ">" stays as it is. In text ">" is escaped while
  // quotes stay.
  EXPECT_EQ(escape_attribute_c14n("&<\"\t\n\r>'"), "&amp;&lt;&quot;&#x9;&#xA;&#xD;>'");
  EXPECT_EQ(escape_text_c14n("&<>\r\"'"), "&amp;&lt;&gt;&#xD;\"'");
}

}  // namespace
}  // namespace verided::enterprise::saml_verify
