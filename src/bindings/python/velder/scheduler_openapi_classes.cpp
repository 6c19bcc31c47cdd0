/*
 * Binds an interval-task scheduler and an OpenAPI generator to Python. Scheduler calls go to the
 * Scheduler object held by the Python value, and its lock failures come back as runtime errors,
 * except in the representation, which hides them. The generator value holds just a title, a
 * version and an optional description, and each generate call builds a fresh native generator from
 * them. The Loader specialisation in the middle turns Python (prefix, tags) tuples into route
 * records for that call, and the define functions at the end attach everything to Python names and
 * argument defaults.
 */
#include "bindings/python/velder/scheduler_openapi_classes.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/velder/config_classes.hpp"
#include "core/json/writer.hpp"

namespace verided::py::velder {

namespace {

// ---- VelderScheduler

ErrorValue poisoned(const core::PoisonError& e) { return runtime_error(fmt::format("lock failed: {}", e.text())); }

// Empty braces run the member's default initialiser, so each call makes a Scheduler of its own.
PyVelderScheduler make_scheduler() { return {}; }

// A zero interval would make the task due continuously; it is refused rather than stored.
std::expected<void, ErrorValue> scheduler_add(const PyVelderScheduler& s, std::string name,
                                              CountArg<std::uint64_t> interval_secs,
                                              CountArg<std::uint64_t> max_concurrent) {
  if (interval_secs == 0) return std::unexpected(value_error("interval_secs must be greater than 0"));
  // The longest whole-second interval that nanoseconds can hold: with a 64-bit count the maximum
  // is 9223372036854775807 ns, which truncates to 9223372036 s, roughly 292 years.
  constexpr auto kMaxSecs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
  // Clamping to that bound keeps the cast to a signed count, and any later conversion to
  // nanoseconds, from overflowing: 10000000000 becomes 9223372036, while 60 stays 60.
  const auto interval = std::chrono::seconds(static_cast<std::int64_t>(std::min(interval_secs.value, kMaxSecs)));
  auto added = s.scheduler->add_interval_task(std::move(name), interval, verided::velder::scheduler::noop_body(), max_concurrent);
  if (!added) return std::unexpected(poisoned(added.error()));
  return {};
}

std::expected<std::uint64_t, ErrorValue> scheduler_count(const PyVelderScheduler& s) {
  auto n = s.scheduler->task_count();
  if (!n) return std::unexpected(poisoned(n.error()));
  return *n;
}

std::expected<std::vector<std::string>, ErrorValue> scheduler_names(const PyVelderScheduler& s) {
  auto names = s.scheduler->task_names();
  if (!names) return std::unexpected(poisoned(names.error()));
  return std::move(*names);
}

std::expected<bool, ErrorValue> scheduler_running(const PyVelderScheduler& s) {
  auto running = s.scheduler->is_running();
  if (!running) return std::unexpected(poisoned(running.error()));
  return *running;
}

// There is no error path here, so a failed count is shown as 0: tasks=0 can mean an empty
// scheduler or a poisoned lock.
std::string scheduler_repr(const PyVelderScheduler& s) {
  return fmt::format("VelderScheduler(tasks={})", s.scheduler->task_count().value_or(0));
}

// ---- OpenApiGenerator

PyOpenApiGenerator make_generator(std::string title, std::string version) {
  return {std::move(title), std::move(version), std::nullopt};
}

// Copies the title and version instead of changing g, so the caller's object keeps its old
// description. A second call on the result replaces the first text.
PyOpenApiGenerator generator_with_description(const PyOpenApiGenerator& g, std::string description) {
  return {g.title, g.version, std::move(description)};
}

}  // namespace

// One (prefix, tags) pair.
struct CustomRouteArg {
  verided::velder::CustomRouteInfo route;
};

}  // namespace verided::py::velder

