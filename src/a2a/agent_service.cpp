/*
 * Serves A2A calls that arrive as JSON-RPC bodies. handle_jsonrpc parses the body, refuses a
 * method the agent does not serve, and hands the request to dispatch, which authorizes the caller
 * and routes to one member function per method. Those functions share the task store, the stream
 * channels and the push configurations, and check through may_access_task that the caller may see
 * a task before they reveal or change it. Sending a message runs the handler first and then stores
 * the task it returns; streaming wraps that same path. The optional settings (card, streaming,
 * push, authenticator) decide both what is served and what the agent card advertises.
 */
#include "a2a/agent_service.hpp"

#include <array>

#include <fmt/format.h>

#include "a2a/validate.hpp"
#include "core/json/reader.hpp"
#include "core/limit_number.hpp"
#include "core/result_try.hpp"

namespace verided::a2a {

namespace {

using core::json::Json;
using core::json::JsonObject;

struct OperationRow {
  std::string_view name;
  std::string_view scope;
};

// The row order is the index: operation_name and operation_scope cast an A2AOperation to a
// position here without a range check, so a row and its enumerator have to move together. The
// scope is the exact string that check_policy looks for among a principal's scopes.
constexpr std::array<OperationRow, 6> kOperations{{
    {"Send", "a2a:send"},
    {"Read", "a2a:read"},
    {"List", "a2a:list"},
    {"Cancel", "a2a:cancel"},
    {"ManagePush", "a2a:push"},
    {"ReadExtendedCard", "a2a:card:extended"},
}};

// load_visible_task gives this same error for an id that is not stored and for a task the caller
// may not see, so the answer does not tell a caller that someone else's task exists.
A2AError missing_task(const std::string& id) {
  return A2AError::with_info(A2AErrorCode::TaskNotFound, fmt::format("no task with id '{}'", id));
}

// A count the caller sets (a history length, a page size): none when absent or null, else a
// JSON integer from 0 to 2^64 - 1. Anything else is refused as invalid params naming the
// field: read as "no count" a -1 or a 2.5 would hand back the whole history.
Result<std::optional<std::uint64_t>, A2AError> count_param(const Json* v, std::string_view field) {
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  if (const std::uint64_t* u = v->if_uint()) return std::optional<std::uint64_t>{*u};
  // A non-negative value held in signed form counts too; the sign test makes the cast to unsigned
  // lossless. A negative one falls through to the refusal.
  if (const std::int64_t* i = v->if_int(); i != nullptr && *i >= 0) {
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(*i)};
  }
  // The violation carries the specific reason where limit_number finds one and otherwise says the
  // value is not an integer; the main message stays the same, as in "params.pageSize must be a
  // non-negative integer".
  const auto fault = core::limit_number::measure_fault(*v);
  const std::string_view why = fault ? core::limit_number::fault_text(*fault) : std::string_view("is not an integer");
  return unexpected(A2AError::with_info(A2AErrorCode::InvalidParams,
                                        fmt::format("{} must be a non-negative integer", field))
                        .with_violation(std::string(field), fmt::format("{}: not a non-negative integer", why)));
}

// Params that are not an object, an array for instance, read as having no members, so callers
// treat them as missing fields and need no type check of their own.
const Json* member(const Json& params, std::string_view key) { return params.is_object() ? params.find(key) : nullptr; }

// The three settings SendMessage reads from "configuration".
struct SendConfiguration {
  std::vector<std::string> accepted_output_modes;
  bool blocking = true;
  std::optional<std::uint64_t> history_length;
};

// Lenient except for the count: a configuration that is absent or not an object gives the
// defaults, and a mistyped acceptedOutputModes or blocking is passed over. Only a bad
// historyLength makes the request fail.
Result<SendConfiguration, A2AError> read_configuration(const Json& params) {
  SendConfiguration out;
  const Json* config = member(params, "configuration");
  if (config == nullptr || !config->is_object()) return out;
  if (const Json* modes = config->find("acceptedOutputModes"); modes != nullptr && modes->is_array()) {
    for (const Json& m : modes->as_array()) {
      // Entries that are not strings are dropped one by one: ["text/plain", 3] leaves the single
      // mode "text/plain".
      if (m.is_string()) out.accepted_output_modes.push_back(m.as_string());
    }
  }
  if (const Json* blocking = config->find("blocking"); blocking != nullptr && blocking->is_bool()) {
    out.blocking = blocking->as_bool();
  }
  VERIDED_TRY(history, count_param(config->find("historyLength"), "params.configuration.historyLength"));
  out.history_length = *history;
  return out;
}

// Filters and counts are treated differently: a contextId, status, timestamp or page token that is
// mistyped or cannot be read leaves its filter unset, while a bad historyLength or pageSize
// refuses the whole request.
Result<ListTasksQuery, A2AError> read_list_query(const Json& params) {
  ListTasksQuery q;
  VERIDED_TRY(history, count_param(member(params, "historyLength"), "params.historyLength"));
  q.history_length = *history;
  if (const Json* c = member(params, "contextId"); c != nullptr && c->is_string()) q.context_id = c->as_string();
  if (const Json* s = member(params, "status"); s != nullptr && s->is_string()) {
    if (auto state = deserialize_state(*s)) q.status = *state;
  }
  if (const Json* t = member(params, "statusTimestampAfter"); t != nullptr && t->is_string()) {
    if (auto at = read_timestamp(t->as_string())) q.status_timestamp_after = *at;
  }
  VERIDED_TRY(size, count_param(member(params, "pageSize"), "params.pageSize"));
  // The first star opens the result, the second the optional. An absent or null pageSize keeps the
  // default of ListTasksQuery; a 0 is a given count and goes to the store as it is.
  if (*size) q.page_size = **size;
  if (const Json* p = member(params, "pageToken"); p != nullptr && p->is_string()) q.page_token = p->as_string();
  if (const Json* a = member(params, "includeArtifacts"); a != nullptr && a->is_bool()) q.include_artifacts = a->as_bool();
  return q;
}

A2AError streaming_off() {
  return A2AError::with_info(A2AErrorCode::UnsupportedOperation, "this agent does not support streaming");
}

// A task's artifacts, then its status stamped now: the updates a streamed task publishes.
void publish_task_updates(StreamChannel& channel, const A2ATask& task) {
  if (task.artifacts) {
    for (const A2AArtifact& a : *task.artifacts) channel.publish(StreamEvent{TaskArtifactUpdate{task.id, task.context_id, a}});
  }
  A2ATaskStatus status;
  status.state = task.status.state;
  status.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  channel.publish(StreamEvent{TaskStatusUpdate{task.id, task.context_id, std::move(status)}});
}

// A 1.0 SendMessage answer names what it holds: {"message": ...} or {"task": ...}. A
// client of the protocol's 1.0 binding reads only this form, never the bare record.
Json send_answer(std::string_view kind, Json record) { return Json(JsonObject{{std::string(kind), std::move(record)}}); }

bool owner_matches(const TaskOwner& owner, const A2APrincipal& p) { return owner == TaskOwner::of(p); }

}  // namespace

