// Creation, loading, key binding, recording and verification of a trust project.
#include <chrono>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"
#include "core/secure_wipe.hpp"
#include "dravel/anchor_chain.hpp"
#include "dravel/anchors.hpp"
#include "dravel/identifier.hpp"
#include "dravel/locking.hpp"
#include "dravel/record_json.hpp"
#include "dravel/records.hpp"
#include "dravel/report.hpp"
#include "dravel/write_locks.hpp"
#include "observability/diag.hpp"
#include "vrix/canonical.hpp"

namespace verided::dravel {

namespace project_ops {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "dravel::project";
// Quoted in load_from_dir's refusal. The one-argument load spells the same name out when it builds
// its key source, so the two must stay equal.
constexpr std::string_view kAuthorityVariable = "DRAVEL_AUTHORITY_PUBKEY";

core::UtcNanos utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

DravelError vrix_error(std::string detail) { return DravelError::text(DravelError::Kind::Vrix, std::move(detail)); }
// Gives these errors the same shape as system ones: on POSIX, no_such_file_or_directory ends the
// text with "(os error 2)".
DravelError io_error(std::errc code, std::string_view text) {
  return DravelError::io(fmt::format("{} (os error {})", text, static_cast<int>(code)));
}

// Does not follow symbolic links, so a link whose target is gone still counts as present. A path
// whose status cannot be read at all comes back as `none` and counts as absent.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// The text goes out twice, as the event's message and as its first field, ahead of the fields the
// caller supplied.
void warn(std::string message, std::vector<observability::Field> fields = {}) {
  fields.insert(fields.begin(), {"message", message});
  observability::emit(observability::Level::Warn, kTarget, message, std::move(fields));
}

// 32 bytes from the operating system, used as an Ed25519 seed; wiped after use.
DravelResult<std::array<std::uint8_t, 32>> random_seed() {
  std::array<std::uint8_t, 32> seed{};
  // The array starts as zeros, so a failed read must end here; otherwise a key would be made from
  // a known seed.
  if (!crypto::os_random(seed)) return unexpected(DravelError::io("the operating system's random source failed"));
  return seed;
}

// The staging directory is a hidden sibling of the target, so the final rename stays within one
// parent directory. "/srv/app/trust" gives "/srv/app/.trust.creating"; a name that is empty or not
// UTF-8 is replaced by "trust".
fs::path staging_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const std::string chosen = (name.empty() || !core::utf8::is_valid(name)) ? std::string("trust") : name;
  return target.parent_path() / fmt::format(".{}.creating", chosen);
}

// Builds the block that ties the project name to its operational public key. load_from_dir reads
// the key back from here, and the authority signature covers the whole block, so a later change to
// a constraint or the key breaks that signature.
vrix::chain::GenesisBlock genesis_for(const std::string& name, const std::string& public_key_hex) {
  vrix::chain::GenesisBlock block;
  block.org_id = name;
  block.public_key_hex = public_key_hex;
  block.created_at = utc_now();
  block.constraints.allow_network = true;
  block.constraints.allow_filesystem = false;
  block.constraints.allow_code_execution = false;
  block.constraints.allow_state_mutation = true;
  block.constraints.allow_delegation = false;
  block.constraints.max_context_tokens = 16384;
  block.constraints.reasoning_required = false;
  return block;
}

// The one place that turns a genesis block into signable bytes. populate_staging signs this text
// and verify_genesis_authority checks against it, so both must keep going through here or existing
// signatures stop matching.
DravelResult<std::string> canonical_genesis(const vrix::chain::GenesisBlock& block) {
  auto canonical = vrix::canonical::canonicalize(block.to_value());
  if (!canonical) return unexpected(vrix_error(fmt::format("failed to canonicalize genesis block: {}", canonical.error().message())));
  return std::move(*canonical);
}

// Writes the foundations of a new project into the staging directory.
DravelResult<void> populate_staging(const fs::path& staging, const TrustProject& project,
                                    const vrix::chain::GenesisBlock& genesis, const crypto::Ed25519KeyPair& authority) {
  std::error_code ec;
  for (const char* sub : {"decisions", "milestones", "anchors", "chains", "delegates", "holds", "mirror/execution",
                          "mirror/escalation", "mirror/intervention", "keys"}) {
    // Creates missing parents too, so "mirror" needs no entry of its own. An existing directory is
    // not an error.
    fs::create_directories(staging / sub, ec);
    if (ec) return unexpected(DravelError::io(ec));
  }
  // Only public halves are written. Neither seed reaches the disk, so after create the private
  // keys exist only in the returned project, and the caller must export the operational one to
  // sign in a later process.
  if (auto w = atomic_write(staging / "keys/public.key", core::hex_lower(project.operational_public_key)); !w) return w;
  if (auto w = atomic_write(staging / "keys/authority.pub", core::hex_lower(authority.public_key())); !w) return w;
  if (auto w = write_genesis_record(staging / "genesis.json", genesis); !w) return w;
  VERIDED_TRY(canonical, canonical_genesis(genesis));
  if (auto w = atomic_write(staging / "genesis-authority.sig", core::hex_lower(authority.sign(*canonical))); !w) return w;
  if (project.envelope) {
    if (auto w = atomic_write(staging / "constraint-envelope.json", project.envelope->to_pretty_json()); !w) return w;
    // Unlike the genesis signature, which covers the canonical text itself, this one covers the
    // envelope's hash. The envelope must not change between here and the JSON written above.
    const std::string signature = core::hex_lower(authority.sign(project.envelope->envelope_hash()));
    if (auto w = atomic_write(staging / "constraint-envelope.sig", signature); !w) return w;
  }
  return write_json_record(staging / "manifest.json", project.manifest);
}

// A detached signature file as trimmed UTF-8 text.
DravelResult<std::string> read_signature_file(const fs::path& path, std::string_view label) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    return unexpected(vrix_error(fmt::format(
        "{} signature missing at {} (store tamper or unsigned legacy project \u2014 enforcement fails closed): {}", label,
        path.string(), bytes.error().detail())));
  }
  if (!core::utf8::is_valid(*bytes)) {
    return unexpected(vrix_error(fmt::format("{} signature is not UTF-8: stream did not contain valid UTF-8", label)));
  }
  // Trimming lets a signature file end in a newline and still parse as hex.
  return std::string(core::utf8::trim_white_space(*bytes));
}

