// SQLite backend. Statements are kept prepared per connection. A statement that cannot
// wait on a disk sync is first tried on the calling thread for at most about a millisecond
// and without waiting for any lock; everything else (and whatever such a try gives up)
// runs on the driver's blocking threads. Inside an explicit transaction nothing syncs
// before its end, but an interrupted write would take the whole transaction with it: there
// a write is run here only once it has shown itself quick, and is never interrupted. The same
// holds for a row write outside a transaction on a database in WAL mode with synchronous at
// NORMAL or below, whose commit syncs nothing; a checkpoint its commit would start is put
// off to the next statement, which then runs on a blocking thread.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "core/ascii.hpp"
#include "sql/internal/raw_connection.hpp"

namespace verided::sql::detail {

namespace {

using Clock = std::chrono::steady_clock;

SqlError sqlite_error(sqlite3* db, int fallback_code) {
  DatabaseErrorInfo info;
  info.backend = Backend::Sqlite;
  int code = db ? sqlite3_extended_errcode(db) : fallback_code;
  if (code == SQLITE_OK) code = fallback_code;
  info.number = code;
  info.code = std::to_string(code);
  info.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(fallback_code);
  return SqlError::database(std::move(info));
}

SqlError cannot_open_error(SqlError error, const std::string& path) {
  DatabaseErrorInfo info = *error.database_info();
  info.message = fmt::format("{}: {}", info.message, path);
  return SqlError::database(std::move(info));
}

// The name SQLite opens, and whether it is a URI.
std::string open_target(const SqliteConnectOptions& o, int& flags) {
  flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  flags |= o.shared_cache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
  if (o.in_memory) {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    std::string name = o.filename;
    if (name.rfind("file:", 0) == 0) name = name.substr(0, name.find('?'));
    else name = "file:" + name;
    return name + (o.shared_cache ? "?mode=memory&cache=shared" : "?mode=memory&cache=private");
  }
  if (o.read_only)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (o.create_if_missing ? SQLITE_OPEN_CREATE : 0);
  if (o.filename.rfind("file:", 0) != 0) {
    // A plain path: not a URI, so "?" and "#" in it are part of the name.
    flags &= ~SQLITE_OPEN_URI;
  }
  return o.filename;
}

Result<sqlite3*, SqlError> open_db(const SqliteConnectOptions& o) {
  int flags = 0;
  std::string target = open_target(o, flags);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    // SQLite's own text does not say which file; a missing folder is otherwise a riddle.
    if ((rc & 0xff) == SQLITE_CANTOPEN && !o.in_memory) e = cannot_open_error(std::move(e), o.filename);
    return unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(std::min<long long>(o.busy_timeout.count(), INT32_MAX)));
  int enabled = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
  return db;
}

std::string upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const char* storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The argument index a parameter name stands for: "$3" and "?3" give 2, an anonymous
// "?" gives its position.
std::optional<std::size_t> parameter_index(const char* name, int position) {
  if (!name) return static_cast<std::size_t>(position - 1);
  std::string_view n(name);
  if (n.size() < 2 || (n[0] != '$' && n[0] != '?')) return std::nullopt;
  std::size_t v = 0;
  auto [p, ec] = std::from_chars(n.data() + 1, n.data() + n.size(), v);
  if (ec != std::errc() || p != n.data() + n.size() || v == 0) return std::nullopt;
  return v - 1;
}

int bind_value(sqlite3_stmt* st, int i, const Value& v) {
  return std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, TypedNull>) return sqlite3_bind_null(st, i);
        else if constexpr (std::is_same_v<T, bool>) return sqlite3_bind_int(st, i, x ? 1 : 0);
        else if constexpr (std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t>)
          return sqlite3_bind_int(st, i, x);
        else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(st, i, x);
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
          return sqlite3_bind_double(st, i, x);
        else if constexpr (std::is_same_v<T, std::string>)
          return sqlite3_bind_text64(st, i, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
          return sqlite3_bind_blob64(st, i, x.data(), x.size(), SQLITE_TRANSIENT);
      },
      v);
}

