// The composed engine on SQLite, PostgreSQL and MariaDB: distill stages and lands nothing,
// a confirm lands rows and embeddings in one go, a repeated landing changes nothing, a
// changed row or a foreign tenant's anchor fails the landing and rolls it back, embeddings
// go in all or none and only for the ingest confirmed; retrieval and hydration gate every
// chunk by tenant, clearance and cascade scope.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "distill/engine.hpp"
#include "pellix/llm/distiller_clients.hpp"
#include "vantor/express/express_fixture.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace verided::distill {
namespace {

using namespace vantor::express::testing;
using vantor::Dialect;
namespace rp = vantor::rag_provenance;

// The chunk ranges below are byte offsets with the end left out: 0 to 23 is the first sentence and
// 23 to 39 the second. Changing this text means changing those numbers too.
constexpr std::string_view kDoc = "Alpha part of the text.Beta part of it.";  // 23 + 16 bytes

// A scripted model reply with one chunk in each of two clusters. `alpha` is put into the JSON
// without escaping, so it must not contain quotes or backslashes.
std::string two_clusters(std::string alpha = "How alpha works") {
  return R"({"clusters":[{"description":")" + alpha +
         R"(","anchor":"docs/guide.md §Alpha","chunks":[{"start":0,"end":23}]},)"
         R"({"description":"How beta works","anchor":"docs/guide.md §Beta","chunks":[{"start":23,"end":39}]}]})";
}

struct Built {
  std::shared_ptr<GovernedDistiller> engine;
};

// Gives each test its own database handle for the dialect in the parameter. Engines made within
// one test share the database, which is how rows landed by one are seen, refused or hidden by
// another.
class DistillDb : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam(), true);
    // A dialect whose database can't be used is skipped, not failed. GTEST_SKIP returns from SetUp
    // here, so the models are not registered and the test body doesn't run.
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    // Only the table names are changed; the tests go on addressing the models by name, as in
    // `rp::kChunk`.
    for (auto m : rp::rag_models()) {
      m.table = db_->table("d97_" + m.table.substr(0, 8));
      db_->add(std::move(m));
    }
  }

  // Composes a complete engine over the shared database. Staging and the confirm ledger belong to
  // the engine, so a second one starts again at `sess::ingest::0` while it meets the rows the
  // first one landed. Each single-document distill in these tests uses up one of `replies` in
  // order; engines that only read get none. `level` is the owning level the engine reads with.
  std::shared_ptr<GovernedDistiller> engine(std::vector<std::string> replies, std::string tenant = "acme",
                                            EngineConfig config = public_config(),
                                            std::optional<OwningLevel> level = OwningLevel::Build) {
    auto pass_client =
        std::make_shared<const pellix::llm::LlmClient>(pellix::llm::distill_mock_client(std::move(replies)));
    auto embed_client = std::make_shared<const pellix::llm::LlmClient>(pellix::llm::distill_default_mock_client());
    auto retriever = Retriever::create(db_->shared(), embed_client, {}, "space-1", tenant);
    EXPECT_TRUE(retriever);
    (*retriever)->set_owning_level(level);
    auto ledger = std::make_shared<ConfirmLedger>(*governance::Address::parse("D1-R1"));
    // Retriever and write side must name the same space and tenant; otherwise the vectors stored
    // by a confirm would not be the ones the retriever searches.
    auto composed = GovernedDistiller::compose(*retriever, DistillPass(pass_client, "mock-distill"), ledger,
                                               WriteSide{embed_client, "space-1", {}}, tenant, std::move(config));
    EXPECT_TRUE(composed);
    return *composed;
  }

  // The plain case, with subtree and chunks both labelled public. Tests about clearance copy it
  // and raise the labels or the clearance.
  static EngineConfig public_config() {
    EngineConfig c;
    c.distill_session = "sess";
    c.subtree_label = "public";
    c.chunk_sensitivity_label = "public";
    return c;
  }

  // The id becomes the first part of the row ids, so a different id gives new rows, while the
  // anchors stay those named in the reply.
  static std::vector<SourceDocument> docs(std::string id = "guide") {
    return {SourceDocument{std::move(id), "docs/guide.md", std::string(kDoc)}};
  }

  // Row ids are `<source>::cluster::<cluster>` for descriptions and
  // `<source>::distilled::<cluster>::<chunk>` for chunks. The two descriptions lie on different
  // axes, so the query {1, 0} matches cluster 0 exactly and cluster 1 not at all.
  static std::vector<EmbeddingWrite> vectors(const std::string& source = "guide") {
    return {{EmbeddingTargetKind::Description, source + "::cluster::0", {1, 0}},
            {EmbeddingTargetKind::Description, source + "::cluster::1", {0, 1}},
            {EmbeddingTargetKind::Chunk, source + "::distilled::0::0", {1, 0.1}},
            {EmbeddingTargetKind::Chunk, source + "::distilled::1::0", {0.1, 1}}};
  }

  // Counts the rows of one tenant. A failed query returns -1, which can't equal an expected count,
  // so the caller's check fails as well.
  std::int64_t count(std::string_view model, std::string tenant = "acme") {
    auto n = run_task(db_->x().count(std::string(model), std::nullopt, std::move(tenant)));
    EXPECT_TRUE(n) << n.error().to_string();
    return n ? *n : -1;
  }

  // Optional because the dialect is known only when SetUp runs.
  std::optional<ExpressDb> db_;
};

