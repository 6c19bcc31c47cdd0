// SQLite backend. Statements are kept prepared per connection. A statement that cannot
// wait on a disk sync is first tried on the calling thread for at most about a millisecond
// and without waiting for any lock; everything else (and whatever such a try gives up)
// runs on the driver's blocking threads. Inside an explicit transaction nothing syncs
// before its end, but an interrupted write would take the whole transaction with it: there
// a write is run here only once it has shown itself quick, and is never interrupted. The same
// holds for a row write outside a transaction on a database in WAL mode with synchronous at
// NORMAL or below, whose commit syncs nothing, and for the end of a transaction there that
// has little to write; a checkpoint such a commit would start is put off to the next
// statement, which then runs on a blocking thread.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "core/ascii.hpp"
#include "sql/internal/raw_connection.hpp"
#include "sql/internal/row_set_builder.hpp"
#include "sql/sqlite_handle.hpp"
#include "sql/sqlite_open.hpp"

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

Result<SqliteDb, SqlError> open_db(const SqliteConnectOptions& o) {
  int flags = 0;
  std::string target = open_target(o, flags);
  auto [rc, owned] = SqliteDb::open(target, flags);
  if (rc != SQLITE_OK) {
    SqlError e = sqlite_error(owned.get(), rc);
    // SQLite's own text does not say which file; a missing folder is otherwise a riddle.
    if ((rc & 0xff) == SQLITE_CANTOPEN && !o.in_memory) e = cannot_open_error(std::move(e), o.filename);
    return unexpected(std::move(e));
  }
  sqlite3* db = owned.get();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(std::min<long long>(o.busy_timeout.count(), INT32_MAX)));
  int enabled = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
  return std::move(owned);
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

// The index of the kind T in Value.
template <class T, class... Kinds>
constexpr std::size_t index_in(const std::variant<Kinds...>*) {
  constexpr bool same[] = {std::is_same_v<T, Kinds>...};
  std::size_t i = 0;
  while (!same[i]) ++i;
  return i;
}
template <class T>
constexpr std::size_t kKind = index_in<T>(static_cast<const Value*>(nullptr));

