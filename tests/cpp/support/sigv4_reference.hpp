// Test support: an AWS Signature Version 4 checker written from the published algorithm
// (canonical request, string to sign, HMAC-SHA256 key derivation), independent of the
// signer under test. It rebuilds the signature of a received request from the headers its
// Authorization header lists and compares. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verided::testing {

struct SigV4Received {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SigV4Secret {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::string service;
};

// Why the request's signature does not hold, or nullopt when it does.
std::optional<std::string> sigv4_refusal(const SigV4Received& request, const SigV4Secret& secret);

// The lower-case hex signature of a canonical request built from the parts given, at the
// basic-format time "YYYYMMDDTHHMMSSZ". `signed_headers` are (lower-case name, value) pairs.
std::string sigv4_reference_signature(std::string_view method, std::string_view canonical_uri,
                                      std::string_view canonical_query,
                                      const std::vector<std::pair<std::string, std::string>>& signed_headers,
                                      std::string_view body, std::string_view amz_date, const SigV4Secret& secret);

}  // namespace verided::testing
