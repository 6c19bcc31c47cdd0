// QueryEngine, QueryStats, LeakDetector, LeakRecord, CheckoutGuard and CacheStats: their
// constructors, the duration rule of their thresholds, the monitor methods and the
// representations. Every method runs under the interpreter lock: the cores only touch
// one shard of a map, or visit the shards in turn.
#include "bindings/python/vantor/monitors.hpp"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "core/time.hpp"

namespace verided::py::vantor {

namespace {

using std::chrono::nanoseconds;
namespace express = verided::vantor::express;
namespace connection = verided::vantor::connection;

// In the example the users query averages (12.5 + 14.0) / 2 = 13.25 ms, below the threshold of
// 100.0, while orders averages 250.0 ms, so only orders is printed.
constexpr const char kQueryEngineDoc[] =
    "Query performance tracking engine.\n"
    "\n"
    "Records execution statistics per query string and reports slow queries.\n"
    "Thread-safe: uses lock-free concurrent data structures internally.\n"
    "\n"
    "Args:\n"
    "    slow_threshold_ms: Average duration in milliseconds above which a query is slow.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "engine = QueryEngine(100.0)\n"
    "engine.record_query(\"SELECT * FROM users\", 12.5)\n"
    "engine.record_query(\"SELECT * FROM users\", 14.0)\n"
    "engine.record_query(\"SELECT * FROM orders\", 250.0)\n"
    "print(engine.slow_queries())\n"
    "```";

constexpr const char kRecordQueryDoc[] =
    "Record one execution of a query.\n"
    "\n"
    "Args:\n"
    "    query: The SQL query string.\n"
    "    duration_ms: Execution duration in milliseconds.";

constexpr const char kQueryStatsDoc[] =
    "Performance statistics for a single query string.\n"
    "\n"
    "Attributes:\n"
    "    execution_count (int): Number of executions.\n"
    "    total_duration_ms (float): Cumulative duration in milliseconds.\n"
    "    avg_duration_ms (float): Average duration in milliseconds.\n"
    "    last_executed (str): ISO 8601 timestamp of the most recent execution.";

// The example's numbers agree with each other: 90 hits out of 90 + 10 lookups give 0.9, which the
// representation prints with two decimals as 0.90.
constexpr const char kCacheStatsDoc[] =
    "Snapshot of query cache statistics.\n"
    "\n"
    "Attributes:\n"
    "    hits (int): Cache hits.\n"
    "    misses (int): Cache misses.\n"
    "    evictions (int): Evicted entries.\n"
    "    entries (int): Entries currently cached.\n"
    "    hit_rate (float): Hit rate as a fraction (0.0-1.0).\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "stats = CacheStats(90, 10, 0, 42, 0.9)\n"
    "print(stats)  # CacheStats(hits=90, misses=10, evictions=0, entries=42, hit_rate=0.90)\n"
    "```";

constexpr const char kLeakDetectorDoc[] =
    "Tracks connection checkouts and detects potential leaks.\n"
    "\n"
    "A leak is defined as a connection held longer than the configured threshold.\n"
    "\n"
    "Args:\n"
    "    threshold_secs: Seconds after which a checkout counts as a leak.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "detector = LeakDetector(30.0)\n"
    "checkout_id = detector.checkout(\"my_query\")\n"
    "detector.checkin(checkout_id)\n"
    "```";

constexpr const char kLeakRecordDoc[] = "Record of a single leaked connection.";

// The finalizer named here is the destructor of PyCheckoutGuard, which goes through the same
// check_in() as `__exit__`.
constexpr const char kCheckoutGuardDoc[] =
    "RAII guard that auto-checks-in a connection when dropped.\n"
    "\n"
    "Supports the context manager protocol; a finalizer checks the connection in as the\n"
    "garbage-collection safety net when the guard was never exited.\n"
    "\n"
    "Args:\n"
    "    detector: The LeakDetector to check out from.\n"
    "    location: A description of the checkout site.\n"
    "\n"
    "Example:\n"
    "\n"
    "```python\n"
    "detector = LeakDetector(30.0)\n"
    "with CheckoutGuard(detector, \"report_job\"):\n"
    "    ...\n"
    "```";

// Seconds + nanoseconds of a duration, as a float.
double mon_seconds_of(nanoseconds d) { return std::chrono::duration<double>(d).count(); }
// Works on the float seconds, so fractions of a millisecond survive: 250,000,000 ns becomes 0.25 s
// and then 250.0.
double mon_millis_of(nanoseconds d) { return mon_seconds_of(d) * 1000.0; }

// The duration rule for milliseconds: checked in seconds, the refusal naming the milliseconds
// the caller passed.
std::expected<workflow::SecondsDuration, ErrorValue> mon_millis_duration(double millis, std::string_view name,
                                                                             bool show_millis) {
  // The shared rule works in seconds, so 100.0 ms is checked as 0.1.
  const double seconds = millis / 1000.0;
  // Only with show_millis does the caller's own number go along as the third argument; with false
  // the check receives just the seconds value and the name.
  return workflow::checked_duration(seconds, name, show_millis ? std::optional<double>(millis) : std::nullopt);
}

// ---- QueryEngine

std::expected<PyQueryEngine, ErrorValue> make_query_engine(AmountArg slow_threshold_ms) {
  // For a threshold of 100.0 the check receives both 0.1, the value to judge, and 100.0, the
  // number to show in a refusal.
  auto threshold = mon_millis_duration(slow_threshold_ms, "slow_threshold_ms", true);
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  // Both members come from the same check: the engine works with the saturated value, while the
  // checked duration stays beside it for query_engine_repr. A change that lets the threshold be
  // altered later has to update both, or the representation would show a threshold the engine does
  // not use.
  return PyQueryEngine{std::make_unique<express::QueryEngine>(threshold->saturated()), *threshold};
}

// Takes `self` as const although it adds to the statistics: they live behind the unique_ptr, whose
// constness does not extend to the engine. mon_clear_stats relies on the same.
std::expected<void, ErrorValue> mon_record_query(const PyQueryEngine& self, std::string_view query,
                                                 AmountArg duration_ms) {
  // Checked before the engine is touched, so a refused duration leaves the statistics as they
  // were.
  auto duration = mon_millis_duration(duration_ms, "duration_ms", false);
  if (!duration) return std::unexpected(std::move(duration.error()));
  self.engine->record(query, duration->saturated());
  return {};
}

// Shared by mon_query_stats and mon_slow_queries. It keeps the order of the entries it is given,
// so the sorting promised in the docstrings has to come from the core. The vector is taken by
// value so that its strings can be moved out.
std::vector<std::pair<std::string, PyQueryStats>> mon_stats_entries(std::vector<express::QueryStatsEntry> entries) {
  std::vector<std::pair<std::string, PyQueryStats>> out;
  out.reserve(entries.size());
  // The query text is moved, the statistics are copied into the wrapper. The Python object is
  // therefore a snapshot: a caller who wants newer numbers has to ask the engine again.
  for (auto& [query, stats] : entries) out.emplace_back(std::move(query), PyQueryStats{stats});
  return out;
}

std::vector<std::pair<std::string, PyQueryStats>> mon_query_stats(const PyQueryEngine& self) {
  return mon_stats_entries(self.engine->stats_by_count());
}
std::vector<std::pair<std::string, PyQueryStats>> mon_slow_queries(const PyQueryEngine& self) {
  return mon_stats_entries(self.engine->slow_queries());
}
void mon_clear_stats(const PyQueryEngine& self) { self.engine->clear(); }
std::uint64_t mon_query_count(const PyQueryEngine& self) { return self.engine->query_count(); }

// The threshold is kept in seconds and scaled back for display; the count is read at the time of
// the call. After the three calls in the class example, which use two distinct texts, this gives
// `QueryEngine(threshold=100.0ms, queries=2)`.
std::string query_engine_repr(const PyQueryEngine& self) {
  return fmt::format("QueryEngine(threshold={:.1f}ms, queries={})", self.threshold.as_seconds() * 1000.0,
                     self.engine->query_count());
}

// ---- QueryStats

std::uint64_t stats_count(const PyQueryStats& s) { return s.stats.execution_count; }
double stats_total_ms(const PyQueryStats& s) { return mon_millis_of(s.stats.total_duration); }
// The average is the one the core stored, not total divided by count at this point.
double stats_avg_ms(const PyQueryStats& s) { return mon_millis_of(s.stats.avg_duration); }
std::string stats_last_executed(const PyQueryStats& s) {
  // The cast fixes the tick at nanoseconds, whatever period the clock behind last_executed uses on
  // the platform.
  return core::rfc3339_utc(
      core::UtcTime::from(std::chrono::time_point_cast<nanoseconds>(s.stats.last_executed)));
}
// Goes through stats_avg_ms, so the text and the avg_duration_ms getter start from the same value;
// only the text is rounded. Two runs averaging 13.25 ms print as `QueryStats(count=2,
// avg=13.25ms)`.
std::string query_stats_repr(const PyQueryStats& s) {
  return fmt::format("QueryStats(count={}, avg={:.2f}ms)", s.stats.execution_count, stats_avg_ms(s));
}

// ---- LeakDetector and LeakRecord

std::expected<PyLeakDetector, ErrorValue> make_leak_detector(AmountArg threshold_secs) {
  // The argument is already in seconds, so no separate number has to be passed for the refusal,
  // unlike in make_query_engine.
  auto threshold = workflow::checked_duration(threshold_secs, "threshold_secs");
  if (!threshold) return std::unexpected(std::move(threshold.error()));
  // The detector is held by shared_ptr because each CheckoutGuard made from it keeps its own
  // reference.
  return PyLeakDetector{connection::LeakDetector::create(threshold->saturated())};
}

// The returned id is the caller's only handle on this checkout and has to be kept for mon_checkin.
// The location is passed on unchecked, so an empty string is not refused here.
std::uint64_t mon_checkout(const PyLeakDetector& self, std::string_view location) {
  return self.detector->checkout(location);
}
// Returns nothing for any id, so a caller cannot tell from the result whether the id was still
// checked out.
void mon_checkin(const PyLeakDetector& self, std::uint64_t id) { self.detector->checkin(id); }
std::vector<PyLeakRecord> mon_check_leaks(const PyLeakDetector& self) {
  std::vector<PyLeakRecord> out;
  // Each record is moved into its wrapper, which spares a copy of the location text. When nothing
  // exceeds the threshold the list is empty.
  for (auto& record : self.detector->check_leaks()) out.push_back(PyLeakRecord{std::move(record)});
  return out;
}
std::uint64_t mon_active_count(const PyLeakDetector& self) { return self.detector->active_count(); }

std::uint64_t leak_id(const PyLeakRecord& r) { return r.record.id; }
std::string leak_location(const PyLeakRecord& r) { return r.record.location; }
// The age is the duration stored in the record, so it does not grow while Python keeps the object;
// a new check_leaks call is needed for a current one.
double leak_age_secs(const PyLeakRecord& r) { return mon_seconds_of(r.record.held); }
// A record with id 7 held for 31.25 s at my_query prints as `LeakRecord(id=7, location="my_query",
// age_secs=31.250)`.
std::string leak_record_repr(const PyLeakRecord& r) {
  return fmt::format("LeakRecord(id={}, location=\"{}\", age_secs={:.3f})", r.record.id, r.record.location,
                     leak_age_secs(r));
}

// ---- CheckoutGuard

PyCheckoutGuard make_checkout_guard(const PyLeakDetector& detector, std::string_view location) {
  // The guard copies the shared_ptr, so the detector outlives the Python LeakDetector if that is
  // released first. The guard's move constructor marks its source as checked in, so handing the
  // result over to the Python object does not end the checkout early.
  return PyCheckoutGuard(detector.detector, detector.detector->checkout(location));
}

// The three exception arguments are ignored, because the connection is checked in whether or not
// the block failed. Returning false lets Python propagate the exception. A second exit, or the
// later release of the guard, finds checked_in set and does nothing.
bool guard_exit(PyCheckoutGuard& self, PyRef, PyRef, PyRef) {
  self.check_in();
  return false;
}

// ---- CacheStats

PyCacheStats make_cache_stats(std::uint64_t hits, std::uint64_t misses, std::uint64_t evictions,
                              CountArg<std::uint64_t> entries, AmountArg hit_rate) {
  // The hit rate is stored as passed, not derived from hits and misses; keeping the numbers
  // consistent is up to the caller.
  return PyCacheStats{hits, misses, evictions, entries, hit_rate};
}

// Rounds the rate in the text only: 0.666 prints as 0.67, while the hit_rate field keeps the full
// value.
std::string cache_stats_repr(const PyCacheStats& s) {
  return fmt::format("CacheStats(hits={}, misses={}, evictions={}, entries={}, hit_rate={:.2f})", s.hits, s.misses,
                     s.evictions, s.entries, s.hit_rate);
}

}  // namespace

}  // namespace verided::py::vantor

