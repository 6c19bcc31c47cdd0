// The activation report of one tenant: every declared index entry with its distinct agents,
// its five-valued bucket (adding "not-activated" to the overlap buckets) and whether its
// retrievals were judged used; the artifact activations per artifact and observation tier;
// and the activated index keys no entry declares. Each row carries a plain-language
// annotation. The JSON writers give the report's fixed form (no white space, keys in
// declared order).
//
// Pure steps and one coroutine without shared state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/error.hpp"
#include "vantor/rag_provenance/activation_agg.hpp"

namespace verided::vantor::rag_provenance {

inline constexpr std::string_view kActivationRenderTarget = "verided_vantor::rag_provenance::activation_render";

enum class ActivationBucket : std::uint8_t { NotActivated = 0, ActivatedUnattributed, OneAgent, Some, Many };
std::string_view activation_bucket_text(ActivationBucket bucket);
ActivationBucket from_overlap(OverlapBucket bucket);

struct IndexActivationRow {
  std::string index_key;
  std::string description;
  std::optional<std::string> framework_tag;
  std::uint64_t distinct_agent_count = 0;
  ActivationBucket bucket = ActivationBucket::NotActivated;
  IncorporationState incorporation = IncorporationState::NotRetrieved;
  std::string annotation;
};

struct ArtifactActivationRow {
  std::string artifact_id;
  std::string artifact_type;
  std::string observation_tier;
  std::uint64_t distinct_agent_count = 0;
  ActivationBucket bucket = ActivationBucket::ActivatedUnattributed;
  std::string annotation;
};

struct UndeclaredIndexActivation {
  std::string index_key;
  std::uint64_t distinct_agent_count = 0;
  ActivationBucket bucket = ActivationBucket::ActivatedUnattributed;
  IncorporationState incorporation = IncorporationState::NotRetrieved;
  std::string annotation;
};

struct ActivationRenderReport {
  std::string scope_label;
  std::uint64_t threshold = 0;
  std::vector<IndexActivationRow> indexes;
  std::vector<ArtifactActivationRow> artifacts;
  std::uint64_t indexes_not_activated = 0;
  std::uint64_t indexes_activated_unattributed = 0;
  std::vector<UndeclaredIndexActivation> undeclared_index_activations;
};

struct KeyClassification {
  std::uint64_t distinct_agent_count = 0;
  ActivationBucket bucket = ActivationBucket::NotActivated;
  IncorporationState incorporation = IncorporationState::NotRetrieved;
};

using OverlapByKey = std::map<std::string, OverlapRow, std::less<>>;

KeyClassification classify_index_key(std::string_view key, const OverlapByKey& overlap,
                                     const IncorporationMap& incorporation);
std::pair<std::vector<IndexActivationRow>, std::vector<UndeclaredIndexActivation>> render_index_activation(
    const std::vector<IndexEntrySummary>& entries, const std::vector<OverlapRow>& overlap,
    const IncorporationMap& incorporation);
std::vector<ArtifactActivationRow> render_artifact_activation(const std::vector<ArtifactActivation>& activations,
                                                              std::uint64_t threshold);

async::Task<Result<ActivationRenderReport, VantorError>> render_activation_report(ExpressPtr express,
                                                                                  std::string tenant_id,
                                                                                  std::string scope_label,
                                                                                  std::uint64_t threshold);

// ---- JSON writers ----
void write_json(std::string& out, const IndexActivationRow& row);
void write_json(std::string& out, const ArtifactActivationRow& row);
void write_json(std::string& out, const UndeclaredIndexActivation& row);
void write_json(std::string& out, const ActivationRenderReport& report);
// The whole report, top-level keys in declared order.
std::string activation_report_json(const ActivationRenderReport& report);

}  // namespace verided::vantor::rag_provenance
