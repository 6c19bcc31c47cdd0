// The Python classes ExecutionStatus (one of Running, Completed, Failed, Cancelled),
// ExecutionRecord (one execution's record) and ExecutionQuery (search criteria, derived by
// builder methods that return new objects). All three are immutable from Python; the
// execution store classes take records and queries as copies and return new records.
#pragma once

#include <optional>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/stores/execution_record.hpp"
#include "infra/stores/store_records.hpp"

namespace verided::py::stores {

struct ExecutionStatusObject {
  infra::ExecutionStatus status;
  friend bool operator==(const ExecutionStatusObject&, const ExecutionStatusObject&) = default;
};

struct ExecutionRecordObject {
  infra::ExecutionRecord record;
};

struct ExecutionQueryObject {
  infra::ExecutionQuery query;
};

// "running" or "Running" and so on; nothing else (no trimming, no other case).
std::optional<infra::ExecutionStatus> parse_status_text(std::string_view text);

}  // namespace verided::py::stores

VERIDED_PY_CLASS(verided::py::stores::ExecutionStatusObject);
VERIDED_PY_CLASS(verided::py::stores::ExecutionRecordObject);
VERIDED_PY_CLASS(verided::py::stores::ExecutionQueryObject);