namespace verided::py {

using namespace vantor;

// The names in braces pair by position with the C++ parameters after `self`, so reordering the
// parameters of a bound function means reordering its names here too.
ClassDef<PyQueryEngine> PyClass<PyQueryEngine>::define() {
  return ClassDef<PyQueryEngine>("QueryEngine", kQueryEngineDoc)
      .constructor<&make_query_engine>({"slow_threshold_ms"})
      .method<&mon_record_query>("record_query", kRecordQueryDoc, {"query", "duration_ms"})
      .method<&mon_slow_queries>("slow_queries",
                             "Returns the queries whose average duration exceeds the slow-query threshold,\n"
                             "slowest first, as (query, QueryStats) tuples.")
      .method<&mon_query_stats>("stats",
                            "Returns every recorded query with its statistics, sorted by execution count\n"
                            "(most executed first), as (query, QueryStats) tuples.")
      .method<&mon_clear_stats>("clear_stats", "Clears all recorded statistics.")
      .method<&mon_query_count>("query_count", "Returns the number of distinct queries tracked.")
      .repr<&query_engine_repr>();
}

// Registers no constructor: the instances made here come from mon_stats_entries. The getters
// convert from the stored durations at each read.
ClassDef<PyQueryStats> PyClass<PyQueryStats>::define() {
  return ClassDef<PyQueryStats>("QueryStats", kQueryStatsDoc)
      .getter<&stats_count>("execution_count", "Number of times this query has been executed.")
      .getter<&stats_total_ms>("total_duration_ms",
                               "Cumulative wall-clock duration across all executions, in milliseconds.")
      .getter<&stats_avg_ms>("avg_duration_ms", "Average duration per execution, in milliseconds.")
      .getter<&stats_last_executed>("last_executed", "ISO 8601 timestamp of the most recent execution.")
      .repr<&query_stats_repr>();
}

ClassDef<PyLeakDetector> PyClass<PyLeakDetector>::define() {
  return ClassDef<PyLeakDetector>("LeakDetector", kLeakDetectorDoc)
      .constructor<&make_leak_detector>({"threshold_secs"})
      .method<&mon_checkout>("checkout",
                         "Record a connection checkout at a location described by the caller.\n"
                         "\n"
                         "Returns a unique checkout id to pass to ``checkin``.",
                         {"location"})
      .method<&mon_checkin>("checkin", "Record that the checkout with this id was returned.", {"id"})
      .method<&mon_check_leaks>("check_leaks",
                            "Returns one LeakRecord per connection held longer than the threshold.")
      .method<&mon_active_count>("active_count", "Returns the number of currently checked-out connections.");
}

// Has no constructor either; mon_check_leaks creates the records.
ClassDef<PyLeakRecord> PyClass<PyLeakRecord>::define() {
  return ClassDef<PyLeakRecord>("LeakRecord", kLeakRecordDoc)
      .getter<&leak_id>("id", "Unique checkout identifier.")
      .getter<&leak_location>("location", "Caller-supplied description.")
      .getter<&leak_age_secs>("age_secs", "How long the connection has been held (seconds).")
      .repr<&leak_record_repr>();
}

// The checkout happens in the constructor, not on entering the `with` block, so a guard that is
// created and never entered still counts as active until it is released. The `none` defaults let
// `__exit__` be called without arguments.
ClassDef<PyCheckoutGuard> PyClass<PyCheckoutGuard>::define() {
  return ClassDef<PyCheckoutGuard>("CheckoutGuard", kCheckoutGuardDoc)
      .constructor<&make_checkout_guard>({"detector", "location"})
      .enterable()
      .method<&guard_exit>("__exit__", "Checks the connection in (once) and never suppresses an exception.",
                           {arg("_exc_type", none), arg("_exc_val", none), arg("_exc_tb", none)});
}

// Binds the struct members directly, without getter functions, since no value needs converting;
// the fields are read-only from Python.
ClassDef<PyCacheStats> PyClass<PyCacheStats>::define() {
  return ClassDef<PyCacheStats>("CacheStats", kCacheStatsDoc)
      .constructor<&make_cache_stats>({"hits", "misses", "evictions", "entries", "hit_rate"})
      .frozen_field<&PyCacheStats::hits>("hits")
      .frozen_field<&PyCacheStats::misses>("misses")
      .frozen_field<&PyCacheStats::evictions>("evictions")
      .frozen_field<&PyCacheStats::entries>("entries")
      .frozen_field<&PyCacheStats::hit_rate>("hit_rate")
      .repr<&cache_stats_repr>();
}

}  // namespace verided::py
