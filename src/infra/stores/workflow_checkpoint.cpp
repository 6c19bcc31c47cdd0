/*
 * Writes a WorkflowCheckpoint as JSON by appending each member by hand, and reads it back through
 * private record types whose contents are then moved into the public struct. encode_checkpoint and
 * CheckpointDoc each spell out the member names, so a new field has to be added to both and to the
 * copying in decode_checkpoint. The FieldReader specializations handle the two values whose shape
 * varies: a skip reason is a string or a one-key object, the inert gates are an array or an
 * object. Decoding checks shape only; CheckpointFault supplies the texts for checkpoints that
 * parse but cannot be resumed.
 */
#include "infra/stores/workflow_checkpoint.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/result_try.hpp"
#include "core/time.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"

namespace verided::infra {

namespace {

// The set is ordered, so equal sets give equal text: ids inserted as b, a come out as ["a","b"],
// and an empty set as [].
void write_id_array(std::string& out, const std::set<std::string>& ids) {
  out.push_back('[');
  bool first = true;
  for (const auto& id : ids) {
    if (!first) out.push_back(',');
    first = false;
    core::json::write_string(out, id);
  }
  out.push_back(']');
}

// ---- Reading: the record shapes, with wrapper types for the fields that need their own
// readers. They live in this file only.

struct OutputsField {
  NodeOutputs value;
};
struct SkippedField {
  std::map<std::string, SkipReason> value;
};
// Needs its own reader because the JSON carries no tag for the kind; only the shape of the value
// tells the two apart.
struct InertGatesField {
  InertGates value;
};
// The inner object of {"TransitivelyGated":{"via":"n1"}}. The SkipReason reader consumes the outer
// key itself, so only `via` is left for this record.
struct ViaBody {
  std::string via;
  static constexpr auto json_record() {
    return core::json::record<ViaBody>("variant SkipReason::TransitivelyGated", core::json::required("via", &ViaBody::via));
  }
};
struct IncompleteBody {
  std::vector<std::string> known;
  static constexpr auto json_record() {
    return core::json::record<IncompleteBody>("variant InertGates::IncompleteBelowResume",
                                        core::json::required("incomplete_below_resume", &IncompleteBody::known));
  }
};
// Both members are required once the record is present: a gate record lacking inert_gates is
// refused, not taken for one with no inert gates.
struct GateRecordDoc {
  SkippedField skipped;
  InertGatesField inert_gates;
  static constexpr auto json_record() {
    return core::json::record<GateRecordDoc>("CheckpointGateRecord", core::json::required("skipped", &GateRecordDoc::skipped),
                                       core::json::required("inert_gates", &GateRecordDoc::inert_gates));
  }
};
struct CyclePositionDoc {
  std::uint32_t cycle_id = 0;
  std::uint32_t next_iteration = 0;
  static constexpr auto json_record() {
    return core::json::record<CyclePositionDoc>("CheckpointCyclePosition",
                                          core::json::required("cycle_id", &CyclePositionDoc::cycle_id),
                                          core::json::required("next_iteration", &CyclePositionDoc::next_iteration));
  }
};
// The zero defaults do not stand in for missing members: all but the last two are required, so a
// text without `version` fails to decode instead of yielding version 0.
struct CheckpointDoc {
  std::string checkpoint_id;
  std::string run_id;
  std::string workflow_hash;
  OutputsField completed_nodes;
  std::vector<std::string> pending_node_ids;
  core::ValueMap workflow_inputs;
  std::uint64_t current_level = 0;
  std::string created_at;
  std::uint32_t version = 0;
  // An absent record and an empty one mean different things: absent leaves the gates' decisions
  // unknown, empty says that nothing was skipped.
  std::optional<GateRecordDoc> gate_record;
  std::optional<CyclePositionDoc> cycle_position;
  static constexpr auto json_record() {
    using D = CheckpointDoc;
    return core::json::record<D>(
        "WorkflowCheckpoint", core::json::required("checkpoint_id", &D::checkpoint_id), core::json::required("run_id", &D::run_id),
        core::json::required("workflow_hash", &D::workflow_hash), core::json::required("completed_nodes", &D::completed_nodes),
        core::json::required("pending_node_ids", &D::pending_node_ids),
        core::json::required("workflow_inputs", &D::workflow_inputs), core::json::required("current_level", &D::current_level),
        core::json::required("created_at", &D::created_at), core::json::required("version", &D::version),
        core::json::optional_member("gate_record", &D::gate_record),
        core::json::optional_member("cycle_position", &D::cycle_position));
  }
};

// Quoted in the unknown-variant errors below; keep it in step with the names the SkipReason reader
// compares against.
constexpr std::string_view kSkipVariants = "`GateClosed` or `TransitivelyGated`";

}  // namespace
}  // namespace verided::infra