std::string_view operation_name(A2AOperation op) { return kOperations[static_cast<std::size_t>(op)].name; }
std::string_view operation_scope(A2AOperation op) { return kOperations[static_cast<std::size_t>(op)].scope; }

// Groups the methods by the permission they need: streaming shares the scope of sending, and
// subscribing that of reading. The default covers the four push configuration methods, so a method
// added to the enum without a case here would ask for "a2a:push".
A2AOperation operation_of(A2AMethod method) {
  switch (method) {
    case A2AMethod::SendMessage:
    case A2AMethod::SendStreamingMessage: return A2AOperation::Send;
    case A2AMethod::GetTask:
    case A2AMethod::SubscribeToTask: return A2AOperation::Read;
    case A2AMethod::ListTasks: return A2AOperation::List;
    case A2AMethod::CancelTask: return A2AOperation::Cancel;
    case A2AMethod::GetExtendedAgentCard: return A2AOperation::ReadExtendedCard;
    default: return A2AOperation::ManagePush;
  }
}

// Starts from refusal, so a policy value without a case allows nothing. With RequireScopes a
// ListTasks call passes only if the principal holds exactly "a2a:list"; no scope implies another.
Result<void, A2AError> check_policy(A2AAuthorizationPolicy policy, const A2APrincipal& principal, A2AOperation op) {
  bool allowed = false;
  switch (policy) {
    case A2AAuthorizationPolicy::DenyAll: allowed = false; break;
    case A2AAuthorizationPolicy::RequireScopes: allowed = principal.scopes.contains(std::string(operation_scope(op))); break;
    case A2AAuthorizationPolicy::AllowAuthenticated: allowed = true; break;
  }
  if (allowed) return {};
  return unexpected(A2AError::with_info(
      A2AErrorCode::UnsupportedOperation,
      fmt::format("caller '{}' is not authorized for {}", principal.subject, operation_name(op))));
}

