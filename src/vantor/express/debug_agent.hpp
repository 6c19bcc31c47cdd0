// DebugAgent: explains, checks and diagnoses express operations without running them. A
// diagnosis names the root cause of a framework error with its context and a fix; a dry
// run checks an operation's input against its model and shows the statement the
// operation would send, built by the same builders the operations use.
//
// Pure functions of the engine's registered models; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"
#include "vantor/express/express.hpp"

namespace verided::vantor::express {

// The statement an operation ("insert"/"create", "select"/"read", "update", "delete")
// would send, with `?` placeholders, and its values as display text ("NULL" for null).
struct OperationStatement {
  std::string sql;
  std::vector<std::string> params;
};
Result<OperationStatement, VantorError> build_operation_statement(const VantorExpress& express,
                                                                  std::string_view model, std::string_view operation,
                                                                  const core::ValueMap& params,
                                                                  const std::optional<std::string>& tenant);

struct Diagnosis {
  std::string root_cause;
  std::string details;
  std::string suggested_fix;
};

struct DryRunResult {
  std::string sql;
  std::vector<std::string> params;
  std::vector<std::string> warnings;
  bool valid = false;
};

namespace debug_agent {

// Never fails.
Diagnosis diagnose(const VantorExpress& express, const VantorError& error);
// The root cause by the error's kind.
std::string root_cause(const VantorError& error);
// Fails only for a model that is not registered; every other problem is a warning.
Result<DryRunResult, VantorError> dry_run(const VantorExpress& express, std::string_view model,
                                          std::string_view operation, const core::ValueMap& data,
                                          const std::optional<std::string>& tenant);

}  // namespace debug_agent

}  // namespace verided::vantor::express
