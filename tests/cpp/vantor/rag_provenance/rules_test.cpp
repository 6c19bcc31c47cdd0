// The provenance store's pure rules: model shapes, column readers, the anchor check, overlap
// and incorporation, the report annotations, span counting and the JSON forms.
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "vantor/rag_provenance/activation_render.hpp"
#include "vantor/rag_provenance/coverage_render.hpp"
#include "vantor/rag_provenance/drain.hpp"
#include "vantor/rag_provenance/edges.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace verided::vantor::rag_provenance {
namespace {

using core::Value;
using core::ValueMap;

// The counts and positions pin the schema, so adding or moving a field of the event model fails
// here and has to be a deliberate change.
TEST(ProvenanceModels, SevenInOrderWithTheDrainKey) {
  auto models = rag_models();
  ASSERT_EQ(models.size(), 7u);
  EXPECT_EQ(models.front().name, "IndexEntry");
  EXPECT_EQ(models.back().table, "rag_derives_from_edges");
  const auto event = artifact_activation_event_model();
  ASSERT_EQ(event.fields.size(), 16u);
  EXPECT_EQ(event.fields[13].name, "tenant_id");
  EXPECT_EQ(event.fields[14].name, "created_at");
  // The tenant is part of the key, so the same file and line may occur once for each tenant. This
  // key is what identifies an event by the place it was read from.
  EXPECT_EQ(event.unique_constraints, (std::vector<std::vector<std::string>>{{"tenant_id", "source_file", "source_line"}}));
  EXPECT_TRUE(event.multi_tenant);
  auto ddl = event.create_table_sql();
  ASSERT_TRUE(ddl);
  EXPECT_NE(ddl->front().find("UNIQUE (\"tenant_id\", \"source_file\", \"source_line\")"), std::string::npos)
      << ddl->front();
}

TEST(ProvenanceModels, ReadersFailClosed) {
  // The row holds a column of the wrong type and a column that is null, and the column id is
  // absent, so one row serves several readers below.
  ValueMap row{{"agent_id", Value(7)}, {"n", Value(nullptr)}};
  auto agent = activation_agent_id(row, "ArtifactActivationEvent");
  ASSERT_FALSE(agent);
  EXPECT_NE(agent.error().to_string().find("<integer>"), std::string::npos);
  // The error for an agent id gives the type found and must not repeat the value, so the digit 7
  // may not appear anywhere in the text.
  EXPECT_EQ(agent.error().to_string().find('7'), std::string::npos);
  // The star unwraps the result and leaves an optional. A null agent and an absent column both
  // read as no agent, without an error.
  EXPECT_FALSE(*activation_agent_id(ValueMap{{"agent_id", Value(nullptr)}}, "M"));
  EXPECT_FALSE(*activation_agent_id(ValueMap{}, "M"));
  // A missing required column is an error here, and its text says None. The key reader below,
  // unlike the one for agent ids, does show the offending value.
  EXPECT_EQ(index_entry_text(row, "id").error().to_string(),
            "query build error: IndexEntry: column `id` expected a string, got None");
  EXPECT_EQ(activation_key_column(ValueMap{{"k", Value(5)}}, "k", "M").error().to_string(),
            "query build error: M: activation-overlap key column `k` expected a non-null string, got Some(Integer(5))");
  EXPECT_FALSE(*index_entry_optional_text(row, "n"));
}

TEST(DerivesFromAnchors, TheGrepStableRule) {
  using K = AnchorError::Kind;
  // An empty refused field means that the anchor has to be accepted.
  struct Case {
    std::string anchor;
    std::optional<K> refused;
  };
  // Neighbouring cases mark the edges of the rule. A complete line suffix such as #L120 or :12-20
  // on a file path is refused, but the unfinished range #L12-L passes as a name. The suffix :12 is
  // accepted after store::edges::query, and a path followed by a symbol passes where a file name
  // alone does not.
  const Case cases[] = {
      {"   ", K::Empty},
      {"KP://mesh/x", K::KpMeshTuple},
      {"kp://", K::KpMeshTuple},
      {"docs/guide.md#L120", K::BareLineNumber},
      {"docs/guide.md#L12-L20", K::BareLineNumber},
      {"docs/guide.md#Lexer", std::nullopt},
      {"docs/guide.md#L12-L", std::nullopt},
      {"docs/guide.md:120", K::BareLineNumber},
      {"docs/guide.md:12-20", K::BareLineNumber},
      {"store::edges::query:12", std::nullopt},
      {"docs/guide.md:", K::NotGrepStable},
      {":12", K::NotGrepStable},
      {"§ 5.7 Provenance edges", std::nullopt},
      {"12", K::NotGrepStable},
      {"README.md", K::NotGrepStable},
      {"docs/spec.md run_query(", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = validate_anchor_ref(c.anchor);
    if (!c.refused) {
      EXPECT_TRUE(r) << c.anchor << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.anchor;
      EXPECT_EQ(r.error().kind, *c.refused) << c.anchor;
    }
  }
  // The spaces around the anchor are gone from the message but its capitals are kept, so it is
  // trimmed for display while the scheme is matched without regard to case.
  EXPECT_EQ(validate_anchor_ref(" KP://mesh/x ").error().to_string(),
            "derives_from anchor `KP://mesh/x` is a kp:// mesh tuple \u2014 the readable plane MUST NOT store a mesh "
            "name-blind handle");
  EXPECT_EQ(validate_anchor_ref("").error().to_string(), "derives_from anchor is empty");
}

TEST(DerivesFromAnchors, RowsNeverFail) {
  // The integer id and the absent anchor both become empty strings, and the null emitter becomes
  // an empty optional. Reading an edge is therefore lenient where the event readers above return
  // errors.
  auto edge = edge_from_row(ValueMap{{"id", Value(3)}, {"artifact", Value("a")}, {"emitted_by", Value(nullptr)}});
  EXPECT_EQ(edge, (DerivesFromEdge{"", "a", "", std::nullopt}));
}

// Builds an activation row with just the two columns that the overlap count reads. A null agent
// means an activation that nobody can be credited with.
ValueMap event(std::string_view key, Value agent) { return ValueMap{{"index_key", Value(key)}, {"agent_id", agent}}; }

TEST(ActivationOverlap, BucketsByDistinctAgents) {
  // Key k has three events but two agents, and b has an event with no agent, so its count is 0.
  // Agents A and a differ, as do keys B and b. The empty string counts as an agent, which gives
  // key a a count of 1.
  Rows rows{event("k", Value("x")), event("k", Value("x")), event("k", Value("y")), event("b", Value(nullptr)),
            event("B", Value("A")), event("B", Value("a")), event("a", Value(""))};
  auto two = overlap_rows(rows, "RagIndexActivationEvent", "index_key", 2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 4u);
  // The results come in byte order of the key, so the capital B stands before a, b and k.
  EXPECT_EQ((*two)[0], (OverlapRow{"B", 2, OverlapBucket::Some}));
  EXPECT_EQ((*two)[1], (OverlapRow{"a", 1, OverlapBucket::OneAgent}));
  EXPECT_EQ((*two)[2], (OverlapRow{"b", 0, OverlapBucket::ActivatedUnattributed}));
  EXPECT_EQ((*two)[3], (OverlapRow{"k", 2, OverlapBucket::Some}));
  auto one = overlap_rows(rows, "RagIndexActivationEvent", "index_key", 1);
  // The threshold is the highest count still called Some: two agents are Some at a threshold of 2
  // and Many at 1.
  EXPECT_EQ((*one)[3].bucket, OverlapBucket::Many);
  // One agent keeps its own bucket even when the threshold is 0 and the count is above it.
  EXPECT_EQ(overlap_bucket(1, 0), OverlapBucket::OneAgent);
  EXPECT_EQ(overlap_bucket(2, 0), OverlapBucket::Many);
  // A single agent of the wrong type fails the whole computation, and the row is not silently
  // dropped.
  EXPECT_FALSE(overlap_rows({event("k", Value(7))}, "M", "index_key", 2));
}

ValueMap judged(std::string_view key, Value incorporated) {
  return ValueMap{{"index_key", Value(key)}, {"incorporated", incorporated}};
}

TEST(ActivationOverlap, IncorporationAndArtifacts) {
  // One true verdict decides for the key whatever the others say, as for a. Without one, a single
  // null leaves it unjudged, as for b, and a key counts as not incorporated when its verdicts are
  // all negative, as for c. The integers 0 and 1 are read as false and true.
  auto map = incorporation_of({judged("a", Value(false)), judged("a", Value(nullptr)), judged("a", Value(true)),
                               judged("b", Value(false)), judged("b", Value(nullptr)), judged("c", Value(false)),
                               judged("c", Value(0)), judged("d", Value(1))});
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("a"), IncorporationState::Incorporated);
  EXPECT_EQ(map->at("b"), IncorporationState::RetrievedUnjudged);
  EXPECT_EQ(map->at("c"), IncorporationState::RetrievedNotIncorporated);
  EXPECT_EQ(map->at("d"), IncorporationState::Incorporated);
  // Other integers and the text true are refused and not converted to a verdict.
  EXPECT_FALSE(incorporation_of({judged("a", Value(2))}));
  EXPECT_FALSE(incorporation_of({judged("a", Value("true"))}));

  // The artifact id is the same for all rows built here, so the type, tier and agent are what
  // tells them apart.
  auto artifact = [](std::string_view type, std::string_view tier, Value agent) {
    return ValueMap{{"artifact_id", Value("a1")}, {"artifact_type", Value(type)}, {"observation_tier", Value(tier)},
                    {"agent_id", agent}};
  };
  // One artifact id may not appear with two types. The error names both, in the order of the rows.
  auto conflict = artifact_activations_of({artifact("skill", "observed", Value("x")), artifact("agent", "observed", Value("x"))});
  ASSERT_FALSE(conflict);
  EXPECT_NE(conflict.error().to_string().find("conflicting artifact_type `skill` vs `agent`"), std::string::npos);
  // Tier names are matched exactly, so the capital O makes the row an error.
  EXPECT_FALSE(artifact_activations_of({artifact("skill", "Observed", Value("x"))}));
  // Rows are grouped by tier as well as by artifact, so agent x takes part in two groups. The
  // observed group counts x and y and comes first, although a self-reported row was read before
  // it.
  auto tiers = artifact_activations_of({artifact("skill", "self-reported", Value("x")),
                                        artifact("skill", "observed", Value("x")),
                                        artifact("skill", "observed", Value("y"))});
  ASSERT_TRUE(tiers);
  ASSERT_EQ(tiers->size(), 2u);
  EXPECT_EQ((*tiers)[0].observation_tier, ObservationTier::Observed);
  EXPECT_EQ((*tiers)[0].distinct_agent_count, 2u);
}

TEST(ActivationReport, AnnotationsAndJson) {
  // The three inputs overlap in part: b is declared and activated, a is declared but never
  // activated, and z is activated but not declared. The entries are listed out of order to show
  // that the output is sorted by key.
  std::vector<IndexEntrySummary> entries{{"b", "B", std::nullopt}, {"a", "A", std::string("tag")}};
  std::vector<OverlapRow> overlap{{"b", 3, OverlapBucket::Many}, {"z", 1, OverlapBucket::OneAgent}};
  IncorporationMap incorporation{{"b", IncorporationState::Incorporated},
                                 {"z", IncorporationState::RetrievedNotIncorporated}};
  auto [rows, undeclared] = render_index_activation(entries, overlap, incorporation);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].annotation,
            "This cluster is in the index but no agent has ever retrieved it. There was nothing to judge.");
  EXPECT_EQ(rows[1].annotation,
            "3 agents have retrieved this cluster \u2014 dense attention. At least one retrieval was judged to have "
            "actually been used.");
  // Key z has no index entry, so it is reported in a list of its own instead of being dropped or
  // mixed with the declared ones.
  ASSERT_EQ(undeclared.size(), 1u);
  EXPECT_EQ(undeclared[0].annotation,
            "This cluster is not declared in the index, but one agent has retrieved it. Every retrieval was judged, "
            "and none was actually used.");

  // An agent count of 0 gets a wording of its own that speaks of session-level activity. The
  // second row has 2 agents at a threshold of 5 and so falls under Some.
  auto artifacts = render_artifact_activation(
      {{"h1", 0, ObservationTier::SelfReported, ArtifactType::Hook}, {"s1", 2, ObservationTier::Availability, ArtifactType::Skill}}, 5);
  EXPECT_EQ(artifacts[0].annotation,
            "Use of this hook was self-reported, but no individual agent could be attributed (session-level activity "
            "only).");
  EXPECT_EQ(artifacts[1].bucket, ActivationBucket::Some);

  // The two totals are filled in by hand, 1 for the entry a that nobody retrieved and 0 for
  // unattributed ones. The renderer is expected to print them as given.
  ActivationRenderReport report{"scope", 2, rows, artifacts, 1, 0, undeclared};
  std::string json = activation_report_json(report);
  // Matching raw text pins the order of the keys and the compact spacing, which a comparison of
  // parsed values would miss.
  EXPECT_TRUE(json.starts_with(R"({"scope_label":"scope","threshold":2,"indexes":[{"index_key":"a","description":"A","framework_tag":"tag",)"))
      << json;
  EXPECT_NE(json.find(R"("framework_tag":null,"distinct_agent_count":3,"bucket":"many","incorporation":"incorporated")"),
            std::string::npos);
  EXPECT_NE(json.find(R"(],"indexes_not_activated":1,"indexes_activated_unattributed":0,"undeclared_index_activations":[{"index_key":"z")"),
            std::string::npos);
  // The fragments above do not show that the whole is well formed, so the text is also parsed.
  EXPECT_TRUE(core::json::read_value(json));
}

