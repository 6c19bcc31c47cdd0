#include "infra/sql/sqlite_checkpoint_store.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "infra/sql/internal/checkpoint_rows.hpp"
#include "observability/diag.hpp"
#include "redact/url_mask.hpp"
#include "sql/sqlite_open.hpp"
#include "sql/sqlite_url.hpp"
#include "async/blocking_pool.hpp"

namespace verided::infra {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS workflow_checkpoints (\n"
    "    checkpoint_id TEXT PRIMARY KEY,\n"
    "    run_id TEXT NOT NULL,\n"
    "    data BLOB NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    digest TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_run_id ON workflow_checkpoints(run_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_created_at ON workflow_checkpoints(created_at);";

// Open errors may name the database file; nothing else the store reports does.
std::string masked(std::string_view text) {
  return redact::url_mask::mask_urls_in_text(redact::url_mask::mask_paths(text));
}

std::string errmsg(sqlite3* db) { return sqlite3_errmsg(db); }

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// The text of a column of the current row; none for NULL.
std::optional<std::string> column_text(sqlite3_stmt* stmt, int index) {
  if (sqlite3_column_type(stmt, index) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  const int len = sqlite3_column_bytes(stmt, index);
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(len));
}

constexpr std::string_view kStore = "sqlite";

// The columns every read selects, in this order: the payload, what the digest covers, and
// the columns rows are selected and ordered by, which are held against the payload.
constexpr std::string_view kRowColumns = "data, checkpoint_id, digest, run_id, created_at";

// How a read selected its rows: by id alone (covered by the digest), or by the run and the
// time, whose columns must then say what the record says.
enum class SelectedBy { Id, RunAndTime };

// Decodes the current row (the columns of kRowColumns): `data` must be a BLOB, and a row with
// a digest must match it.
Result<WorkflowCheckpoint, StoreError> decode_data(sqlite3_stmt* stmt, SelectedBy selected_by = SelectedBy::Id) {
  if (sqlite3_column_count(stmt) < 5) {
    return unexpected(StoreError::storage("column read failed: Invalid column index: 0"));
  }
  const int type = sqlite3_column_type(stmt, 0);
  if (type != SQLITE_BLOB) {
    return unexpected(StoreError::storage(
        fmt::format("column read failed: Invalid column type {} at index: 0, name: data", storage_class_name(type))));
  }
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
  const int len = sqlite3_column_bytes(stmt, 0);
  const std::string_view data(bytes ? bytes : "", static_cast<std::size_t>(len));
  const std::string id = column_text(stmt, 1).value_or("");
  const std::optional<std::string> digest = column_text(stmt, 2);
  if (selected_by == SelectedBy::Id) return decode_checkpoint_row(kStore, id, data, digest);
  const std::string run_id = column_text(stmt, 3).value_or("");
  const std::string created_at = column_text(stmt, 4).value_or("");
  return decode_checkpoint_row(kStore, id, data, digest, CheckpointRowKeys{run_id, created_at, std::nullopt});
}

// What a read does with a row that does not decode: a lookup fails with it, a listing
// leaves the row out and reports it.
enum class BadRow { Fail, Skip };

// A listing cut short by SQLite finding a damaged page of the table or of the index the
// scan walks.
struct ScanCutShort {
  std::string error;
};

// Runs a reading statement (`sql` holds "{}" where the columns go) with at most one text
// argument and decodes every row.
Result<std::vector<WorkflowCheckpoint>, StoreError> read_rows(sqlite3* db, std::string_view sql,
                                                             const std::string* arg, bool first_only,
                                                             SelectedBy selected_by = SelectedBy::Id,
                                                             BadRow bad_row = BadRow::Fail,
                                                             std::optional<ScanCutShort>* cut_short = nullptr) {
  const std::string statement = fmt::format(fmt::runtime(sql), kRowColumns);
  auto stmt = sql::SqliteStatement::prepare(db, statement.c_str());
  if (!stmt) return unexpected(StoreError::storage("prepare failed: " + errmsg(db)));
  if (arg && !stmt.bind_text(1, *arg)) return unexpected(StoreError::storage("query failed: " + errmsg(db)));
  std::vector<WorkflowCheckpoint> out;
  // Reported once the scan is through: a scan cut short is read again row by row, which
  // reports them itself.
  std::vector<std::pair<std::string, StoreError>> skipped;
  bool started = false;
  while (true) {
    const int rc = stmt.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // The first step starts the query; a later one reads the next row.
      const char* label = started ? "row read failed: " : "query failed: ";
      if (cut_short && bad_row == BadRow::Skip && (rc & 0xff) == SQLITE_CORRUPT) {
        *cut_short = ScanCutShort{label + errmsg(db)};
        return out;
      }
      return unexpected(StoreError::storage(label + errmsg(db)));
    }
    started = true;
    auto record = decode_data(stmt.get(), selected_by);
    if (!record && bad_row == BadRow::Skip) {
      skipped.emplace_back(column_text(stmt.get(), 1).value_or(""), std::move(record.error()));
      continue;
    }
    if (!record) return unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
    if (first_only) break;
  }
  for (const auto& [id, error] : skipped) report_skipped_checkpoint_row(kStore, id, error);
  return out;
}

// The rowids (with the checkpoint id where the walk reads it) that `sql` walks to before its
// first read error, if any.
void collect_rowids(sqlite3* db, const char* sql, std::map<std::int64_t, std::string>& found) {
  auto stmt = sql::SqliteStatement::prepare(db, sql);
  if (!stmt) return;
  while (stmt.step() == SQLITE_ROW) {
    std::string& id = found[sqlite3_column_int64(stmt.get(), 0)];
    if (sqlite3_column_count(stmt.get()) > 1 && id.empty()) id = column_text(stmt.get(), 1).value_or("");
  }
}

// The listing of a store with a damaged page, row by row: every row any of the table's
// b-trees still leads to (the table itself, the primary key and the two indexes, each read
// up to the damage) is read on its own, so a damaged page costs the rows stored on it, each
// left out and reported as a damaged row is, and not the whole listing.
std::vector<WorkflowCheckpoint> salvage_rows(sqlite3* db, const ScanCutShort& cut) {
  observability::emit(observability::Level::Warn, "verided_infra::checkpoints",
                      "checkpoint listing hit a damaged page; reading the rows one at a time",
                      {{"store", "sqlite"}, {"error", cut.error}});
  std::map<std::int64_t, std::string> found;
  collect_rowids(db, "SELECT rowid, checkpoint_id FROM workflow_checkpoints INDEXED BY "
                     "sqlite_autoindex_workflow_checkpoints_1", found);
  collect_rowids(db, "SELECT rowid FROM workflow_checkpoints INDEXED BY idx_checkpoints_created_at", found);
  collect_rowids(db, "SELECT rowid FROM workflow_checkpoints INDEXED BY idx_checkpoints_run_id", found);
  collect_rowids(db, "SELECT rowid FROM workflow_checkpoints NOT INDEXED", found);
  const std::string statement = fmt::format("SELECT {} FROM workflow_checkpoints WHERE rowid = ?1", kRowColumns);
  std::vector<WorkflowCheckpoint> read;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const auto& [rowid, known_id] = *it;
    auto stmt = sql::SqliteStatement::prepare(db, statement.c_str());
    const int rc = stmt ? (sqlite3_bind_int64(stmt.get(), 1, rowid) == SQLITE_OK ? stmt.step() : SQLITE_ERROR)
                        : SQLITE_ERROR;
    if (rc == SQLITE_DONE) continue;
    const std::string label = known_id.empty() ? fmt::format("rowid {}", rowid) : known_id;
    if (rc != SQLITE_ROW) {
      report_skipped_checkpoint_row(kStore, label, StoreError::storage("row read failed: " + errmsg(db)));
      continue;
    }
    auto record = decode_data(stmt.get());
    if (!record) {
      report_skipped_checkpoint_row(kStore, column_text(stmt.get(), 1).value_or(label), record.error());
      continue;
    }
    read.push_back(std::move(*record));
  }
  return read;  // newest rowid first; the caller orders by time
}