// The identifier generator sits behind a pointer, which lets the const coroutines draw new context
// ids from it.
AgentService::AgentService(A2ACardConfig card, std::shared_ptr<TaskStore> task_store,
                           std::shared_ptr<const A2AHandler> handler)
    : card_(std::move(card)),
      task_store_(std::move(task_store)),
      handler_(std::move(handler)),
      id_generator_(std::make_shared<A2AIdGenerator>()) {}

// The single source for what the agent offers: serves and card both build on it, so the advertised
// capabilities and the accepted methods cannot drift apart. Four methods are always there; with a
// card, push and streaming all set the list has 4 + 1 + 4 + 2 = 11. It is rebuilt on every call,
// so a changed setting takes effect at once.
std::vector<A2AMethod> AgentService::served_methods() const {
  std::vector<A2AMethod> out{A2AMethod::SendMessage, A2AMethod::GetTask, A2AMethod::ListTasks, A2AMethod::CancelTask};
  if (extended_card) out.push_back(A2AMethod::GetExtendedAgentCard);
  if (push_notifications) {
    out.insert(out.end(), {A2AMethod::CreateTaskPushNotificationConfig, A2AMethod::GetTaskPushNotificationConfig,
                           A2AMethod::ListTaskPushNotificationConfigs, A2AMethod::DeleteTaskPushNotificationConfig});
  }
  if (streaming) out.insert(out.end(), {A2AMethod::SendStreamingMessage, A2AMethod::SubscribeToTask});
  return out;
}

bool AgentService::serves(A2AVersion version, A2AMethod method) const {
  // The version must be equal to the agent's own; there is no fallback to a near one.
  if (version != protocol_version) return false;
  for (A2AMethod m : served_methods()) {
    if (m == method) return true;
  }
  return false;
}

AgentCard AgentService::card() const {
  const auto served = [&](A2AMethod m) { return serves(protocol_version, m); };
  AgentCard card;
  card.name = card_.name;
  card.description = card_.description;
  card.version = card_.version;
  card.supported_interfaces.push_back(AgentInterface{card_.url, "JSONRPC", protocol_version.text(), std::nullopt});
  card.capabilities.extended_agent_card = served(A2AMethod::GetExtendedAgentCard);
  // Push is advertised only when all four configuration methods are served, and streaming below
  // only when both of its methods are, so a client never sees a capability it could use just in
  // part.
  card.capabilities.push_notifications =
      served(A2AMethod::CreateTaskPushNotificationConfig) && served(A2AMethod::GetTaskPushNotificationConfig) &&
      served(A2AMethod::ListTaskPushNotificationConfigs) && served(A2AMethod::DeleteTaskPushNotificationConfig);
  card.capabilities.streaming = served(A2AMethod::SendStreamingMessage) && served(A2AMethod::SubscribeToTask);
  card.default_input_modes = card_.default_input_modes;
  card.default_output_modes = card_.default_output_modes;
  card.skills = card_.skills;
  return card;
}

