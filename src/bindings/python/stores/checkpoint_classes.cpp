/*
 * Defines two Python classes over plain C++ values: a checkpoint policy, which holds one enum
 * value, and a checkpoint, which owns a whole record. The free functions in the unnamed namespace
 * do the work, and the two define() functions at the end bind them by address as constructor,
 * attributes and repr. Policy text becomes an enum value on construction and text again on
 * reading, both through one switch. A checkpoint made from Python gets its record from the infra
 * layer, and the accessors only read it.
 */
#include "bindings/python/stores/checkpoint_classes.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"

namespace verided::py::stores {

namespace {

using core::text_forms::string_debug;

// The one place that spells the policy names: parsing, the kind attribute and the repr all go
// through it. The views point at string literals, so they stay valid for the life of the program.
std::string_view policy_text(CheckpointPolicyKind kind) {
  switch (kind) {
    case CheckpointPolicyKind::Never: return "never";
    case CheckpointPolicyKind::PerLevel: return "per_level";
    case CheckpointPolicyKind::PerNode: return "per_node";
  }
  // Reached only when kind holds a value outside the three enumerators; without it such a call
  // would run off the end of the function, which is undefined behaviour.
  return "never";
}

std::expected<CheckpointPolicyObject, ErrorValue> make_policy(std::string_view kind) {
  // Parses by comparing the input with the text of each kind, so "per_node" fails on PerLevel,
  // then matches PerNode. The match is exact: "Per_Node" ends in the error below. A new enumerator
  // must be added to this list as well as to the switch, or Python could not construct it.
  for (auto k : {CheckpointPolicyKind::PerLevel, CheckpointPolicyKind::PerNode, CheckpointPolicyKind::Never}) {
    if (kind == policy_text(k)) return CheckpointPolicyObject{k};
  }
  return std::unexpected(value_error(
      "checkpoint policy must be 'never', 'per_level', or 'per_node', got " + string_debug(kind)));
}

std::string policy_kind(const CheckpointPolicyObject& p) { return std::string(policy_text(p.kind)); }

std::string policy_repr(const CheckpointPolicyObject& p) {
  return "CheckpointPolicy(" + string_debug(policy_text(p.kind)) + ")";
}

CheckpointObject make_checkpoint(std::string run_id, std::string workflow_hash) {
  // A version-2 record always carries its (here empty) gate record; without it the record
  // would fail its own version check when read back.
  return CheckpointObject{infra::WorkflowCheckpoint::create(std::move(run_id), std::move(workflow_hash))};
}

std::string checkpoint_id(const CheckpointObject& c) { return c.record.checkpoint_id; }
std::string run_id(const CheckpointObject& c) { return c.record.run_id; }
std::string workflow_hash(const CheckpointObject& c) { return c.record.workflow_hash; }
std::uint64_t current_level(const CheckpointObject& c) { return c.record.current_level; }
std::uint64_t version(const CheckpointObject& c) { return c.record.version; }
std::string created_at(const CheckpointObject& c) { return c.record.created_at; }
std::vector<std::string> pending_node_ids(const CheckpointObject& c) { return c.record.pending_node_ids; }

// Builds a new outer dict on each call, so adding or dropping keys in the result leaves the record
// unchanged. An empty PyRef means failure; a record with no completed nodes gives an empty dict
// instead.
PyRef completed_nodes(const CheckpointObject& c) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [node_id, outputs] : c.record.completed_nodes) {
    PyRef inner = value_map_to_py_dict(outputs);
    if (!inner) return {};
    PyRef key = PyRef::steal(ToPython<std::string_view>::convert(node_id));
    // PyDict_SetItem takes its own references to key and value, so both PyRefs still release
    // theirs at the end of each pass. On failure the early return also drops the partly filled
    // dict.
    if (!key || PyDict_SetItem(dict.get(), key.get(), inner.get()) < 0) return {};
  }
  return dict;
}

// Shows node counts rather than contents, which keeps the text short for large runs: a record at
// level 2 with three nodes done and one waiting ends in "level=2, completed=3, pending=1)".
std::string checkpoint_repr(const CheckpointObject& c) {
  return fmt::format("WorkflowCheckpoint(run_id={}, level={}, completed={}, pending={})",
                     string_debug(c.record.run_id), c.record.current_level, c.record.completed_nodes.size(),
                     c.record.pending_node_ids.size());
}

constexpr const char* kPolicyDoc =
    "Controls when the runtime persists workflow checkpoints.\n"
    "\n"
    "Variants: \"never\" (default), \"per_level\", \"per_node\"\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    policy = CheckpointPolicy(\"per_level\")\n"
    "    assert policy.kind == \"per_level\"\n"
    "    ```";

constexpr const char* kCheckpointDoc =
    "Captured state of a workflow execution at a point in time.\n"
    "\n"
    "Contains enough information to resume execution from the exact point\n"
    "where the checkpoint was taken.\n"
    "\n"
    "Args:\n"
    "    run_id: The workflow run ID.\n"
    "    workflow_hash: Hash of the workflow definition.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    cp = WorkflowCheckpoint(\"run-001\", \"abc123\")\n"
    "    assert cp.run_id == \"run-001\"\n"
    "    assert cp.version == 2  # format 2: carries the gate record\n"
    "    ```";

}  // namespace

}  // namespace verided::py::stores

namespace verided::py {

ClassDef<stores::CheckpointPolicyObject> PyClass<stores::CheckpointPolicyObject>::define() {
  using namespace stores;
  ClassDef<CheckpointPolicyObject> def("CheckpointPolicy", kPolicyDoc);
  def.constructor<&make_policy>({"kind"})
      .str<&policy_kind>()
      .field<&policy_kind>("kind", "The policy kind as a string.")
      .repr<&policy_repr>()
      .equality()
      .subclassable();
  return def;
}

ClassDef<stores::CheckpointObject> PyClass<stores::CheckpointObject>::define() {
  using namespace stores;
  ClassDef<CheckpointObject> def("WorkflowCheckpoint", kCheckpointDoc);
  // These names line up by position with the parameters of make_checkpoint. Both parameters are
  // std::string, so a swapped pair would still compile and would exchange run ID and hash.
  def.constructor<&make_checkpoint>({"run_id", "workflow_hash"})
      .field<&checkpoint_id>("checkpoint_id", "The checkpoint ID (UUID).")
      .field<&run_id>("run_id", "The workflow run ID.")
      .field<&workflow_hash>("workflow_hash", "The workflow definition hash.")
      .field<&current_level>("current_level", "The current execution level.")
      .field<&version>("version", "The schema version.")
      .field<&created_at>("created_at", "ISO 8601 timestamp of when the checkpoint was created.")
      .getter<&pending_node_ids>("pending_node_ids", "Node IDs that are still pending.")
      .getter<&completed_nodes>("completed_nodes", "Completed node outputs as a dict of dicts.")
      .repr<&checkpoint_repr>()
      .subclassable();
  return def;
}

}  // namespace verided::py
