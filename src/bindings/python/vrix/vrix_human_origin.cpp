/*
 * Binds a human operator's identity and the bundle of that identity with a signing key to Python
 * as two value classes. A `VrixHumanOrigin` is built first and then passed with a `VrixKeyPair` to
 * the config, which keeps its own copy of the origin and a shared handle to the key. The free
 * functions in `vrix_human_origin_ops` do the work, and the two `define` functions at the end
 * attach them to the Python classes.
 */
#include "bindings/python/vrix/vrix_human_origin.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "bindings/python/vrix/vrix_keys.hpp"

namespace verided::py::vrix {

namespace vrix_human_origin_ops {

constexpr const char* kPseudoAgentConfigDoc =
    "Construction inputs for an :class:`VrixPseudoAgent`.\n"
    "\n"
    "A pseudo-agent is the only entry point for human authority into trust chains: it\n"
    "binds a human operator's identity (`VrixHumanOrigin`) to the signing key\n"
    "(`VrixKeyPair`) that attests every approval, rejection, override and escalation the\n"
    "human authorizes. This config bundles those two inputs so that a caller builds the\n"
    "agent from one object, as the older construction path did from a configuration plus an\n"
    "authentication provider. The config is a pure value holder: it owns no runtime state and performs no trust logic.\n"
    "\n"
    "Example:\n"
    "    origin = VrixHumanOrigin(\"alice@example.com\", \"operator\", \"sso:okta\")\n"
    "    config = VrixPseudoAgentConfig(origin, VrixKeyPair.generate())\n"
    "    agent = VrixPseudoAgent.from_config(config)";

PyHumanOrigin new_origin(std::string identity, std::string role, std::optional<std::string> attestation) {
  return {::verided::vrix::HumanOrigin::now(std::move(identity), std::move(role), std::move(attestation))};
}

std::string origin_identity(const PyHumanOrigin& self) { return self.origin.identity; }
std::string origin_role(const PyHumanOrigin& self) { return self.origin.role; }
std::optional<std::string> origin_attestation(const PyHumanOrigin& self) { return self.origin.attestation; }
// The attestation is left out of the text, so printing an origin does not show it.
std::string origin_repr(const PyHumanOrigin& self) {
  return fmt::format("VrixHumanOrigin(identity='{}', role='{}')", self.origin.identity, self.origin.role);
}

// Shared ownership of the key means the config stays usable after the Python `VrixKeyPair` it was
// built from is gone.
PyPseudoAgentConfig new_config(const PyHumanOrigin& origin, const PyKeyPair& keypair) {
  return {origin.origin, keypair.key};
}

// Wraps a copy of the whole native origin, attestation included, so the result does not depend on
// the config's lifetime.
PyHumanOrigin config_origin(const PyPseudoAgentConfig& self) { return {self.origin}; }
// Only the public half is read. Neither this nor the other accessors of the config give out the
// private key.
std::string config_verifying_key_hex(const PyPseudoAgentConfig& self) {
  return ::verided::vrix::keys::to_hex(self.key->public_key());
}
std::string config_repr(const PyPseudoAgentConfig& self) {
  return fmt::format("VrixPseudoAgentConfig(identity='{}', role='{}')", self.origin.identity, self.origin.role);
}

}  // namespace vrix_human_origin_ops

}  // namespace verided::py::vrix

namespace verided::py {

ClassDef<vrix::PyHumanOrigin> PyClass<vrix::PyHumanOrigin>::define() {
  using namespace vrix::vrix_human_origin_ops;
  // `attestation` is the one argument that may be omitted. No setter is registered, which keeps an
  // origin unchangeable from Python.
  return ClassDef<vrix::PyHumanOrigin>("VrixHumanOrigin", "Marker for human-originated trust authority.")
      .constructor<&new_origin>({"identity", "role", arg("attestation", none)})
      .getter<&origin_identity>("identity", "The operator's identity.")
      .getter<&origin_role>("role", "The operator's role.")
      .getter<&origin_attestation>("attestation", "The operator's attestation, or None.")
      .repr<&origin_repr>();
}

ClassDef<vrix::PyPseudoAgentConfig> PyClass<vrix::PyPseudoAgentConfig>::define() {
  using namespace vrix::vrix_human_origin_ops;
  // `origin` is read as an attribute while `verifying_key_hex` has to be called; turning one into
  // the other would break Python callers.
  return ClassDef<vrix::PyPseudoAgentConfig>("VrixPseudoAgentConfig", kPseudoAgentConfigDoc)
      .constructor<&new_config>({"origin", "keypair"})
      .getter<&config_origin>("origin", "Returns the human origin bound to this config.")
      .method<&config_verifying_key_hex>("verifying_key_hex",
                                         "Returns the hex-encoded verifying (public) key bound to this config.")
      .repr<&config_repr>();
}

}  // namespace verided::py
