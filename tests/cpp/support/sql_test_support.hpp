// Shared helpers of the SQL driver tests: a runtime to drive coroutines, the URLs of
// the real PostgreSQL and MariaDB servers, unique names, and a per-test PostgreSQL
// schema reached through the URL's `options`.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "sql/pool.hpp"

namespace verided::sql::testing {

inline async::Runtime& runtime() {
  static std::shared_ptr<async::Runtime> rt = [] {
    auto created = async::Runtime::create({async::RuntimeFlavour::MultiThread, 4, "sql-test"});
    if (!created) std::abort();
    return *created;
  }();
  return *rt;
}

template <class T>
T run(async::Task<T> task) {
  return runtime().block_on(std::move(task));
}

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
    auto admin = run(Pool::connect(pg_url(), small()));
    if (!admin) {
      error_ = admin.error().display_text();
      return;
    }
    auto made = run(admin->execute(Query("CREATE SCHEMA " + name_)));
    if (!made) error_ = made.error().display_text();
    run(admin->close());
  }
  ~PgSchema() {
    if (!error_.empty()) return;
    auto admin = run(Pool::connect(pg_url(), small()));
    if (admin) {
      (void)run(admin->execute(Query("DROP SCHEMA " + name_ + " CASCADE")));
      run(admin->close());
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