// Canonicalizes the parsed block again instead of using the bytes of genesis.json, so a different
// layout of that file does no harm while a changed field makes the check fail.
DravelResult<void> verify_genesis_authority(const vrix::chain::GenesisBlock& genesis, const vrix::PublicKey& authority,
                                            std::string_view signature_text) {
  auto signature = vrix::Signature::from_hex(signature_text);
  if (!signature) return unexpected(vrix_error(fmt::format("genesis authority signature is malformed: {}", signature.error())));
  VERIDED_TRY(canonical, canonical_genesis(genesis));
  if (auto ok = vrix::keys::verify_signature(*signature, authority, *canonical); !ok) {
    return unexpected(vrix_error(
        fmt::format("genesis authority signature verification failed (store tamper?): {}", ok.error().message())));
  }
  return {};
}

DravelResult<vrix::PublicKey> decode_declared_key(const std::string& hex) {
  auto bytes = core::hex_decode(hex);
  if (!bytes) return unexpected(vrix_error(fmt::format("genesis public_key_hex is not valid hex: {}", bytes.error())));
  // The length must be settled before the copy below, which fills a fixed array of 32 bytes. A
  // proper key is therefore 64 hex digits; 62 digits decode to 31 bytes and are refused here.
  if (bytes->size() != 32) {
    return unexpected(vrix_error(fmt::format("genesis public_key_hex has wrong length: expected 32, got {}", bytes->size())));
  }
  vrix::PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Thirty-two bytes need not be a usable curve point, so this is tested once here, before the key
  // is used to check anchors.
  if (!crypto::is_valid_ed25519_public_key(key)) {
    return unexpected(vrix_error("genesis public_key_hex is not a valid Ed25519 point: not a usable curve point"));
  }
  return key;
}

// Used for a project without a constraint envelope. Nothing here fails the load: each problem
// gives false, which leaves identity_verified unset, so the project can still be read but
// bind_operational_key refuses to attach a signer to it.
bool check_genesis_binding(const fs::path& dir, const vrix::chain::GenesisBlock& genesis,
                           const AuthorityKeySource& source) {
  const fs::path sig_path = dir / "genesis-authority.sig";
  if (!exists_at(sig_path)) return false;
  auto key = resolve_authority_key(source);
  if (!key) {
    warn(fmt::format("authority key could not be resolved while checking the genesis binding of {}: {}. Treating the "
                     "operational identity as UNVERIFIED.",
                     dir.string(), key.error().to_string()));
    return false;
  }
  // No authority key being configured is not a fault, so unlike the failures around it this
  // returns false without a warning.
  if (!*key) return false;
  auto signature = read_signature_file(sig_path, "genesis authority");
  if (!signature) {
    warn(fmt::format("genesis authority signature at {} could not be read: {}. Treating the operational identity as "
                     "UNVERIFIED.",
                     sig_path.string(), signature.error().to_string()));
    return false;
  }
  if (auto ok = verify_genesis_authority(genesis, **key, *signature); !ok) {
    warn(fmt::format("genesis authority signature for {} did NOT verify under the supplied authority key: {}. This is "
                     "expected when the launch pin belongs to a different project; it is also what a fabricated trust "
                     "directory looks like. Treating the operational identity as UNVERIFIED \u2014 operations that bind "
                     "a process-global signing key are refused.",
                     dir.string(), ok.error().to_string()));
    return false;
  }
  return true;
}

