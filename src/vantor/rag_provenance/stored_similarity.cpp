/*
 * Loads one tenant's embeddings for a space from the store, decodes each row into a candidate, and
 * hands them to the ranking. Ranking starts only when every row has decoded, and an error at any
 * stage ends the call. The coroutines take their arguments by value, so the frames own what they
 * use across a suspension.
 */
#include "vantor/rag_provenance/stored_similarity.hpp"

#include <utility>

#include "core/result_try.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/query/value_rules.hpp"

namespace verided::vantor::rag_provenance::similarity {

namespace {

// A missing column and one that is not text both read as an empty string, not as an error. A row
// read that way for its space is then refused by the ranking, since a valid query's space is never
// empty.
std::string candidate_text(const core::ValueMap& row, std::string_view column) {
  const core::Value* value = row.find(column);
  return value != nullptr && value->is_string() ? std::string(value->as_string().view()) : std::string();
}

// Accepts a vector stored as literal text or as an array of numbers. A missing value is reported
// with the text "null".
Result<std::vector<double>, query::VectorLiteralError> stored_vector(const core::Value* value) {
  if (value != nullptr && value->is_string()) return query::parse_vector_literal(value->as_string().view());
  if (value == nullptr || !value->is_array())
    return unexpected(query::VectorLiteralError{
        query::VectorLiteralError::NotBracketed{value == nullptr ? std::string("null") : value->to_text()}});
  std::vector<double> out;
  for (const core::Value& element : value->as_array()) {
    // Integers are accepted beside floats, so the array 1, 0.5 decodes. Those beyond 2^53 in
    // magnitude may be rounded by the conversion.
    if (element.is_integer())
      out.push_back(static_cast<double>(element.as_integer()));
    else if (element.is_float())
      out.push_back(element.as_float());
    else
      return unexpected(query::VectorLiteralError{query::VectorLiteralError::BadElement{element.to_text()}});
  }
  // The loop accepts any float, NaN and infinity included, so finiteness is checked here for the
  // array form.
  if (auto finite = query::check_finite_elements(out); !finite) return unexpected(std::move(finite.error()));
  return out;
}

}  // namespace

Result<EmbeddingCandidate, SimilarityError> candidate_from_row(const core::ValueMap& row) {
  EmbeddingCandidate c{candidate_text(row, "id"),    candidate_text(row, "target_id"), candidate_text(row, "target_kind"),
                       candidate_text(row, "model"), candidate_text(row, "space"),     {}};
  auto vector = stored_vector(row.find("vector"));
  // The id was read before the vector, so the error can name the row that failed.
  if (!vector) return unexpected(SimilarityError{SimilarityError::LiteralDecode{c.id, std::move(vector.error())}});
  c.vector = std::move(*vector);
  return c;
}

async::Task<Result<std::vector<EmbeddingCandidate>, SimilarityError>> load_space_candidates(
    std::shared_ptr<express::VantorExpress> express, std::string tenant_id, std::string space) {
  express::ListOptions options;
  // The tenant and the space both narrow the listing, so rows of other spaces are not meant to
  // reach the decoding.
  options.filters = std::vector<query::FilterCondition>{
      query::FilterCondition::compare("space", query::FilterOp::Kind::Eq, core::Value(space))};
  options.tenant_id = std::move(tenant_id);
  auto listing = express->list("Embedding", std::move(options));
  auto rows = co_await std::move(listing);
  // A failed listing is wrapped as a Store error, which keeps it apart from a row that does not
  // decode.
  if (!rows) co_return unexpected(SimilarityError{SimilarityError::Store{std::move(rows.error())}});
  std::vector<EmbeddingCandidate> candidates;
  candidates.reserve(rows->size());
  for (const express::Record& row : *rows) {
    // One row that does not decode ends the load, and the candidates gathered so far are dropped.
    VERIDED_CO_TRY(candidate, candidate_from_row(row));
    candidates.push_back(std::move(*candidate));
  }
  co_return candidates;
}

async::Task<Result<std::vector<ScoredEmbedding>, SimilarityError>> rank_stored_embeddings(
    std::shared_ptr<express::VantorExpress> express, std::string tenant_id, VectorQuery query, std::size_t limit) {
  // Checked before loading, so a malformed query costs no read of the store; the ranking checks it
  // again for its direct callers.
  if (auto valid = validate_query(query); !valid) co_return unexpected(std::move(valid.error()));
  // The space is copied, not moved, because the ranking below still compares it with every
  // candidate.
  auto loading = load_space_candidates(std::move(express), std::move(tenant_id), query.space);
  VERIDED_CO_TRY(candidates, co_await std::move(loading));
  co_return rank_embeddings(query, std::move(*candidates), limit);
}

}  // namespace verided::vantor::rag_provenance::similarity
