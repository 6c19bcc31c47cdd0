// The debug agent's health check: whether the engine's pool hands out a connection, which
// live tables exist, and how they compare with the engine's registered models (the table
// of each model, its row count, model fields without a column, tables without a model).
// Nothing in the database is changed. Runs its statements one after another; several
// checks may run at once, on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "vantor/inspect/inspector.hpp"

namespace verided::vantor::inspect {

// What the check needs of a registered model.
struct ModelShape {
  std::string name;
  std::string table;
  std::vector<std::string> fields;
};

struct TableHealth {
  std::string name;
  bool exists = false;
  std::optional<std::int64_t> row_count;
  std::vector<std::string> issues;
};

struct HealthCheckReport {
  bool connected = false;
  std::vector<TableHealth> tables;  // one per model, in registration order
  std::vector<std::string> issues;
};

// Fails only when the reservoir check refuses the caller; every other finding is in the
// report.
async::Task<Result<HealthCheckReport, VantorError>> health_check(RawTarget target, std::vector<ModelShape> models);

}  // namespace verided::vantor::inspect
