// TokenGenerationNode (authentication variant): one random token per execution in one of
// five formats, with an optional prefix, and the token's BLAKE3 digest (what the API-key
// node compares against). Stateless.
#include "core/blake3.hpp"
#include "core/base64.hpp"
#include "core/uuid.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/function_node.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeResult;
using settings::SettingKind;
using K = workflow::ParamType::Kind;

constexpr std::int64_t kMaxLength = 1024;
constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

enum class TokenFormat { Hex, Base64, Base64Url, Alphanumeric, Uuid };

const workflow::NodeSettings& token_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "length",
       .kind = SettingKind::Count,
       .description = "Token byte length (default 32)",
       .default_value = Value(32),
       .min_integer = 1,
       .max_integer = kMaxLength},
      {.key = "format",
       .kind = SettingKind::Word,
       .description = "Token format: 'hex', 'base64', 'base64url', 'alphanumeric', 'uuid'",
       .default_value = Value("hex"),
       .words = {"hex", "base64", "base64url", "alphanumeric", "uuid"}},
      {.key = "prefix", .kind = SettingKind::Text, .description = "Optional token prefix (e.g. 'sk_')",
       .default_value = Value("")},
  }};
  return declared;
}

std::vector<workflow::ParamDef> token_outputs(Describe d) {
  return builtin::make_params({{"token", K::String, false, std::nullopt, "Generated token"},
                               {"hash", K::String, false, std::nullopt, "Blake3 hash of the generated token"}},
                              d);
}

std::string alphanumeric(std::uint64_t n) {
  std::string out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(kAlphanumeric[random_below(kAlphanumeric.size())]);
  return out;
}

std::string token_body(TokenFormat format, std::uint64_t n) {
  switch (format) {
    case TokenFormat::Hex: return hex_lower(random_bytes(n));
    case TokenFormat::Base64: return core::base64::encode(random_bytes(n));
    case TokenFormat::Base64Url:
      return core::base64::encode(random_bytes(n), core::base64::Alphabet::Url, core::base64::Padding::Without);
    case TokenFormat::Alphanumeric: return alphanumeric(n);
    case TokenFormat::Uuid: break;
  }
  return core::Uuid::new_v4().to_string();
}

async::Task<NodeResult> generate_token(const settings::Values&, settings::Values now, ValueMap) {
  const auto format = static_cast<TokenFormat>(now.word("format"));
  std::string token = now.text("prefix").str() + token_body(format, now.count("length"));
  std::string hash = core::blake3_hex(token);
  co_return ValueMap{{"hash", Value::from_string(std::move(hash))}, {"token", Value::from_string(std::move(token))}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> token_generation_factory() {
  return builtin::declared_function_factory(catalogue::row("TokenGenerationNode", "auth"), token_settings(),
                                            &token_outputs, &generate_token);
}

}  // namespace verided::nodes::auth