// Failures come back as JSON-RPC error answers carrying the request's id where one is known. The
// coroutine keeps using this object after it suspends, so the service has to outlive the returned
// task.
async::Task<mcp::JsonRpcResponse> AgentService::handle_jsonrpc(A2aRequestMeta meta, std::string body) const {
  auto parsed = core::json::parse(body);
  // A body that is not JSON has no id to echo. A body that parses but is no valid request is
  // answered below with whatever id parse_rpc_request put into its error.
  if (!parsed) co_return error_answer(std::nullopt, A2AError::from_code(A2AErrorCode::ParseError));
  auto request = parse_rpc_request(*parsed, meta);
  if (!request) co_return error_answer(std::move(request.error().id), request.error().error);
  // Copied out first, because the request is moved into dispatch while the id is still needed for
  // the answer.
  std::optional<mcp::JsonRpcId> id = request->id;
  // Stands before dispatch, so an unserved method or version is refused without the caller's
  // credentials being looked at.
  if (!serves(request->version, request->method)) {
    co_return error_answer(
        std::move(id), A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                                           fmt::format("{} is not supported by this agent at A2A-Version {}",
                                                       method_name(request->method), request->version.text())));
  }
  auto dispatching = dispatch(std::move(*request));
  Result<Json, A2AError> outcome = co_await std::move(dispatching);
  if (!outcome) co_return error_answer(std::move(id), outcome.error());
  co_return mcp::JsonRpcResponse::success(std::move(id), std::move(*outcome));
}

// Without an authenticator the caller is anonymous, shown by an empty optional, and the policy is
// not consulted. With one, authentication has to succeed before the policy is checked against the
// method's operation.
Result<std::optional<A2APrincipal>, A2AError> AgentService::authorize(const A2ARequest& request) const {
  if (!authenticator) return std::optional<A2APrincipal>{};
  VERIDED_TRY(principal, authenticator->authenticate(request.authorization));
  if (auto ok = check_policy(policy, *principal, operation_of(request.method)); !ok) {
    return unexpected(std::move(ok.error()));
  }
  return std::optional<A2APrincipal>{std::move(*principal)};
}

// An error means the question cannot be decided, a false means the task is not this caller's. A
// store that keeps no owners serves anonymous callers only. In a store that does, an owned task
// opens to its matching principal, and a task without an owner only to a caller without a
// principal.
Result<bool, A2AError> AgentService::may_access_task(const std::string& task_id, const A2APrincipal* principal) const {
  if (!task_store_->persists_ownership()) {
    if (principal != nullptr) {
      return unexpected(A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                                            "authenticated task access requires ownership persistence"));
    }
    return true;
  }
  const TaskOwnership ownership = task_store_->owner_of(task_id);
  if (const TaskOwner* owner = std::get_if<TaskOwner>(&ownership.form)) {
    return principal != nullptr && owner_matches(*owner, *principal);
  }
  return principal == nullptr;
}

// Reads the task first, since ownership is asked about by id alone, and folds "not there" and "not
// yours" into one error. An undecidable access check keeps its own error.
Result<A2ATask, A2AError> AgentService::load_visible_task(const std::string& id, const A2APrincipal* principal) const {
  std::optional<A2ATask> task = task_store_->get(id);
  if (!task) return unexpected(missing_task(id));
  VERIDED_TRY(access, may_access_task(id, principal));
  if (!*access) return unexpected(missing_task(id));
  return std::move(*task);
}

