// RaceConditionDetectorNode: finds data races in an execution trace. Every pair of accesses
// to one resource by two threads, at least one of them a write, is a race; the lock-based
// analysis spares the pairs whose two accesses were both made under some lock. Trace order
// alone decides which access of a pair is the first: timestamps are reported, never
// compared. Both analyses compare every pair within a resource, so work and output grow with
// the square of the accesses to one resource.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using builtin::Describe;
using core::SharedText;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kRaceTypeName = "RaceConditionDetectorNode";
constexpr std::string_view kTrace = "execution_trace";

// The analyses, in the order of kAnalyses; happens-before is the default.
enum class Analysis { HappensBefore, LockBased };
constexpr std::array<std::string_view, 2> kAnalyses{"happens_before", "lock_based"};

const workflow::NodeSettings& race_settings() {
  static const workflow::NodeSettings declared{{
      {.key = std::string(kTrace),
       .kind = settings::SettingKind::Array,
       .description = "List of {thread_id, operation, resource, timestamp} events",
       .required = true,
       .element = settings::SettingKind::Object,
       .members = {{.key = "thread_id", .kind = settings::SettingKind::Text, .description = "The acting thread"},
                   {.key = "operation",
                    .kind = settings::SettingKind::Word,
                    .description = "What the thread did",
                    .words = {"read", "write", "modify", "lock", "unlock"}},
                   {.key = "resource", .kind = settings::SettingKind::Text, .description = "What it acted on"},
                   {.key = "timestamp", .kind = settings::SettingKind::Integer, .description = "When it acted"}}},
      {.key = "analysis_type",
       .kind = settings::SettingKind::Word,
       .description = "Analysis method: happens_before (default), lock_based",
       .default_value = Value::from_str(kAnalyses[0]),
       .words = {kAnalyses.begin(), kAnalyses.end()}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> race_outputs(Describe d) {
  return builtin::make_params(
      {{"races_detected", K::Boolean, false, std::nullopt, "Whether any race conditions were detected"},
       {"race_conditions", ParamType::array_of(K::Object), false, std::nullopt, "Detected race conditions"},
       {"confidence_score", K::Float, false, std::nullopt, "Confidence score (0.0 to 1.0)"}},
      d);
}

// ---- the trace ----

// What an event did, in the order of kTraceOperations.
enum class Operation { Read, Write, Modify, Lock, Unlock };
constexpr std::array<std::string_view, 5> kTraceOperations{"read", "write", "modify", "lock", "unlock"};

struct AccessEvent {
  SharedText thread_id;
  Operation operation;
  SharedText resource;
  std::int64_t timestamp = 0;
};

// The events of the trace, in order. An item that is not an Object is skipped with a report;
// one that lacks a key or holds one of another kind (a Float timestamp, an Integer thread id)
// is refused naming it, since a dropped event could hide the race it takes part in. The
// operation is read as a setting word: "Write" is a write, and one naming none of the
// operations is refused, as a misspelt write read as a read would hide the race.
Result<std::vector<AccessEvent>, NodeError> parse_access_events(const core::Array& trace) {
  std::vector<AccessEvent> events;
  events.reserve(trace.size());
  node_util::SkippedElements skipped("verided_nodes::monitoring", kRaceTypeName, kTrace);
  for (std::size_t position = 0; position < trace.size(); ++position) {
    const ValueMap* fields = trace[position].if_object();
    if (fields == nullptr) {
      skipped.note(position, "not an object");
      continue;
    }
    const std::string place = fmt::format("{}[{}]", kTrace, position);
    VERIDED_TRY(thread, node_config::member_text(*fields, place, "thread_id"));
    const Value* operation = fields->find("operation");
    if (operation == nullptr || operation->is_null())
      return std::unexpected(NodeError::missing_input(place + ".operation"));
    VERIDED_TRY(op, node_config::read_word(*operation, place + ".operation", kTraceOperations));
    VERIDED_TRY(resource, node_config::member_text(*fields, place, "resource"));
    VERIDED_TRY(timestamp, node_config::member_integer(*fields, place, "timestamp"));
    events.push_back({std::move(*thread), static_cast<Operation>(*op), std::move(*resource), *timestamp});
  }
  skipped.report();
  return events;
}

bool is_write(const AccessEvent& event) {
  return event.operation == Operation::Write || event.operation == Operation::Modify;
}

// ---- the analyses ----

struct Access {
  const AccessEvent* event;
  bool protected_by_lock;
};

// Resources in ascending byte order, each with its accesses in trace order.
using AccessMap = std::map<std::string_view, std::vector<Access>>;

// One record per pair of accesses by different threads, at least one a write, not both
// protected; pairs in list order within each resource.
void append_races(const AccessMap& accesses, core::Array& races) {
  for (const auto& [resource, list] : accesses) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Access& a = list[i];
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        const Access& b = list[j];
        if (a.event->thread_id == b.event->thread_id) continue;
        if (!is_write(*a.event) && !is_write(*b.event)) continue;
        if (a.protected_by_lock && b.protected_by_lock) continue;
        races.emplace_back(ValueMap{{"resource", Value(a.event->resource)},
                                    {"thread1", Value(a.event->thread_id)},
                                    {"thread2", Value(b.event->thread_id)},
                                    {"timestamp1", Value(a.event->timestamp)},
                                    {"timestamp2", Value(b.event->timestamp)}});
      }
    }
  }
}

// Every event is an access, lock and unlock events included, and none is protected.
core::Array happens_before(const std::vector<AccessEvent>& events) {
  AccessMap accesses;
  for (const AccessEvent& event : events) accesses[event.resource.view()].push_back({&event, false});
  core::Array races;
  append_races(accesses, races);
  return races;
}

// Follows each thread's held locks; lock and unlock events are not accesses. Holding any
// lock at all protects an access, whatever the lock's name.
core::Array lock_based(const std::vector<AccessEvent>& events) {
  std::map<std::string_view, std::vector<std::string_view>> held;
  AccessMap accesses;
  for (const AccessEvent& event : events) {
    if (event.operation == Operation::Lock) {
      held[event.thread_id.view()].push_back(event.resource.view());
    } else if (event.operation == Operation::Unlock) {
      // Every hold of the name goes, not only the latest one.
      if (auto it = held.find(event.thread_id.view()); it != held.end()) std::erase(it->second, event.resource.view());
    } else {
      const auto it = held.find(event.thread_id.view());
      const bool protected_by_lock = it != held.end() && !it->second.empty();
      accesses[event.resource.view()].push_back({&event, protected_by_lock});
    }
  }
  core::Array races;
  append_races(accesses, races);
  return races;
}

// Races found against events read: any race gives at least 0.5, a clean trace earns
// confidence with its length up to 0.8.
double confidence_score(std::size_t races, std::size_t events) {
  if (events == 0) return 0.0;
  const double r = static_cast<double>(races);
  const double n = static_cast<double>(events);
  if (races > 0) return std::min(r / n * 0.5 + 0.5, 1.0);
  return std::min(n / 100.0, 0.8);
}

// Holds only the inputs: nothing of the node is needed.
async::Task<NodeResult> detect_races(const settings::Values&, settings::Values now, ValueMap inputs) {
  VERIDED_CO_TRY(trace, data_list(inputs, kTrace));
  VERIDED_CO_TRY(parsed, parse_access_events(**trace));
  const std::vector<AccessEvent>& events = *parsed;
  const auto analysis = static_cast<Analysis>(now.word("analysis_type"));
  core::Array races = analysis == Analysis::LockBased ? lock_based(events) : happens_before(events);
  const double score = confidence_score(races.size(), events.size());
  const bool detected = !races.empty();
  co_return node_util::map_of("races_detected", detected, "race_conditions", std::move(races), "confidence_score",
                               score);
}

DeclaredType race_type() {
  return declared_type(kRaceTypeName, race_settings(), &race_outputs, &detect_races);
}

}  // namespace

workflow::NodeMetadata race_condition_detector_metadata() { return declared_type_metadata(race_type()); }

std::unique_ptr<workflow::NodeFactory> race_condition_detector_factory() { return declared_factory(race_type()); }

}  // namespace verided::nodes::monitoring
