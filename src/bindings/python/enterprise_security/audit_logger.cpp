/*
 * Lets Python record audit events and read them back, through a filter value and a logger that
 * owns its async runtime. Logging turns plain strings into a checked event and runs the write as a
 * task on that runtime while the call waits for it; queries, counts and clearing go to the store
 * the same way. Writes and reads share one store object, so events kept in memory can be queried
 * later. Found events become Python dicts, and `filter_matches` tests a dict of that kind without
 * using a store. Failures come back as `ErrorValue`, built afresh or taken from Python's pending
 * exception.
 */
#include "bindings/python/enterprise_security/audit_logger.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::enterprise_security {

namespace ent = verided::enterprise::audit;

namespace {

// The event-type names as event dictionaries carry them.
std::string dict_type_name(ent::AuditEventType t) {
  // Only ASCII capitals are changed and no separator is added: a variant name such as DataAccess
  // would become dataaccess, not data_access. `events_to_list` writes this form and
  // `filter_matches` compares against it, so both must keep using this function.
  std::string name(ent::event_type_variant_name(t));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Shared by the filter and the logging calls, so both accept the same event names and reject an
// unknown one with the same ValueError.
std::expected<ent::AuditEventType, ErrorValue> event_type_arg(std::string_view name) {
  auto t = ent::parse_event_type(name);
  if (!t) return std::unexpected(value_error("unknown event type: " + std::string(name)));
  return *t;
}

// ---- AuditFilter

PyAuditFilter make_filter() { return {}; }
// Each `with_` function copies the filter, changes one field of the copy and returns it. The
// original is left alone, so one base filter can be reused for several chains, and setting a field
// twice keeps the last value.
PyAuditFilter with_actor_id(const PyAuditFilter& f, std::string actor_id) {
  PyAuditFilter out = f;
  out.filter.actor_id = std::move(actor_id);
  return out;
}
PyAuditFilter with_tenant_id(const PyAuditFilter& f, std::string tenant_id) {
  PyAuditFilter out = f;
  out.filter.tenant_id = std::move(tenant_id);
  return out;
}
std::expected<PyAuditFilter, ErrorValue> with_event_type(const PyAuditFilter& f, std::string event_type) {
  // The name is parsed before the filter is copied, so an unknown one ends the chain with an error
  // and yields no half-changed filter.
  auto t = event_type_arg(event_type);
  if (!t) return std::unexpected(std::move(t.error()));
  PyAuditFilter out = f;
  out.filter.event_type = *t;
  return out;
}
std::expected<PyAuditFilter, ErrorValue> with_outcome(const PyAuditFilter& f, std::string outcome) {
  using K = ent::AuditOutcome::Kind;
  // Stays empty unless one of the exact, case-sensitive names below matches, which is how an
  // unsupported outcome is told apart from Unknown. Both \"unknown\" and \"undetermined\" select
  // Unknown.
  std::optional<K> kind;
  if (outcome == "success") kind = K::Success;
  if (outcome == "failure") kind = K::Failure;
  if (outcome == "partial_success") kind = K::PartialSuccess;
  if (outcome == "unknown" || outcome == "undetermined") kind = K::Unknown;
  if (!kind)
    return std::unexpected(
        value_error("outcome must be 'success', 'failure', 'partial_success', or 'unknown', got " +
                    core::text_forms::string_debug(outcome)));
  PyAuditFilter out = f;
  out.filter.outcome = *kind;
  return out;
}
PyAuditFilter with_limit(const PyAuditFilter& f, CountArg<std::uint64_t> limit) {
  PyAuditFilter out = f;
  out.filter.limit = limit;
  return out;
}
PyAuditFilter with_offset(const PyAuditFilter& f, std::uint64_t offset) {
  PyAuditFilter out = f;
  out.filter.offset = offset;
  return out;
}

// Reads one key of the event dict: absent (nullopt), or the value checked against `check`.
std::expected<PyObject*, ErrorValue> dict_item(PyObject* dict, const char* key) {
  PyObject* v = PyDict_GetItemString(dict, key);  // borrowed
  // Null has two meanings here: with an exception pending it is a failure, otherwise the key is
  // absent and null is returned as a normal value. The value's type is not checked, so each caller
  // has to do that itself.
  if (v == nullptr && PyErr_Occurred()) return std::unexpected(pending_error());
  return v;
}

// Looks at actor, outcome and event type in that order and stops at the first that does not fit. A
// wrongly typed later value therefore goes unnoticed: with a filter for alice, a dict for bob
// gives False even if its 'success' is a string. Tenant, limit and offset play no part.
std::expected<bool, ErrorValue> filter_matches(const PyAuditFilter& f, PyRef event_dict) {
  PyObject* d = event_dict.get();
  if (!PyDict_Check(d)) {
    raise_type_mismatch(d, "dict");
    add_note_to_pending("while processing 'event_dict'");
    return std::unexpected(pending_error());
  }
  if (f.filter.actor_id) {
    auto v = dict_item(d, "actor_id");
    if (!v) return std::unexpected(std::move(v.error()));
    // A dict without an actor cannot satisfy a filter that names one.
    if (*v == nullptr) return false;
    Loader<std::string_view> text;
    if (!text.load(*v)) return std::unexpected(pending_error());
    if (text.get() != *f.filter.actor_id) return false;
  }
  if (f.filter.outcome) {
    auto v = dict_item(d, "success");
    if (!v) return std::unexpected(std::move(v.error()));
    using K = ent::AuditOutcome::Kind;
    // Without a 'success' key the outcome was not established, so only a filter for Unknown
    // accepts the dict.
    if (*v == nullptr) {
      if (*f.filter.outcome != K::Unknown) return false;
    } else {
      // Only real bools pass. The integer 1 raises TypeError instead of counting as success.
      if (!PyBool_Check(*v)) return std::unexpected(type_error("'success' must be a bool"));
      // Python has a single True object, so once the type is known a pointer comparison settles
      // the value.
      const bool success = *v == Py_True;
      // A bool can say success or failure and nothing else, so a filter for either of the other
      // two kinds rejects any dict that has the key.
      if (*f.filter.outcome == K::PartialSuccess || *f.filter.outcome == K::Unknown) return false;
      // Both sides are bools by now. A Failure filter against True compares false with true, which
      // differ, so the dict is rejected; against False both sides are false and the check passes.
      if ((*f.filter.outcome == K::Success) != success) return false;
    }
  }
  if (f.filter.event_type) {
    auto v = dict_item(d, "event_type");
    if (!v) return std::unexpected(std::move(v.error()));
    // An absent event type does not reject the dict, unlike an absent actor. When the key is
    // present, its text must equal the lowercase form from `dict_type_name`.
    if (*v != nullptr) {
      Loader<std::string_view> text;
      if (!text.load(*v)) return std::unexpected(pending_error());
      if (text.get() != dict_type_name(*f.filter.event_type)) return false;
    }
  }
  return true;
}

// ---- AuditLogger

std::expected<PyAuditLogger, ErrorValue> make_logger(std::string store) {
  // Two workers: loggers may be made per request, and each owns its runtime.
  async::RuntimeOptions options;
  options.worker_threads = 2;
  options.thread_name = "verided-audit";
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime) return std::unexpected(runtime_error("failed to create the audit logger's runtime: " +
                                                     runtime.error().message));
  // For the memory store both pointers refer to the same object. `chosen` serves logging and
  // queries through the general interface, while `memory` keeps the concrete type that `clear`
  // needs and stays null for tracing.
  std::shared_ptr<ent::InMemoryAuditStore> memory;
  std::shared_ptr<ent::AuditStore> chosen;
  if (store == "memory") {
    memory = std::make_shared<ent::InMemoryAuditStore>();
    chosen = memory;
  } else if (store == "tracing") {
    chosen = std::make_shared<ent::TracingAuditStore>();
  } else {
    // The runtime just built goes through the deferred release with the holder.
    GuardedRuntime::wrap(std::move(*runtime));
    // The message reads `store`, so the string must not be moved from before this branch is past.
    return std::unexpected(
        value_error("store must be 'memory' or 'tracing', got " + core::text_forms::string_debug(store)));
  }
  // The logger gets its own share of `chosen` before the line below moves that pointer into the
  // result. Both then hold the same store, so queries see what the logger writes there.
  auto logger = std::make_shared<ent::AuditLogger>(ent::AuditLoggerConfig{}, chosen);
  PyAuditLogger out{std::move(store), GuardedRuntime::wrap(std::move(*runtime)), std::move(logger), std::move(chosen),
                    std::move(memory)};
  return out;
}

// The tasks take their shared pointers and arguments by value, so these live in the coroutine
// frame until the task is done. With reference parameters, a suspended task could be left with a
// reference to something already gone.
async::Task<Result<void, ent::EnterpriseError>> log_task(std::shared_ptr<ent::AuditLogger> logger, ent::AuditEvent e) {
  auto logging = logger->log(std::move(e));
  co_return co_await std::move(logging);
}
async::Task<Result<std::vector<ent::AuditEvent>, ent::EnterpriseError>> query_task(
    std::shared_ptr<ent::AuditStore> store, ent::AuditFilter filter) {
  auto querying = store->query(std::move(filter));
  co_return co_await std::move(querying);
}
async::Task<Result<std::uint64_t, ent::EnterpriseError>> count_task(std::shared_ptr<ent::AuditStore> store,
                                                                   ent::AuditFilter filter) {
  auto counting = store->count(std::move(filter));
  co_return co_await std::move(counting);
}

std::expected<ent::AuditEvent, ErrorValue> build_event(std::string event_type, std::string actor_type,
                                                       std::string actor_id, std::string resource_type,
                                                       std::string action, bool success) {
  // The event type is checked before the actor type, so when both are unknown the error names the
  // event type.
  auto type = event_type_arg(event_type);
  if (!type) return std::unexpected(std::move(type.error()));
  auto actor = ent::parse_actor_type(actor_type);
  if (!actor) return std::unexpected(value_error("unknown actor type: " + std::string(actor_type)));
  // A bool can give only Success or Failure, so neither logging method records PartialSuccess or
  // Unknown. A failure carries the fixed text \"access denied\", whatever the action.
  ent::AuditOutcome outcome{success ? ent::AuditOutcome::Kind::Success : ent::AuditOutcome::Kind::Failure,
                            success ? "" : "access denied"};
  return ent::AuditEvent::make(*type, {*actor, std::move(actor_id), std::nullopt},
                               {std::move(resource_type), std::nullopt, std::nullopt}, std::move(action),
                               std::move(outcome));
}

// The last step of both logging methods. The call returns only after the write has finished, so a
// store failure reaches the Python caller as a RuntimeError from the very call that logged the
// event.
std::expected<void, ErrorValue> submit(const PyAuditLogger& self, ent::AuditEvent event) {
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto done = block_on(**handle, log_task(self.logger, std::move(event)));
  if (!done) return std::unexpected(runtime_error("audit log failed: " + done.error().message()));
  return {};
}

std::expected<void, ErrorValue> log_event(const PyAuditLogger& self, std::string event_type, std::string actor_type,
                                          std::string actor_id, std::string resource_type, std::string action,
                                          bool success) {
  auto event = build_event(std::move(event_type), std::move(actor_type), std::move(actor_id),
                           std::move(resource_type), std::move(action), success);
  if (!event) return std::unexpected(std::move(event.error()));
  return submit(self, std::move(*event));
}

std::expected<void, ErrorValue> log_with_metadata(const PyAuditLogger& self, std::string event_type,
                                                  std::string actor_type, std::string actor_id,
                                                  std::string resource_type, std::string action, bool success,
                                                  PyRef metadata) {
  // Dict subclasses pass as well. The note added to the pending TypeError tells the caller which
  // argument was wrong.
  if (!PyDict_Check(metadata.get())) {
    raise_type_mismatch(metadata.get(), "dict");
    add_note_to_pending("while processing 'metadata'");
    return std::unexpected(pending_error());
  }
  // The event is built before the metadata is read, so a bad event or actor type is reported ahead
  // of a bad key or value.
  auto event = build_event(std::move(event_type), std::move(actor_type), std::move(actor_id),
                           std::move(resource_type), std::move(action), success);
  if (!event) return std::unexpected(std::move(event.error()));
  // A snapshot of the items, so a value conversion that changes the dict cannot derail the walk.
  PyRef items = PyRef::steal(PyDict_Items(metadata.get()));
  if (!items) return std::unexpected(pending_error());
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The pair and its two parts are borrowed references. They stay good because `items` owns the
    // list for the whole loop, even if a conversion changes the original dict.
    PyObject* pair = PyList_GetItem(items.get(), i);
    PyObject* key = PyTuple_GetItem(pair, 0);
    // One key that is not a string fails the whole call. Since `submit` runs after the loop,
    // nothing has been logged by then.
    if (!PyUnicode_Check(key)) return std::unexpected(type_error("metadata keys must be strings"));
    Loader<std::string> k;
    if (!k.load(key)) return std::unexpected(pending_error());
    auto value = py_to_value(PyTuple_GetItem(pair, 1));
    // The conversion left its exception pending, so that one is passed on instead of a new
    // message.
    if (!value) return std::unexpected(pending_error());
    *event = std::move(*event).with_metadata(std::move(k.value), std::move(*value));
  }
  return submit(self, std::move(*event));
}

