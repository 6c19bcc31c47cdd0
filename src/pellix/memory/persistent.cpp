/*
 * Keeps an agent's values in one file, either as a map rewritten as a JSON document on each change
 * or as rows of an SQLite table. PersistentMemory::open picks the backend and loads or prepares
 * the file; after that, each store operation takes the store's lock, forwards to the backend and
 * hands back its result. The JSON backend reads the file only at open and answers from memory,
 * while the SQLite backend runs one statement per operation. The backends do no locking of their
 * own and rely on PersistentMemory for it.
 */
#include "pellix/memory/persistent.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "async/async_rw_lock.hpp"
#include "core/atomic_file.hpp"
#include "core/control_chars.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "sql/sqlite_handle.hpp"

namespace verided::pellix::memory {

namespace {

using core::text_forms::string_debug;

AgentError memory_error(std::string text) { return AgentError::memory(std::move(text)); }

// Unicode White_Space, the whole of it: a blank file is an empty store.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The ASCII spaces take one byte each; the others are matched below as whole UTF-8 sequences,
    // which is why open_json checks the encoding before it calls this.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    static constexpr std::string_view kWide[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
        "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A"};
    bool matched = false;
    for (std::string_view w : kWide) {
      // substr clips at the end of the text, so a sequence cut short there compares unequal and
      // nothing is read past the end.
      if (text.substr(i, w.size()) == w) {
        i += w.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

using Json = core::json::Json;

// Produces both the file's contents and the data part of JsonBackend::debug(), so a change of
// layout here shows in both.
std::string pretty(const std::unordered_map<std::string, Value>& data) {
  std::vector<Json::Member> members;
  members.reserve(data.size());
  for (const auto& [key, value] : data) members.emplace_back(key, value.to_json());
  return core::json::to_pretty_text(Json(core::json::JsonObject::from_members(std::move(members))));
}

// Holds the whole store in memory. Reads never touch the file, and each change writes all entries
// again, so the cost of a change grows with the size of the store and not with that of the value.
class JsonBackend final : public PersistentBackend {
 public:
  JsonBackend(std::string path, std::unordered_map<std::string, Value> data)
      : path_(std::move(path)), data_(std::move(data)) {}

  std::string debug() const override {
    return fmt::format("JsonBackend {{ path: {}, data: {} }}", string_debug(path_), pretty(data_));
  }
  bool is_database() const override { return false; }

  async::Task<Result<void, AgentError>> store(std::string key, Value value) override {
    // The map changes before the file is written, since write_file serialises the map as it
    // stands. After a failed write the caller gets the error, recall already serves the new value,
    // and the next successful write carries it to disk.
    data_.insert_or_assign(std::move(key), std::move(value));
    co_return write_file();
  }
  async::Task<Result<std::optional<Value>, AgentError>> recall(std::string key) override {
    auto it = data_.find(key);
    if (it == data_.end()) co_return std::optional<Value>{};
    // Copies the entry out, so the caller's value does not depend on the map once the lock is
    // released.
    co_return std::optional<Value>(it->second);
  }
  async::Task<Result<void, AgentError>> remove(std::string key) override {
    // The file is written even when the key was absent, so removing from a store that has no file
    // yet creates one.
    data_.erase(key);
    co_return write_file();
  }
  async::Task<Result<std::vector<std::string>, AgentError>> keys() override {
    std::vector<std::string> out;
    out.reserve(data_.size());
    for (const auto& [k, _] : data_) out.push_back(k);
    co_return out;
  }
  async::Task<Result<void, AgentError>> clear() override {
    // The file stays in place and is rewritten as an object without members.
    data_.clear();
    co_return write_file();
  }

 private:
  // The whole map, through a synced temporary file of a fresh name renamed over the target:
  // a failed write leaves the previous file whole, and writers never share a temporary.
  Result<void, AgentError> write_file() const {
    const std::string text = pretty(data_);
    core::AtomicWriteOptions options;
    options.temp_name = core::AtomicTempName::Hidden;
    auto written = core::write_file_atomic(path_, text, options);
    if (written) return {};
    const auto& f = written.error();
    using Stage = core::AtomicWriteFailure::Stage;
    // These two stages get the message that names both the temporary file and the target; any
    // other stage is reported as a failed write of the temporary file alone.
    if (f.stage == Stage::Rename || f.stage == Stage::SyncDirectory) {
      return unexpected(memory_error(fmt::format("failed to rename temp file {} -> {}: {}", f.temp_path, path_, f.detail)));
    }
    return unexpected(memory_error(fmt::format("failed to write temp file at {}: {}", f.temp_path, f.detail)));
  }

  std::string path_;
  std::unordered_map<std::string, Value> data_;
};

Result<std::unique_ptr<PersistentBackend>, AgentError> open_json(const std::string& path) {
  struct stat st {};
  // The NUL test comes first because stat reads the path only up to a NUL and could find a
  // different file.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    return std::unique_ptr<PersistentBackend>(std::make_unique<JsonBackend>(path, std::unordered_map<std::string, Value>{}));
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in.good() && !in.eof()) {
    return unexpected(memory_error(fmt::format("failed to read JSON memory file at {}: {}", path, std::strerror(errno))));
  }
  if (!in.is_open()) {
    return unexpected(memory_error(fmt::format("failed to read JSON memory file at {}: {}", path, std::strerror(errno))));
  }
  const std::string text = buffer.str();
  // Checked before the text is used, because is_blank matches UTF-8 sequences and the keys and
  // values are taken from this text.
  if (!core::utf8::is_valid(text)) {
    return unexpected(memory_error(fmt::format("failed to read JSON memory file at {}: stream did not contain valid UTF-8", path)));
  }
  std::unordered_map<std::string, Value> data;
  // Blank text is not a JSON document and would fail to parse, so it skips the parser: a file
  // holding one newline opens with zero entries.
  if (!is_blank(text)) {
    auto parsed = core::json::read<std::unordered_map<std::string, Json>>(text);
    if (!parsed) {
      return unexpected(memory_error(fmt::format("failed to parse JSON memory file at {}: {}", path, parsed.error().to_string())));
    }
    data.reserve(parsed->size());
    // The parsed map already has unique keys, so emplace drops no entry here.
    for (auto& [key, doc] : *parsed) data.emplace(key, Value::from_json(doc));
  }
  return std::unique_ptr<PersistentBackend>(std::make_unique<JsonBackend>(path, std::move(data)));
}

// The primary key is what lets INSERT OR REPLACE overwrite a key instead of adding a second row.
// IF NOT EXISTS keeps the rows of a database that is opened again.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS kv_store (\n"
    "                    key TEXT PRIMARY KEY,\n"
    "                    value TEXT NOT NULL\n"
    "                )";
constexpr int kBusyTimeoutMs = 5000;

// One prepared statement, finalised on every path; its failures read the connection's
// message at once, before another call can replace it.
class Statement {
 public:
  // A failed preparation does not throw; it is kept in failure_, so users test prepare_failure()
  // before they bind or step.
  Statement(sqlite3* db, const char* sql) : db_(db), st_(sql::SqliteStatement::prepare(db, sql)) {
    if (!st_) failure_ = sqlite3_errmsg(db);
  }

  // The preparation's failure, if any.
  const std::optional<std::string>& prepare_failure() const { return failure_; }

  // Binds texts to ?1, ?2, ... in order; the engine's message on failure.
  std::optional<std::string> bind(std::initializer_list<std::string_view> texts) {
    // SQLite numbers parameters from 1 but result columns from 0, hence the 0 in text_column. For
    // the texts {key, text}, key goes to ?1 and text to ?2.
    int index = 1;
    for (std::string_view text : texts) {
      if (!st_.bind_text(index++, text)) return sqlite3_errmsg(db_);
    }
    return std::nullopt;
  }

  // SQLITE_ROW, SQLITE_DONE, or another code with message() telling why.
  int step() { return st_.step(); }
  // Describes the connection's most recent call, so it has to be read straight after the step that
  // failed.
  std::string message() const { return sqlite3_errmsg(db_); }

  // The first column of the current row as text; none when it holds no text.
  std::optional<std::string> text_column() const { return st_.text_column(0); }

 private:
  // Borrowed: the backend that creates the statement owns the connection and outlives it.
  sqlite3* db_;
  sql::SqliteStatement st_;
  std::optional<std::string> failure_;
};

// One connection, used synchronously under the store's lock: each statement is prepared
// afresh and commits on its own, on the thread that runs the store operation.
class SqliteBackend final : public PersistentBackend {
 public:
  SqliteBackend(std::string path, sql::SqliteDb db) : path_(std::move(path)), db_(std::move(db)) {}

  std::string debug() const override {
    return fmt::format("SqliteBackend {{ path: {}, conn: Connection {{ backend: SQLite }} }}", string_debug(path_));
  }
  bool is_database() const override { return true; }

  async::Task<Result<void, AgentError>> store(std::string key, Value value) override {
    // Serialised up front into a local that outlives the statement, since change() receives only
    // views of the key and the text.
    const std::string text = value.to_json_text();
    if (auto failed = change("INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)", {key, text})) {
      co_return unexpected(memory_error(fmt::format("failed to store key {} in SQLite: {}", string_debug(key), *failed)));
    }
    co_return Result<void, AgentError>{};
  }

  async::Task<Result<std::optional<Value>, AgentError>> recall(std::string key) override {
    co_return read_value(key);
  }

  async::Task<Result<void, AgentError>> remove(std::string key) override {
    // A DELETE that matches no row still finishes with SQLITE_DONE, which is why removing an
    // absent key succeeds.
    if (auto failed = change("DELETE FROM kv_store WHERE key = ?1", {key})) {
      co_return unexpected(memory_error(fmt::format("failed to delete key {} from SQLite: {}", string_debug(key), *failed)));
    }
    co_return Result<void, AgentError>{};
  }

  async::Task<Result<std::vector<std::string>, AgentError>> keys() override { co_return read_keys(); }

  async::Task<Result<void, AgentError>> clear() override {
    if (auto failed = change("DELETE FROM kv_store", {})) {
      co_return unexpected(memory_error("failed to clear kv_store: " + *failed));
    }
    co_return Result<void, AgentError>{};
  }

 private:
  // Runs one statement that returns no rows; the engine's message when it fails.
  std::optional<std::string> change(const char* sql, std::initializer_list<std::string_view> texts) {
    // Prepare, bind and step run in that order, and the first failure ends the call. One step is
    // enough because these statements return no rows; a row would count as a failure. The message
    // is copied into the result before the statement is finalised on return.
    Statement statement(db_.get(), sql);
    if (statement.prepare_failure()) return statement.prepare_failure();
    if (auto failed = statement.bind(texts)) return failed;
    if (statement.step() != SQLITE_DONE) return statement.message();
    return std::nullopt;
  }

  // Only a missing row is an absent key; a lookup that fails is an error, not an absence.
  Result<std::optional<Value>, AgentError> read_value(const std::string& key) {
    Statement statement(db_.get(), "SELECT value FROM kv_store WHERE key = ?1");
    if (const auto& failed = statement.prepare_failure()) {
      return unexpected(memory_error("failed to prepare SELECT: " + *failed));
    }
    auto read_failed = [&](const std::string& why) {
      return memory_error(fmt::format("failed to read key {} from SQLite: {}", string_debug(key), why));
    };
    if (auto failed = statement.bind({key})) return unexpected(read_failed(*failed));
    // The key is the primary key, so at most one row matches and a single step settles the lookup:
    // a row is the value, SQLITE_DONE is an absent key, and any other code is an error.
    const int rc = statement.step();
    if (rc == SQLITE_DONE) return std::optional<Value>{};
    if (rc != SQLITE_ROW) return unexpected(read_failed(statement.message()));
    auto text = statement.text_column();
    if (!text) return unexpected(read_failed("the value column holds no text"));
    auto parsed = core::json::parse(*text);
    // Stored text that is not valid JSON is reported with its key, so a damaged row is not
    // mistaken for a missing one.
    if (!parsed) {
      return unexpected(memory_error(
          fmt::format("failed to deserialize value for key {}: {}", string_debug(key), parsed.error().to_string())));
    }
    return std::optional<Value>(Value::from_json(*parsed));
  }

  Result<std::vector<std::string>, AgentError> read_keys() {
    // SQLite compares text by bytes unless told otherwise, so "B" (0x42) comes before "a" (0x61).
    Statement statement(db_.get(), "SELECT key FROM kv_store ORDER BY key");
    if (const auto& failed = statement.prepare_failure()) {
      return unexpected(memory_error("failed to prepare SELECT keys: " + *failed));
    }
    std::vector<std::string> out;
    // Ends with the full list or an error: a failure partway through discards the keys gathered so
    // far.
    for (;;) {
      const int rc = statement.step();
      if (rc == SQLITE_DONE) return out;
      if (rc != SQLITE_ROW) return unexpected(memory_error("failed to query keys: " + statement.message()));
      auto key = statement.text_column();
      // SQLite allows NULL in a text primary key, so a row written by another program can reach
      // this case.
      if (!key) return unexpected(memory_error("failed to collect keys: a key column holds no text"));
      out.push_back(std::move(*key));
    }
  }

  // Used only by debug(); the open connection does the work.
  std::string path_;
  sql::SqliteDb db_;
};

// A name beginning "file:" is an SQLite URI; any other is a file path.
Result<std::unique_ptr<PersistentBackend>, AgentError> open_sqlite(std::string path) {
  // SQLite would open the path cut at a NUL: another file than the one named.
  if (core::utf8::has_control_or_break(path)) {
    return unexpected(memory_error(fmt::format("failed to open SQLite memory at {}: path holds a control character",
                                               core::text_forms::string_debug(path))));
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  auto [rc, owned] = sql::SqliteDb::open(path, flags);
  if (rc != SQLITE_OK) {
    // Without a handle the open ran out of memory: that is SQLite's text for the code.
    return unexpected(memory_error(fmt::format("failed to open SQLite memory at {}: {}", path, owned.message(rc))));
  }
  // Taken before the handle is moved. The backend holds the connection from the next line on and
  // lives until this function returns, so db stays valid for the error messages below.
  sqlite3* db = owned.get();
  auto backend = std::make_unique<SqliteBackend>(std::move(path), std::move(owned));
  // Set before the first statements, so that switching the journal mode and creating the table
  // also run with the timeout in place.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Only a failing statement ends the open. SQLite returns the mode in force as a row, which is
  // not read here, so an in-memory database, which cannot use WAL, still opens.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return unexpected(memory_error(std::string("failed to set WAL mode: ") + sqlite3_errmsg(db)));
  }
  if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return unexpected(memory_error(std::string("failed to create kv_store table: ") + sqlite3_errmsg(db)));
  }
  return std::unique_ptr<PersistentBackend>(std::move(backend));
}

}  // namespace