async::Task<Result<Json, A2AError>> AgentService::dispatch(A2ARequest request) const {
  VERIDED_CO_TRY(authorized, authorize(request));
  const std::optional<A2APrincipal> principal = std::move(*authorized);
  // Null stands for an anonymous caller throughout. The pointer refers to the local principal,
  // which lives in this coroutine's frame; the two sending coroutines get the optional by value
  // instead, so they own their copy.
  const A2APrincipal* caller = principal ? &*principal : nullptr;
  switch (request.method) {
    case A2AMethod::SendMessage: {
      auto sending = send_message(std::move(request), principal);
      co_return co_await std::move(sending);
    }
    case A2AMethod::GetTask: co_return get_task(request, caller);
    case A2AMethod::ListTasks: co_return list_tasks(request, caller);
    case A2AMethod::CancelTask: co_return cancel_task(request, caller);
    case A2AMethod::GetExtendedAgentCard: co_return extended_card_answer();
    case A2AMethod::SendStreamingMessage: {
      auto streaming_send = send_streaming_message(std::move(request), principal);
      co_return co_await std::move(streaming_send);
    }
    case A2AMethod::SubscribeToTask: co_return subscribe_to_task(request, caller);
    case A2AMethod::CreateTaskPushNotificationConfig: co_return create_push_config(request, caller);
    case A2AMethod::GetTaskPushNotificationConfig: co_return get_push_config(request, caller);
    case A2AMethod::ListTaskPushNotificationConfigs: co_return list_push_configs(request, caller);
    case A2AMethod::DeleteTaskPushNotificationConfig: co_return delete_push_config(request, caller);
  }
  // Reached only if a method has no case above; it gives an error in place of running off the
  // switch.
  co_return unexpected(A2AError::from_code(A2AErrorCode::InternalError));
}

// Runs the whole of send_message before anything is published, so the checks, the storing and the
// history limit are those of a plain send. The answer is the first stream event; the updates go to
// the channel.
async::Task<Result<Json, A2AError>> AgentService::send_streaming_message(A2ARequest request,
                                                                         std::optional<A2APrincipal> principal) const {
  if (!streaming) co_return unexpected(streaming_off());
  auto sending = send_message(std::move(request), std::move(principal));
  Result<Json, A2AError> answer = co_await std::move(sending);
  if (!answer) co_return unexpected(std::move(answer.error()));
  // Which of the two keys is present tells a stored task from a direct reply. The record is read
  // back from its JSON form, and one that does not parse is blamed on the executor.
  if (const Json* sent_task = answer->find("task")) {
    auto task = A2ATask::deserialize(*sent_task);
    if (!task) {
      co_return unexpected(A2AError::with_info(A2AErrorCode::InvalidAgentResponse,
                                               fmt::format("executor returned an unparseable Task: {}", task.error())));
    }
    // The updates must be published before the next line, which moves the task into the returned
    // event.
    publish_task_updates(*streams_->channel_for(task->id), *task);
    co_return StreamEvent{std::move(*task)}.to_json();
  }
  // send_message answers {"task": ...} or {"message": ...}; with no task, the message is there.
  auto message = A2AMessage::deserialize(*answer->find("message"));
  if (!message) {
    co_return unexpected(A2AError::with_info(
        A2AErrorCode::InvalidAgentResponse, fmt::format("executor returned an unparseable Message: {}", message.error())));
  }
  StreamEvent event{std::move(*message)};
  // Taken before the event is moved into the channel below.
  Json first = event.to_json();
  // A direct reply belongs to no stored task: its stream is a channel of its own.
  StreamChannel own;
  own.publish(std::move(event));
  co_return first;
}

Result<Json, A2AError> AgentService::subscribe_to_task(const A2ARequest& request, const A2APrincipal* principal) const {
  if (!streaming) return unexpected(streaming_off());
  VERIDED_TRY(id, required_string_param(request.params, "id"));
  VERIDED_TRY(access, may_access_task(*id, principal));
  // A task the caller may not see and one that is not stored both reach subscribe as an empty
  // optional, so the two cases are answered alike.
  std::optional<A2ATask> task = *access ? task_store_->get(*id) : std::nullopt;
  VERIDED_TRY(subscription, streams_->subscribe(task));
  return StreamEvent{std::move(*task)}.to_json();
}

