/*
 * Binds the A2A client to Python: arguments become C++ values, one asynchronous operation is
 * driven to its end, and the outcome becomes a Python object or an error value. construct checks
 * the timeout and the base URL, starts a runtime and packs it with the client into the object that
 * the bound functions take by const reference. Calls to the agent pass through run, which waits
 * with the interpreter lock released; fetch_raw repeats those steps for its different error type.
 * Python objects must be touched only outside that unlocked stretch, so arguments are converted
 * before it and results after it. The class definition at the end ties the functions to their
 * Python names and defaults.
 */
#include "bindings/python/a2a/a2a_client.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "a2a/validate.hpp"
#include "bindings/python/a2a/a2a_errors.hpp"
#include "bindings/python/a2a/a2a_json.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/timeout_arg.hpp"
#include "url/parse_error.hpp"
#include "vantor/sync_runtime/sync_runtime.hpp"

namespace verided::py::a2a {

namespace {

namespace wire = verided::a2a;
using core::json::Json;
using wire::A2AError;
// Either a value or the Python error to raise. Failures travel as return values up to the binding
// layer: pending_error() stands for an exception the interpreter has already set, while
// value_error() and call_failure() describe a new one.
template <class T>
using Made = std::expected<T, ErrorValue>;

// Gives base URL faults the InvalidParams code, so that they pass through call_failure like the
// errors the client itself returns.
A2AError invalid_base(std::string message) {
  return A2AError::with_info(wire::A2AErrorCode::InvalidParams, std::move(message));
}

Made<url::Url> checked_base_url(const std::string& text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    return std::unexpected(
        call_failure(invalid_base(fmt::format("base URL is not a valid absolute URL: {}", url::message(parsed.error())))));
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return std::unexpected(
        call_failure(invalid_base(fmt::format("base URL scheme must be http or https, got '{}'", parsed->scheme()))));
  }
  // The card URL is rooted at the origin, so without a host there is nothing to derive it from.
  if (!parsed->host()) {
    return std::unexpected(
        call_failure(invalid_base("cannot derive the well-known card URL from the base URL: it has no host")));
  }
  return std::move(*parsed);
}

// The exchange deadline: None for the default, else a positive, finite number of seconds.
Made<std::chrono::milliseconds> exchange_timeout(const PyRef& given) {
  // A null reference and a given object both go to the shared parser, with wire::kExchangeTimeout
  // as the default it falls back on.
  return timeout_seconds_arg(given ? given.get() : nullptr, "timeout_secs", wire::kExchangeTimeout);
}

// Builds the whole object or returns the first failure; no partly built client reaches Python. The
// parameter order must match the keyword list in define().
Made<PyA2AClient> construct(std::string base_url, std::optional<std::string> credential,
                            std::optional<std::vector<std::string>> extensions, BoolArg allow_private_card_endpoints,
                            BoolArg allow_private_network_transport, PyRef timeout_secs) {
  // Checked before the runtime is created, so a bad timeout does not cost starting one.
  auto timeout = exchange_timeout(timeout_secs);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  auto runtime = async::Runtime::create({.thread_name = "verided-a2a"});
  if (!runtime) {
    return std::unexpected(
        value_error(fmt::format("could not start the asynchronous runtime: {}", runtime.error().message)));
  }
  // The guard takes ownership before the base URL is checked, so the early return below gives the
  // runtime up through the guard.
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));
  auto base = checked_base_url(base_url);
  if (!base) return std::unexpected(std::move(base.error()));
  wire::ClientOptions options;
  options.credential = std::move(credential);
  // None and an empty list come out the same: no extensions.
  options.extensions = extensions.value_or(std::vector<std::string>{});
  options.transport.allow_private = allow_private_network_transport;
  options.transport.timeout = *timeout;
  // Copied, not moved, because base is still needed for the card URL and for the object's own
  // base_url field.
  options.base_url = *base;
  options.allow_private_card_endpoints = allow_private_card_endpoints;
  // Must be computed before base is moved from in the return statement.
  std::string card_url = wire::agent_card_url(*base);
  return PyA2AClient{std::move(guarded), std::make_shared<const wire::A2AClient>(std::move(options)),
                     std::move(*base), std::move(card_url)};
}

// Keeps the client alive for as long as its operation runs.
template <class T>
async::Task<T> holding(std::shared_ptr<const wire::A2AClient> client, async::Task<T> operation) {
  (void)client;
  // Coroutine parameters live in the coroutine's frame, so the shared pointer is held until the
  // awaited operation has finished, even if the Python object goes away meanwhile. The cast to
  // void merely marks the parameter as used.
  co_return co_await std::move(operation);
}

// Runs one client operation with the lock released and maps its failure.
template <class T>
Made<T> run(const PyA2AClient& self, async::Task<Result<T, A2AError>> operation) {
  // Borrowing the runtime can fail, and that error is returned before any waiting starts.
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto held = holding(self.client, std::move(operation));
  // The lambda bounds the unlocked stretch: the result is complete when GilRelease goes out of
  // scope, so the error mapping below runs with the lock held again. Nothing inside may touch a
  // Python object.
  Result<T, A2AError> done = [&] {
    GilRelease unlocked;
    return vantor::sync_runtime::run_on_owning_runtime(**handle, std::move(held));
  }();
  if (!done) return std::unexpected(call_failure(done.error()));
  return std::move(*done);
}

