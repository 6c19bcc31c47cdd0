/*
 * Turns a Python handler, and optionally a Python authenticator, into a native A2A service and
 * exposes that as the Python class A2AService. `construct` checks the arguments, builds the card
 * and wires the adapters into an AgentService. For a message, `handle_as` packs a job,
 * `call_handler` runs it on the blocking pool under the interpreter lock, and the reply is copied
 * back into native records. Authentication takes its own path: the callable runs in the thread
 * that asks, and its dict becomes a principal or one fixed refusal. Callback failures become
 * native errors before the lock is released.
 */
#include "bindings/python/a2a/a2a_server.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "a2a/error.hpp"
#include "a2a/task_store.hpp"
#include "async/blocking_pool.hpp"
#include "bindings/python/a2a/a2a_constants.hpp"
#include "bindings/python/a2a/a2a_errors.hpp"
#include "bindings/python/a2a/a2a_records.hpp"
#include "bindings/python/frame/async_callables.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/vantor/required_field_reason.hpp"
#include "bindings/python/vantor/vantor_exceptions.hpp"
#include "bindings/python/velder/velder_setup.hpp"
#include "observability/diag.hpp"
#include "url/url.hpp"

namespace verided::py::a2a {

namespace {

namespace wire = verided::a2a;
using wire::A2AError;
using wire::A2AErrorCode;
// What the construction helpers return: the value, or the Python error the constructor is to
// raise.
template <class T>
using Made = std::expected<T, ErrorValue>;

constexpr const char* kDisclosureTarget = "a2a.python.disclosure";

// Shared by a raising handler, an unsupported result and a failed pool task, so the caller cannot
// tell them apart. Needs no interpreter lock.
A2AError handler_failed() {
  return A2AError::with_info(A2AErrorCode::InternalError,
                             "A2A Python handler failed or returned an unsupported result");
}

// Every way an authenticator can fail to give a principal ends in this one error, so the reply
// does not say which check refused.
A2AError not_authenticated() {
  return A2AError::with_info(A2AErrorCode::UnsupportedOperation, "A2A credentials were not authenticated");
}

// The one handler failure that tells the caller more: the reason travels as its wire name in a
// typed error detail, never as the exception's text.
A2AError disclosure_refused(int reason) {
  A2AError error = A2AError::with_info(A2AErrorCode::InternalError, "Required field disclosure refused");
  const std::string_view wire_name = disclosure_wire_name(reason);
  error.details.push_back(wire::ErrorDetail{std::string(wire::DISCLOSURE_TYPE_PREFIX) + "v1",
                                            {{"reason", core::json::Json(std::string(wire_name))}}});
  return error;
}

// ---- small Python helpers, all under the lock ----

PyRef py_str(std::string_view text) {
  // The explicit length keeps embedded NUL characters. Text that is not valid UTF-8 gives null
  // with the Python error pending.
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// On a failed item the half-filled tuple is dropped and null returned with the error pending; an
// empty vector gives an empty tuple.
PyRef py_text_tuple(const std::vector<std::string>& items) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return tuple;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyRef item = py_str(items[i]);
    if (!item) return PyRef();
    // PyTuple_SetItem takes over the reference, hence `release()`; keeping it in `item` as well
    // would drop it twice.
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return tuple;
}

// An absent value is None, so a null result can only mean that making the string failed.
PyRef py_optional_text(const std::optional<std::string>& text) {
  return text ? py_str(*text) : PyRef::borrow(Py_None);
}

// A MappingProxyType is only a view of its dict. It is read-only for the handler because the
// callers hand over their sole reference to that dict. A null dict passes straight through, its
// error still pending.
PyRef read_only(PyRef dict) {
  if (!dict) return dict;
  PyRef types = pycall::import_module("types");
  PyRef proxy_type = types ? pycall::attr(types.get(), "MappingProxyType") : PyRef();
  return proxy_type ? pycall::call1(proxy_type.get(), dict.get()) : PyRef();
}

// Accepts a null value and reports it as failure, so callers can build values inline and chain the
// calls with `||`. The dict takes its own reference; the one in `value` is dropped on return.
bool set_item(PyObject* dict, const char* key, PyRef value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyRef principal_mapping(const wire::A2APrincipal& principal) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  std::vector<std::string> scopes(principal.scopes.begin(), principal.scopes.end());
  if (!set_item(dict.get(), "subject", py_str(principal.subject)) ||
      !set_item(dict.get(), "scopes", py_text_tuple(scopes)) ||
      !set_item(dict.get(), "tenant", py_optional_text(principal.tenant))) {
    return PyRef();
  }
  return read_only(std::move(dict));
}

// Builds the handler's second argument. `principal` is None when no authenticated caller was
// passed in; otherwise it is a nested read-only mapping.
PyRef context_mapping(const wire::A2ARequestContext& context, const std::optional<wire::A2APrincipal>& principal) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  PyRef who = principal ? principal_mapping(*principal) : PyRef::borrow(Py_None);
  if (!set_item(dict.get(), "task_id", py_optional_text(context.task_id)) ||
      !set_item(dict.get(), "context_id", py_str(context.context_id)) ||
      !set_item(dict.get(), "extensions", py_text_tuple(context.extensions)) ||
      !set_item(dict.get(), "blocking", PyRef::steal(PyBool_FromLong(context.blocking ? 1 : 0))) ||
      !set_item(dict.get(), "accepted_output_modes", py_text_tuple(context.accepted_output_modes)) ||
      !set_item(dict.get(), "principal", std::move(who))) {
    return PyRef();
  }
  return read_only(std::move(dict));
}

constexpr const char* kLogger = "verided.a2a";

// The pending exception as a protocol error. The caller sees the fixed error only; the
// operator gets the exception with its traceback on the `verided.a2a` logger.
A2AError handler_exception_error() {
  // Taken out first, because the lookups below clear the error indicator and would lose the
  // handler's own exception.
  PyRef exception = take_pending_exception();
  PyRef error_type = vantor::kRequiredFieldUnavailableError.get();
  if (!error_type) PyErr_Clear();
  // PyObject_IsInstance answers -1 on error, so the comparison is with 1: a failed check must not
  // count as a match.
  if (exception && error_type && PyObject_IsInstance(exception.get(), error_type.get()) == 1) {
    PyRef reason = pycall::attr(exception.get(), "reason");
    if (!reason) PyErr_Clear();
    PyTypeObject* reason_type = type_object<vantor::PyRequiredFieldReason>();
    if (reason_type == nullptr) PyErr_Clear();
    // Only a real PyRequiredFieldReason object counts. An exception of the right type whose
    // `reason` is, say, a plain str gets the warning below and then the generic error.
    if (reason && reason_type != nullptr && PyObject_TypeCheck(reason.get(), reason_type)) {
      const int number = static_cast<int>(Instance<vantor::PyRequiredFieldReason>::of(reason.get())->value().reason);
      observability::emit(observability::Level::Debug, kDisclosureTarget, "required read refused",
                          {{"reason", std::string(disclosure_wire_name(number))}});
      return disclosure_refused(number);
    }
    observability::emit(observability::Level::Warn, kDisclosureTarget,
                        "required read exception lacked a typed reason");
  }
  // Drops whatever the checks above left pending, so that logging starts with a clear indicator.
  PyErr_Clear();
  log_python_failure(kLogger, "A2A Python handler raised; the caller was answered with the generic internal error",
                     exception.get());
  return handler_failed();
}

// A result that is neither an A2AMessage nor an A2ATask; a coroutine is closed unrun.
A2AError unsupported_result_error(PyObject* result) {
  PyErr_Clear();
  const std::string type = result_type_name(result);
  // The two branches differ only in what the operator reads; the caller gets the same fixed error
  // from both.
  if (close_if_coroutine(result)) {
    log_python_failure(kLogger, "A2A Python handler returned a coroutine (" + type +
                                    "), which is never awaited: it was closed unrun. The handler must be a "
                                    "synchronous `def` returning an A2AMessage or an A2ATask");
  } else {
    log_python_failure(kLogger, "A2A Python handler returned an unsupported result of type " + type +
                                    "; it must return an A2AMessage or an A2ATask");
  }
  return handler_failed();
}

// ---- the handler adapter ----

struct HandlerJob {
  // Shared through a shared_ptr so that copying or moving a job never touches the Python reference
  // count, which would need the interpreter lock.
  std::shared_ptr<const PyRef> handler;
  wire::A2AMessage message;
  wire::A2ARequestContext context;
  std::optional<wire::A2APrincipal> principal;
};

// Each step runs only if the one before gave an object, so a failure to build the context, to
// build the message or in the handler itself reaches the single `!result` test with its exception
// pending.
Result<wire::A2AHandlerReply, A2AError> call_handler(const HandlerJob& job) {
  // Declared first so that it is destroyed last: the PyRef locals below drop their references
  // while the lock is still held.
  GilAcquire gil(GilAcquire::ThreadState::Kept);
  PyRef context = context_mapping(job.context, job.principal);
  PyRef message = context ? PyRef::steal(new_message_object(job.message)) : PyRef();
  PyRef result = message ? PyRef::steal(PyObject_CallFunctionObjArgs(job.handler->get(), message.get(),
                                                                      context.get(), nullptr))
                         : PyRef();
  if (!result) return unexpected(handler_exception_error());
  wire::A2AMessage reply_message;
  // The record is copied out of the Python object, so the reply stays valid after `result` and the
  // lock are gone.
  if (message_of(result.get(), reply_message)) return wire::A2AHandlerReply(std::move(reply_message));
  wire::A2ATask reply_task;
  if (task_of(result.get(), reply_task)) return wire::A2AHandlerReply(std::move(reply_task));
  return unexpected(unsupported_result_error(result.get()));
}

// Moves the job into shared ownership so that the closure on the pool holds its own reference to
// it and does not depend on this coroutine's frame.
async::Task<Result<wire::A2AHandlerReply, A2AError>> run_handler_job(HandlerJob job) {
  auto shared = std::make_shared<HandlerJob>(std::move(job));
  auto task = async::blocking([shared] { return call_handler(*shared); });
  try {
    co_return co_await std::move(task);
  } catch (...) {
    // Reached when the pool task itself throws, not when Python raises, since `call_handler`
    // returns that as a value. The lock is not held here, so only native code may run.
    co_return unexpected(handler_failed());
  }
}

// Holds the Python callable for the service. The event sink is left unnamed and unused: a handler
// gives one reply, with no intermediate events.
class PythonMessageHandler final : public wire::A2AHandler {
 public:
  explicit PythonMessageHandler(PyRef handler) : handler_(std::make_shared<const PyRef>(std::move(handler))) {}

