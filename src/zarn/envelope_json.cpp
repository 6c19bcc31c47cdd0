/*
 * Converts role and task envelopes between JSON text and the governance records, and writes
 * addresses and effective snapshots. Reading goes through wire structs that state which keys are
 * required, and their fields are then moved into the governance types, where some of the same
 * fields are optional. The readers for the engine try the plain reader first and make a second
 * pass only when the gradient thresholds alone may be at fault. Writers append to one string by
 * hand, so their key order has to be kept in step with the wire structs.
 */
#include "zarn/envelope_json.hpp"

#include <cstdint>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "core/time.hpp"
#include "governance/records.hpp"

namespace verided::zarn {

namespace envelope_json_ops {

using governance::Address;
using vrix::constraints::ConstraintEnvelope;

// The records as their JSON forms lay them out: every address present, the expiry required,
// timestamps in the relaxed RFC 3339 form.
struct RoleEnvelopeWire {
  Address role_address;
  ConstraintEnvelope envelope;
  Address set_by;
  std::uint64_t version = 0;
  core::UtcNanos created_at{};
  core::UtcNanos modified_at{};
  // The one key of this record that may be missing; the reader then leaves it false.
  bool allow_bridge = false;

  static constexpr auto json_record() {
    using T = RoleEnvelopeWire;
    namespace j = core::json;
    // The order matters as well as the names, because a record may also arrive as an array of its
    // values, which are matched by position. Moving an entry changes the meaning of such arrays
    // and parts the reader from role_envelope_json.
    return j::record<T>("RoleEnvelope", j::required("role_address", &T::role_address),
                        j::required("envelope", &T::envelope), j::required("set_by", &T::set_by),
                        j::required("version", &T::version),
                        j::with_reader(j::required("created_at", &T::created_at), &j::read_relaxed_time),
                        j::with_reader(j::required("modified_at", &T::modified_at), &j::read_relaxed_time),
                        j::optional("allow_bridge", &T::allow_bridge));
  }
};

struct TaskEnvelopeWire {
  std::string task_id;
  Address role_address;
  ConstraintEnvelope envelope;
  // A plain instant, whereas governance::TaskEnvelope holds an optional one: a text without an
  // expiry is refused here instead of becoming a task that never ends.
  core::UtcNanos expires_at{};
  Address created_by;

