/*
 * Turns the aggregated activation data of one tenant into report rows, each with a bucket and an
 * English sentence, and writes the report as JSON. render_activation_report does the reads, one
 * after the other, and then passes their results to functions that do no reading of their own.
 * Index keys are split into those the index declares and those that appear only in events, and
 * both go through the same classification. Artifacts get their bucket here, while index keys
 * arrive with theirs already set by the aggregation. The report's threshold is used for both, so
 * their buckets can be compared.
 */
#include "vantor/rag_provenance/activation_render.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vantor/rag_provenance/internal/json_out.hpp"

namespace verided::vantor::rag_provenance {

namespace {

// The count is used only for Some and Many; the other buckets fix it in their wording.
std::string declared_sentence(ActivationBucket bucket, std::uint64_t n) {
  switch (bucket) {
    case ActivationBucket::NotActivated: return "This cluster is in the index but no agent has ever retrieved it.";
    case ActivationBucket::ActivatedUnattributed:
      return "This cluster was retrieved, but no individual agent could be attributed (session-level activity only).";
    case ActivationBucket::OneAgent: return "One agent has retrieved this cluster.";
    case ActivationBucket::Some: return fmt::format("{} agents have retrieved this cluster \u2014 shared attention.", n);
    case ActivationBucket::Many: return fmt::format("{} agents have retrieved this cluster \u2014 dense attention.", n);
  }
  return {};
}

// NotActivated shares the unattributed wording so that the switch covers every bucket. The keys
// passed here come from the overlap rows or the incorporation map, and classify_index_key gives
// both kinds another bucket.
std::string undeclared_sentence(ActivationBucket bucket, std::uint64_t n) {
  switch (bucket) {
    case ActivationBucket::NotActivated:  // an undeclared key always has events
    case ActivationBucket::ActivatedUnattributed:
      return "This cluster is not declared in the index; it was retrieved, but no individual agent could be "
             "attributed (session-level activity only).";
    case ActivationBucket::OneAgent: return "This cluster is not declared in the index, but one agent has retrieved it.";
    case ActivationBucket::Some:
      return fmt::format(
          "This cluster is not declared in the index, but {} agents have retrieved it \u2014 shared attention.", n);
    case ActivationBucket::Many:
      return fmt::format(
          "This cluster is not declared in the index, but {} agents have retrieved it \u2014 dense attention.", n);
  }
  return {};
}

// Each text starts with a space because it is appended directly to the sentence about who
// retrieved the cluster.
std::string_view incorporation_sentence(IncorporationState state) {
  switch (state) {
    case IncorporationState::Incorporated: return " At least one retrieval was judged to have actually been used.";
    case IncorporationState::RetrievedNotIncorporated: return " Every retrieval was judged, and none was actually used.";
    case IncorporationState::RetrievedUnjudged:
      return " Whether it was actually used has not been judged yet \u2014 this is 'not yet known', not 'not used'.";
    case IncorporationState::NotRetrieved: return " There was nothing to judge.";
  }
  return {};
}

// The wording keeps the tiers apart: availability never claims use, and a self-report is never
// called observed. Some and Many differ only in the word "shared" or "dense", and for Availability
// not at all. NotActivated has no wording of its own; render_artifact_activation does not produce
// it, since from_overlap starts one bucket higher.
std::string artifact_sentence(ObservationTier tier, ActivationBucket bucket, std::string_view type, std::uint64_t n) {
  const bool unattributed = bucket == ActivationBucket::ActivatedUnattributed;
  const bool one = bucket == ActivationBucket::OneAgent;
  const std::string_view attention = bucket == ActivationBucket::Many ? "dense" : "shared";
  switch (tier) {
    case ObservationTier::Observed:
      if (unattributed)
        return fmt::format(
            "This {} was observed in use, but no individual agent could be attributed (session-level activity only).",
            type);
      if (one) return fmt::format("One agent was observed using this {}.", type);
      return fmt::format("{} agents were observed using this {} \u2014 {} attention.", n, type, attention);
    case ObservationTier::Availability:
      if (unattributed)
        return fmt::format(
            "This {} was available, but was not observed in use and no individual agent could be attributed "
            "(session-level activity only).",
            type);
      if (one) return fmt::format("This {} was available to one agent, but was not observed in use.", type);
      // Type comes before count here, the reverse of the other plural sentences, because the
      // arguments fill the braces in order.
      return fmt::format("This {} was available to {} agents, but was not observed in use.", type, n);
    case ObservationTier::SelfReported:
      if (unattributed)
        return fmt::format(
            "Use of this {} was self-reported, but no individual agent could be attributed (session-level activity "
            "only).",
            type);
      if (one) return fmt::format("One agent self-reported using this {} \u2014 self-reported, not directly observed.", type);
      return fmt::format("{} agents self-reported using this {} \u2014 {} attention (self-reported, not directly observed).",
                         n, type, attention);
  }
  return {};
}

// The fields every activation row ends with: its agents, its bucket, whether its retrievals
// were judged used (rows of index keys only) and its sentence.
template <class Row>
void write_activation_fields(json_out::Object& o, const Row& row) {
  o.count("distinct_agent_count", row.distinct_agent_count);
  o.text("bucket", activation_bucket_text(row.bucket));
  // Decided at compile time: for a row type without an incorporation member the line is dropped,
  // so the JSON has no such key instead of an empty one.
  if constexpr (requires { row.incorporation; }) o.text("incorporation", incorporation_text(row.incorporation));
  o.text("annotation", row.annotation);
}

}  // namespace

// Indexed by the enum value, so the texts must keep the order of the enumerators.
std::string_view activation_bucket_text(ActivationBucket bucket) {
  static constexpr std::string_view kTexts[] = {"not-activated", "activated-unattributed", "1-agent", "some", "many"};
  return kTexts[static_cast<int>(bucket)];
}

// ActivationBucket has the same buckets in the same order after an extra first one, NotActivated.
// Adding 1 therefore maps OneAgent, 1, to 2, whose text is "1-agent". A bucket added to one enum
// alone, or a change of order, breaks this.
ActivationBucket from_overlap(OverlapBucket bucket) {
  return static_cast<ActivationBucket>(static_cast<int>(bucket) + 1);
}

// An overlap row decides count and bucket when there is one. A key known only from the
// incorporation map was retrieved, but nothing says by whom, so it becomes ActivatedUnattributed.
// A key in neither keeps the defaults of KeyClassification.
KeyClassification classify_index_key(std::string_view key, const OverlapByKey& overlap,
                                     const IncorporationMap& incorporation) {
  KeyClassification c;
  auto row = overlap.find(key);
  // The map's std::less<> comparator allows a lookup by string_view without building a string.
  auto state = incorporation.find(key);
  if (row != overlap.end()) {
    c.distinct_agent_count = row->second.distinct_agent_count;
    c.bucket = from_overlap(row->second.bucket);
  } else if (state != incorporation.end()) {
    c.bucket = ActivationBucket::ActivatedUnattributed;
  }
  if (state != incorporation.end()) c.incorporation = state->second;
  return c;
}

// With entries b and a, overlap rows for a and c, and incorporation states for a, c and d, the
// first list holds a and b, and the second c and d.
std::pair<std::vector<IndexActivationRow>, std::vector<UndeclaredIndexActivation>> render_index_activation(
    const std::vector<IndexEntrySummary>& entries, const std::vector<OverlapRow>& overlap,
    const IncorporationMap& incorporation) {
  OverlapByKey by_key;
  // emplace keeps the first row of a key, should the caller pass a key twice; overlap_rows gives
  // each key once.
  for (const auto& row : overlap) by_key.emplace(row.key, row);
  std::set<std::string, std::less<>> declared;
  std::vector<IndexActivationRow> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    declared.insert(entry.id);
    KeyClassification c = classify_index_key(entry.id, by_key, incorporation);
    std::string annotation = declared_sentence(c.bucket, c.distinct_agent_count);
    annotation += incorporation_sentence(c.incorporation);
    rows.push_back({entry.id, entry.description, entry.framework_tag, c.distinct_agent_count, c.bucket,
                    c.incorporation, std::move(annotation)});
  }
  // Entries that share an id each keep their row, and the stable sort leaves them in the order
  // they were passed in.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const IndexActivationRow& a, const IndexActivationRow& b) { return a.index_key < b.index_key; });
  // Keys are collected from both sources, since either may hold one the other lacks. The set drops
  // the duplicates and gives the second list its ascending order.
  std::set<std::string, std::less<>> undeclared_keys;
  for (const auto& [key, row] : by_key)
    if (!declared.contains(key)) undeclared_keys.insert(key);
  for (const auto& [key, state] : incorporation)
    if (!declared.contains(key)) undeclared_keys.insert(key);
  std::vector<UndeclaredIndexActivation> undeclared;
  for (const auto& key : undeclared_keys) {
    KeyClassification c = classify_index_key(key, by_key, incorporation);
    std::string annotation = undeclared_sentence(c.bucket, c.distinct_agent_count);
    annotation += incorporation_sentence(c.incorporation);
    undeclared.push_back({key, c.distinct_agent_count, c.bucket, c.incorporation, std::move(annotation)});
  }
  return {std::move(rows), std::move(undeclared)};
}

