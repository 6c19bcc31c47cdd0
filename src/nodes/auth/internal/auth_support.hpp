// What the authentication nodes share: random material from the thread's secure
// generator, the Base64 forms, HMAC, PKCE, constant-time comparison, the form encoding of
// query pairs. Pure apart from the random source; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/digest.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/hmac.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "identity/oauth2_client.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::auth {

// Secrets and tags are compared through the one constant-time comparison.
using crypto::constant_time_equal;

// `n` bytes from the calling thread's cryptographically secure generator (OpenSSL's
// per-thread DRBG, seeded from the operating system). Aborts when the generator fails:
// a token or key drawn from a broken source would be guessable.
std::string random_bytes(std::size_t n);
// A uniformly distributed value in [0, bound), bound > 0, without modulo bias.
std::uint64_t random_below(std::uint64_t bound);

// 32 random bytes in unpadded base64url: 43 characters (session tokens, PKCE verifiers).
std::string random_urlsafe_token();
// 16 random bytes in unpadded base64url: 22 characters (OAuth2 states).
std::string random_state();
using identity::oauth2::pkce_s256_challenge;

using crypto::HmacHash;
using crypto::hmac;

// application/x-www-form-urlencoded pairs (a space becomes "+").
using Pairs = identity::oauth2::QueryPairs;
using identity::oauth2::form_urlencode;
// The URL with the pairs appended after any query it has; the error is the parser's text.
Result<std::string, std::string> append_query_pairs(std::string_view url, const Pairs& pairs);

// A text inside a step's parameters (a missing one and one of another kind read as absent);
// a node's own settings are read by its declaration.
using node_config::opt_str;

using settings::required_text;

// The current UTC time in whole seconds since the Unix epoch.
std::int64_t unix_seconds();

}  // namespace verided::nodes::auth
