// Short constructors of the SSO error variants, and the wiping of parsed callback and
// token documents, shared by the single sign-on sources.
#pragma once

#include <string>

#include "core/json/json.hpp"
#include "core/secure_wipe.hpp"
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise::sso::detail {

inline SSOError configuration(std::string text) { return {SSOError::Kind::Configuration, std::move(text)}; }
inline SSOError authentication(std::string text) { return {SSOError::Kind::Authentication, std::move(text)}; }
inline SSOError unavailable(std::string text) { return {SSOError::Kind::ProviderUnavailable, std::move(text)}; }
inline SSOError token_error(std::string text) { return {SSOError::Kind::Token, std::move(text)}; }
inline SSOError session_error(std::string text) { return {SSOError::Kind::Session, std::move(text)}; }

// Overwrites every text of a parsed document (codes, tokens, states) before it is released.
inline void wipe_json(core::json::Json& v) {
  if (v.is_string()) {
    // The document is ours and not const; the reader only offers read access to its texts.
    core::secure_wipe(const_cast<std::string&>(v.as_string()));
  } else if (v.is_array()) {
    for (core::json::Json& item : v.as_array()) wipe_json(item);
  } else if (v.is_object()) {
    for (auto& member : v.as_object().members_unchecked()) wipe_json(member.second);
  }
}

}  // namespace verided::enterprise::sso::detail
