/*
 * Answers a query in two stages and hands out chunk text separately. A query is embedded, matched
 * against stored description embeddings, and the index entries behind the best matches supply the
 * chunks, which are then gated, tied to an anchor and scored by cosine against the same query
 * vector. Hydration takes chunk ids from the caller and works out access again from stored rows
 * rather than relying on an earlier ranking. Both paths fold classification ranks to the highest
 * and cascade permission to the strictest, then compare with the caller's clearance. Chunks that
 * fail the gate are left out silently, while store and decoding failures end the call with an
 * error. Each store call passes the retriever's tenant.
 */
#include "distill/retrieve.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/utf8.hpp"
#include "distill/row_readers.hpp"
#include "vantor/query/filter.hpp"
#include "vantor/rag_provenance/edges.hpp"
#include "vantor/rag_provenance/model.hpp"
#include "vantor/rag_provenance/similarity.hpp"

namespace verided::distill {

namespace retrieve_ops {

namespace rp = vantor::rag_provenance;
using core::Value;
using core::ValueMap;
using vantor::query::FilterCondition;
using vantor::query::FilterOp;

FilterCondition eq_text_filter(std::string column, std::string text) {
  return FilterCondition::compare(std::move(column), FilterOp::Kind::Eq, Value(text));
}

// What the entries referencing one chunk add up to. As entries are folded in, rank may only rise
// and allowed may only turn false, so the order of entries can't loosen access; description and
// coverage status stay those of the first entry.
struct ChunkGate {
  std::string description;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  bool allowed = true;
  std::uint8_t rank = 4;
};

// The caller's verified level as the runtime carries it to the thread running the step;
// no clearance counts as public.
std::uint8_t caller_clearance() {
  const auto verdict = async::current_clearance_verdict();
  return verdict.is_verified() ? verdict.rank : 0;
}

// An IndexEntry row as retrieval keeps it; the first required column that fails ends it.
Result<LoadedIndexEntry, DistillError> decode_index_entry(const ValueMap& row, std::string id) {
  LoadedIndexEntry entry;
  entry.id = std::move(id);
  auto description = read_required_text(row, "IndexEntry", "description");
  if (!description) return std::unexpected(description.error());
  entry.description = std::move(*description);
  auto coverage = read_required_text(row, "IndexEntry", "coverage_status");
  if (!coverage) return std::unexpected(coverage.error());
  // Coverage status must decode or the entry fails, whereas an unknown classification or owning
  // level is kept and resolved towards less access.
  auto status = decode_coverage_status(*coverage);
  if (!status) return std::unexpected(status.error());
  entry.coverage_status = *status;
  auto refs = read_text_list(row, "IndexEntry", "chunk_refs");
  if (!refs) return std::unexpected(refs.error());
  entry.chunk_refs = std::move(*refs);
  // A missing or unknown label ranks 4, so such an entry passes only for a caller cleared to 4.
  entry.classification_rank = label_rank(read_optional_text(row, "IndexEntry", "classification"));
  if (auto level = read_optional_text(row, "IndexEntry", "owning_level")) entry.owning_level = parse_owning_level(*level);
  // Only the exact text "generic" lifts cascade scoping. A missing column compares unequal to it,
  // so the entry counts as scoped and then needs a matching owning level.
  entry.cascade_scoped = read_optional_text(row, "IndexEntry", "cascade_scope") != std::optional<std::string>("generic");
  return entry;
}

}  // namespace retrieve_ops

// Scores each candidate by cosine similarity and returns them best first. One candidate from
// another space or of another dimension fails the whole ranking, because its score could not be
// compared with the rest. For query (3,4) and candidate (4,3), dot is 24 and both squared norms
// are 25, giving 24 / (5 * 5) = 0.96.
Result<std::vector<std::pair<ChunkCandidate, double>>, std::string> fine_rank(const QueryEmbedding& query,
                                                                              std::vector<ChunkCandidate> candidates) {
  if (query.vector.empty()) return std::unexpected("empty query embedding: cannot fine-rank against a zero-dimension query vector");
  std::vector<std::pair<ChunkCandidate, double>> scored;
  scored.reserve(candidates.size());
  double qq = 0;
  for (double q : query.vector) qq += q * q;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    ChunkCandidate& c = candidates[i];
    if (c.space != query.space)
      return std::unexpected(fmt::format("embedding-space mismatch at candidate {}: query space '{}' != candidate space '{}'",
                                         i, query.space, c.space));
    if (c.vector.size() != query.vector.size())
      return std::unexpected(fmt::format("embedding dimension mismatch at candidate {}: query dim {} != candidate dim {}",
                                         i, query.vector.size(), c.vector.size()));
    double dot = 0, vv = 0;
    for (std::size_t k = 0; k < c.vector.size(); ++k) {
      dot += query.vector[k] * c.vector[k];
      vv += c.vector[k] * c.vector[k];
    }
    // A zero vector has no direction; scoring it 0 avoids a division by zero, whose NaN would also
    // break the ordering the sort below depends on.
    const double score = (qq == 0 || vv == 0) ? 0.0 : dot / (std::sqrt(qq) * std::sqrt(vv));
    // The candidate is moved out here, so its vector must not be read after this point.
    scored.emplace_back(std::move(c), score);
  }
  // Stable, so equal scores keep the order in which the candidates came in.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return scored;
}