  async::Task<Result<wire::A2AHandlerReply, A2AError>> handle_as(wire::A2ARequestContext context,
                                                                 wire::A2AMessage message, wire::A2AEventSink,
                                                                 std::optional<wire::A2APrincipal> caller) const override {
    // The job gets its own share of the callable, so a call still running keeps it alive even if
    // this adapter is destroyed.
    return run_handler_job(HandlerJob{handler_, std::move(message), std::move(context), std::move(caller)});
  }
  // Matches the output mode `construct` writes into the card; change the two together.
  std::vector<std::string> output_modes() const override { return {"text/plain"}; }

 private:
  std::shared_ptr<const PyRef> handler_;
};

// ---- the authenticator adapter ----

bool has_non_space(const std::string& text) {
  for (unsigned char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return true;
  }
  return false;
}

// A str containing a non-white-space character, by the interpreter's notion of white space.
std::optional<std::string> nonblank_text(PyObject* value) {
  auto text = pycall::text_of(value);
  if (!text) return std::nullopt;
  PyRef stripped = PyRef::steal(PyObject_CallMethod(value, "strip", nullptr));
  if (!stripped) {
    PyErr_Clear();
    return std::nullopt;
  }
  // A negative length signals an error and is treated like an empty string. The text returned
  // below is the original, not the stripped one: " bob " passes and keeps its spaces.
  if (PyObject_Length(stripped.get()) <= 0) return std::nullopt;
  return text;
}

// Reads the authenticator's answer strictly: one bad field refuses the whole answer instead of
// being skipped. It may leave a Python error pending, which `authenticate` clears.
std::optional<wire::A2APrincipal> principal_of(PyObject* answer) {
  if (!PyDict_Check(answer)) return std::nullopt;
  PyObject* subject = PyDict_GetItemString(answer, "subject");  // borrowed
  if (subject == nullptr) return std::nullopt;
  auto subject_text = nonblank_text(subject);
  if (!subject_text) return std::nullopt;
  PyObject* scopes = PyDict_GetItemString(answer, "scopes");
  // A str is itself a sequence, so without this test "read" would become the four scopes r, e, a
  // and d. A Python set is refused too, as it is not a sequence; an empty list is accepted and
  // grants no scopes.
  if (scopes == nullptr || PyUnicode_Check(scopes) || !PySequence_Check(scopes)) return std::nullopt;
  wire::A2APrincipal principal{*subject_text, std::nullopt, {}};
  // Copies the scopes into a list of our own, so the borrowed items read below come from a plain
  // list whatever sequence type was given.
  PyRef items = PyRef::steal(PySequence_List(scopes));
  if (!items) return std::nullopt;
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    auto scope = pycall::text_of(PyList_GetItem(items.get(), i));
    if (!scope) return std::nullopt;
    principal.scopes.insert(std::move(*scope));
  }
  PyObject* tenant = PyDict_GetItemString(answer, "tenant");
  // A missing tenant and None both mean no tenant, but a blank or non-text one refuses the
  // principal, so a bad value cannot pass for "no tenant".
  if (tenant != nullptr && tenant != Py_None) {
    auto tenant_text = nonblank_text(tenant);
    if (!tenant_text) return std::nullopt;
    principal.tenant = std::move(*tenant_text);
  }
  return principal;
}

