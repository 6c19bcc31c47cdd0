// EmbeddingNode against the fake provider on loopback: one row per provider and request
// form, the texts taken from the inputs, the reply mapped into vectors and usage, the
// failure texts, refused redirects, the governance gate, concurrent executions and keys
// kept out of every text.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/ai_test_support.hpp"
#include "nodes/ai/provider_fixture.hpp"
#include "support/event_capture.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::ai {
namespace {

using core::Value;
using core::ValueMap;
using test_support::ScopedEnv;
using test_support::ScopedPosture;
using testing::error_of;
using testing::run;
using verided::testing::LlmProviderFake;
using verided::testing::ServerReply;

// The key carries the marker SECRET, which the last test looks for in all the errors and events it
// collects. A key without that marker would let that test pass while a leak went unseen.
constexpr const char* kEmbeddingKey = "sk-embed-SECRET-7373";

// A fake provider, every key variable set to its key, no default model, posture off.
class EmbeddingNodeTest : public test_support::ProviderNodeTest {
 protected:
  EmbeddingNodeTest() : ProviderNodeTest(kEmbeddingKey, {"EMBEDDING_MODEL"}) {}
  // Every call builds a fresh node whose base URLs come from the fixture, so its requests reach
  // the fake provider. Configuration is fixed at this point: a test that needs another time-out or
  // an opt-out makes a second node instead of changing one.
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) {
    return node_of([](ProviderBaseUrls urls) { return embedding_factory(std::move(urls)); }, std::move(config));
  }
  // Call this only after a request has been recorded, since back() on an empty list is undefined.
  std::string last_body() const { return fake_.requests().back().body; }
};

// The elements are built from doubles, so the expected vectors hold floats and not integers.
core::Array embedding_vector_of(const std::vector<double>& numbers) {
  return core::Array(numbers.begin(), numbers.end());
}

// Embeddings produce no completion, so completion_tokens is expected as 0 even where the
// provider's reply leaves it out.
ValueMap embedding_usage_of(std::int64_t prompt, std::int64_t total) {
  return ValueMap{{"prompt_tokens", prompt}, {"completion_tokens", 0}, {"total_tokens", total}};
}