ChunkRow chunk(std::string key, std::string source, std::string locator, Value span) {
  return ChunkRow{std::move(key), SourceRef{std::move(source), std::move(locator), std::move(span)}};
}

TEST(Coverage, SpansTakeTheirBestChunk) {
  // The key none is left out of the map on purpose, to stand for a chunk whose index entry has no
  // known status.
  IndexStatusMap statuses{{"bp", CoverageStatus::BoilerplateDropped}, {"fc", CoverageStatus::FallbackChunked}};
  // A span is identified by its locator and span value together. The first is covered through fc,
  // the best of its three chunks; l2 has boilerplate at best; and l3 yields two uncovered spans,
  // since its values 1 and 2 differ. The chunk of the other source is ignored.
  std::vector<ChunkRow> chunks{chunk("bp", "s", "l1", Value(1)), chunk("none", "s", "l1", Value(1)),
                               chunk("fc", "s", "l1", Value(1)), chunk("bp", "s", "l2", Value(1)),
                               chunk("none", "s", "l2", Value(1)), chunk("none", "s", "l3", Value(1)),
                               chunk("none", "s", "l3", Value(2)), chunk("fc", "other", "l1", Value(1))};
  auto c = count_source_spans("s", "scope", chunks, statuses);
  EXPECT_EQ(c.covered_span_count, 1u);
  EXPECT_EQ(c.boilerplate_span_count, 1u);
  EXPECT_EQ(c.uncovered.size(), 2u);
  // Boilerplate stays out of the divisor: one covered span over one covered plus two uncovered.
  EXPECT_DOUBLE_EQ(*c.coverage(), 1.0 / 3.0);
  // With no statuses at all, each of the four distinct spans counts as uncovered, including the
  // one that was boilerplate.
  EXPECT_EQ(count_source_spans("s", "scope", chunks, {}).uncovered.size(), 4u);
  // When boilerplate is all there is, the divisor would be zero, so the coverage is absent and not
  // 0 or 1.
  EXPECT_FALSE(count_source_spans("s", "x", {chunk("bp", "s", "l", Value(1))}, statuses).coverage());
}

