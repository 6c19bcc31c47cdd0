/*
 * Turns a strategy and the facts of one node execution into a cache key. Each key starts with a
 * prefix of its own strategy, then the tenant, then the parts that decide how widely a result is
 * shared, joined by slashes. Strategies that span runs are refused without a usable tenant, and
 * that check comes before the data is looked at.
 */
#include "infra/stores/idempotency_key.hpp"

#include <openssl/evp.h>
#include <unicode/uchar.h>

#include "core/json/writer.hpp"
#include "core/utf8.hpp"

namespace verided::infra::idempotency {

namespace {

// Empty text counts as blank since the loop never runs, while a malformed UTF-8 sequence makes the
// text count as not blank.
bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence s = core::utf8::next(text, i);
    if (!s.valid || !u_hasBinaryProperty(static_cast<UChar32>(s.scalar), UCHAR_WHITE_SPACE)) return false;
    i += s.length;
  }
  return true;
}

// The first 16 bytes of the SHA-256 digest, as 32 lower-case hex digits.
std::string digest_prefix_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string out;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 16) return out;
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(32);
  for (int i = 0; i < 16; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string_view IdempotencyKeyStrategy::text() const {
  switch (kind_) {
    case Kind::None: return "none";
    case Kind::ExecutionScoped: return "execution_scoped";
    case Kind::InputScoped: return "input_scoped";
    case Kind::FromInput: return "from_input";
  }
  return "none";
}

std::string escape_key_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // The percent sign is escaped too, so a literal "%2F" becomes "%252F" and cannot be mistaken
      // for an escaped slash.
      case '%': out += "%25"; break;
      case '*': out += "%2A"; break;
      case '/': out += "%2F"; break;
      default: out += c;
    }
  }
  return out;
}

KeyOutcome generate_key(const IdempotencyKeyStrategy& strategy, std::optional<std::string_view> tenant,
                        std::string_view workflow_hash, std::string_view run_id, std::string_view node_id,
                        const core::ValueMap& inputs, const core::ValueMap& config) {
  if (tenant && blank(*tenant)) tenant.reset();
  using Kind = IdempotencyKeyStrategy::Kind;
  switch (strategy.kind()) {
    case Kind::None: return KeyOutcome::no_key();
    case Kind::ExecutionScoped: {
      std::string key = "exec:";
      // A missing tenant is a bare "*", which a tenant named "*" cannot equal because it is
      // written "%2A". Tenant "a/b", hash h1, run r1 and node n1 give "exec:a%2Fb/h1/r1/n1".
      key += tenant ? escape_key_component(*tenant) : std::string("*");
      for (std::string_view part : {workflow_hash, run_id, node_id}) {
        key += '/';
        key += part;
      }
      return KeyOutcome::of(std::move(key));
    }
    case Kind::InputScoped: {
      if (!tenant) return KeyOutcome::refused();
      core::ValueMap merged = config;
      // Inputs go in over config, so config {x: 1} with input {x: 2} is digested as {x: 2}.
      for (const auto& [name, value] : inputs) merged.insert(name, value);
      // The writer cannot fail: non-finite floats are written as null.
      const std::string digest = digest_prefix_hex(core::json::to_text(core::Value(std::move(merged))));
      std::string key = "input:";
      key += escape_key_component(*tenant);
      for (std::string_view part : {workflow_hash, node_id, std::string_view(digest)}) {
        key += '/';
        key += part;
      }
      return KeyOutcome::of(std::move(key));
    }
    case Kind::FromInput: {
      if (!tenant) return KeyOutcome::refused();
      const core::Value* value = inputs.find(strategy.field());
      // An absent field yields no key rather than a refusal, which keeps the refused outcome tied
      // to a missing tenant.
      if (value == nullptr) return KeyOutcome::no_key();
      std::string key = "custom:";
      key += escape_key_component(*tenant);
      for (std::string_view part : {workflow_hash, node_id}) {
        key += '/';
        key += part;
      }
      key += '/';
      value->append_text(key);
      return KeyOutcome::of(std::move(key));
    }
  }
  return KeyOutcome::no_key();
}

}  // namespace verided::infra::idempotency