namespace verided::core::json {

// C++ wants an explicit specialization declared before its first use, so these readers stand after
// the record types and before decode_checkpoint, which reaches them through read<CheckpointDoc>.
template <>
struct FieldReader<infra::OutputsField> {
  static bool read(Reader& r, infra::OutputsField& out) { return read_field(r, out.value); }
};

// Accepts "GateClosed", {"GateClosed":null} and {"TransitivelyGated":{"via":"n1"}}.
// encode_checkpoint writes the first and the last; the null form is accepted on reading only.
template <>
struct FieldReader<infra::SkipReason> {
  static bool read(Reader& r, infra::SkipReason& out) {
    const int c = r.peek();
    if (c < 0) return r.fail_peek(msg::kEofValue);
    if (c == '"') {
      r.bump();
      std::string_view name;
      if (!r.parse_string(name)) return false;
      if (name == "GateClosed") {
        out = infra::SkipReason::gate_closed();
        return true;
      }
      // A known name in the wrong form: this variant needs its `via`, which a bare string cannot
      // carry, so the error differs from the one for an unknown name.
      if (name == "TransitivelyGated") {
        return r.fail_here("invalid type: unit variant, expected struct variant SkipReason::TransitivelyGated");
      }
      return r.fail_here(fmt::format("unknown variant `{}`, expected {}", name, infra::kSkipVariants));
    }
    if (c != '{') return r.fail_peek(msg::kExpectedValue);
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    bool more;
    std::string_view key;
    if (!r.map_next_key(first, more, key)) return false;
    // An empty object names no variant.
    if (!more) return r.fail_peek(msg::kExpectedValue);
    if (key == "GateClosed") {
      if (!r.map_colon()) return false;
      // The first letter of `null` is checked and consumed here, which is why parse_ident is given
      // only the remaining "ull".
      const int v = r.peek();
      if (v != 'n') return r.invalid_type("unit variant");
      r.bump();
      if (!r.parse_ident("ull")) return false;
      out = infra::SkipReason::gate_closed();
    } else if (key == "TransitivelyGated") {
      if (!r.map_colon()) return false;
      infra::ViaBody body;
      if (!read_field(r, body)) return false;
      out = infra::SkipReason::transitively_gated(std::move(body.via));
    } else {
      return r.fail_here(fmt::format("unknown variant `{}`, expected {}", key, infra::kSkipVariants));
    }
    // The object must close after its single key; a second variant beside the first is an error.
    if (!r.map_end()) return false;
    r.leave_nested();
    return true;
  }
};

template <>
struct FieldReader<infra::SkippedField> {
  static bool read(Reader& r, infra::SkippedField& out) { return read_field(r, out.value); }
};

// Tried as a bare array of ids (Complete), then as the IncompleteBelowResume object; a value
// that is no well-formed JSON fails with the reader's own error.
template <>
struct FieldReader<infra::InertGatesField> {
  static bool read(Reader& r, infra::InertGatesField& out) {
    if (r.peek() < 0) return r.fail_peek(msg::kEofValue);
    // The value is stepped over before it is interpreted. Both attempts below then parse the same
    // slice from its start, and this reader is already past the value whichever of them succeeds.
    const std::size_t start = r.pos();
    if (!r.skip_value()) return false;
    const std::string_view slice = r.text().substr(start, r.pos() - start);
    // Ids repeated in the array collapse in the set: ["a","a"] gives one gate. An empty array
    // gives Complete with no gates.
    if (auto ids = core::json::read<std::vector<std::string>>(slice)) {
      out.value = infra::InertGates::complete(std::set<std::string>(ids->begin(), ids->end()));
      return true;
    }
    // Records can also be read from an array, so [["a"]], which fails as a list of strings, could
    // pass here as an IncompleteBody in array form. Testing for the opening brace restricts this
    // variant to the object form.
    if (auto body = core::json::read<infra::IncompleteBody>(slice); body && slice.front() == '{') {
      out.value = infra::InertGates::incomplete_below_resume(std::set<std::string>(body->known.begin(), body->known.end()));
      return true;
    }
    return r.fail_here("data did not match any variant of untagged enum InertGates");
  }
};

}  // namespace verided::core::json

