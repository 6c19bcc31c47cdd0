// The provenance store against the three real databases: the tables the models create, the
// migration on an engine, the drain's once-only storage, edges with their span, and the
// reports over stored rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/uuid.hpp"
#include "observability/diag.hpp"
#include "observability/tracer.hpp"
#include "vantor/rag_provenance/provenance_db.hpp"
#include "vantor/migration/manager.hpp"
#include "vantor/rag_provenance/activation_render.hpp"
#include "vantor/rag_provenance/coverage_render.hpp"
#include "vantor/rag_provenance/drain.hpp"
#include "vantor/rag_provenance/edges.hpp"
#include "vantor/rag_provenance/sweeps.hpp"

namespace verided::vantor::rag_provenance {
namespace {

using core::Value;
using core::ValueMap;
using testing::ProvenanceDb;
using testing::run_task;
using testing::write_file;

// Shared by rows and sink lines; the bad-time test searches a line for this exact text to replace
// it.
constexpr std::string_view kTime = "2026-01-02 03:04:05";

// Builds one sink record as JSON. Doubled braces are fmt's escape for literal ones, and an empty
// agent leaves the `agent_id` key out altogether. The closing brace must stay the last character,
// since a later test cuts it off to append fields.
std::string line(std::string_view artifact, std::string_view tier, std::string_view agent = "") {
  std::string agent_part = agent.empty() ? "" : fmt::format(",\"agent_id\":\"{}\"", agent);
  return fmt::format(
      "{{\"artifact_id\":\"{}\",\"artifact_type\":\"skill\",\"session_id\":\"s1\",\"timestamp\":\"{}\","
      "\"lifecycle_moment\":\"pre-tool-use\",\"observation_tier\":\"{}\"{}}}",
      artifact, kTime, tier, agent_part);
}

// A fresh UUID on each call means that two rows for the same file and line can clash only on the
// composite key, not on `id`.
ValueMap artifact_row(std::string_view file, std::int64_t line_no) {
  return ValueMap{{"id", Value(core::Uuid::new_v4().to_string())}, {"artifact_type", Value("agent")},
                  {"artifact_id", Value("a1")},                      {"session_id", Value("s")},
                  {"timestamp", Value(kTime)},                       {"activation_schema_version", Value(1)},
                  {"event_type", Value("ArtifactActivationEvent")},  {"lifecycle_moment", Value("session-start")},
                  {"observation_tier", Value("observed")},           {"producer", Value("tarsel")},
                  {"source_file", Value(file)},                      {"source_line", Value(line_no)}};
}

// Runs each test body once per dialect, with a database built anew for every test.
class ProvenanceStore : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    // Skipping here keeps the test body from running, so an unreachable server shows up as a skip
    // rather than a failure.
    if (!db_->error().empty()) GTEST_SKIP() << "database unavailable: " << db_->error();
  }
  ProvenanceDb& db() { return *db_; }
  // Optional so that construction waits for SetUp, where the dialect is passed in and a connection
  // error can turn into a skip.
  std::optional<ProvenanceDb> db_;
};

TEST_P(ProvenanceStore, ExpressRegistrationCreatesTablesThatHoldTheirKeys) {
  db().register_models();
  db().register_models();  // create-if-absent: a second registration is harmless
  db().create("ArtifactActivationEvent", artifact_row("a.jsonl", 1), "t1");
  express::WriteScope scope{std::string("t1"), std::nullopt};
  // Calls the express API directly, because the refusal is the expected result and has to be
  // inspected.
  auto again = run_task(db().express()->create_scoped("ArtifactActivationEvent", artifact_row("a.jsonl", 1), false, scope));
  EXPECT_FALSE(again) << "the composite unique key refuses the same tenant, file and line";
  db().create("ArtifactActivationEvent", artifact_row("a.jsonl", 1), "t2");  // another tenant may

  db().create("DerivesFromEdge", ValueMap{{"id", Value("e1")}, {"artifact", Value("a§1")}, {"endpoint", Value("b§2")}},
              "t1");
  // Leaves out `endpoint` under a new id, so the refusal comes from the missing field and not from
  // a clash with e1.
  auto no_endpoint =
      run_task(db().express()->create_scoped("DerivesFromEdge", ValueMap{{"id", Value("e2")}, {"artifact", Value("x")}},
                                             false, scope));
  EXPECT_FALSE(no_endpoint);
}

