// The security family's TokenGenerationNode: a random token drawn straight from the
// operating system's random source, with an estimate of its entropy. The authentication
// family files a type of the same name first, so a full library keeps that one; this
// variant serves registries that hold the security family alone.
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/uuid.hpp"
#include "core/base64.hpp"
#include "nodes/node_config.hpp"
#include "nodes/security/security_common.hpp"
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

// Far beyond any token anyone stores, and small enough that a request cannot make the
// node allocate without bound.
constexpr std::int64_t kMaxLength = 65536;
// Bits carried by one character picked evenly from the 62 in kAlphabet; it has to change along
// with the alphabet. 32 characters are reported as about 190.5 bits.
constexpr double kLog2Of62 = 5.954196310386875;
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The defaults declared here restate the fallbacks generate_token applies itself: 32 in
// token_length and index 0, "hex", in kFormats. Change both places together.
std::vector<workflow::ParamDef> token_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"length", K::Integer, false, Value(32), "Token length in characters (default 32)"},
       {"format", K::String, false, Value("hex"), "hex, base64, alphanumeric, or uuid"},
       {"prefix", K::String, false, std::nullopt, "Optional prefix for the token"}},
      d);
}

std::vector<workflow::ParamDef> token_outputs(builtin::Describe d) {
  return builtin::make_params({{"token", K::String, false, std::nullopt, "Generated token"},
                               {"entropy_bits", K::Float, false, std::nullopt, "Estimated entropy in bits"}},
                              d);
}

struct TokenBody {
  std::string text;
  double entropy_bits;
};

// Accepts 1 to kMaxLength and gives 32 when the input is absent. The range is checked on the
// signed value, since a cast of -1 to std::size_t would give a huge length.
Result<std::size_t, NodeError> token_length(const ValueMap& in) {
  VERIDED_TRY(given, node_config::integer_or(in, "length", 32));
  const std::int64_t length = *given;
  if (length == 0) return std::unexpected(NodeError::invalid_input("length", "positive integer", "0"));
  if (length < 0 || length > kMaxLength)
    return std::unexpected(NodeError::invalid_input(
        "length", fmt::format("positive integer of at most {}", kMaxLength), fmt::format("{}", length)));
  return static_cast<std::size_t>(length);
}

// Draws four bytes for each character and reduces them modulo 62. 2^32 is 62 * 69,273,666 + 4, so
// the characters are almost equally likely; a single byte (256 = 62 * 4 + 8) would favour the
// first eight clearly. If a draw fails, the partial text is dropped and the error returned.
Result<std::string, NodeError> alphanumeric(std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t raw[4];
    VERIDED_TRY(filled, os_random(raw));
    std::uint32_t r = 0;
    std::memcpy(&r, raw, sizeof r);
    out.push_back(kAlphabet[r % kAlphabet.size()]);
  }
  return out;
}

// An error means the random source failed; an empty optional means the format is not one of those
// handled here.
Result<std::optional<TokenBody>, NodeError> make_body(std::string_view format, std::size_t n) {
  const double chars = static_cast<double>(n);
  if (format == "hex") {
    // Each byte gives two digits, so an odd length rounds up and is cut: n = 5 draws 3 bytes,
    // encodes 6 digits and keeps 5, worth 20 bits.
    VERIDED_TRY(bytes, os_random_bytes((n + 1) / 2));
    return TokenBody{hex_lower(*bytes).substr(0, n), chars * 4.0};
  }
  if (format == "base64") {
    // This is 3n/4 rounded up, which gives every kept character six random bits. n = 5 draws 4
    // bytes, which encode to 6 characters without padding, and the last, only partly random one is
    // cut off.
    VERIDED_TRY(bytes, os_random_bytes(3 * n / 4 + (n % 4 != 0 ? 1 : 0)));
    return TokenBody{core::base64::encode(*bytes, core::base64::Alphabet::Url, core::base64::Padding::Without).substr(0, n), chars * 6.0};
  }
  if (format == "alphanumeric") {
    VERIDED_TRY(text, alphanumeric(n));
    return TokenBody{std::move(*text), chars * kLog2Of62};
  }
  // The requested length has no effect here. Version 4 fixes 6 of the 128 bits, which leaves 122.
  if (format == "uuid") return TokenBody{core::Uuid::new_v4().to_string(), 122.0};
  return std::optional<TokenBody>();
}

// The length is checked first, so a bad one is refused even for uuid, which does not use it. The
// prefix counts towards neither the length nor the entropy.
async::Task<NodeResult> generate_token(ValueMap in) {
  VERIDED_CO_TRY(length, token_length(in));
  static constexpr std::array<std::string_view, 4> kFormats{"hex", "base64", "alphanumeric", "uuid"};
  VERIDED_CO_TRY(format_at, node_config::word_or(in, "format", kFormats, 0));
  const std::string_view format = kFormats[*format_at];
  VERIDED_CO_TRY(prefix_given, node_config::text_or(in, "prefix", ""));
  const std::string prefix = std::move(*prefix_given);
  VERIDED_CO_TRY(body, make_body(format, *length));
  // Reached only if kFormats gains a word that make_body has no branch for.
  if (!*body) co_return std::unexpected(NodeError::execution_failed("no token body for a known format"));
  co_return ValueMap{{"token", Value::from_string(prefix + (*body)->text)}, {"entropy_bits", (*body)->entropy_bits}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> token_generation_factory() {
  return stateless_factory("TokenGenerationNode", &token_inputs, &token_outputs, &generate_token);
}

}  // namespace verided::nodes::security