// Keeps "no id" apart from an empty id in report texts: none prints as None, an empty string as
// Some(""), and a"b as Some("a\"b").
std::string optional_debug(const std::optional<std::string>& id) {
  if (!id) return "None";
  std::string out = "Some(\"";
  for (char c : *id) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

void clear_abandoned_session(const fs::path& dir) {
  if (!exists_at(dir / "session.json")) return;
  // The zero wait makes this a probe: getting the lock shows that no running process holds the
  // session, while failing to get it is read as a live session whose file must stay.
  auto lock = FileLock::acquire(dir / "session.lock", std::chrono::nanoseconds(0));
  if (!lock) {
    observability::emit(observability::Level::Info, kTarget, "active session detected from another process",
                        {{"message", "active session detected from another process"}});
    return;
  }
  warn("detected abandoned session file, cleaning up");
  std::error_code ec;
  // Best effort: the error code is not looked at, and if the file stays behind, the next load
  // finds it and tries again.
  fs::remove(dir / "session.json", ec);
}

DravelResult<vrix::chain::GenesisBlock> read_genesis(const fs::path& path) {
  VERIDED_TRY(bytes, read_file_bytes(path));
  auto block = vrix::chain::GenesisBlock::deserialize(*bytes);
  if (!block) return unexpected(DravelError::serialization(block.error()));
  return std::move(*block);
}

// A project without an envelope has no enforcer and is not restricted. With one, only the Blocked
// verdict refuses the action; other verdicts let it go on.
DravelResult<void> check_enforcer(const TrustProject& project, std::string_view action) {
  if (!project.enforcer) return {};
  if (project.enforcer->check(action, EnforcementContext::empty()) == Verdict::Blocked) {
    return unexpected(DravelError::text(DravelError::Kind::ConstraintViolation,
                                        fmt::format("action blocked by enforcer: {}", action)));
  }
  return {};
}

// Signs the record hash and writes the anchor on the current tip; returns the anchor.
DravelResult<AnchorRecord> write_anchor(TrustProject& project, std::string_view type, const std::string& record_id,
                                        const std::string& record_hash) {
  const std::optional<std::string> parent = project.chain_tip;
  // The id depends on both the record hash and the parent, so the same record anchored on a
  // different tip gets a different id. chain_tip is not moved here; the callers do that once the
  // manifest has been written as well.
  const std::string anchor_id = derive_anchor_id("anc-", record_hash, parent);
  // The signature covers the record hash alone, not the anchor's other fields. That is why verify
  // compares this hash with the content of the record the anchor names.
  VERIDED_TRY(signature, sign_with_operational_key(project.operational_signer, record_hash));
  AnchorRecord anchor{anchor_id, std::string(type), parent, record_id, record_hash, std::move(*signature), utc_now()};
  if (auto w = write_json_record(project.trust_dir / "anchors" / (anchor_id + ".json"), anchor); !w) {
    return unexpected(std::move(w.error()));
  }
  return anchor;
}

// Callers raise their own decision or milestone count first, so a single write stores both counts
// together. The anchor file must already exist, since the manifest names it from here on.
DravelResult<void> advance_manifest(TrustProject& project, const std::string& anchor_id) {
  project.manifest.anchor_count += 1;
  project.manifest.last_anchor_id = anchor_id;
  project.manifest.updated_at = utc_now();
  return write_json_record(project.trust_dir / "manifest.json", project.manifest);
}

// Only collects. Whether the project is valid is decided once, at the end of verify, from the
// severities gathered here.
void add_issue(VerificationReport& report, std::string type, std::string description, std::optional<fs::path> file,
               IssueSeverity severity) {
  report.issues.push_back(VerificationIssue{severity, std::move(type), std::move(description),
                                            file ? std::optional<std::string>(file->string()) : std::nullopt});
}

DravelResult<std::vector<fs::path>> listed(const fs::path& dir) {
  std::error_code ec;
  // A missing folder counts as an empty one, so verify goes on with the other folders instead of
  // failing.
  if (!fs::is_directory(dir, ec)) return std::vector<fs::path>{};
  return list_json_files(dir, false);
}

// Shadow mode is optional, so a directory that cannot be restored is removed and loading goes on
// without it. A removal that fails is only logged.
void drop_shadow_dir(const fs::path& shadow, std::string_view why) {
  warn(std::string(why));
  std::error_code ec;
  fs::remove_all(shadow, ec);
  if (ec) warn(fmt::format("failed to remove shadow directory: {}", DravelError::io(ec).detail()));
}

// Brings back the shadow mode a previous process left enabled, every part verified under
// the authority key; a half-written shadow directory is removed, a forged one refused.
DravelResult<void> restore_shadow(TrustProject& project, bool production_seen,
                                  const std::optional<vrix::PublicKey>& authority) {
  const fs::path shadow = project.trust_dir / "shadow";
  std::error_code ec;
  if (!fs::is_directory(shadow, ec) || ec) return {};
  const fs::path candidate_path = shadow / "candidate_envelope.json";
  const fs::path candidate_sig = shadow / "candidate_envelope.sig";
  if (production_seen && authority) {
    // Done before the presence test and the reads below, so that they see the candidate and its
    // signature as recovery left them.
    if (auto r = recover_pending_pair(candidate_path, candidate_sig, *authority); !r) return r;
  }
  // The signature file is deliberately not part of this test: a missing config or candidate means
  // a half-written directory to clean up, whereas a candidate without its signature must fail the
  // load further down.
  if (!exists_at(shadow / "config.json") || !exists_at(candidate_path)) {
    drop_shadow_dir(shadow, "incomplete shadow directory, cleaning up");
    return {};
  }
  VERIDED_TRY(config, ShadowConfig::read_file(shadow / "config.json"));
  VERIDED_TRY(candidate, read_json_record<ConstraintEnvelope>(candidate_path));
  // The key is resolved only when the first look found a production envelope. Without it the
  // candidate cannot be checked, so the load is refused and the directory is left in place for
  // inspection.
  if (!production_seen || !authority) {
    return unexpected(DravelError::text(
        DravelError::Kind::KeyNotFound,
        "shadow state present without a production constraint envelope \u2014 cannot resolve the authority key to "
        "verify the candidate (fails closed)"));
  }
  VERIDED_TRY(signature, read_signature_file(candidate_sig, "shadow candidate envelope"));
  // Must come before the shadow enforcer is built, so that a candidate the authority did not sign
  // never takes effect.
  if (auto ok = verify_envelope_signature(*candidate, *authority, *signature); !ok) return ok;
  // Reached when the production envelope was there at the first look but gone at the second in
  // load_from_dir. The shadow enforcer compares against that envelope, so without it there is
  // nothing to restore.
  if (!project.envelope) {
    drop_shadow_dir(shadow, "shadow directory exists but no production envelope, cleaning up");
    return {};
  }
  // Built from both envelopes and the config. A failure here costs only the shadow mode, not the
  // load, because production enforcement does not depend on it.
  auto enforcer = ShadowEnforcer::create(*project.envelope, *candidate, *config);
  if (!enforcer) {
    drop_shadow_dir(shadow, fmt::format("failed to restore shadow enforcer, disabling shadow mode: {}",
                                        enforcer.error().to_string()));
    return {};
  }
  project.shadow = std::move(*enforcer);
  project.shadow_candidate = std::move(*candidate);
  return {};
}

}  // namespace project_ops

