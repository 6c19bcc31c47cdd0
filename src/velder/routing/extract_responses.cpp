/*
 * Turns the outcomes of typed handlers into JSON answers, and splits query strings and cookie
 * headers into name and value pairs. The failure functions log first and then answer, mostly
 * through error_json_response, which builds the error envelope and hands it to json_response. The
 * two pair readers share add_first, which keeps the order of first appearance. Nothing is held
 * between calls.
 */
#include "velder/routing/extract_responses.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "http/status_text.hpp"
#include "observability/diag.hpp"
#include "url/percent_encoding.hpp"
#include "velder/query_pairs.hpp"
#include "velder/routing/multipart.hpp"

namespace verided::velder::extract {

namespace {

using observability::Level;

void log(Level level, std::string_view message, std::vector<observability::Field> fields) {
  observability::emit(level, kLogTarget, message, std::move(fields));
}

// Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
std::string length_text(std::string_view text) { return std::to_string(text.size()); }

// Names are compared exactly, case included, by a linear scan. The key is forwarded only after the
// scan, because forwarding may move it away and the comparisons still need it.
template <class Seen>
void add_first(std::vector<std::pair<std::string, std::string>>& out, Seen&& key, std::string value) {
  for (const auto& [name, _] : out)
    if (name == key) return;
  out.emplace_back(std::forward<Seen>(key), std::move(value));
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Response json_response(std::uint16_t status, std::string body) { return Response::json(status, std::move(body)); }

Response error_json_response(std::uint16_t status, std::string_view message) {
  std::string_view phrase = http::reason_phrase(status);
  std::string body = R"({"error":{"code":)";
  // Both strings are written with JSON escaping, so quotes in a message cannot break the envelope.
  // A status without a phrase gives, for example, {"error":{"code":"ERROR","message":"Request
  // rejected"}}.
  core::json::write_string(body, phrase.empty() ? std::string_view("ERROR") : phrase);
  body += R"(,"message":)";
  core::json::write_string(body, message);
  body += "}}";
  return json_response(status, std::move(body));
}

Response map_failure(std::uint16_t status, std::string_view context, std::string_view detail,
                     std::string_view handler) {
  // The incoming status is not logged, so a 503 appears to the client as 500 and only the context
  // and detail in the event tell what happened.
  if (status >= 500) {
    log(Level::Error, "velder.extract.internal_error",
        {{"handler", std::string(handler)}, {"context", std::string(context)}, {"detail", std::string(detail)}});
    return error_json_response(500, kInternalServerError);
  }
  log(Level::Debug, "velder.extract.redacted_detail",
      {{"handler", std::string(handler)}, {"context", std::string(context)}, {"detail", std::string(detail)}});
  log(Level::Warn, "velder.extract.request_rejected",
      {{"handler", std::string(handler)}, {"context", std::string(context)}, {"detail_len", length_text(detail)}});
  return error_json_response(status, kRequestRejected);
}

Response coercion_failed(std::string_view error, std::string_view handler, std::string_view extractor) {
  log(Level::Debug, "velder.endpoint_extract.coercion_failed",
      {{"handler", std::string(handler)}, {"extractor", std::string(extractor)}, {"error", std::string(error)}});
  return error_json_response(400, kInvalidInput);
}

Response handler_error(std::optional<std::uint16_t> status, std::string body, std::string_view handler) {
  // The presence test comes first, so an empty optional is never dereferenced. A missing status,
  // 199 and 1000 all become 500, while 200 and 999 are kept.
  std::uint16_t final_status = status && *status >= 200 && *status <= 999 ? *status : 500;
  log(Level::Info, "velder.handler_extract.error",
      {{"handler", std::string(handler)}, {"status", std::to_string(final_status)}});
  // The body is passed on unparsed, so the caller must supply valid JSON text.
  return json_response(final_status, std::move(body));
}

Response handler_raised(std::string_view error, std::string_view handler) {
  log(Level::Debug, "velder.handler_extract.raised", {{"handler", std::string(handler)}, {"error", std::string(error)}});
  log(Level::Warn, "velder.handler_extract.rejected", {{"handler", std::string(handler)}, {"detail_len", length_text(error)}});
  return error_json_response(400, kRequestRejected);
}

Response result_unwritable(std::string_view refusal, std::string_view handler) {
  log(Level::Error, "velder.handler_extract.unwritable_result",
      {{"handler", std::string(handler)}, {"error", std::string(refusal)}});
  // Here the refusal itself reaches the client, so callers must keep handler values out of it.
  return error_json_response(500, "handler result cannot be written as JSON: " + std::string(refusal));
}

Response body_too_large_response() {
  return MultipartError::body_too_large(kBodyCollectionLimit, kBodyReportedLimit).to_velder_error().into_response();
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for_each_query_pair(query, [&](std::string_view name, std::optional<std::string_view> value) {
    if (name.empty() && !value) return false;
    // Decoding comes before the duplicate test: "a+b=1&a%20b=2" gives one pair, "a b" with "1".
    add_first(out, url::form_decode(name), value ? url::form_decode(*value) : std::string());
    return false;
  });
  return out;
}

// The header a="1"; =x; b; a=2 yields only the pair a and 1: the quotes are removed, "=x" has no
// name, "b" has no "=", and the second "a" is a repeat. Values are not percent-decoded.
std::vector<std::pair<std::string, std::string>> cookie_pairs(const Headers& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : headers) {
    if (!http::iequals(field.name, "cookie")) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view piece = trim_spaces(rest.substr(0, semi));
      // The remainder is advanced before the piece is judged, so skipping a malformed piece still
      // makes progress.
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      std::size_t eq = piece.find('=');
      // The piece is already trimmed, so " =x" also has its "=" at 0, and any name that passes is
      // not blank.
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string_view value = trim_spaces(piece.substr(eq + 1));
      // The size test keeps a lone quote as it is, since one character would otherwise count as
      // both the opening and closing quote. It also guards front and back against an empty value.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      add_first(out, std::string(trim_spaces(piece.substr(0, eq))), std::string(value));
    }
  }
  return out;
}

std::optional<std::string> header_name_for(std::string_view parameter) {
  std::string name(parameter);
  for (char& c : name)
    if (c == '_') c = '-';
  // Checked after the replacement, on the name that would be looked up: "user id" gives none
  // because of its space. Letter case is left as given.
  if (!http::is_token(name)) return std::nullopt;
  return name;
}

}  // namespace verided::velder::extract