// Refuses a tenant that is empty or only white space. The trimmed form serves the test alone; the
// tenant is stored as given.
Result<std::shared_ptr<Retriever>, DistillError> Retriever::create(
    std::shared_ptr<vantor::express::VantorExpress> store, std::shared_ptr<const pellix::llm::LlmClient> client,
    pellix::llm::EmbedOptions options, std::string space, std::string tenant) {
  if (core::utf8::trim_white_space(tenant).empty()) return std::unexpected(DistillError(DistillError::Kind::TenantScopeRequired));
  return std::make_shared<Retriever>(std::move(store), std::move(client), std::move(options), std::move(space),
                                     std::move(tenant));
}

// Repeated at the start of retrieve, retrieve_ranked and hydrate_content, before any store or
// embedding call. load_index_entries doesn't check, so its callers must have done so.
bool Retriever::tenant_blank() const { return core::utf8::trim_white_space(tenant_).empty(); }

bool Retriever::cascade_allows(const LoadedIndexEntry& entry) const {
  if (!entry.cascade_scoped) return true;
  // A scoped entry needs a level on both sides and the two must be equal. A retriever without an
  // owning level, or an entry whose level is absent or unparseable, is refused.
  return owning_level_ && entry.owning_level && *owning_level_ == *entry.owning_level;
}

