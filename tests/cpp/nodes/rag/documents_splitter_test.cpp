// The document loader and the text splitter: configuration checks, counts in bytes and
// words, and the three strategies' chunks.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "nodes/rag/splitter.hpp"
#include "rag_test_support.hpp"

namespace verided::nodes::rag {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using testing::run_rag;
using testing::strings_of;

// Tests the two nodes that prepare text: the loader, which wraps content with its counts and
// metadata, and the splitter, which cuts text into chunks. Settings are checked when a node is
// created and inputs when it runs, so tests of bad settings stop at creation while the others run
// the node. The units differ: the loader's char_count is in bytes, whereas the splitter's fixed
// windows are measured in characters. This helper builds long inputs and the chunks expected from
// them.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DocumentLoader, CountsBytesAndWordsAndRefusesMetadataOfAnotherKind) {
  struct Case {
    Value content;
    Value metadata;
    std::int64_t char_count;
    std::int64_t word_count;
    ValueMap expected_metadata;
  };
  // "héllo" counts 6 because é takes two bytes. In the fourth case the no-break space takes two
  // bytes and the ideographic space three, so 1 + 2 + 1 + 3 + 1 = 8, and both separate words,
  // giving 3.
  const Case cases[] = {
      {"", Value(), 0, 0, {}},
      {" a  b ", Value(), 6, 2, {}},
      {"héllo", Value(), 6, 1, {}},
      {"x\u00a0y\u3000z", Value(), 8, 3, {}},
      {"one", Value(ValueMap{{"k", 1}}), 3, 1, {{"k", 1}}},
  };
  for (const Case& c : cases) {
    ValueMap inputs{{"content", c.content}};
    // A null in the table means that the input is left out altogether; the node then reports an
    // empty object.
    if (!c.metadata.is_null()) inputs.insert("metadata", c.metadata);
    auto out = run_rag("DocumentLoaderNode", {}, std::move(inputs));
    ASSERT_TRUE(out) << error_of(out);
    const ValueMap& doc = out->find("document")->as_object();
    EXPECT_EQ(*doc.find("content"), c.content);
    EXPECT_EQ(*doc.find("char_count"), Value(c.char_count)) << c.content.debug();
    EXPECT_EQ(*doc.find("word_count"), Value(c.word_count)) << c.content.debug();
    EXPECT_EQ(*doc.find("metadata"), Value(c.expected_metadata));
    EXPECT_EQ(*doc.find("source_type"), Value("string"));
  }
  for (const auto& [metadata, kind] : {std::pair{Value("not an object"), "a string"},
                                       std::pair{Value(core::Array{1}), "an array"}})
    EXPECT_EQ(error_of(run_rag("DocumentLoaderNode", {}, {{"content", "one"}, {"metadata", metadata}})),
              fmt::format("invalid input 'metadata': expected an object, got {} (value not shown)", kind));
  // An undeclared setting is refused at creation, before there is any input to look at.
  EXPECT_FALSE(testing::create("DocumentLoaderNode", {{"unknown", 1}}));
}

TEST(DocumentLoader, AcceptsOnlyTheStringSourceAndNeedsTextContent) {
  auto pdf = testing::create("DocumentLoaderNode", {{"source_type", "pdf"}});
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().message(), "invalid input 'source_type': expected one of \"string\", got \"pdf\"");
  // An empty source type is refused, not read as unset. The next check shows that letter case does
  // not matter.
  EXPECT_FALSE(testing::create("DocumentLoaderNode", {{"source_type", ""}}));
  EXPECT_TRUE(testing::create("DocumentLoaderNode", {{"source_type", "String"}}));
  EXPECT_EQ(testing::create("DocumentLoaderNode", {{"source_type", 3}}).error().message(),
            "invalid input 'source_type': expected a string, one of \"string\", got an integer (value not shown)");
  // An empty configuration is accepted, so missing or wrong content shows up when the node runs.
  EXPECT_EQ(error_of(run_rag("DocumentLoaderNode", {}, {})), "missing required input: content");
  EXPECT_EQ(error_of(run_rag("DocumentLoaderNode", {}, {{"content", 5}})),
            "invalid input 'content': expected a string, got an integer (value not shown)");
}