// Calls the Python authenticator synchronously, so the calling thread waits for the interpreter
// lock and for the callable to finish.
class PythonAuthenticator final : public wire::A2AAuthenticator {
 public:
  explicit PythonAuthenticator(PyRef callable) : callable_(std::make_shared<const PyRef>(std::move(callable))) {}

  Result<wire::A2APrincipal, A2AError> authenticate(const std::optional<std::string>& credential) const override {
    GilAcquire gil;
    // A request without a credential still reaches the callable, as None; the decision to refuse
    // it belongs to the callable.
    PyRef argument = py_optional_text(credential);
    PyRef answer = argument ? pycall::call1(callable_->get(), argument.get()) : PyRef();
    std::optional<wire::A2APrincipal> principal;
    if (answer) {
      // The return value is not needed: a coroutine is not a dict, so `principal_of` refuses it
      // anyway. Closing it only disposes of it unrun.
      close_if_coroutine(answer.get());
      principal = principal_of(answer.get());
    }
    // Covers both a raising callable and errors left by `principal_of`; none may stay pending once
    // the lock is released.
    PyErr_Clear();
    if (!principal) return unexpected(not_authenticated());
    return std::move(*principal);
  }

 private:
  std::shared_ptr<const PyRef> callable_;
};

// ---- construction ----

