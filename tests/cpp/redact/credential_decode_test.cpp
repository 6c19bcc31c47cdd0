#include "redact/credential_decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cd = verided::redact::credential_decode;
using verided::redact::CredentialDecodeError;

TEST(CredentialDecode, DetectsLiteralAndEncodedNul) {
  EXPECT_FALSE(cd::contains_nul_or_encoded_nul("abc"));
  EXPECT_TRUE(cd::contains_nul_or_encoded_nul("a%00b"));
  EXPECT_TRUE(cd::contains_nul_or_encoded_nul(std::string("a\0b", 3)));
  EXPECT_FALSE(cd::contains_nul_or_encoded_nul("%0"));
  EXPECT_TRUE(cd::contains_nul_or_encoded_nul("%0%00"));
  EXPECT_FALSE(cd::contains_nul_or_encoded_nul("%0o %O0 %x00"));
  EXPECT_FALSE(cd::contains_nul_or_encoded_nul(""));
  // Long values take the wide scan; the answer is the same anywhere in them.
  std::string long_value(100, 'x');
  EXPECT_FALSE(cd::contains_nul_or_encoded_nul(long_value));
  long_value[77] = '\0';
  EXPECT_TRUE(cd::contains_nul_or_encoded_nul(long_value));
}

TEST(CredentialDecode, FormDecoding) {
  const std::pair<const char*, const char*> ok[] = {
      {"a+b%20c", "a b c"}, {"%41%62", "Ab"}, {"100%", "100%"},   {"%zz1", "%zz1"},
      {"%4", "%4"},         {"%%41", "%A"},   {"%C3%A9", "\u00e9"}, {"", ""},
  };
  for (const auto& [in, out] : ok) {
    auto decoded = cd::percent_decode_form(in);
    ASSERT_TRUE(decoded.has_value()) << in;
    EXPECT_EQ(*decoded, out) << in;
  }
  const std::pair<std::string, CredentialDecodeError> bad[] = {
      {"a%00b", CredentialDecodeError::ContainsNul},
      {std::string("a\0b", 3), CredentialDecodeError::ContainsNul},
      {"%FF", CredentialDecodeError::InvalidUtf8},
      {"%C3", CredentialDecodeError::InvalidUtf8},
      {"%ED%A0%80", CredentialDecodeError::InvalidUtf8},  // an encoded surrogate
      {"%C0%AF", CredentialDecodeError::InvalidUtf8},     // an overlong "/"
      {"%FF%00", CredentialDecodeError::ContainsNul},     // NUL is checked first
  };
  for (const auto& [in, error] : bad) {
    auto decoded = cd::percent_decode_form(in);
    ASSERT_FALSE(decoded.has_value()) << in;
    EXPECT_EQ(decoded.error(), error) << in;
  }
}