std::vector<ArtifactActivationRow> render_artifact_activation(const std::vector<ArtifactActivation>& activations,
                                                              std::uint64_t threshold) {
  // The input is const, so a copy is sorted. Within an artifact the tiers follow their enum
  // values: observed, availability, self-reported. Input from artifact_activations_of already has
  // this order; other callers need not provide it.
  std::vector<ArtifactActivation> ordered = activations;
  std::stable_sort(ordered.begin(), ordered.end(), [](const ArtifactActivation& a, const ArtifactActivation& b) {
    return a.artifact_id != b.artifact_id ? a.artifact_id < b.artifact_id : a.observation_tier < b.observation_tier;
  });
  std::vector<ArtifactActivationRow> rows;
  rows.reserve(ordered.size());
  for (const auto& a : ordered) {
    ActivationBucket bucket = from_overlap(overlap_bucket(a.distinct_agent_count, threshold));
    // The view points into a static table, so it stays valid for both the row's own copy and the
    // sentence.
    std::string_view type = artifact_type_text(a.artifact_type);
    rows.push_back({a.artifact_id, std::string(type), std::string(observation_tier_text(a.observation_tier)),
                    a.distinct_agent_count, bucket,
                    artifact_sentence(a.observation_tier, bucket, type, a.distinct_agent_count)});
  }
  return rows;
}