Made<void> check_callback(PyObject* callback, const char* name) {
  if (PyCallable_Check(callback) == 0) return std::unexpected(value_error(std::string(name) + " must be callable"));
  return refuse_async_callable(callback, name, async_refusal_reason("the A2A executor"));
}

// Uses the interpreter's own `strip`, so blank means the same here as in `nonblank_text`; the
// byte-wise test is used only when the Python calls fail.
bool trimmed_empty(const std::string& text) {
  PyRef str = py_str(text);
  PyRef stripped = str ? PyRef::steal(PyObject_CallMethod(str.get(), "strip", nullptr)) : PyRef();
  if (!stripped) {
    PyErr_Clear();
    return !has_non_space(text);
  }
  return PyObject_Length(stripped.get()) == 0;
}

// Falls back to the untrimmed text if the Python calls fail, so it never reports an error.
std::string trimmed(const std::string& text) {
  PyRef str = py_str(text);
  PyRef stripped = str ? PyRef::steal(PyObject_CallMethod(str.get(), "strip", nullptr)) : PyRef();
  auto out = stripped ? pycall::text_of(stripped.get()) : std::nullopt;
  if (!out) PyErr_Clear();
  return out.value_or(text);
}

// Checks the name as well as the URL. `skill_tags_of` relies on this, since its default tag is the
// trimmed name and must not be blank.
Made<void> check_base_url(const std::string& base_url, const std::string& name) {
  auto parsed = url::Url::parse(base_url);
  if (!parsed) return std::unexpected(value_error("base_url must be an absolute HTTP(S) URL"));
  const bool http = parsed->scheme() == "http" || parsed->scheme() == "https";
  if (!http || !parsed->host() || !parsed->username().empty() || !parsed->password().empty() || parsed->query() ||
      parsed->fragment() || trimmed_empty(name)) {
    return std::unexpected(
        value_error("name must be nonempty; base_url must be HTTP(S) without credentials, query or fragment"));
  }
  return {};
}

