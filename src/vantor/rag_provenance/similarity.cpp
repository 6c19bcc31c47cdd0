/*
 * Ranks embedding candidates by cosine similarity to a query vector. The query is validated once,
 * then each candidate is checked and scored in the given order, and only a fully scored set is
 * sorted and cut to the limit. Each check clears the way for the next step: equal lengths let one
 * index walk both vectors, and nonzero sums of squares keep the division defined.
 */
#include "vantor/rag_provenance/similarity.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/float_order.hpp"
#include "core/result_try.hpp"
#include "vantor/query/value_rules.hpp"

namespace verided::vantor::rag_provenance::similarity {

namespace {

SimilarityError malformed(std::string text) { return SimilarityError{SimilarityError::Malformed{std::move(text)}}; }

// q·c with the two sums of squares, in one pass in index order.
struct CosineTerms {
  double dot = 0;
  double query_squares = 0;
  double candidate_squares = 0;
};

// Indexes both vectors by the length of `q`, so the caller must have checked that `c` is as long.
CosineTerms cosine_terms(const std::vector<double>& q, const std::vector<double>& c) {
  CosineTerms t;
  for (std::size_t i = 0; i < q.size(); ++i) {
    t.dot += q[i] * c[i];
    t.query_squares += q[i] * q[i];
    t.candidate_squares += c[i] * c[i];
  }
  return t;
}

Result<double, SimilarityError> score_candidate(const VectorQuery& query, const EmbeddingCandidate& candidate) {
  if (candidate.space != query.space)
    return unexpected(SimilarityError{SimilarityError::CrossSpace{query.space, candidate.id, candidate.space}});
  if (candidate.vector.size() != query.vector.size())
    return unexpected(SimilarityError{
        SimilarityError::DimensionMismatch{query.vector.size(), candidate.vector.size(), candidate.id}});
  if (auto finite = query::check_finite_elements(candidate.vector); !finite)
    return unexpected(SimilarityError{SimilarityError::LiteralDecode{candidate.id, std::move(finite.error())}});
  const CosineTerms t = cosine_terms(query.vector, candidate.vector);
  // The sums are tested, not the elements, so a vector whose squares all underflow, such as one
  // holding only 1e-200, is refused as well.
  if (t.query_squares == 0.0 || t.candidate_squares == 0.0)
    return unexpected(SimilarityError{SimilarityError::ZeroMagnitude{candidate.id}});
  // Two roots are taken because the product of the sums could overflow first: 1e200 times 1e200 is
  // infinite, while their roots multiply to 1e200. For (1, 0) and (3, 4) the score is 3 / (5 * 1)
  // = 0.6.
  return t.dot / (std::sqrt(t.candidate_squares) * std::sqrt(t.query_squares));
}

// Higher score first, NaN last, then the smaller id byte for byte: a strict weak ordering
// whatever the scores are.
bool ranks_before(const ScoredEmbedding& a, const ScoredEmbedding& b) {
  if (core::float_order::score_before(a.score, b.score)) return true;
  // Both directions are tried, so the ids decide only when neither score goes before the other.
  if (core::float_order::score_before(b.score, a.score)) return false;
  return a.embedding.id < b.embedding.id;
}

}  // namespace

Result<void, SimilarityError> validate_query(const VectorQuery& query) {
  if (query.space.empty()) return unexpected(malformed("query space must not be empty"));
  if (query.vector.empty()) return unexpected(malformed("query vector must not be empty"));
  for (std::size_t i = 0; i < query.vector.size(); ++i) {
    if (!std::isfinite(query.vector[i]))
      return unexpected(malformed(fmt::format("query vector element at index {} is non-finite", i)));
  }
  double squares = 0.0;
  for (double x : query.vector) squares += x * x;
  // The elements are finite by now, so a zero sum means that each is zero or too small for its
  // square to be held.
  if (squares == 0.0) return unexpected(malformed("query vector has zero magnitude; cosine similarity is undefined"));
  return {};
}

Result<std::vector<ScoredEmbedding>, SimilarityError> rank_embeddings(const VectorQuery& query,
                                                                      std::vector<EmbeddingCandidate> candidates,
                                                                      std::size_t limit) {
  if (auto valid = validate_query(query); !valid) return unexpected(std::move(valid.error()));
  std::vector<ScoredEmbedding> scored;
  scored.reserve(candidates.size());
  for (EmbeddingCandidate& candidate : candidates) {
    VERIDED_TRY(score, score_candidate(query, candidate));
    // The candidate is moved only after scoring has read it; its score is already a separate
    // value.
    scored.push_back(ScoredEmbedding{std::move(candidate), *score});
  }
  // Being stable, the sort keeps the given order for candidates with equal scores and equal ids.
  std::stable_sort(scored.begin(), scored.end(), ranks_before);
  // The cut comes after all candidates are scored, so one that would fall beyond the limit can
  // still fail the call. A limit of 0 gives an empty list.
  if (scored.size() > limit) scored.resize(limit);
  return scored;
}

}  // namespace verided::vantor::rag_provenance::similarity
