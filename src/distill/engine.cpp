/*
 * Stages the outcome of a distillation pass in memory and later lands it in the store with its
 * embeddings. A pass result is turned into chunks, index entries and anchors that refer to one
 * another by id; the ledger is asked to hold the write, and only then is the staged copy
 * registered under its ingest id. A confirm looks that copy up, lands it through the ledger and
 * then stores vectors for its rows. Concurrent calls share the counter and the staged registry
 * behind one lock, which is released before any await. Failures come back as error values, and the
 * step order decides what has already happened by then.
 */
#include "distill/engine.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "distill/store_write.hpp"
#include "vantor/rag_provenance/edges.hpp"

namespace verided::distill {

namespace engine_ops {

// Anchor text to its origin and the chunks that carry it, ordered by anchor text.
using AnchorMap = std::map<std::string, std::pair<AnchorOrigin, std::vector<std::string>>>;

DistillError staging_failed(std::string text) { return DistillError::pass_failed(std::move(text)); }

// Returns the anchor texts for the chunk's own row and files the chunk under each anchor in the
// shared map. The returned list keeps repeats while the map does not: refs A, A for chunk c1
// return A, A, but A's chunk list gets c1 once.
std::vector<std::string> record_anchor_chunk(AnchorMap& anchors, const std::vector<AnchorRef>& refs,
                                             const std::string& chunk) {
  std::vector<std::string> texts;
  for (const AnchorRef& ref : refs) {
    texts.push_back(ref.anchor);
    // try_emplace leaves an existing entry alone, so an anchor keeps the origin of the first ref
    // that named it, even if a later ref gives another.
    auto& [origin, chunks] = anchors.try_emplace(ref.anchor, ref.origin, std::vector<std::string>{}).first->second;
    if (std::find(chunks.begin(), chunks.end(), chunk) == chunks.end()) chunks.push_back(chunk);
  }
  return texts;
}

// Cuts a chunk's text out of its source document. Spans are half-open byte offsets, not character
// counts: in "aé", three bytes long, [1, 3) yields "é" while [0, 2) is refused because it would
// split that character.
Result<std::string, std::string> chunk_content_from_span(const std::vector<SourceDocument>& docs, const SourceRef& ref) {
  auto doc = std::find_if(docs.begin(), docs.end(), [&](const SourceDocument& d) { return d.source_id == ref.source_id; });
  if (doc == docs.end()) return std::unexpected(fmt::format("source doc '{}' not in corpus", ref.source_id));
  const auto [start, end] = ref.span;
  if (start >= end) return std::unexpected(fmt::format("empty or inverted span [{}, {})", start, end));
  const std::string& content = doc->content;
  const auto boundary = [&](std::uint64_t at) {
    // A UTF-8 continuation byte has the top bits 10, so a cut may not fall in front of one. The
    // size test comes first and keeps the index inside the string; the end of the text counts as a
    // boundary.
    return at == 0 || at >= content.size() || (static_cast<unsigned char>(content[at]) & 0xC0) != 0x80;
  };
  // With start < end already established, checking end alone bounds both offsets.
  if (end > content.size() || !boundary(start) || !boundary(end))
    return std::unexpected(fmt::format("span [{}, {}) out of bounds or not a char boundary for doc '{}' (len {})", start,
                                       end, ref.source_id, content.size()));
  return content.substr(start, end - start);
}

// Builds one cluster's index entry from chunks that already carry their anchors, so the caller
// must have built all chunks first. A reference to an unknown chunk fails the whole entry instead
// of being dropped.
Result<IndexEntry, DistillError> build_index_entry(const ClusterDescription& d, const std::vector<Chunk>& chunks,
                                                   ClassificationLevel level, std::string_view owning,
                                                   std::string_view cascade, const EngineConfig& config) {
  for (const std::string& ref : d.chunk_refs)
    if (std::none_of(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.id == ref; }))
      return std::unexpected(staging_failed(fmt::format(
          "cluster '{}' references chunk '{}' which resolves to no chunk (dangling ref, \u00a75.1/\u00a77)",
          d.cluster_id, ref)));
  std::vector<std::string> anchors;
  for (const Chunk& c : chunks) {
    // Walks the chunks rather than the cluster's references, so anchors come out in chunk order,
    // each once, whatever order the references have.
    if (std::find(d.chunk_refs.begin(), d.chunk_refs.end(), c.id) == d.chunk_refs.end()) continue;
    for (const std::string& a : c.accountability_anchors)
      if (std::find(anchors.begin(), anchors.end(), a) == anchors.end()) anchors.push_back(a);
  }
  // This also catches a cluster that references no chunks at all, which passes the dangling check
  // above.
  if (anchors.empty())
    return std::unexpected(staging_failed(fmt::format(
        "cluster '{}' has no accountability anchor backing its index entry (\u00a77 1:1 invariant)", d.cluster_id)));
  return IndexEntry{d.cluster_id,
                    d.description,
                    d.chunk_refs,
                    std::move(anchors),
                    config.distill_session,
                    config.framework_tag,
                    std::string(coverage_status_text(d.coverage_status)),
                    std::string(governance::classification_name(level)),
                    std::string(owning),
                    std::string(cascade)};
}

// The anchor text fills the first two fields of each row. Rows follow the map's sorted order, so
// the result does not depend on which chunk was seen first.
std::vector<AccountabilityAnchor> anchors_from_map(const AnchorMap& anchors) {
  std::vector<AccountabilityAnchor> out;
  for (const auto& [text, entry] : anchors)
    out.push_back({text, text, entry.second, std::string(anchor_origin_text(entry.first))});
  return out;
}

// A missing label and one that does not parse both count as TopSecret, so a configuration mistake
// raises the level instead of lowering it.
ClassificationLevel label_level(const std::optional<std::string>& label) {
  auto level = label ? parse_classification_label(*label) : std::nullopt;
  return level.value_or(ClassificationLevel::TopSecret);
}

// The lowest clearance of the staging principal; public for an empty list or an absent one.
ClassificationLevel who_level(const std::vector<std::optional<ClassificationLevel>>& who) {
  // Starts at the top so that the first real level replaces it. A list holding TopSecret and
  // Public gives Public.
  ClassificationLevel lowest = ClassificationLevel::TopSecret;
  if (who.empty()) return ClassificationLevel::Public;
  for (const auto& level : who) {
    if (!level) return ClassificationLevel::Public;
    lowest = std::min(lowest, *level);
  }
  return lowest;
}

Result<void, DistillError> refuse_shared_source_ids(const std::vector<SourceDocument>& docs) {
  // The views point into docs, which outlives the set, so no id is copied.
  std::set<std::string_view> seen;
  for (const SourceDocument& doc : docs)
    if (!seen.insert(doc.source_id).second)
      return std::unexpected(DistillError(
          DistillError::Kind::InvalidRequest,
          fmt::format("duplicate source_id '{}' in one distill call: its chunk and cluster ids would collide",
                      doc.source_id)));
  return {};
}

}  // namespace engine_ops

