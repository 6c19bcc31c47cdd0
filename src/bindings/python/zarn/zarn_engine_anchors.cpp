// The engine object's audit-anchor chain: appending, reading, verification and the
// per-envelope snapshot. Anchors cross as `AuditAnchor` objects both ways.
#include "bindings/python/zarn/zarn_engine_methods.hpp"

#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"

namespace verided::py::zarn {

namespace zarn_engine_anchors_ops {

std::vector<PyAuditAnchor> wrap_anchors(const std::vector<infra::CanonicalAnchorEntry>& entries) {
  std::vector<PyAuditAnchor> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(PyAuditAnchor{entry});
  return out;
}

}  // namespace zarn_engine_anchors_ops

// The hash the caller's anchor carries is not trusted: the engine recomputes it, and the
// object passed in stays as it was.
Result<PyAuditAnchor, ErrorValue> record_audit_anchor(const PyGovernanceEngine& self, const PyAuditAnchor& anchor) {
  auto recorded = self.engine->record_audit_anchor(anchor.entry);
  if (!recorded) return unexpected(value_error(std::move(recorded.error())));
  return PyAuditAnchor{std::move(*recorded)};
}

std::vector<PyAuditAnchor> iter_audit_anchors(const PyGovernanceEngine& self) {
  return zarn_engine_anchors_ops::wrap_anchors(self.engine->iter_audit_anchors());
}

PyEnvelopeSnapshot envelope_snapshot(const PyGovernanceEngine& self, std::string_view envelope_id) {
  governance::EnvelopeSnapshot taken = self.engine->envelope_snapshot(envelope_id);
  return PyEnvelopeSnapshot{std::move(taken.envelope_id), std::move(taken.anchors),
                            instant_text(taken.snapshot_taken_at)};
}

PyChainVerificationResult verify_audit_chain(const PyGovernanceEngine& self) {
  return {self.engine->verify_audit_chain()};
}

std::optional<std::string> last_audit_anchor_hash(const PyGovernanceEngine& self) {
  return self.engine->last_audit_anchor_hash();
}

std::uint64_t audit_anchor_count(const PyGovernanceEngine& self) { return self.engine->iter_audit_anchors().size(); }

}  // namespace verided::py::zarn
