// An engine on one of the real databases (SQLite file, PostgreSQL in a schema of its own
// in either type mode, the local MariaDB) for the transaction tests, with models of the
// test registered and their tables made through create_tables, and dropped at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/live_db.hpp"
#include "vantor/connection/ddl_batch.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/connection/transaction.hpp"

namespace verided::vantor::connection::testing {

using async::testing::run_task;
using core::Value;
using model::FieldDef;
using model::FieldType;
using model::ModelDefinition;
using sql::testing::unique_name;
using TK = FieldType::Kind;
using Txn = std::unique_ptr<VantorTransaction>;

struct Setup {
  Dialect dialect;
  bool native;
  const char* name;
};
inline void PrintTo(const Setup& s, std::ostream* os) { *os << s.name; }

inline constexpr Setup kSetups[] = {{Dialect::Sqlite, false, "sqlite"},
                                    {Dialect::Postgres, false, "postgres_any_compat"},
                                    {Dialect::Postgres, true, "postgres_native"},
                                    {Dialect::MySql, false, "mysql"}};
inline std::string setup_name(const ::testing::TestParamInfo<Setup>& info) { return info.param.name; }

inline std::string quoted(Dialect d, const std::string& name) { return live_db::quote(d, name); }

inline FieldDef field(std::string name, FieldType type, DataClassification level = DataClassification::Public) {
  FieldDef f = FieldDef::make(std::move(name), std::move(type));
  f.classification = level;
  return f;
}
inline FieldDef key_field(FieldType type = TK::Integer) {
  FieldDef f = field("id", type);
  f.primary_key = true;
  return f;
}
inline FieldDef required(FieldDef f) {
  f.required = true;
  return f;
}
inline FieldDef nullable(FieldDef f) {
  f.nullable = true;
  return f;
}

class TxnDb {
 public:
  explicit TxnDb(const Setup& setup, std::uint32_t connections = 4) : setup_(setup) {
    if (setup.dialect == Dialect::Postgres) {
      schema_.emplace();
      if (!schema_->error().empty()) {
        error_ = schema_->error();
        return;
      }
    }
    const std::string url =
        live_db::test_db_url(setup.dialect, schema_ ? schema_->url() : std::string(), dir_.file("txn.db"));
    VantorConfig c;
    c.database_url = url;
    c.connect_timeout_secs = 5;
    c.pool_size = PoolSize::fixed(connections);
    c.enable_pool_monitor = false;
    c.leak_detection_threshold_secs = 0;
    c.enable_lightweight_pool = false;
    c.pg_type_mode = setup.native ? PgTypeMode::Native : PgTypeMode::AnyCompat;
    auto engine = run_task(Engine::connect(std::move(c)));
    if (!engine) {
      error_ = engine.error().to_string();
      return;
    }
    engine_ = *engine;
  }
  ~TxnDb() {
    if (!engine_) return;
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
      (void)run_task(engine_->execute_statement("DROP TABLE IF EXISTS " + quoted(setup_.dialect, *it)));
    run_task(engine_->close());
  }

  const std::string& error() const { return error_; }
  Engine& engine() { return *engine_; }
  Dialect dialect() const { return setup_.dialect; }

  // The model registered with the engine (a unique table name of this test) and its table
  // made by create_tables; the model as registered.
  ModelDefinition add(ModelDefinition m) {
    m.table = unique_name(m.table);
    tables_.push_back(m.table);
    auto registered = engine_->models().register_model(m);
    EXPECT_TRUE(registered) << registered.error().to_string();
    auto made = run_task(create_tables(*engine_));
    EXPECT_TRUE(made) << made.error().to_string();
    for (const auto& r : engine_->models().models())
      if (r.name == m.name) return r;
    return m;
  }
  // A table name of this test, dropped at the end.
  std::string table_name(std::string_view prefix) {
    tables_.push_back(unique_name(prefix));
    return tables_.back();
  }

  Txn begin(std::optional<std::string> tenant = std::nullopt) {
    auto tx = tenant ? run_task(begin_with_tenant(*engine_, *tenant)) : run_task(connection::begin(*engine_));
    EXPECT_TRUE(tx) << tx.error().to_string();
    return tx ? std::move(*tx) : nullptr;
  }
  // Raw SQL outside any transaction, on a connection of its own.
  Records raw(std::string sql, std::vector<Value> params = {}) {
    auto rows = run_task(engine_->execute_raw(std::move(sql), std::move(params)));
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows ? *rows : Records{};
  }
  std::int64_t count_rows(const ModelDefinition& m) {
    auto rows = raw("SELECT COUNT(*) AS n FROM " + quoted(setup_.dialect, m.table));
    return rows.empty() ? -1 : rows.front().find("n")->as_integer();
  }

 private:
  Setup setup_;
  std::optional<sql::testing::PgSchema> schema_;
  sql::testing::TempDir dir_;
  std::shared_ptr<Engine> engine_;
  std::vector<std::string> tables_;
  std::string error_;
};

// The order model: an integer key, multi-tenant, a revision column, every field Public
// but `secret` (PII).
inline ModelDefinition orders_model() {
  auto m = ModelDefinition::create("Order", "vtx_order").value();
  m.add_field(key_field()).add_field(required(field("tenant_id", TK::Text)));
  m.add_field(required(field("name", TK::Text))).add_field(field("qty", TK::Integer));
  m.add_field(required(field("revision", TK::Integer))).add_field(nullable(field("secret", TK::Text, DataClassification::PII)));
  m.multi_tenant_on("tenant_id");
  return m;
}

// A single-tenant model with soft delete.
inline ModelDefinition notes_model() {
  auto m = ModelDefinition::create("Note", "vtx_note").value();
  m.add_field(key_field()).add_field(required(field("body", TK::Text)));
  FieldDef deleted = nullable(field("deleted_at", TK::Timestamp));
  deleted.soft_delete = true;
  m.add_field(deleted);
  return m;
}

// A row-classified model: rows carry a level 0..5 in `classification_level`.
inline ModelDefinition docs_model() {
  auto m = ModelDefinition::create("Doc", "vtx_doc").value();
  m.add_field(key_field()).add_field(required(field("classification_level", TK::Integer)));
  m.add_field(required(field("title", TK::Text))).add_field(required(field("revision", TK::Integer)));
  m.row_classified_on("classification_level");
  return m;
}

}  // namespace verided::vantor::connection::testing
