// The endpoint check of caller-chosen base URLs: which texts pass, and which refusal the
// first failing test gives, for the public and the local form.
#include "netguard/url_guard.hpp"

#include <gtest/gtest.h>

namespace verided::netguard::url_guard {
namespace {

constexpr std::string_view kOk = "";
constexpr std::string_view kMetadata = "URL points to cloud metadata endpoint";
constexpr std::string_view kPrivate = "URL points to private network";

// Folds both outcomes into one string so that a table column can hold either; an absent refusal
// becomes an empty string.
std::string verdict(const std::optional<std::string>& refusal) { return refusal ? *refusal : std::string(); }

TEST(UrlGuard, PublicAndLocalChecksInOrder) {
  struct Case {
    std::string_view url;
    std::string_view public_verdict;
    std::string_view local_verdict;
  };
  const Case cases[] = {
      {"https://api.openai.com/v1", kOk, kOk},
      {"http://example.com:8080/x?y=1", kOk, kOk},
      {"http://metadata.google.internal/computeMetadata/v1/", kMetadata, kMetadata},
      {"http://METADATA.Google.internal/", kMetadata, kMetadata},
      {"http://100.100.100.200/latest/meta-data/", kMetadata, kMetadata},
      {"http://[::ffff:a9fe:a9fe]/", kMetadata, kMetadata},
      // Spellings that only the parser turns into the metadata host.
      {"http://\xef\xbd\x8d" "etadata.google.internal/", kMetadata, kMetadata},
      {"http://metadata\xe3\x80\x82google.internal/", kMetadata, kMetadata},
      {"http://%6detadata.google.internal/", kMetadata, kMetadata},
      {"http://169.254.169.254/latest/", kPrivate, kPrivate},
      {"not a url", "invalid URL: relative URL without a base", "invalid URL: relative URL without a base"},
      {"ftp://files.example/x", "unsupported URL scheme 'ftp': only http and https are allowed",
       "unsupported URL scheme 'ftp': only http and https are allowed"},
      {"http://10.0.0.5/v1", kPrivate, kPrivate},
      {"http://192.168.1.1/", kPrivate, kPrivate},
      {"http://127.0.0.1:11434/v1", kPrivate, kOk},
      {"http://[::1]:11434/", kPrivate, kOk},
      {"http://[::ffff:127.0.0.1]/", kPrivate, kOk},
      {"http://localhost:11434/v1", kPrivate, kOk},
      {"http://api.localhost/", kPrivate, kOk},
      {"http://0x7f.1/", kPrivate, kOk},
  };
  // Each text goes through both checks, so a rule changed for one form can't silently alter the
  // other.
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(check_endpoint(c.url)), c.public_verdict) << c.url;
    EXPECT_EQ(verdict(check_local_endpoint(c.url)), c.local_verdict) << c.url;
  }
}

}  // namespace
}  // namespace verided::netguard::url_guard
