// The texts under which the token manager records and looks up a revocation. A JWT is
// never known by its whole text: an ECDSA signature has two valid forms (s and n - s), so
// anyone holding a token can write a second text with the same claims that still
// verifies. A JWT is therefore revoked by its `jti` and otherwise by its signing input
// (header.payload), which no rewriting of the signature changes. Every other text (an
// opaque token, an API key, a malformed JWT) is its own key. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verided::enterprise::token {

// header.payload of a text of exactly three dot-separated pieces; nullopt otherwise.
std::optional<std::string_view> jwt_signing_input(std::string_view token);

// The key of a revoked `jti`; "jti:" and the identifier.
std::string jti_revocation_key(std::string_view jti);

// The keys a revocation check of the text consults: for a JWT its whole text (a store kept
// by the caller may hold revocations recorded under it), its signing input and, when its
// payload carries a non-empty text `jti`, the key of that `jti` (read without checking the
// signature: a forged token naming a revoked `jti` only ever reads as revoked); otherwise
// the text itself.
std::vector<std::string> revocation_lookup_keys(std::string_view token);

}  // namespace verided::enterprise::token