// Crosses six models with three input forms and compares the recorded request and the whole output
// map for each pair. The model name alone decides path and key header; the body has the same shape
// for all of them.
TEST_F(EmbeddingNodeTest, EachProviderAndRequestFormGetsTheEmbeddingsRequest) {
  struct Provider {
    std::string model;
    std::string target;
    std::string auth_header;
    std::string auth_value;
  };
  const std::string bearer = fmt::format("Bearer {}", kEmbeddingKey);
  // The slash in the Gemini model name is expected as %2F, so that the name stays one path
  // segment. That row also sends the bare key in its own header, where the others send it behind
  // "Bearer".
  const std::vector<Provider> providers{
      {"gpt-embed-small", "/v1/embeddings", "authorization", bearer},
      {"claude-embed", "/v1/embeddings", "authorization", bearer},
      {"gemini-embedding/001", "/v1beta/models/gemini-embedding%2F001:embedContent", "x-goog-api-key", kEmbeddingKey},
      {"mistral-embed", "/v1/embeddings", "authorization", bearer},
      {"command-embed", "/v1/embeddings", "authorization", bearer},
      {"deepseek-embed", "/embeddings", "authorization", bearer},
  };
  struct Form {
    std::string name;
    ValueMap inputs;
    // A ready JSON fragment, quotes or brackets included, which is pasted unchanged into the
    // expected body.
    std::string input_json;
    // How many vectors the reply should hold; the expected token count is derived from it too.
    std::size_t count;
  };
  // In the last form a list with one element is sent as a plain string, and the accompanying text
  // is ignored because texts already supplied something to embed.
  const std::vector<Form> forms{
      {"single text", {{"text", "hello"}}, R"("hello")", 1},
      {"batch", {{"texts", core::Array{Value("a"), Value("b")}}}, R"(["a","b"])", 2},
      {"batch of one is sent as a string",
       {{"texts", core::Array{Value("only")}}, {"text", "ignored"}},
       R"("only")",
       1},
  };
  // One node serves all rows, which shows that the provider is chosen anew at each execution and
  // not kept from the one before.
  auto embed = node();
  for (const Provider& p : providers) {
    for (const Form& form : forms) {
      const std::string row = p.model + " / " + form.name;
      // Copied because run consumes its inputs, while the same form is needed again for the next
      // provider.
      ValueMap inputs = form.inputs;
      inputs.insert("model", p.model);
      auto out = run(*embed, std::move(inputs));
      // A fatal check, because the lines below dereference the result.
      ASSERT_TRUE(out) << row << ": " << error_of(out);
      const auto request = fake_.requests().back();
      EXPECT_EQ(request.method, "POST") << row;
      EXPECT_EQ(request.target, p.target) << row;
      EXPECT_EQ(request.header(p.auth_header), p.auth_value) << row;
      EXPECT_EQ(request.header("content-type"), "application/json") << row;
      // Doubled braces are literal braces to fmt, so the batch form gives
      // {"input":["a","b"],"model":"mistral-embed"}. The comparison is on text, so key order and
      // spacing count as well.
      EXPECT_EQ(request.body, fmt::format(R"({{"input":{},"model":"{}"}})", form.input_json, p.model)) << row;
      // Vectors are expected in the order of the texts: the fake's vector for index i belongs to
      // text i.
      core::Array vectors;
      for (std::size_t i = 0; i < form.count; ++i)
        vectors.emplace_back(embedding_vector_of(LlmProviderFake::embedding_for(i)));
      // The fake counts two tokens for each text, so the batch of two is expected to report 4 as
      // both prompt and total.
      const auto tokens = static_cast<std::int64_t>(2 * form.count);
      // The singular embedding is the first vector even for a batch, and dimensions is that
      // vector's length. Comparing the whole map also catches an output key that should not be
      // there.
      EXPECT_EQ(*out, (ValueMap{{"embedding", vectors.front()},
                                {"embeddings", vectors},
                                {"dimensions", 3},
                                {"model", p.model},
                                {"usage", embedding_usage_of(tokens, tokens)}}))
          << row;
    }
  }
  // Six models times three forms makes 18 requests, so no execution may send a second one.
  EXPECT_EQ(fake_.requests().size(), providers.size() * forms.size());
}

// Checks which input supplies the texts: a list with elements wins, an empty list gives way to the
// single text, and with neither the execution fails before anything is sent.
TEST_F(EmbeddingNodeTest, TextsAreCollectedFromTextsThenText) {
  struct Row {
    std::string name;
    ValueMap inputs;
    std::string input_json;  // empty: nothing to embed, refused before any request
  };
  const std::vector<Row> rows{
      {"empty strings kept", {{"texts", core::Array{Value("a"), Value(""), Value("b")}}}, R"(["a","","b"])"},
      {"empty texts fall back to text", {{"texts", core::Array{}}, {"text", "x"}}, R"("x")"},
      {"one empty string in texts is sent", {{"texts", core::Array{Value("")}}}, R"("")"},
      {"empty texts and empty text", {{"texts", core::Array{}}, {"text", ""}}, ""},
      {"nothing at all", {}, ""},
  };
  auto embed = node();
  for (const Row& row : rows) {
    ValueMap inputs = row.inputs;
    inputs.insert("model", "gpt-embed");
    // Earlier rows have already sent requests, so a refusal is proved by an unchanged count and
    // not by an empty list.
    const auto before = fake_.requests().size();
    auto out = run(*embed, std::move(inputs));
    if (row.input_json.empty()) {
      EXPECT_EQ(error_of(out), "missing required input: text or texts") << row.name;
      EXPECT_EQ(fake_.requests().size(), before) << row.name;
      continue;
    }
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    EXPECT_EQ(last_body(), fmt::format(R"({{"input":{},"model":"gpt-embed"}})", row.input_json)) << row.name;
  }
  // Texts or a text of another kind are refused, never passed over for the other; so is an
  // element that is no text, which dropped would shift every embedding after it.
  const std::vector<std::pair<ValueMap, std::string>> refused{
      {{{"texts", "not a list"}, {"text", "x"}},
       "invalid input 'texts': expected an array of strings, got a string (value not shown)"},
      {{{"texts", core::Array{Value("a"), Value(1), Value("b")}}},
       "invalid input 'texts[1]': expected a string, got an integer (value not shown)"},
      {{{"text", 5}}, "invalid input 'text': expected a string, got an integer (value not shown)"}};
  const auto before = fake_.requests().size();
  // Each pair is taken by copy, so the model can be added and the inputs moved away while the
  // table stays const.
  for (auto [inputs, error] : refused) {
    inputs.insert("model", "gpt-embed");
    EXPECT_EQ(error_of(run(*embed, std::move(inputs))), error);
  }
  // One check covers the three refusals, since the count was taken just before the loop.
  EXPECT_EQ(fake_.requests().size(), before);
}