// The checkpoint `id` by the primary-key index, and where the index misses it or leads to
// another row (a damaged index page does either), by the table itself: a lookup never
// answers with another checkpoint, nor None for a row the table holds.
Result<std::optional<WorkflowCheckpoint>, StoreError> load_by_id(sqlite3* db, const std::string& id) {
  auto indexed = read_rows(db, "SELECT {} FROM workflow_checkpoints WHERE checkpoint_id = ?1", &id, true);
  const bool led_elsewhere = indexed && !indexed->empty() && indexed->front().checkpoint_id != id;
  if (indexed && !indexed->empty() && !led_elsewhere) return std::optional<WorkflowCheckpoint>(std::move(indexed->front()));
  auto scanned = read_rows(db, "SELECT {} FROM workflow_checkpoints NOT INDEXED WHERE checkpoint_id = ?1", &id, true);
  if (!scanned) return unexpected(std::move(scanned.error()));
  if (scanned->empty()) {
    if (led_elsewhere || !indexed) report_damaged_id_index(kStore, id, false);
    return std::optional<WorkflowCheckpoint>();
  }
  report_damaged_id_index(kStore, id, true);
  return std::optional<WorkflowCheckpoint>(std::move(scanned->front()));
}

// The rows a lookup of the run's latest checkpoint weighs, newest first by the columns:
// those the run_id column names and those whose payload names the run (a run_id column
// changed or damaged). Each is decoded against its digest; choose_latest judges the rest.
Result<std::vector<LatestCandidate>, StoreError> latest_candidates(sqlite3* db, const std::string& run_id) {
  const std::string statement = fmt::format(
      "SELECT {}, rowid FROM workflow_checkpoints WHERE run_id = ?1 OR instr(data, ?2) > 0 OR instr(data, ?3) > 0 "
      "ORDER BY created_at DESC, rowid DESC",
      kRowColumns);
  const auto markers = run_id_markers(run_id);
  auto stmt = sql::SqliteStatement::prepare(db, statement.c_str());
  if (!stmt) return unexpected(StoreError::storage("prepare failed: " + errmsg(db)));
  if (!stmt.bind_text(1, run_id) || !stmt.bind_blob(2, markers[0]) || !stmt.bind_blob(3, markers[1])) {
    return unexpected(StoreError::storage("query failed: " + errmsg(db)));
  }
  std::vector<LatestCandidate> rows;
  while (true) {
    const int rc = stmt.step();
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return unexpected(StoreError::storage((rows.empty() ? "query failed: " : "row read failed: ") + errmsg(db)));
    rows.push_back(LatestCandidate{column_text(stmt.get(), 1).value_or(""), column_text(stmt.get(), 3).value_or(""),
                                   column_text(stmt.get(), 4).value_or(""), std::nullopt,
                                   sqlite3_column_int64(stmt.get(), 5), decode_data(stmt.get())});
  }
}

