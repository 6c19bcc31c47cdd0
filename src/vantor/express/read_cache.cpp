/*
 * Turns a database URL into a short identity and joins it with an optional tenant, a model, an
 * operation and a record into one cache key text. A key may be rendered whole, built as a CacheKey
 * and rendered later, or completed from a head made in advance; all three share one escaping and
 * give equal text. The tenant proof and the invalidation pattern rely on that same layout.
 */
#include "vantor/express/read_cache.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"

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
  // Names are compared whole and in lower case, so User=a is dropped while user_id=7 stays.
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
  // A URL with no "://" is split at its first colon instead, so SQLite::memory: gives the scheme
  // sqlite and the rest :memory:. Only the scheme is lower-cased; the rest and the kept parameters
  // are hashed as written.
  std::string_view scheme = url, rest;
  if (auto at = url.find("://"); at != std::string_view::npos) {
    scheme = url.substr(0, at);
    rest = url.substr(at + 3);
  } else if (auto colon = url.find(':'); colon != std::string_view::npos) {
    scheme = url.substr(0, colon);
    rest = url.substr(colon + 1);
  }
  // The cutting order matters: the fragment goes first so that a '?' in it starts no query, and
  // the query goes before the '@' search so that an '@' in a parameter does not end the user info.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The last '@' is the split, so user info that itself holds a raw '@' is removed whole:
  // a:b@c@host/db leaves host/db.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string normalized = fmt::format("{}://{}", ascii_lower(scheme), rest);
  if (const std::string kept = query_without_credentials(query); !kept.empty()) normalized += "?" + kept;
  // The rest has no '@' left here, so one found came from the scheme or from a kept parameter; a
  // fixed text is returned and nothing is hashed.
  if (normalized.find('@') != std::string::npos) return "db_unnormalizable";
  return "db" + core::sha256_hex(normalized).substr(0, 16);
}

namespace {

// The segment escaped onto `out`: runs without '%' or ':' are copied whole, since every
// cached read renders its key anew.
void append_escaped(std::string& out, std::string_view segment) {
  // run is the start of the text not yet copied: for a:b% the loop appends a, %3A, b and %25, and
  // the copy after it adds nothing.
  std::size_t run = 0;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (c != '%' && c != ':') continue;
    out.append(segment.data() + run, i - run);
    out += c == '%' ? "%25" : "%3A";
    run = i + 1;
  }
  out.append(segment.data() + run, segment.size() - run);
}

}  // namespace

std::string escape_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  append_escaped(out, segment);
  return out;
}

namespace {

// "vantor:v3:{identity}:[{tenant}:]{model}:{operation}:{record}", every segment escaped.
std::string render_key(std::string_view identity, const std::string* tenant, std::string_view model,
                       std::string_view operation, std::string_view record) {
  std::string out;
  // The 8 covers the three separators not counted elsewhere and leaves 5 bytes for escapes, which
  // add 2 each; a text with more of them just grows the string.
  out.reserve(kPrefix.size() + identity.size() + (tenant ? tenant->size() + 1 : 0) + model.size() + operation.size() +
              record.size() + 8);
  out += kPrefix;
  append_escaped(out, identity);
  out += ':';
  if (tenant) {
    append_escaped(out, *tenant);
    out += ':';
  }
  append_escaped(out, model);
  out += ':';
  append_escaped(out, operation);
  out += ':';
  append_escaped(out, record);
  return out;
}

// The tenant a key of the model carries: none for a model without tenants; a multi-tenant
// model must have one.
Result<const std::string*, VantorError> key_tenant(const model::ModelDefinition& model,
                                                   const std::optional<std::string>& tenant) {
  // A tenant given for a model without tenants is ignored, not refused. The pointer returned aims
  // into the caller's optional, so it must not outlive it.
  if (!model.multi_tenant) return nullptr;
  if (!tenant) return std::unexpected(VantorError::TenantRequired{model.name});
  return &*tenant;
}

}  // namespace

std::string untenanted_key_head(std::string_view identity, std::string_view model, std::string_view operation) {
  // The empty record leaves the text ending in the separator before it, such as
  // vantor:v3:db1:Order:read:, so an escaped record appended to it gives what render_key would.
  return render_key(identity, nullptr, model, operation, "");
}

std::string key_text_under(std::string_view head, std::string_view record) {
  std::string out;
  out.reserve(head.size() + record.size() + 4);
  append_key_text_under(out, head, record);
  return out;
}

void append_key_text_under(std::string& out, std::string_view head, std::string_view record) {
  out += head;
  append_escaped(out, record);
}

std::string CacheKey::text() const {
  return render_key(identity, tenant ? &*tenant : nullptr, model, operation, record);
}

Result<CacheKey, VantorError> build_key(std::string_view identity, const model::ModelDefinition& model,
                                        std::string_view operation, std::string_view record,
                                        const std::optional<std::string>& tenant) {
  VERIDED_TRY(scoped, key_tenant(model, tenant));
  CacheKey key{std::string(identity), std::nullopt, model.name, std::string(operation), std::string(record)};
  if (*scoped) key.tenant = **scoped;
  return key;
}

Result<std::string, VantorError> build_key_text(std::string_view identity, const model::ModelDefinition& model,
                                                std::string_view operation, std::string_view record,
                                                const std::optional<std::string>& tenant) {
  VERIDED_TRY(scoped, key_tenant(model, tenant));
  return render_key(identity, *scoped, model.name, operation, record);
}

bool key_proves_tenant(std::string_view key_text, std::string_view identity, std::string_view tenant) {
  // The head ends in ':', so tenant a is not proved by a key of tenant ab, and the key must go on
  // past the head.
  const std::string head = fmt::format("{}{}:{}:", kPrefix, escape_segment(identity), escape_segment(tenant));
  return key_text.size() > head.size() && key_text.substr(0, head.size()) == head;
}

std::string model_pattern(std::string_view model, const std::optional<std::string>& tenant) {
  return tenant ? fmt::format(":{}:{}:", escape_segment(*tenant), escape_segment(model))
                : fmt::format(":{}:", escape_segment(model));
}

}  // namespace verided::vantor::express::read_cache
