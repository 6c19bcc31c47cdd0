#include "vantor/express/read_cache.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"

namespace verided::vantor::express::read_cache {

namespace {

constexpr std::string_view kPrefix = "vantor:v3:";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Drops the parameters that carry credentials from a query string, keeping the others in
// their order: the same database reached with other parameters stays another identity.
std::string query_without_credentials(std::string_view query) {
  static constexpr std::string_view kSecret[] = {"password", "pass", "pwd", "user", "username", "sslpassword",
                                                 "token",    "secret"};
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::string name = ascii_lower(pair.substr(0, pair.find('=')));
    bool secret = false;
    for (auto s : kSecret) secret = secret || name == s;
    if (!pair.empty() && !secret) {
      if (!out.empty()) out += '&';
      out += pair;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string database_identity(std::string_view url) {
  std::string_view scheme = url, rest;
  if (auto at = url.find("://"); at != std::string_view::npos) {
    scheme = url.substr(0, at);
    rest = url.substr(at + 3);
  } else if (auto colon = url.find(':'); colon != std::string_view::npos) {
    scheme = url.substr(0, colon);
    rest = url.substr(colon + 1);
  }
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string normalized = fmt::format("{}://{}", ascii_lower(scheme), rest);
  if (const std::string kept = query_without_credentials(query); !kept.empty()) normalized += "?" + kept;
  if (normalized.find('@') != std::string::npos) return "db_unnormalizable";
  return "db" + core::sha256_hex(normalized).substr(0, 16);
}

std::string escape_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    if (c == '%')
      out += "%25";
    else if (c == ':')
      out += "%3A";
    else
      out += c;
  }
  return out;
}

std::string CacheKey::text() const {
  std::string out(kPrefix);
  out += escape_segment(identity);
  out += ':';
  if (tenant) {
    out += escape_segment(*tenant);
    out += ':';
  }
  out += escape_segment(model);
  out += ':';
  out += escape_segment(operation);
  out += ':';
  out += escape_segment(record);
  return out;
}

Result<CacheKey, VantorError> build_key(std::string_view identity, const model::ModelDefinition& model,
                                        std::string_view operation, std::string_view record,
                                        const std::optional<std::string>& tenant) {
  CacheKey key{std::string(identity), std::nullopt, model.name, std::string(operation), std::string(record)};
  if (model.multi_tenant) {
    if (!tenant) return std::unexpected(VantorError::TenantRequired{model.name});
    key.tenant = *tenant;
  }
  return key;
}

bool key_proves_tenant(std::string_view key_text, std::string_view identity, std::string_view tenant) {
  const std::string head = fmt::format("{}{}:{}:", kPrefix, escape_segment(identity), escape_segment(tenant));
  return key_text.size() > head.size() && key_text.substr(0, head.size()) == head;
}

InMemoryCacheBackend::InMemoryCacheBackend(std::chrono::seconds ttl, std::size_t max_entries)
    : ttl_(std::min(ttl, std::chrono::seconds(std::chrono::hours(24 * 3653)))), max_entries_(max_entries) {}

std::optional<std::chrono::steady_clock::time_point> InMemoryCacheBackend::expiry() const {
  if (ttl_.count() == 0) return std::nullopt;
  return now() + ttl_;
}

std::size_t InMemoryCacheBackend::size() const {
  std::size_t n = 0;
  for (const auto& s : shards_) {
    std::shared_lock lock(s.mu);
    n += s.entries.size();
  }
  return n;
}

std::optional<core::Value> InMemoryCacheBackend::get(const CacheKey& key) {
  const std::string text = key.text();
  const auto at = now();
  Shard& s = shard_of(text);
  {
    std::shared_lock lock(s.mu);
    auto it = s.entries.find(text);
    if (it == s.entries.end()) return std::nullopt;
    if (!it->second.expires_at || *it->second.expires_at > at) return it->second.value;
  }
  std::unique_lock lock(s.mu);
  auto it = s.entries.find(text);
  if (it != s.entries.end() && it->second.expires_at && *it->second.expires_at <= at) s.entries.erase(it);
  return std::nullopt;
}

std::uint64_t InMemoryCacheBackend::set(const CacheKey& key, core::Value value) {
  purge_expired();
  const std::uint64_t version = version_counter_.fetch_add(1) + 1;
  const std::string text = key.text();
  Shard& s = shard_of(text);
  std::unique_lock lock(s.mu);
  s.entries.insert_or_assign(text, Entry{version, std::move(value), expiry()});
  return version;
}

PutResult InMemoryCacheBackend::put_if(const CacheKey& key, core::Value value,
                                       std::optional<std::uint64_t> expected) {
  purge_expired();
  const std::string text = key.text();
  const std::uint64_t version = version_counter_.fetch_add(1) + 1;
  const auto expires = expiry();
  const auto at = now();
  Shard& s = shard_of(text);
  std::unique_lock lock(s.mu);
  auto it = s.entries.find(text);
  if (it == s.entries.end()) {
    if (expected) return {PutOutcome::Missing, 0};
    s.entries.emplace(text, Entry{version, std::move(value), expires});
    return {PutOutcome::Stored, version};
  }
  const bool live = !it->second.expires_at || *it->second.expires_at > at;
  if (!live) {
    if (expected) {
      s.entries.erase(it);
      return {PutOutcome::Missing, 0};
    }
    it->second = Entry{version, std::move(value), expires};
    return {PutOutcome::Stored, version};
  }
  if (expected && it->second.version == *expected) {
    it->second = Entry{version, std::move(value), expires};
    return {PutOutcome::Stored, version};
  }
  return {PutOutcome::Kept, it->second.version};
}

void InMemoryCacheBackend::invalidate(const CacheKey& key) {
  const std::string text = key.text();
  Shard& s = shard_of(text);
  std::unique_lock lock(s.mu);
  s.entries.erase(text);
}

std::size_t InMemoryCacheBackend::invalidate_model(std::string_view model, const std::optional<std::string>& tenant) {
  const std::string pattern = tenant ? fmt::format(":{}:{}:", escape_segment(*tenant), escape_segment(model))
                                     : fmt::format(":{}:", escape_segment(model));
  std::size_t removed = 0;
  for (auto& s : shards_) {
    std::unique_lock lock(s.mu);
    removed += std::erase_if(s.entries, [&](const auto& e) { return e.first.find(pattern) != std::string::npos; });
  }
  return removed;
}

void InMemoryCacheBackend::purge_expired() {
  if (size() < max_entries_) return;
  const auto at = now();
  for (auto& s : shards_) {
    std::unique_lock lock(s.mu);
    std::erase_if(s.entries, [&](const auto& e) { return e.second.expires_at && *e.second.expires_at <= at; });
  }
}

}  // namespace verided::vantor::express::read_cache
