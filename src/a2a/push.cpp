/*
 * Reads, checks and stores the webhook settings of tasks, and decides which callers may see them
 * again. from_params turns request JSON into plain values without judging the URL; set then runs
 * check_push_url before it takes the lock, so a refused URL never reaches the map. Each stored
 * entry pairs a configuration with the owner that first registered it, and get, list, remove and
 * replacement through set all go by PushConfigOwner::visible_to. Every access to the map passes
 * through locked, which turns a poisoned lock into an exception.
 */
#include "a2a/push.hpp"

#include <fmt/format.h>

#include "a2a/message.hpp"
#include "core/result_try.hpp"
#include "netguard/address.hpp"
#include "url/url.hpp"

namespace verided::core::json {
// Lets read_record_value build a PushAuthenticationInfo from JSON, so it has to stand before
// read_authentication uses it. The scheme must be present; credentials may be left out.
template <>
struct RecordTraits<a2a::PushAuthenticationInfo> {
  static constexpr auto spec() {
    using a2a::PushAuthenticationInfo;
    return record<PushAuthenticationInfo>("PushAuthenticationInfo",
                                          required("scheme", &PushAuthenticationInfo::scheme),
                                          optional("credentials", &PushAuthenticationInfo::credentials));
  }
};
}  // namespace verided::core::json

namespace verided::a2a {

namespace {

using core::json::Json;
using core::json::JsonObject;

constexpr const char* kPoisoned = "push registry lock poisoned by a panic in another thread";

std::string_view kind_name(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return "boolean";
    case Json::Kind::Int:
    case Json::Kind::UInt:
    case Json::Kind::Float: return "number";
    case Json::Kind::String: return "string";
    case Json::Kind::Array: return "array";
    case Json::Kind::Object: return "object";
  }
  // Reached only if kind() yields a value outside the listed enumerators; without it the function
  // would run off its end.
  return "value";
}

A2AError invalid_params(std::string message) { return A2AError::with_info(A2AErrorCode::InvalidParams, std::move(message)); }

A2AError invalid_with_violation(std::string field, std::string message) {
  // Copied first because the next line moves message into the error, while the violation entry
  // needs the same text.
  std::string description = message;
  return invalid_params(std::move(message)).with_violation(std::move(field), std::move(description));
}

// An optional string member: absent or null is none, a string is taken as is.
Result<std::optional<std::string>, A2AError> optional_string(const Json& source, std::string_view key) {
  const Json* v = source.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (v->is_string()) return std::optional<std::string>{v->as_string()};
  const std::string field = fmt::format("config.{}", key);
  return unexpected(invalid_with_violation(field, fmt::format("{} must be a string; got {}", field, kind_name(*v))));
}

// A wrong type and a malformed record both become InvalidParams with a violation on
// config.authentication, so a present but unusable value is not mistaken for an absent one.
Result<std::optional<PushAuthenticationInfo>, A2AError> read_authentication(const Json& source) {
  const Json* v = source.find("authentication");
  if (v == nullptr || v->is_null()) return std::optional<PushAuthenticationInfo>{};
  if (!v->is_object()) {
    return unexpected(invalid_with_violation(
        "config.authentication", fmt::format("config.authentication must be an object; got {}", kind_name(*v))));
  }
  auto info = read_record_value<PushAuthenticationInfo>(*v);
  if (!info) {
    return unexpected(invalid_with_violation("config.authentication",
                                             fmt::format("config.authentication is malformed: {}", info.error())));
  }
  return std::optional<PushAuthenticationInfo>{std::move(*info)};
}

// get uses this both for a configuration that does not exist and for one hidden from the caller,
// so the two cases give the same code and text.
A2AError missing_config(const std::string& task_id, const std::string& config_id) {
  return A2AError::with_info(A2AErrorCode::TaskNotFound,
                             fmt::format("no push config '{}' for task '{}'", config_id, task_id));
}

}  // namespace

