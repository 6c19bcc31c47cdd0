/*
 * Gives each request a session before the handlers run and puts its cookie on the response
 * afterwards. The id found in the headers leads to a backend lookup, then a write back, then the
 * request extension, and the cookie text is built last from a saved copy of the id. The memory
 * backend keeps its sessions in one map under a mutex.
 */
#include "velder/channels/session_layer.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "velder/header_text.hpp"

namespace verided::velder::channels {

namespace {

std::string_view trim_ascii(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The cookie name a set-cookie value sets: the text before its first "=", trimmed.
std::string_view cookie_name_of(std::string_view set_cookie) {
  // Whichever of "=" and ";" comes first ends the name, so "a; Path=/" yields "a" and not "a;
  // Path".
  return trim_ascii(set_cookie.substr(0, std::min(set_cookie.find('='), set_cookie.find(';'))));
}

Session new_session() {
  const auto now = std::chrono::system_clock::now();
  return Session{core::Uuid::new_v4().to_string(), {}, now, now};
}

async::Task<Session> load_or_start(std::shared_ptr<SessionBackend> backend, std::optional<std::string> id) {
  if (id) {
    auto loading = backend->get(*id);
    auto found = co_await std::move(loading);
    // The first test covers a failed load and the second an id the backend doesn't know; both fall
    // through to a new session.
    if (found && found->has_value()) co_return std::move(**found);
  }
  co_return new_session();
}

async::Task<Response> with_session(std::shared_ptr<const SessionConfig> config, std::shared_ptr<SessionBackend> backend,
                                   Request request, Next next) {
  // The id must be read here, before the request is moved into the next step.
  auto loading = load_or_start(backend, session_id_from_request(request.headers, *config));
  Session session = co_await std::move(loading);
  auto storing = backend->set(session.id, session);
  (void)co_await std::move(storing);  // a failed write never refuses the request
  // Copied out because the session is moved into the extension next, while the cookie needs the id
  // after the handler is done.
  const std::string id = session.id;
  request.extensions.insert(std::make_shared<const Session>(std::move(session)));
  auto inner = next(std::move(request));
  Response response = co_await std::move(inner);
  if (config->set_cookie) {
    if (auto cookie = session_cookie_text(*config, id)) set_session_cookie(response, *config, std::move(*cookie));
  }
  co_return response;
}

}  // namespace

// No co_await happens under the lock, so the task can't suspend while holding it. The caller gets
// a copy of the stored session.
async::Task<Result<std::optional<Session>, std::string>> MemorySessionBackend::get(std::string id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) co_return std::optional<Session>{};
  co_return std::optional<Session>{it->second};
}

async::Task<Result<void, std::string>> MemorySessionBackend::set(std::string id, Session session) {
  std::lock_guard lock(mu_);
  sessions_[std::move(id)] = std::move(session);
  co_return Result<void, std::string>{};
}

std::size_t MemorySessionBackend::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::optional<std::string> session_id_from_request(const Headers& headers, const SessionConfig& config) {
  if (auto header = headers.get(config.header_name); header && !header->empty() && readable_header_value(*header))
    return std::string(*header);
  auto cookie = headers.get("cookie");
  if (!cookie || !readable_header_value(*cookie)) return std::nullopt;
  std::string_view rest = *cookie;
  while (true) {
    const std::size_t semi = rest.find(';');
    std::string_view piece = core::utf8::trim_white_space(rest.substr(0, semi));
    // The strict size test makes the index after the name valid. With the name "velder_session",
    // the piece "velder_session2=x" fails because "2" stands where "=" must be.
    if (piece.size() > config.cookie_name.size() && piece.starts_with(config.cookie_name) &&
        piece[config.cookie_name.size()] == '=') {
      std::string_view value = core::utf8::trim_white_space(piece.substr(config.cookie_name.size() + 1));
      // An empty value doesn't end the search: "velder_session=; velder_session=abc" yields "abc".
      if (!value.empty()) return std::string(value);
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<std::string> session_cookie_text(const SessionConfig& config, std::string_view id) {
  std::string text = config.cookie_name + "=" + std::string(id) + "; Path=" + config.path + "; SameSite=" + config.same_site;
  if (config.http_only) text += "; HttpOnly";
  if (config.secure) text += "; Secure";
  // Tab (0x09) passes, as do bytes from 0x80 up.
  for (unsigned char c : text)
    if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return std::nullopt;
  return text;
}

// Rebuilds the header list in its old order with the new cookie last. The field name is compared
// without regard to case, the cookie name exactly.
void set_session_cookie(Response& response, const SessionConfig& config, std::string cookie) {
  Headers kept;
  for (const auto& field : response.headers) {
    if (http::iequals(field.name, "set-cookie") && cookie_name_of(field.value) == config.cookie_name) continue;
    kept.add(field.name, field.value);
  }
  kept.add("set-cookie", std::move(cookie));
  response.headers = std::move(kept);
}

LayerRef session_layer(SessionConfig config, std::shared_ptr<SessionBackend> backend) {
  auto shared = std::make_shared<const SessionConfig>(std::move(config));
  return make_layer("session", [shared, backend](Request request, Next next) -> async::Task<Response> {
    return with_session(shared, backend, std::move(request), std::move(next));
  });
}

}  // namespace verided::velder::channels
