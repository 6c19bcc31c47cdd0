/*
 * Runs live retrieval against two scripted collaborators, one that turns the question into vectors
 * and one that ranks results for a vector. The expected path is a credential check, then the
 * embedding call, then the ranked retrieval with the first vector. Each stage can stop the run
 * with its own error kind. Because the fakes record what they were asked, the tests can also show
 * that later stages were not reached.
 */
#include "pellix/retrieval/live_query.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_task.hpp"

namespace verided::pellix::retrieval {
namespace {

using async::testing::run_task;
using Kind = LiveRetrievalError::Kind;

// The engine's two collaborators, scripted: the embedding provider's answer and the
// ranked retrieval's, with what each was asked.
struct ScriptedEmbedder final : QueryEmbedder {
  Result<std::vector<std::vector<double>>, llm::LlmClientError> answer =
      std::vector<std::vector<double>>{};
  std::vector<std::vector<std::string>> asked;
  std::vector<std::string> models;
  async::Task<Result<std::vector<std::vector<double>>, llm::LlmClientError>> embed(
      std::vector<std::string> texts, std::string model) override {
    // The request is recorded before the answer is given, so refused calls are visible too.
    asked.push_back(std::move(texts));
    models.push_back(std::move(model));
    // The member is copied, not used up, so one fake can answer several calls with the same value.
    co_return answer;
  }
};

struct ScriptedRetriever final : RankedRetriever {
  Result<RankedResult, std::string> answer = RankedResult{};
  // Stays empty until the retriever is called, which lets a test tell "not called" from "called
  // with an empty vector".
  std::optional<std::vector<double>> query;
  std::size_t top_k = 0;
  bool rerank = false;
  async::Task<Result<RankedResult, std::string>> retrieve_ranked(std::vector<double> q,
                                                                 std::size_t k, bool r) override {
    query = std::move(q);
    top_k = k;
    rerank = r;
    co_return answer;
  }
};

// Holds a credential that is not blank, so tests that use it get past the first check.
const EmbeddingSettings kSettings{"text-embedding-3-small", core::SecretText("sk-test")};

TEST(LiveRetrievalTest, BlankCredentialFailsWithoutAnyCall) {
  // Blank covers more than the empty string: spaces, tabs, line breaks and the ideographic space
  // U+3000 count as well.
  for (const char* blank : {"", "   ", "\t\n\u3000"}) {
    ScriptedEmbedder embedder;
    ScriptedRetriever retriever;
    auto out =
        run_task(retrieve_live({"m", core::SecretText(blank)}, embedder, retriever, "q", 3, false));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, Kind::MissingEmbedCredential);
    // The credential is checked before either collaborator is used, so neither may have seen a
    // request.
    EXPECT_TRUE(embedder.asked.empty());
    EXPECT_FALSE(retriever.query);
  }
}

TEST(LiveRetrievalTest, EmbeddingFailuresBecomeQueryEmbeddingFailed) {
  const std::string empty_text =
      "query embedding failed: empty query embedding: cannot fine-rank against a zero-dimension "
      "query vector";
  struct Case {
    const char* name;
    Result<std::vector<std::vector<double>>, llm::LlmClientError> answer;
    std::string message;
  };
  // The expected text is built from this error's own to_string, so the test pins the words put in
  // front of it and not the client's format.
  const auto rejected = llm::LlmClientError::api_error(401, "OpenAI", "invalid api key");
  // An answer with no vectors and one whose first vector has no elements are different shapes, but
  // both end in the same message, since neither gives anything to rank with.
  const std::vector<Case> cases = {
      {"no vector", std::vector<std::vector<double>>{}, empty_text},
      {"one empty vector", std::vector<std::vector<double>>{{}}, empty_text},
      {"provider refused", std::unexpected(rejected),
       "query embedding failed: embedding call failed: " + rejected.to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEmbedder embedder;
    embedder.answer = c.answer;
    ScriptedRetriever retriever;
    auto out = run_task(retrieve_live(kSettings, embedder, retriever, "what is x?", 5, true));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, Kind::QueryEmbeddingFailed);
    EXPECT_EQ(out.error().message, c.message);
    // A failed embedding must stop the run before ranking starts.
    EXPECT_FALSE(retriever.query);
  }
}

TEST(LiveRetrievalTest, FirstVectorRunsTheRankedRetrieval) {
  ScriptedEmbedder embedder;
  // Two vectors come back for one question. Just the first may reach the retriever, so {9.0} must
  // not show up in its query.
  embedder.answer = std::vector<std::vector<double>>{{0.1, 0.2, 0.3}, {9.0}};
  ScriptedRetriever retriever;
  const RankedResult ranked{{{"chunk-1", 0.9, "anchor-1", "about x", "covered"}}};
  retriever.answer = ranked;
  auto out = run_task(retrieve_live(kSettings, embedder, retriever, "what is x?", 7, true));
  ASSERT_TRUE(out);
  // The ranked result is handed back unchanged.
  EXPECT_EQ(*out, ranked);
  ASSERT_EQ(embedder.asked.size(), 1u);
  EXPECT_EQ(embedder.asked[0], std::vector<std::string>{"what is x?"});
  EXPECT_EQ(embedder.models[0], "text-embedding-3-small");
  EXPECT_EQ(retriever.query, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(retriever.top_k, 7u);
  EXPECT_TRUE(retriever.rerank);

  // The embedder still succeeds here, so the failure comes from ranking alone. Its text is passed
  // on without the prefix that embedding failures get, and the kind tells the two apart.
  retriever.answer = std::unexpected(
      std::string("embedding dimension mismatch at candidate 0: query dim 3 != candidate dim 4"));
  auto failed = run_task(retrieve_live(kSettings, embedder, retriever, "q", 1, false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            (LiveRetrievalError{
                Kind::Retrieval,
                "embedding dimension mismatch at candidate 0: query dim 3 != candidate dim 4"}));
}

}  // namespace
}  // namespace verided::pellix::retrieval
