// The migration manager: a versioned migration generated from the schema differences of
// the models, applied and rolled back as DDL batches, and recorded in the tracking table
// "_verided_migrations" of the same database (its statements joined with "\n---\n").
//
// Not atomic: apply and rollback run their statements one after another without a
// transaction, so the statements before a failing one stay in effect (and no tracking row
// is written or removed). Rollback runs the stored backward statements, which drop the
// tables and columns the migration created, with their data.
//
// Stateless; every operation takes the engine's target and may run on any thread. The
// tracking table's primary key is the only guard against recording a version twice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vantor/migration/schema_diff.hpp"

namespace verided::vantor::migration {

inline constexpr std::string_view kTrackingTable = "_verided_migrations";
inline constexpr std::string_view kStatementSeparator = "\n---\n";

struct Migration {
  std::string version;
  std::string description;
  std::vector<std::string> up_sql;
  std::vector<std::string> down_sql;
  std::string checksum;
  std::optional<core::UtcNanos> applied_at;  // none until applied
};

struct MigrationStatus {
  std::size_t applied_count = 0;
  std::optional<std::string> last_applied_version;
  bool has_pending = false;
  std::size_t pending_count = 0;
};

// The statements joined with the separator, and split back (blank pieces dropped).
std::string join_statements(const std::vector<std::string>& statements);
std::vector<std::string> split_statements(std::string_view stored);

async::Task<Result<void, VantorError>> ensure_tracking_table(RawTarget target);
// The applied migrations in ascending version order.
async::Task<Result<std::vector<Migration>, VantorError>> list_applied(RawTarget target);
// A new migration for the differences of the models; nothing is written.
async::Task<Result<Migration, VantorError>> generate_migration(RawTarget target, std::vector<ModelDefinition> models);
// The same, for a given "now" (the version's time prefix).
async::Task<Result<Migration, VantorError>> generate_migration_at(RawTarget target, std::vector<ModelDefinition> models,
                                                                   core::UtcTime now);
async::Task<Result<void, VantorError>> apply(RawTarget target, Migration migration);
async::Task<Result<void, VantorError>> rollback(RawTarget target, std::string version);
async::Task<Result<MigrationStatus, VantorError>> status(RawTarget target, std::vector<ModelDefinition> models);

}  // namespace verided::vantor::migration
