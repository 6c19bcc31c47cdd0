/*
 * Counts the distinct agents behind each activation key and reduces the judgements on each index
 * key to one state. Each coroutine lists one table's rows for a tenant and hands them to a plain
 * function. Those that aggregate group the rows in ordered maps, so their results come out in
 * ascending key order whatever the order of the rows. The first value that cannot be read ends a
 * grouping with an error, and no partial result is returned. The enum texts are also the
 * vocabulary that stored columns are parsed against.
 */
#include "vantor/rag_provenance/activation_agg.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "vantor/query/statement.hpp"

namespace verided::vantor::rag_provenance {

namespace {

using AgentSet = std::set<std::string, std::less<>>;


}  // namespace

std::string_view overlap_bucket_text(OverlapBucket bucket) {
  switch (bucket) {
    case OverlapBucket::ActivatedUnattributed: return "activated-unattributed";
    case OverlapBucket::OneAgent: return "1-agent";
    case OverlapBucket::Some: return "some";
    case OverlapBucket::Many: return "many";
  }
  return {};
}

// Zero and one are decided before the threshold is looked at, so one agent is OneAgent even with a
// threshold of 0. The threshold itself still counts as Some: with a threshold of 3, 3 agents give
// Some and 4 give Many.
OverlapBucket overlap_bucket(std::uint64_t n, std::uint64_t threshold) {
  if (n == 0) return OverlapBucket::ActivatedUnattributed;
  if (n == 1) return OverlapBucket::OneAgent;
  return n > threshold ? OverlapBucket::Many : OverlapBucket::Some;
}

std::string_view incorporation_text(IncorporationState state) {
  switch (state) {
    case IncorporationState::Incorporated: return "incorporated";
    case IncorporationState::RetrievedNotIncorporated: return "retrieved-not-incorporated";
    case IncorporationState::RetrievedUnjudged: return "retrieved-unjudged";
    case IncorporationState::NotRetrieved: return "not-retrieved";
  }
  return {};
}

// The enum value is the index into the table, so the texts must stay in the order of the
// enumerators. parse_artifact_type compares stored values with these same texts: after a change to
// one, rows holding the old text are refused.
std::string_view artifact_type_text(ArtifactType type) {
  static constexpr std::string_view kTexts[] = {"agent", "skill", "rule", "hook"};
  return kTexts[static_cast<int>(type)];
}

std::string_view observation_tier_text(ObservationTier tier) {
  static constexpr std::string_view kTexts[] = {"observed", "availability", "self-reported"};
  return kTexts[static_cast<int>(tier)];
}

// Tries each enumerator through artifact_type_text, so the two directions cannot disagree. The
// bound of 4 is the number of enumerators and has to grow together with the enum and the text
// table.
std::optional<ArtifactType> parse_artifact_type(std::string_view text) {
  for (int i = 0; i < 4; ++i)
    if (artifact_type_text(static_cast<ArtifactType>(i)) == text) return static_cast<ArtifactType>(i);
  return std::nullopt;
}

std::optional<ObservationTier> parse_observation_tier(std::string_view text) {
  for (int i = 0; i < 3; ++i)
    if (observation_tier_text(static_cast<ObservationTier>(i)) == text) return static_cast<ObservationTier>(i);
  return std::nullopt;
}

// Trimming serves the test only: an id with spaces around it passes, and the caller's id is not
// changed.
Result<void, VantorError> require_tenant(std::string_view tenant_id, std::string_view model_name) {
  if (core::utf8::trim_white_space(tenant_id).empty())
    return std::unexpected(VantorError::TenantRequired{std::string(model_name)});
  return {};
}

// Repeated events of one agent count once. Rows (a, x), (a, x), (a, no agent) and (b, no agent)
// give a with 1 agent, OneAgent, and b with 0 agents, ActivatedUnattributed.
Result<std::vector<OverlapRow>, VantorError> overlap_rows(const Rows& rows, std::string_view model_name,
                                                          std::string_view key_column, std::uint64_t threshold) {
  std::map<std::string, AgentSet, std::less<>> agents;
  for (const auto& row : rows) {
    VERIDED_TRY(key, activation_key_column(row, key_column, model_name));
    // The key's set is made before the agent is known, so a key whose events carry no agent still
    // gets a row, with a count of 0.
    AgentSet& set = agents[std::move(*key)];
    VERIDED_TRY(agent, activation_agent_id(row, model_name));
    if (*agent) set.insert(std::move(**agent));
  }
  std::vector<OverlapRow> out;
  out.reserve(agents.size());
  for (auto& [key, set] : agents) out.push_back({key, set.size(), overlap_bucket(set.size(), threshold)});
  return out;
}

// The result has three outcomes to keep apart: an error, an empty optional for "not judged yet",
// and a judgement. A missing column reads the same as null.
Result<std::optional<bool>, VantorError> incorporated_flag(const Row& row, std::string_view index_key) {
  const core::Value* cell = row.find("incorporated");
  if (!cell || cell->is_null()) return std::optional<bool>();
  if (cell->is_bool()) return std::optional<bool>(cell->as_bool());
  // Integers 0 and 1 stand for false and true; 2, a float or a text such as "true" falls through
  // to the error.
  if (cell->is_integer() && (cell->as_integer() == 0 || cell->as_integer() == 1))
    return std::optional<bool>(cell->as_integer() == 1);
  return std::unexpected(query::build_error(fmt::format(
      "{} `{}`: incorporated expected a boolean or null (null = not-yet-judged), got {} (fail-closed: never coerced to "
      "a judgement)",
      kRagIndexActivationEvent, index_key, cell->debug())));
}

// One true outweighs everything else for a key, and an unjudged event outweighs any number of
// false ones. So null and true give Incorporated, false and null give RetrievedUnjudged, and false
// alone gives RetrievedNotIncorporated. A key without events is absent from the map; NotRetrieved
// is not produced here.
Result<IncorporationMap, VantorError> incorporation_of(const Rows& rows) {
  struct Flags {
    bool any_true = false;
    bool any_unjudged = false;
  };
  std::map<std::string, Flags, std::less<>> flags;
  for (const auto& row : rows) {
    VERIDED_TRY(key, row_text(row, "index_key", kRagIndexActivationEvent));
    // The key is still needed here for the error text, so it is moved into the map only
    // afterwards. A false judgement sets neither flag, which is what the last case below relies
    // on.
    VERIDED_TRY(judged, incorporated_flag(row, *key));
    Flags& f = flags[std::move(*key)];
    if (!*judged) f.any_unjudged = true;
    else if (**judged) f.any_true = true;
  }
  IncorporationMap out;
  for (const auto& [key, f] : flags)
    out.emplace(key, f.any_true       ? IncorporationState::Incorporated
                     : f.any_unjudged ? IncorporationState::RetrievedUnjudged
                                      : IncorporationState::RetrievedNotIncorporated);
  return out;
}

// Groups by artifact and tier together, so an agent seen for one artifact in two tiers counts once
// in each. The type must agree across all rows of an artifact, whatever their tier, which is why
// it is tracked in a map of its own.
Result<std::vector<ArtifactActivation>, VantorError> artifact_activations_of(const Rows& rows) {
  constexpr std::string_view model = kArtifactActivationEvent;
  std::map<std::string, ArtifactType, std::less<>> types;
  std::map<std::pair<std::string, ObservationTier>, std::pair<ArtifactType, AgentSet>> groups;
  for (const auto& row : rows) {
    VERIDED_TRY(id, row_text(row, "artifact_id", model));
    VERIDED_TRY(type_text, row_text(row, "artifact_type", model));
    auto type = parse_artifact_type(*type_text);
    if (!type)
      return std::unexpected(query::build_error(fmt::format(
          "{} `{}`: unrecognized artifact_type `{}` (fail-closed: the vocabulary is closed, unknown types are NOT "
          "coerced)",
          model, *id, *type_text)));
    // emplace leaves an existing entry alone, so `seen` holds the type of the artifact's first row
    // and later rows are compared with that one.
    auto [seen, fresh] = types.emplace(*id, *type);
    if (!fresh && seen->second != *type)
      return std::unexpected(query::build_error(
          fmt::format("{} `{}`: conflicting artifact_type `{}` vs `{}` (fail-closed: the render never picks a winner)",
                      model, *id, artifact_type_text(seen->second), *type_text)));
    VERIDED_TRY(tier_text, row_text(row, "observation_tier", model));
    auto tier = parse_observation_tier(*tier_text);
    if (!tier)
      return std::unexpected(query::build_error(fmt::format(
          "{} `{}`: unrecognized observation_tier `{}` (fail-closed: the tiers are three distinct honest signals, "
          "never inferred and never defaulted)",
          model, *id, *tier_text)));
    // Finds the group or starts it with an empty agent set. As this happens before the agent is
    // read, an artifact and tier without any attributed agent is still reported, with a count of
    // 0.
    auto& group = groups.try_emplace({*id, *tier}, *type, AgentSet{}).first->second;
    VERIDED_TRY(agent, activation_agent_id(row, model));
    if (*agent) group.second.insert(std::move(**agent));
  }
  std::vector<ArtifactActivation> out;
  out.reserve(groups.size());
  for (const auto& [key, group] : groups) out.push_back({key.first, group.second.size(), key.second, group.first});
  return out;
}

Result<IndexEntrySummary, VantorError> decode_index_entry_summary(const Row& row) {
  VERIDED_TRY(id, row_text(row, "id", kIndexEntry));
  VERIDED_TRY(description, row_text(row, "description", kIndexEntry));
  VERIDED_TRY(tag, row_optional_text(row, "framework_tag", kIndexEntry));
  return IndexEntrySummary{std::move(*id), std::move(*description), std::move(*tag)};
}

async::Task<Result<std::vector<OverlapRow>, VantorError>> aggregate_activation_overlap(
    ExpressPtr express, std::string tenant_id, std::string model_name, std::string key_column, std::uint64_t threshold) {
  if (auto ok = require_tenant(tenant_id, model_name); !ok) co_return std::unexpected(std::move(ok.error()));
  // model_name is copied because overlap_rows needs it after the listing; the tenant id has no
  // further use here and is moved.
  auto listing = list_tenant_rows(std::move(express), model_name, std::move(tenant_id));
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  co_return overlap_rows(*rows, model_name, key_column, threshold);
}

async::Task<Result<std::vector<IndexEntrySummary>, VantorError>> load_index_entries(ExpressPtr express,
                                                                                    std::string tenant_id) {
  auto listing = list_tenant_rows(std::move(express), std::string(kIndexEntry), std::move(tenant_id));
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  co_return decode_all<IndexEntrySummary>(*rows, decode_index_entry_summary);
}

async::Task<Result<IncorporationMap, VantorError>> collect_incorporation(ExpressPtr express, std::string tenant_id) {
  auto listing = list_tenant_rows(std::move(express), std::string(kRagIndexActivationEvent), std::move(tenant_id));
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  co_return incorporation_of(*rows);
}

async::Task<Result<std::vector<ArtifactActivation>, VantorError>> collect_artifact_activations(ExpressPtr express,
                                                                                               std::string tenant_id) {
  auto listing = list_tenant_rows(std::move(express), std::string(kArtifactActivationEvent), std::move(tenant_id));
  VERIDED_CO_TRY(rows, co_await std::move(listing));
  co_return artifact_activations_of(*rows);
}

}  // namespace verided::vantor::rag_provenance
