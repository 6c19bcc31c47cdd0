// A database of its own per test for the provenance tables, whose names are fixed: a
// PostgreSQL schema, a MariaDB database or an SQLite file, each dropped at the end; and an
// express instance on it with the seven models registered.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/express/express.hpp"
#include "vantor/live_db.hpp"
#include "vantor/rag_provenance/model.hpp"

namespace verided::vantor::rag_provenance::testing {

using async::testing::run_task;

// A MariaDB database of its own, dropped at the end.
class MysqlDatabase {
 public:
  // A failed creation is kept as text and not thrown, so the owner has to look at error() before
  // using url().
  MysqlDatabase() : name_(sql::testing::unique_name("ragprov")) { error_ = admin("CREATE DATABASE " + name_); }
  ~MysqlDatabase() {
    // Drops the database only if it was created here. A failure of the drop itself is ignored, as
    // a destructor has no caller to tell.
    if (error_.empty()) (void)admin("DROP DATABASE IF EXISTS " + name_);
  }
  const std::string& error() const { return error_; }
  std::string url() const {
    std::string base = sql::testing::mysql_url();
    auto slash = base.rfind('/');
    // Keeps the server part of the test URL up to and including its last slash and puts this
    // database's name in place of what followed.
    return sql::testing::with_query(base.substr(0, slash + 1) + name_, "ssl-mode=disabled");
  }

 private:
  // Opens a pool of one connection for a single statement and closes it again whether or not the
  // statement worked. Returns an empty string on success and the error text otherwise.
  static std::string admin(const std::string& statement) {
    sql::PoolOptions options;
    options.max_connections = 1;
    auto pool = run_task(sql::Pool::connect(live_db::mysql_plain_url(), options));
    if (!pool) return pool.error().display_text();
    auto done = run_task(pool->execute(sql::Query(statement)));
    run_task(pool->close());
    return done ? std::string() : done.error().display_text();
  }
  std::string name_;
  std::string error_;
};

// Check error() after construction: if it is not empty, express() is null and engine() and the
// helpers, which dereference it, must not be called.
class ProvenanceDb {
 public:
  explicit ProvenanceDb(Dialect dialect) : dialect_(dialect) {
    std::string url;
    switch (dialect) {
      case Dialect::Postgres:
        pg_.emplace();
        error_ = pg_->error();
        url = pg_->url();
        break;
      case Dialect::MySql:
        mysql_.emplace();
        error_ = mysql_->error();
        url = mysql_->url();
        break;
      // The file lives in the test's temporary directory, and mode=rwc lets SQLite create it on
      // first opening.
      case Dialect::Sqlite: url = "sqlite:" + dir_.file("provenance.db") + "?mode=rwc"; break;
    }
    if (!error_.empty()) return;
    auto config = express::VantorExpress::default_config(url, false);
    config.enable_pool_monitor = false;
    config.leak_detection_threshold_secs = 0;
    auto opened = run_task(express::VantorExpress::from_config(config));
    if (!opened) {
      error_ = opened.error().to_string();
      return;
    }
    express_ = std::move(*opened);
  }
  // The destructor body runs before the members are destroyed, so the instance and its connections
  // are closed before the schema, database or directory beneath them goes away.
  ~ProvenanceDb() {
    if (express_) run_task(express_->close());
  }

  const std::string& error() const { return error_; }
  Dialect dialect() const { return dialect_; }
  std::shared_ptr<express::VantorExpress> express() const { return express_; }
  std::shared_ptr<connection::Engine> engine() const { return express_->engine(); }

  // The seven models registered and their tables created.
  void register_models() {
    // ASSERT macros return from this method alone, so a failure here marks the test as failed but
    // the caller carries on unless it checks for that. The same holds for exec and create.
    auto added = register_on_express(*express_);
    ASSERT_TRUE(added) << added.error().to_string();
    auto done = run_task(express_->create_tables());
    ASSERT_TRUE(done) << done.error().to_string();
  }
  void exec(std::string sql) {
    auto done = run_task(engine()->execute_statement(std::move(sql)));
    ASSERT_TRUE(done) << done.error().to_string();
  }
  void create(std::string_view model, core::ValueMap record, const std::string& tenant) {
    express::WriteScope scope{tenant, std::nullopt};
    auto made = run_task(express_->create_scoped(std::string(model), std::move(record), false, scope));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  // A sink directory of this test.
  std::string sink(std::string_view name) {
    auto path = std::filesystem::path(dir_.file(name));
    std::filesystem::create_directories(path);
    return path.string();
  }

 private:
  // Members are destroyed in reverse order, so the directory must stay first to outlive everything
  // that may hold a file in it.
  sql::testing::TempDir dir_;
  Dialect dialect_;
  std::optional<sql::testing::PgSchema> pg_;
  std::optional<MysqlDatabase> mysql_;
  std::string error_;
  std::shared_ptr<express::VantorExpress> express_;
};

// Binary mode keeps line ends exactly as given, and an existing file is replaced. The stream is a
// temporary, so the file is closed when the statement ends. The directory has to exist already.
inline void write_file(const std::string& dir, const std::string& name, const std::string& text) {
  std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << text;
}

}  // namespace verided::vantor::rag_provenance::testing