DravelResult<TrustProject> TrustProject::create(const std::filesystem::path& trust_dir, std::string name,
                                                std::string author, std::optional<ConstraintEnvelope> envelope) {
  using namespace project_ops;
  // Counts a dangling symbolic link as existing too, so a new project is not created over one.
  if (exists_at(trust_dir)) {
    return unexpected(io_error(std::errc::file_exists, fmt::format("trust directory already exists: {}", trust_dir.string())));
  }
  // Both conditions hold only for an empty path. A bare name such as "trust" has no parent either,
  // but is accepted and placed under "." below.
  if (trust_dir.parent_path().empty() && !trust_dir.has_filename()) {
    return unexpected(io_error(std::errc::invalid_argument, "trust directory has no parent for staging"));
  }
  const fs::path parent = trust_dir.parent_path().empty() ? fs::path(".") : trust_dir.parent_path();
  const fs::path staging = staging_path(parent / trust_dir.filename());

  VERIDED_TRY(operational_seed, random_seed());
  auto operational = std::make_shared<const OperationalKey>(*operational_seed);
  // The chain key comes from the same seed as the operational key, so the chain's head is signed
  // by the very key the genesis block declares.
  auto chain_key = std::make_shared<const crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::from_seed(*operational_seed));
  // The seed is wiped as soon as both keys have been made from it; nothing below may read it
  // again.
  core::secure_wipe(operational_seed->data(), operational_seed->size());
  VERIDED_TRY(authority_seed, random_seed());
  auto authority = std::make_shared<const crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::from_seed(*authority_seed));
  core::secure_wipe(authority_seed->data(), authority_seed->size());

  std::error_code ec;
  fs::create_directories(parent, ec);
  // Exclusive: a left-over or concurrent staging directory is never reused, so files planted
  // in it cannot enter the new project.
  if (!fs::create_directory(staging, ec)) {
    // create_directory returns false without an error when the directory is already there, so the
    // code is filled in by hand to give the refusal a reason.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return unexpected(DravelError::io(fmt::format("staging directory {} cannot be created: {} (os error {})",
                                                  staging.string(), ec.message(), ec.value())));
  }

  TrustProject project;
  project.trust_dir = trust_dir;
  project.operational_public_key = operational->public_key();
  project.envelope = std::move(envelope);
  // The name is copied, not moved, because the checks and the genesis block below still need it.
  project.manifest = ProjectManifest::create(name, std::move(author));
  // The way out for failures between creating the staging directory and renaming it: the directory
  // is removed first, because a left-over one would block the next attempt with "file exists". The
  // returns above need no clean-up, as nothing was staged yet.
  const auto fail = [&](DravelError error) -> DravelResult<TrustProject> {
    remove_path_best_effort(staging);
    return unexpected(std::move(error));
  };
  if (name.empty()) return fail(vrix_error("organization ID must not be empty"));
  const vrix::chain::GenesisBlock genesis = genesis_for(name, core::hex_lower(project.operational_public_key));

  vrix::VessChain chain(chain_key);
  chain.set_genesis(genesis);
  // A chain that cannot sign its own head stops creation here, before the first file is written.
  if (auto signed_chain = chain.sign_head_commitment(); !signed_chain) return fail(vrix_error(signed_chain.error().message()));

  if (auto written = populate_staging(staging, project, genesis, *authority); !written) return fail(std::move(written.error()));
  // Publishes the project in one step: its files are complete before the final name exists, so
  // another process does not see a half-written trust directory.
  fs::rename(staging, trust_dir, ec);
  if (ec) return fail(DravelError::io(ec));

  if (project.envelope) {
    // Built without a signature check, unlike in load_from_dir, because this very call signed the
    // envelope with the new authority key.
    VERIDED_TRY(enforcer, StrictEnforcer::create(*project.envelope));
    project.enforcer = std::make_unique<StrictEnforcer>(std::move(*enforcer));
  }
  project.chain = std::move(chain);
  project.verified_signatures = std::make_shared<anchor_chain::VerifiedSignatures>(project.operational_public_key);
  project.operational_signer = OperationalSigner(operational);
  project.authority_signer = std::move(authority);
  // The operational key was born in this process and is stored nowhere on disk, so it may be
  // exported. set_operational_signer turns this off for a key that came from outside.
  project.signer_exportable = true;
  // No check is needed: the authority key that signed the genesis block was made in this call.
  project.identity_verified = true;
  return project;
}

// With a root, the directory must resolve inside it, and the resolved path is loaded in place of
// the one given. Without a root the path is used as it stands.
DravelResult<TrustProject> TrustProject::load(const std::filesystem::path& trust_dir, const std::optional<TrustRoot>& root,
                                              bool apply_root_policy, const AuthorityKeySource& authority) {
  if (!root) return load_from_dir(trust_dir, authority);
  // Under the root's policy, subdirectories are allowed only for a multi-project root; when the
  // policy is not applied they are allowed regardless.
  const bool allow_subtree = apply_root_policy ? root->is_multi_project() : true;
  VERIDED_TRY(pinned, root->resolve_within(trust_dir, allow_subtree));
  return load_from_dir(*pinned, authority);
}

DravelResult<TrustProject> TrustProject::load(const std::filesystem::path& trust_dir) {
  // Passes false for the policy, so loading accepts a directory below the configured root even
  // when the root is not multi-project. Binding a signing key applies the stricter rule later, in
  // bind_operational_key.
  return load(trust_dir, configured_trust_root(), false, AuthorityKeyFromEnv{"DRAVEL_AUTHORITY_PUBKEY"});
}

