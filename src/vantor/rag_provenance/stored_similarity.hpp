// Similarity ranking over the embeddings stored in `rag_embeddings` (model "Embedding"): the
// rows of one tenant and one embedding space are listed through the express API, decoded into
// candidates and ranked by `similarity::rank_embeddings`. Only reads. The operations run on
// the express engine's runtime; the express object must outlive them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/express/express.hpp"
#include "vantor/rag_provenance/similarity.hpp"

namespace verided::vantor::rag_provenance::similarity {

// One stored row as a candidate: the texts of `id`, `target_id`, `target_kind`, `model` and
// `space` (empty when a column is missing or not text) and the vector, read from its bracketed
// text or, where the column hands it back parsed, from an array of numbers. A vector that
// does not decode (or holds a non-finite number) is LiteralDecode naming the row's id.
Result<EmbeddingCandidate, SimilarityError> candidate_from_row(const core::ValueMap& row);

// The tenant's embeddings in `space`, in list order: one express list of "Embedding" with the
// one condition space = `space`. A list failure is Store; the first row that does not decode
// ends the load with its error.
async::Task<Result<std::vector<EmbeddingCandidate>, SimilarityError>> load_space_candidates(
    std::shared_ptr<express::VantorExpress> express, std::string tenant_id, std::string space);

// The query is checked first (nothing is read for a malformed one), then the query's space
// is loaded for the tenant and ranked: at most `limit` entries in rank order.
async::Task<Result<std::vector<ScoredEmbedding>, SimilarityError>> rank_stored_embeddings(
    std::shared_ptr<express::VantorExpress> express, std::string tenant_id, VectorQuery query, std::size_t limit);

}  // namespace verided::vantor::rag_provenance::similarity
