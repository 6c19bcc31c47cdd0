/*
 * Joins two awaited steps in one coroutine: embedding the query text, then ranked retrieval with
 * the vector that comes back. A failed step ends the coroutine with an error kind of its own, so
 * the retriever runs only once there is a usable vector. The settings, embedder and retriever are
 * held by reference and must outlive the task.
 */
#include "pellix/retrieval/live_query.hpp"

#include <utility>

#include "core/utf8.hpp"

namespace verided::pellix::retrieval {

namespace {

LiveRetrievalError embedding_failed(std::string detail) {
  return LiveRetrievalError{LiveRetrievalError::Kind::QueryEmbeddingFailed,
                            "query embedding failed: " + detail};
}

}  // namespace

async::Task<Result<RankedResult, LiveRetrievalError>> retrieve_live(
    const EmbeddingSettings& settings, QueryEmbedder& embedder, RankedRetriever& retriever,
    std::string text, std::size_t top_k, bool rerank) {
  if (core::utf8::trim_white_space(settings.credential.view()).empty()) {
    co_return std::unexpected(
        LiveRetrievalError{LiveRetrievalError::Kind::MissingEmbedCredential, {}});
  }
  std::vector<std::string> texts;
  texts.push_back(std::move(text));
  auto embedding = embedder.embed(std::move(texts), settings.model);
  auto vectors = co_await std::move(embedding);
  if (!vectors)
    co_return std::unexpected(
        embedding_failed("embedding call failed: " + vectors.error().to_string()));
  // The test for an empty list must come first, since front() on an empty vector is undefined.
  if (vectors->empty() || vectors->front().empty()) {
    co_return std::unexpected(embedding_failed(
        "empty query embedding: cannot fine-rank against a zero-dimension query vector"));
  }
  auto ranking = retriever.retrieve_ranked(std::move(vectors->front()), top_k, rerank);
  auto ranked = co_await std::move(ranking);
  if (!ranked)
    co_return std::unexpected(
        LiveRetrievalError{LiveRetrievalError::Kind::Retrieval, std::move(ranked.error())});
  co_return std::move(*ranked);
}

}  // namespace verided::pellix::retrieval
