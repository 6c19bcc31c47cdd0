/*
 * Adds twelve security node factories to a registry owned by the caller, and keeps no state of its
 * own.
 */
#include "nodes/security/security_nodes.hpp"

namespace verided::nodes::security {

// The results are cast to void, so the caller learns nothing of a refused name. A further node
// needs its own line here to be registered with the family.
void register_security_nodes(workflow::NodeRegistry& registry) {
  // The library's order. A refused name keeps the entry filed first; the family goes on.
  (void)registry.register_factory(encryption_factory());
  (void)registry.register_factory(hashing_factory());
  (void)registry.register_factory(certificate_factory());
  (void)registry.register_factory(input_sanitization_factory());
  (void)registry.register_factory(output_encoding_factory());
  (void)registry.register_factory(secret_rotation_factory());
  (void)registry.register_factory(token_generation_factory());
  (void)registry.register_factory(signature_verification_factory());
  (void)registry.register_factory(data_masking_factory());
  (void)registry.register_factory(compliance_check_factory());
  (void)registry.register_factory(threat_detection_factory());
  (void)registry.register_factory(behavior_analysis_factory());
}

}  // namespace verided::nodes::security