// Feeds scripted replies to a node that always sends two texts. The rows answer with one, zero and
// three items, so the number of items is not held against the number of texts.
TEST_F(EmbeddingNodeTest, RepliesMapIntoVectorsAsTheyCame) {
  struct Row {
    std::string name;
    std::string reply;
    ValueMap outputs;
  };
  // The expected result of [1,2.5,"x",-3]: the string is dropped, the integers become floats, and
  // the dimension is 3, counted after the drop.
  const core::Array v1{1.0, 2.5, -3.0};
  // Items keep the order of the reply: the one marked "index":2 stays first. Its three numbers set
  // dimensions to 3 although the next item has five. A usage that is not an object counts as zeros
  // instead of failing the execution.
  const std::vector<Row> rows{
      {"numbers only, integers as floats, usage completed",
       R"({"data":[{"embedding":[1,2.5,"x",-3]}],"usage":{"prompt_tokens":4,"total_tokens":4}})",
       {{"embedding", v1}, {"embeddings", core::Array{v1}}, {"dimensions", 3}, {"model", "gpt-embed"},
        {"usage", embedding_usage_of(4, 4)}}},
      {"no items: no embedding key, zero usage", R"({"data":[]})",
       {{"embeddings", core::Array{}}, {"dimensions", 0}, {"model", "gpt-embed"}, {"usage", embedding_usage_of(0, 0)}}},
      {"more items than texts, lengths differ: the first decides",
       R"({"data":[{"embedding":[1,2,3],"index":2},{"embedding":[4,5,6,7,8]},{"embedding":[]}],"usage":"x"})",
       {{"embedding", core::Array{1.0, 2.0, 3.0}},
        {"embeddings",
         core::Array{core::Array{1.0, 2.0, 3.0}, core::Array{4.0, 5.0, 6.0, 7.0, 8.0}, core::Array{}}},
        {"dimensions", 3},
        {"model", "gpt-embed"},
        {"usage", embedding_usage_of(0, 0)}}},
  };
  auto embed = node();
  for (const Row& row : rows) {
    // One reply is scripted for each run, so a row cannot be answered by what an earlier row left
    // behind.
    fake_.script({LlmProviderFake::status_reply(200, row.reply)});
    auto out = run(*embed, ValueMap{{"model", "gpt-embed"}, {"texts", core::Array{Value("a"), Value("b")}}});
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    // Equality of the whole map is what proves that the embedding key is absent when the reply has
    // no items.
    EXPECT_EQ(*out, row.outputs) << row.name;
  }
}

