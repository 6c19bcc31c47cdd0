// One-time passwords: the RFC 4226 and RFC 6238 vectors, Base32 secrets, and the MFA
// node's modes, refusals and backup codes.
#include <chrono>

#include "core/blake3.hpp"
#include "nodes/auth/internal/otp.hpp"
#include "nodes/auth/auth_test_support.hpp"

namespace verided::nodes::auth {
namespace {

using namespace testing;

// "12345678901234567890", the key of both RFCs' SHA-1 vectors.
constexpr std::string_view kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The 32 characters carry 5 bits each, 160 bits or 20 bytes in all. The result is dereferenced
// unchecked because the constant is valid Base32.
std::string rfc_key() { return *otp::decode_base32_secret(kRfcSecret); }

TEST(Otp, Rfc4226Vectors) {
  // The position in the table is the counter. The entry for counter 3 is used again by the HOTP
  // test of the node.
  const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                            "254676", "287922", "162583", "399871", "520489"};
  // Checked first and fatally, since a wrongly decoded key would make all ten codes fail and hide
  // the cause.
  ASSERT_EQ(rfc_key(), "12345678901234567890");
  for (std::uint64_t counter = 0; counter < 10; ++counter)
    EXPECT_EQ(otp::hotp_code(rfc_key(), counter, 6), expected[counter]) << counter;
}

TEST(Otp, Rfc6238Sha1Vectors) {
  struct Case {
    // Unix seconds in 64 bits, because the last vector, 20000000000, does not fit in 32.
    std::uint64_t time;
    const char* code;
  };
  const Case cases[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                        {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
  for (const Case& c : cases) {
    // TOTP is HOTP with the time step as counter: 59 / 30 gives step 1. The times 1111111109 and
    // 1111111111 are two seconds apart but fall into steps 37037036 and 37037037, hence their
    // different codes.
    EXPECT_EQ(otp::hotp_code(rfc_key(), c.time / 30, 8), c.code) << c.time;
    EXPECT_TRUE(otp::totp_matches(rfc_key(), c.code, c.time, 30, 8, 0)) << c.time;
    // Two steps later the code is outside a window of one.
    EXPECT_FALSE(otp::totp_matches(rfc_key(), c.code, c.time + 60, 30, 8, 1)) << c.time;
    // For time 59 the code belongs to step 1. At 89 the step is 2 and a window of one still
    // reaches back to 1; at 119 it is 3 and the window ends at 2.
    EXPECT_TRUE(otp::totp_matches(rfc_key(), c.code, c.time + 30, 30, 8, 1)) << c.time;
  }
}

TEST(Otp, Base32SecretsAreNormalisedAndCheckedByteByByte) {
  // Lower case, spaces, hyphens and tabs are accepted, so a secret can be typed in the grouped
  // form in which it is often displayed.
  EXPECT_EQ(*otp::decode_base32_secret("gezd gnbv-gy3t qojq\tgezdgnbvgy3tqojq"), rfc_key());
  EXPECT_EQ(otp::decode_base32_secret("GEZDGNBVGY3TQOJQ")->size(), 10u);
  // Three characters hold 15 bits: one whole byte comes out and the 7 bits left over are dropped.
  EXPECT_EQ(otp::decode_base32_secret("GEZ")->size(), 1u);
  // A secret of nothing but white space decodes to an empty key and is not an error at this level.
  EXPECT_EQ(otp::decode_base32_secret(" \n")->size(), 0u);
  // The Base32 alphabet is A to Z and 2 to 7, so 0, 1, 8 and 9 are refused, and so is the padding
  // sign.
  for (const char* bad : {"GEZDGNBV=", "GE0D", "GE1D", "GE8D", "GE9D"}) {
    auto key = otp::decode_base32_secret(bad);
    ASSERT_FALSE(key) << bad;
    // The first 61 characters end just before the part that names the offending character, which
    // differs from case to case.
    EXPECT_EQ(key.error().message().substr(0, 61),
              "invalid input 'secret': expected valid base32 characters, got");
  }
  EXPECT_EQ(otp::decode_base32_secret("AB=").error().message(),
            "invalid input 'secret': expected valid base32 characters, got invalid character '='");
}

workflow::NodeResult mfa(ValueMap inputs) { return run_new(*mfa_factory(), std::move(inputs)); }

TEST(MfaNode, GeneratedTotpValidatesWithinItsWindow) {
  // Eight digits are asked for here and must be repeated when validating, since the code itself
  // does not tell the node its length.
  auto generated = mfa({{"mode", "totp_generate"}, {"secret", Value(kRfcSecret)}, {"digits", 8}});
  ASSERT_TRUE(generated) << error_of(generated);
  const std::string code = text_of(*generated, "code");
  EXPECT_EQ(code.size(), 8u);
  const std::int64_t remaining = int_of(*generated, "time_remaining");
  // The count runs from 30 at the start of a step down to 1 in its last second, and never reports
  // 0.
  EXPECT_GE(remaining, 1);
  EXPECT_LE(remaining, 30);
  // A mode given as an Integer is refused; no mode validates TOTP.
  EXPECT_EQ(error_of(mfa({{"mode", 3}, {"secret", Value(kRfcSecret)}, {"digits", 8}, {"code", Value(code)}})),
            "invalid input 'mode': expected a string, one of \"totp_validate\", \"totp_generate\", \"hotp_validate\", "
            "\"backup_generate\", \"backup_validate\", got an integer (value not shown)");
  // Leaving out "mode" selects TOTP validation.
  auto checked = mfa({{"secret", Value(kRfcSecret)}, {"digits", 8}, {"code", Value(code)}});
  ASSERT_TRUE(checked) << error_of(checked);
  EXPECT_TRUE(bool_of(*checked, "valid"));
  EXPECT_EQ(keys_of(*checked), (std::vector<std::string>{"time_remaining", "valid"}));
  // The code is compared as given: a leading space makes it wrong, although white space in a
  // secret is skipped.
  auto padded = mfa({{"secret", Value(kRfcSecret)}, {"digits", 8}, {"code", Value(" " + code)}});
  EXPECT_FALSE(bool_of(*padded, "valid"));
}

TEST(MfaNode, HotpChecksOnlyTheGivenCounterAndReturnsTheNext) {
  auto ok = mfa({{"mode", "hotp_validate"}, {"secret", Value(kRfcSecret)}, {"code", "969429"}, {"counter", 3}});
  ASSERT_TRUE(ok) << error_of(ok);
  EXPECT_TRUE(bool_of(*ok, "valid"));
  EXPECT_EQ(int_of(*ok, "next_counter"), 4);
  // The code for counter 3 fails at counter 4, so the node does not look at neighbouring counters.
  // "next_counter" is the given counter plus one even on failure, so a caller has to read "valid"
  // before storing it.
  auto wrong = mfa({{"mode", "hotp_validate"}, {"secret", Value(kRfcSecret)}, {"code", "969429"}, {"counter", 4}});
  EXPECT_FALSE(bool_of(*wrong, "valid"));
  EXPECT_EQ(int_of(*wrong, "next_counter"), 5);
}

TEST(MfaNode, BackupCodesAreTenEightDigitCodesWithTheirDigests) {
  auto generated = mfa({{"mode", "backup_generate"}});
  ASSERT_TRUE(generated) << error_of(generated);
  const core::Array& codes = generated->find("backup_codes")->as_array();
  const core::Array& hashes = generated->find("backup_hashes")->as_array();
  // The sizes are fatal checks because the loop below pairs codes and digests by index.
  ASSERT_EQ(codes.size(), 10u);
  ASSERT_EQ(hashes.size(), 10u);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string code(codes[i].as_string().view());
    EXPECT_EQ(code.size(), 8u);
    // No code starts with a zero, so its eight digits survive being read as a number.
    EXPECT_NE(code[0], '0');
    EXPECT_EQ(hashes[i].as_string().view(), core::blake3_hex(code));
  }
  const Value first = codes[0];
  auto valid = mfa({{"mode", "backup_validate"}, {"code", first}, {"backup_hashes", Value(hashes)}});
  EXPECT_TRUE(bool_of(*valid, "valid"));
  // A used code is retired by removing its digest from the list passed in; the same code then no
  // longer matches.
  core::Array rest(hashes.begin() + 1, hashes.end());
  auto used = mfa({{"mode", "backup_validate"}, {"code", first}, {"backup_hashes", Value(rest)}});
  EXPECT_FALSE(bool_of(*used, "valid"));
}

TEST(MfaNode, RefusalsNameTheInput) {
  struct Case {
    ValueMap inputs;
    const char* error;
  };
  // A valid secret, so that the cases using it are refused for some other input.
  const Value secret(kRfcSecret);
  // The missing-input cases follow the order of checking: secret, then code, then counter. Numbers
  // out of range are refused and not clamped to the nearest limit.
  const Case cases[] = {
      {{{"mode", "hotp_generate"}, {"secret", secret}},
       "invalid input 'mode': expected one of \"totp_validate\", \"totp_generate\", \"hotp_validate\", "
       "\"backup_generate\", \"backup_validate\", got \"hotp_generate\" (did you mean \"totp_generate\"?)"},
      {{{"mode", "totp_generate"}}, "missing required input: secret"},
      {{{"mode", "totp_validate"}, {"secret", "AB1"}}, "invalid input 'secret': expected valid base32 characters, got invalid character '1'"},
      {{{"mode", "totp_validate"}, {"secret", secret}}, "missing required input: code"},
      {{{"mode", "hotp_validate"}, {"secret", secret}, {"code", "1"}}, "missing required input: counter"},
      {{{"mode", "backup_validate"}, {"code", "1"}}, "missing required input: backup_hashes"},
      // A zero period would divide by zero, ten digits overflow the modulus, and a wide
      // window costs one HMAC per step.
      {{{"mode", "totp_generate"}, {"secret", secret}, {"period", 0}}, "invalid input 'period': expected an integer >= 1, got 0"},
      {{{"mode", "totp_generate"}, {"secret", secret}, {"digits", 10}},
       "invalid input 'digits': expected an integer between 1 and 9, got 10"},
      {{{"mode", "hotp_validate"}, {"secret", secret}, {"digits", 0}, {"code", "1"}, {"counter", 1}},
       "invalid input 'digits': expected an integer between 1 and 9, got 0"},
      {{{"secret", secret}, {"code", "1"}, {"window", -1}}, "invalid input 'window': expected an integer between 0 and 10, got -1"},
      {{{"secret", secret}, {"code", "1"}, {"window", 1000000000}},
       "invalid input 'window': expected an integer between 0 and 10, got 1000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(mfa(c.inputs)), c.error) << c.inputs.debug();
  // The backup modes need no secret.
  EXPECT_TRUE(mfa({{"mode", "backup_generate"}, {"period", 0}}));
}

}  // namespace
}  // namespace verided::nodes::auth
