// Fuzzes the OpenID Connect callback data reader (the JSON a login's callback hands over:
// an authorization code, an IdP error, or a token response fetched by the caller). Any text
// must be read or refused as an authentication error with a reason, never crash, and agree
// with a second reading of the same JSON as a plain document:
//  - text that is not JSON is refused as such; an object with a string "error" is refused
//    as the IdP's error, naming it;
//  - a code comes back only from an object with that string "code" member, and is it;
//  - a token response comes back only from an object with an "id_token" member and no
//    "code", with the access token, token type and ID token the document holds.
// A token response that reads is also written back as JSON and must read as the same one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "enterprise/sso/oidc_exchange.hpp"

using namespace verided;
using namespace verided::enterprise;
using namespace verided::enterprise::sso;
namespace json = verided::core::json;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

const std::string* string_member(const json::Json& doc, std::string_view key) {
  const json::Json* m = doc.find(key);
  return m ? m->if_string() : nullptr;
}

void check_refusal(const SSOError& error, const Result<json::Json, json::Error>& doc) {
  if (error.kind() != SSOError::Kind::Authentication || error.detail().empty()) fail();
  if (!doc) {
    if (!error.detail().starts_with("failed to parse OIDC callback data as JSON: ")) fail();
    return;
  }
  if (const std::string* idp = string_member(*doc, "error")) {
    if (!error.detail().starts_with("IdP returned error: " + *idp + ": ")) fail();
  }
}

// The wire written back as the JSON object a token endpoint sends.
std::string wire_json(const OIDCTokenWire& wire) {
  json::JsonObject o;
  o.insert("access_token", json::Json(wire.access_token));
  o.insert("token_type", json::Json(wire.token_type));
  o.insert("id_token", json::Json(wire.id_token));
  if (wire.refresh_token) o.insert("refresh_token", json::Json(*wire.refresh_token));
  if (wire.expires_in) o.insert("expires_in", json::Json(*wire.expires_in));
  if (wire.scope) o.insert("scope", json::Json(*wire.scope));
  return json::to_text(json::Json(std::move(o)));
}

void check_wire(const OIDCTokenWire& wire, const json::Json& doc) {
  if (doc.find("code") != nullptr || doc.find("id_token") == nullptr) fail();
  const std::string* access = string_member(doc, "access_token");
  const std::string* type = string_member(doc, "token_type");
  if (!access || *access != wire.access_token || !type || *type != wire.token_type) fail();
  if (const std::string* id = string_member(doc, "id_token"); id && *id != wire.id_token) fail();
  auto again = parse_callback_data(wire_json(wire));
  const auto* reread = again ? std::get_if<OIDCTokenWire>(&*again) : nullptr;
  if (reread == nullptr || reread->access_token != wire.access_token || reread->token_type != wire.token_type ||
      reread->id_token != wire.id_token || reread->refresh_token != wire.refresh_token ||
      reread->expires_in != wire.expires_in || reread->scope != wire.scope)
    fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = parse_callback_data(text);
  auto doc = json::parse(text);
  if (!read) {
    check_refusal(read.error(), doc);
    return 0;
  }
  if (!doc || !doc->is_object() || string_member(*doc, "error") != nullptr) fail();
  if (const auto* code = std::get_if<OidcCode>(&*read)) {
    const std::string* member = string_member(*doc, "code");
    if (member == nullptr || *member != code->code) fail();
    return 0;
  }
  check_wire(std::get<OIDCTokenWire>(*read), *doc);
  return 0;
}
