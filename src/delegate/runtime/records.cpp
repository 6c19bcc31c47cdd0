/*
 * Appends delegate records as dense JSON to a caller-owned string, and reads a single address
 * back. Composite records write their braces and keys and hand nested values to the same buffer,
 * so output order is simply call order. Nothing here clears the buffer, so text already in it
 * stays in front.
 */
#include "delegate/runtime/records.hpp"

#include "core/json/writer.hpp"
#include "governance/records.hpp"
#include "vrix/record_text.hpp"

namespace verided::delegate::runtime {

// Like its overloads, indexes a name array by the enumerator's number with no range check: the
// value must be a declared enumerator, and the array order must match the enum's.
std::string_view name(RoleLifecycleState state) { return kRoleLifecycleNames[static_cast<std::size_t>(state)]; }
std::string_view name(LifecycleState state) { return kLifecycleNames[static_cast<std::size_t>(state)]; }
std::string_view name(IntentSource source) { return kIntentSourceNames[static_cast<std::size_t>(source)]; }
std::string_view name(BehaviouralOutcome outcome) {
  return kBehaviouralOutcomeNames[static_cast<std::size_t>(outcome)];
}

void write_address(std::string& out, const governance::Address& address) {
  governance::write_address_wire(out, address);
}

void write_capabilities(std::string& out, const std::vector<vrix::Capability>& capabilities) {
  out += '[';
  bool first = true;
  for (vrix::Capability c : capabilities) {
    // The comma goes before each element but the first, so an empty list gives [] and no comma
    // trails.
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, vrix::json_name(c));
  }
  out += ']';
}

void CapabilitySet::write_json(std::string& out) const {
  out += R"({"capabilities":)";
  write_capabilities(out, capabilities);
  out += '}';
}

void RoleScope::write_json(std::string& out) const {
  out += R"({"domain":)";
  write_address(out, domain);
  out += R"(,"capabilities":)";
  capabilities.write_json(out);
  out += '}';
}

void Principal::write_json(std::string& out) const {
  vrix::RecordText w(out);
  w.open().key("agent_id").string(agent_id).close();
}

namespace {

// An absent text still writes null, because the key is already out and needs a value.
void records_optional_text(vrix::RecordText& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

void VoiceAttrs::write_json(std::string& out) const {
  vrix::RecordText w(out);
  w.open().key("display_name");
  records_optional_text(w, display_name);
  w.key("attribution");
  records_optional_text(w, attribution);
  w.close();
}

void ConformanceVectorWire::write_json(std::string& out) const {
  vrix::RecordText w(out);
  w.open();
  w.key("id").string(id);
  w.key("spec_anchor").string(spec_anchor);
  w.key("given").string(given);
  w.key("behaviour").string(behaviour);
  w.key("expected").string(name(expected));
  w.close();
}

void GenesisRecord::write_json(std::string& out) const {
  vrix::RecordText w(out);
  w.open().key("block");
  // The block goes straight into the buffer that w also writes to, so it must come right after its
  // key and before the next one.
  genesis.write_json(out);
  w.key("spec_version").string(spec_version);
  w.key("capabilities").strings(capabilities).close();
}

Result<governance::Address, core::json::Error> address_from_json(std::string_view text) {
  core::json::Reader r(text);
  governance::Address out;
  // The reader must also finish, so text left over after a valid address is refused; the error
  // comes from the reader in both cases.
  if (!governance::read_address_wire(r, out) || !r.finish()) return unexpected(r.take_error());
  return out;
}

}  // namespace verided::delegate::runtime
