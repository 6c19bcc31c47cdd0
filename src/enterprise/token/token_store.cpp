#include "enterprise/token/token_store.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/digest.hpp"

#include "enterprise/token/revocation_key.hpp"

namespace verided::enterprise::token {

namespace {

Instant token_store_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace

std::size_t InMemoryTokenStore::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

// Under the records lock, shared or exclusive: it only reads.
TokenRecord* InMemoryTokenStore::find_record(std::string_view value) {
  const auto at = positions_.find(core::sha256(value));
  if (at == positions_.end()) return nullptr;
  TokenRecord& r = records_[at->second];
  // Equal digests of different values (a SHA-256 collision) are not to be met; checking
  // costs one comparison.
  return r.value == value ? &r : nullptr;
}

// Under the records lock, held exclusively: positions after records were removed.
void InMemoryTokenStore::reindex() {
  positions_.clear();
  for (std::size_t i = 0; i < records_.size(); ++i) positions_.try_emplace(core::sha256(records_[i].value), i);
}

Result<void, EnterpriseError> InMemoryTokenStore::store(const TokenRecord& record) {
  const Digest digest = core::sha256(record.value);
  std::unique_lock lock(records_mu_);
  records_.push_back(record);
  positions_.try_emplace(digest, records_.size() - 1);
  return {};
}

std::optional<TokenRecord> InMemoryTokenStore::get(std::string_view value) {
  std::shared_lock lock(records_mu_);
  if (const TokenRecord* r = find_record(value)) return *r;
  return std::nullopt;
}

Result<void, EnterpriseError> InMemoryTokenStore::revoke(std::string_view value) {
  std::unique_lock lock(revoked_mu_);
  revoked_.emplace(value);
  return {};
}

bool InMemoryTokenStore::is_revoked(std::string_view value) {
  std::shared_lock lock(revoked_mu_);
  return revoked_.contains(value);
}

std::vector<TokenRecord> InMemoryTokenStore::list_active() {
  const Instant now = token_store_now();
  std::shared_lock records_lock(records_mu_);
  std::shared_lock revoked_lock(revoked_mu_);
  std::vector<TokenRecord> out;
  for (const TokenRecord& r : records_) {
    if (revoked_under_any_key(r.value)) continue;
    if (r.expires_at && *r.expires_at <= now) continue;
    out.push_back(r);
  }
  return out;
}

// Revocations are recorded under the keys of revocation_key.hpp, so a stored JWT is
// looked up by its signing input and `jti`, not by its text.
bool InMemoryTokenStore::revoked_under_any_key(std::string_view value) const {
  for (const std::string& key : revocation_lookup_keys(value))
    if (revoked_.contains(key)) return true;
  return false;
}

std::size_t InMemoryTokenStore::cleanup_expired() {
  const Instant now = token_store_now();
  std::unique_lock lock(records_mu_);
  const auto gone = std::remove_if(records_.begin(), records_.end(),
                                   [&](const TokenRecord& r) { return r.expires_at && *r.expires_at <= now; });
  const auto removed = static_cast<std::size_t>(records_.end() - gone);
  records_.erase(gone, records_.end());
  if (removed > 0) reindex();
  return removed;
}

Result<void, EnterpriseError> InMemoryTokenStore::update_expiry(std::string_view value,
                                                               std::optional<Instant> expires_at) {
  std::unique_lock lock(records_mu_);
  if (TokenRecord* r = find_record(value)) {
    r->expires_at = expires_at;
    return {};
  }
  return std::unexpected(EnterpriseError::token_store("token not found for expiry update"));
}

}  // namespace verided::enterprise::token
