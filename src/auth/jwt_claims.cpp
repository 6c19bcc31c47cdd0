/*
 * Writes JwtClaims as compact JSON, reads it back strictly, and answers questions about the claims
 * held. Writing is one forward pass over a string, so the order of the statements is the member
 * order. Reading goes key by key: a known name fills its typed field, another key goes to extra,
 * and flags per name catch repeats and absences. One name table serves both the reader and
 * has_claim, so they agree on which claims are named.
 */
#include "auth/jwt_claims.hpp"

#include <array>
#include <chrono>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"

namespace verided::auth {

namespace json = core::json;

namespace {

constexpr std::uint64_t kDefaultLifetime = 3600;

// The comma comes first, so this may only follow a member already written; write_claims opens with
// sub, which has no absent state.
void write_key(std::string& out, std::string_view key) {
  out += ',';
  json::write_string(out, key);
  out += ':';
}

void write_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, items[i]);
  }
  out += ']';
}

// The enumerators index kNames and the seen flags, so a new claim needs its name at the same
// position there and a case in read_named and has_claim.
enum Named : std::size_t { kSub, kRole, kTenant, kExp, kIat, kIss, kAud, kPermissions, kNamedCount };
constexpr std::array<std::string_view, kNamedCount> kNames{"sub", "role",    "tenant_id", "exp",
                                                           "iat", "iss",     "aud",       "permissions"};

std::size_t named_index(std::string_view key) {
  for (std::size_t i = 0; i < kNamedCount; ++i)
    if (kNames[i] == key) return i;
  return kNamedCount;
}

bool read_named(json::Reader& r, JwtClaims& c, std::size_t index) {
  switch (index) {
    case kSub: return json::read_field(r, c.sub);
    case kRole: return json::read_field(r, c.role);
    case kTenant: return json::read_field(r, c.tenant_id);
    case kExp: return json::read_field(r, c.exp);
    case kIat: return json::read_field(r, c.iat);
    case kIss: return json::read_field(r, c.iss);
    case kAud: return json::read_field(r, c.aud);
    case kPermissions: return json::read_field(r, c.permissions);
    default: return false;
  }
}

bool read_claims_object(json::Reader& r, JwtClaims& c) {
  const int first_byte = r.peek();
  if (first_byte < 0) return r.fail_peek(json::msg::kEofValue);
  if (first_byte != '{') return r.invalid_type("struct JwtClaims");
  if (!r.enter_nested()) return false;
  r.bump();
  std::array<bool, kNamedCount> seen{};
  std::vector<json::Json::Member> extra;
  bool first = true;
  bool more;
  std::string_view key;
  while (true) {
    if (!r.map_next_key(first, more, key)) return false;
    if (!more) break;
    const std::size_t index = named_index(key);
    if (index == kNamedCount) {
      std::string name(key);
      json::Json value;
      if (!r.map_colon() || !r.read_json(value)) return false;
      extra.emplace_back(std::move(name), std::move(value));
      continue;
    }
    // The flag records the key, not its value, so a second "role" is refused whatever the first
    // one held. Extra keys have no flag and may repeat.
    if (seen[index]) {
      (void)r.map_end();
      return r.fail_here(json::detail::duplicate_field(kNames[index]));
    }
    seen[index] = true;
    if (!r.map_colon() || !read_named(r, c, index)) return false;
  }
  r.bump();  // '}'
  r.leave_nested();
  // Only these three are required, and the first one absent in this order is reported: {"sub":"a"}
  // fails on exp, not iat.
  for (std::size_t index : {kSub, kExp, kIat})
    if (!seen[index]) return r.fail_here(json::detail::missing_field(kNames[index]));
  c.extra = json::JsonObject::from_members(std::move(extra));  // a repeated key keeps its last value
  return true;
}

