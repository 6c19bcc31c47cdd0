/*
 * Turns a trust project's manifest, anchors and genesis block into JSON trees with a fixed field
 * order, and adds new signed anchors to the audit chain. `sign_audit_anchor` joins the pieces: it
 * hashes the record, derives an id from that hash and the current tip, signs the hash, writes the
 * anchor file and the manifest, and finally moves the tip in memory. Each anchor thus names the
 * one before it, which is the link `derive_tip` later follows. Without an operational signer it
 * stops before anything is written.
 */
#include "dravel/anchors.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "dravel/record_json.hpp"
#include "vrix/record_fields.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::dravel {

namespace anchors_ops {

core::UtcNanos utc_now() {
  // The tick of the system clock differs between platforms; the cast brings it to the nanoseconds
  // that UtcNanos holds.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace anchors_ops

// Both timestamps start out equal, and the counters keep their defaults. Passing `now` in gives a
// caller a reproducible manifest; the shorter overload reads the clock.
ProjectManifest ProjectManifest::create(std::string project_name, std::string author, core::UtcNanos now) {
  ProjectManifest m;
  m.project_name = std::move(project_name);
  m.author = std::move(author);
  m.created_at = now;
  m.updated_at = now;
  m.version = "0.1.0";
  return m;
}

ProjectManifest ProjectManifest::create(std::string project_name, std::string author) {
  return create(std::move(project_name), std::move(author), anchors_ops::utc_now());
}

Json ProjectManifest::to_tree() const {
  // The members are handed over as already sorted, so `metadata` must iterate in key order.
  std::vector<Json::Member> meta(metadata.begin(), metadata.end());
  return OrderedObject()
      .add_text("project_name", project_name)
      .add_text("author", author)
      .add_time("created_at", created_at)
      .add_time("updated_at", updated_at)
      .add_text("version", version)
      .add("decision_count", Json(decision_count))
      .add("milestone_count", Json(milestone_count))
      .add("anchor_count", Json(anchor_count))
      .add_optional_text("last_anchor_id", last_anchor_id)
      .add_optional_text("trust_posture", trust_posture)
      .add("metadata", Json(core::json::JsonObject::from_sorted(std::move(meta))))
      .take();
}

Json AnchorRecord::to_tree() const {
  return OrderedObject()
      .add_text("anchor_id", anchor_id)
      .add_text("anchor_type", anchor_type)
      .add_optional_text("parent_anchor_id", parent_anchor_id)
      .add_text("record_id", record_id)
      .add_text("record_hash", record_hash)
      .add_text("signature", signature)
      .add_time("created_at", created_at)
      .take();
}

Json genesis_tree(const vrix::chain::GenesisBlock& block) {
  Json::Array capabilities;
  for (vrix::Capability c : block.capabilities) capabilities.emplace_back(std::string(vrix::json_name(c)));
  const vrix::ConstraintDimensions& d = block.constraints;
  Json constraints = OrderedObject()
                         .add("allow_network", Json(d.allow_network))
                         .add("allow_filesystem", Json(d.allow_filesystem))
                         .add("allow_code_execution", Json(d.allow_code_execution))
                         .add("allow_state_mutation", Json(d.allow_state_mutation))
                         .add("allow_delegation", Json(d.allow_delegation))
                         .add("max_context_tokens", Json(d.max_context_tokens))
                         .add_optional_texts("allowed_tools", d.allowed_tools)
                         .add("reasoning_required", Json(d.reasoning_required))
                         .take();
  OrderedObject meta;
  for (const auto& [key, value] : block.metadata) meta.add_text(key, value);
  // The creation time goes through vrix::json_instant, not through add_time as in the other trees,
  // so its text follows the vrix format.
  return OrderedObject()
      .add_text("org_id", block.org_id)
      .add_text("public_key_hex", block.public_key_hex)
      .add("created_at", Json(vrix::json_instant(block.created_at)))
      .add("capabilities", Json(std::move(capabilities)))
      .add("constraints", std::move(constraints))
      .add("metadata", meta.take())
      .take();
}

DravelResult<void> write_genesis_record(const std::filesystem::path& path, const vrix::chain::GenesisBlock& block) {
  return atomic_write(path, pretty_text(genesis_tree(block)));
}

// The id is the prefix and the first 12 hex digits of a hash over the record hash and the parent,
// so "anc-" gives 16 characters. The same input gives the same id, while the same record anchored
// again under a later tip gets a different one.
std::string derive_anchor_id(std::string_view prefix, std::string_view record_hash,
                             const std::optional<std::string>& parent_anchor_id) {
  Json object = OrderedObject()
                    .add_text("record_hash", record_hash)
                    .add_optional_text("parent_anchor_id", parent_anchor_id)
                    .take();
  return std::string(prefix) + canonical_hash_hex(object).substr(0, 12);
}

// `action` is placed right after "cannot", so it should read as a verb phrase.
DravelError missing_operational_key(std::string_view action) {
  return DravelError::text(
      DravelError::Kind::KeyNotFound,
      fmt::format("cannot {}: the OPERATIONAL signing key is not available in this loaded project. Signing chain / "
                  "anchor / decision artifacts requires the operational keypair, whose private half is deliberately NOT "
                  "persisted in the trust dir. Supply it out-of-band: set {} to a 0600 key "
                  "file (preferred) or {} to the hex key that `ploven init` printed at creation, or call "
                  "set_operational_signer() in-process.",
                  action, "DRAVEL_OPERATIONAL_KEY_FILE", "DRAVEL_OPERATIONAL_KEY"));
}

DravelResult<std::string> sign_with_operational_key(const std::optional<OperationalSigner>& signer,
                                                    std::string_view message, std::string_view action) {
  // Both an empty optional and one that holds a null signer count as a missing key; the second
  // test keeps the call below from going through a null pointer.
  if (!signer || !*signer) return unexpected(missing_operational_key(action));
  // The signature becomes lowercase hex text, the form that `derive_tip` parses back when it
  // checks an anchor.
  return core::hex_lower((*signer)->sign(message));
}

// `project.chain_tip` must be current on entry. Two anchors signed from the same tip would share a
// parent, and `derive_tip` refuses such a fork as ambiguous. The project is changed without a lock
// here, so calls on one project must not overlap.
DravelResult<std::string> sign_audit_anchor(TrustProject& project, std::string_view anchor_type,
                                            std::string_view record_id, const Json& record) {
  using namespace anchors_ops;
  const std::string record_hash = canonical_hash_hex(record);
  // An empty tip means the first anchor, which then has no parent.
  const std::optional<std::string> parent = project.chain_tip;
  const std::string anchor_id = derive_anchor_id("anc-", record_hash, parent);
  // Signing comes before any write, so a missing key leaves both the files and the project
  // unchanged.
  VERIDED_TRY(signature, sign_with_operational_key(project.operational_signer, record_hash));
  const AnchorRecord anchor{anchor_id, std::string(anchor_type), parent, std::string(record_id), record_hash,
                            std::move(*signature), utc_now()};
  // The anchor file goes first because the tip is derived from the anchor files, not from the
  // manifest. If this write fails, the counters below have not moved and the manifest never counts
  // an anchor that was not written.
  if (auto w = write_json_record(project.trust_dir / "anchors" / (anchor_id + ".json"), anchor); !w) {
    return unexpected(std::move(w.error()));
  }
  project.manifest.anchor_count += 1;
  project.manifest.last_anchor_id = anchor_id;
  project.manifest.updated_at = utc_now();
  if (auto w = write_json_record(project.trust_dir / "manifest.json", project.manifest); !w) {
    return unexpected(std::move(w.error()));
  }
  // The tip moves only after both writes have succeeded; the next call takes it as its parent.
  project.chain_tip = anchor_id;
  return anchor_id;
}

}  // namespace verided::dravel
