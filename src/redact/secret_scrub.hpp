// Scrubbing of credential-shaped pieces out of text a remote service sent back: an error
// reply body can echo the bearer token, API key, OAuth token, signed JWT, cloud access
// key id or resource name of the request it refuses. Every such piece becomes "***", so
// the error built from the body, and every log line or exception built from the error,
// carries none. Pure functions, safe on any number of threads.
#pragma once

#include <string>
#include <string_view>

namespace verided::redact {

inline constexpr std::string_view kSecretMask = "***";
inline constexpr std::string_view kRedactedValue = "[REDACTED]";

// A copy of `text` with every occurrence of one known secret `value` (a presented token, a
// configured API key) replaced by "[REDACTED]"; an empty value replaces nothing.
std::string redact_known_value(std::string_view text, std::string_view value);

// A copy of `text` with bearer tokens, values of secret-named JSON members, JWT-shaped
// tokens, Azure OpenAI resource names and base64-, access-key-, hex- and token-shaped runs
// replaced by "***", in that order (a piece masked earlier is not seen again). Text with
// nothing credential-shaped comes back byte for byte. Never fails.
std::string redact_secrets_in_text(std::string_view text);

using CharTest = bool (*)(char);
using RunTest = bool (*)(std::string_view run);

// A copy of `text` in which every maximal run of characters passing `is_word` for which
// `is_secret` holds is replaced by "***"; everything else is copied unchanged.
std::string mask_secret_runs(std::string_view text, CharTest is_word, RunTest is_secret);

}  // namespace verided::redact
