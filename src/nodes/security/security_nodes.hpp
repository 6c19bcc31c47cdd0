// The security family: the factory of each of its twelve node types and the registration
// step that files them in the library's order. Factories and their nodes may be used from
// any number of threads at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::security {

// Files EncryptionNode, HashingNode, CertificateNode, InputSanitizationNode,
// OutputEncodingNode, SecretRotationNode, TokenGenerationNode (this family's variant),
// SignatureVerificationNode, DataMaskingNode, ComplianceCheckNode, ThreatDetectionNode and
// BehaviorAnalysisNode, in this order. A refused name (the authentication family's
// TokenGenerationNode is filed first in a full library) keeps the entry filed first; the
// family goes on with the next type.
void register_security_nodes(workflow::NodeRegistry& registry);

std::unique_ptr<workflow::NodeFactory> encryption_factory();
std::unique_ptr<workflow::NodeFactory> hashing_factory();
std::unique_ptr<workflow::NodeFactory> certificate_factory();
std::unique_ptr<workflow::NodeFactory> input_sanitization_factory();
std::unique_ptr<workflow::NodeFactory> output_encoding_factory();
std::unique_ptr<workflow::NodeFactory> secret_rotation_factory();
std::unique_ptr<workflow::NodeFactory> token_generation_factory();
std::unique_ptr<workflow::NodeFactory> signature_verification_factory();
std::unique_ptr<workflow::NodeFactory> data_masking_factory();
std::unique_ptr<workflow::NodeFactory> compliance_check_factory();
std::unique_ptr<workflow::NodeFactory> threat_detection_factory();
std::unique_ptr<workflow::NodeFactory> behavior_analysis_factory();

}  // namespace verided::nodes::security