// Reads entries one by one in the order of the ids, which retrieve_ranked needs to keep the best
// match first. Ids without a row are skipped, so the result can be shorter than the input and must
// not be matched to it by position.
async::Task<Result<std::vector<LoadedIndexEntry>, DistillError>> Retriever::load_index_entries(
    std::vector<std::string> ids) const {
  using namespace retrieve_ops;
  std::vector<LoadedIndexEntry> out;
  for (std::string& id : ids) {
    auto reading = store_->read(std::string(rp::kIndexEntry), Value(id), {}, tenant_);
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(fold_read_error(row.error()));
    if (!*row) continue;
    auto entry = decode_index_entry(**row, std::move(id));
    if (!entry) co_return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  co_return out;
}

// Ranks chunks for an already embedded query. top_k limits the descriptions, not the chunks
// returned: with top_k 2, entries referencing chunks a, b and b, c can yield three results.
async::Task<Result<RetrieveResult, DistillError>> Retriever::retrieve_ranked(QueryEmbedding query, std::uint64_t top_k,
                                                                             bool) const {
  using namespace retrieve_ops;
  if (tenant_blank()) co_return std::unexpected(DistillError(DistillError::Kind::TenantScopeRequired));
  // Descriptions of the query's space, ranked and cut to top_k.
  vantor::express::ListOptions described;
  described.filters = std::vector<FilterCondition>{eq_text_filter("space", query.space),
                                                   eq_text_filter("target_kind", "description")};
  described.tenant_id = tenant_;
  auto listing = store_->list(std::string(rp::kEmbedding), std::move(described));
  auto rows = co_await std::move(listing);
  if (!rows) co_return std::unexpected(fold_read_error(rows.error()));
  std::vector<rp::similarity::EmbeddingCandidate> candidates;
  candidates.reserve(rows->size());
  for (const ValueMap& row : *rows) {
    auto e = decode_embedding_row(row, query.space);
    if (!e) co_return std::unexpected(e.error());
    candidates.push_back({std::move(e->id), std::move(e->target_id), std::move(e->target_kind), std::move(e->model),
                          std::move(e->space), std::move(e->vector)});
  }
  // Clamped before the cast so that a large top_k can't wrap to a small limit where size_t is
  // narrower than 64 bits.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, SIZE_MAX));
  auto ranked = rp::similarity::rank_embeddings({query.vector, query.space}, std::move(candidates), limit);
  if (!ranked) co_return std::unexpected(DistillError::retrieval_failed("description ranking failed: " + ranked.error().to_string()));
  std::vector<std::string> entry_ids;
  for (auto& r : *ranked) entry_ids.push_back(std::move(r.embedding.target_id));
  auto loading = load_index_entries(std::move(entry_ids));
  auto entries = co_await std::move(loading);
  if (!entries) co_return std::unexpected(entries.error());

  // One gate per distinct chunk: first description, highest classification, allowed by all.
  std::map<std::string, ChunkGate> gates;
  // The map orders by chunk id, so this list keeps the order of first appearance, best description
  // first. That order decides which candidate leads when fine scores tie.
  std::vector<std::string> chunk_list;
  for (const LoadedIndexEntry& entry : *entries) {
    const bool allowed = cascade_allows(entry);
    for (const std::string& chunk : entry.chunk_refs) {
      auto [it, fresh] = gates.try_emplace(chunk, ChunkGate{entry.description, entry.coverage_status, allowed,
                                                            entry.classification_rank});
      if (fresh) {
        chunk_list.push_back(chunk);
        continue;
      }
      // Entries ranked 1 and 3 that share a chunk put it at 3, so a caller cleared to 2 doesn't
      // get it even though the first entry alone would pass.
      it->second.rank = std::max(it->second.rank, entry.classification_rank);
      it->second.allowed = it->second.allowed && allowed;
    }
  }

  std::map<std::string, std::vector<double>> vectors;
  if (!chunk_list.empty()) {
    std::vector<Value> targets(chunk_list.begin(), chunk_list.end());
    vantor::express::ListOptions chunked;
    chunked.filters = std::vector<FilterCondition>{eq_text_filter("space", query.space),
                                                   eq_text_filter("target_kind", "chunk"),
                                                   FilterCondition::in_list("target_id", std::move(targets))};
    chunked.tenant_id = tenant_;
    auto chunk_listing = store_->list(std::string(rp::kEmbedding), std::move(chunked));
    auto chunk_rows = co_await std::move(chunk_listing);
    if (!chunk_rows) co_return std::unexpected(fold_read_error(chunk_rows.error()));
    for (const ValueMap& row : *chunk_rows) {
      auto target = read_required_text(row, "Embedding", "target_id");
      if (!target) co_return std::unexpected(target.error());
      auto vector = decode_vector_column(row);
      if (!vector) co_return std::unexpected(vector.error());
      // If several rows name the same chunk, the last one listed supplies the vector.
      vectors.insert_or_assign(std::move(*target), std::move(*vector));
    }
  }

  const std::uint8_t clearance = caller_clearance();
  std::vector<ChunkCandidate> admitted;
  for (const std::string& chunk : chunk_list) {
    auto reading = store_->read(std::string(rp::kChunk), Value(chunk), {}, tenant_);
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(fold_read_error(row.error()));
    if (!*row) continue;
    auto anchors = read_text_list(**row, "Chunk", "accountability_anchors");
    if (!anchors) co_return std::unexpected(anchors.error());
    const std::uint8_t sensitivity = label_rank(read_optional_text(**row, "Chunk", "sensitivity"));
    // The lookup can't miss: a chunk enters chunk_list only when its gate has just been inserted.
    const ChunkGate& gate = gates.at(chunk);
    auto vector = vectors.find(chunk);
    // The stricter of the chunk's own sensitivity and its gate counts: sensitivity 1 with gate
    // rank 2 needs clearance 2. This comes before anchor resolution, so a chunk the caller may not
    // see can neither fail the call nor be named in its error. A chunk without a vector in the
    // query's space can't be scored and is dropped too.
    if (std::max(sensitivity, gate.rank) > clearance || !gate.allowed || vector == vectors.end()) continue;
    std::optional<AnchorRef> resolved;
    // Takes the first reference that is well formed, has a row and carries a known origin.
    // Unusable references are passed over, but a failed read or a missing origin column ends the
    // call.
    for (const std::string& ref : *anchors) {
      if (!rp::validate_anchor_ref(ref)) continue;
      auto anchor_reading = store_->read(std::string(rp::kAccountabilityAnchor), Value(ref), {}, tenant_);
      auto anchor_row = co_await std::move(anchor_reading);
      if (!anchor_row) co_return std::unexpected(fold_read_error(anchor_row.error()));
      if (!*anchor_row) continue;
      auto origin_text = read_required_text(**anchor_row, "AccountabilityAnchor", "origin");
      if (!origin_text) co_return std::unexpected(origin_text.error());
      auto origin = parse_anchor_origin(*origin_text);
      if (!origin) continue;
      resolved = AnchorRef{ref, *origin};
      break;
    }
    // An admitted chunk without a usable anchor fails the whole retrieval instead of being
    // returned unattributed. The error carries the first reference, or a placeholder naming the
    // chunk if it has none.
    if (!resolved)
      co_return std::unexpected(DistillError(
          DistillError::Kind::AnchorUnresolvable,
          anchors->empty() ? fmt::format("<no anchor on chunk '{}'>", chunk) : anchors->front()));
    admitted.push_back(ChunkCandidate{vector->second, query.space, chunk, gate.description, std::move(*resolved),
                                      gate.coverage_status});
  }

  auto fine = fine_rank(query, std::move(admitted));
  if (!fine) co_return std::unexpected(DistillError::retrieval_failed("chunk fine-rank failed: " + fine.error()));
  RetrieveResult result;
  for (auto& [candidate, score] : *fine)
    result.ranked.push_back(RankedChunk{std::move(candidate.chunk_id), score, std::move(candidate.anchor),
                                        std::move(candidate.description), candidate.coverage_status});
  co_return result;
}

// Embeds the query text and passes the vector on labelled with space_, so space_ has to be the
// space under which the stored embeddings of the same model were written.
async::Task<Result<RetrieveResult, DistillError>> Retriever::retrieve(std::string query, std::uint64_t top_k,
                                                                      bool rerank) const {
  if (tenant_blank()) co_return std::unexpected(DistillError(DistillError::Kind::TenantScopeRequired));
  auto embedding = pellix::llm::embed(client_, {std::move(query)}, options_);
  auto vectors = co_await std::move(embedding);
  if (!vectors)
    co_return std::unexpected(DistillError::retrieval_failed("query embedding failed: embedding call failed: " +
                                                             scrub_client_text(vectors.error().to_string(), options_.api_key)));
  // The outer list is tested first because front() on an empty vector is undefined.
  if (vectors->empty() || vectors->front().empty())
    co_return std::unexpected(DistillError::retrieval_failed(
        "query embedding failed: empty query embedding: cannot fine-rank against a zero-dimension query vector"));
  auto ranking = retrieve_ranked(QueryEmbedding{std::move(vectors->front()), space_}, top_k, rerank);
  co_return co_await std::move(ranking);
}

// Returns the text of those requested chunks the caller may read, in request order. Missing or
// refused ids are simply absent, so callers must match by chunk_id; an id given twice is returned
// twice.
async::Task<Result<std::vector<HydratedChunk>, DistillError>> Retriever::hydrate_content(
    std::vector<std::string> ids) const {
  using namespace retrieve_ops;
  if (tenant_blank()) co_return std::unexpected(DistillError(DistillError::Kind::TenantScopeRequired));
  const std::uint8_t clearance = caller_clearance();
  std::vector<HydratedChunk> out;
  if (ids.empty()) co_return out;
  // Every entry of the tenant that references a requested chunk gates it, not only the
  // chunk's own cluster: a chunk shared with a more classified entry stays at its level.
  vantor::express::ListOptions every;
  every.tenant_id = tenant_;
  auto listing = store_->list(std::string(rp::kIndexEntry), std::move(every));
  auto entry_rows = co_await std::move(listing);
  if (!entry_rows) co_return std::unexpected(fold_read_error(entry_rows.error()));
  std::map<std::string, ChunkGate> referenced;
  for (const ValueMap& row : *entry_rows) {
    // Read before the entry is known to matter, so a malformed reference list on any listed entry
    // fails the call even if it concerns other chunks.
    auto refs = read_text_list(row, "IndexEntry", "chunk_refs");
    if (!refs) co_return std::unexpected(refs.error());
    // Only the fields that gate access are filled. They follow the same rules as
    // decode_index_entry, so a change to either must be made in both.
    LoadedIndexEntry entry;
    entry.classification_rank = label_rank(read_optional_text(row, "IndexEntry", "classification"));
    if (auto level = read_optional_text(row, "IndexEntry", "owning_level")) entry.owning_level = parse_owning_level(*level);
    entry.cascade_scoped = read_optional_text(row, "IndexEntry", "cascade_scope") != std::optional<std::string>("generic");
    const bool allowed = cascade_allows(entry);
    for (const std::string& chunk : *refs) {
      if (std::find(ids.begin(), ids.end(), chunk) == ids.end()) continue;
      // Description and coverage status are fillers here; only rank and allowed are read below.
      auto [it, fresh] = referenced.try_emplace(chunk, ChunkGate{{}, CoverageStatus::Distilled, allowed,
                                                                 entry.classification_rank});
      if (fresh) continue;
      it->second.rank = std::max(it->second.rank, entry.classification_rank);
      it->second.allowed = it->second.allowed && allowed;
    }
  }
  for (const std::string& id : ids) {
    auto reading = store_->read(std::string(rp::kChunk), Value(id), {}, tenant_);
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(fold_read_error(row.error()));
    if (!*row) continue;
    auto content = read_required_text(**row, "Chunk", "content");
    if (!content) co_return std::unexpected(content.error());
    const std::uint8_t sensitivity = label_rank(read_optional_text(**row, "Chunk", "sensitivity"));
    auto index_key = read_required_text(**row, "Chunk", "index_key");
    if (!index_key) co_return std::unexpected(index_key.error());
    // The chunk's own entry is loaded through index_key because its reference list might not name
    // the chunk, in which case the scan above would not have counted it.
    auto loading = load_index_entries({std::move(*index_key)});
    auto own = co_await std::move(loading);
    if (!own) co_return std::unexpected(own.error());
    // Without its own entry there is no classification to judge the chunk by, so it is withheld.
    if (own->empty()) continue;
    std::uint8_t rank = std::max(sensitivity, own->front().classification_rank);
    bool allowed = cascade_allows(own->front());
    if (auto other = referenced.find(id); other != referenced.end()) {
      // Sensitivity 1, own entry 2 and another referencing entry 3 give rank 3, which a caller
      // cleared to 2 doesn't reach.
      rank = std::max(rank, other->second.rank);
      allowed = allowed && other->second.allowed;
    }
    if (rank > clearance || !allowed) continue;
    out.push_back(HydratedChunk{id, std::move(*content)});
  }
  co_return out;
}

}  // namespace verided::distill
