// MFANode: TOTP (RFC 6238) and HOTP (RFC 4226) codes from a Base32 secret, and one-time
// backup codes kept by the caller as BLAKE3 digests. Stateless: the caller stores the
// secret, the counter and the digests, and drops a used backup digest itself.
//
// `digits` must be 1..9 and `period` at least 1 wherever they are used, and the TOTP
// window 0..10: a longer code overflows the modulus, a zero period divides by zero and
// every window step costs an HMAC.
#include <array>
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
using workflow::ParamType;
using K = ParamType::Kind;

constexpr int kBackupCodes = 10;

std::vector<workflow::ParamDef> mfa_inputs(Describe d) {
  return builtin::make_params(
      {{"mode", K::String, false, std::nullopt,
        "Mode: totp_validate, totp_generate, hotp_validate, backup_generate, backup_validate"},
       {"secret", K::String, true, std::nullopt, "Base32-encoded shared secret"},
       {"code", K::String, false, std::nullopt, "OTP code to validate"},
       {"window", K::Integer, false, std::nullopt, "Time window tolerance (default 1)"},
       {"counter", K::Integer, false, std::nullopt, "HOTP counter value"},
       {"digits", K::Integer, false, std::nullopt, "Number of OTP digits (default 6)"},
       {"period", K::Integer, false, std::nullopt, "TOTP period in seconds (default 30)"},
       {"backup_hashes", ParamType::array_of(K::String), false, std::nullopt,
        "Array of blake3 hashes of valid backup codes"}},
      d);
}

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

struct Common {
  std::int64_t digits;
  std::int64_t period;
};

Result<std::string, NodeError> read_key(const ValueMap& in) {
  const auto secret = opt_str(in, "secret");
  if (!secret) return std::unexpected(NodeError::missing_input("secret"));
  return otp::decode_base32_secret(*secret);
}

std::uint64_t now_seconds() {
  const std::int64_t now = unix_seconds();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::int64_t time_remaining(std::uint64_t now, std::int64_t period) {
  const auto p = static_cast<std::uint64_t>(period);
  return static_cast<std::int64_t>(p - now % p);
}

NodeResult totp_generate(const ValueMap& in, Common c) {
  if (auto ok = otp::check_digits(c.digits); !ok) return std::unexpected(ok.error());
  if (auto ok = otp::check_period(c.period); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(key, read_key(in));
  const std::uint64_t now = now_seconds();
  std::string code = otp::hotp_code(*key, now / static_cast<std::uint64_t>(c.period), static_cast<std::uint32_t>(c.digits));
  return ValueMap{{"code", Value::from_string(std::move(code))}, {"time_remaining", Value(time_remaining(now, c.period))}};
}

NodeResult totp_validate(const ValueMap& in, Common c) {
  if (auto ok = otp::check_digits(c.digits); !ok) return std::unexpected(ok.error());
  if (auto ok = otp::check_period(c.period); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(key, read_key(in));
  const auto code = opt_str(in, "code");
  if (!code) return std::unexpected(NodeError::missing_input("code"));
  VERIDED_TRY(window_given, node_config::integer_or(in, "window", otp::kDefaultWindow));
  const std::int64_t window = *window_given;
  if (auto ok = otp::check_window(window); !ok) return std::unexpected(ok.error());
  const std::uint64_t now = now_seconds();
  const bool valid = otp::totp_matches(*key, *code, now, static_cast<std::uint64_t>(c.period),
                                       static_cast<std::uint32_t>(c.digits), static_cast<std::uint64_t>(window));
  return ValueMap{{"time_remaining", Value(time_remaining(now, c.period))}, {"valid", Value(valid)}};
}

NodeResult hotp_validate(const ValueMap& in, Common c) {
  if (auto ok = otp::check_digits(c.digits); !ok) return std::unexpected(ok.error());
  VERIDED_TRY(key, read_key(in));
  const auto code = opt_str(in, "code");
  if (!code) return std::unexpected(NodeError::missing_input("code"));
  VERIDED_TRY(given_counter, node_config::optional_integer(in, "counter"));
  if (!*given_counter) return std::unexpected(NodeError::missing_input("counter"));
  const std::optional<std::int64_t>& counter = *given_counter;
  const bool valid = constant_time_equal(
      otp::hotp_code(*key, static_cast<std::uint64_t>(*counter), static_cast<std::uint32_t>(c.digits)), *code);
  // The counter wraps as the unsigned moving factor it stands for.
  const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(*counter) + 1);
  return ValueMap{{"next_counter", Value(next)}, {"valid", Value(valid)}};
}

NodeResult backup_generate() {
  core::Array codes;
  core::Array hashes;
  for (int i = 0; i < kBackupCodes; ++i) {
    std::string code = fmt::format("{}", 10'000'000 + random_below(90'000'000));
    hashes.push_back(Value::from_string(core::blake3_hex(code)));
    codes.push_back(Value::from_string(std::move(code)));
  }
  return ValueMap{{"backup_codes", Value(std::move(codes))}, {"backup_hashes", Value(std::move(hashes))}};
}

NodeResult backup_validate(const ValueMap& in) {
  const auto code = opt_str(in, "code");
  if (!code) return std::unexpected(NodeError::missing_input("code"));
  const Value* hashes = in.find("backup_hashes");
  if (hashes == nullptr || !hashes->is_array()) return std::unexpected(NodeError::missing_input("backup_hashes"));
  const std::string digest = core::blake3_hex(*code);
  bool valid = false;
  for (const Value& h : *hashes->if_array())
    if (h.is_string() && constant_time_equal(h.if_string()->view(), digest)) valid = true;
  return ValueMap{{"valid", Value(valid)}};
}

async::Task<NodeResult> run_mfa(ValueMap in) {
  static constexpr std::array<std::string_view, 5> kMfaModes{"totp_validate", "totp_generate", "hotp_validate",
                                                             "backup_generate", "backup_validate"};
  VERIDED_CO_TRY(mode_at, node_config::word_or(in, "mode", kMfaModes, 0));
  const std::string_view mode = kMfaModes[*mode_at];
  VERIDED_CO_TRY(digits, node_config::integer_or(in, "digits", otp::kDefaultDigits));
  VERIDED_CO_TRY(period, node_config::integer_or(in, "period", otp::kDefaultPeriod));
  const Common c{*digits, *period};
  if (mode == "totp_validate") co_return totp_validate(in, c);
  if (mode == "totp_generate") co_return totp_generate(in, c);
  if (mode == "hotp_validate") co_return hotp_validate(in, c);
  if (mode == "backup_generate") co_return backup_generate();
  co_return backup_validate(in);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> mfa_factory() {
  return builtin::function_node_factory(catalogue::row("MFANode", "auth"), {mfa_inputs(Describe::No), mfa_outputs(Describe::No)},
                                        {mfa_inputs(Describe::Yes), mfa_outputs(Describe::Yes)}, &run_mfa);
}

}  // namespace verided::nodes::auth
