// WorkflowCheckpoint: the resumable state of one run at one moment (completed outputs,
// pending node ids, the run's inputs, the level reached, what the gates decided and where a
// declared cycle stands), its JSON form (the payload of every checkpoint store) and the
// faults that make a stored checkpoint unusable for resuming. Plain values: a copy is deep,
// and nothing is shared with the run it describes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/json/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::infra {

// The index of a cycle group in a workflow's condensation.
using CycleGroupId = std::uint32_t;

// The completed outputs of a run: node id to that node's output map. Its order carries no
// meaning.
using NodeOutputs = std::unordered_map<std::string, core::ValueMap>;

// Why a node was skipped: its own gate closed, or every incoming route came from a skipped
// node (`via` names the one through which the skip arrived).
struct SkipReason {
  enum class Kind { GateClosed, TransitivelyGated };
  Kind kind = Kind::GateClosed;
  std::string via;  // TransitivelyGated only

  static SkipReason gate_closed() { return {Kind::GateClosed, {}}; }
  static SkipReason transitively_gated(std::string via) { return {Kind::TransitivelyGated, std::move(via)}; }

  friend bool operator==(const SkipReason&, const SkipReason&) = default;
};

// The gates that ran inert (no predicate). `Complete` lists all of them; after a resume from
// a checkpoint that predates the gate record only `IncompleteBelowResume` can be said.
struct InertGates {
  enum class Kind { Complete, IncompleteBelowResume };
  Kind kind = Kind::Complete;
  std::set<std::string> ids;  // Complete: every inert gate; IncompleteBelowResume: `known`

  static InertGates complete(std::set<std::string> ids = {}) { return {Kind::Complete, std::move(ids)}; }
  static InertGates incomplete_below_resume(std::set<std::string> known) {
    return {Kind::IncompleteBelowResume, std::move(known)};
  }

  friend bool operator==(const InertGates&, const InertGates&) = default;
};

struct CheckpointGateRecord {
  std::map<std::string, SkipReason> skipped;  // ascending by node id
  InertGates inert_gates;

  friend bool operator==(const CheckpointGateRecord&, const CheckpointGateRecord&) = default;
};

struct CheckpointCyclePosition {
  CycleGroupId cycle_id = 0;
  std::uint32_t next_iteration = 0;

  friend bool operator==(const CheckpointCyclePosition&, const CheckpointCyclePosition&) = default;
};

inline constexpr std::uint32_t kCheckpointFormatVersion = 2;

struct WorkflowCheckpoint {
  std::string checkpoint_id;
  std::string run_id;
  std::string workflow_hash;
  NodeOutputs completed_nodes;
  std::vector<std::string> pending_node_ids;
  core::ValueMap workflow_inputs;
  std::uint64_t current_level = 0;
  std::string created_at;
  std::uint32_t version = kCheckpointFormatVersion;
  std::optional<CheckpointGateRecord> gate_record;
  std::optional<CheckpointCyclePosition> cycle_position;

  // A fresh checkpoint of the run: new random id, created now, format 2, an empty gate
  // record (no skips, Complete with no inert gates), everything else empty or zero.
  static WorkflowCheckpoint create(std::string run_id, std::string workflow_hash);

  friend bool operator==(const WorkflowCheckpoint&, const WorkflowCheckpoint&) = default;
};

// The JSON text without whitespace, members in declaration order, absent optionals left
// out. Well-formed records always encode.
std::string encode_checkpoint(const WorkflowCheckpoint& checkpoint);

// Reads a checkpoint from its object or array form; unknown keys are ignored, repeated keys
// refused. The version is not judged here (see CheckpointFault).
Result<WorkflowCheckpoint, core::json::Error> decode_checkpoint(std::string_view text);

// Why a stored checkpoint cannot be resumed.
struct CheckpointFault {
  enum class Kind { PredatesGateRecord, VersionFieldMismatch, UnsupportedVersion, InconsistentRecord };
  Kind kind;
  std::string node_id;        // PredatesGateRecord (unfinished_node_id), InconsistentRecord
  std::uint32_t version = 0;  // UnsupportedVersion

  static CheckpointFault predates_gate_record(std::string unfinished_node_id) {
    return {Kind::PredatesGateRecord, std::move(unfinished_node_id), 0};
  }
  static CheckpointFault version_field_mismatch() { return {Kind::VersionFieldMismatch, {}, 0}; }
  static CheckpointFault unsupported_version(std::uint32_t version) { return {Kind::UnsupportedVersion, {}, version}; }
  static CheckpointFault inconsistent_record(std::string node_id) {
    return {Kind::InconsistentRecord, std::move(node_id), 0};
  }

  // The fault's fixed text, shown last in the CheckpointNotResumable message.
  std::string message() const;
  // PredatesGateRecord { unfinished_node_id: "n" }, VersionFieldMismatch,
  // UnsupportedVersion(7), InconsistentRecord { node_id: "n" }
  std::string debug() const;

  friend bool operator==(const CheckpointFault&, const CheckpointFault&) = default;
};

}  // namespace verided::infra