// Returns a new list that the caller owns, or null with a Python exception pending. Each object is
// held by a `PyRef` while it is being filled, so an early return releases whatever was built so
// far.
PyObject* events_to_list(const std::vector<ent::AuditEvent>& events) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const ent::AuditEvent& e : events) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    // Takes over the new reference in `value`, even when storing it fails, because the dict adds a
    // reference of its own. A null from a failed conversion gives false, so callers can pass
    // conversion results in directly.
    auto set = [&](const char* key, PyObject* value) {
      PyRef v = PyRef::steal(value);
      return v && PyDict_SetItemString(dict.get(), key, v.get()) == 0;
    };
    // The chain stops at the first failure, so no later conversion runs while an exception is
    // pending. 'success' is True for the Success kind alone; the other three kinds all come out as
    // False.
    if (!set("event_id", ToPython<std::string>::convert(e.event_id)) ||
        !set("event_type", ToPython<std::string>::convert(dict_type_name(e.event_type))) ||
        !set("actor_id", ToPython<std::string>::convert(e.actor.actor_id)) ||
        !set("resource_type", ToPython<std::string>::convert(e.resource.resource_type)) ||
        !set("action", ToPython<std::string>::convert(e.action)) ||
        !set("success", PyBool_FromLong(e.outcome.kind == ent::AuditOutcome::Kind::Success)) ||
        !set("timestamp", ToPython<std::string>::convert(core::rfc3339_utc(core::UtcTime::from(e.timestamp)))))
      return nullptr;
    // The 'metadata' key is present only when there is something in it, so Python code should not
    // count on finding it.
    if (!e.metadata.empty()) {
      PyRef meta = PyRef::steal(PyDict_New());
      if (!meta) return nullptr;
      for (const auto& [k, v] : e.metadata) {
        PyRef value = value_to_py(v);
        if (!value || PyDict_SetItemString(meta.get(), std::string(k.view()).c_str(), value.get()) != 0) return nullptr;
      }
      if (PyDict_SetItemString(dict.get(), "metadata", meta.get()) != 0) return nullptr;
    }
    // The list takes its own reference, and the one held by `dict` is dropped at the end of the
    // round.
    if (PyList_Append(list.get(), dict.get()) != 0) return nullptr;
  }
  return list.release();
}

