#include "infra/sql/internal/checkpoint_rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "infra/sql/sql_support.hpp"
#include "observability/diag.hpp"

namespace verided::infra {

std::string checkpoint_row_digest(std::string_view checkpoint_id, std::string_view data) {
  return core::sha256_hex(fmt::format("{}:{}{}:{}", checkpoint_id.size(), checkpoint_id, data.size(), data));
}

namespace {

StoreError column_mismatch(std::string_view checkpoint_id, std::string_view column, std::string_view row,
                           std::string_view record) {
  return StoreError::integrity(fmt::format(
      "checkpoint {}: column {} reads {} but the stored record says {}: the row was altered outside the store",
      core::text_forms::string_debug(checkpoint_id), column, row, record));
}

// The first key column that disagrees with the record, if any.
std::optional<StoreError> key_mismatch(std::string_view checkpoint_id, const WorkflowCheckpoint& record,
                                       const CheckpointRowKeys& keys) {
  using core::text_forms::string_debug;
  if (record.checkpoint_id != checkpoint_id)
    return column_mismatch(checkpoint_id, "checkpoint_id", string_debug(checkpoint_id),
                           string_debug(record.checkpoint_id));
  if (keys.run_id && record.run_id != *keys.run_id)
    return column_mismatch(checkpoint_id, "run_id", string_debug(*keys.run_id), string_debug(record.run_id));
  if (keys.created_at && record.created_at != *keys.created_at)
    return column_mismatch(checkpoint_id, "created_at", string_debug(*keys.created_at),
                           string_debug(record.created_at));
  const auto level = core::saturating_narrow<std::int64_t>(record.current_level);
  if (keys.current_level && *keys.current_level != level)
    return column_mismatch(checkpoint_id, "current_level", std::to_string(*keys.current_level), std::to_string(level));
  return std::nullopt;
}

}  // namespace

Result<WorkflowCheckpoint, StoreError> decode_checkpoint_row(std::string_view checkpoint_id, std::string_view data,
                                                             std::optional<std::string_view> digest,
                                                             const CheckpointRowKeys& keys) {
  if (digest && *digest != checkpoint_row_digest(checkpoint_id, data)) {
    return unexpected(StoreError::integrity(fmt::format(
        "checkpoint {} does not match the digest it was stored with: the stored record was altered or damaged",
        core::text_forms::string_debug(checkpoint_id))));
  }
  auto decoded = decode_checkpoint(data);
  if (!decoded) return unexpected(StoreError::serialization(json_error_text(decoded.error())));
  if (auto mismatch = key_mismatch(checkpoint_id, *decoded, keys)) return unexpected(std::move(*mismatch));
  return std::move(*decoded);
}

void sort_newest_first(std::vector<WorkflowCheckpoint>& records) {
  std::stable_sort(records.begin(), records.end(), [](const WorkflowCheckpoint& a, const WorkflowCheckpoint& b) {
    return a.created_at > b.created_at;
  });
}

void report_skipped_checkpoint_row(std::string_view store, std::string_view checkpoint_id, const StoreError& error) {
  observability::emit(observability::Level::Warn, "verided_infra::checkpoints", "skipped a damaged checkpoint row",
                      {{"store", std::string(store)},
                       {"checkpoint_id", std::string(checkpoint_id)},
                       {"error", error.message()}});
}

}  // namespace verided::infra