Result<Json, A2AError> AgentService::create_push_config(const A2ARequest& request, const A2APrincipal* principal) const {
  VERIDED_TRY(params, TaskPushNotificationConfig::from_params(request.params));
  // The task itself is not needed; loading it proves that it exists and that the caller may see it
  // before a configuration is attached to it.
  if (auto task = load_visible_task(params->task_id, principal); !task) return unexpected(std::move(task.error()));
  // The configuration is stored under the caller's owner key, and get, list and delete pass the
  // key built the same way.
  VERIDED_TRY(stored, push_configs_->set(params->task_id, std::move(params->url), std::move(params->id),
                                         std::move(params->token), std::move(params->authentication),
                                         PushConfigOwner::of(principal)));
  return stored->to_view_json();
}

Result<Json, A2AError> AgentService::get_push_config(const A2ARequest& request, const A2APrincipal* principal) const {
  VERIDED_TRY(task_id, required_string_param(request.params, "taskId"));
  VERIDED_TRY(id, required_string_param(request.params, "id"));
  VERIDED_TRY(access, may_access_task(*task_id, principal));
  // Worded as a missing push configuration, so a caller without access does not learn whether the
  // task or the configuration exists.
  if (!*access) {
    return unexpected(A2AError::with_info(A2AErrorCode::TaskNotFound,
                                          fmt::format("no push config '{}' for task '{}'", *id, *task_id)));
  }
  VERIDED_TRY(config, push_configs_->get(*task_id, *id, PushConfigOwner::of(principal)));
  return config->to_view_json();
}

Result<Json, A2AError> AgentService::list_push_configs(const A2ARequest& request, const A2APrincipal* principal) const {
  VERIDED_TRY(task_id, required_string_param(request.params, "taskId"));
  // Every config is listed on one page, so no page token was ever issued: one given is refused
  // rather than answered with the first page again.
  if (const Json* token = member(request.params, "pageToken");
      token != nullptr && !(token->is_null() || (token->is_string() && token->as_string().empty())))
    return unexpected(A2AError::with_info(A2AErrorCode::InvalidParams,
                                          "pageToken is not a valid cursor: this agent lists every push config on "
                                          "one page and issued none"));
  VERIDED_TRY(access, may_access_task(*task_id, principal));
  Json::Array views;
  // Without access the answer is an empty list, not an error; only an access question that cannot
  // be decided fails the call.
  if (*access) {
    for (const auto& config : push_configs_->list(*task_id, PushConfigOwner::of(principal))) {
      views.push_back(config.to_view_json());
    }
  }
  return Json(JsonObject{{"configs", Json(std::move(views))}, {"nextPageToken", Json("")}});
}

Result<Json, A2AError> AgentService::delete_push_config(const A2ARequest& request, const A2APrincipal* principal) const {
  VERIDED_TRY(task_id, required_string_param(request.params, "taskId"));
  VERIDED_TRY(id, required_string_param(request.params, "id"));
  VERIDED_TRY(access, may_access_task(*task_id, principal));
  // The short circuit keeps remove from running without access. The caller then gets "removed":
  // false, as for a configuration that remove did not find.
  const bool removed = *access && push_configs_->remove(*task_id, *id, PushConfigOwner::of(principal));
  return Json(JsonObject{{"removed", Json(removed)}});
}

