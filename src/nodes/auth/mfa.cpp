// MFANode: TOTP (RFC 6238) and HOTP (RFC 4226) codes from a Base32 secret, and one-time
// backup codes kept by the caller as BLAKE3 digests. Stateless: the caller stores the
// secret, the counter and the digests, and drops a used backup digest itself.
//
// `digits` must be 1..9 and `period` at least 1 wherever they are used, and the TOTP
// window 0..10: a longer code overflows the modulus, a zero period divides by zero and
// every window step costs an HMAC.
#include <fmt/format.h>

#include "core/blake3.hpp"
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/auth/auth_nodes.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/auth/internal/otp.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::auth {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using settings::SettingKind;
using workflow::ParamType;
using K = ParamType::Kind;

// Size of one generated set; the codes and their digests both have this many elements.
constexpr int kBackupCodes = 10;

// The order must match the words of the "mode" setting, because run_mfa casts the word's position
// to this enum: "hotp_validate" is the third word, so position 2 becomes HotpValidate.
enum class MfaMode { TotpValidate, TotpGenerate, HotpValidate, BackupGenerate, BackupValidate };

// The code's length, the period and the window are judged where a mode uses them, so the
// backup modes run whatever they hold. The secret is needed by the one-time-password modes
// alone.
const workflow::NodeSettings& mfa_settings() {
  // The window, digits and period have defaults, so the modes read them without testing for
  // presence. The counter has none, which is why hotp_validate tests for it.
  static const workflow::NodeSettings declared{{
      {.key = "mode",
       .kind = SettingKind::Word,
       .description = "Mode: totp_validate, totp_generate, hotp_validate, backup_generate, backup_validate",
       .default_value = Value("totp_validate"),
       .words = {"totp_validate", "totp_generate", "hotp_validate", "backup_generate", "backup_validate"}},
      {.key = "secret", .kind = SettingKind::Text, .description = "Base32-encoded shared secret"},
      {.key = "code", .kind = SettingKind::Text, .description = "OTP code to validate"},
      {.key = "window", .kind = SettingKind::Integer, .description = "Time window tolerance (default 1)",
       .default_value = Value(otp::kDefaultWindow)},
      {.key = "counter", .kind = SettingKind::Integer, .description = "HOTP counter value"},
      {.key = "digits", .kind = SettingKind::Integer, .description = "Number of OTP digits (default 6)",
       .default_value = Value(otp::kDefaultDigits)},
      {.key = "period", .kind = SettingKind::Integer, .description = "TOTP period in seconds (default 30)",
       .default_value = Value(otp::kDefaultPeriod)},
      {.key = "backup_hashes",
       .kind = SettingKind::Array,
       .description = "Array of blake3 hashes of valid backup codes",
       .element = SettingKind::Text},
  }};
  return declared;
}

// Each mode fills only some of these. The three validating modes give "valid", both TOTP modes
// give "time_remaining", hotp_validate adds "next_counter", totp_generate gives "code", and
// backup_generate gives the two backup lists.
std::vector<workflow::ParamDef> mfa_outputs(Describe d) {
  return builtin::make_params(
      {{"valid", K::Boolean, false, std::nullopt, "Whether the code is valid"},
       {"time_remaining", K::Integer, false, std::nullopt, "Seconds until next TOTP rotation"},
       {"next_counter", K::Integer, false, std::nullopt, "Next HOTP counter value"},
       {"code", K::String, false, std::nullopt, "Generated OTP code"},
       {"backup_codes", ParamType::array_of(K::String), false, std::nullopt, "Generated backup codes"},
       {"backup_hashes", ParamType::array_of(K::String), false, std::nullopt, "Blake3 hashes of generated backup codes"}},
      d);
}

// The result holds raw key bytes, not text, so it may contain zero bytes and has to be passed on
// with its length. A missing secret and a badly encoded one both come back as errors.
Result<std::string, NodeError> read_key(const settings::Values& now) {
  VERIDED_TRY(secret, required_text(now, "secret"));
  return otp::decode_base32_secret(*secret);
}

// The code's length and the period, each judged.
Result<void, NodeError> check_totp_shape(const settings::Values& now) {
  // Digits are judged first, so when both values are out of range the error names "digits".
  if (auto ok = otp::check_digits(now.integer("digits")); !ok) return ok;
  return otp::check_period(now.integer("period"));
}

// A clock set before 1970 counts as 0; casting the negative value directly would wrap to a huge
// unsigned time and a meaningless step.
std::uint64_t now_seconds() {
  const std::int64_t now = unix_seconds();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The result lies between 1 and the period and is never 0. With a period of 30, time 59 gives 30 -
// 29 = 1, and time 60 gives 30 because a new step has just begun. The period must already have
// passed check_totp_shape, since it is the divisor.
std::int64_t time_remaining(std::uint64_t now, std::int64_t period) {
  const auto p = static_cast<std::uint64_t>(period);
  return static_cast<std::int64_t>(p - now % p);
}

// TOTP is HOTP with the number of whole periods since the epoch as its counter: at time 59 with a
// period of 30 the counter is 1. The shape check comes first because both the division and the
// narrowing of the digits depend on it.
NodeResult totp_generate(const settings::Values& now) {
  if (auto ok = check_totp_shape(now); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(key, read_key(now));
  const std::int64_t period = now.integer("period");
  // The clock is read once, so the code and "time_remaining" describe the same step even if the
  // period rolls over meanwhile.
  const std::uint64_t at = now_seconds();
  std::string code = otp::hotp_code(*key, at / static_cast<std::uint64_t>(period),
                                    static_cast<std::uint32_t>(now.integer("digits")));
  return ValueMap{{"code", Value::from_string(std::move(code))}, {"time_remaining", Value(time_remaining(at, period))}};
}

// A wrong code is a normal result with "valid" false; errors are kept for inputs that are missing
// or out of range. The window is judged before the casts below, so a negative value cannot turn
// into an enormous unsigned one.
NodeResult totp_validate(const settings::Values& now) {
  if (auto ok = check_totp_shape(now); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(key, read_key(now));
  VERIDED_TRY(code, required_text(now, "code"));
  const std::int64_t window = now.integer("window");
  if (auto ok = otp::check_window(window); !ok) return std::unexpected(ok.error());
  const std::int64_t period = now.integer("period");
  const std::uint64_t at = now_seconds();
  const bool valid = otp::totp_matches(*key, *code, at, static_cast<std::uint64_t>(period),
                                       static_cast<std::uint32_t>(now.integer("digits")),
                                       static_cast<std::uint64_t>(window));
  return ValueMap{{"time_remaining", Value(time_remaining(at, period))}, {"valid", Value(valid)}};
}

NodeResult hotp_validate(const settings::Values& now) {
  // The period is not checked, as this mode does not use it.
  if (auto ok = otp::check_digits(now.integer("digits")); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(key, read_key(now));
  VERIDED_TRY(code, required_text(now, "code"));
  // Presence is tested instead of the value, because 0 is a usable counter.
  if (!now.has("counter")) return std::unexpected(NodeError::missing_input("counter"));
  const std::int64_t counter = now.integer("counter");
  // Only the given counter is tried, with no look-ahead to later ones.
  const bool valid = constant_time_equal(
      otp::hotp_code(*key, static_cast<std::uint64_t>(counter), static_cast<std::uint32_t>(now.integer("digits"))),
      *code);
  // The counter wraps as the unsigned moving factor it stands for.
  const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(counter) + 1);
  return ValueMap{{"next_counter", Value(next)}, {"valid", Value(valid)}};
}

// The two lists run in parallel, so the digest at an index belongs to the code at that index. The
// plain codes appear only in this result.
NodeResult backup_generate() {
  core::Array codes;
  core::Array hashes;
  for (int i = 0; i < kBackupCodes; ++i) {
    // The offset keeps each code at eight digits without a leading zero: a draw of 0 gives
    // 10000000 and a draw of 89999999 gives 99999999.
    std::string code = fmt::format("{}", 10'000'000 + random_below(90'000'000));
    // The digest has to be taken before the code is moved into its list.
    hashes.push_back(Value::from_string(core::blake3_hex(code)));
    codes.push_back(Value::from_string(std::move(code)));
  }
  return ValueMap{{"backup_codes", Value(std::move(codes))}, {"backup_hashes", Value(std::move(hashes))}};
}

// The digests are taken from the raw inputs and the code from the settings. A missing list is an
// error, while an empty one gives "valid" false. The result does not say which digest matched.
NodeResult backup_validate(const settings::Values& now, const ValueMap& in) {
  VERIDED_TRY(code, required_text(now, "code"));
  const core::Array* hashes = node_config::find_array(in, "backup_hashes");
  if (hashes == nullptr) return std::unexpected(NodeError::missing_input("backup_hashes"));
  const std::string digest = core::blake3_hex(*code);
  bool valid = false;
  // The loop carries on after a match, so its length does not depend on where the matching digest
  // stands. Elements that are not strings are skipped.
  for (const Value& h : *hashes)
    if (h.is_string() && constant_time_equal(h.if_string()->view(), digest)) valid = true;
  return ValueMap{{"valid", Value(valid)}};
}

// The first argument is unnamed because no mode needs it; everything is read from the settings and
// inputs of the current run, both held by value in the coroutine's frame.
async::Task<NodeResult> run_mfa(const settings::Values&, settings::Values now, ValueMap in) {
  switch (static_cast<MfaMode>(now.word("mode"))) {
    case MfaMode::TotpValidate: co_return totp_validate(now);
    case MfaMode::TotpGenerate: co_return totp_generate(now);
    case MfaMode::HotpValidate: co_return hotp_validate(now);
    case MfaMode::BackupGenerate: co_return backup_generate();
    // Leaves the switch for the return below, so every path through the function ends in a
    // co_return.
    case MfaMode::BackupValidate: break;
  }
  co_return backup_validate(now, in);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> mfa_factory() {
  return builtin::declared_function_factory(catalogue::row("MFANode", "auth"), mfa_settings(),
                                            &mfa_outputs, &run_mfa);
}

}  // namespace verided::nodes::auth