// The candidate's trimmed text, when it is a non-empty string.
std::optional<std::string_view> candidate(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = core::utf8::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// A claim of another JSON type, such as a number, counts as absent, not as an error. The view
// points into extra, which must outlive it.
std::optional<std::string_view> extra_candidate(const json::JsonObject& extra, std::string_view key) {
  const json::Json* v = extra.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view t = core::utf8::trim_white_space(v->as_string());
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::uint64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

JwtClaims JwtClaims::make(std::string sub) {
  JwtClaims c;
  c.sub = std::move(sub);
  c.iat = now_unix_seconds();
  // Derived from the stored iat, not from a second clock reading, so the lifetime is exact: iat
  // 1000 gives exp 4600.
  c.exp = c.iat + kDefaultLifetime;
  return c;
}

JwtClaims JwtClaims::with_role(std::string role) && {
  this->role = std::move(role);
  return std::move(*this);
}
JwtClaims JwtClaims::with_tenant(std::string tenant) && {
  tenant_id = std::move(tenant);
  return std::move(*this);
}
JwtClaims JwtClaims::with_issuer(std::string issuer) && {
  iss = std::move(issuer);
  return std::move(*this);
}

bool JwtClaims::has_claim(std::string_view name) const {
  switch (named_index(name)) {
    case kSub:
    case kExp:
    // read_claims refuses a token without these three, so they count as present even when sub is
    // empty or a time is 0.
    case kIat: return true;
    case kRole: return role.has_value();
    case kTenant: return tenant_id.has_value();
    case kIss: return iss.has_value();
    case kAud: return aud.has_value();
    case kPermissions: return permissions.has_value();
    default: return extra.contains(name);
  }
}

// Candidates rank by position: the first non-blank one becomes the tenant, and later ones that
// differ from it are listed by name. With tenant_id " acme ", tenant "acme" and org "beta", the
// tenant is "acme" and the only conflict is "org", because trimming comes before the comparison.
// Nothing is returned when all three are blank or absent.
std::optional<TenantResolution> JwtClaims::tenant_resolution() const {
  const std::array<std::pair<std::string_view, std::optional<std::string_view>>, 3> candidates{{
      {"tenant_id", candidate(tenant_id)},
      {"tenant", extra_candidate(extra, "tenant")},
      {"org", extra_candidate(extra, "org")},
  }};
  std::optional<TenantResolution> out;
  for (const auto& [name, value] : candidates) {
    if (!value) continue;
    if (!out) {
      out = TenantResolution{std::string(*value), std::string(name), {}};
    } else if (*value != out->tenant) {
      out->conflicting_claims.emplace_back(name);
    }
  }
  return out;
}

std::string write_claims(const JwtClaims& c) {
  std::string out = "{\"sub\":";
  json::write_string(out, c.sub);
  if (c.role) {
    write_key(out, "role");
    json::write_string(out, *c.role);
  }
  if (c.tenant_id) {
    write_key(out, "tenant_id");
    json::write_string(out, *c.tenant_id);
  }
  write_key(out, "exp");
  json::write_unsigned(out, c.exp);
  write_key(out, "iat");
  json::write_unsigned(out, c.iat);
  if (c.iss) {
    write_key(out, "iss");
    json::write_string(out, *c.iss);
  }
  if (c.aud) {
    write_key(out, "aud");
    write_list(out, *c.aud);
  }
  if (c.permissions) {
    write_key(out, "permissions");
    write_list(out, *c.permissions);
  }
  // Keys here must differ from the members already written above, or the text carries a key twice
  // and read_claims refuses it.
  for (const auto& [key, value] : c.extra) {
    write_key(out, key);
    json::write(out, value);
  }
  out += '}';
  return out;
}

Result<JwtClaims, std::string> read_claims(std::string_view text) {
  json::Reader r(text);
  JwtClaims c;
  // Reading the object is not enough, finish() must succeed too; on either failure the partly
  // filled claims are dropped and only the error text leaves.
  if (!read_claims_object(r, c) || !r.finish()) return std::unexpected(r.take_error().to_string());
  return c;
}

std::string write_probe(const Probe& probe) {
  std::string out = "{\"sub\":";
  json::write_string(out, probe.sub);
  out += ",\"exp\":";
  json::write_unsigned(out, probe.exp);
  out += '}';
  return out;
}

namespace {
struct ProbeRecord {
  std::string sub;
  std::uint64_t exp = 0;
  static constexpr auto json_record() {
    return json::record<ProbeRecord>("Probe", json::required("sub", &ProbeRecord::sub),
                                     json::required("exp", &ProbeRecord::exp));
  }
};
}  // namespace

Result<Probe, std::string> read_probe(std::string_view text) {
  auto p = json::read<ProbeRecord>(text);
  if (!p) return std::unexpected(p.error().to_string());
  return Probe{std::move(p->sub), p->exp};
}

}  // namespace verided::auth
