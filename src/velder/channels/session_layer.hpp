// The session layer: the server's outermost request layer. It finds the caller's session id
// in a header or a cookie, loads the session from the backend or starts a new one (a fresh
// UUID; an unknown presented id is never reused), writes it back, hands it to the handlers
// as a request extension and, when configured, sets the session cookie on the response.
// Changes handlers make to their copy are not written back. Backend failures never refuse
// a request: a failed load starts a new session, a failed write is ignored.
//
// The layer holds no lock of its own; the backend synchronises itself.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "async/task.hpp"
#include "core/result.hpp"
#include "velder/http_types.hpp"

namespace verided::velder::channels {

struct SessionConfig {
  std::string cookie_name = "velder_session";
  std::string header_name = "X-Session-Id";
  std::string path = "/";
  std::string same_site = "Lax";
  bool set_cookie = true;
  bool http_only = true;
  bool secure = false;
};

// Request extension.
struct Session {
  std::string id;
  std::map<std::string, std::string> data;
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point accessed_at;
};

class SessionBackend {
 public:
  virtual ~SessionBackend() = default;
  virtual async::Task<Result<std::optional<Session>, std::string>> get(std::string id) = 0;
  virtual async::Task<Result<void, std::string>> set(std::string id, Session session) = 0;
};

// An in-memory backend: a map behind a mutex.
class MemorySessionBackend final : public SessionBackend {
 public:
  async::Task<Result<std::optional<Session>, std::string>> get(std::string id) override;
  async::Task<Result<void, std::string>> set(std::string id, Session session) override;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Session> sessions_;
};

// The id from the header (first value, non-empty, readable), else from the first cookie
// header's first non-empty "<cookie_name>=" piece.
std::optional<std::string> session_id_from_request(const Headers& headers, const SessionConfig& config);

// "<name>=<id>; Path=<path>; SameSite=<same_site>[; HttpOnly][; Secure]"; none when the
// text would carry a control byte.
std::optional<std::string> session_cookie_text(const SessionConfig& config, std::string_view id);

// Sets the session cookie, replacing only a set-cookie of the session cookie's own name:
// the handler's other cookies stay.
void set_session_cookie(Response& response, const SessionConfig& config, std::string cookie);

LayerRef session_layer(SessionConfig config, std::shared_ptr<SessionBackend> backend);

}  // namespace verided::velder::channels