DravelResult<TrustProject> TrustProject::load_from_dir(const std::filesystem::path& trust_dir,
                                                       const AuthorityKeySource& authority) {
  using namespace project_ops;
  std::error_code ec;
  // Follows symbolic links, unlike exists_at: a link to a real directory can be loaded, while a
  // dangling one is reported as not found.
  const auto dir_type = fs::status(trust_dir, ec).type();
  if (dir_type == fs::file_type::not_found || dir_type == fs::file_type::none) return unexpected(io_error(std::errc::no_such_file_or_directory, fmt::format("trust directory not found: {}", trust_dir.string())));
  TrustProject project;
  project.trust_dir = trust_dir;
  VERIDED_TRY(manifest, read_json_record<ProjectManifest>(trust_dir / "manifest.json"));
  project.manifest = std::move(*manifest);

  // Only the file's presence is looked at. It is not opened, and after the warning the load goes
  // on as usual.
  if (fs::status(trust_dir / "keys/private.key", ec).type() != fs::file_type::not_found && !ec) {
    const std::string message =
        "LEGACY operational private key present in the trust directory. This file is no longer read, but it "
        "still contains this project's genuine signing key: anyone who can READ the trust directory can use it to forge "
        "chain / anchor / decision artifacts that verification accepts. Archive it somewhere the store-tamperer cannot "
        "read (it is likely the only copy of the operational signer \u2014 see DRAVEL_OPERATIONAL_KEY_FILE), then DELETE "
        "it from the trust directory. It is deliberately not removed automatically.";
    warn(message, {{"path", (trust_dir / "keys/private.key").string()}});
  }

  VERIDED_TRY(genesis, read_genesis(trust_dir / "genesis.json"));
  VERIDED_TRY(declared, decode_declared_key(genesis->public_key_hex));
  // So far this is only what the store declares about itself. It counts as verified once the
  // authority's signature over the genesis block has been checked, which is what identity_verified
  // records.
  project.operational_public_key = *declared;

  const fs::path envelope_path = trust_dir / "constraint-envelope.json";
  const fs::path envelope_sig = trust_dir / "constraint-envelope.sig";
  std::optional<vrix::PublicKey> authority_key;
  // Remembered separately because the pair recovery below may change what is on disk, and
  // restore_shadow needs to know whether an envelope was there at the start.
  const bool first_look = exists_at(envelope_path);
  if (first_look) {
    VERIDED_TRY(resolved, resolve_authority_key(authority));
    // The resolver can succeed and still hold no key. For a project with an envelope that ends the
    // load, while check_genesis_binding merely leaves an envelope-less project unverified.
    if (!*resolved) {
      return unexpected(DravelError::text(
          DravelError::Kind::KeyNotFound,
          fmt::format("authority verifying key not resolved out-of-band (set {} or supply a resolver): constraint "
                      "enforcement fails closed rather than trusting a store-readable key",
                      kAuthorityVariable)));
    }
    authority_key = **resolved;
    // Needs the key, so it follows its resolution, and it must precede the reads below, which
    // would otherwise see the pair of files as an interrupted write left it.
    if (auto r = recover_pending_pair(envelope_path, envelope_sig, *authority_key); !r) return unexpected(std::move(r.error()));
  }
  // Looked up afresh instead of reusing first_look, since recovery may have run in between.
  if (!exists_at(envelope_path)) {
    project.identity_verified = check_genesis_binding(trust_dir, *genesis, authority);
  } else {
    VERIDED_TRY(bytes, read_file_bytes(envelope_path));
    VERIDED_TRY(envelope, parse_record<ConstraintEnvelope>(*bytes));
    // Happens when the envelope appears only after the first look, so no key was resolved. The
    // load is refused rather than continued with an unchecked envelope.
    if (!authority_key) {
      return unexpected(DravelError::text(
          DravelError::Kind::KeyNotFound,
          "internal: authority key unexpectedly absent for an envelope-bearing project (fails closed)"));
    }
    // In a project with an envelope a missing or wrong genesis signature fails the load. The
    // genesis is checked before the envelope because it declares the key that anchors are verified
    // with.
    VERIDED_TRY(genesis_sig, read_signature_file(trust_dir / "genesis-authority.sig", "genesis authority"));
    if (auto ok = verify_genesis_authority(*genesis, *authority_key, *genesis_sig); !ok) return unexpected(std::move(ok.error()));
    VERIDED_TRY(envelope_signature, read_signature_file(envelope_sig, "constraint envelope"));
    VERIDED_TRY(enforcer, StrictEnforcer::new_verified(*envelope, *authority_key, *envelope_signature));
    project.enforcer = std::make_unique<StrictEnforcer>(std::move(*enforcer));
    // Moved only now, because the enforcer above was built from it.
    project.envelope = std::move(*envelope);
    project.identity_verified = true;
  }

  // Tied to this project's key and created before the tip is derived, so that derive_tip here,
  // reload_state and verify can share one memo of checked signatures.
  project.verified_signatures = std::make_shared<anchor_chain::VerifiedSignatures>(project.operational_public_key);
  VERIDED_TRY(derived, anchor_chain::derive_tip(trust_dir / "anchors", project.operational_public_key, project.signature_memo()));
  observability::emit(observability::Level::Debug, kTarget, "derived the audit chain tip from the signed anchor set",
                      {{"message", "derived the audit chain tip from the signed anchor set"},
                       {"chain_len", std::to_string(derived->chain_len)},
                       {"excluded", std::to_string(derived->excluded.size())}});
  if (!derived->excluded.empty()) {
    warn("anchors/ holds file(s) that do not parse or are not signed by this project's operational key; they are NOT "
         "part of the audit chain and cannot re-point its tip. `verify` reports each one.",
         {{"excluded", std::to_string(derived->excluded.size())}});
  }
  // The tip comes from the signed anchor files, not the manifest, which carries no signature. The
  // next anchor uses it as its parent.
  project.chain_tip = derived->tip;
  // The difference is reported, not repaired: the manifest keeps its own value until the next
  // recorded anchor overwrites it, and verify compares against that value.
  if (project.manifest.last_anchor_id != project.chain_tip) {
    warn("manifest.last_anchor_id disagrees with the tip derived from the signed anchor set. The DERIVED tip is "
         "authoritative; the manifest value is ignored. `verify` reports this as manifest_tip_mismatch.",
         {{"manifest_tip", project.manifest.last_anchor_id.value_or("<none>")},
          {"derived_tip", project.chain_tip.value_or("<none>")}});
  }
  clear_abandoned_session(trust_dir);
  // Runs last because it needs the verified production envelope and the authority key settled
  // above.
  if (auto restored = restore_shadow(project, first_look, authority_key); !restored) {
    return unexpected(std::move(restored.error()));
  }
  return project;
}