TEST_P(ProvenanceStore, EngineMigrationRecordsItselfAndRefusesASecondRun) {
  // The models are not registered in this test, so the tables used below come from the migration
  // alone.
  auto first = run_task(migrate_models(db().engine()));
  ASSERT_TRUE(first) << first.error().to_string();
  auto applied = run_task(migration::list_applied(db().engine()->raw_target()));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->size(), 1u);
  // The drain's once-only storage rests on the unique key the migration created too.
  std::string dir = db().sink("sink");
  // Both lines name the same artifact and differ only in the agent. They must still be stored as
  // two rows, because file and line number identify a record, not its content.
  write_file(dir, "a.jsonl", line("k1", "observed", "x") + "\n" + line("k1", "observed", "y"));
  // The outcome lists rows inserted, lines already stored, files read and errors. The first pass
  // inserts 2 from 1 file; the second reads the same file and finds both lines present.
  for (DrainOutcome expected : {DrainOutcome{2, 0, 1, 0}, DrainOutcome{0, 2, 1, 0}}) {
    auto drained = run_task(drain_artifact_activation_events(db().engine(), std::string("t1"), dir));
    ASSERT_TRUE(drained) << drained.error().to_string();
    EXPECT_EQ(*drained, expected);
  }
  // The tables stand as the models declare them (MariaDB's LONGTEXT JSON and lengthless
  // CHAR included; this test's private PostgreSQL schema is the one searched): a second run
  // finds nothing to migrate and records nothing.
  auto second = run_task(migrate_models(db().engine()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "migration failed: no schema differences found — nothing to migrate");
  auto still = run_task(migration::list_applied(db().engine()->raw_target()));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->size(), 1u);
}

TEST_P(ProvenanceStore, DrainStoresEachLineOnce) {
  db().register_models();
  std::string dir = db().sink("sink");
  write_file(dir, "a.jsonl", line("k1", "observed", "x") + "\n\n" + line("k1", "observed", "y") + "\r\n");
  write_file(dir, "b.jsonl", line("k2", "Observed") + "\n{not json}\n" + line("k2", "availability"));
  // The different extension keeps this file out of the drain, which is why the file count below is
  // 2.
  write_file(dir, "c.txt", line("k3", "observed"));

  auto first = run_task(drain_artifact_activation_events(db().engine(), std::string("t1"), dir));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, (DrainOutcome{3, 0, 2, 2}));

  // A line that failed earlier left no row behind, so once corrected it can be stored under its
  // old number.
  write_file(dir, "b.jsonl", line("k2", "observed") + "\n{not json}\n" + line("k2", "availability") + "\n" +
                                 line("k2", "self-reported"));
  auto second = run_task(drain_artifact_activation_events(db().engine(), std::string("t1"), dir));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, (DrainOutcome{2, 3, 2, 1})) << "line 1 was corrected, line 4 is new";

  auto rows = run_task(list_tenant_rows(db().express(), "ArtifactActivationEvent", "t1"));
  ASSERT_TRUE(rows);
  // 3 rows from the first run plus 2 from the second.
  EXPECT_EQ(rows->size(), 5u);
  auto a_row = std::find_if(rows->begin(), rows->end(), [](const ValueMap& r) {
    return r.find("source_file")->as_string() == "a.jsonl" && r.find("source_line")->as_integer() == 3;
  });
  ASSERT_NE(a_row, rows->end()) << "the line after a blank one keeps its number";
  // The sink line names no producer, so this value is filled in by the drain.
  EXPECT_EQ(a_row->find("producer")->as_string(), "tarsel");
  EXPECT_EQ(a_row->find("agent_id")->as_string(), "y");
}

