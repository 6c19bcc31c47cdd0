// The express read cache: keys of one read by primary key, the database identity that
// opens every key, and the in-memory backend (a sharded map, one reader/writer lock per
// shard, a lock-free version counter, lazy expiry, a purge of expired entries at
// capacity).
//
// Every key segment is percent-escaped (":" as "%3A", "%" as "%25") before it is joined
// with ":", so a tenant id or record key that contains ":" can never spell another
// tenant's or another model's key, and a model invalidation that matches ":<model>:"
// cannot straddle segments.
//
// Thread safety: every member of InMemoryCacheBackend may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::express::read_cache {

// "db" and 16 lower-case hex digits of SHA-256 over the URL without credentials and
// fragment, the scheme lower-cased. The query string is kept, credentials removed from it,
// so two databases that differ only in their parameters never share entries;
// "db_unnormalizable" when an "@" survives.
std::string database_identity(std::string_view url);

// "%" as "%25", ":" as "%3A".
std::string escape_segment(std::string_view segment);

struct CacheKey {
  std::string identity;
  std::optional<std::string> tenant;
  std::string model;
  std::string operation;
  std::string record;

  // "vantor:v3:{identity}:[{tenant}:]{model}:{operation}:{record}", every segment escaped.
  std::string text() const;
};

// The tenant goes into the key only for a multi-tenant model, which must have one.
Result<CacheKey, VantorError> build_key(std::string_view identity, const model::ModelDefinition& model,
                                        std::string_view operation, std::string_view record,
                                        const std::optional<std::string>& tenant);

// Whether a key text carries exactly this identity and tenant right after its version
// segment (the proof a cached read gives of its tenant scope).
bool key_proves_tenant(std::string_view key_text, std::string_view identity, std::string_view tenant);

enum class PutOutcome : std::uint8_t { Missing = 0, Kept = 1, Stored = 2 };

struct PutResult {
  PutOutcome outcome = PutOutcome::Missing;
  std::uint64_t version = 0;
};

class InMemoryCacheBackend {
 public:
  // A zero ttl never expires; a ttl beyond ten years is capped there.
  InMemoryCacheBackend(std::chrono::seconds ttl, std::size_t max_entries);

  std::optional<core::Value> get(const CacheKey& key);
  std::uint64_t set(const CacheKey& key, core::Value value);
  PutResult put_if(const CacheKey& key, core::Value value, std::optional<std::uint64_t> expected);
  void invalidate(const CacheKey& key);
  // Removes the model's entries (of one tenant when given); the number removed.
  std::size_t invalidate_model(std::string_view model, const std::optional<std::string>& tenant);
  // At or above capacity, drops every expired entry.
  void purge_expired();

  std::size_t size() const;
  std::chrono::seconds ttl() const { return ttl_; }
  std::size_t max_entries() const { return max_entries_; }

  // Tests move the clock forward.
  void set_clock_offset(std::chrono::seconds offset) { offset_ = offset; }

 private:
  struct Entry {
    std::uint64_t version = 0;
    core::Value value;
    std::optional<std::chrono::steady_clock::time_point> expires_at;
  };
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now() + offset_; }
  std::optional<std::chrono::steady_clock::time_point> expiry() const;

  std::chrono::seconds ttl_;
  std::size_t max_entries_;
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, Entry> entries;
  };
  static constexpr std::size_t kShards = 16;
  Shard& shard_of(std::string_view key) { return shards_[std::hash<std::string_view>{}(key) % kShards]; }

  std::atomic<std::uint64_t> version_counter_{0};
  std::array<Shard, kShards> shards_;
  std::chrono::seconds offset_{0};
};

}  // namespace verided::vantor::express::read_cache