anchor_chain::VerifiedSignatures* TrustProject::signature_memo() const {
  // The memo answers for one key only. If it is absent or belongs to another key, callers get
  // null, and verify then checks the signature directly against the project's key.
  if (!verified_signatures || verified_signatures->key() != operational_public_key) return nullptr;
  return verified_signatures.get();
}

// Refreshes the two things other writers move, the manifest and the tip. The genesis key, envelope
// and enforcer stay as loaded. Counts are raised from the manifest read here, so an increment on a
// stale copy would lose another writer's record.
DravelResult<void> TrustProject::reload_state() {
  VERIDED_TRY(manifest_read, read_json_record<ProjectManifest>(trust_dir / "manifest.json"));
  manifest = std::move(*manifest_read);
  VERIDED_TRY(derived, anchor_chain::derive_tip(trust_dir / "anchors", operational_public_key, signature_memo()));
  chain_tip = derived->tip;
  return {};
}

DravelResult<std::string> TrustProject::record_decision(const DecisionRecord& record) {
  using namespace project_ops;
  // The id becomes part of a file name below, so its form is checked before a path is built from
  // it.
  if (auto valid = validate_identifier(record.id, "dec-"); !valid) return unexpected(std::move(valid.error()));
  // Refused before the locks and before a file is written; otherwise the decision would be stored
  // with no way to sign its anchor.
  if (!operational_signer) return unexpected(missing_operational_key("record a decision"));
  return under_write_locks(*this, [&]() -> DravelResult<std::string> {
    if (auto allowed = check_enforcer(*this, "record_decision"); !allowed) return unexpected(std::move(allowed.error()));
    const std::string hash = record.content_hash();
    // The record goes first, then its anchor, then the manifest. A stop after this step leaves a
    // decision without an anchor, which verify reports as missing_anchor; the reverse order could
    // leave an anchor naming a record that was never written.
    if (auto w = write_json_record(trust_dir / "decisions" / (record.id + ".json"), record); !w) {
      return unexpected(std::move(w.error()));
    }
    VERIDED_TRY(anchor, write_anchor(*this, "decision", record.id, hash));
    manifest.decision_count += 1;
    if (auto w = advance_manifest(*this, anchor->anchor_id); !w) return unexpected(std::move(w.error()));
    // The tip in memory moves last, so after a failed write it still names the previous anchor.
    chain_tip = anchor->anchor_id;
    return anchor->anchor_id;
  });
}

DravelResult<std::string> TrustProject::record_milestone(std::string version, std::string description,
                                                         const std::optional<std::filesystem::path>& file_path) {
  using namespace project_ops;
  if (!operational_signer) return unexpected(missing_operational_key("record a milestone"));
  std::optional<std::string> recorded_path;
  std::optional<std::string> file_hash;
  if (file_path) {
    // The file is read and hashed before the write locks are taken, so a large file does not hold
    // up other writers, and an unreadable one fails with nothing recorded. Without a path, both
    // the path and the hash stay empty.
    VERIDED_TRY(bytes, read_file_bytes(*file_path));
    file_hash = core::hex_lower(core::sha256(*bytes));
    recorded_path = file_path->string();
  }
  // Needs no identifier check as in record_decision, because the record is built here from its
  // parts and the caller supplies no id.
  const MilestoneRecord record =
      MilestoneRecord::create(std::move(version), std::move(description), recorded_path, file_hash, utc_now());
  return under_write_locks(*this, [&]() -> DravelResult<std::string> {
    if (auto allowed = check_enforcer(*this, "record_milestone"); !allowed) return unexpected(std::move(allowed.error()));
    const std::string hash = record.content_hash();
    // Same order as in record_decision, for the same reason: record, anchor, manifest, tip.
    if (auto w = write_json_record(trust_dir / "milestones" / (record.id + ".json"), record); !w) {
      return unexpected(std::move(w.error()));
    }
    VERIDED_TRY(anchor, write_anchor(*this, "milestone", record.id, hash));
    manifest.milestone_count += 1;
    if (auto w = advance_manifest(*this, anchor->anchor_id); !w) return unexpected(std::move(w.error()));
    chain_tip = anchor->anchor_id;
    return anchor->anchor_id;
  });
}

