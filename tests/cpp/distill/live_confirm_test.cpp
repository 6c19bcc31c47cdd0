// The live confirm: rows land first, then one embedding call for every description and
// chunk through the client seam to a local provider server. A reply with one vector too
// few, and a failing call, store no embedding; the key never reaches the message.
#include <gtest/gtest.h>

#include "distill/engine.hpp"
#include "pellix/llm/distiller_clients.hpp"
#include "support/build_client.hpp"
#include "support/llm_client_seam.hpp"
#include "support/path_reply_server.hpp"
#include "support/posture_guard.hpp"
#include "vantor/express/express_fixture.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace verided::distill {
namespace {

using namespace vantor::express::testing;
using pellix::llm::LlmClient;
using pellix::llm::LlmProvider;
using verided::testing::PathReplyServer;
namespace rp = vantor::rag_provenance;

// The same key is given to the client and to the embed options, and the last test searches the
// error text for it, so it must be a string that wouldn't turn up there by chance.
constexpr std::string_view kKey = "mk-live-secret-4242";

// Each test starts a reply server, calls engine() to compose and run a distillation whose ingest
// is left staged, and then confirms that ingest. The distillation is answered by a mock, so the
// local server sees only embedding traffic.
class LiveConfirm : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(vantor::Dialect::Sqlite, true);
    // Skipping in SetUp also keeps the test body from running, so no test uses a database that
    // failed to open.
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    // Each model is taken by copy because its table is renamed and the model is then moved into
    // the database.
    for (auto m : rp::rag_models()) {
      m.table = db_->table("d97l_" + m.table.substr(0, 8));
      db_->add(std::move(m));
    }
  }

  std::shared_ptr<GovernedDistiller> engine(const PathReplyServer& server) {
    // The scripted reply holds one cluster, "d", with one chunk [0,3). Over the content "abcdef"
    // that chunk is "abc", so a confirm has exactly two texts to embed.
    auto pass_client = std::make_shared<const LlmClient>(pellix::llm::distill_mock_client(
        {R"({"clusters":[{"description":"d","anchor":"docs/a.md §A","chunks":[[0,3]]}]})"}));
    LlmClient live = LlmClient().with_api_key(LlmProvider::Mistral, kKey).with_base_url(LlmProvider::Mistral, server.url("/v1"));
    // The base URL leads to the local server, and the seam swaps in the HTTP client used to reach
    // it.
    auto embed_client = std::make_shared<const LlmClient>(
        verided::testing::LlmClientSeam::with_http(std::move(live), verided::testing::build_client()));
    // The retriever and the write side share these options, the client and "space-1". Composing
    // with a different space on either side is an error of its own, so change them together.
    pellix::llm::EmbedOptions options{.provider = LlmProvider::Mistral, .api_key = std::string(kKey)};
    auto retriever = Retriever::create(db_->shared(), embed_client, options, "space-1", "acme");
    (*retriever)->set_owning_level(OwningLevel::Build);
    auto ledger = std::make_shared<ConfirmLedger>(*governance::Address::parse("D1-R1"));
    EngineConfig config;
    // The session name becomes the first part of the ingest id, which is why the tests confirm
    // "live::ingest::0".
    config.distill_session = "live";
    config.subtree_label = "public";
    config.chunk_sensitivity_label = "public";
    auto composed = GovernedDistiller::compose(*retriever, DistillPass(pass_client, "mock-distill"), ledger,
                                               WriteSide{embed_client, "space-1", options}, "acme", config);
    // EXPECT is used because ASSERT can't be used in a function that returns a value. A failed
    // compose is thus reported, but the next line still dereferences it.
    EXPECT_TRUE(composed);
    // The distillation has to run before the engine is returned, because confirming an ingest that
    // was never staged is refused.
    EXPECT_TRUE(run_task((*composed)->distill({{"a", "docs/a.md", "abcdef"}}, {})));
    return *composed;
  }

  // The count is limited to tenant "acme", the one the engine writes under. The result is
  // dereferenced unchecked, so a failed query isn't reported as zero.
  std::int64_t embeddings() { return *run_task(db_->x().count("Embedding", std::nullopt, std::string("acme"))); }

  std::optional<ExpressDb> db_;
  // As a member it is constructed before SetUp opens the database and stays in force until the
  // fixture is destroyed.
  verided::testing::PostureGuard not_required_{false};
};

