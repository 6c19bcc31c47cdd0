/*
 * Exposes the engine's reasoning store and trace emitter to Python, with records handed out as
 * separate values. Store and emitter wrappers hold shared pointers: an emitter is built on an
 * existing store and shares ownership of it, so it stays usable after the Python store object is
 * gone. Decisions go in through the emitter, and the store's queries bring the records back as
 * copies wrapped for Python. The duty type stands apart from this path: it is a checked name kept
 * as an index into a fixed table.
 */
#include "bindings/python/orchestration/reasoning.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/orchestration/arg_forms.hpp"
#include "bindings/python/pellix/decision.hpp"

namespace verided::py::orchestration {

namespace gov = ::verided::pellix::agents::governance;

namespace reasoning_ops {
namespace {

// An `OrchDutyType` stores its position in this table, so "respect_budget" is held as 2. Names and
// order serve both parsing and display; the list in the class doc below is separate text and has
// to be kept in step.
constexpr std::array<std::string_view, 4> kDutyNames{"respond_to_messages", "report_progress", "respect_budget",
                                                     "complete_assigned_tasks"};

constexpr const char kStoreDoc[] = "Append-only, thread-safe store for orchestration reasoning records.";
constexpr const char kEmitterDoc[] = "Emits reasoning records for orchestration decisions.";
constexpr const char kRecordDoc[] = "A reasoning record of one orchestration decision.";
constexpr const char kDutyDoc[] =
    "Types of duties agents are expected to fulfill.\n"
    "\n"
    "Variants: \"respond_to_messages\", \"report_progress\", \"respect_budget\",\n"
    "\"complete_assigned_tasks\"";

// Takes the vector by value, so moving the records out of it cannot disturb what the store holds.
// Order is kept, and an empty input gives an empty list.
std::vector<PyOrchReasoningRecord> wrap_records(std::vector<gov::ReasoningRecord> records) {
  std::vector<PyOrchReasoningRecord> out;
  out.reserve(records.size());
  for (auto& r : records) out.push_back(PyOrchReasoningRecord{std::move(r)});
  return out;
}

PyOrchReasoningStore make_store() { return {std::make_shared<gov::ReasoningStore>()}; }
std::vector<PyOrchReasoningRecord> store_records(const PyOrchReasoningStore& self) {
  return wrap_records(self.store->records());
}
std::vector<PyOrchReasoningRecord> store_records_for_node(const PyOrchReasoningStore& self, std::string node_id) {
  return wrap_records(self.store->records_for_node(node_id));
}
// A count at the moment of the call: another thread may append before the caller fetches the
// records, so the two can differ.
std::uint64_t store_len(const PyOrchReasoningStore& self) { return self.store->len(); }
bool store_is_empty(const PyOrchReasoningStore& self) { return self.store->is_empty(); }
std::vector<std::string> store_summary(const PyOrchReasoningStore& self) { return self.store->summary(); }
std::string store_repr(const PyOrchReasoningStore& self) {
  return fmt::format("OrchReasoningStore(records={})", self.store->len());
}

// Copies the shared pointer, not the store, so several emitters can be built on one store.
PyOrchTraceEmitter make_emitter(const PyOrchReasoningStore& store) {
  return {std::make_shared<gov::TraceEmitter>(store.store)};
}
// The decision is read by reference and stays usable for the caller, while the texts are this
// call's own and are moved on. The engine's record comes back wrapped, so Python can read its id
// and timestamp without querying the store.
PyOrchReasoningRecord emitter_emit(const PyOrchTraceEmitter& self, const pellix::PyOrchestrationDecision& decision,
                                   std::string rationale, std::vector<std::string> alternatives,
                                   std::uint16_t confidence_bps, std::optional<std::string> node_id) {
  return {self.emitter->emit(decision.decision, std::move(rationale), std::move(alternatives), confidence_bps,
                             std::move(node_id))};
}
// The length is that of the shared store, so it counts records from other emitters on the same
// store too.
std::string emitter_repr(const PyOrchTraceEmitter& self) {
  return fmt::format("OrchTraceEmitter(store_len={})", self.emitter->store()->len());
}

std::string record_id(const PyOrchReasoningRecord& r) { return uuid_text(r.record.id); }
std::string record_timestamp(const PyOrchReasoningRecord& r) { return time_text(r.record.timestamp); }
std::string record_decision(const PyOrchReasoningRecord& r) { return r.record.decision; }
std::string record_rationale(const PyOrchReasoningRecord& r) { return r.record.rationale; }
std::uint64_t record_confidence_bps(const PyOrchReasoningRecord& r) { return r.record.confidence_bps; }
// The same confidence as a fraction: 8500 basis points give 0.85. The divisor is a double, so the
// division keeps its fraction.
double record_confidence(const PyOrchReasoningRecord& r) { return r.record.confidence_bps / 10000.0; }
std::vector<std::string> record_alternatives(const PyOrchReasoningRecord& r) { return r.record.alternatives; }
std::optional<std::string> record_node_id(const PyOrchReasoningRecord& r) { return r.record.node_id; }
std::string record_repr(const PyOrchReasoningRecord& r) {
  return fmt::format("OrchReasoningRecord(decision='{}', confidence_bps={})", r.record.decision,
                     r.record.confidence_bps);
}

// The comparison is exact and case-sensitive: "report_progress" gives ordinal 1, while
// "Report_Progress" or an empty string is refused with an error that quotes the input.
std::expected<PyOrchDutyType, ErrorValue> make_duty(std::string variant) {
  for (std::size_t i = 0; i < kDutyNames.size(); ++i) {
    if (kDutyNames[i] == variant) return PyOrchDutyType{i};
  }
  return std::unexpected(value_error(fmt::format("unknown duty type: '{}'", variant)));
}
// The index is not checked here; it relies on the ordinal coming from `make_duty` or from the
// struct's default of 0, both inside the table.
std::string duty_name(const PyOrchDutyType& d) { return std::string(kDutyNames[d.ordinal]); }
std::string duty_repr(const PyOrchDutyType& d) { return fmt::format("OrchDutyType('{}')", kDutyNames[d.ordinal]); }

}  // namespace
}  // namespace reasoning_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchReasoningStore> PyClass<orchestration::PyOrchReasoningStore>::define() {
  using namespace orchestration;
  using namespace orchestration::reasoning_ops;
  // No method for adding records is registered on this class; from Python they are added through
  // an `OrchTraceEmitter` built on the store.
  return ClassDef<PyOrchReasoningStore>("OrchReasoningStore", kStoreDoc)
      .constructor<&make_store>()
      .text_signature("OrchReasoningStore()")
      .method<&store_records>("records", "All records.")
      .method<&store_records_for_node>("records_for_node", "Records for a specific node.", {"node_id"})
      .method<&store_len>("len", "")
      .method<&store_is_empty>("is_empty", "")
      .method<&store_summary>("summary", "Summary of all records as display strings.")
      .repr<&store_repr>();
}