// Checks that reading and writing agree before building the engine. The retriever is dereferenced
// here and must not be null. The public constructor makes none of these checks, so a distiller
// built directly skips them.
Result<std::shared_ptr<GovernedDistiller>, DistillError> GovernedDistiller::compose(
    std::shared_ptr<Retriever> retriever, DistillPass pass, std::shared_ptr<ConfirmLedger> ledger, WriteSide write_side,
    std::string tenant, EngineConfig config) {
  if (core::utf8::trim_white_space(tenant).empty()) return std::unexpected(DistillError(DistillError::Kind::TenantScopeRequired));
  if (tenant != retriever->tenant()) return std::unexpected(DistillError(DistillError::Kind::EngineRetrieverMismatch, "tenant"));
  if (retriever->space() != write_side.space)
    return std::unexpected(DistillError(DistillError::Kind::EngineRetrieverMismatch, "space"));
  return std::make_shared<GovernedDistiller>(std::move(retriever), std::move(pass), std::move(ledger),
                                             std::move(write_side), std::move(tenant), std::move(config));
}

// Hands out the number before raising the counter, so the first is 0. A number is spent even when
// the staging that asked for it fails: if ingest 0 is refused, the next pass gets 1.
std::uint64_t GovernedDistiller::next_ingest_number() {
  std::lock_guard lock(staging_mu_);
  return counter_++;
}

