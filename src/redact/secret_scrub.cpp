#include "redact/secret_scrub.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace verided::redact {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || is_lower(c) || is_digit(c); }
bool is_token_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_base64_char(char c) { return is_alnum(c) || c == '+' || c == '/'; }
bool is_hex_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_host_label_char(char c) { return is_alnum(c) || c == '-'; }

struct CharClasses {
  bool upper = false;
  bool lower = false;
  bool digit = false;
  int count() const { return int(upper) + int(lower) + int(digit); }
};

CharClasses classes_of(std::string_view run) {
  CharClasses found;
  for (const char c : run) {
    found.upper = found.upper || is_upper(c);
    found.lower = found.lower || is_lower(c);
    found.digit = found.digit || is_digit(c);
  }
  return found;
}

bool is_mixed_base64_secret(std::string_view run) { return run.size() >= 40 && classes_of(run).count() == 3; }

bool is_access_key_id(std::string_view run) {
  if (run.size() < 20 || !(run.starts_with("AKIA") || run.starts_with("ASIA"))) return false;
  for (const char c : run.substr(0, 20)) {
    if (!is_upper(c) && !is_digit(c)) return false;
  }
  return true;
}

bool is_hex_secret(std::string_view run) { return run.size() >= 32 && classes_of(run).count() >= 2; }

bool is_mixed_token_secret(std::string_view run) { return run.size() >= 20 && classes_of(run).count() == 3; }

bool ends_bearer_token(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\f': case '\r':
    case '"': case '\'': case ',': case '\\': case ']': case '}':
      return true;
    default:
      return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the word (lower-case ASCII) stands at `at` in any case, as a word of its own:
// no letter or digit right before it or right after it.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size() || (at > 0 && is_alnum(text[at - 1]))) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return at + word.size() == text.size() || !is_alnum(text[at + word.size()]);
}

// Where the credentials after an authentication scheme begin: past the blanks that part
// them from the scheme ending at `at`; none when no blank follows it.
std::optional<std::size_t> credentials_start(std::string_view text, std::size_t at) {
  if (at >= text.size() || !is_blank(text[at])) return std::nullopt;
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// Where a header value named "Authorization" begins, in any case and in the forms a text
// carries it (`Authorization: x`, `"authorization": "x"`, `authorization=x`); none else.
std::optional<std::size_t> authorization_value(std::string_view text, std::size_t at) {
  static constexpr std::string_view kName = "authorization";
  if (!word_at(text, at, kName)) return std::nullopt;
  at += kName.size();
  if (at < text.size() && text[at] == '"') ++at;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return std::nullopt;
  ++at;
  while (at < text.size() && (is_blank(text[at]) || text[at] == '"')) ++at;
  return at;
}

// Authentication schemes are words of any case (RFC 7235): "Bearer x", "BEARER x" and
// "bearer x" hide the token alike, as does the value of an Authorization header under any
// scheme ("Authorization: Basic x"). The scheme stays as written; its credentials become
// "***".
std::string mask_bearer_tokens(std::string_view text) {
  static constexpr std::string_view kBearer = "bearer";
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<std::size_t> secret;
    if (word_at(text, at, kBearer)) {
      secret = credentials_start(text, at + kBearer.size());
    } else if (auto value = authorization_value(text, at)) {
      std::size_t scheme_end = *value;
      while (scheme_end < text.size() && is_token_char(text[scheme_end])) ++scheme_end;
      secret = scheme_end > *value ? credentials_start(text, scheme_end) : std::nullopt;
    }
    if (!secret) {
      ++at;
      continue;
    }
    out.append(text.substr(copied, *secret - copied)).append(kSecretMask);
    at = *secret;
    while (at < text.size() && !ends_bearer_token(text[at])) ++at;
    copied = at;
  }
  out.append(text.substr(copied));
  return out;
}

// The first place from `from` on where `pattern` stands in any ASCII case.
std::size_t find_any_case(std::string_view text, std::string_view pattern, std::size_t from) {
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < pattern.size() && lower(text[i + j]) == lower(pattern[j])) ++j;
    if (j == pattern.size()) return i;
  }
  return std::string_view::npos;
}

