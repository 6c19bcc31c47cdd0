// The project manifest and the audit anchors of a trust project. Every recorded artefact is
// anchored: an anchor names the record by id and content hash, is signed with the
// project's operational key over the ASCII hex of that hash, and links to the anchor
// before it, so the anchors form a hash-linked chain under anchors/. The manifest keeps
// the running counts, the newest anchor's id and the trust posture.
//
// `sign_audit_anchor` takes no lock of its own: callers serialise anchorings of one project
// (its in-process lock and lock file), so each sees the tip the previous one left.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/time.hpp"
#include "dravel/anchor_chain.hpp"
#include "dravel/error.hpp"
#include "dravel/operational_key.hpp"
#include "dravel/constraint_envelope.hpp"
#include "dravel/envelope_pair.hpp"
#include "dravel/posture_store.hpp"
#include "dravel/shadow_enforcer.hpp"
#include "dravel/strict_enforcer.hpp"
#include "vrix/chain.hpp"
#include "vrix/chain_records.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::dravel {

struct ProjectManifest {
  std::string project_name;
  std::string author;
  core::UtcNanos created_at{};
  core::UtcNanos updated_at{};
  std::string version;
  std::uint64_t decision_count = 0;
  std::uint64_t milestone_count = 0;
  std::uint64_t anchor_count = 0;
  std::optional<std::string> last_anchor_id;  // a cached copy of the chain tip
  std::optional<std::string> trust_posture;
  std::map<std::string, core::json::Json> metadata;

  // Version "0.1.0", both times `now`, counts 0, nothing else set.
  static ProjectManifest create(std::string project_name, std::string author, core::UtcNanos now);
  static ProjectManifest create(std::string project_name, std::string author);

  core::json::Json to_tree() const;

  static constexpr auto json_record() {
    using R = ProjectManifest;
    namespace j = core::json;
    return j::record<R>("ProjectManifest", j::required("project_name", &R::project_name),
                        j::required("author", &R::author), j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time),
                        j::with_reader(j::required("updated_at", &R::updated_at), &core::json::read_relaxed_time), j::required("version", &R::version),
                        j::required("decision_count", &R::decision_count),
                        j::required("milestone_count", &R::milestone_count),
                        j::required("anchor_count", &R::anchor_count),
                        j::optional_member("last_anchor_id", &R::last_anchor_id),
                        j::optional_member("trust_posture", &R::trust_posture), j::required("metadata", &R::metadata));
  }
};

struct AnchorRecord {
  std::string anchor_id;
  std::string anchor_type;
  std::optional<std::string> parent_anchor_id;  // none for the first anchor
  std::string record_id;
  std::string record_hash;  // 64 hex digits
  std::string signature;    // 128 hex digits
  core::UtcNanos created_at{};

  core::json::Json to_tree() const;

  static constexpr auto json_record() {
    using R = AnchorRecord;
    namespace j = core::json;
    return j::record<R>("AnchorRecord", j::required("anchor_id", &R::anchor_id),
                        j::required("anchor_type", &R::anchor_type),
                        j::optional_member("parent_anchor_id", &R::parent_anchor_id),
                        j::required("record_id", &R::record_id), j::required("record_hash", &R::record_hash),
                        j::required("signature", &R::signature), j::with_reader(j::required("created_at", &R::created_at), &core::json::read_relaxed_time));
  }
};

struct VerificationReport;
struct DecisionRecord;
struct RepairReport;

// The project handle. Creation fills every part, both key pairs included; loading leaves the
// signers out (the operational one is bound later, the authority one never comes back).
// The handle is owned by one caller at a time; `write_mutex` orders the writers that share
// it before they contend for the directory lock.
struct TrustProject {
  std::filesystem::path trust_dir;
  ProjectManifest manifest;
  std::optional<std::string> chain_tip;  // the audit chain tip, always derived from the anchors
  std::optional<OperationalSigner> operational_signer;
  std::array<std::uint8_t, 32> operational_public_key{};  // as declared by the genesis block
  std::optional<ConstraintEnvelope> envelope;
  std::unique_ptr<StrictEnforcer> enforcer;
  std::unique_ptr<ShadowEnforcer> shadow;
  std::optional<ConstraintEnvelope> shadow_candidate;
  std::optional<vrix::VessChain> chain;  // held by the creating handle only
  std::shared_ptr<const crypto::Ed25519KeyPair> authority_signer;
  std::shared_ptr<std::mutex> write_mutex = std::make_shared<std::mutex>();
  bool signer_exportable = false;
  bool identity_verified = false;
  // Fresh and empty with every created or loaded handle; nothing of it is stored on disk.
  std::shared_ptr<PostureStore> posture_store = std::make_shared<InMemoryPostureStore>();
  // Anchor signatures this handle has found good under its operational key (set with it).
  std::shared_ptr<anchor_chain::VerifiedSignatures> verified_signatures;
  // That memo when it belongs to the current operational key; else none.
  anchor_chain::VerifiedSignatures* signature_memo() const;