TEST(TextSplitter, RefusesBadSettingsInOrder) {
  struct Case {
    ValueMap config;
    std::string error;  // empty: accepted
  };
  // Cases with two faults fix the order: the strategy is reported before a zero chunk_size, and a
  // zero chunk_size before an overlap that is too large. A chunk_size of 50 alone fails because
  // the default overlap is also 50 and must be smaller; 51 is the least that passes with it.
  // Strategy names ignore case and take a hyphen for an underscore.
  const Case cases[] = {
      {{{"strategy", "sentense"}, {"chunk_size", 0}},
       "invalid input 'strategy': expected one of \"fixed_size\", \"sentence\", \"paragraph\", got \"sentense\" (did you "
       "mean \"sentence\"?)"},
      {{{"strategy", "Sentence"}}, ""},
      {{{"strategy", "Fixed-Size"}}, ""},
      {{{"chunk_size", 0}, {"overlap", 100}}, "node execution failed: chunk_size must be greater than 0"},
      // A negative size read as unsigned would be no bound at all; one of another kind is never
      // the default in its place.
      {{{"overlap", -1}}, "invalid input 'overlap': expected a non-negative integer, got -1"},
      {{{"chunk_size", -1}}, "invalid input 'chunk_size': expected a non-negative integer, got -1"},
      {{{"chunk_size", 50.0}}, "invalid input 'chunk_size': expected a non-negative integer, got a float (value not shown)"},
      {{{"overlap", "5"}}, "invalid input 'overlap': expected a non-negative integer, got a string (value not shown)"},
      {{{"chunk_size", 50}}, "node execution failed: overlap (50) must be less than chunk_size (50)"},
      {{{"chunk_size", 1000}, {"whatever", true}},
       "unknown parameter(s) for node 'TextSplitterNode': [\"whatever\"] (declared: [\"text\", \"chunk_size\", "
       "\"overlap\", \"strategy\"])"},
      {{{"strategy", 7}},
       "invalid input 'strategy': expected a string, one of \"fixed_size\", \"sentence\", \"paragraph\", got an integer "
       "(value not shown)"},
      {{{"chunk_size", 51}}, ""},
  };
  for (const Case& c : cases) {
    auto node = testing::create("TextSplitterNode", c.config);
    if (c.error.empty()) {
      EXPECT_TRUE(node) << c.config.debug();
    } else {
      ASSERT_FALSE(node) << c.config.debug();
      EXPECT_EQ(node.error().message(), c.error);
    }
  }
}