// `"name":"value"` becomes `"name":"***"`, the name in any case (`"Password"`, `"API_KEY"`);
// a value left open runs to the end of the text.
std::string mask_json_member(std::string_view text, std::string_view name) {
  const std::string pattern = "\"" + std::string(name) + "\":\"";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = find_any_case(text, pattern, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at)).append(text.substr(found, pattern.size())).append(kSecretMask).push_back('"');
    const std::size_t value = found + pattern.size();
    const std::size_t close = text.find('"', value);
    if (close == std::string_view::npos) return out;
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string mask_secret_json_members(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "access_token", "accessToken", "session_token", "sessionToken", "id_token", "idToken", "refresh_token",
      "refreshToken", "api_key", "apiKey", "client_secret", "clientSecret", "password", "secret"};
  std::string current(text);
  for (const std::string_view name : kNames) current = mask_json_member(current, name);
  return current;
}

std::size_t token_run_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_token_char(text[from])) ++from;
  return from;
}

// Three dot-joined runs of at least ten token characters each; a candidate that falls
// short is kept as far as it was examined.
std::string mask_jwt_shaped(std::string_view text) {
  static constexpr std::size_t kMinPart = 10;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_token_char(text[at])) {
      out.push_back(text[at++]);
      continue;
    }
    std::size_t end = token_run_end(text, at);
    const bool first_qualifies = end - at >= kMinPart && end < text.size() && text[end] == '.';
    if (!first_qualifies) {
      out.append(text.substr(at, end - at));
      if (end < text.size()) out.push_back(text[end++]);
      at = end;
      continue;
    }
    bool whole = true;
    for (int part = 0; part < 2 && whole; ++part) {
      const std::size_t start = end + 1;
      end = token_run_end(text, start);
      whole = end - start >= kMinPart && (part == 1 || (end < text.size() && text[end] == '.'));
    }
    if (whole) {
      out.append("***.***.***");
    } else {
      out.append(text.substr(at, end - at));
    }
    at = end;
  }
  return out;
}

// The name of an Azure OpenAI resource is the host label right before the service domain;
// the domain itself stays readable.
std::string mask_azure_resource_names(std::string_view text) {
  static constexpr std::string_view kSuffix = ".openai.azure.com";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  std::size_t kept = 0;  // output before this offset belongs to an earlier suffix
  while (true) {
    const std::size_t found = text.find(kSuffix, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    std::size_t label_start = out.size();
    while (label_start > kept && is_host_label_char(out[label_start - 1])) --label_start;
    if (label_start < out.size()) {
      out.resize(label_start);
      out.append(kSecretMask);
    }
    out.append(kSuffix);
    kept = out.size();
    at = found + kSuffix.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string mask_secret_runs(std::string_view text, CharTest is_word, RunTest is_secret) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_word(text[at])) {
      out.push_back(text[at++]);
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_word(text[end])) ++end;
    const std::string_view run = text.substr(at, end - at);
    out.append(is_secret(run) ? kSecretMask : run);
    at = end;
  }
  return out;
}

std::string redact_secrets_in_text(std::string_view text) {
  std::string scrubbed = mask_bearer_tokens(text);
  scrubbed = mask_secret_json_members(scrubbed);
  scrubbed = mask_jwt_shaped(scrubbed);
  scrubbed = mask_azure_resource_names(scrubbed);
  scrubbed = mask_secret_runs(scrubbed, is_base64_char, is_mixed_base64_secret);
  scrubbed = mask_secret_runs(scrubbed, is_alnum, is_access_key_id);
  scrubbed = mask_secret_runs(scrubbed, is_hex_char, is_hex_secret);
  return mask_secret_runs(scrubbed, is_token_char, is_mixed_token_secret);
}

std::string redact_known_value(std::string_view text, std::string_view value) {
  if (value.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(value); found != std::string_view::npos; found = text.find(value, at)) {
    out.append(text, at, found - at);
    out += kRedactedValue;
    at = found + value.size();
  }
  out.append(text, at);
  return out;
}

}  // namespace verided::redact
