// RFC 3161 time-stamping, offline half: the DER TimeStampReq for a SHA-256 payload digest,
// the reading of a time-stamping authority's reply, and the fail-closed verification of a
// token against a block's payload digest, issue time and request nonce, ending in the
// signer's certificate, its time-stamping key usage, the signed attributes and the RSA or
// ECDSA signature. Pure; any thread.
//
// Trust: with `pinned_cert` only that certificate may sign, and a token that passes is
// verified. Without a pin the token is checked against the certificate it carries (no path
// is built, no validity or revocation checked): that proves it intact, but anyone can make a
// certificate and sign, so the token is only as trusted as that certificate and is reported
// unverified, never verified. Beside them the client that asks an authority over HTTP.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "async/task.hpp"
#include "core/time.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"

namespace verided::vrix::rfc3161 {

struct TsaConfig {
  std::string url;                             // the authority's endpoint; not read by verification
  std::uint64_t gen_time_tolerance_secs = 300;  // largest |genTime - issued_at|
  std::optional<std::string> pinned_cert;       // DER of the one certificate trusted to sign
  std::optional<std::string> req_policy;        // dotted OID sent as reqPolicy
  bool use_nonce = true;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // the whole HTTP exchange
};

// The largest TSA reply body read; a token is a few KiB.
inline constexpr std::size_t kMaxTsaResponseBytes = 1024 * 1024;

struct TimestampRequest {
  std::string der;
  std::optional<std::uint64_t> nonce;
};

// Version 1, the SHA-256 imprint, the policy and a fresh nonce when configured, certReq.
// Rfc3161 "encode TimeStampReq: ..." for a bad policy; Internal when the random source fails.
Result<TimestampRequest, VrixError> build_request(const Digest& payload_hash, const TsaConfig& config);

// The token (a ContentInfo, as DER) of a granted reply; Rfc3161 naming the refusal otherwise.
Result<std::string, VrixError> parse_timestamp_response(std::string_view body);

struct CheckedTimestamp {
  core::UtcNanos gen_time{};  // whole seconds
  // True only when the signer is the pinned certificate.
  bool verified = false;
};

// The token's genTime when every check passes, in this order: the envelope, the imprint, the
// time tolerance, the nonce, one signer, its certificate, key usage and signature; verified
// only under a pinned certificate.
Result<CheckedTimestamp, VrixError> verify_timestamp_token(std::string_view token_der, const Digest& payload_hash,
                                                         core::UtcNanos issued_at,
                                                         std::optional<std::uint64_t> expected_nonce,
                                                         const TsaConfig& config);

// The online half (rfc3161_client.cpp): one POST of the request to `config.url` with every
// redirect judged by the egress guard, the reply read (at most 1 MiB) and the token
// accepted only after the full verification above; `verified` says whether its signer was
// the pinned certificate. Rfc3161 naming the failed step.
async::Task<Result<Rfc3161Timestamp, VrixError>> request_timestamp(Digest payload_hash, core::UtcNanos issued_at,
                                                                   TsaConfig config);

}  // namespace verided::vrix::rfc3161
