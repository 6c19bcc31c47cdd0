/*
 * Serialises evidence records to a line of JSON and back, and implements the two sinks that store
 * them. The file sink builds on the memory form: to_json makes the line, line_file appends it, and
 * from_json decides during a count whether a stored line is still a record. Each sink guards its
 * emit with its own mutex and writes a log entry for the emit. File failures travel back as
 * ObservationError values rather than exceptions.
 */
#include "zarn/observation.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "zarn/internal/line_file.hpp"

namespace verided::zarn {

namespace {

// The log entry carries neither the timestamp nor the payload, so the payload's contents stay out
// of the diagnostics. The gradient appears under its zone name here, while the stored record uses
// the wire name.
void observation_log(std::string_view message, const Evidence& evidence) {
  observability::emit(observability::Level::Info, "zarn.observation", message,
                      {{"schema", evidence.schema},
                       {"source", evidence.source},
                       {"gradient", std::string(governance::zone_name(evidence.gradient))},
                       {"action", evidence.action}});
}

bool observation_parses(std::string_view line) { return static_cast<bool>(Evidence::from_json(line)); }

ObservationError observation_io(line_file::IoFailure failure) {
  return ObservationError{ObservationError::Kind::Io, std::move(failure.text)};
}

}  // namespace

// Written by hand, so the member names must stay equal to those in Evidence::json_record, or
// from_json would refuse the sink's own lines. Texts go through write_string, which quotes and
// escapes them.
std::string Evidence::to_json() const {
  std::string out = "{\"schema\":";
  core::json::write_string(out, schema);
  out += ",\"source\":";
  core::json::write_string(out, source);
  out += ",\"timestamp\":";
  core::json::write_string(out, timestamp);
  out += ",\"gradient\":";
  core::json::write_string(out, governance::gradient_zone_wire(gradient));
  out += ",\"action\":";
  core::json::write_string(out, action);
  out += ",\"payload\":";
  core::json::write(out, payload);
  out += '}';
  return out;
}

// Driven by Evidence::json_record, where all six fields are required: a line lacking one is an
// error, not a record with defaults.
Result<Evidence, core::json::Error> Evidence::from_json(std::string_view text) {
  return core::json::read<Evidence>(text);
}

std::string ObservationError::message() const {
  switch (kind) {
    case Kind::Io: return "observation I/O error: " + text;
    case Kind::Json: return "observation JSON serialization failed: " + text;
    // Leaves the switch for the final return, so the function returns a text on every path.
    case Kind::SchemaViolation: break;
  }
  return "observation schema violation: " + text;
}

// Logs before taking the mutex, which keeps the logging outside the critical section.
Result<void, ObservationError> InMemoryObservationSink::emit(const Evidence& evidence) {
  observation_log("zarn.observation.emit", evidence);
  const std::lock_guard lock(mutex_);
  records_.push_back(evidence);
  return {};
}

Result<std::uint64_t, ObservationError> InMemoryObservationSink::evidence_count() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::uint64_t>(records_.size());
}

// Returns a copy made under the mutex, so a caller can walk it while other threads emit.
std::vector<Evidence> InMemoryObservationSink::records() const {
  const std::lock_guard lock(mutex_);
  return records_;
}

Result<std::shared_ptr<FileObservationSink>, ObservationError> FileObservationSink::open(std::string path) {
  if (auto made = line_file::ensure_file(path); !made) return unexpected(observation_io(std::move(made.error())));
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<FileObservationSink>(new FileObservationSink(std::move(path)));
}

Result<void, ObservationError> FileObservationSink::emit(const Evidence& evidence) {
  // The line is complete before the lock is taken.
  const std::string line = evidence.to_json();
  const std::lock_guard lock(emit_mutex_);
  // The lock covers the whole append, so emits through this sink do not interleave. Only a
  // successful append reaches the log entry below.
  auto written = line_file::append_line(path_, line, observation_parses,
                                        {"zarn.observation", "zarn.observation.torn_tail"});
  if (!written) return unexpected(observation_io(std::move(written.error())));
  observation_log("zarn.observation.emit.file", evidence);
  return {};
}

Result<std::uint64_t, ObservationError> FileObservationSink::evidence_count() const {
  std::uint64_t parsed = 0;
  bool failed = false;
  bool corrupt = false;
  auto read = line_file::read_lines(path_, [&](const line_file::Line& line) {
    if (line.text.empty()) return true;
    // A non-empty line after an unparseable one proves the bad line was not the last. Lines good,
    // bad give 1; good, bad, good give a SchemaViolation. Empty lines are skipped first, so good,
    // bad, empty still gives 1.
    if (failed) {
      corrupt = true;
      return false;
    }
    if (line.utf8 && Evidence::from_json(line.text)) {
      ++parsed;
    } else {
      failed = true;
    }
    return true;
  });
  if (!read) return unexpected(observation_io(std::move(read.error())));
  if (corrupt) {
    return unexpected(ObservationError{
        ObservationError::Kind::SchemaViolation,
        fmt::format("corrupt evidence record in {} followed by more content — an unparseable line is tolerated ONLY "
                    "as a torn final line from a crash, so this is corruption or tampering and the sink refuses to "
                    "report a silently truncated count",
                    path_)});
  }
  return parsed;
}

}  // namespace verided::zarn