// By the kind's index, read once, rather than through a generic visit: this runs for every
// argument of every statement. Texts and blobs are bound without a copy: the run that binds
// them holds its arguments until the statement is released, which clears such bindings (see
// ActiveStatement::release), and SQLite reads a binding only while the statement steps;
// `in_place` is set when the binding points into `v`.
int bind_value(sqlite3_stmt* st, int i, const Value& v, bool& in_place) {
  switch (v.index()) {
    case kKind<bool>: return sqlite3_bind_int(st, i, *std::get_if<bool>(&v) ? 1 : 0);
    case kKind<std::int16_t>: return sqlite3_bind_int(st, i, *std::get_if<std::int16_t>(&v));
    case kKind<std::int32_t>: return sqlite3_bind_int(st, i, *std::get_if<std::int32_t>(&v));
    case kKind<std::int64_t>: return sqlite3_bind_int64(st, i, *std::get_if<std::int64_t>(&v));
    case kKind<float>: return sqlite3_bind_double(st, i, *std::get_if<float>(&v));
    case kKind<double>: return sqlite3_bind_double(st, i, *std::get_if<double>(&v));
    case kKind<std::string>: {
      const std::string& x = *std::get_if<std::string>(&v);
      in_place = true;
      return sqlite3_bind_text64(st, i, x.data(), x.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case kKind<Bytes>: {
      const Bytes& x = *std::get_if<Bytes>(&v);
      // SQLite binds a null pointer as NULL, and an empty vector may have none.
      if (x.empty()) return sqlite3_bind_zeroblob(st, i, 0);
      in_place = true;
      return sqlite3_bind_blob64(st, i, x.data(), x.size(), SQLITE_STATIC);
    }
    default: return sqlite3_bind_null(st, i);  // Null and TypedNull
  }
}

bool is_locked(int rc) { return (rc & 0xff) == SQLITE_LOCKED; }

// Shared-cache databases report table locks as SQLITE_LOCKED, which the busy handler
// does not wait for; wait for them the same way, up to the busy time-out. A quick try never
// waits for a lock, so it has no deadline and reads no clock for one.
class LockWait {
 public:
  LockWait(std::chrono::milliseconds limit, bool waits) : deadline_(waits ? Clock::now() + limit : Clock::time_point{}) {}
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

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words)
    if (starts_with_nocase(text, word)) return true;
  return false;
}

std::string_view without_leading_space(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
  return sql;
}

// What a statement's text tells the driver, read once for a statement kept prepared.
struct StatementTraits {
  // It names busy_timeout: a quick run holds its own busy handler, so the time-out would
  // read 0 meanwhile.
  bool names_busy_timeout = false;
  // A PRAGMA naming busy_timeout, which may set a new time-out.
  bool sets_busy_timeout = false;
  // COMMIT, END, RELEASE or ROLLBACK (which SQLite reports as read-only): the statements
  // that may end a transaction, and so sync to disk.
  bool ends_transaction = false;
  // INSERT, UPDATE, DELETE or REPLACE (also after WITH): a write that changes rows only.
  // Settings, schema changes and transaction control keep to the blocking threads.
  bool row_write = false;
  // PRAGMA, ATTACH or DETACH: the connection's journal settings are read again after it.
  bool changes_settings = false;
};

StatementTraits traits_of(const char* text) {
  StatementTraits traits;
  if (text == nullptr) return traits;
  const std::string_view sql(text);
  for (std::size_t i = 0; i < sql.size() && !traits.names_busy_timeout; ++i)
    traits.names_busy_timeout = starts_with_nocase(sql.substr(i), "busy_timeout");
  const std::string_view start = without_leading_space(sql);
  traits.sets_busy_timeout = traits.names_busy_timeout && starts_with_nocase(start, "pragma");
  traits.ends_transaction = starts_with_any(start, {"commit", "end", "release", "rollback"});
  traits.row_write = starts_with_any(start, {"insert", "update", "delete", "replace", "with"});
  traits.changes_settings = starts_with_any(start, {"pragma", "attach", "detach"});
  return traits;
}

// How long a write took when it last ran, inside an explicit transaction or alone: such a
// write runs on the calling thread only once it has shown itself quick.
enum class WriteCost : std::uint8_t { Unknown, Quick, Slow };

// A statement kept prepared, with the columns of its last run, given again while they are
// the same: SQLite has not prepared it again since, and each column without a declared type
// (named by the storage type of its first value) holds a value of the same type.
struct CachedStatement {
  sqlite3_stmt* st = nullptr;
  StatementTraits traits;
  std::shared_ptr<Columns> columns;
  int reprepared = 0;
  // The columns without a declared type, with the storage type each was named by.
  std::vector<std::pair<int, int>> undeclared;
  WriteCost in_transaction = WriteCost::Unknown;
  WriteCost alone = WriteCost::Unknown;  // outside an explicit transaction, its commit included
  // The argument each placeholder takes, once every placeholder was found well formed.
  std::optional<std::vector<std::size_t>> arguments;
  // Rows of its last run: room for as many (up to a bound) is made in the next one.
  std::size_t last_rows = 0;
  // The block of its last result, filled again by the next one once no row of it is left.
  BlockRef spare_rows;
};

// The statement being stepped, bound, with the rows it gave so far. Reset (a kept one) or
// finalized when it is released, which its end does.
class ActiveStatement {
 public:
  ActiveStatement() = default;
  ActiveStatement(ActiveStatement&& other) noexcept { *this = std::move(other); }
  ActiveStatement& operator=(ActiveStatement&& other) noexcept {
    if (this != &other) {
      release();
      st_ = std::exchange(other.st_, nullptr);
      cached_ = other.cached_;
      traits_ = other.traits_;
      next_ = other.next_;
      changes_before = other.changes_before;
      timed_since = other.timed_since;
      timed_in_transaction = other.timed_in_transaction;
      readonly = other.readonly;
      borrows_arguments = other.borrows_arguments;
      rows = std::move(other.rows);
    }
    return *this;
  }
  ~ActiveStatement() { release(); }

  // Makes `st` the statement being stepped, in place of the one it was (released first).
  void take(sqlite3_stmt* st, CachedStatement* cached, StatementTraits traits, std::size_t next) {
    release();
    st_ = st;
    cached_ = cached;
    traits_ = traits;
    next_ = next;
    changes_before = 0;
    timed_since.reset();
    timed_in_transaction = false;
    readonly = false;
    rows.discard();
  }

  bool active() const { return st_ != nullptr; }
  sqlite3_stmt* statement() const { return st_; }
  CachedStatement* cached() const { return cached_; }
  const StatementTraits& traits() const { return traits_; }
  // The offset in the run's text just past this statement.
  std::size_t next() const { return next_; }

  // A kept statement keeps its bindings of numbers (every placeholder is bound again before
  // its next step); those pointing into the run's arguments are cleared before they go.
  void release() {
    if (st_ == nullptr) return;
    if (cached_) {
      sqlite3_reset(st_);
      if (borrows_arguments) sqlite3_clear_bindings(st_);
    } else {
      sqlite3_finalize(st_);
    }
    borrows_arguments = false;
    st_ = nullptr;
    rows.discard();
  }

  sqlite3_int64 changes_before = 0;
  // When a kept write started, and whether inside an explicit transaction, to note its cost.
  std::optional<Clock::time_point> timed_since;
  bool timed_in_transaction = false;
  // SQLite reports it as one that writes nothing.
  bool readonly = false;
  // A text or blob of the run's arguments is bound to it in place.
  bool borrows_arguments = false;
  RowSetBuilder rows;

 private:
  sqlite3_stmt* st_ = nullptr;
  CachedStatement* cached_ = nullptr;
  StatementTraits traits_;
  std::size_t next_ = 0;
};

// A statement text being run, resumable where it stopped: a run begun on the calling
// thread that must wait for a lock (or is taking long) goes on from there on a blocking
// thread, so the statements already finished are not run twice, and a read that ran out
// of time goes on from its next row.
struct PendingRun {
  std::string sql;
  std::vector<Value> params;
  std::size_t offset = 0;  // of the first statement not yet finished
  // A read stopped between two rows, if any. After the arguments, so that it is released
  // (and its bindings into them cleared) before they go; moving a run keeps them in place.
  ActiveStatement current;
  QueryResult out;         // of the finished statements
};

// How a run ended: finished (with its result or error), or handed on to a blocking thread.
using RunOutcome = std::optional<Result<QueryResult, SqlError>>;

class SqliteConnection final : public RawConnection {
 public:
  SqliteConnection(SqliteDb db, std::chrono::milliseconds busy) : db_(std::move(db)), busy_(busy) {
    // The progress handler stays installed: on a blocking thread it sets no limit; during a
    // quick run on the caller's thread it ends the attempt once its budget is spent. SQLite's
    // own busy handler (set with the busy time-out at open) waits on blocking threads; a
    // quick run swaps in one that gives up instead of waiting.
    sqlite3_progress_handler(db_.get(), kProgressPeriod, &SqliteConnection::on_progress, this);
  }
  ~SqliteConnection() override {
    clear_statements();
    db_.reset();
  }

  Backend backend() const override { return Backend::Sqlite; }

  // Most statements are over in microseconds, far less than a trip to a blocking thread
  // and back, so a statement that cannot sync to disk (a read, anything on an in-memory
  // database, a write inside an explicit transaction) is first tried right here. The try
  // gives up as soon as it would wait for a lock or (unless it writes inside a transaction)
  // has run for kQuickBudget. A read that has given rows by then goes on from its next row
  // on a blocking thread; any other statement is undone by SQLite and runs again from its
  // start there.
  async::Task<Result<QueryResult, SqlError>> run(std::string sql, std::vector<Value> params) override {
    if (RunOutcome quick = start_run(sql, params, std::nullopt)) co_return std::move(*quick);
    auto rest = finish_run(std::move(sql), std::move(params));
    co_return co_await std::move(rest);
  }

  // The quick try, on the calling thread; what it gives up is kept for `finish_run`.
  RunOutcome start_run(std::string& sql, std::vector<Value>& params, std::optional<Clock::time_point> started) override {
    if (const int limit = sqlite3_limit(db_.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        params.size() > static_cast<std::size_t>(limit))
      return RunOutcome(unexpected(SqlError::protocol(
          fmt::format("too many arguments: {} (this SQLite allows {} per statement)", params.size(), limit))));
    PendingRun pending{std::move(sql), std::move(params)};
    if (RunOutcome quick = run_statements(pending, true, started)) {
      // A caller that sends like statements one after another builds the next in these.
      // Nothing is bound to the arguments once the run is over.
      if (!pending.current.active()) {
        sql = std::move(pending.sql);
        params = std::move(pending.params);
      }
      return quick;
    }
    handed_on_ = std::move(pending);
    return std::nullopt;
  }

  // The rest of the run `start_run` gave up, on a blocking thread.
  async::Task<Result<QueryResult, SqlError>> finish_run(std::string sql, std::vector<Value> params) override {
    if (!handed_on_) return run(std::move(sql), std::move(params));
    PendingRun pending = std::move(*handed_on_);
    handed_on_.reset();
    return go_on_blocking(std::move(pending));
  }

  async::Task<Result<void, SqlError>> ping() override { co_return Result<void, SqlError>{}; }
  // No server can drop the connection: a ping would tell nothing.
  bool quiet() override { return !broken; }

  bool in_transaction() const override { return !sqlite3_get_autocommit(db_.get()); }

  bool rollback_blocking() override {
    use_busy_handler(false);
    int rc = sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || sqlite3_get_autocommit(db_.get());
  }

 private:
  // VM steps between two looks at the clock during a quick try.
  static constexpr int kProgressPeriod = 1000;
  static constexpr auto kQuickBudget = std::chrono::microseconds(1000);
  // A read that has given rows when the budget is spent stops after its next row; one that
  // has not reached it this much later is given up all the same.
  static constexpr auto kNextRowGrace = std::chrono::microseconds(2000);
  // Statements kept prepared per connection.
  static constexpr std::size_t kMaxCachedStatements = 64;
  // Room made in advance for the rows of a kept statement: at most this many.
  static constexpr std::size_t kMaxRowsHint = 1024;
  // Bytes of cached pages up to which ending a transaction that syncs nothing is quick.
  static constexpr int kQuickCommitCache = 512 * 1024;

  // The busy handler of a quick run: never wait for a lock on the caller's thread.
  static int give_up_when_busy(void* self_ptr, int) {
    static_cast<SqliteConnection*>(self_ptr)->gave_up_ = true;
    return 0;
  }

  // A quick run holds the give-up handler. It stays in place from one quick run to the next;
  // whatever else runs a statement (a run on a blocking thread, the pool's rollback) first
  // puts SQLite's own back with the connection's busy time-out, so that it waits for locks
  // and "PRAGMA busy_timeout" (never run quick) reads what was set.
  void use_busy_handler(bool quick) {
    if (quick == gives_up_when_busy_) return;
    if (quick) {
      sqlite3_busy_handler(db_.get(), &SqliteConnection::give_up_when_busy, this);
    } else {
      sqlite3_busy_timeout(db_.get(), static_cast<int>(std::min<long long>(busy_.count(), INT32_MAX)));
    }
    gives_up_when_busy_ = quick;
  }

  static int on_progress(void* self_ptr) {
    auto* self = static_cast<SqliteConnection*>(self_ptr);
    if (!self->quick_ || !self->interruptible_) return 0;
    const auto now = Clock::now();
    if (now < self->quick_until_) return 0;
    if (self->reading_rows_ && now < self->quick_until_ + kNextRowGrace) {
      self->out_of_time_ = true;  // the read stops after its next row
      return 0;
    }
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
    if (!core::ascii_iequals(*text, "wal") || *synchronous > 1 || *databases > 2) return j;
    j.commit_syncs = false;
    j.checkpoint_pages = std::max(*checkpoint, 0);
    // Installing a commit hook replaces SQLite's own automatic checkpoint, which this hook
    // does in its place ("PRAGMA wal_autocheckpoint" puts SQLite's back and, being a pragma,
    // makes the settings be read again here).
    sqlite3_wal_hook(db_.get(), &SqliteConnection::on_wal_commit, this);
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
    sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

  // The first column of each row of a settings query, or nothing when it fails.
  template <class Read>
  bool read_pragma(const char* text, Read read) {
    SqliteStatement st = SqliteStatement::prepare(db_.get(), text);
    if (!st) return false;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) read(st.get());
    return rc == SQLITE_DONE;
  }
  std::optional<std::string> pragma_text(const char* text) {
    std::string out;
    if (!read_pragma(text, [&](sqlite3_stmt* st) {
          if (const auto* v = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(v);
        }))
      return std::nullopt;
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

  // Whether a quick try of this statement may run here, and whether it may be interrupted
  // once its time is spent. Outside an explicit transaction (where SQLite undoes an
  // abandoned statement by itself) a statement that cannot wait on a disk sync qualifies.
  // Inside one, SQLite undoes an interrupted read alone but an interrupted write together
  // with the whole transaction: a write qualifies only when it last ran quickly, and runs
  // to its end; so does a statement that ends the transaction, where that syncs nothing and
  // writes little.
  bool quick_allowed(bool readonly, const CachedStatement* cached, const StatementTraits& traits) {
    if (traits.names_busy_timeout) return false;
    // A checkpoint put off by a quick run syncs: it runs first on a blocking thread.
    if (checkpoint_due_) return false;
    interruptible_ = true;
    if (sqlite3_get_autocommit(db_.get())) {
      if (readonly) return true;
      const char* file = sqlite3_db_filename(db_.get(), "main");
      if (file == nullptr || *file == '\0') return true;
      // A row write to a file whose commit syncs nothing qualifies once it has shown itself
      // quick, and runs to its end: an interrupt can land after the commit, when the write
      // can no longer be undone.
      if (!traits.row_write || journal().commit_syncs) return false;
      interruptible_ = false;
      return cached != nullptr && cached->alone == WriteCost::Quick;
    }
    interruptible_ = readonly && !traits.ends_transaction;
    if (traits.ends_transaction) return commits_quickly();
    if (readonly) return true;
    return cached != nullptr && cached->in_transaction == WriteCost::Quick;
  }

  // Whether ending the open transaction syncs nothing and writes little. In WAL mode with
  // synchronous at NORMAL or below a commit appends the pages the transaction changed to the
  // log (a rollback drops them); those are among the pages the connection holds in its cache,
  // which is small enough for that to take well under a millisecond.
  bool commits_quickly() {
    if (journal().commit_syncs) return false;
    int used = 0;
    int highwater = 0;
    return sqlite3_db_status(db_.get(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0) == SQLITE_OK &&
           used <= kQuickCommitCache;
  }

  // Notes how long a kept write took (lock waits included: a write that waited is not tried
  // on the calling thread again).
  static void note_write_cost(const ActiveStatement& s) {
    if (!s.timed_since) return;
    WriteCost& cost = s.timed_in_transaction ? s.cached()->in_transaction : s.cached()->alone;
    cost = Clock::now() - *s.timed_since < kQuickBudget ? WriteCost::Quick : WriteCost::Slow;
  }

  struct Prepared {
    sqlite3_stmt* st = nullptr;
    const char* next = nullptr;
    CachedStatement* cached = nullptr;
    StatementTraits traits;
  };

  // The statement at `tail`: from the cache when the whole text is that one statement.
  Result<Prepared, SqlError> prepare(const std::string& sql, const char* tail, const char* end, LockWait& wait,
                                     bool quick) {
    const bool whole = tail == sql.c_str();
    if (whole) {
      if (CachedStatement* kept = kept_statement(sql)) return Prepared{kept->st, end, kept, kept->traits};
    }
    sqlite3_stmt* st = nullptr;
    const char* next = nullptr;
    int rc;
    while (is_locked(rc = sqlite3_prepare_v3(db_.get(), tail, static_cast<int>(end - tail), SQLITE_PREPARE_PERSISTENT,
                                             &st, &next)) &&
           !quick && wait.again()) {
    }
    if (rc != SQLITE_OK) return unexpected(sqlite_error(db_.get(), rc));
    Prepared p{st, next, nullptr, st ? traits_of(sqlite3_sql(st)) : StatementTraits{}};
    // SQLite reads (and sets) the busy time-out when it prepares a statement naming it, so
    // such a statement is not kept: each run prepares it afresh, outside a quick try.
    if (st != nullptr && whole && only_blank(next, end) && !p.traits.names_busy_timeout) {
      if (statements_.size() >= kMaxCachedStatements) clear_statements();
      last_used_ = &*statements_.emplace(sql, CachedStatement{st, p.traits}).first;
      p.cached = &last_used_->second;
      p.next = end;
    }
    return p;
  }

  // The statement kept for this text, if any. A connection mostly runs one text again and
  // again (a loop, a transaction of like writes), so the one used last is compared first,
  // which costs less than a look-up among all the kept ones.
  CachedStatement* kept_statement(const std::string& sql) {
    if (last_used_ != nullptr && last_used_->first == sql) return &last_used_->second;
    auto it = statements_.find(sql);
    if (it == statements_.end()) return nullptr;
    last_used_ = &*it;
    return &it->second;
  }

  static bool only_blank(const char* p, const char* end) {
    return without_leading_space(std::string_view(p, static_cast<std::size_t>(end - p))).empty();
  }

  void clear_statements() {
    for (auto& [text, cached] : statements_) sqlite3_finalize(cached.st);
    statements_.clear();
    last_used_ = nullptr;
  }

  async::Task<Result<QueryResult, SqlError>> go_on_blocking(PendingRun pending) {
    return async::blocking([this, pending = std::move(pending)]() mutable { return *run_statements(pending, false); },
                           async::BlockingJob::Long);
  }

  // Runs the statements of `pending` from its offset (first the rest of a read stopped
  // between two rows). In a quick try (which began at `started`, or now), returns nothing
  // once the try gives up, with `pending` at the statement to run again or the read to go on
  // with.
  RunOutcome run_statements(PendingRun& pending, bool quick, std::optional<Clock::time_point> started = std::nullopt) {
    use_busy_handler(quick);
    if (!quick) run_due_checkpoint();
    quick_ = quick;
    gave_up_ = false;
    out_of_time_ = false;
    reading_rows_ = false;
    if (quick) {
      quick_started_ = started ? *started : Clock::now();
      quick_until_ = quick_started_ + kQuickBudget;
    }
    struct EndTry {
      SqliteConnection& self;
      ~EndTry() {
        self.quick_ = false;
        self.reading_rows_ = false;
      }
    } end_try{*this};
    const std::string& sql = pending.sql;
    const char* const end = sql.c_str() + sql.size();
    for (;;) {
      if (!pending.current.active() && pending.offset >= sql.size()) break;
      LockWait wait(busy_, !quick);
      if (!pending.current.active()) {
        auto started = start_statement(pending, end, wait, quick);
        if (!started) {
          if (quick && gave_up_now(started.error())) return std::nullopt;
          return RunOutcome(unexpected(started.error()));
        }
        if (!*started) {
          if (!pending.current.active()) continue;  // white space or a comment
          pending.current = ActiveStatement();      // not to be tried here
          return std::nullopt;
        }
      }
      auto stepped = step_rows(pending.current, wait, quick);
      if (!stepped) {
        note_write_cost(pending.current);
        pending.current.release();
        if (quick && gave_up_now(stepped.error())) return std::nullopt;
        return RunOutcome(unexpected(stepped.error()));
      }
      if (!*stepped) return std::nullopt;  // a read out of time, to go on with elsewhere
      complete(pending.current, pending.out);
      pending.offset = pending.current.next();
      pending.current.release();
    }
    return RunOutcome(std::move(pending.out));
  }

  // Prepares and binds the statement at the run's offset as its current one. False when
  // there is none (white space or a comment: the offset moves past it) or when a quick try
  // may not run it.
  Result<bool, SqlError> start_statement(PendingRun& pending, const char* end, LockWait& wait, bool quick) {
    const std::string& sql = pending.sql;
    auto prepared = prepare(sql, sql.c_str() + pending.offset, end, wait, quick);
    if (!prepared) return unexpected(prepared.error());
    const std::size_t next = static_cast<std::size_t>(prepared->next - sql.c_str());
    if (!prepared->st) {
      pending.offset = next;
      return false;
    }
    ActiveStatement& current = pending.current;
    current.take(prepared->st, prepared->cached, prepared->traits, next);
    current.readonly = sqlite3_stmt_readonly(prepared->st) != 0;
    reading_rows_ = false;
    out_of_time_ = false;
    if (quick && !quick_allowed(current.readonly, prepared->cached, prepared->traits)) return false;
    if (prepared->traits.changes_settings) journal_.reset();
    if (prepared->cached && !current.readonly) {
      // A kept statement is the whole text of its run, so a quick try started it when it began.
      current.timed_since = quick ? quick_started_ : Clock::now();
      current.timed_in_transaction = !sqlite3_get_autocommit(db_.get());
    }
    if (auto bound = bind_arguments(current, pending.params); !bound) {
      note_write_cost(current);
      current.release();
      return unexpected(bound.error());
    }
    current.changes_before = sqlite3_total_changes64(db_.get());
    return true;
  }

  // A quick try that failed because it gave up (a lock it would wait for, its time spent)
  // rather than because the statement is wrong.
  bool gave_up_now(const SqlError& error) const {
    if (gave_up_) return true;
    const DatabaseErrorInfo* info = error.database_info();
    return info != nullptr && is_locked(static_cast<int>(info->number));
  }

  // Binds each placeholder to its argument; a kept statement remembers which one that is.
  Result<void, SqlError> bind_arguments(ActiveStatement& s, const std::vector<Value>& params) {
    sqlite3_stmt* st = s.statement();
    CachedStatement* cached = s.cached();
    if (cached != nullptr && cached->arguments) {
      const std::vector<std::size_t>& arguments = *cached->arguments;
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] >= params.size()) return unexpected(missing_argument(arguments[i], params.size()));
        if (int b = bind_value(st, static_cast<int>(i + 1), params[arguments[i]], s.borrows_arguments); b != SQLITE_OK)
          return unexpected(sqlite_error(db_.get(), b));
      }
      return {};
    }
    const int count = sqlite3_bind_parameter_count(st);
    std::vector<std::size_t> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
      const char* name = sqlite3_bind_parameter_name(st, i);
      auto index = parameter_index(name, i);
      if (!index)
        return unexpected(SqlError::protocol(fmt::format(
            "unsupported placeholder {}; use $1, $2, ...", name ? name : "?")));
      if (*index >= params.size()) return unexpected(missing_argument(*index, params.size()));
      if (int b = bind_value(st, i, params[*index], s.borrows_arguments); b != SQLITE_OK)
        return unexpected(sqlite_error(db_.get(), b));
      arguments.push_back(*index);
    }
    if (cached != nullptr) cached->arguments = std::move(arguments);
    return {};
  }

  static SqlError missing_argument(std::size_t index, std::size_t bound) {
    return SqlError::protocol(
        fmt::format("the statement uses ${} but only {} arguments were bound", index + 1, bound));
  }

  // Steps the current statement to its end, gathering its rows. False when a read in a
  // quick try ran out of time: it stopped after a row, to go on from the next one.
  Result<bool, SqlError> step_rows(ActiveStatement& s, LockWait& wait, bool quick) {
    sqlite3_stmt* st = s.statement();
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        if (!s.rows.started()) {
          // Counted at the first row: a statement kept prepared is prepared again by its
          // first step when the schema changed, and "*" may then stand for other columns.
          auto columns = columns_for(st, sqlite3_column_count(st), s.cached());
          if (CachedStatement* cached = s.cached())
            s.rows.start(std::move(columns), std::min(cached->last_rows, kMaxRowsHint), cached->spare_rows);
          else
            s.rows.start(std::move(columns), 1);
          reading_rows_ = quick && s.readonly;
        }
        read_cells(st, s.rows);
        if (out_of_time_) return false;
      } else if (rc == SQLITE_DONE) {
        return true;
      } else if (is_locked(rc) && !s.rows.started() && !quick && wait.again()) {
        sqlite3_reset(st);
      } else {
        return unexpected(sqlite_error(db_.get(), rc));
      }
    }
  }

  // Ends the current statement: its rows and the rows it changed join the run's result.
  void complete(ActiveStatement& s, QueryResult& out) {
    const std::size_t rows = s.rows.rows();
    if (s.cached()) s.cached()->last_rows = rows;
    s.rows.finish(out.rows);
    out.rows_affected += static_cast<std::uint64_t>(sqlite3_total_changes64(db_.get()) - s.changes_before);
    if (rows > 0 && s.traits().sets_busy_timeout) note_busy_timeout(out.rows.back());
    note_write_cost(s);
  }

  // "PRAGMA busy_timeout = N" sets a new time-out: keep it, so that the end of a quick run
  // restores that one.
  void note_busy_timeout(const Row& last) {
    if (last.size() != 1) return;
    if (const auto* ms = std::get_if<std::int64_t>(&last.cell(0))) {
      busy_ = std::chrono::milliseconds(std::max<std::int64_t>(*ms, 0));
    }
  }

  static std::shared_ptr<Columns> columns_for(sqlite3_stmt* st, int ncols, CachedStatement* cached) {
    if (cached == nullptr) return columns_of(st, ncols);
    const int reprepared = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (cached->columns && cached->reprepared == reprepared && same_undeclared_types(st, *cached))
      return cached->columns;
    auto columns = columns_of(st, ncols);
    cached->undeclared.clear();
    for (int c = 0; c < ncols; ++c)
      if (sqlite3_column_decltype(st, c) == nullptr) cached->undeclared.emplace_back(c, sqlite3_column_type(st, c));
    cached->columns = columns;
    cached->reprepared = reprepared;
    return columns;
  }

  static bool same_undeclared_types(sqlite3_stmt* st, const CachedStatement& cached) {
    for (const auto& [column, type] : cached.undeclared)
      if (sqlite3_column_type(st, column) != type) return false;
    return true;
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

  // Appends the cells of the row the statement is on, each built in place. The column's
  // value is read through sqlite3_value calls, which skip the per-call error bookkeeping
  // of the sqlite3_column ones; the connection is used by one thread at a time, as such an
  // unprotected value requires.
  static void read_cells(sqlite3_stmt* st, RowSetBuilder& rows) {
    std::vector<Cell>& cells = rows.cells();
    const int ncols = static_cast<int>(rows.width());
    for (int c = 0; c < ncols; ++c) {
      sqlite3_value* v = sqlite3_column_value(st, c);
      switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: cells.emplace_back(std::in_place_type<std::int64_t>, sqlite3_value_int64(v)); break;
        case SQLITE_FLOAT: cells.emplace_back(std::in_place_type<double>, sqlite3_value_double(v)); break;
        case SQLITE_TEXT: {
          auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
          cells.emplace_back(std::in_place_type<std::string>, p ? p : "",
                             static_cast<std::size_t>(sqlite3_value_bytes(v)));
          break;
        }
        case SQLITE_BLOB: {
          auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
          int n = sqlite3_value_bytes(v);
          cells.emplace_back(std::in_place_type<Bytes>, p, p + n);
          break;
        }
        default: cells.emplace_back(std::in_place_type<Null>); break;
      }
    }
    rows.end_row();
  }

  SqliteDb db_;
  std::chrono::milliseconds busy_;
  // Statement text -> its prepared statement, for texts that are one statement.
  std::unordered_map<std::string, CachedStatement> statements_;
  // The entry of `statements_` found or added last (its address stays while it is kept).
  std::pair<const std::string, CachedStatement>* last_used_ = nullptr;
  // The run a quick try gave up, between `start_run` and `finish_run`.
  std::optional<PendingRun> handed_on_;
  // During a quick try: its end, whether it gave up, whether a read has given rows, and
  // whether such a read is to stop after its next row.
  bool quick_ = false;
  std::optional<Journal> journal_;  // read when a write first asks, again after a settings change
  bool checkpoint_due_ = false;     // a quick run's commit put off a checkpoint
  bool interruptible_ = true;
  bool gave_up_ = false;
  bool reading_rows_ = false;
  bool out_of_time_ = false;
  bool gives_up_when_busy_ = false;  // the quick run's busy handler is in place
  Clock::time_point quick_started_{};
  Clock::time_point quick_until_{};
};

struct MemoryKeeper {
  SqliteDb db;
};

}  // namespace

async::Task<Result<RawPtr, SqlError>> connect_sqlite(SqliteConnectOptions options) {
  auto task = async::blocking([options = std::move(options)]() -> Result<RawPtr, SqlError> {
    auto db = open_db(options);
    if (!db) return unexpected(db.error());
    return RawPtr(new SqliteConnection(std::move(*db), options.busy_timeout));
  });
  co_return co_await std::move(task);
}

std::shared_ptr<void> sqlite_memory_keeper(const SqliteConnectOptions& options) {
  if (!options.in_memory || !options.shared_cache) return nullptr;
  auto db = open_db(options);
  if (!db) return nullptr;
  auto keeper = std::make_shared<MemoryKeeper>();
  keeper->db = std::move(*db);
  return keeper;
}

}  // namespace verided::sql::detail

namespace verided::sql {

Result<SqliteDb, SqlError> open_sqlite(const SqliteConnectOptions& options) { return detail::open_db(options); }

}  // namespace verided::sql
