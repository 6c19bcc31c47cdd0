/*
 * Checks which bind addresses, origins and role addresses the validators accept, and the exact
 * text of each refusal. A validator returns a Check that is either truthy or carries an error;
 * outcome() flattens it to one string, so a table row is just an input and its expected text.
 * Several inputs break more than one rule, which makes the expected messages also fix the order in
 * which the rules are applied.
 */
#include "bindings/python/frame/ffi_validation/ffi_validation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace v = verided::py::ffi_validation;

namespace {

// "" for accepted, else the refusal message.
std::string outcome(const v::Check& c) { return c ? "" : c.error(); }

struct Case {
  std::string input;
  std::string expected;
};

}  // namespace

TEST(FfiValidation, BindAddresses) {
  // One host at the 253-character limit and one just past it.
  const std::string host253(253, 'h'), host254(254, 'h');
  // The port messages depend on how far parsing gets. 65536 and 4294967295 are read as numbers and
  // refused as too large, while 99999999999 is refused as not an integer at all. A plus sign is
  // allowed before digits but not alone. The row with a NUL gives its length of 6, since a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"0.0.0.0:3000", ""},
      {"[::1]:8080", ""},
      {"localhost:+80", ""},
      {host253 + ":80", ""},
      {"", "bind address: must not be empty"},
      {std::string("a\0b:80", 6), "bind address: input contains NUL byte (rejected)"},
      {"::1:8080", "bind address: unbracketed IPv6 literals are ambiguous; use '[ipv6]:port' form"},
      {"localhost", "bind address: missing ':port' separator"},
      {":8080", "bind address: host portion is empty"},
      {"[]:80", "bind address: host portion is empty"},
      {"[::1]", "bind address: IPv6 literal missing ':port' suffix"},
      {"[::1]x:80", "bind address: IPv6 literal missing ':port' suffix"},
      {"[::1:80", "bind address: IPv6 literal missing closing ']'"},
      {"[fe80::1%eth0]:80", "bind address: IPv6 zone-ids ('%scope') are not supported"},
      {"host%x:80", "bind address: IPv6 zone-ids ('%scope') are not supported"},
      {host254 + ":80", "bind address: host exceeds DNS limit of 253 chars (len=254)"},
      {"h:0", "bind address: port 0 is out of range (must be 1..=65535)"},
      {"h:65536", "bind address: port 65536 exceeds u16 max of 65535"},
      {"h:4294967295", "bind address: port 4294967295 exceeds u16 max of 65535"},
      {"h:-1", "bind address: port is not a valid u16 integer"},
      {"h:99999999999", "bind address: port is not a valid u16 integer"},
      {"h:", "bind address: port is not a valid u16 integer"},
      {"h:+", "bind address: port is not a valid u16 integer"},
      {"h:8 0", "bind address: port is not a valid u16 integer"},
  };
  // The input is printed on failure to show which row broke.
  for (const auto& c : cases) EXPECT_EQ(outcome(v::validate_bind_address(c.input)), c.expected) << c.input;
}

TEST(FfiValidation, InputLengthLimitAndNulPrecedence) {
  // 1021 characters of host and 3 of port make exactly 1024, which passes the input limit and is
  // then refused by the host rule. One more character, 1025, is refused for its total length
  // first.
  std::string exact = std::string(1024 - 3, 'h') + ":80";
  EXPECT_EQ(exact.size(), 1024u);
  EXPECT_EQ(outcome(v::validate_bind_address(exact)), "bind address: host exceeds DNS limit of 253 chars (len=1021)");
  std::string over = std::string(1022, 'h') + ":80";
  EXPECT_EQ(outcome(v::validate_bind_address(over)), "bind address: input exceeds 1024-char limit (len=1025)");
  // The same overlong input now holds a NUL, and that is reported instead, so the NUL check has to
  // run before the length check.
  over[5] = '\0';
  EXPECT_EQ(outcome(v::validate_bind_address(over)), "bind address: input contains NUL byte (rejected)");
  // The 1024 limit is inclusive here too, and role addresses have no shorter limit of their own.
  EXPECT_EQ(outcome(v::validate_dtr_address("role_address", std::string(1024, 'D'))), "");
  EXPECT_EQ(outcome(v::validate_dtr_address("role_address", std::string(1025, 'D'))),
            "role_address: input exceeds 1024-char limit (len=1025)");
  // The NUL is the last of 5001 characters, so the search must cover the whole input and not stop
  // at the length limit.
  EXPECT_EQ(outcome(v::reject_nul("x", std::string(5000, 'a') + '\0')), "x: input contains NUL byte (rejected)");
}