namespace verided::infra {

// The hash is stored as given, and completed_nodes, pending_node_ids and current_level are left
// for the caller to fill in.
WorkflowCheckpoint WorkflowCheckpoint::create(std::string run_id, std::string workflow_hash) {
  WorkflowCheckpoint c;
  c.checkpoint_id = core::Uuid::new_v4().to_string();
  c.run_id = std::move(run_id);
  c.workflow_hash = std::move(workflow_hash);
  c.created_at = core::utc_now_rfc3339();
  c.version = kCheckpointFormatVersion;
  // Engages the optional, so even a checkpoint with no skips encodes a gate_record member. Without
  // this, a version 2 checkpoint would be written with no gate record at all.
  c.gate_record = CheckpointGateRecord{};
  return c;
}

// Writes the fields as they stand and compares none of them: version is not adjusted to whether a
// gate record is present. `first` is reset before each list so that its first element gets no
// leading comma.
std::string encode_checkpoint(const WorkflowCheckpoint& c) {
  std::string out;
  out.reserve(256);
  out += "{\"checkpoint_id\":";
  core::json::write_string(out, c.checkpoint_id);
  out += ",\"run_id\":";
  core::json::write_string(out, c.run_id);
  out += ",\"workflow_hash\":";
  core::json::write_string(out, c.workflow_hash);
  out += ",\"completed_nodes\":{";
  bool first = true;
  // completed_nodes is an unordered map, so two equal checkpoints may encode their nodes in
  // different orders. Compare decoded values, not texts.
  for (const auto& [node_id, outputs] : c.completed_nodes) {
    if (!first) out.push_back(',');
    first = false;
    core::json::write_string(out, node_id);
    out.push_back(':');
    core::json::write(out, outputs);
  }
  out += "},\"pending_node_ids\":[";
  first = true;
  for (const auto& id : c.pending_node_ids) {
    if (!first) out.push_back(',');
    first = false;
    core::json::write_string(out, id);
  }
  out += "],\"workflow_inputs\":";
  core::json::write(out, c.workflow_inputs);
  out += ",\"current_level\":";
  core::json::write_unsigned(out, c.current_level);
  out += ",\"created_at\":";
  core::json::write_string(out, c.created_at);
  out += ",\"version\":";
  core::json::write_unsigned(out, c.version);
  if (c.gate_record) {
    out += ",\"gate_record\":{\"skipped\":{";
    first = true;
    for (const auto& [node_id, reason] : c.gate_record->skipped) {
      if (!first) out.push_back(',');
      first = false;
      core::json::write_string(out, node_id);
      // `via` is written only for TransitivelyGated; whatever it holds on a GateClosed reason is
      // lost in a round trip.
      if (reason.kind == SkipReason::Kind::GateClosed) {
        out += ":\"GateClosed\"";
      } else {
        out += ":{\"TransitivelyGated\":{\"via\":";
        core::json::write_string(out, reason.via);
        out += "}}";
      }
    }
    out += "},\"inert_gates\":";
    const InertGates& gates = c.gate_record->inert_gates;
    // The kind survives only through the shape: ids {a} become ["a"] when Complete, else
    // {"incomplete_below_resume":["a"]}.
    if (gates.kind == InertGates::Kind::Complete) {
      write_id_array(out, gates.ids);
    } else {
      out += "{\"incomplete_below_resume\":";
      write_id_array(out, gates.ids);
      out.push_back('}');
    }
    out.push_back('}');
  }
  if (c.cycle_position) {
    out += ",\"cycle_position\":{\"cycle_id\":";
    core::json::write_unsigned(out, c.cycle_position->cycle_id);
    out += ",\"next_iteration\":";
    core::json::write_unsigned(out, c.cycle_position->next_iteration);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// The first parse or shape error is returned before any checkpoint is built. After that the
// strings and maps are moved out of the parsed document, not copied.
Result<WorkflowCheckpoint, core::json::Error> decode_checkpoint(std::string_view text) {
  VERIDED_TRY(doc, core::json::read<CheckpointDoc>(text));
  WorkflowCheckpoint c;
  c.checkpoint_id = std::move(doc->checkpoint_id);
  c.run_id = std::move(doc->run_id);
  c.workflow_hash = std::move(doc->workflow_hash);
  c.completed_nodes = std::move(doc->completed_nodes.value);
  c.pending_node_ids = std::move(doc->pending_node_ids);
  c.workflow_inputs = std::move(doc->workflow_inputs);
  c.current_level = doc->current_level;
  c.created_at = std::move(doc->created_at);
  c.version = doc->version;
  // Left disengaged when the member was absent, so a caller can still tell an older checkpoint
  // from one whose gates skipped nothing.
  if (doc->gate_record) {
    c.gate_record = CheckpointGateRecord{std::move(doc->gate_record->skipped.value),
                                         std::move(doc->gate_record->inert_gates.value)};
  }
  if (doc->cycle_position) {
    c.cycle_position = CheckpointCyclePosition{doc->cycle_position->cycle_id, doc->cycle_position->next_iteration};
  }
  return c;
}

// Only the fields belonging to the kind enter the text: node_id for PredatesGateRecord and
// InconsistentRecord, version for UnsupportedVersion.
std::string CheckpointFault::message() const {
  switch (kind) {
    case Kind::PredatesGateRecord:
      return fmt::format(
          "it predates the gate record (format 1) and node '{}' below the resume level did not complete, so whether "
          "the run declined it cannot be known; restart the run from the beginning and delete this run's checkpoints",
          node_id);
    case Kind::VersionFieldMismatch: return "its format version and its gate record disagree (hand-edited or corrupt)";
    case Kind::UnsupportedVersion: return fmt::format("format version {} is not supported", version);
    case Kind::InconsistentRecord:
      return fmt::format(
          "its gate record names node '{}', which the checkpoint contradicts (absent from the workflow, or recorded "
          "as both declined and completed)",
          node_id);
  }
  // Reached only when `kind` holds a value outside the enum; the switch returns for each named
  // one.
  return {};
}

// Doubled braces are fmt's escape for literal ones. The id passes through string_debug, whereas
// message() inserts it raw between single quotes.
std::string CheckpointFault::debug() const {
  switch (kind) {
    case Kind::PredatesGateRecord:
      return fmt::format("PredatesGateRecord {{ unfinished_node_id: {} }}", core::text_forms::string_debug(node_id));
    case Kind::VersionFieldMismatch: return "VersionFieldMismatch";
    case Kind::UnsupportedVersion: return fmt::format("UnsupportedVersion({})", version);
    case Kind::InconsistentRecord:
      return fmt::format("InconsistentRecord {{ node_id: {} }}", core::text_forms::string_debug(node_id));
  }
  return {};
}

}  // namespace verided::infra
