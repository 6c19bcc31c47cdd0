// GovernedDistiller: the composed distillation engine for one tenant and one embedding
// space. `distill` runs the pass, turns its outcome into anchored rows, has the
// confirm-ledger hold their durable write and registers them as a staged ingest; nothing
// is written. Only the two confirms land rows: `confirm_with_embeddings` with the caller's
// vectors, `confirm` with vectors from the LLM client's embedding call. Retrieval and
// hydration are the retriever's.
//
// The staged registry (counter, ids, staged writes) and the ledger live in memory: a new
// distiller starts at ingest 0 with an empty ledger.
//
// Thread safety: any thread, any number of concurrent calls. The staging lock guards the
// registry and is never held across an await.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/ledger.hpp"
#include "distill/pass.hpp"
#include "distill/records.hpp"
#include "distill/retrieve.hpp"
#include "pellix/llm/embed.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::distill {

struct EngineConfig {
  std::string distill_session;
  std::vector<std::optional<ClassificationLevel>> who;
  std::optional<std::string> framework_tag;
  std::optional<std::string> subtree_label;
  std::optional<std::string> cascade_scope;
  std::optional<std::string> chunk_sensitivity_label;
  OwningLevel owning_level = OwningLevel::Build;
};

struct WriteSide {
  std::shared_ptr<const pellix::llm::LlmClient> client;
  std::string space;
  pellix::llm::EmbedOptions options;
};

class GovernedDistiller {
 public:
  // TenantScopeRequired for a blank tenant; EngineRetrieverMismatch "tenant" or "space"
  // when the retriever reads another tenant or space than the write side writes.
  static Result<std::shared_ptr<GovernedDistiller>, DistillError> compose(std::shared_ptr<Retriever> retriever,
                                                                           DistillPass pass,
                                                                           std::shared_ptr<ConfirmLedger> ledger,
                                                                           WriteSide write_side, std::string tenant,
                                                                           EngineConfig config);

  async::Task<Result<DistillOutcome, DistillError>> distill(std::vector<SourceDocument> docs, DistillConfig config);
  async::Task<Result<DurableLandingReport, DistillError>> confirm_with_embeddings(std::string ingest_id,
                                                                                  std::string confirmed_by,
                                                                                  std::vector<EmbeddingWrite> writes);
  async::Task<Result<DurableLandingReport, DistillError>> confirm(std::string ingest_id, std::string confirmed_by);
  async::Task<Result<RetrieveResult, DistillError>> retrieve_ranked(QueryEmbedding query, std::uint64_t top_k,
                                                                    bool rerank) const;
  async::Task<Result<RetrieveResult, DistillError>> retrieve(std::string query, std::uint64_t top_k,
                                                             bool rerank) const;
  async::Task<Result<std::vector<HydratedChunk>, DistillError>> hydrate_content(std::vector<std::string> ids) const;

  // A copy of the staged write; UnknownIngest when this distiller never staged the id.
  Result<StagedWrite, DistillError> staged(const std::string& ingest_id) const;
  // Every staged id in staging order, confirmed ones included.
  std::vector<std::string> staged_ingest_ids() const;

  const ConfirmLedger& ledger() const { return *ledger_; }
  const Retriever& retriever() const { return *retriever_; }
  const std::string& tenant() const { return tenant_; }
  const std::string& space() const { return write_.space; }

  GovernedDistiller(std::shared_ptr<Retriever> retriever, DistillPass pass, std::shared_ptr<ConfirmLedger> ledger,
                    WriteSide write_side, std::string tenant, EngineConfig config)
      : retriever_(std::move(retriever)),
        pass_(std::move(pass)),
        ledger_(std::move(ledger)),
        write_(std::move(write_side)),
        tenant_(std::move(tenant)),
        config_(std::move(config)) {}

 private:
  // The staging of a pass's outcome (nothing is written): rows built, the write held.
  Result<StagedWrite, DistillError> stage(const std::vector<SourceDocument>& docs, const DistillOutcome& outcome,
                                          std::string ingest_id);
  std::uint64_t next_ingest_number();
  void register_staged(StagedWrite staged);
  // The embedding model name stored with every vector: `embed_model`, else the space.
  std::string embedding_model() const;
  async::Task<Result<DurableLandingReport, DistillError>> land_and_store(StagedWrite staged, std::string confirmed_by,
                                                                         std::vector<EmbeddingWrite> writes);

  std::shared_ptr<Retriever> retriever_;
  DistillPass pass_;
  std::shared_ptr<ConfirmLedger> ledger_;
  WriteSide write_;
  std::string tenant_;
  EngineConfig config_;

  mutable std::mutex staging_mu_;
  std::uint64_t counter_ = 0;
  std::vector<std::string> staged_ids_;
  std::map<std::string, StagedWrite> staged_;
};

// Refuses (InvalidRequest) an embedding write whose target is not a row of the staged
// write: a confirm stores vectors only for the ingest it confirms.
Result<void, DistillError> check_embedding_targets(const StagedWrite& staged, const std::vector<EmbeddingWrite>& writes);

}  // namespace verided::distill
