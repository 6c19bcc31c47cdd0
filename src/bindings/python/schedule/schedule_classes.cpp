// WorkflowSchedule, CronExpression and Scheduler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/accessors.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/schedule/sched_classes.hpp"
#include "bindings/python/schedule/sched_convert.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

namespace {

using schedule::PyCronExpression;
using schedule::PyScheduler;

// ---- WorkflowSchedule

infra::WorkflowSchedule make_schedule(std::string schedule_id, std::string cron_expr, std::string workflow_hash,
                                     BoolArg enabled, std::optional<core::ValueMap> inputs) {
  // Only fills the record. `cron_expr` is stored as text and not parsed, so construction succeeds
  // with a malformed expression, and the error can come up only later, when the schedule is added
  // to a scheduler.
  infra::WorkflowSchedule s;
  s.schedule_id = std::move(schedule_id);
  s.cron_expr = std::move(cron_expr);
  s.workflow_hash = std::move(workflow_hash);
  s.enabled = enabled.value;
  // `inputs=None` and a missing argument both leave the record's initial map in place. A given map
  // replaces it whole.
  if (inputs) s.inputs = std::move(*inputs);
  return s;
}

// Returns a copy, so editing the dict that Python receives, as in `s.inputs["x"] = 1`, does not
// change the schedule.
core::ValueMap schedule_inputs(const infra::WorkflowSchedule& s) { return s.inputs; }

// Serves `str()` as well as `repr()`. The flag is written in lower case, "enabled=true", unlike
// Python's own `True`, so the text cannot be evaluated as Python code. The workflow hash and the
// inputs are not shown.
std::string schedule_repr(const infra::WorkflowSchedule& s) {
  return "WorkflowSchedule(" + core::text_forms::string_debug(s.schedule_id) + ", " + core::text_forms::string_debug(s.cron_expr) +
         ", enabled=" + (s.enabled ? "true" : "false") + ")";
}

// ---- CronExpression

std::expected<PyCronExpression, ErrorValue> make_cron(std::string expr) {
  // Parsing has to come before the return statement, which moves `expr` away into the result. A
  // failed parse produces no object, so every `CronExpression` built here holds a valid `parsed`
  // and the text it came from.
  auto parsed = verided::workflow::CronExpression::parse(expr);
  // Raised as a value error and not as `InvalidCron`: that exception belongs to the
  // `WorkflowScheduler` family, which derives from RuntimeError, so an `except SchedulerError`
  // does not catch this one.
  if (!parsed) return std::unexpected(value_error(parsed.error().to_string()));
  return PyCronExpression{std::move(*parsed), std::move(expr)};
}

bool cron_matches(const PyCronExpression& c, std::uint32_t sec, std::uint32_t min, std::uint32_t hour,
                  std::uint32_t day, std::uint32_t month, std::uint32_t dow) {
  return c.parsed.matches(sec, min, hour, day, month, dow);
}

// Both text forms use the caller's own text and not a rendering of the parsed fields, so `str()`
// gives back exactly what was passed in, spacing included.
std::string cron_repr(const PyCronExpression& c) { return "CronExpression(" + core::text_forms::string_debug(c.text) + ")"; }
std::string cron_str(const PyCronExpression& c) { return c.text; }

// ---- Scheduler

PyScheduler make_scheduler() { return PyScheduler{std::make_shared<infra::Scheduler>()}; }

// `const` covers only the handle held by the Python object; the table behind the shared pointer is
// still changed. A refusal by the table becomes a value error with a prefix, in contrast to
// `WorkflowScheduler`, which raises its own exception types.
std::expected<void, ErrorValue> scheduler_add(const PyScheduler& s, const infra::WorkflowSchedule& schedule) {
  auto added = s.table->add_schedule(schedule);
  if (!added) return std::unexpected(value_error("failed to add schedule: " + added.error().to_string()));
  return {};
}

// Reduces the result to found or not found: the table's error is dropped, so removing an absent
// id, or the same id twice, gives False and does not raise.
bool scheduler_remove(const PyScheduler& s, std::string_view schedule_id) {
  return s.table->remove_schedule(schedule_id).has_value();
}

std::uint64_t scheduler_count(const PyScheduler& s) { return s.table->len(); }

// The schedules are handed out by value. Changing `enabled` on a listed object therefore has no
// effect on the table; use `set_enabled` with the id for that.
std::vector<infra::WorkflowSchedule> scheduler_list(const PyScheduler& s) { return s.table->list_schedules(); }

// Unlike `scheduler_remove`, a failure here is reported, as a value error carrying the table's own
// message.
std::expected<void, ErrorValue> scheduler_set_enabled(const PyScheduler& s, std::string_view schedule_id,
                                                      bool enabled) {
  auto set = s.table->set_enabled(schedule_id, enabled);
  if (!set) return std::unexpected(value_error(set.error().to_string()));
  return {};
}

void scheduler_stop(const PyScheduler& s) { s.table->stop(); }

// Reads the same length as `schedule_count()` and `len()`, so disabled schedules are counted for
// as long as the table holds them.
std::string scheduler_repr(const PyScheduler& s) {
  return "Scheduler(schedules=" + std::to_string(s.table->len()) + ")";
}

}  // namespace

