// What the SQL forms of the checkpoint store share about one stored row: the digest a row is
// written with, the check of that digest when a row is read, and the report of a row a
// listing skips. Pure but for the report (one WARN event); safe on any thread.
//
// The digest is SHA-256, in lower-case hex, over the checkpoint id and the payload, each
// preceded by its length in decimal and a colon. It covers the two columns a save replaces
// together (the payload carries the run id, the times and the state). A row without a digest
// was written before rows had one and reads as before.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "infra/stores/store_error.hpp"
#include "infra/stores/workflow_checkpoint.hpp"

namespace verided::infra {

std::string checkpoint_row_digest(std::string_view checkpoint_id, std::string_view data);

// The checkpoint of a stored row. A digest that does not match is an Integrity error naming
// the checkpoint; a payload that does not decode is a Serialization error, as before.
Result<WorkflowCheckpoint, StoreError> decode_checkpoint_row(std::string_view checkpoint_id, std::string_view data,
                                                             std::optional<std::string_view> digest);

// The WARN "skipped a damaged checkpoint row" (target verided_infra::checkpoints, fields
// `store`, `checkpoint_id`, `error`) that a listing gives for each row it leaves out.
void report_skipped_checkpoint_row(std::string_view store, std::string_view checkpoint_id, const StoreError& error);

}  // namespace verided::infra
