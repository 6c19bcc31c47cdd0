// Shared helpers of the SQL driver tests: the URLs of the real PostgreSQL and MariaDB
// servers, unique names, a per-test PostgreSQL schema reached through the URL's `options`
// and a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "sql/pool.hpp"
#include "support/run_task.hpp"

namespace verided::sql::testing {

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

inline std::string pg_url() { return env_or("VERIDED_TEST_PG_URL", "postgres://postgres@127.0.0.1:5432/test"); }
inline std::string mysql_url() { return env_or("VERIDED_TEST_MYSQL_URL", "mysql://root@127.0.0.1:3306/test"); }

// A name no other test or run uses: prefix, process id and a counter.
inline std::string unique_name(std::string_view prefix) {
  static std::atomic<int> counter{0};
  return fmt::format("{}_{}_{}", prefix, ::getpid(), counter.fetch_add(1));
}

inline std::string with_query(const std::string& url, const std::string& param) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + param;
}

// A PostgreSQL schema of its own for one test, dropped at the end.
class PgSchema {
 public:
  PgSchema() : name_(unique_name("sqltest")) {
    auto admin = async::testing::run_task(Pool::connect(pg_url(), small()));
    if (!admin) {
      error_ = admin.error().display_text();
      return;
    }
    auto made = async::testing::run_task(admin->execute(Query("CREATE SCHEMA " + name_)));
    if (!made) error_ = made.error().display_text();
    async::testing::run_task(admin->close());
  }
  ~PgSchema() {
    if (!error_.empty()) return;
    auto admin = async::testing::run_task(Pool::connect(pg_url(), small()));
    if (admin) {
      (void)async::testing::run_task(admin->execute(Query("DROP SCHEMA " + name_ + " CASCADE")));
      async::testing::run_task(admin->close());
    }
  }
  const std::string& error() const { return error_; }
  // The test URL whose connections use this schema first.
  std::string url() const { return with_query(pg_url(), "options=-csearch_path%3D" + name_); }

 private:
  static PoolOptions small() {
    PoolOptions o;
    o.max_connections = 1;
    return o;
  }
  std::string name_;
  std::string error_;
};

// A fresh temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() / unique_name("verided_sql");
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace verided::sql::testing