// Repeats one reference for the uncovered spans, since the tests depend on how many there are. Its
// span value is a small map, which the display test at the end of the next test relies on.
SourceCoverage source(std::uint64_t covered, std::size_t uncovered, std::uint64_t boilerplate = 0) {
  SourceCoverage s{"src", "scope", {}, covered, boilerplate};
  for (std::size_t i = 0; i < uncovered; ++i) s.uncovered.push_back({"src", "l", Value(ValueMap{{"p", Value(1)}})});
  return s;
}

TEST(Coverage, BandsAndAnnotations) {
  struct Case {
    std::uint64_t covered;
    std::size_t uncovered;
    CoverageBand band;
    std::string annotation_start;
  };
  // The band follows from the counts and not from the rounded percentage. 199 of 200 is 99.5%,
  // which prints as 100% yet stays partially covered, and 1 of 1000 prints as 0% without becoming
  // not covered.
  const Case cases[] = {
      {3, 1, CoverageBand::PartiallyCovered, "75% of this source"},
      {199, 1, CoverageBand::PartiallyCovered, "100% of this source"},
      {1, 999, CoverageBand::PartiallyCovered, "0% of this source"},
      {0, 2, CoverageBand::NotCovered, "None of this source's approved knowledge reached the index; 2 area(s)"},
      {4, 0, CoverageBand::FullyCovered, "All approved knowledge"},
      {0, 0, CoverageBand::NoData, "No approved-knowledge span"},
  };
  for (const auto& c : cases) {
    // Each source also has two boilerplate spans, so the last case shows that boilerplate alone
    // still means no data. With one source in the corpus, both bands must agree.
    CorpusCoverage corpus{"scope", {source(c.covered, c.uncovered, 2)}, {}, {}};
    auto report = annotate_corpus_coverage(corpus, {});
    EXPECT_EQ(report.sources[0].band, c.band) << c.covered << "/" << c.uncovered;
    EXPECT_TRUE(report.sources[0].annotation.starts_with(c.annotation_start)) << report.sources[0].annotation;
    EXPECT_EQ(report.corpus_band, c.band);
  }
  // There are no sources here, just one anchor with an empty list in its third field. Coverage is
  // then undefined, while completeness is still judged from the anchor.
  CorpusCoverage empty{"scope", {}, {}, {{"an1", "§ x", {}, AnchorOrigin::Distilled}}};
  auto report = annotate_corpus_coverage(empty, {});
  EXPECT_FALSE(report.corpus_coverage);
  EXPECT_FALSE(report.completeness.is_complete) << "an unbacked anchor makes the corpus incomplete";
  std::string json = coverage_report_json(report);
  EXPECT_TRUE(json.starts_with(R"({"scope_label":"scope","corpus_coverage":null,"corpus_band":"no-data",)")) << json;
  EXPECT_TRUE(json.ends_with(R"("orphaned_anchors":[],"is_complete":false}})")) << json;

  auto one = annotate_corpus_coverage({"scope", {source(1, 1)}, {}, {}}, {});
  // The span is displayed with a space after the colon, unlike the compact report JSON around it.
  EXPECT_EQ(one.sources[0].uncovered[0].span_display, R"({"p": 1})");
}

