// The activation event drain: session tooling appends one JSON activation event per line to
// `.jsonl` files in a flat sink directory; the drain stores every accepted line once, as one
// ArtifactActivationEvent row of one tenant, its values unchanged. A line is identified by
// tenant, file name and line number (the model's composite unique key), so draining the same
// directory again adds only lines that were not stored before.
//
// Bad lines, closed-vocabulary violations, unreadable files and failed inserts are counted
// and logged (target "verided_vantor::rag_provenance::drain") and never stop the run; only a
// missing tenant and an unreadable directory fail it. Each file is read whole.
//
// One run is one sequential task holding no lock; concurrent runs over the same lines are
// kept apart by the unique key. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/connection/engine.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::rag_provenance {

inline constexpr std::string_view kDrainTarget = "verided_vantor::rag_provenance::drain";
inline constexpr std::string_view kDefaultProducer = "tarsel";
inline constexpr std::string_view kDefaultEventType = "ArtifactActivationEvent";

struct DrainOutcome {
  std::uint64_t inserted = 0;
  std::uint64_t skipped_duplicates = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t errored = 0;

  friend bool operator==(const DrainOutcome&, const DrainOutcome&) = default;
};

struct ActivationDrainError {
  struct ReadDir {
    std::string io_error;
  };
  struct ReadFile {
    std::string file;
    std::string io_error;
  };
  struct MalformedLine {
    std::string file;
    std::size_t line = 0;
    std::string json_error;
  };
  struct UnrecognizedObservationTier {
    std::string value;
    std::string file;
    std::size_t line = 0;
  };
  struct UnrecognizedArtifactType {
    std::string value;
    std::string file;
    std::size_t line = 0;
  };
  struct UnrecognizedLifecycleMoment {
    std::string value;
    std::string file;
    std::size_t line = 0;
  };
  struct Framework {
    VantorError error;
  };
  struct Database {
    std::string driver_error;  // already redacted
  };
  std::variant<ReadDir, ReadFile, MalformedLine, UnrecognizedObservationTier, UnrecognizedArtifactType,
               UnrecognizedLifecycleMoment, Framework, Database>
      kind;

  std::string to_string() const;
};

// The closed vocabularies, compared byte for byte.
bool is_artifact_type(std::string_view text);
bool is_observation_tier(std::string_view text);
bool is_lifecycle_moment(std::string_view text);

// Whether a directory entry's name makes it a source file: its extension (after the last
// dot, which is not the first character) is exactly "jsonl".
bool is_source_file_name(std::string_view name);

// Drains the directory into the engine's ArtifactActivationEvent table for the tenant.
// REQUIRES: the provenance tables exist (otherwise every accepted line counts as errored).
async::Task<Result<DrainOutcome, ActivationDrainError>> drain_artifact_activation_events(
    std::shared_ptr<connection::Engine> engine, std::optional<std::string> tenant, std::string directory);

}  // namespace verided::vantor::rag_provenance