TEST_P(ProvenanceStore, DrainCountsABadInsertAsErroredNotInserted) {
  db().register_models();
  std::string dir = db().sink("sink");
  // On MariaDB a text that is no time must fail its insert, not become a zero date.
  std::string bad = line("k1", "observed");
  // Relies on `line` embedding the time unchanged; otherwise `find` would give no valid position
  // to replace at.
  bad.replace(bad.find(kTime), kTime.size(), "not a time");
  write_file(dir, "a.jsonl", bad + "\n" + line("k1", "observed"));
  auto out = run_task(drain_artifact_activation_events(db().engine(), std::string("t1"), dir));
  ASSERT_TRUE(out);
  // Outside MariaDB the test asks only that both lines are accounted for, whether stored or
  // refused.
  if (GetParam() == Dialect::MySql) EXPECT_EQ(*out, (DrainOutcome{1, 0, 1, 1}));
  else EXPECT_EQ(out->inserted + out->errored, 2u);  // text columns elsewhere take any text
}

TEST_P(ProvenanceStore, EdgesPersistAndQueryBothWaysWithTheirSpan) {
  db().register_models();
  // Installed before the first edge call so that the three queries below are recorded.
  auto recorder = observability::InMemorySpanRecorder::install();
  auto ex = db().express();
  ASSERT_TRUE(run_task(persist_edge(ex, {"e1", "docs/a.md#Intro", "§ 5.7 Edges", std::string("s1")}, "t1")));
  ASSERT_TRUE(run_task(persist_edge(ex, {"e2", "docs/b.md#Body", "§ 5.7 Edges", std::nullopt}, "t1")));
  // An endpoint given as a file and line number is refused. The artifact is one that was accepted
  // above, so the fault lies with the endpoint.
  auto refused = run_task(persist_edge(ex, {"e3", "docs/a.md#Intro", "docs/a.md:12", std::nullopt}, "t1"));
  ASSERT_FALSE(refused);
  // The first 36 characters name the offending field and reach just into the reason; the rest of
  // the wording is left free.
  EXPECT_EQ(refused.error().to_string().substr(0, 36), "derives_from `endpoint`: derives_fro");

  // Querying by `artifact` goes forward from a document to what it derives from; querying by
  // `endpoint` goes in reverse and finds both e1 and e2.
  auto forward = run_task(query_edges(ex, "artifact", "docs/a.md#Intro", "t1"));
  ASSERT_TRUE(forward);
  ASSERT_EQ(forward->size(), 1u);
  EXPECT_EQ(forward->front(), (DerivesFromEdge{"e1", "docs/a.md#Intro", "§ 5.7 Edges", std::string("s1")}));
  auto reverse = run_task(query_edges(ex, "endpoint", "§ 5.7 Edges", "t1"));
  ASSERT_TRUE(reverse);
  EXPECT_EQ(reverse->size(), 2u);
  // The same endpoint under another tenant gives an empty success, not an error.
  auto other_tenant = run_task(query_edges(ex, "endpoint", "§ 5.7 Edges", "t2"));
  ASSERT_TRUE(other_tenant);
  EXPECT_TRUE(other_tenant->empty());

  auto spans = recorder->spans_named("retrieve");
  recorder->uninstall();
  // One span per query, in call order; the persist calls add none of this name. Index 1 is the
  // reverse query, and the last span shows that an empty result is still recorded, with count 0.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(std::get<std::string>(*spans[1].attribute("rag.retrieval.direction")), "reverse");
  EXPECT_EQ(std::get<std::int64_t>(*spans[1].attribute("rag.result_count")), 2);
  EXPECT_EQ(std::get<std::int64_t>(*spans[2].attribute("rag.result_count")), 0);
  EXPECT_EQ(spans[0].scope, "verided_rag_provenance");
}