// Each row pairs a bad reply with the exact error text, and says whether the error keeps an
// underlying cause that can be reached through source().
TEST_F(EmbeddingNodeTest, RepliesThatFailTheExecution) {
  // 600 bytes whose byte 500 falls inside a three-byte character.
  const std::string page = "<html>" + std::string(493, 'x') + "\xe2\x82\xac" + std::string(98, 'y');
  // The opening tag and the x run fill 6 + 493 = 499 bytes, so the three-byte character covers
  // offsets 499 to 501. A plain cut at 500 would keep its first byte alone, which is why the
  // expected text below stops at 499.
  ASSERT_EQ(page.size(), 600u);
  struct Row {
    std::string name;
    ServerReply reply;
    std::string error;  // a prefix when `prefix_only`
    // True just for the reply that fails to parse, where the parser's error is the cause; the
    // other rows are the node's own verdicts.
    bool has_source;
    // For messages that end in the JSON parser's wording, which this test does not pin down.
    bool prefix_only = false;
  };
  // Where a reply parsed but has the wrong shape, the message quotes it written out again from the
  // parsed value: {"data": {"embedding": [1]}, "n": 1} appears without its spaces. One bad item
  // fails the whole reply, even after a good one.
  const std::vector<Row> rows{
      {"429 with the start of the body", LlmProviderFake::status_reply(429, R"({"error":{"message":"slow down"}})"),
       "node execution failed: embedding API returned error status 429 Too Many Requests: "
       R"({"error":{"message":"slow down"}})",
       false},
      {"error page cut at 500 bytes, back to a character", LlmProviderFake::text_reply(401, page),
       "node execution failed: embedding API returned error status 401 Unauthorized: " + page.substr(0, 499), false},
      {"a 200 that is not JSON", LlmProviderFake::text_reply(200, "<html>ok</html>"),
       "node execution failed: embedding API returned invalid JSON: ", true, true},
      {"data is an object", LlmProviderFake::status_reply(200, R"({"data": {"embedding": [1]}, "n": 1})"),
       R"(node execution failed: embedding response missing 'data' array: {"data":{"embedding":[1]},"n":1})", false},
      {"the reply is an array", LlmProviderFake::status_reply(200, R"([{"embedding": [1]}])"),
       R"(node execution failed: embedding response missing 'data' array: [{"embedding":[1]}])", false},
      {"an empty item", LlmProviderFake::status_reply(200, R"({"data":[{"embedding":[1]},{}]})"),
       "node execution failed: embedding response item missing 'embedding' array", false},
      {"an item whose embedding is text", LlmProviderFake::status_reply(200, R"({"data":[{"embedding":"x"}]})"),
       "node execution failed: embedding response item missing 'embedding' array", false},
  };
  auto embed = node();
  for (const Row& row : rows) {
    fake_.script({row.reply});
    auto out = run(*embed, ValueMap{{"model", "gpt-embed"}, {"text", "q"}});
    ASSERT_FALSE(out) << row.name;
    const std::string message = out.error().message();
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the expected text.
    if (row.prefix_only)
      EXPECT_EQ(message.rfind(row.error, 0), 0u) << row.name << ": " << message;
    else
      EXPECT_EQ(message, row.error) << row.name;
    EXPECT_EQ(out.error().source() != nullptr, row.has_source) << row.name;
  }
  // Seven rows must give seven requests; the 429 is among them and is not tried again either.
  EXPECT_EQ(fake_.requests().size(), rows.size()) << "nothing is retried";
}

