/*
 * Turns stored checkpoint rows back into records and decides which of a run's rows is its latest,
 * trusting a column only where the decoded record agrees with it. Decoding runs in a fixed order:
 * digest, then payload, then key columns. The choice of the latest takes rows already decoded and
 * does the column check itself, because it needs to know whose row it is before it treats a
 * disagreement as damage. No state is kept between calls; damage that doesn't stop a read goes out
 * as a warning event.
 */
#include "infra/sql/internal/checkpoint_rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "core/json/writer.hpp"
#include "core/time.hpp"
#include "infra/sql/sql_support.hpp"
#include "observability/diag.hpp"

namespace verided::infra {

// The lengths keep the boundary between the two parts fixed: id "ab" with data "c" hashes
// "2:ab1:c", while "a" with "bc" hashes "1:a2:bc". Changing this form makes every digest already
// stored fail to match.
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
  // Compared even when no keys are given: the digest ties the payload to the row's id, but not the
  // id written inside the payload to it.
  if (record.checkpoint_id != checkpoint_id)
    return column_mismatch(checkpoint_id, "checkpoint_id", string_debug(checkpoint_id),
                           string_debug(record.checkpoint_id));
  if (keys.run_id && record.run_id != *keys.run_id)
    return column_mismatch(checkpoint_id, "run_id", string_debug(*keys.run_id), string_debug(record.run_id));
  if (keys.created_at && record.created_at != *keys.created_at)
    return column_mismatch(checkpoint_id, "created_at", string_debug(*keys.created_at),
                           string_debug(record.created_at));
  // Saturated the same way as the PostgreSQL save does, so a level beyond the int64 range still
  // equals its stored column.
  const auto level = core::saturating_narrow<std::int64_t>(record.current_level);
  if (keys.current_level && *keys.current_level != level)
    return column_mismatch(checkpoint_id, "current_level", std::to_string(*keys.current_level), std::to_string(level));
  return std::nullopt;
}

// A row without a digest: nothing vouches for its payload, so each read says so.
void report_row_without_digest(std::string_view store, std::string_view checkpoint_id) {
  observability::emit(observability::Level::Warn, "verided_infra::checkpoints",
                      "read a checkpoint row stored without a digest (written before rows carried one, or by a "
                      "writer that does not know the column); its payload is not checked",
                      {{"store", std::string(store)}, {"checkpoint_id", std::string(checkpoint_id)}});
}

// Whether `row`, damaged, provably sorts after (is older than) `chosen`: by its record
// where it decoded, else by its columns, when they are well-formed times.
bool provably_older(const LatestCandidate& row, const LatestCandidate& chosen_row) {
  // The chosen row must hold a decoded record; choose_latest picks only such rows.
  const WorkflowCheckpoint& chosen = *chosen_row.record;
  const std::string_view created_at = row.record ? std::string_view(row.record->created_at) : row.created_at;
  std::optional<std::int64_t> level = row.current_level;
  // The column's presence says that this form orders by level; where the record decoded, its own
  // level replaces the column's value.
  if (row.record && level) level = core::saturating_narrow<std::int64_t>(row.record->current_level);
  if (level) {
    const auto chosen_level = core::saturating_narrow<std::int64_t>(chosen.current_level);
    // Different levels settle it before the times are looked at: damaged level 3 against chosen
    // level 5 is older, level 5 against 3 is not.
    if (*level != chosen_level) return *level < chosen_level;
  }
  const auto mine = core::parse_rfc3339(created_at);
  const auto theirs = core::parse_rfc3339(chosen.created_at);
  // A time that doesn't parse proves nothing, so the answer is no and choose_latest returns the
  // row's error.
  if (!mine || !theirs) return false;
  if (*mine != *theirs) return *mine < *theirs;
  // Equal times need a write order on both sides. The PostgreSQL form gives none, so there a
  // damaged row of the same level and time is never provably older.
  return row.write_order && chosen_row.write_order && *row.write_order < *chosen_row.write_order;
}

}  // namespace

Result<WorkflowCheckpoint, StoreError> decode_checkpoint_row(std::string_view store, std::string_view checkpoint_id,
                                                             std::string_view data,
                                                             std::optional<std::string_view> digest,
                                                             const CheckpointRowKeys& keys) {
  if (!digest) report_row_without_digest(store, checkpoint_id);
  // Checked before decoding, so a changed payload is reported as an integrity error even when it
  // is no longer valid JSON.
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

// The value's closing quote keeps run "r1" from matching "r10". The PostgreSQL lookup binds
// exactly these two entries by index.
std::vector<std::string> run_id_markers(std::string_view run_id) {
  std::string value;
  core::json::write_string(value, run_id);
  return {"\"run_id\":" + value, "\"run_id\": " + value};
}

Result<std::optional<WorkflowCheckpoint>, StoreError> choose_latest(std::string_view store, std::string_view run_id,
                                                                   std::vector<LatestCandidate> rows) {
  // Both this pointer and those in `damaged` point into `rows`, which must not grow or shrink
  // until the end.
  LatestCandidate* chosen = nullptr;
  std::vector<std::pair<const LatestCandidate*, StoreError>> damaged;
  for (auto& row : rows) {
    if (!row.record) {
      // A row that does not decode counts as the run's by its column: the payload is gone.
      if (row.run_id == run_id) damaged.emplace_back(&row, row.record.error());
      continue;
    }
    // The record, which the digest vouches for, says whose row it is: a row found by a marker
    // may be another run's that mentions this one, and a row this run's column names may be
    // another run's whose column was changed.
    if (row.record->run_id != run_id) continue;
    const CheckpointRowKeys keys{row.run_id, row.created_at, row.current_level};
    if (auto mismatch = key_mismatch(row.checkpoint_id, *row.record, keys)) {
      damaged.emplace_back(&row, std::move(*mismatch));
    } else if (!chosen) {
      chosen = &row;
    }
  }
  // Judged only after the full pass, since a damaged row may come before the chosen one. With
  // level 4 chosen, a damaged level 5 fails the lookup, while a damaged level 3 is passed over.
  for (const auto& [row, error] : damaged) {
    if (!chosen || !provably_older(*row, *chosen)) return unexpected(error);
  }
  for (const auto& [row, error] : damaged) report_skipped_checkpoint_row(store, row->checkpoint_id, error);
  // Reached only when no row, sound or damaged, was the run's: a damaged one would have returned
  // its error above.
  if (!chosen) return std::optional<WorkflowCheckpoint>();
  return std::optional<WorkflowCheckpoint>(std::move(*chosen->record));
}

// `found` is the outcome of the second read, the one that bypasses the index.
void report_damaged_id_index(std::string_view store, std::string_view checkpoint_id, bool found) {
  observability::emit(observability::Level::Warn, "verided_infra::checkpoints",
                      "checkpoint index is damaged; read the table without it",
                      {{"store", std::string(store)},
                       {"checkpoint_id", std::string(checkpoint_id)},
                       {"found", found ? "the row, past the index" : "no such row in the table"}});
}

void report_skipped_checkpoint_row(std::string_view store, std::string_view checkpoint_id, const StoreError& error) {
  observability::emit(observability::Level::Warn, "verided_infra::checkpoints", "skipped a damaged checkpoint row",
                      {{"store", std::string(store)},
                       {"checkpoint_id", std::string(checkpoint_id)},
                       {"error", error.message()}});
}

}  // namespace verided::infra
