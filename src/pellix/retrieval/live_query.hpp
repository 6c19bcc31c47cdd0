// The first step of a live retrieval: the query text becomes a vector with the engine's
// embedding model, and the ranked retrieval (which takes a precomputed query vector) runs
// with it. An engine whose embedding credential is empty or only white space (as one built
// for deterministic runs is) never reaches the network: it fails at once.
//
// The embedding call and the ranked retrieval are the engine's; this step only joins them
// and folds their outcome into one result. Failures are returned, never thrown. Safe from
// any thread as far as the two interfaces are.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "pellix/llm/client_error.hpp"

namespace verided::pellix::retrieval {

struct RankedEntry {
  std::string chunk_id;
  double score = 0.0;
  std::string anchor;
  std::string description;
  std::string coverage_status;
  friend bool operator==(const RankedEntry&, const RankedEntry&) = default;
};

struct RankedResult {
  std::vector<RankedEntry> entries;
  friend bool operator==(const RankedResult&, const RankedResult&) = default;
};

// Turns texts into vectors with the named model (the LLM client's embedding call).
class QueryEmbedder {
 public:
  virtual ~QueryEmbedder() = default;
  virtual async::Task<Result<std::vector<std::vector<double>>, llm::LlmClientError>> embed(
      std::vector<std::string> texts, std::string model) = 0;
};

// The ranked retrieval over a query vector; a failure is its own display text.
class RankedRetriever {
 public:
  virtual ~RankedRetriever() = default;
  virtual async::Task<Result<RankedResult, std::string>> retrieve_ranked(std::vector<double> query,
                                                                         std::size_t top_k,
                                                                         bool rerank) = 0;
};

struct LiveRetrievalError {
  enum class Kind {
    MissingEmbedCredential,  // no request was made
    QueryEmbeddingFailed,    // message: "query embedding failed: ..."
    Retrieval,               // the ranked retrieval's own failure text
  };
  Kind kind;
  std::string message;
  friend bool operator==(const LiveRetrievalError&, const LiveRetrievalError&) = default;
};

struct EmbeddingSettings {
  std::string model;
  core::SecretText credential;  // never shown
};

// Embeds exactly the query text, then runs the ranked retrieval with the first vector;
// further vectors are ignored. A failed call gives "query embedding failed: embedding call
// failed: {client error}"; no vector, or an empty first one, gives "query embedding failed:
// empty query embedding: cannot fine-rank against a zero-dimension query vector". The
// ranked retrieval's result or failure is returned unchanged.
async::Task<Result<RankedResult, LiveRetrievalError>> retrieve_live(
    const EmbeddingSettings& settings, QueryEmbedder& embedder, RankedRetriever& retriever,
    std::string text, std::size_t top_k, bool rerank);

}  // namespace verided::pellix::retrieval
