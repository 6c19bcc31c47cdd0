/*
 * Exposes the native pseudo-agent to Python, so that a human identity paired with a key can sign
 * decisions. An agent is built from an origin and a key pair or from a config object, and the
 * decision methods then call the native agent it wraps. Each of them converts its Python input
 * first, passes the current time along with the decision, and turns the result into a dict or a
 * list of id strings. Failures come back as error values at the step where they occur. The agent
 * itself is only read by these methods; the one object changed is the delegation chain passed in
 * for revocation.
 */
#include "bindings/python/vrix/vrix_pseudo_agent.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/vrix/vrix_chain.hpp"
#include "bindings/python/vrix/vrix_delegation.hpp"
#include "bindings/python/vrix/vrix_frame.hpp"
#include "bindings/python/vrix/vrix_human_origin.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"

namespace verided::py::vrix {

namespace vrix_pseudo_agent_ops {

// The decisions listed here and the calls in the example have to stay in step with the names and
// argument order registered in `define()`.
constexpr const char* kPseudoAgentDoc =
    "The human-authority runtime: the only entry point for human decisions into trust chains.\n"
    "\n"
    "Wraps the protocol's pseudo-agent; every method delegates to it, which signs the\n"
    "decision with the operator's Ed25519 key and returns a cryptographically attested\n"
    "record. The binding only converts inputs and outputs.\n"
    "\n"
    "Supported decisions (each returns a signed record as a dict):\n"
    "\n"
    "- `override_block`: override a blocked capability with a justification.\n"
    "- `approve_escalation`: approve a posture escalation for an agent.\n"
    "- `revoke_all_delegations`: withdraw every delegation this human issued on a chain.\n"
    "\n"
    "Example:\n"
    "    human = VrixPseudoAgent(VrixHumanOrigin(\"alice@example.com\", \"admin\"), VrixKeyPair.generate())\n"
    "    record = human.override_block(\"tool_call\", \"incident 42\")\n"
    "    approval = human.approve_escalation(\"agent-7\", \"reviewed\")\n"
    "    revoked = human.revoke_all_delegations(chain)";

// The keys named here are the ones `override_block` puts into its dict; adding or renaming one
// there means editing this text too.
constexpr const char* kOverrideDoc =
    "Overrides a blocked capability with a signed human justification.\n"
    "\n"
    "Delegates to the protocol's pseudo-agent and returns a dict with the signed override:\n"
    "`override_id`, `capability`, `authorized_by` (identity), `authorized_at` (RFC 3339),\n"
    "`justification`, `expires_at` (optional RFC 3339) and `signature` (hex).";

constexpr const char* kEscalationDoc =
    "Approves a trust escalation (for example promoting an agent's posture) with a signed\n"
    "human attestation.\n"
    "\n"
    "Delegates to the protocol's pseudo-agent and returns a dict with `hold_id` (synthetic),\n"
    "`approved_by` (identity), `approved_at` (RFC 3339), `conditions` (the justification)\n"
    "and `signature` (hex).";

constexpr const char* kRevokeDoc =
    "Withdraws every active delegation this human's identity issued on the given chain,\n"
    "cascading to sub-delegations.\n"
    "\n"
    "For each active delegation whose `delegator` matches the origin identity it calls the\n"
    "chain's own cascading revoke, so the revocation semantics are exactly the chain's and\n"
    "this method only selects the set. Returns the revoked delegation ids in revocation order.";

// The tick length of `system_clock` differs between platforms, so the cast gives the native calls
// one fixed nanosecond type.
core::UtcNanos now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

PyPseudoAgent new_agent(const PyHumanOrigin& origin, const PyKeyPair& keypair) {
  return {native::PseudoAgent(origin.origin, keypair.key)};
}

// Gives the same kind of agent as the constructor, with the origin and key both taken from one
// config object.
PyPseudoAgent from_config(const PyPseudoAgentConfig& config) {
  return {native::PseudoAgent(config.origin, config.key)};
}

PyHumanOrigin origin(const PyPseudoAgent& self) { return {self.agent.origin()}; }

// Derives the public half from the agent's key at each call, so no second copy is stored that
// could fall out of step.
std::string verifying_key_hex(const PyPseudoAgent& self) {
  return native::keys::to_hex(self.agent.key().public_key());
}

// All input is checked before the agent is asked to sign, so an unknown capability or an
// unreadable expiry never produces a signed record.
std::expected<PyRef, ErrorValue> override_block(const PyPseudoAgent& self, std::string capability,
                                                std::string justification, std::optional<std::string> expires_at) {
  // The parsed value serves only as a check. What goes to the agent is the caller's original
  // string, moved in further down.
  auto known = parse_capability_name(capability);
  if (!known) return std::unexpected(std::move(known.error()));
  std::optional<core::UtcNanos> expiry;
  if (expires_at) {
    // Expects RFC 3339 text such as "2030-01-01T00:00:00Z". An omitted argument leaves `expiry`
    // empty, while an empty string is still parsed as a timestamp.
    auto parsed = core::parse_rfc3339(*expires_at);
    if (!parsed) return std::unexpected(value_error("invalid expires_at: " + parsed.error()));
    expiry = *parsed;
  }
  auto record = typed(self.agent.override_block(std::move(capability), std::move(justification), expiry, now()));
  if (!record) return std::unexpected(std::move(record.error()));
  // The expiry is read from the returned record and not from the argument, so the dict shows what
  // the agent recorded, in the same time format as `authorized_at`.
  std::optional<std::string> expiry_text;
  if (record->expires_at) expiry_text = native::pseudo_agent_time(*record->expires_at);
  PyRef dict = DictBuilder()
                   .add("override_id", record->override_id.to_string())
                   .add("capability", record->capability)
                   .add("authorized_by", record->authorized_by)
                   .add("authorized_at", native::pseudo_agent_time(record->authorized_at))
                   .add("justification", record->justification)
                   .add("expires_at", std::move(expiry_text))
                   .add("signature", record->signature.to_hex())
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Follows the path of `override_block`: check, sign, then copy the record into a dict. That dict
// has no key for the agent id, so a caller who needs it must keep it alongside.
std::expected<PyRef, ErrorValue> approve_escalation(const PyPseudoAgent& self, std::string agent_id,
                                                    std::string justification) {
  // Refused before signing, so no approval is issued that names no agent. Only the empty string is
  // caught here; a blank one passes this test.
  if (agent_id.empty()) return std::unexpected(value_error("agent ID must not be empty"));
  auto record = typed(self.agent.approve_escalation(agent_id, std::move(justification), now()));
  if (!record) return std::unexpected(std::move(record.error()));
  PyRef dict = DictBuilder()
                   .add("hold_id", record->hold_id.to_string())
                   .add("approved_by", record->approved_by)
                   .add("approved_at", native::pseudo_agent_time(record->approved_at))
                   .add("conditions", record->conditions)
                   .add("signature", record->signature.to_hex())
                   .finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The identity is not a parameter: the native agent uses its own origin, unlike `revoke_by_human`
// on the facade, which takes the delegator id from the caller. The chain is changed in place, and
// the ids keep the order in which the agent returned them.
std::expected<std::vector<std::string>, ErrorValue> revoke_all_delegations(const PyPseudoAgent& self,
                                                                           PyDelegationChain& chain) {
  auto ids = typed(self.agent.revoke_all_delegations(chain.chain, now()));
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<std::string> texts;
  texts.reserve(ids->size());
  for (const auto& id : *ids) texts.push_back(id.to_string());
  return texts;
}

// Prints identity and role but nothing of the key, for example `VrixPseudoAgent(identity='ops',
// role='admin')`.
std::string agent_repr(const PyPseudoAgent& self) {
  return fmt::format("VrixPseudoAgent(identity='{}', role='{}')", self.agent.origin().identity,
                     self.agent.origin().role);
}

}  // namespace vrix_pseudo_agent_ops

}  // namespace verided::py::vrix

namespace verided::py {

// Registers `override_block` with `expires_at` defaulting to None, which arrives as an empty
// optional and means an override without expiry. The other decision arguments are required.
ClassDef<vrix::PyPseudoAgent> PyClass<vrix::PyPseudoAgent>::define() {
  using namespace vrix::vrix_pseudo_agent_ops;
  return ClassDef<vrix::PyPseudoAgent>("VrixPseudoAgent", kPseudoAgentDoc)
      .constructor<&new_agent>({"origin", "keypair"})
      .static_method<&from_config>("from_config", "Builds a pseudo-agent from a `VrixPseudoAgentConfig`.", {"config"})
      .method<&origin>("origin", "Returns the human origin backing this pseudo-agent.")
      .method<&verifying_key_hex>("verifying_key_hex",
                                  "Returns the hex-encoded verifying (public) key used to check this agent's "
                                  "signatures.")
      .method<&override_block>("override_block", kOverrideDoc, {"capability", "justification", arg("expires_at", none)})
      .method<&approve_escalation>("approve_escalation", kEscalationDoc, {"agent_id", "justification"})
      .method<&revoke_all_delegations>("revoke_all_delegations", kRevokeDoc, {"chain"})
      .repr<&agent_repr>();
}

}  // namespace verided::py