TEST_P(DistillDb, DistillStagesAndOnlyConfirmLands) {
  auto e = engine({two_clusters()});
  auto outcome = run_task(e->distill(docs(), {}));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(e->staged_ingest_ids(), (std::vector<std::string>{"sess::ingest::0"}));
  // Staging lives in the engine: after `distill` the tables are still empty.
  EXPECT_EQ(count(rp::kIndexEntry), 0);
  auto staged = e->staged("sess::ingest::0");
  ASSERT_TRUE(staged);
  // The chunk text is cut from the source document by the reply's offsets; the model's reply
  // doesn't carry it.
  EXPECT_EQ(staged->chunks.at(1).content, "Beta part of it.");
  EXPECT_EQ(staged->anchors.at(0).id, "docs/guide.md §Alpha");

  auto report = run_task(e->confirm_with_embeddings("sess::ingest::0", "reviewer", vectors()));
  ASSERT_TRUE(report) << report.error().to_string();
  // The first three counts are for rows and the last two for embeddings, as the second confirm
  // shows: without vectors it reports {2, 2, 2, 0, 0}.
  EXPECT_EQ(*report, (DurableLandingReport{2, 2, 2, 2, 2}));
  EXPECT_EQ(count(rp::kIndexEntry), 2);
  EXPECT_EQ(count(rp::kChunk), 2);
  EXPECT_EQ(count(rp::kEmbedding), 4);
  EXPECT_EQ(e->ledger().entry_count(), 1u);
  auto chunk = run_task(db_->x().read("Chunk", core::Value("guide::distilled::0::0"), {}, "acme"));
  ASSERT_TRUE(chunk && *chunk);
  // The reference is made up of the space, the kind of target and the row id, so it can be
  // foreseen without reading the embedding table.
  EXPECT_EQ((*chunk)->find("embedding_ref")->as_string(), "emb::space-1::chunk::guide::distilled::0::0");

  // Landing the same rows again changes nothing and reports the same counts.
  auto again = run_task(e->confirm_with_embeddings("sess::ingest::0", "reviewer", {}));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, (DurableLandingReport{2, 2, 2, 0, 0}));
  EXPECT_EQ(count(rp::kIndexEntry), 2);
  // Confirming doesn't remove the ingest from staging, which is what makes the second confirm
  // possible.
  EXPECT_EQ(e->staged_ingest_ids().size(), 1u);

  EXPECT_EQ(run_task(e->confirm_with_embeddings("sess::ingest::7", "reviewer", {})).error().to_string(),
            "confirm-ledger: unknown ingest 'sess::ingest::7' (never staged)");
}

TEST_P(DistillDb, ChangedRowIsRefusedAndTheLandingRolledBack) {
  auto first = engine({two_clusters()});
  ASSERT_TRUE(run_task(first->distill(docs(), {})));
  ASSERT_TRUE(run_task(first->confirm_with_embeddings("sess::ingest::0", "reviewer", {})));
  // A second distiller restages the same ids with a changed first description; its
  // second cluster's chunk would be new, yet nothing of the landing persists.
  auto second = engine({R"({"clusters":[{"description":"Changed","anchor":"docs/guide.md §Alpha","chunks":[[0,23]]}]})"});
  ASSERT_TRUE(run_task(second->distill(docs(), {})));
  // Both engines give the row the id `guide::cluster::0`, as ids come from the source id and the
  // cluster's position. The description differs, so the row counts as changed and not as a repeat.
  auto refused = run_task(second->confirm_with_embeddings("sess::ingest::0", "reviewer", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "distillation pass failed: IndexEntry row 'guide::cluster::0' already exists with a DIFFERENT relevant "
            "column; persist refused fail-closed (re-classification / content-change is a separate governed op, not "
            "this path; \u00a75.1/\u00a75.2/\u00a78)");
  // The refused landing must leave the first description in place.
  auto kept = run_task(db_->x().read("IndexEntry", core::Value("guide::cluster::0"), {}, "acme"));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->find("description")->as_string(), "How alpha works");
}