// Only an absent list gets the default: the name " Echo " gives the tag "Echo". An empty list is
// an error, and so is ["a", " "], because every tag must be nonblank. Accepted tags are kept
// untrimmed.
Made<std::vector<std::string>> skill_tags_of(const std::string& name, std::optional<std::vector<std::string>> given) {
  if (!given) return std::vector<std::string>{trimmed(name)};
  bool ok = !given->empty();
  for (const auto& tag : *given) ok = ok && !trimmed_empty(tag);
  if (!ok) return std::unexpected(value_error("skill_tags must contain at least one nonblank string"));
  return std::move(*given);
}

// Goes through JSON so that the protocol's own AgentSkill decoder decides what is acceptable. The
// agent's name serves as both the skill's id and its name.
Made<wire::AgentSkill> identity_skill(const std::string& name, const std::string& description,
                                      const std::vector<std::string>& tags) {
  core::json::Json::Object skill;
  skill.insert("id", core::json::Json(name));
  skill.insert("name", core::json::Json(name));
  skill.insert("description", core::json::Json(description));
  core::json::Json::Array tag_list;
  for (const auto& t : tags) tag_list.push_back(core::json::Json(t));
  skill.insert("tags", core::json::Json(std::move(tag_list)));
  auto read = wire::AgentSkill::deserialize(core::json::Json(std::move(skill)));
  if (!read) return std::unexpected(value_error("invalid agent identity"));
  return std::move(*read);
}

// Checks run in a fixed order and the first failure is the one raised. An error after the service
// has been created simply drops it, and the handler with it.
Made<PyA2AService> construct(std::string name, std::string description, std::string base_url, PyRef handler,
                             PyRef authenticator, std::optional<std::vector<std::string>> skill_tags,
                             std::optional<std::string> policy) {
  const bool has_authenticator = authenticator && authenticator.get() != Py_None;
  if (auto ok = check_callback(handler.get(), "handler"); !ok) return std::unexpected(std::move(ok.error()));
  if (has_authenticator) {
    if (auto ok = check_callback(authenticator.get(), "authenticator"); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = check_base_url(base_url, name); !ok) return std::unexpected(std::move(ok.error()));
  auto tags = skill_tags_of(name, std::move(skill_tags));
  if (!tags) return std::unexpected(std::move(tags.error()));
  auto skill = identity_skill(name, description, *tags);
  if (!skill) return std::unexpected(std::move(skill.error()));
  wire::A2ACardConfig card{name, description, "0.1.0", {"text/plain"}, {"text/plain"}, {std::move(*skill)}, base_url};
  auto service = std::make_shared<wire::AgentService>(std::move(card), std::make_shared<wire::InMemoryTaskStore>(),
                                                      std::make_shared<PythonMessageHandler>(std::move(handler)));
  // Tests whether a policy was given, not its value: without an authenticator, None passes but an
  // explicit "DENY_ALL" is refused.
  if (policy && !has_authenticator) {
    return std::unexpected(value_error(
        "policy requires an authenticator: without one no operation is authenticated and the policy is never consulted"));
  }
  auto parsed = parse_policy(policy.value_or("DENY_ALL"));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Must happen before the return, as PyA2AService holds the service as const. Without an
  // authenticator the native service keeps its own defaults and the parsed policy is only
  // reported.
  if (has_authenticator) {
    service->authenticator = std::make_shared<PythonAuthenticator>(std::move(authenticator));
    service->policy = *parsed;
  }
  return PyA2AService{std::move(service), *parsed, has_authenticator};
}

bool auth_enforced(const PyA2AService& self) { return self.auth_enforced; }
std::string authentication(const PyA2AService& self) { return self.auth_enforced ? "ENFORCED" : "UNENFORCED"; }
std::string authorization_policy(const PyA2AService& self) { return std::string(policy_spelling(self.policy)); }

// Gives the caller a share of the native service, which can therefore outlive the Python object.
// Null means the object is not an A2AService or its type could not be obtained; no error is left
// pending.
std::shared_ptr<const wire::A2AService> service_of(PyObject* object) {
  PyTypeObject* type = type_object<PyA2AService>();
  if (type == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, type)) return nullptr;
  return Instance<PyA2AService>::of(object)->value().service;
}

