/*
 * Keeps workflows by name in a hash map and turns the kept set into handler definitions. find
 * builds on get and only adds the error for an absent name. workflow_handler_defs takes a
 * snapshot: each definition holds its own share of the workflow and the runner, so later
 * registrations or removals do not reach definitions already built.
 */
#include "velder/routing/workflow_registry.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "core/siphash.hpp"

namespace verided::velder {

namespace {

VelderError not_found(std::string_view name) {
  return VelderError::handler_not_found("Workflow '" + std::string(name) + "' not found in registry");
}

// One generator per thread, seeded on that thread's first call, so registries can be built on
// several threads without a lock.
std::uint64_t random_u64() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

// Arguments by value: they must outlive the suspension.
async::Task<HandlerResult> run_workflow(std::shared_ptr<const WorkflowRunner> runner,
                                        std::shared_ptr<const workflow::Workflow> workflow, core::ValueMap inputs) {
  auto run = runner->run(std::move(workflow), std::move(inputs));
  co_return co_await std::move(run);
}

}  // namespace

std::size_t WorkflowRegistry::SeededHash::operator()(const std::string& s) const {
  return static_cast<std::size_t>(core::siphash13(s, k0, k1));
}

WorkflowRegistry::WorkflowRegistry() : entries_(0, SeededHash{random_u64(), random_u64()}) {}

Result<void, VelderError> WorkflowRegistry::register_workflow(std::string name,
                                                             std::shared_ptr<const workflow::Workflow> workflow,
                                                             std::optional<std::string> description) {
  if (entries_.contains(name))
    return std::unexpected(VelderError::duplicate_handler("workflow '" + name + "' is already registered"));
  // The name is copied into the entry because the original is still to be moved into the map key
  // below.
  WorkflowEntry entry{name, std::move(description), std::move(workflow), {},
                      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
  entries_.emplace(std::move(name), std::move(entry));
  return {};
}

Result<WorkflowEntry, VelderError> WorkflowRegistry::remove(std::string_view name) {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::unexpected(not_found(name));
  // Moved out before the erase, which destroys the stored entry.
  WorkflowEntry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

// The pointer stays good while other names are added, since a rehash of the map does not relocate
// its elements, and dies with the removal of its own entry.
const WorkflowEntry* WorkflowRegistry::get(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

Result<const WorkflowEntry*, VelderError> WorkflowRegistry::find(std::string_view name) const {
  const WorkflowEntry* entry = get(name);
  if (entry == nullptr) return std::unexpected(not_found(name));
  return entry;
}

std::vector<std::string> WorkflowRegistry::list() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

std::vector<std::string> WorkflowRegistry::sorted_names() const {
  std::vector<std::string> names = list();
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::shared_ptr<const HandlerDef>> workflow_handler_defs(const WorkflowRegistry& registry,
                                                                     std::shared_ptr<const WorkflowRunner> runner) {
  std::vector<std::string> names = registry.sorted_names();
  std::vector<std::shared_ptr<const HandlerDef>> defs;
  defs.reserve(names.size());
  for (std::string& name : names) {
    const WorkflowEntry* entry = registry.get(name);
    // Captures shared pointers, not the entry, so a call still works after the entry has left the
    // registry. Each call passes fresh copies to run_workflow, which lets one handler serve many
    // requests.
    auto call = [runner, workflow = entry->workflow](ValueMap inputs) {
      return run_workflow(runner, workflow, std::move(inputs));
    };
    defs.push_back(std::make_shared<const HandlerDef>(
        HandlerDef{std::move(name), entry->description, make_handler(std::move(call)), nullptr}));
  }
  return defs;
}

}  // namespace verided::velder