ClassDef<orchestration::PyOrchTraceEmitter> PyClass<orchestration::PyOrchTraceEmitter>::define() {
  using namespace orchestration;
  using namespace orchestration::reasoning_ops;
  // The names follow the parameters of `emitter_emit` after the emitter itself. Only `node_id` may
  // be left out, which gives a record without a node.
  return ClassDef<PyOrchTraceEmitter>("OrchTraceEmitter", kEmitterDoc)
      .constructor<&make_emitter>({"store"})
      .text_signature("OrchTraceEmitter(store)")
      .method<&emitter_emit>("emit", "Emit a reasoning record.",
                             {"decision", "rationale", "alternatives", "confidence_bps", arg("node_id", none)})
      .repr<&emitter_repr>();
}

ClassDef<orchestration::PyOrchReasoningRecord> PyClass<orchestration::PyOrchReasoningRecord>::define() {
  using namespace orchestration;
  using namespace orchestration::reasoning_ops;
  // No constructor is registered: Python receives records from `emit` and from the store's
  // queries. `confidence_bps` and `confidence` are two readings of one stored field.
  return ClassDef<PyOrchReasoningRecord>("OrchReasoningRecord", kRecordDoc)
      .getter<&record_id>("id")
      .getter<&record_timestamp>("timestamp")
      .getter<&record_decision>("decision")
      .getter<&record_rationale>("rationale")
      .getter<&record_confidence_bps>("confidence_bps")
      .getter<&record_confidence>("confidence")
      .getter<&record_alternatives>("alternatives")
      .getter<&record_node_id>("node_id")
      .repr<&record_repr>();
}

ClassDef<orchestration::PyOrchDutyType> PyClass<orchestration::PyOrchDutyType>::define() {
  using namespace orchestration;
  using namespace orchestration::reasoning_ops;
  return ClassDef<PyOrchDutyType>("OrchDutyType", kDutyDoc)
      .constructor<&make_duty>({"variant"})
      .text_signature("OrchDutyType(variant)")
      .getter<&duty_name>("name")
      .repr<&duty_repr>();
}

}  // namespace verided::py
