#include "pellix/memory/persistent.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "async/async_rw_lock.hpp"
#include "core/atomic_file.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "sql/pool.hpp"

namespace verided::pellix::memory {

namespace {

using core::text_forms::string_debug;

AgentError memory_error(std::string text) { return AgentError::memory(std::move(text)); }

// Unicode White_Space, the whole of it: a blank file is an empty store.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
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

std::string pretty(const std::unordered_map<std::string, Value>& data) {
  std::vector<Json::Member> members;
  members.reserve(data.size());
  for (const auto& [key, value] : data) members.emplace_back(key, value.to_json());
  return core::json::to_pretty_text(Json(core::json::JsonObject::from_members(std::move(members))));
}

class JsonBackend final : public PersistentBackend {
 public:
  JsonBackend(std::string path, std::unordered_map<std::string, Value> data)
      : path_(std::move(path)), data_(std::move(data)) {}

  std::string debug() const override {
    return fmt::format("JsonBackend {{ path: {}, data: {} }}", string_debug(path_), pretty(data_));
  }
  bool is_database() const override { return false; }

  async::Task<Result<void, AgentError>> store(std::string key, Value value) override {
    data_.insert_or_assign(std::move(key), std::move(value));
    co_return write_file();
  }
  async::Task<Result<std::optional<Value>, AgentError>> recall(std::string key) override {
    auto it = data_.find(key);
    if (it == data_.end()) co_return std::optional<Value>{};
    co_return std::optional<Value>(it->second);
  }
  async::Task<Result<void, AgentError>> remove(std::string key) override {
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
  if (!core::utf8::is_valid(text)) {
    return unexpected(memory_error(fmt::format("failed to read JSON memory file at {}: stream did not contain valid UTF-8", path)));
  }
  std::unordered_map<std::string, Value> data;
  if (!is_blank(text)) {
    auto parsed = core::json::read<std::unordered_map<std::string, Json>>(text);
    if (!parsed) {
      return unexpected(memory_error(fmt::format("failed to parse JSON memory file at {}: {}", path, parsed.error().to_string())));
    }
    data.reserve(parsed->size());
    for (auto& [key, doc] : *parsed) data.emplace(key, Value::from_json(doc));
  }
  return std::unique_ptr<PersistentBackend>(std::make_unique<JsonBackend>(path, std::move(data)));
}

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS kv_store (\n"
    "                    key TEXT PRIMARY KEY,\n"
    "                    value TEXT NOT NULL\n"
    "                )";

class SqliteBackend final : public PersistentBackend {
 public:
  SqliteBackend(std::string path, sql::Pool pool, sql::Connection conn)
      : path_(std::move(path)), pool_(std::move(pool)), conn_(std::move(conn)) {}

  std::string debug() const override {
    return fmt::format("SqliteBackend {{ path: {}, conn: Connection {{ backend: SQLite }} }}", string_debug(path_));
  }
  bool is_database() const override { return true; }

  async::Task<Result<void, AgentError>> store(std::string key, Value value) override {
    const std::string text = value.to_json_text();
    auto done = co_await conn_.execute(
        sql::Query("INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)").bind(key).bind(text));
    if (!done) {
      co_return unexpected(memory_error(
          fmt::format("failed to store key {} in SQLite: {}", string_debug(key), done.error().display_text())));
    }
    co_return Result<void, AgentError>{};
  }

  async::Task<Result<std::optional<Value>, AgentError>> recall(std::string key) override {
    auto row = co_await conn_.fetch_optional(sql::Query("SELECT value FROM kv_store WHERE key = ?1").bind(key));
    // Only a missing row is an absent key; a failed query is an error, not an absence.
    if (!row) {
      co_return unexpected(memory_error(
          fmt::format("failed to read key {} from SQLite: {}", string_debug(key), row.error().display_text())));
    }
    if (!*row) co_return std::optional<Value>{};
    auto text = (*row)->get<std::string>(0);
    if (!text) {
      co_return unexpected(memory_error(
          fmt::format("failed to read key {} from SQLite: {}", string_debug(key), text.error().display_text())));
    }
    auto parsed = core::json::parse(*text);
    if (!parsed) {
      co_return unexpected(memory_error(fmt::format("failed to deserialize value for key {}: {}", string_debug(key),
                                                    parsed.error().to_string())));
    }
    co_return std::optional<Value>(Value::from_json(*parsed));
  }

  async::Task<Result<void, AgentError>> remove(std::string key) override {
    auto done = co_await conn_.execute(sql::Query("DELETE FROM kv_store WHERE key = ?1").bind(key));
    if (!done) {
      co_return unexpected(memory_error(
          fmt::format("failed to delete key {} from SQLite: {}", string_debug(key), done.error().display_text())));
    }
    co_return Result<void, AgentError>{};
  }

  async::Task<Result<std::vector<std::string>, AgentError>> keys() override {
    auto rows = co_await conn_.fetch_all(sql::Query("SELECT key FROM kv_store ORDER BY key"));
    if (!rows) co_return unexpected(memory_error("failed to query keys: " + rows.error().display_text()));
    std::vector<std::string> out;
    out.reserve(rows->size());
    for (const sql::Row& row : *rows) {
      auto key = row.get<std::string>(0);
      if (!key) co_return unexpected(memory_error("failed to collect keys: " + key.error().display_text()));
      out.push_back(std::move(*key));
    }
    co_return out;
  }

  async::Task<Result<void, AgentError>> clear() override {
    auto done = co_await conn_.execute(sql::Query("DELETE FROM kv_store"));
    if (!done) co_return unexpected(memory_error("failed to clear kv_store: " + done.error().display_text()));
    co_return Result<void, AgentError>{};
  }

 private:
  std::string path_;
  sql::Pool pool_;
  sql::Connection conn_;
};

async::Task<Result<std::unique_ptr<PersistentBackend>, AgentError>> open_sqlite(std::string path) {
  auto open_failed = [&](const std::string& why) {
    return memory_error(fmt::format("failed to open SQLite memory at {}: {}", path, why));
  };
  if (path.find('\0') != std::string::npos) co_return unexpected(open_failed("path holds a NUL character"));
  sql::SqliteConnectOptions connect;
  connect.filename = path;
  connect.create_if_missing = true;
  sql::PoolOptions options;
  options.max_connections = 1;
  options.min_connections = 1;
  options.idle_timeout.reset();
  options.max_lifetime.reset();
  options.test_before_acquire = false;
  auto pool = co_await sql::Pool::connect_with(sql::ConnectOptions(std::move(connect)), std::move(options));
  if (!pool) co_return unexpected(open_failed(pool.error().display_text()));
  auto conn = co_await pool->acquire();
  if (!conn) co_return unexpected(open_failed(conn.error().display_text()));
  if (auto wal = co_await conn->run(sql::Query("PRAGMA journal_mode=WAL;")); !wal) {
    co_return unexpected(memory_error("failed to set WAL mode: " + wal.error().display_text()));
  }
  if (auto table = co_await conn->execute(sql::Query(std::string(kCreateTable))); !table) {
    co_return unexpected(memory_error("failed to create kv_store table: " + table.error().display_text()));
  }
  co_return std::unique_ptr<PersistentBackend>(
      std::make_unique<SqliteBackend>(std::move(path), std::move(*pool), std::move(*conn)));
}

}  // namespace

Result<MemoryBackend, AgentError> parse_memory_backend(std::string_view name) {
  const std::string lower = core::utf8::lower_case(name);
  if (lower == "sqlite") return MemoryBackend::Sqlite;
  if (lower == "json") return MemoryBackend::Json;
  return unexpected(
      memory_error(fmt::format("unknown storage format: {}; expected \"json\" or \"sqlite\"", string_debug(lower))));
}

PersistentMemory::PersistentMemory(std::unique_ptr<PersistentBackend> backend)
    : backend_(std::move(backend)), lock_(std::make_unique<async::AsyncRwLock>()) {}
PersistentMemory::PersistentMemory(PersistentMemory&&) noexcept = default;
PersistentMemory& PersistentMemory::operator=(PersistentMemory&&) noexcept = default;
PersistentMemory::~PersistentMemory() = default;

async::Task<Result<PersistentMemory, AgentError>> PersistentMemory::open(std::string path, MemoryBackend backend) {
  if (backend == MemoryBackend::Json) {
    auto opened = open_json(path);
    if (!opened) co_return unexpected(opened.error());
    co_return PersistentMemory(std::move(*opened));
  }
  auto opened = co_await open_sqlite(std::move(path));
  if (!opened) co_return unexpected(opened.error());
  co_return PersistentMemory(std::move(*opened));
}

async::Task<Result<void, AgentError>> PersistentMemory::store(std::string key, Value value) {
  auto guard = co_await lock_->write();
  co_return co_await backend_->store(std::move(key), std::move(value));
}

async::Task<Result<std::optional<Value>, AgentError>> PersistentMemory::recall(std::string key) {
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
  auto guard = co_await lock_->write();
  co_return co_await backend_->clear();
}

std::string PersistentMemory::debug() const { return backend_->debug(); }
bool PersistentMemory::is_database() const { return backend_->is_database(); }

}  // namespace verided::pellix::memory