// Runs a writing statement with text arguments; gives the number of rows it changed.
Result<std::uint64_t, StoreError> write(sqlite3* db, const char* sql, std::initializer_list<const std::string*> args,
                                        std::string_view label) {
  auto stmt = sql::SqliteStatement::prepare(db, sql);
  if (!stmt) return unexpected(StoreError::storage(fmt::format("{}{}", label, errmsg(db))));
  int index = 1;
  for (const std::string* arg : args) {
    if (!stmt.bind_text(index++, *arg)) return unexpected(StoreError::storage(fmt::format("{}{}", label, errmsg(db))));
  }
  if (stmt.step() != SQLITE_DONE) {
    return unexpected(StoreError::storage(fmt::format("{}{}", label, errmsg(db))));
  }
  return static_cast<std::uint64_t>(sqlite3_changes(db));
}

// Deletes the rows `condition` (on a column outside the digest, parameter ?1) selects, but
// only those whose records agree with their columns, each by its id (?2) and the condition
// again, in one transaction: a row that disagrees or does not decode is kept and reported,
// so an edited run_id or time never deletes another run's checkpoints.
Result<std::uint64_t, StoreError> delete_verified(sqlite3* db, std::string_view condition, const std::string& arg,
                                                  std::string_view label) {
  VERIDED_TRY(rows, read_rows(db, fmt::format("SELECT {{}} FROM workflow_checkpoints WHERE {}", condition), &arg,
                              false, SelectedBy::RunAndTime, BadRow::Skip));
  if (rows->empty()) return std::uint64_t{0};
  const std::string statement =
      fmt::format("DELETE FROM workflow_checkpoints WHERE {} AND checkpoint_id = ?2", condition);
  char* err = nullptr;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &err) != SQLITE_OK) {
    sqlite3_free(err);
    return unexpected(StoreError::storage(fmt::format("{}{}", label, errmsg(db))));
  }
  std::uint64_t removed = 0;
  for (const auto& record : *rows) {
    auto done = write(db, statement.c_str(), {&arg, &record.checkpoint_id}, label);
    if (!done) {
      (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return unexpected(std::move(done.error()));
    }
    removed += *done;
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
    sqlite3_free(err);
    auto failed = StoreError::storage(fmt::format("{}{}", label, errmsg(db)));
    (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return unexpected(std::move(failed));
  }
  return removed;
}

// SQLite's own reason, without the file's name (the driver's text names it), or the options'
// refusal.
std::string open_failure_text(const sql::SqlError& error) {
  if (const auto* info = error.database_info()) return sqlite3_errstr(static_cast<int>(info->number));
  return masked(error.detail_text());
}

// Whether the options name a file of the file system (not an in-memory database, a temporary
// one or a URI that SQLite resolves itself).
bool is_plain_file(const sql::SqliteConnectOptions& options) {
  const std::string& path = options.filename;
  return !options.in_memory && !path.empty() && !path.starts_with("file:");
}

// A store file is never shorter than one page once made: SQLite writes its first page, the
// header and the schema, before anything else, also in write-ahead-log mode. SQLite itself
// reads a file shorter than a page (empty, or cut off inside its first page) as a database
// without tables, whatever log lies beside it; opening such a file as an empty store would
// lose every checkpoint it held without a word. A longer file with no database header is
// left to SQLite, which refuses it.
Result<void, StoreError> refuse_truncated_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  if (size == 0) {
    return unexpected(StoreError::integrity(
        "refusing to open the checkpoint store: the file exists but is empty (0 bytes), as a truncated store is; "
        "remove it to start a new store"));
  }
  std::string header(100, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<std::size_t>(in.gcount()));
  const bool has_magic = header.size() >= 18 && header.starts_with(std::string_view("SQLite format 3\0", 16));
  // Bytes 16-17: the page size, big-endian; 1 stands for 65536.
  std::uint64_t page_size = 512;
  if (has_magic) {
    const auto stored = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
    page_size = stored == 1 ? 65536 : (stored >= 512 ? stored : 512);
  } else if (size >= 512) {
    return {};
  }
  if (size >= page_size) return {};
  return unexpected(StoreError::integrity(fmt::format(
      "refusing to open the checkpoint store: the file is {} bytes, shorter than one database page ({} bytes), as a "
      "truncated store is; remove it to start a new store",
      size, page_size)));
}