// The fields may sit under "config" or directly at the top level. Once "config" is present it is
// the sole source: {"config": 5, "taskId": "t"} fails with "config.taskId is required" instead of
// falling back to the outer members.
Result<TaskPushNotificationConfig::Params, A2AError> TaskPushNotificationConfig::from_params(const Json& params) {
  const Json* config = params.is_object() ? params.find("config") : nullptr;
  const Json& source = config != nullptr ? *config : params;
  const Json* task_id = source.is_object() ? source.find("taskId") : nullptr;
  if (task_id == nullptr || !task_id->is_string()) return unexpected(invalid_params("config.taskId is required"));
  // A task id was found, so source is known to be an object from here on.
  const Json* url = source.find("url");
  if (url == nullptr || !url->is_string()) return unexpected(invalid_params("config.url is required"));
  Params out{task_id->as_string(), url->as_string(), {}, {}, {}};
  VERIDED_TRY(id, optional_string(source, "id"));
  out.id = std::move(*id);
  VERIDED_TRY(token, optional_string(source, "token"));
  out.token = std::move(*token);
  VERIDED_TRY(auth, read_authentication(source));
  out.authentication = std::move(*auth);
  return out;
}

// A token does not count as authentication: a configuration with a token alone still reports
// false.
Json TaskPushNotificationConfig::to_view_json() const {
  return Json(JsonObject{{"authenticationConfigured", Json(authentication.has_value())},
                         {"id", Json(id)},
                         {"taskId", Json(task_id)},
                         {"url", Json(url)}});
}

std::string TaskPushNotificationConfig::debug_string() const {
  return fmt::format("TaskPushNotificationConfig {{ id: '{}', task_id: '{}', url: '{}', token: {}, authentication: {} }}",
                     id, task_id, url, token ? "<redacted>" : "none",
                     authentication ? fmt::format("{{ scheme: '{}', credentials: {} }}", authentication->scheme,
                                                  authentication->credentials ? "<redacted>" : "none")
                                    : std::string("none"));
}

// The same subject with and without a tenant gives two different owners. Scopes play no part.
PushConfigOwner PushConfigOwner::of(const A2APrincipal* principal) {
  if (principal == nullptr) return PushConfigOwner{Anonymous{}};
  if (principal->tenant) return PushConfigOwner{SubjectInTenant{principal->subject, *principal->tenant}};
  return PushConfigOwner{Subject{principal->subject}};
}

// The relation is not symmetric. An anonymous entry is visible to anonymous callers and to
// subjects without a tenant, but not to callers within a tenant; any other entry needs an exactly
// equal owner. So an entry of "ann" in tenant "t1" is hidden from "ann" without a tenant and from
// "ann" in "t2".
bool PushConfigOwner::visible_to(const PushConfigOwner& caller) const {
  if (std::holds_alternative<Anonymous>(form)) return !std::holds_alternative<SubjectInTenant>(caller.form);
  return form == caller.form;
}

Result<void, A2AError> check_push_url(const std::string& url) {
  if (url.empty()) return unexpected(invalid_params("push config url must not be empty"));
  auto parsed = url::Url::parse(url);
  if (!parsed) {
    return unexpected(invalid_params(
        fmt::format("push config url '{}' is not a valid URL: {}", url, url::message(parsed.error()))));
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return unexpected(invalid_params(fmt::format("push config url '{}' is not an http(s) URL", url)));
  }
  // The message does not quote the URL, because doing so would repeat the credentials it carries.
  if (!parsed->username().empty() || !parsed->password().empty()) {
    return unexpected(invalid_params("push config url must not carry embedded credentials"));
  }
  const std::string host = parsed->hostname();
  if (!parsed->host() || host.empty()) {
    return unexpected(invalid_params(fmt::format("push config url '{}' has no host", url)));
  }
  if (netguard::is_private_host(host)) {
    return unexpected(invalid_params(
        fmt::format("push config url host '{}' is a private, loopback, link-local or metadata address", host)));
  }
  return {};
}

