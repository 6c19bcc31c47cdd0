// Activation aggregation: distinct agents per activation key (index key or artifact id),
// bucketed by a caller's threshold, and the three readings the activation report renders
// from (declared index entries, incorporation per index key, artifact activations per
// artifact and observation tier). Each reads whole tables of one tenant through the express
// list and fails closed on any value of the wrong kind; nothing is written.
//
// Coroutines without shared state; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/error.hpp"
#include "vantor/rag_provenance/model.hpp"
#include "vantor/rag_provenance/tenant_rows.hpp"

namespace verided::vantor::rag_provenance {

enum class OverlapBucket : std::uint8_t { ActivatedUnattributed = 0, OneAgent = 1, Some = 2, Many = 3 };
// "activated-unattributed", "1-agent", "some", "many".
std::string_view overlap_bucket_text(OverlapBucket bucket);
// 0 agents, 1 agent, above the threshold (unsigned), else some.
OverlapBucket overlap_bucket(std::uint64_t distinct_agents, std::uint64_t threshold);

struct OverlapRow {
  std::string key;
  std::uint64_t distinct_agent_count = 0;
  OverlapBucket bucket = OverlapBucket::ActivatedUnattributed;
  friend bool operator==(const OverlapRow&, const OverlapRow&) = default;
};

enum class IncorporationState : std::uint8_t {
  Incorporated = 0,
  RetrievedNotIncorporated = 1,
  RetrievedUnjudged = 2,
  NotRetrieved = 3,
};
std::string_view incorporation_text(IncorporationState state);

enum class ArtifactType : std::uint8_t { Agent = 0, Skill = 1, Rule = 2, Hook = 3 };
enum class ObservationTier : std::uint8_t { Observed = 0, Availability = 1, SelfReported = 2 };
std::string_view artifact_type_text(ArtifactType type);
std::string_view observation_tier_text(ObservationTier tier);
// Exact texts only; none otherwise.
std::optional<ArtifactType> parse_artifact_type(std::string_view text);
std::optional<ObservationTier> parse_observation_tier(std::string_view text);

struct IndexEntrySummary {
  std::string id;
  std::string description;
  std::optional<std::string> framework_tag;
};

struct ArtifactActivation {
  std::string artifact_id;
  std::uint64_t distinct_agent_count = 0;
  ObservationTier observation_tier = ObservationTier::Observed;
  ArtifactType artifact_type = ArtifactType::Agent;
};

using IncorporationMap = std::map<std::string, IncorporationState, std::less<>>;

// The tenant-required error when the tenant is blank after trimming white space.
Result<void, VantorError> require_tenant(std::string_view tenant_id, std::string_view model_name);

// Rows in ascending byte order of the key.
async::Task<Result<std::vector<OverlapRow>, VantorError>> aggregate_activation_overlap(
    ExpressPtr express, std::string tenant_id, std::string model_name, std::string key_column, std::uint64_t threshold);
async::Task<Result<std::vector<IndexEntrySummary>, VantorError>> load_index_entries(ExpressPtr express,
                                                                                    std::string tenant_id);
async::Task<Result<IncorporationMap, VantorError>> collect_incorporation(ExpressPtr express, std::string tenant_id);
// Ordered by artifact id, then tier.
async::Task<Result<std::vector<ArtifactActivation>, VantorError>> collect_artifact_activations(ExpressPtr express,
                                                                                               std::string tenant_id);

// ---- pure steps (over listed rows) ----
Result<std::vector<OverlapRow>, VantorError> overlap_rows(const Rows& rows, std::string_view model_name,
                                                          std::string_view key_column, std::uint64_t threshold);
Result<IncorporationMap, VantorError> incorporation_of(const Rows& rows);
Result<std::vector<ArtifactActivation>, VantorError> artifact_activations_of(const Rows& rows);
Result<IndexEntrySummary, VantorError> decode_index_entry_summary(const Row& row);
// Bool, Integer 0 or 1; none for Null or missing; anything else refused.
Result<std::optional<bool>, VantorError> incorporated_flag(const Row& row, std::string_view index_key);

}  // namespace verided::vantor::rag_provenance
