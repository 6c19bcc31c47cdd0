// The mapping of scheduler errors to the scheduler exception family. Requires the
// interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/schedule/scheduler_exceptions.hpp"
#include "workflow/cron.hpp"

namespace verided::py::schedule {

inline ErrorValue scheduler_error_to_py(const verided::workflow::SchedulerError& error) {
  if (std::holds_alternative<verided::workflow::SchedulerError::InvalidCron>(error.kind))
    return custom_error(kInvalidCron, error.to_string());
  if (std::holds_alternative<verided::workflow::SchedulerError::ScheduleNotFound>(error.kind))
    return custom_error(kScheduleNotFound, error.to_string());
  return custom_error(kSchedulerError, error.to_string());
}

}  // namespace verided::py::schedule
