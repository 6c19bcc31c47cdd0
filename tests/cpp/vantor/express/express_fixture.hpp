// Express engines over real databases for the express tests, and the models they share:
// Note (single tenant, soft delete, one classified field) and Doc (multi-tenant and
// row-classified, one classified field). Table names are unique per test and dropped
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/live_db.hpp"
#include "vantor/express/express.hpp"

namespace verided::vantor::express::testing {

using async::testing::run_task;
using core::Value;
using model::FieldDef;
using model::FieldType;
using model::ModelDefinition;
using Kind = model::FieldType::Kind;

inline FieldDef field(std::string name, FieldType type, std::optional<DataClassification> level = DataClassification::Public) {
  FieldDef f = FieldDef::make(std::move(name), std::move(type));
  f.nullable = true;
  f.classification = level;
  return f;
}

inline FieldDef key_field(FieldType type = Kind::Integer) {
  FieldDef f = FieldDef::make("id", std::move(type));
  f.primary_key = true;
  return f;
}

// id, title (Public), secret (PII, redacted), deleted_at.
inline ModelDefinition note_model(const std::string& table, std::string name = "Note") {
  auto m = ModelDefinition::create(std::move(name), table);
  EXPECT_TRUE(m);
  FieldDef secret = field("secret", Kind::Text, DataClassification::PII);
  secret.masking = model::MaskingStrategy::Redact;
  m->add_field(key_field()).add_field(field("title", Kind::Text)).add_field(secret).soft_delete(true);
  return std::move(*m);
}

// id, tenant_id, classification_level, title (Public), body (Sensitive, redacted), deleted_at.
inline ModelDefinition doc_model(const std::string& table) {
  auto m = ModelDefinition::create("Doc", table);
  EXPECT_TRUE(m);
  FieldDef body = field("body", Kind::Text, DataClassification::Sensitive);
  body.masking = model::MaskingStrategy::Redact;
  m->add_field(key_field())
      .add_field(field("tenant_id", Kind::Text))
      .add_field(field("classification_level", Kind::Integer))
      .add_field(field("title", Kind::Text))
      .add_field(body)
      .soft_delete(true);
  m->multi_tenant_on("tenant_id").row_classified_on("classification_level");
  return std::move(*m);
}

// id, tenant_id, region (Public), amount (Integer, Public), cost (Integer, PII): multi-tenant only.
inline ModelDefinition sale_model(const std::string& table) {
  auto m = ModelDefinition::create("Sale", table);
  EXPECT_TRUE(m);
  m->add_field(key_field())
      .add_field(field("tenant_id", Kind::Text))
      .add_field(field("region", Kind::Text))
      .add_field(field("amount", Kind::Integer))
      .add_field(field("cost", Kind::Integer, DataClassification::PII));
  m->multi_tenant_on("tenant_id");
  return std::move(*m);
}

inline std::string database_url(Dialect d, const sql::testing::TempDir& dir) {
  return live_db::test_db_url(d, sql::testing::pg_url(), dir.file("express.db"));
}

inline std::string dialect_label(Dialect d) {
  return d == Dialect::Postgres ? "postgres" : d == Dialect::MySql ? "mariadb" : "sqlite";
}

// An express engine with the read cache on (unless asked otherwise) and tables of its own.
class ExpressDb {
 public:
  // `adjust` changes the configuration further before the engine opens.
  explicit ExpressDb(Dialect dialect, bool cache = true,
                     const std::function<void(connection::VantorConfig&)>& adjust = {})
      : dialect_(dialect) {
    auto config = VantorExpress::default_config(database_url(dialect, dir_), false);
    config.enable_query_cache = cache;
    config.enable_pool_monitor = false;
    config.leak_detection_threshold_secs = 0;
    if (adjust) adjust(config);
    auto opened = run_task(VantorExpress::from_config(config));
    if (!opened) {
      error_ = opened.error().to_string();
      return;
    }
    express_ = std::move(*opened);
  }
  ~ExpressDb() {
    if (!express_) return;
    for (const auto& t : tables_)
      (void)run_task(express_->engine()->execute_statement("DROP TABLE IF EXISTS " + live_db::quote(dialect_, t)));
    run_task(express_->close());
  }

  const std::string& error() const { return error_; }
  Dialect dialect() const { return dialect_; }
  VantorExpress& x() { return *express_; }
  std::shared_ptr<VantorExpress> shared() { return express_; }

  std::string table(std::string_view prefix = "vx") {
    tables_.push_back(sql::testing::unique_name(prefix));
    return tables_.back();
  }
  // Registers the model and creates its table.
  void add(ModelDefinition m) {
    ASSERT_TRUE(express_->add_model(m));
    auto made = run_task(express_->create_table(std::move(m)));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  void exec(std::string sql) {
    auto done = run_task(express_->engine()->execute_statement(std::move(sql)));
    ASSERT_TRUE(done) << done.error().to_string();
  }

 private:
  sql::testing::TempDir dir_;
  Dialect dialect_;
  std::string error_;
  std::shared_ptr<VantorExpress> express_;
  std::vector<std::string> tables_;
};

}  // namespace verided::vantor::express::testing
