/*
 * Copies a text in one left-to-right pass, putting a fixed marker where the value stood.
 */
#include "enterprise/token/token_redaction.hpp"

namespace verided::enterprise::token {

std::string redact_token_value(std::string_view text, std::string_view value) {
  // An empty value would match without advancing `at`, and the loop would never end.
  if (value.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(value); found != std::string_view::npos; found = text.find(value, at)) {
    out.append(text, at, found - at);
    out += kRedactedToken;
    at = found + value.size();
  }
  out.append(text, at);
  return out;
}

}  // namespace verided::enterprise::token