// `chunk_refs` is JSON text, such as `["c1"]` or `[]`, and `status` decides how the coverage
// report treats chunks that point at this entry.
ValueMap index_entry(std::string_view id, std::string_view status, std::string_view chunk_refs) {
  return ValueMap{{"id", Value(id)},
                  {"description", Value(fmt::format("entry {}", id))},
                  {"chunk_refs", Value(chunk_refs)},
                  {"accountability_anchors", Value("[]")},
                  {"coverage_status", Value(status)},
                  {"classification", Value("public")},
                  {"owning_level", Value("team")},
                  {"cascade_scope", Value("scoped")},
                  {"distill_session", Value("d1")}};
}

// `source_ref` is JSON assembled by plain formatting without escaping, so `source` and `locator`
// must not contain quotes or backslashes.
ValueMap chunk(std::string_view id, std::string_view index_key, std::string_view source, std::string_view locator,
               std::int64_t span) {
  return ValueMap{{"id", Value(id)},
                  {"content", Value("text")},
                  {"source_ref", Value(fmt::format(R"({{"source_id":"{}","locator":"{}","span":{}}})", source, locator, span))},
                  {"index_key", Value(index_key)},
                  {"accountability_anchors", Value("[]")},
                  {"sensitivity", Value("low")}};
}

// The anchor text is derived from the id, so "an2" becomes "§ an2", the text the resolver is later
// asked about.
ValueMap anchor(std::string_view id, std::string_view refs, std::string_view origin) {
  return ValueMap{{"id", Value(id)}, {"anchor", Value(fmt::format("§ {}", id))}, {"chunk_refs", Value(refs)},
                  {"origin", Value(origin)}};
}

// `incorporated` has three states: true, false, or null when nothing was reported.
ValueMap index_event(std::string_view key, std::string_view agent, Value incorporated) {
  return ValueMap{{"id", Value(core::Uuid::new_v4().to_string())},
                  {"index_key", Value(key)},
                  {"agent_id", Value(agent)},
                  {"session_id", Value("s1")},
                  {"timestamp", Value(kTime)},
                  {"incorporated", std::move(incorporated)}};
}