// The return type is deduced, so this definition must precede the members that call it. The outer
// Result from with() reports only the lock; an operation's own Result travels inside it and is
// handed on unchanged. The final branch is skipped for callbacks that return nothing.
template <class F>
auto PushConfigRegistry::locked(F&& f) {
  auto result = configs_.with(std::forward<F>(f));
  if (!result) throw InternalFault(kPoisoned);
  if constexpr (!std::is_void_v<typename decltype(result)::value_type>) return std::move(*result);
}

Result<TaskPushNotificationConfig, A2AError> PushConfigRegistry::set(const std::string& task_id, std::string url,
                                                                     std::optional<std::string> id,
                                                                     std::optional<std::string> token,
                                                                     std::optional<PushAuthenticationInfo> authentication,
                                                                     const PushConfigOwner& caller) {
  if (auto ok = check_push_url(url); !ok) return unexpected(std::move(ok.error()));
  // The counter moves only when the caller gives no id: the first such call gets "push-0", the
  // next "push-1".
  std::string config_id = id ? std::move(*id) : fmt::format("push-{}", next_id_.fetch_add(1));
  TaskPushNotificationConfig config{std::move(config_id), task_id, std::move(url), std::move(token),
                                    std::move(authentication)};
  return locked([&](Map& m) -> Result<TaskPushNotificationConfig, A2AError> {
    // Creates an empty list for a task not seen before. The loop then finds nothing and the
    // push_back below fills it, so no empty list stays behind.
    auto [it, inserted] = m.try_emplace(task_id);
    std::vector<Entry>& list = it->second;
    for (Entry& e : list) {
      if (e.config.id != config.id) continue;
      if (!e.owner.visible_to(caller)) return unexpected(missing_config(task_id, config.id));
      // Only the configuration is replaced; the owner stays. If a subject without a tenant
      // overwrites an anonymous entry, the entry remains anonymous and as widely visible as
      // before.
      e.config = config;
      return config;
    }
    list.push_back(Entry{config, caller});
    return config;
  });
}

Result<TaskPushNotificationConfig, A2AError> PushConfigRegistry::get(const std::string& task_id,
                                                                     const std::string& config_id,
                                                                     const PushConfigOwner& caller) {
  return locked([&](Map& m) -> Result<TaskPushNotificationConfig, A2AError> {
    if (auto it = m.find(task_id); it != m.end()) {
      for (const Entry& e : it->second) {
        // The returned copy still holds the token and credentials; to_view_json is the form that
        // leaves them out.
        if (e.config.id == config_id && e.owner.visible_to(caller)) return e.config;
      }
    }
    return unexpected(missing_config(task_id, config_id));
  });
}

// Keeps the order of registration. An unknown task and a task without visible entries both give an
// empty list.
std::vector<TaskPushNotificationConfig> PushConfigRegistry::list(const std::string& task_id,
                                                                 const PushConfigOwner& caller) {
  return locked([&](Map& m) {
    std::vector<TaskPushNotificationConfig> out;
    if (auto it = m.find(task_id); it != m.end()) {
      for (const Entry& e : it->second) {
        if (e.owner.visible_to(caller)) out.push_back(e.config);
      }
    }
    return out;
  });
}

bool PushConfigRegistry::remove(const std::string& task_id, const std::string& config_id,
                                const PushConfigOwner& caller) {
  return locked([&](Map& m) {
    auto it = m.find(task_id);
    if (it == m.end()) return false;
    std::vector<Entry>& list = it->second;
    const auto before = list.size();
    std::erase_if(list, [&](const Entry& e) { return e.config.id == config_id && e.owner.visible_to(caller); });
    // Must be worked out before the erase below, which destroys the vector that list refers to.
    // False covers an unknown task, an unknown id and an entry hidden from the caller alike.
    const bool removed = list.size() != before;
    if (list.empty()) m.erase(it);
    return removed;
  });
}

// The callback runs while the lock is held but gets no access to the map.
void PushConfigRegistry::with_locked(const std::function<void()>& f) {
  locked([&](Map&) { f(); });
}

}  // namespace verided::a2a