TEST(FfiValidation, Origins) {
  const Case cases[] = {
      {"*", ""},
      {"http://localhost:3000", ""},
      {"https://example.com/path?q", ""},
      {"https://" + std::string(253, 'a') + ":1", ""},
      {"", "origin: must not be empty"},
      {"HTTP://example.com", "origin: scheme \"HTTP\" is not allowed (only http/https)"},
      {"ftp://example.com", "origin: scheme \"ftp\" is not allowed (only http/https)"},
      {"://example.com", "origin: scheme \"\" is not allowed (only http/https)"},
      {"a\"b://x", "origin: scheme \"a\\\"b\" is not allowed (only http/https)"},
      {"localhost:3000", "origin: scheme \"localhost\" is not allowed (only http/https)"},
      {"127.0.0.1:3000", "origin: must be 'http://...' or 'https://...' (or '*')"},
      {"just-a-name", "origin: must be 'http://...' or 'https://...' (or '*')"},
      {":3000", "origin: must be 'http://...' or 'https://...' (or '*')"},
      {"http://", "origin: host portion is empty"},
      {"http:///path", "origin: host portion is empty"},
      {"https://" + std::string(254, 'a'), "origin: host exceeds DNS limit of 253 chars"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(v::validate_origin(c.input)), c.expected) << c.input;
}

// CORS origins follow the same rules; a refused scheme is named as written.
TEST(FfiValidation, CorsOriginsNameTheSchemePlain) {
  EXPECT_EQ(outcome(v::validate_origin_url("https://a.example")), "");
  EXPECT_EQ(outcome(v::validate_origin_url("*")), "");
  // Here the scheme appears without quotes, whereas validate_origin() puts them round it.
  EXPECT_EQ(outcome(v::validate_origin_url("ftp://a.example")), "origin: scheme ftp is not allowed (only http/https)");
  EXPECT_EQ(outcome(v::validate_origin_url("HTTPS://a.example")),
            "origin: scheme HTTPS is not allowed (only http/https)");
  EXPECT_EQ(outcome(v::validate_origin_url("mailto:x")), "origin: scheme mailto is not allowed (only http/https)");
  EXPECT_EQ(outcome(v::validate_origin_url("example.com")), "origin: must be 'http://...' or 'https://...' (or '*')");
  EXPECT_EQ(outcome(v::validate_origin_url("")), "origin: must not be empty");
}

TEST(FfiValidation, RoleAddresses) {
  // The part shared by the grammar refusals; the field name given by the caller goes in front.
  const std::string allow = "D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]";
  EXPECT_EQ(outcome(v::validate_dtr_address("role_address", "D1-R1-T1-R1")), "");
  EXPECT_EQ(outcome(v::validate_dtr_address("address", "a_b:c.d/e-F9")), "");
  EXPECT_EQ(outcome(v::validate_dtr_address("source_address", "D1 R1")), "source_address: " + allow);
  // The two bytes are one accented letter in UTF-8. The allowlist is ASCII only, so letters
  // outside it are refused.
  EXPECT_EQ(outcome(v::validate_dtr_address("target_address", "D1-\xc3\xa9")), "target_address: " + allow);
  EXPECT_EQ(outcome(v::validate_dtr_address("address", "")), "address: D/T/R address must not be empty");
  // The length of 2 keeps the NUL in the string. It is reported as a NUL, ahead of the allowlist
  // message it would otherwise earn.
  EXPECT_EQ(outcome(v::validate_dtr_address("address", std::string("D\0", 2))),
            "address: input contains NUL byte (rejected)");
}
