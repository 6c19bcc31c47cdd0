// JWTAuthNode: signs and validates JSON Web Tokens (compact JWS) with HS256/384/512,
// RS256/384/512 and ES256/384, under the key-size and time-claim rules every verifier
// shares (crypto/jwt_rules.hpp): "nbf" and "iat" are judged as "exp" is, with 60 seconds of
// leeway, and an HS key is at least as long as its hash output. Validation reports an unusable token as `valid` false, with
// a debug event naming the cause; asymmetric signing needs the node's configuration and
// runs under its budgets. The secret or key never appears in an output, message or event.
#include <array>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "crypto/jws.hpp"
#include "crypto/jws_header.hpp"
#include "crypto/jwt_rules.hpp"
#include "core/json/reader.hpp"
#include "core/base64.hpp"
#include "core/json/writer.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/auth/internal/sign_limits.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/text_helpers.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;
using settings::SettingKind;
using settings::SettingRead;

// The constructor, the catalogue row and the construction-time settings read all use this one
// name, so they cannot drift apart.
constexpr std::string_view kJwtTypeName = "JWTAuthNode";
constexpr std::string_view kTarget = "verided_nodes::auth::jwt_auth";
constexpr std::int64_t kDefaultExpiry = 3600;
constexpr std::int64_t kLeeway = 60;

// The order must follow the words of the "mode" setting, since read_settings casts the word's
// index to this type: "validate" is 0 and "sign" is 1.
enum class JwtMode { Validate, Sign };

// The algorithms this node signs and validates with, in the order of the algorithm's words;
// any other name, "none" and PS256 included, is refused.
constexpr std::array<crypto::jws::Alg, 8> kAlgorithms{
    crypto::jws::Alg::HS256, crypto::jws::Alg::HS384, crypto::jws::Alg::HS512, crypto::jws::Alg::RS256,
    crypto::jws::Alg::RS384, crypto::jws::Alg::RS512, crypto::jws::Alg::ES256, crypto::jws::Alg::ES384};