std::expected<PyRef, ErrorValue> query(const PyAuditLogger& self, const ent::AuditFilter& filter) {
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // The filter is copied into the task, so the caller's reference need not outlive the call.
  // Python objects are made only after the wait, from the finished result.
  auto found = block_on(**handle, query_task(self.store, filter));
  if (!found) return std::unexpected(runtime_error("audit query failed: " + found.error().message()));
  PyRef list = PyRef::steal(events_to_list(*found));
  // A null list means that `events_to_list` failed and left its exception pending, so no new error
  // is made up here.
  if (!list) return std::unexpected(pending_error());
  return list;
}
std::expected<std::uint64_t, ErrorValue> count(const PyAuditLogger& self, const ent::AuditFilter& filter) {
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Counting asks the store for a number and builds no event dicts, which makes it cheaper on the
  // Python side than taking the length of a query result.
  auto n = block_on(**handle, count_task(self.store, filter));
  if (!n) return std::unexpected(runtime_error("audit count failed: " + n.error().message()));
  return *n;
}

std::expected<PyRef, ErrorValue> query_events(const PyAuditLogger& self, const PyAuditFilter& filter) {
  return query(self, filter.filter);
}
std::expected<std::uint64_t, ErrorValue> count_events(const PyAuditLogger& self, const PyAuditFilter& filter) {
  return count(self, filter.filter);
}
// Passes a default filter with no actor, type or outcome set, and so shares the error handling of
// `query`.
std::expected<PyRef, ErrorValue> get_events(const PyAuditLogger& self) { return query(self, {}); }
std::expected<std::uint64_t, ErrorValue> event_count(const PyAuditLogger& self) { return count(self, {}); }
// The body never suspends; it is a coroutine so that `block_on` can run it on the runtime like the
// other store tasks.
async::Task<void> clear_task(std::shared_ptr<ent::InMemoryAuditStore> memory) {
  memory->clear();
  co_return;
}

