// Push-notification configurations: a webhook URL with an optional token and
// authentication that a caller registers per task. The registry only keeps them, with the
// identity of whoever registered them; nothing here delivers notifications, and a future
// sender must go through the guarded HTTP client, since the URL check below is lexical
// (names are not resolved).
//
// The token and the credentials are secrets: they are never returned (the view only says
// whether authentication is set), never written to logs, and left out of debug forms.
// One lock over the map; the id counter is atomic outside it. A lock left poisoned stops
// later use with an InternalFault.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "a2a/error.hpp"
#include "a2a/principal.hpp"
#include "a2a/task_store.hpp"
#include "core/json/json.hpp"
#include "core/poison_mutex.hpp"

namespace verided::a2a {

struct PushAuthenticationInfo {
  std::string scheme;
  std::optional<std::string> credentials;
  friend bool operator==(const PushAuthenticationInfo&, const PushAuthenticationInfo&) = default;
};

struct TaskPushNotificationConfig {
  std::string id;
  std::string task_id;
  std::string url;
  std::optional<std::string> token;
  std::optional<PushAuthenticationInfo> authentication;

  // The CreateTaskPushNotificationConfig params, before any URL check.
  struct Params {
    std::string task_id;
    std::string url;
    std::optional<std::string> id;
    std::optional<std::string> token;
    std::optional<PushAuthenticationInfo> authentication;
  };
  static Result<Params, A2AError> from_params(const core::json::Json& params);

  // "authenticationConfigured", "id", "taskId", "url": never the token or credentials.
  core::json::Json to_view_json() const;
  // A form for diagnostics with the secrets masked.
  std::string debug_string() const;
  friend bool operator==(const TaskPushNotificationConfig&, const TaskPushNotificationConfig&) = default;
};

struct PushConfigOwner {
  struct Anonymous {
    friend bool operator==(const Anonymous&, const Anonymous&) = default;
  };
  struct Subject {
    std::string subject;
    friend bool operator==(const Subject&, const Subject&) = default;
  };
  struct SubjectInTenant {
    std::string subject;
    std::string tenant;
    friend bool operator==(const SubjectInTenant&, const SubjectInTenant&) = default;
  };
  std::variant<Anonymous, Subject, SubjectInTenant> form;

  static PushConfigOwner of(const A2APrincipal* principal);
  // Whether a configuration stored under this owner may be seen by `caller`.
  bool visible_to(const PushConfigOwner& caller) const;
  friend bool operator==(const PushConfigOwner&, const PushConfigOwner&) = default;
};

class PushConfigRegistry {
 public:
  Result<TaskPushNotificationConfig, A2AError> set(const std::string& task_id, std::string url,
                                                   std::optional<std::string> id, std::optional<std::string> token,
                                                   std::optional<PushAuthenticationInfo> authentication,
                                                   const PushConfigOwner& caller);
  Result<TaskPushNotificationConfig, A2AError> get(const std::string& task_id, const std::string& config_id,
                                                   const PushConfigOwner& caller);
  std::vector<TaskPushNotificationConfig> list(const std::string& task_id, const PushConfigOwner& caller);
  bool remove(const std::string& task_id, const std::string& config_id, const PushConfigOwner& caller);

  void with_locked(const std::function<void()>& f);

 private:
  struct Entry {
    TaskPushNotificationConfig config;
    PushConfigOwner owner;
  };
  using Map = std::unordered_map<std::string, std::vector<Entry>>;
  template <class F>
  auto locked(F&& f);

  core::PoisonMutex<Map> configs_;
  std::atomic<std::uint64_t> next_id_{0};
};

// The URL checks of a push configuration, in order; the first failure is the outcome.
Result<void, A2AError> check_push_url(const std::string& url);

}  // namespace verided::a2a
