// Readers of stored provenance rows: one column as text or as a list of texts, a whole
// Embedding row, its vector column and an IndexEntry's coverage status. A failure is
// RetrievalFailed naming the model and the column; stored vectors and content never appear
// in a message.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "distill/error.hpp"
#include "distill/records.hpp"

namespace verided::distill {

struct StoredEmbedding {
  std::string id;
  std::vector<double> vector;
  std::string target_kind;
  std::string target_id;
  std::string model;
  std::string space;
};

// The text of a String column; nothing for any other value or a missing column.
std::optional<std::string> read_optional_text(const core::ValueMap& row, std::string_view model,
                                              std::string_view column);
Result<std::string, DistillError> read_required_text(const core::ValueMap& row, std::string_view model,
                                                     std::string_view column);
// A String holding a JSON array of strings, or an Array of Strings.
Result<std::vector<std::string>, DistillError> read_text_list(const core::ValueMap& row, std::string_view model,
                                                              std::string_view column);
Result<std::vector<double>, DistillError> decode_vector_column(const core::ValueMap& row);
// "id", "target_id", "model" and the vector; the kind is "description", the space `space`.
Result<StoredEmbedding, DistillError> decode_embedding_row(const core::ValueMap& row, std::string_view space);
Result<CoverageStatus, DistillError> decode_coverage_status(std::string_view text);

}  // namespace verided::distill
