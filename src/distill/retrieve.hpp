// Retriever: the read side of a governed distiller, for one tenant and one embedding space.
// Retrieval is description-first: index entries are ranked by their description
// embeddings and cut to `top_k`, their chunks gathered and gated (caller clearance against
// the higher of chunk sensitivity and every referencing entry's classification; cascade
// scope against the owning level), the survivors fine-ranked by their own embeddings and
// returned with a resolvable accountability anchor each. Hydration returns chunk content
// through the same per-chunk gate. What a caller may not see is dropped silently.
//
// Thread safety: immutable after construction apart from `set_owning_level`, which the
// constructor of the distiller calls before sharing it; operations share no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/records.hpp"
#include "pellix/llm/embed.hpp"
#include "pellix/llm/llm_client.hpp"
#include "vantor/express/express.hpp"

namespace verided::distill {

struct QueryEmbedding {
  std::vector<double> vector;
  std::string space;
};

struct LoadedIndexEntry {
  std::string id;
  std::string description;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  std::vector<std::string> chunk_refs;
  std::uint8_t classification_rank = 4;
  std::optional<OwningLevel> owning_level;
  bool cascade_scoped = true;
};

struct ChunkCandidate {
  std::vector<double> vector;
  std::string space;
  std::string chunk_id;
  std::string description;
  AnchorRef anchor;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
};

// Candidates with their cosine scores, best first (stable for equal scores); refuses an
// empty query and a candidate of another space or length.
Result<std::vector<std::pair<ChunkCandidate, double>>, std::string> fine_rank(const QueryEmbedding& query,
                                                                              std::vector<ChunkCandidate> candidates);

class Retriever {
 public:
  // TenantScopeRequired for a tenant blank after trimming.
  static Result<std::shared_ptr<Retriever>, DistillError> create(
      std::shared_ptr<vantor::express::VantorExpress> store, std::shared_ptr<const pellix::llm::LlmClient> client,
      pellix::llm::EmbedOptions options, std::string space, std::string tenant);

  void set_owning_level(std::optional<OwningLevel> level) { owning_level_ = level; }

  async::Task<Result<RetrieveResult, DistillError>> retrieve_ranked(QueryEmbedding query, std::uint64_t top_k,
                                                                    bool rerank) const;
  async::Task<Result<RetrieveResult, DistillError>> retrieve(std::string query, std::uint64_t top_k,
                                                             bool rerank) const;
  async::Task<Result<std::vector<HydratedChunk>, DistillError>> hydrate_content(std::vector<std::string> ids) const;
  // The entries with these ids, in order; missing rows are skipped.
  async::Task<Result<std::vector<LoadedIndexEntry>, DistillError>> load_index_entries(
      std::vector<std::string> ids) const;

  const std::shared_ptr<vantor::express::VantorExpress>& store() const { return store_; }
  const std::string& tenant() const { return tenant_; }
  const std::string& space() const { return space_; }
  std::optional<OwningLevel> owning_level() const { return owning_level_; }

  Retriever(std::shared_ptr<vantor::express::VantorExpress> store, std::shared_ptr<const pellix::llm::LlmClient> client,
            pellix::llm::EmbedOptions options, std::string space, std::string tenant)
      : store_(std::move(store)),
        client_(std::move(client)),
        options_(std::move(options)),
        space_(std::move(space)),
        tenant_(std::move(tenant)) {}

 private:
  bool tenant_blank() const;
  // Whether an entry's chunks pass the cascade gate for this retriever.
  bool cascade_allows(const LoadedIndexEntry& entry) const;

  std::shared_ptr<vantor::express::VantorExpress> store_;
  std::shared_ptr<const pellix::llm::LlmClient> client_;
  pellix::llm::EmbedOptions options_;
  std::string space_;
  std::string tenant_;
  std::optional<OwningLevel> owning_level_;
};

}  // namespace verided::distill