TEST_P(DistillDb, AnchorsMergeWithinATenantAndNeverCrossTenants) {
  auto first = engine({two_clusters()});
  ASSERT_TRUE(run_task(first->distill(docs(), {})));
  ASSERT_TRUE(run_task(first->confirm_with_embeddings("sess::ingest::0", "reviewer", {})));
  // A chunk can also be given as a pair, so `[0,5]` stands for start 0 and end 5. The source id
  // `notes` makes new rows, but the anchor text is one that already exists.
  auto other_doc = engine({R"({"clusters":[{"description":"Other","anchor":"docs/guide.md §Alpha","chunks":[[0,5]]}]})"});
  ASSERT_TRUE(run_task(other_doc->distill(docs("notes"), {})));
  ASSERT_TRUE(run_task(other_doc->confirm_with_embeddings("sess::ingest::0", "reviewer", {})));
  auto anchor = run_task(db_->x().read("AccountabilityAnchor", core::Value("docs/guide.md §Alpha"), {}, "acme"));
  ASSERT_TRUE(anchor && *anchor);
  // The anchor row keeps its chunk ids as a JSON array in a text column. The second landing added
  // its id to the list and didn't replace it.
  EXPECT_EQ((*anchor)->find("chunk_refs")->as_string(), R"(["guide::distilled::0::0","notes::distilled::0::0"])");

  // Another tenant naming the same anchor text must not rewrite acme's anchor row.
  auto foreign = engine({R"({"clusters":[{"description":"Theirs","anchor":"docs/guide.md §Alpha","chunks":[[0,5]]}]})"},
                        "globex");
  // The source id `theirs` gives row ids that clash with nothing, so the shared anchor text is the
  // only reason for the refusal.
  ASSERT_TRUE(run_task(foreign->distill(docs("theirs"), {})));
  auto clash = run_task(foreign->confirm_with_embeddings("sess::ingest::0", "reviewer", {}));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().to_string(),
            "distillation pass failed: AccountabilityAnchor row 'docs/guide.md §Alpha' belongs to another tenant; "
            "persist refused fail-closed (tenant isolation)");
  EXPECT_EQ(count(rp::kIndexEntry, "globex"), 0);  // rolled back with the clash
  // Reads the row again to show that the refused landing added nothing to acme's list.
  anchor = run_task(db_->x().read("AccountabilityAnchor", core::Value("docs/guide.md §Alpha"), {}, "acme"));
  EXPECT_EQ((*anchor)->find("chunk_refs")->as_string(), R"(["guide::distilled::0::0","notes::distilled::0::0"])");
}

TEST_P(DistillDb, EmbeddingsOnlyForTheConfirmedIngestAndAllOrNone) {
  // Two replies for two distills: the first is staged as ingest 0, the second as ingest 1.
  auto e = engine({two_clusters(), R"({"clusters":[{"description":"N","anchor":"docs/n.md §N","chunks":[[0,5]]}]})"});
  ASSERT_TRUE(run_task(e->distill(docs(), {})));
  ASSERT_TRUE(run_task(e->distill(docs("notes"), {})));
  ASSERT_TRUE(run_task(e->confirm_with_embeddings("sess::ingest::0", "reviewer", vectors())));
  // Ingest 1 may not rewrite ingest 0's vectors.
  auto foreign = run_task(e->confirm_with_embeddings(
      "sess::ingest::1", "reviewer", {{EmbeddingTargetKind::Chunk, "guide::distilled::0::0", {9, 9}}}));
  // The target exists and belongs to the same tenant, but ingest 0 owns it. Checking only that the
  // row exists would let this confirm overwrite it with {9, 9}.
  ASSERT_FALSE(foreign);
  // A wrong target is the caller's mistake and is reported as a ValueError, unlike failures while
  // landing, which read as a failed distillation pass.
  EXPECT_EQ(foreign.error().py_class(), DistillError::PyClass::ValueError);
  EXPECT_EQ(foreign.error().to_string(),
            "embedding target 'guide::distilled::0::0' (chunk) is not a row of ingest 'sess::ingest::1'; a confirm "
            "stores embeddings only for the ingest it confirms");
  EXPECT_EQ(count(rp::kIndexEntry), 2);  // refused before anything landed
  // A non-finite vector after a good one stores neither.
  auto partial = run_task(e->confirm_with_embeddings(
      "sess::ingest::1", "reviewer",
      {{EmbeddingTargetKind::Description, "notes::cluster::0", {1, 1}},
       {EmbeddingTargetKind::Chunk, "notes::distilled::0::0", {1, std::numeric_limits<double>::infinity()}}}));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().to_string().starts_with(
      "distillation pass failed: embedding for target 'notes::distilled::0::0': "))
      << partial.error().to_string();
  // Rows and embeddings part ways here: the rows stay, and the message says so, so a caller must
  // not take this error to mean that nothing landed.
  EXPECT_NE(partial.error().to_string().find("landed without embeddings"), std::string::npos);
  // Still the four vectors of ingest 0. The good one for `notes::cluster::0` came before the
  // infinite one and was not kept either.
  EXPECT_EQ(count(rp::kEmbedding), 4);
  EXPECT_EQ(count(rp::kIndexEntry), 3);  // the rows of ingest 1 landed
}

