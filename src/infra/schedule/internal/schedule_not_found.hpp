// The error for a schedule id that the schedule table does not hold, shared by the table
// and the workflow scheduler's admin verbs.
#pragma once

#include <string>
#include <string_view>

#include "workflow/cron.hpp"

namespace verided::infra {

inline workflow::SchedulerError schedule_not_found(std::string_view id) {
  return workflow::SchedulerError{workflow::SchedulerError::ScheduleNotFound{std::string(id)}};
}

}  // namespace verided::infra
