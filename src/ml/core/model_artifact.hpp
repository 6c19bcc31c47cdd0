// The model artefact file: a trained model stored as the 8-byte header "ZMDL" + format
// version (u32 little-endian, written as 1) followed by a ModelArtifact in a packed
// little-endian encoding (fields back to back; texts and lists prefixed by their u64
// length; optionals by a 0/1 tag byte). The engine's model registry decides paths and
// names; this file fixes the bytes, the size limits and the checks.
//
// save replaces the file so that a reader, or the disk after a crash, sees the old file or
// the whole new one: the bytes go to a synced hidden temporary file beside the target, which
// is renamed over it, and the directory is synced. Both calls block on file I/O; both are
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::core {

struct TrainingMetadata {
  std::uint64_t n_samples = 0;
  std::uint64_t n_features = 0;
  double fit_time_secs = 0.0;
  std::optional<std::uint64_t> n_iterations;
  std::optional<std::vector<double>> feature_importances;
  std::optional<std::vector<std::string>> feature_names;

  bool operator==(const TrainingMetadata&) const = default;
};

struct ModelArtifact {
  std::string algorithm_name;
  std::uint32_t version = 0;  // as assigned by the registry
  TrainingMetadata metadata;
  std::vector<std::uint8_t> model_bytes;  // the serialised model, opaque here

  // Files above this many bytes are refused unread.
  static constexpr std::uint64_t kMaxFileBytes = 268435456;
  static constexpr std::uint32_t kFormatVersion = 1;

  // Reads and checks the file, in this order: its size (Io when it cannot be asked;
  // InvalidInput "model artifact too large: {} bytes (max 268435456)", "model artifact too
  // small: missing header"), the magic ("invalid model artifact: bad magic bytes (expected
  // ZMDL)"), the format version ("unsupported model artifact version {} (max supported:
  // 1)"; 0 and 1 read alike), the body (Serialization; bytes after it are ignored), then
  // the expected algorithm ("expected algorithm '{}', got '{}'").
  static Result<ModelArtifact, MlError> load(const std::string& path,
                                             std::optional<std::string_view> expected_algorithm =
                                                 std::nullopt);

  // Writes header and body over `path`. A failure is Io and leaves the file at `path` as it
  // was (no temporary file stays behind): creating the temporary file "{reason} at path
  // {temporary path}", renaming it "persist failed: failed to persist temporary file: {reason}".
  Result<void, MlError> save(const std::string& path) const;

  // The whole file's bytes: header, then body.
  std::string encode() const;
  // The record of a whole file's bytes, with the checks of load from the magic on (the
  // size limits and the expected algorithm excepted).
  static Result<ModelArtifact, MlError> decode(std::string_view file_bytes);

  bool operator==(const ModelArtifact&) const = default;
};

}  // namespace verided::ml::core
