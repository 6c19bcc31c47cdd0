// Short constructors of the SSO error variants, shared by the single sign-on sources.
#pragma once

#include <string>

#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise::sso::detail {

inline SSOError configuration(std::string text) { return {SSOError::Kind::Configuration, std::move(text)}; }
inline SSOError authentication(std::string text) { return {SSOError::Kind::Authentication, std::move(text)}; }
inline SSOError unavailable(std::string text) { return {SSOError::Kind::ProviderUnavailable, std::move(text)}; }
inline SSOError token_error(std::string text) { return {SSOError::Kind::Token, std::move(text)}; }
inline SSOError session_error(std::string text) { return {SSOError::Kind::Session, std::move(text)}; }

}  // namespace verided::enterprise::sso::detail
