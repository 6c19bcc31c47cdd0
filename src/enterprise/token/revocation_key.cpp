/*
 * Cuts a token at its dots and derives the texts its revocation may be filed under. The look-up
 * takes the signing input first, then decodes the payload piece after its dot for an identifier; a
 * piece that fails to decode or parse yields one key fewer, not an error.
 */
#include "enterprise/token/revocation_key.hpp"

#include "core/base64.hpp"
#include "core/json/reader.hpp"

namespace verided::enterprise::token {

namespace {

// The non-empty text `jti` of a payload piece, read leniently: any other form has none.
std::optional<std::string> payload_jti(std::string_view payload_piece) {
  auto bytes = core::base64::decode_unpadded(payload_piece, core::base64::Alphabet::Url);
  if (!bytes) return std::nullopt;
  auto doc = core::json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const core::json::Json* jti = doc->find("jti");
  if (jti == nullptr || !jti->is_string() || jti->as_string().empty()) return std::nullopt;
  return std::string(jti->as_string());
}

}  // namespace

std::optional<std::string_view> jwt_signing_input(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = token.find('.', first + 1);
  // A further dot disqualifies the text: "a.b.c" gives "a.b", while "a.b" and "a.b.c.d" give
  // nullopt.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  // A view into the caller's text, valid only while that text lives.
  return token.substr(0, second);
}

std::string jti_revocation_key(std::string_view jti) {
  std::string key = "jti:";
  key += jti;
  return key;
}

std::vector<std::string> revocation_lookup_keys(std::string_view token) {
  const auto signing_input = jwt_signing_input(token);
  if (!signing_input) return {std::string(token)};
  std::vector<std::string> keys{std::string(token), std::string(*signing_input)};
  // The signing input holds exactly one dot, so this search cannot fail.
  const std::size_t first = signing_input->find('.');
  if (auto jti = payload_jti(signing_input->substr(first + 1))) keys.push_back(jti_revocation_key(*jti));
  return keys;
}

}  // namespace verided::enterprise::token