bool is_locked(int rc) { return (rc & 0xff) == SQLITE_LOCKED; }

// Shared-cache databases report table locks as SQLITE_LOCKED, which the busy handler
// does not wait for; wait for them the same way, up to the busy time-out.
class LockWait {
 public:
  explicit LockWait(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {}
  bool again() {
    if (Clock::now() >= deadline_) return false;
    std::this_thread::sleep_for(delay_);
    delay_ = std::min(delay_ * 2, std::chrono::microseconds(20000));
    return true;
  }

 private:
  Clock::time_point deadline_;
  std::chrono::microseconds delay_{200};
};

// A statement text being run, resumable at the statement where it stopped: a run begun on
// the calling thread that must wait for a lock (or is taking long) goes on from there on a
// blocking thread, so the statements already finished are not run twice.
struct PendingRun {
  std::string sql;
  std::vector<Value> params;
  std::size_t offset = 0;  // of the first statement not yet finished
  QueryResult out;         // of the finished statements
};

// How a run ended: finished (with its result or error), or handed on to a blocking thread.
using RunOutcome = std::optional<Result<QueryResult, SqlError>>;

class SqliteConnection final : public RawConnection {
 public:
  SqliteConnection(sqlite3* db, std::chrono::milliseconds busy) : db_(db), busy_(busy) {
    // The progress handler stays installed: on a blocking thread it sets no limit; during a
    // quick run on the caller's thread it ends the attempt once its budget is spent. SQLite's
    // own busy handler (set with the busy time-out at open) waits on blocking threads; a
    // quick run swaps in one that gives up instead of waiting.
    sqlite3_progress_handler(db_, kProgressPeriod, &SqliteConnection::on_progress, this);
  }
  ~SqliteConnection() override {
    clear_statements();
    sqlite3_close_v2(db_);
  }

  Backend backend() const override { return Backend::Sqlite; }

  // Most statements are over in microseconds, far less than a trip to a blocking thread
  // and back, so a statement that cannot sync to disk (a read, anything on an in-memory
  // database, a write inside an explicit transaction) is first tried right here. The try
  // gives up, undone by SQLite, as soon as it would wait for a lock or (unless it writes
  // inside a transaction) has run for kQuickBudget; the statement then runs again from its
  // start on a blocking thread.
  async::Task<Result<QueryResult, SqlError>> run(std::string sql, std::vector<Value> params) override {
    if (const int limit = sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        params.size() > static_cast<std::size_t>(limit))
      co_return unexpected(SqlError::protocol(
          fmt::format("too many arguments: {} (this SQLite allows {} per statement)", params.size(), limit)));
    PendingRun pending{std::move(sql), std::move(params)};
    if (RunOutcome quick = run_statements(pending, true)) co_return std::move(*quick);
    auto task = async::blocking([this, pending = std::move(pending)]() mutable {
      return *run_statements(pending, false);
    });
    co_return co_await std::move(task);
  }

  async::Task<Result<void, SqlError>> ping() override { co_return Result<void, SqlError>{}; }
  // No server can drop the connection: a ping would tell nothing.
  bool quiet() override { return !broken; }

  bool in_transaction() const override { return !sqlite3_get_autocommit(db_); }

  bool rollback_blocking() override {
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || sqlite3_get_autocommit(db_);
  }

 private:
  // VM steps between two looks at the clock during a quick try.
  static constexpr int kProgressPeriod = 1000;
  static constexpr auto kQuickBudget = std::chrono::microseconds(1000);
  static constexpr std::size_t kRowsBetweenLooks = 64;
  // Statements kept prepared per connection.
  static constexpr std::size_t kMaxCachedStatements = 64;

  // The busy handler of a quick run: never wait for a lock on the caller's thread.
  static int give_up_when_busy(void* self_ptr, int) {
    static_cast<SqliteConnection*>(self_ptr)->gave_up_ = true;
    return 0;
  }

