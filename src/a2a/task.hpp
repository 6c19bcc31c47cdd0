// The task side of the agent-to-agent records: A2ATaskState, A2ATaskStatus, A2AArtifact and
// A2ATask in their JSON form (object or positional form read, sorted keys written, RFC 3339
// timestamps in UTC), the state tests, and the history trimming the service applies to
// answers. Plain values; deep copies; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "a2a/message.hpp"
#include "core/time.hpp"

namespace verided::a2a {

enum class A2ATaskState : std::uint8_t {
  Unspecified,
  Submitted,
  Working,
  Completed,
  Failed,
  Canceled,
  InputRequired,
  Rejected,
  AuthRequired,
};

std::string_view state_name(A2ATaskState state);     // "TASK_STATE_WORKING"
std::string_view state_display(A2ATaskState state);  // "Working"
bool is_terminal(A2ATaskState state);
bool is_interrupted(A2ATaskState state);
Result<A2ATaskState, std::string> deserialize_state(const core::json::Json& value);

// 2025-03-04T05:06:05.120Z: a fraction of 3, 6 or 9 digits only when not zero.
std::string write_timestamp(core::UtcNanos at);
// RFC 3339 with a required offset ("Z", "UTC" in any case, or a numeric offset with or
// without a colon, the minus also as U+2212); white space may follow.
Result<core::UtcNanos, std::string> read_timestamp(std::string_view text);

struct A2ATaskStatus {
  A2ATaskState state = A2ATaskState::Unspecified;
  std::optional<A2AMessage> message;
  std::optional<core::UtcNanos> timestamp;

  static Result<A2ATaskStatus, std::string> deserialize(const core::json::Json& value);
  core::json::Json serialize() const;
  static constexpr auto json_record();
  friend bool operator==(const A2ATaskStatus&, const A2ATaskStatus&) = default;
};

struct A2AArtifact {
  std::string artifact_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::vector<A2APart> parts;
  std::optional<core::json::JsonObject> metadata;
  std::optional<std::vector<std::string>> extensions;

  static Result<A2AArtifact, std::string> deserialize(const core::json::Json& value);
  core::json::Json serialize() const;
  static constexpr auto json_record();
  friend bool operator==(const A2AArtifact&, const A2AArtifact&) = default;
};

struct A2ATask {
  std::string id;
  std::string context_id;
  A2ATaskStatus status;
  std::optional<std::vector<A2AArtifact>> artifacts;
  std::optional<std::vector<A2AMessage>> history;
  std::optional<core::json::JsonObject> metadata;

  static Result<A2ATask, std::string> deserialize(const core::json::Json& value);
  core::json::Json serialize() const;
  static constexpr auto json_record();
  friend bool operator==(const A2ATask&, const A2ATask&) = default;
};

// None leaves the task; 0 removes the history; N keeps the newest N messages.
void apply_history_length(A2ATask& task, std::optional<std::uint64_t> length);

namespace record_fields {
bool read_state(core::json::Reader& r, A2ATaskState& out);
bool read_timestamp_field(core::json::Reader& r, std::optional<core::UtcNanos>& out);
}  // namespace record_fields

}  // namespace verided::a2a

namespace verided::core::json {
template <>
struct FieldReader<a2a::A2ATaskState> {
  static bool read(Reader& r, a2a::A2ATaskState& out) { return a2a::record_fields::read_state(r, out); }
};
}  // namespace verided::core::json

namespace verided::a2a {

constexpr auto A2ATaskStatus::json_record() {
  namespace j = core::json;
  return j::record<A2ATaskStatus>(
      "TaskStatus", j::required("state", &A2ATaskStatus::state),
      j::optional("message", &A2ATaskStatus::message),
      j::with_reader(j::optional("timestamp", &A2ATaskStatus::timestamp), &record_fields::read_timestamp_field));
}

constexpr auto A2AArtifact::json_record() {
  namespace j = core::json;
  return j::record<A2AArtifact>(
      "Artifact", j::required("artifactId", &A2AArtifact::artifact_id), j::optional("name", &A2AArtifact::name),
      j::optional("description", &A2AArtifact::description),
      j::required("parts", &A2AArtifact::parts), j::optional("metadata", &A2AArtifact::metadata),
      j::optional("extensions", &A2AArtifact::extensions));
}

constexpr auto A2ATask::json_record() {
  namespace j = core::json;
  return j::record<A2ATask>("Task", j::required("id", &A2ATask::id), j::required("contextId", &A2ATask::context_id),
                            j::required("status", &A2ATask::status), j::optional("artifacts", &A2ATask::artifacts),
                            j::optional("history", &A2ATask::history),
                            j::optional("metadata", &A2ATask::metadata));
}

}  // namespace verided::a2a