TEST_F(LiveConfirm, EmbedsEveryDescriptionAndChunk) {
  // Two vectors are returned for two texts: index 0 belongs to the description and index 1 to the
  // chunk.
  PathReplyServer server({{"/v1/embeddings", PathReplyServer::json(R"({"data":[{"index":0,"embedding":[1,0]},)"
                                                                   R"({"index":1,"embedding":[0.5,0.5]}]})")}});
  auto e = engine(server);
  auto report = run_task(e->confirm("live::ingest::0", "reviewer"));
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (DurableLandingReport{1, 1, 1, 1, 1}));
  // Both texts travel in one request. This is checked before the retrieve below, so only the
  // confirm's traffic is counted.
  ASSERT_EQ(server.seen().size(), 1u);
  // Descriptions come before chunks in the input, and the chunk is sent as the text its span cuts
  // out, not as an id.
  EXPECT_NE(server.seen()[0].body.find(R"("input":["d","abc"])"), std::string::npos) << server.seen()[0].body;
  // The scope stays open to the end of the test, so the retrieve runs with a caller clearance set.
  async::CallerClearanceScope scope(std::uint8_t{0});
  auto ranked = run_task(e->retrieve("what is d", 3, true));
  ASSERT_TRUE(ranked) << ranked.error().to_string();
  // Three results are asked for, but only one chunk was landed.
  EXPECT_EQ(ranked->ranked.size(), 1u);
}

TEST_F(LiveConfirm, OneVectorTooFewStoresNothing) {
  PathReplyServer server({{"/v1/embeddings", PathReplyServer::json(R"({"data":[{"index":0,"embedding":[1,0]}]})")}});
  auto e = engine(server);
  auto refused = run_task(e->confirm("live::ingest::0", "reviewer"));
  ASSERT_FALSE(refused);
  // The single vector that did arrive is dropped as well, since with 1 vector for 2 texts there is
  // no sure way to tell which text it belongs to.
  EXPECT_EQ(refused.error().to_string(),
            "distillation pass failed: embedding provider returned 1 vectors for 2 texts; persist refused fail-closed "
            "(vector\u2192target alignment ambiguous)");
  EXPECT_EQ(embeddings(), 0);
  // The rows and the ledger entry stay; the deterministic confirm then succeeds.
  EXPECT_EQ(e->ledger().entry_count(), 1u);
  // The entry left by the failed confirm doesn't block a second attempt on the same ingest, and
  // this path takes its embeddings as an argument, here an empty list.
  EXPECT_TRUE(run_task(e->confirm_with_embeddings("live::ingest::0", "reviewer", {})));
}

TEST_F(LiveConfirm, AFailingCallNeverShowsTheKey) {
  // The 401 body repeats the key and a URL with a user and password, so the provider's own message
  // would leak both if it were passed on unchanged.
  PathReplyServer server({{"/v1/embeddings",
                           PathReplyServer::json(std::string(R"({"error":{"message":"invalid key )") +
                                                     std::string(kKey) + R"( for https://u:pw@api.example.com/v1"}})",
                                                 401)}});
  auto e = engine(server);
  auto refused = run_task(e->confirm("live::ingest::0", "reviewer"));
  ASSERT_FALSE(refused);
  const std::string text = refused.error().to_string();
  // The fixed prefix survives the scrubbing, so the message still tells which step failed.
  EXPECT_TRUE(text.starts_with("distillation pass failed: embedding call failed: ")) << text;
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_EQ(text.find("pw@"), std::string::npos) << text;
  EXPECT_EQ(embeddings(), 0);
}

}  // namespace
}  // namespace verided::distill
