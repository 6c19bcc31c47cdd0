// Evidence: the structured record every recorded governance decision leaves beside its audit
// row, and the sinks that take it: in memory for the life of the process, or a line file that
// has each record on stable storage before the emit returns. Both count what they hold; the
// file sink counts by reading its file back and tolerates only an unparseable last line.
//
// Sinks are shared through shared_ptr; every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "governance/enums.hpp"

namespace verided::zarn {

struct Evidence {
  std::string schema;  // "zarn.governance.verdict.v1" for governed tool decisions
  std::string source;
  std::string timestamp;  // RFC 3339, kept as text
  governance::GradientZone gradient = governance::GradientZone::Blocked;
  std::string action;
  core::json::Json payload;

  // The dense JSON object (objects in the payload in key byte order), without a line end.
  std::string to_json() const;
  static Result<Evidence, core::json::Error> from_json(std::string_view text);

  static constexpr auto json_record() {
    using T = Evidence;
    namespace j = core::json;
    return j::record<T>("Evidence", j::required("schema", &T::schema), j::required("source", &T::source),
                        j::required("timestamp", &T::timestamp), j::required("gradient", &T::gradient),
                        j::required("action", &T::action), j::required("payload", &T::payload));
  }
  friend bool operator==(const Evidence&, const Evidence&) = default;
};

struct ObservationError {
  enum class Kind : std::uint8_t { Io, Json, SchemaViolation };
  Kind kind = Kind::Io;
  std::string text;

  // "observation I/O error: ...", "observation JSON serialization failed: ...",
  // "observation schema violation: ...".
  std::string message() const;
  friend bool operator==(const ObservationError&, const ObservationError&) = default;
};

class ObservationSink {
 public:
  virtual ~ObservationSink() = default;
  virtual Result<void, ObservationError> emit(const Evidence& evidence) = 0;
  virtual Result<std::uint64_t, ObservationError> evidence_count() const = 0;
};

class InMemoryObservationSink final : public ObservationSink {
 public:
  Result<void, ObservationError> emit(const Evidence& evidence) override;
  Result<std::uint64_t, ObservationError> evidence_count() const override;
  // Copies of the records, oldest first.
  std::vector<Evidence> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Evidence> records_;
};

class FileObservationSink final : public ObservationSink {
 public:
  // Creates the file when missing (owner-only) so that a bad location fails here.
  static Result<std::shared_ptr<FileObservationSink>, ObservationError> open(std::string path);

  const std::string& path() const { return path_; }
  Result<void, ObservationError> emit(const Evidence& evidence) override;
  Result<std::uint64_t, ObservationError> evidence_count() const override;

 private:
  explicit FileObservationSink(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::mutex emit_mutex_;
};

}  // namespace verided::zarn
