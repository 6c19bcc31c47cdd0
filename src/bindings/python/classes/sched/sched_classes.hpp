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
#include "core/cron.hpp"
#include "core/infra/scheduler.hpp"
#include "core/infra/workflow_scheduler.hpp"
#include "core/resource_registry.hpp"
#include "core/template.hpp"
#include "core/versioned_workflow_registry.hpp"

namespace verided::py::sched {

struct PyCronExpression {
  core::CronExpression parsed;
  std::string text;  // as the caller wrote it
};

struct PyScheduler {
  std::shared_ptr<core::Scheduler> table;
};

struct PyWorkflowScheduler {
  std::shared_ptr<core::WorkflowScheduler> scheduler;
};

struct PyWorkflowSchedulerBuilder {
  bool consumed = false;
};

struct PyResourceRegistry {
  std::shared_ptr<core::ResourceRegistry> registry;
};

struct PyVersionedWorkflowRegistry {
  core::VersionedWorkflowRegistry registry;
};

}  // namespace verided::py::sched

namespace verided::py {

template <>
struct PyClass<core::WorkflowSchedule> {
  static ClassDef<core::WorkflowSchedule> define();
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
struct PyClass<core::WorkflowTemplate> {
  static ClassDef<core::WorkflowTemplate> define();
};
template <>
struct PyClass<core::VersionKey> {
  static ClassDef<core::VersionKey> define();
};
template <>
struct PyClass<core::VersionInfo> {
  static ClassDef<core::VersionInfo> define();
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