TEST_P(ProvenanceStore, ReportsReadTheTenantsRows) {
  db().register_models();
  const std::string t = "t1";
  // Entry b is stored before a, although the report is expected to list a first. The entry of
  // tenant t2 must appear in no count below.
  db().create("IndexEntry", index_entry("b", "distilled", R"(["c1"])"), t);
  db().create("IndexEntry", index_entry("a", "boilerplate-dropped", "[]"), t);
  db().create("IndexEntry", index_entry("other", "distilled", "[]"), "t2");
  db().create("Chunk", chunk("c1", "b", "src1", "p1", 1), t);
  db().create("Chunk", chunk("c2", "a", "src1", "p2", 2), t);
  // No entry has the key "missing", so this chunk becomes the missed area of the coverage report.
  db().create("Chunk", chunk("c3", "missing", "src1", "p3", 3), t);
  db().create("AccountabilityAnchor", anchor("an1", "[]", "distilled"), t);
  db().create("AccountabilityAnchor", anchor("an2", R"(["c1"])", "hand-authored"), t);
  db().create("RagIndexActivationEvent", index_event("b", "x", Value(true)), t);
  db().create("RagIndexActivationEvent", index_event("b", "y", Value(nullptr)), t);
  // Key z has an event but no index entry, which puts it among the undeclared activations.
  db().create("RagIndexActivationEvent", index_event("z", "x", Value(false)), t);
  std::string dir = db().sink("sink");
  // Two agents had the skill available and no line says "observed", which leads to the "not
  // observed in use" annotation.
  write_file(dir, "a.jsonl", line("s1", "availability", "x") + "\n" + line("s1", "availability", "y"));
  ASSERT_TRUE(run_task(drain_artifact_activation_events(db().engine(), t, dir)));

  auto report = run_task(render_activation_report(db().express(), t, "scope", 5));
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->indexes.size(), 2u);
  EXPECT_EQ(report->indexes[0].index_key, "a");
  EXPECT_EQ(report->indexes[0].bucket, ActivationBucket::NotActivated);
  EXPECT_EQ(report->indexes[1].bucket, ActivationBucket::Some);
  // One true event is enough: b counts as incorporated although its other event holds null.
  EXPECT_EQ(report->indexes[1].incorporation, IncorporationState::Incorporated);
  ASSERT_EQ(report->undeclared_index_activations.size(), 1u);
  EXPECT_EQ(report->undeclared_index_activations[0].incorporation, IncorporationState::RetrievedNotIncorporated);
  ASSERT_EQ(report->artifacts.size(), 1u);
  EXPECT_EQ(report->artifacts[0].annotation, "This skill was available to 2 agents, but was not observed in use.");
  EXPECT_EQ(report->indexes_not_activated, 1u);

  // Records each anchor handed to the resolver, so the test can prove which ones were looked up.
  // The resolver accepts whatever it is asked.
  std::vector<std::string> asked;
  Resolver resolver = [&](std::string_view a) {
    asked.emplace_back(a);
    return true;
  };
  auto coverage = run_task(render_corpus_coverage(db().express(), t, "scope", resolver));
  ASSERT_TRUE(coverage) << coverage.error().to_string();
  EXPECT_EQ(asked, std::vector<std::string>{"§ an2"}) << "an anchor without chunk refs is never resolved";
  ASSERT_EQ(coverage->sources.size(), 1u);
  // These count chunks rather than adding up their `span` values: c2 has span 2 but contributes 1.
  EXPECT_EQ(coverage->sources[0].covered_span_count, 1u);
  EXPECT_EQ(coverage->sources[0].boilerplate_span_count, 1u);
  // c1 is covered, c2 is boilerplate and c3 is missed. Boilerplate is left out of the base, so the
  // share is 1 of 2, or 50%, not 1 of 3.
  EXPECT_EQ(coverage->sources[0].annotation,
            "50% of this source's approved knowledge reached the index; 1 area(s) were genuinely missed.");
  EXPECT_EQ(coverage->index_descriptions.size(), 2u);
  EXPECT_EQ(coverage->completeness.unbacked_anchors.size(), 1u);
  EXPECT_EQ(coverage->completeness.orphaned_anchors.size(), 1u);
  EXPECT_FALSE(coverage->completeness.is_complete);

  // The stand-alone sweep must agree with the report: an1 is the anchor with empty chunk refs.
  auto unbacked = run_task(sweep_unbacked_anchors(db().express(), t));
  ASSERT_TRUE(unbacked);
  ASSERT_EQ(unbacked->size(), 1u);
  EXPECT_EQ(unbacked->front().id, "an1");
}

