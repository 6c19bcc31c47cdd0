// The stateless authentication nodes: token generation, credential strength, SSO URLs,
// API keys and authentication flows (the credential step against Argon2 PHC hashes, the
// MFA step against a current TOTP code).
#include <cctype>

#include "core/blake3.hpp"
#include "crypto/argon2_phc.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/auth/internal/otp.hpp"
#include "nodes/auth/auth_test_support.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::auth {
namespace {

using namespace testing;
namespace argon2 = crypto::argon2_phc;

// Empty text passes too, because there is no character to reject. Callers therefore check the size
// separately.
bool all_of_alphabet(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

// These 64 characters leave out '=', so a padded base64url token or PKCE verifier fails the
// alphabet check.
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(FrameText, HexLowerAndJsonQuote) {
  EXPECT_EQ(hex_lower(""), "");
  // The explicit length 3 is needed because the text starts with a zero byte. Built from the bare
  // literal, the view would end there and be empty.
  EXPECT_EQ(hex_lower(std::string_view("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(json_quote("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(json_quote(std::string_view("\\/\b\f\n\r\t\x01\x1f\xc3\xa9", 11)), "\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\xc3\xa9\"");
}

// The default hex token has 64 digits, which is 32 bytes. The same 32 bytes take 44 characters in
// padded base64 (11 groups of 4) and 43 without the '='. For alphanumeric, length counts
// characters, and 1024 is the largest value accepted. For uuid the length has no effect: asking
// for 1 still gives 36 characters.
TEST(TokenGeneration, FormatsLengthsAndDigest) {
  struct Case {
    ValueMap inputs;
    std::size_t size;
    std::string_view alphabet;
  };
  const Case cases[] = {
      {{}, 64, "0123456789abcdef"},
      {{{"format", "base64"}}, 44, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="},
      {{{"format", "base64url"}}, 43, kUrlSafe},
      {{{"format", "alphanumeric"}, {"length", 1024}}, 1024, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {{{"format", "uuid"}, {"length", 1}}, 36, "0123456789abcdef-"},
  };
  for (const Case& c : cases) {
    auto out = run_new(*token_generation_factory(), c.inputs);
    // ASSERT leaves the test here on an error, so the dereferences of out below only happen on a
    // successful result.
    ASSERT_TRUE(out) << error_of(out);
    const std::string token = text_of(*out, "token");
    EXPECT_EQ(token.size(), c.size) << c.inputs.debug();
    EXPECT_TRUE(all_of_alphabet(token, c.alphabet)) << token;
    // The hash covers the token's text as handed out, not the bytes it encodes. Code that checks a
    // token later has to hash the same string.
    EXPECT_EQ(text_of(*out, "hash"), core::blake3_hex(token));
  }
  // A length or a format of the wrong kind is refused, never read as the default.
  EXPECT_EQ(error_of(run_new(*token_generation_factory(), {{"length", "16"}})),
            "invalid input 'length': expected an integer from 1 to 1024, got a string (value not shown)");
  EXPECT_EQ(error_of(run_new(*token_generation_factory(), {{"format", 3}})),
            "invalid input 'format': expected a string, one of \"hex\", \"base64\", \"base64url\", \"alphanumeric\", "
            "\"uuid\", got an integer (value not shown)");
  auto uuid = run_new(*token_generation_factory(), {{"format", "uuid"}});
  // Index 14 is the version digit of a UUID: 8 digits, a hyphen, 4 digits and a hyphen come before
  // it. '4' marks a random UUID.
  EXPECT_EQ(text_of(*uuid, "token")[14], '4');
  auto prefixed = run_new(*token_generation_factory(), {{"prefix", "test_"}});
  const std::string token = text_of(*prefixed, "token");
  EXPECT_EQ(token.substr(0, 5), "test_");
  // The prefix is part of the hashed text, so a token presented without "test_" would not match
  // the stored hash.
  EXPECT_EQ(text_of(*prefixed, "hash"), core::blake3_hex(token));
}

// The first case has two bad inputs, length 0 and format "xml", and only the length is reported,
// which fixes the order of the checks. 0 and 1025 sit just outside the accepted range of 1 to
// 1024. The "hx" case also pins the suggested spelling.
TEST(TokenGeneration, LengthIsCheckedBeforeTheFormat) {
  const std::pair<ValueMap, const char*> cases[] = {
      {{{"length", 0}, {"format", "xml"}}, "invalid input 'length': expected an integer from 1 to 1024, got 0"},
      {{{"length", 1025}}, "invalid input 'length': expected an integer from 1 to 1024, got 1025"},
      {{{"length", -1}}, "invalid input 'length': expected an integer from 1 to 1024, got -1"},
      {{{"format", "hx"}},
       "invalid input 'format': expected one of \"hex\", \"base64\", \"base64url\", \"alphanumeric\", \"uuid\", got \"hx\" "
       "(did you mean \"hex\"?)"},
  };
  for (const auto& [inputs, error] : cases) EXPECT_EQ(error_of(run_new(*token_generation_factory(), inputs)), error);
}

workflow::NodeResult credential(ValueMap inputs) { return run_new(*credential_validator_factory(), std::move(inputs)); }

// Expects a successful result whose "issues" is an array of strings, since neither is checked
// here. The order is kept because the tests compare whole lists and positions.
std::vector<std::string> issues_of(const ValueMap& out) {
  std::vector<std::string> issues;
  for (const Value& v : out.find("issues")->as_array()) issues.emplace_back(v.as_string().view());
  return issues;
}

TEST(CredentialValidator, ScoresAndIssues) {
  auto strong = credential({{"password", "Abcdef1!x"}});
  ASSERT_TRUE(strong) << error_of(strong);
  EXPECT_TRUE(bool_of(*strong, "valid"));
  // Nine characters with an upper-case letter, lower-case letters, a digit and a special character
  // raise no issue. The exact score is pinned, so any change to the scoring formula shows up here.
  EXPECT_EQ(int_of(*strong, "score"), 72);
  EXPECT_EQ(text_of(*strong, "strength"), "strong");
  EXPECT_TRUE(issues_of(*strong).empty());

  // A requirement flag given in another kind is refused, not read as "required".
  EXPECT_EQ(error_of(credential({{"password", "PASSWORD"}, {"require_lowercase", 1}})),
            "invalid input 'require_lowercase': expected a boolean, got an integer (value not shown)");
  // 8.0 is a whole number but still a float, and it is refused rather than converted.
  EXPECT_EQ(error_of(credential({{"password", "PASSWORD"}, {"min_length", 8.0}})),
            "invalid input 'min_length': expected a non-negative integer, got a float (value not shown)");
  EXPECT_EQ(error_of(credential({{"password", "PASSWORD"}, {"min_length", -1}})),
            "invalid input 'min_length': expected a non-negative integer, got -1");
  // With the upper-case rule switched off, the three remaining character classes are each
  // reported, followed by the common-password issue. Comparing the whole list also fixes this
  // order and shows that 8 characters meet the default minimum length.
  auto common = credential({{"password", "PASSWORD"}, {"require_uppercase", false}});
  EXPECT_EQ(issues_of(*common), (std::vector<std::string>{"password must contain at least one lowercase letter",
                                                          "password must contain at least one digit",
                                                          "password must contain at least one special character",
                                                          "password is too common"}));
  EXPECT_EQ(int_of(*common, "score"), 0);
  EXPECT_EQ(text_of(*common, "strength"), "weak");

  // A minimum of 20 above a maximum of 10 is accepted as configuration. The 15 letters a to o
  // break both limits, and the minimum is reported first.
  auto lengths = credential({{"password", "abcdefghijklmno"}, {"min_length", 20}, {"max_length", 10}});
  EXPECT_EQ(issues_of(*lengths)[0], "password must be at least 20 characters (got 15)");
  EXPECT_EQ(issues_of(*lengths)[1], "password must be at most 10 characters (got 15)");

  // Two-byte letters count as two bytes each and in no class.
  auto accented = credential({{"password", "\xc3\xa9\xc3\xa9" "abcdefgh"}, {"min_length", 12}, {"require_uppercase", false},
                              {"require_digit", false}, {"require_special", false}});
  // The password has 10 letters but 2*2 + 8 = 12 bytes, so it meets min_length 12 only because
  // bytes are counted. Its literal is split after \xa9 because the hex escape would otherwise
  // swallow the following letters "abcdef".
  EXPECT_TRUE(bool_of(*accented, "valid"));
  EXPECT_EQ(error_of(credential({{"password", 5}})),
            "invalid input 'password': expected a string, got an integer (value not shown)");
}

TEST(Sso, BuildsProviderUrlsWithPkce) {
  auto out = run_new(*sso_factory(), {{"provider", "github"}, {"client_id", "cid"}, {"redirect_uri", "https://app/cb"},
                                      {"client_secret", "s3cr3t-value"}});
  ASSERT_TRUE(out) << error_of(out);
  const std::string url = text_of(*out, "auth_url");
  const std::string state = text_of(*out, "state");
  const std::string verifier = text_of(*out, "code_verifier");
  // 22 and 43 characters are the sizes of 16 and 32 bytes in base64 without padding.
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_TRUE(all_of_alphabet(verifier, kUrlSafe));
  // State and verifier differ on each run, so the expected URL is rebuilt from the returned
  // values. Recomputing the challenge proves that the returned verifier belongs to the challenge
  // in the URL; with a mismatch the later token exchange would fail. In the scope a space becomes
  // '+' and ':' becomes %3A.
  EXPECT_EQ(url, "https://github.com/login/oauth/authorize?response_type=code&client_id=cid&redirect_uri=https%3A%2F%2Fapp%2Fcb&state=" +
                     state + "&scope=read%3Auser+user%3Aemail&code_challenge=" + pkce_s256_challenge(verifier) +
                     "&code_challenge_method=S256");
  EXPECT_EQ(text_of(*out, "token_url"), "https://github.com/login/oauth/access_token");
  // Looks through each output, not just the URLs, so the client secret cannot slip out under
  // another key. as_string also relies on all outputs being strings.
  for (const auto& [k, v] : *out) EXPECT_EQ(std::string(v.as_string().view()).find("s3cr3t"), std::string::npos);

  auto azure = run_new(*sso_factory(), {{"provider", "azure_ad"}, {"client_id", "c"}, {"redirect_uri", "r"},
                                        {"tenant", "my tenant"}, {"scopes", core::Array{Value("a")}}, {"state", ""}});
  ASSERT_TRUE(azure) << error_of(azure);
  // rfind with position 0 can only match at the start, so this is a prefix test. The space in the
  // tenant is written as %20 in the path.
  EXPECT_EQ(text_of(*azure, "auth_url").rfind("https://login.microsoftonline.com/my%20tenant/oauth2/v2.0/authorize?", 0), 0u);
  // A state that is given but empty is sent as it is and not replaced by a generated one. The
  // given scopes replace the provider's defaults.
  EXPECT_NE(text_of(*azure, "auth_url").find("&state=&scope=a&"), std::string::npos);
  EXPECT_EQ(text_of(*azure, "token_url"), "https://login.microsoftonline.com/my tenant/oauth2/v2.0/token");

  EXPECT_EQ(error_of(run_new(*sso_factory(), {{"provider", "GitHub"}, {"redirect_uri", "r"}})),
            "missing required input: client_id");
  // A scope that is no text is refused, never dropped from the request.
  EXPECT_EQ(error_of(run_new(*sso_factory(), {{"provider", "azure_ad"}, {"client_id", "c"}, {"redirect_uri", "r"},
                                              {"scopes", core::Array{Value("a"), Value(1)}}})),
            "invalid input 'scopes[1]': expected a string, got an integer (value not shown)");
  // "azure" is no alias for "azure_ad"; it only leads to the suggestion in the message.
  EXPECT_EQ(error_of(run_new(*sso_factory(), {{"provider", "azure"}, {"client_id", "c"}, {"redirect_uri", "r"}})),
            "invalid input 'provider': expected one of \"github\", \"google\", \"azure_ad\", got \"azure\" (did you mean "
            "\"azure_ad\"?)");
}

// Expected keys and hashes are compared exactly, so "K" does not match "k" and an upper-case
// digest does not match the lower-case one. An expected_hash that is present wins even when empty:
// the matching expected_key beside it is then not consulted. The key location is more lenient, as
// "Bearer-Token" stands for "bearer_token".
TEST(ApiKeyAuth, ComparesDigestsAndPassesIdentityOn) {
  const std::string digest = core::blake3_hex(std::string_view("k"));
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    ValueMap inputs;
    bool valid;
  };
  const Case cases[] = {
      {{{"api_key", "k"}, {"expected_key", "k"}}, true},
      {{{"api_key", "k"}, {"expected_key", "K"}}, false},
      {{{"api_key", "k"}, {"expected_hash", Value(digest)}}, true},
      {{{"api_key", "k"}, {"expected_hash", Value(upper)}}, false},
      {{{"api_key", "k"}, {"expected_hash", ""}, {"expected_key", "k"}}, false},
      {{{"api_key", "k"}, {"expected_key", "k"}, {"key_location", "Bearer-Token"}}, true},
  };
  for (const Case& c : cases) {
    auto out = run_new(*api_key_auth_factory(), c.inputs);
    // A key that does not match is still a successful run with valid set to false. Errors are kept
    // for inputs that cannot be used.
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(bool_of(*out, "valid"), c.valid) << c.inputs.debug();
  }
  // The malformed hash refuses the run although expected_key alone would have matched.
  EXPECT_EQ(error_of(run_new(*api_key_auth_factory(), {{"api_key", "k"}, {"expected_hash", 5}, {"expected_key", "k"}})),
            "invalid input 'expected_hash': expected a string, got an integer (value not shown)");
  auto passed = run_new(*api_key_auth_factory(), {{"api_key", "x"}, {"expected_key", "y"}, {"key_id", "k1"},
                                                  {"permissions", core::Array{Value("read")}}});
  // Comparing the whole map shows that key_id and permissions are passed on even for an invalid
  // key, so a consumer has to look at valid before using them. It also shows that neither key is
  // echoed.
  EXPECT_EQ(*passed, (ValueMap{{"key_id", "k1"}, {"permissions", core::Array{Value("read")}}, {"valid", false}}));
  // No expected key is given here either, yet the location is what gets reported, so it is checked
  // first.
  EXPECT_EQ(error_of(run_new(*api_key_auth_factory(), {{"api_key", "x"}, {"key_location", "Headr"}})),
            "invalid input 'key_location': expected one of \"header\", \"query_param\", \"bearer_token\", got \"Headr\" "
            "(did you mean \"header\"?)");
  EXPECT_EQ(error_of(run_new(*api_key_auth_factory(), {{"api_key", "x"}})),
            "missing required input: expected_hash or expected_key");
}

// Extra carries the inputs that belong to the flow itself, such as stop_on_fail, next to the
// steps.
workflow::NodeResult flow(core::Array steps, ValueMap extra = {}) {
  extra.insert("steps", Value(std::move(steps)));
  return run_new(*auth_flow_factory(), std::move(extra));
}

// Without a name the field is left out altogether, so the node names the step by its position, as
// in "step_0".
Value step(std::string_view type, ValueMap params, std::optional<std::string_view> name = std::nullopt) {
  ValueMap s{{"type", Value(type)}, {"params", Value(std::move(params))}};
  if (name) s.insert("name", Value(*name));
  return Value(std::move(s));
}

TEST(AuthFlow, StepsRunInOrderAndReportFailures) {
  // Five digits fail on length before the missing secret is noticed. A failing step does not make
  // the run an error: the flow succeeds with authenticated false and the reason under the step's
  // name.
  auto five = flow({step("mfa_check", {{"code", "12345"}})});
  EXPECT_EQ(*five, (ValueMap{{"authenticated", false},
                             {"completed_steps", core::Array{}},
                             {"failed_step", "step_0"},
                             {"results", ValueMap{{"step_0", ValueMap{{"error", "MFA code must be at least 6 digits"}}}}}}));

  // With stop_on_fail false the third step still runs after the second fails. The number 1 in
  // blocked_ips does not keep the address after it from matching, and "Rate-Limit-Check" is
  // accepted as rate_limit_check.
  auto go_on = flow({step("rate_limit_check", {}, "rate"), step("ip_check", {{"ip_address", "10.0.0.1"},
                     {"blocked_ips", core::Array{Value(1), Value("10.0.0.1")}}}, "ip"), step("Rate-Limit-Check", {}, "again")},
                    {{"stop_on_fail", false}});
  // completed_steps lists only the steps that passed, in run order, while one failure is enough to
  // make authenticated false. With no counts given, 5 attempts remain out of the default limit of
  // 5.
  EXPECT_EQ(*go_on, (ValueMap{{"authenticated", false},
                              {"completed_steps", core::Array{Value("rate"), Value("again")}},
                              {"failed_step", "ip"},
                              {"results", ValueMap{{"again", ValueMap{{"rate_limited", false}, {"remaining_attempts", 5}}},
                                                   {"ip", ValueMap{{"error", "IP address 10.0.0.1 is blocked"}}},
                                                   {"rate", ValueMap{{"rate_limited", false}, {"remaining_attempts", 5}}}}}}));
  // A step type it does not know refuses the flow before any step runs.
  EXPECT_EQ(error_of(flow({step("rate_limit_check", {}), step("ip_chek", {})})),
            "invalid input 'steps[1].type': expected one of \"ip_check\", \"mfa_check\", \"credential_check\", "
            "\"rate_limit_check\", got \"ip_chek\" (did you mean \"ip_check\"?)");

  EXPECT_EQ(error_of(flow({step("ip_check", {})}, {{"stop_on_fail", "false"}})),
            "invalid input 'stop_on_fail': expected a boolean, got a string (value not shown)");
  // The limit is reached at equality, so 3 attempts out of 3 already fail. By default the flow
  // stops there, and the single entry in results shows that ip_check did not run.
  auto stops = flow({step("rate_limit_check", {{"max_attempts", 3}, {"current_attempts", 3}}), step("ip_check", {})});
  EXPECT_EQ(stops->find("results")->as_object().size(), 1u);
  EXPECT_EQ(text_of(stops->find("results")->as_object().find("step_0")->as_object(), "error"), "rate limit exceeded: 3 >= 3");
  // A count of another kind is refused naming it, not read as the default limit of 5.
  EXPECT_EQ(error_of(flow({step("rate_limit_check", {{"max_attempts", 2.0}, {"current_attempts", 3}})})),
            "invalid input 'steps[0].params.max_attempts': expected an integer, got a float (value not shown)");
}

TEST(AuthFlow, CredentialStepVerifiesThePasswordHash) {
  // The same hash serves the good login and the "wrong" case, so only the password differs between
  // them.
  const std::string hash = argon2::hash_argon2id("correct horse", nullptr).value();
  // Returns a copy of the step's result, so it stays usable independently of the flow output. All
  // steps in this test must be named "login" for the lookup to find them.
  const auto result_of = [](const workflow::NodeResult& out) {
    return out->find("results")->as_object().find("login")->as_object();
  };
  auto ok = flow({step("credential_check", {{"username", "ann"}, {"password", "correct horse"}, {"password_hash", Value(hash)}}, "login")});
  ASSERT_TRUE(ok) << error_of(ok);
  EXPECT_TRUE(bool_of(*ok, "authenticated"));
  // Equality of the whole map means that neither the password nor its hash is repeated in the
  // result.
  EXPECT_EQ(result_of(ok), (ValueMap{{"authenticated", true}, {"username", "ann"}}));
  struct Case {
    ValueMap params;
    const char* error;
  };
  // The first two cases also lack password_hash, yet username and then password are reported,
  // which fixes the order of the checks. An empty password counts as missing. A stored hash that
  // cannot be parsed gets its own message, apart from the one for a wrong password.
  const Case cases[] = {
      {{{"password", "x"}}, "username is required"},
      {{{"username", "ann"}, {"password", ""}}, "password is required"},
      {{{"username", "ann"}, {"password", "correct horse"}}, "password_hash is required"},
      {{{"username", "ann"}, {"password", "wrong"}, {"password_hash", Value(hash)}}, "invalid credentials"},
      {{{"username", "ann"}, {"password", "x"}, {"password_hash", "plain"}}, "invalid argon2id hash format: PHC string must start with '$'"},
  };
  for (const Case& c : cases) {
    auto out = flow({step("credential_check", c.params, "login")});
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_FALSE(bool_of(*out, "authenticated"));
    EXPECT_EQ(text_of(result_of(out), "error"), c.error) << c.params.debug();
  }
}

TEST(AuthFlow, MfaStepChecksACurrentCodeOfTheSecret) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // The counter is the number of whole 30-second steps since the Unix epoch; at second 59, for
  // example, it is 59 / 30 = 1. The code is computed right before the flow runs because it is tied
  // to the current time.
  const std::string code = otp::hotp_code(*otp::decode_base32_secret(secret), static_cast<std::uint64_t>(unix_seconds()) / 30, 6);
  auto ok = flow({step("mfa_check", {{"code", Value(code)}, {"secret", Value(secret)}}, "otp")});
  ASSERT_TRUE(ok) << error_of(ok);
  EXPECT_TRUE(bool_of(*ok, "authenticated"));
  // The current code could happen to be 000000, so another value is chosen in that case. Both have
  // six digits and so pass the length check and reach the comparison.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  // Even a correct code fails when the step has no secret to check it against; the check is not
  // skipped.
  auto missing = flow({step("mfa_check", {{"code", Value(code)}})});
  EXPECT_EQ(text_of(missing->find("results")->as_object().find("step_0")->as_object(), "error"), "MFA secret is required");
  auto bad = flow({step("mfa_check", {{"code", Value(wrong)}, {"secret", Value(secret)}})});
  EXPECT_EQ(text_of(bad->find("results")->as_object().find("step_0")->as_object(), "error"), "MFA code is invalid");
}

// Unlike a failing step, these inputs make the run itself return an error, with the index of the
// offending step in the message. In the last case the remaining attempts would be
// 9223372036854775807 - (-5), which is beyond the signed 64-bit range, so the counts are refused.
TEST(AuthFlow, ParsingRefusals) {
  const std::pair<ValueMap, const char*> cases[] = {
      {{}, "missing required input: steps"},
      {{{"steps", ValueMap{{"a", 1}}}}, "invalid input 'steps': expected an array, got an object (value not shown)"},
      {{{"steps", core::Array{}}},
       "invalid input 'steps': expected non-empty array of step objects, got empty array (an authentication flow must "
       "declare at least one step)"},
      {{{"steps", core::Array{Value(1)}}}, "invalid input 'steps[0]': expected an object with 'name' and 'type' fields, got an integer (value not shown)"},
      {{{"steps", core::Array{step("ip_check", {}), Value(ValueMap{{"type", 1}})}}},
       "invalid input 'steps[1].type': expected a string, one of \"ip_check\", \"mfa_check\", \"credential_check\", \"rate_limit_check\", got an integer (value not shown)"},
      {{{"steps", core::Array{step("rate_limit_check", {{"max_attempts", INT64_MAX}, {"current_attempts", -5}})}}},
       "invalid input 'steps[0].params': expected attempt counts whose difference fits a signed 64-bit integer, got "
       "max_attempts 9223372036854775807 and current_attempts -5"},
  };
  for (const auto& [inputs, error] : cases) EXPECT_EQ(error_of(run_new(*auth_flow_factory(), inputs)), error);
}

}  // namespace
}  // namespace verided::nodes::auth
