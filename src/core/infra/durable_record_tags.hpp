// The small tagged vocabularies of the durable task queue and saga store that are read and
// rendered with the run records: the `kind` tags of a retry policy's backoff and retry
// filter, the display of a task's status, the JSON form of a saga step's status and the
// schema error of the checkpoint tables. Plain values; pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/result.hpp"

namespace verided::core {

enum class BackoffKind { Fixed, Exponential, Linear };
enum class RetryFilterKind { Any, Never, OnSubstring };

// The JSON value of a backoff's `kind`: "fixed", "exponential" or "linear" (exact case).
Result<BackoffKind, json::Error> read_backoff_kind(std::string_view json_text);
// The JSON value of a retry filter's `kind`: "any", "never" or "on_substring".
Result<RetryFilterKind, json::Error> read_retry_filter_kind(std::string_view json_text);
std::string_view backoff_kind_tag(BackoffKind kind);
std::string_view retry_filter_kind_tag(RetryFilterKind kind);

// A task of the durable task queue: Pending, Running on a worker, Completed as a run,
// Failed with an error.
struct TaskStatus {
  enum class Kind { Pending, Running, Completed, Failed };
  Kind kind = Kind::Pending;
  std::string detail;  // worker id, run id or error text

  // "Pending", "Running(worker={})", "Completed(run_id={})", "Failed(error={})"
  std::string to_string() const;
};

struct SagaStepStatus {
  enum class Kind { Pending, Completed, Failed, Compensated };
  Kind kind = Kind::Pending;
  std::string error;  // Failed only

  // "Pending", "Completed", "Failed", "Compensated"
  std::string_view text() const;
  // A string for the values without data, {"Failed":"<error>"} for Failed.
  std::string to_json() const;
  friend bool operator==(const SagaStepStatus&, const SagaStepStatus&) = default;
};

// Reads the JSON form above; also {"Pending":null} and the like.
Result<SagaStepStatus, json::Error> read_saga_step_status(std::string_view json_text);

// The error with which the infrastructure set-up reports checkpoint tables it could not
// create: "schema error: {}".
struct SchemaError {
  std::string detail;
  std::string message() const { return "schema error: " + detail; }
};
SchemaError schema_error_from(std::string creation_error_text);

}  // namespace verided::core