  // A quick run holds the give-up handler; the end of any run puts SQLite's own back with
  // the connection's busy time-out (so "PRAGMA busy_timeout" reads what was set).
  void use_busy_handler(bool quick) {
    if (quick) {
      sqlite3_busy_handler(db_, &SqliteConnection::give_up_when_busy, this);
    } else {
      sqlite3_busy_timeout(db_, static_cast<int>(std::min<long long>(busy_.count(), INT32_MAX)));
    }
  }

  static int on_progress(void* self_ptr) {
    auto* self = static_cast<SqliteConnection*>(self_ptr);
    if (!self->quick_ || !self->interruptible_ || Clock::now() < self->quick_until_) return 0;
    self->gave_up_ = true;
    return 1;  // interrupts the statement, which SQLite then undoes
  }

  // What a commit outside an explicit transaction does on disk, read from the connection's
  // settings: in WAL mode with synchronous at NORMAL or below a commit only appends to the
  // log and syncs nothing; the log is synced when it is checkpointed, which the connection's
  // commit hook puts off to a blocking thread when a quick run would do it (below). Any
  // other journal, a stronger synchronous setting or an attached database: a commit may sync.
  struct Journal {
    bool commit_syncs = true;
    int checkpoint_pages = 0;  // WAL pages past which a commit checkpoints; 0: never
  };

  // A reading that failed (a lock, the quick run's time) is not kept: it is tried again.
  Journal journal() {
    if (journal_) return *journal_;
    auto read = read_journal();
    if (!read) return Journal{};
    journal_ = *read;
    return *read;
  }

  std::optional<Journal> read_journal() {
    Journal j;
    const auto text = pragma_text("PRAGMA main.journal_mode");
    const auto synchronous = pragma_int("PRAGMA main.synchronous");
    const auto databases = pragma_rows("PRAGMA database_list");
    const auto checkpoint = pragma_int("PRAGMA wal_autocheckpoint");
    if (!text || !synchronous || !databases || !checkpoint) return std::nullopt;
    // database_list names main and temp; an attached database's settings are its own.
    if (*text != "wal" || *synchronous > 1 || *databases > 2) return j;
    j.commit_syncs = false;
    j.checkpoint_pages = std::max(*checkpoint, 0);
    // Installing a commit hook replaces SQLite's own automatic checkpoint, which this hook
    // does in its place ("PRAGMA wal_autocheckpoint" puts SQLite's back and, being a pragma,
    // makes the settings be read again here).
    sqlite3_wal_hook(db_, &SqliteConnection::on_wal_commit, this);
    return j;
  }

  // After each commit in WAL mode: a passive checkpoint once the log has grown past the
  // connection's limit, as SQLite's automatic one does; during a quick run it is only noted,
  // and the next statement runs on a blocking thread, which checkpoints first.
  static int on_wal_commit(void* self_ptr, sqlite3* db, const char* name, int pages) {
    auto* self = static_cast<SqliteConnection*>(self_ptr);
    const int limit = self->journal_ ? self->journal_->checkpoint_pages : 0;
    if (limit <= 0 || pages < limit) return SQLITE_OK;
    if (self->quick_) {
      self->checkpoint_due_ = true;
      return SQLITE_OK;
    }
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }

