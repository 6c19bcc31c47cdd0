// Where the token manager keeps issued tokens and the revoked values. A store is shared by
// any number of managers and threads. The in-memory store guards its records and its
// revoked set with one reader-writer lock each; only `list_active` holds both (records
// first, both shared). Revoked values are never forgotten. The token manager revokes and
// looks up under the keys of revocation_key.hpp (a JWT by its `jti` or signing input), and
// the in-memory store leaves a record out of `list_active` when any of its keys is revoked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/token/token_types.hpp"

namespace verided::enterprise::token {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Result<void, EnterpriseError> store(const TokenRecord& record) = 0;
  // The first record with exactly this value. The token manager finds a presented opaque
  // token or API key through it alone, so a store should answer without walking its records.
  virtual std::optional<TokenRecord> get(std::string_view value) = 0;
  virtual Result<void, EnterpriseError> revoke(std::string_view value) = 0;
  virtual bool is_revoked(std::string_view value) = 0;
  // The records neither revoked nor expired, in insertion order.
  virtual std::vector<TokenRecord> list_active() = 0;
  // Removes the expired records; their count.
  virtual std::size_t cleanup_expired() = 0;
  virtual Result<void, EnterpriseError> update_expiry(std::string_view value, std::optional<Instant> expires_at) = 0;
};

// Unbounded: records stay until `cleanup_expired` removes the expired ones. A record is
// found by the SHA-256 digest of its value, so looking a presented token up costs the same
// however many records are held, and the hash table's own comparisons see only digests,
// never the stored values.
class InMemoryTokenStore final : public TokenStore {
 public:
  Result<void, EnterpriseError> store(const TokenRecord& record) override;
  std::optional<TokenRecord> get(std::string_view value) override;
  Result<void, EnterpriseError> revoke(std::string_view value) override;
  bool is_revoked(std::string_view value) override;
  std::vector<TokenRecord> list_active() override;
  std::size_t cleanup_expired() override;
  Result<void, EnterpriseError> update_expiry(std::string_view value, std::optional<Instant> expires_at) override;

 private:
  using Digest = std::array<std::uint8_t, 32>;
  struct DigestHash {
    // A digest's bytes are already uniform: its first eight are the hash.
    std::size_t operator()(const Digest& d) const noexcept;
  };

  std::shared_mutex records_mu_;
  std::vector<TokenRecord> records_;
  // Under the records lock: the digest of a value to the position of its first record.
  std::unordered_map<Digest, std::size_t, DigestHash> positions_;
  TokenRecord* find_record(std::string_view value);
  void reindex();
  // Looked up by view, so a check of a presented token copies nothing.
  struct ValueHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view v) const noexcept { return std::hash<std::string_view>{}(v); }
  };
  std::shared_mutex revoked_mu_;
  std::unordered_set<std::string, ValueHash, std::equal_to<>> revoked_;
  // Under the revoked-set lock.
  bool revoked_under_any_key(std::string_view value) const;
};

}  // namespace verided::enterprise::token
