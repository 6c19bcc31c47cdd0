#include "bindings/python/stores/execution_classes.hpp"

#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::stores {

std::optional<infra::ExecutionStatus> parse_status_text(std::string_view text) {
  using infra::ExecutionStatus;
  static constexpr std::pair<std::string_view, ExecutionStatus> kTexts[] = {
      {"running", ExecutionStatus::Running},     {"Running", ExecutionStatus::Running},
      {"completed", ExecutionStatus::Completed}, {"Completed", ExecutionStatus::Completed},
      {"failed", ExecutionStatus::Failed},       {"Failed", ExecutionStatus::Failed},
      {"cancelled", ExecutionStatus::Cancelled}, {"Cancelled", ExecutionStatus::Cancelled},
  };
  for (const auto& [spelling, status] : kTexts) {
    if (text == spelling) return status;
  }
  return std::nullopt;
}

namespace {

using core::text_forms::string_debug;

ErrorValue invalid_status(std::string_view text) { return value_error("invalid status: " + string_debug(text)); }

// ExecutionStatus

std::expected<ExecutionStatusObject, ErrorValue> make_status(std::string_view kind) {
  auto status = parse_status_text(kind);
  if (!status) {
    return std::unexpected(value_error(
        "execution status must be 'running', 'completed', 'failed', or 'cancelled', got " + string_debug(kind)));
  }
  return ExecutionStatusObject{*status};
}

std::string status_kind(const ExecutionStatusObject& s) { return std::string(infra::execution_status_name(s.status)); }

std::string status_repr(const ExecutionStatusObject& s) {
  return "ExecutionStatus(" + string_debug(infra::execution_status_name(s.status)) + ")";
}

// ExecutionRecord

std::expected<ExecutionRecordObject, ErrorValue> make_record(std::string run_id, std::string workflow_hash,
                                                             std::string_view status, CountArg<std::uint64_t> node_count) {
  auto parsed = parse_status_text(status);
  if (!parsed) return std::unexpected(invalid_status(status));
  infra::ExecutionRecord record;
  record.run_id = std::move(run_id);
  record.workflow_hash = std::move(workflow_hash);
  record.status = *parsed;
  record.started_at = core::utc_now_rfc3339();
  record.node_count = node_count;
  return ExecutionRecordObject{std::move(record)};
}

std::string record_run_id(const ExecutionRecordObject& r) { return r.record.run_id; }
std::string record_workflow_hash(const ExecutionRecordObject& r) { return r.record.workflow_hash; }
std::string record_status(const ExecutionRecordObject& r) {
  return std::string(infra::execution_status_name(r.record.status));
}
std::string record_started_at(const ExecutionRecordObject& r) { return r.record.started_at; }
std::optional<std::string> record_completed_at(const ExecutionRecordObject& r) { return r.record.completed_at; }
std::optional<std::uint64_t> record_duration_us(const ExecutionRecordObject& r) { return r.record.duration_us; }
std::uint64_t record_node_count(const ExecutionRecordObject& r) { return r.record.node_count; }
std::optional<std::string> record_error(const ExecutionRecordObject& r) { return r.record.error; }

const std::map<std::string, std::string>& record_metadata(const ExecutionRecordObject& r) {
  return r.record.metadata;
}

std::string record_repr(const ExecutionRecordObject& r) {
  return fmt::format("ExecutionRecord(run_id={}, status={}, nodes={})", string_debug(r.record.run_id),
                     string_debug(infra::execution_status_name(r.record.status)), r.record.node_count);
}

// ExecutionQuery

ExecutionQueryObject make_query() { return ExecutionQueryObject{}; }

std::expected<ExecutionQueryObject, ErrorValue> with_status(const ExecutionQueryObject& q, std::string_view status) {
  auto parsed = parse_status_text(status);
  if (!parsed) return std::unexpected(invalid_status(status));
  ExecutionQueryObject out = q;
  out.query.status = *parsed;
  return out;
}

ExecutionQueryObject with_since(const ExecutionQueryObject& q, std::string since) {
  ExecutionQueryObject out = q;
  out.query.since = std::move(since);
  return out;
}

ExecutionQueryObject with_until(const ExecutionQueryObject& q, std::string until) {
  ExecutionQueryObject out = q;
  out.query.until = std::move(until);
  return out;
}

ExecutionQueryObject with_limit(const ExecutionQueryObject& q, CountArg<std::uint64_t> limit) {
  ExecutionQueryObject out = q;
  out.query.limit = limit;
  return out;
}

ExecutionQueryObject with_workflow_hash(const ExecutionQueryObject& q, std::string hash) {
  ExecutionQueryObject out = q;
  out.query.workflow_hash = std::move(hash);
  return out;
}

std::string query_repr(const ExecutionQueryObject& q) { return fmt::format("ExecutionQuery(limit={})", q.query.limit); }

constexpr const char* kStatusDoc =
    "Status of a workflow execution.\n"
    "\n"
    "Variants: \"running\", \"completed\", \"failed\", \"cancelled\".\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    status = ExecutionStatus(\"running\")\n"
    "    ```";

constexpr const char* kRecordDoc =
    "A record of a single workflow execution.\n"
    "\n"
    "Args:\n"
    "    run_id: Unique run ID.\n"
    "    workflow_hash: Hash of the workflow definition.\n"
    "    status: Execution status string.\n"
    "    node_count: Number of nodes in the workflow.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    record = ExecutionRecord(\"run-001\", \"abc123\", \"running\", 5)\n"
    "    assert record.run_id == \"run-001\"\n"
    "    ```";

constexpr const char* kQueryDoc =
    "Query parameters for searching execution records.\n"
    "\n"
    "All fields are optional filters (logical AND). An empty query matches all.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    query = ExecutionQuery().with_status(\"failed\").with_limit(10)\n"
    "    ```";

}  // namespace

}  // namespace verided::py::stores

