// `RuntimeConfig` and `ExecuteOpts`: the settings a `Runtime` is built from and the
// per-run time limits of `Runtime.execute_with_opts`. Plain values; changing one never
// reaches a runtime already built from it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "engine/runtime_config.hpp"

namespace verided::py::workflow {

// A duration as Python gave it in seconds: whole seconds and nanoseconds, up to 2^64 - 1
// seconds, so that it reads back exactly even beyond what the engine's nanosecond
// durations hold (those saturate).
struct SecondsDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  double as_seconds() const { return static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9; }
  engine::Duration saturated() const;
};

// The duration check: a negative, NaN or infinite value, or one of 2^64 seconds or more,
// is refused with ValueError "{name} must be a finite, non-negative duration value
// representable as a Duration (got {value})"; `shown` is the value the message names when
// the caller gave another unit (milliseconds), else the seconds themselves.
std::expected<SecondsDuration, ErrorValue> checked_duration(double seconds, std::string_view name,
                                                            std::optional<double> shown = std::nullopt);

struct PyRuntimeConfig {
  engine::RuntimeConfig core = engine::RuntimeConfig::defaults();
  std::optional<SecondsDuration> node_timeout;
  std::optional<SecondsDuration> workflow_timeout;
  // Deprecated settings: kept and read back, read by nothing.
  std::string connection_validation = "strict";
  bool enable_monitoring = false;
  bool enable_resource_limits = false;
  bool enable_security = false;
  bool enable_audit = false;
};

struct PyExecuteOpts {
  std::optional<SecondsDuration> soft_time_limit;
  std::optional<SecondsDuration> time_limit;

  engine::ExecuteOpts to_core() const;
};

// The processor count that `max_concurrent_nodes` = 0 stands for (4 when the system
// reports none).
std::size_t auto_concurrent_nodes();

}  // namespace verided::py::workflow

VERIDED_PY_CLASS(verided::py::workflow::PyRuntimeConfig);
VERIDED_PY_CLASS(verided::py::workflow::PyExecuteOpts);