// Walks through the failures that arise while model, key and header are settled, and then shows
// that the same node works once a default model is set.
TEST_F(EmbeddingNodeTest, ResolutionFailuresComeBeforeAnyRequest) {
  auto embed = node();
  // A missing model is reported before missing texts.
  EXPECT_EQ(error_of(run(*embed, ValueMap{})),
            "node execution failed: no model specified: provide 'model' input or set EMBEDDING_MODEL in .env");
  // No text is given here either, so the error shows that the model name is judged before the
  // texts are looked for.
  EXPECT_EQ(error_of(run(*embed, ValueMap{{"model", "text-embedding-3-small"}})).rfind("invalid input 'model'", 0), 0u);
  {
    ScopedEnv no_key{{"MISTRAL_API_KEY", ""}};
    // Texts are missing in this case as well, yet the key is what gets reported: the order is
    // model, key, then texts.
    EXPECT_EQ(error_of(run(*embed, ValueMap{{"model", "mistral-embed"}})),
              "node execution failed: API key not found for provider Mistral: set MISTRAL_API_KEY in .env");
  }
  {
    // A line break cannot stand in a header value. For this header the failure has a message of
    // its own, which names the header but does not quote the value.
    ScopedEnv bad{{"GOOGLE_API_KEY", fmt::format("{}\n", kEmbeddingKey)}};
    EXPECT_EQ(error_of(run(*embed, ValueMap{{"model", "gemini-embed"}, {"text", "q"}})),
              "node execution failed: invalid x-goog-api-key header: failed to parse header value");
  }
  // Covers all four cases above; it has to stand before the successful run below.
  EXPECT_TRUE(fake_.requests().empty());
  // The default model is read at each execution, by the same node.
  ScopedEnv model{{"EMBEDDING_MODEL", "DeepSeek-Embed"}};
  auto out = run(*embed, ValueMap{{"model", ""}, {"text", "q"}});
  ASSERT_TRUE(out) << error_of(out);
  // The output keeps the mixed-case spelling of the variable, while the target is the DeepSeek
  // path, so the provider is matched without regard to case.
  EXPECT_EQ(out->find("model")->as_string().view(), "DeepSeek-Embed");
  EXPECT_EQ(fake_.requests().back().target, "/embeddings");
}

// Runs three replies that must each end as a failed request: a redirect to another host, a
// redirect back to the fake itself, and an answer that comes too late.
TEST_F(EmbeddingNodeTest, RedirectsOffTheOriginOrToLoopbackAndTimeOutsFailTheRequest) {
  // The first redirect keeps the fake's port and changes the host, so the host alone makes it
  // another origin. The second stays on the same origin and is refused for its loopback address.
  // The order must match that of the reasons below.
  std::vector<ServerReply> replies{
      LlmProviderFake::redirect_reply(fmt::format("http://api.elsewhere.test:{}/v1/embeddings", fake_.port())),
      LlmProviderFake::redirect_reply(fake_.url("/v1/embeddings")),
      LlmProviderFake::status_reply(200, R"({"data":[]})"),
  };
  const std::vector<std::string> reasons{"redirect refused: target leaves the origin the credential header was sent to",
                                         "redirect refused: target is a private network address", ""};
  // The redirect cases get a time-out no loaded machine outruns; only the last case, whose
  // answer is held back far longer than its own time-out, is about the time-out.
  auto patient = node(ValueMap{{"timeout_ms", 60000}});
  auto hasty = node(ValueMap{{"timeout_ms", 20}});
  replies.back().delay = std::chrono::milliseconds(2000);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    fake_.script({replies[i]});
    // Indexes 0 and 1 use the patient node; index 2, the delayed answer, uses the hasty one.
    auto out = run(i + 1 < replies.size() ? *patient : *hasty, ValueMap{{"model", "gpt-embed"}, {"text", "q"}});
    ASSERT_FALSE(out) << i;
    const std::string message = out.error().message();
    EXPECT_EQ(message.rfind("node execution failed: embedding API request failed: ", 0), 0u) << message;
    EXPECT_NE(message.find(reasons[i]), std::string::npos) << message;
    // Unlike an error status, a failed sending keeps its cause in the chain.
    EXPECT_NE(out.error().source(), nullptr) << i;
    // The second redirect points at the fake, so following it would show up here as one request
    // too many.
    EXPECT_EQ(fake_.requests().size(), i + 1) << "the redirect is never followed";
  }
}