namespace verided::py {

// Specialised in the primary template's namespace and ahead of the generate binding, because a
// specialisation must be declared before the first use that would instantiate it. A false result
// from load means a Python exception is pending. For example, ("/ws", ["chat"]) gives the prefix
// /ws and one tag, chat.
template <>
struct Loader<velder::CustomRouteArg> {
  bool load(PyObject* o) {
    // A tuple or a subclass of it passes; a two-item list is refused.
    if (!PyTuple_Check(o)) {
      raise_type_mismatch(o, "PyTuple");
      return false;
    }
    const Py_ssize_t n = PyTuple_Size(o);
    if (n != 2) {
      value_error(fmt::format("expected tuple of length 2, but got tuple of length {}", n)).raise();
      return false;
    }
    Loader<std::string> prefix;
    Loader<std::vector<std::string>> tags;
    // PyTuple_GetItem returns borrowed references, so nothing is released here. A prefix that
    // fails to load stops the check, so the tags are not converted with an exception already
    // pending.
    if (!prefix.load(PyTuple_GetItem(o, 0)) || !tags.load(PyTuple_GetItem(o, 1))) return false;
    // Written only after both parts have loaded, so a failed load leaves value at its default.
    value.route = {prefix.get(), tags.get()};
    return true;
  }
  // Moves the record out, so call it once, after a successful load.
  velder::CustomRouteArg&& get() { return std::move(value); }
  velder::CustomRouteArg value;
};

}  // namespace verided::py

namespace verided::py::velder {

namespace {

// The arguments are taken by value, so their records can be moved into the native lists. None and
// an empty list for custom_routes both leave routes empty and so give the same document.
std::string generator_generate(const PyOpenApiGenerator& g, std::vector<PyHandlerInfo> handlers,
                               std::optional<std::vector<CustomRouteArg>> custom_routes) {
  std::vector<verided::velder::HandlerInfo> infos;
  infos.reserve(handlers.size());
  for (auto& h : handlers) infos.push_back(std::move(h.info));
  std::vector<verided::velder::CustomRouteInfo> routes;
  if (custom_routes) {
    for (auto& r : *custom_routes) routes.push_back(std::move(r.route));
  }
  verided::velder::OpenApiGenerator generator(g.title, g.version);
  // An unset description is not passed on at all, which keeps it distinct from one set to an empty
  // string.
  if (g.description) generator.with_description(*g.description);
  return core::json::to_pretty_text(generator.generate(infos, routes));
}

std::string generator_repr(const PyOpenApiGenerator&) { return "OpenApiGenerator(...)"; }

constexpr const char* kSchedulerDoc =
    "Scheduler for periodic and cron-based tasks.\n"
    "\n"
    "Manages interval-based tasks that run as background services. Tasks are added\n"
    "before the scheduler starts.";

constexpr const char* kGeneratorDoc =
    "Generates an OpenAPI 3.0 JSON specification from handler metadata.\n"
    "\n"
    "Args:\n"
    "    title: The API title.\n"
    "    version: The API version string.";

}  // namespace

}  // namespace verided::py::velder

namespace verided::py {

using namespace velder;

// The names listed for add_interval_task pair in order with the parameters of scheduler_add after
// the scheduler itself, so both must change together. With its default of 1,
// add_interval_task("a", 30) sets max_concurrent to 1.
ClassDef<PyVelderScheduler> PyClass<PyVelderScheduler>::define() {
  return ClassDef<PyVelderScheduler>("VelderScheduler", kSchedulerDoc)
      .constructor<&make_scheduler>()
      .method<&scheduler_add>("add_interval_task",
                              "Adds a task that runs every ``interval_secs`` seconds (at least 1), with at most "
                              "``max_concurrent`` runs at once.\n\nArgs:\n    name: Unique task name.\n"
                              "    interval_secs: Interval in seconds.\n    max_concurrent: Maximum concurrent "
                              "executions (default 1).",
                              {"name", "interval_secs", arg("max_concurrent", 1)})
      .method<&scheduler_count>("task_count", "Returns the number of registered tasks.")
      .method<&scheduler_names>("task_names", "Returns the names of the registered tasks in registration order.")
      .method<&scheduler_running>("is_running", "Returns whether the scheduler is running.")
      .repr<&scheduler_repr>();
}

// The None default of custom_routes reaches generator_generate as an empty optional. The order of
// title and version must match make_generator: both are strings, so a swap would still compile.
ClassDef<PyOpenApiGenerator> PyClass<PyOpenApiGenerator>::define() {
  return ClassDef<PyOpenApiGenerator>("OpenApiGenerator", kGeneratorDoc)
      .constructor<&make_generator>({"title", "version"})
      .method<&generator_with_description>("with_description",
                                           "Returns a new generator with the same title and version and this "
                                           "description.",
                                           {"description"})
      .method<&generator_generate>("generate",
                                   "Generates the OpenAPI 3.0.3 document as pretty-printed JSON.\n\nArgs:\n"
                                   "    handlers: A list of ``HandlerInfo`` objects.\n"
                                   "    custom_routes: Optional list of ``(prefix, tags)`` tuples.",
                                   {"handlers", arg("custom_routes", none)})
      .repr<&generator_repr>();
}

}  // namespace verided::py
