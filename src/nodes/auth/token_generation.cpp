// TokenGenerationNode (authentication variant): one random token per execution in one of
// five formats, with an optional prefix, and the token's BLAKE3 digest (what the API-key
// node compares against). Stateless.
#include <array>
#include <fmt/format.h>

#include "core/blake3.hpp"
#include "core/base64.hpp"
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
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
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::uint64_t kMaxLength = 1024;
constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::vector<workflow::ParamDef> token_inputs(Describe d) {
  return builtin::make_params(
      {{"format", K::String, false, std::nullopt, "Token format: 'hex', 'base64', 'base64url', 'alphanumeric', 'uuid'"},
       {"length", K::Integer, false, std::nullopt, "Token byte length (default 32)"},
       {"prefix", K::String, false, std::nullopt, "Optional token prefix (e.g. 'sk_')"}},
      d);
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

std::optional<std::string> token_body(std::string_view format, std::uint64_t n) {
  if (format == "hex") return hex_lower(random_bytes(n));
  if (format == "base64") return core::base64::encode(random_bytes(n));
  if (format == "base64url") return core::base64::encode(random_bytes(n), core::base64::Alphabet::Url, core::base64::Padding::Without);
  if (format == "alphanumeric") return alphanumeric(n);
  if (format == "uuid") return core::Uuid::new_v4().to_string();
  return std::nullopt;
}

async::Task<NodeResult> generate_token(ValueMap in) {
  static constexpr std::array<std::string_view, 5> kTokenFormats{"hex", "base64", "base64url", "alphanumeric", "uuid"};
  VERIDED_CO_TRY(length_given, node_config::integer_or(in, "length", 32));
  // Checked signed, so -1 is refused as -1 rather than as an unsigned count.
  if (*length_given < 1 || *length_given > static_cast<std::int64_t>(kMaxLength))
    co_return std::unexpected(NodeError::invalid_input("length", "between 1 and 1024", fmt::format("{}", *length_given)));
  const auto length = static_cast<std::uint64_t>(*length_given);
  VERIDED_CO_TRY(format_at, node_config::word_or(in, "format", kTokenFormats, 0));
  const std::string_view format = kTokenFormats[*format_at];
  VERIDED_CO_TRY(prefix_given, node_config::text_or(in, "prefix", ""));
  const std::string prefix = std::move(*prefix_given);
  auto body = token_body(format, length);
  if (!body) co_return std::unexpected(NodeError::execution_failed("no token body for a known format"));
  std::string token = prefix + *body;
  std::string hash = core::blake3_hex(token);
  co_return ValueMap{{"hash", Value::from_string(std::move(hash))}, {"token", Value::from_string(std::move(token))}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> token_generation_factory() {
  return builtin::function_node_factory(catalogue::row("TokenGenerationNode", "auth"),
                                        {token_inputs(Describe::No), token_outputs(Describe::No)},
                                        {token_inputs(Describe::Yes), token_outputs(Describe::Yes)}, &generate_token);
}

}  // namespace verided::nodes::auth