// Requires the interpreter lock. An empty reference from protocol_py means that a Python exception
// is already set, which is passed on instead of being replaced.
Made<PyRef> as_python(const Json& value) {
  PyRef out = protocol_py(value);
  if (!out) return std::unexpected(pending_error());
  return out;
}

// The reverse of as_python, under the same rule: a failed conversion has left its own Python
// exception pending.
Made<Json> json_arg(PyObject* value) {
  auto json = protocol_json(value);
  if (!json) return std::unexpected(pending_error());
  return std::move(*json);
}

std::string card_url(const PyA2AClient& self) { return self.card_url; }

// Uses the base URL stored at construction, so the fetch takes no address from the caller. The
// parsed card is serialised again, so Python sees the model's form of it, not the agent's raw
// text.
Made<PyRef> fetch_agent_card(const PyA2AClient& self) {
  auto card = run(self, self.client->fetch_agent_card(self.base_url));
  if (!card) return std::unexpected(std::move(card.error()));
  return as_python(card->serialize());
}

// Works on the card passed in and calls the client directly, without run, as there is no operation
// to wait for. Three failures stay distinct: an object that cannot become JSON, JSON that is not a
// card (ValueError), and a card whose endpoint the client refuses.
Made<std::string> rpc_endpoint(const PyA2AClient& self, PyRef card) {
  auto json = json_arg(card.get());
  if (!json) return std::unexpected(std::move(json.error()));
  auto read = wire::AgentCard::deserialize(*json);
  if (!read) return std::unexpected(value_error("not a valid AgentCard: " + read.error()));
  auto chosen = self.client->rpc_endpoint(*read);
  if (!chosen) return std::unexpected(call_failure(chosen.error()));
  return std::move(*chosen);
}

// The message is validated and read into the model before the operation is created, so an invalid
// one is reported through validation_failure and never sent.
Made<PyRef> send_message(const PyA2AClient& self, std::string endpoint, PyRef message) {
  auto json = json_arg(message.get());
  if (!json) return std::unexpected(std::move(json.error()));
  auto read = wire::validate_and_read_message(*json);
  if (!read) return std::unexpected(validation_failure(read.error()));
  auto result = run(self, self.client->send_message(std::move(endpoint), std::move(*read)));
  if (!result) return std::unexpected(std::move(result.error()));
  return as_python(*result);
}

// Shared ending of get_task and cancel_task, which both yield a task: a failure passes through
// unchanged, a task becomes a dict by way of its JSON form.
Made<PyRef> task_answer(Made<wire::A2ATask> task) {
  if (!task) return std::unexpected(std::move(task.error()));
  return as_python(task->serialize());
}

// The id is handed on as given; this layer does not check it.
Made<PyRef> get_task(const PyA2AClient& self, std::string endpoint, std::string task_id) {
  return task_answer(run(self, self.client->get_task(std::move(endpoint), std::move(task_id))));
}

// Returns the task as the agent answered it, so the caller has to read its state to learn whether
// it has in fact ended.
Made<PyRef> cancel_task(const PyA2AClient& self, std::string endpoint, std::string task_id) {
  return task_answer(run(self, self.client->cancel_task(std::move(endpoint), std::move(task_id))));
}

// The JSON is forwarded without a check of its shape here.
Made<PyRef> list_tasks(const PyA2AClient& self, std::string endpoint, PyRef params) {
  // An omitted or None params is sent as an empty object, {}, not as null.
  Json sent = Json(Json::Object{});
  if (params && params.get() != Py_None) {
    auto json = json_arg(params.get());
    if (!json) return std::unexpected(std::move(json.error()));
    sent = std::move(*json);
  }
  auto result = run(self, self.client->list_tasks(std::move(endpoint), std::move(sent)));
  if (!result) return std::unexpected(std::move(result.error()));
  return as_python(*result);
}

// The name is resolved before params is converted, so an unknown method is reported first even
// when params is bad too. Unlike list_tasks, it does not replace None with an empty object.
Made<PyRef> call(const PyA2AClient& self, std::string endpoint, std::string method, PyRef params) {
  auto parsed = wire::method_from_str(method);
  if (!parsed) {
    return std::unexpected(value_error(fmt::format(
        "'{}' is not an A2A v1.0 method name; v1.0 uses PascalCase (SendMessage, GetTask, ListTasks, CancelTask, "
        "...), not the 0.3 spellings",
        method)));
  }
  auto json = json_arg(params.get());
  if (!json) return std::unexpected(std::move(json.error()));
  auto result = run(self, self.client->call(std::move(endpoint), *parsed, std::move(*json)));
  if (!result) return std::unexpected(std::move(result.error()));
  return as_python(*result);
}

