// WorkflowScheduler and its builder. The primitives act on the schedule table under the
// interpreter lock; the four admin verbs run on the scheduler area's shared runtime with
// the lock released, each call holding its own handle to the scheduler.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/timeout_arg.hpp"
#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/schedule/sched_classes.hpp"
#include "bindings/python/schedule/sched_convert.hpp"
#include "core/uuid.hpp"

namespace verided::py {

namespace {

using schedule::PyWorkflowScheduler;
using schedule::PyWorkflowSchedulerBuilder;

// Entry of a schedule's inputs map under which `schedule_cron` stores the queue name. It shares
// the map with the caller's own inputs, so it also appears in the `inputs` of a listed schedule,
// and the name must not be used for an ordinary input.
constexpr const char* kQueueOverrideKey = "__queue_override__";

// ---- builder

PyWorkflowSchedulerBuilder make_scheduler_builder() { return {}; }

// Works once per builder. The flag only ever goes from false to true, so a second `build()` is a
// runtime error and two schedulers never come from the same builder.
std::expected<PyWorkflowScheduler, ErrorValue> build_scheduler(PyWorkflowSchedulerBuilder& b) {
  if (b.consumed) return std::unexpected(runtime_error("WorkflowSchedulerBuilder.build() already called — builder is consumed"));
  // Set before the scheduler is allocated, so the builder counts as consumed even if that
  // allocation throws.
  b.consumed = true;
  return PyWorkflowScheduler{std::make_shared<infra::WorkflowScheduler>()};
}

// ---- primitives

std::expected<void, ErrorValue> add(const PyWorkflowScheduler& s, infra::WorkflowSchedule schedule) {
  // `scheduler()` gives the schedule table inside the workflow scheduler. The primitives go to it
  // directly, while the admin verbs further down call the workflow scheduler itself.
  auto added = s.scheduler->scheduler().add_schedule(std::move(schedule));
  // Keeps the kind of error: a bad expression arrives in Python as `InvalidCron`, an unlisted kind
  // as the root `SchedulerError`.
  if (!added) return std::unexpected(schedule::scheduler_error_to_py(added.error()));
  return {};
}

// Builds a record under a fresh random id and adds it through `add`. The enabled flag and the time
// limits stay at the record's initial values; a caller who needs others uses `add_schedule`.
std::expected<std::string, ErrorValue> schedule_cron(const PyWorkflowScheduler& s, std::string workflow_hash,
                                                     std::string cron_expr, std::optional<core::ValueMap> inputs,
                                                     std::optional<std::string> queue_name) {
  infra::WorkflowSchedule schedule;
  schedule.schedule_id = core::Uuid::new_v4().to_string();
  schedule.cron_expr = std::move(cron_expr);
  schedule.workflow_hash = std::move(workflow_hash);
  if (inputs) schedule.inputs = std::move(*inputs);
  // Must follow the assignment of `inputs`, which replaces the whole map and would wipe the entry.
  // With inputs {"x": 1} and queue name "slow", the map ends up with both "x" and
  // "__queue_override__". A caller's own entry under that key is overwritten.
  if (queue_name) schedule.inputs[kQueueOverrideKey] = core::Value::from_str(*queue_name);
  // Copied now because the next statement moves the record, and its id with it, into the table.
  std::string id = schedule.schedule_id;
  auto added = add(s, std::move(schedule));
  if (!added) return std::unexpected(std::move(added.error()));
  return id;
}

// A required text member of the schedule dict; null with the error pending otherwise.
std::optional<std::string> required_text(PyObject* dict, const char* key) {
  // Gives a borrowed reference that the dict owns, so it must not be released here. A key that is
  // present with the value None is not treated as missing: it goes on to the string loader.
  PyObject* item = PyDict_GetItemString(dict, key);  // borrowed
  if (item == nullptr) {
    // An error that is already pending is kept and not overwritten. Otherwise a dict without
    // "cron_expr" raises a runtime error saying "schedule dict missing 'cron_expr'".
    if (!PyErr_Occurred()) runtime_error(std::string("schedule dict missing '") + key + "'").raise();
    return std::nullopt;
  }
  // A value of the wrong type keeps the loader's own exception, and the note adds which key was
  // being read. Either way the caller gets an empty optional and must return at once, because a
  // Python error is pending.
  Loader<std::string> text;
  if (!text.load(item)) {
    add_note_to_pending(std::string("while processing '") + key + "'");
    return std::nullopt;
  }
  return std::move(text.value);
}

// The keys of a schedule dict: those list_schedules gives back, so a listed schedule can be
// added again. Any other is refused; a misspelt "enabled" would otherwise leave it running.
constexpr std::string_view kScheduleKeys[] = {"schedule_id",    "cron_expr",           "workflow_hash",
                                              "enabled",        "time_limit_secs",     "soft_time_limit_secs",
                                              "inputs",         "retry_policy"};

// A time limit of the schedule dict in seconds; None or absent is none.
bool read_time_limit(PyObject* dict, const char* key, std::optional<std::chrono::nanoseconds>& slot) {
  // True means "carry on": the slot was either filled or left empty because the key is absent or
  // None. False means that a Python error is pending and the caller must stop.
  PyObject* item = PyDict_GetItemString(dict, key);  // borrowed
  if (item == nullptr || item == Py_None) return true;
  auto limit = timeout_seconds_arg(item, key, std::chrono::milliseconds::zero());
  if (!limit) {
    limit.error().raise();
    return false;
  }
  slot = *limit;
  return true;
}

// Scheduled tasks carry no retry policy of their own; one given would be dropped.
bool refuse_retry_policy(PyObject* dict) {
  // None has to be accepted, because `schedule_dict` writes "retry_policy" as None into every
  // listed schedule; refusing the key outright would break adding a listed schedule again.
  PyObject* item = PyDict_GetItemString(dict, "retry_policy");  // borrowed
  if (item == nullptr || item == Py_None) return true;
  value_error("schedule dict 'retry_policy' must be None: scheduled tasks take the queue's retry policy").raise();
  return false;
}

// Collects everything into a local record and touches the table only in the last step, so a dict
// refused at any check leaves the schedules as they were. On failure it returns an empty reference
// with the Python error pending, which every early return here must uphold. A dict from
// `list_schedules` passes all the checks, so a removed schedule can be put back from it.
PyRef add_schedule(const PyWorkflowScheduler& s, PyRef schedule) {
  PyObject* dict = schedule.get();
  // Accepts subclasses of dict too, but not other mappings. It comes first because the dict
  // functions used below require a dict object.
  if (!PyDict_Check(dict)) {
    raise_type_mismatch(dict, "dict");
    add_note_to_pending("while processing 'schedule'");
    return {};
  }
  if (auto known = refuse_unknown_keys(dict, "schedule dict", kScheduleKeys); !known) {
    known.error().raise();
    return {};
  }
  if (!refuse_retry_policy(dict)) return {};
  infra::WorkflowSchedule record;
  // The short circuit matters: if the first limit is refused its error is pending, and reading the
  // second could replace it.
  if (!read_time_limit(dict, "time_limit_secs", record.time_limit_secs) ||
      !read_time_limit(dict, "soft_time_limit_secs", record.soft_time_limit_secs))
    return {};
  auto id = required_text(dict, "schedule_id");
  if (!id) return {};
  auto cron = required_text(dict, "cron_expr");
  if (!cron) return {};
  auto hash = required_text(dict, "workflow_hash");
  if (!hash) return {};
  record.schedule_id = std::move(*id);
  record.cron_expr = std::move(*cron);
  record.workflow_hash = std::move(*hash);
  // Without the key the record keeps its initial flag. Unlike "inputs" and the time limits, None
  // is not taken as absent here and goes to the bool loader.
  if (PyObject* enabled = PyDict_GetItemString(dict, "enabled")) {
    Loader<bool> flag;
    if (!flag.load(enabled)) {
      add_note_to_pending("while processing 'enabled'");
      return {};
    }
    record.enabled = flag.value;
  }
  // None counts as absent and leaves the record's initial map, so both spellings of "no inputs"
  // behave alike.
  if (PyObject* inputs = PyDict_GetItemString(dict, "inputs"); inputs != nullptr && inputs != Py_None) {
    Loader<core::ValueMap> map;
    if (!map.load(inputs)) {
      add_note_to_pending("while processing 'inputs'");
      return {};
    }
    record.inputs = std::move(*map.value);
  }
  // Shares `add` with `schedule_cron`, so a malformed expression raises the same exception by
  // either route.
  auto added = add(s, std::move(record));
  if (!added) {
    added.error().raise();
    return {};
  }
  // Success has to return a real object, since an empty reference stands for a raised error.
  return PyRef::borrow(Py_None);
}

// Acts on the table directly and turns any failure into False. `delete_schedule` is the admin
// counterpart, which reports an absent id as an exception.
bool remove(const PyWorkflowScheduler& s, std::string_view schedule_id) {
  return s.scheduler->scheduler().remove_schedule(schedule_id).has_value();
}

// Changes the flag in the table directly on the calling thread. `pause_schedule` and
// `resume_schedule` go through the workflow scheduler on its runtime instead.
std::expected<void, ErrorValue> set_enabled(const PyWorkflowScheduler& s, std::string_view schedule_id, bool enabled) {
  auto set = s.scheduler->scheduler().set_enabled(schedule_id, enabled);
  if (!set) return std::unexpected(schedule::scheduler_error_to_py(set.error()));
  return {};
}

// Turns a duration into float seconds, or None when there is none. For 1,500,000,000 ns the whole
// part is 1 and the rest 500,000,000 ns, giving 1.5.
PyRef seconds_or_none(const std::optional<std::chrono::nanoseconds>& d) {
  if (!d) return PyRef::borrow(Py_None);
  // Split before the conversion because a double holds integers exactly only up to 2^53. As
  // nanoseconds that is about 104 days, beyond which the total count would be rounded before the
  // division.
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(*d);
  double secs = static_cast<double>(whole.count()) + static_cast<double>((*d - whole).count()) / 1e9;
  return PyRef::steal(PyFloat_FromDouble(secs));
}

// Builds the dict form that `add_schedule` reads back. The keys must match `kScheduleKeys`: one
// written here but missing there would make a listed schedule impossible to add again.
PyRef schedule_dict(const infra::WorkflowSchedule& s) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  // `PyDict_SetItemString` takes its own reference and does not steal the one passed, so `value`
  // can release its reference when the lambda returns. An empty `value` means that its conversion
  // failed, and it is never handed to the dict.
  auto set = [&](const char* key, PyRef value) {
    return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
  };
  // The chain stops at the first failure, so no further Python object is created while an
  // exception is pending.
  bool ok = set("schedule_id", PyRef::steal(ToPython<std::string>::convert(s.schedule_id))) &&
            set("cron_expr", PyRef::steal(ToPython<std::string>::convert(s.cron_expr))) &&
            set("workflow_hash", PyRef::steal(ToPython<std::string>::convert(s.workflow_hash))) &&
            set("enabled", PyRef::steal(PyBool_FromLong(s.enabled ? 1 : 0))) &&
            set("time_limit_secs", seconds_or_none(s.time_limit_secs)) &&
            set("soft_time_limit_secs", seconds_or_none(s.soft_time_limit_secs)) &&
            set("inputs", value_map_to_py_dict(s.inputs)) && set("retry_policy", PyRef::borrow(Py_None));
  // A half-filled dict is dropped on failure, and the empty reference tells `list_schedules` that
  // an error is pending.
  return ok ? std::move(dict) : PyRef{};
}

PyRef list_schedules(const PyWorkflowScheduler& s) {
  // Takes one snapshot and works from it, so the size given to `PyList_New` and the number of
  // items filled in always agree, even if the table changes meanwhile.
  std::vector<infra::WorkflowSchedule> all = s.scheduler->scheduler().list_schedules();
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(all.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < all.size(); ++i) {
    // On a failed conversion the partly filled list is released. Its remaining slots are still
    // null, which the destruction of a list tolerates.
    PyRef item = schedule_dict(all[i]);
    if (!item) return {};
    // `PyList_SetItem` steals the reference, so `release()` must give up ownership; otherwise the
    // dict would be released twice.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

// Takes the size of the table's own list, the source that `list_schedules` reads, so the number
// covers the same schedules.
std::uint64_t schedule_count(const PyWorkflowScheduler& s) { return s.scheduler->scheduler().list_schedules().size(); }

std::string workflow_scheduler_repr(const PyWorkflowScheduler& s) {
  return "WorkflowScheduler(schedules=" + std::to_string(schedule_count(s)) + ")";
}

// ---- admin verbs

// Runs one admin verb on the scheduler area's runtime; scheduler errors become the
// scheduler exceptions.
template <class Verb>
std::expected<void, ErrorValue> admin(const PyWorkflowScheduler& s, Verb verb) {
  // Passes a copy of the shared handle, so the scheduler stays alive for the whole call even if
  // the Python object goes away while the interpreter lock is released. The runtime is named by
  // its accessor function and not fetched here, which leaves a failure to obtain it to
  // `call_blocking`.
  return call_blocking(&shared_runtime::scheduler, s.scheduler, std::move(verb), &schedule::scheduler_error_to_py);
}

// Capturing `id` by reference is valid only because `admin` blocks until the verb is done, which
// keeps this frame alive. The verb receives its own `std::string`, so it does not depend on the
// caller's view. The other three verbs follow the same pattern.
std::expected<void, ErrorValue> pause_schedule(const PyWorkflowScheduler& s, std::string_view id) {
  return admin(s, [&](infra::WorkflowScheduler& w) { return w.pause_schedule(std::string(id)); });
}
std::expected<void, ErrorValue> resume_schedule(const PyWorkflowScheduler& s, std::string_view id) {
  return admin(s, [&](infra::WorkflowScheduler& w) { return w.resume_schedule(std::string(id)); });
}
// Can fail in two ways that stay apart in Python: a malformed expression gives `InvalidCron`, an
// absent id gives `ScheduleNotFound`. Both derive from `SchedulerError`.
std::expected<void, ErrorValue> update_cron(const PyWorkflowScheduler& s, std::string_view id,
                                            std::string_view cron_expr) {
  return admin(s, [&](infra::WorkflowScheduler& w) { return w.update_cron(std::string(id), std::string(cron_expr)); });
}
// Returns nothing on success, so an absent id can be told only by the exception, in contrast to
// the bool of `remove`.
std::expected<void, ErrorValue> delete_schedule(const PyWorkflowScheduler& s, std::string_view id) {
  return admin(s, [&](infra::WorkflowScheduler& w) { return w.delete_schedule(std::string(id)); });
}

}  // namespace

// No constructor is bound, so Python code gets a builder from `WorkflowScheduler.builder()`.
ClassDef<PyWorkflowSchedulerBuilder> PyClass<PyWorkflowSchedulerBuilder>::define() {
  return ClassDef<PyWorkflowSchedulerBuilder>(
             "WorkflowSchedulerBuilder",
             "Builder of a `WorkflowScheduler`.\n"
             "\n"
             "Exposes only the minimal surface needed for the admin verbs: the dispatch\n"
             "target, default queue, fire callback, schedule store and reload interval\n"
             "are not offered from Python, so a scheduler built here keeps its schedules\n"
             "in memory.")
      .method<&build_scheduler>("build",
                      "Build the scheduler.\n"
                      "\n"
                      "Consumes the builder: later calls raise `RuntimeError`.");
}

// No constructor is bound here either: the route to an instance is `builder()` and then `build()`.
// The internal `add` is not exposed, and schedules enter through `schedule_cron` or
// `add_schedule`. No `len` is bound, so use `schedule_count()`.
ClassDef<PyWorkflowScheduler> PyClass<PyWorkflowScheduler>::define() {
  return ClassDef<PyWorkflowScheduler>(
             "WorkflowScheduler",
             "Cron schedules of workflows, with the admin verbs `pause_schedule`,\n"
             "`resume_schedule`, `update_cron` and `delete_schedule`.\n"
             "\n"
             "The underlying scheduler holds its own locks and every method call takes\n"
             "its own shared handle to it, so concurrent calls from several Python\n"
             "threads are safe.\n"
             "\n"
             "Example:\n"
             "    >>> sched = verided.WorkflowScheduler.builder().build()\n"
             "    >>> sid = sched.schedule_cron(\"wf-hash\", \"0 */5 * * * *\")\n"
             "    >>> sched.pause_schedule(sid)")
      .static_method<&make_scheduler_builder>("builder", "Return a new `WorkflowSchedulerBuilder`.")
      .method<&schedule_cron>("schedule_cron",
                              "Register a cron-expression schedule and return its generated id (a UUID string).\n"
                              "\n"
                              "Args:\n"
                              "    workflow_hash: The workflow to execute on each fire.\n"
                              "    cron_expr: A 6-field cron expression (sec min hour dom month dow).\n"
                              "    inputs: Optional inputs to pass to the workflow.\n"
                              "    queue_name: Optional per-schedule queue-name override.\n"
                              "\n"
                              "Raises:\n"
                              "    InvalidCron: If the expression cannot be parsed.",
                              {"workflow_hash", "cron_expr", arg("inputs", none), arg("queue_name", none)})
      .method<&add_schedule>("add_schedule",
                             "Add a fully formed schedule from a dict with the keys `schedule_id`,\n"
                             "`cron_expr`, `workflow_hash`, `inputs` and `enabled`.\n"
                             "\n"
                             "Raises:\n"
                             "    InvalidCron: If the expression cannot be parsed.",
                             {"schedule"})
      .method<&remove>("remove",
                       "Remove a schedule. Returns True if the id was present, False if not.\n"
                       "\n"
                       "Unlike `delete_schedule`, it never raises for an absent id.",
                       {"schedule_id"})
      .method<&set_enabled>("set_enabled",
                            "Set a schedule's enabled flag in memory.\n"
                            "\n"
                            "Raises:\n"
                            "    ScheduleNotFound: If no schedule has the id.",
                            {"schedule_id", "enabled"})
      .method<&list_schedules>("list_schedules",
                               "List every registered schedule as a dict with the keys `schedule_id`,\n"
                               "`cron_expr`, `workflow_hash`, `enabled`, `time_limit_secs`,\n"
                               "`soft_time_limit_secs`, `inputs` and `retry_policy`.")
      .method<&pause_schedule>("pause_schedule",
                               "Atomically set a schedule's `enabled` flag to False.\n"
                               "\n"
                               "Raises:\n"
                               "    ScheduleNotFound: If no schedule has the id.",
                               {"schedule_id"})
      .method<&resume_schedule>("resume_schedule",
                                "Atomically set a schedule's `enabled` flag to True.\n"
                                "\n"
                                "Raises:\n"
                                "    ScheduleNotFound: If no schedule has the id.",
                                {"schedule_id"})
      .method<&update_cron>("update_cron",
                            "Atomically replace a schedule's cron expression.\n"
                            "\n"
                            "The new expression is parsed before any store write or memory change, so\n"
                            "a malformed expression leaves the prior one in place and partial state is\n"
                            "never observable. Fires already in flight use the old expression; the new\n"
                            "one takes effect at the next match.\n"
                            "\n"
                            "Raises:\n"
                            "    InvalidCron: If the expression cannot be parsed.\n"
                            "    ScheduleNotFound: If no schedule has the id.",
                            {"schedule_id", "cron_expr"})
      .method<&delete_schedule>("delete_schedule",
                                "Delete a schedule by id. Returns None rather than a bool.\n"
                                "\n"
                                "Raises:\n"
                                "    ScheduleNotFound: If the id exists neither in memory nor in the\n"
                                "        persisted store.",
                                {"schedule_id"})
      .method<&schedule_count>("schedule_count", "The number of schedules currently registered.")
      .repr<&workflow_scheduler_repr>();
}

}  // namespace verided::py