TEST(TextSplitter, SplitsByEachStrategy) {
  struct Case {
    std::string strategy;
    std::int64_t chunk_size;
    std::int64_t overlap;
    std::string text;
    std::vector<std::string> chunks;
  };
  const std::string a1200 = repeat("a", 1200);
  // Fixed windows start chunk_size − overlap apart: 1200 characters at 500 and 50 start at 0, 450
  // and 900, and the last holds 300. Splitting stops once a window reaches the end, so "abcd" at 2
  // and 1 has no final "d". Windows are trimmed and blank ones dropped. Sentences and paragraphs
  // are packed while they fit and joined by one space; "Hello world." fills a size of 12 exactly.
  // A sentence longer than the size stays whole. Each dot ends a sentence, hence "Wait. . . what",
  // and CRLF pairs do not part paragraphs.
  const Case cases[] = {
      {"fixed_size", 500, 50, a1200, {repeat("a", 500), repeat("a", 500), repeat("a", 300)}},
      // Characters, not bytes: 600 two-byte characters give windows of 500 and 150.
      {"fixed_size", 500, 50, repeat("é", 600), {repeat("é", 500), repeat("é", 150)}},
      {"fixed_size", 4, 1, "abcd", {"abcd"}},
      {"fixed_size", 2, 1, "abcd", {"ab", "bc", "cd"}},
      {"fixed_size", 3, 0, " \u3000\t \n ", {}},
      {"fixed_size", 3, 0, "ab  cd", {"ab", "cd"}},
      {"fixed_size", testing::kEverything, 50, "  x y \n", {"x y"}},
      {"sentence", 500, 0, "Hello world. How are you? Fine", {"Hello world. How are you? Fine"}},
      {"sentence", 12, 0, "Hello world. How are you? Fine", {"Hello world.", "How are you?", "Fine"}},
      {"sentence", 500, 0, "Wait... what", {"Wait. . . what"}},
      {"sentence", 5, 0, "A very long sentence. B!", {"A very long sentence.", "B!"}},
      {"sentence", testing::kEverything, 0, "a. b! c? d", {"a. b! c? d"}},
      // Trimming takes whole multi-byte white space off either end, never a lone byte.
      {"sentence", testing::kEverything, 0, "\u2003Hi there.\u00a0 \u00dcn\u00ef\u3000", {"Hi there. \u00dcn\u00ef"}},
      {"sentence", testing::kEverything, 0, "ab\x80 \u2029", {"ab\x80"}},
      {"fixed_size", 2, 0, "\u00e9\u2028 x\u3000\u3000", {"\u00e9", "x"}},
      {"paragraph", 500, 0, "A\n\n\nB", {"A B"}},
      {"paragraph", 1, 0, "A\n\n\nB", {"A", "B"}},
      {"paragraph", 1, 0, "A\r\n\r\nB", {"A\r\n\r\nB"}},
      {"paragraph", 1, 0, "\n\n\n\n", {}},
      {"sentence", 500, 0, "", {}},
      {"paragraph", 500, 0, "", {}},
      {"fixed_size", 500, 0, "", {}},
  };
  for (const Case& c : cases) {
    auto out = run_rag("TextSplitterNode", {{"strategy", c.strategy}, {"chunk_size", c.chunk_size}, {"overlap", c.overlap}},
                       {{"text", c.text}});
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(strings_of(*out->find("chunks")), c.chunks) << c.strategy << " " << c.chunk_size << " '" << c.text << "'";
    // The count must match the chunks left after blank ones are dropped, so text made of white
    // space alone reports 0.
    EXPECT_EQ(*out->find("count"), Value(static_cast<std::int64_t>(c.chunks.size())));
  }
  EXPECT_EQ(error_of(run_rag("TextSplitterNode", {}, {{"text", Value(core::Array{})}})),
            "invalid input 'text': expected a string, got an array (value not shown)");
}

TEST(TextSplitter, FixedWindowsNeverCutACharacterAndOverlapByCharacters) {
  // Mixed one- to four-byte characters; every window must be whole characters and each
  // next window starts chunk_size - overlap characters later.
  const std::string text = repeat("aé€𝄞", 50);
  // Calls the splitter directly, without a node. Windows of 7 with an overlap of 3 advance by 4
  // characters, so the starts are 0, 4, 8 and so on.
  const auto chunks = split_fixed_size(text, 7, 3);
  ASSERT_FALSE(chunks.empty());
  std::u32string all;
  // Decodes the text into one element per character, so that the windows expected below can be cut
  // by character index. The step is the length of each sequence in bytes.
  for (std::size_t i = 0; i < text.size();) {
    auto seq = core::utf8::next(text, i);
    all += seq.scalar;
    i += seq.length;
  }
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    ASSERT_TRUE(core::utf8::is_valid(chunks[k]));
    // substr shortens the last window at the end of the text, just as the splitter is expected to
    // do.
    std::u32string expected = all.substr(k * 4, 7);
    std::string encoded;
    for (char32_t c : expected) core::utf8::append(encoded, c);
    EXPECT_EQ(chunks[k], encoded) << k;
  }
  // There are 4 × 50 = 200 characters, so 193 / 4 + 2 = 50 windows. The window starting at 192
  // ends at 199, one short of the end, so one more starts at 196 and holds the last 4.
  EXPECT_EQ(chunks.size(), (all.size() - 7) / 4 + 2);
}

}  // namespace
}  // namespace verided::nodes::rag