  // Builds the directory whole in ".{name}.creating" beside the target and renames it into
  // place; the returned handle is the only one holding both private keys.
  static DravelResult<TrustProject> create(const std::filesystem::path& trust_dir, std::string name,
                                           std::string author, std::optional<ConstraintEnvelope> envelope);
  // Verifies every signed foundation and derives the chain tip; fails closed. The authority
  // key comes only from `authority` (never from the directory).
  static DravelResult<TrustProject> load_from_dir(const std::filesystem::path& trust_dir,
                                                  const AuthorityKeySource& authority);
  // Pins the path to the trust root first, when one is configured: inside it, or (with the
  // root's own policy applied) the root itself for a root read from the environment.
  static DravelResult<TrustProject> load(const std::filesystem::path& trust_dir, const std::optional<TrustRoot>& root,
                                         bool apply_root_policy, const AuthorityKeySource& authority);
  // The configured trust root, policy off, DRAVEL_AUTHORITY_PUBKEY.
  static DravelResult<TrustProject> load(const std::filesystem::path& trust_dir);

  // Re-reads manifest.json and re-derives the chain tip; writers call it under both locks.
  DravelResult<void> reload_state();
  DravelResult<std::string> record_decision(const DecisionRecord& record);
  DravelResult<std::string> record_milestone(std::string version, std::string description,
                                             const std::optional<std::filesystem::path>& file_path);
  DravelResult<VerificationReport> verify() const;

  // The manifest's posture: the level's name, capitalised or all lower-case; else none.
  std::optional<vrix::TrustLevel> posture_level() const;
  // One step up or down at a time, as a signed "posture_transition" anchor and the manifest's
  // trust_posture, then written through to the posture store (whose failure only warns).
  DravelResult<void> transition_posture(vrix::TrustLevel target, std::string_view reason);

  // Shadow mode: a candidate at least as tight as production runs beside it. Enable and
  // promotion need the authority signer; all three need the operational one.
  DravelResult<void> enable_shadow(ConstraintEnvelope candidate);
  // The final report; none when shadow mode was off.
  DravelResult<std::optional<ShadowReport>> disable_shadow();
  DravelResult<void> shadow_promote();

  // Recreates missing subdirectories, corrects the manifest's counts from the files on disk
  // and reports anchors whose record file is gone; a dry run only reports.
  DravelResult<RepairReport> repair(bool dry_run);

  // The binding gate: a trust root is configured, it admits this directory, and the
  // declared operational key is vouched for by the authority.
  DravelResult<void> bind_operational_key(const std::optional<TrustRoot>& root);
  DravelResult<void> set_operational_signer(OperationalSigner signer);
  DravelResult<void> set_operational_key_hex(std::string_view hex_key);
  // Binds a key from DRAVEL_OPERATIONAL_KEY / DRAVEL_OPERATIONAL_KEY_FILE; false when none.
  DravelResult<bool> resolve_operational_key_from_env();
  // The private key of a freshly created handle; none on every other handle.
  std::optional<std::string> export_operational_key_hex() const;
  std::optional<std::filesystem::path> legacy_operational_key_path() const;
};

// The genesis block as its file holds it: members in declaration order.
core::json::Json genesis_tree(const vrix::chain::GenesisBlock& block);
// Writes genesis.json (or any path) whole, in that form.
DravelResult<void> write_genesis_record(const std::filesystem::path& path, const vrix::chain::GenesisBlock& block);

// prefix + the first 12 hex digits of the canonical hash of {record_hash, parent_anchor_id}.
std::string derive_anchor_id(std::string_view prefix, std::string_view record_hash,
                             const std::optional<std::string>& parent_anchor_id);

// The Ed25519 signature of the message in 128 lower-case hex digits; the key-not-found kind
// without a signer. `action` names the operation in the refusal ("sign an audit anchor").
DravelResult<std::string> sign_with_operational_key(const std::optional<OperationalSigner>& signer,
                                                    std::string_view message,
                                                    std::string_view action = "sign an audit anchor");
DravelError missing_operational_key(std::string_view action);
// The authority key pair of a creating handle, or the refusal naming `action`.
DravelResult<std::shared_ptr<const crypto::Ed25519KeyPair>> require_authority_signer(
    const std::shared_ptr<const crypto::Ed25519KeyPair>& signer, std::string_view action);
// The authority's signature over the envelope's hash text, in 128 lower-case hex digits.
std::string sign_envelope_hash(const crypto::Ed25519KeyPair& authority, const ConstraintEnvelope& envelope);

// Anchors the record (its canonical tree): signs its hash, writes anchors/<id>.json, raises
// the anchor count, rewrites manifest.json and advances the chain tip. Returns the id.
DravelResult<std::string> sign_audit_anchor(TrustProject& project, std::string_view anchor_type,
                                            std::string_view record_id, const core::json::Json& record);

}  // namespace verided::dravel