// Rows of a table made before rows carried a digest get the column; they keep reading
// without one.
Result<void, StoreError> add_digest_column(sqlite3* db) {
  auto info = sql::SqliteStatement::prepare(db, "SELECT 1 FROM pragma_table_info('workflow_checkpoints') WHERE name = 'digest'");
  if (!info) return unexpected(StoreError::storage("failed to create checkpoint table: " + masked(errmsg(db))));
  const int rc = info.step();
  if (rc == SQLITE_ROW) return {};
  if (rc != SQLITE_DONE) return unexpected(StoreError::storage("failed to create checkpoint table: " + masked(errmsg(db))));
  char* err = nullptr;
  if (sqlite3_exec(db, "ALTER TABLE workflow_checkpoints ADD COLUMN digest TEXT", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : errmsg(db);
    sqlite3_free(err);
    // Another process added it meanwhile.
    if (message.find("duplicate column name") != std::string::npos) return {};
    return unexpected(StoreError::storage("failed to create checkpoint table: " + masked(message)));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<SqliteCheckpointStore>, StoreError> SqliteCheckpointStore::open(const std::string& path) {
  auto options = sql::is_sqlite_url(path) ? sql::SqliteConnectOptions::parse(path) : sql::SqliteConnectOptions::for_path(path);
  if (!options) return unexpected(StoreError::storage("failed to open SQLite database: " + open_failure_text(options.error())));
  return open(*options);
}

Result<std::shared_ptr<SqliteCheckpointStore>, StoreError> SqliteCheckpointStore::open(sql::SqliteConnectOptions options) {
  if (is_plain_file(options)) {
    VERIDED_TRY(whole, refuse_truncated_file(options.filename));
  }
  options.busy_timeout = std::chrono::milliseconds(5000);
  auto opened = sql::open_sqlite(options);
  if (!opened) return unexpected(StoreError::storage("failed to open SQLite database: " + open_failure_text(opened.error())));
  sql::SqliteDb owned = std::move(*opened);
  sqlite3* db = owned.get();
  // A read-only store reads the file as it is: its journal mode and its table are the file's.
  if (options.read_only) return std::shared_ptr<SqliteCheckpointStore>(new SqliteCheckpointStore(std::move(owned)));
  char* err = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : errmsg(db);
    sqlite3_free(err);
    return unexpected(StoreError::storage("failed to set WAL mode: " + masked(message)));
  }
  if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : errmsg(db);
    sqlite3_free(err);
    return unexpected(StoreError::storage("failed to create checkpoint table: " + masked(message)));
  }
  VERIDED_TRY(migrated, add_digest_column(db));
  return std::shared_ptr<SqliteCheckpointStore>(new SqliteCheckpointStore(std::move(owned)));
}

SqliteCheckpointStore::~SqliteCheckpointStore() = default;

// Every operation waits for the connection's mutex and runs its statement on one of the
// driver's blocking threads, so that neither the wait nor SQLite's own busy wait ever
// holds a runtime worker. The store must outlive the operations it has handed out.

async::Task<Result<std::string, StoreError>> SqliteCheckpointStore::save(WorkflowCheckpoint checkpoint) {
  auto task = async::blocking([this, checkpoint = std::move(checkpoint)]() mutable -> Result<std::string, StoreError> {
    const std::string data = encode_checkpoint(checkpoint);
    const std::string digest = checkpoint_row_digest(checkpoint.checkpoint_id, data);
    std::lock_guard lock(mu_);
    auto stmt = sql::SqliteStatement::prepare(
        db_.get(),
        "INSERT OR REPLACE INTO workflow_checkpoints (checkpoint_id, run_id, data, created_at, digest)\n"
        "                 VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!stmt) return unexpected(StoreError::storage("insert failed: " + errmsg(db_.get())));
    if (!stmt.bind_text(1, checkpoint.checkpoint_id) || !stmt.bind_text(2, checkpoint.run_id) ||
        !stmt.bind_blob(3, data) || !stmt.bind_text(4, checkpoint.created_at) || !stmt.bind_text(5, digest) ||
        stmt.step() != SQLITE_DONE) {
      return unexpected(StoreError::storage("insert failed: " + errmsg(db_.get())));
    }
    return std::move(checkpoint.checkpoint_id);
  });
  co_return co_await std::move(task);
}

async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> SqliteCheckpointStore::load(std::string checkpoint_id) {
  using Out = Result<std::optional<WorkflowCheckpoint>, StoreError>;
  auto task = async::blocking([this, checkpoint_id = std::move(checkpoint_id)]() -> Out {
    std::lock_guard lock(mu_);
    return load_by_id(db_.get(), checkpoint_id);
  });
  co_return co_await std::move(task);
}

async::Task<Result<std::optional<WorkflowCheckpoint>, StoreError>> SqliteCheckpointStore::load_latest(std::string run_id) {
  using Out = Result<std::optional<WorkflowCheckpoint>, StoreError>;
  auto task = async::blocking([this, run_id = std::move(run_id)]() -> Out {
    std::lock_guard lock(mu_);
    // Checkpoints of one second share created_at; among them the last one saved is the
    // latest (a replaced row gets a new rowid), not whichever the sort happens to put first.
    VERIDED_TRY(rows, latest_candidates(db_.get(), run_id));
    return choose_latest(kStore, run_id, std::move(*rows));
  });
  co_return co_await std::move(task);
}

async::Task<Result<std::vector<WorkflowCheckpoint>, StoreError>> SqliteCheckpointStore::list_incomplete() {
  using Out = Result<std::vector<WorkflowCheckpoint>, StoreError>;
  auto task = async::blocking([this]() -> Out {
    std::lock_guard lock(mu_);
    std::optional<ScanCutShort> cut_short;
    VERIDED_TRY(rows,
                read_rows(db_.get(), "SELECT {} FROM workflow_checkpoints ORDER BY created_at DESC", nullptr, false,
                          SelectedBy::Id, BadRow::Skip, &cut_short));
    if (cut_short) *rows = salvage_rows(db_.get(), *cut_short);
    sort_newest_first(*rows);
    std::vector<WorkflowCheckpoint> out;
    for (auto& record : *rows) {
      if (!record.pending_node_ids.empty()) out.push_back(std::move(record));
    }
    return out;
  });
  co_return co_await std::move(task);
}

async::Task<Result<void, StoreError>> SqliteCheckpointStore::remove(std::string checkpoint_id) {
  auto task = async::blocking([this, checkpoint_id = std::move(checkpoint_id)]() -> Result<void, StoreError> {
    std::lock_guard lock(mu_);
    VERIDED_TRY(done, write(db_.get(), "DELETE FROM workflow_checkpoints WHERE checkpoint_id = ?1", {&checkpoint_id},
                            "delete failed: "));
    return {};
  });
  co_return co_await std::move(task);
}

async::Task<Result<std::uint64_t, StoreError>> SqliteCheckpointStore::delete_run(std::string run_id) {
  auto task = async::blocking([this, run_id = std::move(run_id)]() -> Result<std::uint64_t, StoreError> {
    std::lock_guard lock(mu_);
    return delete_verified(db_.get(), "run_id = ?1", run_id, "delete_run failed: ");
  });
  co_return co_await std::move(task);
}

async::Task<Result<std::uint64_t, StoreError>> SqliteCheckpointStore::gc(std::uint64_t max_age_secs) {
  auto task = async::blocking([this, max_age_secs]() -> Result<std::uint64_t, StoreError> {
    const std::string cutoff = checkpoint_cutoff_text(max_age_secs);
    std::lock_guard lock(mu_);
    return delete_verified(db_.get(), "created_at < ?1", cutoff, "gc delete failed: ");
  });
  co_return co_await std::move(task);
}

}  // namespace verided::infra
