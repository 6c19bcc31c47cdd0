// SchemaCache: the inspector's answers kept for reuse (the table list, and per table its
// columns and its indexes), served while fresh: for ever without a time-to-live, else
// while younger than it on the monotonic clock. Entries are keyed by the identity of the
// database they were read from (backend, host, port, database, user and connection
// parameters; never a password), so two engines on different databases never share an
// answer, while two engines on one database do.
//
// Thread safety: every member may be called from any thread. Each kind of entry has its
// own lock; no lock is held while the inspector runs, so two misses of one key may both
// ask the database, and the later store wins. A SchemaCache is a handle: copies share
// one cache, and a getter keeps it alive until the getter ends.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/inspect/inspector.hpp"

namespace verided::vantor::inspect {

// The identity of the database a pool reaches; no credentials in it.
std::string database_identity(const sql::Pool& pool);

class SchemaCache {
 public:
  // Refuses a time-to-live that is negative, not a number or too large with Config.
  static Result<SchemaCache, VantorError> create(std::optional<double> ttl_secs = std::nullopt);

  async::Task<Result<std::vector<std::string>, VantorError>> get_tables(RawTarget target) const;
  async::Task<Result<std::vector<ColumnInfo>, VantorError>> get_columns(RawTarget target, std::string table) const;
  async::Task<Result<std::vector<IndexInfo>, VantorError>> get_indexes(RawTarget target, std::string table) const;

  // Drops the table's columns and indexes, in every database, and every table list.
  void invalidate_table(std::string_view table) const;
  void invalidate() const;

  struct State;

 private:
  explicit SchemaCache(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace verided::vantor::inspect