// `inputs` is bound through a getter function and not as a field like the other four, because each
// read has to build a copy. The defaults in the argument list make the first three arguments
// mandatory and leave a new schedule enabled.
ClassDef<infra::WorkflowSchedule> PyClass<infra::WorkflowSchedule>::define() {
  return ClassDef<infra::WorkflowSchedule>(
             "WorkflowSchedule",
             "A scheduled workflow execution definition.\n"
             "\n"
             "Associates a cron expression with a workflow (identified by hash) and\n"
             "optional inputs.\n"
             "\n"
             "Args:\n"
             "    schedule_id: Unique identifier for this schedule.\n"
             "    cron_expr: Cron expression (6-field: sec min hour dom month dow).\n"
             "    workflow_hash: Hash identifying which workflow to execute.\n"
             "    enabled: Whether this schedule is active (default True).\n"
             "    inputs: Optional dict of inputs passed to the workflow.\n"
             "\n"
             "Example:\n"
             "    >>> s = WorkflowSchedule(\"hourly-sync\", \"0 0 * * * *\", \"hash-abc\")\n"
             "    >>> s.schedule_id\n"
             "    'hourly-sync'\n"
             "    >>> s.enabled\n"
             "    True")
      .constructor<&make_schedule>(
          {"schedule_id", "cron_expr", "workflow_hash", arg("enabled", true), arg("inputs", none)})
      .field<&infra::WorkflowSchedule::schedule_id>("schedule_id", "The schedule ID.")
      .field<&infra::WorkflowSchedule::cron_expr>("cron_expr", "The cron expression.")
      .field<&infra::WorkflowSchedule::workflow_hash>("workflow_hash", "The workflow hash.")
      .field<&infra::WorkflowSchedule::enabled>("enabled", "Whether this schedule is enabled.")
      .getter<&schedule_inputs>("inputs", "The inputs as a dict.")
      .repr<&schedule_repr>()
      .str<&schedule_repr>()
      .subclassable();
}

// Neither the parsed form nor the text is exposed as a field, so the two cannot drift apart: a
// different expression needs a new object.
ClassDef<PyCronExpression> PyClass<PyCronExpression>::define() {
  return ClassDef<PyCronExpression>(
             "CronExpression",
             "A parsed cron expression for matching against timestamps.\n"
             "\n"
             "Supports 6 fields: second, minute, hour, day-of-month, month, day-of-week.\n"
             "\n"
             "Example:\n"
             "    >>> expr = CronExpression(\"0 */5 * * * *\")  # every 5 minutes\n"
             "    >>> expr.matches(0, 5, 12, 15, 6, 3)\n"
             "    True")
      .constructor<&make_cron>({"expr"})
      .method<&cron_matches>("matches",
                             "Check if the given time components match this expression.\n"
                             "\n"
                             "Args:\n"
                             "    sec: Second (0-59).\n"
                             "    min: Minute (0-59).\n"
                             "    hour: Hour (0-23).\n"
                             "    day: Day of month (1-31).\n"
                             "    month: Month (1-12).\n"
                             "    dow: Day of week (0=Sun to 6=Sat).",
                             {"sec", "min", "hour", "day", "month", "dow"})
      .repr<&cron_repr>()
      .str<&cron_str>();
}

// The methods reach the table through the shared handle that `make_scheduler` creates. With `len`
// bound, a scheduler without schedules is false in a Python truth test, so compare with `None`
// when checking whether one exists.
ClassDef<PyScheduler> PyClass<PyScheduler>::define() {
  return ClassDef<PyScheduler>(
             "Scheduler",
             "A lightweight cron-based workflow scheduler.\n"
             "\n"
             "Manages a set of `WorkflowSchedule`s and checks them against the current\n"
             "time once per second when started.\n"
             "\n"
             "Example:\n"
             "    >>> s = Scheduler()\n"
             "    >>> s.add(WorkflowSchedule(\"daily\", \"0 0 9 * * *\", \"hash1\"))\n"
             "    >>> s.schedule_count()\n"
             "    1")
      .constructor<&make_scheduler>()
      .method<&scheduler_add>("add", "Adds a workflow schedule.", {"schedule"})
      .method<&scheduler_remove>("remove", "Removes a schedule by its ID. Returns True if found and removed.",
                                 {"schedule_id"})
      .method<&scheduler_count>("schedule_count", "Returns the number of registered schedules.")
      .method<&scheduler_list>("list_schedules", "Returns a list of all registered schedules.")
      .method<&scheduler_set_enabled>("set_enabled", "Enables or disables a schedule.", {"schedule_id", "enabled"})
      .method<&scheduler_stop>("stop", "Stops the scheduler background task.")
      .len<&scheduler_count>()
      .repr<&scheduler_repr>();
}

}  // namespace verided::py
