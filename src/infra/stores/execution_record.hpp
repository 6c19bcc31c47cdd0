// ExecutionRecord: what the execution store keeps per run id (status, times, error and
// search metadata), its status names and the decoding of a stored SQL row back into a
// record. Plain values; the functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "infra/stores/row_columns.hpp"
#include "infra/stores/store_error.hpp"
#include "core/result.hpp"

namespace verided::infra {

enum class ExecutionStatus { Running, Completed, Failed, Cancelled };

// "Running", "Completed", "Failed", "Cancelled": the stored text.
std::string_view execution_status_name(ExecutionStatus status);
// The exact (case-sensitive) stored text back; none for any other text.
std::optional<ExecutionStatus> execution_status_from_name(std::string_view text);

struct ExecutionRecord {
  std::string run_id;
  std::string workflow_hash;
  ExecutionStatus status = ExecutionStatus::Running;
  std::string started_at;  // RFC 3339, whole seconds, Z
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> duration_us;
  std::uint64_t node_count = 0;
  std::optional<std::string> error;
  std::map<std::string, std::string> metadata;

  friend bool operator==(const ExecutionRecord&, const ExecutionRecord&) = default;
};

// The SQL execution row (columns run_id, workflow_hash, status, started_at, completed_at,
// duration_us, node_count, error, metadata) as a record. Fails with Storage "column {}: {}"
// for a bad column, Storage "unknown execution status: {}" for a status text that is not
// one of the four names, Storage "column {} holds {}, which no store writes: the row is
// damaged" for a negative duration_us or node_count (stored_count), Serialization with the
// JSON reader's text when the metadata is not an object of strings.
Result<ExecutionRecord, StoreError> decode_execution_row(const RowColumns& row);

// A signed count column's value as the count it stores; a negative one is the damaged-row
// error above.
Result<std::uint64_t, StoreError> stored_count(std::string_view column, std::int64_t value);

// The metadata column's text: a JSON object whose values are all strings.
Result<std::map<std::string, std::string>, StoreError> decode_execution_metadata(std::string_view text);
// The JSON object text the SQL form writes into the metadata column.
std::string encode_execution_metadata(const std::map<std::string, std::string>& metadata);

}  // namespace verided::infra
