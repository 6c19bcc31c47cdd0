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

namespace verided::py::schedule {

struct PyCronExpression {
  verided::workflow::CronExpression parsed;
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
  std::shared_ptr<verided::workflow::ResourceRegistry> registry;
};

struct PyVersionedWorkflowRegistry {
  verided::workflow::VersionedWorkflowRegistry registry;
};

}  // namespace verided::py::schedule

VERIDED_PY_CLASS(verided::infra::WorkflowSchedule);
VERIDED_PY_CLASS(verided::py::schedule::PyCronExpression);
VERIDED_PY_CLASS(verided::py::schedule::PyScheduler);
VERIDED_PY_CLASS(verided::workflow::WorkflowTemplate);
VERIDED_PY_CLASS(verided::workflow::VersionKey);
VERIDED_PY_CLASS(verided::workflow::VersionInfo);
VERIDED_PY_CLASS(verided::py::schedule::PyVersionedWorkflowRegistry);
VERIDED_PY_CLASS(verided::py::schedule::PyResourceRegistry);
VERIDED_PY_CLASS(verided::py::schedule::PyWorkflowScheduler);
VERIDED_PY_CLASS(verided::py::schedule::PyWorkflowSchedulerBuilder);
