#include "nodes/auth/internal/auth_support.hpp"
#include "core/base64.hpp"
#include "core/digest.hpp"

#include <chrono>
#include <cstdlib>
#include <cstdio>

#include <openssl/rand.h>

#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace verided::nodes::auth {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("verided: the secure random generator failed\n", stderr);
    std::abort();
  }
  return out;
}

std::uint64_t random_below(std::uint64_t bound) {
  // Values at or above the largest multiple of `bound` would favour the low results.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    const std::string raw = random_bytes(8);
    std::uint64_t v = 0;
    for (const char c : raw) v = (v << 8) | static_cast<unsigned char>(c);
    if (v < limit) return v % bound;
  }
}

std::string random_urlsafe_token() { return core::base64::encode(random_bytes(32), core::base64::Alphabet::Url, core::base64::Padding::Without); }
std::string random_state() { return core::base64::encode(random_bytes(16), core::base64::Alphabet::Url, core::base64::Padding::Without); }
std::string pkce_s256_challenge(std::string_view verifier) {
  const auto digest = core::sha256(verifier);
  const std::string_view bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  return core::base64::encode(bytes, core::base64::Alphabet::Url, core::base64::Padding::Without);
}

std::string form_urlencode(const Pairs& pairs) {
  std::string out;
  const auto encode = [&out](std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ' ') {
        url::percent_encode_append(out, text.substr(start, i - start), url::EncodeSet::FormUrlencoded);
        if (i < text.size()) out.push_back('+');
        start = i + 1;
      }
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    encode(pairs[i].first);
    out.push_back('=');
    encode(pairs[i].second);
  }
  return out;
}

Result<std::string, std::string> append_query_pairs(std::string_view input, const Pairs& pairs) {
  auto parsed = url::Url::parse(input);
  if (!parsed) return std::unexpected(std::string(url::message(parsed.error())));
  std::string text(parsed->href_without_fragment());
  const std::optional<std::string>& query = parsed->query();
  if (!query) {
    text.push_back('?');
  } else if (!query->empty()) {
    text.push_back('&');
  }
  text += form_urlencode(pairs);
  if (parsed->fragment()) text += "#" + *parsed->fragment();
  auto rebuilt = url::Url::parse(text);
  if (!rebuilt) return std::unexpected(std::string(url::message(rebuilt.error())));
  return rebuilt->href();
}

std::optional<std::int64_t> int_input(const core::ValueMap& map, std::string_view key) {
  const core::Value* v = map.find(key);
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  return *v->if_integer();
}

std::optional<bool> bool_input(const core::ValueMap& map, std::string_view key) {
  const core::Value* v = map.find(key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return *v->if_bool();
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace verided::nodes::auth
