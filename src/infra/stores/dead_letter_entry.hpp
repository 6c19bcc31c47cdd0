// DeadLetterEntry: what the dead-letter queue keeps of a run that failed, timed out or was
// cancelled by a drain (its error, inputs and the outputs of the nodes that had finished),
// and the decoding of a stored SQL row back into an entry. Plain values; pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "infra/stores/row_columns.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::infra {

struct DeadLetterEntry {
  std::string id;  // the engine leaves it empty; the queue assigns one
  std::string run_id;
  std::string workflow_hash;
  std::string error;
  core::ValueMap inputs;
  std::map<std::string, core::ValueMap> partial_results;  // node id to its outputs
  std::uint32_t retry_count = 0;
  std::string failed_at;  // RFC 3339, whole seconds, Z

  friend bool operator==(const DeadLetterEntry&, const DeadLetterEntry&) = default;
};

// The SQL dead-letter row (columns id, run_id, workflow_hash, error, inputs,
// partial_results, retry_count, failed_at) as an entry. Fails with "column {}: {}",
// "deserialize inputs: {}" or "deserialize partial_results: {}"; the queue wraps the text
// in its own error.
Result<DeadLetterEntry, std::string> decode_dead_letter_row(const RowColumns& row);

// The JSON texts the SQL queue writes into the inputs and partial_results columns.
std::string encode_dead_letter_inputs(const core::ValueMap& inputs);
std::string encode_partial_results(const std::map<std::string, core::ValueMap>& partial_results);

}  // namespace verided::infra