// A blank tenant is refused before anything is read, and the first read that fails ends the report
// with its error. The express pointer and the tenant id are copied into each call because the next
// one needs them again.
async::Task<Result<ActivationRenderReport, VantorError>> render_activation_report(ExpressPtr express,
                                                                                  std::string tenant_id,
                                                                                  std::string scope_label,
                                                                                  std::uint64_t threshold) {
  if (auto ok = require_tenant(tenant_id, kIndexEntry); !ok) co_return std::unexpected(std::move(ok.error()));
  auto overlapping = aggregate_activation_overlap(express, tenant_id, std::string(kRagIndexActivationEvent),
                                                  "index_key", threshold);
  VERIDED_CO_TRY(overlap, co_await std::move(overlapping));
  auto loading = load_index_entries(express, tenant_id);
  VERIDED_CO_TRY(entries, co_await std::move(loading));
  // Reads the activation events a second time, after the overlap. A key that turns up only in this
  // second reading still gets a bucket from classify_index_key.
  auto collecting = collect_incorporation(express, tenant_id);
  VERIDED_CO_TRY(incorporation, co_await std::move(collecting));
  auto collecting_artifacts = collect_artifact_activations(express, tenant_id);
  VERIDED_CO_TRY(artifacts, co_await std::move(collecting_artifacts));

  ActivationRenderReport report;
  auto [indexes, undeclared] = render_index_activation(*entries, *overlap, *incorporation);
  // scope_label and the undeclared list are moved into the report, so the log fields below must
  // read them from there.
  report.scope_label = std::move(scope_label);
  report.threshold = threshold;
  report.indexes = std::move(indexes);
  report.artifacts = render_artifact_activation(*artifacts, threshold);
  // Only declared entries are counted. An undeclared key with unattributed activity does not raise
  // indexes_activated_unattributed, which can therefore be lower than the number of such rows in
  // the whole report.
  for (const auto& row : report.indexes) {
    if (row.bucket == ActivationBucket::NotActivated) ++report.indexes_not_activated;
    if (row.bucket == ActivationBucket::ActivatedUnattributed) ++report.indexes_activated_unattributed;
  }
  report.undeclared_index_activations = std::move(undeclared);
  observability::emit(observability::Level::Debug, kActivationRenderTarget, "rendered activation report",
                      {{"scope_label", report.scope_label},
                       {"threshold", std::to_string(threshold)},
                       {"indexes", std::to_string(report.indexes.size())},
                       {"artifacts", std::to_string(report.artifacts.size())},
                       {"not_activated", std::to_string(report.indexes_not_activated)},
                       {"activated_unattributed", std::to_string(report.indexes_activated_unattributed)},
                       {"undeclared", std::to_string(report.undeclared_index_activations.size())}});
  co_return report;
}

// The fields that identify the row come first, then the ones it shares with the other row types.
// framework_tag has its own call because an entry may have none.
void write_json(std::string& out, const IndexActivationRow& row) {
  json_out::Object o(out);
  o.text("index_key", row.index_key);
  o.text("description", row.description);
  o.optional_text("framework_tag", row.framework_tag);
  write_activation_fields(o, row);
}

void write_json(std::string& out, const ArtifactActivationRow& row) {
  json_out::Object o(out);
  o.text("artifact_id", row.artifact_id);
  o.text("artifact_type", row.artifact_type);
  o.text("observation_tier", row.observation_tier);
  write_activation_fields(o, row);
}

void write_json(std::string& out, const UndeclaredIndexActivation& row) {
  json_out::Object o(out);
  o.text("index_key", row.index_key);
  write_activation_fields(o, row);
}

// The threshold is written along with the rows because the buckets depend on it: 4 agents are
// "many" under a threshold of 3 and "some" under 4.
void write_json(std::string& out, const ActivationRenderReport& report) {
  json_out::Object o(out);
  o.text("scope_label", report.scope_label);
  o.count("threshold", report.threshold);
  o.list("indexes", report.indexes);
  o.list("artifacts", report.artifacts);
  o.count("indexes_not_activated", report.indexes_not_activated);
  o.count("indexes_activated_unattributed", report.indexes_activated_unattributed);
  o.list("undeclared_index_activations", report.undeclared_index_activations);
}

std::string activation_report_json(const ActivationRenderReport& report) { return json_out::text_of(report); }

}  // namespace verided::vantor::rag_provenance