// Adds the id to the ordered list and the write to the map under one lock, so no reader sees one
// without the other. The list does not look for repeats, so it relies on each registration
// bringing a new id.
void GovernedDistiller::register_staged(StagedWrite staged) {
  std::lock_guard lock(staging_mu_);
  staged_ids_.push_back(staged.ingest_id);
  // The key is a separate copy because the write that owns the id is moved in the same call below.
  std::string key = staged.ingest_id;
  staged_.insert_or_assign(std::move(key), std::move(staged));
}

Result<StagedWrite, DistillError> GovernedDistiller::staged(const std::string& ingest_id) const {
  std::lock_guard lock(staging_mu_);
  auto found = staged_.find(ingest_id);
  if (found == staged_.end()) return std::unexpected(DistillError(DistillError::Kind::UnknownIngest, ingest_id));
  // Returns a copy, so the caller can work on it across awaits without the lock. Confirming does
  // not remove the entry, so an ingest already confirmed is still found here.
  return found->second;
}

std::vector<std::string> GovernedDistiller::staged_ingest_ids() const {
  std::lock_guard lock(staging_mu_);
  return staged_ids_;
}

std::string GovernedDistiller::embedding_model() const { return write_.options.model.value_or(write_.space); }

// Turns a pass outcome into rows and asks the ledger to hold them. The hold comes last, so a
// refusal in any earlier check leaves the ledger untouched. Registering is left to the caller.
Result<StagedWrite, DistillError> GovernedDistiller::stage(const std::vector<SourceDocument>& docs,
                                                           const DistillOutcome& outcome, std::string ingest) {
  using namespace engine_ops;
  // Checked again because the public constructor accepts a blank tenant.
  if (core::utf8::trim_white_space(tenant_).empty()) return std::unexpected(DistillError(DistillError::Kind::TenantScopeRequired));
  std::map<std::string, std::string> index_keys;
  // The first cluster to reference a chunk supplies its index key. If clusters A and B both list
  // c1, its key is A, though both index entries still list c1.
  for (const ClusterDescription& d : outcome.descriptions)
    for (const std::string& chunk : d.chunk_refs) index_keys.try_emplace(chunk, d.cluster_id);

  AnchorMap anchor_map;
  std::vector<Chunk> chunks;
  ClassificationLevel max_sensitivity = ClassificationLevel::Public;
  // One configured level applies to every chunk, so the maximum taken in the loop equals this
  // level as soon as there is one chunk.
  const ClassificationLevel chunk_level = label_level(config_.chunk_sensitivity_label);
  for (const DistilledChunk& c : outcome.chunks) {
    if (c.anchors.empty())
      return std::unexpected(
          staging_failed(fmt::format("chunk '{}' has no accountability anchor (\u00a77 1:1 invariant)", c.chunk_id)));
    for (const AnchorRef& a : c.anchors)
      if (auto ok = vantor::rag_provenance::validate_anchor_ref(a.anchor); !ok)
        return std::unexpected(
            staging_failed(fmt::format("accountability anchor `{}`: {}", a.anchor, ok.error().to_string())));
    auto key = index_keys.find(c.chunk_id);
    if (key == index_keys.end())
      return std::unexpected(staging_failed(
          fmt::format("chunk '{}' belongs to no cluster \u2014 cannot derive index_key", c.chunk_id)));
    // The text is taken from the source documents by span, so docs must be the same documents the
    // pass ran on.
    auto content = chunk_content_from_span(docs, c.source_ref);
    if (!content)
      return std::unexpected(staging_failed(
          fmt::format("chunk '{}': cannot materialize content from source span: {}", c.chunk_id, content.error())));
    max_sensitivity = std::max(max_sensitivity, chunk_level);
    std::vector<std::string> anchors = record_anchor_chunk(anchor_map, c.anchors, c.chunk_id);
    chunks.push_back(Chunk{c.chunk_id, std::move(*content), c.source_ref, key->second, std::move(anchors),
                           std::string(governance::classification_name(chunk_level))});
  }
  // Without chunks the maximum would still be its Public starting value, so an empty outcome is
  // held at TopSecret instead.
  if (outcome.chunks.empty()) max_sensitivity = ClassificationLevel::TopSecret;

  const ClassificationLevel subtree = label_level(config_.subtree_label);
  const std::string_view owning = owning_level_text(config_.owning_level);
  // Only the exact text "generic" selects it; an absent scope or any other spelling, such as
  // "Generic", becomes "scoped".
  const std::string_view cascade = config_.cascade_scope == std::optional<std::string>("generic") ? "generic" : "scoped";
  std::vector<IndexEntry> entries;
  for (const ClusterDescription& d : outcome.descriptions) {
    auto entry = build_index_entry(d, chunks, subtree, owning, cascade, config_);
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  std::vector<AccountabilityAnchor> anchors = anchors_from_map(anchor_map);

  // The chunks and descriptions are copied because distill still returns the outcome to its
  // caller, and the ingest id because the staged write below needs it too.
  HoldRequest request{ingest, outcome.chunks, outcome.descriptions, Sensitivity{max_sensitivity, {}},
                      who_level(config_.who), subtree};
  auto held = ledger_->hold(std::move(request));
  if (!held) return std::unexpected(held.error());
  return StagedWrite{std::move(ingest), std::move(entries), std::move(chunks), std::move(anchors), tenant_};
}

// Runs the pass, then stages and registers its outcome. The result does not carry the ingest id;
// callers find it through staged_ingest_ids. The documents are held by value in the coroutine, so
// they are still there for staging after the await.
async::Task<Result<DistillOutcome, DistillError>> GovernedDistiller::distill(std::vector<SourceDocument> docs,
                                                                             DistillConfig config) {
  if (auto ok = engine_ops::refuse_shared_source_ids(docs); !ok) co_return std::unexpected(ok.error());
  auto running = pass_.run(docs, config);
  auto outcome = co_await std::move(running);
  if (!outcome) co_return std::unexpected(outcome.error());
  // The number is drawn only after the pass succeeded, so a failed pass leaves no gap in the
  // numbering.
  std::string ingest = ingest_id(config_.distill_session, next_ingest_number());
  auto staged = stage(docs, *outcome, std::move(ingest));
  if (!staged) co_return std::unexpected(staged.error());
  // Registered only once the ledger holds the write, so an id that can be looked up has been
  // through a successful hold.
  register_staged(std::move(*staged));
  co_return std::move(*outcome);
}

// The target kind picks which rows are searched, so a chunk's id offered as a Description is
// refused unless an index entry shares it. Rows without a vector are not reported, and an empty
// list passes.
Result<void, DistillError> check_embedding_targets(const StagedWrite& staged, const std::vector<EmbeddingWrite>& writes) {
  for (const EmbeddingWrite& w : writes) {
    const bool known =
        w.target_kind == EmbeddingTargetKind::Description
            ? std::any_of(staged.index_entries.begin(), staged.index_entries.end(),
                          [&](const IndexEntry& e) { return e.id == w.target_id; })
            : std::any_of(staged.chunks.begin(), staged.chunks.end(), [&](const Chunk& c) { return c.id == w.target_id; });
    if (!known)
      return std::unexpected(DistillError(
          DistillError::Kind::InvalidRequest,
          fmt::format("embedding target '{}' ({}) is not a row of ingest '{}'; a confirm stores embeddings only for "
                      "the ingest it confirms",
                      w.target_id, target_kind_text(w.target_kind), staged.ingest_id)));
  }
  return {};
}

async::Task<Result<DurableLandingReport, DistillError>> GovernedDistiller::land_and_store(
    StagedWrite staged, std::string confirmed_by, std::vector<EmbeddingWrite> writes) {
  // Ingest and tenant are copied out first because the staged write is moved into the landing
  // call, yet both are needed to store the embeddings.
  const std::string ingest = staged.ingest_id;
  const std::optional<std::string> tenant = staged.tenant;
  auto landing = store_write::land(retriever_->store(), *ledger_, std::move(confirmed_by), std::move(staged));
  auto landed = co_await std::move(landing);
  if (!landed) co_return std::unexpected(map_landing_error(landed.error()));
  DurableLandingReport report{landed->index_entries, landed->chunks, landed->anchors, 0, 0};
  // Embeddings follow the rows. If storing them fails, the caller gets an error although the
  // landing has already succeeded.
  auto storing = embed_persist::store_embeddings(retriever_->store(), write_.space, embedding_model(), tenant,
                                                 std::move(writes), ingest);
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(stored.error());
  report.description_embeddings = stored->descriptions;
  report.chunk_embeddings = stored->chunks;
  co_return report;
}

async::Task<Result<DurableLandingReport, DistillError>> GovernedDistiller::confirm_with_embeddings(
    std::string ingest_id, std::string confirmed_by, std::vector<EmbeddingWrite> writes) {
  auto staged_write = staged(ingest_id);
  if (!staged_write) co_return std::unexpected(staged_write.error());
  // Targets are checked before landing, so a wrong one stops the confirm with no rows landed.
  if (auto ok = check_embedding_targets(*staged_write, writes); !ok) co_return std::unexpected(ok.error());
  auto landing = land_and_store(std::move(*staged_write), std::move(confirmed_by), std::move(writes));
  co_return co_await std::move(landing);
}

// Lands the staged rows, then embeds their texts and stores the vectors. Any failure after the
// landing is returned as an error and does not undo the rows.
async::Task<Result<DurableLandingReport, DistillError>> GovernedDistiller::confirm(std::string ingest_id,
                                                                                   std::string confirmed_by) {
  auto staged_write = staged(ingest_id);
  if (!staged_write) co_return std::unexpected(staged_write.error());
  std::vector<std::string> texts;
  std::vector<EmbeddingWrite> targets;
  // texts and targets grow in step, descriptions first and chunks after, because vectors are
  // matched to rows by position alone. With 2 entries and 3 chunks, vector 2 belongs to the first
  // chunk. Both lists must be filled before the staged write is moved away.
  for (const IndexEntry& e : staged_write->index_entries) {
    texts.push_back(e.description);
    targets.push_back({EmbeddingTargetKind::Description, e.id, {}});
  }
  for (const Chunk& c : staged_write->chunks) {
    texts.push_back(c.content);
    targets.push_back({EmbeddingTargetKind::Chunk, c.id, {}});
  }
  const std::string ingest = staged_write->ingest_id;
  const std::optional<std::string> tenant = staged_write->tenant;
  auto landing = store_write::land(retriever_->store(), *ledger_, std::move(confirmed_by), std::move(*staged_write));
  auto landed = co_await std::move(landing);
  if (!landed) co_return std::unexpected(map_landing_error(landed.error()));
  DurableLandingReport report{landed->index_entries, landed->chunks, landed->anchors, 0, 0};
  // An ingest without rows has nothing to embed, so the client is not called and both embedding
  // counts stay 0.
  if (texts.empty()) co_return report;
  // Taken now because the texts are moved into the embedding call.
  const std::size_t sent = texts.size();
  auto embedding = pellix::llm::embed(write_.client, std::move(texts), write_.options);
  auto vectors = co_await std::move(embedding);
  if (!vectors)
    co_return std::unexpected(DistillError::pass_failed(
        "embedding call failed: " + scrub_client_text(vectors.error().to_string(), write_.options.api_key)));
  // With 4 vectors for 5 texts there is no telling which text was left out, and the loop below
  // would read past the end. None of the vectors is stored in that case.
  if (vectors->size() != sent)
    co_return std::unexpected(DistillError::pass_failed(fmt::format(
        "embedding provider returned {} vectors for {} texts; persist refused fail-closed (vector\u2192target "
        "alignment ambiguous)",
        vectors->size(), sent)));
  for (std::size_t i = 0; i < sent; ++i) targets[i].vector = std::move((*vectors)[i]);
  auto storing = embed_persist::store_embeddings(retriever_->store(), write_.space, embedding_model(), tenant,
                                                 std::move(targets), ingest);
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(stored.error());
  report.description_embeddings = stored->descriptions;
  report.chunk_embeddings = stored->chunks;
  co_return report;
}

// Like the two methods below, a plain function that returns the retriever's own task rather than a
// coroutine. The staged registry is not consulted, and the task is given no share in this
// distiller's ownership.
async::Task<Result<RetrieveResult, DistillError>> GovernedDistiller::retrieve_ranked(QueryEmbedding query,
                                                                                     std::uint64_t top_k,
                                                                                     bool rerank) const {
  return retriever_->retrieve_ranked(std::move(query), top_k, rerank);
}

async::Task<Result<RetrieveResult, DistillError>> GovernedDistiller::retrieve(std::string query, std::uint64_t top_k,
                                                                              bool rerank) const {
  return retriever_->retrieve(std::move(query), top_k, rerank);
}

async::Task<Result<std::vector<HydratedChunk>, DistillError>> GovernedDistiller::hydrate_content(
    std::vector<std::string> ids) const {
  return retriever_->hydrate_content(std::move(ids));
}

}  // namespace verided::distill
