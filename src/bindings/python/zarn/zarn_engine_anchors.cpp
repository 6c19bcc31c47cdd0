// The engine object's audit-anchor chain: its length, its newest hash and its verification.
#include "bindings/python/zarn/zarn_engine_methods.hpp"

namespace verided::py::zarn {

PyChainVerificationResult verify_audit_chain(const PyGovernanceEngine& self) {
  return {self.engine->verify_audit_chain()};
}

std::optional<std::string> last_audit_anchor_hash(const PyGovernanceEngine& self) {
  return self.engine->last_audit_anchor_hash();
}

std::uint64_t audit_anchor_count(const PyGovernanceEngine& self) { return self.engine->iter_audit_anchors().size(); }

}  // namespace verided::py::zarn