// Works in four stages: check the message and its settings, settle the context and any task being
// continued, run the handler, then store the result. The refusals that can be known beforehand
// come before the handler runs, so it does no work for a request that is already bound to fail.
async::Task<Result<Json, A2AError>> AgentService::send_message(A2ARequest request,
                                                               std::optional<A2APrincipal> principal) const {
  const Json& params = request.params;
  const Json* raw_message = member(params, "message");
  if (raw_message == nullptr) {
    co_return unexpected(A2AError::with_info(A2AErrorCode::InvalidParams, "params.message is required")
                             .with_violation("params.message", "required field is missing"));
  }
  VERIDED_CO_TRY(read, validate_and_read_message(*raw_message));
  A2AMessage message = std::move(*read);
  if (auto ok = unsupported_extensions(request.extensions); !ok) co_return unexpected(std::move(ok.error()));
  VERIDED_CO_TRY(configuration, read_configuration(params));
  const SendConfiguration config = std::move(*configuration);
  if (auto ok = check_output_modes(config.accepted_output_modes, handler_->output_modes()); !ok) {
    co_return unexpected(std::move(ok.error()));
  }
  const A2APrincipal* caller = principal ? &*principal : nullptr;
  // Checked before the handler runs: such a store could not record whose task this is, and
  // may_access_task would refuse the caller every later look at it.
  if (caller != nullptr && !task_store_->persists_ownership()) {
    co_return unexpected(A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                                             "authenticated execution requires task ownership persistence"));
  }

  std::string context_id;
  std::optional<A2ATask> snapshot;
  // Without a task id a new task may follow: the context is the caller's own if given and valid,
  // else a generated one. With a task id the context is the stored task's, and a contextId sent
  // along must equal it.
  if (!message.task_id) {
    if (!message.context_id) {
      context_id = id_generator_->next_identifier("ctx");
    } else {
      if (auto ok = check_context_id(*message.context_id); !ok) co_return unexpected(std::move(ok.error()));
      context_id = *message.context_id;
    }
  } else {
    const std::string& t = *message.task_id;
    VERIDED_CO_TRY(visible, load_visible_task(t, caller));
    if (message.context_id) {
      if (auto ok = check_context_id(*message.context_id); !ok) co_return unexpected(std::move(ok.error()));
      if (*message.context_id != visible->context_id) {
        co_return unexpected(
            A2AError::with_info(A2AErrorCode::InvalidParams,
                                fmt::format("contextId '{}' does not match task '{}', which belongs to context '{}'",
                                            *message.context_id, t, visible->context_id))
                .with_violation("message.contextId", "does not match the named task's context"));
      }
    }
    context_id = visible->context_id;
    // Taken before the handler runs and handed to commit_continuation afterwards, so the state
    // checked here is the one the continuation is based on. The task may have gone since it was
    // loaded above, hence the second check.
    snapshot = task_store_->get(t);
    if (!snapshot) co_return unexpected(missing_task(t));
    // A finished task takes no further messages, and a store without atomic continuation cannot
    // commit one. Both are refused now, not after the handler has worked.
    if (is_terminal(snapshot->status.state) || !task_store_->supports_atomic_continuation()) {
      co_return unexpected(A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                                               "task is terminal or store does not support atomic continuation"));
    }
  }

  A2ARequestContext context{context_id, request.extensions, config.accepted_output_modes, message.task_id,
                            config.blocking};
  // The callback does nothing, so whatever the handler passes to it is dropped. The message is
  // kept here, because it goes into the stored history later.
  auto handling = handler_->handle_as(std::move(context), message, [](const Json&) {}, principal);
  Result<A2AHandlerReply, A2AError> reply = co_await std::move(handling);
  if (!reply) co_return unexpected(std::move(reply.error()));

  // A direct reply is returned without touching the store, even when the message named a task:
  // that task stays as it was. The reply gets the settled context id only if it brought none.
  if (auto* answer = std::get_if<A2AMessage>(&*reply)) {
    if (!answer->context_id) answer->context_id = context_id;
    co_return send_answer("message", answer->serialize());
  }
  A2ATask task = std::move(std::get<A2ATask>(*reply));
  // Overrides whatever context the handler put in, so the task stays in the context settled above.
  task.context_id = context_id;
  if (snapshot) {
    // Of the handler's task only the status and artifacts are used; its id and history are not
    // passed on. The answer is built from the task the store returns.
    VERIDED_CO_TRY(committed, task_store_->commit_continuation(*snapshot, std::move(message), std::move(task.status),
                                                               std::move(task.artifacts)));
    task = std::move(*committed);
  } else {
    // For a new task the caller's message is added at the end of whatever history the handler
    // supplied, creating the list if there was none.
    if (!task.history) task.history.emplace();
    task.history->push_back(std::move(message));
    // An anonymous caller's task is created with no owner, which is the case may_access_task later
    // opens to anonymous callers. The plain create is reached only without a caller, since the
    // check before the handler refused the others.
    Result<void, A2AError> stored = task_store_->persists_ownership()
                                        ? task_store_->create_owned(task, caller ? std::optional<TaskOwner>(TaskOwner::of(*caller))
                                                                                 : std::nullopt)
                                        : task_store_->create(task);
    if (!stored) co_return unexpected(std::move(stored.error()));
  }
  // Applied after storing, so the limit shapes this answer while the store received the full
  // history.
  apply_history_length(task, config.history_length);
  co_return send_answer("task", task.serialize());
}