// Findings go into the report, not into the error: the call itself fails only when a folder cannot
// be listed. Records are read first, then anchors, because the anchor checks need the content
// hashes and the missing-anchor checks need both.
DravelResult<VerificationReport> TrustProject::verify() const {
  using namespace project_ops;
  VerificationReport report;
  // Set by create and not by load_from_dir, so a loaded project skips this step and relies on the
  // anchor checks below.
  if (chain) {
    if (auto ok = chain->verify_chain(); !ok) {
      add_issue(report, "chain_integrity", fmt::format("VRIX chain verification failed: {}", ok.error().message()),
                std::nullopt, IssueSeverity::Critical);
    }
  }
  VERIDED_TRY(decisions, listed(trust_dir / "decisions"));
  std::vector<std::pair<std::string, fs::path>> decision_ids;
  // An anchor signs only its record_hash; this binds that hash to the record it names.
  std::unordered_map<std::string, std::string> content_of_record;
  for (const fs::path& file : *decisions) {
    ++report.decisions_checked;
    auto record = read_json_record<DecisionRecord>(file);
    if (!record) {
      add_issue(report, "parse_error", fmt::format("cannot parse decision file: {}", record.error().to_string()), file, IssueSeverity::High);
      // An unreadable record is reported once and left out of the maps, so it does not also show
      // up as missing its anchor.
      continue;
    }
    // The id is derived from the content, so a decision edited in place no longer matches the id
    // it carries.
    const std::string expected = content_id("dec-", record->content_hash());
    if (record->id != expected) {
      add_issue(report, "content_hash_mismatch",
                fmt::format("decision {} has ID that doesn't match content hash (expected {})", record->id, expected),
                file, IssueSeverity::High);
    }
    // Kept even when the id did not match, so that the anchor checks below still cover this
    // record.
    decision_ids.emplace_back(record->id, file);
    content_of_record[record->id] = record->content_hash();
  }
  VERIDED_TRY(milestones, listed(trust_dir / "milestones"));
  std::vector<std::pair<std::string, fs::path>> milestone_ids;
  for (const fs::path& file : *milestones) {
    ++report.milestones_checked;
    auto record = read_json_record<MilestoneRecord>(file);
    if (!record) {
      add_issue(report, "parse_error", fmt::format("cannot parse milestone file: {}", record.error().to_string()), file, IssueSeverity::High);
      continue;
    }
    const std::string expected = content_id("ms-", record->content_hash());
    if (record->id != expected) {
      add_issue(report, "content_hash_mismatch",
                fmt::format("milestone {} has ID that doesn't match content hash (expected {})", record->id, expected),
                file, IssueSeverity::High);
    }
    milestone_ids.emplace_back(record->id, file);
    // Shares the map with the decisions; the prefixes "dec-" and "ms-" keep the two kinds of id
    // apart.
    content_of_record[record->id] = record->content_hash();
  }
  VERIDED_TRY(anchors, listed(trust_dir / "anchors"));
  std::unordered_set<std::string> anchor_ids;
  std::unordered_map<std::string, std::string> anchor_of_record;
  std::vector<AnchorRecord> kept;
  for (const fs::path& file : *anchors) {
    ++report.anchors_checked;
    auto anchor = read_json_record<AnchorRecord>(file);
    if (!anchor) {
      add_issue(report, "parse_error", fmt::format("cannot parse anchor file: {}", anchor.error().to_string()), file, IssueSeverity::High);
      continue;
    }
    // Gathered here and used in a second loop, because a parent may be listed after its child.
    anchor_ids.insert(anchor->anchor_id);
    // Only the presence of a record id is asked for later, so when several anchors name one record
    // it does not matter which of them stays in the map.
    anchor_of_record[anchor->record_id] = anchor->anchor_id;
    auto signature = vrix::Signature::from_hex(anchor->signature);
    // Text that is not a signature at all is told apart from a well-formed signature that does not
    // verify; both count as Critical.
    if (!signature) {
      add_issue(report, "signature_parse_error",
                fmt::format("anchor {} has unparseable signature: {}", anchor->anchor_id, signature.error()), file,
                IssueSeverity::Critical);
    } else if (anchor_chain::VerifiedSignatures* memo = signature_memo();
               memo ? !memo->verify(anchor->record_hash, anchor->signature)
                    : !vrix::keys::verify_signature(*signature, operational_public_key, anchor->record_hash)) {
      add_issue(report, "signature_invalid", fmt::format("anchor {} has invalid signature", anchor->anchor_id), file,
                IssueSeverity::Critical);
    }
    // Applies only to anchors whose record was read above. A posture transition, recorded under an
    // id of the form posture-X-to-Y, has no file in those folders and passes by.
    if (auto named = content_of_record.find(anchor->record_id);
        named != content_of_record.end() && named->second != anchor->record_hash) {
      add_issue(report, "anchor_record_mismatch",
                fmt::format("anchor {} signs record_hash {} but record {} has content hash {}", anchor->anchor_id,
                            anchor->record_hash, anchor->record_id, named->second),
                file, IssueSeverity::High);
    }
    kept.push_back(std::move(*anchor));
  }
  for (const AnchorRecord& anchor : kept) {
    // An anchor without a parent starts a chain and is not an error.
    if (anchor.parent_anchor_id && !anchor_ids.contains(*anchor.parent_anchor_id)) {
      add_issue(report, "broken_parent_chain",
                fmt::format("anchor {} references missing parent anchor {}", anchor.anchor_id, *anchor.parent_anchor_id),
                std::nullopt, IssueSeverity::High);
    }
  }
  // Derived again from the files instead of using chain_tip, and then compared with the manifest
  // held in memory, so anchors added on disk since the last load or reload show up as a mismatch.
  auto derived = anchor_chain::derive_tip(trust_dir / "anchors", operational_public_key, signature_memo());
  if (!derived) {
    add_issue(report, "anchor_chain_underivable",
              fmt::format("cannot derive the audit chain tip: {}", derived.error().to_string()), trust_dir / "anchors",
              IssueSeverity::Critical);
  } else if (derived->tip != manifest.last_anchor_id) {
    add_issue(report, "manifest_tip_mismatch",
              fmt::format("manifest.last_anchor_id ({}) does not match the tip derived from the signed anchor set ({}). "
                          "The derived tip is authoritative; the manifest value has been ignored.",
                          optional_debug(manifest.last_anchor_id), optional_debug(derived->tip)),
              trust_dir / "manifest.json", IssueSeverity::High);
  }
  for (const auto& [id, file] : decision_ids) {
    // A record that was written but not anchored, for example after a stop between the two writes.
    // Medium severity reports it without making the project invalid.
    if (!anchor_of_record.contains(id)) {
      add_issue(report, "missing_anchor", fmt::format("decision {} has no corresponding anchor", id), file, IssueSeverity::Medium);
    }
  }
  for (const auto& [id, file] : milestone_ids) {
    if (!anchor_of_record.contains(id)) {
      add_issue(report, "missing_anchor", fmt::format("milestone {} has no corresponding anchor", id), file, IssueSeverity::Medium);
    }
  }
  report.is_valid = true;
  for (const VerificationIssue& issue : report.issues) {
    // Medium findings alone leave the result valid: two missing anchors still give true, while one
    // High issue such as a broken parent turns it to false.
    if (issue.severity == IssueSeverity::Critical || issue.severity == IssueSeverity::High) report.is_valid = false;
  }
  return report;
}

