// What the SQL forms of the checkpoint store share about one stored row: the digest a row is
// written with, the check of that digest when a row is read, and the report of a row a
// listing skips. Pure but for the report (one WARN event); safe on any thread.
//
// The digest is SHA-256, in lower-case hex, over the checkpoint id and the payload, each
// preceded by its length in decimal and a colon. It covers the two columns a save replaces
// together (the payload carries the run id, the times and the state); the other columns a
// read relies on are checked against the payload. A row without a digest was written before
// rows had one (or by a writer that does not know the column): it reads as before, with a
// WARN naming it, since nothing then vouches for its payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "infra/stores/store_error.hpp"
#include "infra/stores/workflow_checkpoint.hpp"

namespace verided::infra {

std::string checkpoint_row_digest(std::string_view checkpoint_id, std::string_view data);

// The columns beside the payload that a lookup selects or orders rows by, as the selected
// row holds them (none: the row was selected by its id alone, which the digest covers). The
// digest does not cover them, so each given is held against the decoded record: a run_id
// swapped between rows would otherwise hand one run's state to another run's resume.
struct CheckpointRowKeys {
  std::optional<std::string_view> run_id;
  std::optional<std::string_view> created_at;
  std::optional<std::int64_t> current_level;  // the PostgreSQL form orders by it
};

// The checkpoint of a stored row (`store` names the store form in the reports). A digest that does not match, or a key column that says
// something other than the record, is an Integrity error naming the checkpoint (and the
// column); a payload that does not decode is a Serialization error, as before.
Result<WorkflowCheckpoint, StoreError> decode_checkpoint_row(std::string_view store, std::string_view checkpoint_id,
                                                             std::string_view data,
                                                             std::optional<std::string_view> digest,
                                                             const CheckpointRowKeys& keys = {});

// The texts a payload of the run holds (as this build writes it, and as a JSON writer that
// puts a space after the colon does): a lookup by run finds by them the rows whose run_id
// column no longer names the run.
std::vector<std::string> run_id_markers(std::string_view run_id);

// A row a lookup of a run's latest checkpoint read: its columns as stored and its record,
// decoded and held against the digest (the key columns not yet held against it).
struct LatestCandidate {
  std::string checkpoint_id;
  std::string run_id;
  std::string created_at;
  std::optional<std::int64_t> current_level;  // the forms that order by the level first
  std::optional<std::int64_t> write_order;    // later writes higher (SQLite's rowid), where known
  Result<WorkflowCheckpoint, StoreError> record;
};

// The run's latest checkpoint among `rows` (given in the store's order, newest first by the
// columns): the first row whose record is of the run and agrees with its columns. A row of
// the run that is damaged (does not decode, or disagrees with its columns) is that row's
// error unless it is provably older than the chosen one (by its record, or by well-formed
// columns; of one time, by the write order); an older one is left out and reported. The columns decide nothing alone: a time
// moved back, a zeroed time or a changed run_id never hands back an older checkpoint.
Result<std::optional<WorkflowCheckpoint>, StoreError> choose_latest(std::string_view store, std::string_view run_id,
                                                                   std::vector<LatestCandidate> rows);

// The WARN "checkpoint index is damaged; read the table without it" (fields `store`,
// `checkpoint_id`, `found`) that a lookup by id gives when the primary-key index missed a
// row the table holds or led to another row.
void report_damaged_id_index(std::string_view store, std::string_view checkpoint_id, bool found);

// A listing's order, newest created_at first, read from the records rather than from the
// column (which the digest does not cover); rows of one time keep the order they came in.
void sort_newest_first(std::vector<WorkflowCheckpoint>& records);

// The WARN "skipped a damaged checkpoint row" (target verided_infra::checkpoints, fields
// `store`, `checkpoint_id`, `error`) that a listing gives for each row it leaves out.
void report_skipped_checkpoint_row(std::string_view store, std::string_view checkpoint_id, const StoreError& error);

}  // namespace verided::infra