// With governance required, an execution is refused unless the node was configured as ungoverned.
// The same flag among the inputs changes nothing, so whoever supplies inputs cannot lift the gate.
TEST_F(EmbeddingNodeTest, GovernanceGateComesFirstAndOnlyConfigurationOptsOut) {
  ScopedPosture on(true);
  auto governed = node();
  auto out = run(*governed, ValueMap{{"model", "gpt-embed"}, {"text", "q"}, {"ungoverned", true}});
  EXPECT_NE(error_of(out).find("Remedies for the EmbeddingNode node"), std::string::npos) << error_of(out);
  // Without the gate these empty inputs would fail for want of a model; getting the governance
  // error instead shows that the gate runs first.
  EXPECT_NE(error_of(run(*governed, ValueMap{})).find("VERIDED_GOVERNANCE_REQUIRED"), std::string::npos);
  EXPECT_TRUE(fake_.requests().empty());

  auto opted_out = node(ValueMap{{"ungoverned", true}});
  EXPECT_TRUE(run(*opted_out, ValueMap{{"model", "gpt-embed"}, {"text", "q"}}));
  // The node refused above now runs, so the posture is read at each execution and not stored when
  // the node is made.
  governance::posture::set_override(false);
  EXPECT_TRUE(run(*governed, ValueMap{{"model", "gpt-embed"}, {"text", "q"}}));
  // One request from the opted-out node and one from the governed node after the switch; the
  // refusals added none.
  EXPECT_EQ(fake_.requests().size(), 2u);
}

// Creates a node from one setting at a time to check validation, then compares the published
// metadata with the parameters a node reports itself.
TEST_F(EmbeddingNodeTest, ConfigurationAndMetadata) {
  struct Row {
    std::string key;
    Value value;
    std::string error;  // empty: accepted
  };
  // An integer out of range is shown in the message, while a value of the wrong kind is only named
  // by its kind. Booleans and integers do not stand in for each other: true is no time-out and 1
  // is no flag.
  const std::vector<Row> rows{
      {"timeout_ms", Value(250), ""},
      {"timeout_ms", Value(-1), "invalid input 'timeout_ms': expected an integer of 1 or more, got -1"},
      {"timeout_ms", Value(0), "invalid input 'timeout_ms': expected an integer of 1 or more, got 0"},
      {"timeout_ms", Value("soon"),
       "invalid input 'timeout_ms': expected an integer of 1 or more, got a string (value not shown)"},
      {"timeout_ms", Value(true),
       "invalid input 'timeout_ms': expected an integer of 1 or more, got a boolean (value not shown)"},
      {"unknown_key", Value(1),
       "unknown parameter(s) for node 'EmbeddingNode': [\"unknown_key\"] (declared: [\"text\", \"texts\", \"model\", "
       "\"ungoverned\", \"allow_private_targets\", \"timeout_ms\"])"},
      {"ungoverned", Value(1), "invalid input 'ungoverned': expected a boolean, got an integer (value not shown)"},
  };
  auto factory = embedding_factory(fake_urls());
  for (const Row& row : rows) {
    auto made = factory->create(ValueMap{{row.key, row.value}});
    // A successful creation is turned into an empty text, so accepted and refused rows share one
    // comparison.
    EXPECT_EQ(made ? std::string() : made.error().message(), row.error) << row.key << " " << row.value.debug();
  }

  // Made without the fake's URLs, which is harmless here because only metadata is read and no node
  // is run.
  const auto public_factory = embedding_factory();
  const auto& meta = public_factory->metadata();
  EXPECT_EQ(meta.type_name, "EmbeddingNode");
  EXPECT_EQ(meta.category, "ai");
  EXPECT_EQ(meta.description, "Text-to-vector embedding generation via LLM APIs");
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"ai", "embedding", "vector", "nlp"}));
  ASSERT_EQ(meta.inputs.size(), 4u);
  ASSERT_EQ(meta.outputs.size(), 5u);
  // In the metadata ungoverned alone has a description, whereas the node's own parameter lists,
  // checked further down, describe theirs.
  for (const auto& p : meta.inputs) EXPECT_EQ(p.description.has_value(), p.name == "ungoverned") << p.name.view();
  for (const auto& p : meta.outputs) EXPECT_FALSE(p.description.has_value()) << p.name.view();
  auto embed = node();
  for (const auto& p : embed->input_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();
  EXPECT_EQ(embed->output_params().front().description, "Embedding vector for single text input");
}

