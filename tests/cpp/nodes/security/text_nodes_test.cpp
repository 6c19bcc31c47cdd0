// OutputEncodingNode and InputSanitizationNode: the encodings and the four cleaning modes
// with their notes.
#include <gtest/gtest.h>

#include "security_test_support.hpp"

namespace verided::nodes::security {
namespace {

using core::Value;
using core::ValueMap;
using namespace security::testing;

// Feeds fixed texts to the encoding and cleaning nodes and compares results, notes and error texts
// literally. Encoding gives the text and the name of the encoding used. Cleaning gives the text, a
// list of notes and, checked in the non-HTML modes, a flag for whether the text changed; notes and
// flag are independent of each other. strings() reads the note list in order, or gives one failure
// marker for a failed run; in a successful run the key must name an array of strings.
std::vector<std::string> strings(const workflow::NodeResult& r, std::string_view key) {
  std::vector<std::string> out;
  if (!r) return {"<failed: " + r.error().message() + ">"};
  for (const Value& v : r->find(key)->as_array()) out.push_back(v.as_string().str());
  return out;
}

TEST(OutputEncodingNode, EncodesEachForm) {
  auto factory = output_encoding_factory();
  auto node = make_node(*factory);
  struct Case {
    const char* data;
    const char* encoding;
    const char* encoded;
  };
  // html escapes '&', '<' and '>' and leaves quotes alone, while url leaves just letters and
  // digits of ASCII, so even '-', '.', '_' and '~' become escapes. "~~~" is three bytes of 0x7E,
  // in groups of six bits 31, 39, 57 and 62, which gives "fn5" and then the symbol 62, where the
  // two base64 alphabets differ. "ab" shows that base64url drops the padding. json adds the outer
  // quotes and escapes the control byte 0x01, but not '/', 0x7F or UTF-8 text.
  const Case cases[] = {
      {"a<b & c>d \"q\" 'a'", "html", "a&lt;b &amp; c&gt;d \"q\" 'a'"},
      {"a b&c-d.e_f~g", "url", "a%20b%26c%2Dd%2Ee%5Ff%7Eg"},
      {"caf\xC3\xA9", "url", "caf%C3%A9"},
      {"~~~", "base64", "fn5+"},
      {"~~~", "base64url", "fn5-"},
      {"ab", "base64", "YWI="},
      {"ab", "base64url", "YWI"},
      {"abc", "hex", "616263"},
      {"\"hi\"\n", "json", "\"\\\"hi\\\"\\n\""},
      {"\x01/\x7f\xC3\xA9", "json", "\"\\u0001/\x7f\xC3\xA9\""},
      {"", "json", "\"\""},
      {"", "base64", ""},
      {"", "url", ""},
  };
  for (const Case& c : cases) {
    const auto r = run(*node, ValueMap{{"data", c.data}, {"encoding", c.encoding}});
    EXPECT_EQ(text_of(r, "encoded"), c.encoded) << c.encoding << " " << c.data;
    // Each table row uses the node's own spelling of the name, so the output has to equal the
    // input here.
    EXPECT_EQ(text_of(r, "encoding_used"), c.encoding);
  }
  // Both inputs are of the wrong kind; data is the one reported, so it is checked first.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"data", 5}, {"encoding", 5}})),
            "invalid input 'data': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node, ValueMap{{"data", "x"}})), "missing required input: encoding");
  EXPECT_EQ(text_of(run(*node, ValueMap{{"data", "<"}, {"encoding", "HTML"}}), "encoded"), "&lt;");
  // Case and the hyphen are folded, and the output carries the plain spelling instead of the one
  // given.
  EXPECT_EQ(text_of(run(*node, ValueMap{{"data", "x"}, {"encoding", "Base64-URL"}}), "encoding_used"), "base64url");
  // A near miss earns a suggestion but is never taken for the encoding it resembles.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"data", "x"}, {"encoding", "htm"}})),
            "invalid input 'encoding': expected one of \"html\", \"url\", \"base64\", \"base64url\", \"hex\", \"json\", "
            "got \"htm\" (did you mean \"html\"?)");
}

class InputSanitizationNode : public ::testing::Test {
 protected:
  // Without an allow argument the input is left out, so the node's own element list applies; an
  // empty array would be a list of its own.
  workflow::NodeResult clean(std::string input, std::string type, std::optional<Value> allow = {}) {
    ValueMap in{{"input", std::move(input)}, {"sanitization_type", std::move(type)}};
    if (allow) in.insert("allow_tags", std::move(*allow));
    return run(*node_, std::move(in));
  }
  std::unique_ptr<workflow::NodeFactory> factory_ = input_sanitization_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

TEST_F(InputSanitizationNode, SqlFilenameAndUrlModesWithTheirNotes) {
  struct Case {
    const char* input;
    const char* type;
    const char* sanitized;
    std::vector<std::string> notes;
    bool changed;
  };
  // sql_safe doubles quotes, drops semicolons and puts a backslash before '%' and '_'. Suspicious
  // patterns are noted in lower case but left in the text, so "x -- y" has a note and no change.
  // filename drops ".." first: "../etc/passwd" becomes "/etc/passwd" and then "etcpasswd". Spaces
  // and dots at the ends are trimmed without a note, so "  a.txt  " has a change and no note. url
  // empties the whole text for a dangerous scheme and otherwise escapes, '/' included.
  const Case cases[] = {
      {"O'Brien; 100%", "sql_safe", "O''Brien 100\\%", {"single quote escaped", "semicolons removed", "'%' escaped"}, true},
      {"a_b_c", "sql_safe", "a\\_b\\_c", {"'_' escaped"}, true},
      {"x -- y", "sql_safe", "x -- y", {"SQL injection pattern detected: -- "}, false},
      {"admin' OR '1'='1", "sql_safe", "admin'' OR ''1''=''1",
       {"single quote escaped", "SQL injection pattern detected: ' or '"}, true},
      {"a or 1=1", "sql_safe", "a or 1=1",
       {"SQL injection pattern detected: 1=1", "SQL injection pattern detected: or 1=1"}, false},
      {"../etc/passwd", "filename", "etcpasswd", {"path traversal sequences removed", "path separators removed"}, true},
      {" report?.txt. ", "filename", "report.txt", {"illegal filename characters removed"}, true},
      {"  a.txt  ", "filename", "a.txt", {}, true},
      {"...", "filename", "", {"path traversal sequences removed"}, true},
      {"JavaScript:alert(1)", "url", "", {"dangerous URL scheme blocked: JavaScript"}, true},
      {"a b/c", "url", "a%20b%2Fc", {"unsafe URL characters encoded"}, true},
      {"abc123", "url", "abc123", {}, false},
      {"\xC3\xA9", "url", "%C3%A9", {"unsafe URL characters encoded"}, true},
  };
  for (const Case& c : cases) {
    const auto r = clean(c.input, c.type);
    EXPECT_EQ(text_of(r, "sanitized"), c.sanitized) << c.input;
    // Compared as a list, so the order of the notes counts as well as their wording.
    EXPECT_EQ(strings(r, "removed_elements"), c.notes) << c.input;
    // The flag can be read from a successful run alone; a failed one has already been reported by
    // the two lines above.
    if (r) EXPECT_EQ(r->find("changes_made")->as_bool(), c.changed) << c.input;
  }
  // The length is given because a std::string made from the bare literal would end at the null
  // byte.
  const auto nul = clean(std::string("a\0b", 3), "filename");
  EXPECT_EQ(text_of(nul, "sanitized"), "ab");
  EXPECT_EQ(strings(nul, "removed_elements"), std::vector<std::string>{"null bytes removed"});
}

TEST_F(InputSanitizationNode, HtmlModeCleansUnderThePolicy) {
  struct Case {
    const char* input;
    const char* sanitized;
    std::vector<std::string> notes;
  };
  // script and style lose their content with the element, while an unknown element loses its tags
  // and keeps its text. Links gain a rel attribute, and that alone earns the "stripped or
  // modified" note in the https row. Where a dangerous pattern is named, the general note does not
  // appear beside it. Text that is already escaped comes back as it was, without a note.
  const Case cases[] = {
      {"plain text, no markup", "plain text, no markup", {}},
      {"<p>hi<script>alert(1)</script></p>", "<p>hi</p>", {"removed dangerous pattern: <script"}},
      {"<custom>text</custom>", "text", {"HTML tags stripped or modified"}},
      {"<a href=\"javascript:alert(1)\" onclick=\"x()\">go</a>", "<a rel=\"noopener noreferrer\">go</a>",
       {"removed dangerous pattern: javascript:", "removed dangerous pattern: onclick="}},
      {"<a href=\"https://example.com/?a=1&amp;b=2\" title=\"t\">x</a>",
       "<a href=\"https://example.com/?a=1&amp;b=2\" title=\"t\" rel=\"noopener noreferrer\">x</a>",
       {"HTML tags stripped or modified"}},
      {"<img src=x onerror=alert(1)>", "<img src=\"x\">", {"removed dangerous pattern: onerror="}},
      {"<style>p{}</style><b style=\"c\">bold</b>", "<b>bold</b>", {"HTML tags stripped or modified"}},
      {"<!-- note --><i>x</i>", "<i>x</i>", {"HTML tags stripped or modified"}},
      {"a &lt; b", "a &lt; b", {}},
  };
  for (const Case& c : cases) {
    const auto r = clean(c.input, "html");
    EXPECT_EQ(text_of(r, "sanitized"), c.sanitized) << c.input;
    EXPECT_EQ(strings(r, "removed_elements"), c.notes) << c.input;
  }
}

TEST_F(InputSanitizationNode, AllowTagsReplacesTheElementsAndRefusesScriptAndStyle) {
  // The list replaces the default and does not extend it: <i> is kept under the default above but
  // stripped here. Naming "b" twice does no harm, and an allowed custom element keeps title but
  // loses id.
  const auto only_b = clean("<b>x</b><i>y</i><custom title=\"t\" id=\"i\">z</custom>", "html",
                            core::Array{Value("b"), Value("custom"), Value("b")});
  EXPECT_EQ(text_of(only_b, "sanitized"), "<b>x</b>y<custom title=\"t\">z</custom>");
  // A tag name of another kind is refused, not dropped from the list.
  EXPECT_EQ(error_of(clean("<b>x</b>", "html", core::Array{Value("b"), Value(3)})),
            "invalid input 'allow_tags[1]': expected a string, got an integer (value not shown)");
  // The valid "b" beside it does not save the call: one refused name fails the whole run.
  for (const char* refused : {"script", "style"})
    EXPECT_EQ(error_of(clean("<b>x</b>", "html", core::Array{Value("b"), Value(refused)})),
              std::string("invalid input 'allow_tags': expected element names other than script and style, got ") +
                  refused);
  // Outside html mode the list plays no part.
  EXPECT_TRUE(clean("x", "url", core::Array{Value("script")}));
  // Deep nesting is walked without recursion.
  std::string deep;
  // The elements are never closed, so each one nests in the one before, 5000 levels deep. A
  // recursive walk of that tree could use up the stack.
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  EXPECT_TRUE(clean(deep + "x", "html"));
}

TEST_F(InputSanitizationNode, ChecksItsInputsInOrder) {
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"input", 1}, {"sanitization_type", 2}})),
            "invalid input 'input': expected a string, got an integer (value not shown)");
  // The empty array is a valid list, so the missing type is the one thing left to report.
  EXPECT_EQ(error_of(run(*node_, ValueMap{{"input", "x"}, {"allow_tags", core::Array{}}})),
            "missing required input: sanitization_type");
  EXPECT_EQ(text_of(clean("<b>x</b>", "HTML"), "sanitized"), text_of(clean("<b>x</b>", "html"), "sanitized"));
  // The hyphen and the upper case are folded, so both calls run the same mode.
  EXPECT_EQ(text_of(clean("a'b", "SQL-Safe"), "sanitized"), text_of(clean("a'b", "sql_safe"), "sanitized"));
  EXPECT_EQ(error_of(clean("x", "htlm")),
            "invalid input 'sanitization_type': expected one of \"html\", \"sql_safe\", \"filename\", \"url\", got "
            "\"htlm\" (did you mean \"html\"?)");
}

}  // namespace
}  // namespace verided::nodes::security
