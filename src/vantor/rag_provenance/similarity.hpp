// Cosine-similarity ranking of embeddings against a query vector within one embedding space.
// It refuses rather than guesses whenever a comparison would be meaningless: a malformed
// query, a candidate from another space or of another length, a zero vector or a candidate
// holding a non-finite element. Scores rank highest first, equal scores by candidate id, and
// a NaN score (only from arithmetic overflow, as every element is finite) last. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "vantor/query/vector_query_error.hpp"

namespace verided::vantor::rag_provenance::similarity {

// Malformed (the query), CrossSpace, DimensionMismatch, ZeroMagnitude, LiteralDecode (a
// candidate element that is not finite, as decoding a stored vector reports it) and Store (a
// failure loading candidates).
using SimilarityError = query::VectorQueryError;

struct VectorQuery {
  std::vector<double> vector;
  std::string space;
};

// One decoded row of `rag_embeddings`; the ranking reads `id`, `space` and `vector`.
struct EmbeddingCandidate {
  std::string id;
  std::string target_id;
  std::string target_kind;
  std::string model;
  std::string space;
  std::vector<double> vector;
};

struct ScoredEmbedding {
  EmbeddingCandidate embedding;
  double score = 0;  // the cosine similarity
};

// Refuses, in this order, an empty space, an empty vector, the first non-finite element
// and a zero magnitude.
Result<void, SimilarityError> validate_query(const VectorQuery& query);

// The best `limit` candidates in rank order. The first failing candidate (in the given
// order) ends the ranking with its error; no partial result is returned.
Result<std::vector<ScoredEmbedding>, SimilarityError> rank_embeddings(const VectorQuery& query,
                                                                      std::vector<EmbeddingCandidate> candidates,
                                                                      std::size_t limit);

}  // namespace verided::vantor::rag_provenance::similarity
