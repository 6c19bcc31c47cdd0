// Shadow mode of a loaded trust project: enable, disable and promote, each with a signed anchor.
#include <cmath>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "dravel/envelope_pair.hpp"
#include "dravel/locking.hpp"
#include "dravel/record_json.hpp"
#include "dravel/write_locks.hpp"
#include "observability/diag.hpp"

namespace verided::dravel {

namespace shadow_mode_ops {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "dravel::project";

void warn(const std::string& message) {
  observability::emit(observability::Level::Warn, kTarget, message, {{"message", message}});
}

DravelError violation(std::string detail) {
  return DravelError::text(DravelError::Kind::ConstraintViolation, std::move(detail));
}

// The snapshot never fails the operation: a lost snapshot only warns.
void persist_records(const fs::path& shadow_dir, const std::vector<ShadowRecord>& records) {
  if (auto w = write_shadow_records(shadow_dir / "records" / "latest.json", records); !w) {
    warn(fmt::format("failed to persist shadow records: {}", w.error().to_string()));
  }
}

// Uses the error_code overload, so a failed removal does not throw. By the time this runs the mode
// change is already made and anchored, so a leftover directory only warns.
void remove_shadow_dir(const fs::path& shadow_dir) {
  std::error_code ec;
  fs::remove_all(shadow_dir, ec);
  if (ec) warn(fmt::format("failed to remove shadow directory: {}", DravelError::io(ec).to_string()));
}

// The narrowing to a signed integer loses nothing, since both counts come from a buffer capped at
// 1000000 records. disable_shadow hashes this record for its id, so changing a field here changes
// the id too.
Json disabled_record(const ShadowReport& report) {
  return OrderedObject()
      .add_text("action", "shadow_disabled")
      .add("total_evaluated", Json(static_cast<std::int64_t>(report.total_evaluated)))
      .add("divergent_count", Json(static_cast<std::int64_t>(report.divergent_count)))
      .add_float("divergence_rate", report.divergence_rate)
      .add_text("recommendation", recommendation_text(report.recommendation))
      .take();
}

}  // namespace shadow_mode_ops

// A null signer becomes a KeyNotFound error that names the refused action; otherwise the shared
// pointer is handed back, so a caller dereferences twice, once for the result and once for the
// key.
DravelResult<std::shared_ptr<const crypto::Ed25519KeyPair>> require_authority_signer(
    const std::shared_ptr<const crypto::Ed25519KeyPair>& signer, std::string_view action) {
  if (signer) return signer;
  return unexpected(DravelError::text(
      DravelError::Kind::KeyNotFound,
      fmt::format("cannot {}: the OUT-OF-BAND authority signing key is not available in this loaded project. "
                  "Re-signing a constraint envelope requires the authority keypair, whose private half is "
                  "deliberately NOT persisted in the trust dir. Perform this operation in "
                  "the same process that created the project, or supply the authority signer (issuance-key "
                  "follow-up).",
                  action)));
}

// Signs the envelope's hash, not its JSON text, so the formatting of the stored file is not what
// the signature covers. The 64-byte Ed25519 signature becomes 128 hex characters.
std::string sign_envelope_hash(const crypto::Ed25519KeyPair& authority, const ConstraintEnvelope& envelope) {
  return core::hex_lower(authority.sign(envelope.envelope_hash()));
}

// Needs a production envelope to compare with, and both signers: the authority key signs the
// candidate, the operational key the audit anchor. Files are written first, then the in-memory
// state is set, and the anchor is signed last.
DravelResult<void> TrustProject::enable_shadow(ConstraintEnvelope candidate) {
  using namespace shadow_mode_ops;
  if (!envelope) return unexpected(violation("cannot enable shadow mode: no production constraint envelope configured"));
  if (!candidate.is_tighter_than(*envelope)) {
    return unexpected(violation("candidate envelope must be tighter than or equal to production envelope"));
  }
  if (shadow) warn("replacing active shadow enforcer; previous records discarded");
  return under_write_locks(*this, [&]() -> DravelResult<void> {
    // Both keys are tested before the first directory or file is created, so a missing key leaves
    // the disk as it was.
    if (!operational_signer) return unexpected(missing_operational_key("enable shadow mode"));
    VERIDED_TRY(authority, require_authority_signer(authority_signer, "enable shadow mode"));
    const std::string signature = sign_envelope_hash(**authority, candidate);
    const fs::path shadow_dir = trust_dir / "shadow";
    std::error_code ec;
    fs::create_directories(shadow_dir / "records", ec);
    if (ec) return unexpected(DravelError::io(ec));
    // Shadow mode runs on the default limits: 10000 records, at least 100 samples, and thresholds
    // of 0.05 and 0.20. The same object is written to disk and given to the enforcer, so the two
    // agree.
    const ShadowConfig config;
    if (auto w = write_json_record(shadow_dir / "config.json", config); !w) return w;
    if (auto w = write_signed_pair(shadow_dir / "candidate_envelope.json", candidate.to_pretty_json(),
                                   shadow_dir / "candidate_envelope.sig", signature);
        !w) {
      return w;
    }
    // Taken while the candidate is still whole, because it is moved into the enforcer below; both
    // the record and the anchor id need the hash.
    const std::string candidate_hash = candidate.envelope_hash();
    // A separate copy is kept because ShadowEnforcer offers no way to get its envelope back, and
    // shadow_promote needs it to sign and install.
    shadow_candidate = candidate;
    // The production envelope is copied, so the shadow's production side has a session of its own,
    // starting at zero cost, apart from the project's enforcer.
    VERIDED_TRY(enforcer, ShadowEnforcer::create(*envelope, std::move(candidate), config));
    // Any earlier shadow enforcer is destroyed here, with its buffer and lifetime counters.
    shadow = std::move(*enforcer);
    const Json record = OrderedObject()
                            .add_text("action", "shadow_enabled")
                            .add_text("candidate_envelope_hash", candidate_hash)
                            .take();
    VERIDED_TRY(anchored, sign_audit_anchor(*this, "shadow_enabled", "shadow-enable-" + candidate_hash.substr(0, 12), record));
    return {};
  });
}

// Inactive shadow mode is not an error: it yields an empty optional, so a caller can tell it from
// a report with no evaluations.
DravelResult<std::optional<ShadowReport>> TrustProject::disable_shadow() {
  using namespace shadow_mode_ops;
  if (!shadow) return std::optional<ShadowReport>();
  // The report and records are copied out first, because the enforcer holding them is destroyed
  // further down.
  const ShadowReport report = shadow->report();
  const std::vector<ShadowRecord> records = shadow->records();
  // Enforcement is never torn down without an audit record.
  if (!operational_signer) return unexpected(missing_operational_key("disable shadow mode"));
  return under_write_locks(*this, [&]() -> DravelResult<std::optional<ShadowReport>> {
    const fs::path shadow_dir = trust_dir / "shadow";
    persist_records(shadow_dir, records);
    const Json record = disabled_record(report);
    // The id comes from the record's own content: the prefix plus the first 12 characters of its
    // canonical hash.
    const std::string record_id = "shadow-disable-" + canonical_hash_hex(record).substr(0, 12);
    // The anchor has to succeed before anything is dropped. If signing fails, the function returns
    // here with the enforcer, the candidate and the shadow directory still in place.
    VERIDED_TRY(anchored, sign_audit_anchor(*this, "shadow_disabled", record_id, record));
    shadow.reset();
    shadow_candidate.reset();
    remove_shadow_dir(shadow_dir);
    return std::optional<ShadowReport>(report);
  });
}

// Makes the candidate the production envelope. The report's recommendation is not consulted, so
// that decision rests with the caller. The state and key tests come before the write locks, so a
// refusal there changes nothing.
DravelResult<void> TrustProject::shadow_promote() {
  using namespace shadow_mode_ops;
  if (!shadow) return unexpected(violation("cannot promote: shadow mode is not active"));
  if (auto authority = require_authority_signer(authority_signer, "promote a shadow candidate"); !authority) {
    return unexpected(std::move(authority.error()));
  }
  if (!operational_signer) return unexpected(missing_operational_key("promote a shadow candidate"));
  if (!shadow_candidate) return unexpected(violation("cannot promote: no candidate envelope stored"));
  return under_write_locks(*this, [&]() -> DravelResult<void> {
    // Compiled before anything is written, so a candidate with a bad limit or glob pattern fails
    // while the production files and enforcer are still the old ones.
    VERIDED_TRY(compiled, StrictEnforcer::create(*shadow_candidate));
    const fs::path shadow_dir = trust_dir / "shadow";
    // Has to come before shadow is reset below, since the records live inside that enforcer.
    persist_records(shadow_dir, shadow->records());
    VERIDED_TRY(authority, require_authority_signer(authority_signer, "promote a shadow candidate"));
    const std::string signature = sign_envelope_hash(**authority, *shadow_candidate);
    // Disk goes before memory: if the pair cannot be written, the project keeps enforcing the old
    // envelope.
    if (auto w = write_signed_pair(trust_dir / "constraint-envelope.json", shadow_candidate->to_pretty_json(),
                                   trust_dir / "constraint-envelope.sig", signature);
        !w) {
      return w;
    }
    // Read before the move on the next line, which leaves the candidate's contents unspecified.
    const std::string new_hash = shadow_candidate->envelope_hash();
    envelope = std::move(*shadow_candidate);
    // Replaced together with the envelope, so the rules being enforced match the envelope the
    // project holds.
    enforcer = std::make_unique<StrictEnforcer>(std::move(*compiled));
    shadow.reset();
    // Moving out of an optional leaves it engaged, so it is emptied explicitly; otherwise a later
    // test would still find a candidate.
    shadow_candidate.reset();
    const Json record =
        OrderedObject().add_text("action", "shadow_promoted").add_text("new_envelope_hash", new_hash).take();
    VERIDED_TRY(anchored, sign_audit_anchor(*this, "shadow_promoted", "shadow-promote-" + new_hash.substr(0, 12), record));
    // Removed last, once the anchor is signed, so a failed anchor leaves the shadow files on disk.
    remove_shadow_dir(shadow_dir);
    return {};
  });
}

}  // namespace verided::dravel