// On the logger's runtime, like every other store operation: the store's lock may be held
// by a query in flight, which is waited for without the interpreter lock.
std::expected<void, ErrorValue> clear(const PyAuditLogger& self) {
  // Null for the tracing store, so the call succeeds without touching the runtime.
  if (!self.memory) return {};
  auto handle = self.runtime.access();
  if (!handle) return std::unexpected(std::move(handle.error()));
  block_on(**handle, clear_task(self.memory));
  return {};
}

std::string logger_repr(const PyAuditLogger& self) {
  return "AuditLogger(store=" + core::text_forms::string_debug(self.store_kind) + ")";
}

std::string_view selector_name(ent::AuditOutcome::Kind kind) {
  switch (kind) {
    case ent::AuditOutcome::Kind::Success: return "SuccessOnly";
    case ent::AuditOutcome::Kind::Failure: return "FailureOnly";
    case ent::AuditOutcome::Kind::PartialSuccess: return "PartialSuccessOnly";
    case ent::AuditOutcome::Kind::Unknown: return "UnknownOnly";
  }
  // Reached only by a value outside the four kinds. The switch has no default, so a compiler can
  // warn when a new kind is added without a name here.
  return "UnknownOnly";
}

// The set fields but the tenant and the time bounds, or "all".
std::string filter_repr(const PyAuditFilter& self) {
  const ent::AuditFilter& f = self.filter;
  std::vector<std::string> parts;
  if (f.actor_id) parts.push_back("actor_id=" + core::text_forms::string_debug(*f.actor_id));
  // Prints the variant name as it is, not the lowercase form used in event dicts.
  if (f.event_type) parts.push_back("event_type=" + std::string(ent::event_type_variant_name(*f.event_type)));
  if (f.outcome) parts.push_back("outcome=" + std::string(selector_name(*f.outcome)));
  if (f.limit) parts.push_back(fmt::format("limit={}", *f.limit));
  // Tests whether an offset was set, not its value, so an offset of 0 is still shown. With limit
  // 10 and offset 0 the result is AuditFilter(limit=10, offset=0).
  if (f.offset) parts.push_back(fmt::format("offset={}", *f.offset));
  if (parts.empty()) return "AuditFilter(all)";
  return fmt::format("AuditFilter({})", fmt::join(parts, ", "));
}

}  // namespace

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyAuditFilter> PyClass<enterprise_security::PyAuditFilter>::define() {
  using namespace enterprise_security;
  // The `with_` methods return new filters, so Python code must use the returned value; calling
  // one and dropping the result has no effect.
  return ClassDef<PyAuditFilter>("AuditFilter",
                                 "Filter for querying audit events.\n\n"
                                 "Builder pattern -- all fields optional. Supports chaining.\n\n"
                                 "    AuditFilter().with_actor_id(\"alice\").with_outcome(\"failure\").with_limit(10)")
      .constructor<&make_filter>()
      .method<&with_actor_id>("with_actor_id", "Filter by actor ID.", {"actor_id"})
      .method<&with_tenant_id>("with_tenant_id", "Filter by tenant ID.", {"tenant_id"})
      .method<&with_event_type>("with_event_type",
                                "Filter by event type.\n\nOne of \"authentication\", \"authorization\", \"data_access\", "
                                "\"data_modification\", \"system_event\", \"security_event\" or \"admin_action\".",
                                {"event_type"})
      .method<&with_outcome>("with_outcome",
                             "Filter by outcome.\n\nOne of \"success\", \"failure\", \"partial_success\" or \"unknown\" "
                             "(the outcome was never established).",
                             {"outcome"})
      .method<&with_limit>("with_limit", "Set a limit on returned events.", {"limit"})
      .method<&with_offset>("with_offset", "Set an offset for pagination.", {"offset"})
      .method<&filter_matches>("matches",
                               "Check if an event dict matches this filter.\n\n"
                               "A simplified check of the actor, outcome and event type; ``AuditLogger.query_events`` "
                               "does full matching.",
                               {"event_dict"})
      .repr<&filter_repr>();
}