  void run_due_checkpoint() {
    if (!checkpoint_due_) return;
    checkpoint_due_ = false;
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

  // Whether the statement text begins (after white space) with one of the words.
  static bool begins_with_any(const char* text, std::initializer_list<std::string_view> words) {
    if (text == nullptr) return false;
    std::string_view sql(text);
    while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
    for (std::string_view word : words)
      if (starts_with_nocase(sql, word)) return true;
    return false;
  }

  // INSERT, UPDATE, DELETE and REPLACE (also after WITH): the writes that change rows only.
  // Settings, schema changes and transaction control keep to the blocking threads.
  static bool is_plain_write(const char* text) {
    return begins_with_any(text, {"insert", "update", "delete", "replace", "with"});
  }

  // Settings statements: the journal is read again before the next write that asks.
  void note_settings_change(sqlite3_stmt* st) {
    if (begins_with_any(sqlite3_sql(st), {"pragma", "attach", "detach"})) journal_.reset();
  }

  // The first column of each row of a settings query, or nothing when it fails.
  template <class Read>
  bool read_pragma(const char* text, Read read) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, text, -1, &st, nullptr) != SQLITE_OK || st == nullptr) return false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) read(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
  }
  std::optional<std::string> pragma_text(const char* text) {
    std::string out;
    if (!read_pragma(text, [&](sqlite3_stmt* st) {
          if (const auto* v = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(v);
        }))
      return std::nullopt;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::optional<int> pragma_int(const char* text) {
    int out = 0;
    if (!read_pragma(text, [&](sqlite3_stmt* st) { out = sqlite3_column_int(st, 0); })) return std::nullopt;
    return out;
  }
  std::optional<int> pragma_rows(const char* text) {
    int rows = 0;
    if (!read_pragma(text, [&](sqlite3_stmt*) { ++rows; })) return std::nullopt;
    return rows;
  }

  // How long a write took when it last ran, inside an explicit transaction or alone: such a
  // write runs on the calling thread only once it has shown itself quick.
  enum class WriteCost : std::uint8_t { Unknown, Quick, Slow };

  // A statement kept prepared, with the columns of its last run while they cannot change:
  // every column has a declared type and SQLite has not prepared it again since.
  struct CachedStatement {
    sqlite3_stmt* st = nullptr;
    std::shared_ptr<Columns> columns;
    int reprepared = 0;
    WriteCost in_transaction = WriteCost::Unknown;
    WriteCost alone = WriteCost::Unknown;  // outside an explicit transaction, its commit included
  };

  // Whether a quick try of this statement may run here, and whether it may be interrupted
  // once its time is spent. Outside an explicit transaction (where SQLite undoes an
  // abandoned statement by itself) a statement that cannot wait on a disk sync qualifies.
  // Inside one, SQLite undoes an interrupted read alone but an interrupted write together
  // with the whole transaction: a write qualifies only when it last ran quickly, and runs
  // to its end; the statements that end a transaction sync, and never qualify.
  bool quick_allowed(sqlite3_stmt* st, const CachedStatement* cached) {
    // A quick run holds its own busy handler, so the busy time-out reads 0 meanwhile.
    if (mentions_nocase(sqlite3_sql(st), "busy_timeout")) return false;
    // A checkpoint put off by a quick run syncs: it runs first on a blocking thread.
    if (checkpoint_due_) return false;
    interruptible_ = true;
    if (sqlite3_get_autocommit(db_)) {
      if (sqlite3_stmt_readonly(st)) return true;
      const char* file = sqlite3_db_filename(db_, "main");
      if (file == nullptr || *file == '\0') return true;
      // A row write to a file whose commit syncs nothing qualifies once it has shown itself
      // quick, and runs to its end: an interrupt can land after the commit, when the write
      // can no longer be undone.
      if (!is_plain_write(sqlite3_sql(st)) || journal().commit_syncs) return false;
      interruptible_ = false;
      return cached != nullptr && cached->alone == WriteCost::Quick;
    }
    if (ends_transaction(sqlite3_sql(st))) return false;
    if (sqlite3_stmt_readonly(st)) return true;
    interruptible_ = false;
    return cached != nullptr && cached->in_transaction == WriteCost::Quick;
  }

  // Notes how long a kept write took (lock waits included: a write that waited is not tried
  // on the calling thread again).
  void note_write_cost(sqlite3_stmt* st, CachedStatement* cached, bool in_transaction, Clock::duration took) {
    if (cached == nullptr || sqlite3_stmt_readonly(st)) return;
    (in_transaction ? cached->in_transaction : cached->alone) = took < kQuickBudget ? WriteCost::Quick : WriteCost::Slow;
  }

  // COMMIT, END, RELEASE and ROLLBACK (which SQLite reports as read-only): the statements
  // that may end a transaction, and so sync to disk.
  static bool ends_transaction(const char* text) { return begins_with_any(text, {"commit", "end", "release", "rollback"}); }

  struct Prepared {
    sqlite3_stmt* st = nullptr;
    const char* next = nullptr;
    CachedStatement* cached = nullptr;
  };

  // The statement at `tail`: from the cache when the whole text is that one statement.
  Result<Prepared, SqlError> prepare(const std::string& sql, const char* tail, const char* end, LockWait& wait,
                                     bool quick) {
    const bool whole = tail == sql.c_str();
    if (whole) {
      if (auto it = statements_.find(sql); it != statements_.end()) return Prepared{it->second.st, end, &it->second};
    }
    sqlite3_stmt* st = nullptr;
    const char* next = nullptr;
    int rc;
    while (is_locked(rc = sqlite3_prepare_v3(db_, tail, static_cast<int>(end - tail), SQLITE_PREPARE_PERSISTENT,
                                             &st, &next)) &&
           !quick && wait.again()) {
    }
    if (rc != SQLITE_OK) return unexpected(sqlite_error(db_, rc));
    Prepared p{st, next, nullptr};
    if (st != nullptr && whole && only_blank(next, end)) {
      if (statements_.size() >= kMaxCachedStatements) clear_statements();
      p.cached = &statements_.emplace(sql, CachedStatement{st}).first->second;
      p.next = end;
    }
    return p;
  }

  static bool only_blank(const char* p, const char* end) {
    for (; p < end; ++p)
      if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    return true;
  }

  void clear_statements() {
    for (auto& [text, cached] : statements_) sqlite3_finalize(cached.st);
    statements_.clear();
  }

  // Runs the statements of `pending` from its offset. In a quick try, returns nothing once
  // the try gives up, with `pending` at the statement to run again.
  RunOutcome run_statements(PendingRun& pending, bool quick) {
    if (!quick) run_due_checkpoint();
    quick_ = quick;
    gave_up_ = false;
    quick_until_ = Clock::now() + kQuickBudget;
    if (quick) use_busy_handler(true);
    struct EndTry {
      SqliteConnection& self;
      ~EndTry() {
        if (self.quick_) self.use_busy_handler(false);
        self.quick_ = false;
      }
    } end_try{*this};
    const std::string& sql = pending.sql;
    const char* const end = sql.c_str() + sql.size();
    while (pending.offset < sql.size()) {
      const char* tail = sql.c_str() + pending.offset;
      LockWait wait(busy_);
      auto prepared = prepare(sql, tail, end, wait, quick);
      if (!prepared) {
        if (quick && gave_up_now(prepared.error())) return std::nullopt;
        return RunOutcome(unexpected(prepared.error()));
      }
      sqlite3_stmt* st = prepared->st;
      if (!st) {  // white space or a comment
        pending.offset = static_cast<std::size_t>(prepared->next - sql.c_str());
        continue;
      }
      if (quick && !quick_allowed(st, prepared->cached)) {
        if (!prepared->cached) sqlite3_finalize(st);
        return std::nullopt;
      }
      const std::size_t rows_before = pending.out.rows.size();
      const std::uint64_t affected_before = pending.out.rows_affected;
      const bool in_transaction = !sqlite3_get_autocommit(db_);
      const auto started = Clock::now();
      note_settings_change(st);
      auto ran = run_statement(st, prepared->cached, pending.params, pending.out, wait, quick);
      note_write_cost(st, prepared->cached, in_transaction, Clock::now() - started);
      if (!ran) {
        if (quick && gave_up_now(ran.error())) {
          pending.out.rows.erase(pending.out.rows.begin() + static_cast<std::ptrdiff_t>(rows_before),
                                 pending.out.rows.end());
          pending.out.rows_affected = affected_before;
          return std::nullopt;
        }
        return RunOutcome(unexpected(ran.error()));
      }
      pending.offset = static_cast<std::size_t>(prepared->next - sql.c_str());
    }
    return RunOutcome(std::move(pending.out));
  }

  // A quick try that failed because it gave up (a lock it would wait for, its time spent)
  // rather than because the statement is wrong.
  bool gave_up_now(const SqlError& error) const {
    if (gave_up_) return true;
    const DatabaseErrorInfo* info = error.database_info();
    return info != nullptr && is_locked(static_cast<int>(info->number));
  }

  // Binds, steps and collects one prepared statement; a cached one is reset afterwards,
  // any other finalized.
  Result<void, SqlError> run_statement(sqlite3_stmt* st, CachedStatement* cached, const std::vector<Value>& params,
                                       QueryResult& out, LockWait& wait, bool quick) {
    struct Release {
      sqlite3_stmt* st;
      CachedStatement* cached;
      ~Release() {
        if (cached) {
          sqlite3_reset(st);
          sqlite3_clear_bindings(st);
        } else {
          sqlite3_finalize(st);
        }
      }
    } release{st, cached};

    int count = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(st, i);
      auto index = parameter_index(name, i);
      if (!index)
        return unexpected(SqlError::protocol(fmt::format(
            "unsupported placeholder {}; use $1, $2, ...", name ? name : "?")));
      if (*index >= params.size())
        return unexpected(SqlError::protocol(fmt::format(
            "the statement uses ${} but only {} arguments were bound", *index + 1, params.size())));
      if (int b = bind_value(st, i, params[*index]); b != SQLITE_OK)
        return unexpected(sqlite_error(db_, b));
    }

    const sqlite3_int64 before = sqlite3_total_changes64(db_);
    // Counted at the first row: a statement kept prepared is prepared again by its first
    // step when the schema changed, and "*" may then stand for other columns.
    int ncols = 0;
    std::size_t rows_seen = 0;
    std::shared_ptr<Columns> columns;
    bool any_row = false;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        any_row = true;
        if (!columns) {
          ncols = sqlite3_column_count(st);
          columns = columns_for(st, ncols, cached);
        }
        out.rows.emplace_back(columns, cells_of(st, ncols));
        // A read that is taking long is given up between rows (a write only through the
        // progress handler, which makes SQLite undo it).
        if (quick && ++rows_seen % kRowsBetweenLooks == 0 && Clock::now() >= quick_until_ &&
            sqlite3_stmt_readonly(st)) {
          gave_up_ = true;
          return unexpected(SqlError::protocol("the quick try ran out of time"));
        }
      } else if (rc == SQLITE_DONE) {
        break;
      } else if (is_locked(rc) && !any_row && !quick && wait.again()) {
        sqlite3_reset(st);
      } else {
        return unexpected(sqlite_error(db_, rc));
      }
    }
    out.rows_affected += static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
    note_busy_timeout(st, out, any_row);
    return {};
  }

  // "PRAGMA busy_timeout = N" sets a new time-out: keep it, so that the end of a quick run
  // restores that one.
  void note_busy_timeout(sqlite3_stmt* st, const QueryResult& out, bool any_row) {
    if (!any_row || !sets_busy_timeout(sqlite3_sql(st))) return;
    const Row& last = out.rows.back();
    if (last.size() != 1) return;
    if (const auto* ms = std::get_if<std::int64_t>(&last.cell(0))) {
      busy_ = std::chrono::milliseconds(std::max<std::int64_t>(*ms, 0));
    }
  }

  // Whether a statement text is a PRAGMA naming busy_timeout (any case, any schema).
  static bool sets_busy_timeout(const char* text) {
    return begins_with_any(text, {"pragma"}) && mentions_nocase(text, "busy_timeout");
  }

  // Whether the text holds `word` (lower case) in any case. Asked of every statement, so
  // positions are first told by their byte alone.
  static bool mentions_nocase(const char* text, std::string_view word) {
    if (text == nullptr || word.empty()) return false;
    const std::string_view sql(text);
    for (std::size_t i = 0; i + word.size() <= sql.size(); ++i)
      if (core::ascii_lower(sql[i]) == word[0] && starts_with_nocase(sql.substr(i), word)) return true;
    return false;
  }

  static bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && core::ascii_iequals(text.substr(0, prefix.size()), prefix);
  }

  static std::shared_ptr<Columns> columns_for(sqlite3_stmt* st, int ncols, CachedStatement* cached) {
    if (cached == nullptr) return columns_of(st, ncols);
    const int reprepared = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (cached->columns && cached->reprepared == reprepared) return cached->columns;
    auto columns = columns_of(st, ncols);
    bool fixed = true;
    for (int c = 0; c < ncols && fixed; ++c) fixed = sqlite3_column_decltype(st, c) != nullptr;
    cached->columns = fixed ? columns : nullptr;
    cached->reprepared = reprepared;
    return columns;
  }

  static std::shared_ptr<Columns> columns_of(sqlite3_stmt* st, int ncols) {
    auto columns = std::make_shared<Columns>();
    columns->reserve(static_cast<std::size_t>(ncols));
    for (int c = 0; c < ncols; ++c) {
      const char* decl = sqlite3_column_decltype(st, c);
      Column col;
      col.name = sqlite3_column_name(st, c);
      col.type_name = decl ? upper(decl) : storage_name(sqlite3_column_type(st, c));
      col.int_bits = 64;
      col.dynamic = true;
      columns->push_back(std::move(col));
    }
    return columns;
  }

  static std::vector<Cell> cells_of(sqlite3_stmt* st, int ncols) {
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(ncols));
    for (int c = 0; c < ncols; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: cells.emplace_back(std::int64_t{sqlite3_column_int64(st, c)}); break;
        case SQLITE_FLOAT: cells.emplace_back(sqlite3_column_double(st, c)); break;
        case SQLITE_TEXT: {
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          cells.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
          break;
        }
        case SQLITE_BLOB: {
          auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, c));
          int n = sqlite3_column_bytes(st, c);
          cells.emplace_back(Bytes(p, p + n));
          break;
        }
        default: cells.emplace_back(Null{}); break;
      }
    }
    return cells;
  }

  sqlite3* db_;
  std::chrono::milliseconds busy_;
  // Statement text -> its prepared statement, for texts that are one statement.
  std::unordered_map<std::string, CachedStatement> statements_;
  // During a quick try: its end, and whether it gave up.
  bool quick_ = false;
  std::optional<Journal> journal_;  // read when a write first asks, again after a settings change
  bool checkpoint_due_ = false;     // a quick run's commit put off a checkpoint
  bool interruptible_ = true;
  bool gave_up_ = false;
  Clock::time_point quick_until_{};
};

struct MemoryKeeper {
  sqlite3* db = nullptr;
  ~MemoryKeeper() { sqlite3_close_v2(db); }
};

}  // namespace

async::Task<Result<RawPtr, SqlError>> connect_sqlite(SqliteConnectOptions options) {
  auto task = async::blocking([options = std::move(options)]() -> Result<RawPtr, SqlError> {
    auto db = open_db(options);
    if (!db) return unexpected(db.error());
    return RawPtr(new SqliteConnection(*db, options.busy_timeout));
  });
  co_return co_await std::move(task);
}

std::shared_ptr<void> sqlite_memory_keeper(const SqliteConnectOptions& options) {
  if (!options.in_memory || !options.shared_cache) return nullptr;
  auto db = open_db(options);
  if (!db) return nullptr;
  auto keeper = std::make_shared<MemoryKeeper>();
  keeper->db = *db;
  return keeper;
}

}  // namespace verided::sql::detail
