// One tracked run as a JSON file "{run id}.json" in the tracker's directory: the file form
// (LocalRunRecord with its metric and artefact entries) and load_run / save_run. Stateless;
// callers hold whatever locks they need. Safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/confined_dir.hpp"
#include "ml/engine/tracked_run.hpp"

namespace verided::ml::engine {

using core::MlError;

// Whether the id can stand as a file stem inside the directory (no separator, colon, NUL,
// dot names).
bool run_id_names_file(std::string_view run_id);

// The run file's text for a record (pretty JSON, members in file order).
std::string run_file_text(const RunRecord& run);
// The record a run file's text holds; `requested_id` only names the run in the message.
Result<RunRecord, MlError> parse_run_file(std::string_view text, std::string_view requested_id);

// Reads dir/{id}.json: "run '{}' not found" when it cannot be read or the id names no file
// inside the directory, "failed to deserialize run '{}': {}" when it holds no valid record.
Result<RunRecord, MlError> load_run(const ConfinedDir& dir, const std::string& run_id);
// Replaces dir/{run.run_id}.json as a whole: a reader or a crash sees the old or the new
// file, never a part of one.
Result<void, MlError> save_run(const ConfinedDir& dir, const RunRecord& run);
// Creates dir/{run.run_id}.json, refusing (AlreadyExists) when that file exists.
Result<void, MlError> create_run(const ConfinedDir& dir, const RunRecord& run);

}  // namespace verided::ml::engine
