// The two files of one stored feature-set version: features.bin (an 8-byte magic, the row
// and column counts, then the f64 elements row after row, all little-endian) and
// metadata.json (the FeatureMetadata record in the engine's pretty JSON form). Stateless;
// safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::engine {

using core::MlError;

struct FeatureMetadata {
  std::vector<std::string> feature_names;
  std::chrono::system_clock::time_point created_at;
  std::uint64_t row_count = 0;
  std::uint64_t col_count = 0;
  std::optional<std::string> source;
  std::optional<std::string> pipeline_hash;
  bool operator==(const FeatureMetadata&) const = default;
};

// The whole features.bin for a matrix, in its logical row-major order whatever its strides.
std::string encode_features(core::MatrixView matrix);
// Serialization errors: "feature file too short for header", "invalid feature file magic
// bytes", "feature file size mismatch: expected {} bytes, got {}".
Result<core::Matrix, MlError> decode_features(std::string_view bytes);

// Serialization "SystemTime must be later than UNIX_EPOCH" for a time before the epoch.
Result<std::string, MlError> encode_feature_metadata(const FeatureMetadata& meta);
// Serialization with the reader's message and position.
Result<FeatureMetadata, MlError> decode_feature_metadata(std::string_view text);

// Whole-file writes (atomic replacement) and reads; Io on failure.
Result<void, MlError> write_features_file(const std::string& path, core::MatrixView matrix);
Result<core::Matrix, MlError> read_features_file(const std::string& path);
Result<void, MlError> write_metadata_file(const std::string& path, const FeatureMetadata& meta);
Result<FeatureMetadata, MlError> read_metadata_file(const std::string& path);

}  // namespace verided::ml::engine
