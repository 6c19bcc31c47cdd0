// The records of distillation, landing and retrieval: what a pass returns, what a staged
// ingest holds, what a caller supplies as embeddings and what a confirm and a retrieval
// return, with their JSON forms (keys in a fixed order, no spaces between tokens) and the
// identifier shapes joined with "::". Classification levels are the governance levels,
// compared as ranks 0 (public) to 4 (top_secret).
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "governance/enums.hpp"

namespace verided::distill {

using governance::ClassificationLevel;

enum class AnchorOrigin : std::uint8_t { Distilled = 0, HandAuthored = 1 };
enum class CoverageStatus : std::uint8_t { Distilled = 0, FallbackChunked = 1, BoilerplateDropped = 2 };
enum class EmbeddingTargetKind : std::uint8_t { Description = 0, Chunk = 1 };
enum class OwningLevel : std::uint8_t { Platform = 0, Build = 1, Use = 2 };

std::string_view anchor_origin_text(AnchorOrigin origin);
std::string_view coverage_status_text(CoverageStatus status);
std::string_view target_kind_text(EmbeddingTargetKind kind);
std::string_view owning_level_text(OwningLevel level);
// Exactly "platform", "build" or "use".
std::optional<OwningLevel> parse_owning_level(std::string_view text);
// Exactly "distilled" or "hand-authored".
std::optional<AnchorOrigin> parse_anchor_origin(std::string_view text);

// Exactly one of the five lower-case names; anything else (other case, spaces) is nothing.
std::optional<ClassificationLevel> parse_classification_label(std::string_view text);
// The rank of a stored or configured label: 4 for an absent or unknown one.
std::uint8_t label_rank(const std::optional<std::string>& label);
inline std::uint8_t level_rank(ClassificationLevel level) { return static_cast<std::uint8_t>(level); }

// ---- documents and the pass's outcome ----

struct SourceDocument {
  std::string source_id;
  std::string locator;
  std::string content;
};

struct DistillConfig {
  bool enable_fallback_chunker = true;
  std::uint64_t fallback_chunk_tokens = 512;
  bool require_legible_descriptions = false;
};

struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct SourceRef {
  std::string source_id;
  std::string locator;
  Span span;
  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

struct AnchorRef {
  std::string anchor;
  AnchorOrigin origin = AnchorOrigin::Distilled;
  friend bool operator==(const AnchorRef&, const AnchorRef&) = default;
};

struct DistilledChunk {
  std::string chunk_id;
  SourceRef source_ref;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  std::vector<AnchorRef> anchors;
  friend bool operator==(const DistilledChunk&, const DistilledChunk&) = default;
};

struct ClusterDescription {
  std::string cluster_id;
  std::string description;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  std::vector<std::string> chunk_refs;
  friend bool operator==(const ClusterDescription&, const ClusterDescription&) = default;
};

struct DistillCoverage {
  std::uint64_t distilled_clusters = 0;
  std::uint64_t fallback_chunked_clusters = 0;
  std::uint64_t boilerplate_dropped_spans = 0;
  friend bool operator==(const DistillCoverage&, const DistillCoverage&) = default;
};

// The pass never emits artifacts or specs; the two lists stay empty and are written as [].
struct DistillOutcome {
  std::vector<DistilledChunk> chunks;
  std::vector<ClusterDescription> descriptions;
  std::vector<AnchorRef> anchors;
  DistillCoverage coverage;
};

// ---- staged rows ----

struct IndexEntry {
  std::string id;
  std::string description;
  std::vector<std::string> chunk_refs;
  std::vector<std::string> accountability_anchors;
  std::string distill_session;
  std::optional<std::string> framework_tag;
  std::string coverage_status;
  std::string classification;
  std::string owning_level;
  std::string cascade_scope;
};

struct Chunk {
  std::string id;
  std::string content;
  SourceRef source_ref;
  std::string index_key;
  std::vector<std::string> accountability_anchors;
  std::string sensitivity;
};

struct AccountabilityAnchor {
  std::string id;
  std::string anchor;
  std::vector<std::string> chunk_refs;
  std::string origin;
};

struct StagedWrite {
  std::string ingest_id;
  std::vector<IndexEntry> index_entries;
  std::vector<Chunk> chunks;
  std::vector<AccountabilityAnchor> anchors;
  std::optional<std::string> tenant;
};

struct EmbeddingWrite {
  EmbeddingTargetKind target_kind = EmbeddingTargetKind::Description;
  std::string target_id;
  std::vector<double> vector;
};

struct DurableLandingReport {
  std::uint64_t index_entries = 0;
  std::uint64_t chunks = 0;
  std::uint64_t anchors = 0;
  std::uint64_t description_embeddings = 0;
  std::uint64_t chunk_embeddings = 0;
  friend bool operator==(const DurableLandingReport&, const DurableLandingReport&) = default;
};

struct RankedChunk {
  std::string chunk_id;
  double score = 0;
  AnchorRef anchor;
  std::string description;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
};

struct RetrieveResult {
  std::vector<RankedChunk> ranked;
};

struct HydratedChunk {
  std::string chunk_id;
  std::string content;
  friend bool operator==(const HydratedChunk&, const HydratedChunk&) = default;
};

// ---- identifiers ----

std::string cluster_id(std::string_view source_id, std::size_t cluster);
std::string chunk_id(std::string_view source_id, std::size_t cluster, std::size_t chunk);
std::string ingest_id(std::string_view session, std::uint64_t counter);
std::string embedding_id(std::string_view space, EmbeddingTargetKind kind, std::string_view target_id);

// ---- JSON forms ----

// ["a","b"]
std::string json_string_array(const std::vector<std::string>& items);
// {"source_id":…,"locator":…,"span":{"start":…,"end":…}}
std::string source_ref_json(const SourceRef& ref);
std::string to_json(const DistillOutcome& outcome);
std::string to_json(const DurableLandingReport& report);
// A non-finite score is written as null.
std::string to_json(const RetrieveResult& result);
std::string to_json(const std::vector<HydratedChunk>& chunks);

// A JSON array of ranked chunks in their written form (the score a JSON number; an anchor
// an object or a two-element array; origin and coverage status by their texts). The
// reader's error text on failure.
Result<std::vector<RankedChunk>, std::string> read_ranked_chunks(std::string_view json);

}  // namespace verided::distill
