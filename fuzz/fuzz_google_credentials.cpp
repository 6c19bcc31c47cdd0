// Fuzzes the readers of Google Cloud credential files (service-account key, authorized user,
// external account, the choice among them by `type`) and of an external account's subject
// token. Any text must be read or refused, never crash, and:
//  - a refusal never quotes the file: it names a strategy, no secret of the document (a
//    private key, a client secret, a refresh token) appears in its text, and an unknown
//    type is shown only as a short name of lower-case letters and underscores (the file's
//    own word, whatever secret of the file may spell part of it), or as a fingerprint;
//  - the choice by type agrees with the reader of that type (on the document written back,
//    which repeats no member): the same credentials, or the same refusal;
//  - what a reader takes is what the document holds (client e-mail and key, client id and
//    secrets, audience), with the standard token endpoint when the file names none;
//  - a subject token read as text is the text trimmed and never empty; read from a JSON
//    member it is that member's string, untouched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "pellix/llm/google_credentials.hpp"

using namespace verided;
using namespace verided::pellix::llm;
using namespace verided::pellix::llm::google;
namespace json = verided::core::json;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

// The strings under the members that hold secrets, at any depth.
void secrets_of(const json::Json& value, std::vector<std::string>& out) {
  if (const auto* a = value.if_array())
    for (const json::Json& e : *a) secrets_of(e, out);
  if (const auto* o = value.if_object()) {
    for (const auto& [key, member] : *o) {
      if (const std::string* s = member.if_string();
          s && (key == "private_key" || key == "client_secret" || key == "refresh_token"))
        out.push_back(*s);
      secrets_of(member, out);
    }
  }
}

bool is_short_name(std::string_view s) {
  return !s.empty() && s.size() <= 64 && s.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
}

// The message's variable parts are its subject (a strategy name) and its detail (a fixed
// code, a fingerprint, a short word, or the type when it is a short name): none may carry
// a secret of the file, or a type that is not a short name.
void check_quotes_nothing(const CredentialError& error, const std::vector<std::string>& secrets) {
  if (error.to_string().empty()) fail();
  const std::string& subject = error.subject();
  if (subject != "gcp_oauth" && subject != "gcp_authorized_user" && subject != "gcp_workload_identity" &&
      subject != "gcp_adc" && subject != "gcp_metadata")
    fail();
  const std::string& detail = error.detail();
  if (error.kind() == CredentialError::Kind::UnsupportedCredentialType &&
      !is_short_name(detail) && !detail.starts_with("<non-canonical:"))
    fail();
  // An unknown type shown as its short name is the file's own word, not a secret, even where
  // a secret of the same file happens to spell part of it.
  if (error.kind() == CredentialError::Kind::UnsupportedCredentialType && is_short_name(detail)) return;
  // The rest of the text is fixed wording, which a secret may well repeat.
  for (const std::string& secret : secrets)
    if (secret.size() >= 4 && detail.find(secret) != std::string::npos) fail();
}

const std::string* string_member(const json::Json& doc, std::string_view key) {
  const json::Json* m = doc.find(key);
  return m ? m->if_string() : nullptr;
}

void check_service_account(const ServiceAccountKey& key, const json::Json& doc) {
  const std::string* email = string_member(doc, "client_email");
  const std::string* pem = string_member(doc, "private_key");
  if (!email || *email != key.client_email || !pem || *pem != key.private_key.view()) fail();
  const std::string* uri = string_member(doc, "token_uri");
  if (key.token_uri != (uri ? *uri : std::string(kTokenEndpoint))) fail();
}

void check_authorized_user(const AuthorizedUser& user, const json::Json& doc) {
  const std::string* id = string_member(doc, "client_id");
  const std::string* secret = string_member(doc, "client_secret");
  const std::string* refresh = string_member(doc, "refresh_token");
  if (!id || *id != user.client_id || !secret || *secret != user.client_secret.view() || !refresh ||
      *refresh != user.refresh_token.view())
    fail();
}

bool same(const Result<Credentials, CredentialError>& chosen, const auto& direct) {
  if (chosen.has_value() != direct.has_value()) return false;
  if (!direct) return chosen.error() == direct.error();
  using T = std::decay_t<decltype(*direct)>;
  return std::holds_alternative<T>(*chosen);
}

// On the document written back (which repeats no member: a repeated "type" is a type the
// chooser cannot read, while the parsed document keeps the last one), the choice by type
// gives what that type's reader gives.
void check_choice(const json::Json& doc) {
  const std::string* type = string_member(doc, "type");
  if (type == nullptr) return;
  const std::string text = json::to_text(doc);
  auto chosen = read_credential_file(text);
  if (*type == "service_account" && !same(chosen, read_service_account_key(text))) fail();
  if (*type == "authorized_user" && !same(chosen, read_authorized_user(text))) fail();
  if (*type == "external_account" && !same(chosen, read_external_account(text))) fail();
}

void check_files(std::string_view text) {
  auto doc = json::parse(text);
  std::vector<std::string> strings;
  if (doc) secrets_of(*doc, strings);
  auto chosen = read_credential_file(text);
  if (!chosen) check_quotes_nothing(chosen.error(), strings);
  auto sa = read_service_account_key(text);
  auto user = read_authorized_user(text);
  auto external = read_external_account(text);
  if (!sa) check_quotes_nothing(sa.error(), strings);
  if (!user) check_quotes_nothing(user.error(), strings);
  if (!external) check_quotes_nothing(external.error(), strings);
  // The record readers also take a record's array form (its fields by position), and skip
  // unknown members without judging the range of their numbers (2E1491 is JSON, beyond
  // what the document parser holds); the members are compared for the object form.
  if ((sa || user || external) && doc && !(doc->is_object() || doc->is_array())) fail();
  if (!doc || !doc->is_object()) return;
  if (sa) check_service_account(*sa, *doc);
  if (user) check_authorized_user(*user, *doc);
  if (external) {
    const std::string* audience = doc ? string_member(*doc, "audience") : nullptr;
    if (!audience || *audience != external->audience) fail();
  }
  if (doc) check_choice(*doc);
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void check_subject_token(std::string_view text) {
  auto plain = read_subject_token(text, SubjectTokenFormat{SubjectTokenFormat::Kind::Text, {}});
  if (plain) {
    if (plain->empty() || text.find(*plain) == std::string_view::npos) fail();
    if (is_space(static_cast<unsigned char>(plain->front())) || is_space(static_cast<unsigned char>(plain->back())))
      fail();
  }
  auto member = read_subject_token(text, SubjectTokenFormat{SubjectTokenFormat::Kind::Json, "access_token"});
  if (member) {
    auto doc = json::parse(text);
    const std::string* s = doc ? string_member(*doc, "access_token") : nullptr;
    if (!s || s->empty() || *s != *member) fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_files(text);
  check_subject_token(text);
  return 0;
}
