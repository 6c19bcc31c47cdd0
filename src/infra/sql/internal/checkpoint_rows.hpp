// What the SQL forms of the checkpoint store share about one stored row: the digest a row is
// written with, the check of that digest when a row is read, and the report of a row a
// listing skips. Pure but for the report (one WARN event); safe on any thread.
//
// The digest is SHA-256, in lower-case hex, over the checkpoint id and the payload, each
// preceded by its length in decimal and a colon. It covers the two columns a save replaces
// together (the payload carries the run id, the times and the state); the other columns a
// read relies on are checked against the payload. A row without a digest was written before
// rows had one and reads as before.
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

// The checkpoint of a stored row. A digest that does not match, or a key column that says
// something other than the record, is an Integrity error naming the checkpoint (and the
// column); a payload that does not decode is a Serialization error, as before.
Result<WorkflowCheckpoint, StoreError> decode_checkpoint_row(std::string_view checkpoint_id, std::string_view data,
                                                             std::optional<std::string_view> digest,
                                                             const CheckpointRowKeys& keys = {});

// A listing's order, newest created_at first, read from the records rather than from the
// column (which the digest does not cover); rows of one time keep the order they came in.
void sort_newest_first(std::vector<WorkflowCheckpoint>& records);

// The WARN "skipped a damaged checkpoint row" (target verided_infra::checkpoints, fields
// `store`, `checkpoint_id`, `error`) that a listing gives for each row it leaves out.
void report_skipped_checkpoint_row(std::string_view store, std::string_view checkpoint_id, const StoreError& error);

}  // namespace verided::infra