  static constexpr auto json_record() {
    using T = TaskEnvelopeWire;
    namespace j = core::json;
    // Same order as the keys in task_envelope_json; keep the two together when adding a field.
    return j::record<T>("TaskEnvelope", j::required("task_id", &T::task_id),
                        j::required("role_address", &T::role_address), j::required("envelope", &T::envelope),
                        j::with_reader(j::required("expires_at", &T::expires_at), &j::read_relaxed_time),
                        j::required("created_by", &T::created_by));
  }
};

// Writes the key and its colon only. The caller puts the comma before it and must follow it with
// exactly one value.
void write_key(std::string& out, std::string_view key) {
  core::json::write_string(out, key);
  out.push_back(':');
}

void write_instant(std::string& out, core::UtcNanos at) {
  core::json::write_string(out, core::iso8601_z(core::UtcTime::from(at)));
}

// A record built in code may lack an address its JSON form always has: written as null.
void write_optional_address(std::string& out, const std::optional<Address>& address) {
  // The caller has already written the key, so some value must follow for the text to stay valid
  // JSON.
  if (address)
    write_address_json(out, *address);
  else
    out += "null";
}

// When `json` failed to read only because its envelope's gradient thresholds break their
// rules: those thresholds as read, and the text without them.
struct ThresholdsApart {
  vrix::GradientThresholdsUnchecked thresholds;
  std::string rest;
};

// Returns a value only when the thresholds are present, can be read as numbers of their type, and
// break the gradient rules. Any other case gives nullopt, which tells read_for_engine to keep the
// first error.
std::optional<ThresholdsApart> thresholds_apart(std::string_view json) {
  auto doc = core::json::parse(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  // Points into doc, so the erase further down changes the document that is dumped at the end.
  core::json::Json* envelope = doc->as_object().find("envelope");
  if (envelope == nullptr || !envelope->is_object()) return std::nullopt;
  const core::json::Json* raw = envelope->find("gradient_thresholds");
  if (raw == nullptr || raw->is_null()) return std::nullopt;
  // The unchecked type reads the values without applying the rules between them, which is what
  // lets broken thresholds be carried on to the engine.
  auto thresholds = core::json::read_document<vrix::GradientThresholdsUnchecked>(*raw);
  if (!thresholds) return std::nullopt;
  // A result that tests true here means a rule is broken; thresholds that pass cannot be the
  // reason the record failed to read.
  if (vrix::validate_gradient(thresholds->auto_approve, thresholds->flag, thresholds->hold,
                              thresholds->confidence_threshold)) {
    return std::nullopt;  // they keep their rules: the fault lies elsewhere
  }
  // The erase ends the life of what raw points to, so the thresholds must have been read before
  // it.
  envelope->as_object().erase("gradient_thresholds");
  return ThresholdsApart{std::move(*thresholds), doc->dump()};
}

// Reads a record in up to two passes with the same reader. A sound text takes one pass and has no
// unchecked thresholds; one whose only fault is its thresholds is read again without them, and
// they are returned beside the record.
template <class Record>
Result<EnvelopeForEngine<Record>, core::json::Error> read_for_engine(
    std::string_view json, Result<Record, core::json::Error> (*read)(std::string_view)) {
  auto whole = read(json);
  if (whole) return EnvelopeForEngine<Record>{std::move(*whole), std::nullopt};
  auto apart = thresholds_apart(json);
  if (!apart) return unexpected(std::move(whole.error()));
  auto rest = read(apart->rest);
  // A second failure means the record has another fault too. The first error is returned because
  // it concerns the text the caller supplied, not the shortened one made here.
  if (!rest) return unexpected(std::move(whole.error()));
  return EnvelopeForEngine<Record>{std::move(*rest), std::move(apart->thresholds)};
}

}  // namespace envelope_json_ops

Result<EnvelopeForEngine<governance::RoleEnvelope>, core::json::Error> read_role_envelope_for_engine(
    std::string_view json) {
  // The plain reader is passed in, so both passes apply the same key and type rules as
  // read_role_envelope.
  return envelope_json_ops::read_for_engine<governance::RoleEnvelope>(json, &read_role_envelope);
}

Result<EnvelopeForEngine<governance::TaskEnvelope>, core::json::Error> read_task_envelope_for_engine(
    std::string_view json) {
  return envelope_json_ops::read_for_engine<governance::TaskEnvelope>(json, &read_task_envelope);
}

void write_address_json(std::string& out, const governance::Address& address) {
  out += "{\"segments\":[";
  bool first = true;
  // The comma goes before each segment but the first, so one segment gives no comma and an address
  // without segments gives {"segments":[]}.
  for (const governance::AddressSegment& segment : address.segments()) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"node_type\":";
    core::json::write_string(out, governance::node_type_name(segment.node_type));
    out += ",\"sequence\":";
    core::json::write_unsigned(out, segment.sequence);
    out.push_back('}');
  }
  out += "]}";
}

std::string effective_snapshot_json(const governance::EffectiveEnvelopeSnapshot& snapshot) {
  std::string out = "{\"envelope\":";
  snapshot.envelope.write_json(out);
  out += ",\"chain\":[";
  // An empty chain is written as [], and the order of the addresses is kept.
  for (std::size_t i = 0; i < snapshot.chain.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_address_json(out, snapshot.chain[i]);
  }
  out += "],\"version_hash\":[";
  // The hash goes out as an array of decimal numbers, not as hex text: elements 1, 10 and 255
  // become 1,10,255.
  for (std::size_t i = 0; i < snapshot.version_hash.size(); ++i) {
    if (i > 0) out.push_back(',');
    core::json::write_unsigned(out, snapshot.version_hash[i]);
  }
  out += "],\"computed_at\":";
  envelope_json_ops::write_instant(out, snapshot.computed_at);
  out.push_back('}');
  return out;
}

Result<governance::RoleEnvelope, core::json::Error> read_role_envelope(std::string_view json) {
  using namespace envelope_json_ops;
  // Returns the reader's error at once on failure, so a partly filled record never leaves this
  // function.
  VERIDED_TRY(wire, core::json::read<RoleEnvelopeWire>(json));
  governance::RoleEnvelope out;
  out.role_address = std::move(wire->role_address);
  out.envelope = std::move(wire->envelope);
  out.version = wire->version;
  // set_by is optional in the governance record but required in the JSON, so a record that was
  // read always has it.
  out.set_by = std::move(wire->set_by);
  out.created_at = wire->created_at;
  out.modified_at = wire->modified_at;
  out.allow_bridge = wire->allow_bridge;
  return out;
}

Result<governance::TaskEnvelope, core::json::Error> read_task_envelope(std::string_view json) {
  using namespace envelope_json_ops;
  VERIDED_TRY(wire, core::json::read<TaskEnvelopeWire>(json));
  governance::TaskEnvelope out;
  out.task_id = std::move(wire->task_id);
  out.role_address = std::move(wire->role_address);
  out.envelope = std::move(wire->envelope);
  // Always sets the optional expiry, since the wire struct could not have been read without one.
  out.expires_at = wire->expires_at;
  out.created_by = std::move(wire->created_by);
  return out;
}

// Builds the object by hand in the order of RoleEnvelopeWire. Each value is followed by a comma
// except the last, so a new key at the end also needs a comma after allow_bridge.
std::string role_envelope_json(const governance::RoleEnvelope& envelope) {
  using namespace envelope_json_ops;
  std::string out = "{";
  write_key(out, "role_address");
  write_address_json(out, envelope.role_address);
  out.push_back(',');
  write_key(out, "envelope");
  envelope.envelope.write_json(out);
  out.push_back(',');
  write_key(out, "set_by");
  write_optional_address(out, envelope.set_by);
  out.push_back(',');
  write_key(out, "version");
  core::json::write_unsigned(out, envelope.version);
  out.push_back(',');
  write_key(out, "created_at");
  write_instant(out, envelope.created_at);
  out.push_back(',');
  write_key(out, "modified_at");
  write_instant(out, envelope.modified_at);
  out.push_back(',');
  write_key(out, "allow_bridge");
  out += envelope.allow_bridge ? "true" : "false";
  out.push_back('}');
  return out;
}

std::string task_envelope_json(const governance::TaskEnvelope& envelope) {
  using namespace envelope_json_ops;
  std::string out = "{";
  write_key(out, "task_id");
  core::json::write_string(out, envelope.task_id);
  out.push_back(',');
  write_key(out, "role_address");
  write_address_json(out, envelope.role_address);
  out.push_back(',');
  write_key(out, "envelope");
  envelope.envelope.write_json(out);
  out.push_back(',');
  write_key(out, "expires_at");
  // A record built in code may have no expiry; it is written as null so that the key is still
  // present.
  if (envelope.expires_at)
    write_instant(out, *envelope.expires_at);
  else
    out += "null";
  out.push_back(',');
  write_key(out, "created_by");
  write_optional_address(out, envelope.created_by);
  out.push_back('}');
  return out;
}

}  // namespace verided::zarn