TEST_P(DistillDb, UnderClearedStagingHoldsNothing) {
  EngineConfig secret = public_config();
  secret.subtree_label = "secret";
  secret.who = {ClassificationLevel::TopSecret, std::nullopt};  // an absent clearance counts as public
  auto e = engine({two_clusters()}, "acme", secret);
  auto refused = run_task(e->distill(docs(), {}));
  ASSERT_FALSE(refused);
  // The refusal comes while staging, before there is anything to confirm.
  EXPECT_EQ(refused.error().kind(), DistillError::Kind::ConfirmClearanceRefused);
  EXPECT_TRUE(e->staged_ingest_ids().empty());
  // The number was used up: the next staging gets ingest 1.
  EngineConfig open = public_config();
  auto next = engine({two_clusters(), two_clusters()}, "acme", open);
  ASSERT_TRUE(run_task(next->distill(docs(), {})));
  ASSERT_TRUE(run_task(next->distill(docs("other"), {})));
  // Numbers start at 0 in each engine and go up with each staging.
  EXPECT_EQ(next->staged_ingest_ids(), (std::vector<std::string>{"sess::ingest::0", "sess::ingest::1"}));
}

TEST_P(DistillDb, DuplicateSourceIdsAreRefusedBeforeAnyCall) {
  auto e = engine({two_clusters()});
  // Row ids are built from the source id, so two documents with one id would claim the same
  // clusters and chunks. The call fails as a whole and stages neither.
  auto refused = run_task(e->distill({docs()[0], docs()[0]}, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().py_class(), DistillError::PyClass::ValueError);
  EXPECT_TRUE(e->staged_ingest_ids().empty());
}

TEST_P(DistillDb, RetrievalRanksByDescriptionAndGatesChunks) {
  EngineConfig secret = public_config();
  secret.subtree_label = "secret";
  // The clearance lies above the secret subtree, so staging is allowed, unlike in
  // UnderClearedStagingHoldsNothing.
  secret.who = {ClassificationLevel::Secret, ClassificationLevel::TopSecret};
  auto e = engine({two_clusters()}, "acme", secret);
  ASSERT_TRUE(run_task(e->distill(docs(), {})));
  ASSERT_TRUE(run_task(e->confirm_with_embeddings("sess::ingest::0", "reviewer", vectors())));

  // The clearance isn't an argument of the retrieval; it is taken from the scope object, which
  // must stay alive while the task runs. For the secret content landed here 3 is enough and 2 is
  // not.
  const auto retrieve = [&](std::optional<std::uint8_t> clearance, std::uint64_t top_k) {
    async::CallerClearanceScope scope(clearance);
    return run_task(e->retrieve_ranked({{1, 0}, "space-1"}, top_k, false));
  };
  auto cleared = retrieve(3, 5);
  ASSERT_TRUE(cleared) << cleared.error().to_string();
  ASSERT_EQ(cleared->ranked.size(), 2u);
  // The query {1, 0} equals the vector of the first description, so its chunk leads. Each hit
  // carries its description and anchor, and its text is fetched separately by `hydrate_content`.
  EXPECT_EQ(cleared->ranked[0].chunk_id, "guide::distilled::0::0");
  EXPECT_EQ(cleared->ranked[0].description, "How alpha works");
  EXPECT_EQ(cleared->ranked[0].anchor, (AnchorRef{"docs/guide.md §Alpha", AnchorOrigin::Distilled}));
  EXPECT_EQ(retrieve(3, 1)->ranked.size(), 1u);
  // Asking for no results is valid and gives an empty list, not an error.
  EXPECT_TRUE(retrieve(3, 0)->ranked.empty());
  EXPECT_TRUE(retrieve(2, 5)->ranked.empty());  // under-cleared: dropped silently
  // No clearance at all is treated as too little, never as unrestricted.
  EXPECT_TRUE(retrieve(std::nullopt, 5)->ranked.empty());
  {
    // The clearance is high enough here, so the error can come only from the empty query vector. A
    // malformed query is reported, while chunks the caller may not see are dropped without a word.
    async::CallerClearanceScope scope(std::uint8_t{4});
    EXPECT_EQ(run_task(e->retrieve_ranked({{}, "space-1"}, 5, false)).error().to_string(),
              "retrieval failed: description ranking failed: vector query is malformed: query vector must not be empty");
  }

  // Hydration passes the same gate.
  {
    async::CallerClearanceScope scope(std::uint8_t{3});
    // Results follow the order of the request. A repeated id is answered twice and an unknown one
    // is left out, so the result can be shorter than the request and must be matched by id, not by
    // position.
    auto chunks = run_task(e->hydrate_content({"guide::distilled::1::0", "missing", "guide::distilled::1::0"}));
    ASSERT_TRUE(chunks) << chunks.error().to_string();
    EXPECT_EQ(*chunks, (std::vector<HydratedChunk>{{"guide::distilled::1::0", "Beta part of it."},
                                                   {"guide::distilled::1::0", "Beta part of it."}}));
  }
  {
    async::CallerClearanceScope scope(std::uint8_t{2});
    // The chunk exists, but the caller gets the same empty answer as for an unknown id.
    EXPECT_TRUE(run_task(e->hydrate_content({"guide::distilled::1::0"}))->empty());
  }
  // Another tenant's distiller sees nothing of acme's.
  auto other = engine({}, "globex");
  // Clearance 4 is more than the content needs, so the tenant is the only thing that keeps these
  // rows out. This scope lasts to the end of the test and covers both calls.
  async::CallerClearanceScope scope(std::uint8_t{4});
  EXPECT_TRUE(run_task(other->retrieve_ranked({{1, 0}, "space-1"}, 5, false))->ranked.empty());
  EXPECT_TRUE(run_task(other->hydrate_content({"guide::distilled::1::0"}))->empty());
}

TEST_P(DistillDb, CascadeScopeNeedsTheSameOwningLevel) {
  auto e = engine({two_clusters()});
  ASSERT_TRUE(run_task(e->distill(docs(), {})));
  ASSERT_TRUE(run_task(e->confirm_with_embeddings("sess::ingest::0", "reviewer", vectors())));
  // Clearance 0 is enough for public content, so the owning level alone decides the results below.
  async::CallerClearanceScope scope(std::uint8_t{0});
  EXPECT_EQ(run_task(e->retrieve_ranked({{1, 0}, "space-1"}, 5, false))->ranked.size(), 2u);
  // An engine without a level sees nothing at all; a missing level must not be read as access to
  // every level.
  auto unleveled = engine({}, "acme", public_config(), std::nullopt);
  EXPECT_TRUE(run_task(unleveled->retrieve_ranked({{1, 0}, "space-1"}, 5, false))->ranked.empty());
  EXPECT_TRUE(run_task(unleveled->hydrate_content({"guide::distilled::0::0"}))->empty());
  // The rows were landed by an engine at Build. Use is a valid level but a different one, so they
  // stay hidden.
  auto use = engine({}, "acme", public_config(), OwningLevel::Use);
  EXPECT_TRUE(run_task(use->retrieve_ranked({{1, 0}, "space-1"}, 5, false))->ranked.empty());
}

// Runs each TEST_P once per entry of `kDialects`, with the dialect's label in the test name, so a
// failure shows which database it belongs to.
INSTANTIATE_TEST_SUITE_P(Dialects, DistillDb, ::testing::ValuesIn(vantor::live_db::kDialects),
                         [](const auto& info) { return dialect_label(info.param); });

}  // namespace
}  // namespace verided::distill