// Only a gate, despite its name: it stores no key. Callers must run it before
// set_operational_signer, which checks the key itself but neither the directory nor the genesis
// signature.
DravelResult<void> TrustProject::bind_operational_key(const std::optional<TrustRoot>& root) {
  if (!root) {
    return unexpected(DravelError::text(
        DravelError::Kind::ConstraintViolation,
        fmt::format("an OPERATIONAL signing key is available to this process but no trust root is configured, so binding "
                    "it to {} is REFUSED. Without a boundary the signer would be bound to whatever directory was "
                    "named \u2014 including one an agent fabricated with this project's operational PUBLIC key in its "
                    "genesis block, which is public by design. Set {} to the trust directory this process may sign into "
                    "(the exact project directory, not a parent of it).",
                    trust_dir.string(), "DRAVEL_TRUST_DIR")));
  }
  // Only success matters; the resolved path is not used. A subdirectory passes only when the root
  // is multi-project, which is stricter than the one-argument load.
  VERIDED_TRY(pinned, root->resolve_within(trust_dir, root->is_multi_project()));
  // True after create, after a load that verified an envelope, or when check_genesis_binding
  // succeeded. Otherwise the public key is merely what the directory says about itself.
  if (!identity_verified) {
    return unexpected(DravelError::text(
        DravelError::Kind::ConstraintViolation,
        fmt::format("refusing to bind the operational signing key to {}: its genesis block carries no authority "
                    "signature this process could verify out-of-band, so nothing outside the store attests to the "
                    "operational public key it declares. Pin the project's authority key ({}, or "
                    "--authority-pubkey on the CLI) so the binding can be checked; `ploven init` prints the value and it "
                    "is also persisted at {} for an operator to capture once, out-of-band.",
                    trust_dir.string(), "DRAVEL_AUTHORITY_PUBKEY", "keys/authority.pub")));
  }
  return {};
}

DravelResult<void> TrustProject::set_operational_signer(OperationalSigner signer) {
  // An empty signer and one for another key get the same refusal. Anchors signed with a different
  // key would not verify, so derive_tip would leave them out of the chain.
  if (!signer || signer->public_key() != operational_public_key) {
    return unexpected(DravelError::text(
        DravelError::Kind::KeyNotFound,
        "the supplied operational signer does not match this project's operational verifying key, derived from the "
        "genesis block (authority-bound for an envelope-bearing project; store-derived for an envelope-less one). "
        "Refusing to bind a foreign signing key \u2014 its signatures would fail verification."));
  }
  operational_signer = std::move(signer);
  // This key was supplied from outside, so export_operational_key_hex stops handing it out, even
  // if the project was made by create earlier.
  signer_exportable = false;
  return {};
}

DravelResult<void> TrustProject::set_operational_key_hex(std::string_view hex_key) {
  const std::optional<TrustRoot>& root = configured_trust_root();
  VERIDED_TRY(signer, parse_operational_key_hex(core::utf8::trim_white_space(hex_key), "the caller-supplied hex key"));
  // Passes the parsed key through the same resolver the environment route uses, so both routes end
  // in one form of signer.
  VERIDED_TRY(passed, dravel::resolve_operational_key_from_env(OperationalKeySource(*signer)));
  // Runs after parsing, so a malformed key is reported as such first, and before binding, so a
  // refusal leaves the project's present signer unchanged.
  if (auto gate = bind_operational_key(root); !gate) return gate;
  return set_operational_signer(**passed);
}

DravelResult<bool> TrustProject::resolve_operational_key_from_env() {
  VERIDED_TRY(key, dravel::resolve_operational_key_from_env(OperationalKeySource(OperationalKeyFromEnv{})));
  // False means that no key is configured and the project stays without a new signer. A key that
  // exists but may not be bound is an error instead, so the caller can tell the two apart.
  if (!*key) return false;
  if (auto gate = bind_operational_key(configured_trust_root()); !gate) return unexpected(std::move(gate.error()));
  if (auto set = set_operational_signer(**key); !set) return unexpected(std::move(set.error()));
  return true;
}

std::optional<std::string> TrustProject::export_operational_key_hex() const {
  // In the code here only create sets the exportable flag, so this yields a seed for a newly
  // created project whose signer has not been replaced since, and none otherwise.
  if (!signer_exportable || !operational_signer || !*operational_signer) return std::nullopt;
  return (*operational_signer)->seed_hex();
}

std::optional<std::filesystem::path> TrustProject::legacy_operational_key_path() const {
  using namespace project_ops;
  const fs::path path = trust_dir / "keys/private.key";
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // Tested before the error code, because a missing file may set that code as well. Only this
  // definite answer gives none; after other failures the path is returned as if the file were
  // there.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) {
    warn(fmt::format("the legacy operational key path {} could not be inspected: {}. Reporting it as PRESENT: a path "
                     "this process cannot stat is not evidence that the legacy signing key is absent, and `None` here "
                     "is an affirmative all-clear.",
                     path.string(), ec.message()));
  }
  return path;
}

}  // namespace verided::dravel
