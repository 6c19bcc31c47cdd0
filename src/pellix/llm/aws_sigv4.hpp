// AWS Signature Version 4 in header form, and the "aws_sigv4" credential strategy that signs
// every outgoing Bedrock request with it. The signer follows the published algorithm
// (canonical request, string to sign with AWS4-HMAC-SHA256, HMAC-SHA256 key derivation over
// date, region, service and "aws4_request") with the settings of services other than S3:
// the path normalised and encoded twice, the payload hash taken over the body and not sent
// as a header, a session token sent and signed as x-amz-security-token, and authorization,
// user-agent, x-amzn-trace-id and transfer-encoding left out of the signed headers.
//
// Credentials are SecretText, wiped when released, and never appear in an error or event.
// The signer is pure; the strategy holds its credentials in an atomic slot and takes no
// lock. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "core/time.hpp"
#include "http/message.hpp"
#include "pellix/llm/auth_strategy.hpp"

namespace verided::pellix::llm {

struct AwsCredentials {
  core::SecretText access_key_id;
  core::SecretText secret_access_key;
  std::optional<core::SecretText> session_token;
};

// The headers a signature adds, in the order they are appended.
struct SigV4Headers {
  std::string amz_date;       // x-amz-date, "YYYYMMDDTHHMMSSZ"
  std::string authorization;  // "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=..., Signature=..."
  std::optional<std::string> security_token;  // x-amz-security-token, with a session token
};

enum class SigV4Failure : std::uint8_t {
  SignableRequest,  // the request cannot be put into signable form (no host, a bad header name)
  SignFailed,       // the signature could not be computed
};

// Signs the request (method, URL, headers, body) as of `at`. A streamed body cannot be
// signed: the caller refuses it first.
Result<SigV4Headers, SigV4Failure> sign_sigv4(const http::Request& request, const AwsCredentials& credentials,
                                              std::string_view region, std::string_view service,
                                              std::chrono::system_clock::time_point at);

// "aws_sigv4": signs each request for `service` in `region` with the credentials, reading
// the signing time from `clock`. The region is checked by the deployment that builds it.
// apply fails with Rejected for "aws_sigv4" and the detail "stream-body",
// "signable-request" or "sign-failed"; invalidate cannot renew these credentials.
std::shared_ptr<const AuthStrategy> aws_sigv4_auth(std::string_view region, std::string_view service,
                                                   AwsCredentials credentials,
                                                   core::WallClock clock = core::system_wall_clock());

// The Bedrock form: service "bedrock", the region first checked against the Bedrock
// allow-list (a refusal is returned and the credentials are wiped as they are released).
Result<std::shared_ptr<const AuthStrategy>, CredentialError> bedrock_sigv4_auth(
    std::string_view region, AwsCredentials credentials, core::WallClock clock = core::system_wall_clock());

}  // namespace verided::pellix::llm
