// WorkflowRegistry: built workflows kept under names, each with an optional description
// and the time it was registered. A server application holds one for its exposed
// workflows; the Python class of the same name owns another.
//
// WorkflowRunner: how a server application runs one of its workflows for a request. The
// server sits below the execution engine, so the holder of an engine supplies it; the
// application serves each registered workflow at POST /api/{name} through it.
//
// The map is keyed by a SipHash seeded at random per registry, so the order of `list()`
// is neither the registration order nor the same between two registries.
//
// Thread safety: none of its own; the holder guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "velder/error.hpp"
#include "velder/routing/handler.hpp"

namespace verided::workflow {
class Workflow;
}

namespace verided::velder {

struct WorkflowEntry {
  std::string name;
  std::optional<std::string> description;
  std::shared_ptr<const workflow::Workflow> workflow;
  core::ValueMap metadata;  // left empty by registration
  std::chrono::sys_time<std::chrono::nanoseconds> registered_at;
};

class WorkflowRegistry {
 public:
  WorkflowRegistry();

  // Stores `workflow` under `name`. A taken name: DuplicateHandler "workflow '{name}' is
  // already registered", the registry unchanged.
  Result<void, VelderError> register_workflow(std::string name, std::shared_ptr<const workflow::Workflow> workflow,
                                              std::optional<std::string> description);
  // Removes and returns the entry. An absent name: HandlerNotFound.
  Result<WorkflowEntry, VelderError> remove(std::string_view name);
  // The entry under `name`, or null.
  const WorkflowEntry* get(std::string_view name) const;
  // The entry under `name`, or HandlerNotFound "Workflow '{name}' not found in registry".
  Result<const WorkflowEntry*, VelderError> find(std::string_view name) const;
  std::vector<std::string> list() const;
  // The names in ascending byte order, for listings that must not change between runs.
  std::vector<std::string> sorted_names() const;
  std::size_t count() const { return entries_.size(); }

 private:
  struct SeededHash {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    std::size_t operator()(const std::string& s) const;
  };
  std::unordered_map<std::string, WorkflowEntry, SeededHash> entries_;
};

// Runs a workflow with a request's inputs; the answer is the run's result as a value, a
// failed run an Execution error. Shared by every request: implementations are thread-safe.
class WorkflowRunner {
 public:
  virtual ~WorkflowRunner() = default;
  virtual async::Task<Result<core::Value, VelderError>> run(std::shared_ptr<const workflow::Workflow> workflow,
                                                            core::ValueMap inputs) const = 0;
};

// One plain handler per registered workflow, in name order: the workflow's name and
// description, no declared parameters, and a call that runs it through `runner`.
std::vector<std::shared_ptr<const HandlerDef>> workflow_handler_defs(const WorkflowRegistry& registry,
                                                                     std::shared_ptr<const WorkflowRunner> runner);

}  // namespace verided::velder