Result<MemoryBackend, AgentError> parse_memory_backend(std::string_view name) {
  // Matching and the error text both use the lowered name: "SQLite" is accepted, and "XML" is
  // reported as "xml".
  const std::string lower = core::utf8::lower_case(name);
  if (lower == "sqlite") return MemoryBackend::Sqlite;
  if (lower == "json") return MemoryBackend::Json;
  return unexpected(
      memory_error(fmt::format("unknown storage format: {}; expected \"json\" or \"sqlite\"", string_debug(lower))));
}

// The lock sits behind a pointer so that the store can be moved. A moved-from store has neither
// backend nor lock, so no operation may be called on it.
PersistentMemory::PersistentMemory(std::unique_ptr<PersistentBackend> backend)
    : backend_(std::move(backend)), lock_(std::make_unique<async::AsyncRwLock>()) {}
// Defaulted here and not in the header, which only declares AsyncRwLock; destroying the pointer to
// it needs the complete type.
PersistentMemory::PersistentMemory(PersistentMemory&&) noexcept = default;
PersistentMemory& PersistentMemory::operator=(PersistentMemory&&) noexcept = default;
PersistentMemory::~PersistentMemory() = default;

// No lock is taken, since nobody else can reach the store before it is returned. A backend value
// other than Json goes to SQLite.
async::Task<Result<PersistentMemory, AgentError>> PersistentMemory::open(std::string path, MemoryBackend backend) {
  if (backend == MemoryBackend::Json) {
    auto opened = open_json(path);
    if (!opened) co_return unexpected(opened.error());
    co_return PersistentMemory(std::move(*opened));
  }
  auto opened = open_sqlite(std::move(path));
  if (!opened) co_return unexpected(opened.error());
  co_return PersistentMemory(std::move(*opened));
}