// The column may hold JSON as text or a native array. Elements are counted whatever their type,
// null included, and blanks around the text are allowed.
TEST(Coverage, BackingChunkCounts) {
  auto count = [](Value refs) { return count_backing_chunks(ValueMap{{"chunk_refs", std::move(refs)}}, "e"); };
  EXPECT_EQ(*count(Value("[]")), 0u);
  EXPECT_EQ(*count(Value(" [1, \"a\", null] ")), 3u);
  EXPECT_EQ(*count(Value(core::Array{Value("a")})), 1u);
  // The array itself is valid, but the extra x after it makes the whole text an error, so no count
  // is returned.
  auto trailing = count(Value("[1]x"));
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().to_string().starts_with("query build error: IndexEntry `e`: chunk_refs is not a JSON array: "));
  // An absent column is an error and does not count as zero chunks, which keeps it distinct from
  // an empty array.
  EXPECT_EQ(count_backing_chunks(ValueMap{}, "e").error().to_string(),
            "query build error: IndexEntry `e`: chunk_refs expected a JSON array, got None");
}

TEST(ActivationDrain, SourceFilesAndMessages) {
  // The name has to end in .jsonl in lower case with something before it, so a further suffix or a
  // bare extension is turned down. Earlier dots in the name do no harm.
  EXPECT_TRUE(is_source_file_name("a.b.jsonl"));
  EXPECT_FALSE(is_source_file_name("a.JSONL"));
  EXPECT_FALSE(is_source_file_name("a.jsonl.bak"));
  EXPECT_FALSE(is_source_file_name(".jsonl"));
  // The message carries the rejected tier exactly as written, with its file and line, so the
  // record can be found in the source.
  ActivationDrainError tier{ActivationDrainError::UnrecognizedObservationTier{"Observed", "a.jsonl", 3}};
  EXPECT_EQ(tier.to_string(),
            "unrecognized observation_tier `Observed` in `a.jsonl` line 3: a tier is persisted VERBATIM and MUST be one "
            "of observed / availability / self-reported \u2014 never coerced to a default");
  // An error from the framework passes through with its own text and gets no prefix from the
  // drain.
  ActivationDrainError framework{ActivationDrainError::Framework{VantorError::TenantRequired{"M"}}};
  EXPECT_EQ(framework.to_string(), "tenant required: model M is multi-tenant but no tenant_id was provided");
}

}  // namespace
}  // namespace verided::vantor::rag_provenance