TEST(ActivationDrainSqlite, LinesAreCheckedStoredVerbatimAndCounted) {
  ProvenanceDb db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty()) << db.error();
  db.register_models();
  std::string dir = db.sink("sink");
  std::string plain = line("a1", "observed");
  // Cuts the closing brace, appends the extra fields and closes the object again. An appended key
  // that is already present therefore occurs twice.
  auto with = [&](std::string extra) { return plain.substr(0, plain.size() - 1) + extra + "}"; };
  // The last line breaks two closed vocabularies at once, with artifact type "tool" and tier
  // "Observed", to show which is checked first.
  write_file(dir, "a.jsonl",
             with(",\"activation_schema_version\":1.0") + "\n" + with(",\"activation_schema_version\":-3") + "\n" +
                 with(",\"artifact_id\":\"again\"") + "\n" + with(",\"mine\":true") + "\n" +
                 with(",\"producer\":null,\"agent_id\":null") + "\n" + line("a1", "Observed").replace(
                     line("a1", "Observed").find("skill"), 5, "tool"));
  write_file(dir, "b.jsonl", "\xEF\xBB\xBF" + plain);
  // A directory whose name matches the extension; it cannot be read as a file and must not end the
  // run.
  std::filesystem::create_directories(std::filesystem::path(dir) / "x.jsonl");
  auto capture = observability::CaptureSink::install();
  auto out = run_task(drain_artifact_activation_events(db.engine(), std::string(" t1 "), dir));
  // Uninstalled before the first assertion on the outcome, since a failed ASSERT returns at once
  // and would leave the sink installed.
  capture->uninstall();
  ASSERT_TRUE(out) << out.error().to_string();
  // The two files hold seven lines, yet 3 stored and 5 errors make 8: the directory adds an error
  // without counting as a file read.
  EXPECT_EQ(*out, (DrainOutcome{3, 0, 2, 5}));
  auto events = capture->events_for(kDrainTarget);
  auto vocab = std::find_if(events.begin(), events.end(), [](const observability::Event& e) {
    return e.message == "artifact_activation_drain.closed_vocab_violation";
  });
  ASSERT_NE(vocab, events.end());
  EXPECT_NE(vocab->field("error")->find("observation_tier `Observed`"), std::string::npos) << "the tier is checked first";
  EXPECT_EQ(events.back().message, "artifact_activation_drain.summary");
  EXPECT_NE(events.back().field("correlation_id"), nullptr);

  auto rows = run_task(list_tenant_rows(db.express(), "ArtifactActivationEvent", " t1 "));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u) << "stored under the tenant exactly as given";
  // Indexing by position relies on the order in which the tenant's rows are listed.
  const ValueMap& negative = (*rows)[0];
  EXPECT_EQ(negative.find("activation_schema_version")->as_integer(), -3);
  EXPECT_EQ(negative.find("event_type")->as_string(), "ArtifactActivationEvent");
  const ValueMap& defaults = (*rows)[2];
  // The line behind this row gives no schema version and is stored with 0; a producer that is
  // absent or null becomes "tarsel".
  EXPECT_EQ(defaults.find("activation_schema_version")->as_integer(), 0);
  EXPECT_EQ(defaults.find("producer")->as_string(), "tarsel");
  const Value* agent = defaults.find("agent_id");
  // A null agent may come back as a missing key or as a null value; both are accepted.
  EXPECT_TRUE(agent == nullptr || agent->is_null());
}

TEST(ActivationDrainSqlite, OnlyATenantOrADirectoryFailsTheRun) {
  ProvenanceDb db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty()) << db.error();
  std::string dir = db.sink("sink");
  write_file(dir, "a.jsonl", line("a1", "observed"));
  // Tenant and directory are both wrong here; the tenant error shows that the tenant is checked
  // before the directory is opened.
  auto blank = run_task(drain_artifact_activation_events(db.engine(), std::string("   "), "/nonexistent/dir"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(),
            "tenant required: model ArtifactActivationEvent is multi-tenant but no tenant_id was provided");
  auto missing = run_task(drain_artifact_activation_events(db.engine(), std::string("t"), dir + "/nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("cannot read activation directory: "));
  // The models are not registered in this test, so the insert has no table to go to. That counts
  // as an error on the line, while the run itself succeeds.
  auto no_tables = run_task(drain_artifact_activation_events(db.engine(), std::string("t"), dir));
  ASSERT_TRUE(no_tables);
  EXPECT_EQ(*no_tables, (DrainOutcome{0, 0, 1, 1}));
}

// The generator's result becomes part of the test name, so GoogleTest needs it to be unique per
// dialect and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dialects, ProvenanceStore, ::testing::ValuesIn(live_db::kDialects),
                         [](const auto& info) { return live_db::dialect_name(info.param); });

}  // namespace
}  // namespace verided::vantor::rag_provenance