// Eight threads share one node. Caller i sends i + 1 texts, so the size of its result tells whose
// reply it got: caller 2 must receive three vectors, and a mix-up would change the count.
TEST_F(EmbeddingNodeTest, ConcurrentExecutionsOfOneNodeKeepTheirOwnTexts) {
  constexpr std::size_t kCallers = 8;
  auto embed = node();
  // Sized before the threads start, so each one writes to its own slot and no lock is needed;
  // growing the vector from the threads would be a data race.
  std::vector<workflow::NodeResult> results(kCallers);
  {
    // The jthreads join when this block ends, so the results are complete before they are read
    // below.
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        // The index is captured by value because the loop variable goes on changing while the
        // threads run.
        core::Array texts(i + 1, Value(fmt::format("text {}", i)));
        results[i] = run(*embed, ValueMap{{"model", "gpt-embed"}, {"texts", std::move(texts)}});
      });
  }
  for (std::size_t i = 0; i < kCallers; ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << error_of(results[i]);
    EXPECT_EQ(results[i]->find("embeddings")->as_array().size(), i + 1) << i;
  }
  EXPECT_EQ(fake_.requests().size(), kCallers);
}

// Provokes three failures, an error status, a refused redirect and an unusable header, then
// searches everything they left behind for the key's marker.
TEST_F(EmbeddingNodeTest, TheKeyAppearsInNoErrorOrEvent) {
  // Set up before the node is made, so that events from its creation are captured as well.
  verided::testing::DiagCapture capture(observability::Level::Trace);
  std::vector<workflow::NodeResult> results;
  auto embed = node();
  fake_.script({LlmProviderFake::text_reply(500, "oops")});
  results.push_back(run(*embed, ValueMap{{"model", "gpt-embed"}, {"text", "q"}}));
  fake_.script({LlmProviderFake::redirect_reply("http://api.elsewhere.test/x")});
  results.push_back(run(*embed, ValueMap{{"model", "claude-embed"}, {"text", "q"}}));
  {
    // A bearer value that cannot be a header value fails the sending.
    ScopedEnv bad{{"OPENAI_API_KEY", fmt::format("{}\r\n", kEmbeddingKey)}};
    const auto before = fake_.requests().size();
    results.push_back(run(*embed, ValueMap{{"model", "gpt-embed"}, {"text", "q"}}));
    // Here the bad value surfaces as a failed request, whereas the x-goog-api-key case is reported
    // as an invalid header; both stop before anything is sent.
    EXPECT_EQ(error_of(results.back()).rfind("node execution failed: embedding API request failed: ", 0), 0u)
        << error_of(results.back());
    EXPECT_EQ(fake_.requests().size(), before);
  }
  std::string everything;
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    everything += r.error().message() + r.error().debug();
    // Causes are walked to the end of the chain, since an inner error may quote something that the
    // outer message leaves out.
    for (const ChainedError* e = r.error().source(); e != nullptr; e = e->source()) everything += e->message();
  }
  for (const auto& e : capture.events()) {
    everything += e.message;
    for (const auto& f : e.fields) everything += f.value;
  }
  // Searching for the marker and not the whole key also catches a shortened or partly masked copy
  // that still contains it.
  EXPECT_EQ(everything.find("SECRET"), std::string::npos) << everything;
}

}  // namespace
}  // namespace verided::nodes::ai
