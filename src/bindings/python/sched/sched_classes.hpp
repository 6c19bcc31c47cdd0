// The Python classes of schedules, cron expressions, templates, versioned workflows and
// resources: the values each Python object holds and the class definitions the area
// tables register.
//
// Schedule, template, version and key objects hold plain values read under the
// interpreter lock; `Scheduler`, `WorkflowScheduler` and `ResourceRegistry` objects hold
// shared handles, so an operation in flight keeps its table or registry alive.
#pragma once

#include <memory>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/schedule/scheduler.hpp"
#include "infra/schedule/workflow_scheduler.hpp"
#include "workflow/cron.hpp"
#include "workflow/resource_registry.hpp"
#include "workflow/template.hpp"
#include "workflow/versioned_workflow_registry.hpp"

namespace verided::py::sched {

struct PyCronExpression {
  workflow::CronExpression parsed;
  std::string text;  // as the caller wrote it
};

struct PyScheduler {
  std::shared_ptr<infra::Scheduler> table;
};

struct PyWorkflowScheduler {
  std::shared_ptr<infra::WorkflowScheduler> scheduler;
};

struct PyWorkflowSchedulerBuilder {
  bool consumed = false;
};

struct PyResourceRegistry {
  std::shared_ptr<workflow::ResourceRegistry> registry;
};

struct PyVersionedWorkflowRegistry {
  workflow::VersionedWorkflowRegistry registry;
};

}  // namespace verided::py::sched

VERIDED_PY_CLASS(verided::infra::WorkflowSchedule);
VERIDED_PY_CLASS(verided::py::sched::PyCronExpression);
VERIDED_PY_CLASS(verided::py::sched::PyScheduler);
VERIDED_PY_CLASS(verided::workflow::WorkflowTemplate);
VERIDED_PY_CLASS(verided::workflow::VersionKey);
VERIDED_PY_CLASS(verided::workflow::VersionInfo);
VERIDED_PY_CLASS(verided::py::sched::PyVersionedWorkflowRegistry);
VERIDED_PY_CLASS(verided::py::sched::PyResourceRegistry);
VERIDED_PY_CLASS(verided::py::sched::PyWorkflowScheduler);
VERIDED_PY_CLASS(verided::py::sched::PyWorkflowSchedulerBuilder);
