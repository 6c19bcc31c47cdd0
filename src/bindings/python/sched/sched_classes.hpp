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

namespace verided::py {

template <>
struct PyClass<infra::WorkflowSchedule> {
  static ClassDef<infra::WorkflowSchedule> define();
};
template <>
struct PyClass<sched::PyCronExpression> {
  static ClassDef<sched::PyCronExpression> define();
};
template <>
struct PyClass<sched::PyScheduler> {
  static ClassDef<sched::PyScheduler> define();
};
template <>
struct PyClass<workflow::WorkflowTemplate> {
  static ClassDef<workflow::WorkflowTemplate> define();
};
template <>
struct PyClass<workflow::VersionKey> {
  static ClassDef<workflow::VersionKey> define();
};
template <>
struct PyClass<workflow::VersionInfo> {
  static ClassDef<workflow::VersionInfo> define();
};
template <>
struct PyClass<sched::PyVersionedWorkflowRegistry> {
  static ClassDef<sched::PyVersionedWorkflowRegistry> define();
};
template <>
struct PyClass<sched::PyResourceRegistry> {
  static ClassDef<sched::PyResourceRegistry> define();
};
template <>
struct PyClass<sched::PyWorkflowScheduler> {
  static ClassDef<sched::PyWorkflowScheduler> define();
};
template <>
struct PyClass<sched::PyWorkflowSchedulerBuilder> {
  static ClassDef<sched::PyWorkflowSchedulerBuilder> define();
};

}  // namespace verided::py
