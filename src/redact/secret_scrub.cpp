#include "redact/secret_scrub.hpp"

#include <array>
#include <cstddef>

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

std::string mask_bearer_tokens(std::string_view text) {
  static constexpr std::string_view kBearer = "Bearer ";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(kBearer, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at)).append(kBearer).append(kSecretMask);
    at = found + kBearer.size();
    while (at < text.size() && !ends_bearer_token(text[at])) ++at;
  }
  out.append(text.substr(at));
  return out;
}

// `"name":"value"` becomes `"name":"***"`; a value left open runs to the end of the text.
std::string mask_json_member(std::string_view text, std::string_view name) {
  const std::string pattern = "\"" + std::string(name) + "\":\"";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(pattern, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at)).append(pattern).append(kSecretMask).push_back('"');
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