constexpr const char* kServiceDoc =
    "A local A2A protocol service whose message handler is a Python function.\n\n"
    "`handler(message, context)` is a synchronous `def` called with a new `A2AMessage` and a\n"
    "read-only context mapping (task_id, context_id, extensions, blocking,\n"
    "accepted_output_modes, principal); it returns an `A2AMessage` or an `A2ATask`. The\n"
    "principal comes only from the authentication decision: nothing in a message can supply\n"
    "or change it. Each service has an isolated in-memory task store.\n\n"
    "Without an `authenticator` authentication is explicitly UNENFORCED: every caller is one\n"
    "anonymous caller and all callers share its tasks. `authenticator(credential)` gets the\n"
    "request's Authorization text (or None) and returns a dict with `subject`, `scopes` and\n"
    "optionally `tenant`. `policy` (an `AuthorizationPolicy` spelling, default DENY_ALL)\n"
    "needs an authenticator. Streaming and push notifications are disabled.\n\n"
    "`base_url` is the externally reachable RPC URL the card publishes (HTTPS in deployment,\n"
    "HTTP for explicit local testing). `skill_tags` defaults to the trimmed name; when given\n"
    "it must hold at least one nonblank string.\n\n"
    "Raises:\n"
    "    ValueError: a handler or authenticator that is not callable or is async, a bad\n"
    "        base_url or blank name, bad skill_tags, an invalid identity, a policy without\n"
    "        an authenticator, or an unknown policy spelling.\n\n"
    "Callback failures become sanitised protocol errors, never fabricated successful results.\n"
    "A handler's failure is logged at ERROR on the `verided.a2a` logger, with its traceback\n"
    "or the type of the unsupported result; a returned coroutine is closed unrun.";

}  // namespace

}  // namespace verided::py::a2a

namespace verided::py {

ClassDef<a2a::PyA2AService> PyClass<a2a::PyA2AService>::define() {
  using namespace a2a;
  // Registered while the class is being defined, before an instance can exist, so the lookup is in
  // place by the time there is a service to pass.
  velder::install_a2a_service_lookup(&service_of);
  ClassDef<PyA2AService> def("verided._verided.A2AService", kServiceDoc);
  // The names are in the order of `construct`'s parameters and must stay so.
  def.constructor<&construct>({"name", "description", "base_url", "handler", kwarg("authenticator", none),
                               kwarg("skill_tags", none), kwarg("policy", none)})
      .getter<&auth_enforced>("auth_enforced")
      .getter<&authentication>("authentication")
      .getter<&authorization_policy>(
          "authorization_policy",
          "The authorization policy this service was built with, in its canonical spelling.\n\n"
          "One of `AuthorizationPolicy.all()`. It is reported apart from `authentication`\n"
          "because that flag is a boolean over three postures; without an authenticator the\n"
          "policy is the default and inert.");
  return def;
}

}  // namespace verided::py
