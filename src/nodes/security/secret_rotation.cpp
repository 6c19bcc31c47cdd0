// SecretRotationNode: whether a secret is due under a rotation policy (age, length,
// special characters) and, when it is, a replacement of its kind from the operating
// system's random source.
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>

#include "core/result_try.hpp"
#include "core/utf8.hpp"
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

constexpr std::int64_t kSecondsPerDay = 86400;
// The longest secret the node generates or demands; beyond it a policy is refused rather
// than served with an allocation of the asked size.
constexpr std::int64_t kMaxMinLength = 65536;
constexpr std::string_view kLettersDigits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kPasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+";

// The kinds of secret it makes; "certificate" is a random text of the 62 letters and digits.
enum class SecretType { ApiKey, Password, JwtSecret, Certificate };

// The policy is read field by field when the node runs; a creation time is a Unix time or an
// ISO 8601 text, so it is declared of any kind and read by the time reader.
const workflow::NodeSettings& rotation_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "secret_type",
       .kind = SettingKind::Word,
       .description = "api_key, password, jwt_secret, or certificate",
       .required = true,
       .words = {"api_key", "password", "jwt_secret", "certificate"}},
      {.key = "current_value", .kind = SettingKind::Text, .description = "Current secret value", .required = true},
      {.key = "rotation_policy",
       .kind = SettingKind::Object,
       .description = "Rotation policy configuration",
       .default_value = Value(ValueMap{}),
       .members = {{.key = "max_age_days",
                    .kind = SettingKind::Count,
                    .description = "Age in whole days at which the secret is due; also the lifetime of a new one",
                    .default_value = Value(std::int64_t{90})},
                   {.key = "min_length",
                    .kind = SettingKind::Count,
                    .description = "Minimum length of the current secret in bytes; also the least generated length",
                    .default_value = Value(std::int64_t{32}),
                    .max_integer = kMaxMinLength},
                   {.key = "require_special",
                    .kind = SettingKind::Bool,
                    .description = "Whether the secret must hold a character that is no letter or digit",
                    .default_value = Value(false)}}},
      {.key = "created_at",
       .description = "Unix timestamp when current secret was created, or an ISO 8601 time with its offset"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> rotation_outputs(builtin::Describe d) {
  return builtin::make_params({{"rotation_needed", K::Boolean, false, std::nullopt, ""},
                               {"rotation_reason", K::String, false, std::nullopt, ""},
                               {"expires_at", K::Integer, false, std::nullopt, ""},
                               {"new_value", K::String, false, std::nullopt, ""}},
                              d);
}

struct Policy {
  std::int64_t max_age_days = 90;
  std::int64_t min_length = 32;
  bool require_special = false;
};

// The policy as its declaration read it: each member given or its default. An age limit of
// another kind or below zero is refused, never the 90-day default in its place.
Policy read_policy(const settings::Values& policy) {
  return Policy{.max_age_days = static_cast<std::int64_t>(policy.count("max_age_days")),
                .min_length = static_cast<std::int64_t>(policy.count("min_length")),
                .require_special = policy.flag("require_special")};
}

// Letters and numbers of every script count as alphanumeric; anything else is special.
bool has_special(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const core::utf8::Sequence seq = core::utf8::next(text, i);
    i += seq.length;
    if (!seq.valid) return true;
    const auto c = static_cast<UChar32>(seq.scalar);
    const int8_t type = u_charType(c);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

std::vector<std::string> rotation_reasons(const Policy& policy, std::string_view current,
                                          std::optional<std::int64_t> created_at, std::int64_t now) {
  std::vector<std::string> reasons;
  if (created_at) {
    // The difference of two 64-bit times needs 65 bits; the day count fits in 64 again.
    const auto age = static_cast<std::int64_t>((static_cast<__int128>(now) - *created_at) / kSecondsPerDay);
    if (age >= policy.max_age_days)
      reasons.push_back(fmt::format("secret is {} days old (max: {})", age, policy.max_age_days));
  }
  if (static_cast<std::int64_t>(current.size()) < policy.min_length)
    reasons.push_back(fmt::format("secret length {} is below minimum {}", current.size(), policy.min_length));
  if (policy.require_special && !has_special(current)) reasons.emplace_back("secret does not contain special characters");
  return reasons;
}

Result<std::string, NodeError> new_secret(SecretType secret_type, std::size_t length) {
  switch (secret_type) {
    case SecretType::JwtSecret: {
      VERIDED_TRY(bytes, os_random_bytes(length));
      return core::base64::encode(*bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
    }
    case SecretType::Password: return os_random_chars(length, kPasswordAlphabet, 64);
    case SecretType::ApiKey: {
      VERIDED_TRY(body, os_random_chars(length, kLettersDigits, 32));
      return "verided_" + *body;
    }
    case SecretType::Certificate: break;
  }
  return os_random_chars(length, kLettersDigits, 64);
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  if (reasons.empty()) return "no rotation needed";
  return fmt::format("{}", fmt::join(reasons, "; "));
}

async::Task<NodeResult> rotate_secret(const settings::Values&, settings::Values read, ValueMap in) {
  const auto secret_type = static_cast<SecretType>(read.word("secret_type"));
  const std::string current = read.text("current_value").str();
  const Policy policy = read_policy(read.members("rotation_policy"));
  // A creation time of another kind is refused: read as absent, the age check would be
  // skipped and an old secret reported as needing no rotation.
  VERIDED_CO_TRY(given_created_at, node_config::optional_unix_seconds(in, "created_at"));
  const std::optional<std::int64_t> created_at = *given_created_at;
  const std::int64_t now = unix_seconds_now();
  std::int64_t lifetime = 0;
  std::int64_t expires_at = 0;
  if (__builtin_mul_overflow(policy.max_age_days, kSecondsPerDay, &lifetime) ||
      __builtin_add_overflow(now, lifetime, &expires_at))
    co_return std::unexpected(NodeError::invalid_input("rotation_policy",
                                                       "max_age_days whose expiry fits a 64-bit Unix time",
                                                       fmt::format("max_age_days {}", policy.max_age_days)));
  const std::vector<std::string> reasons = rotation_reasons(policy, current, created_at, now);
  Value new_value;
  if (!reasons.empty()) {
    VERIDED_CO_TRY(secret,
                new_secret(secret_type, static_cast<std::size_t>(std::max<std::int64_t>(32, policy.min_length))));
    new_value = Value::from_string(std::move(*secret));
  }
  co_return ValueMap{{"rotation_needed", !reasons.empty()},
                     {"rotation_reason", Value::from_string(join_reasons(reasons))},
                     {"expires_at", expires_at},
                     {"new_value", std::move(new_value)}};
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> secret_rotation_factory() {
  return declared_factory("SecretRotationNode", rotation_settings(), &rotation_outputs, &rotate_secret);
}

}  // namespace verided::nodes::security