Result<Json, A2AError> AgentService::get_task(const A2ARequest& request, const A2APrincipal* principal) const {
  VERIDED_TRY(id, required_string_param(request.params, "id"));
  // Read before the task is loaded, so a bad count is refused whether or not the task exists.
  VERIDED_TRY(history, count_param(member(request.params, "historyLength"), "params.historyLength"));
  VERIDED_TRY(task, load_visible_task(*id, principal));
  apply_history_length(*task, *history);
  return task->serialize();
}

Result<Json, A2AError> AgentService::list_tasks(const A2ARequest& request, const A2APrincipal* principal) const {
  VERIDED_TRY(read, read_list_query(request.params));
  const ListTasksQuery query = std::move(*read);
  // A store that keeps owners receives the principal, null for an anonymous caller, and does the
  // narrowing itself. One that does not can only list everything, so an authenticated caller is
  // refused.
  Result<ListTasksPage, A2AError> page = [&]() -> Result<ListTasksPage, A2AError> {
    if (task_store_->persists_ownership()) return task_store_->list_owned(query, principal);
    if (principal != nullptr) {
      return unexpected(A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                                            "authenticated listing requires task ownership persistence"));
    }
    return task_store_->list(query);
  }();
  if (!page) return unexpected(std::move(page.error()));
  Json::Array tasks;
  tasks.reserve(page->tasks.size());
  for (const A2ATask& t : page->tasks) tasks.push_back(t.serialize());
  // The answer's pageSize is the number of tasks on this page, not the size asked for: a request
  // for 50 that finds 3 reports 3. It is counted before the array is moved into the answer.
  const auto count = static_cast<std::uint64_t>(tasks.size());
  return Json(JsonObject{{"nextPageToken", Json(page->next_page_token)},
                         {"pageSize", Json(count)},
                         {"tasks", Json(std::move(tasks))},
                         {"totalSize", Json(page->total_size)}});
}

Result<Json, A2AError> AgentService::cancel_task(const A2ARequest& request, const A2APrincipal* principal) const {
  VERIDED_TRY(id, required_string_param(request.params, "id"));
  // update_status takes only the id and knows nothing of the caller, so visibility has to be
  // settled first. A refusal by the store is passed on as it is.
  if (auto task = load_visible_task(*id, principal); !task) return unexpected(std::move(task.error()));
  VERIDED_TRY(updated, task_store_->update_status(*id, A2ATaskState::Canceled, std::nullopt));
  return updated->serialize();
}

Result<Json, A2AError> AgentService::extended_card_answer() const {
  // handle_jsonrpc already turns this method away when no extended card is set; the check keeps
  // the dereference below valid without relying on that.
  if (!extended_card) return unexpected(A2AError::from_code(A2AErrorCode::ExtendedAgentCardNotConfigured));
  return extended_card->serialize();
}

}  // namespace verided::a2a
