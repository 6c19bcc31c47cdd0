// Ranking the embeddings stored in `rag_embeddings` on SQLite, PostgreSQL and MariaDB: one
// tenant's rows of one space are read through the express API, decoded and ranked; other
// tenants and spaces stay out, a malformed query reads nothing and a stored vector that does
// not decode names its row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantor/express/express_fixture.hpp"
#include "vantor/rag_provenance/model.hpp"
#include "vantor/rag_provenance/stored_similarity.hpp"

namespace verided::vantor::rag_provenance::similarity {
namespace {

using namespace express::testing;

// The store's Embedding model on a table of the test's own.
model::ModelDefinition embedding_table(const std::string& table) {
  model::ModelDefinition m = embedding_model();
  // Only the table changes. The model keeps its name, which is why `store` can still write to
  // "Embedding".
  m.table = table;
  return m;
}

std::vector<std::string> ids(const std::vector<ScoredEmbedding>& ranked) {
  std::vector<std::string> out;
  for (const auto& r : ranked) out.push_back(r.embedding.id);
  return out;
}

class StoredSimilarity : public ::testing::TestWithParam<Dialect> {
 protected:
  // The table has to be named and added before `store` or `rank` can be used.
  void SetUp() override {
    db_.emplace(GetParam(), false);
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    table_ = db_->table("rag_emb");
    db_->add(embedding_table(table_));
  }

  // The tenant travels in the write scope, not in the row. A failed ASSERT ends this helper but
  // not the test that called it.
  void store(std::string tenant, std::string id, std::string vector, std::string space = "text-3") {
    express::Record row{{"id", Value(id)},           {"vector", Value(vector)},  {"target_kind", Value("chunk")},
                        {"target_id", Value("c-" + id)}, {"model", Value("m1")}, {"space", Value(space)}};
    auto created = run_task(db_->x().create_scoped("Embedding", std::move(row), false, {tenant, std::nullopt}));
    ASSERT_TRUE(created) << created.error().to_string();
  }

  // Passes through the same database that `store` wrote to; errors are returned unasserted so that
  // tests can inspect them.
  Result<std::vector<ScoredEmbedding>, SimilarityError> rank(std::string tenant, VectorQuery query,
                                                             std::size_t limit = 10) {
    return run_task(rank_stored_embeddings(db_->shared(), std::move(tenant), std::move(query), limit));
  }

  std::optional<ExpressDb> db_;
  std::string table_;
};

TEST_P(StoredSimilarity, RanksOneTenantsEmbeddingsOfTheQuerySpace) {
  store("t1", "far", "[-1,0]");
  store("t1", "near", "[0.9,0.1]");
  store("t1", "same", "[2,0]");
  // This row and the next point exactly along the query and would score 1.0, so a leak across
  // spaces or tenants would show up at the top of the ranking.
  store("t1", "other-space", "[1,0]", "image-1");
  store("t2", "other-tenant", "[1,0]");
  auto ranked = rank("t1", {{1, 0}, "text-3"});
  ASSERT_TRUE(ranked) << ranked.error().to_string();
  // Scores are same = 1, near = 0.9/√0.82 ≈ 0.994 and far = -1. Length does not matter, so [2,0]
  // is a perfect match.
  EXPECT_EQ(ids(*ranked), (std::vector<std::string>{"same", "near", "far"}));
  EXPECT_DOUBLE_EQ((*ranked)[0].score, 1.0);
  EXPECT_EQ((*ranked)[1].embedding.target_id, "c-near");
  EXPECT_EQ((*ranked)[1].embedding.model, "m1");
  EXPECT_EQ((*ranked)[1].embedding.vector, (std::vector<double>{0.9, 0.1}));
  EXPECT_EQ(ids(*rank("t1", {{1, 0}, "text-3"}, 1)), (std::vector<std::string>{"same"}));
  // A tenant without rows gives an empty success.
  EXPECT_TRUE(rank("t3", {{1, 0}, "text-3"})->empty());
}

TEST_P(StoredSimilarity, RefusesAMalformedQueryAndAnUndecodableRow) {
  store("t1", "ok", "[1,0]");
  EXPECT_EQ(rank("t1", {{}, "text-3"}).error().to_string(),
            "vector query is malformed: query vector must not be empty");
  // The mismatch can be seen only once the row is read, so the error names the stored id.
  EXPECT_EQ(rank("t1", {{1, 0, 0}, "text-3"}).error().to_string(),
            "vector dimension mismatch: query vector has 3 dimensions but candidate embedding `ok` has 2; cannot "
            "compute similarity");
  // Writes refuse such a vector, so the row is put in by hand (on MySQL the column is JSON).
  const std::string bad = GetParam() == Dialect::MySql ? "'\"1,0\"'" : "'1,0'";
  // Tenant and space must match the query below, or the row would be filtered out before it is
  // decoded.
  db_->exec("INSERT INTO " + live_db::quote(GetParam(), table_) +
            " (id, vector, target_kind, target_id, model, space, tenant_id, created_at, updated_at) VALUES "
            "('broken', " + bad + ", 'chunk', 'c', 'm1', 'text-3', 't1', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)");
  // The valid row `ok` is still stored, so this also shows that one undecodable row fails the
  // whole ranking instead of being skipped.
  const auto broken = rank("t1", {{1, 0}, "text-3"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().to_string().starts_with("embedding `broken`: vector literal decode failed: "))
      << broken.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(Dialects, StoredSimilarity,
                         ::testing::Values(Dialect::Sqlite, Dialect::Postgres, Dialect::MySql),
                         [](const auto& info) { return dialect_label(info.param); });

// Decodes hand-made rows without a database, covering a vector that arrives as text and one that
// arrives as an array.
TEST(StoredSimilarityRows, DecodesTextAndArrayVectors) {
  core::ValueMap row{{"id", Value("e1")}, {"vector", Value("[1,-2.5]")}, {"space", Value("s")}};
  auto from_text = candidate_from_row(row);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->vector, (std::vector<double>{1, -2.5}));
  // A column missing from the row becomes empty text, not an error.
  EXPECT_EQ(from_text->target_id, "");
  // Integer elements are widened to double, so 1 and 0.5 may stand in one array.
  core::ValueMap array_row{{"id", Value("e2")}, {"vector", Value(core::Array{Value(1), Value(0.5)})}};
  EXPECT_EQ(candidate_from_row(array_row)->vector, (std::vector<double>{1, 0.5}));
  core::ValueMap missing{{"id", Value("e3")}};
  // Unlike the target, the vector is required: its absence is reported as a decode failure that
  // names the row.
  EXPECT_TRUE(candidate_from_row(missing).error().to_string().starts_with("embedding `e3`: vector literal decode failed"));
}

}  // namespace
}  // namespace verided::vantor::rag_provenance::similarity
