// The embedding wire formats: request bodies byte for byte against golden files, and the
// reply decoders, which refuse every entry they cannot read, with fixed error texts;
// vectors are 64-bit floats.
#include "llm/embeddings.hpp"

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "llm/google.hpp"

namespace verided::llm {
namespace {

using testing::golden;
using V = EmbeddingVectors;

// The third text holds quotes and a newline, so the golden bodies also cover the escaping of
// strings inside JSON.
const std::vector<std::string> kTexts{"alpha", "beta", "\"quoted\"\n"};

TEST(EmbeddingRequest, BodiesMatchTheGoldenFiles) {
  EXPECT_EQ(ollama::embed_request_body("nomic-embed-text", kTexts).dump(),
            golden("embed_ollama.json"));
  EXPECT_EQ(huggingface::embedding_request_body(kTexts).dump(), golden("embed_huggingface.json"));
  EXPECT_EQ(google::build_embed_request("text-embedding-004", kTexts, 256).dump(),
            golden("embed_gemini.json"));
  // The name that already has its "models/" prefix must give the same golden body as the bare name
  // above: the prefix is added when missing and not doubled when present.
  EXPECT_EQ(google::build_embed_request("models/text-embedding-004", kTexts, 256).dump(),
            golden("embed_gemini.json"));
  EXPECT_EQ(google::build_embed_request("m", {"x"}).dump(),
            R"({"requests":[{"content":{"parts":[{"text":"x"}]},"model":"models/m"}]})");
  // The prefix alone counts as already prefixed and comes back unchanged, while "model" merely
  // resembles it and gets the prefix.
  EXPECT_EQ(google::embed_model_path("models/"), "models/");
  EXPECT_EQ(google::embed_model_path("model"), "models/model");
}

struct DecodeCase {
  std::string body;
  // The error text is written without the "serialization error: " in front, which expect_decodes
  // adds before it compares.
  Result<V, std::string> want;  // the vectors, or the error's display text
};

// Runs one decoder over a table of bodies. A failing ASSERT returns from this helper, so the cases
// after it are not run, and the helper has to return void for ASSERT to compile.
template <class Decode>
void expect_decodes(Decode decode, const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    auto got = decode(c.body);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.want) << c.body;
    } else {
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_EQ(got.error().kind(), WireError::Kind::Malformed);
      EXPECT_EQ(got.error().to_string(), "serialization error: " + c.want.error()) << c.body;
    }
  }
}

Result<V, std::string> err(std::string text) { return unexpected(std::move(text)); }

TEST(EmbeddingResponse, OllamaRefusesEveryMalformedEntry) {
  // One bad value or entry refuses the whole reply, even after a good one, as with [1] before {}.
  // An empty list is a valid reply without vectors. 18446744073709551615 does not fit a signed
  // 64-bit integer; it is read as a double and rounds just as the literal beside it does.
  expect_decodes(ollama::parse_embed_response,
                 {
                     {R"({"embeddings":[]})", V{}},
                     {R"({"embeddings":[[1,2.5,-3],[]]})", V{{1.0, 2.5, -3.0}, {}}},
                     {R"({"embeddings":[[18446744073709551615]]})", V{{18446744073709551615.0}}},
                     {R"({"embeddings":[[1,"x"]]})",
                      err("embedding value is not a number in Ollama response")},
                     {R"({"embeddings":[[1],{}]})",
                      err("embedding element is not an array in Ollama response")},
                     {R"({"embedding":[]})", err("missing 'embeddings' array in Ollama response")},
                     {"[]", err("missing 'embeddings' array in Ollama response")},
                     {"{", err(core::json::parse("{").error().to_string())},
                 });
}

TEST(EmbeddingResponse, GoogleRefusesNonNumbersAndEntriesWithoutValues) {
  // A null among the numbers is refused and not skipped, since [1,null,2] would otherwise turn
  // into a vector of two values. For "oops" this decoder puts its own words before the parser's
  // text, where the Ollama decoder passes that text on alone.
  expect_decodes(
      google::parse_embed_response,
      {
          {R"({"embeddings":[{"values":[1,2]},{"values":[]}]})", V{{1.0, 2.0}, {}}},
          {R"({"embeddings":[{"values":[1,null,2]}]})", err("google embed: embedding value is not a number")},
          {R"({"embeddings":[]})", V{}},
          {R"({"embeddings":[{"values":[1]},{"value":[]}]})",
           err("google embed: missing 'values' array in embedding entry")},
          {R"({"embeddings":{}})", err("google embed: missing 'embeddings' array in response")},
          {"oops", err("google embed: invalid JSON response: " +
                       core::json::parse("oops").error().to_string())},
      });
}

TEST(EmbeddingResponse, HuggingFaceFirstElementPicksTheReader) {
  const std::string unexpected_format = "unexpected embedding response format from HuggingFace";
  // A first element that is an array picks the reader of nested arrays, an object the reader of
  // TEI entries. The later elements must then fit that reader, so the two mixed lists fail with
  // different texts. An empty list has no first element to pick by and is refused, unlike in the
  // other three decoders.
  expect_decodes(huggingface::parse_embedding_response,
                 {
                     {"[[0.1,0.2],[0.3]]", V{{0.1, 0.2}, {0.3}}},
                     {R"([{"embedding":[0.5,1]},{"embedding":[]}])", V{{0.5, 1.0}, {}}},
                     {"[]", err(unexpected_format)},
                     {"[1,2]", err(unexpected_format)},
                     {"{}", err(unexpected_format)},
                     {R"([{"embedding":[0.1]},[0.2]])",
                      err("missing 'embedding' field in TEI response object")},
                     {R"([[0.1],{"embedding":[0.2]}])", err("embedding element is not an array")},
                     {R"([{"embedding":[0.1,"x"]}])", err("embedding value is not a number")},
                     {R"([[0.1,true]])", err("embedding value is not a number")},
                 });
}

TEST(EmbeddingResponse, OpenAiEntriesAreSortedByIndexAndMalformedOnesRefused) {
  const std::string no_entry = "embedding entry without an index and an embedding array in OpenAI response";
  // Entries arriving with the indexes 2, 0, 1, 1 come out as 0, 1, 1, 2. A repeated index is not
  // refused: both vectors are kept, in the order they arrived, so [1] stays before [1.5]. A
  // missing or negative index, an embedding that is a string and an entry that is no object share
  // one error text.
  expect_decodes(
      openai::parse_embeddings_response,
      {
          {R"({"data":[{"index":2,"embedding":[2]},{"index":0,"embedding":[0]},{"index":1,"embedding":[1]},)"
           R"({"index":1,"embedding":[1.5]}]})",
           V{{0.0}, {1.0}, {1.5}, {2.0}}},
          {R"({"data":[]})", V{}},
          {R"({"data":[{"index":0,"embedding":[0,"x"]}]})", err("embedding value is not a number in OpenAI response")},
          {R"({"data":[{"embedding":[9]}]})", err(no_entry)},
          {R"({"data":[{"index":-1,"embedding":[9]}]})", err(no_entry)},
          {R"({"data":[{"index":0,"embedding":"AAAA"}]})", err(no_entry)},
          {R"({"data":["junk"]})", err(no_entry)},
          {R"({"object":"list"})", err("missing 'data' array in OpenAI embeddings response")},
      });
}

}  // namespace
}  // namespace verided::llm