ClassDef<enterprise_security::PyAuditLogger> PyClass<enterprise_security::PyAuditLogger>::define() {
  using namespace enterprise_security;
  // The default \"memory\" is written twice, once for the constructor argument and once in the
  // text signature shown to users. Change both together, along with the help text.
  return ClassDef<PyAuditLogger>("AuditLogger",
                                 "Audit event logger with configurable storage backend.\n\n"
                                 "Logs structured audit events for compliance and security monitoring.\n\n"
                                 "Args:\n"
                                 "    store: the storage backend, \"memory\" (default) or \"tracing\"\n\n"
                                 "    logger = AuditLogger()\n"
                                 "    logger.log_event(\"authentication\", \"user\", \"alice\", \"users\", \"login\", True)\n"
                                 "    events = logger.get_events()\n"
                                 "    tracing = AuditLogger(store=\"tracing\")")
      .constructor<&make_logger>({arg("store", "memory")})
      .text_signature("AuditLogger(store=\"memory\")")
      .method<&log_event>("log_event",
                          "Log an audit event. Event types: authentication, authorization, data_access, "
                          "data_modification, system_event, security_event, admin_action. Actor types: user, "
                          "service_account, agent, system.",
                          {"event_type", "actor_type", "actor_id", "resource_type", "action", "success"})
      .method<&log_with_metadata>("log_with_metadata", "Log an audit event with additional metadata.",
                                  {"event_type", "actor_type", "actor_id", "resource_type", "action", "success",
                                   "metadata"})
      .method<&query_events>("query_events",
                             "Query audit events matching a filter.\n\n"
                             "Args:\n    filter: an AuditFilter\n\nReturns a list of event dicts. The \"tracing\" backend is write-only and raises rather "
                             "than returning an empty list: \"cannot answer\" is not \"nothing matched\".",
                             {"filter"})
      .method<&count_events>("count_events",
                             "Count audit events matching a filter.\n\nThe \"tracing\" backend raises rather than returning 0: "
                             "\"cannot answer\" is not \"counted zero\".",
                             {"filter"})
      .method<&get_events>("get_events",
                           "Retrieve all logged audit events.\n\n"
                           "Returns a list of dicts with event details.\n\n"
                           "Raises:\n"
                           "    RuntimeError: if the backing store cannot be queried. The \"tracing\" backend is "
                           "write-only and raises here rather than returning an empty list: \"cannot answer\" is "
                           "not \"no events\".")
      .method<&event_count>("event_count",
                            "Number of stored events.\n\n"
                            "Raises:\n"
                            "    RuntimeError: if the backing store cannot be counted. The \"tracing\" backend is "
                            "write-only and raises here, which is not a count of zero and must not be read as one.")
      .method<&clear>("clear",
                      "Clear all stored audit events.\n\n"
                      "Only effective with the \"memory\" backend; a no-op for \"tracing\".")
      .repr<&logger_repr>();
}

}  // namespace verided::py
