/*
 * Defines the scheduler exceptions as constants: a root based on RuntimeError and two leaves that
 * point to it, so catching the root catches all three.
 */
#include "bindings/python/schedule/scheduler_exceptions.hpp"

namespace verided::py::schedule {

// Holds the address of `PyExc_RuntimeError`, since its value is known only at run time and
// `constinit` needs a constant.
constinit const ExceptionType kSchedulerError{"_verided.SchedulerError",
    "Root exception for all WorkflowScheduler admin errors.\n"
    "\n"
    "Every specific scheduler error inherits from it, so a caller can catch it\n"
    "to handle any scheduler failure uniformly.",
    &PyExc_RuntimeError};

// The native base is null because the base is `kSchedulerError`.
constinit const ExceptionType kInvalidCron{"_verided.InvalidCron",
    "Raised when a cron expression cannot be parsed.\n"
    "\n"
    "`update_cron` parses the new expression before any store write or in-memory\n"
    "change, so a schedule whose update is refused keeps its previous cron.",
    nullptr, &kSchedulerError};

constinit const ExceptionType kScheduleNotFound{"_verided.ScheduleNotFound",
    "Raised when an admin verb (`pause_schedule`, `resume_schedule`,\n"
    "`update_cron`, `delete_schedule`) targets a schedule id that does not\n"
    "exist in either the in-memory map or the persisted store.\n"
    "\n"
    "The plain `remove(id)` is distinct: for an absent id it returns False\n"
    "instead of raising.",
    nullptr, &kSchedulerError};

}  // namespace verided::py::schedule
