// Trust stores: the memory store's shared collections, and the SQL store's schema and count
// on SQLite and PostgreSQL (a schema of its own per test), its refusal of MySQL URLs and
// an unreachable URL's credentials kept out of its error.
#include <gtest/gtest.h>

#include "support/sql_test_support.hpp"
#include "vrix/sqlx_store.hpp"

namespace v = verided::vrix;
namespace st = verided::vrix::store;
namespace sqlt = verided::sql::testing;
using verided::async::testing::run_task;

namespace {

std::string store_sqlite_url(const sqlt::TempDir& dir) { return "sqlite://" + dir.file("trust.db") + "?mode=rwc"; }

void store_schema_and_count(const std::string& url) {
  auto store = run_task(st::SqlxStore::connect(url, 2));
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(*run_task(store->block_count()), 0u);
  for (int i = 0; i < 3; ++i) {
    auto insert = run_task(store->pool().execute(verided::sql::Query(
        "INSERT INTO trust_chain_blocks (id, agent_id, seq, payload_json, created_at) VALUES ('b" + std::to_string(i) +
        "', 'agent', " + std::to_string(i) + ", '{}', '2026-01-01T00:00:00Z')")));
    ASSERT_TRUE(insert.has_value()) << insert.error().display_text();
  }
  ASSERT_TRUE(run_task(store->pool().execute(verided::sql::Query(
                  "INSERT INTO trust_delegation_records (id, delegator, delegate, payload_json, created_at) VALUES "
                  "('d1', 'a', 'b', '{}', 'now')")))
                  .has_value());
  EXPECT_EQ(*run_task(store->block_count()), 3u);
  // Opening again over existing tables changes nothing.
  auto again = run_task(st::SqlxStore::connect(url, 1));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*run_task(again->block_count()), 3u);
  auto revoked = run_task(again->pool().fetch_one(verided::sql::Query("SELECT revoked FROM trust_delegation_records")));
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(*revoked->get<std::int64_t>(0), 0);
}

}  // namespace

TEST(MemoryStore, ClonesShareTheirCollections) {
  st::MemoryStore store;
  EXPECT_EQ(*run_task(store.block_count()), 0u);
  st::MemoryStore clone = store;
  ASSERT_TRUE(clone.append_block(v::TrustBlock{.agent_id = "a"}).has_value());
  ASSERT_TRUE(clone.append_block(v::TrustBlock{.agent_id = "b"}).has_value());
  EXPECT_EQ(*run_task(store.block_count()), 2u);
  EXPECT_EQ(store.blocks()->at(1).agent_id, "b");
  v::delegation::DelegationRecord record;
  record.delegation_id = verided::core::Uuid::new_v4();
  ASSERT_TRUE(store.put_delegation(record).has_value());
  EXPECT_TRUE(clone.delegation(record.delegation_id)->has_value());
  EXPECT_FALSE(clone.delegation(verided::core::Uuid{})->has_value());
}

TEST(SqlxStore, CreatesItsSchemaAndCountsOnSqlite) {
  sqlt::TempDir dir;
  store_schema_and_count(store_sqlite_url(dir));
}

TEST(SqlxStore, CreatesItsSchemaAndCountsOnPostgres) {
  sqlt::PgSchema schema;
  ASSERT_TRUE(schema.error().empty()) << schema.error();
  store_schema_and_count(schema.url());
}

TEST(SqlxStore, RefusesMysqlAndHidesCredentials) {
  for (const char* url : {"mysql://root@127.0.0.1:3306/test", "mariadb://root@127.0.0.1:3306/test"}) {
    auto r = run_task(st::SqlxStore::connect(url));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("SQLite and PostgreSQL only"), std::string::npos);
  }
  auto unreachable = run_task(st::SqlxStore::connect("postgres://trustuser:s3cr3tpw@127.0.0.1:1/test"));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().find("s3cr3tpw"), std::string::npos) << unreachable.error();
  EXPECT_EQ(unreachable.error().find("trustuser"), std::string::npos) << unreachable.error();
}
