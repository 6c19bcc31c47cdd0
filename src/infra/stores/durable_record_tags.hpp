// The small tagged vocabularies read and rendered with the run records: the JSON form of a
// saga step's status and the schema error of the checkpoint tables. (The retry policy's
// kind tags and the task status live with the task queue.) Plain values; pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/result.hpp"

namespace verided::infra {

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
Result<SagaStepStatus, core::json::Error> read_saga_step_status(std::string_view json_text);

// The error with which the infrastructure set-up reports checkpoint tables it could not
// create: "schema error: {}".
struct SchemaError {
  std::string detail;
  std::string message() const { return "schema error: " + detail; }
};
SchemaError schema_error_from(std::string creation_error_text);

}  // namespace verided::infra
