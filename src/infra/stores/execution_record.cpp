/*
 * Translates execution records between their stored columns and typed values. The row decoder
 * first fetches each column, then interprets status and metadata, and last converts the signed
 * numbers, leaving at the first failure. Status names and metadata each have a pair of functions
 * that must stay inverse to each other, or stored rows stop decoding.
 */
#include "infra/stores/execution_record.hpp"

#include <fmt/format.h>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"

namespace verided::infra {

namespace {

// A distinct type for the JSON reader to dispatch on, since the metadata is read as a whole
// document and not as a field of a record.
struct TextMap {
  std::map<std::string, std::string> value;
};

}  // namespace
}  // namespace verided::infra

namespace verided::core::json {

// Has to be declared before decode_execution_metadata uses it, and in the namespace of the
// template it specializes.
template <>
struct FieldReader<infra::TextMap> {
  static bool read(Reader& r, infra::TextMap& out) { return read_field(r, out.value); }
};

}  // namespace verided::core::json

namespace verided::infra {

std::string_view execution_status_name(ExecutionStatus status) {
  switch (status) {
    case ExecutionStatus::Running: return "Running";
    case ExecutionStatus::Completed: return "Completed";
    case ExecutionStatus::Failed: return "Failed";
    case ExecutionStatus::Cancelled: return "Cancelled";
  }
  // Reached only by a value outside the enumerators. A new enumerator needs its own case here and
  // a line in execution_status_from_name, or it would be stored as "Running".
  return "Running";
}

std::optional<ExecutionStatus> execution_status_from_name(std::string_view text) {
  if (text == "Running") return ExecutionStatus::Running;
  if (text == "Completed") return ExecutionStatus::Completed;
  if (text == "Failed") return ExecutionStatus::Failed;
  if (text == "Cancelled") return ExecutionStatus::Cancelled;
  return std::nullopt;
}

Result<std::uint64_t, StoreError> stored_count(std::string_view column, std::int64_t value) {
  // Zero is a valid count. A plain cast of -1 would give 18446744073709551615, so negatives are
  // turned into an error instead.
  if (value >= 0) return static_cast<std::uint64_t>(value);
  return unexpected(StoreError::storage(
      fmt::format("column {} holds {}, which no store writes: the row is damaged", column, value)));
}

Result<std::map<std::string, std::string>, StoreError> decode_execution_metadata(std::string_view text) {
  auto map = core::json::read<TextMap>(text);
  // Malformed text becomes a Serialization error, whereas the row decoder reports bad columns as
  // Storage, so callers can tell the two apart.
  if (!map) return unexpected(StoreError::serialization(map.error().to_string()));
  return std::move(map->value);
}

std::string encode_execution_metadata(const std::map<std::string, std::string>& metadata) {
  std::string out;
  core::json::write_string_map(out, metadata);
  return out;
}

Result<ExecutionRecord, StoreError> decode_execution_row(const RowColumns& row) {
  auto column_error = [](std::string_view column, const std::string& detail) {
    return unexpected(StoreError::storage(fmt::format("column {}: {}", column, detail)));
  };
  ExecutionRecord record;
  auto run_id = row.text("run_id");
  if (!run_id) return column_error("run_id", run_id.error());
  auto workflow_hash = row.text("workflow_hash");
  if (!workflow_hash) return column_error("workflow_hash", workflow_hash.error());
  auto status = row.text("status");
  if (!status) return column_error("status", status.error());
  auto started_at = row.text("started_at");
  if (!started_at) return column_error("started_at", started_at.error());
  // Two layers: the outer result says whether the column could be read, the inner optional whether
  // it holds a value. A run without a completion time is therefore not an error.
  auto completed_at = row.optional_text("completed_at");
  if (!completed_at) return column_error("completed_at", completed_at.error());
  auto duration_us = row.optional_int64("duration_us");
  if (!duration_us) return column_error("duration_us", duration_us.error());
  auto node_count = row.int64("node_count");
  if (!node_count) return column_error("node_count", node_count.error());
  auto error = row.optional_text("error");
  if (!error) return column_error("error", error.error());
  auto metadata_text = row.text("metadata");
  if (!metadata_text) return column_error("metadata", metadata_text.error());

  // Checked before the metadata is parsed, so a row with both an unknown status and broken
  // metadata reports the status.
  auto parsed_status = execution_status_from_name(*status);
  if (!parsed_status) return unexpected(StoreError::storage(fmt::format("unknown execution status: {}", *status)));
  VERIDED_TRY(metadata, decode_execution_metadata(*metadata_text));

  record.run_id = std::move(*run_id);
  record.workflow_hash = std::move(*workflow_hash);
  record.status = *parsed_status;
  record.started_at = std::move(*started_at);
  record.completed_at = std::move(*completed_at);
  // The columns are signed; a negative count or duration was never written by a store, and
  // read as anything it would be another record than the one stored.
  if (*duration_us) {
    // The first star unwraps the read result, the second the optional. With no value stored this
    // is skipped and record.duration_us stays empty.
    VERIDED_TRY(duration, stored_count("duration_us", **duration_us));
    record.duration_us = *duration;
  }
  VERIDED_TRY(count, stored_count("node_count", *node_count));
  record.node_count = *count;
  record.error = std::move(*error);
  record.metadata = std::move(*metadata);
  return record;
}

}  // namespace verided::infra