async::Task<Result<void, AgentError>> PersistentMemory::store(std::string key, Value value) {
  // The guard lives in the coroutine until the backend's result is ready, so operations on one
  // store never overlap. The coroutine reaches lock_ and backend_ through this object, which
  // therefore must not be moved or destroyed while a returned task is unfinished.
  auto guard = co_await lock_->write();
  co_return co_await backend_->store(std::move(key), std::move(value));
}

async::Task<Result<std::optional<Value>, AgentError>> PersistentMemory::recall(std::string key) {
  // Reads take the exclusive side too: SQLite operations share one connection, and an overlapping
  // read could replace the error message another one is about to fetch.
  auto guard = co_await lock_->write();
  co_return co_await backend_->recall(std::move(key));
}

async::Task<Result<void, AgentError>> PersistentMemory::remove(std::string key) {
  auto guard = co_await lock_->write();
  co_return co_await backend_->remove(std::move(key));
}

async::Task<Result<std::vector<std::string>, AgentError>> PersistentMemory::keys() {
  auto guard = co_await lock_->write();
  co_return co_await backend_->keys();
}

async::Task<Result<void, AgentError>> PersistentMemory::clear() {
  // Waits its turn like any change, so a store queued behind it survives the clear and one that
  // ran before it does not.
  auto guard = co_await lock_->write();
  co_return co_await backend_->clear();
}

std::string PersistentMemory::debug() const { return backend_->debug(); }
// Needs no lock, because the answer is fixed by the backend's type.
bool PersistentMemory::is_database() const { return backend_->is_database(); }

}  // namespace verided::pellix::memory
