/*
 * Puts a cache in front of the inspector. A getter builds a key from the database identity and the
 * table name, returns a fresh entry if there is one, and otherwise asks the inspector and stores a
 * successful answer. The three kinds of answer sit in separate maps, each with its own mutex that
 * is held only for the map access and not across a co_await. The time-to-live is set in create,
 * before the state is shared, and is then read without a lock.
 */
#include "vantor/inspect/schema_cache.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "sql/connect_options.hpp"

namespace verided::vantor::inspect {

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
struct Stamped {
  T value;
  Clock::time_point at;
};

// Database identity, then table name.
using Key = std::pair<std::string, std::string>;

template <class T>
struct Slots {
  std::mutex mu;
  std::map<Key, Stamped<T>, std::less<>> entries;
};

}  // namespace

struct SchemaCache::State {
  std::optional<Clock::duration> ttl;
  Slots<std::vector<std::string>> tables;
  Slots<std::vector<ColumnInfo>> columns;
  Slots<std::vector<IndexInfo>> indexes;

  // The age must be strictly below the ttl: with 5 s an entry is served at 4.9 s and not at 5 s,
  // and with a ttl of 0 nothing is ever served from the cache.
  bool fresh(Clock::time_point at) const {
    if (!ttl) return true;
    auto age = Clock::now() - at;
    if (age < Clock::duration::zero()) age = Clock::duration::zero();
    return age < *ttl;
  }

  // Returns a copy made under the lock, so a later store or invalidation cannot touch what the
  // caller holds. A stale entry counts as a miss and stays in the map until it is overwritten or
  // dropped.
  template <class T>
  std::optional<T> lookup(Slots<T>& slots, const Key& key) const {
    std::lock_guard lock(slots.mu);
    auto it = slots.entries.find(key);
    if (it == slots.entries.end() || !fresh(it->second.at)) return std::nullopt;
    return it->second.value;
  }

  // The age counts from the store, after the query has finished, not from its start.
  template <class T>
  static void store(Slots<T>& slots, Key key, const T& value) {
    std::lock_guard lock(slots.mu);
    slots.entries.insert_or_assign(std::move(key), Stamped<T>{value, Clock::now()});
  }

  template <class T>
  static void drop_table(Slots<T>& slots, std::string_view table) {
    std::lock_guard lock(slots.mu);
    // The map sorts by database first, so one table's entries are scattered over it and the whole
    // map is walked.
    std::erase_if(slots.entries, [&](const auto& e) { return e.first.second == table; });
  }

  template <class T>
  static void clear(Slots<T>& slots) {
    std::lock_guard lock(slots.mu);
    slots.entries.clear();
  }
};

// Host h, port 5432, database shop and user app without parameters give
// "postgres|h|5432|shop|app". Whatever tells two databases apart has to be in this text, or they
// would share cache entries.
std::string database_identity(const sql::Pool& pool) {
  const sql::ConnectOptions options = pool.connect_options();
  if (const auto* s = options.sqlite())
    return fmt::format("sqlite|{}|{}", s->in_memory ? "memory" : "file", s->filename);
  if (const auto* p = options.postgres()) {
    std::string id = fmt::format("postgres|{}|{}|{}|{}", p->host, p->port, p->database.value_or(""), p->username);
    for (const auto& [k, v] : p->parameters) id += fmt::format("|{}={}", k, v);
    return id;
  }
  // Options that are neither SQLite nor PostgreSQL are taken as MySQL here; a further backend
  // needs its own branch above.
  const auto* m = options.mysql();
  return fmt::format("mysql|{}|{}|{}|{}|{}", m->host, m->port, m->socket.value_or(""), m->database.value_or(""),
                     m->username);
}

Result<SchemaCache, VantorError> SchemaCache::create(std::optional<double> ttl_secs) {
  auto state = std::make_shared<State>();
  if (ttl_secs) {
    // Beyond a century the duration is as good as for ever, and would overflow the clock.
    if (!std::isfinite(*ttl_secs) || *ttl_secs < 0 || *ttl_secs > 3.2e9)
      return unexpected(VantorError::Config{fmt::format("invalid schema cache ttl_secs: {}", *ttl_secs)});
    // The bound keeps the cast in range: 3.2e9 s are 3.2e18 ns, below the 9.22e18 that a signed
    // 64-bit count holds. The cast truncates, so a ttl shorter than one clock tick becomes 0.
    state->ttl = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*ttl_secs));
  }
  return SchemaCache(std::move(state));
}

async::Task<Result<std::vector<std::string>, VantorError>> SchemaCache::get_tables(RawTarget target) const {
  // The coroutine's own reference keeps the maps alive if the handle is destroyed while the query
  // runs.
  auto state = state_;
  // Built before target is moved into the inspector. The list belongs to the whole database, so
  // its table part stays empty.
  Key key{database_identity(target.pool), ""};
  if (auto hit = state->lookup(state->tables, key)) co_return std::move(*hit);
  auto task = inspect::tables(std::move(target));
  auto fetched = co_await std::move(task);
  // Failures are not kept, so the next call asks the database again.
  if (fetched) State::store(state->tables, std::move(key), *fetched);
  co_return fetched;
}

async::Task<Result<std::vector<ColumnInfo>, VantorError>> SchemaCache::get_columns(RawTarget target,
                                                                                    std::string table) const {
  auto state = state_;
  Key key{database_identity(target.pool), table};
  if (auto hit = state->lookup(state->columns, key)) co_return std::move(*hit);
  auto task = inspect::table_info(std::move(target), std::move(table));
  VERIDED_CO_TRY(fetched, co_await std::move(task));
  // Stores a copy, so it has to run before the columns are moved out to the caller. The row count
  // that table_info also read is not cached.
  State::store(state->columns, std::move(key), fetched->columns);
  co_return std::move(fetched->columns);
}

async::Task<Result<std::vector<IndexInfo>, VantorError>> SchemaCache::get_indexes(RawTarget target,
                                                                                   std::string table) const {
  auto state = state_;
  Key key{database_identity(target.pool), table};
  if (auto hit = state->lookup(state->indexes, key)) co_return std::move(*hit);
  auto task = inspect::indexes(std::move(target), std::move(table));
  auto fetched = co_await std::move(task);
  if (fetched) State::store(state->indexes, std::move(key), *fetched);
  co_return fetched;
}

void SchemaCache::invalidate_table(std::string_view table) const {
  State::drop_table(state_->columns, table);
  State::drop_table(state_->indexes, table);
  // Table lists are keyed with an empty table name, which drop_table would not match, so all of
  // them are cleared.
  State::clear(state_->tables);
}

void SchemaCache::invalidate() const {
  State::clear(state_->tables);
  State::clear(state_->columns);
  State::clear(state_->indexes);
}

}  // namespace verided::vantor::inspect