// The payload is signed as given: claims that are no object get no time claims. The signing
// budgets are judged together (sign_limits) once each is of its kind.
const workflow::NodeSettings& jwt_settings() {
  // Settings marked Construction are read once in jwt_auth_factory, the others on each run.
  // "token" and "payload" are not marked required because each serves one mode only;
  // validate_token and sign_token ask for them.
  static const workflow::NodeSettings declared{{
      {.key = "mode",
       .kind = SettingKind::Word,
       .description = "Operation mode: 'validate' or 'sign' (default: 'validate')",
       .default_value = Value("validate"),
       .words = {"validate", "sign"}},
      {.key = "token", .kind = SettingKind::Text, .description = "JWT token to validate (validate mode)"},
      {.key = "secret", .kind = SettingKind::Text, .description = "Secret for HMAC or PEM key for RSA/EC",
       .required = true},
      {.key = "algorithm",
       .kind = SettingKind::Word,
       .description = "Algorithm: HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384 (default: HS256)",
       .default_value = Value("HS256"),
       .words = {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384"}},
      {.key = "validate_exp", .kind = SettingKind::Bool,
       .description = "Whether to validate token expiration (default: true)", .default_value = Value(true)},
      {.key = "payload", .description = "Claims payload for token creation (sign mode)"},
      // A token that expires as it is signed, or before, would be refused by every reader.
      {.key = "expiry_seconds", .kind = SettingKind::Count,
       .description = "Token expiry in seconds for sign mode, at least 1 (default: 3600)",
       .default_value = Value(kDefaultExpiry), .min_integer = 1},
      {.key = "allow_asymmetric_signing",
       .kind = SettingKind::Bool,
       .read = SettingRead::Construction,
       .description = "Whether this node may sign with RS and ES keys (default: false)",
       .default_value = Value(false)},
      {.key = "max_asymmetric_signs_per_minute",
       .kind = SettingKind::Integer,
       .read = SettingRead::Construction,
       .description = "Asymmetric signatures this node may make per minute (1 to 4294967295); required when it may sign so"},
      {.key = "max_process_asymmetric_signs_per_minute",
       .kind = SettingKind::Integer,
       .read = SettingRead::Construction,
       .description = "Lowers the process-wide ceiling of asymmetric signatures per minute (1 to 600)"},
  }};
  return declared;
}

// The node is built with the described form and the catalogue entry with the undescribed one; both
// come from this list, so an added output reaches both.
std::vector<workflow::ParamDef> jwt_outputs(Describe d) {
  return builtin::make_params({{"claims", K::Object, false, std::nullopt, "Decoded JWT claims"},
                               {"valid", K::Boolean, false, std::nullopt, "Whether the token is valid"},
                               {"subject", K::String, false, std::nullopt, "Subject (sub) claim if present"},
                               {"expires_at", K::Integer, false, std::nullopt, "Expiration timestamp (exp claim)"},
                               {"token", K::String, false, std::nullopt, "Generated JWT token (sign mode)"}},
                              d);
}

// What both modes need, filled only by read_settings, so the secret's length has already been
// checked against alg.
struct Settings {
  std::string secret;
  crypto::jws::Alg alg;
  bool sign;
};

Result<Settings, NodeError> read_settings(const settings::Values& now) {
  // Declared required: a run without it is refused before here.
  std::string secret = now.text("secret").str();
  // The word's position indexes kAlgorithms: "RS256" is the fourth word, index 3, and yields
  // Alg::RS256. Reordering only one of the two lists would silently select another algorithm.
  const crypto::jws::Alg alg = kAlgorithms[now.word("algorithm")];
  // Applies to signing and validating alike. A 20-byte secret under HS256, whose hash output is 32
  // bytes, is refused here, and the error gives its length but not its content.
  if (!crypto::jwt::check_hmac_key(alg, secret.size()))
    return std::unexpected(NodeError::invalid_input(
        "secret", fmt::format("at least {} characters for {}", crypto::jwt::min_hmac_key_bytes(alg), crypto::jws::alg_name(alg)),
        fmt::format("{} characters", secret.size())));
  return Settings{std::move(secret), alg, static_cast<JwtMode>(now.word("mode")) == JwtMode::Sign};
}

// Turns a key failure of the RSA and EC algorithms into text; the wording tells a signing key from
// a validating one.
std::string key_error_text(crypto::jws::Alg alg, const std::string& detail, bool signing) {
  const char* kind = crypto::jws::family(alg) == crypto::jws::Family::Rsa ? "RSA" : "EC";
  return signing ? fmt::format("invalid {} PEM key for signing: {}", kind, detail)
                 : fmt::format("invalid {} PEM key: {}", kind, detail);
}

// Cheap refusals come before costly work: the payload is looked up first, then an asymmetric
// algorithm must obtain its permit, and only then is the token assembled and signed.
NodeResult sign_token(const Settings& s, const settings::Values& given, const ValueMap& in,
                      sign_limits::AsymmetricSignLimiter* limiter) {
  const Value* payload = in.find("payload");
  // An absent payload is an error of the run rather than a token with empty claims.
  if (payload == nullptr) return std::unexpected(NodeError::missing_input("payload"));
  const auto expiry_seconds = static_cast<std::int64_t>(given.count("expiry_seconds"));
  Json claims = payload->to_json();
  // HMAC signing uses no budget. For RS and ES the permit is taken before the private-key
  // operation, and nothing below gives it back, so an attempt that fails later still counts. The
  // limiter is null when the node was made without asymmetric signing.
  if (!crypto::jws::is_hmac(s.alg))
    if (auto permit = sign_limits::acquire_asymmetric_sign_permit(limiter, crypto::jws::alg_name(s.alg)); !permit)
      return std::unexpected(std::move(permit.error()));
  // One clock reading serves both claims, so "exp" minus "iat" is exactly the expiry: 1700000000
  // with 3600 seconds gives 1700003600.
  const std::int64_t now = unix_seconds();
  std::int64_t exp = 0;
  // Signed overflow is undefined behaviour in C++, so the sum is checked, and a huge expiry
  // becomes an input error instead of a wrapped timestamp.
  if (__builtin_add_overflow(now, expiry_seconds, &exp))
    return std::unexpected(NodeError::invalid_input("expiry_seconds", "an expiry that fits a signed 64-bit timestamp",
                                                    fmt::format("{}", expiry_seconds)));
  if (claims.is_object()) {
    claims.as_object().insert("iat", Json(now));
    claims.as_object().insert("exp", Json(exp));
  }
  // The header's members in this order, not sorted.
  const std::string header = fmt::format("{{\"typ\":\"JWT\",\"alg\":\"{}\"}}", crypto::jws::alg_name(s.alg));
  // The signature covers this exact text, header and claims already encoded, so it is built once
  // and reused as the start of the token. For HS256 the 27 header bytes become 36 characters, as
  // no padding is added.
  std::string signing_input = core::base64::encode(header, core::base64::Alphabet::Url, core::base64::Padding::Without) + "." + core::base64::encode(core::json::to_text(claims), core::base64::Alphabet::Url, core::base64::Padding::Without);
  auto signature = crypto::jws::sign_with_text_key(s.alg, s.secret, signing_input);
  if (!signature) {
    const crypto::jws::Error& e = signature.error();
    // A bad key gets the text that names its kind; any other failure keeps the signer's own
    // detail.
    return std::unexpected(NodeError::execution_failed(e.kind == crypto::jws::Failure::Key
                                                           ? key_error_text(s.alg, e.detail, true)
                                                           : fmt::format("JWT signing failed: {}", e.detail)));
  }
  std::string token = signing_input + "." + core::base64::encode(*signature, core::base64::Alphabet::Url, core::base64::Padding::Without);
  return ValueMap{{"expires_at", Value(exp)}, {"token", Value::from_string(std::move(token))}, {"valid", Value(true)}};
}

// The claims of a token that passes every check, or the reason it does not.
Result<Json, std::string> decode_token(const Settings& s, std::string_view token, bool validate_exp) {
  // Exactly two dots are required: in "a.b.c" they stand at 1 and 3, so the claims are the one
  // character from position 2. A further dot is refused, which also rules out the five-part
  // encrypted form.
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return std::unexpected(std::string("JWT validation failed: the token is not three dot-separated segments"));
  const auto header_bytes = core::base64::decode_unpadded(token.substr(0, first), core::base64::Alphabet::Url);
  const auto claims_bytes = core::base64::decode_unpadded(token.substr(first + 1, second - first - 1), core::base64::Alphabet::Url);
  const auto signature = core::base64::decode_unpadded(token.substr(second + 1), core::base64::Alphabet::Url);
  // All three segments must decode before any of them is interpreted.
  if (!header_bytes || !claims_bytes || !signature)
    return std::unexpected(std::string("JWT validation failed: a segment is not unpadded base64url"));
  auto header = core::json::parse(*header_bytes);
  if (!header || !header->is_object()) return std::unexpected(std::string("JWT validation failed: the header is not a JSON object"));
  const Json* alg = header->find("alg");
  // The node's setting decides the algorithm and the header only has to agree: a token headed
  // "HS256" fails on a node set to RS256. A missing or non-string "alg" fails the same way.
  if (alg == nullptr || !alg->is_string() || alg->as_string() != crypto::jws::alg_name(s.alg))
    return std::unexpected(std::string("JWT validation failed: the token's algorithm is not the one accepted"));
  // Checked over the received characters up to the second dot, not over re-written JSON, whose
  // spacing or member order could differ from what was signed. The claims are parsed only after
  // this succeeds.
  auto verified = crypto::jws::verify_with_text_key(s.alg, s.secret, token.substr(0, second), *signature);
  // An error means the check could not be carried out, for example with an unusable key; a false
  // result below means it ran and the signature did not match.
  if (!verified) {
    const crypto::jws::Error& e = verified.error();
    return std::unexpected(e.kind == crypto::jws::Failure::Key ? key_error_text(s.alg, e.detail, false)
                                                       : fmt::format("JWT validation failed: {}", e.detail));
  }
  if (!*verified) return std::unexpected(std::string("JWT validation failed: invalid signature"));
  // "crit" lists header extensions a reader must understand (RFC 7515), so even a correctly signed
  // token is refused when this check fails.
  if (auto crit = crypto::jws::check_critical_header(*header); !crit)
    return std::unexpected("JWT validation failed: " + crit.error());
  auto claims = core::json::parse(*claims_bytes);
  if (!claims) return std::unexpected(fmt::format("JWT validation failed: the claims are not JSON: {}", claims.error().to_string()));
  // Claims such as an array or a number cannot carry "exp", so they fail when expiry is validated.
  // With validation off they are returned as they are, skipping the audience and time checks
  // below.
  if (!claims->is_object()) {
    if (validate_exp) return std::unexpected(std::string("JWT validation failed: the exp claim is missing"));
    return std::move(*claims);
  }
  // No setting names an expected audience, so the presence of "aud" is enough to refuse the token,
  // whatever its value.
  if (claims->find("aud") != nullptr)
    return std::unexpected(std::string("JWT validation failed: an audience claim is present and none is expected"));
  const crypto::jwt::TimeRules rules{unix_seconds(), kLeeway, validate_exp, true};
  // Runs even when validate_exp is false; the flag is passed along in the rules instead of
  // skipping the call.
  if (auto times = crypto::jwt::check_time_claims(*claims, rules); !times)
    return std::unexpected("JWT validation failed: " + times.error().text);
  // The explicit move is needed because claims is a Result wrapping the Json; returning *claims
  // alone would copy it.
  return std::move(*claims);
}

// A missing "token" input fails the node, whereas a token that is present but unusable is an
// ordinary result with "valid" false, which a workflow can branch on.
NodeResult validate_token(const Settings& s, const settings::Values& now) {
  VERIDED_TRY(token, required_text(now, "token"));
  auto claims = decode_token(s, *token, now.flag("validate_exp"));
  if (!claims) {
    // The event alone carries the reason; the outputs show just "valid" false and empty claims. A
    // PEM key that cannot be read ends up here too, so this is where to tell it from a bad
    // signature.
    observability::emit(observability::Level::Debug, kTarget, "JWT validation failed", {{"error", claims.error()}});
    return ValueMap{{"claims", Value(ValueMap{})}, {"valid", Value(false)}};
  }
  ValueMap out{{"valid", Value(true)}};
  // The "claims" output is declared an object, so claims of another kind are represented by an
  // empty one while "valid" stays true.
  if (!claims->is_object()) {
    out.insert("claims", Value(ValueMap{}));
    return out;
  }
  // "subject" and "expires_at" are set only when the claim has the declared kind. A numeric "sub"
  // gives no "subject" but can still be found in "claims".
  if (const Json* sub = claims->find("sub"); sub != nullptr && sub->is_string()) out.insert("subject", Value(sub->as_string()));
  if (const Json* exp = claims->find("exp"); exp != nullptr && exp->if_int() != nullptr) out.insert("expires_at", Value(*exp->if_int()));
  out.insert("claims", Value::from_json(*claims));
  return out;
}

// Runs keep nothing in the node except the limiter's count. execute is const, yet it can spend
// budget because constness does not pass through the unique_ptr, and the limiter guards its count
// with its own mutex.
class JwtAuthNode final : public builtin::BuiltinNode {
 public:
  explicit JwtAuthNode(std::optional<std::uint32_t> limit)
      : BuiltinNode(kJwtTypeName, workflow::declared_inputs(jwt_settings(), true), jwt_outputs(Describe::Yes)) {
    // The first window of the budget opens when the node is made, not at its first signature.
    if (limit) limiter_ = std::make_unique<sign_limits::AsymmetricSignLimiter>(*limit, sign_limits::Clock::now());
  }

  async::Task<NodeResult> execute(ValueMap in, workflow::ExecutionContext) const override {
    // The work is done in one go without suspending, so run may borrow the inputs held in this
    // coroutine's frame.
    co_return run(in);
  }

 private:
  NodeResult run(const ValueMap& in) const {
    // Settings are read anew on each run, so mode, algorithm and secret may differ between runs of
    // the same node.
    VERIDED_TRY(now, settings::read_when_run(jwt_settings(), in));
    VERIDED_TRY(chosen, read_settings(*now));
    // Validation never receives the limiter: checking RS and ES signatures costs no budget.
    return chosen->sign ? sign_token(*chosen, *now, in, limiter_.get()) : validate_token(*chosen, *now);
  }

  // Null means that the node was made without permission for asymmetric signing.
  std::unique_ptr<sign_limits::AsymmetricSignLimiter> limiter_;
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> jwt_auth_factory() {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kJwtTypeName, "auth"), {}, jwt_outputs(Describe::No)),
                         jwt_settings()),
      [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // These steps run when the node is made, so a bad signing budget stops its construction
        // instead of failing a later run.
        VERIDED_TRY(made, settings::read_when_made(kJwtTypeName, jwt_settings(), config));
        // Besides returning this node's limit, the call asserts the process-wide ceiling, an
        // effect that outlives the node.
        VERIDED_TRY(limit, sign_limits::read_instance_limit(*made));
        return std::make_unique<JwtAuthNode>(*limit);
      });
}

}  // namespace verided::nodes::auth