// Bypasses run because the transport reports failure as plain text, not as an A2AError; that text
// becomes a ValueError.
Made<PyRef> fetch_raw(const PyA2AClient& self, std::string url, std::string method) {
  // Upper-cases ASCII letters alone, independent of locale: 'g' (103) - 'a' (97) + 'A' (65) gives
  // 71, 'G'. The refusal below therefore quotes the changed text, "put" as 'PUT'.
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (method != "GET" && method != "POST") {
    return std::unexpected(
        value_error(fmt::format("unsupported HTTP method '{}'; the A2A JSON-RPC binding uses GET and POST", method)));
  }
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  wire::TransportRequest request{std::move(url), {}, std::nullopt, method == "POST"};
  auto held = holding(self.client, self.client->transport().fetch(std::move(request)));
  Result<wire::TransportResponse, std::string> done = [&] {
    GilRelease unlocked;
    return vantor::sync_runtime::run_on_owning_runtime(**handle, std::move(held));
  }();
  // Covers a failed exchange only. A response with a status such as 404 is a result here, and the
  // caller must look at "status".
  if (!done) return std::unexpected(value_error(std::move(done.error())));
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef status = PyRef::steal(PyLong_FromLong(done->status));
  // With "replace", bytes that are not valid UTF-8 become U+FFFD instead of raising, so the body
  // text need not match the received bytes exactly.
  PyRef body = PyRef::steal(
      PyUnicode_DecodeUTF8(done->body.data(), static_cast<Py_ssize_t>(done->body.size()), "replace"));
  // The null tests come first and short-circuit, so the dict calls see valid objects.
  // PyDict_SetItemString takes its own references, which leaves the PyRefs to release theirs.
  if (!dict || !status || !body || PyDict_SetItemString(dict.get(), "status", status.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "body", body.get()) < 0) {
    return std::unexpected(pending_error());
  }
  return dict;
}

// `timeout_secs` (None: 30) bounds each exchange with the agent, connecting and the whole
// answer included; one that outlasts it fails with the TIMED_OUT kind.
constexpr const char* kClientDoc = "An A2A client: fetches an agent card and invokes the JSON-RPC methods.";

}  // namespace

}  // namespace verided::py::a2a

namespace verided::py {

// Declares the Python class. Names in each list pair with the bound function's parameters after
// self, in order, so a reordered C++ signature needs its list reordered too. Both private-network
// switches default to off.
ClassDef<a2a::PyA2AClient> PyClass<a2a::PyA2AClient>::define() {
  using namespace a2a;
  ClassDef<PyA2AClient> def("verided._verided.A2AClient", kClientDoc);
  def.constructor<&construct>({"base_url", kwarg("credential", none), kwarg("extensions", none),
                               kwarg("allow_private_card_endpoints", false),
                               kwarg("allow_private_network_transport", false),
                               kwarg("timeout_secs", none)})
      .getter<&card_url>("agent_card_url",
                         "The URL this client fetches the agent card from (spec section 8.2).\n\n"
                         "The card URL is origin-rooted: an agent based at a base URL whose path is /a2a/v1\n"
                         "serves its card at /.well-known/agent-card.json of the same origin, not under the\n"
                         "base path.")
      .method<&fetch_agent_card>("fetch_agent_card", "Fetch and parse the agent card, returning it as a dict.")
      .method<&rpc_endpoint>("rpc_endpoint",
                             "The JSON-RPC endpoint a card advertises, refusing an unsafe one.\n\n"
                             "Raises when the card declares no JSON-RPC interface, or names a host that is\n"
                             "internal while `allow_private_card_endpoints` is off \xe2\x80\x94 a remote agent\n"
                             "choosing that address is the SSRF case this refusal exists for.",
                             {"card"})
      .method<&send_message>("send_message",
                             "Send a message (`SendMessage`); returns the raw result, a Task or a Message.",
                             {"endpoint", "message"})
      .method<&get_task>("get_task", "Fetch one task by id (`GetTask`).", {"endpoint", "task_id"})
      .method<&cancel_task>("cancel_task", "Cancel a task (`CancelTask`).", {"endpoint", "task_id"})
      .method<&list_tasks>("list_tasks",
                           "List tasks (`ListTasks`). `params` is passed through so the caller controls\n"
                           "cursor pagination rather than this method re-deciding the spec's shape.",
                           {"endpoint", arg("params", none)})
      .method<&call>("call",
                     "Invoke one JSON-RPC method by its spec name and return its `result`.\n\n"
                     "A2A v1.0 uses PascalCase method names (`SendMessage`), not the 0.3\n"
                     "`message/send` spellings; an unknown name is refused here rather than sent.",
                     {"endpoint", "method", "params"})
      .method<&fetch_raw>("fetch_raw",
                          "Perform one raw HTTP round trip through this client's transport.\n\n"
                          "Exposed so a caller can observe the transport's own refusals \xe2\x80\x94 a redirect\n"
                          "that was not followed, a resolution that was blocked \xe2\x80\x94 without going through\n"
                          "a protocol method.",
                          {"url", arg("method", "GET")});
  return def;
}

}  // namespace verided::py
