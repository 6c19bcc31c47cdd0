/*
 * Turns a sign-on session into nested Python dicts and reads such a dict back into a session.
 * Writing builds the inner user and tokens dicts first and moves them into the outer one, so an
 * empty reference from an inner step ends the whole. Reading goes field by field through small
 * helpers that return either a value or an ErrorValue; the first error stops it, so a caller never
 * gets a half-read session. The two directions are not exact mirrors: the access token written
 * under tokens is not read back.
 */
#include "bindings/python/enterprise_security/sso_session.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bindings/python/enterprise_security/record_dicts.hpp"
#include "bindings/python/frame/accessors.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "core/time.hpp"

namespace verided::py::enterprise_security {

namespace sso_session_ops {

namespace sso = verided::enterprise::sso;

template <class T>
using Fallible = std::expected<T, ErrorValue>;

// absent and None both mean none.
Fallible<std::optional<std::string>> optional_text(PyObject* d, const char* key) {
  // Three outcomes: the lookup itself fails, the key is absent (an empty reference), or there is
  // an item. Only an item other than None has to load as a string, and a failure to load is passed
  // on, not read as none.
  auto item = dict_item(d, key);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item || item->get() == Py_None) return std::optional<std::string>{};
  auto text = load_as<std::string>(item->get());
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// A dict of str to str; anything else under the key means no attributes.
Fallible<std::map<std::string, std::string>> attributes_of(PyObject* d) {
  std::map<std::string, std::string> out;
  auto item = dict_item(d, "attributes");
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item || !PyDict_Check(item->get())) return out;
  // From here the dict must load as a whole: an entry that does not load as str to str is an
  // error, while a list under the key has already given the empty map above.
  auto map = load_as<std::map<std::string, std::string>>(item->get());
  if (!map) return std::unexpected(std::move(map.error()));
  return std::move(*map);
}

Fallible<sso::SSOUser> user_from_py(PyObject* d) {
  sso::SSOUser user;
  auto user_id = required_item<std::string>(d, "user_id", "user missing 'user_id'");
  if (!user_id) return std::unexpected(std::move(user_id.error()));
  user.user_id = std::move(*user_id);
  auto email = required_item<std::string>(d, "email", "user missing 'email'");
  if (!email) return std::unexpected(std::move(email.error()));
  user.email = std::move(*email);
  auto name = optional_text(d, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  user.name = std::move(*name);
  auto roles = optional_item<std::vector<std::string>>(d, "roles");
  if (!roles) return std::unexpected(std::move(roles.error()));
  // Without the key the roles stay as a new SSOUser has them.
  if (*roles) user.roles = std::move(**roles);
  auto provider = required_item<std::string>(d, "provider", "user missing 'provider'");
  if (!provider) return std::unexpected(std::move(provider.error()));
  user.provider = std::move(*provider);
  auto attributes = attributes_of(d);
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  user.attributes = std::move(*attributes);
  return user;
}

// The text must parse as RFC 3339; one that does not is a ValueError carrying the parser's reason.
Fallible<sso::UtcInstant> expires_at_of(PyObject* d) {
  auto text = required_item<std::string>(d, "expires_at", "session missing 'expires_at'");
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = core::parse_rfc3339(*text);
  if (!parsed) return std::unexpected(value_error("invalid expires_at datetime: " + parsed.error()));
  return *parsed;
}

}  // namespace sso_session_ops

PyRef sso_session_to_py(const enterprise::sso::SSOSession& session) {
  PyRef user = DictBuilder()
                   .add("user_id", session.user.user_id)
                   .add("email", session.user.email)
                   .add("name", session.user.name)
                   .add("roles", session.user.roles)
                   .add("provider", session.user.provider)
                   .add("attributes", session.user.attributes)
                   .finish();
  if (!user) return {};
  // session.token goes out twice, here as access_token and below as token. Reading takes it from
  // the outer token key only, so changing the inner copy alone has no effect.
  PyRef tokens = DictBuilder().add("id_token", session.id_token).add("access_token", session.token).finish();
  if (!tokens) return {};
  return DictBuilder()
      .add("user", std::move(user))
      .add("token", session.token)
      .add("expires_at", core::rfc3339_utc(core::UtcTime::from(session.expires_at)))
      .add("idp_session_id", session.idp_session_id)
      .add("refresh_token", session.refresh_token)
      .add("tokens", std::move(tokens))
      .finish();
}

std::expected<enterprise::sso::SSOSession, ErrorValue> sso_session_from_py(PyObject* object) {
  using namespace sso_session_ops;
  if (!PyDict_Check(object)) return std::unexpected(type_error("session must be a dict"));
  sso::SSOSession session;
  auto token = required_item<std::string>(object, "token", "session missing 'token'");
  if (!token) return std::unexpected(std::move(token.error()));
  session.token = std::move(*token);
  auto expires = expires_at_of(object);
  if (!expires) return std::unexpected(std::move(expires.error()));
  session.expires_at = *expires;
  auto idp = optional_text(object, "idp_session_id");
  if (!idp) return std::unexpected(std::move(idp.error()));
  session.idp_session_id = std::move(*idp);
  auto refresh = optional_text(object, "refresh_token");
  if (!refresh) return std::unexpected(std::move(refresh.error()));
  session.refresh_token = std::move(*refresh);
  auto tokens = dict_item(object, "tokens");
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // tokens is optional: when it is absent or not a dict, None included, id_token stays unset and
  // no error is raised.
  if (*tokens && PyDict_Check(tokens->get())) {
    auto id_token = optional_text(tokens->get(), "id_token");
    if (!id_token) return std::unexpected(std::move(id_token.error()));
    session.id_token = std::move(*id_token);
  }
  auto user = dict_item(object, "user");
  if (!user) return std::unexpected(std::move(user.error()));
  // A missing user and one of the wrong type are told apart: without the key the result is a key
  // error, while "user": None reaches the next check and is a type error.
  if (!*user) return std::unexpected(key_error("session missing 'user'"));
  if (!PyDict_Check(user->get())) return std::unexpected(type_error("session.user must be a dict"));
  auto read = user_from_py(user->get());
  if (!read) return std::unexpected(std::move(read.error()));
  session.user = std::move(*read);
  return session;
}

}  // namespace verided::py::enterprise_security
