// Where the token manager keeps issued tokens and the revoked values. A store is shared by
// any number of managers and threads. The in-memory store guards its records and its
// revoked set with one reader-writer lock each; only `list_active` holds both (records
// first, both shared). Revoked values are never forgotten. The token manager revokes and
// looks up under the keys of revocation_key.hpp (a JWT by its `jti` or signing input), and
// the in-memory store leaves a record out of `list_active` when any of its keys is revoked.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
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
  // The first record with exactly this value.
  virtual std::optional<TokenRecord> get(std::string_view value) = 0;
  virtual Result<void, EnterpriseError> revoke(std::string_view value) = 0;
  virtual bool is_revoked(std::string_view value) = 0;
  // The records neither revoked nor expired, in insertion order.
  virtual std::vector<TokenRecord> list_active() = 0;
  // Removes the expired records; their count.
  virtual std::size_t cleanup_expired() = 0;
  virtual Result<void, EnterpriseError> update_expiry(std::string_view value, std::optional<Instant> expires_at) = 0;
};

// Unbounded: records stay until `cleanup_expired` removes the expired ones.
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
  std::shared_mutex records_mu_;
  std::vector<TokenRecord> records_;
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