namespace verided::py {

ClassDef<stores::ExecutionStatusObject> PyClass<stores::ExecutionStatusObject>::define() {
  using namespace stores;
  ClassDef<ExecutionStatusObject> def("ExecutionStatus", kStatusDoc);
  def.constructor<&make_status>({"kind"})
      .str<&status_kind>()
      .field<&status_kind>("kind", "The status kind.")
      .repr<&status_repr>()
      .equality();
  return def;
}

ClassDef<stores::ExecutionRecordObject> PyClass<stores::ExecutionRecordObject>::define() {
  using namespace stores;
  ClassDef<ExecutionRecordObject> def("ExecutionRecord", kRecordDoc);
  def.constructor<&make_record>({"run_id", "workflow_hash", "status", "node_count"})
      .field<&record_run_id>("run_id")
      .field<&record_workflow_hash>("workflow_hash")
      .field<&record_status>("status")
      .field<&record_started_at>("started_at")
      .field<&record_completed_at>("completed_at")
      .getter<&record_duration_us>("duration_us")
      .field<&record_node_count>("node_count")
      .field<&record_error>("error")
      .field<&record_metadata>("metadata")
      .repr<&record_repr>()
      .subclassable();
  return def;
}

ClassDef<stores::ExecutionQueryObject> PyClass<stores::ExecutionQueryObject>::define() {
  using namespace stores;
  ClassDef<ExecutionQueryObject> def("ExecutionQuery", kQueryDoc);
  def.constructor<&make_query>()
      .method<&with_status>("with_status", "Filter by execution status.", {"status"})
      .method<&with_since>("with_since", "Filter by start time lower bound (ISO 8601 string).", {"since"})
      .method<&with_until>("with_until", "Filter by start time upper bound (ISO 8601 string).", {"until"})
      .method<&with_limit>("with_limit", "Set the maximum number of results.", {"limit"})
      .method<&with_workflow_hash>("with_workflow_hash", "Filter by workflow hash.", {"hash"})
      .repr<&query_repr>()
      .subclassable();
  return def;
}

}  // namespace verided::py
